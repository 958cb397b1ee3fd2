// The multichannel engine behind the converter's sample-rate stage, and a
// lightweight copy of a resampler's position state that predicts how much
// input its pull-mode renders will take.
#pragma once

#include "OvServices/SampleRateConversion/Resampler2.h"

#include <memory>
#include <vector>

class BufferedAudioConverter;

// A multichannel sample-rate conversion engine that pulls its input from the
// stage that owns it.
class SRCKernel {
public:
    virtual ~SRCKernel() = default;
    // Fills up to frames output frames into the list (advancing its buffers).
    virtual OSStatus Process(AudioBufferList& output, UInt32 frames, UInt32& produced) = 0;
    virtual void AddPrimeInfo(AudioConverterPrimeInfo*) const {}
    virtual UInt32 GetPrimeMethod() const = 0;
    virtual void SetPrimeMethod(UInt32 method) = 0;
    virtual Float64 GetInitialPhase() const = 0;
    virtual void SetInitialPhase(Float64 phase) = 0;
    virtual bool GetMinimumPhase() const = 0;
    virtual UInt32 InputFramesForOutput(UInt32 frames) const = 0;
    virtual UInt32 OutputFramesForInput(UInt32 frames) const = 0;
    virtual OSStatus Reset() = 0;
    virtual const char* GetClassName() const = 0;
};

// What the wrapper needs of the stage that owns it: its input and whether
// the converter's caller has ended the input.
class SRCKernelOwner {
public:
    virtual ~SRCKernelOwner() = default;
    virtual OSStatus GetKernelInput(UInt32 bytesWanted, UInt32& bytesGot, AudioBufferList*& input) = 0;
    virtual bool KernelInputEnded() const = 0;
    virtual const AudioStreamBasicDescription& KernelInputFormat() const = 0;
    virtual const AudioStreamBasicDescription& KernelOutputFormat() const = 0;
};

// One Resampler2 per channel; stereo runs through the first one, which
// computes both channels from the same coefficient rows.
class Resampler2Wrapper : public SRCKernel {
public:
    Resampler2Wrapper(SRCKernelOwner& owner, UInt32 channels, Float64 inputRate, Float64 outputRate, UInt32 algorithm, SInt32 quality, UInt32 primeMethod, Float64 initialPhase,
                      UInt32 bytesPerSample, bool minimumPhase);

    OSStatus Process(AudioBufferList& output, UInt32 frames, UInt32& produced) override;
    void AddPrimeInfo(AudioConverterPrimeInfo* info) const override { mChannels[0]->AddPrimeInfo(info); }
    UInt32 GetPrimeMethod() const override { return mPrimeMethod; }
    void SetPrimeMethod(UInt32 method) override;
    Float64 GetInitialPhase() const override { return mChannels[0]->InitialPhase(); }
    void SetInitialPhase(Float64 phase) override;
    bool GetMinimumPhase() const override { return mChannels[0]->MinimumPhase(); }
    UInt32 InputFramesForOutput(UInt32 frames) const override { return mChannels[0]->InputFramesForOutput(frames, 0); }
    UInt32 OutputFramesForInput(UInt32 frames) const override { return mChannels[0]->OutputFramesForInput(frames); }
    OSStatus Reset() override;
    const char* GetClassName() const override { return "Resampler2Wrapper"; }

    const Resampler2& Channel(UInt32 c) const { return *mChannels[c]; }

private:
    SRCKernelOwner& mOwner;
    UInt32 mChannelCount;
    std::vector<std::unique_ptr<Resampler2>> mChannels;
    UInt32 mPrimeMethod;
    bool mFlushed = false;
};

// A copy of a resampler's bookkeeping, stepped ahead without samples.
class Resampler2Cursor {
public:
    void Init(const Resampler2& resampler);
    UInt32 InputFramesForOutput(UInt32 frames) const;
    // The input frames that ProcessInChunks(frames) would pull; advances.
    UInt32 Step(UInt32 frames);
    void SetRate(Float64 rate);
    void SetRamp(const RateRamp* ramp);
    // The output time of the next frame, as the resampler's own.
    void SetOutputTime(Float64 t) { mOutputTime = t; }

    UInt32 Fill() const { return mFill; }
    Float64 Position() const { return mPosition; }
    Float64 InputTime() const { return mInputTime; }
    Float64 OutputTime() const { return mOutputTime; }

private:
    UInt32 Taps() const { return mCurrentFilter != nullptr ? mCurrentFilter->mTaps : 2; }
    void SelectFilter(Float64 rate);

    const Resampler2* mResampler = nullptr;
    const ResamplerFilter* mCurrentFilter = nullptr;
    UInt32 mFill = 0;
    Float64 mPosition = 0.0;
    bool mBypass = false;
    Float64 mRatio = 1.0;
    Float64 mInverseRatio = 1.0;
    RateRamp mRamp;
    bool mRampActive = false;
    Float64 mInputTime = 0.0;
    Float64 mOutputTime = 0.0;
};
