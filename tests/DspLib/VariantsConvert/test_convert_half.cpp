// Half-precision conversions, every copy at every level the processor runs:
// all 65536 half patterns against exact references, the float narrowing on
// a dense sample against an emulation of its rounding, and every length and
// offset against the element-by-element results.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <climits>
#include <cmath>
#include <limits>

#include "ConvertTestSupport.h"
#include "DspLib/Variants/DspConvertVariants.h"
#include "HalfReference.h"
#include "ToolSupport.h"

using namespace tvxconv;

namespace {

using F16S16 = void (*)(const uint16_t*, int16_t*, int32_t, int32_t, int32_t);
using F16F32 = void (*)(const uint16_t*, float*, int32_t);
using F32F16 = void (*)(const float*, uint16_t*, int32_t, int32_t);
using S16F16 = void (*)(const int16_t*, uint16_t*, int32_t, int32_t);

const Copy<F16S16> kF16S16[] = {{"dspConvertScaled_f16s16_L1", 1, dspConvertScaled_f16s16_L1},
                                {"dspConvertScaled_f16s16_L4", 4, dspConvertScaled_f16s16_L4},
                                {"dspConvertScaled_f16s16_L5", 5, dspConvertScaled_f16s16_L5}};
const Copy<F16F32> kF16F32[] = {{"dspConvert_f16f32_L1", 1, dspConvert_f16f32_L1},
                                {"dspConvert_f16f32_L4", 4, dspConvert_f16f32_L4},
                                {"dspConvert_f16f32_L5", 5, dspConvert_f16f32_L5}};
const Copy<F32F16> kF32F16[] = {{"dspConvertRounded_f32f16_L1", 1, dspConvertRounded_f32f16_L1},
                                {"dspConvertRounded_f32f16_L4", 4, dspConvertRounded_f32f16_L4},
                                {"dspConvertRounded_f32f16_L5", 5, dspConvertRounded_f32f16_L5}};
const Copy<S16F16> kS16F16[] = {{"dspConvertRounded_s16f16_L1", 1, dspConvertRounded_s16f16_L1},
                                {"dspConvertRounded_s16f16_L4", 4, dspConvertRounded_s16f16_L4},
                                {"dspConvertRounded_s16f16_L5", 5, dspConvertRounded_s16f16_L5}};

std::vector<uint16_t> allHalves() {
    std::vector<uint16_t> v(65536);
    for (int i = 0; i < 65536; ++i) v[size_t(i)] = uint16_t(i);
    return v;
}

int16_t refF16S16(uint16_t h, int rm, int64_t s) {
    const int mag = h & 0x7FFF;
    if (mag > 0x7C00) return 0;
    if (mag == 0x7C00) return (h & 0x8000) ? -32768 : 32767;
    const double v = halfValue(h);
    const int64_t sc = s < -60 ? -60 : s > 60 ? 60 : s;  // beyond, every value saturates or vanishes alike
    const double y = std::ldexp(v, int(-sc));
    std::fesetround(FE_TONEAREST);
    const double r = rm ? std::nearbyint(y) : std::trunc(y);
    return int16_t(satD(r, -32768, 32767));
}

TEST(DspVariantConvertHalf, F16ToS16Exhaustive) {
    CsrScope csr;
    const auto all = allHalves();
    const int64_t scales[] = {INT32_MIN, -200, -40, -30, -24, -20, -15, -14, -13, -5, -1, 0,
                              1,         2,    3,   10,  15,  16,  17,  100, INT32_MAX};
    std::vector<int16_t> out(all.size());
    for (const auto& c : kF16S16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int rm : {0, 1, 2, -1})
            for (int64_t s : scales) {
                c.fn(all.data(), out.data(), 65536, rm, int32_t(s));
                for (int i = 0; i < 65536; ++i)
                    ASSERT_EQ(refF16S16(uint16_t(i), rm, s), out[size_t(i)])
                        << c.name << " h=" << std::hex << i << std::dec << " rm=" << rm << " s=" << s;
            }
    }
}

// Every half widened by an independent decoder, Python's struct module
// (format 'e'), which keeps the sign of a NaN but not its payload.
TEST(DspVariantConvertHalf, F16ToF32MatchesPythonStruct) {
    const char* cmd =
        "python3 -c \"import struct,sys; sys.stdout.buffer.write(b''.join(struct.pack('<f', "
        "struct.unpack('<e', struct.pack('<H', h))[0]) for h in range(65536)))\" 2>/dev/null";
    TVX_SKIP_UNLESS_TOOLS("python3");
    FILE* p = popen(cmd, "r");
    if (!p) GTEST_SKIP() << "no python3";
    std::vector<uint32_t> want(65536);
    const size_t got = std::fread(want.data(), 4, want.size(), p);
    pclose(p);
    if (got != want.size()) GTEST_SKIP() << "python3 gave " << got << " values";
    CsrScope csr;
    const auto all = allHalves();
    std::vector<float> out(all.size());
    for (const auto& c : kF16F32) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        c.fn(all.data(), out.data(), 65536);
        for (int i = 0; i < 65536; ++i) {
            const uint32_t b = tvxtest::bitsOf(out[size_t(i)]), w = want[size_t(i)];
            if ((i & 0x7C00) == 0x7C00 && (i & 0x3FF)) {
                ASSERT_TRUE((b & 0x7FFFFFFF) > 0x7F800000 && (b >> 31) == (w >> 31)) << c.name << " h=" << std::hex << i;
            } else {
                ASSERT_EQ(tvxtest::hex(w), tvxtest::hex(b)) << c.name << " h=" << std::hex << i;
            }
        }
    }
}

TEST(DspVariantConvertHalf, F16ToF32Exhaustive) {
    CsrScope csr;
    const auto all = allHalves();
    std::vector<float> out(all.size());
    for (const auto& c : kF16F32) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        c.fn(all.data(), out.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(tvxtest::hex(halfToFloatBits(uint16_t(i))), tvxtest::hex(tvxtest::bitsOf(out[size_t(i)])))
                << c.name << " h=" << std::hex << i;
        // The same with denormals-are-zero on: the widening does not depend
        // on it.
        _mm_setcsr(0x1F80 | 0x40);
        c.fn(all.data(), out.data(), 65536);
        _mm_setcsr(0x1F80);
        for (int i = 0; i < 0x400; ++i) ASSERT_EQ(halfToFloatBits(uint16_t(i)), tvxtest::bitsOf(out[size_t(i)]));
    }
    uint16_t h[] = {0x7C01, 0x7E00, 0xFE00};
    float f[3];
    dspConvert_f16f32_L1(h, f, 3);
    EXPECT_EQ(0x7FC02000u, tvxtest::bitsOf(f[0]));
    EXPECT_EQ(0x7FC00000u, tvxtest::bitsOf(f[1]));
    EXPECT_EQ(0xFFC00000u, tvxtest::bitsOf(f[2]));
}

// Emulation of the float narrowing: 65520 and above round to infinity at
// nearest (65504 when truncating), NaN gives 0x7FFF at nearest and keeps its
// upper payload (quieted) when truncating, and below 2^-14 the magnitude is
// first rounded to a multiple of 2^-37 to nearest even (the default mode).
uint16_t refF32F16(float x, int rm) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    const uint16_t sign = uint16_t((b >> 16) & 0x8000);
    const uint32_t ab = b & 0x7FFFFFFF;
    if (ab > 0x7F800000) return sign | uint16_t(rm ? 0x7FFF : (0x7E00 | ((ab >> 13) & 0x3FF)));
    if (ab == 0x7F800000) return sign | 0x7C00;
    const double a = std::fabs(double(x));
    double q;  // the magnitude in units of 2^-24 (subnormal spacing) or exact
    if (a < std::ldexp(1.0, -14)) {
        std::fesetround(FE_TONEAREST);
        const double r37 = std::nearbyint(std::ldexp(a, 37));  // multiple of 2^-37
        const double units = r37 / 8192.0;                      // in 2^-24
        q = rm ? std::nearbyint(units) : std::trunc(units);
        return sign | uint16_t(q);
    }
    if (rm == 0 && a >= 65504.0) return sign | 0x7BFF;
    if (rm && a >= 65520.0) return sign | 0x7C00;
    const int e = std::ilogb(a);  // -14..15
    const double unit = std::ldexp(1.0, e - 10);
    const double m = a / unit;  // 1024..2047.x
    std::fesetround(FE_TONEAREST);
    double mm = rm ? std::nearbyint(m) : std::trunc(m);
    int ee = e;
    if (mm >= 2048) {
        mm /= 2;
        ++ee;
    }
    return sign | uint16_t(((ee + 15) << 10) | (int(mm) - 1024));
}

std::vector<float> denseFloats() {
    std::vector<float> v;
    std::mt19937 rng(99);
    const uint32_t mantissas[] = {0, 1, 0xFFF, 0x1000, 0x1001, 0x1FFF, 0x2000, 0x3000, 0x5000, 0x400000,
                                  0x7FE000, 0x7FEFFF, 0x7FF000, 0x7FF001, 0x7FFFFF};
    for (uint32_t e = 0; e < 256; ++e)
        for (uint32_t s : {0u, 1u}) {
            for (uint32_t m : mantissas) v.push_back(tvxtest::fromBits((s << 31) | (e << 23) | m));
            for (int k = 0; k < 24; ++k) {
                const uint32_t m = rng() & 0x7FFFFF;
                v.push_back(tvxtest::fromBits((s << 31) | (e << 23) | m));
                v.push_back(tvxtest::fromBits((s << 31) | (e << 23) | (m & ~0x1FFFu) | 0x1000));  // ties
            }
        }
    return v;
}

TEST(DspVariantConvertHalf, F32ToF16DenseSample) {
    CsrScope csr;
    const auto v = denseFloats();
    std::vector<uint16_t> out(v.size());
    for (const auto& c : kF32F16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int rm : {0, 1, 2, -1}) {
            c.fn(v.data(), out.data(), int32_t(v.size()), rm);
            for (size_t i = 0; i < v.size(); ++i)
                ASSERT_EQ(refF32F16(v[i], rm), out[i])
                    << c.name << " x=" << tvxtest::hex(tvxtest::bitsOf(v[i])) << " rm=" << rm;
        }
        // Flush-to-zero: every result below 2^-14 is a signed zero.
        _mm_setcsr(0x1F80 | 0x8000);
        const float tiny[] = {std::ldexp(1.0f, -15), -std::ldexp(3.0f, -25), std::ldexp(1.0f, -24)};
        uint16_t h[3];
        c.fn(tiny, h, 3, 1);
        _mm_setcsr(0x1F80);
        EXPECT_EQ(0x0000, h[0]);
        EXPECT_EQ(0x8000, h[1]);
        EXPECT_EQ(0x0000, h[2]);
    }
}

TEST(DspVariantConvertHalf, Examples) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        uint16_t nearest, trunc;
    } const cases[] = {
        {1.0f, 0x3C00, 0x3C00},
        {-2.0f, 0xC000, 0xC000},
        {0.1f, 0x2E66, 0x2E66},
        {std::ldexp(1.0f, -14), 0x0400, 0x0400},
        {std::ldexp(1.0f, -24), 0x0001, 0x0001},
        {-0.0f, 0x8000, 0x8000},
        {inf, 0x7C00, 0x7C00},
        {-inf, 0xFC00, 0xFC00},
        {65504.0f, 0x7BFF, 0x7BFF},
        {65519.0f, 0x7BFF, 0x7BFF},
        {65520.0f, 0x7C00, 0x7BFF},
        {1e10f, 0x7C00, 0x7BFF},
        {1.0f + std::ldexp(1.0f, -11), 0x3C00, 0x3C00},
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02, 0x3C01},
        {3 * std::ldexp(1.0f, -25), 0x0002, 0x0001},
        {std::ldexp(1.0f, -25), 0x0000, 0x0000},
        {std::ldexp(1.0f, -24) * (1.0f - std::ldexp(1.0f, -24)), 0x0001, 0x0001},
        {std::numeric_limits<float>::quiet_NaN(), 0x7FFF, 0x7E00},
        {-std::numeric_limits<float>::quiet_NaN(), 0xFFFF, 0xFE00},
    };
    for (const auto& c : kF32F16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (const Case& k : cases) {
            uint16_t a, b;
            c.fn(&k.x, &a, 1, 1);
            c.fn(&k.x, &b, 1, 0);
            EXPECT_EQ(k.nearest, a) << c.name << " " << k.x;
            EXPECT_EQ(k.trunc, b) << c.name << " " << k.x;
        }
    }
    struct ICase {
        int16_t x;
        uint16_t nearest, trunc;
    } const ints[] = {{0, 0, 0},           {-1, 0xBC00, 0xBC00},       {1000, 0x63D0, 0x63D0},
                      {2049, 0x6800, 0x6800}, {2051, 0x6802, 0x6801},  {-2051, 0xE802, 0xE801},
                      {4095, 0x6C00, 0x6BFF}, {32767, 0x7800, 0x77FF}, {-32768, 0xF800, 0xF800}};
    for (const auto& c : kS16F16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (const ICase& k : ints) {
            uint16_t a, b;
            c.fn(&k.x, &a, 1, 2);
            c.fn(&k.x, &b, 1, 0);
            EXPECT_EQ(k.nearest, a) << c.name << " " << k.x;
            EXPECT_EQ(k.trunc, b) << c.name << " " << k.x;
        }
    }
    // f16 -> s16 examples, including zero and subnormals far below the
    // point where the exponent addition would misplace them.
    struct HCase {
        uint16_t h;
        int rm, s;
        int16_t want;
    } const halves[] = {{0x7BFF, 0, 0, 32767}, {0x7BFF, 1, 1, 32752}, {0x7BFF, 0, 16, 0}, {0x7BFF, 1, 16, 1},
                        {0x7BFF, 1, 17, 0},    {0xFBFF, 0, 0, -32768}, {0x0001, 1, -24, 1}, {0x03FF, 0, -24, 1023},
                        {0x0000, 1, -24, 0},   {0x0000, 1, -40, 0},   {0x8000, 1, -200, 0}, {0x0001, 1, -13, 0},
                        {0x0001, 0, -200, 32767}, {0x8001, 0, -200, -32768}, {0x7C00, 0, 100, 32767},
                        {0xFC00, 1, -5, -32768}, {0x7E00, 1, 5, 0}};
    for (const auto& c : kF16S16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (const HCase& k : halves) {
            int16_t r;
            c.fn(&k.h, &r, 1, k.rm, k.s);
            EXPECT_EQ(k.want, r) << c.name << " h=" << std::hex << k.h << std::dec << " s=" << k.s;
        }
    }
}

// Every length and offset gives the element-by-element results.
TEST(DspVariantConvertHalf, LengthsAndOffsets) {
    CsrScope csr;
    auto halfGen = [](std::mt19937& rng) { return uint16_t(rng()); };
    for (const auto& c : kF16S16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int s : {-24, 0, 3, 20})
            sweep<uint16_t, int16_t>(
                c.name, [&](const uint16_t* a, int16_t* b, int n) { c.fn(a, b, n, 1, s); },
                [&](uint16_t h) { return refF16S16(h, 1, s); }, halfGen);
    }
    for (const auto& c : kF16F32) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        sweep<uint16_t, float>(
            c.name, [&](const uint16_t* a, float* b, int n) { c.fn(a, b, n); },
            [&](uint16_t h) { return tvxtest::fromBits(halfToFloatBits(h)); }, halfGen);
    }
    const auto dense = denseFloats();
    for (const auto& c : kF32F16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int rm : {0, 1})
            sweep<float, uint16_t>(
                c.name, [&](const float* a, uint16_t* b, int n) { c.fn(a, b, n, rm); },
                [&](float x) { return refF32F16(x, rm); },
                [&](std::mt19937& rng) { return dense[rng() % dense.size()]; });
    }
    for (const auto& c : kS16F16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int rm : {0, 1})
            sweep<int16_t, uint16_t>(
                c.name, [&](const int16_t* a, uint16_t* b, int n) { c.fn(a, b, n, rm); },
                [&](int16_t x) { return refF32F16(float(x), rm); },
                [](std::mt19937& rng) { return int16_t(rng()); });
    }
}

}  // namespace
