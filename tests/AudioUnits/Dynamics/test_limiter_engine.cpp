// The look-ahead limiter engine on its own: set-up values, the gain curve
// on fixtures that show each rule, true peaks against ffmpeg's meter, the
// interpolator against scipy, the release rates and the assertion reports.
#include "DspTestSupport.h"
#include "EngineRun.h"
#include "ToolSupport.h"

#include "AudioUnits/DspAlgorithms/DspLibDelay.h"
#include "AudioUnits/DspAlgorithms/DspLibFIR.h"
#include "AudioUnits/DspAlgorithms/DspLibSamplerateConverter.h"
#include "AudioUnits/DspAlgorithms/DspLibVivozorAzedi.h"

#include <algorithm>
#include <fstream>
#include <limits>

namespace {

using Engine = DspLibVivozorAzedi;
using dyntest::Planes;

// Runs planar audio through the engine in blocks of the given size.
Planes Limit(Engine& e, const Planes& in, uint32_t block = 512) { return dyntest::RunEngine(e, in, block); }

float Db(float db) { return std::exp(db * 0.115129255f); }

} // namespace

TEST(LimiterEngine, DefaultsAt44100)
{
    Engine e(2);
    ASSERT_TRUE(e.IsReady());
    EXPECT_STREQ(e.GetClassName(), "DspLibVivozorAzedi");
    EXPECT_EQ(e.GetSampleRate(), 44100u);
    EXPECT_EQ(e.GetLookaheadFrames(), 22u);
    EXPECT_EQ(e.GetWindowFrames(), 463u);
    EXPECT_EQ(e.GetDelay()->GetDelayFrames(), 22u);
    EXPECT_EQ(e.GetLatencyFrames(), 22u);
    EXPECT_NEAR(e.GetUpRatio(), 1.77828f, 1e-5f);
    EXPECT_NEAR(e.GetDownRatio(), 0.56234f, 1e-5f);
    EXPECT_EQ(e.GetHoldFrames(), 9u);
    EXPECT_NEAR(e.GetFastRelease(), 8.398e-5f, 1e-8f);
    EXPECT_NEAR(e.GetSlowRelease(), 2.268e-6f, 1e-9f);
    EXPECT_NEAR(e.GetDriveGain(), 0.70795f, 1e-5f);
    EXPECT_EQ(e.GetMeterCount(), 6u);
    EXPECT_EQ(e.GetOutputFrameCount(300), 300u);
    EXPECT_FLOAT_EQ(e.GetParameter(kLimiterParam_AudioActivityHoldTime), 7.98185920715332f);
}

TEST(LimiterEngine, ClampsSampleRateAndTruePeakDelay)
{
    Engine e(1);
    e.SetParameter(kLimiterParam_Threshold, 9.0f);
    EXPECT_EQ(e.GetParameter(kLimiterParam_Threshold), 5.0f);
    e.SetParameter(kLimiterParam_Drive, -6.0f);
    EXPECT_EQ(e.GetParameter(kLimiterParam_Drive), 0.0f);
    EXPECT_EQ(e.GetDriveGain(), 1.0f);
    e.SetSampleRate(48000);
    EXPECT_EQ(e.GetParameter(kLimiterParam_SampleRate), 48000.0f);
    EXPECT_EQ(e.GetSampleRate(), 48000u);
    EXPECT_EQ(e.GetLookaheadFrames(), 24u);
    EXPECT_EQ(e.GetWindowFrames(), ((480u + 24u) & ~1u) + 1u);
    // True peaks delay the audio by the interpolator's 20 frames and the
    // one the peak reading waits for, and the latency says so.
    e.SetParameter(kLimiterParam_TruePeak, 1.0f);
    EXPECT_EQ(e.GetDelay()->GetDelayFrames(), 45u);
    EXPECT_EQ(e.GetLatencyFrames(), 45u);
    ASSERT_NE(e.GetTruePeakUpsampler(), nullptr);
    e.SetParameter(kLimiterParam_TruePeak, 0.0f);
    EXPECT_EQ(e.GetTruePeakUpsampler(), nullptr);
    EXPECT_EQ(e.GetLatencyFrames(), 24u);
}

TEST(LimiterEngine, MeterCursorWalksAndMetersRestart)
{
    Engine e(1);
    float record[6];
    for (uint32_t i = 0; i < 23; ++i) {
        e.GetMeters(record);
        EXPECT_EQ(record[0], float(i % 22));
        EXPECT_EQ(record[1], Engine::kDefault[i % 22]);
    }
    float sum = 0;
    for (float v : Engine::kDefault)
        sum += v;
    EXPECT_FLOAT_EQ(record[2], sum - 44100.0f);
    EXPECT_NEAR(record[4], -120.0f, 1e-3f);
    EXPECT_NEAR(record[5], -120.0f, 1e-3f);
    EXPECT_EQ(record[3], 0.0f);
    // With Display on the meters follow the audio until read.
    // The gain filter starts from an empty history: the first frames after
    // the reset (silent in the delayed audio) are read out first.
    e.SetParameter(kLimiterParam_Display, 1.0f);
    Limit(e, Planes(1, std::vector<float>(1024, 0.0f)));
    e.GetMeters(record);
    Planes in(1, std::vector<float>(2048, 0.0f));
    in[0][1500] = 2.0f;
    Limit(e, in);
    e.GetMeters(record);
    EXPECT_NEAR(record[4], 20.0f * std::log10(2.0f), 1e-4f);
    EXPECT_NEAR(record[5], 0.0f, 1e-3f);
    EXPECT_NEAR(record[3], 20.0f * std::log10(0.5f), 1e-3f);
}

// Fixtures of the gain rules, one row each: what goes in and what must come
// out, frame by frame, past the first window after the reset.
TEST(LimiterEngine, GainRules)
{
    const uint32_t L = 22;
    // A single spike of 2.0 in silence leaves as 1.0.
    {
        Engine e(2);
        Planes in(2, std::vector<float>(4096, 0.0f));
        in[0][2000] = 2.0f;
        const Planes out = Limit(e, in);
        EXPECT_NEAR(out[0][2000 + L], 1.0f, 1e-5f);
        for (size_t i = 0; i < out[0].size(); ++i)
            EXPECT_LE(std::fabs(out[0][i]), 1.0f + 1e-5f) << i;
    }
    // A constant 1.0 at a threshold of -0.1 dB leaves as the threshold,
    // all of it in the instantaneous part (the released part stays 1).
    {
        Engine e(1);
        e.SetParameter(kLimiterParam_Threshold, -0.1f);
        const Planes out = Limit(e, Planes(1, std::vector<float>(8192, 1.0f)));
        for (size_t i = 600; i < out[0].size(); ++i)
            ASSERT_FLOAT_EQ(out[0][i], Db(-0.1f)) << i;
        EXPECT_EQ(e.GetSlowGain(), 1.0f);
    }
    // Quiet audio comes out delayed by L, unchanged; so does bypassed hot
    // audio; peaks more than 60 dB over the threshold (and within the level
    // bound) lose 60 dB only.
    struct Case {
        const char* name;
        float level, bypass, threshold, expectedGain;
    };
    for (const Case& c : {Case{"quiet", 0.25f, 0.0f, 0.0f, 1.0f}, Case{"bypass", 3.0f, 1.0f, 0.0f, 1.0f},
                          Case{"cap", 1000.0f, 0.0f, -5.0f, 0.001f}}) {
        Engine e(2);
        e.SetParameter(kLimiterParam_Bypass, c.bypass);
        e.SetParameter(kLimiterParam_Threshold, c.threshold);
        const Planes in(2, dsptest::Noise(8192, 7, c.level));
        const Planes out = Limit(e, in);
        for (size_t i = 1000; i < out[0].size(); ++i)
            ASSERT_NEAR(out[1][i], in[1][i - L] * c.expectedGain, 1e-5f * c.level) << c.name << " " << i;
    }
}

// A chunk shorter than the window forms its windowed peaks from earlier
// chunks: the output does not depend on how the audio is cut.
TEST(LimiterEngine, ChunksShorterThanTheWindow)
{
    Planes in(2, dsptest::Noise(6000, 3, 1.5f));
    in[1] = dsptest::Noise(6000, 4, 0.8f);
    Engine whole(2), pieces(2);
    const Planes a = Limit(whole, in, 512);
    const Planes b = Limit(pieces, in, 37);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            ASSERT_NEAR(a[c][i], b[c][i], 1e-6f) << c << " " << i;
    for (float v : a[0])
        ASSERT_LE(std::fabs(v), 1.0f + 1e-5f);
}

// Stretches no audio reaches (beyond 1024 after the input gain of +6 dB:
// 600 is; infinities, 1e30, the largest floats) or NaN, in a tone the
// limiter holds 7 dB down, 100 frames on each channel, overlapping. The
// detector reads them as silence: every other sample leaves exactly as when
// the stretches are silent (and recovers as that does). They leave at the
// threshold at most, with their sign; NaN stays NaN. Once their peaks held
// the gain 60 dB down, released over the slow release for tens of seconds,
// and infinite squares left the activity chain's sums NaN.
TEST(LimiterEngine, SamplesNoAudioReachesAreReadAsSilenceAndPlayedAtMostAtTheThreshold)
{
    const float inf = std::numeric_limits<float>::infinity();
    const size_t frames = 96000, at[2] = {24000, 24050};
    for (float truePeak : {0.0f, 1.0f}) {
        auto limit = [&](float bad) {
            Engine e(2);
            e.SetSampleRate(48000);
            e.SetParameter(kLimiterParam_InputGain, 6.0f);
            e.SetParameter(kLimiterParam_Threshold, -1.0f);
            e.SetParameter(kLimiterParam_TruePeak, truePeak);
            Planes in(2, dsptest::Sine(frames, 440.0, 48000.0, 1.0));
            for (size_t c = 0; c < 2; ++c)
                std::fill(in[c].begin() + at[c], in[c].begin() + at[c] + 100, bad);
            return std::make_pair(Limit(e, in), e.GetLatencyFrames());
        };
        const auto [silent, latency] = limit(0.0f);
        for (float bad : {std::nanf(""), inf, -inf, 1e30f, -1e30f, 3.4e38f, 600.0f}) {
            SCOPED_TRACE(testing::Message() << "true peak " << truePeak << ", " << bad);
            const Planes out = limit(bad).first;
            size_t differing = 0;
            for (size_t c = 0; c < 2; ++c) {
                for (size_t i = 0; i < frames; ++i) {
                    const float v = out[c][i];
                    if (i < at[c] + latency || i >= at[c] + latency + 100) {
                        differing += !(v == silent[c][i]);
                    } else if (std::isnan(bad)) {
                        ASSERT_TRUE(std::isnan(v)) << c << " " << i;
                    } else {
                        ASSERT_LE(std::fabs(v), Db(-1.0f)) << c << " " << i;
                        ASSERT_EQ(std::signbit(v), std::signbit(bad)) << c << " " << i;
                    }
                }
            }
            EXPECT_EQ(differing, 0u);
        }
    }
}

// The activity chain chooses the release: the fast one while activity is
// held, the slow one after. The hold grows by 100 ms with every rise of the
// level out of its window (several while the mean square settles after the
// reset), and ends well before frame 30000 here. While the gain recovers
// towards 1, 1 - gain shrinks by 1 - R per frame (the slow rate only to
// float precision: its steps are a few units of the gain's last place).
TEST(LimiterEngine, ReleaseRatesFollowTheActivityHold)
{
    Engine e(1);
    e.SetParameter(kLimiterParam_AudioActivityHoldTime, 100.0f);
    e.SetParameter(kLimiterParam_ReleaseTimeSlow, 2000.0f);
    std::vector<float> x(48000, 0.05f);
    for (size_t i = 0; i < 200; ++i)
        x[i] = 2.0f;
    const Planes out = Limit(e, Planes{x});
    const uint32_t L = 22;
    auto rate = [&](size_t a, size_t b) {
        auto rest = [&](size_t i) { return 1.0 - double(out[0][i + L]) / double(x[i]); };
        return -std::log(rest(b) / rest(a)) / double(b - a);
    };
    EXPECT_NEAR(rate(2000, 12000), double(e.GetFastRelease()), 0.01 * e.GetFastRelease());
    EXPECT_NEAR(rate(30000, 45000), double(e.GetSlowRelease()), 0.15 * e.GetSlowRelease());
}

// With true peaks off no sample leaves above the threshold; with them on,
// ffmpeg's true-peak meter finds at most the threshold + 0.1 dB in hot
// material full of inter-sample peaks.
TEST(LimiterEngine, TruePeaksAgainstFfmpeg)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    const size_t n = 48000 * 4;
    Planes in(2);
    // Sines near a quarter of the rate place their peaks between samples.
    in[0] = dsptest::Sine(n, 5001.0, 48000.0, 1.6, 0.785);
    in[1] = dsptest::Sine(n, 7001.0, 48000.0, 1.3, 0.3);
    const std::vector<float> noise = dsptest::Noise(n, 11, 0.4f);
    for (size_t i = 0; i < n; ++i)
        in[0][i] += noise[i];
    const float threshold = -1.0f;
    for (float truePeak : {0.0f, 1.0f}) {
        Engine e(2);
        e.SetSampleRate(48000);
        e.SetParameter(kLimiterParam_Threshold, threshold);
        e.SetParameter(kLimiterParam_TruePeak, truePeak);
        const Planes out = Limit(e, in);
        if (truePeak < 0.5f) {
            for (const auto& ch : out)
                for (float v : ch)
                    ASSERT_LE(std::fabs(v), Db(threshold) * (1.0f + 1e-5f));
        }
        tvxtools::ScratchDir dir("tvx_limiter_tp");
        const std::string path = dir.Path() + "/out.f32";
        {
            std::ofstream f(path, std::ios::binary);
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    f.write(reinterpret_cast<const char*>(&out[c][i]), 4);
        }
        const std::string text = tvxtools::Output("ffmpeg -hide_banner -nostats -f f32le -ar 48000 -ac 2 -i '" + path +
                                                  "' -af ebur128=peak=true -f null - 2>&1");
        const size_t at = text.rfind("True peak:");
        ASSERT_NE(at, std::string::npos) << text;
        const size_t peak = text.find("Peak:", at + 10);
        ASSERT_NE(peak, std::string::npos) << text;
        const double dbtp = std::atof(text.c_str() + peak + 5);
        if (truePeak > 0.5f) {
            EXPECT_LE(dbtp, threshold + 0.1) << text.substr(at);
            EXPECT_GT(dbtp, threshold - 1.0);
        } else {
            // The material has inter-sample peaks that sample peaks miss.
            EXPECT_GT(dbtp, threshold + 0.3) << text.substr(at);
        }
    }
}

// The true-peak interpolator as configured equals scipy's upfirdn with the
// same taps.
TEST(LimiterEngine, TruePeakInterpolatorMatchesUpfirdn)
{
    TVX_REQUIRE_SCIPY();
    const uint32_t f = Engine::kTruePeakFactor, count = Engine::kTruePeakTapCount;
    const float* taps = Engine::TruePeakTaps();
    DspLibSamplerateConverter up(1u, 1u);
    up.Configure(taps, count, f, 512);
    const std::vector<float> x = dsptest::Noise(1500, 5);
    std::vector<float> y(f * x.size());
    for (size_t done = 0; done < x.size(); done += 512) {
        const uint32_t n = uint32_t(std::min<size_t>(512, x.size() - done));
        float* ip = const_cast<float*>(x.data()) + done;
        float* op = y.data() + f * done;
        ASSERT_EQ(up.ProcessNonInterleaved(&ip, &op, n), f * n);
    }
    std::vector<double> input(taps, taps + count);
    input = dsptest::Concat(input, dsptest::ToDouble(x));
    const std::vector<double> ref =
        dsptest::Scipy("upfirdn", input, std::to_string(f) + " 1 " + std::to_string(count));
    ASSERT_GE(ref.size(), y.size());
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], ref[i], 1e-5) << i;
    // Each phase passes unit gain.
    for (uint32_t p = 0; p < f; ++p) {
        double sum = 0;
        for (uint32_t k = 0; k < Engine::kTruePeakPhaseTaps; ++k)
            sum += taps[f * k + p];
        EXPECT_NEAR(sum, 1.0, 1e-6) << p;
    }
}

// Every refused check prints its number and leaves the audio untouched.
TEST(LimiterEngine, AssertionReports)
{
    float frame[600] = {};
    float* planes[1] = {frame};
    Engine ready(1);
    Engine broken(0);
    ASSERT_FALSE(broken.IsReady());
    struct Row {
        int number;
        std::function<void()> action;
    };
    const std::vector<Row> rows = {
        {286, [&] { ready.SetParameter(22, 1.0f); }},
        {300, [&] { EXPECT_EQ(ready.GetParameter(22), 0.0f); }},
        {324, [&] { ready.UpdateCoefficients(nullptr); }},
        {492, [&] { EXPECT_EQ(ready.ProcessInterleavedBlock(frame, frame, 513), 513u); }},
        {524, [&] { EXPECT_EQ(ready.ProcessNonInterleavedBlock(planes, planes, 513), 513u); }},
        {216, [&] { broken.Reset(); }},
        {275, [&] { broken.ResetLookahead(); }},
        {285, [&] { broken.SetParameter(0, 1.0f); }},
        {299, [&] { EXPECT_EQ(broken.GetParameter(0), 0.0f); }},
        {310, [&] { broken.GetLatencyFrames(); }},
        {323, [&] { broken.UpdateCoefficients(Engine::kDefault); }},
        {491, [&] { EXPECT_EQ(broken.ProcessInterleavedBlock(frame, frame, 8), 8u); }},
        {523, [&] { EXPECT_EQ(broken.ProcessNonInterleavedBlock(planes, planes, 8), 8u); }},
    };
    frame[0] = 0.5f;
    for (const Row& row : rows) {
        testing::internal::CaptureStdout();
        row.action();
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "DSP Sound assertion in DspLibVivozorAzedi at line " + std::to_string(row.number) + "\n");
    }
    EXPECT_EQ(frame[0], 0.5f);
    EXPECT_EQ(frame[1], 0.0f);
    const std::vector<std::string> construction = dsptest::Reports([] { Engine e(0); });
    ASSERT_EQ(construction.size(), 2u);
    EXPECT_EQ(construction[1], "DspLibVivozorAzedi:53");
}

// The base interface the limiter relies on.
TEST(DspEngineInterface, BaseCases)
{
    struct Plain : DspAlgorithms {
        void SetSampleRate(uint32_t) override {}
        uint32_t ProcessNonInterleavedBlock(float* const*, float* const*, uint32_t n) override { return n; }
        uint32_t ProcessInterleavedBlock(const float*, float*, uint32_t n) override { return n; }
        uint32_t GetMeterCount() const override { return 0; }
    } plain;
    EXPECT_STREQ(plain.GetClassName(), "DspAlgorithms");
    EXPECT_TRUE(plain.IsReady());
    DspLibFIR fir(1, nullptr, 0, false);
    for (uint32_t i : {0u, 1u, 7u, 1000u})
        EXPECT_EQ(fir.GetParameter(i), 0.0f);
    EXPECT_EQ(fir.GetMeterCount(), 0u);
    float record[2] = {7.0f, 7.0f};
    fir.GetMeters(record);
    EXPECT_EQ(record[0], 7.0f);
    DspLibSamplerateConverter down(0u, 1u), upc(1u, 1u);
    down.Configure(nullptr, 0, 4, 512);
    upc.Configure(nullptr, 0, 4, 512);
    EXPECT_EQ(down.GetOutputFrameCount(512), 129u);
    EXPECT_EQ(upc.GetOutputFrameCount(512), 2048u);
}
