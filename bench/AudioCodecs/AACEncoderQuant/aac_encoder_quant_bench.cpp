// The AAC encoder's quantiser stages: ns per band of the codebook counters by
// magnitude class, ns per line of quantising and of the band noise (plain
// and SSE2 forms), and the rate loop (frame budget and quantisation loop)
// per stereo 44.1 kHz frame at 128 kbit/s, beside libavcodec's native AAC
// encoder encoding whole stereo frames of the same material.
#include "AACEncoderPeer.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aacencifc.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_bits.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_noise.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/toolmain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Magnitude classes: the largest value of a band picks the codebooks that
// can code it.
constexpr int32_t kClassTop[] = {0, 1, 2, 4, 7, 12, 15, 8191};
constexpr int32_t kBands = 256;
constexpr int32_t kBandWidth = 16;

std::vector<int32_t> SignedBands(int32_t top)
{
    std::mt19937 rng(uint32_t(top) + 1);
    std::uniform_int_distribution<int32_t> v(-top, top);
    std::vector<int32_t> x(size_t(kBands) * kBandWidth);
    for (int32_t& e : x)
        e = v(rng);
    return x;
}

void BM_CountBandCodebookBits(benchmark::State& state)
{
    const int32_t top = kClassTop[state.range(0)];
    const std::vector<int32_t> x = SignedBands(top);
    int32_t cost[12] = {};
    for (auto _ : state) {
        for (int32_t b = 0; b < kBands; ++b)
            benchmark::DoNotOptimize(CountBandCodebookBits(x.data() + b * kBandWidth, kBandWidth, top, cost));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBands);
    state.SetLabel("max " + std::to_string(top));
}
BENCHMARK(BM_CountBandCodebookBits)->DenseRange(0, 7);

void BM_FindBestCodebookSigned(benchmark::State& state)
{
    const int32_t top = kClassTop[state.range(0)];
    const std::vector<int32_t> x = SignedBands(top);
    const int32_t* table = GetHuffmanBitTable();
    int32_t bits = 0, book = 0;
    for (auto _ : state) {
        for (int32_t b = 0; b < kBands; ++b) {
            FindBestCodebookSigned(table, x.data() + b * kBandWidth, kBandWidth, top, &bits, &book);
            benchmark::DoNotOptimize(bits);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBands);
    state.SetLabel("max " + std::to_string(top));
}
BENCHMARK(BM_FindBestCodebookSigned)->DenseRange(0, 7);

struct Lines {
    std::vector<float> magnitude, scaled, pow43;
    std::vector<int32_t> quantised;
    std::vector<uint32_t> levels;
    Lines() : magnitude(1024), scaled(1024), pow43(kPamMaxQuant + 1), quantised(1024), levels(1024)
    {
        std::mt19937 rng(3);
        std::exponential_distribution<float> e(0.01f);
        for (size_t k = 0; k < 1024; ++k) {
            magnitude[k] = e(rng);
            scaled[k] = std::pow(magnitude[k], 0.75f) * 0.3f;
            levels[k] = uint32_t(scaled[k] + 0.4054f);
        }
        for (int32_t q = 0; q <= kPamMaxQuant; ++q)
            pow43[size_t(q)] = std::pow(float(q), 1.3333334f);
    }
};

void BM_QuantizeLines(benchmark::State& state)
{
    Lines l;
    const bool vector = state.range(0) != 0;
    for (auto _ : state) {
        if (vector)
            QuantizeLinesVector(0.4054f, 0.3f, l.scaled.data(), l.quantised.data(), 1024);
        else
            QuantizeLines(0.4054f, 0.3f, l.scaled.data(), l.quantised.data(), 1024);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    state.SetLabel(vector ? "SSE2" : "plain");
}
BENCHMARK(BM_QuantizeLines)->Arg(0)->Arg(1);

void BM_BandNoise(benchmark::State& state)
{
    Lines l;
    const bool vector = state.range(0) != 0;
    const float gain = 3.0f;
    for (auto _ : state) {
        float total = 0.0f;
        for (int32_t b = 0; b < 1024; b += 32)
            total += vector ? aacenc_l0::BandNoise(&l.magnitude[size_t(b)], &l.levels[size_t(b)], l.pow43.data(), gain, 32)
                            : BandNoisePlain(&l.magnitude[size_t(b)], &l.levels[size_t(b)], l.pow43.data(), gain, 32);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    state.SetLabel(vector ? "SSE2" : "plain");
}
BENCHMARK(BM_BandNoise)->Arg(0)->Arg(1);

// A stereo core at 44.1 kHz and 128 kbit/s, constant rate; quality from the
// benchmark's argument.
struct StereoCore {
    CoreParameterSet* params = nullptr;
    AACEncoderCoreConfig config{};
    EncoderCoreInstance* core = nullptr;
    explicit StereoCore(uint32_t quality)
    {
        CreateParameterSet(&params);
        const uint32_t adts = 1, fpp = 1024, mode = 0, objectType = 2;
        const float rate = aacpeer::kRate;
        SetParameter(params, kCoreParamAdts, &adts);
        SetParameter(params, kCoreParamOutputSampleRate, &rate);
        SetParameter(params, kCoreParamFramesPerPacket, &fpp);
        SetParameter(params, kCoreParamQuality, &quality);
        SetParameter(params, kCoreParamBitRateControlMode, &mode);
        SetParameter(params, kCoreParamObjectType, &objectType);
        config.parameters = params;
        config.coreSampleRate = rate;
        config.bitRate = 128000;
        config.bitRatePerChannel = 64000;
        config.objectType = 2;
        config.vbrQualityIndex = -1;
        ErrorRecord* e = BuildElementConfig(&config.channelMapping, 2, 2, false, false, 0, 1, 1, quality > 63);
        if (e == nullptr)
            e = OpenCore(&core, &config, 0, 0, 0, int32_t(rate), 2, 0, nullptr); // the object's default mode 2
        DeleteCoreError(e);
    }
    ~StereoCore()
    {
        CloseCore(core);
        FreeElementConfig(&config.channelMapping);
        DeleteParameterSet(params);
    }
};

void BM_RateLoopPerStereoFrame(benchmark::State& state)
{
    const uint32_t quality = uint32_t(state.range(0));
    StereoCore c(quality);
    if (c.core == nullptr) {
        state.SkipWithError("cannot open the core");
        return;
    }
    const std::vector<float> x = aacpeer::MakeSamples(aacpeer::kFrames);
    std::vector<float> planar(2048);
    int32_t f = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < 1024; ++i)
                planar[size_t(ch * 1024 + i)] = x[size_t(f) * 2048 + size_t(2 * i + ch)];
        DeleteCoreError(EncodeCoreFrame(c.core, planar.data()));
        state.ResumeTiming();
        DeleteCoreError(QuantizeCoreFrame(c.core, 0));
        state.PauseTiming();
        DeleteCoreError(FinishCoreFrame(c.core, uint32_t(c.core->bitEncoder->loopBits / 8), 0));
        f = (f + 1) % aacpeer::kFrames;
        state.ResumeTiming();
    }
    state.SetLabel("quality " + std::to_string(quality));
}
BENCHMARK(BM_RateLoopPerStereoFrame)->Arg(32)->Arg(64)->Arg(96)->Unit(benchmark::kMicrosecond);

void BM_LibavcodecAacEncodePerFrame(benchmark::State& state) { aacpeer::EncodeFrames(state); }
BENCHMARK(BM_LibavcodecAacEncodePerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
