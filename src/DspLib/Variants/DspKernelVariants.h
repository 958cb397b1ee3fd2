// Kernels of other element types that the level-1, level-2/3 and level-4
// objects carry beside their float kernels: scaled integer and
// floating-point squares, floating-point and integer dot products, the four
// direct cross-correlation kinds for complex, double and 16-bit data, the
// double direct convolution and small cyclic convolutions. No operation
// calls them.
//
// Kernels check nothing beyond their counts: a count below 1 reads and
// writes nothing. Complex elements are interleaved, real part first, and a
// count of them counts each once. Suffixes name the level a copy serves:
// `_L1` level 1, `_L3` levels 2 and 3 (built with the level-2 flags), `_L4`
// level 4.
#pragma once

#include <cstdint>

// Squares (levels 1 and 4). The scaled integer squares round x^2 * 2^-s to
// the nearest integer, ties to even, and saturate to the element type.
#define TVX_DSP_DECLARE_SQUARE_VARIANTS(L)                                                                  \
    void dspSquareScaledKernel_u8_##L(const uint8_t* src, uint8_t* dst, int32_t len, int32_t scaleFactor);  \
    void dspSquareScaledKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t scaleFactor); \
    void dspSquareScaledKernel_u16_##L(const uint16_t* src, uint16_t* dst, int32_t len,                     \
                                       int32_t scaleFactor);                                                \
    void dspSquareScaledKernel_cs16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t scaleFactor); \
    void dspSquareKernel_f64_##L(const double* src, double* dst, int32_t len);                             \
    void dspSquareKernel_c32_##L(const float* src, float* dst, int32_t len);                               \
    void dspSquareKernel_c64_##L(const double* src, double* dst, int32_t len);

// Dot products (level 1): the sum of src1[i] * src2[i] without conjugation,
// written to dst[0]. The scaled kernels multiply the double sum by *factor
// and convert it to 32 bits, rounding to nearest even and saturating.
#define TVX_DSP_DECLARE_DOT_VARIANTS(L)                                                                       \
    void dspDotProduct_f32c32_##L(const float* src1, const float* src2, int64_t count, float* dst);          \
    void dspDotProduct_c32_##L(const float* src1, const float* src2, int64_t count, float* dst);             \
    void dspDotProduct_f64_##L(const double* src1, const double* src2, int64_t count, double* dst);          \
    void dspDotProduct_f64c64_##L(const double* src1, const double* src2, int64_t count, double* dst);       \
    void dspDotProduct_c64_##L(const double* src1, const double* src2, int64_t count, double* dst);          \
    void dspDotProductScaled_s32_##L(const int32_t* src1, const int32_t* src2, int64_t count, int32_t* dst,  \
                                     const double* factor);                                                  \
    void dspDotProductScaled_s32cs32_##L(const int32_t* src1, const int32_t* src2, int64_t count,            \
                                         int32_t* dst, const double* factor);                                \
    void dspDotProductScaled_cs32_##L(const int32_t* src1, const int32_t* src2, int64_t count, int32_t* dst, \
                                      const double* factor);                                                 \
    void dspDotProductScaled_s16s32_##L(const int16_t* src1, const int32_t* src2, int64_t count,             \
                                        int32_t* dst, const double* factor);                                 \
    void dspDotProduct_s16s64_##L(const int16_t* src1, const int16_t* src2, int64_t count, int64_t* dst);    \
    void dspDotProduct_s16cs16cs64_##L(const int16_t* src1, const int16_t* src2, int64_t count,              \
                                       int64_t* dst);                                                        \
    void dspDotProduct_cs16cs64_##L(const int16_t* src1, const int16_t* src2, int64_t count, int64_t* dst);  \
    void dspDotProductUnaligned_s16s64_##L(const int16_t* src1, const int16_t* src2, int64_t count,          \
                                           int64_t* dst);

// The four direct cross-correlation kinds of one element type T with
// results of type R (levels 1, 2-3 and 4), product p(u, v) = u * conj(v):
//   Full:           dst[j]  = sum_{k<len} p(src1[j + k], src2[k])
//   FullReverse:    dst[j]  = sum_{k<len} p(src2[k], src1[k - j])
//   Partial:        dst[j]  = sum_{k<len-j} p(src1[j + k], src2[k])
//   PartialReverse: dst[-j] = sum_{k<len-j} p(src2[k], src1[k + j])
// for j from 0 to dstLen - 1; the outputs are cleared, then accumulated.
#define TVX_DSP_DECLARE_CORRELATE_KIND(L, TY, T, R)                                                         \
    void dspCrossCorrelateDirectFull_##TY##_##L(const T* src1, const T* src2, int64_t len, R* dst,         \
                                                int32_t dstLen);                                           \
    void dspCrossCorrelateDirectFullReverse_##TY##_##L(const T* src1, const T* src2, int64_t len, R* dst,  \
                                                       int32_t dstLen);                                    \
    void dspCrossCorrelateDirectPartial_##TY##_##L(const T* src1, const T* src2, int64_t len, R* dst,      \
                                                   int32_t dstLen);                                        \
    void dspCrossCorrelateDirectPartialReverse_##TY##_##L(const T* src1, const T* src2, int64_t len,       \
                                                          R* dst, int32_t dstLen);

// Correlations and convolutions (levels 1, 2-3 and 4). The double direct
// convolution adds the full linear convolution of src1 and src2 into dst;
// the cyclic convolutions compute dst[k] = sum_j a[j] * x[(k - j) mod N].
#define TVX_DSP_DECLARE_CONVOLVE_VARIANTS(L)                                                                \
    TVX_DSP_DECLARE_CORRELATE_KIND(L, c32, float, float)                                                    \
    TVX_DSP_DECLARE_CORRELATE_KIND(L, f64, double, double)                                                  \
    TVX_DSP_DECLARE_CORRELATE_KIND(L, c64, double, double)                                                  \
    TVX_DSP_DECLARE_CORRELATE_KIND(L, s16f32, int16_t, float)                                               \
    void dspConvolveDirect_f64_##L(const double* src1, int64_t len1, const double* src2, int64_t len2,      \
                                   double* dst);                                                            \
    void dspCyclicConvolve8_f32_##L(const float* a, const float* x, float* dst);                            \
    void dspCyclicConvolve4_f32c32_##L(const float* a, const float* z, float* dst);                         \
    void dspCyclicConvolve8Scaled_s16_##L(const int16_t* a, const int16_t* x, int16_t* dst, int32_t shift);

TVX_DSP_DECLARE_SQUARE_VARIANTS(L1)
TVX_DSP_DECLARE_SQUARE_VARIANTS(L4)
TVX_DSP_DECLARE_DOT_VARIANTS(L1)
TVX_DSP_DECLARE_CONVOLVE_VARIANTS(L1)
TVX_DSP_DECLARE_CONVOLVE_VARIANTS(L3)
TVX_DSP_DECLARE_CONVOLVE_VARIANTS(L4)
