// The loudness compressor engine: its static curves at the defaults, its
// set-up values, the bypass gain, refusals, the smoothing between the two
// targets on stepped noise, and its detector against libebur128.
#include "DspTestSupport.h"
#include "EngineRun.h"

#include "AudioUnits/DspAlgorithms/DspLibTesselCompressor.h"
#include "AudioUnits/DspAlgorithms/DspLibVivozorAzedi.h"

#include <ebur128.h>

#include <algorithm>

namespace {

using Engine = DspLibTesselCompressor;
using dyntest::Planes;

Planes Compress(Engine& e, const Planes& in, uint32_t block = 512) { return dyntest::RunEngine(e, in, block); }

std::pair<float, float> Targets(const Engine& e, float level)
{
    float release, attack;
    e.EvaluateCurves(&level, &release, &attack, 1);
    return {release, attack};
}

} // namespace

TEST(CompressorEngine, CurvesAtTheDefaults)
{
    Engine e(512, 2);
    ASSERT_TRUE(e.IsReady());
    EXPECT_STREQ(e.GetClassName(), "DspLibTesselCompressor");
    EXPECT_NEAR(e.GetCurveCoefficients()[10], 23.7857f, 1e-3f);
    EXPECT_NEAR(e.GetCurveCoefficients()[7], -55.5f, 1e-3f);
    const struct {
        float level, release, attack;
    } rows[] = {{-100, 12, 12}, {-75, 12, 12}, {-73, 12, 12}, {-60, 21.58f, 27.40f},
                {-45, 23.40f, 33.27f}, {-15, 3.21f, 12.86f}, {0, 0, 0}, {10, 0, 0}};
    for (const auto& r : rows) {
        const auto t = Targets(e, r.level);
        EXPECT_NEAR(t.first, r.release, 0.01f) << r.level;
        EXPECT_NEAR(t.second, r.attack, 0.01f) << r.level;
    }
    // The 101-point display curves are the levels plus the targets.
    float attack[101], release[101];
    e.GetAttackCurve(attack, -100, 0, 101);
    e.GetReleaseCurve(release, -100, 0, 101);
    for (int i = 0; i <= 100; ++i) {
        const auto t = Targets(e, float(i - 100));
        EXPECT_NEAR(attack[i], float(i - 100) + t.second, 1e-3f) << i;
        EXPECT_NEAR(release[i], float(i - 100) + t.first, 1e-3f) << i;
    }
}

TEST(CompressorEngine, CurveVariants)
{
    // Without hysteresis both targets are one curve.
    {
        Engine e(512, 1);
        e.SetParameter(kTesselParam_Hysteresis, 0.0f);
        for (float x = -120; x <= 10; x += 0.5f) {
            const auto t = Targets(e, x);
            EXPECT_NEAR(t.first, t.second, 1e-4f) << x;
        }
    }
    // An expander ratio of 1 makes the expander knees infinitely wide: no
    // level lies inside them, and the curves stay finite.
    {
        Engine e(512, 1);
        e.SetParameter(kTesselParam_ExpanderRatio, 1.0f);
        for (float x = -120; x <= 10; x += 0.5f) {
            const auto t = Targets(e, x);
            EXPECT_TRUE(std::isfinite(t.first) && std::isfinite(t.second)) << x;
        }
    }
    // With hysteresis the attack target lies on or above the release target.
    Engine e(512, 1);
    for (float x = -120; x <= 10; x += 0.5f) {
        const auto t = Targets(e, x);
        EXPECT_GE(t.second, t.first - 1e-4f) << x;
    }
}

TEST(CompressorEngine, SetUpValues)
{
    Engine e(512, 2);
    EXPECT_EQ(e.GetDecimation(), 31u);
    EXPECT_EQ(e.GetDetectorFrames(), 17u);
    EXPECT_EQ(e.GetLatencyFrames(), 471u);
    EXPECT_EQ(e.GetMeterCount(), 21u);
    e.SetParameter(kTesselParam_LookaheadTime, 0.1f);
    EXPECT_EQ(e.GetLatencyFrames(), 34u);
    e.SetParameter(kTesselParam_DownsamplingFactor, 1.0f);
    EXPECT_EQ(e.GetDecimation(), 1u);
    EXPECT_EQ(e.GetLatencyFrames(), 4u);
    // The attack threshold is raised to the release threshold.
    e.SetParameter(kTesselParam_UpwardAttackThreshold, -50.0f);
    EXPECT_EQ(e.GetParameter(kTesselParam_UpwardAttackThreshold), -15.0f);
}

TEST(CompressorEngine, BypassAndCompressorOff)
{
    Engine e(512, 2);
    e.SetParameter(kTesselParam_Bypass, 1.0f);
    e.SetParameter(kTesselParam_BypassGain, 6.0f);
    const Planes in(2, dsptest::Noise(3000, 2, 0.5f));
    const Planes out = Compress(e, in);
    const float gain = std::exp(6.0f * 0.115129255f);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < in[c].size(); ++i)
            ASSERT_FLOAT_EQ(out[c][i], in[c][i] * gain) << i;

    Engine off(512, 1);
    off.SetParameter(kTesselParam_CompressorOnOff, 0.0f);
    const auto t = Targets(off, -40.0f);
    EXPECT_EQ(t.first, 0.0f);
    EXPECT_EQ(t.second, 0.0f);
    Compress(off, Planes(1, dsptest::Noise(20000, 3, 0.01f)));
    EXPECT_EQ(off.GetCompressorGain(), 1.0f);
    EXPECT_EQ(off.GetOutputGain(), 1.0f);
}

TEST(CompressorEngine, Refusals)
{
    const std::vector<std::string> nine = dsptest::Reports([] {
        Engine e(512, 9);
        EXPECT_FALSE(e.IsReady());
    });
    ASSERT_EQ(nine.size(), 1u);
    EXPECT_EQ(nine[0], "DspLibTesselCompressor:29");
    Engine e(512, 1);
    float curve[4];
    EXPECT_EQ(dsptest::Reports([&] { e.GetAttackCurve(curve, -100, 0, 1); }),
              std::vector<std::string>{"DspLibTesselCompressor:1016"});
    EXPECT_EQ(dsptest::Reports([&] { e.GetReleaseCurve(nullptr, -100, 0, 4); }),
              std::vector<std::string>{"DspLibTesselCompressor:1040"});
    EXPECT_EQ(dsptest::Reports([&] { e.SetParameter(53, 1.0f); }),
              std::vector<std::string>{"DspLibTesselCompressor:213"});
    EXPECT_EQ(dsptest::Reports([&] { e.GetMeters(nullptr); }),
              std::vector<std::string>{"DspLibTesselCompressor:835"});
}

// On stationary noise held at each level, the settled compressor gain lies
// between the release and attack targets of the loudness the detector
// reads. (The activity detector is off, so that the gain may rise on a
// steady level.)
TEST(CompressorEngine, SettledGainLiesBetweenTheTargets)
{
    Engine e(512, 1);
    e.SetParameter(kTesselParam_LimiterOnOff, 0.0f);
    e.SetParameter(kTesselParam_ActivityMode, 0.0f);
    for (float db : {-50.0f, -35.0f, -25.0f, -12.0f}) {
        const float amplitude = std::exp(db * 0.115129255f) * 1.7320508f; // uniform noise of that RMS
        Compress(e, Planes(1, dsptest::Noise(44100 * 8, uint32_t(-db), amplitude)));
        float meters[21];
        e.GetMeters(meters);
        const auto t = Targets(e, meters[4]);
        EXPECT_GE(meters[0], t.first - 0.05f) << db;
        EXPECT_LE(meters[0], t.second + 0.05f) << db;
    }
}

// Where the prefilter and the K-weighting agree the detector's loudness is
// libebur128's momentary loudness: on sines and on a band of noise (random
// sines) from 800 Hz to 3 kHz. (Below, the prefilter's 150 Hz high-pass
// takes 1.8 dB off at 300 Hz; above, its 8 kHz roll-off shelf 1 dB at 6 kHz.)
TEST(CompressorEngine, DetectorLoudnessAgainstLibebur128)
{
    const double rate = 48000;
    const size_t n = size_t(rate * 2);
    std::vector<float> band(n, 0.0f);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> f(800.0, 3000.0), phase(0.0, 2 * M_PI);
    for (int k = 0; k < 60; ++k) {
        const std::vector<float> s = dsptest::Sine(n, f(rng), rate, 0.02, phase(rng));
        for (size_t i = 0; i < n; ++i)
            band[i] += s[i];
    }
    const std::vector<std::vector<float>> signals = {dsptest::Sine(n, 800.0, rate, 0.1),
                                                     dsptest::Sine(n, 1000.0, rate, 0.3),
                                                     dsptest::Sine(n, 3000.0, rate, 0.05), band};
    for (const std::vector<float>& x : signals) {
        Engine e(512, 1);
        e.SetSampleRate(48000);
        Compress(e, Planes{x});
        float meters[21];
        e.GetMeters(meters);
        ebur128_state* st = ebur128_init(1, 48000, EBUR128_MODE_M);
        ASSERT_NE(st, nullptr);
        ebur128_add_frames_float(st, x.data(), x.size());
        double momentary = 0;
        ebur128_loudness_momentary(st, &momentary);
        ebur128_destroy(&st);
        EXPECT_NEAR(meters[6], momentary, 0.5) << &x - signals.data();
    }
}

// The interleaved entry gives what the planar one gives, for both engines,
// bit for bit at every level: the same calls (the vector levels' filters
// round by the lengths of the calls), whatever layout, and wherever the
// caller's planes lie.
TEST(DynamicsEngines, InterleavedMatchesPlanar)
{
    const Planes in = {dsptest::Noise(5000, 21, 1.7f), dsptest::Noise(5000, 22, 0.3f)};
    std::vector<float> interleaved(2 * 5000), out(2 * 5000);
    for (size_t i = 0; i < 5000; ++i)
        for (size_t c = 0; c < 2; ++c)
            interleaved[2 * i + c] = in[c][i];
    auto check = [&](DspAlgorithms& planar, DspAlgorithms& packed) {
        const Planes expected = dyntest::RunEngine(planar, in, 512);
        for (size_t done = 0; done < 5000; done += 512) {
            const uint32_t n = uint32_t(std::min<size_t>(512, 5000 - done));
            EXPECT_EQ(packed.ProcessInterleaved(interleaved.data() + 2 * done, out.data() + 2 * done, n), n);
        }
        for (size_t i = 0; i < 5000; ++i)
            for (size_t c = 0; c < 2; ++c)
                ASSERT_EQ(out[2 * i + c], expected[c][i]) << planar.GetClassName() << " " << i;
    };
    DspLibTesselCompressor c1(512, 2), c2(512, 2);
    check(c1, c2);
    DspLibVivozorAzedi l1(2), l2(2);
    check(l1, l2);
}
