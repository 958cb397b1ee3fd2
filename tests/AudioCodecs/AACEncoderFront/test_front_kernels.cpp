// Strided operations against their unit-stride forms and the fast
// conversions and small kernels against exact references.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include "AudioCodecs/AACEncoderFront/FrontTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace aacfront_test;

namespace {

using BinaryOp = std::function<void(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t)>;

struct BinaryCase {
    const char* name;
    BinaryOp op;
    std::function<float(float, float)> reference;
};

std::vector<BinaryCase> BinaryCases()
{
    static const float s = 0.75f;
    return {
        {"add", StridedVectorAdd, [](float a, float b) { return a + b; }},
        {"subtract", StridedVectorSubtract, [](float a, float b) { return b - a; }},
        {"multiply", StridedVectorMultiply, [](float a, float b) { return a * b; }},
        {"divide", StridedVectorDivide, [](float a, float b) { return b / a; }},
        {"maximum", StridedVectorMaximum, [](float a, float b) { return a > b ? a : b; }},
        {"minimum", StridedVectorMinimum, [](float a, float b) { return a < b ? a : b; }},
        {"addMultiply",
         [](const float* a, int32_t as, const float* b, int32_t bs, float* c, int32_t cs, int32_t n) {
             StridedVectorAddMultiply(a, as, b, bs, &s, c, cs, n);
         },
         [](float a, float b) { return (a + b) * s; }},
        {"subtractMultiply",
         [](const float* a, int32_t as, const float* b, int32_t bs, float* c, int32_t cs, int32_t n) {
             StridedVectorSubtractMultiply(a, as, b, bs, &s, c, cs, n);
         },
         [](float a, float b) { return (a - b) * s; }},
        {"scaleSubtract",
         [](const float* a, int32_t as, const float* b, int32_t bs, float* c, int32_t cs, int32_t n) {
             StridedVectorScaleSubtract(a, as, &s, b, bs, c, cs, n);
         },
         [](float a, float b) { return a * s - b; }},
    };
}

bool SameFloat(float x, float y) { return BitsOf(x) == BitsOf(y) || (std::isnan(x) && std::isnan(y)); }

TEST(StridedOps, NonUnitStridesMatchUnitStridesOnGatheredData)
{
    InitDspLibraryOnce();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const BinaryCase& c : BinaryCases()) {
        for (int32_t n : {1, 3, 4, 7, 16, 37}) {
            std::vector<float> a(n * 3), b(n * 2), out(n * 4, -99.0f), ua(n), ub(n), uout(n);
            for (auto& v : a)
                v = dist(rng);
            for (auto& v : b)
                v = dist(rng);
            // NaNs on either side of the comparisons.
            a[0] = nan;
            if (n > 2)
                b[2 * 2] = nan;
            for (int32_t i = 0; i < n; ++i) {
                ua[i] = a[i * 3];
                ub[i] = b[i * 2];
            }
            c.op(ua.data(), 1, ub.data(), 1, uout.data(), 1, n);
            c.op(a.data(), 3, b.data(), 2, out.data(), 4, n);
            for (int32_t i = 0; i < n; ++i) {
                // The library's division at some CPU levels is within an ulp
                // rather than correctly rounded.
                if (std::string(c.name) == "divide" && !std::isnan(uout[i]))
                    EXPECT_NEAR(out[i * 4], uout[i], 2.4e-7f * std::fabs(uout[i])) << n << " i=" << i;
                else
                    EXPECT_TRUE(SameFloat(out[i * 4], uout[i])) << c.name << " n=" << n << " i=" << i;
                EXPECT_TRUE(SameFloat(out[i * 4], c.reference(ua[i], ub[i]))) << c.name << " n=" << n << " i=" << i;
                for (int k = 1; k < 4; ++k)
                    EXPECT_EQ(out[i * 4 + k], -99.0f) << c.name;
            }
        }
    }
}

TEST(StridedOps, MaximumAndMinimumGiveTheSecondOperandForNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float a[2] = {nan, 1.0f}, b[2] = {2.0f, nan};
    for (int32_t stride : {1, 2}) {
        float ga[4] = {a[0], 0, a[1], 0}, gb[4] = {b[0], 0, b[1], 0}, out[4];
        const float* pa = stride == 1 ? a : ga;
        const float* pb = stride == 1 ? b : gb;
        StridedVectorMaximum(pa, stride, pb, stride, out, stride, 2);
        EXPECT_EQ(out[0], 2.0f);
        EXPECT_TRUE(std::isnan(out[stride]));
        StridedVectorMinimum(pa, stride, pb, stride, out, stride, 2);
        EXPECT_EQ(out[0], 2.0f);
        EXPECT_TRUE(std::isnan(out[stride]));
    }
}

TEST(StridedOps, UnaryFormsAndInPlaceThreshold)
{
    const float s = 2.5f;
    std::vector<float> x = {-3.0f, -0.0f, 1.0f, 2.5f, -7.0f, 4.0f, 0.5f};
    const int32_t n = int32_t(x.size());
    std::vector<float> gathered(n * 3, 0.0f), out(n * 2, -99.0f), unit(n);
    for (int32_t i = 0; i < n; ++i)
        gathered[i * 3] = x[i];

    StridedScalarAdd(gathered.data(), 3, &s, out.data(), 2, n);
    StridedScalarAdd(x.data(), 1, &s, unit.data(), 1, n);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(out[i * 2], x[i] + s);
        EXPECT_EQ(unit[i], x[i] + s);
    }
    StridedVectorAbsolute(gathered.data(), 3, out.data(), 2, n);
    StridedVectorAbsolute(x.data(), 1, unit.data(), 1, n);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(BitsOf(out[i * 2]), BitsOf(std::fabs(x[i])));
        EXPECT_EQ(BitsOf(unit[i]), BitsOf(std::fabs(x[i])));
    }
    StridedVectorThreshold(gathered.data(), 3, &s, out.data(), 2, n);
    std::vector<float> inPlace = x;
    StridedVectorThreshold(inPlace.data(), 1, &s, inPlace.data(), 1, n);
    StridedVectorThreshold(x.data(), 1, &s, unit.data(), 1, n);
    for (int32_t i = 0; i < n; ++i) {
        const float expected = s > x[i] ? s : x[i];
        EXPECT_EQ(out[i * 2], expected);
        EXPECT_EQ(inPlace[i], expected);
        EXPECT_EQ(unit[i], expected);
    }
}

TEST(StridedOps, ZeroCountTouchesNothing)
{
    // Null operands prove that nothing is read; the guard shows nothing is
    // written.
    float guard[8];
    for (float& g : guard)
        g = 123.0f;
    const float s = 1.0f;
    for (const BinaryCase& c : BinaryCases()) {
        c.op(nullptr, 1, nullptr, 1, guard, 1, 0);
        c.op(nullptr, 2, nullptr, 3, guard, 2, 0);
        c.op(nullptr, 2, nullptr, 3, guard, 2, -5);
    }
    StridedScalarAdd(nullptr, 1, &s, guard, 1, 0);
    StridedVectorAbsolute(nullptr, 2, guard, 2, 0);
    StridedVectorThreshold(nullptr, 1, &s, guard, 1, 0);
    for (float g : guard)
        EXPECT_EQ(g, 123.0f);
}

TEST(AlignedAlloc, ZeroedAlignedAndCheckedFailure)
{
    ErrorRecord* error = reinterpret_cast<ErrorRecord*>(1);
    float* p = static_cast<float*>(AllocZeroedAlignedChecked(33, sizeof(float), &error));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(p[i], 0.0f);
    FreeAlignedAndClear(&p);
    EXPECT_EQ(p, nullptr);
    FreeAlignedAndClear(static_cast<void**>(nullptr));

    SetAlignedAllocFailAt(1);
    p = static_cast<float*>(AllocZeroedAlignedChecked(4, 4, &error));
    EXPECT_EQ(p, nullptr);
    const ErrorText t = TakeError(error);
    EXPECT_EQ(t.message, "out of memory");
    EXPECT_EQ(t.file, "pam");
    // An overflowing size fails without a hook.
    EXPECT_EQ(AllocZeroedAligned(SIZE_MAX / 2, 4), nullptr);
}

// ---- fast conversions ----

TEST(FastMath, DocumentedValues)
{
    const float one = 1.0f, two = 2.0f, half = 0.5f;
    EXPECT_NEAR(FastDb(&one), 0.0169315804f, 1e-7f);
    EXPECT_NEAR(FastDb(&two), 3.0272316f, 1e-6f);
    EXPECT_NEAR(FastDb(&half), -2.9933684f, 1e-6f);
    EXPECT_EQ(FastExp2(0.0f), 1.0f);
    EXPECT_EQ(BitsOf(FastExp2(0.999f)), (127u << 23) | kExp2Mantissa[63]);
    EXPECT_NEAR(FastExp2(0.999f), 1.97846f, 1e-5f);
    EXPECT_EQ(kExp2Mantissa[64], 1u << 23);
    float v = 10.0f;
    FastDbToPower(&v, &v, 1);
    EXPECT_NEAR(v, 9.9349f, 1e-4f);
    EXPECT_EQ(v, std::ldexp(std::exp2(20.0f / 64.0f), 3));
    const float eight = 8.0f;
    EXPECT_NEAR(FastLog2(&eight), 3.0f + 0.005624549f, 2e-5f); // summed at the exponent's scale
}

TEST(FastMath, DbWithinResolutionOverEveryExponentAndMantissaStep)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    double worst = 0.0;
    for (int e = -126; e <= 127; ++e)
        for (int m = 0; m < 128; ++m) {
            const float x = float(std::ldexp(1.0 + (m + within(rng)) / 128.0, e));
            const double err = std::fabs(double(FastDb(&x)) - 10.0 * std::log10(double(x)));
            worst = std::max(worst, err);
        }
    EXPECT_LE(worst, 0.035);
}

TEST(FastMath, Exp2WithinOneSixtyFourthOctaveBelow)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-126.0f, 127.99f);
    for (int i = 0; i < 200000; ++i) {
        const float y = i == 0 ? 0.99999994f : dist(rng);
        const double r = FastExp2(y);
        const double exact = std::exp2(double(y));
        // At most one ulp above (float rounding of the fraction's index).
        EXPECT_LE(r, exact * (1.0 + 2.4e-7)) << y;
        EXPECT_GE(r, exact / std::exp2(1.0 / 64.0) * (1.0 - 1e-6)) << y;
    }
    // Out-of-range and NaN inputs stay on the table and finite.
    EXPECT_EQ(FastExp2(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(FastExp2(-1000.0f), 0.0f);
    EXPECT_TRUE(std::isfinite(FastExp2(1000.0f)));
}

TEST(FastMath, VectorAndPlainFormsAgreeExactly)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> expo(-120.0f, 120.0f);
    std::uniform_real_distribution<float> db(-300.0f, 300.0f);
    for (int32_t n : {0, 1, 3, 4, 5, 8, 13, 1024}) {
        std::vector<float> x(n), d(n), vecDb(n), plainDb(n), vecPow(n), plainPow(n);
        for (int32_t i = 0; i < n; ++i) {
            x[i] = std::exp2(expo(rng));
            d[i] = db(rng);
        }
        {
            KernelForm vec(false);
            FastDbVector(x.data(), vecDb.data(), n);
            FastDbToPower(d.data(), vecPow.data(), n);
        }
        {
            KernelForm plain(true);
            FastDbVector(x.data(), plainDb.data(), n);
            FastDbToPower(d.data(), plainPow.data(), n);
        }
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(BitsOf(vecDb[i]), BitsOf(plainDb[i]));
            EXPECT_EQ(BitsOf(vecDb[i]), BitsOf(FastDb(&x[i])));
            EXPECT_EQ(BitsOf(vecPow[i]), BitsOf(plainPow[i]));
            EXPECT_EQ(BitsOf(vecPow[i]), BitsOf(FastExp2(d[i] * 0.3321928f)));
        }
        // In place.
        std::vector<float> inPlace = x;
        FastDbVector(inPlace.data(), inPlace.data(), n);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(BitsOf(inPlace[i]), BitsOf(vecDb[i]));
    }
}

// ---- Fir4Filter and AbsMaxVector ----

const float kTaps[4] = {0.49270001f, -4.8780026f, 8.2777605f, -3.8922346f};

std::vector<double> DirectFir(const std::vector<float>& x)
{
    std::vector<double> y(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        double acc = 0.0;
        for (int j = 0; j < 4; ++j)
            if (k >= size_t(j))
                acc += double(kTaps[3 - j]) * x[k - j];
        y[k] = acc;
    }
    return y;
}

TEST(Fir4Filter, BlocksFilterAsOneStreamInBothForms)
{
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    std::vector<float> x(2048);
    for (auto& v : x)
        v = dist(rng);
    const std::vector<double> ref = DirectFir(x);
    std::vector<float> byForm[2];
    for (int plain = 0; plain < 2; ++plain) {
        KernelForm form(plain == 1);
        std::vector<float> whole(2048), split(2048), odd(2048);
        float s1[3] = {0, 0, 0}, s2[3] = {0, 0, 0}, s3[3] = {0, 0, 0};
        Fir4Filter(x.data(), whole.data(), 2048, s1, kTaps);
        Fir4Filter(x.data(), split.data(), 1024, s2, kTaps);
        Fir4Filter(x.data() + 1024, split.data() + 1024, 1024, s2, kTaps);
        // Pieces of 1, 2, 3 and 5 samples run through the short path.
        int32_t pos = 0;
        const int32_t pieces[] = {1, 2, 3, 5, 4, 1};
        for (int32_t i = 0; pos < 2048; ++i) {
            const int32_t len = std::min<int32_t>(pieces[i % 6], 2048 - pos);
            Fir4Filter(x.data() + pos, odd.data() + pos, len, s3, kTaps);
            pos += len;
        }
        for (size_t k = 0; k < 2048; ++k) {
            const double tol = 1e-3 * (1.0 + std::fabs(ref[k]));
            EXPECT_NEAR(whole[k], ref[k], tol) << k;
            EXPECT_NEAR(split[k], whole[k], tol) << k;
            EXPECT_NEAR(odd[k], whole[k], tol) << k;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s1[i], s2[i]);
            EXPECT_NEAR(s3[i], s1[i], 1e-3 * (1.0 + std::fabs(s1[i])));
        }
        // In place gives the same as out of place.
        std::vector<float> inPlace = x;
        float s4[3] = {0, 0, 0};
        Fir4Filter(inPlace.data(), inPlace.data(), 2048, s4, kTaps);
        for (size_t k = 0; k < 2048; ++k)
            EXPECT_EQ(BitsOf(inPlace[k]), BitsOf(whole[k])) << k;
        byForm[plain] = whole;
    }
    for (size_t k = 0; k < 2048; ++k)
        EXPECT_EQ(BitsOf(byForm[0][k]), BitsOf(byForm[1][k])) << k;
}

TEST(AbsMaxVector, FindsAMaximumOffAMultipleOfFour)
{
    for (int plain = 0; plain < 2; ++plain) {
        KernelForm form(plain == 1);
        std::vector<float> x(64), d(64);
        for (int i = 0; i < 64; ++i)
            x[i] = float((i * 37) % 23) - 11.0f;
        x[42] = -250.0f;
        x[17] = std::numeric_limits<float>::quiet_NaN();
        float m = 0.0f;
        AbsMaxVector(&m, d.data(), x.data(), 64);
        EXPECT_EQ(m, 250.0f);
        EXPECT_EQ(d[42], 250.0f);
        EXPECT_EQ(d[3], std::fabs(x[3]));
        AbsMaxVector(&m, d.data(), x.data(), 0);
        EXPECT_EQ(m, -1.0f);
    }
}

} // namespace
