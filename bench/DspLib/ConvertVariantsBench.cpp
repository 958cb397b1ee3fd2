// ns per element of the conversion kernel variants at 1024, 65536 and 2^20
// elements, with arrays aligned to 64 bytes and one element off, beside
// VOLK's conversions and F16C loops.
//
//   tvx_dsp_convert_variants_bench --benchmark_format=json > out.json

#include <benchmark/benchmark.h>

#include "PerElementBench.h"
#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DspLib/Core/DspStatsVariants.h"
#include "DspLib/DspLevels.h"  // tests/DspLib: the levels this processor runs
#include "DspLib/Variants/DspConvertVariants.h"
#if TVX_HAVE_VOLK
#include <volk/volk.h>
#endif

void f16cHalfToFloat(const uint16_t* s, float* d, int64_t n);
void f16cFloatToHalf(const float* s, uint16_t* d, int64_t n);
void f16cShortToHalf(const int16_t* s, uint16_t* d, int64_t n);
void f16cHalfToShortScaled(const uint16_t* s, int16_t* d, int64_t n, float scale);

namespace {

bool haveF16cAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 29)) && tvxtest::dspLevelSupported(6);
}

// Two 64-byte aligned blocks big enough for 2^20 elements of 8 bytes, the
// source filled with values of the element type's range.
struct Blocks {
    void* src = nullptr;
    void* dst = nullptr;
    Blocks() {
        const size_t bytes = (size_t(1) << 20) * 8 + 128;
        src = std::aligned_alloc(64, bytes);
        dst = std::aligned_alloc(64, bytes);
        std::memset(dst, 0, bytes);
        auto* f = static_cast<float*>(src);
        uint32_t r = 7;
        for (size_t i = 0; i < (size_t(1) << 20) + 16; ++i) {
            r = r * 1664525u + 1013904223u;
            f[i] = float(int32_t(r >> 8) % 20001) * 0.01f;  // -200 .. 200 as floats
        }
    }
    ~Blocks() {
        std::free(src);
        std::free(dst);
    }
    // The bit patterns as another element type: integers keep the low bits
    // of each float word, halves its low half (ordinary finite halves).
    template <class T>
    const T* in(int off) const {
        return static_cast<const T*>(src) + off;
    }
    template <class T>
    T* out(int off) {
        return static_cast<T*>(dst) + off;
    }
};
Blocks& blocks() {
    static Blocks b;
    return b;
}

using tvxbench::perElement;

// The source of the half conversions: halves of moderate magnitude.
const uint16_t* halves() {
    static std::vector<uint16_t> h = [] {
        std::vector<uint16_t> v((size_t(1) << 20) + 16);
        uint32_t r = 11;
        for (auto& x : v) {
            r = r * 1664525u + 1013904223u;
            x = uint16_t((r >> 16) & 0xBBFF);  // exponent field below 31: finite
        }
        return v;
    }();
    return h.data();
}

using Case = void (*)(int64_t n, int off);
struct Named {
    std::string name;
    Case run;
};

std::vector<Named> cases() {
    std::vector<Named> c;
    auto add = [&](std::string name, Case run) { c.push_back({std::move(name), run}); };
    // Scaled float to 16 and 8 bits, roundMode 1 and a factor of 2^8.
    add("f32s16/dspConvertScaled_L1", [](int64_t n, int o) { dspConvertScaled_f32s16_L1(blocks().in<float>(o), blocks().out<int16_t>(o), int32_t(n), 1, -8); });
    add("f32s16/dspConvertScaled_L5", [](int64_t n, int o) { dspConvertScaled_f32s16_L5(blocks().in<float>(o), blocks().out<int16_t>(o), int32_t(n), 1, -8); });
    add("f32s16/dspConvertScaledB_L1", [](int64_t n, int o) { dspConvertScaledB_f32s16_L1(blocks().in<float>(o), blocks().out<int16_t>(o), int32_t(n), 1, -8); });
    add("f32s16/dspConvertScaledHalfAway_L1", [](int64_t n, int o) { dspConvertScaledHalfAway_f32s16_L1(blocks().in<float>(o), blocks().out<int16_t>(o), int32_t(n), -8); });
    add("f32s16/dspConvertScaledHalfAway_L5", [](int64_t n, int o) { dspConvertScaledHalfAway_f32s16_L5(blocks().in<float>(o), blocks().out<int16_t>(o), int32_t(n), -8); });
    add("f32s8/dspConvertScaled_L1", [](int64_t n, int o) { dspConvertScaled_f32s8_L1(blocks().in<float>(o), blocks().out<int8_t>(o), int32_t(n), 1, 4); });
    add("f32s8/dspConvertScaled_L5", [](int64_t n, int o) { dspConvertScaled_f32s8_L5(blocks().in<float>(o), blocks().out<int8_t>(o), int32_t(n), 1, 4); });
    add("f32s8/dspConvertScaledB_L1", [](int64_t n, int o) { dspConvertScaledB_f32s8_L1(blocks().in<float>(o), blocks().out<int8_t>(o), int32_t(n), 1, 4); });
    add("f32s8/dspConvertScaledHalfAway_L1", [](int64_t n, int o) { dspConvertScaledHalfAway_f32s8_L1(blocks().in<float>(o), blocks().out<int8_t>(o), int32_t(n), 4); });
    add("f32s8/dspConvertScaledHalfAway_L5", [](int64_t n, int o) { dspConvertScaledHalfAway_f32s8_L5(blocks().in<float>(o), blocks().out<int8_t>(o), int32_t(n), 4); });
    // Integers to float.
    add("s16f32/dspConvert_L1", [](int64_t n, int o) { dspConvert_s16f32_L1(blocks().in<int16_t>(o), blocks().out<float>(o), int32_t(n)); });
    add("s16f32/dspConvert_L4", [](int64_t n, int o) { dspConvert_s16f32_L4(blocks().in<int16_t>(o), blocks().out<float>(o), int32_t(n)); });
    add("s8f32/dspConvert_L1", [](int64_t n, int o) { dspConvert_s8f32_L1(blocks().in<int8_t>(o), blocks().out<float>(o), int32_t(n)); });
    add("s8f32/dspConvert_L4", [](int64_t n, int o) { dspConvert_s8f32_L4(blocks().in<int8_t>(o), blocks().out<float>(o), int32_t(n)); });
    add("s32f32/dspConvert_L1", [](int64_t n, int o) { dspConvert_s32f32_L1(blocks().in<int32_t>(o), blocks().out<float>(o), int32_t(n)); });
    add("s32f32/dspConvert_L4", [](int64_t n, int o) { dspConvert_s32f32_L4(blocks().in<int32_t>(o), blocks().out<float>(o), int32_t(n)); });
#if TVX_HAVE_VOLK
    add("f32s16/volk_32f_s32f_convert_16i", [](int64_t n, int o) { volk_32f_s32f_convert_16i(blocks().out<int16_t>(o), blocks().in<float>(o), 256.0f, unsigned(n)); });
    add("f32s8/volk_32f_s32f_convert_8i", [](int64_t n, int o) { volk_32f_s32f_convert_8i(blocks().out<int8_t>(o), blocks().in<float>(o), 0.0625f, unsigned(n)); });
    add("s16f32/volk_16i_s32f_convert_32f", [](int64_t n, int o) { volk_16i_s32f_convert_32f(blocks().out<float>(o), blocks().in<int16_t>(o), 1.0f, unsigned(n)); });
    add("s8f32/volk_8i_s32f_convert_32f", [](int64_t n, int o) { volk_8i_s32f_convert_32f(blocks().out<float>(o), blocks().in<int8_t>(o), 1.0f, unsigned(n)); });
    add("s32f32/volk_32i_s32f_convert_32f", [](int64_t n, int o) { volk_32i_s32f_convert_32f(blocks().out<float>(o), blocks().in<int32_t>(o), 1.0f, unsigned(n)); });
#endif
    // Half precision.
    add("f16f32/dspConvert_L1", [](int64_t n, int o) { dspConvert_f16f32_L1(halves() + o, blocks().out<float>(o), int32_t(n)); });
    add("f16f32/dspConvert_L5", [](int64_t n, int o) { dspConvert_f16f32_L5(halves() + o, blocks().out<float>(o), int32_t(n)); });
    add("f32f16/dspConvertRounded_L1", [](int64_t n, int o) { dspConvertRounded_f32f16_L1(blocks().in<float>(o), blocks().out<uint16_t>(o), int32_t(n), 1); });
    add("f32f16/dspConvertRounded_L5", [](int64_t n, int o) { dspConvertRounded_f32f16_L5(blocks().in<float>(o), blocks().out<uint16_t>(o), int32_t(n), 1); });
    add("s16f16/dspConvertRounded_L1", [](int64_t n, int o) { dspConvertRounded_s16f16_L1(blocks().in<int16_t>(o), blocks().out<uint16_t>(o), int32_t(n), 1); });
    add("s16f16/dspConvertRounded_L5", [](int64_t n, int o) { dspConvertRounded_s16f16_L5(blocks().in<int16_t>(o), blocks().out<uint16_t>(o), int32_t(n), 1); });
    add("f16s16/dspConvertScaled_L1", [](int64_t n, int o) { dspConvertScaled_f16s16_L1(halves() + o, blocks().out<int16_t>(o), int32_t(n), 1, -4); });
    add("f16s16/dspConvertScaled_L5", [](int64_t n, int o) { dspConvertScaled_f16s16_L5(halves() + o, blocks().out<int16_t>(o), int32_t(n), 1, -4); });
    if (haveF16cAvx2()) {
        add("f16f32/f16c_loop", [](int64_t n, int o) { f16cHalfToFloat(halves() + o, blocks().out<float>(o), n); });
        add("f32f16/f16c_loop", [](int64_t n, int o) { f16cFloatToHalf(blocks().in<float>(o), blocks().out<uint16_t>(o), n); });
        add("s16f16/f16c_loop", [](int64_t n, int o) { f16cShortToHalf(blocks().in<int16_t>(o), blocks().out<uint16_t>(o), n); });
        add("f16s16/f16c_loop", [](int64_t n, int o) { f16cHalfToShortScaled(halves() + o, blocks().out<int16_t>(o), n, 16.0f); });
    }
    return c;
}

void registerAll() {
    const bool l5 = tvxtest::dspLevelSupported(5);
    for (const Named& c : cases()) {
        if (!l5 && c.name.find("_L5") != std::string::npos) continue;
        for (int off : {0, 1}) {
            const std::string name = c.name + (off ? "/unaligned" : "/aligned");
            const Case run = c.run;
            benchmark::RegisterBenchmark(name.c_str(), [run, off](benchmark::State& st) {
                perElement(st, [&] { run(st.range(0), off); });
            })->Arg(1024)->Arg(65536)->Arg(1 << 20);
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return tvxbench::runRegistered(argc, argv, registerAll); }
