// Element-wise divides of the level-1, level-2/3 and level-4 objects for
// other element types: dst[i] = src2[i] / src1[i] (the second operand over
// the first) for doubles and complex data, and scaled integer divides that
// round src2[i] / src1[i] * 2^-scaleFactor to an integer and saturate it.
// No operation calls them.
//
// Each returns a zero-divisor indication (0 when no divisor was zero,
// nonzero otherwise) except the constant divides, which return nothing. A
// count below 1 reads and writes nothing and returns 0. Scale factors beyond
// the ranges in which the results can change are clamped, so that the
// results stay the saturated or zero values. Integer results are converted
// with the caller's rounding mode (nearest even unless it was changed).
#pragma once

#include <cstdint>
#include <xmmintrin.h>

// Levels 1 and 4.
#define TVX_DSP_DECLARE_DIVIDE_VARIANTS_14(L)                                                                   \
    int32_t dspDiv_f64_##L(const double* src1, const double* src2, double* dst, int32_t len);                  \
    int32_t dspDiv_c32_##L(const float* src1, const float* src2, float* dst, int32_t len);                     \
    void dspDivKernel_c32_##L(__m128 div01, __m128 div23, __m128 num01, __m128 num23, __m128 two, __m128 nan,   \
                              __m128* re, __m128* im, int32_t* indication);                                     \
    int32_t dspDiv_c64_##L(const double* src1, const double* src2, double* dst, int32_t len);                  \
    int32_t dspDivScaled_s16_##L(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,          \
                                 int32_t scaleFactor);                                                         \
    int32_t dspDivScaled_u8_##L(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t len,           \
                                int32_t scaleFactor);                                                          \
    int32_t dspDivConstByVector_u16_##L(const uint16_t* src, uint16_t value, uint16_t* dst, int32_t len);      \
    int32_t dspDivScaled_s32_##L(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len,          \
                                 int32_t scaleFactor);                                                         \
    int32_t dspDivScaled_s32s16_##L(const int16_t* src1, const int32_t* src2, int16_t* dst, int32_t len,       \
                                    int32_t scaleFactor);                                                      \
    int32_t dspDivScaled_cs16_##L(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,         \
                                  int32_t scaleFactor);                                                        \
    void dspDivConstScaled_cs16_##L(const int16_t* src, uint32_t value, int16_t* dst, int32_t len,             \
                                    int32_t scaleFactor);                                                      \
    void dspDivConstScaled_s16_##L(const int16_t* src, int16_t value, int16_t* dst, int32_t len,               \
                                   int32_t scaleFactor);                                                       \
    void dspDivConstScaled_u8_##L(const uint8_t* src, uint8_t value, uint8_t* dst, int32_t len,                \
                                  int32_t scaleFactor);

// Levels 2 and 3.
#define TVX_DSP_DECLARE_DIVIDE_VARIANTS_3(L)                                                                    \
    int32_t dspDiv_f64_##L(const double* src1, const double* src2, double* dst, int32_t len);                  \
    int32_t dspDiv_c64_##L(const double* src1, const double* src2, double* dst, int32_t len);                  \
    int32_t dspDiv_c32_##L(const float* src1, const float* src2, float* dst, int32_t len);                     \
    int32_t dspDivScaled_s32_##L(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len,          \
                                 int32_t scaleFactor);                                                         \
    int32_t dspDivScaled_s32s16_##L(const int16_t* src1, const int32_t* src2, int16_t* dst, int32_t len,       \
                                    int32_t scaleFactor);

TVX_DSP_DECLARE_DIVIDE_VARIANTS_14(L1)
TVX_DSP_DECLARE_DIVIDE_VARIANTS_14(L4)
TVX_DSP_DECLARE_DIVIDE_VARIANTS_3(L3)
