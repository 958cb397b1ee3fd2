// Kernels for other element types that no operation calls: sums of double,
// 16-bit and complex vectors, magnitudes of other layouts, thresholds of
// other types and forms, integer and floating-point divisions. Each level
// copy this processor runs is compared with an independent reference: exact
// integer or rational arithmetic where the result is fixed, a bound from
// double or long double arithmetic where an estimate or an order of
// additions enters; with guard bytes around every output.

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <algorithm>
#include <climits>
#include <limits>
#include <type_traits>
#include <cmath>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

#include "DspGuarded.h"
#include "DspLevels.h"
#include "DspLib/Core/DspComplexVariants.h"
#include "DspLib/Variants/DspThresholdVariants.h"

using tvxtest::bitsOf;
using tvxtest::dspLevelSupported;
using tvxtest::Guarded;
using tvxtest::TestRng;

namespace {

// Compares bytes, not values: a NaN matches an identical NaN, while -0.0 and 0.0 differ. The empty
// check comes first because data() of an empty vector may be null, which memcmp must not receive.
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Nearest integer to num / den (den > 0), ties to even, in exact arithmetic.
__int128 roundDiv(__int128 num, __int128 den) {
    // Rounds the magnitude and puts the sign back, so ties behave alike on both sides of zero. r2
    // is twice the remainder, so comparing it with den tests for one half without a fraction: 5 /
    // 2 gives q = 2 and r2 = 2 = den, a tie, and the even 2 stays; 7 / 2 gives q = 3, a tie on an
    // odd q, and becomes 4; -5 / 2 gives -2.
    const bool neg = num < 0;
    const __int128 a = neg ? -num : num;
    __int128 q = a / den;
    const __int128 r2 = 2 * (a - q * den);
    if (r2 > den || (r2 == den && (q & 1))) ++q;
    return neg ? -q : q;
}
// num / den scaled by 2^-scale, exact; |scale| at most 64.
__int128 roundScaled(__int128 num, __int128 den, int scale) {
    // A positive scale enlarges the denominator and a negative one the numerator, so nothing is
    // rounded before roundDiv. 7 / 1 at scale 1 becomes 7 / 2 = 4, and 5 / 1 at scale -2 becomes
    // 20. The callers' numerators and denominators reach at most about 2^31, so with 64 more bits
    // they stay far inside 128 bits.
    if (scale >= 0) return roundDiv(num, den << scale);
    return roundDiv(num * (__int128(1) << -scale), den);
}
// The comparison happens in 128 bits before the narrowing cast, because a scaled quotient can
// reach about 2^95 and would lose its high bits if it were cast first.
int64_t sat(__int128 v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : int64_t(v); }
// Beyond 64 either way the saturated results no longer change. The smallest non-zero quotient
// tested is 1 / 2^31, which times 2^64 is 2^33 and saturates even 32 bits; the largest, 2^31,
// divided by 2^64 rounds to zero. The clamp also keeps INT32_MIN from being negated and keeps the
// shifts in roundScaled legal.
int clampScale(int s) { return s < -64 ? -64 : s > 64 ? 64 : s; }

// ---------------------------------------------------------------------------
// Sums (levels 1 to 4).

TEST(DspOtherSums, SixteenBitSumsAreExact) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    TestRng rng(216);
    // The long lengths take the constant fills past 32 bits: 65536 times -32768 is exactly
    // INT32_MIN, so 65537 elements no longer fit a 32-bit total. 200003 elements overflow it for
    // both constant fills. The short lengths stand around multiples of 8 and 32, where a vector
    // loop hands over to its tail.
    for (int64_t n : {1, 2, 3, 7, 8, 9, 31, 32, 33, 100, 65535, 65536, 65537, 200003}) {
        for (int off : {0, 2, 6, 14}) {
            for (int fill = 0; fill < 3; ++fill) {
                std::vector<int16_t> v(static_cast<size_t>(2 * n));
                for (int16_t& x : v)
                    x = fill == 0 ? int16_t(rng.bits()) : fill == 1 ? int16_t(-32768) : int16_t(32767);
                Guarded<int16_t> src(v, off);
                Guarded<double> out(2, 4);
                // The real sum covers the first n values only, while the complex sums cover all
                // 2n, even positions as real parts and odd ones as imaginary parts.
                int64_t all = 0, re = 0, im = 0;
                for (int64_t i = 0; i < n; ++i) all += v[size_t(i)];
                for (int64_t i = 0; i < n; ++i) {
                    re += v[size_t(2 * i)];
                    im += v[size_t(2 * i + 1)];
                }
                dspSumKernel_s16_L1(src.data(), out.data(), int32_t(n));
                // Equality is fair because the largest total, 200003 times 32768, is about 6.6e9,
                // far below 2^53, so the conversion to double loses nothing.
                ASSERT_EQ(out.get(0), double(all)) << "n=" << n << " +" << off;
                dspSumKernel_cs16_L1(src.data(), out.data(), int32_t(n));
                ASSERT_EQ(out.get(0), double(re)) << "n=" << n << " +" << off;
                ASSERT_EQ(out.get(1), double(im));
                ASSERT_TRUE(out.guardsIntact());
            }
        }
    }
}

// Floating sums: exact on integer-valued data (any order of additions gives
// the exact sum there), and within the error bound of recursive summation
// of the element magnitudes on random data.
TEST(DspOtherSums, FloatingSumsAreExactOnIntegersAndBoundedOtherwise) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    TestRng rng(612);
    for (int64_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 1000, 16385, 40001}) {
        for (int off : {0, 4, 8, 12}) {
            for (bool integers : {true, false}) {
                std::vector<double> d(static_cast<size_t>(2 * n));
                std::vector<float> f(static_cast<size_t>(2 * n));
                for (size_t k = 0; k < d.size(); ++k) {
                    d[k] = integers ? double(int32_t(rng.below(2001)) - 1000) : rng.uniform(-1.0, 1.0) * 1e3;
                    f[k] = integers ? float(d[k]) : float(rng.uniform(-1.0, 1.0));
                }
                // Each reference sum is paired with a sum of magnitudes: sd with ad over the first
                // n doubles, sre and sim with are and aim over complex doubles, and fre and fim
                // with afr and afi over complex floats. The magnitudes set the tolerance, because
                // the sum itself can cancel to nearly zero while its rounding error does not.
                long double sd = 0, ad = 0, sre = 0, sim = 0, are = 0, aim = 0, fre = 0, fim = 0, afr = 0, afi = 0;
                for (int64_t i = 0; i < n; ++i) {
                    sd += d[size_t(i)];
                    ad += std::fabs(d[size_t(i)]);
                }
                for (int64_t i = 0; i < n; ++i) {
                    sre += d[size_t(2 * i)];
                    sim += d[size_t(2 * i + 1)];
                    are += std::fabs(d[size_t(2 * i)]);
                    aim += std::fabs(d[size_t(2 * i + 1)]);
                    fre += f[size_t(2 * i)];
                    fim += f[size_t(2 * i + 1)];
                    afr += std::fabs(f[size_t(2 * i)]);
                    afi += std::fabs(f[size_t(2 * i + 1)]);
                }
                Guarded<double> sd64(d, off * 2);
                Guarded<float> sf(f, off);
                Guarded<double> out(2, 8);
                const double eps = std::ldexp(1.0, -52), epsF = std::ldexp(1.0, -23);
                // Looks at out[0] only; imaginary parts in out[1] are compared separately after
                // each call. For random f64 data with n = 1000 the magnitudes add up to about 5e5,
                // so the tolerance is 5e5 * 2.2e-13 * 2, about 2.2e-7. The added 1e-300 keeps the
                // bound above zero. A failed assertion here returns from the lambda, not from the
                // test.
                auto check = [&](long double exact, long double absSum, double eps1, const char* what) {
                    const double got = out.get(0);
                    if (integers) {
                        ASSERT_EQ(got, double(exact)) << what << " n=" << n << " +" << off;
                    } else {
                        ASSERT_LE(std::fabs(double(got - exact)), double(absSum) * eps1 * 2.0 + 1e-300)
                            << what << " n=" << n << " +" << off;
                    }
                };
                dspSumKernel_f64_L1(sd64.data(), int32_t(n), out.data());
                check(sd, ad, eps * double(n), "f64");
                dspSumKernel_c64_L1(sd64.data(), int32_t(n), out.data());
                check(sre, are, eps * double(n), "c64 re");
                // A NaN is unequal to itself, so this comparison asks that the imaginary part is
                // not NaN.
                ASSERT_EQ(out.get(1), out.get(1));
                {
                    const double im64 = out.get(1);
                    if (integers) {
                        ASSERT_EQ(im64, double(sim));
                    } else {
                        ASSERT_LE(std::fabs(double(im64 - sim)), double(aim) * eps * double(n) * 2.0);
                    }
                }
                // Blocked sums round each block's partials to float.
                dspSumBlocked_c32_L1(sf.data(), int32_t(n), out.data());
                // This bound does not grow with n, unlike the double ones: 64 * 2^-23 is about
                // 7.6e-6 of the summed magnitudes at every length. A kernel that kept one running
                // float total over 40001 elements would have no such guarantee.
                check(fre, afr, epsF * 64.0, "c32 blocked re");
                if (integers) {
                    ASSERT_EQ(out.get(1), double(fim));
                } else {
                    ASSERT_LE(std::fabs(double(out.get(1) - fim)), double(afi) * epsF * 64.0);
                }
                dspSumWide_c32_L1(sf.data(), int32_t(n), out.data());
                // The bound uses the double epsilon although the input is float. Widening a float
                // is exact, so errors may come only from the additions, and those must be done in
                // double.
                check(fre, afr, eps * double(n), "c32 wide re");
                if (integers) {
                    ASSERT_EQ(out.get(1), double(fim));
                } else {
                    ASSERT_LE(std::fabs(double(out.get(1) - fim)), double(afi) * eps * double(n) * 2.0);
                }
                ASSERT_TRUE(out.guardsIntact());
            }
        }
    }
    // Length 1 gives the element widened; the real sum comes first at any
    // alignment of a complex float vector.
    alignas(16) float c[6] = {1.5f, -2.5f, 3.0f, 4.0f, 0.25f, 8.0f};
    double r[2];
    // The array is 16-byte aligned, so starts 0 and 2 lie on a boundary and start 1 lies 8 bytes
    // past one. The later call at c + 1 starts 4 bytes past a boundary, where each pair begins at
    // an odd float and a swap of real and imaginary parts would show.
    for (int start = 0; start < 3; ++start) {
        dspSumBlocked_c32_L1(c + 2 * start, 1, r);
        EXPECT_EQ(r[0], double(c[2 * start]));
        EXPECT_EQ(r[1], double(c[2 * start + 1]));
    }
    dspSumBlocked_c32_L1(c + 1, 2, r);  // (−2.5, 3) + (4, 0.25)
    EXPECT_EQ(r[0], 1.5);
    EXPECT_EQ(r[1], 3.25);
}

TEST(DspOtherSums, ScaleRoundSaturate) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    struct Case {
        double x;
        int32_t scale, want;
    };
    // The rule is x * 2^-scale, rounded, then saturated, with NaN giving INT32_MIN: 3.5 at scale 1
    // is 1.75 and gives 2, and 5.0 at scale -2 gives 20. Zero at scale -1024 expects INT32_MIN
    // because the factor 2^1024 is infinite in double and 0 * infinity is NaN. The extreme scales
    // check that the exponent does not wrap: 1.0 at INT32_MIN must saturate upwards and 7.0 at
    // INT32_MAX must vanish.
    const Case cases[] = {{3.5, 1, 2},          {1e10, 0, INT32_MAX}, {NAN, 0, INT32_MIN},   {0.0, -1024, INT32_MIN},
                          {-1e10, 0, INT32_MIN}, {2.5, 0, 2},          {-2.5, 0, -2},         {5.0, -2, 20},
                          {1e300, 1023, 0},      {1.0, INT32_MIN, INT32_MAX}, {7.0, INT32_MAX, 0}, {-3.0, -1023, INT32_MIN}};
    for (const Case& c : cases) {
        EXPECT_EQ(dspScaleRoundSat_f64s32_L1(&c.x, c.scale), c.want) << c.x << " scale " << c.scale;
        const double pair[2] = {c.x, -c.x};
        int32_t out[2];
        dspScaleRoundSat_c64cs32_L1(pair, out, c.scale);
        EXPECT_EQ(out[0], c.want);
    }
    // The current rounding mode decides.
    const double x = 2.5;
    // 2.5 becomes 3 when rounding upwards, where ties to even gave 2 in the table above. The saved
    // mode is restored before the expectation, so nothing after the kernel call runs with upward
    // rounding.
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    const int32_t up = dspScaleRoundSat_f64s32_L1(&x, 0);
    std::fesetround(saved);
    EXPECT_EQ(up, 3);
}

// ---------------------------------------------------------------------------
// Magnitudes of other layouts (levels 1, 2-3 and 4).

struct MagnitudeKernels {
    // The level a processor must support before this row's functions may be called; each test
    // checks it first, since running a higher level's instructions on a lower processor would
    // crash the whole run.
    int level;
    void (*c32)(const float*, float*, int32_t);
    void (*c64)(const double*, double*, int32_t);
    void (*cs16f32)(const int16_t*, float*, int32_t);
    // The scaled forms take the length and then the scale sf, and give sqrt(re^2 + im^2) * 2^-sf.
    // This one reads interleaved pairs, while scaledS16 takes real and imaginary parts from two
    // arrays and must give the same results.
    void (*scaledCs16)(const int16_t*, int16_t*, int32_t, int32_t);
    void (*scaledS16)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
    void (*scaledCs32)(const int32_t*, int32_t*, int32_t, int32_t);
};
// Functions ending in L3 stand in the row for level 2, because that copy serves both levels 2 and
// 3. Many members share a signature within a row, so the order here has to follow the struct; the
// compiler would not notice two such entries swapped.
const MagnitudeKernels kMagnitudeKernels[] = {
    {1, dspMagnitudeKernel_c32_L1, dspMagnitudeKernel_c64_L1, dspMagnitudeKernel_cs16f32_L1,
     dspMagnitudeKernelScaled_cs16_L1, dspMagnitudeKernelScaled_s16_L1, dspMagnitudeKernelScaled_cs32_L1},
    {2, dspMagnitudeKernel_c32_L3, dspMagnitudeKernel_c64_L3, dspMagnitudeKernel_cs16f32_L3,
     dspMagnitudeKernelScaled_cs16_L3, dspMagnitudeKernelScaled_s16_L3, dspMagnitudeKernelScaled_cs32_L3},
    {4, dspMagnitudeKernel_c32_L4, dspMagnitudeKernel_c64_L4, dspMagnitudeKernel_cs16f32_L4,
     dspMagnitudeKernelScaled_cs16_L4, dspMagnitudeKernelScaled_s16_L4, dspMagnitudeKernelScaled_cs32_L4},
};

// Largest integer whose square is at most v, by bisection: the answer always lies in lo..hi.
// Rounding mid up makes lo = mid move forward when hi = lo + 1, where rounding down would loop for
// ever. v must be below 2^126, so that mid stays at or below 2^63 and its square fits;
// scaledRootRef passes at most about 2^69.
__int128 isqrt128(__int128 v) {
    __int128 lo = 0, hi = (__int128(1) << 64);
    while (lo < hi) {
        const __int128 mid = (lo + hi + 1) / 2;
        if (mid * mid <= v) lo = mid; else hi = mid - 1;
    }
    return lo;
}

// min(32767, nearest integer to sqrt(S) 2^-sf, ties to even), exactly.
int32_t scaledRootRef(int64_t S, int sf) {
    // At -20 and below, even a root of 1 becomes 2^20 and saturates, so only zero stays zero. At
    // 40 and above the largest root, about 46341, rounds to zero. Cutting both ends off also keeps
    // the shifts below within 128 bits.
    if (sf <= -20) return S == 0 ? 0 : 32767;
    if (sf >= 40) return 0;
    __int128 k, lhs, rhs;  // compare 4 S 4^-sf with (2k + 1)^2
    if (sf >= 0) {
        k = isqrt128(S) >> sf;
        // With k the rounded-down result, k goes up when the true value passes k + 1/2. Squaring
        // both sides and multiplying by 4^(sf+1) leaves integers only. For S = 25 and sf = 1: k =
        // 5 >> 1 = 2, lhs = 100 and rhs = 25 << 2 = 100, a tie, and the even 2 stays. For S = 49,
        // k = 3, both sides are 196, and the odd 3 becomes 4.
        lhs = __int128(4) * S;
        rhs = (2 * k + 1) * (2 * k + 1) << (2 * sf);
    } else {
        // For a negative sf the scale moves under the root as 4^-sf, so its fractional bits are
        // kept. With S = 2 and sf = -1, t = 8 and k = 2; lhs = 32 exceeds rhs = 25, so the result
        // is 3, the nearest integer to 2.83.
        const __int128 t = __int128(S) << (-2 * sf);
        k = isqrt128(t);
        lhs = 4 * t;
        rhs = (2 * k + 1) * (2 * k + 1);
    }
    if (lhs > rhs || (lhs == rhs && (k & 1))) ++k;
    return int32_t(k > 32767 ? 32767 : k);
}

TEST(DspOtherMagnitudes, ScaledSixteenBitResultsAreExact) {
    TestRng rng(220);
    for (const MagnitudeKernels& mk : kMagnitudeKernels) {
        if (!dspLevelSupported(mk.level)) continue;
        // The scales crowd around the points where results stop changing. At -15 a root of 1
        // becomes 32768 and already saturates; at 16 the largest root, 46340.95, becomes 0.71 and
        // rounds to 1; at 17 it becomes 0.35 and rounds to 0. The values of 1000 in size check
        // that a kernel limits its scale instead of wrapping an exponent.
        for (int sf : {-1000, -40, -17, -16, -15, -6, -1, 0, 1, 2, 5, 8, 15, 16, 17, 40, 1000}) {
            for (int64_t n : {1, 3, 8, 9, 30, 257}) {
                std::vector<int16_t> cplx(static_cast<size_t>(2 * n)), re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
                for (int64_t i = 0; i < n; ++i) {
                    // One pair in six is (-32768, -32768), whose squared magnitude 2^31 is one
                    // more than a signed 32-bit integer holds. Another sixth has both parts below
                    // 64, where roots are small and ties after scaling are more likely.
                    const uint32_t kind = rng.below(6);
                    const int16_t a = kind == 0 ? int16_t(-32768) : kind == 1 ? int16_t(rng.below(64)) : int16_t(rng.bits());
                    const int16_t b = kind == 0 ? int16_t(-32768) : kind == 1 ? int16_t(rng.below(64)) : int16_t(rng.bits());
                    cplx[size_t(2 * i)] = re[size_t(i)] = a;
                    cplx[size_t(2 * i + 1)] = im[size_t(i)] = b;
                }
                Guarded<int16_t> c(cplx, 2), r(re, 6), m(im, 10), out1(n, 2), out2(n, 14);
                mk.scaledCs16(c.data(), out1.data(), int32_t(n), sf);
                mk.scaledS16(r.data(), m.data(), out2.data(), int32_t(n), sf);
                for (int64_t i = 0; i < n; ++i) {
                    const int64_t S = int64_t(re[size_t(i)]) * re[size_t(i)] + int64_t(im[size_t(i)]) * im[size_t(i)];
                    const int32_t want = scaledRootRef(S, sf);
                    ASSERT_EQ(out1.get(i), want) << "L" << mk.level << " sf=" << sf << " (" << re[size_t(i)] << ", "
                                                 << im[size_t(i)] << ")";
                    ASSERT_EQ(out2.get(i), want);
                }
                ASSERT_TRUE(out1.guardsIntact() && out2.guardsIntact());
            }
        }
        // Fixed cases.
        struct Case {
            int16_t re, im;
            int sf;
            int16_t want;
        };
        // The rows pin the borders of the rule. (-32768, -32768) at scale 1 is 23170.47 and gives
        // 23170. Odd values at scale 1 are ties: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2 and 3.5
        // gives 4. At scale -1, 16383 gives 32766, the last unsaturated step, and 16384 would give
        // 32768 and stops at 32767.
        const Case cases[] = {{3, 4, 0, 5},           {0, 0, 0, 0},          {-32768, -32768, 0, 32767},
                              {32767, 32767, 0, 32767}, {-32768, -32768, 1, 23170}, {1, 0, 1, 0},
                              {3, 0, 1, 2},           {5, 0, 1, 2},          {7, 0, 1, 4},
                              {16383, 0, -1, 32766},  {16384, 0, -1, 32767}, {32767, 0, 16, 0},
                              {-32768, -32768, 16, 1}, {1, 0, -16, 32767},   {0, 0, -16, 0}};
        for (const Case& cs : cases) {
            const int16_t in[2] = {cs.re, cs.im};
            // The output starts at -1, which a magnitude cannot be, so a kernel that writes
            // nothing for a single element is caught even where zero is expected.
            int16_t o = -1;
            mk.scaledCs16(in, &o, 1, cs.sf);
            EXPECT_EQ(o, cs.want) << "(" << cs.re << ", " << cs.im << ") sf " << cs.sf;
        }
    }
}

TEST(DspOtherMagnitudes, FloatAndDoubleLayouts) {
    TestRng rng(8);
    for (const MagnitudeKernels& mk : kMagnitudeKernels) {
        if (!dspLevelSupported(mk.level)) continue;
        for (int64_t n = 1; n <= 40; ++n) {
            for (int off : {0, 4, 8, 12}) {
                std::vector<float> f(static_cast<size_t>(2 * n));
                std::vector<double> d(static_cast<size_t>(2 * n));
                std::vector<int16_t> s(static_cast<size_t>(2 * n));
                for (size_t k = 0; k < f.size(); ++k) {
                    // 1e-22 squares to about 1e-44, which float holds only as a subnormal, so a
                    // few groups contain a sum too small for an ordinary reciprocal-root estimate.
                    // Zeros test the same path at its end, where the reciprocal root is infinite.
                    f[k] = rng.below(30) ? rng.wide(-50, 50) : rng.below(2) ? 0.0f : 1e-22f;
                    d[k] = rng.below(30) ? rng.wideD(-300, 300) : 0.0;
                    s[k] = rng.below(30) ? int16_t(rng.bits()) : int16_t(-32768);
                }
                Guarded<float> fs(f, off), fo(n, off);
                Guarded<double> ds(d, off * 2), dout(n, off * 2);
                Guarded<int16_t> ss(s, off / 2), so(n, off);
                mk.c32(fs.data(), fo.data(), int32_t(n));
                mk.c64(ds.data(), dout.data(), int32_t(n));
                Guarded<float> sf(n, off);
                mk.cs16f32(ss.data(), sf.data(), int32_t(n));
                for (int64_t i = 0; i < n; ++i) {
                    const float a = f[size_t(2 * i)], b = f[size_t(2 * i + 1)];
                    // The reference forms the sum in float too, so the tolerance of 2^-21 has to
                    // cover only the root and not the rounding of the squares. The tolerance is
                    // relative: for a result of 5 it is about 2.4e-6, and for zero it is zero, so
                    // a zero element must come out exactly zero.
                    const float sum = a * a + b * b;
                    const double exact = std::sqrt(double(sum));
                    ASSERT_LE(std::fabs(double(fo.get(i)) - exact), std::ldexp(exact, -21)) << "L" << mk.level << " c32 " << i;
                    const double x = d[size_t(2 * i)], y = d[size_t(2 * i + 1)];
                    // No tolerance for double: multiplication, addition and square root are each
                    // correctly rounded, so a kernel that performs the same operations gets the
                    // same value. A reciprocal estimate in its place would fail here.
                    ASSERT_EQ(dout.get(i), std::sqrt(x * x + y * y));
                    const int64_t S = int64_t(s[size_t(2 * i)]) * s[size_t(2 * i)] + int64_t(s[size_t(2 * i + 1)]) * s[size_t(2 * i + 1)];
                    // S can need up to 32 bits while a float carries 24, so the reference rounds
                    // it to float before taking the root. Without that step the rounding of the
                    // input would be counted against the kernel's root.
                    const double rootS = std::sqrt(double(float(double(S))));
                    ASSERT_LE(std::fabs(double(sf.get(i)) - rootS), std::ldexp(rootS, -21));
                }
                ASSERT_TRUE(fo.guardsIntact() && dout.guardsIntact() && sf.guardsIntact());
            }
        }
        // A subnormal sum makes its whole group of eight exact; infinities stay.
        alignas(16) float c[16] = {1e-20f, 0.0f};
        for (int k = 1; k < 8; ++k) c[2 * k] = float(k) + 0.1f;
        alignas(16) float o[8];
        mk.c32(c, o, 8);
        // The square 1e-40 is below the smallest normal float, where values are 1.4e-45 apart.
        // That is a relative error of up to 7e-6 in the square and half of it in the root, about
        // 3.5e-26 here, which is why the tolerance is 1e-25 and not 2^-21 of the result.
        EXPECT_NEAR(o[0], 1e-20f, 1e-25f);
        for (int k = 1; k < 8; ++k) EXPECT_EQ(o[k], std::sqrt(c[2 * k] * c[2 * k])) << k;
        // Multiplying an infinite sum by its reciprocal root would be infinity * 0, which is NaN,
        // so a kernel built on that estimate has to treat infinity apart.
        const float infIn[2] = {INFINITY, 0.0f};
        mk.c32(infIn, o, 1);
        EXPECT_EQ(o[0], INFINITY);
        const int16_t big[2] = {-32768, -32768}, zero[2] = {0, 0};
        mk.cs16f32(big, o, 1);
        EXPECT_NEAR(o[0], 46340.95f, 0.01f);
        mk.cs16f32(zero, o, 1);
        EXPECT_EQ(bitsOf(o[0]), 0u);
    }
}

TEST(DspOtherMagnitudes, ThirtyTwoBitScaledUnderEveryRoundingMode) {
    for (const MagnitudeKernels& mk : kMagnitudeKernels) {
        if (!dspLevelSupported(mk.level)) continue;
        for (int mode : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD}) {
            const int saved = std::fegetround();
            std::fesetround(mode);
            // Six pairs, each run alone with its own scale. The expected results are the same in
            // all three modes, and several tell the modes apart: (1, 0) at scale 1 is 0.5 and must
            // give 0 where upward rounding gives 1, and (3, 0) is 1.5 and must give 2 where
            // truncation gives 1. A scale of 5000 leaves a tiny positive value that upward
            // rounding would lift to 1.
            const int32_t in[] = {INT32_MIN, INT32_MIN, 1, 0, 3, 0, 0, 0, 3, 4, 1, 0};
            int32_t out[6];
            // Bits 0x6000 of the SSE control register hold the rounding mode. They are read on
            // both sides of the calls, because a kernel that switches to nearest rounding for its
            // own work has to put the caller's mode back.
            const uint32_t csrBefore = _mm_getcsr();
            mk.scaledCs32(in, out, 1, 0);
            mk.scaledCs32(in + 2, out + 1, 1, 1);
            mk.scaledCs32(in + 4, out + 2, 1, 1);
            mk.scaledCs32(in + 6, out + 3, 1, -5000);
            mk.scaledCs32(in + 8, out + 4, 1, -2);
            mk.scaledCs32(in + 10, out + 5, 1, 5000);
            const uint32_t csrAfter = _mm_getcsr();
            std::fesetround(saved);
            EXPECT_EQ(csrAfter & 0x6000u, csrBefore & 0x6000u);
            // Confirms that std::fesetround reached the SSE register: the two bits are zero
            // exactly for rounding to nearest. If it had not, the three passes would all test the
            // same mode.
            EXPECT_NE(mode == FE_TONEAREST, (csrBefore & 0x6000u) != 0);
            EXPECT_EQ(out[0], INT32_MAX);
            EXPECT_EQ(out[1], 0);
            EXPECT_EQ(out[2], 2);
            EXPECT_EQ(out[3], 0);  // zero stays zero for any enlarging scale
            EXPECT_EQ(out[4], 20);
            EXPECT_EQ(out[5], 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Thresholds of other types (levels 5 and 6).

// The two-sided rule: (lowValue unless lo <= x) | (highValue where hi < x)
// | (x where neither), bit by bit.
template <class T>
T lowHighRule(T x, T lo, T loV, T hi, T hiV) {
    using U = std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>;
    auto bits = [](T v) { U u; std::memcpy(&u, &v, sizeof(T)); return u; };
    // Both tests are written so that NaN makes them false. A NaN element, or a NaN low level,
    // fails lo <= x and takes the low value; a NaN high level never selects the high value.
    const bool keepLow = lo <= x, above = hi < x;
    // Works on bit patterns, because the two replacements can overlap. With lo = 5, hi = 1 and x =
    // 3, both tests select: x is below lo and above hi, so the result is loV | hiV and x itself
    // drops out. When lo <= hi at most one term is non-zero and the rule is an ordinary two-sided
    // clamp to given values.
    const U r = U((keepLow ? 0 : bits(loV)) | (above ? bits(hiV) : 0) | (keepLow && !above ? bits(x) : 0));
    T out;
    std::memcpy(&out, &r, sizeof(T));
    return out;
}

// Fills one ThresholdKernels row by pasting the level onto the function names. The order must
// follow the struct's members: neighbours such as the less-than and greater-than forms of one type
// share a signature, so a swap would compile and the wrong kernel would be tested.
#define TVX_THRESHOLD_SET(L)                                                                                        \
    {                                                                                                               \
        L == 5 ? 5 : 6, dspThresholdKernel_s16_L##L, dspThresholdKernel_f64_L##L, dspThresholdKernel_cs16_L##L,    \
            dspThresholdKernel_c64_L##L, dspThresholdKernel_c32_L##L, dspThresholdInPlaceKernel_c32_L##L,          \
            dspThresholdLessAbsKernel_s16_L##L, dspThresholdGreaterAbsKernel_s16_L##L,                             \
            dspThresholdLessAbsKernel_f32_L##L, dspThresholdLowHighKernel_f64_L##L,                                \
            dspThresholdLowHighKernel_s32_L##L, dspThresholdLessValKernel_c32_L##L,                                \
            dspThresholdGreaterValKernel_c32_L##L, dspThresholdLessValKernel_cs16_L##L,                            \
            dspThresholdLessValInPlaceKernel_c64_L##L, dspThresholdLessValKernel_c64_L##L,                         \
            dspThresholdLowHighInPlaceKernel_f32_L##L                                                              \
    }

struct ThresholdKernels {
    int level;
    // The last argument selects the operation, and its codes differ between types. The tests use 0
    // for less-than everywhere, 3 or 4 for greater-than in s16, 4 for greater-than in f64, and 1
    // for greater-than in cs16 and c32, while 4 means less-than in c32. The level comes first, by
    // value for integers and by pointer for floating-point types.
    void (*s16)(int32_t, const int16_t*, int16_t*, int32_t, int32_t);
    void (*f64)(const double*, const double*, double*, int32_t, int32_t);
    void (*cs16)(int32_t, const int16_t*, int16_t*, int32_t, int32_t);
    void (*c64)(const double*, const double*, double*, int32_t, int32_t);
    void (*c32)(const float*, const float*, float*, int32_t, int32_t);
    void (*c32InPlace)(const float*, float*, int32_t, int32_t);
    void (*lessAbsS16)(const int16_t*, int16_t*, int32_t, int32_t);
    void (*greaterAbsS16)(const int16_t*, int16_t*, int32_t, int32_t);
    void (*lessAbsF32)(const float*, float*, int32_t, const float*);
    // The four pointers or values after the length are the low level, the low replacement, the
    // high level and the high replacement, in that order. All have one type, so exchanging two of
    // them would compile unnoticed.
    void (*lowHighF64)(const double*, double*, int32_t, const double*, const double*, const double*, const double*);
    void (*lowHighS32)(const int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
    void (*lessValC32)(const float*, float*, int32_t, const float*, const float*);
    void (*greaterValC32)(const float*, float*, int32_t, const float*, const float*);
    void (*lessValCs16)(const int16_t*, int16_t*, int32_t, int32_t, const int16_t*);
    void (*lessValInPlaceC64)(double*, int32_t, const double*, const double*);
    void (*lessValC64)(const double*, double*, int32_t, const double*, const double*);
    void (*lowHighInPlaceF32)(float*, int32_t, const float*, const float*, const float*, const float*);
};
const ThresholdKernels kThresholdKernels[] = {TVX_THRESHOLD_SET(5), TVX_THRESHOLD_SET(6)};

TEST(DspOtherThresholds, FixedCases) {
    for (const ThresholdKernels& tk : kThresholdKernels) {
        if (!dspLevelSupported(tk.level)) continue;
        int16_t o16[8];
        // cs16 magnitude threshold with level 100.
        const int16_t g[] = {300, 400, -300, 400, 60, 80};
        // Elements longer than 100 keep their direction and are shortened to 100: (300, 400) has
        // magnitude 500, so its factor is 0.2 and the result is (60, 80). The last pair has
        // magnitude exactly 100 and must stay as it is.
        tk.cs16(100, g, o16, 3, 1);
        const int16_t gWant[] = {60, 80, -60, 80, 60, 80};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(o16[k], gWant[k]) << k;
        const int16_t l[] = {3, 4, 1, 1, -1, 1, 0, 0};
        // Less-than mode lengthens short elements to 100: (3, 4) is multiplied by 20, and (1, 1)
        // by 70.7, which rounds to 71 in each part. (0, 0) has no direction, so the level goes to
        // the real part.
        tk.cs16(100, l, o16, 4, 0);
        const int16_t lWant[] = {60, 80, 71, 71, -71, 71, 100, 0};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(o16[k], lWant[k]) << k;
        const int16_t w[] = {-32768, -32768};
        // The squared magnitude here is 2^31, which read as a signed 32-bit integer is negative.
        // The element must still count as above 30000 and shrink to 30000 / sqrt(2) = 21213.2 in
        // each part, with its signs kept.
        tk.cs16(30000, w, o16, 1, 1);
        EXPECT_EQ(o16[0], -21213);
        EXPECT_EQ(o16[1], -21213);
        // A level of zero in less-than mode selects nothing, not even the
        // element whose squared magnitude does not fit 32 bits.
        tk.cs16(0, w, o16, 1, 0);
        EXPECT_EQ(o16[0], -32768);
        // c64 less-than with level 2.
        const double two = 2.0, c[] = {0.0, 0.0, 0.5, 0.0, 3.0, 4.0};
        double o64[6];
        tk.c64(&two, c, o64, 3, 0);
        EXPECT_EQ(o64[0], 2.0);
        EXPECT_EQ(o64[1], 0.0);
        EXPECT_EQ(o64[2], 2.0);
        EXPECT_EQ(o64[3], 0.0);
        EXPECT_EQ(o64[4], 3.0);
        EXPECT_EQ(o64[5], 4.0);
        // Absolute-value thresholds.
        const int16_t a[] = {-3, 0, 3, -7, 6, 5, -5};
        // Integers nearer to zero than 5 move out to 5 on their own side, and zero counts as
        // positive. The 5 and -5 at the end lie on the level and stay.
        tk.lessAbsS16(a, o16, 7, 5);
        const int16_t laWant[] = {-5, 5, 5, -7, 6, 5, -5};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(o16[k], laWant[k]) << k;
        const int16_t b[] = {-7, 7, 3};
        tk.greaterAbsS16(b, o16, 3, 5);
        EXPECT_EQ(o16[0], -5);
        EXPECT_EQ(o16[1], 5);
        EXPECT_EQ(o16[2], 3);
        const float one = 1.0f, fa[] = {-0.5f, 0.0f, -0.0f, 2.0f, 1.0f};
        float of[5];
        // The sign is taken from the sign bit, not from a comparison with zero: -0.0 becomes -1,
        // while 0.0 becomes 1. The integer form above has no negative zero to tell apart.
        tk.lessAbsF32(fa, of, 5, &one);
        EXPECT_EQ(of[0], -1.0f);
        EXPECT_EQ(of[1], 1.0f);
        EXPECT_EQ(of[2], -1.0f);
        EXPECT_EQ(of[3], 2.0f);
        EXPECT_EQ(of[4], 1.0f);
        // Modes: op 4 is greater-than for s16 but less-than for c32.
        const int16_t s[] = {-10, 0, 10};
        tk.s16(0, s, o16, 3, 4);
        EXPECT_EQ(o16[0], -10);
        EXPECT_EQ(o16[2], 0);
        const float lv = 2.0f, cf[] = {0.1f, 0.0f, 5.0f, 0.0f};
        float oc[4];
        tk.c32(&lv, cf, oc, 2, 4);
        EXPECT_NEAR(oc[0], 2.0f, 1e-5f);
        EXPECT_EQ(oc[2], 5.0f);
        // f64 one-sided: NaN becomes the level.
        const double lev = 1.0, fd[] = {NAN, 1.0, 0.5, 3.0};
        double od[4];
        tk.f64(&lev, fd, od, 4, 0);
        EXPECT_EQ(od[0], 1.0);
        EXPECT_EQ(od[2], 1.0);
        EXPECT_EQ(od[3], 3.0);
    }
}

// Two-sided kernels with unordered or inverted levels combine their terms
// bit by bit: an element both below low and above high gets the OR of both
// values.
TEST(DspOtherThresholds, TwoSidedCombinesTheReplacementValues) {
    for (const ThresholdKernels& tk : kThresholdKernels) {
        if (!dspLevelSupported(tk.level)) continue;
        const double lowV = 1.5, highV = -1e300, nan = NAN, lo1 = 5.0, hi1 = 1.0;
        const double x[] = {0.0, 3.0, 6.0, NAN};
        double o[4];
        // Variant 0 has inverted levels, so x = 3 is both below 5 and above 1 and gets both values
        // combined. In variant 1 the NaN low level makes every element take the low value, also
        // combined with the high one where x exceeds 1. In variant 2 the NaN high level leaves
        // only the low side active.
        for (int variant = 0; variant < 3; ++variant) {
            const double* lo = variant == 1 ? &nan : &lo1;
            const double* hi = variant == 2 ? &nan : &hi1;
            tk.lowHighF64(x, o, 4, lo, &lowV, hi, &highV);
            for (int k = 0; k < 4; ++k) {
                // Compares bytes because the OR of two doubles can be any pattern, NaN included,
                // and a NaN would fail an ordinary equality even when correct.
                const double want = lowHighRule(x[k], *lo, lowV, *hi, highV);
                EXPECT_EQ(std::memcmp(&o[k], &want, 8), 0) << variant << " " << k;
            }
        }
        const int32_t xi[] = {0, 3, 6};
        int32_t oi[3];
        tk.lowHighS32(xi, oi, 3, 5, 0x0F0F0F0F, 1, 0x70707070);
        EXPECT_EQ(oi[0], 0x0F0F0F0F);
        EXPECT_EQ(oi[1], 0x7F7F7F7F);
        EXPECT_EQ(oi[2], 0x70707070);
        float f[] = {0.0f, 2.0f, NAN};
        const float lo = 1.0f, loV = -4.0f, hi = 1.5f, hiV = 4.0f;
        // 0.0 is below 1 and becomes -4; 2.0 passes the low test and exceeds 1.5, so it becomes 4;
        // NaN fails the low test and takes the low value.
        tk.lowHighInPlaceF32(f, 3, &lo, &loV, &hi, &hiV);
        EXPECT_EQ(f[0], -4.0f);
        EXPECT_EQ(f[1], 4.0f);
        EXPECT_EQ(f[2], -4.0f);
    }
}

// The complex float magnitude threshold against a double reference: scaled
// elements reach the level within the estimate's bound, others stay (in the
// bound of the group's factor where their group was scaled); in-place and
// out-of-place forms agree; value kernels replace only what their test picks.
// The estimate's bound, for any estimate r = (1 + e) / sqrt(m) with |e| <=
// E = 1.5 * 2^-12: (r t / 2) (3 - m r r) = t / sqrt(m) (1 - 3/2 e^2 - 1/2 e^3),
// the roundings of r t / 2, m r, m r r (against 1), 3 - m r r and the factor
// add at most 4u (u = 2^-24), m (a float sum of squares) 2u, halved by the
// root, and the scaled parts u: 3/2 E^2 + 6u = 5.6e-7, within 1e-6.
TEST(DspOtherThresholds, ComplexFloatMagnitudeAndValues) {
    TestRng rng(222);
    for (const ThresholdKernels& tk : kThresholdKernels) {
        if (!dspLevelSupported(tk.level)) continue;
        for (int64_t n : {1, 2, 3, 4, 5, 7, 9, 33}) {
            for (int off : {0, 8}) {
                for (int op : {0, 1}) {
                    const float level = 3.0f;
                    std::vector<float> v(static_cast<size_t>(2 * n));
                    // One component in eight is zero, so some pairs are (0, 0). Those have no
                    // direction and go through the separate branch of the check below.
                    for (float& x : v) x = rng.below(8) ? float(rng.uniform(-5.0, 5.0)) : 0.0f;
                    if (n > 2) v[2] = v[3] = 1e25f;  // an element whose squared magnitude overflows
                    Guarded<float> src(v, off), out(2 * n, off);
                    tk.c32(&level, src.data(), out.data(), int32_t(n), op);
                    Guarded<float> inPlace(v, off);
                    tk.c32InPlace(&level, inPlace.data(), int32_t(n), op);
                    ASSERT_TRUE(out.guardsIntact() && inPlace.guardsIntact());
                    ASSERT_TRUE(sameBits(out.values(), inPlace.values())) << "n=" << n << " op " << op;
                    for (int64_t i = 0; i < n; ++i) {
                        const double re = v[size_t(2 * i)], im = v[size_t(2 * i + 1)];
                        const double m = re * re + im * im;
                        const float l2 = level * level;
                        const float mf = float(re) * float(re) + float(im) * float(im);
                        // Selection is judged on squares formed in float, not on the double m, so
                        // that an element close to the level falls on the side float arithmetic
                        // puts it. The overflowing element has an infinite mf: greater-than mode
                        // selects it and must still bring it to magnitude 3, and less-than mode
                        // leaves it. The negated comparison would also select a NaN magnitude.
                        const bool sel = op == 1 ? l2 < mf : !(l2 <= mf);
                        const double gr = out.get(2 * i), gi = out.get(2 * i + 1);
                        if (sel && !(op == 0 && m == 0.0)) {
                            ASSERT_NEAR(std::sqrt(gr * gr + gi * gi), 3.0, 3.0 * 1e-6) << "n=" << n << " " << i;
                        } else if (sel) {
                            ASSERT_NEAR(gr, 3.0, 1e-6);
                            ASSERT_EQ(gi, 0.0);
                        } else {
                            // The tolerance is relative to each component, so a component that was
                            // zero must still be zero. Larger ones may move by one part in a
                            // million, because a group with one selected element can multiply its
                            // other elements by a factor that is only nearly 1.
                            ASSERT_NEAR(gr, re, std::fabs(re) * 1e-6);
                            ASSERT_NEAR(gi, im, std::fabs(im) * 1e-6);
                        }
                    }
                }
            }
        }
        // Value kernels: neighbours judged apart; NaN rules.
        const float lvl = 1.0f, val[2] = {9.0f, -9.0f};
        const float in[] = {0.5f, 0.0f, 2.0f, 0.0f, NAN, 0.0f};
        float o[6];
        // The magnitude 0.5 is below 1 and the whole pair is replaced, both parts, while its
        // neighbour 2 stays. A NaN magnitude is kept by the less-than form and replaced by the
        // greater-than form below. The real-valued f64 and f32 value kernels do the reverse in
        // less-than mode, so the two rules must not be merged.
        tk.lessValC32(in, o, 3, &lvl, val);
        EXPECT_EQ(o[0], 9.0f);
        EXPECT_EQ(o[1], -9.0f);
        EXPECT_EQ(o[2], 2.0f);
        EXPECT_TRUE(std::isnan(o[4]));
        tk.greaterValC32(in, o, 3, &lvl, val);
        EXPECT_EQ(o[0], 0.5f);
        EXPECT_EQ(o[2], 9.0f);
        EXPECT_EQ(o[4], 9.0f);
        const int16_t cin[] = {0, 1, 5, 5}, cval[2] = {7, -7};
        int16_t co[4];
        tk.lessValCs16(cin, co, 2, 2, cval);
        EXPECT_EQ(co[0], 7);
        EXPECT_EQ(co[1], -7);
        EXPECT_EQ(co[2], 5);
        const double dl = 1.0, dv[2] = {4.0, 4.0};
        double din[] = {0.5, 0.5, 3.0, 0.0};
        double dout[4];
        tk.lessValC64(din, dout, 2, &dl, dv);
        // Has to follow the out-of-place call, because it overwrites din, the input of both. (0.5,
        // 0.5) has magnitude 0.71 and is replaced; (3, 0) stays.
        tk.lessValInPlaceC64(din, 2, &dl, dv);
        EXPECT_EQ(std::memcmp(din, dout, sizeof din), 0);
        EXPECT_EQ(din[0], 4.0);
        EXPECT_EQ(din[2], 3.0);
    }
}

// The element-wise kernels against their rules written per element, at
// every length to 40, every element offset within 16 bytes, in place and
// not, with guard bytes; levels out of order for the two-sided kernels.
#define TVX_SIMPLE_SET(L)                                                                                         \
    {                                                                                                             \
        L, dspThresholdKernel_s16_L##L, dspThresholdLessValKernel_s16_L##L, dspThresholdGreaterValKernel_s16_L##L, \
            dspThresholdLowHighKernel_s16_L##L, dspThresholdLessAbsKernel_s16_L##L,                               \
            dspThresholdGreaterAbsKernel_s16_L##L, dspThresholdLessKernel_s32_L##L,                               \
            dspThresholdGreaterKernel_s32_L##L, dspThresholdLessInPlaceKernel_s32_L##L,                           \
            dspThresholdGreaterInPlaceKernel_s32_L##L, dspThresholdLowHighKernel_s32_L##L,                        \
            dspThresholdLessAbsKernel_s32_L##L, dspThresholdGreaterAbsKernel_s32_L##L,                            \
            dspThresholdKernel_f64_L##L, dspThresholdInPlaceKernel_f64_L##L, dspThresholdLessValKernel_f64_L##L,  \
            dspThresholdGreaterValKernel_f64_L##L, dspThresholdLowHighKernel_f64_L##L,                            \
            dspThresholdLessAbsKernel_f64_L##L, dspThresholdLessValKernel_f32_L##L,                               \
            dspThresholdLessAbsKernel_f32_L##L, dspThresholdLowHighInPlaceKernel_f32_L##L                         \
    }
// A second table of kernels, filled in member order by TVX_SIMPLE_SET, for those whose result
// depends on one element alone. Some in-place entries have a different signature from their
// out-of-place partner, so the test chooses between them by comparing source and destination
// pointers.
struct SimpleThresholds {
    int level;
    void (*s16)(int32_t, const int16_t*, int16_t*, int32_t, int32_t);
    void (*lessValS16)(const int16_t*, int16_t*, int32_t, int32_t, int32_t);
    void (*greaterValS16)(const int16_t*, int16_t*, int32_t, int32_t, int32_t);
    void (*lowHighS16)(const int16_t*, int16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
    void (*lessAbsS16)(const int16_t*, int16_t*, int32_t, int32_t);
    void (*greaterAbsS16)(const int16_t*, int16_t*, int32_t, int32_t);
    void (*lessS32)(const int32_t*, int32_t*, int32_t, int32_t);
    void (*greaterS32)(const int32_t*, int32_t*, int32_t, int32_t);
    void (*lessInPlaceS32)(int32_t*, int32_t, int32_t);
    void (*greaterInPlaceS32)(int32_t*, int32_t, int32_t);
    void (*lowHighS32)(const int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
    void (*lessAbsS32)(const int32_t*, int32_t*, int32_t, int32_t);
    void (*greaterAbsS32)(const int32_t*, int32_t*, int32_t, int32_t);
    void (*f64)(const double*, const double*, double*, int32_t, int32_t);
    void (*f64InPlace)(const double*, double*, int32_t, int32_t);
    void (*lessValF64)(const double*, double*, int32_t, const double*, const double*);
    void (*greaterValF64)(const double*, double*, int32_t, const double*, const double*);
    void (*lowHighF64)(const double*, double*, int32_t, const double*, const double*, const double*, const double*);
    void (*lessAbsF64)(const double*, double*, int32_t, const double*);
    void (*lessValF32)(const float*, float*, int32_t, const float*, const float*);
    void (*lessAbsF32)(const float*, float*, int32_t, const float*);
    void (*lowHighInPlaceF32)(float*, int32_t, const float*, const float*, const float*, const float*);
};
const SimpleThresholds kSimpleThresholds[] = {TVX_SIMPLE_SET(5), TVX_SIMPLE_SET(6)};

// Values closer to zero than l move out to l or -l on their own side. The work is done in 64 bits
// because -l does not exist in T when l is the smallest value. For l = 5, 3 becomes 5 and -3
// becomes -5. A negative l changes nothing: with l = -7, x = -3 gives min(-3, 7) = -3.
template <class T>
T lessAbsIntRule(T x, T l) {
    const int64_t v = x >= 0 ? std::max<int64_t>(x, l) : std::min<int64_t>(x, -int64_t(l));
    return T(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
// Limits x to the range -l..l, applying the upper limit first. That order matters for a negative
// l: with l = -7, min(x, -7) is then raised to 7, so every element becomes 7. With l = -32768 the
// result is 32768, which the final clamp brings to 32767.
template <class T>
T greaterAbsIntRule(T x, T l) {
    const int64_t v = std::max<int64_t>(std::min<int64_t>(x, l), -int64_t(l));
    return T(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
// NaN is replaced like a small value and keeps its sign, as does -0.0, which becomes -l. The tests
// call it only with l > 0, so it says nothing about negative levels.
template <class T>
T lessAbsFloatRule(T x, T l) {
    return (std::fabs(x) < l || std::isnan(x)) ? std::copysign(l, x) : x;
}

// Runs `kernel(src, dst, n)` on guarded buffers (or in place) and compares
// every element with `rule` bit for bit.
template <class T, class K, class R>
void checkElementwise(const char* what, int level, TestRng& rng, std::vector<T> (*gen)(TestRng&, int64_t), K kernel,
                      R rule) {
    for (int64_t n = 1; n <= 40; ++n) {
        for (int off = 0; off < 16; off += int(sizeof(T))) {
            const std::vector<T> v = gen(rng, n);
            const bool inPlace = rng.below(3) == 0;
            // The output offset is drawn apart from the input's, in steps of 4 bytes, so source
            // and destination need not share an alignment: off = 12 with a draw of 2 gives (12 +
            // 8) % 16 = 4.
            Guarded<T> src(v, off), out(n, (off + 4 * int(rng.below(4))) % 16);
            // Passing the source as destination is also the signal to the caller's lambda, which
            // compares the two pointers and calls a separate in-place kernel where one exists.
            T* dst = inPlace ? src.data() : out.data();
            kernel(src.data(), dst, int32_t(n));
            for (int64_t i = 0; i < n; ++i) {
                const T got = inPlace ? src.get(i) : out.get(i);
                // The rule reads v, the untouched copy, because after an in-place call the source
                // buffer already holds results.
                const T want = rule(v[size_t(i)]);
                // Bytes are compared, so a kernel that returns 0.0 for -0.0, or a different NaN
                // from the one the rule passes through, fails although == could not see the first
                // and would always reject the second.
                ASSERT_EQ(std::memcmp(&got, &want, sizeof(T)), 0)
                    << what << " L" << level << " n=" << n << " +" << off << " element " << i << ": " << +got
                    << " expected " << +want << " for " << +v[size_t(i)];
            }
            ASSERT_TRUE(src.guardsIntact() && out.guardsIntact()) << what;
            if (!inPlace) {
                ASSERT_TRUE(sameBits(src.values(), v)) << what;
            }
        }
    }
}

// Three in four values lie within 100 of zero, close to the levels 0, 5 and -7, so both sides of
// each comparison are well filled. The rest cover the full 16-bit range and give the extreme
// levels something to act on.
std::vector<int16_t> genS16(TestRng& rng, int64_t n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int16_t& x : v) x = rng.below(4) ? int16_t(int(rng.below(201)) - 100) : int16_t(rng.bits());
    return v;
}
// About one value in 32 is INT32_MIN, which has no positive counterpart: negating it in 32 bits
// gives itself again. The absolute-value kernels must still treat it as the most negative number.
std::vector<int32_t> genS32(TestRng& rng, int64_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t& x : v) x = rng.below(4) ? int32_t(rng.below(201)) - 100 : rng.below(8) ? int32_t(rng.bits()) : INT32_MIN;
    return v;
}
// NaN, both zeros and negative infinity take a third of the draws between them. The rest lie
// within 3 of zero, so that the levels 0, 1.5 and -2, and the high levels one above them, all fall
// inside the data.
std::vector<double> genF64(TestRng& rng, int64_t n) {
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) {
        const uint32_t k = rng.below(12);
        x = k == 0 ? NAN : k == 1 ? -0.0 : k == 2 ? 0.0 : k == 3 ? -INFINITY : rng.uniform(-3.0, 3.0);
    }
    return v;
}
std::vector<float> genF32(TestRng& rng, int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        const uint32_t k = rng.below(12);
        x = k == 0 ? NAN : k == 1 ? -0.0f : k == 2 ? 0.0f : k == 3 ? INFINITY : float(rng.uniform(-3.0, 3.0));
    }
    return v;
}

TEST(DspOtherThresholds, ElementwiseKernelsFollowTheirRules) {
    TestRng rng(2222);
    for (const SimpleThresholds& k : kSimpleThresholds) {
        if (!dspLevelSupported(k.level)) continue;
        const int L = k.level;
        for (int16_t l : {int16_t(0), int16_t(5), int16_t(-7), int16_t(32767), int16_t(-32768)}) {
            const int16_t val = int16_t(rng.bits());
            checkElementwise<int16_t>("s16 less", L, rng, genS16, [&](const int16_t* s, int16_t* d, int32_t n) { k.s16(l, s, d, n, 0); },
                                      [&](int16_t x) { return x < l ? l : x; });
            checkElementwise<int16_t>("s16 greater", L, rng, genS16, [&](const int16_t* s, int16_t* d, int32_t n) { k.s16(l, s, d, n, 3); },
                                      [&](int16_t x) { return x > l ? l : x; });
            checkElementwise<int16_t>("s16 less value", L, rng, genS16,
                                      [&](const int16_t* s, int16_t* d, int32_t n) { k.lessValS16(s, d, n, l, val); },
                                      [&](int16_t x) { return x < l ? val : x; });
            checkElementwise<int16_t>("s16 greater value", L, rng, genS16,
                                      [&](const int16_t* s, int16_t* d, int32_t n) { k.greaterValS16(s, d, n, l, val); },
                                      [&](int16_t x) { return x > l ? val : x; });
            const int16_t hi = int16_t(l + 20);  // may wrap below l: inverted levels
            // For l = 32767 the sum 32787 narrows to -32749, far below l. An element of 0 is then
            // below the low level and above the high one, and the expected result is 111 | -222 =
            // -145.
            checkElementwise<int16_t>("s16 low-high", L, rng, genS16,
                                      [&](const int16_t* s, int16_t* d, int32_t n) { k.lowHighS16(s, d, n, l, 111, hi, -222); },
                                      [&](int16_t x) { return lowHighRule<int16_t>(x, l, 111, hi, -222); });
            checkElementwise<int16_t>("s16 less abs", L, rng, genS16,
                                      [&](const int16_t* s, int16_t* d, int32_t n) { k.lessAbsS16(s, d, n, l); },
                                      [&](int16_t x) { return lessAbsIntRule<int16_t>(x, l); });
            checkElementwise<int16_t>("s16 greater abs", L, rng, genS16,
                                      [&](const int16_t* s, int16_t* d, int32_t n) { k.greaterAbsS16(s, d, n, l); },
                                      [&](int16_t x) { return greaterAbsIntRule<int16_t>(x, l); });
        }
        for (int32_t l : {0, 9, -40, INT32_MAX, INT32_MIN}) {
            checkElementwise<int32_t>("s32 less", L, rng, genS32, [&](const int32_t* s, int32_t* d, int32_t n) {
                if (s == d) k.lessInPlaceS32(d, n, l); else k.lessS32(s, d, n, l);
            }, [&](int32_t x) { return x < l ? l : x; });
            checkElementwise<int32_t>("s32 greater", L, rng, genS32, [&](const int32_t* s, int32_t* d, int32_t n) {
                if (s == d) k.greaterInPlaceS32(d, n, l); else k.greaterS32(s, d, n, l);
            }, [&](int32_t x) { return x > l ? l : x; });
            // Added as unsigned, because INT32_MAX + 50 overflows a signed integer, which is
            // undefined. It wraps to -2147483599, which again gives inverted levels on purpose.
            const int32_t hi = int32_t(uint32_t(l) + 50u);
            checkElementwise<int32_t>("s32 low-high", L, rng, genS32,
                                      [&](const int32_t* s, int32_t* d, int32_t n) { k.lowHighS32(s, d, n, l, 7, hi, -7); },
                                      [&](int32_t x) { return lowHighRule<int32_t>(x, l, 7, hi, -7); });
            checkElementwise<int32_t>("s32 less abs", L, rng, genS32,
                                      [&](const int32_t* s, int32_t* d, int32_t n) { k.lessAbsS32(s, d, n, l); },
                                      [&](int32_t x) { return lessAbsIntRule<int32_t>(x, l); });
            checkElementwise<int32_t>("s32 greater abs", L, rng, genS32,
                                      [&](const int32_t* s, int32_t* d, int32_t n) { k.greaterAbsS32(s, d, n, l); },
                                      [&](int32_t x) { return greaterAbsIntRule<int32_t>(x, l); });
        }
        for (double l : {0.0, 1.5, -2.0}) {
            const double val = -99.0, lo = l, hi = l + 1.0, loV = 10.0, hiV = -10.0;
            // The rule is written as x > l ? x : l because the other form, x < l ? l : x, differs
            // where the comparison is by bits: this one turns NaN into the level, and with l = 0.0
            // it turns -0.0 into 0.0. The greater-than rule below is built the same way, so there
            // too NaN becomes the level.
            checkElementwise<double>("f64 less", L, rng, genF64, [&](const double* s, double* d, int32_t n) {
                if (s == d) k.f64InPlace(&l, d, n, 0); else k.f64(&l, s, d, n, 0);
            }, [&](double x) { return x > l ? x : l; });
            checkElementwise<double>("f64 greater", L, rng, genF64, [&](const double* s, double* d, int32_t n) { k.f64(&l, s, d, n, 4); },
                                     [&](double x) { return x < l ? x : l; });
            // In less-than mode a NaN counts as below the level and is replaced. The greater-than
            // form that follows leaves it alone, since NaN > l is false.
            checkElementwise<double>("f64 less value", L, rng, genF64,
                                     [&](const double* s, double* d, int32_t n) { k.lessValF64(s, d, n, &l, &val); },
                                     [&](double x) { return x < l || std::isnan(x) ? val : x; });
            checkElementwise<double>("f64 greater value", L, rng, genF64,
                                     [&](const double* s, double* d, int32_t n) { k.greaterValF64(s, d, n, &l, &val); },
                                     [&](double x) { return x > l ? val : x; });
            checkElementwise<double>("f64 low-high", L, rng, genF64,
                                     [&](const double* s, double* d, int32_t n) { k.lowHighF64(s, d, n, &lo, &loV, &hi, &hiV); },
                                     [&](double x) { return lowHighRule(x, lo, loV, hi, hiV); });
            if (l > 0) {
                checkElementwise<double>("f64 less abs", L, rng, genF64,
                                         [&](const double* s, double* d, int32_t n) { k.lessAbsF64(s, d, n, &l); },
                                         [&](double x) { return lessAbsFloatRule(x, l); });
            }
            const float lf = float(l), vf = 7.0f, lof = lf, hif = lf + 1.0f, lvf = -5.0f, hvf = 5.0f;
            checkElementwise<float>("f32 less value", L, rng, genF32,
                                    [&](const float* s, float* d, int32_t n) { k.lessValF32(s, d, n, &lf, &vf); },
                                    [&](float x) { return x < lf || std::isnan(x) ? vf : x; });
            if (lf > 0) {
                checkElementwise<float>("f32 less abs", L, rng, genF32,
                                        [&](const float* s, float* d, int32_t n) { k.lessAbsF32(s, d, n, &lf); },
                                        [&](float x) { return lessAbsFloatRule(x, lf); });
            }
            checkElementwise<float>("f32 low-high in place", L, rng, genF32, [&](const float* s, float* d, int32_t n) {
                // This kernel exists only in place, so when a separate output was asked for, the
                // input is copied there first and then worked on.
                if (s != d) std::memcpy(d, s, size_t(n) * 4);
                k.lowHighInPlaceF32(d, n, &lof, &lvf, &hif, &hvf);
            }, [&](float x) { return lowHighRule(x, lof, lvf, hif, hvf); });
        }
    }
}

// ---------------------------------------------------------------------------
// Integer division (levels 2-3, 5, 6).

struct IntDivKernels {
    // In the functions that divide by a vector, the divisors come first and the dividends second,
    // and the return value is non-zero when a divisor was zero. The constant forms take the
    // dividends first, then the divisor, and return nothing; they are called here with non-zero
    // divisors only.
    int level;
    int32_t (*s16)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
    int32_t (*cs16)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
    int32_t (*u8)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
    void (*constS16)(const int16_t*, int32_t, int16_t*, int32_t, int32_t);
    void (*constCs16)(const int16_t*, int32_t, int16_t*, int32_t, int32_t);
    void (*constU8)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t);
    // One constant dividend over a vector of divisors, so the roles are the reverse of the other
    // constant forms. It takes no scale, and its zero flag works like that of the vector forms.
    int32_t (*u16)(const uint16_t*, int32_t, uint16_t*, int32_t);
    int32_t (*s32)(const int32_t*, const int32_t*, int32_t*, int32_t, int32_t);
    int32_t (*s32s16)(const int16_t*, const int32_t*, int16_t*, int32_t, int32_t);
};
// A null entry marks a form that has no copy at that level: 32-bit dividends at levels 2 and 3,
// and the constant 8-bit divisor at level 6. The tests ask before calling them.
const IntDivKernels kIntDivKernels[] = {
    {2, dspDivScaledKernel_s16_L3, dspDivScaledKernel_cs16_L3, dspDivScaledKernel_u8_L3, dspDivConstScaledKernel_s16_L3,
     dspDivConstScaledKernel_cs16_L3, dspDivConstScaledKernel_u8_L3, dspDivConstByVectorKernel_u16_L3, nullptr, nullptr},
    {5, dspDivScaledKernel_s16_L5, dspDivScaledKernel_cs16_L5, dspDivScaledKernel_u8_L5, dspDivConstScaledKernel_s16_L5,
     dspDivConstScaledKernel_cs16_L5, dspDivConstScaledKernel_u8_L5, dspDivConstByVectorKernel_u16_L5,
     dspDivScaledKernel_s32_L5, dspDivScaledKernel_s32s16_L5},
    {6, dspDivScaledKernel_s16_L6, dspDivScaledKernel_cs16_L6, dspDivScaledKernel_u8_L6, dspDivConstScaledKernel_s16_L6,
     dspDivConstScaledKernel_cs16_L6, nullptr, dspDivConstByVectorKernel_u16_L6, dspDivScaledKernel_s32_L6,
     dspDivScaledKernel_s32s16_L6},
};

// A zero divisor gives the limit on the dividend's side, or 0 for 0 / 0. Otherwise a negative
// divisor moves its sign to the dividend, because roundDiv needs a positive denominator; in 128
// bits even -32768 can be negated. With x = 3, d = 128 and scale -6, 192 / 128 = 1.5 gives 2.
int16_t s16Ref(int16_t x, int16_t d, int scale) {
    if (d == 0) return x > 0 ? 32767 : x < 0 ? -32768 : 0;
    const __int128 num = d < 0 ? -__int128(x) : __int128(x), den = d < 0 ? -__int128(d) : __int128(d);
    return int16_t(sat(roundScaled(num, den, clampScale(scale)), -32768, 32767));
}

// Quotients against exact rational rounding with saturation, over scales
// far beyond the range where the results still change.
TEST(DspIntegerDivision, ExactRoundingAndSaturationForEveryScale) {
    TestRng rng(224);
    const int scales[] = {INT32_MIN, -1000, -70, -40, -31, -30, -17, -16, -7, -6, -5, -1, 0, 1, 2, 8, 15, 16, 17, 40, 200, INT32_MAX};
    for (const IntDivKernels& k : kIntDivKernels) {
        if (!dspLevelSupported(k.level)) continue;
        for (int scale : scales) {
            for (int64_t n : {1, 5, 16, 17, 40}) {
                std::vector<int16_t> d(static_cast<size_t>(2 * n)), x(static_cast<size_t>(2 * n));
                std::vector<uint8_t> du(static_cast<size_t>(n)), xu(static_cast<size_t>(n));
                std::vector<int32_t> x32(static_cast<size_t>(n)), d32(static_cast<size_t>(n));
                std::vector<uint16_t> du16(static_cast<size_t>(n));
                for (size_t i = 0; i < d.size(); ++i) {
                    // One divisor in ten is forced to zero, and most others are at most 20 in
                    // size. Small divisors make exact ties common, which is where a quotient
                    // rounded by way of an estimate goes wrong first.
                    d[i] = rng.below(10) == 0 ? 0 : rng.below(3) ? int16_t(int(rng.below(41)) - 20) : int16_t(rng.bits());
                    x[i] = rng.below(3) ? int16_t(int(rng.below(201)) - 100) : int16_t(rng.bits());
                }
                for (int64_t i = 0; i < n; ++i) {
                    du[size_t(i)] = rng.below(10) == 0 ? 0 : uint8_t(rng.bits());
                    xu[size_t(i)] = uint8_t(rng.bits());
                    x32[size_t(i)] = rng.below(3) ? int32_t(rng.below(2001)) - 1000 : int32_t(rng.bits());
                    d32[size_t(i)] = rng.below(10) == 0 ? 0 : rng.below(2) ? int32_t(rng.below(41)) - 20 : int32_t(rng.bits());
                    du16[size_t(i)] = rng.below(10) == 0 ? 0 : uint16_t(rng.bits());
                }
                Guarded<int16_t> gd(d, 2), gx(x, 6), out(2 * n, 10);
                bool zero = false;
                // Only the first n divisors count, since the real kernel reads n elements from an
                // array filled for n complex pairs. A zero further on must not raise the flag.
                for (int64_t i = 0; i < n; ++i) zero = zero || d[size_t(i)] == 0;
                ASSERT_EQ(k.s16(gd.data(), gx.data(), out.data(), int32_t(n), scale) != 0, zero);
                for (int64_t i = 0; i < n; ++i)
                    ASSERT_EQ(out.get(i), s16Ref(x[size_t(i)], d[size_t(i)], scale))
                        << "L" << k.level << " s16 " << x[size_t(i)] << " / " << d[size_t(i)] << " scale " << scale;
                // Complex 16-bit.
                bool czero = false;
                k.cs16(gd.data(), gx.data(), out.data(), int32_t(n), scale);
                for (int64_t i = 0; i < n; ++i) {
                    // x / d is x times the conjugate of d over |d|^2, which turns each part into
                    // one integer over another. For (3, 4) / (1, 2) that is 11 / 5 and -2 / 5,
                    // giving (2, 0). A zero divisor gives (0, 0) here, not the saturated limits of
                    // the real form.
                    const int64_t dr = d[size_t(2 * i)], di = d[size_t(2 * i + 1)], xr = x[size_t(2 * i)], xi = x[size_t(2 * i + 1)];
                    const int64_t den = dr * dr + di * di;
                    czero = czero || den == 0;
                    const int16_t wr = den ? int16_t(sat(roundScaled(xr * dr + xi * di, den, clampScale(scale)), -32768, 32767)) : 0;
                    const int16_t wi = den ? int16_t(sat(roundScaled(xi * dr - xr * di, den, clampScale(scale)), -32768, 32767)) : 0;
                    ASSERT_EQ(out.get(2 * i), wr) << "L" << k.level << " cs16 scale " << scale;
                    ASSERT_EQ(out.get(2 * i + 1), wi);
                }
                // The kernel runs a second time because whether a zero divisor occurs is known
                // only after the loop above.
                ASSERT_EQ(k.cs16(gd.data(), gx.data(), out.data(), int32_t(n), scale) != 0, czero);
                // Constant divisors (non-zero).
                const int16_t cv = d[0] ? d[0] : int16_t(7);
                k.constS16(gx.data(), cv, out.data(), int32_t(n), scale);
                for (int64_t i = 0; i < n; ++i) ASSERT_EQ(out.get(i), s16Ref(x[size_t(i)], cv, scale)) << "const s16";
                // Zero parts are replaced by -32768, so the divisor is never zero and often has
                // the largest squared magnitude, 2^31, which needs more than a signed 32-bit
                // integer.
                const int16_t cr = d[0] ? d[0] : int16_t(-32768), ci = d[1] ? d[1] : int16_t(-32768);
                // The complex divisor travels in one word, real part in the low half and imaginary
                // part in the high half. The step through uint16_t stops a negative real part from
                // spreading its sign over the upper half: (-1, 2) packs to 0x0002FFFF.
                const int32_t cword = int32_t(uint32_t(uint16_t(cr)) | (uint32_t(uint16_t(ci)) << 16));
                k.constCs16(gx.data(), cword, out.data(), int32_t(n), scale);
                for (int64_t i = 0; i < n; ++i) {
                    const int64_t xr = x[size_t(2 * i)], xi = x[size_t(2 * i + 1)];
                    const int64_t den = int64_t(cr) * cr + int64_t(ci) * ci;
                    ASSERT_EQ(out.get(2 * i), int16_t(sat(roundScaled(xr * cr + xi * ci, den, clampScale(scale)), -32768, 32767)));
                    ASSERT_EQ(out.get(2 * i + 1), int16_t(sat(roundScaled(xi * cr - xr * ci, den, clampScale(scale)), -32768, 32767)));
                }
                ASSERT_TRUE(out.guardsIntact());
                // Unsigned 8 and 16 bits.
                Guarded<uint8_t> gdu(du, 1), gxu(xu, 3), outu(n, 5);
                k.u8(gdu.data(), gxu.data(), outu.data(), int32_t(n), scale);
                for (int64_t i = 0; i < n; ++i) {
                    const uint8_t dd = du[size_t(i)], xx = xu[size_t(i)];
                    // For a zero divisor any positive dividend gives 255 and zero gives 0. The
                    // dividend and divisor are not negative, so only the upper limit can be
                    // reached otherwise.
                    const int64_t want = dd == 0 ? (xx ? 255 : 0) : sat(roundScaled(xx, dd, clampScale(scale)), 0, 255);
                    ASSERT_EQ(outu.get(i), want) << "u8 " << int(xx) << " / " << int(dd) << " scale " << scale;
                }
                if (k.constU8) {
                    const uint8_t cu = du[0] ? du[0] : 3;
                    k.constU8(gxu.data(), cu, outu.data(), int32_t(n), scale);
                    for (int64_t i = 0; i < n; ++i)
                        ASSERT_EQ(outu.get(i), sat(roundScaled(xu[size_t(i)], cu, clampScale(scale)), 0, 255));
                }
                ASSERT_TRUE(outu.guardsIntact());
                // This kernel has no scale argument, so it runs in one pass of the scale loop and
                // is not repeated for the others.
                if (scale == 0) {
                    Guarded<uint16_t> g16(du16, 2), o16(n, 6);
                    const uint16_t value = uint16_t(rng.bits());
                    bool z16 = false;
                    const bool flag = k.u16(g16.data(), value, o16.data(), int32_t(n)) != 0;
                    for (int64_t i = 0; i < n; ++i) {
                        const uint16_t dd = du16[size_t(i)];
                        z16 = z16 || dd == 0;
                        // A zero divisor gives 65535 whatever the dividend, even for 0 / 0, where
                        // the 8-bit kernel gives 0. No saturation is needed elsewhere, as a
                        // quotient never exceeds the dividend.
                        ASSERT_EQ(o16.get(i), dd == 0 ? 65535 : int64_t(roundDiv(value, dd)));
                    }
                    ASSERT_EQ(flag, z16);
                    ASSERT_TRUE(o16.guardsIntact());
                }
                // A scale of at least -21 keeps the scaled dividend a at or below 2^31 * 2^21 =
                // 2^52. A quotient a / b that is not a tie lies at least 1 / (2b) from one, and
                // one rounded double division errs by at most a / (b * 2^53), which is no more
                // than that. So the rounded quotient cannot cross to the wrong side, and the exact
                // reference may be required.
                if (k.s32 && scale >= -21) {
                    // Where one double division decides the rounding exactly.
                    Guarded<int32_t> g32(d32, 4), x32g(x32, 8), o32(n, 12);
                    k.s32(g32.data(), x32g.data(), o32.data(), int32_t(n), scale);
                    for (int64_t i = 0; i < n; ++i) {
                        // Held in 64 bits so that INT32_MIN can be negated when the divisor is
                        // negative.
                        const int64_t dd = d32[size_t(i)], xx = x32[size_t(i)];
                        const int64_t want = dd == 0 ? (xx > 0 ? INT32_MAX : xx < 0 ? INT32_MIN : 0)
                                                     : sat(dd > 0 ? roundScaled(xx, dd, clampScale(scale))
                                                                  : roundScaled(-xx, -dd, clampScale(scale)),
                                                           INT32_MIN, INT32_MAX);
                        ASSERT_EQ(o32.get(i), want) << "s32 " << xx << " / " << dd << " scale " << scale;
                    }
                    Guarded<int16_t> o1616(n, 2);
                    // Takes 16-bit divisors with 32-bit dividends, so saturation is common: a
                    // dividend of 100000 over 1 already exceeds the output.
                    k.s32s16(gd.data(), x32g.data(), o1616.data(), int32_t(n), scale);
                    for (int64_t i = 0; i < n; ++i) {
                        const int64_t dd = d[size_t(i)], xx = x32[size_t(i)];
                        const int64_t want = dd == 0 ? (xx > 0 ? 32767 : xx < 0 ? -32768 : 0)
                                                     : sat(dd > 0 ? roundScaled(xx, dd, clampScale(scale))
                                                                  : roundScaled(-xx, -dd, clampScale(scale)),
                                                           -32768, 32767);
                        ASSERT_EQ(o1616.get(i), want) << "s32s16 " << xx << " / " << dd << " scale " << scale;
                    }
                    ASSERT_TRUE(o32.guardsIntact() && o1616.guardsIntact());
                }
            }
        }
    }
}

TEST(DspIntegerDivision, FixedCases) {
    for (const IntDivKernels& k : kIntDivKernels) {
        if (!dspLevelSupported(k.level)) continue;
        const int16_t d[] = {3, 4, 0, 0, 0}, x[] = {6, -12, 1, -1, 0};
        int16_t o[5];
        EXPECT_NE(k.s16(d, x, o, 5, 0), 0);
        const int16_t want[] = {2, -3, 32767, -32768, 0};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(o[i], want[i]);
        // The first two divisors are 3 and 4, so with the length cut to 2 the flag must be clear:
        // zeros beyond the length do not count.
        EXPECT_EQ(k.s16(d, x, o, 2, 0), 0);
        const int16_t d2[] = {128, 128, 1, 1}, x2[] = {1, 3, 32767, -32768};
        // Scale -6 multiplies by 64: 64 / 128 = 0.5 goes to the even 0 and 192 / 128 = 1.5 to the
        // even 2, while 32767 * 64 and -32768 * 64 saturate at their own ends.
        k.s16(d2, x2, o, 4, -6);
        EXPECT_EQ(o[0], 0);
        EXPECT_EQ(o[1], 2);
        EXPECT_EQ(o[2], 32767);
        EXPECT_EQ(o[3], -32768);
        const uint8_t ud[] = {0, 0, 1}, ux[] = {200, 0, 200};
        uint8_t uo[3];
        k.u8(ud, ux, uo, 3, -1);
        EXPECT_EQ(uo[0], 255);
        EXPECT_EQ(uo[1], 0);
        EXPECT_EQ(uo[2], 255);
        const uint16_t vd[] = {1, 3, 0};
        uint16_t vo[3];
        EXPECT_NE(k.u16(vd, 65535, vo, 3), 0);
        EXPECT_EQ(vo[0], 65535);
        EXPECT_EQ(vo[1], 21845);
        EXPECT_EQ(vo[2], 65535);
        const int16_t cd[] = {1, 2, 0, 0}, cx[] = {3, 4, 5, 5};
        int16_t co[4];
        EXPECT_NE(k.cs16(cd, cx, co, 2, 0), 0);
        EXPECT_EQ(co[0], 2);
        EXPECT_EQ(co[1], 0);
        EXPECT_EQ(co[2], 0);
        EXPECT_EQ(co[3], 0);
        // The same quotient, 2.2 - 0.4i, is now multiplied by 4 before rounding: 8.8 gives 9 and
        // -1.6 gives -2. Scaling the already rounded (2, 0) would have given (8, 0).
        k.cs16(cd, cx, co, 1, -2);
        EXPECT_EQ(co[0], 9);
        EXPECT_EQ(co[1], -2);
        const int16_t cs[] = {5, -5, 32767};
        k.constS16(cs, 2, o, 3, 0);
        // All three are ties: 2.5 goes to 2, -2.5 to -2, and 16383.5 up to 16384, since 16383 is
        // odd.
        EXPECT_EQ(o[0], 2);
        EXPECT_EQ(o[1], -2);
        EXPECT_EQ(o[2], 16384);
        const int16_t cc[] = {3, 5, 32767, 0};
        // The packed divisor 2 is the complex number 2 + 0i, so the parts are 1.5 and 2.5, and
        // both ties go to 2. The next call divides by 1 + 0i.
        k.constCs16(cc, 2, co, 1, 0);
        EXPECT_EQ(co[0], 2);
        EXPECT_EQ(co[1], 2);
        k.constCs16(cc + 2, 1, co, 1, -17);
        EXPECT_EQ(co[0], 32767);
        EXPECT_EQ(co[1], 0);
        if (k.s32) {
            const int32_t sd[] = {1, 0, 0}, sx[] = {1 << 30, 7, -7};
            int32_t so[3];
            EXPECT_NE(k.s32(sd, sx, so, 3, -1), 0);
            // 2^30 times 2 is 2^31, one more than INT32_MAX, the narrowest possible case of
            // saturation.
            EXPECT_EQ(so[0], INT32_MAX);
            EXPECT_EQ(so[1], INT32_MAX);
            EXPECT_EQ(so[2], INT32_MIN);
            const int16_t wd[] = {1, 2};
            const int32_t wx[] = {100000, -100000};
            // The flag stays clear although both results saturate, 100000 to 32767 and -50000 to
            // -32768: it reports zero divisors, not overflow.
            EXPECT_EQ(k.s32s16(wd, wx, o, 2, 0), 0);
            EXPECT_EQ(o[0], 32767);
            EXPECT_EQ(o[1], -32768);
        }
    }
}

// ---------------------------------------------------------------------------
// Floating-point division (levels 5 and 6).

struct FloatDivKernels {
    // Divisors come first and dividends second, as in the integer kernels, and the return value is
    // non-zero when a divisor counts as zero.
    int level;
    int32_t (*f64)(const double*, const double*, double*, int32_t);
    int32_t (*c32)(const float*, const float*, float*, int32_t);
    int32_t (*c64)(const double*, const double*, double*, int32_t);
};
const FloatDivKernels kFloatDivKernels[] = {{5, dspDivKernel_f64_L5, dspDivKernel_c32_L5, dspDivKernel_c64_L5},
                                            {6, dspDivKernel_f64_L6, dspDivKernel_c32_L6, dspDivKernel_c64_L6}};

// Units in the last place between two doubles of one sign.
int64_t ulpsApart(double a, double b) {
    int64_t ia, ib;
    std::memcpy(&ia, &a, 8);
    std::memcpy(&ib, &b, 8);
    // Doubles are stored as sign and magnitude, so negative patterns grow as the value falls.
    // Subtracting from INT64_MIN turns them into a sequence that rises with the value: -0.0
    // becomes 0 and the next double below it becomes -1. Neighbouring doubles then differ by 1.
    if (ia < 0) ia = INT64_MIN - ia;
    if (ib < 0) ib = INT64_MIN - ib;
    return ia > ib ? ia - ib : ib - ia;
}

TEST(DspFloatDivision, DoubleBlocksShareOneDivision) {
    for (const FloatDivKernels& k : kFloatDivKernels) {
        if (!dspLevelSupported(k.level)) continue;
        // Four quotients share one reciprocal, so they need not be correctly rounded: 1 / 10 is
        // expected as 0.10000000000000003 and 1 / 5 as 0.19999999999999996. These exact values
        // depend on the order of the kernel's multiplications, so reordering them would change
        // this table.
        alignas(16) double d[8] = {3, 7, 10, 0.1, 4, 5, 6, 9}, x[8] = {6, 14, 1, 1, 2, 1, 1, 1}, q[9];
        EXPECT_EQ(k.f64(d, x, q, 8), 0);
        const double want[] = {2, 2, 0.10000000000000003, 10, 0.5, 0.19999999999999996, 0.16666666666666663,
                               0.1111111111111111};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(q[i], want[i]) << i;
        // As single elements (first position with dst 8 past a boundary, and
        // among the last ones) the quotients are correctly rounded.
        k.f64(d + 2, x + 2, q + 1, 1);
        EXPECT_EQ(q[1], 0.1);
        k.f64(d + 5, x + 5, q, 2);
        EXPECT_EQ(q[0], 0.2);
        EXPECT_EQ(q[1], 0.16666666666666666);
        // Zero divisors at every position; an infinite divisor divides exactly.
        for (int pos = 0; pos < 8; ++pos) {
            for (int kind = 0; kind < 3; ++kind) {
                alignas(16) double dd[10], xx[10], qq[10];
                for (int i = 0; i < 10; ++i) {
                    dd[i] = 2.0 + i;
                    xx[i] = 1.0;
                }
                dd[9] = INFINITY;
                // The sign of a zero divisor is ignored: 1.0 / -0.0 must give positive infinity,
                // where IEEE division gives the negative one. The dividend alone decides: -1.0
                // gives negative infinity and 0.0 gives NaN.
                dd[pos] = kind == 0 ? -0.0 : 0.0;
                xx[pos] = kind == 0 ? 1.0 : kind == 1 ? -1.0 : 0.0;
                EXPECT_NE(k.f64(dd, xx, qq, 10), 0);
                if (kind == 2) {
                    EXPECT_TRUE(std::isnan(qq[pos]));
                } else {
                    EXPECT_EQ(qq[pos], kind == 0 ? INFINITY : -INFINITY);
                }
                EXPECT_EQ(qq[9], 0.0);
                EXPECT_EQ(k.f64(dd + 1, xx + 1, qq + 1, 1) != 0, pos == 1) << "dst 8 past a boundary";
            }
        }
        // A block whose product of four divisors is normal while one pair
        // product is subnormal, and the largest finite quotient.
        alignas(16) double dm[8] = {0x1p-520, 1, 0x1p500, 1, 0x1p-520, 1, 0x1p500, 1};
        alignas(16) double xm[8] = {0x1p-600, DBL_MAX, 1, 1, 1, 1, 1, 1};
        // The first four divisors multiply to 2^-20, an ordinary number, so their product alone
        // gives no warning. Yet DBL_MAX times its neighbour 2^500 overflows, and the quotient
        // DBL_MAX / 1 must still come out exact.
        EXPECT_EQ(k.f64(dm, xm, q, 8), 0);
        EXPECT_EQ(q[0], 0x1p-80);
        EXPECT_EQ(q[1], DBL_MAX);
        EXPECT_EQ(q[2], 0x1p-500);
        EXPECT_EQ(q[4], 0x1p520);
        alignas(16) double di[8] = {INFINITY, 2, 2, 2, 2, 2, 2, 2}, xi[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        // An infinite divisor makes the shared product infinite and its reciprocal zero, and 0 *
        // infinity would turn the quotients of the block into NaN. Its own quotient must be 0 and
        // its neighbour's 0.5.
        EXPECT_EQ(k.f64(di, xi, q, 8), 0);
        EXPECT_EQ(q[0], 0.0);
        EXPECT_EQ(q[1], 0.5);
    }
}

// Every finite dividend over every finite non-zero divisor gives a quotient
// within a few units in the last place of the correctly rounded one: blocks
// whose pair products are subnormal, and quotients near the largest double,
// included.
TEST(DspFloatDivision, DoubleQuotientsBoundedForAllFiniteInputs) {
    TestRng rng(225);
    for (const FloatDivKernels& k : kFloatDivKernels) {
        if (!dspLevelSupported(k.level)) continue;
        for (int round = 0; round < 300; ++round) {
            const int64_t n = 1 + int64_t(rng.below(40));
            const int off = int(rng.below(2)) * 8;
            std::vector<double> d(static_cast<size_t>(n)), x(static_cast<size_t>(n));
            const int mode = round % 4;
            for (int64_t i = 0; i < n; ++i) {
                if (mode == 0) {  // ordinary
                    d[size_t(i)] = rng.wideD(-60, 60);
                    x[size_t(i)] = rng.wideD(-60, 60);
                } else if (mode == 1) {  // tiny divisors: subnormal pair products
                    d[size_t(i)] = rng.wideD(-540, -500);
                    x[size_t(i)] = rng.wideD(-600, -500);
                } else if (mode == 2) {  // quotients near the top of the range
                    d[size_t(i)] = rng.below(2) ? 1.0 : rng.wideD(-3, 0);
                    // Dividends just below DBL_MAX over a divisor under 1 can overflow, so this
                    // mode mixes quotients that are just finite with infinite ones.
                    x[size_t(i)] = (rng.below(2) ? 1 : -1) * std::nextafter(DBL_MAX, 0.0) / (rng.below(2) ? 1.0 : 1.0000001);
                } else {  // anything finite
                    d[size_t(i)] = rng.wideD(-1074, 1023);
                    x[size_t(i)] = rng.wideD(-1074, 1023);
                }
            }
            Guarded<double> gd(d, off), gx(x, off), out(n, off);
            EXPECT_EQ(k.f64(gd.data(), gx.data(), out.data(), int32_t(n)), 0);
            for (int64_t i = 0; i < n; ++i) {
                const double exact = x[size_t(i)] / d[size_t(i)];
                const double got = out.get(i);
                // Where the true quotient overflows, the kernel must give an infinity of the same
                // sign; a distance in units would mean nothing there.
                if (std::isinf(exact)) {
                    ASSERT_EQ(got, exact) << x[size_t(i)] << " / " << d[size_t(i)];
                    continue;
                }
                // Below the normal range the spacing is fixed at 2^-1074, so the bound is
                // absolute: 2^-1070 is 16 such steps. A relative bound would ask for digits that
                // subnormals do not have.
                if (exact == 0.0 || std::fabs(exact) < DBL_MIN) {
                    ASSERT_LE(std::fabs(got - exact), std::ldexp(1.0, -1070)) << x[size_t(i)] << " / " << d[size_t(i)];
                    continue;
                }
                ASSERT_TRUE(std::isfinite(got)) << x[size_t(i)] << " / " << d[size_t(i)];
                ASSERT_LE(ulpsApart(got, exact), 8) << "L" << k.level << " " << x[size_t(i)] << " / " << d[size_t(i)];
            }
            ASSERT_TRUE(out.guardsIntact());
        }
    }
}

// Complex quotients against long double: within a bound relative to the
// quotient's magnitude (a few units for c64, the refined estimate's bound
// for c32), for all finite inputs the shared or single-precision forms
// cannot carry as well; squared magnitudes of zero give NaN in both parts.
// The c32 bound for any estimate r = (1 + e) / D, |e| <= E = 1.5 * 2^-12:
// r (2 - D r) = (1 - e^2) / D, plus the roundings of D r (near 1, 2^-24)
// and of the product (2^-24); D itself (two squares and a sum) and each
// numerator (two products and a sum, against |a| |b|) err 2u each, and the
// last product u: E^2 + 7u = 5.5e-7 of the magnitude, within 2e-6.
TEST(DspFloatDivision, ComplexQuotients) {
    TestRng rng(7225);
    for (const FloatDivKernels& k : kFloatDivKernels) {
        if (!dspLevelSupported(k.level)) continue;
        for (int round = 0; round < 400; ++round) {
            const int64_t n = 1 + int64_t(rng.below(20));
            const int off = int(rng.below(2)) * 8;
            const bool wide = round % 2 == 1;
            std::vector<double> a(static_cast<size_t>(2 * n)), b(static_cast<size_t>(2 * n));
            std::vector<float> af(static_cast<size_t>(2 * n)), bf(static_cast<size_t>(2 * n));
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = wide ? rng.wideD(-700, 700) : rng.wideD(-20, 20);
                b[i] = wide ? rng.wideD(-700, 700) : rng.wideD(-20, 20);
                af[i] = wide ? rng.wide(-60, 60) : rng.wide(-20, 20);
                bf[i] = wide ? rng.wide(-60, 60) : rng.wide(-20, 20);
            }
            Guarded<double> ga(a, off), gb(b, off), out(2 * n, off);
            EXPECT_EQ(k.c64(ga.data(), gb.data(), out.data(), int32_t(n)), 0);
            Guarded<float> gaf(af, off), gbf(bf, off), outf(2 * n, off);
            EXPECT_EQ(k.c32(gaf.data(), gbf.data(), outf.data(), int32_t(n)), 0);
            for (int64_t i = 0; i < n; ++i) {
                auto ref = [](long double ar, long double ai, long double br, long double bi, long double& qr, long double& qi) {
                    // Dividing the divisor by its larger part keeps both squares at or below 1, so
                    // D lies between 1 and 2. One factor s cancels against the numerator, hence
                    // the single division by s at the end. For (1, 2) over (3, 4): s = 4, D =
                    // 1.5625, and 2.75 / 1.5625 / 4 = 0.44. The divisor must not be zero.
                    const long double s = std::fmax(std::fabs(ar), std::fabs(ai));
                    ar /= s;
                    ai /= s;
                    const long double D = ar * ar + ai * ai;
                    qr = (ar * br + ai * bi) / D / s;
                    qi = (ar * bi - ai * br) / D / s;
                };
                long double qr, qi;
                ref(a[size_t(2 * i)], a[size_t(2 * i + 1)], b[size_t(2 * i)], b[size_t(2 * i + 1)], qr, qi);
                const long double mag = std::sqrt(qr * qr + qi * qi);
                // Quotients near the ends of the double range are left out, since their parts may
                // overflow or lose digits as subnormals. The error is measured against the whole
                // magnitude because one part can cancel to almost nothing while its error stays
                // that of the large products.
                if (mag < 1e300L && mag > 1e-300L) {
                    ASSERT_LE(std::fabs(out.get(2 * i) - qr), mag * 1e-15L) << "c64 " << i;
                    ASSERT_LE(std::fabs(out.get(2 * i + 1) - qi), mag * 1e-15L) << "c64 " << i;
                }
                ref(af[size_t(2 * i)], af[size_t(2 * i + 1)], bf[size_t(2 * i)], bf[size_t(2 * i + 1)], qr, qi);
                const long double magf = std::sqrt(qr * qr + qi * qi);
                if (magf < 1e37L && magf > 1e-37L) {
                    ASSERT_LE(std::fabs(outf.get(2 * i) - qr), magf * 2e-6L) << "c32 " << i << " wide " << wide;
                    ASSERT_LE(std::fabs(outf.get(2 * i + 1) - qi), magf * 2e-6L) << "c32 " << i;
                }
            }
            ASSERT_TRUE(out.guardsIntact() && outf.guardsIntact());
        }
        // Zero divisors, and one whose squared magnitude underflows in float.
        const float fa[] = {0.0f, 0.0f, 1.0f, 0.0f, 1e-30f, 0.0f}, fb[] = {1.0f, 1.0f, 2.0f, 3.0f, 1.0f, 0.0f};
        float fq[6];
        // The third divisor, 1e-30, is not zero, but its square 1e-60 is below the smallest float,
        // so it counts as zero and gives NaN like the first.
        EXPECT_NE(k.c32(fa, fb, fq, 3), 0);
        // Asks for one exact pattern, the quiet NaN with a clear sign bit. An invalid SSE
        // operation such as 0 / 0 produces it with the sign bit set, 0xFFC00000, so passing such a
        // result through would fail.
        EXPECT_EQ(bitsOf(fq[0]), 0x7FC00000u);
        EXPECT_EQ(bitsOf(fq[1]), 0x7FC00000u);
        EXPECT_NEAR(fq[2], 2.0f, 1e-5f);
        EXPECT_NEAR(fq[3], 3.0f, 1e-5f);
        EXPECT_TRUE(std::isnan(fq[4]) && std::isnan(fq[5]));
        const double da[] = {3.0, 4.0, 0.0, 0.0, 3.0, 4.0}, db[] = {1.0, 2.0, 1.0, 1.0, 1.0, 2.0};
        double dq[6];
        // The zero divisor sits between two equal pairs, and both must still give 0.44, so a NaN
        // in one element must not reach its neighbours. For (1, 2) / (3, 4) the parts are 11 / 25
        // and 2 / 25.
        EXPECT_NE(k.c64(da, db, dq, 3), 0);
        EXPECT_NEAR(dq[0], 0.44, 1e-15);
        EXPECT_NEAR(dq[1], 0.08, 1e-15);
        EXPECT_TRUE(std::isnan(dq[2]) && std::isnan(dq[3]));
        EXPECT_NEAR(dq[4], 0.44, 1e-15);
        EXPECT_EQ(k.c64(da, db, dq, 1), 0);
    }
}

}  // namespace
