// Throughput of copy, fill, zero, add, multiply and multiply-by-constant:
// the library's stub at the level the start-up selects, each level variant
// this processor runs, VOLK's kernels, a plain -O3 loop and memcpy.
//
//   tvx_dsp_bench --benchmark_format=json > out.json
//   bench/DspLib/report.py out.json > docs/dsp-bench.md

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspDispatch.h"
#include "DspLib/DspLib.h"
#include "DspLib/DspLevels.h"  // tests/DspLib: the levels this processor runs

#if TVX_HAVE_VOLK
#include <volk/volk.h>
#endif

void plainCopy(const float* src, float* dst, int64_t n);
void plainFill(float v, float* dst, int64_t n);
void plainZero(float* dst, int64_t n);
void plainAdd(const float* a, const float* b, float* d, int64_t n);
void plainMul(const float* a, const float* b, float* d, int64_t n);
void plainMulConst(const float* a, float c, float* d, int64_t n);

namespace {

// Owns three 64-byte aligned arrays of n floats, with a and b as inputs and d as output. Kernels
// take it by reference, because an implicit copy would hold the same pointers and free them a
// second time.
struct Buffers {
    float* a;
    float* b;
    float* d;
    explicit Buffers(int64_t n) {
        // The size stays a multiple of the alignment, which aligned_alloc may insist on, as long
        // as n is a multiple of 16. For n = 4096 it is 16384 + 64 = 16448 bytes, or 257 blocks of
        // 64.
        a = static_cast<float*>(std::aligned_alloc(64, size_t(n) * 4 + 64));
        b = static_cast<float*>(std::aligned_alloc(64, size_t(n) * 4 + 64));
        d = static_cast<float*>(std::aligned_alloc(64, size_t(n) * 4 + 64));
        // Writing to the three arrays here, d included, takes the first-touch page faults before
        // the timed loop starts.
        for (int64_t i = 0; i < n; ++i) {
            // Both inputs are periodic, a from 0 to 499.5 and b from -3 to 73. At i = 1001, a is
            // 0.5 and b is -3, since 1001 is 13 * 77.
            a[i] = float(i % 1000) * 0.5f;
            b[i] = float(i % 77) - 3.0f;
            d[i] = 0.0f;
        }
    }
    ~Buffers() {
        std::free(a);
        std::free(b);
        std::free(d);
    }
};

// Bytes read and written per element.
int bytesPerElement(const std::string& op) {
    if (op == "fill" || op == "zero") return 4;
    if (op == "add" || op == "mul") return 12;
    // copy and mulconst end up here, with one float read and one written.
    return 8;
}

using Kernel = void (*)(Buffers&, int64_t, int level);

// Allocates and fills the buffers once per benchmark run, outside the loop over state, so the
// measured time holds the kernel calls alone.
void run(benchmark::State& state, const std::string& op, Kernel k, int level) {
    const int64_t n = state.range(0);
    Buffers buf(n);
    for (auto _ : state) {
        k(buf, n, level);
        // Together with ClobberMemory this makes the compiler treat d as read after each pass, so
        // an inlined loop or memcpy can't be dropped as dead work.
        benchmark::DoNotOptimize(buf.d);
        benchmark::ClobberMemory();
    }
    // For add at n = 4096 one iteration counts 4096 * 12 = 49152 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * n * bytesPerElement(op));
}

struct OpKernels {
    const char* op;
    Kernel tvx;     // through the row of `level` (-1: the stub)
    Kernel plain;
    Kernel volk;    // null where VOLK has no such kernel
};

const OpKernels kOps[] = {
    {"copy",
     [](Buffers& b, int64_t n, int l) {
         // A negative level must be tested before the table is used, since it would otherwise
         // index in front of the row. The cast to int32_t holds for the registered sizes, the
         // largest being 4194304.
         l < 0 ? dspCopy_f32(b.a, b.d, int32_t(n)) : kDspRowCopy_f32[l](b.a, b.d, int32_t(n));
     },
     [](Buffers& b, int64_t n, int) { plainCopy(b.a, b.d, n); }, nullptr},
    {"fill",
     [](Buffers& b, int64_t n, int l) {
         l < 0 ? dspFill_f32(1.5f, b.d, int32_t(n)) : kDspRowFill_f32[l](1.5f, b.d, int32_t(n));
     },
     [](Buffers& b, int64_t n, int) { plainFill(1.5f, b.d, n); }, nullptr},
    {"zero",
     [](Buffers& b, int64_t n, int l) { l < 0 ? dspZero_f32(b.d, int32_t(n)) : kDspRowZero_f32[l](b.d, int32_t(n)); },
     [](Buffers& b, int64_t n, int) { plainZero(b.d, n); }, nullptr},
    {"add",
     [](Buffers& b, int64_t n, int l) {
         // VOLK's kernels below take the destination first, while the library takes it after the
         // inputs.
         l < 0 ? dspAdd_f32(b.a, b.b, b.d, int32_t(n)) : kDspRowAdd_f32[l](b.a, b.b, b.d, int32_t(n));
     },
     [](Buffers& b, int64_t n, int) { plainAdd(b.a, b.b, b.d, n); },
#if TVX_HAVE_VOLK
     [](Buffers& b, int64_t n, int) { volk_32f_x2_add_32f(b.d, b.a, b.b, unsigned(n)); }
#else
     nullptr
#endif
    },
    {"mul",
     [](Buffers& b, int64_t n, int l) {
         l < 0 ? dspMul_f32(b.a, b.b, b.d, int32_t(n)) : kDspRowMul_f32[l](b.a, b.b, b.d, int32_t(n));
     },
     [](Buffers& b, int64_t n, int) { plainMul(b.a, b.b, b.d, n); },
#if TVX_HAVE_VOLK
     [](Buffers& b, int64_t n, int) { volk_32f_x2_multiply_32f(b.d, b.a, b.b, unsigned(n)); }
#else
     nullptr
#endif
    },
    {"mulconst",
     [](Buffers& b, int64_t n, int l) {
         l < 0 ? dspMulConst_f32(b.a, 0.75f, b.d, int32_t(n)) : kDspRowMulConst_f32[l](b.a, 0.75f, b.d, int32_t(n));
     },
     [](Buffers& b, int64_t n, int) { plainMulConst(b.a, 0.75f, b.d, n); },
#if TVX_HAVE_VOLK
     [](Buffers& b, int64_t n, int) { volk_32f_s32f_multiply_32f(b.d, b.a, 0.75f, unsigned(n)); }
#else
     nullptr
#endif
    },
};

void registerAll() {
    // Comes first so that the stubs of the "tonivex" rows, and gDspCpuLevel read later in main,
    // reflect the level chosen at start-up.
    InitDspLibraryOnce();
    // Element counts: one array takes 16 KiB, 1 MiB or 16 MiB, so the rows move from small caches
    // towards memory.
    const std::vector<int64_t> sizes = {4096, 262144, 4194304};
    for (const OpKernels& k : kOps) {
        const std::string op = k.op;
        auto reg = [&](const std::string& who, Kernel fn, int level) {
            // The closure copies op, fn and level because it runs from RunSpecifiedBenchmarks,
            // after this function and its locals are gone.
            auto* b = benchmark::RegisterBenchmark((op + "/" + who).c_str(),
                                                   [op, fn, level](benchmark::State& s) { run(s, op, fn, level); });
            for (int64_t n : sizes) b->Arg(n);
        };
        reg("tonivex", k.tvx, -1);
        for (int l = 0; l < kDspLevelCount; ++l)
            if (tvxtest::dspLevelSupported(l)) reg("L" + std::to_string(l), k.tvx, l);
        // The plain, volk and memcpy kernels ignore their level argument, so the 0 passed for them
        // selects nothing.
        reg("plain_O3", k.plain, 0);
        if (k.volk) reg("volk", k.volk, 0);
        reg("memcpy", [](Buffers& b, int64_t n, int) { std::memcpy(b.d, b.a, size_t(n) * 4); }, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Must follow registerAll, which runs the library's start-up; the level is stored in the
    // report's context so that the "tonivex" rows can be matched to an "L" row.
    benchmark::AddCustomContext("tonivex_level", std::to_string(gDspCpuLevel));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
