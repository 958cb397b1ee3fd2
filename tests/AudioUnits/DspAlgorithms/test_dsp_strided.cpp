// The strided clip, division and magnitude maxima against plain scalar
// models at every CPU level this processor runs: unit strides (the DSP
// library's kernels), other strides, in place, with guard values around and
// between the elements written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "AudioUnits/DspAlgorithms/DspStridedOperations.h"
#include "DspLib/Core/DspTypes.h"
#include "DspLib/DspLevels.h"
#include "DspLib/DspLib.h"

namespace {

constexpr float kGuard = -1234.5f;

struct LevelScope {
    explicit LevelScope(int level) : mSaved(gDspCpuLevel) { gDspCpuLevel = level; }
    ~LevelScope() { gDspCpuLevel = mSaved; }
    int32_t mSaved;
};

const int32_t kCounts[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 255, 256, 257, 513, 1000};
const int32_t kStrides[] = {1, 2, 3};

std::vector<float> Random(std::mt19937& rng, size_t n, float lo, float hi)
{
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// A destination of count elements at stride, guard values everywhere else.
struct Strided {
    Strided(int32_t count, int32_t stride) : stride(stride), data(size_t(count) * stride + 8, kGuard) {}
    float* at() { return data.data() + 4; }
    float& operator[](int32_t i) { return data[4 + size_t(i) * stride]; }
    // Every element that is not one of the count written keeps its guard.
    bool GuardsIntact(int32_t count) const
    {
        for (size_t k = 0; k < data.size(); ++k) {
            const bool written = k >= 4 && (k - 4) % stride == 0 && (k - 4) / stride < size_t(count);
            if (!written && data[k] != kGuard)
                return false;
        }
        return true;
    }
    int32_t stride;
    std::vector<float> data;
};

std::vector<float> Spread(const std::vector<float>& v, int32_t stride)
{
    std::vector<float> out(v.size() * stride, 99.0f);
    for (size_t i = 0; i < v.size(); ++i)
        out[i * stride] = v[i];
    return out;
}

} // namespace

TEST(StridedOperations, ClipMatchesItsModelAtEveryLevel)
{
    std::mt19937 rng(3);
    const float low = -0.5f, high = 0.75f;
    for (int level : tvxtest::supportedLevels()) {
        LevelScope scope(level);
        for (int32_t n : kCounts)
            for (int32_t ss : kStrides)
                for (int32_t ds : kStrides) {
                    const std::vector<float> x = Random(rng, size_t(n), -2.0f, 2.0f);
                    const std::vector<float> src = Spread(x, ss);
                    Strided dst(n, ds);
                    StridedClip(src.data(), ss, &low, &high, dst.at(), ds, n);
                    for (int32_t i = 0; i < n; ++i) {
                        const float want = x[i] < low ? low : x[i] > high ? high : x[i];
                        ASSERT_EQ(dst[i], want) << "level " << level << " n " << n << " strides " << ss << ds;
                    }
                    ASSERT_TRUE(dst.GuardsIntact(n)) << level << " " << n;
                }
        // In place, and the bounds themselves kept.
        std::vector<float> v = {-3.0f, low, 0.0f, high, 3.0f};
        StridedClip(v.data(), 1, &low, &high, v.data(), 1, 5);
        EXPECT_EQ(v, (std::vector<float>{low, low, 0.0f, high, high})) << level;
        // A NaN element: the strided path keeps it; the unit path answers
        // what the library's two-sided threshold answers at this level.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        float one[3] = {nan, kGuard, kGuard};
        StridedClip(one, 1, &low, &high, one + 2, 2, 1);
        EXPECT_TRUE(std::isnan(one[2])) << level;
        float unit = 0.0f, library = 0.0f;
        StridedClip(&nan, 1, &low, &high, &unit, 1, 1);
        dspThresholdLowHigh_f32(&nan, &library, 1, low, low, high, high);
        EXPECT_EQ(tvxtest::bitsOf(unit), tvxtest::bitsOf(library)) << level;
        EXPECT_TRUE(unit == low || unit == high) << level;
    }
}

TEST(StridedOperations, ScalarDivideMatchesItsModelAtEveryLevel)
{
    std::mt19937 rng(5);
    const float c = 0.98855f;
    for (int level : tvxtest::supportedLevels()) {
        LevelScope scope(level);
        for (int32_t n : kCounts)
            for (int32_t ss : kStrides)
                for (int32_t ds : kStrides) {
                    // Divisors as the limiter's clipped peaks: [T, 1000 T].
                    const std::vector<float> x = Random(rng, size_t(n), c, 1000.0f * c);
                    const std::vector<float> src = Spread(x, ss);
                    Strided dst(n, ds);
                    StridedScalarDivide(&c, src.data(), ss, dst.at(), ds, n);
                    for (int32_t i = 0; i < n; ++i) {
                        const float exact = c / x[i];
                        if (ss == 1 && ds == 1) {
                            // The library's refined reciprocal. With the
                            // estimate r = (1 + e) / x, |e| <= E = 1.5 * 2^-12
                            // (its bits are the processor's), q0 = c r, and
                            // q = q0 + (q0 (1 - x r) + q0) (1 - x r) =
                            // c / x (1 + e^3) in exact arithmetic; the roundings
                            // of q0, of x r (near 1: at most u = 2^-24) and of
                            // the last sum add 3u: within (3u + E^3) c / x of
                            // the true quotient (about 3.5 ulps of the float
                            // quotient at worst), for any estimate.
                            const double quotient = double(c) / double(x[i]);
                            const double bound = (3.0 * std::ldexp(1.0, -24) + std::pow(1.5 / 4096.0, 3)) * 1.0001;
                            ASSERT_NEAR(dst[i], quotient, bound * std::fabs(quotient))
                                << "level " << level << " n " << n;
                        } else {
                            ASSERT_EQ(dst[i], exact) << "level " << level << " n " << n;
                        }
                    }
                    ASSERT_TRUE(dst.GuardsIntact(n)) << level << " " << n;
                }
        // In place over the unit path: the same values as into another
        // buffer.
        std::vector<float> v = Random(rng, 37, 1.0f, 10.0f), copy(37);
        StridedScalarDivide(&c, v.data(), 1, copy.data(), 1, 37);
        StridedScalarDivide(&c, v.data(), 1, v.data(), 1, 37);
        EXPECT_EQ(v, copy) << level;
    }
}

TEST(StridedOperations, MaximumMagnitudesMatchTheirModelsAtEveryLevel)
{
    std::mt19937 rng(7);
    for (int level : tvxtest::supportedLevels()) {
        LevelScope scope(level);
        for (int32_t n : kCounts)
            for (int32_t s : kStrides) {
                const std::vector<float> a = Random(rng, size_t(n), -4.0f, 4.0f);
                const std::vector<float> b = Random(rng, size_t(n), -4.0f, 4.0f);
                const std::vector<float> sa = Spread(a, s), sb = Spread(b, s);
                float largest = 0.0f;
                StridedMaximumMagnitude(sa.data(), s, &largest, n);
                float want = 0.0f;
                for (float v : a)
                    want = std::max(want, std::fabs(v));
                ASSERT_EQ(largest, want) << level << " " << n;
                for (int32_t ds : kStrides) {
                    Strided dst(n, ds);
                    StridedMaximumMagnitudePair(sa.data(), s, sb.data(), s, dst.at(), ds, n);
                    for (int32_t i = 0; i < n; ++i)
                        ASSERT_EQ(dst[i], std::max(std::fabs(a[i]), std::fabs(b[i])))
                            << "level " << level << " n " << n << " strides " << s << ds;
                    ASSERT_TRUE(dst.GuardsIntact(n)) << level << " " << n;
                }
                // Into either operand, as the limiter folds channel after
                // channel into one peak buffer.
                std::vector<float> intoA = a, intoB = b;
                StridedMaximumMagnitudePair(intoA.data(), 1, b.data(), 1, intoA.data(), 1, n);
                StridedMaximumMagnitudePair(a.data(), 1, intoB.data(), 1, intoB.data(), 1, n);
                for (int32_t i = 0; i < n; ++i) {
                    const float m = std::max(std::fabs(a[i]), std::fabs(b[i]));
                    ASSERT_EQ(intoA[i], m) << level << " " << n << " " << i;
                    ASSERT_EQ(intoB[i], m) << level << " " << n << " " << i;
                }
            }
        // Nothing to look at leaves the starting value.
        float none = 0.0f;
        StridedMaximumMagnitude(nullptr, 1, &none, 0);
        EXPECT_EQ(none, -3.4028235e38f);
        const float inf[2] = {-std::numeric_limits<float>::infinity(), 1.0f};
        StridedMaximumMagnitude(inf, 1, &none, 2);
        EXPECT_EQ(none, std::numeric_limits<float>::infinity());
    }
}
