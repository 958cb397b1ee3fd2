// Float to 16-bit on AVX: four doubles per register, sixteen samples per pass
// (eight in the remainder loop). Multiplies and adds stay apart.
#include "OvServices/AudioConverter/PCMKernelLevels.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace PCMKernelsL5 {
namespace {

inline SInt16 One(float x, double k)
{
    double t = double(x) * k + 0.5;
    t = t > -32767.5 ? t : -32767.5; // NaN lands on the bottom
    t = t < 32767.0 ? t : 32767.0;
    t = t < 0.0 ? t - 1.0 : t;
    return static_cast<SInt16>(static_cast<SInt32>(t));
}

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

} // namespace

void Float32ToInt16(const void* src, void* dst, UInt32 count, Float64 k)
{
    const auto* in = static_cast<const unsigned char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    const Constants c{_mm256_set1_pd(k),       _mm256_set1_pd(0.5), _mm256_set1_pd(-32767.5),
                      _mm256_set1_pd(32767.0), _mm256_setzero_pd(), _mm256_set1_pd(-1.0)};
    UInt32 i = 0;
    for (; i + 16 <= count; i += 16) {
        Eight(in + size_t(i) * 4, out + size_t(i) * 2, c);
        Eight(in + size_t(i) * 4 + 32, out + size_t(i) * 2 + 16, c);
    }
    for (; i + 8 <= count; i += 8)
        Eight(in + size_t(i) * 4, out + size_t(i) * 2, c);
    for (; i < count; ++i) {
        float x;
        std::memcpy(&x, in + size_t(i) * 4, 4);
        const SInt16 r = One(x, k);
        std::memcpy(out + size_t(i) * 2, &r, 2);
    }
    _mm256_zeroupper();
}

} // namespace PCMKernelsL5
