// The processor's own half-precision conversions (F16C) as plain loops,
// eight elements at a time with a scalar tail: the peers of the half
// conversion kernels. Built with -mavx2 -mf16c; called only where the
// processor has both.
#include <immintrin.h>

#include <cstdint>

void f16cHalfToFloat(const uint16_t* s, float* d, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(d + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
    for (; i < n; ++i) d[i] = _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(s[i])));
}
void f16cFloatToHalf(const float* s, uint16_t* d, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm256_cvtps_ph(_mm256_loadu_ps(s + i), 0));
    for (; i < n; ++i) d[i] = uint16_t(_mm_cvtsi128_si32(_mm_cvtps_ph(_mm_set_ss(s[i]), 0)));
}
void f16cShortToHalf(const int16_t* s, uint16_t* d, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm256_cvtps_ph(f, 0));
    }
    for (; i < n; ++i) d[i] = uint16_t(_mm_cvtsi128_si32(_mm_cvtps_ph(_mm_set_ss(float(s[i])), 0)));
}
// v * 2^-s rounded to nearest and saturated to 16 bits.
void f16cHalfToShortScaled(const uint16_t* s, int16_t* d, int64_t n, float scale) {
    const __m256 k = _mm256_set1_ps(scale);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 f = _mm256_mul_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))), k);
        const __m256i q = _mm256_cvtps_epi32(f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
    }
    for (; i < n; ++i) {
        const float f = _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(s[i]))) * scale;
        const __m128i q = _mm_cvtps_epi32(_mm_set_ss(f));
        d[i] = int16_t(_mm_cvtsi128_si32(_mm_packs_epi32(q, q)));
    }
}
