// Threshold kernels against plain references written from their formulas,
// the edge cases of each, and the vector against the plain forms.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fifo_buf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_kernels.h"
#include "PsyTestSupport.h"

#include <algorithm>
#include <random>

using namespace aacpsy_test;

namespace {

struct PeakCase {
    const char* name;
    std::vector<float> a; // B is all zero: the differences are a
    int32_t m;
    std::vector<float> peaks;
};

} // namespace

TEST(ThresholdKernels, PeakRunCases)
{
    const std::vector<PeakCase> cases = {
        {"6.0 starts no run", {6.0f, 6.0f, 6.0f, -1.0f}, 4, {0, 0, 0, 0}},
        {"just above 6 starts one", {6.5f, -1.0f, 0.0f, 0.0f}, 4, {6.5f, 0, 0, 0}},
        {"0 continues a run", {7.0f, 0.0f, 0.0f, 9.0f, -1.0f, 0.0f}, 6, {0, 0, 9.0f, 0, 0, 0}},
        {"a run open at the last band", {0.0f, 8.0f, 1.0f, 2.0f, 0.0f}, 5, {0, 0, 0, 8.0f, 0}},
        {"two runs", {7.0f, -1.0f, 10.0f, 12.0f, 3.0f, -0.5f}, 6, {7.0f, 0, 0, 12.0f, 0, 0}},
        {"bands past the run range", {0.0f, 0.0f, 20.0f, 20.0f}, 2, {0, 0, 0, 0}},
    };
    for (const PeakCase& c : cases) {
        const int32_t n = int32_t(c.a.size());
        std::vector<float> b(size_t(n), 0.0f), diff(size_t(n), -99.0f), peak(size_t(n), -99.0f);
        FindPeakRuns(n, c.m, c.a.data(), b.data(), diff.data(), peak.data());
        EXPECT_EQ(peak, c.peaks) << c.name;
        EXPECT_EQ(diff, c.a) << c.name;
    }
}

TEST(ThresholdKernels, SlopeLimitRatioAndExcessCases)
{
    // Ratio 0 where the limited level is not positive.
    const float sd[3] = {2, 2, 2}, su[3] = {-2, -2, -2}, in[3] = {-5.0f, 0.0f, 4.0f};
    float out[3], ratio[3];
    LimitSlopesAndRatio(sd, su, in, 3, out, ratio);
    EXPECT_EQ(out[2], 4.0f);
    EXPECT_EQ(out[1], 3.0f); // 4 - 0.5 * 2
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(ratio[0], -2.5f);
    EXPECT_EQ(ratio[1], 0.0f);
    const float in2[2] = {-3.0f, -1.0f};
    LimitSlopesAndRatio(sd, su, in2, 2, out, ratio);
    EXPECT_EQ(ratio[0], 0.0f);
    EXPECT_EQ(ratio[1], 0.0f);
    // The reduction never exceeds 15 and bands from m on are copied.
    const float w[3] = {1, 1, 1}, r[3] = {0, 0, 0}, x[3] = {100.0f, 4.0f, 100.0f};
    float red[3];
    ReduceExcessOverReference(2, 3, w, r, x, 0.5f, 2.0f, red);
    EXPECT_EQ(red[0], 85.0f);
    EXPECT_EQ(red[1], 3.0f); // e = 2, lowered by 1
    EXPECT_EQ(red[2], 100.0f);
}

TEST(ThresholdKernels, AccumulationRestartsAtTheFloor)
{
    // Increments of 5 with step 1: the decay grows 0, 1, 4 ... and restarts
    // wherever the floor wins.
    const float x[6] = {5, 5, 5, 5, 5, 5}, y[6] = {100, 100, 100, 100, 100, 100};
    const float a[6] = {0, 0, 0, 50, 0, 0};
    float out[6];
    AccumulateWithGrowingDecay(6, x, y, a, 1.0f, out);
    // b1: 0 + 5 - 0 = 5; b2: 5 + 5 - 1 = 9; b3: 9 + 5 - 4 = 10 < 50: floor,
    // restart; b4: 50 + 5 - 0 = 55; b5: 55 + 5 - 1 = 59.
    const float expected[6] = {0, 5, 9, 50, 55, 59};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    // The backward pass: out[b] >= out[b + 1] - y[b].
    const float y2[6] = {1, 1, 1, 1, 1, 1};
    AccumulateWithGrowingDecay(6, x, y2, a, 1.0f, out);
    EXPECT_EQ(out[2], 56.0f);
    EXPECT_EQ(out[0], 54.0f);
}

namespace {

// Spreading written as a sum of attenuated contributions.
std::vector<float> SpreadReference(const std::vector<float>& x, const std::vector<float>& up,
                                   const std::vector<float>& down, const std::vector<int32_t>& k)
{
    const int32_t n = int32_t(x.size());
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    for (int32_t b = 0; b < n; ++b) {
        double v = 0.0;
        for (int32_t j = 0; j <= k[b]; ++j) {
            double g = 1.0;
            for (int32_t i = j; i < k[b]; ++i)
                g *= up[i];
            v += x[j] * g;
        }
        for (int32_t j = k[b] + 1; j <= b; ++j)
            v += x[j];
        for (int32_t j = b + 1; j < n; ++j) {
            double g = 1.0;
            for (int32_t i = b + 1; i <= j; ++i)
                g *= down[i];
            v += x[j] * g;
        }
        out[b] = float(v);
    }
    return out;
}

} // namespace

TEST(ThresholdKernels, SpreadingEqualsTheContributionSum)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> e(0.0f, 1000.0f), f(0.05f, 0.9f);
    const int32_t n = 40;
    std::vector<float> x(n), up(n), down(n), out(n);
    std::vector<int32_t> k(n);
    for (int32_t i = 0; i < n; ++i) {
        x[i] = e(rng);
        up[i] = f(rng);
        down[i] = f(rng);
        k[i] = std::max(0, i - int32_t(rng() % 4));
    }
    SpreadBandEnergiesWith(x.data(), out.data(), n, up.data(), down.data(), k.data());
    const std::vector<float> ref = SpreadReference(x, up, down, k);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_NEAR(out[i], ref[i], 1e-4f * ref[i]) << i;
}

TEST(ThresholdKernels, ElementWiseKernelsVectorEqualsPlain)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> v(-80.0f, 120.0f);
    for (int32_t n : {1, 3, 4, 7, 16, 37, 153}) {
        std::vector<float> a(n), b(n), c(n), e0(n), l0(n), l1(n), l2(n);
        for (int32_t i = 0; i < n; ++i) {
            a[i] = v(rng);
            b[i] = v(rng);
            c[i] = v(rng);
            e0[i] = v(rng);
            l0[i] = v(rng);
            l1[i] = v(rng);
            l2[i] = v(rng);
        }
        FloatFifo* fifo = nullptr;
        ASSERT_EQ(CreateFloatFifo(&fifo, 3, uint32_t(n), 0), nullptr);
        PushFloatFifo(fifo, l2.data());
        PushFloatFifo(fifo, l1.data());
        PushFloatFifo(fifo, l0.data());
        std::vector<float> results[2][5];
        for (int32_t form = 0; form < 2; ++form) {
            KernelForm scope(form == 0);
            std::vector<float> d(n), f(n), e = e0, s = b, out(n);
            ComputeLevelDifferences(n, b.data(), a.data(), c.data(), e.data(), d.data(), f.data());
            SubtractInPlace(n, a.data(), s.data());
            CombineThresholdCurves(fifo, -3.0f, 6.0f, 12.0f, n, out.data());
            results[form][0] = d;
            results[form][1] = e;
            results[form][2] = f;
            results[form][3] = s;
            results[form][4] = out;
        }
        for (int32_t k = 0; k < 5; ++k)
            EXPECT_EQ(results[0][k], results[1][k]) << n << " " << k;
        // The formulas.
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(results[0][0][i], c[i] - a[i]);
            EXPECT_EQ(results[0][1][i], e0[i] - a[i]);
            EXPECT_EQ(results[0][2][i], b[i] + (c[i] - a[i]));
            EXPECT_EQ(results[0][3][i], b[i] - a[i]);
            EXPECT_EQ(results[0][4][i], std::max(l0[i] - 3.0f, std::min({l0[i], l1[i] + 6.0f, l2[i] + 12.0f})));
        }
        DeleteFloatFifo(fifo);
    }
}
