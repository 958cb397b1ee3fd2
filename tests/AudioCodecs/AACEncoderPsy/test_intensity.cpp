// Intensity stereo: positions, the downmix, the band choice against a brute
// force, and the carried decisions.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"
#include "PsyTestSupport.h"

#include <cmath>
#include <random>

using namespace aacpsy_test;

namespace {

// One long window of a pair: spectra, line energies (a single spectrum:
// 2 x^2, the power of a line with its missing quadrature part) and band
// records.
struct PairFixture {
    std::vector<float> spec[2], lineEnergy[2], bandEnergy[2], bandThr[2];
    IntensityChannelView v[2];
    PairFixture(const IntensityState* s, int32_t codedBands)
    {
        for (int32_t c = 0; c < 2; ++c) {
            spec[c].assign(1024, 0.0f);
            lineEnergy[c].assign(1024, 0.0f);
            bandEnergy[c].assign(120, 0.0f);
            bandThr[c].assign(120, 1.0f);
            v[c] = IntensityChannelView{0, s->longBandCount, codedBands, 1, nullptr, s->longOffsets,
                                        lineEnergy[c].data(), {}, 0, {spec[c].data(), nullptr},
                                        bandEnergy[c].data(), bandThr[c].data(), nullptr};
        }
    }
    void Set(const std::vector<float>& l, const std::vector<float>& r, const IntensityState* s)
    {
        spec[0] = l;
        spec[1] = r;
        for (int32_t c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < 1024; ++i)
                lineEnergy[c][size_t(i)] = 2.0f * spec[c][size_t(i)] * spec[c][size_t(i)];
            for (int32_t b = 0; b < s->longBandCount; ++b) {
                float e = 0.0f;
                for (int32_t i = s->longOffsets[b]; i < s->longOffsets[b + 1]; ++i)
                    e += lineEnergy[c][size_t(i)];
                bandEnergy[c][size_t(b)] = e;
                bandThr[c][size_t(b)] = 0.01f * e + 1.0f;
            }
            v[c].spectrum[0] = spec[c].data();
        }
    }
};

struct State {
    IntensityState* s = nullptr;
    StereoModel m{44100.0f, 64000};
    State() { EXPECT_EQ(CreateIntensityState(&s, 64000, 1024, 0, 0, m.config), nullptr); }
    ~State() { DeleteIntensityState(&s); }
};

std::vector<float> Noise(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    std::vector<float> x(1024);
    for (float& v : x)
        v = u(rng);
    return x;
}

} // namespace

TEST(Intensity, IdenticalSilentAndOppositeChannels)
{
    State st;
    IntensityState* s = st.s;
    const int32_t n = s->longBandCount;
    PairFixture f(s, n);
    const std::vector<float> x = Noise(1);
    f.Set(x, x, s);
    ASSERT_EQ(AnalyseIntensity(s, &f.v[0], &f.v[1]), nullptr);
    for (int32_t b = 0; b < n; ++b) {
        EXPECT_EQ(s->isPosition[b], 0);
        EXPECT_EQ(s->isScale[b], 1.0f);
        // Left and right rebuilt from the downmix keep the pair's energy.
        float kept = 0.0f, pair = 0.0f;
        for (int32_t i = s->longOffsets[b]; i < s->longOffsets[b + 1]; ++i) {
            kept += 2.0f * s->downmix[i] * s->downmix[i];
            pair += x[size_t(i)] * x[size_t(i)] * 2.0f;
        }
        EXPECT_NEAR(kept, pair, 1e-4f * pair) << b;
    }
    // A silent right channel: the largest position.
    f.Set(x, std::vector<float>(1024, 0.0f), s);
    ASSERT_EQ(AnalyseIntensity(s, &f.v[0], &f.v[1]), nullptr);
    for (int32_t b = 0; b < n; ++b) {
        EXPECT_EQ(s->isPosition[b], 30);
        EXPECT_NEAR(s->isScale[b], 1.0f / 181.01933f, 1e-9f);
    }
    // Left = -right: the downmix is built from 2 L + R (= L here).
    std::vector<float> neg(1024);
    for (int32_t i = 0; i < 1024; ++i)
        neg[size_t(i)] = -x[size_t(i)];
    f.Set(x, neg, s);
    ASSERT_EQ(AnalyseIntensity(s, &f.v[0], &f.v[1]), nullptr);
    for (int32_t b = 0; b < n; ++b) {
        const int32_t i = s->longOffsets[b];
        EXPECT_EQ(s->isPosition[b], 0);
        EXPECT_NEAR(s->downmix[i], s->downmixGain[b] * x[size_t(i)], 1e-3f);
        EXPECT_GT(s->downmix[i] * x[size_t(i)], 0.0f);
    }
}

TEST(Intensity, PositionIsTheNearestHalfStepTiesDown)
{
    for (double e = -16.0; e <= 16.0; e += 0.0137) {
        const float r = float(std::pow(2.0, e));
        const double v = 2.0 * std::log2(double(r));
        int32_t expected = int32_t(std::ceil(v - 0.5));
        expected = std::min(std::max(expected, -30), 30);
        EXPECT_EQ(IntensityPosition(r), expected) << r;
    }
    for (int32_t k = 1; k <= 28; ++k) {
        EXPECT_EQ(IntensityPosition(float(std::pow(2.0, (2.0 * k + 1.0) / 4.0))), k) << k;
        EXPECT_EQ(IntensityPosition(1.0f / float(std::pow(2.0, (2.0 * k + 1.0) / 4.0))), -k) << k;
    }
    EXPECT_EQ(IntensityPosition(1e30f), 30);
    EXPECT_EQ(IntensityPosition(1e-30f), -30);
}

TEST(Intensity, BandChoiceEqualsBruteForce)
{
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> cost(-2.0f, 2.0f), change(0.0f, 1.5f);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t n = 1 + trial % 12;
        std::vector<float> c0(n), c1(n), ch(n);
        for (int32_t b = 0; b < n; ++b) {
            c0[size_t(b)] = cost(rng);
            c1[size_t(b)] = cost(rng);
            ch[size_t(b)] = change(rng);
        }
        std::vector<uint8_t> d(size_t(n), 7);
        ChooseIntensityBands(n, c0.data(), c1.data(), ch.data(), d.data());
        auto total = [&](uint32_t bits) {
            double t = 0.0;
            for (int32_t b = 0; b < n; ++b) {
                const bool on = (bits >> b) & 1u;
                t += on ? c1[size_t(b)] : c0[size_t(b)];
                if (b > 0 && on != bool((bits >> (b - 1)) & 1u))
                    t += ch[size_t(b)];
            }
            return t;
        };
        double best = 1e30;
        for (uint32_t bits = 0; bits < (1u << n); ++bits)
            best = std::min(best, total(bits));
        uint32_t chosen = 0;
        for (int32_t b = 0; b < n; ++b) {
            ASSERT_LE(d[size_t(b)], 1);
            chosen |= uint32_t(d[size_t(b)]) << b;
        }
        EXPECT_NEAR(total(chosen), best, 1e-4) << trial;
    }
    // One band: chosen without the programme, state 1 on a tie.
    const float a = 0.5f, b = 0.5f, z = 0.0f;
    uint8_t one = 9;
    ChooseIntensityBands(1, &a, &b, &z, &one);
    EXPECT_EQ(one, 1);
}

TEST(Intensity, DecisionsAcrossAWindowChange)
{
    State st;
    IntensityState* s = st.s;
    // Long bands of short band 3 with disagreeing decisions become mixed.
    for (int32_t i = 0; i < s->longBandCount; ++i) {
        s->previousDecision[i] = s->longToShort[i] == 3 ? i % 2 : 1;
        s->previousDownmixEnergy[i] = 10.0f;
    }
    MapPreviousDecisions(s, 1);
    int32_t inThree = 0;
    for (int32_t i = 0; i < s->longBandCount; ++i)
        inThree += s->longToShort[i] == 3;
    ASSERT_GE(inThree, 2);
    EXPECT_EQ(s->previousDecision[3], 2);
    EXPECT_EQ(s->previousDecision[2], 1);
    EXPECT_EQ(s->previousDecision[s->shortBandCount], -1);
    // Back to long bands: each takes its short band's decision.
    MapPreviousDecisions(s, 0);
    for (int32_t i = 0; i < s->longBandCount; ++i)
        EXPECT_EQ(s->previousDecision[i], s->longToShort[i] == 3 ? 2 : 1) << i;
}

TEST(Intensity, FullFrameDecidesAndRewrites)
{
    State st;
    IntensityState* s = st.s;
    const int32_t n = s->longBandCount;
    PairFixture f(s, n);
    const std::vector<float> x = Noise(3);
    std::vector<float> half(1024);
    for (int32_t i = 0; i < 1024; ++i)
        half[size_t(i)] = 0.5f * x[size_t(i)];
    f.Set(x, half, s);
    std::vector<float> peL(120, 50.0f), peR(120, 50.0f);
    uint32_t lf[120] = {}, rf[120] = {};
    for (uint32_t& v : lf)
        v = 1u | 4u;
    for (int32_t frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(AnalyseIntensity(s, &f.v[0], &f.v[1]), nullptr);
        ASSERT_EQ(DecideIntensity(s, peL.data(), peR.data(), &f.v[0], &f.v[1]), nullptr);
    }
    int32_t on = 0;
    for (int32_t b = 0; b < n; ++b)
        on += s->isDecision[b];
    EXPECT_GT(on, 0); // a scaled copy codes well as intensity
    ASSERT_EQ(ApplyIntensity(s, f.spec[0].data(), f.spec[1].data(), f.bandEnergy[0].data(), f.bandEnergy[1].data(),
                             f.bandThr[0].data(), f.bandThr[1].data(), peL.data(), peR.data(), &f.v[0], lf, rf),
              nullptr);
    for (int32_t b = 0; b < n; ++b) {
        if (s->isDecision[b]) {
            EXPECT_EQ(lf[b], 2u);
            EXPECT_EQ(rf[b], 32u);
            EXPECT_EQ(f.spec[1][s->longOffsets[b]], 0.0f);
            EXPECT_EQ(f.bandThr[1][size_t(b)], 1.0f);
            EXPECT_EQ(peR[size_t(b)], 0.0f);
            EXPECT_EQ(s->isPosition[b], 4); // energy ratio 4: 2 log2 4, the right at half amplitude
        } else {
            EXPECT_EQ(s->isPosition[b], kNoIntensityPosition);
            EXPECT_EQ(lf[b], 1u | 4u);
        }
    }
    // A non-positive downmix threshold reports the entropy's error.
    s->minimumThreshold[0] = nullptr;
    f.bandThr[0].assign(120, 0.0f);
    ASSERT_EQ(AnalyseIntensity(s, &f.v[0], &f.v[1]), nullptr);
    const ErrorText e = TakeError(DecideIntensity(s, peL.data(), peR.data(), &f.v[0], &f.v[1]));
    EXPECT_EQ(e.message, " threshold <= FLT_MIN");
}
