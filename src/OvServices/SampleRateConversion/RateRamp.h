// A linear change of playback rate over a stretch of output time, shared by
// the resampler and the time and pitch units. Rate is input frames per
// output frame; input positions are in input frames, times in output frames.
#pragma once

#include <Tonivex/TonivexBase.h>

struct RateRamp {
    Float64 mStartRate;
    Float64 mEndRate;
    Float64 mStartInputPosition;
    Float64 mEndInputPosition;
    Float64 mStartOutputTime;
    Float64 mEndOutputTime;
    Float64 mSlope; // rate change per output frame

    // The identity: rate 1 from position 0 at time 0 on, without end.
    RateRamp();
    // A ramp from startRate to endRate over the input from startPosition to
    // endPosition, starting at startTime; its end time and slope follow, so
    // that the rate's integral over the ramp equals its input span.
    RateRamp(Float64 startRate, Float64 endRate, Float64 startPosition, Float64 endPosition, Float64 startTime);

    // Starts this ramp where the previous one ends (its input position and
    // output time), keeping its own rates and end position.
    void ContinueFrom(const RateRamp& previous);
    // Recomputes the end time and slope from the rates, positions and start time.
    void UpdateEndTime();

    // Moves both input positions by the first offset and both output times
    // by the second.
    void Offset(Float64 positionOffset, Float64 timeOffset);

    Float64 RateAtTime(Float64 t) const;
    Float64 InputPositionAtTime(Float64 t) const;

    // The stretch of output time from startTime, at most ioLength long
    // (first limited to inputLimit), covering at most inputLimit input frames
    // and not crossing the ramp's end time, as a ramp of its own; ioLength
    // receives its length. Segment ends are whole output times except where
    // the ramp's own end bounds them. False (only ioLength limited) when
    // startTime lies before the ramp's start.
    bool ComputeSegment(Float64 startTime, Float64& ioLength, Float64 inputLimit, RateRamp& segment) const;

    static Float64 InputSpan(const RateRamp& segment)
    {
        return segment.mEndInputPosition - segment.mStartInputPosition;
    }
    static Float64 OutputSpan(const RateRamp& segment)
    {
        return segment.mEndOutputTime - segment.mStartOutputTime;
    }
};
