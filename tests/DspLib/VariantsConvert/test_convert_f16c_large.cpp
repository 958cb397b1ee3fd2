// The float-to-half narrowing over all 2^32 float patterns, in both modes,
// for every copy the processor runs, against the processor's own narrowing
// (F16C) where the kernels' rule is the processor's, and its rule applied
// to a pre-rounded value where it is not: magnitudes below 2^-14 are first
// rounded to a multiple of 2^-37 (to nearest even), and every NaN gives
// 0x7FFF (with its sign) when rounding to nearest. Built with -mf16c
// -msse4.1; labelled `large`.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DspLevels.h"
#include "DspLib/Variants/DspConvertVariants.h"

namespace {

bool haveF16c() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 29)) != 0;
}

// The expected halves of four floats; nearest selects the mode.
template <bool kNearest>
__m128i expected4(__m128 x) {
    const __m128 sign = _mm_set1_ps(-0.0f), ax = _mm_andnot_ps(sign, x);
    // Below 2^-14 (NaN excluded): |x| rounded to a multiple of 2^-37 first.
    const __m128 small = _mm_cmplt_ps(ax, _mm_set1_ps(0x1p-14f));
    const __m128 units = _mm_round_ps(_mm_mul_ps(ax, _mm_set1_ps(0x1p37f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m128 pre = _mm_or_ps(_mm_and_ps(sign, x), _mm_mul_ps(units, _mm_set1_ps(0x1p-37f)));
    const __m128 y = _mm_or_ps(_mm_and_ps(small, pre), _mm_andnot_ps(small, x));
    __m128i h = kNearest ? _mm_cvtps_ph(y, 0) : _mm_cvtps_ph(y, 3);
    if (kNearest) {
        // Every NaN: 0x7FFF with its sign.
        const __m128i nan32 = _mm_castps_si128(_mm_cmpunord_ps(x, x));
        const __m128i nan16 = _mm_packs_epi32(nan32, nan32);
        const __m128i signs = _mm_packs_epi32(_mm_srai_epi32(_mm_castps_si128(x), 31), _mm_setzero_si128());
        const __m128i nanHalf = _mm_or_si128(_mm_set1_epi16(0x7FFF), _mm_and_si128(signs, _mm_set1_epi16(int16_t(0x8000))));
        h = _mm_or_si128(_mm_and_si128(nan16, nanHalf), _mm_andnot_si128(nan16, h));
    }
    return h;
}

using F32F16 = void (*)(const float*, uint16_t*, int32_t, int32_t);

template <bool kNearest>
void checkAll(const char* name, F32F16 fn) {
    const uint32_t chunk = 1u << 22;
    std::vector<uint32_t> in(chunk);
    std::vector<uint16_t> out(chunk), want(chunk);
    const uint32_t csr = _mm_getcsr();
    _mm_setcsr(0x1F80);  // round to nearest, no flush-to-zero, no DAZ
    for (uint64_t base = 0; base < (uint64_t(1) << 32); base += chunk) {
        for (uint32_t i = 0; i < chunk; ++i) in[i] = uint32_t(base) + i;
        const float* f = reinterpret_cast<const float*>(in.data());
        fn(f, out.data(), int32_t(chunk), kNearest ? 1 : 0);
        for (uint32_t i = 0; i < chunk; i += 4)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&want[i]), expected4<kNearest>(_mm_loadu_ps(f + i)));
        if (std::memcmp(out.data(), want.data(), size_t(chunk) * 2) != 0) {
            for (uint32_t i = 0; i < chunk; ++i)
                ASSERT_EQ(want[i], out[i]) << name << (kNearest ? " nearest" : " truncating") << " x=0x" << std::hex
                                           << in[i];
        }
    }
    _mm_setcsr(csr);
}

struct Copy {
    const char* name;
    int level;
    F32F16 fn;
};
const Copy kCopies[] = {{"dspConvertRounded_f32f16_L1", 1, dspConvertRounded_f32f16_L1},
                        {"dspConvertRounded_f32f16_L4", 4, dspConvertRounded_f32f16_L4},
                        {"dspConvertRounded_f32f16_L5", 5, dspConvertRounded_f32f16_L5}};

class DspVariantConvertF32F16All : public ::testing::TestWithParam<Copy> {};

TEST_P(DspVariantConvertF32F16All, EveryFloatBothModes) {
    if (!haveF16c()) GTEST_SKIP() << "no F16C";
    const Copy& c = GetParam();
    if (!tvxtest::dspLevelSupported(c.level)) GTEST_SKIP() << "level " << c.level << " not run here";
    checkAll<true>(c.name, c.fn);
    checkAll<false>(c.name, c.fn);
}
INSTANTIATE_TEST_SUITE_P(Copies, DspVariantConvertF32F16All, ::testing::ValuesIn(kCopies),
                         [](const ::testing::TestParamInfo<Copy>& i) { return std::string("L") + std::to_string(i.param.level); });

}  // namespace
