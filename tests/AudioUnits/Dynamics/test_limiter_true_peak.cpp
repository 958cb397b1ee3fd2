// The limiter's true-peak mode on transients: noise bursts that sox makes,
// drum-like hits and steady tones, at several thresholds and rates, read by
// ffmpeg's true-peak meter; and a lone peaking sample.
#include "DspTestSupport.h"
#include "EngineRun.h"
#include "TimePitchHarness.h"
#include "ToolSupport.h"

#include "AudioUnits/DspAlgorithms/DspLibVivozorAzedi.h"

#include <cmath>
#include <fstream>

namespace {

using Engine = DspLibVivozorAzedi;
using dyntest::Planes;

// ffmpeg's true peak (dBTP) of planar float audio at rate: the largest of
// its meter's readings, which it gives as linear values to 0.001 in its
// metadata (its summary rounds to 0.1 dB).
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
                                              "' -af 'ebur128=peak=true:metadata=1,ametadata=print:file=-' "
                                              "-f null - 2>/dev/null");
    const std::string key = "lavfi.r128.true_peak=";
    double largest = -1.0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size()))
        largest = std::max(largest, std::atof(text.c_str() + at + key.size()));
    return largest > 0.0 ? 20.0 * std::log10(largest) : 1000.0;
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
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "sox");
    // ffmpeg's meter read up to 0.6 dB above the threshold on the bursts and
    // the drums, rich in content near the Nyquist frequency: the 48-tap
    // interpolator read it low (1.3 dB at 0.9 of the Nyquist frequency)
    // and its four points per sample missed peaks between them (up to
    // 0.55 dB there). Every material now stays within 0.05 dB of the
    // threshold (0.03 dB measured); no sample ever passes it.
    struct Material {
        const char* name;
        Planes (*make)(int);
        double bound; // dB above the threshold by ffmpeg's meter
    } materials[] = {{"bursts", SoxBursts, 0.05}, {"drums", Drums, 0.05}, {"tones", Tones, 0.05}};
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
                std::printf("%d Hz %s threshold %+.0f dB: %+.3f dBTP\n", rate, m.name, threshold, dbtp);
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

TEST(LimiterTruePeak, TonesUnderTheThresholdPassUntouched)
{
    // A steady tone whose true peak (its amplitude) lies 0.05 dB under the
    // threshold needs no gain: the output is the input, delayed. The
    // interpolator's pass band read such tones up to 0.1 dB high and
    // limited them.
    for (int rate : {44100, 48000, 96000}) {
        for (double f : {100.0, 997.0, 0.2501 * rate, 0.4 * rate, 0.45 * rate}) {
            for (float threshold : {0.0f, 2.0f}) {
                const double amplitude = std::pow(10.0, (threshold - 0.05) / 20.0);
                Planes in(2);
                in[0] = dsptest::Sine(size_t(rate), f, rate, amplitude, 0.3);
                in[1] = dsptest::Sine(size_t(rate), f, rate, 0.5 * amplitude, 1.9);
                // Faded in over 20 ms: an abrupt start has peaks of its own.
                for (size_t i = 0; i < size_t(rate / 50); ++i)
                    for (auto& ch : in)
                        ch[i] *= float(0.5 - 0.5 * std::cos(M_PI * double(i) / (rate / 50.0)));
                Engine e(2);
                e.SetSampleRate(uint32_t(rate));
                e.SetParameter(kLimiterParam_Threshold, threshold);
                e.SetParameter(kLimiterParam_TruePeak, 1.0f);
                const Planes out = dyntest::RunEngine(e, in);
                const size_t delay = e.GetLatencyFrames();
                double worst = 0.0;
                for (size_t c = 0; c < 2; ++c)
                    for (size_t i = delay; i < out[c].size(); ++i)
                        worst = std::max(worst, std::fabs(double(out[c][i]) - in[c][i - delay]));
                EXPECT_LT(worst, 1e-5 * amplitude) << worst / amplitude << " " << rate << " Hz, tone " << f << " Hz, threshold " << threshold;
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
