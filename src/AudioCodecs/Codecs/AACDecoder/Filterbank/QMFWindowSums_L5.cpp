// The QMF banks' windowed sums, eight values at a time.
#include "AudioCodecs/Codecs/AACDecoder/Filterbank/QMFWindowSums.h"

#include <immintrin.h>

namespace qmf_l5 {

void AnalysisWindowSum(const float* x, const float* w, float* u, uint32_t bands)
{
    const uint32_t stride = 2 * bands;
    for (uint32_t n = 0; n < stride; n += 8) {
        __m256 acc = _mm256_mul_ps(_mm256_loadu_ps(x + n), _mm256_loadu_ps(w + n));
        for (uint32_t j = 1; j < 5; ++j)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(x + n + stride * j),
                                                   _mm256_loadu_ps(w + n + stride * j)));
        _mm256_storeu_ps(u + n, acc);
    }
    _mm256_zeroupper();
}

void SynthesisWindowSum(const float* V, const float* w, float* out, uint32_t bands)
{
    const uint32_t B = bands;
    for (uint32_t m = 0; m < B; m += 8) {
        __m256 acc = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(V + m), _mm256_loadu_ps(w + m)),
                                   _mm256_mul_ps(_mm256_loadu_ps(V + 3 * B + m), _mm256_loadu_ps(w + B + m)));
        for (uint32_t j = 1; j < 5; ++j) {
            const __m256 pair =
                _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(V + 4 * B * j + m), _mm256_loadu_ps(w + 2 * B * j + m)),
                              _mm256_mul_ps(_mm256_loadu_ps(V + 4 * B * j + 3 * B + m),
                                            _mm256_loadu_ps(w + 2 * B * j + B + m)));
            acc = _mm256_add_ps(acc, pair);
        }
        _mm256_storeu_ps(out + m, acc);
    }
    _mm256_zeroupper();
}

void SynthesisRotate(const float* eRe, const float* eIm, const float* c, const float* s, float* v, uint32_t bands)
{
    for (uint32_t half = 0; half < 2; ++half) {
        const float* ch = c + half * bands;
        const float* sh = s + half * bands;
        float* dst = v + half * bands;
        for (uint32_t i = 0; i < bands; i += 8)
            _mm256_storeu_ps(dst + i, _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(eRe + i), _mm256_loadu_ps(ch + i)),
                                                    _mm256_mul_ps(_mm256_loadu_ps(eIm + i), _mm256_loadu_ps(sh + i))));
    }
    _mm256_zeroupper();
}

} // namespace qmf_l5
