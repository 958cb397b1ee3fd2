// Float to 16-bit on SSE2: two doubles per register, eight samples per pass.
#include "OvServices/AudioConverter/PCMKernelLevels.h"

#include <emmintrin.h>

#include <cstddef>

namespace PCMKernelsL0 {
namespace {

struct Constants {
    __m128d k, half, bottom, top, zero, minusOne;
};

// Two samples (widened) to two 32-bit results in the low lanes.
inline __m128i Two(__m128d x, const Constants& c)
{
    __m128d y = _mm_add_pd(_mm_mul_pd(x, c.k), c.half);
    y = _mm_max_pd(y, c.bottom); // the second operand for NaN
    y = _mm_min_pd(y, c.top);
    y = _mm_add_pd(y, _mm_and_pd(_mm_cmplt_pd(y, c.zero), c.minusOne));
    return _mm_cvttpd_epi32(y);
}

inline __m128i Four(const unsigned char* p, const Constants& c)
{
    const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    return _mm_unpacklo_epi64(Two(_mm_cvtps_pd(x), c), Two(_mm_cvtps_pd(_mm_movehl_ps(x, x)), c));
}

} // namespace

void Float32ToInt16(const void* src, void* dst, UInt32 count, Float64 k)
{
    const auto* in = static_cast<const unsigned char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    const Constants c{_mm_set1_pd(k),       _mm_set1_pd(0.5),     _mm_set1_pd(-32767.5),
                      _mm_set1_pd(32767.0), _mm_setzero_pd(),     _mm_set1_pd(-1.0)};
    UInt32 i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i lo = Four(in + size_t(i) * 4, c);
        const __m128i hi = Four(in + size_t(i) * 4 + 16, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 2), _mm_packs_epi32(lo, hi));
    }
    PCMFloat32ToInt16Remainder(in, out, i, count, k);
}

} // namespace PCMKernelsL0
