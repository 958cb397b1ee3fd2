// The half-precision kernels against the processor's own half conversions
// (F16C), all 65536 patterns; this file is built with -mf16c and its tests
// run only where the processor has F16C.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <immintrin.h>

#include "ConvertTestSupport.h"
#include "DspLib/Variants/DspConvertVariants.h"

using namespace tvxconv;

namespace {

// CPUID leaf 1, ECX bit 29 (clang has no "f16c" name for its feature test).
bool haveF16c()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 29)) != 0;
}

using F16F32 = void (*)(const uint16_t*, float*, int32_t);
using S16F16 = void (*)(const int16_t*, uint16_t*, int32_t, int32_t);
using F32F16 = void (*)(const float*, uint16_t*, int32_t, int32_t);
const Copy<F16F32> kWiden[] = {{"L1", 1, dspConvert_f16f32_L1}, {"L4", 4, dspConvert_f16f32_L4},
                               {"L5", 5, dspConvert_f16f32_L5}};
const Copy<S16F16> kInt[] = {{"L1", 1, dspConvertRounded_s16f16_L1}, {"L4", 4, dspConvertRounded_s16f16_L4},
                             {"L5", 5, dspConvertRounded_s16f16_L5}};
const Copy<F32F16> kNarrow[] = {{"L1", 1, dspConvertRounded_f32f16_L1}, {"L4", 4, dspConvertRounded_f32f16_L4},
                                {"L5", 5, dspConvertRounded_f32f16_L5}};

TEST(DspVariantConvertF16c, WideningMatchesAllPatterns) {
    if (!haveF16c()) GTEST_SKIP() << "no F16C";
    CsrScope csr;
    std::vector<uint16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[size_t(i)] = uint16_t(i);
    std::vector<float> out(65536);
    for (const auto& c : kWiden) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        c.fn(all.data(), out.data(), 65536);
        for (int i = 0; i < 65536; i += 4) {
            float want[4];
            _mm_storeu_ps(want, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&all[size_t(i)]))));
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(tvxtest::bitsOf(want[k]), tvxtest::bitsOf(out[size_t(i + k)])) << c.name << " h=" << i + k;
        }
    }
}

TEST(DspVariantConvertF16c, IntegersMatchAllValues) {
    if (!haveF16c()) GTEST_SKIP() << "no F16C";
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[size_t(i)] = int16_t(i - 32768);
    std::vector<uint16_t> out(65536);
    for (const auto& c : kInt) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int rm : {0, 1}) {
            c.fn(all.data(), out.data(), 65536, rm);
            for (int i = 0; i < 65536; ++i) {
                const __m128 x = _mm_set_ss(float(all[size_t(i)]));
                const uint16_t want = uint16_t(_mm_extract_epi16(rm ? _mm_cvtps_ph(x, 0) : _mm_cvtps_ph(x, 3), 0));
                ASSERT_EQ(want, out[size_t(i)]) << c.name << " x=" << all[size_t(i)] << " rm=" << rm;
            }
        }
    }
}

// From 2^-14 up, and NaNs when truncating, the narrowing is the processor's
// rounding of the same mode.
TEST(DspVariantConvertF16c, FloatNarrowingMatchesInTheNormalRange) {
    if (!haveF16c()) GTEST_SKIP() << "no F16C";
    std::mt19937 rng(5);
    std::vector<float> v;
    for (uint32_t e = 113; e < 256; ++e)
        for (int k = 0; k < 200; ++k) {
            uint32_t b = (rng() & 0x80000000u) | (e << 23) | (rng() & 0x7FFFFF);
            if (k % 3 == 0) b = (b & ~0x1FFFu) | 0x1000;  // ties
            v.push_back(tvxtest::fromBits(b));
        }
    std::vector<uint16_t> out(v.size());
    for (const auto& c : kNarrow) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int rm : {0, 1}) {
            c.fn(v.data(), out.data(), int32_t(v.size()), rm);
            for (size_t i = 0; i < v.size(); ++i) {
                if (rm && v[i] != v[i]) continue;  // nearest gives 0x7FFF for every NaN
                const __m128 x = _mm_set_ss(v[i]);
                const uint16_t want = uint16_t(_mm_extract_epi16(rm ? _mm_cvtps_ph(x, 0) : _mm_cvtps_ph(x, 3), 0));
                ASSERT_EQ(want, out[i]) << c.name << " x=" << tvxtest::hex(tvxtest::bitsOf(v[i])) << " rm=" << rm;
            }
        }
    }
}

}  // namespace
