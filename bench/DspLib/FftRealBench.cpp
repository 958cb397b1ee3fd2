// Real FFT (packed spectrum) of every level copy beside FFTW's single-
// precision r2c plan (FFTW_MEASURE), forward, orders 4 to 20 (levels 2-6 to
// their codelet and half orders), in MFLOPS of 2.5 N log2 N.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <string>
#include <vector>

#include "DspLib/FFTSingle/Real/DspFftReal.h"

namespace {

struct Copy {
    const char* name;
    int32_t top;
    DspStatus (*create)(DspFftRealSpec_f32**, int32_t, int32_t, int32_t);
    DspStatus (*release)(DspFftRealSpec_f32*);
    DspStatus (*forward)(const float*, float*, const DspFftRealSpec_f32*, uint8_t*);
};

const Copy kCopies[] = {
    {"L0", 20, dspFftRealSpecCreate_f32_L0, dspFftRealSpecFree_f32_L0, dspFftRealForward_f32_L0},
    {"L1", 20, dspFftRealSpecCreate_f32_L1, dspFftRealSpecFree_f32_L0, dspFftRealForward_f32_L1},
    {"L3", 6, dspFftRealSpecCreate_f32_L3, dspFftRealSpecFree_f32_L3, dspFftRealForward_f32_L3},
    {"L4", 6, dspFftRealSpecCreate_f32_L4, dspFftRealSpecFree_f32_L0, dspFftRealForward_f32_L4},
    {"L5", 7, dspFftRealSpecCreate_f32_L5, dspFftRealSpecFree_f32_L5, dspFftRealForward_f32_L5},
    {"L6", 7, dspFftRealSpecCreate_f32_L6, dspFftRealSpecFree_f32_L5, dspFftRealForward_f32_L6},
};

std::vector<float> noise(int64_t n) {
    std::mt19937 gen(static_cast<uint32_t>(n));
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

void report(benchmark::State& state, int order) {
    const double n = double(int64_t(1) << order);
    state.counters["MFLOPS"] = benchmark::Counter(2.5 * n * order / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void tonivex(benchmark::State& state, const Copy& cp) {
    const int order = static_cast<int>(state.range(0));
    DspFftRealSpec_f32* spec = nullptr;
    if (cp.create(&spec, order, kDspFftScaleNone, 0) != kDspOk) {
        state.SkipWithError("create failed");
        return;
    }
    int32_t size = 0;
    dspFftRealGetBufferSize_f32(spec, &size);
    std::vector<uint8_t> work(size_t(size) + 1);
    const std::vector<float> x = noise(int64_t(1) << order);
    std::vector<float> y(x.size());
    for (auto _ : state) {
        cp.forward(x.data(), y.data(), spec, work.data());
        benchmark::DoNotOptimize(y.data());
    }
    report(state, order);
    cp.release(spec);
}

void fftw(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int n = 1 << order;
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> x = noise(n);
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
    }
    report(state, order);
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
}

int registerAll() {
    for (const Copy& cp : kCopies)
        benchmark::RegisterBenchmark((std::string("real_forward/") + cp.name).c_str(),
                                     [&cp](benchmark::State& s) { tonivex(s, cp); })
            ->DenseRange(4, cp.top, 2);
    benchmark::RegisterBenchmark("real_forward/fftwf", fftw)->DenseRange(4, 20, 2);
    return 0;
}

const int kRegistered = registerAll();

}  // namespace

BENCHMARK_MAIN();
