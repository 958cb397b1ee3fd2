// Split-complex FFT at every CPU level the processor runs beside FFTW
// single precision (split and interleaved plans, FFTW_MEASURE), orders 6 to
// 20 (the large-order drivers from order 11 to 19, by level), forward and
// inverse (times per transform, with MFLOPS of 5 N log2 N as a counter);
// fft_time_report.py runs it and makes the tables of docs/fft-bench.md.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/FFTSingle/Split/DspFftSplit.h"

namespace {

struct Signal {
    explicit Signal(int order) : n(int64_t(1) << order) {
        re = fftwf_alloc_real(n);
        im = fftwf_alloc_real(n);
        outRe = fftwf_alloc_real(n);
        outIm = fftwf_alloc_real(n);
        std::mt19937 gen(order);
        std::uniform_real_distribution<float> d(-1, 1);
        for (int64_t k = 0; k < n; ++k) {
            re[k] = d(gen);
            im[k] = d(gen);
        }
    }
    ~Signal() {
        fftwf_free(re);
        fftwf_free(im);
        fftwf_free(outRe);
        fftwf_free(outIm);
    }
    int64_t n;
    float *re, *im, *outRe, *outIm;
};

void report(benchmark::State& state, int order) {
    const double n = double(int64_t(1) << order);
    state.counters["MFLOPS"] =
        benchmark::Counter(5.0 * n * order / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void tonivex(benchmark::State& state, int level, bool inverse) {
    const int order = static_cast<int>(state.range(0));
    const int32_t saved = gDspCpuLevel;
    if (level >= 0) gDspCpuLevel = level;
    Signal s(order);
    DspFftSplitSpec_f32* spec = nullptr;
    if (dspFftSplitSpecCreate_f32(&spec, order, kDspFftScaleNone, 1) != kDspOk) {
        state.SkipWithError("create failed");
        gDspCpuLevel = saved;
        return;
    }
    int32_t size = 0;
    dspFftSplitGetBufferSize_f32(spec, &size);
    std::vector<uint8_t> buffer(size_t(size) + 1);
    for (auto _ : state) {
        if (inverse)
            dspFftInverseSplit_f32(s.re, s.im, s.outRe, s.outIm, spec, buffer.data());
        else
            dspFftForwardSplit_f32(s.re, s.im, s.outRe, s.outIm, spec, buffer.data());
        benchmark::DoNotOptimize(s.outRe);
        benchmark::ClobberMemory();
    }
    dspFftSplitSpecFree_f32(spec);
    gDspCpuLevel = saved;
    report(state, order);
}

void fftwSplit(benchmark::State& state, bool inverse) {
    const int order = static_cast<int>(state.range(0));
    Signal s(order);
    fftwf_iodim dim{int(s.n), 1, 1};
    float* ri = inverse ? s.im : s.re;
    float* ii = inverse ? s.re : s.im;
    float* ro = inverse ? s.outIm : s.outRe;
    float* io = inverse ? s.outRe : s.outIm;
    std::vector<float> keepRe(s.re, s.re + s.n), keepIm(s.im, s.im + s.n);
    fftwf_plan p = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, ri, ii, ro, io, FFTW_MEASURE);
    std::memcpy(s.re, keepRe.data(), 4 * s.n);
    std::memcpy(s.im, keepIm.data(), 4 * s.n);
    for (auto _ : state) {
        fftwf_execute_split_dft(p, ri, ii, ro, io);
        benchmark::DoNotOptimize(s.outRe);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    report(state, order);
}

void fftwInterleaved(benchmark::State& state, bool inverse) {
    const int order = static_cast<int>(state.range(0));
    const int n = 1 << order;
    fftwf_complex* in = fftwf_alloc_complex(n);
    fftwf_complex* out = fftwf_alloc_complex(n);
    fftwf_plan p = fftwf_plan_dft_1d(n, in, out, inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_MEASURE);
    std::mt19937 gen(order);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int k = 0; k < n; ++k) {
        in[k][0] = d(gen);
        in[k][1] = d(gen);
    }
    for (auto _ : state) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
    report(state, order);
}

// Highest CPU level this processor runs (AVX2 with FMA for 6, AVX for 5;
// the SSE levels below are taken as present on any machine with AVX).
int highestLevel(int selected) {
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 6;
    if (__builtin_cpu_supports("avx")) return 5;
    return selected;
}

void registerAll(int highest) {
    for (int inverse = 0; inverse < 2; ++inverse) {
        const std::string dir = inverse ? "Inverse" : "Forward";
        for (int order = 6; order <= 20; ++order) {
            for (int level = 0; level <= highest; ++level) {
                benchmark::RegisterBenchmark(("SplitFft/" + dir + "/Tonivex_L" + std::to_string(level)).c_str(),
                                             [inverse, level](benchmark::State& s) { tonivex(s, level, inverse); })
                    ->Arg(order);
            }
            benchmark::RegisterBenchmark(("SplitFft/" + dir + "/FftwSplit").c_str(),
                                         [inverse](benchmark::State& s) { fftwSplit(s, inverse); })
                ->Arg(order);
            benchmark::RegisterBenchmark(("SplitFft/" + dir + "/FftwInterleaved").c_str(),
                                         [inverse](benchmark::State& s) { fftwInterleaved(s, inverse); })
                ->Arg(order);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    InitDspLibraryOnce();  // the selected level
    std::printf("selected CPU level: %d\n", gDspCpuLevel);
    registerAll(highestLevel(gDspCpuLevel));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
