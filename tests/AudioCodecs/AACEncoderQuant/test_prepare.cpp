// Spectrum preparation, band records, the first global gain and the
// intensity copy.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_prep.h"

#include <gtest/gtest.h>

#include "support/EstimateBound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// How far the vector form's |x|^(3/4) may lie from the plain form's, from
// the guarantee of the processor's estimates alone (their bits are left to
// the processor, and differ between makers). rcpps and rsqrtps return
// v (1 + e) with |e| <= E = 1.5 * 2^-12; u = 2^-24 is a float rounding.
//  - r0 = rsqrt(rsqrt(y)) = y^(1/4) (1 + d): |d| <= D = (1 + E) / sqrt(1 - E) - 1.
//  - c1 = c0 - (c0 a - 1) c0 with c0 = (1 + e) / a: c1 a - 1 = -e^2, plus
//    the rounding of c0 a (at most u, times 1 + e) and of the difference
//    (u): |c1 a - 1| <= C = E^2 + u (1 + E) + u.
//  - r1 = r0 - (c1 r0^4 - 1) r0 / 4 is a Newton step of the fourth root that
//    takes 1 / (c1 r0^3) as r0; in exact arithmetic, with c = c1 a - 1,
//    r1 / a^(1/4) = 1 - 5/2 d^2 - 5/2 d^3 - 5/4 d^4 - 1/4 d^5 - c (1 + d)^5 / 4.
//    Its roundings: r0^4 (two products, 3u) and its product with c1 (u) err
//    4u in c1 r0^4 - 1, a quarter of that reaches r1; the product with
//    r0 / 4 errs u of a correction below D; the difference u. So
//    |r1 / a^(1/4) - 1| <= R = 5/2 D^2 + 5/2 D^3 + 5/4 D^4 + 1/4 D^5 + C (1 + D)^5 / 4 + u (1 + D) + u D + u.
//  - r1 r1 r1, two roundings: within V = (1 + R)^3 (1 + u)^2 - 1 of a^(3/4).
//  - The plain form, sqrt(a) rounded, its root rounded, the product rounded:
//    within P = (1 + u)^3.5 - 1 of a^(3/4).
// So |vector - plain| <= (V + P) / (1 - P) * plain: 3.2e-6, where one maker's
// estimates give about 1e-6 and another's 1.6e-6. This holds for normal a
// (y = a + the smallest normal is a itself at the magnitudes tested); a zero
// line gives y = 2^-126, c1 = 2 c0, r1 = 0.75 r0 and so about 1.2e-29.
using tvxtest::kEstimateBound;
constexpr double kRounding = 1.0 / 16777216.0;

double PlainFormBound()
{
    return std::pow(1.0 + kRounding, 3.5) - 1.0;
}

double VectorFormBound()
{
    const double E = kEstimateBound, u = kRounding;
    const double D = (1.0 + E) / std::sqrt(1.0 - E) - 1.0;
    const double C = E * E + u * (1.0 + E) + u;
    const double R = 2.5 * D * D + 2.5 * D * D * D + 1.25 * std::pow(D, 4) + 0.25 * std::pow(D, 5) +
                     C * std::pow(1.0 + D, 5) / 4.0 + u * (1.0 + D) + u * D + u;
    const double V = std::pow(1.0 + R, 3) * (1.0 + u) * (1.0 + u) - 1.0;
    const double P = PlainFormBound();
    return (V + P) / (1.0 - P);
}

// The vector form's steps in float arithmetic, with the two square-root
// estimates and the reciprocal estimate off by e1, e2 and e3.
float VectorFormWith(float a, double e1, double e2, double e3)
{
    const float y = a + 1.1754944e-38f;
    const float q = tvxtest::EstimateWithin(1.0 / std::sqrt(double(y)), e1);
    const float r0 = tvxtest::EstimateWithin(1.0 / std::sqrt(double(q)), e2);
    const float c0 = tvxtest::EstimateWithin(1.0 / double(y), e3);
    const float c1 = c0 - (c0 * a - 1.0f) * c0;
    const float r2 = r0 * r0;
    const float r4 = r2 * r2;
    const float r1 = r0 - (c1 * r4 - 1.0f) * (r0 * 0.25f);
    return r1 * r1 * r1;
}

} // namespace

TEST(AACPrepareSpectrum, PlainAndVectorForms)
{
    std::mt19937 rng(220);
    std::uniform_real_distribution<float> expo(-20.0f, 17.0f);
    const int32_t n = 1024;
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) {
        v = std::exp2(expo(rng)) * ((rng() & 1) ? -1.0f : 1.0f);
    }
    x[0] = -0.0f;
    x[1] = 0.0f;
    x[2] = std::numeric_limits<float>::quiet_NaN();
    x[3] = -1.0f;
    std::vector<float> a1(static_cast<size_t>(n)), p1(static_cast<size_t>(n)), a2(static_cast<size_t>(n)), p2(static_cast<size_t>(n));
    std::vector<int8_t> s1(static_cast<size_t>(n)), s2(static_cast<size_t>(n));
    EXPECT_EQ(PrepareSpectrumPlain(x.data(), a1.data(), s1.data(), p1.data(), n), n);
    EXPECT_EQ(PrepareSpectrumVector(x.data(), a2.data(), s2.data(), p2.data(), n), n);
    EXPECT_EQ(s1[0], 0);
    EXPECT_EQ(a1[0], 0.0f);
    EXPECT_FALSE(std::signbit(a1[0]));
    EXPECT_EQ(s1[1], 0);
    EXPECT_EQ(s1[2], 1);
    EXPECT_EQ(s1[3], -1);
    const double plainBound = PlainFormBound(), vectorBound = VectorFormBound();
    for (int32_t k = 0; k < n; ++k) {
        EXPECT_EQ(s1[size_t(k)], s2[size_t(k)]) << k;
        if (k == 2) {
            continue;
        }
        EXPECT_EQ(a1[size_t(k)], a2[size_t(k)]) << k;
        const double exact = std::pow(double(a1[size_t(k)]), 0.75);
        EXPECT_NEAR(p1[size_t(k)], exact, plainBound * exact) << k;
        EXPECT_NEAR(p2[size_t(k)], p1[size_t(k)], vectorBound * p1[size_t(k)] + 1e-28) << k; // a zero line: 1.2e-29
    }
}

// The bound holds for any estimates within the guarantee: the vector form's
// steps with estimates at the guarantee's edges, and between, stay within
// it, and come near it (so that it is the estimates' bound, not a loose one).
TEST(AACPrepareSpectrum, VectorFormBoundHoldsForAnyEstimates)
{
    const double bound = VectorFormBound();
    const double E = kEstimateBound;
    const double offsets[] = {-E, -E / 2, 0.0, E / 2, E};
    std::mt19937 rng(221);
    std::uniform_real_distribution<float> expo(-20.0f, 17.0f);
    double worst = 0.0;
    for (int i = 0; i < 40; ++i) {
        const float a = i == 0 ? 1.0f : std::exp2(expo(rng));
        float plain = 0.0f, absValue = 0.0f;
        int8_t sign = 0;
        PrepareSpectrumPlain(&a, &absValue, &sign, &plain, 1);
        for (double e1 : offsets) {
            for (double e2 : offsets) {
                for (double e3 : offsets) {
                    const double err = std::fabs(double(VectorFormWith(a, e1, e2, e3)) - plain) / plain;
                    ASSERT_LE(err, bound) << a << " " << e1 << " " << e2 << " " << e3;
                    worst = std::max(worst, err);
                }
            }
        }
    }
    EXPECT_GT(worst, 0.7 * bound);
}

TEST(AACPrepareSpectrum, FirstGlobalGain)
{
    const struct {
        float m;
        int32_t g;
    } cases[] = {{1.0f, -69}, {2.0f, -63}, {1000.0f, -16}, {8191.0f, 0}, {8192.0f, 1}, {10000.0f, 2},
                 {1e-6f, -176}, {0.0f, 0}};
    for (const auto& c : cases) {
        if (c.m == 1e-6f) {
            EXPECT_LT(FirstGlobalGain(c.m), -99);
        } else {
            EXPECT_EQ(FirstGlobalGain(c.m), c.g) << c.m;
        }
    }
    // At that gain the largest value quantises below 8192, one finer not.
    for (float m : {1.0f, 37.5f, 1000.0f, 8191.0f, 8192.0f, 20000.0f}) {
        const int32_t g = FirstGlobalGain(m);
        EXPECT_LT(m * std::pow(2.0, -3.0 * g / 16.0) + 0.4054, 8192.0) << m;
        EXPECT_GE(m * std::pow(2.0, -3.0 * (g - 1) / 16.0) + 0.4054, 8191.0) << m;
    }
}

TEST(AACPrepareSpectrum, BandRecordsAndScaleRecord)
{
    std::vector<float> absSpec(1024, 0.0f), powSpec(1024, 0.0f);
    int32_t widths[120] = {};
    float energies[120], thresholds[120];
    for (int b = 0; b < 10; ++b) {
        widths[b] = 8;
        energies[b] = float(b);
        thresholds[b] = b == 2 ? 0.0f : 4.0f;
    }
    absSpec[13] = 5.0f;
    powSpec[13] = 1000.0f;
    std::unique_ptr<PamChannel, void (*)(PamChannel*)> c(CreatePamChannel(nullptr), DeletePamChannel);
    ASSERT_TRUE(c);
    // The line limit stops at 40 lines: five bands.
    const int32_t filled =
        FillBandRecords(absSpec.data(), powSpec.data(), 10, widths, energies, c->bands, 40, thresholds, c->sfbOffset,
                        c->sfbWidth, c->sfbPeak, c->sfbThreshold, c->sfbInvThreshold);
    EXPECT_EQ(filled, 5);
    EXPECT_EQ(c->bands[1].peak, 5);
    EXPECT_EQ(c->sfbPeak[1], 5);
    EXPECT_EQ(c->bands[2].invThreshold, 0.0f);
    EXPECT_EQ(c->bands[0].invThreshold, 0.25f);
    EXPECT_EQ(c->bands[5].start, 40);
    EXPECT_EQ(c->bands[5].threshold, 0.0f);
    EXPECT_EQ(c->bands[9].start, 72);
    EXPECT_EQ(c->bands[119].start, 80);

    IntensityState* is = static_cast<IntensityState*>(std::calloc(1, sizeof(IntensityState)));
    ASSERT_NE(is, nullptr);
    for (int i = 0; i < 120; ++i) {
        is->isPosition[i] = i - 60;
        is->isCodebookSel[i] = uint8_t(i & 1);
    }
    c->scale.sf[3] = 9;
    SetupScaleRecord(filled, 7, 0, c->bands, is, &c->scale);
    EXPECT_EQ(c->scale.globalGain, -16);
    EXPECT_EQ(c->scale.hasIntensity, 1);
    EXPECT_EQ(c->scale.sf[3], 0);
    EXPECT_EQ(c->scale.isPosition[51], -9);
    EXPECT_EQ(c->scale.isPosition[52], 0); // long blocks copy 52 entries
    SetupScaleRecord(filled, 7, 2, c->bands, is, &c->scale);
    EXPECT_EQ(c->scale.isPosition[119], 59);
    EXPECT_EQ(c->scale.isCodebookSel[119], 1);
    std::free(is);

    std::fill(powSpec.begin(), powSpec.end(), 0.0f);
    SetupScaleRecord(filled, 7, 0, c->bands, nullptr, &c->scale);
    EXPECT_EQ(c->scale.globalGain, 0); // silence
    EXPECT_EQ(c->scale.hasIntensity, 0);
    powSpec[13] = 1e-6f;
    SetupScaleRecord(filled, 7, 0, c->bands, nullptr, &c->scale);
    EXPECT_EQ(c->scale.globalGain, -100);
    powSpec[13] = 1e30f;
    SetupScaleRecord(filled, 7, 0, c->bands, nullptr, &c->scale);
    EXPECT_EQ(c->scale.globalGain, 155);
}

TEST(AACPrepareSpectrum, CutoffTaper)
{
    std::vector<float> x(32, 2.0f);
    const float w[4] = {1.0f, 0.75f, 0.5f, 0.25f};
    ApplyCutoffTaper(x.data(), 20, 32, w, 4);
    EXPECT_EQ(x[15], 2.0f);
    EXPECT_EQ(x[16], 2.0f);
    EXPECT_EQ(x[17], 1.5f);
    EXPECT_EQ(x[19], 0.5f);
    for (int k = 20; k < 32; ++k) {
        EXPECT_EQ(x[size_t(k)], 0.0f);
    }
}
