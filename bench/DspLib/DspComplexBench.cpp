// Throughput of the magnitude, phase, two-sided threshold and constant-by-
// vector division at every level this processor runs, beside plain loops
// over the C library (sqrtf, sqrt, atan2f, a division per element).
//
//   tvx_dsp_complex_bench --benchmark_format=json > out.json

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "DspLib/Core/DspDispatchComplex.h"
#include "DspLib/DspLevels.h"  // tests/DspLib: the levels this processor runs

namespace {

// Holds the inputs and outputs in both precisions, so one type serves the f32 and f64 entries of
// kOps. The vectors are sized and zeroed before the constructor body fills the inputs.
struct Buffers {
    std::vector<float> re, im, out;
    std::vector<double> reD, imD, outD;
    explicit Buffers(int64_t n) : re(size_t(n)), im(size_t(n)), out(size_t(n)), reD(size_t(n)), imD(size_t(n)), outD(size_t(n)) {
        for (int64_t i = 0; i < n; ++i) {
            // The steps of 0.01 are shifted by half a step, so re runs from about -9.995 to 10.005
            // and gets no closer to 0 than about 0.005. That matters to the division, which uses
            // re as divisor. For i = 1, 7919 % 2001 = 1916 gives about 9.165.
            re[size_t(i)] = float((i * 7919) % 2001) * 0.01f - 10.0f + 0.005f;
            // The different multiplier and modulus keep im from following re, so the points spread
            // over the four quadrants for the phase.
            im[size_t(i)] = float((i * 104729) % 1999) * 0.01f - 10.0f;
            // The double inputs are widened floats, so both precisions work on the same values.
            reD[size_t(i)] = re[size_t(i)];
            imD[size_t(i)] = im[size_t(i)];
        }
    }
};

// who: 0..6 a level, 7 the plain loop.
using Op = void (*)(Buffers&, int32_t n, int who);

const struct {
    const char* name;
    Op op;
} kOps[] = {
    {"magnitude_f32",
     [](Buffers& b, int32_t n, int who) {
         // who doubles as the row index, so the test against 7 must stay in step with the number
         // of levels and with the index registered as "plain".
         if (who < 7) kDspRowMagnitude_f32[who](b.re.data(), b.im.data(), b.out.data(), n);
         else for (int32_t i = 0; i < n; ++i) b.out[size_t(i)] = std::sqrt(b.re[size_t(i)] * b.re[size_t(i)] + b.im[size_t(i)] * b.im[size_t(i)]);
     }},
    {"magnitude_f64",
     [](Buffers& b, int32_t n, int who) {
         if (who < 7) kDspRowMagnitude_f64[who](b.reD.data(), b.imD.data(), b.outD.data(), n);
         else for (int32_t i = 0; i < n; ++i) b.outD[size_t(i)] = std::sqrt(b.reD[size_t(i)] * b.reD[size_t(i)] + b.imD[size_t(i)] * b.imD[size_t(i)]);
     }},
    {"phase_f32",
     [](Buffers& b, int32_t n, int who) {
         // std::atan2 takes the imaginary part first, whereas the level kernels are given the real
         // part first.
         if (who < 7) kDspRowPhase_f32[who](b.re.data(), b.im.data(), b.out.data(), n);
         else for (int32_t i = 0; i < n; ++i) b.out[size_t(i)] = std::atan2(b.im[size_t(i)], b.re[size_t(i)]);
     }},
    {"threshold_low_high_f32",
     [](Buffers& b, int32_t n, int who) {
         if (who < 7) kDspRowThresholdLowHigh_f32[who](b.re.data(), b.out.data(), n, -5.0f, -5.0f, 5.0f, 5.0f);
         else for (int32_t i = 0; i < n; ++i) { const float x = b.re[size_t(i)]; b.out[size_t(i)] = x < -5.0f ? -5.0f : x > 5.0f ? 5.0f : x; }
     }},
    {"div_const_by_vector_f32",
     [](Buffers& b, int32_t n, int who) {
         if (who < 7) kDspRowDivConstByVector_f32[who](b.re.data(), 1.5f, b.out.data(), n);
         else for (int32_t i = 0; i < n; ++i) b.out[size_t(i)] = 1.5f / b.re[size_t(i)];
     }},
};

void registerAll() {
    for (const auto& op : kOps) {
        auto reg = [&](const std::string& who, int index) {
            benchmark::RegisterBenchmark((std::string(op.name) + "/" + who).c_str(),
                                         [f = op.op, index](benchmark::State& s) {
                                             // Built before the loop, so allocation and filling
                                             // are not timed.
                                             Buffers b(s.range(0));
                                             for (auto _ : s) {
                                                 f(b, int32_t(s.range(0)), index);
                                                 benchmark::ClobberMemory();
                                             }
                                             // Counts elements rather than bytes, which lets f32
                                             // and f64 rows be compared per element.
                                             s.SetItemsProcessed(int64_t(s.iterations()) * s.range(0));
                                         })
                ->Arg(1024)
                ->Arg(65536);
        };
        // Unsupported levels are left out at registration, so their kernels are never called on
        // this processor.
        for (int l = 0; l < 7; ++l)
            if (tvxtest::dspLevelSupported(l)) reg("L" + std::to_string(l), l);
        reg("plain", 7);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
