// The time-pitch unit's level and pitch on steady tones at the rates it is built
// for, tempi 0.5 to 2 and shifts of -2400 to +2400 cents, at render
// qualities 0 and 127.
#include "TimePitchMeasure.h"

#include <gtest/gtest.h>

using namespace tptest;

TEST(TimePitchLevel, ShiftsHitThePitchAtEveryRate)
{
    // Low tones at 96 kHz came out 1.3 to 1.5 % off pitch when the planned
    // crossfade was capped at 4096 frames whatever the rate; 440 Hz at
    // 48 kHz came out 0.57 % flat at +700 cents where a peak that was a
    // trough matched the crests half a period away. At eight input frames
    // per output frame (rate 2, -2400 cents) the head lagged its target by
    // more than half the ring, stopped splicing and read old input past the
    // writer: a 150 Hz tone came out 8 % off. Quality 0 spliced unaligned
    // wherever the reader reads faster than it plays (up to 6 % off).
    for (Float64 sr : {32000.0, 44100.0, 48000.0, 96000.0})
        for (Float32 rate : {0.5f, 1.0f, 2.0f})
            for (Float32 cents : {-2400.0f, -1200.0f, -700.0f, 700.0f, 1200.0f, 2400.0f})
                for (Float64 f : {150.0, 440.0, 1000.0}) {
                    const int quality = f == 440.0 ? 0 : 127;
                    const ShiftReading r = ReadShift(kTimePitchSubtype, sr, rate, cents, f, 2.0, quality);
                    EXPECT_NEAR(r.pitchRatio, 1.0, 0.005) << sr << " Hz, rate " << rate << ", " << cents << " cents, "
                                                          << f << " Hz, quality " << quality;
                }
}

TEST(TimePitchLevel, ShiftsKeepTheLevel)
{
    // A splice crossfades two heads that the peak search has aligned; under
    // power-law fades, whose gains sum to more than one, the tone came out
    // 1.1 to 2.5 dB louder whenever the reader spliced. Two octaves up the
    // resampler's filter for four input frames per output frame lost 0.3 dB
    // at DC (and more at higher ratios) on top, and there its
    // 16 taps drooped 0.4 dB at 4 kHz of a 32 kHz output. Quality 0, splicing
    // unaligned where the reader reads faster than it plays, lost up to
    // 4.8 dB there.
    for (Float64 sr : {32000.0, 44100.0, 48000.0, 96000.0})
        for (Float32 rate : {0.5f, 1.0f, 2.0f})
            for (Float32 cents : {-2400.0f, -1200.0f, -700.0f, 0.0f, 700.0f, 1200.0f, 2400.0f})
                for (Float64 f : {150.0, 440.0, 1000.0}) {
                    for (int quality : {0, 127}) {
                        const ShiftReading r = ReadShift(kTimePitchSubtype, sr, rate, cents, f, 1.0, quality);
                        EXPECT_NEAR(r.levelDb, 0.0, 0.3) << sr << " Hz, rate " << rate << ", " << cents
                                                           << " cents, " << f << " Hz, quality " << quality;
                    }
                }
}
