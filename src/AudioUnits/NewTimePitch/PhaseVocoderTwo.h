// PhaseVocoderTwo: the time-stretching and pitch-shifting engine of the new
// time-pitch unit. Input arrives at a variable rate through a pull callback;
// it is cut into Hann-windowed frames at the analysis hop, each frame is
// transformed, given phases that continue the previous output frame at the
// synthesis hop (optionally moved to other bins for pitch), transformed back
// and overlap-added at the synthesis hop. A left/right pair is processed as
// mid/side. Bypassed, the engine keeps its buffering and delay and
// overlap-adds the windowed input at half-frame hops.
//
// Phases are in cycles (a full turn is 1.0) throughout.
#pragma once

#include <Tonivex/TonivexBase.h>

#include "AudioUnits/Varispeed/RateRampSchedule.h"
#include "DspLib/FftSetup/ComplexFftSetup.h"
#include "DspLib/Support/SplitComplex.h"
#include "Utility/OvMemory.h"
#include "Utility/OvMutex.h"

#include <vector>

// Pulls frames input frames; sets *ioList to a list of one non-interleaved
// float buffer per channel holding them. *ioSampleTime holds the engine's
// next input sample time on entry and receives that of the frames delivered.
typedef OSStatus (*PhaseVocoderInputProc)(UInt32 frames, AudioBufferList** ioList, void* context,
                                          Float64* ioSampleTime);

class PhaseVocoderTwo {
public:
    // One processing group: a single channel, or a mid/side pair.
    struct ChannelGroup {
        UInt32 mFirst;
        SInt32 mPartner; // -1 for none
        UInt32 mCount;   // 1 or 2
    };
    // One record of the frame map: where a processed frame came from.
    struct FrameMapEntry {
        bool mValid;
        Float64 mInputSampleTime;
        SInt64 mInputIndex;
        SInt64 mOutputIndex;
    };
    // The N-point real transform's packed spectrum and its work areas.
    enum class Path { FastStretch, Stretch, StretchAndShift, Rotated, RotatedLocked };

    // descriptions: one per channel (the unit's layout) or null. Allocation
    // failure (and sizes that would overflow) throws std::bad_alloc.
    PhaseVocoderTwo(Float64 sampleRate, UInt32 frameSize, UInt32 channels, UInt32 maxFramesPerPull, Float32 rate,
                    Float32 overlap, const AudioChannelDescription* descriptions, bool offline,
                    RateRampSchedule* schedule);
    virtual ~PhaseVocoderTwo();
    PhaseVocoderTwo(const PhaseVocoderTwo&) = delete;
    PhaseVocoderTwo& operator=(const PhaseVocoderTwo&) = delete;

    void SetUp();
    void SetBypassed(bool bypassed);
    void Reset();
    // Fills frames frames of every grouped channel of out from its first
    // sample; 0 or the first failing status of the pull callback.
    OSStatus Process(UInt32 frames, AudioBufferList& out, Float64 sampleTime);
    Float64 GetLatency() const;

    // Time mapping.
    SInt32 InputFramesNeeded(UInt32 frames, Float64 sampleTime);
    Float64 InputPositionForOutputTime(Float64 sampleTime) const;
    void OffsetTimes(Float64 delta);
    void SetRampOrigins();
    Float64 SynthesisHop() const;

    // Chooses the per-frame path.
    static Path ChoosePath(bool peakLocking, UInt32 quality, bool shifting);
    // Kernels, public for the tests.
    void BuildPitchMap();
    void LockToPeaks();
    // Without peak locking: each bin takes the rotation of the strongest of
    // itself and its two neighbours and moves by the shift of that bin's
    // measured frequency (NeighbourMap, RegionGains).
    void LockToNeighbours();

    // Written by the unit.
    PhaseVocoderInputProc mPullProc = nullptr;
    void* mPullContext = nullptr;
    Float64 mRate = 1.0;
    Float32 mPitchRatio = 1.0f;
    bool mPeakLocking = true;
    UInt32 mRenderQuality = 64;

    // Read by the unit and the tests.
    UInt32 FrameSize() const { return mN; }
    UInt32 InputRingSize() const { return mInputRingSize; }
    UInt32 OutputRingSize() const { return mOutputRingSize; }
    bool IsSetUp() const { return mSetUp; }
    bool IsBypassed() const { return mBypassed; }
    bool NoLatency() const { return mNoLatency; }
    const std::vector<ChannelGroup>& Groups() const { return mGroups; }
    const FrameMapEntry& FrameMap(UInt32 i) const { return mFrameMap[i % kFrameMapSize]; }
    Float64 AnalysisHop() const { return mAnalysisHop; }
    Float64 CurrentFrameInputPosition() const { return mCurrentInputPosition; }
    Float64 PreviousFrameInputPosition() const { return mPreviousInputPosition; }
    Float64 CurrentFrameOutputTime() const { return mCurrentOutputTime; }
    Float64 PreviousFrameOutputTime() const { return mPreviousOutputTime; }
    Float64 NextInputSampleTime() const { return mNextInputSampleTime; }
    SInt64 InputWritePosition() const { return mInputWritePosition; }
    SInt64 AnalysisPosition() const { return mAnalysisPosition; }
    SInt64 SynthesisPosition() const { return mSynthesisPosition; }
    SInt64 OutputReadPosition() const { return mOutputReadPosition; }
    Float32 Overlap() const { return mOverlap; }
    // Scratch of the kernels: magnitudes, rotation and the bin map.
    float* Magnitudes() { return mMagnitudes.data(); }
    float* Rotation() { return mRotation.data(); }
    // Each bin's measured frequency in bins (from the phase advance).
    float* Frequencies() { return mFrequency.data(); }
    // Gain of each bin in the locked path (makes up the level that a
    // region's fractional shift would lose in the overlap-add).
    const float* RegionGains() const { return mRegionGain.data(); }
    // Level kept by the overlap-add of frames whose content lies off bins
    // from the frequency their phases advance at (0.5 at most).
    static float OffBinLevel(float bins);
    const UInt32* BinMap() const { return mBinMap.data(); }
    const UInt32* NeighbourMap() const { return mNeighbourMap.data(); }
    static constexpr UInt32 kMirrored = 0x80000000u;
    Float32 BinMapPitch() const { return mBinMapPitch; }

    static constexpr UInt32 kFrameMapSize = 64;

private:
    struct ChannelState {
        // Every float vector of the engine starts a 64-byte boundary: the
        // sums over them (frame energies, the output ring's power) then
        // round alike in every instance, wherever the heap puts them.
        OvAlignedVector<float> mInputRing;
        OvAlignedVector<float> mOutputRing;
        OvAlignedVector<float> mPreviousPhase;  // P
        OvAlignedVector<float> mSynthesisPhase; // S
    };
    struct Chunk {
        bool mValid;
        Float64 mSampleTime;
        SInt64 mTotalBefore;
        SInt64 mPositionBefore;
    };

    bool HasRamps() const { return mSchedule != nullptr && mSchedule->HasCursor(); }
    OSStatus Vocode(UInt32 frames, AudioBufferList& out, Float64 t);
    OSStatus PassThrough(UInt32 frames, AudioBufferList& out, Float64 t);
    // Pulls and processes frames (vocoded or passed through) until the
    // output is complete and need is pulled.
    OSStatus PullAndProcess(UInt32& remaining, SInt64 need, AudioBufferList& out, Float64& t, bool vocoded);
    void PassFrame();
    // Pulls min(need, pull limit, free ring space) frames; false (with the
    // status) when the callback fails.
    OSStatus PullSome(SInt64& need);
    void WriteInput(const AudioBufferList& list, UInt32 frames, Float64 sampleTime);
    void ReadOutput(UInt32& remaining, AudioBufferList& out, Float64& t);
    void CopyAnalysisFrame(UInt32 channel);
    void OverlapAddFrame(UInt32 channel);
    SInt64 Buffered() const { return mInputWritePosition - mAnalysisPosition; }

    void ComputeHops();
    void AdvanceFrame();
    void ProcessFrame();
    // One channel through window, transform and the analysis quantities;
    // scaled: the magnitudes times the spectral scale (for AnalyzeRotation).
    void AnalyzeChannel(UInt32 channel, bool scaled);
    void SynthesizeChannel(UInt32 channel);
    void PhaseAdvance(ChannelState& ch, float* advance, bool withPitch);
    float SpectralScale() const;
    void AnalyzeRotation(ChannelState& ch, bool first);
    void SynthesizeRotated(ChannelState& ch, bool locked);
    // A frame whose transform holds something that is not finite (a NaN or
    // infinity in the input, or an overflow) is taken as silence, so that
    // it cannot leave its mark on the phases of every later frame.
    // nonFinite: the phases or magnitudes hold something that is not finite.
    void SilenceNonFiniteFrame(bool nonFinite);
    void MapBins();
    // The paths without peak locking: each bin's rotation (the partner of a
    // group takes the first channel's), and the synthesis from the
    // rotations and bin moves of LockToNeighbours.
    void UnlockedRotation(ChannelState& ch, bool first, bool withPitch);
    void SynthesizeUnlocked(ChannelState& ch, bool fast, bool mapped);
    // Moves the bins of spectrum A into B by map, with kMirrored set where a
    // bin lands conjugated (below the first bin).
    // The sign of a bin's content moved by so many bins (+1 or -1).
    static float MovedBinSign(SInt64 move);
    void MapBinsMirrored(const UInt32* map);
    // The rest of LockToPeaks for count regions that do not move.
    void StayInPlace(UInt32 count);
    // Makes up the level that the overlap-add loses where the frames do not
    // add in phase, on the hop that the frame just completed.
    void KeepLevel();
    void ResetLevel();
    void InverseTransform();

    // Configuration.
    UInt32 mN = 0, mHalf = 0, mLog2N = 0;
    Float64 mNDouble = 0.0;
    Float32 mInvN = 0.0f;
    Float64 mSampleRate = 0.0;
    Float32 mOverlap = 8.0f;
    UInt32 mChannelCount = 0;
    UInt32 mMaxFramesPerPull = 0;
    UInt32 mInputRingSize = 0, mOutputRingSize = 0;
    UInt64 mInputMask = 0, mOutputMask = 0;
    bool mNoLatency = false;
    RateRampSchedule* mSchedule = nullptr;

    // Running state.
    SInt64 mTotalInputFrames = 0, mTotalOutputFrames = 0;
    Chunk mLastInput{}, mLastOutput{};
    FrameMapEntry mFrameMap[kFrameMapSize] = {};
    UInt32 mFrameCounter = 0;
    std::vector<ChannelGroup> mGroups;
    Float32 mBinMapPitch = 1.0e10f;
    Float64 mCurrentInputPosition = 0.0, mCurrentOutputTime = 0.0;
    Float64 mPreviousInputPosition = 0.0, mPreviousOutputTime = 0.0;
    Float64 mAnalysisHop = 0.0, mSynthesisHop = 0.0;
    Float64 mNextInputSampleTime = 0.0;
    SInt64 mInputWritePosition = 0, mAnalysisPosition = 0, mInitialInputOffset = 0;
    SInt64 mSynthesisPosition = 0, mOutputReadPosition = 0, mOutputClearedPosition = 0, mInitialOutputOffset = 0;
    UInt32 mDelivered = 0;
    bool mResyncPending = true;
    bool mBypassed = true;
    bool mCameFromPassThrough = false;

    ComplexFftSetup* mSetup = nullptr;
    OvMutex mSetUpLock{"PhaseVocoderTwo unbypass"};
    std::atomic<bool> mSetUp{false};

    // Per-frame buffers.
    Float32 mDC = 0.0f, mNyquist = 0.0f;
    // Level keeping: the energies of the last windowed synthesis frames,
    // hop by hop (every channel's summed), the smoothed power they would
    // give added in phase and the smoothed power of the completed output,
    // and the gain.
    static constexpr UInt32 kLevelFrames = 64;
    Float64 mFrameEnergies[kLevelFrames][kLevelFrames] = {};
    Float64 mFrameEnergy[kLevelFrames] = {};
    Float64 mExpectedPower = 0.0, mOutputPower = 0.0;
    Float64 mUngainedShare = 1.0; // of the next frame's energy, without the region gains
    UInt32 mLevelFrameCount = 0;
    Float32 mLevelGain = 1.0f;
    OvAlignedVector<float> mFrame, mWindow, mSineTable;
    OvAlignedVector<float> mMagnitudes, mSpectrum, mPhases, mRotation, mAdvance, mFrequency, mRegionGain;
    OvAlignedVector<float> mOffBinGain; // 1 / OffBinLevel over [0, 0.5] bins
    // Target of each bin in the paths without peak locking, with kMirrored
    // set where it lands conjugated (below the first bin).
    std::vector<UInt32> mNeighbourMap;
    // mBinMap: the target of each bin with peak locking, with kMirrored set
    // as in mNeighbourMap where a region's move takes it below the first bin.
    std::vector<UInt32> mBinMap, mPeakBins, mRegionStarts, mRegionEnds, mCandidates;
    std::vector<UInt64> mRise; // one bit per bin: not below the bin before
    OvAlignedVector<float> mRegionValues; // each region's rotation, then its gain
    std::vector<SInt64> mRegionShifts; // each region's whole shift in bins
    bool mRegionGainsAreOne = false;    // every region gain of the last peak search is 1
    bool mRegionsMirrored = false;      // a region of the last peak search moved below the first bin
    bool mMapIsIdentity = false;        // the bin map of the last peak search sends each bin to itself or to 0
    bool mMappedInPlace = false;        // the rotated synthesis wrote spectrum B itself
    std::vector<ChannelState> mChannels;
    AudioBufferList* mInputList = nullptr;

    SplitComplex SpectrumA() { return {mSpectrum.data(), mSpectrum.data() + mHalf}; }
    SplitComplex SpectrumB() { return {mSpectrum.data() + 2 * size_t(mHalf), mSpectrum.data() + 3 * size_t(mHalf)}; }
    friend struct PhaseVocoderTwoTestAccess;
};
