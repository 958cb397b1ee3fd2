// The biquad cascade: designs against sox and scipy, filtering against
// sosfilt in both modes, the clamps and stage rules, and the library mode's
// zero leading coefficients and kept histories.
#include "DspTestSupport.h"

#include <cstring>

#include "AudioUnits/DspAlgorithms/DspLibBiquad.h"

namespace {

using dsptest::Reports;

BiquadCoefficients Designed(int32_t type, float f, float gain, float q, uint32_t rate = 44100)
{
    DspLibBiquad biquad(1, 1, false, false);
    biquad.SetSampleRate(rate);
    BiquadParameters p = {type, f, gain, q};
    biquad.SetChannelStageParameters(&p, 0, 0);
    BiquadCoefficients k{};
    biquad.GetChannelStageCoefficients(0, 0, k);
    return k;
}

// sox's printed coefficients of one effect at 44.1 kHz.
bool Sox(const std::string& effect, double out[5])
{
    const std::string text = tvxtools::Output("sox -r 44100 -n -n --plot gnuplot " + effect + " 2>/dev/null");
    const size_t at = text.find("b0=");
    return at != std::string::npos && std::sscanf(text.c_str() + at, "b0=%lf; b1=%lf; b2=%lf; a1=%lf; a2=%lf",
                                                  &out[0], &out[1], &out[2], &out[3], &out[4]) == 5;
}

void ExpectCoefficients(const BiquadCoefficients& k, const double ref[5], double tolerance, const std::string& what)
{
    const float got[5] = {k.b0, k.b1, k.b2, k.a1, k.a2};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(got[i], ref[i], tolerance * std::max(1.0, std::fabs(ref[i]))) << what << " coefficient " << i;
}

TEST(DspLibBiquad, DesignsMatchSox)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    struct Case {
        int32_t type;
        float f, gain, q;
        std::string effect; // %F, %G and %Q are filled in; %W is Q as sox's width
    };
    const Case cases[] = {
        {kBiquadLowPass, 1000, 0, 0.7071f, "lowpass -2 %F %Wq"},
        {kBiquadLowPass, 12000, 0, 3.0f, "lowpass -2 %F %Wq"},
        {kBiquadHighPass, 150, 0, 0.5f, "highpass -2 %F %Wq"},
        {kBiquadBandPass, 2500, 0, 2.0f, "bandpass %F %Wq"},
        {kBiquadNotch, 60, 0, 10.0f, "bandreject %F %Wq"},
        {kBiquadPeaking, 3000, 6, 1.4f, "equalizer %F %Wq %G"},
        {kBiquadPeaking, 500, -12, 0.3f, "equalizer %F %Wq %G"},
        {kBiquadLowShelf, 200, 6, 1, "bass %G %F 0.7071067811865476s"},
        {kBiquadLowShelf, 80, -9, 1, "bass %G %F 0.7071067811865476s"},
        {kBiquadHighShelf, 6000, 4, 1, "treble %G %F 0.7071067811865476s"},
        {kBiquadAllPassQ, 800, 0, 0.9f, "allpass %F %Wq"},
        {kBiquadHighPassPlainAlpha, 400, 0, 0.7071f, "highpass -2 %F %Qq"},
    };
    for (const Case& c : cases) {
        char f[32], g[32], q[32], w[32];
        std::snprintf(f, sizeof f, "%.9g", double(c.f));
        std::snprintf(g, sizeof g, "%.9g", double(c.gain));
        std::snprintf(q, sizeof q, "%.9g", double(c.q));
        std::snprintf(w, sizeof w, "%.17g", 1.0 / (2.0 * std::sinh(1.0 / (2.0 * double(c.q)))));
        std::string effect = c.effect;
        for (auto [key, value] : {std::pair{"%F", f}, {"%G", g}, {"%Q", q}, {"%W", w}})
            for (size_t at; (at = effect.find(key)) != std::string::npos;)
                effect.replace(at, 2, value);
        double ref[5];
        ASSERT_TRUE(Sox(effect, ref)) << effect;
        ExpectCoefficients(Designed(c.type, c.f, c.gain, c.q), ref, 1e-6, effect);
    }
}

TEST(DspLibBiquad, ButterworthDesignsMatchScipy)
{
    TVX_REQUIRE_SCIPY();
    struct Case {
        int32_t type;
        int order;
        const char* kind;
        float f;
    };
    for (const Case& c : {Case{kBiquadFirstOrderLowPass, 1, "lowpass", 1000}, Case{kBiquadFirstOrderHighPass, 1, "highpass", 300},
                          Case{kBiquadButterworthLowPass, 2, "lowpass", 5000}, Case{kBiquadButterworthHighPass, 2, "highpass", 80},
                          Case{kBiquadButterworthLowPass, 2, "lowpass", 18000}}) {
        const auto ref = dsptest::Scipy("butter", {}, std::to_string(c.order) + " " + c.kind + " " +
                                                        std::to_string(c.f) + " 44100");
        ASSERT_EQ(ref.size(), 5u);
        ExpectCoefficients(Designed(c.type, c.f, 0, 1), ref.data(), 1e-6, c.kind);
    }
}

// Runs 2 channels of noise through a cascade in blocks (planar or interleaved).
std::vector<std::vector<float>> Filter(DspLibBiquad& biquad, const std::vector<std::vector<float>>& x,
                                       const std::vector<uint32_t>& sizes, bool interleaved)
{
    const uint32_t channels = uint32_t(x.size()), n = uint32_t(x[0].size());
    std::vector<std::vector<float>> y = x;
    std::vector<float> frames(size_t(n) * channels);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            frames[size_t(i) * channels + c] = x[c][i];
    uint32_t at = 0;
    for (uint32_t block : dsptest::Split(n, sizes)) {
        if (interleaved) {
            biquad.ProcessInterleaved(frames.data() + size_t(at) * channels, frames.data() + size_t(at) * channels, block);
        } else {
            std::vector<float*> p(channels);
            for (uint32_t c = 0; c < channels; ++c)
                p[c] = y[c].data() + at;
            biquad.ProcessNonInterleaved(p.data(), p.data(), block);
        }
        at += block;
    }
    if (interleaved)
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                y[c][i] = frames[size_t(i) * channels + c];
    return y;
}

TEST(DspLibBiquad, BothModesFilterLikeSosfilt)
{
    TVX_REQUIRE_SCIPY();
    const uint32_t n = 6000;
    const std::vector<std::vector<float>> x = {dsptest::Noise(n, 51), dsptest::Noise(n, 52), dsptest::Noise(n, 53)};
    BiquadParameters stages[3] = {{kBiquadHighPass, 300, 0, 0.7f},
                                  {kBiquadSecondOrderHighShelf, 1500, 4, 1},
                                  {kBiquadPeaking, 9000, -6, 2}};
    std::vector<double> reference;
    for (bool library : {true, false}) {
        for (bool interleaved : {false, true}) {
            DspLibBiquad biquad(3, 3, library, false);
            for (uint32_t s = 0; s < 3; ++s) {
                BiquadParameters p = stages[s];
                biquad.SetStageParameters(&p, s);
            }
            if (reference.empty()) {
                std::vector<double> input;
                for (uint32_t s = 0; s < 3; ++s) {
                    BiquadCoefficients k{};
                    biquad.GetChannelStageCoefficients(s, 1, k);
                    input.insert(input.end(), {k.b0, k.b1, k.b2, 1.0, k.a1, k.a2});
                }
                for (const auto& channel : x)
                    input = dsptest::Concat(input, dsptest::ToDouble(channel));
                reference = dsptest::Scipy("sosfilt", input, "3 3");
                ASSERT_EQ(reference.size(), 3 * n);
            }
            const auto y = Filter(biquad, x, {1, 77, 512, 2048}, interleaved);
            for (uint32_t c = 0; c < 3; ++c) {
                double worst = 0.0;
                for (uint32_t i = 0; i < n; ++i)
                    worst = std::max(worst, std::fabs(double(y[c][i]) - reference[size_t(c) * n + i]));
                EXPECT_LE(worst, 1e-4) << "library " << library << " interleaved " << interleaved << " channel " << c;
            }
        }
    }
}

TEST(DspLibBiquad, ClampsRecordsAndKeepsCustomStages)
{
    DspLibBiquad biquad(2, 2, true, false);
    BiquadParameters p = {kBiquadHighPass, 22000, 60, 0.05f};
    biquad.SetChannelStageParameters(&p, 0, 0);
    EXPECT_EQ(p.frequency, 44100.0f * 0.49f); // 21609 Hz, written back
    EXPECT_EQ(p.gain, 40.0f);
    EXPECT_EQ(p.q, 0.1f);
    BiquadParameters kept = {kBiquadHighPass, 20000, 0, 1};
    biquad.SetChannelStageParameters(&kept, 0, 1);
    EXPECT_EQ(kept.frequency, 20000.0f);
    BiquadParameters low = {kBiquadLowPass, 0.5f, 0, 1};
    biquad.SetChannelStageParameters(&low, 1, 0);
    EXPECT_EQ(low.frequency, 1.0f);

    // An unstable set is refused, but the stage is custom from then on.
    BiquadCoefficients before{};
    biquad.GetChannelStageCoefficients(0, 0, before);
    const float unstable[5] = {1, 0, 0, 0, 1.5f};
    EXPECT_EQ(Reports([&] { biquad.SetChannelStageCoefficients(unstable, 0, 0); }),
              std::vector<std::string>{"DspLibBiquad:285"});
    BiquadCoefficients after{};
    biquad.GetChannelStageCoefficients(0, 0, after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(biquad.GetChannelStageParameters(0, 0)->type, kBiquadCustom);

    // Type 17 through the record keeps the coefficients; a rate change
    // leaves custom stages alone and lowers designed frequencies for good.
    BiquadParameters custom = {kBiquadCustom, 100, 0, 1};
    biquad.SetChannelStageParameters(&custom, 0, 1);
    BiquadCoefficients k1{};
    biquad.GetChannelStageCoefficients(0, 1, k1);
    BiquadParameters shelf = {kBiquadLowPass, 5000, 0, 1};
    biquad.SetChannelStageParameters(&shelf, 1, 1);
    biquad.SetSampleRate(8000);
    EXPECT_EQ(biquad.GetChannelStageParameters(1, 1)->frequency, 3920.0f);
    biquad.SetSampleRate(44100);
    EXPECT_EQ(biquad.GetChannelStageParameters(1, 1)->frequency, 3920.0f);
    BiquadCoefficients k2{};
    biquad.GetChannelStageCoefficients(0, 1, k2);
    EXPECT_EQ(std::memcmp(&k1, &k2, sizeof k1), 0);

    EXPECT_EQ(Reports([] { DspLibBiquad wide(9, 1, true, false); }), std::vector<std::string>{"DspLibBiquad:99"});
    EXPECT_EQ(Reports([] { DspLibBiquad deep(1, 101, true, false); }), std::vector<std::string>{"DspLibBiquad:101"});
    BiquadParameters bad = {22, 100, 0, 1};
    EXPECT_EQ(Reports([&] { biquad.SetChannelStageParameters(&bad, 0, 0); }),
              std::vector<std::string>{"DspLibBiquad:500"});
    BiquadParameters negative = {-1, 100, 0, 1};
    EXPECT_EQ(Reports([&] { biquad.SetChannelStageParameters(&negative, 1, 0); }),
              std::vector<std::string>{"DspLibBiquad:892"});
    biquad.GetChannelStageCoefficients(1, 0, k1);
    EXPECT_EQ(k1.b0, 1.0f); // unity
    EXPECT_EQ(k1.a1, 0.0f);
}

TEST(DspLibBiquad, ThreeInterleavedChannelsEqualThreeMonoRuns)
{
    const uint32_t n = 1500;
    const std::vector<std::vector<float>> x = {dsptest::Noise(n, 61), dsptest::Noise(n, 62), dsptest::Noise(n, 63)};
    for (bool library : {true, false}) {
        DspLibBiquad three(3, 2, library, false);
        BiquadParameters p0 = {kBiquadLowPass, 3000, 0, 0.8f}, p1 = {kBiquadPeaking, 700, 5, 1};
        three.SetStageParameters(&p0, 0);
        three.SetStageParameters(&p1, 1);
        const auto y = Filter(three, x, {100, 512}, true);
        for (uint32_t c = 0; c < 3; ++c) {
            DspLibBiquad mono(1, 2, library, false);
            p0 = {kBiquadLowPass, 3000, 0, 0.8f};
            p1 = {kBiquadPeaking, 700, 5, 1};
            mono.SetStageParameters(&p0, 0);
            mono.SetStageParameters(&p1, 1);
            // The same calls: the library's filter rounds by the lengths it is
            // given (its block and per-sample forms), so only the layout
            // differs, and the samples are the same bits at every level.
            const auto m = Filter(mono, {x[c]}, {100, 512}, false);
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(y[c][i], m[0][i]) << "library " << library << " channel " << c << " frame " << i;
        }
    }
}

TEST(DspLibBiquad, ZeroLeadingCoefficientsFilterAlikeInBothModes)
{
    // A new mirrored cascade delays by two samples per mirrored stage, type 7
    // is silence, and a mirrored first-order stage (b2 = 0: {0, b1, b0})
    // stays a delayed first-order filter; the library mode agrees with the
    // own kernel in each case.
    const std::vector<float> x = dsptest::Noise(3000, 71);
    struct Case {
        int32_t type;
        bool mirrored;
    };
    for (const Case& c : {Case{-2, true}, Case{kBiquadNull, false}, Case{kBiquadNull, true},
                          Case{kBiquadFirstOrderLowPass, true}, Case{kBiquadFirstOrderAllPassCt, true}}) {
        std::vector<float> outputs[2];
        for (bool library : {false, true}) {
            DspLibBiquad biquad(1, 2, library, c.mirrored);
            if (c.type >= 0) {
                BiquadParameters p = {c.type, 2000, 0, 1};
                biquad.SetStageParameters(&p, 1);
            }
            outputs[library] = Filter(biquad, {x}, {300, 512}, false)[0];
        }
        double worst = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
            worst = std::max(worst, std::fabs(double(outputs[0][i]) - double(outputs[1][i])));
        EXPECT_LE(worst, 1e-5) << "type " << c.type << " mirrored " << c.mirrored;
        if (c.type == -2) {
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(outputs[1][i], i < 4 ? 0.0f : x[i - 4]);
        }
        if (c.type == kBiquadNull) {
            EXPECT_EQ(outputs[1], std::vector<float>(x.size(), 0.0f));
        }
    }
}

TEST(DspLibBiquad, LibraryModeKeepsTheFilterStateAcrossCoefficientChanges)
{
    const std::vector<float> x = dsptest::Noise(4000, 81);
    BiquadParameters p = {kBiquadLowPass, 1200, 0, 2};
    DspLibBiquad steady(1, 2, true, false), changed(1, 2, true, false);
    steady.SetStageParameters(&p, 0);
    changed.SetStageParameters(&p, 0);
    std::vector<float> a = x, b = x;
    float* pa[1] = {a.data()};
    float* pb[1] = {b.data()};
    steady.ProcessNonInterleaved(pa, pa, 2000);
    changed.ProcessNonInterleaved(pb, pb, 2000);
    // Another stage's parameters change mid-stream; stage 0's state goes on.
    BiquadParameters q = {kBiquadPeaking, 3000, 0, 1}; // 0 dB: a unity stage
    changed.SetStageParameters(&q, 1);
    pa[0] += 2000;
    pb[0] += 2000;
    steady.ProcessNonInterleaved(pa, pa, 2000);
    changed.ProcessNonInterleaved(pb, pb, 2000);
    double worst = 0.0;
    for (size_t i = 2000; i < 4000; ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    EXPECT_LE(worst, 1e-5);
}

} // namespace
