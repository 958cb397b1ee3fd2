// ns per element of the kernel variants at 64, 1024 and 65536 elements,
// beside VOLK's kernels where VOLK has one and plain -O3 loops otherwise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "DspLib/Variants/DspDivideVariants.h"
#include "DspLib/Variants/DspKernelVariants.h"
#if TVX_HAVE_VOLK
#include <volk/volk.h>
#endif

void plainDivF64(const double* d, const double* n, double* q, int64_t len);
void plainDivS32(const int32_t* d, const int32_t* n, int32_t* q, int64_t len);
void plainDivC64(const double* d, const double* n, double* q, int64_t len);
void plainSquareS16(const int16_t* s, int16_t* d, int64_t len);
void plainDotF64(const double* a, const double* b, double* d, int64_t len);
void plainCorrelateF64(const double* a, const double* b, int64_t len, double* d, int32_t dstLen);

namespace {

template <class T>
std::vector<T> data(int64_t n, T base) {
    std::vector<T> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[size_t(i)] = T(base + T(i % 97) + T(1));
    return v;
}

template <class Fn>
void perElement(benchmark::State& st, const Fn& fn) {
    for (auto _ : st) fn();
    st.counters["ns/elem"] = benchmark::Counter(double(st.iterations()) * double(st.range(0)),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void DotC32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<float>(2 * n, 0.5f), b = data<float>(2 * n, 0.25f);
    float d[2];
    perElement(st, [&] {
        dspDotProduct_c32_L1(a.data(), b.data(), n, d);
        benchmark::DoNotOptimize(d);
    });
}
void DotF32C32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<float>(n, 0.5f), b = data<float>(2 * n, 0.25f);
    float d[2];
    perElement(st, [&] {
        dspDotProduct_f32c32_L1(a.data(), b.data(), n, d);
        benchmark::DoNotOptimize(d);
    });
}
void SquareC32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<float>(2 * n, 0.5f), d = a;
    perElement(st, [&] {
        dspSquareKernel_c32_L1(a.data(), d.data(), int32_t(n));
        benchmark::DoNotOptimize(d.data());
    });
}
void CorrelateFullC32(benchmark::State& st) {
    const int64_t n = st.range(0), lags = 16;
    auto a = data<float>(2 * (n + lags), 0.5f), b = data<float>(2 * n, 0.25f);
    std::vector<float> d(2 * lags);
    perElement(st, [&] {
        dspCrossCorrelateDirectFull_c32_L1(a.data(), b.data(), n, d.data(), int32_t(lags));
        benchmark::DoNotOptimize(d.data());
    });
}
template <int32_t (*Fn)(const float*, const float*, float*, int32_t)>
void DivC32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<float>(2 * n, 0.5f), b = data<float>(2 * n, 0.25f), d = a;
    perElement(st, [&] {
        benchmark::DoNotOptimize(Fn(a.data(), b.data(), d.data(), int32_t(n)));
    });
}
template <int32_t (*Fn)(const double*, const double*, double*, int32_t)>
void DivF64(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<double>(n, 0.5), b = data<double>(n, 0.25), d = a;
    if (st.range(1)) a[size_t(n / 2)] = 0.0;  // every block holding a zero divisor is a different path
    perElement(st, [&] { benchmark::DoNotOptimize(Fn(a.data(), b.data(), d.data(), int32_t(n))); });
}
void DivC64(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<double>(2 * n, 0.5), b = data<double>(2 * n, 0.25), d = a;
    perElement(st, [&] { benchmark::DoNotOptimize(dspDiv_c64_L1(a.data(), b.data(), d.data(), int32_t(n))); });
}
void DivS32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<int32_t>(n, 3), b = data<int32_t>(n, 100000), d = a;
    perElement(st, [&] { benchmark::DoNotOptimize(dspDivScaled_s32_L1(a.data(), b.data(), d.data(), int32_t(n), 0)); });
}
void SquareS16(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<int16_t>(n, 100), d = a;
    perElement(st, [&] {
        dspSquareScaledKernel_s16_L1(a.data(), d.data(), int32_t(n), 2);
        benchmark::DoNotOptimize(d.data());
    });
}
void DotF64(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<double>(n, 0.5), b = data<double>(n, 0.25);
    double d;
    perElement(st, [&] {
        dspDotProduct_f64_L1(a.data(), b.data(), n, &d);
        benchmark::DoNotOptimize(d);
    });
}
void CorrelateFullF64(benchmark::State& st) {
    const int64_t n = st.range(0), lags = 16;
    auto a = data<double>(n + lags, 0.5), b = data<double>(n, 0.25);
    std::vector<double> d(lags);
    perElement(st, [&] {
        dspCrossCorrelateDirectFull_f64_L1(a.data(), b.data(), n, d.data(), int32_t(lags));
        benchmark::DoNotOptimize(d.data());
    });
}

// The baselines.
void PlainDivF64(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<double>(n, 0.5), b = data<double>(n, 0.25), d = a;
    perElement(st, [&] {
        plainDivF64(a.data(), b.data(), d.data(), n);
        benchmark::DoNotOptimize(d.data());
    });
}
void PlainDivC64(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<double>(2 * n, 0.5), b = data<double>(2 * n, 0.25), d = a;
    perElement(st, [&] {
        plainDivC64(a.data(), b.data(), d.data(), n);
        benchmark::DoNotOptimize(d.data());
    });
}
void PlainDivS32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<int32_t>(n, 3), b = data<int32_t>(n, 100000), d = a;
    perElement(st, [&] {
        plainDivS32(a.data(), b.data(), d.data(), n);
        benchmark::DoNotOptimize(d.data());
    });
}
void PlainSquareS16(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<int16_t>(n, 100), d = a;
    perElement(st, [&] {
        plainSquareS16(a.data(), d.data(), n);
        benchmark::DoNotOptimize(d.data());
    });
}
void PlainDotF64(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<double>(n, 0.5), b = data<double>(n, 0.25);
    double d;
    perElement(st, [&] {
        plainDotF64(a.data(), b.data(), &d, n);
        benchmark::DoNotOptimize(d);
    });
}
void PlainCorrelateFullF64(benchmark::State& st) {
    const int64_t n = st.range(0), lags = 16;
    auto a = data<double>(n + lags, 0.5), b = data<double>(n, 0.25);
    std::vector<double> d(lags);
    perElement(st, [&] {
        plainCorrelateF64(a.data(), b.data(), n, d.data(), int32_t(lags));
        benchmark::DoNotOptimize(d.data());
    });
}

#if TVX_HAVE_VOLK
void VolkDotC32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<float>(2 * n, 0.5f), b = data<float>(2 * n, 0.25f);
    lv_32fc_t d;
    perElement(st, [&] {
        volk_32fc_x2_dot_prod_32fc(&d, reinterpret_cast<const lv_32fc_t*>(a.data()),
                                   reinterpret_cast<const lv_32fc_t*>(b.data()), unsigned(n));
        benchmark::DoNotOptimize(d);
    });
}
void VolkSquareC32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<float>(2 * n, 0.5f), d = a;
    perElement(st, [&] {
        volk_32fc_x2_multiply_32fc(reinterpret_cast<lv_32fc_t*>(d.data()), reinterpret_cast<const lv_32fc_t*>(a.data()),
                                   reinterpret_cast<const lv_32fc_t*>(a.data()), unsigned(n));
        benchmark::DoNotOptimize(d.data());
    });
}
void VolkCorrelateFullC32(benchmark::State& st) {
    const int64_t n = st.range(0), lags = 16;
    auto a = data<float>(2 * (n + lags), 0.5f), b = data<float>(2 * n, 0.25f);
    std::vector<lv_32fc_t> d(lags);
    perElement(st, [&] {
        for (int64_t j = 0; j < lags; ++j)
            volk_32fc_x2_conjugate_dot_prod_32fc(&d[size_t(j)], reinterpret_cast<const lv_32fc_t*>(a.data()) + j,
                                                 reinterpret_cast<const lv_32fc_t*>(b.data()), unsigned(n));
        benchmark::DoNotOptimize(d.data());
    });
}
void VolkDivC32(benchmark::State& st) {
    const int64_t n = st.range(0);
    auto a = data<float>(2 * n, 0.5f), b = data<float>(2 * n, 0.25f), d = a;
    perElement(st, [&] {
        volk_32fc_x2_divide_32fc(reinterpret_cast<lv_32fc_t*>(d.data()), reinterpret_cast<const lv_32fc_t*>(b.data()),
                                 reinterpret_cast<const lv_32fc_t*>(a.data()), unsigned(n));
        benchmark::DoNotOptimize(d.data());
    });
}
BENCHMARK(VolkDotC32)->Arg(64)->Arg(1024)->Arg(65536);
// volk_32fc_32f_dot_prod_32fc stops with a segmentation fault in the VOLK 2.5
// build of this machine, so it has no row here.
BENCHMARK(VolkSquareC32)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(VolkCorrelateFullC32)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(VolkDivC32)->Arg(1024)->Arg(65536);
#endif

}  // namespace

BENCHMARK(DotC32)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(DotF32C32)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(SquareC32)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(CorrelateFullC32)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(DivC32<dspDiv_c32_L1>)->Arg(1024)->Arg(65536);
BENCHMARK(DivC32<dspDiv_c32_L3>)->Arg(1024)->Arg(65536);
BENCHMARK(DivC32<dspDiv_c32_L4>)->Arg(1024)->Arg(65536);
BENCHMARK(DivF64<dspDiv_f64_L1>)->Args({1024, 0})->Args({65536, 0})->Args({1024, 1})->Args({65536, 1});
BENCHMARK(DivF64<dspDiv_f64_L3>)->Args({1024, 0})->Args({65536, 0});
BENCHMARK(DivC64)->Arg(1024)->Arg(65536);
BENCHMARK(DivS32)->Arg(1024)->Arg(65536);
BENCHMARK(SquareS16)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(DotF64)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(CorrelateFullF64)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(PlainDivF64)->Arg(1024)->Arg(65536);
BENCHMARK(PlainDivC64)->Arg(1024)->Arg(65536);
BENCHMARK(PlainDivS32)->Arg(1024)->Arg(65536);
BENCHMARK(PlainSquareS16)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(PlainDotF64)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(PlainCorrelateFullF64)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK_MAIN();
