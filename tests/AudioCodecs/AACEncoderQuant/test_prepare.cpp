// Spectrum preparation, band records, the first global gain and the
// intensity copy.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_prep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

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
    for (int32_t k = 0; k < n; ++k) {
        EXPECT_EQ(s1[size_t(k)], s2[size_t(k)]) << k;
        if (k == 2) {
            continue;
        }
        EXPECT_EQ(a1[size_t(k)], a2[size_t(k)]) << k;
        const double exact = std::pow(double(a1[size_t(k)]), 0.75);
        EXPECT_NEAR(p1[size_t(k)], exact, 2e-7 * exact) << k;
        // The estimates differ between processors: a few ulps.
        EXPECT_NEAR(p2[size_t(k)], p1[size_t(k)], 1e-6 * p1[size_t(k)] + 1e-28) << k; // a zero line: (smallest normal)^(3/4)
    }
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
