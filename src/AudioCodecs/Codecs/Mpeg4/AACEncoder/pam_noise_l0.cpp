// The band-noise kernel at the SSE2 level: the squared error of the
// dequantised lines against their magnitudes, four partial sums (one per
// lane) added at the end.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_noise.h"

#include <emmintrin.h>

#include <algorithm>

namespace aacenc_l0 {

float BandNoise(const float* absSpec, const uint32_t* quant, const float* pow43, float gain, int32_t count)
{
    const __m128 g = _mm_set1_ps(gain);
    __m128 sum = _mm_setzero_ps();
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        // The table lookups are scalar; the arithmetic runs on the four lanes.
        const __m128 q = _mm_setr_ps(pow43[std::min(quant[k], kPamNoiseMaxQuant)],
                                     pow43[std::min(quant[k + 1], kPamNoiseMaxQuant)],
                                     pow43[std::min(quant[k + 2], kPamNoiseMaxQuant)],
                                     pow43[std::min(quant[k + 3], kPamNoiseMaxQuant)]);
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(absSpec + k), _mm_mul_ps(g, q));
        sum = _mm_add_ps(sum, _mm_mul_ps(d, d));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    // Lines past the last whole vector go into the first lane.
    for (; k < count; ++k) {
        const float d = absSpec[k] - gain * pow43[std::min(quant[k], kPamNoiseMaxQuant)];
        lanes[0] += d * d;
    }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

} // namespace aacenc_l0
