// Real FFT (packed spectrum), forward and inverse, orders 6 to 16: every
// level copy the processor runs and the copy of the level the library
// selects ("Selected"), beside FFTW's single-precision r2c and c2r plans
// (FFTW_MEASURE, out of place), in one run; MFLOPS of 2.5 N log2 N.
// fft_time_report.py runs it and makes the real-FFT table of docs/fft-bench.md.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"

namespace {

struct Copy {
    const char* name;
    int level;  // lowest CPU level the copy serves
    DspStatus (*create)(DspFftRealSpec_f32**, int32_t, int32_t, int32_t);
    DspStatus (*release)(DspFftRealSpec_f32*);
    DspStatus (*forward)(const float*, float*, const DspFftRealSpec_f32*, uint8_t*);
    DspStatus (*inverse)(const float*, float*, const DspFftRealSpec_f32*, uint8_t*);
};

const Copy kCopies[] = {
    {"L0", 0, dspFftRealSpecCreate_f32_L0, dspFftRealSpecFree_f32_L0, dspFftRealForward_f32_L0, dspFftRealInverse_f32_L0},
    {"L1", 1, dspFftRealSpecCreate_f32_L1, dspFftRealSpecFree_f32_L0, dspFftRealForward_f32_L1, dspFftRealInverse_f32_L1},
    {"L3", 2, dspFftRealSpecCreate_f32_L3, dspFftRealSpecFree_f32_L3, dspFftRealForward_f32_L3, dspFftRealInverse_f32_L3},
    {"L4", 4, dspFftRealSpecCreate_f32_L4, dspFftRealSpecFree_f32_L0, dspFftRealForward_f32_L4, dspFftRealInverse_f32_L4},
    {"L5", 5, dspFftRealSpecCreate_f32_L5, dspFftRealSpecFree_f32_L5, dspFftRealForward_f32_L5, dspFftRealInverse_f32_L5},
    {"L6", 6, dspFftRealSpecCreate_f32_L6, dspFftRealSpecFree_f32_L5, dspFftRealForward_f32_L6, dspFftRealInverse_f32_L6},
};

// The copy a CPU level runs (levels 2 and 3 share one).
const Copy& copyOfLevel(int level) {
    static const int kCopyOf[7] = {0, 1, 2, 2, 3, 4, 5};
    return kCopies[kCopyOf[std::min(std::max(level, 0), 6)]];
}

bool runs(int level) {
    switch (level) {
        case 0: return true;
        case 1: return __builtin_cpu_supports("sse3");
        case 2: return __builtin_cpu_supports("ssse3");
        case 4: return __builtin_cpu_supports("sse4.2");
        case 5: return __builtin_cpu_supports("avx");
        case 6: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        default: return false;
    }
}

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

void tonivex(benchmark::State& state, const Copy& cp, bool inverse) {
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
    const auto run = inverse ? cp.inverse : cp.forward;
    for (auto _ : state) {
        run(x.data(), y.data(), spec, work.data());
        benchmark::DoNotOptimize(y.data());
    }
    report(state, order);
    cp.release(spec);
}

void fftw(benchmark::State& state, bool inverse) {
    const int order = static_cast<int>(state.range(0));
    const int n = 1 << order;
    float* real = fftwf_alloc_real(n);
    fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan p = inverse ? fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_MEASURE)
                           : fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_MEASURE);
    const std::vector<float> x = noise(2 * (n / 2 + 1));
    if (inverse)
        std::copy(x.begin(), x.end(), reinterpret_cast<float*>(spectrum));
    else
        std::copy(x.begin(), x.begin() + n, real);
    for (auto _ : state) {
        fftwf_execute(p);  // c2r overwrites its input; the time does not depend on the values
        benchmark::DoNotOptimize(real);
        benchmark::DoNotOptimize(spectrum);
    }
    report(state, order);
    fftwf_destroy_plan(p);
    fftwf_free(real);
    fftwf_free(spectrum);
}

void registerAll() {
    const Copy& selected = copyOfLevel(gDspCpuLevel);
    for (int inverse = 0; inverse < 2; ++inverse) {
        const std::string dir = inverse ? "Inverse" : "Forward";
        for (const Copy& cp : kCopies) {
            if (!runs(cp.level)) continue;
            benchmark::RegisterBenchmark(("RealFft/" + dir + "/Tonivex_" + cp.name).c_str(),
                                         [&cp, inverse](benchmark::State& s) { tonivex(s, cp, inverse); })
                ->DenseRange(6, 16, 1);
        }
        benchmark::RegisterBenchmark(("RealFft/" + dir + "/Tonivex_Selected").c_str(),
                                     [&selected, inverse](benchmark::State& s) { tonivex(s, selected, inverse); })
            ->DenseRange(6, 16, 1);
        benchmark::RegisterBenchmark(("RealFft/" + dir + "/Fftw").c_str(),
                                     [inverse](benchmark::State& s) { fftw(s, inverse); })
            ->DenseRange(6, 16, 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    InitDspLibraryOnce();  // the selected level
    std::printf("selected CPU level: %d (copy %s)\n", gDspCpuLevel, copyOfLevel(gDspCpuLevel).name);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
