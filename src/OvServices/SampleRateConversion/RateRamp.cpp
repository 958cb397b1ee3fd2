#include "OvServices/SampleRateConversion/RateRamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

RateRamp::RateRamp()
    : mStartRate(1.0), mEndRate(1.0), mStartInputPosition(0.0),
      mEndInputPosition(std::numeric_limits<Float64>::infinity()), mStartOutputTime(0.0),
      mEndOutputTime(std::numeric_limits<Float64>::infinity()), mSlope(0.0)
{
}

void RateRamp::Offset(Float64 positionOffset, Float64 timeOffset)
{
    mStartInputPosition += positionOffset;
    mEndInputPosition += positionOffset;
    mStartOutputTime += timeOffset;
    mEndOutputTime += timeOffset;
}

Float64 RateRamp::RateAtTime(Float64 t) const
{
    if (t >= mEndOutputTime)
        return mEndRate;
    return mStartRate + mSlope * (t - mStartOutputTime);
}

Float64 RateRamp::InputPositionAtTime(Float64 t) const
{
    if (t >= mEndOutputTime)
        return mEndInputPosition + (t - mEndOutputTime) * mEndRate;
    const Float64 d = t - mStartOutputTime;
    return mStartInputPosition + (mStartRate + mSlope / 2.0 * d) * d;
}

RateRamp::RateRamp(Float64 startRate, Float64 endRate, Float64 startPosition, Float64 endPosition,
                   Float64 startTime)
    : mStartRate(startRate), mEndRate(endRate), mStartInputPosition(startPosition), mEndInputPosition(endPosition),
      mStartOutputTime(startTime), mEndOutputTime(startTime), mSlope(0.0)
{
    UpdateEndTime();
}

void RateRamp::UpdateEndTime()
{
    const Float64 d = (mEndInputPosition - mStartInputPosition) / ((mStartRate + mEndRate) * 0.5);
    mEndOutputTime = mStartOutputTime + d;
    mSlope = d == 0.0 ? 0.0 : (mEndRate - mStartRate) / d;
}

void RateRamp::ContinueFrom(const RateRamp& previous)
{
    mStartInputPosition = previous.mEndInputPosition;
    mStartOutputTime = previous.mEndOutputTime;
    UpdateEndTime();
}

bool RateRamp::ComputeSegment(Float64 t, Float64& ioLength, Float64 inputLimit, RateRamp& segment) const
{
    ioLength = std::min(inputLimit, ioLength);
    if (t >= mEndOutputTime) {
        // Past the ramp: constant at the end rate.
        segment.mSlope = 0.0;
        segment.mStartRate = segment.mEndRate = mEndRate;
        segment.mStartOutputTime = t;
        segment.mStartInputPosition = mEndInputPosition + (t - mEndOutputTime) * mEndRate;
        const Float64 e = std::floor(mEndOutputTime + ((t - mEndOutputTime) * mEndRate + inputLimit) / mEndRate);
        const Float64 te = std::min(t + ioLength, e);
        segment.mEndOutputTime = te;
        segment.mEndInputPosition = InputPositionAtTime(te);
        ioLength = te - t;
        return true;
    }
    if (t < mStartOutputTime)
        return false;
    segment.mSlope = mSlope;
    segment.mStartOutputTime = t;
    const Float64 p = InputPositionAtTime(t);
    segment.mStartInputPosition = p;
    // The output time at which the input reaches p + inputLimit.
    const Float64 q = p + inputLimit;
    Float64 reach;
    if (q >= mEndInputPosition) {
        reach = mEndOutputTime + (q - mEndInputPosition) / mEndRate;
    } else {
        const Float64 d = q - mStartInputPosition;
        if (mSlope == 0.0)
            reach = mStartOutputTime + d / mStartRate;
        else
            reach = mStartOutputTime +
                    (std::sqrt(std::max(0.0, 2.0 * mSlope * d + mStartRate * mStartRate)) - mStartRate) / mSlope;
    }
    const Float64 te = std::min(std::min(std::floor(reach), mEndOutputTime), t + ioLength);
    segment.mEndOutputTime = te;
    segment.mEndInputPosition = InputPositionAtTime(te);
    ioLength = te - t;
    segment.mStartRate = RateAtTime(t);
    segment.mEndRate = RateAtTime(te);
    return true;
}
