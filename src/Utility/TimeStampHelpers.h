// Time-stamp helpers of the real-time side: completing a stamp from a
// reference, continuing an output time line from input cycles, and the
// input-time generator of units that render input at another rate.
#pragma once

#include <Tonivex/TonivexBase.h>

// Completes the sample and host time of a stamp from a reference stamp that
// has both. Gives false (stamp unchanged) when the reference lacks either,
// the stamp has neither, or the arithmetic has no finite answer.
bool FillInTimeStamp(AudioTimeStamp& stamp, const AudioTimeStamp& reference, Float64 sampleRate,
                     Float64 rateScalar);

// Continues a steady output time line from the time stamps of successive
// input cycles.
class TimeStampTracker {
public:
    explicit TimeStampTracker(Float64 outputSampleRate = 0.0, SInt64 hostTimeOffset = 0);

    void SetOutputSampleRate(Float64 rate) { mOutputSampleRate = rate; }
    void SetHostTimeOffset(SInt64 offset) { mHostTimeOffset = offset; }

    void SetInputTime(const AudioTimeStamp& input, UInt32 frames);
    const AudioTimeStamp& NextOutputTime(UInt32 frames);

private:
    UInt64 OffsetHostTime(UInt64 hostTime) const { return hostTime + static_cast<UInt64>(mHostTimeOffset); }

    Float64 mOutputSampleRate;
    SInt64 mHostTimeOffset;
    Float64 mInputSampleTime = 0.0;
    UInt64 mInputHostTime = 0;
    Float64 mInputRateScalar = 0.0;
    UInt32 mInputFlags = 0;
    AudioTimeStamp mOutputTime{};
    Float64 mExpectedInputSampleTime = 0.0;
    Float64 mNextOutputSampleTime = 0.0;
    UInt64 mUsedInputHostTime = 0;
    bool mFirstInput = true;
    bool mDiscontinuity = false;
};

// Generates the time stamps with which a unit pulls its input when it
// renders that input at another rate.
class RenderTimeStampGenerator {
public:
    RenderTimeStampGenerator() { Reset(); }

    // The size of the state that CopyState and RestoreState exchange.
    static constexpr UInt32 kStateSize = 256;

    void Reset();
    // As the form below, with the generator's own fresh flag as the reset
    // request: the first render after a reset (or after the unit sets the
    // flag) starts the generated time line at the render's time.
    void AddInputTime(const AudioTimeStamp& input, UInt32 frames, Float64 outputSampleRate, Float64 rate)
    {
        AddInputTime(mFresh, input, frames, outputSampleRate, rate);
    }
    void AddInputTime(bool& resetRequest, const AudioTimeStamp& input, UInt32 frames, Float64 outputSampleRate,
                      Float64 rate);
    void SetOutputFrames(UInt32 frames) { mNextOutputSampleTime = mOutput.mSampleTime + frames; }
    const AudioTimeStamp& GenerateInputTime(UInt32 frames, Float64 sampleRate, bool useRate);

    // Options.
    void SetKeepOutputTimeOnReset(bool on) { mKeepOutputTimeOnReset = on; }
    void SetStartSampleTime(bool on, Float64 sampleTime = 0.0)
    {
        mStartAtGivenSampleTime = on;
        mStartSampleTime = sampleTime;
    }
    void SetPassThrough(bool on) { mPassThrough = on; }
    void SetTrackHostTime(bool on) { mTrackHostTime = on; }

    bool IsFresh() const { return mFresh; }
    void SetFresh(bool fresh) { mFresh = fresh; }
    // The whole state as kStateSize bytes, and back; every field is read
    // back as written, flags as bytes (any nonzero byte reads as set).
    void CopyState(UInt8* out) const;
    void RestoreState(const UInt8* in);

    Float64 NextOutputSampleTime() const { return mNextOutputSampleTime; }
    Float64 ExpectedInputSampleTime() const { return mExpectedInputSampleTime; }
    bool DiscontinuityNoted() const { return mDiscontinuity; }
    Float64 PendingGap() const { return mGap; }

private:
    AudioTimeStamp mOutput{};
    AudioTimeStamp mCurrentInput{};
    AudioTimeStamp mPreviousInput{};
    Float64 mNextOutputSampleTime = 0.0;
    Float64 mExpectedInputSampleTime = 0.0;
    Float64 mPreviousNextOutputSampleTime = 0.0;
    bool mKeepOutputTimeOnReset = false;
    bool mStartAtGivenSampleTime = false;
    bool mDiscontinuity = false;
    bool mPassThrough = false;
    Float64 mStartSampleTime = 0.0;
    Float64 mGap = 0.0;
    Float64 mRate = 1.0;
    bool mTrackHostTime = false;
    bool mFresh = true;
};
