// The time-domain pitch shifter of the time-pitch unit. A splicing reader
// (LoopReader) reads a circular buffer of recent input with two heads and
// crossfades between them, consuming input at rho = 2^(-c/1200) x r while
// producing output at the input's pitch; a Resampler2 then resamples that by
// 2^(c/1200), which restores the duration and moves the pitch by c cents.
// Net: r input frames per output frame, pitch raised by c cents.
#pragma once

#include "OvServices/SampleRateConversion/Resampler2.h"

#include <memory>

// How a LoopReader sees the buffers of its owner.
class LoopReaderClient {
public:
    virtual ~LoopReaderClient() = default;
    virtual UInt32 GetBufferLength() const = 0;
    virtual float* GetInputBuffer(UInt32 channel) const = 0;
    virtual Float64 GetSampleRate() const = 0;
    virtual float* GetScratchBuffer(UInt32 channel) const = 0;
    virtual Float64 GetPitchCents() const = 0;
};

// The fade curves (three tables, each the equal-gain ramp i/4096) as
// slope/value pairs, one block shared by every reader.
struct LoopReaderFadeTables {
    static constexpr UInt32 kPairs = 4097;
    static constexpr UInt32 kTableFloats = 8196; // 4097 pairs and one spare pair
    const float* Table(UInt32 which) const { return mBlock + size_t(which) * kTableFloats; }
    float* mBlock = nullptr;
};

class LoopReader {
public:
    LoopReader(LoopReaderClient& client, bool stereo);
    ~LoopReader();
    LoopReader(const LoopReader&) = delete;
    LoopReader& operator=(const LoopReader&) = delete;

    void Reset();
    void SetStereo(bool stereo);
    // Adds frames of shifted output (at the target gain) to the outputs.
    void Render(float* out0, float* out1, Float64 rate, Float64 targetGain, UInt32 frames, UInt32 writeIndex,
                Float64 smoothness);

    void SetQualitySearch(bool on) { mQualitySearch = on; }
    Float64 IdealPosition() const { return mIdeal; }
    void SetIdealPosition(Float64 p) { mIdeal = p; }
    Float64 FadeSeconds() const { return mFadeSeconds; }
    UInt32 FadeLength() const { return mFadeLength; }
    UInt32 MaxFadeSeen() const { return mMaxFadeSeen; }
    UInt32 SpliceCount() const { return mSpliceCount; }
    Float64 Gain() const { return mGain; }

private:
    static void PullMono(float* out, UInt32 frames, void* refCon);
    static void PullStereo(float* out0, float* out1, UInt32 frames, void* refCon);
    void PullForResampler(float* out0, float* out1, UInt32 frames);
    void RenderSpliced(float* out0, float* out1, UInt32 frames);
    void RenderResampled(float* out0, float* out1, UInt32 frames, Float64 cents, Float64 rate, Float64 targetGain);
    bool PlanSplice(SInt64 target, Float64 fadeSecondsNow, Float64 sm);
    UInt32 FindSplice(Float64 rho, SInt64 target);
    struct FadePowers;
    FadePowers MeasureFade(const float* in0, const float* in1, UInt32 frames) const;
    void NoteFade();

    LoopReaderClient& mClient;
    std::unique_ptr<Resampler2> mResampler;
    const LoopReaderFadeTables* mTables = nullptr;
    Float64 mIdeal = 0.0;
    bool mResamplingOn = false;
    bool mInCallback = false;
    Float64 mGain = 1.0;
    UInt32 mRead = 0;
    UInt32 mSplice = 0;
    UInt32 mFadeRemaining = 0;
    UInt32 mFadeLength = 0;
    Float64 mPhase = 0.0;
    struct FadePowers {
        static constexpr UInt32 kSegmentBits = 6, kSegment = 1u << kSegmentBits; // of the 4096 table steps
        Float64 mOld = 0.0, mNew = 0.0, mCross = 0.0;
        bool mValid = false;
        Float64 mTable[4096 / kSegment + 2] = {}; // Lift at every segment's start, the last one repeated
        Float64 Lift(Float64 x) const;            // the fade's gain at phase x
    };
    static constexpr UInt32 kLiftPoints = 4096 / FadePowers::kSegment + 1;
    FadePowers mFadePowers;          // of the running fade's heads
    bool mFadePowersPending = false; // measured when the planned fade starts
    Float64 mFadeStep = 1.0 / 1024.0;
    UInt32 mHoldRemaining = 0;
    bool mTransient = false;
    Float64 mMeanSquare = 0.0;
    Float64 mCrest = 0.0001;
    Float64 mPeakRatio = 1.0;
    SInt32 mFadeShortfall = 0;
    Float64 mShortfallAverage = 0.0;
    SInt32 mPeriod = 512;
    bool mLocked = false;
    SInt32 mClass = 0;
    SInt32 mWritePosition = 0;
    SInt64 mWriterGuard = 0; // frames the heads keep behind the writer
    Float64 mRate = 1.0;
    Float64 mSmoothness = 0.5;
    bool mStereo = false;
    Float64 mK = 1.0;
    UInt32 mCachedLength = 0;
    Float64 mFadeSeconds = 0.07;
    Float64 mRatioAtPlan = 1.0;
    bool mQualitySearch = true; // as the unit's render quality sets it; every splice is searched
    UInt32 mMaxFadeSeen = 0;
    UInt32 mSpliceCount = 0;
};

class PitchShifter3 : public LoopReaderClient {
public:
    PitchShifter3(Float64 sampleRate, bool stereoPair, bool sameLengthMode);
    ~PitchShifter3() override;

    void Configure(bool stereoPair, bool active);
    void WriteInput(const float* in0, const float* in1, UInt32 frames);
    UInt32 InputFramesNeeded();
    void Prime(UInt32 frames);
    void Process(float* out0, float* out1, SInt32 frames, Float64 cents, Float64 rate, Float64 blend,
                 Float64 smoothness, bool qualitySearch);
    void Reset();
    Float64 GetLatencySeconds(Float64 sampleRate, Float64 cents) const;

    void SetPrimingDisabled(bool disabled) { mPrimingDisabled = disabled; }
    bool NeedsPriming() const { return mNeedsPriming; }
    bool IsActive() const { return mActive; }
    bool IsStereoPair() const { return mStereoPair; }
    UInt32 WriteIndex() const { return mWriteIndex; }
    UInt32 PrimedFrames() const { return mPrimedFrames; }
    const LoopReader& Reader() const { return mReader; }

    UInt32 GetBufferLength() const override { return mLength; }
    float* GetInputBuffer(UInt32 channel) const override { return channel == 0 ? mInput0 : mInput1; }
    Float64 GetSampleRate() const override { return mSampleRate; }
    float* GetScratchBuffer(UInt32 channel) const override { return channel == 0 ? mScratch0 : mScratch1; }
    Float64 GetPitchCents() const override { return mCents; }

private:
    // A zeroed 16-byte aligned float buffer of the ring's length.
    struct AlignedBuffer {
        void* mRaw = nullptr;
        float* mData = nullptr;
        size_t mBytes = 0;
        void Allocate(size_t floats);
        void Free();
    };
    UInt32 NeededQuantity();
    void SyncPointers();

    Float64 mCents = 0.0;
    Float64 mSampleRate;
    AlignedBuffer mInputBuffers[2];
    AlignedBuffer mScratchBuffers[2];
    float* mInput0 = nullptr;
    float* mInput1 = nullptr;
    float* mScratch0 = nullptr;
    float* mScratch1 = nullptr;
    UInt32 mWriteIndex = 0;
    bool mStereoPair;
    UInt32 mLength;
    Float64 mSmoothness = 0.5;
    bool mSameLength;
    bool mActive = true;
    bool mNeedsPriming = true;
    bool mPrimingDisabled = true;
    UInt32 mPrimedFrames = 0;
    LoopReader mReader;
};
