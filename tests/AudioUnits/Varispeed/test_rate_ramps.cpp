// Rate ramps, the ramp schedule, host-time ratios and the time-stamp
// generator's exchanged state, against exact integration and hand-worked
// cases.
#include "AudioUnits/Varispeed/RateRampSchedule.h"
#include "Utility/OvHostTime.h"
#include "Utility/TimeStampHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// The rate integrated numerically (Simpson) from t0 to t1.
double IntegrateRate(const RateRamp& r, double t0, double t1)
{
    const int n = 2000;
    const double h = (t1 - t0) / n;
    double s = r.RateAtTime(t0) + r.RateAtTime(t1);
    for (int i = 1; i < n; ++i)
        s += (i % 2 ? 4.0 : 2.0) * r.RateAtTime(t0 + i * h);
    return s * h / 3.0;
}

} // namespace

TEST(RateRamp, IntegralEqualsInputSpanAndPositionIsContinuous)
{
    const RateRamp identity;
    for (double t : {0.0, 1.0, 12345.5, 1e9})
        EXPECT_EQ(identity.InputPositionAtTime(t), t);

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> rate(0.03125, 32.0), pos(0.0, 1e6), span(1.0, 1e5);
    for (int i = 0; i < 500; ++i) {
        const double p0 = pos(rng);
        const RateRamp r(rate(rng), rate(rng), p0, p0 + span(rng), pos(rng));
        EXPECT_NEAR(IntegrateRate(r, r.mStartOutputTime, r.mEndOutputTime), RateRamp::InputSpan(r),
                    1e-7 * RateRamp::InputSpan(r));
        EXPECT_NEAR(r.InputPositionAtTime(r.mEndOutputTime), r.mEndInputPosition, 1e-9 * (1.0 + r.mEndInputPosition));
        const double e = r.mEndOutputTime;
        const double below = r.mStartInputPosition + (r.mStartRate + r.mSlope * 0.5 * (e - r.mStartOutputTime)) *
                                                         (e - r.mStartOutputTime);
        EXPECT_NEAR(below, r.InputPositionAtTime(e), 1e-7 * (1.0 + r.mEndInputPosition));
    }
    const RateRamp zero(2.0, 3.0, 50.0, 50.0, 10.0);
    EXPECT_EQ(RateRamp::OutputSpan(zero), 0.0);
    EXPECT_EQ(zero.mSlope, 0.0);
}

TEST(RateRamp, SegmentsAgreeWithExactIntegration)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> rate(0.03125, 32.0), unit(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const RateRamp r(rate(rng), rate(rng), 1000.0, 1000.0 + 1.0 + unit(rng) * 60000.0, 500.0);
        const double t = std::floor(r.mStartOutputTime + unit(rng) * (RateRamp::OutputSpan(r) + 3000.0));
        double d = 1.0 + std::floor(unit(rng) * 8192.0);
        const double limit = 1.0 + std::floor(unit(rng) * 4096.0);
        const double asked = d;
        RateRamp seg;
        ASSERT_TRUE(r.ComputeSegment(t, d, limit, seg));
        EXPECT_LE(d, std::min(asked, limit));
        EXPECT_GE(d, 0.0);
        EXPECT_EQ(seg.mStartOutputTime, t);
        EXPECT_DOUBLE_EQ(seg.mEndOutputTime, t + d);
        // The segment's positions are the ramp's integral, and it never takes
        // more input than allowed.
        EXPECT_NEAR(seg.mStartInputPosition, r.InputPositionAtTime(t), 1e-6);
        EXPECT_NEAR(RateRamp::InputSpan(seg), IntegrateRate(r, t, t + d), 1e-6 * (1.0 + RateRamp::InputSpan(seg)));
        EXPECT_LE(RateRamp::InputSpan(seg), limit + 1e-6);
        // Its end is a whole output time unless the ramp's own end bounds it.
        if (seg.mEndOutputTime != r.mEndOutputTime) {
            EXPECT_EQ(seg.mEndOutputTime, std::floor(seg.mEndOutputTime));
        }
        if (t < r.mEndOutputTime) {
            EXPECT_LE(seg.mEndOutputTime, r.mEndOutputTime);
            EXPECT_NEAR(seg.mStartRate, r.RateAtTime(t), 1e-12);
            EXPECT_NEAR(seg.mEndRate, r.RateAtTime(seg.mEndOutputTime), 1e-12);
        }
    }
}

TEST(RateRamp, SegmentEdgeCases)
{
    const RateRamp r(1.0, 3.0, 0.0, 2000.0, 100.0); // ends at 1100
    RateRamp seg;
    // Before the ramp: false, only the duration limited.
    double d = 5000;
    EXPECT_FALSE(r.ComputeSegment(50.0, d, 300.0, seg));
    EXPECT_EQ(d, 300.0);
    // A duration above the input length is first reduced to it.
    d = 5000;
    ASSERT_TRUE(r.ComputeSegment(2000.0, d, 600.0, seg));
    EXPECT_EQ(d, 200.0); // 600 input frames at rate 3
    EXPECT_EQ(seg.mSlope, 0.0);
    // At the ramp's end: constant at the end rate.
    d = 100;
    ASSERT_TRUE(r.ComputeSegment(1100.0, d, 10000.0, seg));
    EXPECT_EQ(seg.mStartRate, 3.0);
    EXPECT_EQ(seg.mStartInputPosition, 2000.0);
    EXPECT_EQ(seg.mEndInputPosition, 2300.0);
}

TEST(RateRampSchedule, AppendRejectsFillsAndPullsBack)
{
    RateRampSchedule s;
    RateRamp a(1.0, 1.0, 0.0, 1000.0, 0.0);
    ASSERT_TRUE(s.Append(a));
    EXPECT_EQ(s.EndTime(), 1000.0);

    // Ending before the tail's end: nothing appended.
    RateRamp early(1.0, 1.0, 100.0, 900.0, 0.0);
    EXPECT_FALSE(s.Append(early));
    EXPECT_EQ(s.Count(), 1u);

    // 1.5 frames after the tail: a filler at the tail's end rate first.
    RateRamp gap(2.0, 2.0, 1001.5, 2001.5, 0.0);
    ASSERT_TRUE(s.Append(gap));
    EXPECT_EQ(s.Count(), 3u);
    RateRampRecord recs[4] = {};
    s.GetRamps(4, recs, 1.0);
    EXPECT_EQ(recs[1].mStartPosition, 1000.0);
    EXPECT_EQ(recs[1].mEndPosition, 1001.5);
    EXPECT_EQ(recs[1].mEndTime, 1001.5);
    EXPECT_EQ(recs[2].mStartTime, 1001.5);
    EXPECT_EQ(recs[2].mStartPosition, 1001.5);
    EXPECT_EQ(recs[3].mStartRate, 0.0) << "the rest of the buffer is left alone";

    // Exactly 1.0 after, and an overlap: pulled back to the tail's end.
    for (double start : {2002.5, 2000.0}) {
        RateRamp next(1.0, 1.0, start, start == 2002.5 ? 1e5 : 2e5, 0.0);
        const double tailEnd = s.EndTime();
        RateRampRecord before[8] = {};
        s.GetRamps(8, before, 1.0);
        const double tailPosition = before[s.Count() - 1].mEndPosition;
        ASSERT_TRUE(s.Append(next));
        EXPECT_EQ(next.mStartInputPosition, tailPosition);
        EXPECT_EQ(next.mStartOutputTime, tailEnd);
    }

    // A time equal to a ramp's end works in the following ramp.
    double d = 10;
    RateRamp seg;
    ASSERT_TRUE(s.ComputeSegment(1000.0, d, 1e6, seg));
    EXPECT_EQ(seg.mStartRate, 1.0);
    EXPECT_EQ(seg.mStartInputPosition, 1000.0);
    d = 10;
    ASSERT_TRUE(s.ComputeSegment(1001.5, d, 1e6, seg));
    EXPECT_EQ(seg.mStartRate, 2.0);
    s.AdvanceTo(1500.0);
    EXPECT_DOUBLE_EQ(s.InputPositionAtTime(1500.0), 1001.5 + 2.0 * (1500.0 - 1001.5));
}

TEST(RateRampSchedule, SetRampsRebaseAndScale)
{
    RateRampSchedule s;
    // Rebase on an empty schedule only moves the next start time.
    s.Rebase(500.0, 250.0);
    EXPECT_EQ(s.EndTime(), 250.0);
    EXPECT_EQ(s.PositionBase(), 0.0);

    RateRampRecord recs[2] = {{0.5, 100.0, 0.0, 1000.0, 77.0, 0.0}, {1.0, 1.0, 1000.0, 2000.0, 0.0, 0.0}};
    s.SetRamps(2, recs, 0.03125, 32.0, 2.0); // scale 2 into the schedule's units
    EXPECT_EQ(recs[0].mStartRate, 0.5);
    EXPECT_EQ(recs[0].mEndRate, 16.0) << "clamped to 32, back in the caller's units";
    EXPECT_EQ(recs[0].mStartTime, 250.0) << "the given start time is replaced";
    EXPECT_NEAR(recs[0].mEndTime, 250.0 + 1000.0 / ((1.0 + 32.0) / 2), 1e-9);
    EXPECT_EQ(recs[1].mStartTime, recs[0].mEndTime);

    // Rebase moves every ramp without rewriting the nodes.
    s.SetBases(0.0, 0.0);
    s.Rebase(100.0, 10.0);
    RateRampRecord back[2] = {};
    s.GetRamps(2, back, 1.0);
    EXPECT_EQ(back[0].mStartPosition, 100.0);
    EXPECT_EQ(back[0].mStartTime, 260.0);
    EXPECT_EQ(back[1].mEndPosition, 2100.0);
    EXPECT_NEAR(s.EndTime(), recs[1].mEndTime + 10.0, 1e-9);
    double d = 5;
    RateRamp seg;
    ASSERT_TRUE(s.ComputeSegment(260.0, d, 1e6, seg));
    EXPECT_EQ(seg.mStartInputPosition, 100.0);

    s.ScaleRates(0.5);
    s.GetRamps(2, back, 1.0);
    EXPECT_EQ(back[0].mEndRate, 16.0);

    // Consumed nodes are freed at the next SetRamps.
    s.AdvanceTo(1e9);
    s.SetRamps(0, nullptr, 0.03125, 32.0, 1.0);
    EXPECT_EQ(s.Count(), 1u);
    s.Clear();
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_FALSE(s.HasCursor());
}

TEST(HostTime, MultiplyByRatio)
{
    struct Case {
        UInt64 value;
        UInt32 numerator, denominator;
        UInt64 expected;
    } cases[] = {
        {1000000000u, 10000000u, 1000000000u, 10000000u},
        {123456789u, 7u, 7u, 123456789u},
        {(UInt64(1) << 53) + 1, 3u, 3u, UInt64(1) << 53}, // through the double rounding only
        {UInt64(1) << 63, 1u, 2u, UInt64(1) << 62},
        {UInt64(1) << 63, 3u, 3u, UInt64(1) << 63},
        {0xFFFFFFFFFFFFF000u, 1u, 1u, 0xFFFFFFFFFFFFF000u},
        {0xFFFFFFFFFFFFFFFFu, 1u, 4u, UInt64(1) << 62},
        {0, 5u, 9u, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MultiplyByRatio(c.value, c.numerator, c.denominator), c.expected) << c.value;
    const UInt64 ticks = HostTimeBase::ConvertFromNanos(1000000000u);
    EXPECT_NEAR(double(ticks), HostTimeBase::GetFrequency(), 1.0);
}

TEST(RenderTimeStampGenerator, StateRoundTripAndFreshFlag)
{
    RenderTimeStampGenerator g;
    EXPECT_TRUE(g.IsFresh());
    AudioTimeStamp ts{};
    ts.mSampleTime = 4096;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    g.AddInputTime(ts, 512, 44100, 0.5);
    EXPECT_FALSE(g.IsFresh());
    g.GenerateInputTime(512, 44100, true);
    UInt8 state[RenderTimeStampGenerator::kStateSize];
    g.CopyState(state);
    RenderTimeStampGenerator h;
    h.RestoreState(state);
    EXPECT_EQ(h.NextOutputSampleTime(), g.NextOutputSampleTime());
    EXPECT_EQ(h.ExpectedInputSampleTime(), g.ExpectedInputSampleTime());
    UInt8 again[RenderTimeStampGenerator::kStateSize];
    h.CopyState(again);
    EXPECT_EQ(std::memcmp(state, again, sizeof state), 0);
    // Any byte pattern reads back as a valid state.
    UInt8 noise[RenderTimeStampGenerator::kStateSize];
    for (size_t i = 0; i < sizeof noise; ++i)
        noise[i] = UInt8(i * 37 + 11);
    h.RestoreState(noise);
    h.CopyState(again);
    h.Reset();
    EXPECT_TRUE(h.IsFresh());
    EXPECT_EQ(h.NextOutputSampleTime(), 0.0);
}
