#include "Utility/TimeStampHelpers.h"

#include "Utility/OvHostTime.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {
constexpr UInt32 kSampleValid = kAudioTimeStampSampleTimeValid;
constexpr UInt32 kHostValid = kAudioTimeStampHostTimeValid;
constexpr UInt32 kRateValid = kAudioTimeStampRateScalarValid;
constexpr UInt32 kWordClockValid = kAudioTimeStampWordClockTimeValid;
constexpr UInt32 kSmpteValid = kAudioTimeStampSMPTETimeValid;

// A tick difference as a whole number of ticks (rounded toward minus
// infinity, so that base + delta truncates like the sum would), or false when
// it has no finite value in range.
bool TickDelta(Float64 delta, SInt64& out)
{
    if (!std::isfinite(delta))
        return false;
    const Float64 whole = std::floor(delta);
    if (whole >= 9.2233720368547758e18 || whole < -9.2233720368547758e18)
        return false;
    out = static_cast<SInt64>(whole);
    return true;
}

UInt64 AddTicks(UInt64 base, SInt64 delta)
{
    return base + static_cast<UInt64>(delta);
}
} // namespace

bool FillInTimeStamp(AudioTimeStamp& stamp, const AudioTimeStamp& reference, Float64 sampleRate,
                     Float64 rateScalar)
{
    const UInt32 all = kSampleValid | kHostValid | kRateValid;
    if ((stamp.mFlags & all) == all)
        return true;
    if ((reference.mFlags & (kSampleValid | kHostValid)) != (kSampleValid | kHostValid))
        return false;
    if ((stamp.mFlags & (kSampleValid | kHostValid)) == 0)
        return false;

    const Float64 frequency = HostTimeBase::GetFrequency();
    Float64 rate = 1.0;
    bool storeRate = false;
    if (stamp.mFlags & kRateValid) {
        rate = stamp.mRateScalar;
    } else if (reference.mFlags & kRateValid) {
        rate = reference.mRateScalar;
        storeRate = true;
    } else if (rateScalar != 1.0 && rateScalar != 0.0) {
        rate = 1.0 / rateScalar;
        storeRate = true;
    }

    // Work out both missing values before touching the stamp, so that a
    // stamp whose values cannot be computed is left as it was.
    UInt64 hostTime = stamp.mHostTime;
    Float64 sampleTime = stamp.mSampleTime;
    if (!(stamp.mFlags & kHostValid)) {
        SInt64 delta = 0;
        if (!TickDelta((stamp.mSampleTime - reference.mSampleTime) * frequency * rate / sampleRate, delta))
            return false;
        hostTime = AddTicks(reference.mHostTime, delta);
    }
    if (!(stamp.mFlags & kSampleValid)) {
        const SInt64 ticks = static_cast<SInt64>(stamp.mHostTime - reference.mHostTime);
        const Float64 frames = std::round(static_cast<Float64>(ticks) * sampleRate / (frequency * rate));
        if (!std::isfinite(frames))
            return false;
        sampleTime = reference.mSampleTime + frames;
    }

    if (storeRate) {
        stamp.mRateScalar = rate;
        stamp.mFlags |= kRateValid;
    }
    stamp.mHostTime = hostTime;
    stamp.mSampleTime = sampleTime;
    stamp.mFlags |= kSampleValid | kHostValid;
    return true;
}

TimeStampTracker::TimeStampTracker(Float64 outputSampleRate, SInt64 hostTimeOffset)
    : mOutputSampleRate(outputSampleRate), mHostTimeOffset(hostTimeOffset)
{
}

void TimeStampTracker::SetInputTime(const AudioTimeStamp& input, UInt32 frames)
{
    mInputFlags = input.mFlags & (kSampleValid | kHostValid | kRateValid);
    mInputSampleTime = input.mSampleTime;
    mInputHostTime = input.mHostTime;
    mInputRateScalar = input.mRateScalar;
    if (mFirstInput) {
        mFirstInput = false;
        mDiscontinuity = true;
    } else if (input.mSampleTime != mExpectedInputSampleTime) {
        mDiscontinuity = true;
    }
    mExpectedInputSampleTime = input.mSampleTime + frames;
    mUsedInputHostTime = 0;
}

const AudioTimeStamp& TimeStampTracker::NextOutputTime(UInt32 frames)
{
    AudioTimeStamp next{};
    if (mDiscontinuity) {
        if (mOutputTime.mFlags != 0) {
            const AudioTimeStamp reference = mOutputTime;
            next.mHostTime = OffsetHostTime(mInputHostTime);
            next.mRateScalar = mInputRateScalar;
            next.mFlags = mInputFlags & ~kSampleValid;
            FillInTimeStamp(next, reference, mOutputSampleRate, 1.0);
        } else {
            next.mSampleTime = mInputSampleTime;
            next.mHostTime = OffsetHostTime(mInputHostTime);
            next.mRateScalar = mInputRateScalar;
            next.mFlags = mInputFlags;
        }
        mDiscontinuity = false;
    } else if (mInputHostTime == mUsedInputHostTime) {
        const AudioTimeStamp reference = mOutputTime;
        next.mSampleTime = mNextOutputSampleTime;
        next.mRateScalar = mInputRateScalar;
        next.mFlags = mInputFlags & ~kHostValid;
        FillInTimeStamp(next, reference, mOutputSampleRate, 1.0);
    } else {
        next.mSampleTime = mNextOutputSampleTime;
        next.mHostTime = OffsetHostTime(mInputHostTime);
        next.mRateScalar = mInputRateScalar;
        next.mFlags = mInputFlags | kSampleValid;
    }
    mOutputTime = next;
    mNextOutputSampleTime = mOutputTime.mSampleTime + frames;
    mUsedInputHostTime = mInputHostTime;
    return mOutputTime;
}

void RenderTimeStampGenerator::Reset()
{
    mOutput = AudioTimeStamp{};
    mCurrentInput = AudioTimeStamp{};
    mPreviousInput = AudioTimeStamp{};
    mNextOutputSampleTime = 0.0;
    mExpectedInputSampleTime = 0.0;
    mPreviousNextOutputSampleTime = 0.0;
    mDiscontinuity = false;
    mGap = 0.0;
    mRate = 1.0;
    mOutput.mRateScalar = 1.0;
    mFresh = true;
}

namespace {

struct StateWriter {
    UInt8* mOut;
    size_t mAt = 0;
    template <typename T>
    void Put(const T& v)
    {
        std::memcpy(mOut + mAt, &v, sizeof v);
        mAt += sizeof v;
    }
    void PutFlag(bool b) { mOut[mAt++] = b ? 1 : 0; }
};

struct StateReader {
    const UInt8* mIn;
    size_t mAt = 0;
    template <typename T>
    void Get(T& v)
    {
        std::memcpy(&v, mIn + mAt, sizeof v);
        mAt += sizeof v;
    }
    void GetFlag(bool& b) { b = mIn[mAt++] != 0; }
};

} // namespace

// 3 stamps (192 bytes), 6 doubles (48) and 8 flag bytes: 248 of the 256.
void RenderTimeStampGenerator::CopyState(UInt8* out) const
{
    std::memset(out, 0, kStateSize);
    StateWriter w{out};
    w.Put(mOutput);
    w.Put(mCurrentInput);
    w.Put(mPreviousInput);
    w.Put(mNextOutputSampleTime);
    w.Put(mExpectedInputSampleTime);
    w.Put(mPreviousNextOutputSampleTime);
    w.Put(mStartSampleTime);
    w.Put(mGap);
    w.Put(mRate);
    w.PutFlag(mKeepOutputTimeOnReset);
    w.PutFlag(mStartAtGivenSampleTime);
    w.PutFlag(mDiscontinuity);
    w.PutFlag(mPassThrough);
    w.PutFlag(mTrackHostTime);
    w.PutFlag(mFresh);
}

void RenderTimeStampGenerator::RestoreState(const UInt8* in)
{
    StateReader r{in};
    r.Get(mOutput);
    r.Get(mCurrentInput);
    r.Get(mPreviousInput);
    r.Get(mNextOutputSampleTime);
    r.Get(mExpectedInputSampleTime);
    r.Get(mPreviousNextOutputSampleTime);
    r.Get(mStartSampleTime);
    r.Get(mGap);
    r.Get(mRate);
    r.GetFlag(mKeepOutputTimeOnReset);
    r.GetFlag(mStartAtGivenSampleTime);
    r.GetFlag(mDiscontinuity);
    r.GetFlag(mPassThrough);
    r.GetFlag(mTrackHostTime);
    r.GetFlag(mFresh);
}

void RenderTimeStampGenerator::AddInputTime(bool& resetRequest, const AudioTimeStamp& input, UInt32 frames,
                                            Float64 outputSampleRate, Float64 rate)
{
    mPreviousInput = mCurrentInput;
    mPreviousNextOutputSampleTime = mNextOutputSampleTime;
    mRate = rate;
    mCurrentInput = input;

    if (!mPassThrough) {
        if (mTrackHostTime && !(mCurrentInput.mFlags & kHostValid) && (mPreviousInput.mFlags & kHostValid)) {
            const Float64 inputRate = (mCurrentInput.mFlags & kRateValid) ? mCurrentInput.mRateScalar : 1.0;
            SInt64 delta = 0;
            if (TickDelta((mCurrentInput.mSampleTime - mPreviousInput.mSampleTime) * HostTimeBase::GetFrequency() *
                              inputRate / outputSampleRate,
                          delta)) {
                mCurrentInput.mHostTime = AddTicks(mPreviousInput.mHostTime, delta);
                mCurrentInput.mFlags |= kHostValid;
            }
        }
        if (rate != 1.0) {
            const Float64 inputRate = (mCurrentInput.mFlags & kRateValid) ? mCurrentInput.mRateScalar : 1.0;
            mCurrentInput.mRateScalar = rate * inputRate;
            mCurrentInput.mFlags |= kRateValid;
        }
    }

    if (resetRequest) {
        resetRequest = false;
        mDiscontinuity = false;
        mGap = 0.0;
        if (!mKeepOutputTimeOnReset) {
            const Float64 start = mStartAtGivenSampleTime ? mStartSampleTime : mCurrentInput.mSampleTime;
            mNextOutputSampleTime = start;
            mPreviousNextOutputSampleTime = start;
        }
    } else if (mCurrentInput.mSampleTime != mExpectedInputSampleTime) {
        mDiscontinuity = true;
        const Float64 gap = mCurrentInput.mSampleTime - mExpectedInputSampleTime;
        mGap = gap > 0.0 ? gap : 0.0;
    }
    mExpectedInputSampleTime = mCurrentInput.mSampleTime + frames;
}

const AudioTimeStamp& RenderTimeStampGenerator::GenerateInputTime(UInt32 frames, Float64 sampleRate, bool useRate)
{
    if (mPassThrough)
        return mCurrentInput;

    mOutput.mFlags = kSampleValid;
    if (mCurrentInput.mFlags & kRateValid) {
        mOutput.mRateScalar = mCurrentInput.mRateScalar;
        mOutput.mFlags |= kRateValid;
    }
    const Float64 frequency = HostTimeBase::GetFrequency();
    Float64 sampleTime = mNextOutputSampleTime;
    if (mCurrentInput.mFlags & kHostValid) {
        mOutput.mFlags |= kHostValid;
        UInt64 hostTime = mCurrentInput.mHostTime;
        if (useRate) {
            SInt64 delta = 0;
            if (TickDelta((mNextOutputSampleTime - mPreviousNextOutputSampleTime) / sampleRate * mRate * frequency,
                          delta))
                hostTime = AddTicks(hostTime, delta);
        }
        if (hostTime > mOutput.mHostTime)
            mOutput.mHostTime = hostTime;
        if (mTrackHostTime && mDiscontinuity && (mPreviousInput.mFlags & kHostValid)) {
            const SInt64 ticks = static_cast<SInt64>(mCurrentInput.mHostTime - mPreviousInput.mHostTime);
            const Float64 x = static_cast<Float64>(ticks) / frequency * sampleRate / mRate;
            if (std::isfinite(x))
                sampleTime = std::floor(x + 0.5) + mOutput.mSampleTime;
            mDiscontinuity = false;
        }
    }
    if (!mTrackHostTime && mGap != 0.0) {
        const Float64 frames0 = std::floor(mGap / mRate + 0.5);
        if (std::isfinite(frames0))
            sampleTime += frames0;
        mGap = 0.0;
    }
    mOutput.mSampleTime = sampleTime;
    mNextOutputSampleTime = sampleTime + frames;
    mOutput.mWordClockTime = mCurrentInput.mWordClockTime;
    mOutput.mSMPTETime = mCurrentInput.mSMPTETime;
    mOutput.mFlags |= mCurrentInput.mFlags & (kWordClockValid | kSmpteValid);
    return mOutput;
}
