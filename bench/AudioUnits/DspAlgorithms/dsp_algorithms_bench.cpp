// Side by side in one run:
// - Cascade/<mode>/<channels>: a 3-stage DspLibBiquad (high-pass and two
//   high shelves, as a loudness weighting) over 512-frame planar blocks, in
//   library mode and own-kernel mode, and Plain/<channels>: a plain -O3
//   Direct-Form-II loop over the same stages;
// - Fir/<taps>/<block> and PlainFir/<taps>/<block>: one channel;
// - Pair/<M>: down by M and back up over 512-frame mono blocks, and
//   Soxr/<M>: libsoxr's quick recipe down and up at the same ratio.
// Counters: frames per second of audio processed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "AudioUnits/DspAlgorithms/DspLibBiquad.h"
#include "AudioUnits/DspAlgorithms/DspLibFIR.h"
#include "AudioUnits/DspAlgorithms/DspLibSamplerateConverter.h"

#if defined(TVX_HAVE_SOXR)
#include <soxr.h>
#endif

extern "C" void tvxBenchPlainCascade(float* data, int32_t frames, const float* k, float* w, int32_t stages);
extern "C" void tvxBenchPlainFir(const float* h, int32_t taps, float* history, const float* in, float* out,
                                 int32_t frames);

namespace {

constexpr uint32_t kBlock = 512;

std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

const BiquadParameters kStages[3] = {
    {kBiquadHighPass, 60, 0, 0.5f}, {kBiquadSecondOrderHighShelf, 1500, 4, 1}, {kBiquadSecondOrderHighShelf, 8000, 2, 1}};

void Cascade(benchmark::State& state, bool library)
{
    const uint32_t channels = uint32_t(state.range(0));
    DspLibBiquad biquad(channels, 3, library, false);
    for (uint32_t s = 0; s < 3; ++s) {
        BiquadParameters p = kStages[s];
        biquad.SetStageParameters(&p, s);
    }
    std::vector<std::vector<float>> data(channels, Noise(kBlock, 1));
    std::vector<float*> p(channels);
    for (uint32_t c = 0; c < channels; ++c)
        p[c] = data[c].data();
    for (auto _ : state) {
        biquad.ProcessNonInterleaved(p.data(), p.data(), kBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock * channels);
}

void CascadeLibrary(benchmark::State& state) { Cascade(state, true); }
void CascadeOwn(benchmark::State& state) { Cascade(state, false); }

void CascadePlain(benchmark::State& state)
{
    const uint32_t channels = uint32_t(state.range(0));
    DspLibBiquad design(1, 3, false, false);
    std::vector<float> k(15), w(6 * channels, 0.0f);
    for (uint32_t s = 0; s < 3; ++s) {
        BiquadParameters p = kStages[s];
        design.SetStageParameters(&p, s);
        BiquadCoefficients c{};
        design.GetChannelStageCoefficients(s, 0, c);
        const float v[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
        std::copy(v, v + 5, k.begin() + 5 * s);
    }
    std::vector<std::vector<float>> data(channels, Noise(kBlock, 1));
    for (auto _ : state) {
        for (uint32_t c = 0; c < channels; ++c)
            tvxBenchPlainCascade(data[c].data(), kBlock, k.data(), w.data() + 6 * c, 3);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock * channels);
}

void Fir(benchmark::State& state)
{
    const uint32_t taps = uint32_t(state.range(0)), block = uint32_t(state.range(1));
    const std::vector<float> h = Noise(taps, 2), x = Noise(block, 3);
    std::vector<float> y(block);
    DspLibFIR fir(1, h.data(), taps, false);
    float* in[1] = {const_cast<float*>(x.data())};
    float* out[1] = {y.data()};
    for (auto _ : state) {
        fir.ProcessNonInterleaved(in, out, block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
}

void PlainFir(benchmark::State& state)
{
    const uint32_t taps = uint32_t(state.range(0)), block = uint32_t(state.range(1));
    const std::vector<float> h = Noise(taps, 2), x = Noise(block, 3);
    std::vector<float> y(block), history(taps - 1 + block, 0.0f);
    for (auto _ : state) {
        tvxBenchPlainFir(h.data(), int32_t(taps), history.data(), x.data(), y.data(), int32_t(block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
}

// The pairs the compressor engines build: down by 4 with a 31-tap low-pass
// and up with 4 taps of 1; down by 10 without a filter and up with 10 taps of 1.
void Pair(benchmark::State& state)
{
    const uint32_t m = uint32_t(state.range(0));
    std::vector<float> lowPass(31);
    for (int i = 0; i < 31; ++i) {
        const double t = i - 15.0, sinc = t == 0 ? 1.0 : std::sin(M_PI * t / m) / (M_PI * t / m);
        lowPass[size_t(i)] = float(sinc / m * (0.54 - 0.46 * std::cos(2.0 * M_PI * i / 30.0)));
    }
    const std::vector<float> ones(m, 1.0f);
    DspLibSamplerateConverter down(0u, 1);
    down.Configure(m == 4 ? lowPass.data() : nullptr, m == 4 ? 31 : 0, m, kBlock);
    DspLibSamplerateConverter up(&down, 0);
    up.Configure(ones.data(), m, m, kBlock / m + 1);
    const std::vector<float> x = Noise(kBlock, 4);
    std::vector<float> low(kBlock / m + 2), y(kBlock);
    float* in[1] = {const_cast<float*>(x.data())};
    float* l[1] = {low.data()};
    float* o[1] = {y.data()};
    for (auto _ : state) {
        const uint32_t r = down.ProcessNonInterleaved(in, l, kBlock);
        up.ProcessNonInterleaved(l, o, r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

#if defined(TVX_HAVE_SOXR)
void Soxr(benchmark::State& state)
{
    const double m = double(state.range(0));
    soxr_error_t error = nullptr;
    const soxr_quality_spec_t quick = soxr_quality_spec(SOXR_QQ, 0);
    soxr_t down = soxr_create(m, 1.0, 1, &error, nullptr, &quick, nullptr);
    soxr_t up = soxr_create(1.0, m, 1, &error, nullptr, &quick, nullptr);
    const std::vector<float> x = Noise(kBlock, 4);
    std::vector<float> low(kBlock), y(4 * kBlock);
    for (auto _ : state) {
        size_t lowDone = 0, upDone = 0;
        soxr_process(down, x.data(), kBlock, nullptr, low.data(), low.size(), &lowDone);
        soxr_process(up, low.data(), lowDone, nullptr, y.data(), y.size(), &upDone);
        benchmark::DoNotOptimize(upDone);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    soxr_delete(down);
    soxr_delete(up);
}
BENCHMARK(Soxr)->Arg(4)->Arg(10);
#endif

BENCHMARK(CascadeLibrary)->DenseRange(1, 8);
BENCHMARK(CascadeOwn)->DenseRange(1, 8);
BENCHMARK(CascadePlain)->DenseRange(1, 8);
BENCHMARK(Fir)->ArgsProduct({{16, 64, 256, 512}, {64, 512}});
BENCHMARK(PlainFir)->ArgsProduct({{16, 64, 256, 512}, {64, 512}});
BENCHMARK(Pair)->Arg(4)->Arg(10);

} // namespace

BENCHMARK_MAIN();
