// Throughput of the exponential, logarithms and sine-cosine at the level the
// start-up selects and at every level this processor runs, beside glibc's
// vector math (libmvec) in the same run; and the level 2/3 block copy
// beside memcpy.
//
//   tvx_dsp_bank2_bench --benchmark_format=json > out.json
//   bench/DspLib/bank2_report.py out.json   (a section of docs/dsp-bench.md)

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspDispatchBank2.h"
#include "DspLib/DspLib.h"
#include "DspLib/DspLevels.h"  // tests/DspLib: the levels this processor runs

void mvecExp_f32(const float* s, float* d, int64_t n);
void mvecLn_f32(const float* s, float* d, int64_t n);
void mvecLn_f64(const double* s, double* d, int64_t n);
void mvecSinCos_f64(const double* s, double* sn, double* cs, int64_t n);
void mvecAvxExp_f32(const float* s, float* d, int64_t n);
void mvecAvxLn_f32(const float* s, float* d, int64_t n);
void mvecAvxLn_f64(const double* s, double* d, int64_t n);
void mvecAvxSinCos_f64(const double* s, double* sn, double* cs, int64_t n);

namespace {

struct Buffers {
    std::vector<float> fs, fpos, fd;
    std::vector<double> ds, dd, dc;
    explicit Buffers(int64_t n)
        : fs(size_t(n)), fpos(size_t(n)), fd(size_t(n)), ds(size_t(n)), dd(size_t(n)), dc(size_t(n)) {
        for (int64_t i = 0; i < n; ++i) {
            // Exponents spread over the ordinary range, positive arguments
            // for the logarithms, angles within a few turns.
            fs[size_t(i)] = float((i * 7919) % 16001) * 0.01f - 80.0f;
            ds[size_t(i)] = 1e-3 + double((i * 104729) % 1000003) * 0.01;
            fpos[size_t(i)] = float(ds[size_t(i)]);
        }
    }
};

// who: -1 the stub, 0..6 a level, 7 libmvec (AVX2), 8 the scalar C library,
// 9 libmvec (AVX).
using Kernel = void (*)(Buffers&, int64_t, int who);

const struct {
    const char* op;
    Kernel k;
} kOps[] = {
    {"exp_f32",
     [](Buffers& b, int64_t n, int who) {
         if (who < 0) dspExp_f32(b.fs.data(), b.fd.data(), int32_t(n));
         else if (who < 7) kDspRowExp_f32[who](b.fs.data(), b.fd.data(), int32_t(n));
         else if (who == 7) mvecExp_f32(b.fs.data(), b.fd.data(), n);
         else if (who == 9) mvecAvxExp_f32(b.fs.data(), b.fd.data(), n);
         else for (int64_t i = 0; i < n; ++i) b.fd[size_t(i)] = std::exp(b.fs[size_t(i)]);
     }},
    {"ln_f32",
     [](Buffers& b, int64_t n, int who) {
         const std::vector<float>& s = b.fpos;
         if (who < 0) dspLn_f32(s.data(), b.fd.data(), int32_t(n));
         else if (who < 7) kDspRowLn_f32[who](s.data(), b.fd.data(), int32_t(n));
         else if (who == 7) mvecLn_f32(s.data(), b.fd.data(), n);
         else if (who == 9) mvecAvxLn_f32(s.data(), b.fd.data(), n);
         else for (int64_t i = 0; i < n; ++i) b.fd[size_t(i)] = std::log(s[size_t(i)]);
     }},
    {"ln_f64",
     [](Buffers& b, int64_t n, int who) {
         if (who < 0) dspLn_f64(b.ds.data(), b.dd.data(), int32_t(n));
         else if (who < 7) kDspRowLn_f64[who](b.ds.data(), b.dd.data(), int32_t(n));
         else if (who == 7) mvecLn_f64(b.ds.data(), b.dd.data(), n);
         else if (who == 9) mvecAvxLn_f64(b.ds.data(), b.dd.data(), n);
         else for (int64_t i = 0; i < n; ++i) b.dd[size_t(i)] = std::log(b.ds[size_t(i)]);
     }},
    {"sincos_f64",
     [](Buffers& b, int64_t n, int who) {
         if (who < 0) dspSinCos_f64(b.ds.data(), b.dd.data(), b.dc.data(), int32_t(n));
         else if (who < 7) kDspRowSinCos_f64[who](b.ds.data(), b.dd.data(), b.dc.data(), int32_t(n));
         else if (who == 7) mvecSinCos_f64(b.ds.data(), b.dd.data(), b.dc.data(), n);
         else if (who == 9) mvecAvxSinCos_f64(b.ds.data(), b.dd.data(), b.dc.data(), n);
         else for (int64_t i = 0; i < n; ++i) sincos(b.ds[size_t(i)], &b.dd[size_t(i)], &b.dc[size_t(i)]);
     }},
};

void runMath(benchmark::State& state, Kernel k, int who) {
    const int64_t n = state.range(0);
    Buffers buf(n);
    for (auto _ : state) {
        k(buf, n, who);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void runCopy(benchmark::State& state, bool library) {
    const int64_t n = state.range(0);
    uint8_t* s = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(n) + 64));
    uint8_t* d = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(n) + 64));
    std::memset(s, 0x5A, size_t(n));
    std::memset(d, 0, size_t(n));
    for (auto _ : state) {
        if (library)
            dspCopyStreaming_u8_L3(s, d, n);
        else
            std::memcpy(d, s, size_t(n));
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 2);
    std::free(s);
    std::free(d);
}

void registerAll() {
    InitDspLibraryOnce();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    for (const auto& op : kOps) {
        const std::string name = op.op;
        Kernel k = op.k;
        auto reg = [&](const std::string& who, int code) {
            benchmark::RegisterBenchmark((name + "/" + who).c_str(),
                                         [k, code](benchmark::State& s) { runMath(s, k, code); })
                ->Arg(4096)
                ->Arg(65536);
        };
        reg("tonivex", -1);
        for (int l = 0; l < kDspLevelCount; ++l)
            if (tvxtest::dspLevelSupported(l)) reg("L" + std::to_string(l), l);
        if (avx2) reg("libmvec", 7);
        if (__builtin_cpu_supports("avx")) reg("libmvec_avx", 9);
        reg("libm", 8);
    }
    if (tvxtest::dspLevelSupported(2)) {
        for (bool library : {true, false})
            benchmark::RegisterBenchmark(library ? "blockcopy/tonivex_L3" : "blockcopy/memcpy",
                                         [library](benchmark::State& s) { runCopy(s, library); })
                ->Arg(4096)
                ->Arg(262144)
                ->Arg(4 << 20)
                ->Arg(32 << 20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("tonivex_level", std::to_string(gDspCpuLevel));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
