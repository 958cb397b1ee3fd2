// The limiter's true-peak mode on transients: noise bursts that sox makes,
// drum-like hits and steady tones, at several thresholds and rates, read by
// ffmpeg's true-peak meter; and a lone peaking sample.
#include "DspTestSupport.h"
#include "EngineRun.h"
#include "TimePitchHarness.h"

#include "AudioUnits/DspAlgorithms/DspLibVivozorAzedi.h"

#include <cmath>
#include <fstream>

namespace {

using Engine = DspLibVivozorAzedi;
using dyntest::Planes;

// ffmpeg's true peak (dBTP) of planar float audio at rate.
double FfmpegTruePeak(const Planes& p, int rate)
{
    tvxtools::ScratchDir dir("tvx_limiter_tpb");
    const std::string path = dir.Path() + "/out.f32";
    {
        std::ofstream f(path, std::ios::binary);
        for (size_t i = 0; i < p[0].size(); ++i)
            for (const auto& ch : p)
                f.write(reinterpret_cast<const char*>(&ch[i]), 4);
    }
    const std::string text = tvxtools::Output("ffmpeg -hide_banner -nostats -f f32le -ar " + std::to_string(rate) +
                                              " -ac " + std::to_string(p.size()) + " -i '" + path +
                                              "' -af ebur128=peak=true -f null - 2>&1");
    const size_t at = text.rfind("True peak:");
    if (at == std::string::npos)
        return 1000.0;
    const size_t peak = text.find("Peak:", at + 10);
    return peak == std::string::npos ? 1000.0 : std::atof(text.c_str() + peak + 5);
}

// Stereo noise bursts from sox: 40 ms of white noise at about +6 dBFS peak,
// 120 ms apart.
Planes SoxBursts(int rate)
{
    tvxtools::ScratchDir dir("tvx_limiter_bursts");
    const std::string raw = dir.Path() + "/b.raw";
    const std::string cmd = "sox -R -n -r " + std::to_string(rate) + " -c 2 -b 32 -e float -t raw " + raw +
                            " synth 0.04 whitenoise vol 1.6 pad 0 0.12 repeat 15 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    const std::vector<float> v = tptest::ReadRaw(raw);
    Planes p(2, std::vector<float>(v.size() / 2));
    for (size_t i = 0; i < v.size() / 2; ++i)
        for (int c = 0; c < 2; ++c)
            p[c][i] = v[2 * i + c];
    return p;
}

// Drum-like hits: a falling low sine with a bright click, every 250 ms.
Planes Drums(int rate)
{
    const size_t n = size_t(rate) * 3;
    Planes p(2, std::vector<float>(n));
    const std::vector<float> click = dsptest::Noise(n, 5, 1.0f);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i % size_t(rate / 4)) / rate;
        const double body = 1.8 * std::exp(-t * 25.0) * std::sin(2.0 * M_PI * (50.0 * t + 400.0 * t * std::exp(-t * 40.0)));
        const double snap = 1.5 * std::exp(-t * 300.0) * click[i];
        p[0][i] = float(body + snap);
        p[1][i] = float(body - 0.5 * snap);
    }
    return p;
}

Planes Tones(int rate)
{
    const size_t n = size_t(rate) * 2;
    Planes p(2);
    p[0] = dsptest::Sine(n, rate * 0.2501, rate, 1.5, 0.785);
    p[1] = dsptest::Sine(n, 997.0, rate, 1.4, 0.3);
    return p;
}

} // namespace

TEST(LimiterTruePeak, TransientsStayUnderTheThreshold)
{
    if (!tvxtools::HaveTool("ffmpeg") || !tvxtools::HaveTool("sox"))
        GTEST_SKIP() << "ffmpeg or sox missing";
    // The interpolator's four phases read content above about 0.85 of the
    // Nyquist frequency low (1.3 dB at 0.9 of it), and the clipped noise
    // of the bursts and the clicks of the drums are rich in it: ffmpeg's
    // meter then reads up to 0.6 dB above the threshold (in its 0.1 dB
    // steps). Steady tones meet the threshold within 0.1 dB; no sample
    // ever passes it.
    struct Material {
        const char* name;
        Planes (*make)(int);
        double bound; // dB above the threshold by ffmpeg's meter
    } materials[] = {{"bursts", SoxBursts, 0.7}, {"drums", Drums, 0.7}, {"tones", Tones, 0.1}};
    for (int rate : {44100, 48000, 96000}) {
        for (const Material& m : materials) {
            const Planes in = m.make(rate);
            ASSERT_FALSE(in.empty()) << m.name;
            for (float threshold : {0.0f, -1.0f, -3.0f}) {
                Engine e(2);
                e.SetSampleRate(uint32_t(rate));
                e.SetParameter(kLimiterParam_Threshold, threshold);
                e.SetParameter(kLimiterParam_TruePeak, 1.0f);
                const Planes out = dyntest::RunEngine(e, in);
                const double dbtp = FfmpegTruePeak(out, rate);
                std::printf("%d Hz %s threshold %+.0f dB: %+.1f dBTP\n", rate, m.name, threshold, dbtp);
                EXPECT_LE(dbtp, threshold + m.bound) << rate << " Hz " << m.name << " threshold " << threshold;
                float samplePeak = 0.0f;
                for (const auto& ch : out)
                    for (float v : ch)
                        samplePeak = std::max(samplePeak, std::fabs(v));
                EXPECT_LE(samplePeak, std::exp(threshold * 0.115129255f) * (1.0f + 1e-5f))
                    << rate << " Hz " << m.name << " threshold " << threshold;
            }
        }
    }
}

TEST(LimiterTruePeak, ALonePeakingSampleIsHeldToTheThreshold)
{
    // The four interpolated phases lie an eighth of a sample off the
    // samples: a lone sample of 2.0 read as 1.944 and came out at +0.25 dB.
    for (uint32_t block : {512u, 3u}) {
        Engine e(1);
        e.SetSampleRate(48000);
        e.SetParameter(kLimiterParam_TruePeak, 1.0f);
        Planes in(1, std::vector<float>(9600, 0.0f));
        in[0][4000] = 2.0f;
        in[0][7001] = -1.5f;
        const Planes out = dyntest::RunEngine(e, in, block);
        float peak = 0.0f;
        for (float v : out[0])
            peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 1.0f + 1e-5f) << block;
        EXPECT_GT(peak, 0.9f) << block;
    }
}
