// Tonality, inverse filtering, noise floor and missing harmonics of the SBR
// encoder's channel analysis. The prediction gains are compared with a
// least-squares predictor solved in double precision from the same QMF
// samples, the noise floor with a plain evaluation of its rules from the
// quotas, and the decisions with signals whose character is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "SbrAnalysisSupport.h"

namespace {

using SBREnc::SBRChannelRecord;
using sbrtest::kFrame;
using cplx = std::complex<double>;

// Sines at the centres of the given QMF bands plus white noise.
std::vector<float> Tones(size_t frames, const std::vector<double>& bands, float amplitude, float noise,
                         uint32_t seed)
{
    std::vector<float> x = sbrtest::Noise(frames * kFrame, noise, seed);
    for (double b : bands) {
        const double w = 2.0 * M_PI * (b + 0.5) / 128.0;
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += amplitude * static_cast<float>(std::sin(w * static_cast<double>(i) + b));
    }
    return x;
}

// Noise confined to the QMF bands [lo, hi): many sines of random frequency
// and phase in each band.
std::vector<float> BandNoise(size_t frames, uint32_t lo, uint32_t hi, float amplitude, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<float> x(frames * kFrame, 0.0f);
    for (uint32_t b = lo; b < hi; ++b)
        for (int s = 0; s < 24; ++s) {
            const double w = 2.0 * M_PI * (b + u(rng)) / 128.0, phase = 2.0 * M_PI * u(rng);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += amplitude * static_cast<float>(std::sin(w * static_cast<double>(i) + phase));
        }
    return x;
}

void RunFrames(SBREnc::SBREncodeChannel& a, const std::vector<float>& x, size_t frames)
{
    for (size_t f = 0; f < frames; ++f)
        ASSERT_EQ(sbrtest::EncodeFrame(a, x.data() + f * kFrame), "") << f;
}

// The prediction gain quota of band k over slots s .. s + 13, from a least
// squares fit of x(n) by x(n-1), x(n-2) and its directly summed residual.
double ReferenceQuota(const SBREnc::SBREnergyBuffer& e, uint32_t k, uint32_t s)
{
    auto x = [&](uint32_t n) { return cplx(e.real[n][k], e.imag[n][k]); };
    auto phi = [&](int i, int j) {
        cplx sum = 0.0;
        for (uint32_t n = s; n <= s + 13; ++n)
            sum += x(n - i) * std::conj(x(n - j));
        return sum;
    };
    // phi(0,i) + a0 phi(1,i) + a1 phi(2,i) = 0 for i = 1, 2.
    const cplx m11 = phi(1, 1), m12 = phi(2, 1), m21 = phi(1, 2), m22 = phi(2, 2);
    const cplx det = m11 * m22 - m12 * m21;
    cplx a0 = 0.0, a1 = 0.0;
    if (std::abs(det) > 0.0) {
        a0 = (-phi(0, 1) * m22 + phi(0, 2) * m12) / det;
        a1 = (-phi(0, 2) * m11 + phi(0, 1) * m21) / det;
    }
    double energy = 0.0, residual = 0.0;
    for (uint32_t n = s; n <= s + 13; ++n) {
        energy += std::norm(x(n));
        residual += std::norm(x(n) + a0 * x(n - 1) + a1 * x(n - 2));
    }
    if (energy == 0.0)
        return 0.0;
    const double g = 1.0 - residual / energy;
    return g / ((1.0 - g) + 1e-6);
}

TEST(SbrAnalysisTonality, QuotasMatchALeastSquaresPredictor)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    auto a = sbrtest::MakeAnalyser(el, 1);
    // Noise with tones in a few bands, low and high.
    const std::vector<float> x = Tones(4, {5, 9, 22, 31}, 2000.0f, 300.0f, 2);
    RunFrames(*a, x, 4);
    const SBRChannelRecord& ch = *a->GetChannelRecord(0);
    const SBREnc::SBRTonalityState& t = ch.analysis->tonality;
    const uint32_t end = el.bands.highTable[el.bands.highCount];
    int tonal = 0;
    for (uint32_t w = 0; w < 2; ++w)
        for (uint32_t k = 0; k < end; ++k) {
            const double want = ReferenceQuota(ch.analysis->energies, k, 2 + 16 * w);
            const double got = t.quota[2 + w][k];
            if (want > 100.0) {
                // A tone: the gain is large either way, and its exact size
                // depends on the near-singular system.
                EXPECT_GT(got, 100.0) << w << " " << k;
                ++tonal;
            } else {
                EXPECT_NEAR(got, want, 1e-3 + 2e-3 * want) << w << " " << k;
            }
        }
    EXPECT_GE(tonal, 8);
}

TEST(SbrAnalysisTonality, ASineInTheHighBandGetsItsHarmonicFlag)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    // The high band that holds QMF band 30.
    uint32_t band = 0;
    while (el.bands.highTable[band + 1] <= 30)
        ++band;
    for (bool withSine : {false, true}) {
        SCOPED_TRACE(withSine);
        auto a = sbrtest::MakeAnalyser(el, 1);
        const std::vector<float> x =
            withSine ? Tones(8, {30}, 4000.0f, 200.0f, 3) : sbrtest::Noise(8 * kFrame, 200.0f, 3);
        RunFrames(*a, x, 8);
        const SBREnc::SBREnvelopeData& env = *a->GetChannelRecord(0)->envelope;
        EXPECT_EQ(env.addHarmonicFlag, withSine ? 1 : 0);
        for (uint32_t j = 0; j < el.bands.highCount; ++j)
            EXPECT_EQ(env.addHarmonic[j], withSine && j == band ? 1 : 0) << j;
        const SBREnc::SBRTonalityState& t = a->GetChannelRecord(0)->analysis->tonality;
        if (withSine) {
            EXPECT_GT(t.quota[0][30], 15.0f);
        }
    }
}

TEST(SbrAnalysisTonality, NoiseSilenceAndTonalSources)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    const uint32_t nq = SBREnc::SBRNoiseBandCount(el.bands.lowTable[0], el.bands.lowTable[el.bands.lowCount], 2);
    struct Case {
        const char* name;
        std::vector<float> signal;
        float level;    // expected noise floor value, 6 - log2(level); 0: not checked
        int32_t modeLo; // range of the inverse filtering mode of every noise band
        int32_t modeHi;
    };
    const Case cases[] = {
        // White noise: little tonality anywhere (the oversampled QMF makes
        // its subbands slightly predictable), the floor at its maximum 0.5,
        // light inverse filtering.
        {"noise", sbrtest::Noise(10 * kFrame, 1000.0f, 4), 7.0f, 1, 2},
        // Silence: both tonalities below 2^-10 take the fallback gain
        // 101.593666; the quiet energy drops the mode to 0.
        {"silence", std::vector<float>(10 * kFrame, 0.0f), static_cast<float>(6.0 + std::log2(101.593666)), 0, 0},
        // Tones in every source band under noise-like high bands: strong
        // inverse filtering.
        {"tonal source", [&] {
             std::vector<double> low;
             for (uint32_t b = 1; b < el.k0; ++b)
                 low.push_back(b);
             std::vector<float> x = Tones(10, low, 2000.0f, 0.0f, 5);
             const std::vector<float> hf = BandNoise(10, el.k0, el.k2, 150.0f, 6);
             for (size_t i = 0; i < x.size(); ++i)
                 x[i] += hf[i];
             return x;
         }(),
         0.0f, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = sbrtest::MakeAnalyser(el, 1);
        RunFrames(*a, c.signal, 10);
        const SBRChannelRecord& ch = *a->GetChannelRecord(0);
        ASSERT_EQ(ch.envelope->noiseBandCount, nq);
        for (uint32_t i = 0; i < nq; ++i) {
            EXPECT_GE(ch.envelope->invfModes[i], c.modeLo) << i;
            EXPECT_LE(ch.envelope->invfModes[i], c.modeHi) << i;
        }
        EXPECT_EQ(ch.envelope->firstInvfMode, ch.envelope->invfModes[0]);
        if (c.level != 0.0f) {
            for (uint32_t i = 0; i < nq * ch.analysis->frameInfo.noiseEnvelopeCount; ++i)
                EXPECT_NEAR(ch.analysis->noiseLevels[i], c.level, 1e-4) << i;
        }
    }
}

// The noise floor rules evaluated plainly in double from the quotas the
// analysis used (rows 0 and 1 after the frame), with their own history.
TEST(SbrAnalysisTonality, NoiseFloorMatchesAPlainEvaluation)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    auto a = sbrtest::MakeAnalyser(el, 1);
    // Tones that come and go over noise, with clicks for two-envelope
    // frames and a tone for add-harmonic frames.
    std::vector<float> x = Tones(30, {3, 7, 12, 26, 38}, 1500.0f, 400.0f, 8);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] *= (i / (3 * kFrame)) % 2 ? 1.0f : 0.2f;
    for (size_t f = 5; f < 30; f += 4)
        for (size_t i = 0; i < 200; ++i)
            x[f * kFrame + 700 + i] += 15000.0f * std::exp(-static_cast<float>(i) / 40.0f) * ((i % 2) ? 1 : -1);

    const SBRChannelRecord& ch = *a->GetChannelRecord(0);
    const SBREnc::SBRTonalityState& t = ch.analysis->tonality;
    const uint32_t nq = t.noiseBandCount;
    std::vector<std::vector<double>> history(nq, std::vector<double>(4, 0.0));
    std::vector<int32_t> previousModes(nq, 0);
    int twoEnvelopes = 0, harmonicFrames = 0;
    for (size_t f = 0; f < 30; ++f) {
        ASSERT_EQ(sbrtest::EncodeFrame(*a, x.data() + f * kFrame), "") << f;
        const bool harmonics = ch.envelope->addHarmonicFlag != 0;
        const uint32_t envelopes = ch.analysis->frameInfo.noiseEnvelopeCount;
        twoEnvelopes += envelopes == 2;
        harmonicFrames += harmonics;
        for (uint32_t e = 0; e < envelopes; ++e) {
            const uint32_t w0 = envelopes == 1 ? 0 : e, w1 = envelopes == 1 ? 2 : e + 1;
            for (uint32_t i = 0; i < nq; ++i) {
                double o = 0.0, s = 0.0;
                int n = 0, m = 0;
                for (uint32_t k = t.noiseTable[i]; k < t.noiseTable[i + 1]; ++k) {
                    double q = 0.0, qs = 0.0;
                    for (uint32_t w = w0; w < w1; ++w) {
                        q += t.quota[w][k] / (w1 - w0);
                        if (t.sourceBand[k] >= 0)
                            qs += t.quota[w][t.sourceBand[k]] / (w1 - w0);
                    }
                    o = harmonics ? std::max(o, q) : o + q;
                    ++n;
                    if (t.sourceBand[k] >= 0) {
                        s = harmonics ? std::max(s, qs) : s + qs;
                        ++m;
                    }
                }
                if (!harmonics) {
                    o /= n;
                    s = m ? s / m : 0.0;
                }
                if (o < 1.0 / 1024 && s < 1.0 / 1024)
                    o = s = 101.593666;
                o = std::max(1.0, o);
                double d = harmonics ? 1.0 : std::max(1.0, std::max(1.0, s) * 0.25 / o);
                if (previousModes[i] != 3)
                    d = 1.0;
                const double level = std::min(0.5, d / o);
                std::rotate(history[i].begin(), history[i].begin() + 1, history[i].end());
                history[i][3] = level;
                const double smooth = 0.05857864 * history[i][0] + 0.2 * history[i][1] +
                                      0.34142136 * history[i][2] + 0.4 * history[i][3];
                EXPECT_NEAR(ch.analysis->noiseLevels[e * nq + i], 6.0 - std::log2(smooth), 1e-3)
                    << "frame " << f << " envelope " << e << " band " << i;
            }
        }
        for (uint32_t i = 0; i < nq; ++i)
            previousModes[i] = ch.envelope->invfModes[i];
    }
    EXPECT_GT(twoEnvelopes, 3);
    EXPECT_GT(harmonicFrames, 3);
}

} // namespace
