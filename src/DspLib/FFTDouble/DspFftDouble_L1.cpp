// Level 1 of the double-precision split FFT: paired codelets, the
// out-of-place in-cache kernel, the leaf kernel and the scaling pass.
#define TVX_FFTD_NS tvx_fftd_L1
#define TVX_FFTD_LEVEL_NUMBER 1
#define TVX_FFTD_LEVEL1_PLAN 1
#define TVX_FFTD_CAT2(a, b) a##b
#define TVX_FFTD_CAT(a, b) TVX_FFTD_CAT2(a, b)
#define TVX_FFTD_FN(base) TVX_FFTD_CAT(base, _L1)

#include <cstring>
#include "DspLib/Core/DspBank2Variants.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"

extern "C" {

// Every element is multiplied once by the factor, low to high: fewer than 5
// one at a time; else an element is peeled when the data is 8- but not
// 16-byte aligned, groups of four follow as two vector products (unaligned
// halves when the data is not even 8-byte aligned), then the rest one by one.
void dspMulConstInPlaceKernel_f64_L1(double factor, double* data, int32_t length) {
    if (length < 5) {
        for (int32_t i = 0; i < length; ++i) data[i] *= factor;
        return;
    }
    const __m128d f = _mm_set1_pd(factor);
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    int64_t n = length;
    if (address % 8 == 0 && address % 16 != 0) {
        data[0] *= factor;
        ++data;
        --n;
    }
    const int64_t groups = n & ~int64_t(3);
    // Long planes stream through without displacing the cache.
    if (groups > 131072) {
        for (int64_t i = 0; i < groups; i += 4) {
            _mm_prefetch(reinterpret_cast<const char*>(data + i + 4), _MM_HINT_NTA);
            _mm_storeu_pd(data + i, _mm_mul_pd(_mm_loadu_pd(data + i), f));
            _mm_storeu_pd(data + i + 2, _mm_mul_pd(_mm_loadu_pd(data + i + 2), f));
        }
    } else if (reinterpret_cast<uintptr_t>(data) % 16 == 0) {
        for (int64_t i = 0; i < groups; i += 4) {
            _mm_store_pd(data + i, _mm_mul_pd(_mm_load_pd(data + i), f));
            _mm_store_pd(data + i + 2, _mm_mul_pd(_mm_load_pd(data + i + 2), f));
        }
    } else {
        for (int64_t i = 0; i < groups; i += 4) {
            _mm_storeu_pd(data + i, _mm_mul_pd(_mm_loadu_pd(data + i), f));
            _mm_storeu_pd(data + i + 2, _mm_mul_pd(_mm_loadu_pd(data + i + 2), f));
        }
    }
    for (int64_t i = groups; i < n; ++i) data[i] *= factor;
}

DspStatus dspMulConstInPlace_f64_L1(double factor, double* data, int32_t length) {
    if (!data) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    if (factor == 1.0) return kDspOk;
    if (factor == 0.0) return dspZero_f64_L1(data, length);
    dspMulConstInPlaceKernel_f64_L1(factor, data, length);
    return kDspOk;
}

}  // extern "C"

#include "DspLib/FFTDouble/DspFftPairedLevel.inc"
#include "DspLib/FFTDouble/DspFftInterleavedPaired.inc"
