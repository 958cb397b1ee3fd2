// The quantiser's operations: power tables, quantisation edges, the band
// noise against the inverse quantiser written here, signs and the
// scale-factor normalisation.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_bits.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

struct ChannelDeleter {
    void operator()(PamChannel* c) const { DeletePamChannel(c); }
};
using ChannelPtr = std::unique_ptr<PamChannel, ChannelDeleter>;

std::vector<float> Pow43()
{
    std::vector<float> t(kPamMaxQuant + 1);
    for (int q = 0; q <= kPamMaxQuant; ++q) {
        t[size_t(q)] = std::pow(float(q), 1.3333334f);
    }
    return t;
}

// The decoder's inverse quantiser: x = q^(4/3) * 2^((globalGain - sf) / 4).
double Dequantise(uint32_t q, int32_t globalGain, int32_t sf)
{
    return std::pow(double(q), 4.0 / 3.0) * std::pow(2.0, 0.25 * (globalGain - sf));
}

} // namespace

TEST(AACQuantiser, PowerTablesOverTheWholeOffsetRange)
{
    // Offsets reach globalGain + 90 and globalGain - 155 with a gain of up
    // to 155: the integer-power indices go past 40.
    for (int32_t sf = -320; sf <= 260; ++sf) {
        EXPECT_FLOAT_EQ(ScaleFactorGain(sf), float(std::pow(2.0, 3.0 * sf / 16.0))) << sf;
    }
    for (int32_t e = -250; e <= 250; ++e) {
        EXPECT_FLOAT_EQ(QuarterStepGain(e), float(std::pow(2.0, e / 4.0))) << e;
    }
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(kPow2Int[k], std::ldexp(1.0f, k));
        EXPECT_EQ(kPow2NegInt[k], std::ldexp(1.0f, -k));
    }
}

TEST(AACQuantiser, QuantiseEdges)
{
    const int32_t gains[] = {0, 40, -60};
    for (int32_t g : gains) {
        // scaledPowSpec already carries 2^(3 sf / 16) with sf = g.
        const float f = ScaleFactorGain(g);
        alignas(16) float spec[24] = {1.0f * f, 0.5946f * f, 0.5945f * f, 0.0f};
        alignas(16) uint32_t q[24];
        QuantizeSpectrum(g, 24, spec, q);
        EXPECT_EQ(q[0], 1u) << g;
        EXPECT_EQ(q[1], 1u) << g;
        EXPECT_EQ(q[2], 0u) << g;
        EXPECT_EQ(q[3], 0u) << g;
    }
    alignas(16) float big[4] = {1e9f, 3.0f, 8191.0f, 8300.0f};
    uint32_t q[4];
    QuantizeSpectrum(0, 4, big, q);
    EXPECT_EQ(q[0], 8191u);
    EXPECT_EQ(q[1], 3u);
    EXPECT_EQ(q[2], 8191u);
    EXPECT_EQ(q[3], 8191u);
}

TEST(AACQuantiser, BandNoiseMatchesTheInverseQuantiser)
{
    ChannelPtr c(CreatePamChannel(nullptr));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->scale.lastGain, -100);
    const std::vector<float> pow43 = Pow43();
    std::mt19937 rng(219);
    std::uniform_real_distribution<float> mag(0.0f, 3000.0f);
    c->numGroups = 1;
    c->sfbPerGroup = 8;
    c->maxSfb = 8;
    c->numLines = 256;
    for (int b = 0; b < 8; ++b) {
        c->sfbOffset[b] = 32 * b;
        c->sfbWidth[b] = 32;
        c->bands[b].start = 32 * b;
        c->bands[b].width = 32;
        c->bands[b].invThreshold = b == 3 ? 0.0f : 1.0f / (100.0f * float(b + 1));
        c->scale.sf[b] = b == 5 ? 245 : 20 + 7 * b; // 245: the top of the clamped offsets
        c->scale.sfChanged[b] = 1;
    }
    for (int k = 0; k < 256; ++k) {
        c->absSpec[k] = mag(rng);
        c->powSpec[k] = std::sqrt(std::sqrt(c->absSpec[k])) * std::sqrt(c->absSpec[k]);
    }
    c->scale.globalGain = 60;
    ApplyChannelScaleFactors(c.get());
    StepGlobalGain(c.get(), 0, pow43.data());
    for (int b = 0; b < 8; ++b) {
        double noise = 0.0;
        for (int k = 32 * b; k < 32 * b + 32; ++k) {
            EXPECT_LE(c->quant[k], uint32_t(kPamMaxQuant));
            const double d = c->absSpec[k] - Dequantise(c->quant[k], 60, c->scale.sf[b]);
            noise += d * d;
        }
        const double expected = noise * c->bands[b].invThreshold;
        EXPECT_NEAR(c->bandNoise[b], expected, 1e-3 * expected + 1e-6) << b;
    }
    EXPECT_EQ(c->bandNoise[3], 0.0f); // zero threshold: no ratio
}

// The SSE2 band-noise kernel against the plain form, line by line in double
// as the reference: every count from 0 to 100 lines (partial vectors too), at
// every alignment, with magnitudes past the power table clamped to it; each
// input lives in a buffer of exactly its size, so that a read past the band
// shows under the sanitizer.
TEST(AACQuantiser, BandNoiseKernelLevelsMatchThePlainForm)
{
    const std::vector<float> pow43 = Pow43();
    std::mt19937 rng(2219);
    std::uniform_real_distribution<float> mag(0.0f, 20000.0f);
    std::uniform_int_distribution<uint32_t> level(0, 9000);
    for (int32_t count = 0; count <= 100; ++count)
        for (int32_t shift = 0; shift < 4; ++shift) {
            std::vector<float> a(size_t(count + shift));
            std::vector<uint32_t> q(size_t(count + shift));
            for (int32_t k = 0; k < count + shift; ++k) {
                a[size_t(k)] = mag(rng);
                q[size_t(k)] = level(rng);
            }
            const float gain = 0.37f + 0.01f * float(count);
            double reference = 0.0;
            for (int32_t k = shift; k < count + shift; ++k) {
                const double d = double(a[size_t(k)]) -
                                 double(gain) * pow43[std::min<uint32_t>(q[size_t(k)], uint32_t(kPamMaxQuant))];
                reference += d * d;
            }
            const float plain = BandNoisePlain(a.data() + shift, q.data() + shift, pow43.data(), gain, count);
            const float vector = aacenc_l0::BandNoise(a.data() + shift, q.data() + shift, pow43.data(), gain, count);
            EXPECT_NEAR(plain, reference, 1e-5 * reference + 1e-6) << count << " " << shift;
            EXPECT_NEAR(vector, reference, 1e-5 * reference + 1e-6) << count << " " << shift;
        }
    // Both forms through the per-band driver: the same ratios within rounding.
    PamBandInfo bands[4] = {};
    std::vector<float> a(256);
    std::vector<uint32_t> q(256);
    for (size_t k = 0; k < 256; ++k) {
        a[k] = mag(rng);
        q[k] = level(rng) % 300;
    }
    int32_t sf[4] = {10, 10, 30, -40};
    for (int b = 0; b < 4; ++b) {
        bands[b].start = 64 * b;
        bands[b].width = 64;
        bands[b].invThreshold = 1e-3f;
    }
    float plain[4] = {}, vector[4] = {};
    CalcBandNoiseForm(a.data(), q.data(), pow43.data(), bands, 20, sf, plain, 4, 4, 1, false);
    CalcBandNoiseForm(a.data(), q.data(), pow43.data(), bands, 20, sf, vector, 4, 4, 1, true);
    for (int b = 0; b < 4; ++b)
        EXPECT_NEAR(vector[b], plain[b], 1e-5f * plain[b]) << b;
}

TEST(AACQuantiser, RestoreSigns)
{
    const int8_t sign[5] = {1, 0, -1, -1, 1};
    const uint32_t quant[5] = {3, 0, 8191, 1, 0};
    int32_t out[5];
    RestoreSigns(sign, quant, out, 5);
    const int32_t expected[5] = {3, 0, -8191, -1, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i], expected[i]);
    }
}

TEST(AACQuantiser, NormalizeScaleFactorsKeepsSteps)
{
    SectionData sections{};
    int32_t sf[8] = {3, 9, 12, 5, 50, 50, 7, 8};
    int32_t gain = 100;
    sections.numSections = 4;
    sections.entries[0] = {0, 0, 1, 0, 0, {}};
    sections.entries[1] = {5, 1, 3, 0, 0, {}};
    sections.entries[2] = {14, 4, 2, 0, 0, {}}; // intensity positions stay
    sections.entries[3] = {11, 6, 2, 0, 0, {}};
    int32_t before[8];
    std::copy(sf, sf + 8, before);
    NormalizeScaleFactors(&sections, sf, &gain);
    EXPECT_EQ(gain, 91);
    EXPECT_EQ(sf[1], 0);
    for (int b : {0, 1, 2, 3, 6, 7}) {
        EXPECT_EQ(gain - sf[b], 100 - before[b]) << b;
    }
    EXPECT_EQ(sf[4], 50);
    EXPECT_EQ(sf[5], 50);

    // All codebook 0: nothing moves.
    SectionData zero{};
    zero.numSections = 1;
    zero.entries[0] = {0, 0, 8, 0, 0, {}};
    int32_t sf2[8] = {4, 4, 4, 4, 4, 4, 4, 4};
    int32_t gain2 = 70;
    NormalizeScaleFactors(&zero, sf2, &gain2);
    EXPECT_EQ(gain2, 70);
    EXPECT_EQ(sf2[0], 4);
}

TEST(AACQuantiser, Tables)
{
    std::unique_ptr<PamState> state(new PamState());
    ASSERT_EQ(InitPamTables(state.get()), nullptr);
    EXPECT_EQ(state->longSideInfoBits[30], 9);
    EXPECT_EQ(state->longSideInfoBits[31], 14);
    EXPECT_EQ(state->shortSideInfoBits[6], 7);
    EXPECT_EQ(state->shortSideInfoBits[7], 10);
    EXPECT_EQ(state->shortSideInfoBits[15], 13);
    ASSERT_NE(state->huffmanBitTable, nullptr);
    for (int w = 0; w < kHuffmanBitTableWords; ++w) {
        ASSERT_EQ(state->huffmanBitTable[w], GetHuffmanBitTable()[w]);
    }
    FreePamTables(state.get());
    EXPECT_EQ(state->huffmanBitTable, nullptr);
}
