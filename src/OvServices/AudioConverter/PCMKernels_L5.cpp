// Float to 16-bit on AVX. Multiplies and adds stay apart.
//
// With k a power of two from 1 to 2^15 (full scale among them) z = x * k is
// exact in single precision and the result is floor(z) plus one when the
// fraction z - floor(z) is above one half, or is one half with z >= -0.5
// (a negative whole y = z + 0.5 is lowered by one): eight samples per
// register. The fraction is exact except for -0.5 < z < 0, where it rounds
// to a value from 0.5 up, which gives 0 as y >= 0 must. Infinities and NaN
// fall through to the clip (NaN at the bottom). Other multipliers take the
// double-precision form, four samples per register.
#include "OvServices/AudioConverter/PCMKernelLevels.h"

#include <immintrin.h>

#include <cmath>
#include <cstddef>

namespace PCMKernelsL5 {
namespace {

struct Constants {
    __m256d k, half, bottom, top, zero, minusOne;
};

// Four samples to four 32-bit results.
inline __m128i Four(const unsigned char* p, const Constants& c)
{
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float*>(p)));
    __m256d y = _mm256_add_pd(_mm256_mul_pd(x, c.k), c.half);
    y = _mm256_max_pd(y, c.bottom); // the second operand for NaN
    y = _mm256_min_pd(y, c.top);
    y = _mm256_add_pd(y, _mm256_and_pd(_mm256_cmp_pd(y, c.zero, _CMP_LT_OQ), c.minusOne));
    return _mm256_cvttpd_epi32(y);
}

inline void Eight(const unsigned char* in, unsigned char* out, const Constants& c)
{
    const __m128i r = _mm_packs_epi32(Four(in, c), Four(in + 16, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}

struct SingleConstants {
    __m256 k, half, minusHalf, one, bottom, top;
};

inline void EightSingle(const unsigned char* in, unsigned char* out, const SingleConstants& c)
{
    const __m256 z = _mm256_mul_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(in)), c.k);
    const __m256 whole = _mm256_floor_ps(z);
    const __m256 f = _mm256_sub_ps(z, whole);
    const __m256 up = _mm256_or_ps(_mm256_cmp_ps(f, c.half, _CMP_GT_OQ),
                                   _mm256_and_ps(_mm256_cmp_ps(f, c.half, _CMP_EQ_OQ),
                                                 _mm256_cmp_ps(z, c.minusHalf, _CMP_GE_OQ)));
    __m256 r = _mm256_add_ps(whole, _mm256_and_ps(up, c.one));
    r = _mm256_max_ps(r, c.bottom); // the second operand for NaN
    r = _mm256_min_ps(r, c.top);
    const __m256i i = _mm256_cvtps_epi32(r); // whole numbers: exact
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extractf128_si256(i, 1)));
}

// Whether x * k is exact in single precision for every float x that is not
// clipped anyway: k = 2^n, 0 <= n <= 15.
bool SinglePrecisionExact(Float64 k)
{
    int exponent = 0;
    return std::frexp(k, &exponent) == 0.5 && exponent >= 1 && exponent <= 16;
}

} // namespace

void Float32ToInt16(const void* src, void* dst, UInt32 count, Float64 k)
{
    const auto* in = static_cast<const unsigned char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    UInt32 i = 0;
    if (count >= 8 && SinglePrecisionExact(k)) {
        const SingleConstants s{_mm256_set1_ps(float(k)), _mm256_set1_ps(0.5f),      _mm256_set1_ps(-0.5f),
                                _mm256_set1_ps(1.0f),     _mm256_set1_ps(-32768.0f), _mm256_set1_ps(32767.0f)};
        for (; i + 16 <= count; i += 16) {
            EightSingle(in + size_t(i) * 4, out + size_t(i) * 2, s);
            EightSingle(in + size_t(i) * 4 + 32, out + size_t(i) * 2 + 16, s);
        }
        for (; i + 8 <= count; i += 8)
            EightSingle(in + size_t(i) * 4, out + size_t(i) * 2, s);
    }
    const Constants c{_mm256_set1_pd(k),       _mm256_set1_pd(0.5), _mm256_set1_pd(-32767.5),
                      _mm256_set1_pd(32767.0), _mm256_setzero_pd(), _mm256_set1_pd(-1.0)};
    for (; i + 16 <= count; i += 16) {
        Eight(in + size_t(i) * 4, out + size_t(i) * 2, c);
        Eight(in + size_t(i) * 4 + 32, out + size_t(i) * 2 + 16, c);
    }
    for (; i + 8 <= count; i += 8)
        Eight(in + size_t(i) * 4, out + size_t(i) * 2, c);
    _mm256_zeroupper();
    PCMFloat32ToInt16Remainder(in, out, i, count, k);
}

} // namespace PCMKernelsL5
