// 60 s of 44.1 kHz stereo at 128 kbit/s: the LC encoder object at qualities
// 32, 64 and 96 beside libavcodec's aac encoder with its twoloop and fast
// coders; the polyphase resampler (44.1 -> 48 and 48 -> 24 kHz) beside
// libsoxr at the same stop-band attenuation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <soxr.h>

#include "AACEncoderPeer.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = 60 * kRate;

// Tones, a sweep and noise, interleaved stereo at full scale 1.
const std::vector<float>& Material()
{
    static const std::vector<float> x = [] {
        std::vector<float> v(kFrames * 2);
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (size_t i = 0; i < kFrames; ++i) {
            const double t = double(i) / kRate;
            const double sweep = std::sin(2 * M_PI * (200.0 + 40.0 * t) * t);
            v[2 * i] = float(0.2 * std::sin(2 * M_PI * 440 * t) + 0.1 * sweep) + noise(rng);
            v[2 * i + 1] = float(0.2 * std::sin(2 * M_PI * 660 * t) + 0.1 * sweep) + noise(rng);
        }
        return v;
    }();
    return x;
}

void BM_TonivexEncode(benchmark::State& state)
{
    const uint32_t quality = uint32_t(state.range(0));
    std::vector<float> input = Material();
    for (float& v : input)
        v *= 32768.0f;
    size_t bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<AACEncoder> enc = CreateAACEncoder(0x61616320);
        AACEncoderConfig c{};
        c.inputSampleRate = c.outputSampleRate = kRate;
        c.bitRate = 128000;
        c.channelLayoutTag = kLayoutTagStereo;
        c.bitstreamFormat = kAACStreamADTS;
        c.quality = quality;
        c.framesPerPacket = 1024;
        if (enc->Open(&c, false) != 0) {
            state.SkipWithError("Open failed");
            return;
        }
        enc->GetPrimingFrames(&c);
        std::vector<uint8_t> packet(enc->GetMaxFrameBits() / 8);
        std::vector<float> frame(2048);
        bytes = 0;
        for (size_t at = 0; at + 2048 <= input.size(); at += 2048) {
            std::copy(input.begin() + ptrdiff_t(at), input.begin() + ptrdiff_t(at + 2048), frame.begin());
            uint32_t n = 0;
            enc->EncodeFrame(frame.data(), 2048, &n, packet.data());
            bytes += n;
        }
    }
    state.counters["kbit/s"] = double(bytes) * 8 / 60.0 / 1000.0;
}
BENCHMARK(BM_TonivexEncode)->Arg(32)->Arg(64)->Arg(96)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LibavcodecAac(benchmark::State& state, const char* coder)
{
    const std::vector<float>& input = Material();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        if (!aacpeer::EncodeWithLibavcodec(input.data(), kFrames, int(kRate), 128000, coder,
                                           [&](const uint8_t*, size_t size) { bytes += size; })) {
            state.SkipWithError("avcodec_open2 failed");
            return;
        }
    }
    state.counters["kbit/s"] = double(bytes) * 8 / 60.0 / 1000.0;
}
BENCHMARK_CAPTURE(BM_LibavcodecAac, twoloop, "twoloop")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LibavcodecAac, fast, "fast")->Unit(benchmark::kMillisecond)->Iterations(1);

// 10 s of one channel, 120 dB stop band, in blocks of 4096 inputs.
constexpr double kAttenuation = 120.0;
constexpr size_t kResampleFrames = 10 * 48000;

void BM_PolyphaseResampler(benchmark::State& state)
{
    const uint32_t in = uint32_t(state.range(0)), out = uint32_t(state.range(1));
    std::vector<float> x(kResampleFrames);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = Material()[2 * (i % kFrames)];
    PolyphaseResampler r(in, out);
    KaiserFilterSpec spec;
    // Pass band to 0.9 of the lower Nyquist, stop band from it.
    const double lower = std::min(in, out);
    spec.InitFromAttenuation(0.95 * lower / in, kAttenuation, 0.1 * lower / in, 0);
    r.AddChannel(spec);
    std::vector<float> y(8192);
    for (auto _ : state) {
        for (size_t at = 0; at + 4096 <= x.size(); at += 4096) {
            const float* ins[1] = {x.data() + at};
            float* outs[1] = {y.data()};
            r.Process(ins, outs, 4096, uint32_t(y.size()));
        }
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["taps"] = double(r.GetTaps());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(x.size()));
}
BENCHMARK(BM_PolyphaseResampler)->Args({44100, 48000})->Args({48000, 24000})->Unit(benchmark::kMillisecond);

void BM_Soxr(benchmark::State& state)
{
    const double in = double(state.range(0)), out = double(state.range(1));
    std::vector<float> x(kResampleFrames);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = Material()[2 * (i % kFrames)];
    std::vector<float> y(8192);
    // 20 bits of precision: a stop band near 120 dB.
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_20_BITQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    for (auto _ : state) {
        soxr_error_t err = nullptr;
        soxr_t s = soxr_create(in, out, 1, &err, &io, &q, nullptr);
        for (size_t at = 0; at + 4096 <= x.size(); at += 4096) {
            size_t done = 0, made = 0;
            soxr_process(s, x.data() + at, 4096, &done, y.data(), y.size(), &made);
        }
        soxr_delete(s);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(x.size()));
}
BENCHMARK(BM_Soxr)->Args({44100, 48000})->Args({48000, 24000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
