#include "Utility/TimeStampHelpers.h"

#include "Utility/OvHostTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

AudioTimeStamp Stamp(UInt32 flags, Float64 sampleTime, UInt64 hostTime, Float64 rate = 0.0)
{
    AudioTimeStamp s{};
    s.mFlags = flags;
    s.mSampleTime = sampleTime;
    s.mHostTime = hostTime;
    s.mRateScalar = rate;
    return s;
}

double Freq()
{
    return HostTimeBase::GetFrequency();
}

UInt64 Ticks(double seconds)
{
    return static_cast<UInt64>(seconds * Freq());
}

} // namespace

TEST(FillInTimeStamp, CompletesFromReference)
{
    const UInt64 h0 = Ticks(10.0);
    struct Case {
        const char* name;
        AudioTimeStamp stamp;
        AudioTimeStamp reference;
        Float64 sampleRate;
        Float64 rateArg;
        bool ok;
        UInt32 flags;
        Float64 sampleTime;
        UInt64 hostTime;
        Float64 rateScalar;
    };
    const Case cases[] = {
        {"sample time gives host time", Stamp(1, 1000, 0), Stamp(3, 0, h0), 1000, 1.0, true, 3, 1000, h0 + Ticks(1.0), 0},
        {"rate argument 2 stores 0.5", Stamp(1, 1000, 0), Stamp(3, 0, h0), 1000, 2.0, true, 7, 1000, h0 + Ticks(0.5), 0.5},
        {"own rate wins", Stamp(5, 1000, 0, 4.0), Stamp(7, 0, h0, 0.25), 1000, 2.0, true, 7, 1000, h0 + Ticks(4.0), 4.0},
        {"reference rate is copied", Stamp(1, 1000, 0), Stamp(7, 0, h0, 0.25), 1000, 2.0, true, 7, 1000,
         h0 + Ticks(0.25), 0.25},
        {"host time gives sample time", Stamp(2, 0, h0 + Ticks(0.5)), Stamp(3, 100, h0), 48000, 1.0, true, 3, 24100,
         h0 + Ticks(0.5), 0},
        {"half a frame rounds away from zero", Stamp(2, 0, h0 + Ticks(0.5)), Stamp(3, 100, h0), 1, 1.0, true, 3, 101,
         h0 + Ticks(0.5), 0},
        {"backwards half rounds away from zero", Stamp(2, 0, h0 - Ticks(0.5)), Stamp(3, 100, h0), 1, 1.0, true, 3, 99,
         h0 - Ticks(0.5), 0},
        {"sample time before the reference", Stamp(1, -500, 0), Stamp(3, 0, h0), 1000, 1.0, true, 3, -500,
         h0 - Ticks(0.5), 0},
        {"complete stamp unchanged", Stamp(7, 5, 6, 1.0), Stamp(0, 0, 0), 1000, 1.0, true, 7, 5, 6, 1.0},
        {"reference without host time", Stamp(1, 1000, 0), Stamp(1, 0, 0), 1000, 1.0, false, 1, 1000, 0, 0},
        {"stamp with neither time", Stamp(4, 0, 0, 1.0), Stamp(3, 0, h0), 1000, 1.0, false, 4, 0, 0, 1.0},
        {"zero sample rate has no answer", Stamp(1, 1000, 0), Stamp(3, 0, h0), 0, 1.0, false, 1, 1000, 0, 0},
    };
    for (const Case& c : cases) {
        AudioTimeStamp s = c.stamp;
        EXPECT_EQ(FillInTimeStamp(s, c.reference, c.sampleRate, c.rateArg), c.ok) << c.name;
        EXPECT_EQ(s.mFlags, c.flags) << c.name;
        EXPECT_EQ(s.mSampleTime, c.sampleTime) << c.name;
        EXPECT_NEAR(static_cast<double>(s.mHostTime), static_cast<double>(c.hostTime), 1.0) << c.name;
        EXPECT_EQ(s.mRateScalar, c.rateScalar) << c.name;
    }
}

TEST(TimeStampTracker, FollowsContiguousInputsAndRecoversFromJumps)
{
    const Float64 rate = 48000;
    const UInt64 h0 = Ticks(1.0);
    const UInt64 offset = 1000;
    TimeStampTracker tracker(rate, static_cast<SInt64>(offset));

    tracker.SetInputTime(Stamp(7, 0, h0, 1.0), 512);
    AudioTimeStamp out = tracker.NextOutputTime(256);
    EXPECT_EQ(out.mSampleTime, 0);
    EXPECT_EQ(out.mHostTime, h0 + offset);
    EXPECT_EQ(out.mFlags, 7u);

    // A second output in the same input cycle continues the sample time and
    // derives its host time from the previous output.
    out = tracker.NextOutputTime(256);
    EXPECT_EQ(out.mSampleTime, 256);
    EXPECT_NEAR(static_cast<double>(out.mHostTime), static_cast<double>(h0 + offset) + 256 * Freq() / rate, 1.0);
    EXPECT_EQ(out.mFlags & 3u, 3u);

    // The next contiguous input starts a new cycle with its own host time.
    const UInt64 h1 = h0 + Ticks(512 / rate);
    tracker.SetInputTime(Stamp(7, 512, h1, 1.0), 512);
    out = tracker.NextOutputTime(512);
    EXPECT_EQ(out.mSampleTime, 512);
    EXPECT_EQ(out.mHostTime, h1 + offset);

    // An input that jumps: the output's sample time comes from its host time
    // measured against the previous output.
    const UInt64 h2 = h1 + Ticks(1.0);
    tracker.SetInputTime(Stamp(7, 90000, h2, 1.0), 512);
    out = tracker.NextOutputTime(512);
    EXPECT_EQ(out.mHostTime, h2 + offset);
    EXPECT_EQ(out.mSampleTime, 512 + 48000);
    EXPECT_EQ(out.mFlags & 3u, 3u);
}

TEST(RenderTimeStampGenerator, ContinuesGapsAndResets)
{
    RenderTimeStampGenerator gen;
    bool reset = true;
    gen.AddInputTime(reset, Stamp(1, 100, 0), 256, 44100, 1.0);
    EXPECT_FALSE(reset);
    AudioTimeStamp out = gen.GenerateInputTime(256, 44100, false);
    EXPECT_EQ(out.mSampleTime, 100);
    EXPECT_EQ(out.mFlags, 1u);

    gen.AddInputTime(reset, Stamp(1, 356, 0), 256, 44100, 1.0);
    EXPECT_FALSE(gen.DiscontinuityNoted());
    EXPECT_EQ(gen.GenerateInputTime(256, 44100, false).mSampleTime, 356);

    // 44 frames missing at rate 2: the output skips 22.
    gen.AddInputTime(reset, Stamp(1, 656, 0), 256, 44100, 2.0);
    EXPECT_TRUE(gen.DiscontinuityNoted());
    EXPECT_EQ(gen.PendingGap(), 44);
    out = gen.GenerateInputTime(256, 44100, false);
    EXPECT_EQ(out.mSampleTime, 612 + 22);
    EXPECT_EQ(out.mRateScalar, 2.0);
    EXPECT_EQ(out.mFlags, 5u);
    EXPECT_EQ(gen.PendingGap(), 0);

    // A reset request with a given start restarts the output there.
    gen.SetStartSampleTime(true, 0.0);
    reset = true;
    gen.AddInputTime(reset, Stamp(1, 5000, 0), 256, 44100, 1.0);
    EXPECT_EQ(gen.GenerateInputTime(128, 44100, false).mSampleTime, 0);
    gen.SetOutputFrames(64);
    EXPECT_EQ(gen.NextOutputSampleTime(), 64);
}

TEST(RenderTimeStampGenerator, HostTimeTrackingAndPassThrough)
{
    const Float64 sr = 48000;
    const UInt64 h0 = Ticks(2.0);
    RenderTimeStampGenerator gen;
    gen.SetTrackHostTime(true);
    bool reset = true;
    gen.AddInputTime(reset, Stamp(3, 0, h0), 480, sr, 1.0);
    AudioTimeStamp out = gen.GenerateInputTime(480, sr, false);
    EXPECT_EQ(out.mHostTime, h0);
    EXPECT_EQ(out.mFlags, 3u);

    // An input without host time gets one from the previous input.
    gen.AddInputTime(reset, Stamp(1, 480, 0), 480, sr, 1.0);
    out = gen.GenerateInputTime(480, sr, true);
    EXPECT_NEAR(static_cast<double>(out.mHostTime), static_cast<double>(h0) + 480 / sr * Freq(), 2.0);
    EXPECT_EQ(out.mSampleTime, 480);

    // With tracking, a jump places the output by the host-time distance.
    gen.AddInputTime(reset, Stamp(3, 100000, h0 + Ticks(1.0)), 480, sr, 1.0);
    out = gen.GenerateInputTime(480, sr, false);
    EXPECT_EQ(out.mSampleTime, 480 + std::floor((1.0 - 0.01) * sr + 0.5));

    RenderTimeStampGenerator pass;
    pass.SetPassThrough(true);
    AudioTimeStamp in = Stamp(7, 42, 43, 0.5);
    reset = false;
    pass.AddInputTime(reset, in, 10, sr, 3.0);
    out = pass.GenerateInputTime(10, sr, true);
    EXPECT_EQ(out.mSampleTime, 42);
    EXPECT_EQ(out.mRateScalar, 0.5);
}
