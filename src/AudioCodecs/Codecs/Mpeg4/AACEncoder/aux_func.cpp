#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aux_func.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "aux_func";
constexpr float kDbToBits = 0.1660964f; // log2(10) / 20
constexpr float kLineCap = 1e9f;

ErrorRecord* CheckArguments(const float* threshold, int32_t width)
{
    if (!(*threshold > 1.1754944e-38f))
        return CreateErrorRecord(kSource, __LINE__, nullptr, " threshold <= FLT_MIN");
    if (width < 1)
        return CreateErrorRecord(kSource, __LINE__, nullptr, " zero sfb width");
    return nullptr;
}

// The double-precision product over the lines above the noise.
float PlainEntropy(const float* lines, float threshold, int32_t width)
{
    const double k = double(float(width) / threshold);
    double product = 1.0;
    int32_t count = 0;
    for (int32_t i = 0; i < width; ++i) {
        const double e = double(lines[i]) * double(lines[i]) * k;
        if (e > 1.0) {
            product = std::min(product, 1e290) * std::min(e, double(kLineCap));
            count += 1;
        }
    }
    const float p = float(product);
    return FastDb(&p) * kDbToBits + float(count);
}

} // namespace

namespace aacenc_l0 {

// Four lanes in single precision; each line's ratio is capped as in the
// plain form so that both forms agree to the conversion's resolution.
float VectorEntropy(const float* lines, float threshold, int32_t width)
{
    const float k = float(width) / threshold;
    const __m128 kv = _mm_set1_ps(k), one = _mm_set1_ps(1.0f), cap = _mm_set1_ps(kLineCap),
                 laneCap = _mm_set1_ps(1e38f);
    __m128 prod = one;
    __m128i count = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= width; i += 4) {
        const __m128 x = _mm_loadu_ps(lines + i);
        const __m128 e = _mm_mul_ps(_mm_mul_ps(x, x), kv);
        // A NaN ratio counts as 1 (the second operand of max).
        const __m128 f = _mm_min_ps(_mm_max_ps(e, one), cap);
        prod = _mm_mul_ps(f, _mm_min_ps(laneCap, prod));
        count = _mm_sub_epi32(count, _mm_castps_si128(_mm_cmpgt_ps(e, one)));
    }
    alignas(16) float lanes[4];
    alignas(16) int32_t counts[4];
    _mm_store_ps(lanes, prod);
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), count);
    float product = lanes[0] * lanes[1] * lanes[2] * lanes[3];
    int32_t n = counts[0] + counts[1] + counts[2] + counts[3];
    for (; i < width; ++i) {
        const float e = lines[i] * lines[i] * k;
        if (e > 1.0f) {
            product *= std::min(e, kLineCap);
            n += 1;
        }
    }
    return FastDb(&product) * kDbToBits + float(n);
}

} // namespace aacenc_l0

ErrorRecord* BandPerceptualEntropyPlain(const float* lines, const float* threshold, int32_t width, float* pe)
{
    if (ErrorRecord* e = CheckArguments(threshold, width))
        return e;
    *pe = PlainEntropy(lines, *threshold, width);
    return nullptr;
}

ErrorRecord* BandPerceptualEntropy(const float* lines, const float* threshold, int32_t width, float* pe)
{
    if (!UseEncoderVectorKernels())
        return BandPerceptualEntropyPlain(lines, threshold, width, pe);
    if (ErrorRecord* e = CheckArguments(threshold, width))
        return e;
    float v = aacenc_l0::VectorEntropy(lines, *threshold, width);
    if (!std::isfinite(v))
        v = PlainEntropy(lines, *threshold, width);
    *pe = v;
    return nullptr;
}
