// Single-precision complex kernels without callers, forward and out of
// place: the three-step composition of the radix-8 phases (levels 2-3 and 4)
// for N = 2^9 to 2^20 and the level-2 interleaved whole kernel for orders 6
// to 17, beside the landed split whole kernel of the same level and order on
// the same tables and FFTW's interleaved plan (fftwf_plan_dft_1d,
// FFTW_MEASURE), and the composition's parts apart. Built into
// tvx_fft_split_bench; fft_kernels_report.py makes the table of
// docs/fft-bench.md.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "DspLevels.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Phases.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplit.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"

namespace {

typedef uint8_t* (*TwFn)(int32_t, const float*, uint32_t, void*);
typedef void (*SplitWholeFn)(const float*, const float*, float*, float*, int32_t, const float*, const int32_t*,
                             float*);

// 64-byte aligned floats.
struct Buffer {
    std::vector<float> store;
    float* p;
    explicit Buffer(size_t n) : store(n + 16) {
        p = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(store.data()) + 63) & ~uintptr_t(63));
    }
};

struct Tables {
    Buffer tw;
    std::vector<int32_t> list;
    Tables(int order, TwFn build) : tw(static_cast<size_t>(2) << order), list((static_cast<size_t>(1) << order) / 4 + 16) {
        std::vector<float> sine((static_cast<size_t>(1) << order) / 4 + 64);
        dspFftBuildSineTable_f32_L1(order, sine.data());
        build(order, sine.data(), uint32_t(order), tw.p);
        dspFftBuildBitRevTable_L1(order, list.data());
    }
};

void fillRandom(float* p, size_t n, int seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    for (size_t k = 0; k < n; ++k) p[k] = d(gen);
}

// copy 3: levels 2-3, copy 4: level 4.
void phases(benchmark::State& state) {
    const int order = int(state.range(0)), copy = int(state.range(1));
    if (!tvxtest::dspLevelSupported(copy == 3 ? 2 : 4)) {
        state.SkipWithError("level not supported by this processor");
        return;
    }
    const int64_t N = int64_t(1) << order, n = N / 8;
    const Tables big(order, copy == 3 ? dspFftBuildTwiddles_f32_L3 : dspFftBuildTwiddles_f32_L4);
    const Tables small(order - 3, copy == 3 ? dspFftBuildTwiddles_f32_L3 : dspFftBuildTwiddles_f32_L4);
    Buffer src(static_cast<size_t>(2 * N)), mid(static_cast<size_t>(2 * N)), dst(static_cast<size_t>(2 * N));
    fillRandom(src.p, size_t(2 * N), order);
    auto dec = copy == 3 ? dspFftRadix8ForwardDecimated_c32_L3 : dspFftRadix8ForwardDecimated_c32_L4;
    auto last = copy == 3 ? dspFftRadix8ForwardLastStage_c32_L3 : dspFftRadix8ForwardLastStage_c32_L4;
    for (auto _ : state) {
        dec(src.p, mid.p, uint64_t(n), big.tw.p, small.list.data(), nullptr);
        dec(src.p + 8, mid.p + 8 * n, uint64_t(n), big.tw.p, small.list.data(), nullptr);
        last(mid.p, dst.p, uint64_t(n), n, big.tw.p + (2 * n - 8));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
}

void level2Whole(benchmark::State& state) {
    const int order = int(state.range(0));
    if (!tvxtest::dspLevelSupported(2)) {
        state.SkipWithError("level not supported by this processor");
        return;
    }
    const int64_t n = int64_t(1) << order;
    const Tables t(order, dspFftBuildTwiddles_f32_L3);
    Buffer src(static_cast<size_t>(2 * n)), dst(static_cast<size_t>(2 * n));
    fillRandom(src.p, size_t(2 * n), order);
    for (auto _ : state) {
        dspFftRadix8Forward_c32_L2(src.p, dst.p, uint64_t(n), t.tw.p, t.list.data(), nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// The landed split whole kernel of a level (2, 3 or 4) on its own tables.
void splitWhole(benchmark::State& state) {
    const int order = int(state.range(0)), level = int(state.range(1));
    if (!tvxtest::dspLevelSupported(level)) {
        state.SkipWithError("level not supported by this processor");
        return;
    }
    const SplitWholeFn fn = level == 2   ? dspFftRadix8ForwardSplit_f32_L2
                            : level == 3 ? dspFftRadix8ForwardSplit_f32_L3
                                         : dspFftRadix8ForwardSplit_f32_L4;
    const int64_t n = int64_t(1) << order;
    const Tables t(order, level == 3 ? dspFftBuildTwiddles_f32_L3 : dspFftBuildTwiddles_f32_L4);
    Buffer re(static_cast<size_t>(n)), im(static_cast<size_t>(n)), oRe(static_cast<size_t>(n)), oIm(static_cast<size_t>(n)), work(static_cast<size_t>(2 * n));
    fillRandom(re.p, size_t(n), order);
    fillRandom(im.p, size_t(n), order + 1);
    for (auto _ : state) {
        fn(re.p, im.p, oRe.p, oIm.p, int32_t(n), t.tw.p, t.list.data(), work.p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void fftwfInterleaved(benchmark::State& state) {
    const int order = int(state.range(0));
    const int n = 1 << order;
    fftwf_complex* in = fftwf_alloc_complex(static_cast<size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n));
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    fillRandom(reinterpret_cast<float*>(in), size_t(2 * n), order);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

void phaseOrders(benchmark::internal::Benchmark* b) {
    for (int order = 9; order <= 20; ++order)
        for (int copy : {3, 4}) b->Args({order, copy});
}
void splitOrders(benchmark::internal::Benchmark* b) {
    for (int order = 6; order <= 17; ++order)
        for (int level : {2, 3, 4}) b->Args({order, level});
}

}  // namespace

BENCHMARK(phases)->Apply(phaseOrders)->ArgNames({"order", "copy"});
BENCHMARK(level2Whole)->DenseRange(6, 17)->ArgName("order");
BENCHMARK(splitWhole)->Apply(splitOrders)->ArgNames({"order", "level"});
BENCHMARK(fftwfInterleaved)->DenseRange(6, 20)->ArgName("order");

namespace {

// The composition's parts apart on the levels-2-3 copy: part 1 the two
// decimated calls, their destination `apart` bytes past their source modulo
// 4 KiB; part 2 the last stage, its destination `apart` bytes past its
// source (the composition's buffers come from the allocator at 0 apart).
void phaseParts(benchmark::State& state) {
    const int order = int(state.range(0)), part = int(state.range(1)), apart = int(state.range(2));
    if (!tvxtest::dspLevelSupported(2)) {
        state.SkipWithError("level not supported by this processor");
        return;
    }
    const int64_t N = int64_t(1) << order, n = N / 8;
    const Tables big(order, dspFftBuildTwiddles_f32_L3);
    const Tables small(order - 3, dspFftBuildTwiddles_f32_L3);
    Buffer in(static_cast<size_t>(2 * N + 1024)), both(static_cast<size_t>(4 * N + 2048));
    float* src = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(in.p) + 4095) & ~uintptr_t(4095));
    float* mid = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(both.p) + 4095) & ~uintptr_t(4095));
    float* dst = mid + 2 * N;
    if (part == 1)
        mid += apart / 4;
    else
        dst += apart / 4;
    fillRandom(src, size_t(2 * N), order);
    fillRandom(mid, size_t(2 * N), order + 1);
    for (auto _ : state) {
        if (part == 1) {
            dspFftRadix8ForwardDecimated_c32_L3(src, mid, uint64_t(n), big.tw.p, small.list.data(), nullptr);
            dspFftRadix8ForwardDecimated_c32_L3(src + 8, mid + 8 * n, uint64_t(n), big.tw.p, small.list.data(),
                                                nullptr);
        } else {
            dspFftRadix8ForwardLastStage_c32_L3(mid, dst, uint64_t(n), n, big.tw.p + (2 * n - 8));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
}
void partArgs(benchmark::internal::Benchmark* b) {
    for (int order = 9; order <= 17; ++order) {
        for (int part : {1, 2})
            for (int apart : {0, 64, 128, 2048}) b->Args({order, part, apart});
    }
}

}  // namespace

BENCHMARK(phaseParts)->Apply(partArgs)->ArgNames({"order", "part", "apart"});
