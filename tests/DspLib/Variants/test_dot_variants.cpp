// Floating-point and integer dot products (level 1) against long-double and
// exact integer references, at every alignment pair of the inputs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <xmmintrin.h>

#include "DspLib/Variants/DspKernelVariants.h"
#include "VariantsTestSupport.h"

using namespace tvxtest;

namespace {

// Both inputs at byte offsets 0, 4, 8 and 12 from a 16-byte boundary (the
// 4-byte ones only where the element allows), counts 1 to 40.
template <class A, class B, class Check>
void everyAlignment(TestRng& rng, int partsA, int partsB, A (*genA)(TestRng&), B (*genB)(TestRng&),
                    const Check& check) {
    for (int64_t n = 1; n <= 40; ++n) {
        std::vector<A> a(size_t(n * partsA));
        std::vector<B> b(size_t(n * partsB));
        for (auto& v : a) v = genA(rng);
        for (auto& v : b) v = genB(rng);
        for (int oa = 0; oa < 16; oa += int(sizeof(A) < 4 ? 2 : 4))
            for (int ob = 0; ob < 16; ob += int(sizeof(B) < 4 ? 2 : 4)) {
                Guarded<A> ga(a, oa);
                Guarded<B> gb(b, ob);
                check(ga.data(), gb.data(), n, a, b);
            }
    }
}

float genF(TestRng& r) { return float(r.uniform(-1, 1)); }
double genD(TestRng& r) { return r.uniform(-1, 1); }
int16_t genS16(TestRng& r) { return int16_t(r.bits()); }
int32_t genS32Small(TestRng& r) { return int32_t(r.bits() % 2000001) - 1000000; }

// |got - want| within count * eps * (sum of |terms|) for each part.
template <class F>
::testing::AssertionResult near(F got, long double want, long double mag, int64_t n) {
    const long double eps = std::numeric_limits<F>::epsilon();
    if (std::fabs((long double)got - want) <= (n + 2) * eps * mag) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << double(want) << " (n=" << n << ")";
}

// The check of a dot product with a complex result: src1 complex
// (complexA) or real, src2 complex, against long-double sums.
template <class F>
auto complexCheck(void (*fn)(const F*, const F*, int64_t, F*), bool complexA) {
    return [fn, complexA](const F* a, const F* b, int64_t n, const std::vector<F>& va, const std::vector<F>& vb) {
        Guarded<F> d(2, 0);
        fn(a, b, n, d.data());
        long double re = 0, im = 0, mag = 0;
        for (int64_t i = 0; i < n; ++i) {
            const long double ar = complexA ? va[size_t(2 * i)] : va[size_t(i)];
            const long double ai = complexA ? va[size_t(2 * i + 1)] : 0.0L;
            const long double br = vb[size_t(2 * i)], bi = vb[size_t(2 * i + 1)];
            re += ar * br - ai * bi;
            im += ar * bi + ai * br;
            mag += std::fabs(ar * br) + std::fabs(ai * bi) + std::fabs(ar * bi) + std::fabs(ai * br);
        }
        ASSERT_TRUE(near(d.get(0), re, mag, n));
        ASSERT_TRUE(near(d.get(1), im, mag, n));
        ASSERT_TRUE(d.guardsIntact());
    };
}

}  // namespace

TEST(DspVariantDot, FloatingDotProducts) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    TestRng rng(110);
    // Listed values: plain complex products, the mixed kernels.
    {
        float a[2] = {1, 2}, b[2] = {3, 4}, d[2];
        dspDotProduct_c32_L1(a, b, 1, d);
        EXPECT_EQ(d[0], -5.0f);
        EXPECT_EQ(d[1], 10.0f);
        double ad[2] = {1, 2}, bd[2] = {3, 4}, dd[2];
        dspDotProduct_c64_L1(ad, bd, 1, dd);
        EXPECT_EQ(dd[0], -5.0);
        EXPECT_EQ(dd[1], 10.0);
        float r = 2, z[2] = {3, -1};
        dspDotProduct_f32c32_L1(&r, z, 1, d);
        EXPECT_EQ(d[0], 6.0f);
        EXPECT_EQ(d[1], -2.0f);
    }
    everyAlignment<float, float>(rng, 2, 2, genF, genF, complexCheck(dspDotProduct_c32_L1, true));
    everyAlignment<float, float>(rng, 1, 2, genF, genF, complexCheck(dspDotProduct_f32c32_L1, false));
    everyAlignment<double, double>(rng, 2, 2, genD, genD, complexCheck(dspDotProduct_c64_L1, true));
    everyAlignment<double, double>(rng, 1, 2, genD, genD, complexCheck(dspDotProduct_f64c64_L1, false));
    everyAlignment<double, double>(rng, 1, 1, genD, genD, [](const double* a, const double* b, int64_t n, auto& va, auto& vb) {
        Guarded<double> d(1, 0);
        dspDotProduct_f64_L1(a, b, n, d.data());
        long double s = 0, mag = 0;
        for (int64_t i = 0; i < n; ++i) {
            s += (long double)va[size_t(i)] * vb[size_t(i)];
            mag += std::fabs((long double)va[size_t(i)] * vb[size_t(i)]);
        }
        ASSERT_TRUE(near(d.get(0), s, mag, n));
        ASSERT_TRUE(d.guardsIntact());
    });
}

TEST(DspVariantDot, ExactSixteenBitDotProducts) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    TestRng rng(111);
    {
        std::vector<int16_t> m(32, -32768);
        int64_t d[2];
        dspDotProduct_s16s64_L1(m.data(), m.data(), 16, d);
        EXPECT_EQ(d[0], int64_t(1) << 34);
        dspDotProductUnaligned_s16s64_L1(m.data(), m.data(), 16, d);
        EXPECT_EQ(d[0], int64_t(1) << 34);
        dspDotProduct_cs16cs64_L1(m.data(), m.data(), 4, d);
        EXPECT_EQ(d[0], 0);
        EXPECT_EQ(d[1], int64_t(1) << 33);
        dspDotProduct_s16cs16cs64_L1(m.data(), m.data(), 16, d);
        EXPECT_EQ(d[0], int64_t(1) << 34);
        EXPECT_EQ(d[1], int64_t(1) << 34);
    }
    // Random values and the extremes, at every alignment pair.
    for (int fill = 0; fill < 2; ++fill) {
        auto gen = fill ? +[](TestRng& r) { return int16_t(r.below(2) ? -32768 : 32767); } : genS16;
        everyAlignment<int16_t, int16_t>(rng, 2, 2, gen, gen, [](const int16_t* a, const int16_t* b, int64_t n, auto& va, auto& vb) {
            Guarded<int64_t> d(2, 0), u(2, 0);
            const ExactDots e(va, vb, n);
            const int64_t s = int64_t(e.s), re = int64_t(e.re), im = int64_t(e.im), mre = int64_t(e.mre),
                          mim = int64_t(e.mim);
            dspDotProduct_s16s64_L1(a, b, n, d.data());
            dspDotProductUnaligned_s16s64_L1(a, b, n, u.data());
            ASSERT_EQ(d.get(0), s);
            ASSERT_EQ(u.get(0), s);
            dspDotProduct_cs16cs64_L1(a, b, n, d.data());
            ASSERT_EQ(d.get(0), re);
            ASSERT_EQ(d.get(1), im);
            dspDotProduct_s16cs16cs64_L1(a, b, n, d.data());
            ASSERT_EQ(d.get(0), mre);
            ASSERT_EQ(d.get(1), mim);
            ASSERT_TRUE(d.guardsIntact() && u.guardsIntact());
        });
    }
}

namespace {
struct CsrRestore {
    unsigned saved = _mm_getcsr();
    ~CsrRestore() { _mm_setcsr(saved); }
};
}  // namespace

TEST(DspVariantDot, ScaledDotProductsRoundToNearestEven) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    CsrRestore restore;
    const unsigned base = _mm_getcsr() & ~0x603Fu;  // rounding to nearest, no flags
    int32_t d[2];
    const double one = 1.0, half = 0.5, nan = std::numeric_limits<double>::quiet_NaN();
    for (unsigned rc : {0u, 1u, 2u, 3u}) {
        const unsigned csr = base | (rc << 13);
        auto run = [&](auto fn, const auto* a, const int32_t* b, int64_t n, const double* f) {
            _mm_setcsr(csr);
            fn(a, b, n, d, f);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(base);
            if (rc != 0) EXPECT_EQ(after, csr) << "the caller's register is back";
            else EXPECT_EQ(after & 0x6000u, 0u);
        };
        const int32_t big[1] = {2147483647}, low[1] = {INT32_MIN}, two[1] = {2};
        run(dspDotProductScaled_s32_L1, big, two, 1, &one);
        EXPECT_EQ(d[0], 2147483647);
        run(dspDotProductScaled_s32_L1, low, two, 1, &one);
        EXPECT_EQ(d[0], INT32_MIN);
        const int32_t five[1] = {5}, seven[1] = {7}, mfive[1] = {-5}, ones[1] = {1};
        run(dspDotProductScaled_s32_L1, five, ones, 1, &half);
        EXPECT_EQ(d[0], 2) << "rc " << rc;
        run(dspDotProductScaled_s32_L1, seven, ones, 1, &half);
        EXPECT_EQ(d[0], 4) << "rc " << rc;
        run(dspDotProductScaled_s32_L1, mfive, ones, 1, &half);
        EXPECT_EQ(d[0], -2) << "rc " << rc;
        const int32_t c1[2] = {1, 2}, c2[2] = {3, 4};
        run(dspDotProductScaled_cs32_L1, c1, c2, 1, &one);
        EXPECT_EQ(d[0], -5);
        EXPECT_EQ(d[1], 10);
        run(dspDotProductScaled_cs32_L1, c1, c2, 1, &nan);
        EXPECT_EQ(d[0], INT32_MIN);
        EXPECT_EQ(d[1], INT32_MIN);
        run(dspDotProductScaled_s32cs32_L1, c1, c2, 1, &nan);
        EXPECT_EQ(d[0], INT32_MIN);
        EXPECT_EQ(d[1], INT32_MIN);
        run(dspDotProductScaled_s32_L1, c1, c2, 2, &nan);
        EXPECT_EQ(d[0], INT32_MIN);
        const int16_t h[2] = {3, -7};
        run(dspDotProductScaled_s16s32_L1, h, c2, 2, &nan);
        EXPECT_EQ(d[0], INT32_MIN);
    }
    // At nearest rounding the register is not written: an inexact flag the
    // kernel raises stays raised.
    _mm_setcsr(base);
    const int32_t three[1] = {3}, ones[1] = {1};
    const double tenth = 0.1;
    dspDotProductScaled_s32_L1(three, ones, 1, d, &tenth);
    EXPECT_NE(_mm_getcsr() & 0x20u, 0u);
    _mm_setcsr(base);

    // Random sums exact in double against the exact rounding of sum * factor.
    TestRng rng(1111);
    const std::pair<int64_t, int64_t> factors[] = {{1, 0}, {1, -1}, {1, -2}, {1, -10}, {3, 0}, {1, 12}};
    for (const auto& fk : factors) {
        const double f = std::ldexp(double(fk.first), int(fk.second));
        everyAlignment<int32_t, int32_t>(rng, 2, 2, genS32Small, genS32Small, [&](const int32_t* a, const int32_t* b, int64_t n, auto& va, auto& vb) {
            const int64_t m = fk.first, k = fk.second;  // f = m * 2^k
            auto want = [&](__int128 s) {
                const __int128 r = roundPow2(s * m, -k);
                return int32_t(r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : r);
            };
            const ExactDots e(va, vb, n);
            const __int128 s = e.s, re = e.re, im = e.im, mre = e.mre, mim = e.mim;
            __int128 hs = 0;
            Guarded<int32_t> d2(2, 0);
            dspDotProductScaled_s32_L1(a, b, n, d2.data(), &f);
            ASSERT_EQ(d2.get(0), want(s));
            dspDotProductScaled_cs32_L1(a, b, n, d2.data(), &f);
            ASSERT_EQ(d2.get(0), want(re));
            ASSERT_EQ(d2.get(1), want(im));
            dspDotProductScaled_s32cs32_L1(a, b, n, d2.data(), &f);
            ASSERT_EQ(d2.get(0), want(mre));
            ASSERT_EQ(d2.get(1), want(mim));
            ASSERT_TRUE(d2.guardsIntact());
            std::vector<int16_t> h(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                h[size_t(i)] = int16_t(va[size_t(i)] / 31);
                hs += int64_t(h[size_t(i)]) * vb[size_t(i)];
            }
            for (int oh = 0; oh < 16; oh += 2) {
                Guarded<int16_t> gh(h, oh);
                dspDotProductScaled_s16s32_L1(gh.data(), b, n, d2.data(), &f);
                ASSERT_EQ(d2.get(0), want(hs)) << "n=" << n << " +" << oh;
            }
        });
    }
}

TEST(DspVariantDot, CountBelowOneTouchesNothing) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    PageEnd<uint8_t> page(std::vector<uint8_t>(16));
    void* none = page.end();
    const double f = 1.0;
    for (int64_t n : {int64_t(0), int64_t(-1), INT64_MIN}) {
        Guarded<uint8_t> d(0, 0);
        auto* fd = reinterpret_cast<float*>(d.data());
        auto* dd = reinterpret_cast<double*>(d.data());
        auto* id = reinterpret_cast<int32_t*>(d.data());
        auto* ld = reinterpret_cast<int64_t*>(d.data());
        auto* fs = static_cast<const float*>(none);
        auto* ds = static_cast<const double*>(none);
        auto* is = static_cast<const int32_t*>(none);
        auto* hs = static_cast<const int16_t*>(none);
        dspDotProduct_f32c32_L1(fs, fs, n, fd);
        dspDotProduct_c32_L1(fs, fs, n, fd);
        dspDotProduct_f64_L1(ds, ds, n, dd);
        dspDotProduct_f64c64_L1(ds, ds, n, dd);
        dspDotProduct_c64_L1(ds, ds, n, dd);
        dspDotProductScaled_s32_L1(is, is, n, id, &f);
        dspDotProductScaled_s32cs32_L1(is, is, n, id, &f);
        dspDotProductScaled_cs32_L1(is, is, n, id, &f);
        dspDotProductScaled_s16s32_L1(hs, is, n, id, &f);
        dspDotProduct_s16s64_L1(hs, hs, n, ld);
        dspDotProduct_s16cs16cs64_L1(hs, hs, n, ld);
        dspDotProduct_cs16cs64_L1(hs, hs, n, ld);
        dspDotProductUnaligned_s16s64_L1(hs, hs, n, ld);
        EXPECT_TRUE(d.guardsIntact());
    }
}
