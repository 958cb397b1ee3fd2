// The biquad toolkit against independent filters: scipy's lfilter with the
// same coefficients for every type, sox's biquad effects on the same signal
// for the designs they share, scipy's sosfreqz for the response, and the
// state clearing at the end of a block.
#include "FilterTestSupport.h"

#include "AudioUnits/Filters/BiquadFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace filtertest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kQ = 0.7071067811865476;

struct Design {
    UInt32 type;
    double hz;
    double q;
    double gain;
};

std::vector<double> Designed(const Design& d, double rate)
{
    std::vector<double> c(5);
    EXPECT_EQ(DesignBiquadWithQ(c.data(), d.type, 2.0 * kPi * d.hz / rate, d.q, d.gain), 0);
    return c;
}

// The signal through a filter of the coefficients in blocks of varying size
// (the state carries across them).
std::vector<float> Filtered(const std::vector<double>& c, const std::vector<float>& x)
{
    BiquadFilter f;
    for (int i = 0; i < 5; ++i)
        f.Coefficients()[i] = c[i];
    std::vector<float> y(x.size());
    size_t at = 0;
    for (uint32_t n : dsptest::Split(uint32_t(x.size()), {1, 97, 512, 3, 1000})) {
        f.Process(x.data() + at, y.data() + at, n, 1, 1);
        at += n;
    }
    return y;
}

} // namespace

TEST(BiquadFilter, EveryTypeFiltersAsLfilterWithTheSameCoefficients)
{
    TVX_REQUIRE_SCIPY();
    const double rate = 48000.0;
    const Design designs[] = {
        {0, 1000, kQ, -6},     {1, 1200, 0.9, 3},   {2, 300, 2.0, -2},    {3, 2500, 1.5, 4},
        {4, 60, 5.0, 0},       {5, 8000, 0.5, 1},   {6, 700, 1.2, 9},     {7, 150, kQ, 10},
        {8, 9000, kQ, -8},     {9, 4000, kQ, -6},   {10, 1000, 1.41, 12}, {11, 3000, 3.0, -15},
    };
    const std::vector<float> x = dsptest::Noise(6000, 17, 0.8f);
    for (const Design& d : designs) {
        SCOPED_TRACE("type " + std::to_string(d.type));
        const std::vector<double> c = Designed(d, rate);
        const std::vector<float> y = Filtered(c, x);
        const std::vector<double> ref =
            dsptest::Scipy("biquad", dsptest::Concat({c[2], c[3], c[4], c[0], c[1]}, dsptest::ToDouble(x)));
        ASSERT_EQ(ref.size(), y.size());
        double worst = 0.0;
        for (size_t i = 0; i < y.size(); ++i) {
            const double r = float(ref[i]);
            worst = std::max(worst, std::fabs(y[i] - r) / std::max(std::fabs(r), 1e-3));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

TEST(BiquadFilter, CascadeEqualsEachSectionInTurn)
{
    // Every group size the cascade forms, in place and out of place, over
    // blocks shorter and longer than a group.
    const std::vector<float> x = dsptest::Noise(1500, 21, 0.5f);
    for (UInt32 count : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 31u}) {
        for (bool inPlace : {false, true}) {
            BiquadFilter cascade[31], reference[31];
            for (UInt32 k = 0; k < count; ++k) {
                DesignBiquadWithQ(cascade[k].Coefficients(), k % 12, 0.05 + 0.09 * k, 0.6 + 0.1 * k, 3.0 - k);
                reference[k] = cascade[k];
            }
            std::vector<float> ours(x.size()), theirs(x.size());
            if (inPlace)
                ours = x;
            size_t at = 0;
            for (uint32_t n : dsptest::Split(uint32_t(x.size()), {5, 1, 300, 2, 700})) {
                BiquadCascadeProcess(cascade, count, (inPlace ? ours.data() : x.data()) + at, ours.data() + at, n);
                reference[0].Process(x.data() + at, theirs.data() + at, n, 1, 1);
                for (UInt32 k = 1; k < count; ++k)
                    reference[k].Process(theirs.data() + at, theirs.data() + at, n, 1, 1);
                at += n;
            }
            ASSERT_EQ(ours, theirs) << count << " sections, in place " << inPlace;
            for (UInt32 k = 0; k < count; ++k)
                EXPECT_EQ(std::memcmp(&cascade[k], &reference[k], sizeof(BiquadFilter)), 0) << k;
        }
    }
}

TEST(BiquadFilter, DesignsMatchSoxEffectsOnTheSameSignal)
{
    TVX_REQUIRE_SOX();
    const double rate = 48000.0;
    struct Case {
        Design design;
        const char* sox;
    } cases[] = {
        {{1, 1500, kQ, 0}, "lowpass 1500 0.7071067811865476q"},
        {{2, 400, kQ, 0}, "highpass 400 0.7071067811865476q"},
        {{4, 1000, kQ, 0}, "bandreject 1000 0.7071067811865476q"},
        {{5, 2000, kQ, 0}, "allpass 2000 0.7071067811865476q"},
        {{7, 80, kQ, 12}, "bass 12 80 0.7071067811865476q"},
        {{8, 6000, kQ, -9}, "treble -9 6000 0.7071067811865476q"},
        {{11, 2500, 2.0, 8}, "equalizer 2500 2q 8"},
    };
    const std::vector<float> x = dsptest::Noise(9600, 5, 0.1f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sox);
        const std::vector<float> ours = Filtered(Designed(c.design, rate), x);
        EXPECT_LT(MaxAbsDifference(ours, Sox(x, rate, c.sox)), 1e-5);
    }
}

TEST(BiquadFilter, ParametricSectionHasItsGainAtTheCentreAndIsFlatFarAway)
{
    for (double gain : {12.0, -9.0}) {
        double c[5];
        const double rate = 44100.0, hz = 1000.0;
        ASSERT_EQ(DesignBiquadWithQ(c, BiquadFilter::kBiquadParametric, 2 * kPi * hz / rate, 1.4142135623730951, gain),
                  0);
        double points[6] = {hz, 0, 5.0, 0, 21000.0, 0};
        BiquadFrequencyResponse(3, points, 1, c, rate);
        EXPECT_NEAR(points[1], gain, 1e-9);
        EXPECT_NEAR(points[3], 0.0, 0.01);
        EXPECT_NEAR(points[5], 0.0, 0.05);
    }
}

TEST(BiquadFilter, DesignEdges)
{
    double c[5] = {9, 9, 9, 9, 9};
    // No frequency: the identity and -50.
    EXPECT_EQ(DesignBiquad(c, BiquadFilter::kBiquadLowShelf, 0.0, 6.0), -50);
    EXPECT_EQ(c[kBiquadB0], 1.0);
    EXPECT_EQ(c[kBiquadA1] + c[kBiquadA2] + c[kBiquadB1] + c[kBiquadB2], 0.0);
    // A type past the table: -50, coefficients left alone.
    double d[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(DesignBiquadWithQ(d, 12, 0.5, kQ, 0.0), -50);
    EXPECT_EQ(d[4], 5.0);
    // Just above 0.99 of Nyquist designs at 0.99 pi.
    double above[5], limit[5];
    EXPECT_EQ(DesignBiquad(above, BiquadFilter::kBiquadHighShelf, 0.995 * kPi, 6.0), 0);
    EXPECT_EQ(DesignBiquadWithQ(limit, BiquadFilter::kBiquadHighShelf, 3.1101767270538954, kQ, 6.0), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(above[i], limit[i]);
    // 0 dB: the gain-dependent types pass audio unchanged.
    const std::vector<float> x = dsptest::Noise(2000, 3, 0.9f);
    for (UInt32 type : {6u, 7u, 8u, 10u, 11u}) {
        SCOPED_TRACE(type);
        double e[5];
        ASSERT_EQ(DesignBiquadWithQ(e, type, 0.3, 1.3, 0.0), 0);
        EXPECT_LT(MaxAbsDifference(Filtered(std::vector<double>(e, e + 5), x), x), 1e-6);
    }
}

TEST(BiquadFilter, ResponseMatchesSosfreqz)
{
    TVX_REQUIRE_SCIPY();
    const double rate = 48000.0;
    std::vector<double> blocks;
    for (const Design& d : {Design{1, 3000, 0.8, 0}, Design{7, 100, kQ, 9}, Design{8, 7000, kQ, -6},
                            Design{10, 500, 4.2, 7}, Design{11, 12000, 1.1, -12}, Design{6, 250, 2.0, 5}}) {
        const std::vector<double> c = Designed(d, rate);
        blocks.insert(blocks.end(), c.begin(), c.end());
    }
    // Random stable sections: poles inside the unit circle.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0), radius(0.1, 0.95);
    for (int i = 0; i < 6; ++i) {
        const double r = radius(rng), theta = std::fabs(u(rng)) * kPi;
        blocks.insert(blocks.end(), {-2.0 * r * std::cos(theta), r * r, u(rng), u(rng), u(rng)});
    }
    std::vector<double> freqs;
    for (int i = 0; i < 200; ++i)
        freqs.push_back(10.0 + i * 119.7);
    const UInt32 sections = UInt32(blocks.size() / 5);
    std::vector<double> points;
    for (double f : freqs)
        points.insert(points.end(), {f, 0.0});
    BiquadFrequencyResponse(UInt32(freqs.size()), points.data(), sections, blocks.data(), rate);
    const std::vector<double> h =
        dsptest::Scipy("freqz", dsptest::Concat(SosRows(blocks), freqs), std::to_string(sections) + " 48000");
    ASSERT_EQ(h.size(), 2 * freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) {
        const double db = 20.0 * std::log10(std::hypot(h[2 * i], h[2 * i + 1]));
        EXPECT_NEAR(points[2 * i + 1], db, 1e-9 * std::max(1.0, std::fabs(db))) << freqs[i];
    }
}

TEST(BiquadFilter, ResponseListEndsAtANegativeFrequencyAndReadsFloorsAtTheEdges)
{
    double c[5];
    DesignBiquad(c, BiquadFilter::kBiquadLowShelf, 0.05, 6.0);
    double points[12] = {0.0, 1, 100.0, 1, 24000.0, 1, -1.0, 7, 300.0, 7, 30000.0, 7};
    BiquadFrequencyResponse(6, points, 1, c, 48000.0);
    EXPECT_EQ(points[1], -200.0); // 0 Hz
    EXPECT_NEAR(points[3], 6.0, 0.1);
    EXPECT_EQ(points[5], -200.0); // Nyquist
    EXPECT_EQ(points[7], 7.0);    // the negative frequency and everything after it untouched
    EXPECT_EQ(points[9], 7.0);
    EXPECT_EQ(points[11], 7.0);
}

TEST(BiquadFilter, StateOutsideTheUsableRangeIsZeroAfterTheBlock)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {1e-16, -1e-16, 2e15, -2e15, nan, 1e300}) {
        BiquadFilter f;
        f.x1 = f.x2 = f.y1 = f.y2 = v;
        f.Process(nullptr, nullptr, 0, 1, 1);
        EXPECT_EQ(f.x1, 0.0);
        EXPECT_EQ(f.x2, 0.0);
        EXPECT_EQ(f.y1, 0.0);
        EXPECT_EQ(f.y2, 0.0);
    }
    // Values inside the range are kept.
    BiquadFilter keep;
    keep.x1 = 0.25, keep.x2 = -3e-15, keep.y1 = 9e14, keep.y2 = 1.0;
    keep.Process(nullptr, nullptr, 0, 1, 1);
    EXPECT_EQ(keep.x1, 0.25);
    EXPECT_EQ(keep.x2, -3e-15);
    EXPECT_EQ(keep.y1, 9e14);
    EXPECT_EQ(keep.y2, 1.0);
    // An unstable filter that blows up restarts from rest at the end of its
    // block: its inputs are cleared with its outputs.
    BiquadFilter unstable;
    unstable.a1 = -2.2, unstable.a2 = 1.3;
    std::vector<float> x(400, 1.0f), y(400);
    unstable.Process(x.data(), y.data(), 400, 1, 1);
    EXPECT_EQ(unstable.y1, 0.0);
    EXPECT_EQ(unstable.y2, 0.0);
    EXPECT_EQ(unstable.x1, 0.0);
    EXPECT_EQ(unstable.x2, 0.0);
}

// A stretch of NaN, infinities or huge samples (100 samples at 4100) in a
// tone, cut into 512-frame blocks. Through a flat low shelf whose poles lie
// near 1 (10 Hz) the output is the input again from the first sample after
// the stretch; through a cascade of two +6 dB shelves (the wavefront path)
// it is what the cascade started from rest on the rest of the tone gives.
// With only the outputs cleared, the inputs kept beside them rang on through
// the slow poles; after 1e30 the state, checked only at the block's end,
// looked sound while the first samples after the stretch had been lost
// against it, and the shelf rang on that error at twenty times the tone.
TEST(BiquadFilter, AStretchOfNaNInfiniteOrHugeSamplesLeavesNoTransientBehind)
{
    const float inf = std::numeric_limits<float>::infinity();
    const size_t stretchEnd = 4200;
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.1f * float(std::sin(2.0 * 3.14159265358979 * 440.0 * double(i) / 48000.0));
    auto inBlocks = [](size_t frames, const std::function<void(size_t, UInt32)>& run) {
        for (size_t done = 0; done < frames; done += 512)
            run(done, UInt32(std::min<size_t>(512, frames - done)));
    };
    auto shelves = [] {
        std::vector<BiquadFilter> c(2);
        for (auto& f : c)
            f.DesignLowShelf(2.0 * 10.0 / 48000.0, 6.0);
        return c;
    };
    std::vector<float> restart(tone.begin() + stretchEnd, tone.end());
    std::vector<BiquadFilter> fresh = shelves();
    inBlocks(restart.size(), [&](size_t at, UInt32 n) {
        BiquadCascadeProcess(fresh.data(), 2, restart.data() + at, restart.data() + at, n);
    });
    for (float bad : {std::nanf(""), inf, -inf, 1e30f, -1e30f, 3.4e38f, 1e16f}) {
        SCOPED_TRACE(bad);
        std::vector<float> x = tone;
        std::fill(x.begin() + 4100, x.begin() + stretchEnd, bad);
        BiquadFilter flat;
        flat.DesignLowShelf(2.0 * 10.0 / 48000.0, 0.0);
        std::vector<float> y(x.size());
        inBlocks(x.size(), [&](size_t at, UInt32 n) { flat.Process(x.data() + at, y.data() + at, n, 1, 1); });
        double worst = 0.0;
        for (size_t i = stretchEnd; i < x.size(); ++i)
            worst = std::max(worst, std::fabs(double(y[i]) - x[i]));
        EXPECT_LT(worst, 1e-6);
        std::vector<BiquadFilter> cascade = shelves();
        inBlocks(x.size(), [&](size_t at, UInt32 n) {
            BiquadCascadeProcess(cascade.data(), 2, x.data() + at, x.data() + at, n);
        });
        size_t differing = 0;
        for (size_t i = stretchEnd; i < x.size(); ++i)
            differing += x[i] != restart[i - stretchEnd];
        EXPECT_EQ(differing, 0u);
    }
}
