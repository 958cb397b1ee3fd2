// The time-pitch unit's pitch on steady tones at the rates it is built
// for: the crossfades that PlanSplice caps are as long in time at 96 kHz as
// at 44.1 kHz.
#include "TimePitchMeasure.h"

#include <gtest/gtest.h>

using namespace tptest;

TEST(TimePitchLevel, UpwardShiftsHitThePitchAtEveryRate)
{
    // A low tone at 96 kHz came out 1.3 to 1.5 % off pitch when the planned
    // crossfade was capped at 4096 frames whatever the rate.
    struct Case {
        Float64 sr;
        Float32 rate, cents;
        Float64 frequency;
    } cases[] = {{96000, 0.5f, 700, 150},  {96000, 0.5f, 1200, 150}, {96000, 0.5f, 2400, 150},
                 {96000, 1.0f, 2400, 150}, {96000, 1.0f, 1200, 1000}, {44100, 1.0f, 700, 150},
                 {44100, 0.5f, 1200, 440}, {48000, 1.0f, 1200, 1000}, {32000, 1.0f, 700, 1000}};
    for (const Case& c : cases) {
        const ShiftReading r = ReadShift(kTimePitchSubtype, c.sr, c.rate, c.cents, c.frequency, 2.0, 127);
        EXPECT_NEAR(r.pitchRatio, 1.0, 0.005) << c.sr << " Hz, rate " << c.rate << ", " << c.cents << " cents, "
                                              << c.frequency << " Hz";
    }
}
