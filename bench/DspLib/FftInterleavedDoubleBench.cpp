// Double-precision kernels on interleaved points at levels 1, 2, 4 (whole
// transform) and 5, 6 (in-cache), orders 6 to 17, out of place and forward,
// beside the landed split in-cache kernel of the same level and order on the
// same tables and FFTW's interleaved plan (fftw_plan_dft_1d, FFTW_MEASURE).
// Built into tvx_fft_double_bench; fft_kernels_report.py makes the table of
// docs/fft-bench.md.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <random>
#include <vector>

#include "DspLevels.h"
#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTDouble/DspFftInterleaved.h"
#include "DspLib/FFTSingle/DspFftPlan.h"

namespace {

typedef uint8_t* (*TwFn)(int32_t, const double*, uint32_t, void*);
typedef void (*SplitFn)(const double*, const double*, double*, double*, int32_t, const double*, const int32_t*,
                        double*);
typedef void (*SplitAvxFn)(const double*, const double*, double*, double*, int32_t, const double*, const int32_t*,
                           uint8_t*);

// The kernels and table builder of a level (index = level).
struct Level {
    // Fills the twiddle table from a sine table that must already be built; the returned pointer
    // is not used here.
    TwFn twiddles;
    // In the levels that are run, exactly one of whole and kernel is set, and callers test whole
    // to choose. They differ in the type of the work buffer, double* against uint8_t*.
    void (*whole)(const double*, double*, int64_t, const double*, const int32_t*, double*);
    void (*kernel)(const double*, double*, int64_t, const double*, const int32_t*, uint8_t*);
    // Likewise one of split and splitAvx is set: split for levels 1, 2 and 4, splitAvx for 5 and
    // 6.
    SplitFn split;
    SplitAvxFn splitAvx;
};
// Entries 0 and 3 are empty, so those levels must not be registered: their function pointers are
// null. Level 4 shares the twiddle builder of level 2.
const Level kLevels[7] = {
    {},
    {dspFftBuildTwiddles_f64_L1, dspFftRadix8Forward_c64_L1, nullptr, dspFftSplitKernelForward_f64_L1, nullptr},
    {dspFftBuildTwiddles_f64_L2, dspFftRadix8Forward_c64_L2, nullptr, dspFftSplitKernelForward_f64_L2, nullptr},
    {},
    {dspFftBuildTwiddles_f64_L2, dspFftRadix8Forward_c64_L4, nullptr, dspFftSplitKernelForward_f64_L4, nullptr},
    {dspFftBuildTwiddles_f64_L5, nullptr, dspFftKernelForward_c64_L5, nullptr, dspFftSplitKernelForward_f64_L5},
    {dspFftBuildTwiddles_f64_L6, nullptr, dspFftKernelForward_c64_L6, nullptr, dspFftSplitKernelForward_f64_L6},
};

// 64-byte aligned doubles.
struct Buffer {
    std::vector<double> store;
    double* p;
    explicit Buffer(size_t n) : store(n + 8) {
        // Rounds up to the next multiple of 64. The vector's data is at least 8-byte aligned, so
        // this skips at most 56 bytes, within the 8 spare doubles: an address ending in 0x10 moves
        // 48 bytes to 0x40. A copied Buffer would still point into the old storage.
        p = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(store.data()) + 63) & ~uintptr_t(63));
    }
};

// Tables, input and scratch space for one level and order. The kernels of a level need the tables
// built for it, so a Setup must not be shared between levels.
struct Setup {
    Buffer tw, src, dst, work;
    std::vector<int32_t> bitRev;
    // A transform of 2^order points needs 2 doubles per point, hence 2 << order: 128 doubles for
    // order 6. The same space serves as interleaved pairs or as two planes of n.
    Setup(int level, int order)
        : tw(size_t(2) << order), src(size_t(2) << order), dst(size_t(2) << order), work(size_t(2) << order),
          bitRev((size_t(1) << order) / 4 + 16) {
        const size_t n = size_t(1) << order;
        std::vector<double> sine(n / 4 + 64);
        // The sine table has to come before the twiddles, which are derived from it. It is needed
        // during construction alone and is freed at the end.
        dspFftBuildSineTable_f64_L1(order, sine.data());
        kLevels[level].twiddles(order, sine.data(), uint32_t(order), tw.p);
        if (level == 6)
            dspFftBuildBitRevTable_L6(order, bitRev.data());
        else
            dspFftBuildBitRevTable_L1(order, bitRev.data());
        // Seeding with the order gives the same input at each level, and on each run with the same
        // library.
        std::mt19937_64 rng(order);
        std::uniform_real_distribution<double> u(-1, 1);
        for (size_t k = 0; k < 2 * n; ++k) src.p[k] = u(rng);
    }
};

// Callers return at once on false, before building a Setup, because the table builders of a level
// may already use instructions the processor lacks.
bool usable(benchmark::State& state, int level) {
    if (!tvxtest::dspLevelSupported(level)) {
        state.SkipWithError("level not supported by this processor");
        return false;
    }
    return true;
}

void interleaved(benchmark::State& state) {
    const int order = int(state.range(0)), level = int(state.range(1));
    if (!usable(state, level)) return;
    Setup s(level, order);
    const int64_t n = int64_t(1) << order;
    const Level& lv = kLevels[level];
    for (auto _ : state) {
        // The choice is repeated in each iteration but is a single predictable test beside a
        // transform of at least 64 points.
        if (lv.whole)
            lv.whole(s.src.p, s.dst.p, n, s.tw.p, s.bitRev.data(), s.work.p);
        else
            lv.kernel(s.src.p, s.dst.p, n, s.tw.p, s.bitRev.data(), reinterpret_cast<uint8_t*>(s.work.p));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void splitKernel(benchmark::State& state) {
    const int order = int(state.range(0)), level = int(state.range(1));
    if (!usable(state, level)) return;
    Setup s(level, order);
    const int64_t n = int64_t(1) << order;
    const Level& lv = kLevels[level];
    // Reads the buffers as planes, real parts in the first n doubles and imaginary parts in the
    // next n. The random values are the same as in the interleaved run but are grouped into other
    // points.
    double *sr = s.src.p, *si = s.src.p + n, *dr = s.dst.p, *di = s.dst.p + n;
    for (auto _ : state) {
        if (lv.split)
            lv.split(sr, si, dr, di, int32_t(n), s.tw.p, s.bitRev.data(), s.work.p);
        else
            lv.splitAvx(sr, si, dr, di, int32_t(n), s.tw.p, s.bitRev.data(), reinterpret_cast<uint8_t*>(s.work.p));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// The in-cache kernels of levels 5 and 6 with the destination `apart` bytes
// past the source modulo 4 KiB (the buffers of the rows above come from the
// allocator at 0); the split kernel's planes moved alike.
void interleavedApart(benchmark::State& state) {
    const int order = int(state.range(0)), level = int(state.range(1)), apart = int(state.range(2)),
              split = int(state.range(3));
    // Beyond this check the level must be 5 or 6, since kernel and splitAvx are called below
    // without a null test.
    if (!usable(state, level)) return;
    Setup s(level, order);
    const int64_t n = int64_t(1) << order;
    const Level& lv = kLevels[level];
    // The spare room covers the rounding to a page, at most 4032 bytes from a 64-byte aligned
    // start. in has 8192 bytes to spare; out has 16384, enough for the rounding plus the largest
    // offset of 2048.
    Buffer in(size_t(2 * n + 1024)), out(size_t(2 * n + 2048));
    double* src = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(in.p) + 4095) & ~uintptr_t(4095));
    // apart is added after rounding, so it is the exact distance modulo 4096. It has to be a
    // multiple of 8 to keep doubles aligned; 64 and 2048 also keep 64-byte alignment.
    double* dst = reinterpret_cast<double*>(((reinterpret_cast<uintptr_t>(out.p) + 4095) & ~uintptr_t(4095)) +
                                            uintptr_t(apart));
    std::copy(s.src.p, s.src.p + 2 * n, src);
    for (auto _ : state) {
        if (split)
            lv.splitAvx(src, src + n, dst, dst + n, int32_t(n), s.tw.p, s.bitRev.data(),
                        reinterpret_cast<uint8_t*>(s.work.p));
        else
            lv.kernel(src, dst, n, s.tw.p, s.bitRev.data(), reinterpret_cast<uint8_t*>(s.work.p));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// Out of place: named apart from the in-place plan of fft_double_bench.cpp,
// which the time report compares with the in-place split FFT.
void fftwInterleavedOutOfPlace(benchmark::State& state) {
    const int order = int(state.range(0));
    const int n = 1 << order;
    fftw_complex* in = fftw_alloc_complex(size_t(n));
    fftw_complex* out = fftw_alloc_complex(size_t(n));
    // Planning with FFTW_MEASURE runs trial transforms that overwrite both arrays, so the input
    // must be filled after this line.
    fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    std::mt19937_64 rng(order);
    std::uniform_real_distribution<double> u(-1, 1);
    // Same seed, distribution and drawing order as in Setup, real part then imaginary, so FFTW
    // transforms the same points as the interleaved kernels.
    for (int k = 0; k < n; ++k) in[k][0] = u(rng), in[k][1] = u(rng);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}

// The split kernels of levels 5 and 6 start at order 7.
void levelOrders(benchmark::internal::Benchmark* b) {
    // Gives 12 orders times 5 levels, 60 rows; 0 and 3 are absent because their kLevels entries
    // are empty.
    for (int order = 6; order <= 17; ++order)
        for (int level : {1, 2, 4, 5, 6}) b->Args({order, level});
}
void splitOrders(benchmark::internal::Benchmark* b) {
    // Leaves out order 6 at levels 5 and 6, which makes 58 rows.
    for (int order = 6; order <= 17; ++order)
        for (int level : {1, 2, 4, 5, 6})
            if (level < 5 || order >= 7) b->Args({order, level});
}

}  // namespace

BENCHMARK(interleaved)->Apply(levelOrders)->ArgNames({"order", "level"});
BENCHMARK(splitKernel)->Apply(splitOrders)->ArgNames({"order", "level"});
BENCHMARK(interleavedApart)->ArgsProduct({{15, 16, 17}, {5, 6}, {0, 64, 2048}, {0, 1}})->ArgNames({"order", "level", "apart", "split"});
// DenseRange includes both ends, so this covers the same orders 6 to 17 as the kernels.
BENCHMARK(fftwInterleavedOutOfPlace)->DenseRange(6, 17)->ArgName("order");
