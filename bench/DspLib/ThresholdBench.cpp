// ns per element of the threshold kernels of f32, s16 and cs16 data at the
// level this processor selects, at 1024 and 65536 elements, beside plain
// -O3 loops and the library's public float thresholds.
//
//   tvx_dsp_threshold_bench --benchmark_format=json > out.json

#include <benchmark/benchmark.h>

#include "PerElementBench.h"

#include <cstdint>
#include <string>
#include <vector>

#include "DspLib/DspLevels.h"  // tests/DspLib: the levels this processor runs
#include "DspLib/DspLib.h"
#include "DspLib/Variants/DspThresholdVariants.h"

void plainLowHighInPlaceF32(float* x, int64_t n, float lo, float lv, float hi, float hv);
void plainBelowValueF32(const float* s, float* d, int64_t n, float t, float v);
void plainLiftF32(const float* s, float* d, int64_t n, float t);
void plainToLevelF32(const float* s, float* d, int64_t n, float t);
void plainToLevelS16(const int16_t* s, int16_t* d, int64_t n, int16_t t);
void plainLowHighS16(const int16_t* s, int16_t* d, int64_t n, int16_t lo, int16_t lv, int16_t hi, int16_t hv);
void plainBelowValueS16(const int16_t* s, int16_t* d, int64_t n, int16_t t, int16_t v);
void plainLiftS16(const int16_t* s, int16_t* d, int64_t n, int16_t t);
void plainToLevelCs16(const int16_t* s, int16_t* d, int64_t n, int16_t t, bool above);
void plainBelowValueCs16(const int16_t* s, int16_t* d, int64_t n, int16_t t, const int16_t* v);

namespace {

// The copy of the selected level: index 1 to 6.
template <class Fn>
Fn atLevel(int level, Fn l1, Fn l3, Fn l4, Fn l5, Fn l6) {
    return level >= 6 ? l6 : level == 5 ? l5 : level == 4 ? l4 : level >= 2 ? l3 : l1;
}
#define TVX_AT_LEVEL(lv, fn) atLevel(lv, fn##_L1, fn##_L3, fn##_L4, fn##_L5, fn##_L6)

struct Data {
    std::vector<float> f, fo;
    std::vector<int16_t> s, so;
    explicit Data(int64_t n) : f(size_t(n)), fo(size_t(n)), s(size_t(2 * n)), so(size_t(2 * n)) {
        uint32_t r = 12345;
        for (size_t i = 0; i < size_t(n); ++i) {
            r = r * 1664525u + 1013904223u;
            f[i] = float(int32_t(r >> 8) % 2001) * 0.01f;  // -20 .. 20
        }
        for (size_t i = 0; i < s.size(); ++i) {
            r = r * 1664525u + 1013904223u;
            s[i] = int16_t(int32_t(r >> 16) % 201);  // -200 .. 200
        }
    }
};

using tvxbench::perElement;

using Run = void (*)(Data&, int64_t n, bool kernel, int level);

const struct {
    const char* name;
    Run run;
} kCases[] = {
    {"f32_low_high_in_place", [](Data& d, int64_t n, bool k, int lv) {
         const float lo = -5.0f, lvv = -5.0f, hi = 5.0f, hv = 5.0f;
         if (k) TVX_AT_LEVEL(lv, dspThresholdLowHighInPlaceKernel_f32)(d.fo.data(), int32_t(n), &lo, &lvv, &hi, &hv);
         else plainLowHighInPlaceF32(d.fo.data(), n, lo, lvv, hi, hv);
     }},
    {"f32_below_value", [](Data& d, int64_t n, bool k, int lv) {
         const float t = 1.0f, v = -1.0f;
         if (k) TVX_AT_LEVEL(lv, dspThresholdLTValKernel_f32)(d.f.data(), d.fo.data(), int32_t(n), &t, &v);
         else plainBelowValueF32(d.f.data(), d.fo.data(), n, t, v);
     }},
    {"f32_abs_lift", [](Data& d, int64_t n, bool k, int lv) {
         const float t = 4.0f;
         if (k) TVX_AT_LEVEL(lv, dspThresholdAbsLTKernel_f32)(d.f.data(), d.fo.data(), int32_t(n), &t);
         else plainLiftF32(d.f.data(), d.fo.data(), n, t);
     }},
    {"f32_public_threshold", [](Data& d, int64_t n, bool k, int) {
         if (k) dspThreshold_f32(d.f.data(), d.fo.data(), int32_t(n), 1.0f, 0);
         else plainToLevelF32(d.f.data(), d.fo.data(), n, 1.0f);
     }},
    {"f32_public_low_high", [](Data& d, int64_t n, bool k, int) {
         if (k) {
             dspThresholdLowHigh_f32(d.f.data(), d.fo.data(), int32_t(n), -5.0f, -5.0f, 5.0f, 5.0f);
         } else {
             for (int64_t i = 0; i < n; ++i) d.fo[size_t(i)] = d.f[size_t(i)];
             plainLowHighInPlaceF32(d.fo.data(), n, -5.0f, -5.0f, 5.0f, 5.0f);
         }
     }},
    {"s16_to_level", [](Data& d, int64_t n, bool k, int lv) {
         if (k) TVX_AT_LEVEL(lv, dspThresholdKernel_s16)(7, d.s.data(), d.so.data(), int32_t(n), 0);
         else plainToLevelS16(d.s.data(), d.so.data(), n, 7);
     }},
    {"s16_low_high", [](Data& d, int64_t n, bool k, int lv) {
         if (k) TVX_AT_LEVEL(lv, dspThresholdLowHighKernel_s16)(d.s.data(), d.so.data(), int32_t(n), -100, -1, 100, 1);
         else plainLowHighS16(d.s.data(), d.so.data(), n, -100, -1, 100, 1);
     }},
    {"s16_below_value", [](Data& d, int64_t n, bool k, int lv) {
         if (k) TVX_AT_LEVEL(lv, dspThresholdLTValKernel_s16)(d.s.data(), d.so.data(), int32_t(n), 10, 99);
         else plainBelowValueS16(d.s.data(), d.so.data(), n, 10, 99);
     }},
    {"s16_abs_lift", [](Data& d, int64_t n, bool k, int lv) {
         if (k) TVX_AT_LEVEL(lv, dspThresholdAbsLTKernel_s16)(d.s.data(), d.so.data(), int32_t(n), 100);
         else plainLiftS16(d.s.data(), d.so.data(), n, 100);
     }},
    {"cs16_to_level_above", [](Data& d, int64_t n, bool k, int lv) {
         if (k) TVX_AT_LEVEL(lv, dspThresholdKernel_cs16)(150, d.s.data(), d.so.data(), int32_t(n), 1);
         else plainToLevelCs16(d.s.data(), d.so.data(), n, 150, true);
     }},
    {"cs16_to_level_below", [](Data& d, int64_t n, bool k, int lv) {
         if (k) TVX_AT_LEVEL(lv, dspThresholdKernel_cs16)(50, d.s.data(), d.so.data(), int32_t(n), 0);
         else plainToLevelCs16(d.s.data(), d.so.data(), n, 50, false);
     }},
    {"cs16_below_value", [](Data& d, int64_t n, bool k, int lv) {
         const int16_t v[2] = {1, -1};
         if (k) TVX_AT_LEVEL(lv, dspThresholdLTValKernel_cs16)(d.s.data(), d.so.data(), int32_t(n), 100, v);
         else plainBelowValueCs16(d.s.data(), d.so.data(), n, 100, v);
     }},
};

void registerAll() {
    const std::vector<int> levels = tvxtest::supportedLevels();
    const int level = levels.empty() ? 1 : levels.back();
    for (const auto& c : kCases) {
        for (bool kernel : {true, false}) {
            const std::string name = std::string(c.name) + (kernel ? "/L" + std::to_string(level) : std::string("/plain"));
            benchmark::RegisterBenchmark(name.c_str(), [c, kernel, level](benchmark::State& st) {
                Data d(st.range(0));
                perElement(st, [&] { c.run(d, st.range(0), kernel, level); });
            })->Arg(1024)->Arg(65536);
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return tvxbench::runRegistered(argc, argv, registerAll); }
