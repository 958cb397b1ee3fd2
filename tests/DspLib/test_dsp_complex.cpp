// Magnitude and phase of split complex vectors, the two-sided threshold and
// the division of a constant by a vector: every level variant this
// processor runs, against plain scalar references (the processor's own
// scalar reciprocal and reciprocal-square-root estimates where a level
// refines one, which give the bits of the packed estimates) and against
// bounds computed in double precision; over every length to 40 and every
// element offset within 16 bytes, long vectors, in place, with guard bytes
// around the destination and the sources checked unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

#include "DspGuarded.h"
#include "support/EstimateBound.h"
#include "DspLevels.h"
#include "DspLib/Core/DspDispatchComplex.h"
#include "DspLib/Core/DspStatsVariants.h"
#include "DspLib/DspLib.h"

using tvxtest::bitsOf;
using tvxtest::fromBits;
using tvxtest::Guarded;
using tvxtest::hex;
using tvxtest::supportedLevels;
using tvxtest::TestRng;

namespace {

// Checks vector routines by running each supported level's entry in a table of function pointers
// and comparing the output with a scalar model of that level. Shapes supply lengths and byte
// offsets, random inputs are kept in plain vectors, and guarded copies go to the routine, so the
// plain vectors still hold the inputs after an in-place run. Models repeat a level's float steps
// in the same order, because most results are compared bit for bit. Separate tests hold the
// approximate levels to error bounds, pin special values and argument checks, and finally confirm
// that the public calls follow the current level.
struct Shape {
    int64_t n;
    int offDst, offA, offB;
};

// Every length to 40 at every float offset of the destination, then long
// vectors at a few offsets.
std::vector<Shape> shapes(TestRng& rng) {
    // The source offsets are drawn from the generator, so the list differs from call to call and a
    // test that builds it inside its level loop gives each level other offsets. A full run yields
    // 40 * 4 + 3 * 4 = 172 shapes, quick mode 20 * 4 + 12 = 92. No length is zero, which the
    // models and the callers rely on.
    std::vector<Shape> out;
    const int64_t maxShort = tvxtest::quickMode() ? 20 : 40;
    for (int64_t n = 1; n <= maxShort; ++n)
        for (int o = 0; o < 16; o += 4) out.push_back({n, o, int(rng.below(4)) * 4, int(rng.below(4)) * 4});
    // The three offsets of a long vector always differ: for o = 12 the destination is at 12, the
    // first source at 0 and the second at 4. A routine that aligns one pointer therefore still
    // meets unaligned access through the others.
    for (int64_t n : {257, 1000, 4099})
        for (int o : {0, 4, 8, 12}) out.push_back({n, o, (o + 4) % 16, (o + 8) % 16});
    return out;
}

// Ordinary values of many magnitudes with zeros, infinities, subnormals and
// NaNs among them.
float anyFloat(TestRng& rng) {
    static const uint32_t kSpecial[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
                                        0x7FA00005, 0x00000001, 0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0x3F800000};
    // About 85 of 100 draws are ordinary; the remainder pick one special pattern with equal
    // chance, so even short vectors often mix both kinds within one block.
    if (rng.below(100) < 85) return rng.wide(-30, 30);
    return fromBits(kSpecial[rng.below(sizeof kSpecial / sizeof kSpecial[0])]);
}

// The exact bits of this estimate differ between processor makers, so expected values have to be
// computed at run time on the machine under test and cannot be stored as constants.
float rsqrtEstimate(float s) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s))); }
float rcpEstimate(float v) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(v))); }

// Comparing bytes rather than values makes +0 and -0 different and lets a NaN equal itself, which
// is what an "unchanged" check needs. The empty test keeps a possibly null data() away from
// memcmp.
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Payload and sign of a NaN are ignored here, but zeros of opposite sign still count as different.
bool sameOrBothNan(float a, float b) { return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b)); }

// ---------------------------------------------------------------------------
// Magnitude.

float magnitudeModel(int level, float a, float b) {
    // Only b * b is rounded before the fused addition, so the result can differ in the last bit
    // from the plain sum and is not symmetric in a and b. Swapping the arguments would break the
    // bit comparison.
    if (level == 6) return std::sqrt(std::fma(a, a, b * b));
    const float s = a * a + b * b;
    if (level == 0 || level == 5) return std::sqrt(s);
    // Zero, subnormal, infinite and NaN sums skip the refinement. For s = 0 the estimate is
    // infinite and s * y would be NaN; for s = infinity the estimate is 0 with the same outcome.
    // The negated form matters, since a NaN fails both comparisons and so lands here.
    if (!(s >= FLT_MIN && s <= FLT_MAX)) return std::sqrt(s);
    const float y = rsqrtEstimate(s);
    // One Newton step on the reciprocal root, folded into the root itself. For 3 and 4, s = 25, y
    // is about 0.2, t about 5, u about 1 and r about 1, giving about 5. Computing u as y * t
    // rather than s * y * y is part of the model: another order rounds differently.
    const float t = s * y, u = y * t, r = (3.0f - u) * 0.5f;
    return t * r;
}

// No level uses an estimate in double precision, so the fused sum of level 6 is the sole
// difference between levels.
double magnitudeModelD(int level, double a, double b) {
    return std::sqrt(level == 6 ? std::fma(a, a, b * b) : a * a + b * b);
}

// Says where the destination lies: in its own buffer, on the first source or on the second. The
// tests cast a random 0 to 2 to this type, so the values must stay consecutive from zero.
enum Alias { kApart, kOnFirst, kOnSecond };

TEST(DspMagnitude, EveryLevelMatchesItsModel) {
    TestRng rng(219);
    for (int level : supportedLevels()) {
        for (const Shape& sh : shapes(rng)) {
            const Alias alias = Alias(rng.below(3));
            std::vector<float> re(size_t(sh.n)), im(size_t(sh.n));
            std::vector<double> reD(size_t(sh.n)), imD(size_t(sh.n));
            for (int64_t i = 0; i < sh.n; ++i) {
                re[size_t(i)] = anyFloat(rng);
                im[size_t(i)] = anyFloat(rng);
                // Exponents up to 200 keep the squares near 2^400, well inside the double range,
                // so most elements test rounding rather than overflow. About one in 20 takes a
                // float special value instead.
                reD[size_t(i)] = rng.below(20) ? rng.wideD(-200, 200) : double(anyFloat(rng));
                imD[size_t(i)] = rng.below(20) ? rng.wideD(-200, 200) : double(anyFloat(rng));
            }
            Guarded<float> a(re, sh.offA), b(im, sh.offB), out(sh.n, sh.offDst);
            // When the destination is a source, the separate buffer stays unused, yet its guards
            // are still checked below along with the others.
            float* dst = alias == kOnFirst ? a.data() : alias == kOnSecond ? b.data() : out.data();
            ASSERT_EQ(kDspRowMagnitude_f32[level](a.data(), b.data(), dst, int32_t(sh.n)), kDspOk);
            for (int64_t i = 0; i < sh.n; ++i) {
                const float got = dst == a.data() ? a.get(i) : dst == b.data() ? b.get(i) : out.get(i);
                // The expectation comes from re and im, not from the guarded copies, because one
                // of those may just have been overwritten by the result.
                const float want = magnitudeModel(level, re[size_t(i)], im[size_t(i)]);
                ASSERT_TRUE(sameOrBothNan(got, want))
                    << "L" << level << " n=" << sh.n << " dst+" << sh.offDst << " element " << i << ": " << hex(bitsOf(got))
                    << ", expected " << hex(bitsOf(want));
            }
            ASSERT_TRUE(a.guardsIntact() && b.guardsIntact() && out.guardsIntact());
            // A source that served as destination now holds results, so only the others are
            // compared with their original contents.
            if (alias != kOnFirst) { ASSERT_TRUE(sameBits(a.values(), re)); }
            if (alias != kOnSecond) { ASSERT_TRUE(sameBits(b.values(), im)); }

            // Doubling turns the float offsets 0, 4, 8 and 12 into 0, 8, 16 and 24, which keeps
            // doubles on their natural alignment while still covering both positions within 16
            // bytes.
            Guarded<double> c(reD, sh.offA * 2), d(imD, sh.offB * 2), outD(sh.n, sh.offDst * 2);
            double* dstD = alias == kOnFirst ? c.data() : alias == kOnSecond ? d.data() : outD.data();
            ASSERT_EQ(kDspRowMagnitude_f64[level](c.data(), d.data(), dstD, int32_t(sh.n)), kDspOk);
            for (int64_t i = 0; i < sh.n; ++i) {
                const double got = dstD == c.data() ? c.get(i) : dstD == d.data() ? d.get(i) : outD.get(i);
                const double want = magnitudeModelD(level, reD[size_t(i)], imD[size_t(i)]);
                ASSERT_TRUE(std::memcmp(&got, &want, 8) == 0 || (std::isnan(got) && std::isnan(want)))
                    << "L" << level << " double element " << i << ": " << got << " vs " << want;
            }
            ASSERT_TRUE(c.guardsIntact() && d.guardsIntact() && outD.guardsIntact());
        }
    }
}

// The refined roots of levels 1 to 4 lie within 2^-21 of the exact root of
// the float sum of squares; the other levels are correctly rounded. The
// bound holds for any estimate the processor may give: with y = (1 + e) /
// sqrt(s), |e| <= E = 1.5 * 2^-12, t = s y and u = y t, t (3 - u) / 2 is
// sqrt(s) (1 - 3/2 e^2 - 1/2 e^3) in exact arithmetic (2.0e-7 at most);
// the roundings of t and u reach the root at half weight, those of 3 - u
// and of the last product at full weight: 3 * 2^-24 more, 3.8e-7 in all,
// below 2^-21 = 4.8e-7.
TEST(DspMagnitude, RefinedRootsWithinTheBound) {
    TestRng rng(7);
    const int n = 20000;
    std::vector<float> re(n), im(n), out(n);
    for (int i = 0; i < n; ++i) {
        // Exponents within 60 put the squares between about 2^-120 and 2^122, inside the normal
        // float range, so levels 1 to 4 take the refined path for every element. A zero second
        // part, about one in four, leaves the square of the first alone.
        re[size_t(i)] = rng.wide(-60, 60);
        im[size_t(i)] = rng.below(4) ? rng.wide(-60, 60) : 0.0f;
    }
    for (int level : supportedLevels()) {
        ASSERT_EQ(kDspRowMagnitude_f32[level](re.data(), im.data(), out.data(), n), kDspOk);
        for (int i = 0; i < n; ++i) {
            const float a = re[size_t(i)], b = im[size_t(i)];
            // The sum is formed in float, with the level's own fusing, and only then widened. The
            // bound thus measures the error of the root alone; a sum in double would add the
            // rounding of the squares to it.
            const double s = level == 6 ? double(std::fma(a, a, b * b)) : double(a * a + b * b);
            const double exact = std::sqrt(s);
            // Both bounds scale with the root. A correctly rounded result is off by at most half a
            // unit in the last place, which never exceeds 2^-24 of the value.
            const double bound = (level >= 1 && level <= 4) ? std::ldexp(exact, -21) : std::ldexp(exact, -24);
            ASSERT_LE(std::fabs(double(out[size_t(i)]) - exact), bound) << "L" << level << " " << a << ", " << b;
        }
    }
}

TEST(DspMagnitude, FixedCasesAndChecks) {
    const float inf = INFINITY;
    for (int level : supportedLevels()) {
        // The last entries probe the edges of the sum: 1e-20 squared is a subnormal 1e-40, 1e-24
        // squared underflows to 0, and 2e19 squared is 4e38, above the largest float of about
        // 3.4e38.
        const float re[] = {3.0f, 0.0f, -0.0f, inf, 1.0f, NAN, 1e-20f, 1e-24f, 2e19f, -4.0f};
        const float im[] = {4.0f, 0.0f, 0.0f, 1.0f, -inf, 1.0f, 0.0f, 0.0f, 0.0f, 3.0f};
        float out[10];
        ASSERT_EQ(kDspRowMagnitude_f32[level](re, im, out, 10), kDspOk);
        if (level == 0 || level >= 5) {
            EXPECT_EQ(out[0], 5.0f);
        } else {
            // Even a perfect square need not come out exactly where an estimate is refined, so
            // these levels get the general 2^-21 tolerance.
            EXPECT_NEAR(out[0], 5.0f, 5.0f * std::ldexp(1.0f, -21));
        }
        EXPECT_EQ(bitsOf(out[1]), 0u);
        EXPECT_EQ(bitsOf(out[2]), 0u);
        EXPECT_EQ(out[3], inf);
        EXPECT_EQ(out[4], inf);
        EXPECT_TRUE(std::isnan(out[5]));
        // The subnormal sum keeps only about 17 significant bits, so its root is off by up to
        // about 3.5e-26; hence the absolute tolerance, wider than for normal sums.
        EXPECT_NEAR(out[6], 1e-20f, 1e-25f) << "L" << level;
        EXPECT_EQ(bitsOf(out[7]), 0u);
        EXPECT_EQ(out[8], inf);
        const double reD[] = {3.0, -0.0, INFINITY, NAN}, imD[] = {4.0, 0.0, 1.0, 2.0};
        double outD[4];
        ASSERT_EQ(kDspRowMagnitude_f64[level](reD, imD, outD, 4), kDspOk);
        EXPECT_EQ(outD[0], 5.0);
        EXPECT_EQ(outD[1], 0.0);
        EXPECT_FALSE(std::signbit(outD[1]));
        EXPECT_EQ(outD[2], INFINITY);
        EXPECT_TRUE(std::isnan(outD[3]));

        // Checks: pointers before the length, nothing written.
        float keep[2] = {42.0f, 42.0f};
        double keepD[2] = {42.0, 42.0};
        EXPECT_EQ(kDspRowMagnitude_f32[level](nullptr, im, keep, 0), kDspErrNullPointer);
        EXPECT_EQ(kDspRowMagnitude_f32[level](re, nullptr, keep, 2), kDspErrNullPointer);
        EXPECT_EQ(kDspRowMagnitude_f32[level](re, im, nullptr, 2), kDspErrNullPointer);
        EXPECT_EQ(kDspRowMagnitude_f32[level](re, im, keep, 0), kDspErrBadLength);
        EXPECT_EQ(kDspRowMagnitude_f32[level](re, im, keep, -3), kDspErrBadLength);
        EXPECT_EQ(kDspRowMagnitude_f64[level](reD, imD, nullptr, 0), kDspErrNullPointer);
        EXPECT_EQ(kDspRowMagnitude_f64[level](reD, imD, keepD, -1), kDspErrBadLength);
        EXPECT_EQ(keep[0], 42.0f);
        EXPECT_EQ(keepD[0], 42.0);
    }
}

// ---------------------------------------------------------------------------
// Phase.

constexpr float kPi = 3.14159274f, kHalfPi = 1.57079637f, kQuarterPi = 0.785398185f, kThreeQuarterPi = 2.3561945f;

// A zero pair gives +0 whatever the signs, where atan2 would return pi for a real part of -0 and a
// positive zero imaginary part. Everything else, NaN included, goes through the double function
// and is rounded once.
float phaseLevel0(float re, float im) {
    return re == 0.0f && im == 0.0f ? 0.0f : float(std::atan2(double(im), double(re)));
}

TEST(DspPhase, SpecialValuesAtEveryLevel) {
    const float inf = INFINITY;
    struct Case {
        float re, im, want;
        // Set for the pair (inf, -1) alone: level 0 returns the -0 of atan2, the vector levels +0.
        bool level0Differs;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, false},       {-0.0f, 0.0f, 0.0f, false},       {0.0f, -0.0f, 0.0f, false},
        {-0.0f, -0.0f, 0.0f, false},     {-1.0f, 0.0f, kPi, false},        {-1.0f, -0.0f, -kPi, false},
        {1.0f, -0.0f, -0.0f, false},     {1.0f, 0.0f, 0.0f, false},        {0.0f, 5.0f, kHalfPi, false},
        {0.0f, -5.0f, -kHalfPi, false},  {-0.0f, 5.0f, kHalfPi, false},    {inf, 1.0f, 0.0f, false},
        {inf, -1.0f, 0.0f, true},        {-inf, -1.0f, -kPi, false},       {inf, -inf, -kQuarterPi, false},
        {-inf, inf, kThreeQuarterPi, false}, {5.0f, inf, kHalfPi, false},  {-5.0f, -inf, -kHalfPi, false},
        {-inf, 0.0f, kPi, false},        {inf, inf, kQuarterPi, false},    {-inf, -inf, -kThreeQuarterPi, false},
    };
    for (int level : supportedLevels()) {
        for (const Case& c : cases) {
            // Each case in every lane of a block and in the tail, beside ordinary neighbours.
            for (int pos = 0; pos < 7; ++pos) {
                // The arrays are rebuilt for each position, so exactly one element is special in
                // any call.
                float re[7] = {1.0f, 2.0f, -3.0f, 0.5f, 7.0f, -1.0f, 2.0f}, im[7] = {1.0f, -2.0f, 3.0f, 4.0f, -7.0f, 0.25f, 9.0f};
                re[pos] = c.re;
                im[pos] = c.im;
                float out[7];
                ASSERT_EQ(kDspRowPhase_f32[level](re, im, out, 7), kDspOk);
                if (level == 0 && c.level0Differs) {
                    EXPECT_EQ(bitsOf(out[pos]), bitsOf(-0.0f));
                } else {
                    EXPECT_EQ(bitsOf(out[pos]), bitsOf(c.want))
                        << "L" << level << " (" << c.re << ", " << c.im << ") at " << pos << ": " << out[pos];
                }
                for (int k = 0; k < 7; ++k) {
                    if (k == pos) continue;
                    // A correction for a special element must touch its own lane only; a mask
                    // applied too widely would show up here as a wrong neighbour.
                    EXPECT_NEAR(out[k], std::atan2(double(im[k]), double(re[k])), 6e-7) << "L" << level << " neighbour";
                }
            }
        }
        // NaNs keep their payload with the sign cleared at the vector levels.
        const float nanNeg = fromBits(0xFFA01234), nanPos = fromBits(0x7FC00007);
        // The last two pairs set a NaN beside an infinity and beside a zero, so the NaN has to win
        // over the handling of both.
        const float re[] = {nanNeg, 1.0f, nanPos, inf, 0.0f}, im[] = {1.0f, nanNeg, 0.0f, nanNeg, nanNeg};
        float out[5];
        ASSERT_EQ(kDspRowPhase_f32[level](re, im, out, 5), kDspOk);
        for (int k = 0; k < 5; ++k) {
            ASSERT_TRUE(std::isnan(out[k]));
            if (level >= 1) {
                EXPECT_EQ(bitsOf(out[k]), (k == 2 ? 0x7FC00007u : 0x7FA01234u)) << "L" << level << " " << k;
            }
        }
    }
}

// Levels 1 to 6 give the same bits for the same input, at every length and
// alignment, in place or not; the angles lie within 6e-7 of the exact ones,
// also for real parts below the smallest normal float and for quotients
// beyond the float range. Level 0 gives the double angle rounded to float.
TEST(DspPhase, LevelsAgreeAndStayWithinTheBound) {
    TestRng rng(226);
    // The shapes and inputs are drawn outside the level loop, so all levels work on identical data
    // and offsets. Only the aliasing is drawn per level, and it must not change a single bit.
    for (const Shape& sh : shapes(rng)) {
        std::vector<float> re(size_t(sh.n)), im(size_t(sh.n));
        for (int64_t i = 0; i < sh.n; ++i) {
            // Kinds 0 to 4 each disturb one element in 20 on average. Kind 1 makes the real part
            // subnormal; kind 3 makes the imaginary part huge, so that 2^120 over 2^-20, for
            // instance, overflows a float quotient. Kind 4 replaces the real part after both
            // draws.
            const uint32_t kind = rng.below(20);
            re[size_t(i)] = kind == 0 ? anyFloat(rng) : kind == 1 ? rng.wide(-149, -127) : rng.wide(-40, 40);
            im[size_t(i)] = kind == 2 ? anyFloat(rng) : kind == 3 ? rng.wide(100, 127) : rng.wide(-40, 40);
            if (kind == 4) re[size_t(i)] = 1.0e36f;
        }
        std::vector<float> first;
        for (int level : supportedLevels()) {
            const Alias alias = Alias(rng.below(3));
            Guarded<float> a(re, sh.offA), b(im, sh.offB), out(sh.n, sh.offDst);
            float* dst = alias == kOnFirst ? a.data() : alias == kOnSecond ? b.data() : out.data();
            ASSERT_EQ(kDspRowPhase_f32[level](a.data(), b.data(), dst, int32_t(sh.n)), kDspOk);
            std::vector<float> got(size_t(sh.n));
            for (int64_t i = 0; i < sh.n; ++i)
                got[size_t(i)] = dst == a.data() ? a.get(i) : dst == b.data() ? b.get(i) : out.get(i);
            ASSERT_TRUE(a.guardsIntact() && b.guardsIntact() && out.guardsIntact());
            if (alias != kOnFirst) { ASSERT_TRUE(sameBits(a.values(), re)); }
            if (alias != kOnSecond) { ASSERT_TRUE(sameBits(b.values(), im)); }
            for (int64_t i = 0; i < sh.n; ++i) {
                const float x = re[size_t(i)], y = im[size_t(i)], g = got[size_t(i)];
                if (std::isnan(x) || std::isnan(y)) {
                    ASSERT_TRUE(std::isnan(g));
                    continue;
                }
                if (level == 0) {
                    ASSERT_EQ(bitsOf(g), bitsOf(phaseLevel0(x, y))) << "element " << i;
                    continue;
                }
                ASSERT_LE(std::fabs(g), kPi);
                // Two sorts of pair are left out. Zero pairs give 0 by convention while atan2 can
                // give pi, and an infinite real part with a finite imaginary one is covered by the
                // fixed expectations of the special value test.
                if (!(x == 0.0f && y == 0.0f) && !(std::isinf(x) && !std::isinf(y))) {
                    ASSERT_NEAR(g, std::atan2(double(y), double(x)), 6e-7)
                        << "L" << level << " n=" << sh.n << " element " << i << " (" << x << ", " << y << ")";
                }
            }
            if (level == 0) continue;
            // An empty vector means that no vector level has run yet for this shape. Lengths are
            // at least 1, so a stored result is never mistaken for that state.
            if (first.empty()) {
                first = got;
            } else {
                for (int64_t i = 0; i < sh.n; ++i)
                    ASSERT_TRUE(sameOrBothNan(got[size_t(i)], first[size_t(i)])) << "L" << level << " element " << i;
            }
        }
    }
}

// The 6e-7 of the vector levels holds for any estimates within their
// guarantee, not only for this processor's: the levels' steps in float
// arithmetic (ratio through the refined reciprocal of |re|, its refined
// reciprocal above 1, the rational arc tangent through the refined
// reciprocal of its denominator, the turn to pi/2 and pi), with the three
// reciprocal estimates at the edges of the guarantee and between, over
// ordinary elements of every quadrant and ratio.
// An offset beyond the guarantee takes this processor's own estimate.
constexpr double kOwnEstimate = 1.0;

// Scalar form of the vector steps with a chosen error for each of the three reciprocal estimates.
// It has no branch for zeros, infinities or NaNs: a zero real part would give 0 times infinity
// inside the reciprocal. Callers must pass ordinary values.
float phaseWithEstimates(float re, float im, double e1, double e2, double e3) {
    auto refined = [](float v, double e) {
        const float r0 = e == kOwnEstimate ? rcpEstimate(v) : tvxtest::EstimateWithin(1.0 / double(v), e);
        // With r0 = (1 + e) / v the step gives (1 - e^2) / v in exact arithmetic, so the error is
        // squared and its sign no longer matters.
        return (2.0f - v * r0) * r0;
    };
    const float ax = std::fabs(re), ay = std::fabs(im);
    // An overflowing ratio is capped to the largest finite float. An infinite z would have an
    // estimate of 0, and infinity times 0 in the next refinement would turn the angle into NaN.
    float z = std::min(refined(ax, e1) * ay, FLT_MAX);
    const bool big = z > 1.0f;
    // Inverting ratios above 1 keeps w within about 0 to 1, the range where the fraction P * w / Q
    // follows the arc tangent. At w = 1 it is 2.40930 / 3.06762 = 0.785398, which is pi/4.
    const float w = big ? refined(z, e2) : z;
    const float s = w * w;
    const float P = ((0.00856118929f * s + 0.280504555f) * s + 1.12023401f) * s + 1.0f;
    const float Q = ((0.0490175895f * s + 0.565030992f) * s + 1.45356715f) * s + 1.0f;
    float a = refined(Q, e3) * (P * w);
    // The order is fixed: undo the inversion, then mirror for a negative real part, then set the
    // sign. For re = -1 and im = 2, w is 0.5 and a is 0.4636, then 1.5708 - 0.4636 = 1.1071, then
    // 3.1416 - 1.1071 = 2.0344. Mirroring first would end at 1.1071.
    if (big) a = kHalfPi - a;
    if (re < 0.0f) a = kPi - a;
    return std::copysign(a, im);
}

TEST(DspPhase, BoundHoldsForAnyEstimates) {
    const double E = tvxtest::kEstimateBound;
    const double offsets[] = {-E, -E / 2, 0.0, E / 2, E};
    TestRng rng(227);
    for (int i = 0; i < 300; ++i) {
        // Exponents within 20 keep the ratio below about 2^42, clear of the cap and of all special
        // cases.
        const float re = rng.wide(-20, 20), im = rng.wide(-20, 20);
        const double exact = std::atan2(double(im), double(re));
        // With this processor's estimates the steps are level 1's.
        float one = 0.0f;
        ASSERT_EQ(kDspRowPhase_f32[1](&re, &im, &one, 1), kDspOk);
        // Ties the scalar steps to the real level 1 body. Without this match, the bound loops
        // below would prove something about the test's own arithmetic only.
        ASSERT_EQ(bitsOf(phaseWithEstimates(re, im, kOwnEstimate, kOwnEstimate, kOwnEstimate)), bitsOf(one))
            << re << ", " << im;
        for (double e1 : offsets)
            for (double e2 : offsets)
                for (double e3 : offsets)
                    ASSERT_NEAR(phaseWithEstimates(re, im, e1, e2, e3), exact, 6e-7)
                        << re << ", " << im << " estimates off by " << e1 << " " << e2 << " " << e3;
    }
}

TEST(DspPhase, InterleavedKernelsMatchTheSplitOnes) {
    using Split = void (*)(const float*, const float*, float*, int32_t);
    using Inter = void (*)(const float*, float*, int32_t);
    // Indexed by level. Levels 2 and 3 share the L3 bodies, and the null entry of level 0 must
    // never be called, hence the skip in the loop below.
    const Split split[] = {nullptr, dspPhaseKernel_f32_L1, dspPhaseKernel_f32_L3, dspPhaseKernel_f32_L3,
                           dspPhaseKernel_f32_L4, dspPhaseKernel_f32_L5, dspPhaseKernel_f32_L6};
    const Inter inter[] = {nullptr, dspPhaseKernel_c32_L1, dspPhaseKernel_c32_L3, dspPhaseKernel_c32_L3,
                           dspPhaseKernel_c32_L4, dspPhaseKernel_c32_L5, dspPhaseKernel_c32_L6};
    TestRng rng(5);
    for (int level : supportedLevels()) {
        if (level == 0) continue;
        for (int64_t n : {1, 2, 3, 4, 5, 7, 8, 33}) {
            std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n)), cplx(size_t(2 * n));
            for (int64_t i = 0; i < n; ++i) {
                re[size_t(i)] = rng.below(5) ? rng.wide(-10, 10) : anyFloat(rng);
                im[size_t(i)] = rng.below(5) ? rng.wide(-10, 10) : anyFloat(rng);
                cplx[size_t(2 * i)] = re[size_t(i)];
                cplx[size_t(2 * i + 1)] = im[size_t(i)];
            }
            // The two outputs start at different offsets, so the results must agree even when the
            // destinations are aligned differently.
            Guarded<float> a(n, 0), b(n, 4);
            split[level](re.data(), im.data(), a.data(), int32_t(n));
            inter[level](cplx.data(), b.data(), int32_t(n));
            // Bits are compared without a NaN exception, so both forms must also produce the same
            // NaN patterns.
            for (int64_t i = 0; i < n; ++i) ASSERT_EQ(bitsOf(a.get(i)), bitsOf(b.get(i))) << "L" << level << " " << i;
            ASSERT_TRUE(a.guardsIntact() && b.guardsIntact());
        }
    }
}

TEST(DspPhase, ChecksAndFloatingPointFlags) {
    for (int level : supportedLevels()) {
        // Zero over zero, an infinity, a NaN and subnormals are inputs whose intermediate steps
        // can raise the invalid or underflow flag by themselves.
        const float re[] = {0.0f, INFINITY, NAN, 1e-40f}, im[] = {0.0f, 1.0f, 1.0f, 1e-40f};
        float keep[4] = {42.0f, 42.0f, 42.0f, 42.0f};
        EXPECT_EQ(kDspRowPhase_f32[level](nullptr, im, keep, 0), kDspErrNullPointer);
        EXPECT_EQ(kDspRowPhase_f32[level](re, nullptr, keep, 4), kDspErrNullPointer);
        EXPECT_EQ(kDspRowPhase_f32[level](re, im, nullptr, 4), kDspErrNullPointer);
        EXPECT_EQ(kDspRowPhase_f32[level](re, im, keep, 0), kDspErrBadLength);
        EXPECT_EQ(kDspRowPhase_f32[level](re, im, keep, -1), kDspErrBadLength);
        EXPECT_EQ(keep[0], 42.0f);
        if (level == 0) continue;
        // Invalid and underflow flags are cleared, whoever raised them; the
        // others stay as they were.
        const uint32_t saved = _mm_getcsr();
        // The low six bits of the control register are sticky exception flags. All are cleared,
        // then invalid (0x01), underflow (0x10) and inexact (0x20) are raised by hand, so a
        // routine that merely avoids raising the first two would still fail.
        _mm_setcsr((saved & ~0x3Fu) | 0x01u | 0x10u | 0x20u);
        EXPECT_EQ(kDspRowPhase_f32[level](re, im, keep, 4), kDspOk);
        const uint32_t after = _mm_getcsr();
        // The caller's register is put back before any expectation runs, so the checks execute
        // under the normal state.
        _mm_setcsr(saved);
        EXPECT_EQ(after & 0x11u, 0u) << "L" << level;
        EXPECT_EQ(after & 0x20u, 0x20u) << "L" << level;
    }
}

// ---------------------------------------------------------------------------
// Two-sided threshold.

float lowHighRef(int level, float x, float lo, float loV, float hi, float hiV) {
    // A NaN fails both comparisons below, so it needs its own rule: level 0 gives the high
    // replacement, the vector levels the low one. The comparisons are strict, so a value equal to
    // a level passes with its bits intact.
    if (std::isnan(x)) return level == 0 ? hiV : loV;
    return x < lo ? loV : x > hi ? hiV : x;
}

TEST(DspThresholdLowHigh, EveryLevelFollowsTheRule) {
    TestRng rng(221);
    for (int level : supportedLevels()) {
        for (const Shape& sh : shapes(rng)) {
            float lo = rng.below(6) ? float(rng.uniform(-2.0, 1.0)) : 0.0f;
            // The low level is at most 1 and the high one is at least 1 or equal to the low, so
            // the order check always passes and equal levels occur too.
            const float hi = rng.below(8) ? float(rng.uniform(1.0, 3.0)) : lo;
            const float loV = anyFloat(rng), hiV = anyFloat(rng);
            std::vector<float> v(size_t(sh.n));
            // Most values spread beyond both levels; of the remaining tenth, half are arbitrary
            // and half equal the low level exactly, to catch a comparison that is not strict.
            for (float& x : v) x = rng.below(10) ? float(rng.uniform(-3.0, 4.0)) : rng.below(2) ? anyFloat(rng) : lo;
            const bool inPlace = rng.below(3) == 0;
            Guarded<float> src(v, sh.offA), out(sh.n, sh.offDst);
            float* dst = inPlace ? src.data() : out.data();
            ASSERT_EQ(kDspRowThresholdLowHigh_f32[level](src.data(), dst, int32_t(sh.n), lo, loV, hi, hiV), kDspOk);
            for (int64_t i = 0; i < sh.n; ++i) {
                const float got = inPlace ? src.get(i) : out.get(i);
                const float want = lowHighRef(level, v[size_t(i)], lo, loV, hi, hiV);
                // Replacement values may be NaNs or negative zeros, so they have to arrive bit for
                // bit.
                ASSERT_EQ(bitsOf(got), bitsOf(want)) << "L" << level << " n=" << sh.n << " element " << i << " x="
                                                     << hex(bitsOf(v[size_t(i)]));
            }
            ASSERT_TRUE(src.guardsIntact() && out.guardsIntact());
            if (!inPlace) { ASSERT_TRUE(sameBits(src.values(), v)); }
        }
    }
}

TEST(DspThresholdLowHigh, FixedCasesAndChecks) {
    for (int level : supportedLevels()) {
        const float in[] = {-2.0f, -1.0f, 0.5f, 1.0f, 3.0f};
        float out[5];
        ASSERT_EQ(kDspRowThresholdLowHigh_f32[level](in, out, 5, -1.0f, -1.0f, 1.0f, 1.0f), kDspOk);
        const float want[] = {-1.0f, -1.0f, 0.5f, 1.0f, 1.0f};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k], want[k]);
        // Equal levels; negative zero is not below a level of zero.
        const float in2[] = {-0.0f, 0.0f, 1.0f, -1.0f};
        ASSERT_EQ(kDspRowThresholdLowHigh_f32[level](in2, out, 4, 0.0f, 7.0f, 0.0f, 9.0f), kDspOk);
        EXPECT_EQ(bitsOf(out[0]), 0x80000000u);
        EXPECT_EQ(bitsOf(out[1]), 0u);
        EXPECT_EQ(out[2], 9.0f);
        EXPECT_EQ(out[3], 7.0f);
        // Checks in order; nothing is written. NaN levels fail the order test.
        float keep[2] = {42.0f, 42.0f};
        EXPECT_EQ(kDspRowThresholdLowHigh_f32[level](nullptr, keep, 0, 0, 0, 1, 1), kDspErrNullPointer);
        EXPECT_EQ(kDspRowThresholdLowHigh_f32[level](in, nullptr, 2, 0, 0, 1, 1), kDspErrNullPointer);
        // The length is zero and the levels are reversed, 2 above 1, so the expected code shows
        // that the length is checked before the order.
        EXPECT_EQ(kDspRowThresholdLowHigh_f32[level](in, keep, 0, 2, 0, 1, 1), kDspErrBadLength);
        EXPECT_EQ(kDspRowThresholdLowHigh_f32[level](in, keep, 2, 2, 0, 1, 1), kDspErrThresholdOrder);
        EXPECT_EQ(kDspRowThresholdLowHigh_f32[level](in, keep, 2, NAN, 0, 1, 1), kDspErrThresholdOrder);
        EXPECT_EQ(kDspRowThresholdLowHigh_f32[level](in, keep, 2, 0, 0, NAN, 1), kDspErrThresholdOrder);
        EXPECT_EQ(keep[0], 42.0f);
        EXPECT_EQ(keep[1], 42.0f);
    }
}

// ---------------------------------------------------------------------------
// Constant divided by a vector.

struct Quot {
    float q;
    bool fixed;  // a fixed value or a true division: compared bit for bit
};

// Refines c / x from an estimate r = (1 - e) / x. The result is q0 (1 + e + e^2), that is c / x
// times 1 - e^3. For c = 2, x = 4, r = 0.2499: e = 0.0004, q0 = 0.4998, and the sum is
// 0.499999999968. A zero or infinite x multiplies infinity by 0 in e and gives NaN.
Quot dcvRefined(float c, float x) {
    const float r = rcpEstimate(x);
    const float q0 = c * r, e = 1.0f - x * r, t = e * q0 + q0;
    return {q0 + t * e, false};
}

Quot dcvExact(int level, float c, float x) {
    // The comparison also matches -0, and only the sign of c decides the infinity: 2 / -0 gives
    // +infinity here, unlike a true division. A zero or NaN constant falls through to the NaN.
    if (x == 0.0f) {
        if (c > 0.0f) return {INFINITY, true};
        if (c < 0.0f) return {-INFINITY, true};
        return {fromBits(level == 0 ? 0xFFC00000u : 0x7FC00000u), true};
    }
    if (std::isnan(x)) return {level == 0 ? c / x : fromBits(0x7FC00000u), level != 0};
    return {c / x, true};
}

// The quotients of one level, group by group, in the order of work of the
// vector bodies.
std::vector<Quot> dcvModel(int level, const float* src, float c, const float* dst, int64_t n) {
    std::vector<Quot> q(static_cast<size_t>(n));
    auto x = [&](int64_t i) { float v; std::memcpy(&v, src + i, 4); return v; };
    // One zero divisor moves its whole group to the exact path. In {4, 0, 5, 8} the quotients of
    // 4, 5 and 8 are then true divisions, while in a group without a zero they are refined. An
    // element's bits therefore depend on its neighbours, and the grouping must follow the vector
    // bodies exactly.
    auto group = [&](int64_t i, int64_t cnt) {
        bool zero = false;
        for (int64_t k = 0; k < cnt; ++k) zero = zero || x(i + k) == 0.0f;
        for (int64_t k = 0; k < cnt; ++k) q[size_t(i + k)] = zero ? dcvExact(level, c, x(i + k)) : dcvRefined(c, x(i + k));
    };
    auto A = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    int64_t i = 0;
    if (level == 0) {
        for (; i < n; ++i) q[size_t(i)] = dcvExact(0, c, x(i));
        return q;
    }
    // Steps of whole floats can never bring such a pointer to a 16-byte boundary, so the groups of
    // four start at once.
    if ((A(src) | A(dst)) & 3) {
        for (; i + 4 <= n; i += 4) group(i, 4);
    } else {
        // Up to one single and one pair bring the destination to 16 bytes. With dst at offset 4
        // and n = 10 the groups are 1, 2, 4, 2, 1. The single is taken without a length test, so n
        // must be at least 1.
        if (A(dst) & 4) group(i++, 1);
        // The length test covers short vectors: n = 2 at offset 4 has one element left after the
        // single, which then goes to the last step.
        if ((A(dst + i) & 8) && n - i >= 2) {
            group(i, 2);
            i += 2;
        }
        for (; i + 4 <= n; i += 4) group(i, 4);
    }
    if (n - i >= 2) {
        group(i, 2);
        i += 2;
    }
    if (i < n) group(i, 1);
    return q;
}

TEST(DspDivConstByVector, EveryLevelMatchesItsModel) {
    TestRng rng(223);
    for (int level : supportedLevels()) {
        for (const Shape& sh : shapes(rng)) {
            std::vector<float> v(size_t(sh.n));
            for (float& x : v) x = rng.below(25) == 0 ? (rng.below(2) ? 0.0f : -0.0f) : anyFloat(rng);
            const float c = rng.below(6) == 0 ? (rng.below(2) ? 0.0f : NAN) : rng.wide(-10, 10);
            const bool inPlace = rng.below(3) == 0;
            Guarded<float> src(v, sh.offA), out(sh.n, sh.offDst);
            float* dst = inPlace ? src.data() : out.data();
            // This has to run before the routine. In place, the call overwrites the divisors the
            // model reads, and the model also needs the real destination address to form the same
            // groups.
            const auto want = dcvModel(level, src.data(), c, dst, sh.n);
            bool zero = false;
            for (float x : v) zero = zero || x == 0.0f;
            ASSERT_EQ(kDspRowDivConstByVector_f32[level](src.data(), c, dst, int32_t(sh.n)),
                      zero ? kDspWarnDivideByZero : kDspOk);
            for (int64_t i = 0; i < sh.n; ++i) {
                const float got = inPlace ? src.get(i) : out.get(i);
                const Quot& w = want[size_t(i)];
                // A refined NaN may have any pattern, as it arises from arithmetic; values marked
                // fixed must match in every bit.
                ASSERT_TRUE(bitsOf(got) == bitsOf(w.q) || (!w.fixed && std::isnan(got) && std::isnan(w.q)))
                    << "L" << level << " n=" << sh.n << " dst+" << sh.offDst << " element " << i << ": "
                    << hex(bitsOf(got)) << ", expected " << hex(bitsOf(w.q)) << " for " << c << " / "
                    << hex(bitsOf(v[size_t(i)]));
            }
            ASSERT_TRUE(src.guardsIntact() && out.guardsIntact());
            if (!inPlace) { ASSERT_TRUE(sameBits(src.values(), v)); }
        }
    }
}

// The level bodies themselves, including the level-1 and level-4 bodies
// that the variants of those levels call.
TEST(DspDivConstByVector, BodiesAgreeWithTheVariants) {
    using Body = int32_t (*)(const float*, const float*, float*, int32_t);
    // Levels 2 and 3 share a body here as well, and level 0 has none. The bodies take the constant
    // by pointer and report a zero divisor as a nonzero return value.
    const Body bodies[] = {nullptr, dspDivConstByVectorKernel_f32_L1, dspDivConstByVectorKernel_f32_L3,
                           dspDivConstByVectorKernel_f32_L3, dspDivConstByVectorKernel_f32_L4,
                           dspDivConstByVectorKernel_f32_L5, dspDivConstByVectorKernel_f32_L6};
    TestRng rng(17);
    for (int level : supportedLevels()) {
        if (level == 0) continue;
        for (int64_t n : {1, 2, 3, 5, 7, 8, 9, 17, 100}) {
            std::vector<float> v(static_cast<size_t>(n));
            for (float& x : v) x = rng.below(10) ? rng.wide(-8, 8) : 0.0f;
            const float c = rng.wide(-3, 3);
            // Both destinations use the same offset. Different alignment would change the
            // grouping, and quotients near a zero could then differ in their last bits.
            Guarded<float> src(v, 0), a(n, 4), b(n, 4);
            const int32_t flag = bodies[level](src.data(), &c, a.data(), int32_t(n));
            const DspStatus st = kDspRowDivConstByVector_f32[level](src.data(), c, b.data(), int32_t(n));
            EXPECT_EQ(flag != 0, st == kDspWarnDivideByZero);
            EXPECT_TRUE(sameBits(a.values(), b.values()));
            EXPECT_TRUE(a.guardsIntact());
        }
    }
}

TEST(DspDivConstByVector, FixedCasesAndChecks) {
    for (int level : supportedLevels()) {
        // Alignment and length make the four elements a single group. Since it holds zeros, its
        // other quotients are true divisions, which is why 0.5 and -0.25 can be compared exactly
        // at every level.
        alignas(16) float src[4] = {4.0f, 0.0f, -0.0f, -8.0f};
        alignas(16) float out[4];
        ASSERT_EQ(kDspRowDivConstByVector_f32[level](src, 2.0f, out, 4), kDspWarnDivideByZero);
        EXPECT_EQ(out[0], 0.5f);
        EXPECT_EQ(out[1], INFINITY);
        EXPECT_EQ(out[2], INFINITY);
        EXPECT_EQ(out[3], -0.25f);
        ASSERT_EQ(kDspRowDivConstByVector_f32[level](src, -3.0f, out, 4), kDspWarnDivideByZero);
        EXPECT_EQ(out[1], -INFINITY);
        ASSERT_EQ(kDspRowDivConstByVector_f32[level](src, 0.0f, out, 4), kDspWarnDivideByZero);
        EXPECT_EQ(bitsOf(out[1]), level == 0 ? 0xFFC00000u : 0x7FC00000u);
        // Zero over -8 keeps the sign of an ordinary division, unlike the zero divisors above.
        EXPECT_EQ(bitsOf(out[3]), 0x80000000u);
        EXPECT_EQ(bitsOf(out[0]), 0u);
        // A NaN divisor alone is no zero divisor; an infinite one gives zero
        // at level 0 and NaN in a group without a zero at the vector levels.
        const float nanInf[2] = {NAN, INFINITY};
        ASSERT_EQ(kDspRowDivConstByVector_f32[level](nanInf, 1.0f, out, 2), kDspOk);
        EXPECT_TRUE(std::isnan(out[0]));
        if (level == 0) {
            EXPECT_EQ(out[1], 0.0f);
        } else {
            EXPECT_TRUE(std::isnan(out[1]));
        }
        // Normal quotients within two units in the last place.
        TestRng rng(static_cast<uint32_t>(level) + 1);
        std::vector<float> d(999), q(999);
        for (float& x : d) x = rng.wide(-30, 30);
        ASSERT_EQ(kDspRowDivConstByVector_f32[level](d.data(), 1.7f, q.data(), 999), kDspOk);
        for (size_t k = 0; k < d.size(); ++k) {
            const float exact = 1.7f / d[k];
            // Bit patterns of floats with the same sign are consecutive integers, so their
            // difference counts units in the last place: 0x3F800000 and 0x3F800002 are two apart.
            // Widening to 64 bits first keeps the subtraction from overflowing when signs differ.
            EXPECT_LE(std::llabs(int64_t(int32_t(bitsOf(q[k]))) - int32_t(bitsOf(exact))), level == 0 ? 0 : 2);
        }
        float keep[2] = {42.0f, 42.0f};
        EXPECT_EQ(kDspRowDivConstByVector_f32[level](nullptr, 1.0f, keep, 0), kDspErrNullPointer);
        EXPECT_EQ(kDspRowDivConstByVector_f32[level](src, 1.0f, nullptr, 2), kDspErrNullPointer);
        EXPECT_EQ(kDspRowDivConstByVector_f32[level](src, 1.0f, keep, 0), kDspErrBadLength);
        EXPECT_EQ(kDspRowDivConstByVector_f32[level](src, 1.0f, keep, -5), kDspErrBadLength);
        EXPECT_EQ(keep[0], 42.0f);
    }
}

// The stubs run the variant of the current level.
TEST(DspDispatchComplex, StubsRunTheRowOfTheCurrentLevel) {
    const int32_t saved = gDspCpuLevel;
    for (int level : supportedLevels()) {
        // The stubs are compared with the table row of the level set here, so each pass must
        // change this shared variable before the first call.
        gDspCpuLevel = level;
        const float re[] = {3.0f, 1.0f, 0.0f}, im[] = {4.0f, 1.0f, 0.0f};
        float a[3], b[3];
        ASSERT_EQ(dspMagnitude_f32(re, im, a, 3), kDspOk);
        ASSERT_EQ(kDspRowMagnitude_f32[level](re, im, b, 3), kDspOk);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
        const double reD[] = {3.0}, imD[] = {4.0};
        double m;
        ASSERT_EQ(dspMagnitude_f64(reD, imD, &m, 1), kDspOk);
        EXPECT_EQ(m, 5.0);
        ASSERT_EQ(dspPhase_f32(re, im, a, 3), kDspOk);
        ASSERT_EQ(kDspRowPhase_f32[level](re, im, b, 3), kDspOk);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
        // Of the values 3, 1 and 0, the first exceeds 2 and becomes 9, and the last is below 0.5
        // and becomes -1.
        ASSERT_EQ(dspThresholdLowHigh_f32(re, a, 3, 0.5f, -1.0f, 2.0f, 9.0f), kDspOk);
        EXPECT_EQ(a[0], 9.0f);
        EXPECT_EQ(a[2], -1.0f);
        ASSERT_EQ(dspDivConstByVector_f32(re, 1.0f, a, 3), kDspWarnDivideByZero);
        EXPECT_EQ(a[2], INFINITY);
    }
    gDspCpuLevel = saved;
}

}  // namespace
