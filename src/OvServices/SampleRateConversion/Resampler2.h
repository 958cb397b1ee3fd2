// Resampler2: converts one channel of float samples, or two channels in
// step, from one rate to another by linear interpolation ('line') or by
// polyphase interpolation through a shared windowed-sinc filter (128 phases
// for 'norm' and any other code, 512 longer ones for 'bats'). Input is pushed
// with each call (Process) or pulled through an input procedure
// (ProcessInChunks); rates may change while it runs when it is built for a
// variable rate (SetRate, SetRamp).
#pragma once

#include <Tonivex/AudioConverter.h>

#include "OvServices/SampleRateConversion/RateRamp.h"
#include "OvServices/SampleRateConversion/Resampler2Kernels.h"
#include "OvServices/SampleRateConversion/ResamplerFilter.h"

#include <algorithm>
#include <memory>
#include <vector>

constexpr UInt32 kResamplerAlgorithmLinear = TVX_FOURCC('l', 'i', 'n', 'e');
constexpr UInt32 kResamplerAlgorithmNormal = TVX_FOURCC('n', 'o', 'r', 'm');
constexpr UInt32 kResamplerAlgorithmMastering = TVX_FOURCC('b', 'a', 't', 's');

class Resampler2Cursor;

class Resampler2 {
public:
    typedef void (*InputProc)(float* destination, UInt32 frames, void* context);
    typedef void (*InputProc2)(float* destinationA, float* destinationB, UInt32 frames, void* context);

    Resampler2(Float64 inputRate, Float64 outputRate, UInt32 algorithm, SInt32 quality, UInt32 primeMethod,
               Float64 initialPhase, bool variableRate, bool minimumPhase);
    ~Resampler2();
    Resampler2(const Resampler2&) = delete;
    Resampler2& operator=(const Resampler2&) = delete;

    // Push mode; strides in floats; flags bit 0 marks the end of the data.
    // *ioOutputFrames receives the frames produced; all input counts as taken.
    OSStatus Process(const float* input, const float* input2, float* output, float* output2, UInt32* ioInputFrames,
                     UInt32* ioOutputFrames, UInt32 inputStride, UInt32 outputStride, UInt32 flags);
    // Pull mode: exactly frames output frames, input through the procedures.
    void ProcessInChunks(float* output, float* output2, UInt32 frames, UInt32 outputStride);
    void ProcessInChunksNoOutputPointer(float* output, UInt32 frames, UInt32 outputStride);
    void ProcessChunk(float* output, float* output2, UInt32 outputFrames, UInt32 inputFrames, UInt32 outputStride);

    UInt32 InputFramesForOutput(UInt32 outputFrames, UInt32 outputOffset = 0) const;
    UInt32 OutputFramesForInput(UInt32 extraInputFrames) const;
    void ClampFrameCounts(UInt32* ioInputFrames, UInt32* ioOutputFrames) const;
    void GetInputWindow(UInt32& before, UInt32& after) const;
    void AddPrimeInfo(AudioConverterPrimeInfo* info) const;
    UInt32 AppendFlushFrames();
    void Reset();

    void SetPrimeMethod(UInt32 method);
    void SetInitialPhase(Float64 phase);
    void SetInputTime(Float64 t) { mInputTime = t - mFill; }
    void SetOutputTime(Float64 t) { mOutputTime = t; }
    Float64 GetCurrentInputTime() const;

    void SetRate(Float64 rate);
    void SetRamp(const RateRamp* ramp);
    void SelectFilterForRate(Float64 rate);
    // The variable-rate filters of a quality, held by the owner for as long
    // as any of its resamplers may change rate.
    static void AcquireFilter(SInt32 quality);
    static void ReleaseFilter(SInt32 quality);

    // Output frames of one pull-mode chunk: about 4096 input frames, and never
    // more than the history can take.
    UInt32 PullChunkFrames() const;

    // The counts above from the state they depend on (shared with the cursor).
    static Float64 OutputSpan(UInt32 n, Float64 startTime, bool bypass, bool rampActive, const RateRamp& ramp,
                              Float64 ratio);
    static UInt32 NeededFrames(Float64 span, UInt32 fill, Float64 position, UInt32 taps);
    // Whole input frames a position has passed, at most the history's fill.
    static UInt32 ConsumedFrames(Float64 position, UInt32 fill);
    static UInt32 ChunkFrames(UInt32 capacity, UInt32 taps, Float64 inverseRatio, Float64 inputPerOutput);
    static Float64 InputPerOutput(bool bypass, bool rampActive, const RateRamp& ramp, Float64 ratio);

    UInt32 Taps() const { return mCurrentFilter != nullptr ? mCurrentFilter->mTaps : 2; }
    UInt32 Fill() const { return mFill; }
    UInt32 Capacity() const { return mCapacity; }
    Float64 Position() const { return mPosition; }
    Float64 Ratio() const { return mRatio; }
    Float64 InputTime() const { return mInputTime; }
    Float64 OutputTime() const { return mOutputTime; }
    Float64 InitialPhase() const { return mInitialPhase; }
    UInt32 PrimeMethod() const { return mPrimeMethod; }
    UInt32 Algorithm() const { return mAlgorithm; }
    SInt32 Quality() const { return mQuality; }
    bool MinimumPhase() const { return mMinimumPhase; }
    bool RampActive() const { return mRampActive; }
    const RateRamp& Ramp() const { return mRamp; }
    const ResamplerFilter* CurrentFilter() const { return mCurrentFilter; }
    const ResamplerFilter* FixedFilter() const { return mFixedFilter; }
    const float* HistoryA() const { return mHistoryA.data(); }
    // Slot rows in use for fixed-rate blocks (0 when every block runs the
    // two-row kernel): the ratio's denominator.
    UInt32 Slots() const { return mSlots; }

    // Set by the owner.
    InputProc mInputProc = nullptr;
    InputProc2 mInputProc2 = nullptr;
    void* mInputProcContext = nullptr;
    bool mBypass = false;

private:
    friend class Resampler2Cursor;
    enum Kernel { kKernelPolyphase, kKernelRamp, kKernelLinear };

    UInt32 PrimingFrames(UInt32 method) const;
    void RunKernel(UInt32 frames, float* outA, float* outB, UInt32 stride, bool twoChannels);
    bool PositionsInHistory(UInt32 frames) const;
    static void Silence(UInt32 frames, float* outA, float* outB, UInt32 stride, bool twoChannels);
    void RunPolyphase(UInt32 frames, float* outA, float* outB, UInt32 stride, bool twoChannels);
    void BuildSlotRows(Float64 inputRate, Float64 outputRate);
    bool BlockOnSlots() const;
    void Drop(UInt32 frames, bool twoChannels);
    void AppendInput(const float* input, UInt32 first, UInt32 n, UInt32 inputStride, float* history) const;

    Kernel mKernel = kKernelPolyphase;
    bool mInUse = false;
    ResamplerFilter* mFixedFilter = nullptr;
    const ResamplerFilter* mCurrentFilter = nullptr;
    UInt32 mFill = 0;
    UInt32 mCapacity = 0;
    // Capacity frames plus a zeroed guard that the ramp kernel may read. The
    // blocks come zeroed from the allocator (a large one as untouched pages),
    // and every frame at or past mWritten is still zero, so a reset clears
    // only the frames before it: a history of 32768 frames is not walked
    // whole for a resampler that held a few hundred.
    class History {
    public:
        void Allocate(size_t frames);
        float* data() { return mData.get(); }
        const float* data() const { return mData.get(); }
        size_t size() const { return mSize; }
        float& operator[](size_t i) { return mData[i]; }
        float operator[](size_t i) const { return mData[i]; }

    private:
        struct Free {
            void operator()(float* p) const;
        };
        std::unique_ptr<float[], Free> mData;
        size_t mSize = 0;
    };
    void NoteFill() { mWritten = std::max(mWritten, mFill); }
    void ZeroFrames(UInt32 first, UInt32 count);
    History mHistoryA;
    History mHistoryB;
    UInt32 mWritten = 0;
    Float64 mOutputRate = 0.0;
    SInt32 mQuality = 0;
    UInt32 mAlgorithm = 0;
    UInt32 mPrimeMethod = 1;
    Float64 mInputTime = 0.0;
    Float64 mInitialPhase = 0.0;
    Float64 mPosition = 0.0;
    Float64 mRatio = 1.0;
    Float64 mInverseRatio = 1.0;
    bool mVariableRate = false;
    bool mMinimumPhase = false;
    SInt64 mEndPosition = 0;
    bool mPreviousEnd = true;
    RateRamp mRamp;
    bool mRampActive = false;
    Float64 mOutputTime = 0.0;
    Resampler2PolyphaseKernel mPolyphase;
    // Fixed rates a/b with a small b: the fixed filter's rows interpolated
    // ahead for the b + 1 fractions that positions take (see
    // Resampler2SlotKernel), valid while the ratio is mSlotRatio.
    std::vector<float> mSlotRows;
    UInt32 mSlots = 0;
    Float64 mSlotRatio = 0.0;
    Resampler2SlotKernel mSlotKernel = nullptr;
};
