// Double-precision split FFT, in place, forward, unscaled, beside FFTW's
// split guru interface and its interleaved plan (both in place,
// FFTW_MEASURE) on the same data, orders 6 to 22; and out of place at
// levels 5 and 6, orders 6 to 17. Tonivex runs at every
// level 0 to 6 the processor has; from each level's first large order on the
// transforms run the large-order drivers. fft_time_report.py runs this and
// the single-precision benches and makes the tables of docs/fft-bench.md.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"

namespace {

bool levelSupported(int level) {
    switch (level) {
        case 0: return true;
        case 1: return __builtin_cpu_supports("sse3");
        case 2: return __builtin_cpu_supports("ssse3");
        case 3: {
            unsigned a, b, c, d;
            __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
            return __builtin_cpu_supports("ssse3") && ((c >> 22) & 1);
        }
        case 4: return __builtin_cpu_supports("sse4.2");
        case 5: return __builtin_cpu_supports("avx");
        case 6:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                   __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
        default: return false;
    }
}

void fill(std::vector<double>& re, std::vector<double>& im) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (size_t k = 0; k < re.size(); ++k) {
        re[k] = u(rng);
        im[k] = u(rng);
    }
}

// Planes on 64-byte boundaries, as fftw_alloc_real gives FFTW's, or
// `offset` bytes past one (16: where malloc puts large blocks).
struct Planes {
    std::vector<double> store;
    double* re;
    double* im;
    explicit Planes(size_t n, size_t offset = 0) : store(2 * n + 32) {
        re = reinterpret_cast<double*>(
            ((reinterpret_cast<uintptr_t>(store.data()) + 63) & ~uintptr_t(63)) + offset);
        im = re + n + 8;
    }
};

// In place through the public operation at the level asked, or out of place
// through the level body (levels 5 and 6): the public operations transform
// in place; the level bodies under them (dspFftForwardSplit_f64_L5/_L6) take
// separate source and destination planes.
void timeTransform(benchmark::State& state, size_t offset, bool outOfPlace) {
    const int order = int(state.range(0)), level = int(state.range(1));
    if (!levelSupported(level)) {
        state.SkipWithError("level not supported by this processor");
        return;
    }
    const int32_t saved = gDspCpuLevel;
    gDspCpuLevel = level;
    const size_t n = size_t(1) << order;
    Planes src(n, offset), dst(outOfPlace ? n : 0);
    std::vector<double> r(n), i(n);
    fill(r, i);
    std::copy(r.begin(), r.end(), src.re);
    std::copy(i.begin(), i.end(), src.im);
    double* dstRe = outOfPlace ? dst.re : src.re;
    double* dstIm = outOfPlace ? dst.im : src.im;
    DspFftSplitSpec_f64* spec = nullptr;
    dspFftSplitSpecCreate_f64(&spec, order, kDspFftScaleNone, 0);
    uint32_t bytes = 0;
    dspFftSplitGetBufferSize_f64(spec, &bytes);
    std::vector<uint8_t> buffer(bytes + 1);
    const auto body = !outOfPlace ? nullptr : level == 5 ? dspFftForwardSplit_f64_L5 : dspFftForwardSplit_f64_L6;
    auto once = [&] {
        return body ? body(src.re, src.im, dstRe, dstIm, spec, buffer.data())
                    : dspFftForwardSplitInPlace_f64(dstRe, dstIm, spec, buffer.data());
    };
    if (once() != kDspOk) {
        state.SkipWithError("transform refused");
    } else {
        for (auto _ : state) {
            once();
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    }
    dspFftSplitSpecFree_f64(spec);
    gDspCpuLevel = saved;
}

void tonivex(benchmark::State& state) { timeTransform(state, 0, false); }
// Level 6 with both planes 16 bytes past a 64-byte boundary.
void tonivexOffset16(benchmark::State& state) { timeTransform(state, 16, false); }
// Levels 5 and 6 out of place, orders 6 to 17, beside FFTW's out-of-place
// interleaved plan (fftwInterleavedOutOfPlace in FftInterleavedDoubleBench.cpp).
void tonivexOutOfPlace(benchmark::State& state) { timeTransform(state, 0, true); }

void fftwSplit(benchmark::State& state) {
    const int order = int(state.range(0));
    const int n = 1 << order;
    double* re = fftw_alloc_real(n);
    double* im = fftw_alloc_real(n);
    fftw_iodim dim{n, 1, 1};
    fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
    std::vector<double> r(n), i(n);
    fill(r, i);
    std::copy(r.begin(), r.end(), re);
    std::copy(i.begin(), i.end(), im);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    fftw_destroy_plan(plan);
    fftw_free(re);
    fftw_free(im);
}

void fftwInterleaved(benchmark::State& state) {
    const int order = int(state.range(0));
    const int n = 1 << order;
    fftw_complex* z = fftw_alloc_complex(n);
    fftw_plan plan = fftw_plan_dft_1d(n, z, z, FFTW_FORWARD, FFTW_MEASURE);
    std::vector<double> r(n), i(n);
    fill(r, i);
    for (int k = 0; k < n; ++k) {
        z[k][0] = r[k];
        z[k][1] = i[k];
    }
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    fftw_destroy_plan(plan);
    fftw_free(z);
}

void orders(benchmark::internal::Benchmark* b) {
    for (int order = 6; order <= 22; ++order)
        for (int level = 0; level <= 6; ++level) b->Args({order, level});
}

void outOfPlaceOrders(benchmark::internal::Benchmark* b) {
    for (int order = 6; order <= 17; ++order)
        for (int level = 5; level <= 6; ++level) b->Args({order, level});
}

}  // namespace

BENCHMARK(tonivex)->Apply(orders)->ArgNames({"order", "level"});
BENCHMARK(tonivexOffset16)->ArgsProduct({benchmark::CreateDenseRange(6, 20, 1), {6}})->ArgNames({"order", "level"});
BENCHMARK(tonivexOutOfPlace)->Apply(outOfPlaceOrders)->ArgNames({"order", "level"});
BENCHMARK(fftwSplit)->DenseRange(6, 22)->ArgName("order");
BENCHMARK(fftwInterleaved)->DenseRange(6, 22)->ArgName("order");

BENCHMARK_MAIN();
