// Throughput of sums, dot products, the maximum with index, float to integer
// conversion and division: the library's stub at the level the start-up
// selects, each level variant this processor runs, and VOLK's kernels for
// the same operations.
//
//   tvx_dsp_stats_bench --benchmark_format=json > out.json
//   bench/DspLib/stats_report.py out.json > docs/dsp-stats-bench.md

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspDispatchStats.h"
#include "DspLib/DspLib.h"
#include "DspLib/DspLevels.h"  // tests/DspLib: the levels this processor runs

#if TVX_HAVE_VOLK
#include <volk/volk.h>
#endif

namespace {

// Owns two input arrays and one output array of n floats. Kernels with a scalar result write it to
// the start of d, and the conversions store 32-bit integers in d, which fit because both types
// take 4 bytes.
struct Buffers {
    float* a;
    float* b;
    float* d;
    explicit Buffers(int64_t n) {
        // For the registered sizes n * 4 + 64 is a multiple of 64, as aligned_alloc may require:
        // 262144 floats give 1048640 bytes, or 16385 blocks.
        a = static_cast<float*>(std::aligned_alloc(64, size_t(n) * 4 + 64));
        b = static_cast<float*>(std::aligned_alloc(64, size_t(n) * 4 + 64));
        d = static_cast<float*>(std::aligned_alloc(64, size_t(n) * 4 + 64));
        for (int64_t i = 0; i < n; ++i) {
            // a runs from -200 to 299.5 in steps of 0.5, so conversion meets both signs and
            // halves, where truncation and rounding differ. The maximum first appears at i = 999
            // and comes back every 1000 elements.
            a[i] = float(i % 1000) * 0.5f - 200.0f;
            // b runs from 1 to 77 and is never 0, so it can serve as a divisor; a does pass
            // through 0, at i % 1000 = 400.
            b[i] = float(i % 77) + 1.0f;
            d[i] = 0.0f;
        }
    }
    ~Buffers() {
        std::free(a);
        std::free(b);
        std::free(d);
    }
};

using Kernel = void (*)(Buffers&, int64_t, int level);

// Bytes read and written per element.
int bytesPerElement(const std::string& op) {
    // The dot product reads two floats per element; its single result is not counted.
    if (op == "dot") return 8;
    if (op == "convert_trunc" || op == "convert_nearest") return 8;
    if (op == "div") return 12;
    // The sums and the maximum read one float per element, and their scalar results are left out
    // of the count.
    return 4;
}

// Setup happens once, ahead of the timed loop. A level of -1 is handed on unchanged and makes the
// kernel call the stub.
void run(benchmark::State& state, const std::string& op, Kernel k, int level) {
    const int64_t n = state.range(0);
    Buffers buf(n);
    for (auto _ : state) {
        k(buf, n, level);
        // The scalar results live in d too, so making d and memory observable covers the
        // reductions as well as the kernels that write a whole array.
        benchmark::DoNotOptimize(buf.d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * bytesPerElement(op));
}

struct OpKernels {
    const char* op;
    Kernel tvx;   // through the row of `level` (-1: the stub)
    Kernel volk;  // null without VOLK
};

#if TVX_HAVE_VOLK
// The body may use the names b and n. Its commas must sit inside parentheses, as those of a
// function call do, or the preprocessor would split it into several macro arguments.
#define TVX_VOLK(body) [](Buffers & b, int64_t n, int) { body; }
#else
// Drops the body unexpanded, so the VOLK names need no declaration in a build without that
// library.
#define TVX_VOLK(body) nullptr
#endif

const OpKernels kOps[] = {
    {"sum_fast",
     [](Buffers& b, int64_t n, int l) {
         // Differs from the sum_accurate entry in the last argument alone, 1 here and 0 there;
         // both are set beside the same VOLK accumulator.
         l < 0 ? dspSum_f32(b.a, int32_t(n), b.d, 1) : kDspRowSum_f32[l](b.a, int32_t(n), b.d, 1);
     },
     TVX_VOLK(volk_32f_accumulator_s32f(b.d, b.a, unsigned(n)))},
    {"sum_accurate",
     [](Buffers& b, int64_t n, int l) {
         l < 0 ? dspSum_f32(b.a, int32_t(n), b.d, 0) : kDspRowSum_f32[l](b.a, int32_t(n), b.d, 0);
     },
     TVX_VOLK(volk_32f_accumulator_s32f(b.d, b.a, unsigned(n)))},
    {"dot",
     [](Buffers& b, int64_t n, int l) {
         l < 0 ? dspDotProduct_f32(b.a, b.b, int32_t(n), b.d) : kDspRowDotProduct_f32[l](b.a, b.b, int32_t(n), b.d);
     },
     TVX_VOLK(volk_32f_x2_dot_prod_32f(b.d, b.a, b.b, unsigned(n)))},
    {"maxindex",
     [](Buffers& b, int64_t n, int l) {
         // The value goes to d[0] and the index to d[1], so the two results don't overwrite each
         // other. VOLK's kernel returns the index alone and puts it in d[0].
         uint32_t* idx = reinterpret_cast<uint32_t*>(b.d + 1);
         l < 0 ? dspMaxIndex_f32(b.a, int32_t(n), b.d, idx) : kDspRowMaxIndex_f32[l](b.a, int32_t(n), b.d, idx);
     },
     TVX_VOLK(volk_32f_index_max_32u(reinterpret_cast<uint32_t*>(b.d), b.a, uint32_t(n)))},
    {"convert_trunc",
     [](Buffers& b, int64_t n, int l) {
         int32_t* o = reinterpret_cast<int32_t*>(b.d);
         l < 0 ? dspConvertScaled_f32s32(b.a, o, int32_t(n), 0, 0)
               : kDspRowConvertScaled_f32s32[l](b.a, o, int32_t(n), 0, 0);
     },
     TVX_VOLK(volk_32f_s32f_convert_32i(reinterpret_cast<int32_t*>(b.d), b.a, 1.0f, unsigned(n)))},
    {"convert_nearest",
     [](Buffers& b, int64_t n, int l) {
         // The third-last choice of this call separates the two conversions: 1 here against 0 in
         // convert_trunc, with the same 0 after it.
         int32_t* o = reinterpret_cast<int32_t*>(b.d);
         l < 0 ? dspConvertScaled_f32s32(b.a, o, int32_t(n), 1, 0)
               : kDspRowConvertScaled_f32s32[l](b.a, o, int32_t(n), 1, 0);
     },
     TVX_VOLK(volk_32f_s32f_convert_32i(reinterpret_cast<int32_t*>(b.d), b.a, 1.0f, unsigned(n)))},
    {"div",
     [](Buffers& b, int64_t n, int l) {
         l < 0 ? dspDiv_f32(b.b, b.a, b.d, int32_t(n)) : kDspRowDiv_f32[l](b.b, b.a, b.d, int32_t(n));
     },
     TVX_VOLK(volk_32f_x2_divide_32f(b.d, b.a, b.b, unsigned(n)))},
};

void registerAll() {
    // Needed before the stubs are timed and before main reports gDspCpuLevel.
    InitDspLibraryOnce();
    const std::vector<int64_t> sizes = {4096, 262144, 4194304};
    for (const OpKernels& k : kOps) {
        const std::string op = k.op;
        auto reg = [&](const std::string& who, Kernel fn, int level) {
            // Captures by value, since the closure is called long after the loop variables have
            // gone out of scope.
            auto* b = benchmark::RegisterBenchmark((op + "/" + who).c_str(),
                                                   [op, fn, level](benchmark::State& s) { run(s, op, fn, level); });
            for (int64_t n : sizes) b->Arg(n);
        };
        reg("tonivex", k.tvx, -1);
        for (int l = 0; l < kDspLevelCount; ++l)
            if (tvxtest::dspLevelSupported(l)) reg("L" + std::to_string(l), k.tvx, l);
        // A null kernel means a build without VOLK; registering it would leave a row that calls a
        // null pointer.
        if (k.volk) reg("volk", k.volk, 0);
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
