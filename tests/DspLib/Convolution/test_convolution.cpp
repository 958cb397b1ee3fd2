// Convolution at every level against a long-double reference, the direct
// kernels' orders, the fault mends, the failure paths and the caller rules.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "ConvolutionLevels.h"
#include "ConvolutionReference.h"
#include "DspGuarded.h"
#include "DspLib/Core/DspTypes.h"
#include "DspLib/DspLib.h"

using namespace tvxtest;

namespace {

// The path a level takes and its transform size (0 for direct).
int64_t convolutionFftSize(int level, int64_t len1, int64_t len2) {
    const int64_t outLen = len1 + len2 - 1, m = std::min(len1, len2), lx = std::max(len1, len2);
    const int64_t t1 = level == 0 ? 150 : 512, t2 = level == 0 ? 32 : 64;
    if (outLen < t1 || m < t2) return 0;
    if (lx < 3 * m) return int64_t(1) << orderAtLeast(outLen);
    return int64_t(1) << (orderAtLeast(2 * m) + 1);
}

// Checks dst against the reference within the path's bound; returns the
// worst error relative to the bound.
double checkConvolution(int level, const std::vector<float>& a, const std::vector<float>& b,
                        const std::vector<float>& dst) {
    const Reference ref = convolveReference(a, b);
    const int64_t n = convolutionFftSize(level, int64_t(a.size()), int64_t(b.size()));
    const long double m = (long double)std::min(a.size(), b.size());
    const long double fft = n ? fftBound(a.size() >= b.size() ? a : b, a.size() >= b.size() ? b : a, n) : 0;
    double worst = 0;
    for (size_t k = 0; k < dst.size(); ++k) {
        const long double bound = n ? fft : (m + 2) * kEps * ref.absSum[k];
        const long double err = std::fabs((long double)dst[k] - ref.value[k]);
        EXPECT_LE(err, bound) << "level " << level << " len " << a.size() << "x" << b.size() << " k " << k;
        if (bound > 0) worst = std::max(worst, double(err / bound));
        if (std::getenv("TVX_CONV_WORST") && bound > 0) std::printf("WORST %s %.4f\n", n ? "fft" : "direct", double(err / bound));
        if (err > bound) break;
    }
    return worst;
}

struct ConvCase {
    int32_t len1, len2;
};

}  // namespace

TEST(DspConvolution, EveryLevelAgainstReference) {
    // Thresholds (L0 149/150 with M 32 and 31, L1+ 511/512 with M 64 and 63),
    // single transform and overlap-save at M 200, the 4096-sample pieces,
    // short last blocks and the M = 32/64/100 block sizes.
    const ConvCase cases[] = {{1, 1},     {7, 3},     {118, 32},  {119, 32},  {120, 31},  {448, 64},
                              {449, 64},  {450, 63},  {64, 449},  {599, 200}, {600, 200}, {200, 600},
                              {4095, 20}, {4096, 20}, {4097, 20}, {4097, 70}, {2000, 32}, {3001, 64},
                              {5003, 100}, {1000, 999}, {9000, 40}};
    TestRng rng(11);
    double worst = 0;
    for (const auto* lv : runnableConvolutionLevels()) {
        for (const auto& c : cases) {
            const auto a = noise(rng, c.len1), b = noise(rng, c.len2);
            Guarded<float> dst(int64_t(c.len1) + c.len2 - 1, 4);
            ASSERT_EQ(lv->convolve(a.data(), c.len1, b.data(), c.len2, dst.data()), kDspOk);
            ASSERT_TRUE(dst.guardsIntact()) << "level " << lv->level;
            worst = std::max(worst, checkConvolution(lv->level, a, b, dst.values()));
        }
    }
    RecordProperty("worstRelativeToBound", std::to_string(worst));
}

TEST(DspConvolution, SwappedInputsGiveIdenticalBits) {
    TestRng rng(3);
    for (const auto* lv : runnableConvolutionLevels()) {
        for (const ConvCase& c : {ConvCase{37, 5}, ConvCase{700, 90}, ConvCase{5000, 70}, ConvCase{300, 260}}) {
            const auto a = noise(rng, c.len1), b = noise(rng, c.len2);
            std::vector<float> d1(static_cast<size_t>(c.len1 + c.len2 - 1)), d2(d1.size());
            ASSERT_EQ(lv->convolve(a.data(), c.len1, b.data(), c.len2, d1.data()), kDspOk);
            ASSERT_EQ(lv->convolve(b.data(), c.len2, a.data(), c.len1, d2.data()), kDspOk);
            EXPECT_EQ(0, std::memcmp(d1.data(), d2.data(), d1.size() * 4)) << "level " << lv->level;
        }
    }
}

TEST(DspConvolution, DispatchStubFollowsTheLevel) {
    TestRng rng(5);
    const auto a = noise(rng, 900), b = noise(rng, 80);
    const int32_t saved = gDspCpuLevel;
    for (const auto* lv : runnableConvolutionLevels()) {
        std::vector<float> d1(979), d2(979);
        gDspCpuLevel = lv->level;
        ASSERT_EQ(dspConvolve_f32(a.data(), 900, b.data(), 80, d1.data()), kDspOk);
        gDspCpuLevel = saved;
        ASSERT_EQ(lv->convolve(a.data(), 900, b.data(), 80, d2.data()), kDspOk);
        EXPECT_EQ(0, std::memcmp(d1.data(), d2.data(), d1.size() * 4));
    }
}

TEST(DspConvolution, StatusesAndNothingWritten) {
    float x[4] = {1, 2, 3, 4};
    for (const auto* lv : runnableConvolutionLevels()) {
        float dst[8];
        std::fill(dst, dst + 8, 7.0f);
        EXPECT_EQ(lv->convolve(nullptr, 0, x, 4, dst), kDspErrNullPointer);  // -8 before -6
        EXPECT_EQ(lv->convolve(x, 4, nullptr, 4, dst), kDspErrNullPointer);
        EXPECT_EQ(lv->convolve(x, 4, x, 4, nullptr), kDspErrNullPointer);
        EXPECT_EQ(lv->convolve(x, 0, x, 4, dst), kDspErrBadLength);
        EXPECT_EQ(lv->convolve(x, 4, x, -3, dst), kDspErrBadLength);
        // An output count past 32 bits: refused before anything is read.
        EXPECT_EQ(lv->convolve(x, INT32_MAX, x, 2, dst), kDspErrBadLength);
        EXPECT_EQ(lv->convolve(x, 1 << 30, x, (1 << 30) + 1, dst), kDspErrBadLength);
        for (float f : dst) EXPECT_EQ(f, 7.0f);
    }
}

// Every allocation of the FFT paths failing in turn gives -9 with nothing
// leaked (LeakSanitizer checks the asan build).
TEST(DspConvolution, EveryAllocationFailureGivesNoMemory) {
    TestRng rng(8);
    const auto a = noise(rng, 700), b = noise(rng, 100), c = noise(rng, 3000);
    for (const auto* lv : runnableConvolutionLevels()) {
        for (const auto* x : {&a, &c}) {
            std::vector<float> dst(x->size() + b.size() - 1);
            int failures = 0;
            for (int k = 1; k < 20; ++k) {
                dspTestFailAllocation(k);
                const DspStatus st = lv->convolve(x->data(), int32_t(x->size()), b.data(), 100, dst.data());
                dspTestFailAllocation(0);
                if (st == kDspOk) break;
                EXPECT_EQ(st, kDspErrNoMemory) << "level " << lv->level << " allocation " << k;
                ++failures;
            }
            EXPECT_GE(failures, 2) << "spec and block";
        }
    }
}

TEST(DspAllocator, LargeFloatBlocksAreServed) {
    // 2^29 floats and more: the byte count is formed in 64 bits.
    for (auto* alloc : {dspMalloc_f32_L0, dspMalloc_f32_L3, dspMalloc_f32_L5}) {
        float* p = alloc(1 << 29);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 63, 0u);
        dspFree_L0(p);
    }
}

// ---- the direct kernels ----

TEST(DspConvolveDirect, AccumulatingKernelsAddToPrefilledOutput) {
    TestRng rng(21);
    for (int level : {1, 2, 4}) {
        if (!dspLevelSupported(level)) continue;
        auto* kernel = level == 1 ? dspConvolveDirect_f32_L1 : level == 2 ? dspConvolveDirect_f32_L3
                                                                            : dspConvolveDirect_f32_L4;
        for (int64_t lx : {1, 7, 8, 9, 33, 100})
            for (int64_t m : {1, 2, 3, 4, 5, 7, 13}) {
                if (m > lx) continue;
                for (int off : {0, 4, 8, 12}) {
                    const auto x = noise(rng, lx), h = noise(rng, m);
                    const auto pre = noise(rng, lx + m - 1);
                    Guarded<float> dst(pre, off);
                    kernel(x.data(), lx, h.data(), m, dst.data());
                    ASSERT_TRUE(dst.guardsIntact());
                    const Reference ref = convolveReference(x, h);
                    for (int64_t k = 0; k < lx + m - 1; ++k) {
                        const long double want = ref.value[static_cast<size_t>(k)] + pre[static_cast<size_t>(k)];
                        const long double bound = (m + 3) * kEps * (ref.absSum[static_cast<size_t>(k)] + std::fabs(pre[static_cast<size_t>(k)]));
                        EXPECT_LE(std::fabs(dst.get(k) - want), bound) << lx << "x" << m << " k " << k;
                    }
                }
            }
    }
}

TEST(DspConvolveDirect, ThreeRangeKernelsWriteEveryOutputAndAgree) {
    if (!dspLevelSupported(5)) GTEST_SKIP() << "no AVX";
    const bool l6 = dspLevelSupported(6);
    TestRng rng(22);
    for (int32_t lx : {1, 5, 20, 31, 64, 100, 300})
        for (int32_t m : {1, 2, 5, 8, 9, 17, 63, 64}) {
            if (m > lx) continue;
            const auto x = noise(rng, lx), h = noise(rng, m);
            std::vector<float> nan(static_cast<size_t>(lx + m - 1), std::numeric_limits<float>::quiet_NaN());
            Guarded<float> d5(nan, 4), d6(nan, 8);
            dspConvolveDirect_f32_L5(x.data(), lx, h.data(), m, d5.data());
            ASSERT_TRUE(d5.guardsIntact());
            const Reference ref = convolveReference(x, h);
            for (int32_t k = 0; k < lx + m - 1; ++k) {
                ASSERT_FALSE(std::isnan(d5.get(k))) << lx << "x" << m << " k " << k;
                EXPECT_LE(std::fabs(d5.get(k) - ref.value[static_cast<size_t>(k)]), (m + 2) * kEps * ref.absSum[static_cast<size_t>(k)]);
            }
            if (!l6) continue;
            dspConvolveDirect_f32_L6(x.data(), lx, h.data(), m, d6.data());
            ASSERT_TRUE(d6.guardsIntact());
            EXPECT_EQ(0, std::memcmp(d5.values().data(), d6.values().data(), static_cast<size_t>(lx + m - 1) * 4));
        }
}

TEST(DspConvolveDirect, WorkedOrderForFiveTapsExact) {
    if (!dspLevelSupported(5)) GTEST_SKIP() << "no AVX";
    TestRng rng(23);
    const auto x = noise(rng, 20), h = noise(rng, 5);
    std::vector<float> y(24);
    dspConvolveDirect_f32_L5(x.data(), 20, h.data(), 5, y.data());
    for (int i = 0; i < 16; ++i) {
        const float want = ((((0.0f + h[4] * x[i]) + h[2] * x[i + 2]) + h[3] * x[i + 1]) + h[1] * x[i + 3]) +
                           h[0] * x[i + 4];
        EXPECT_EQ(bitsOf(y[4 + i]), bitsOf(want)) << "body " << i;
    }
    const float tail0 = ((h[1] * x[19] + h[3] * x[17]) + h[2] * x[18]) + h[4] * x[16];
    EXPECT_EQ(bitsOf(y[20]), bitsOf(tail0));
    // Head short path, k = 3: x0 h3, then x2 h1, x1 h2, x3 h0.
    const float head3 = ((x[0] * h[3] + x[2] * h[1]) + x[1] * h[2]) + x[3] * h[0];
    EXPECT_EQ(bitsOf(y[3]), bitsOf(head3));
}

// The caller rules of the header, with its example.
TEST(DspConvolutionRules, HeaderExampleConvolvesIntoItsOwnBuffer) {
    constexpr int32_t kLen1 = 6, kLen2 = 3;
    float x[kLen1 + kLen2 - 1] = {1, 2, 3, 4, 5, 6};
    const float h[kLen2] = {1, -1, 0.5f};
    // As the header shows it:
    float y[kLen1 + kLen2 - 1];
    dspConvolve_f32(x, kLen1, h, kLen2, y);
    dspCopy_f32(y, x, kLen1); // (x holds at least kLen1 floats)
    const float want[kLen1] = {1, 1, 1.5f, 2, 2.5f, 3};
    for (int i = 0; i < kLen1; ++i) EXPECT_EQ(x[i], want[i]) << i;
}

TEST(DspConvolutionRulesDeathTest, AnOutputOverlappingAnInputIsCaughtInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "the rule is asserted in debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<float> buffer(64, 1.0f);
    float* x = buffer.data();
    const float h[4] = {1, 2, 3, 4};
    // In place, over the taps, and overlapping by one float.
    EXPECT_DEATH(dspConvolve_f32(x, 8, h, 4, x), "dst overlaps an input");
    EXPECT_DEATH(dspConvolve_f32(h, 4, x, 8, x + 7), "dst overlaps an input");
    EXPECT_DEATH(dspCrossCorrelate_f32(x, 8, h, 4, x + 4, 8, 0), "dst overlaps an input");
    // Inputs may share memory with each other; an output just past an input
    // is fine.
    EXPECT_EQ(dspConvolve_f32(x, 8, x, 8, x + 8), kDspOk);
    EXPECT_EQ(dspCrossCorrelate_f32(x, 8, x + 2, 4, x + 8, 11, -3), kDspOk);
#endif
}

// One non-finite tap: every output on the FFT paths, only the outputs the
// tap reaches on the direct path.
TEST(DspConvolutionRules, ANonFiniteTapSpreadsAsTheHeaderSays) {
    TestRng rng(21);
    struct Case {
        const char* name;
        int32_t len1, len2;
        bool fft; // at every level
    };
    const Case cases[] = {{"direct", 40, 8, false}, {"one transform", 500, 200, true}, {"blocks", 2000, 100, true}};
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (const Case& c : cases) {
            const auto x = noise(rng, c.len1);
            auto h = noise(rng, c.len2);
            const int32_t at = 3;
            h[at] = bad;
            for (const auto* lv : runnableConvolutionLevels()) {
                ASSERT_EQ(convolutionFftSize(lv->level, c.len1, c.len2) != 0, c.fft) << c.name << " " << lv->level;
                std::vector<float> y(size_t(c.len1 + c.len2 - 1), 0.0f);
                ASSERT_EQ(lv->convolve(x.data(), c.len1, h.data(), c.len2, y.data()), kDspOk);
                for (size_t n = 0; n < y.size(); ++n) {
                    const bool reached = int64_t(n) - at >= 0 && int64_t(n) - at < c.len1;
                    if (c.fft || reached) {
                        EXPECT_FALSE(std::isfinite(y[n])) << c.name << " level " << lv->level << " n " << n;
                    } else {
                        EXPECT_TRUE(std::isfinite(y[n])) << c.name << " level " << lv->level << " n " << n;
                    }
                }
            }
        }
    }
}
