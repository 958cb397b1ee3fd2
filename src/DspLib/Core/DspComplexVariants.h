// Level variants and kernels of the magnitude and phase of split complex
// vectors, the two-sided threshold and the division of a constant by a
// vector, and the kernels for other element types that the same per-level
// objects carry: magnitudes of other layouts, sums of double, 16-bit and
// complex vectors, integer and floating-point divisions (the thresholds of
// other types are declared in DspLib/Variants/DspThresholdVariants.h).
//
// A variant checks its arguments (pointers, then the length, then the
// others) and writes nothing when a check fails. Kernels check nothing: they
// take valid pointers and a count of at least 1. Complex elements are
// interleaved, real part first, and a count of them counts each once.
// Suffixes name the level a routine serves: `_L1` the level-1 routines (the
// sums serve levels 1 to 4), `_L3` levels 2 and 3 (built with the level-2
// flags), `_L4`, `_L5` and `_L6` their own level.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"

typedef DspStatus (*DspMagnitudeF64Fn)(const double* re, const double* im, double* dst, int32_t len);
typedef DspStatus (*DspSplitF32Fn)(const float* re, const float* im, float* dst, int32_t len);
typedef DspStatus (*DspThresholdLowHighFn)(const float* src, float* dst, int32_t len, float lowLevel,
                                           float lowValue, float highLevel, float highValue);
typedef DspStatus (*DspDivConstByVectorFn)(const float* src, float c, float* dst, int32_t len);

#define TVX_DSP_DECLARE_COMPLEX(L)                                                                        \
    DspStatus dspMagnitude_f64_##L(const double* re, const double* im, double* dst, int32_t len);        \
    DspStatus dspMagnitude_f32_##L(const float* re, const float* im, float* dst, int32_t len);           \
    DspStatus dspPhase_f32_##L(const float* re, const float* im, float* dst, int32_t len);               \
    DspStatus dspThresholdLowHigh_f32_##L(const float* src, float* dst, int32_t len, float lowLevel,     \
                                          float lowValue, float highLevel, float highValue);             \
    DspStatus dspDivConstByVector_f32_##L(const float* src, float c, float* dst, int32_t len);

// Kernels of the magnitude (levels 1 to 4) and of the magnitudes of other
// layouts; sf scales a result by 2^-sf.
#define TVX_DSP_DECLARE_MAGNITUDE_KERNELS(L)                                                                \
    void dspMagnitudeKernel_f32_##L(const float* re, const float* im, float* dst, int32_t len);           \
    void dspMagnitudeKernel_f64_##L(const double* re, const double* im, double* dst, int32_t len);        \
    void dspMagnitudeKernel_c32_##L(const float* src, float* dst, int32_t len);                           \
    void dspMagnitudeKernel_c64_##L(const double* src, double* dst, int32_t len);                         \
    void dspMagnitudeKernel_cs16f32_##L(const int16_t* src, float* dst, int32_t len);                     \
    void dspMagnitudeKernelScaled_cs16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t sf);    \
    void dspMagnitudeKernelScaled_s16_##L(const int16_t* re, const int16_t* im, int16_t* dst, int32_t len, \
                                          int32_t sf);                                                    \
    void dspMagnitudeKernelScaled_cs32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t sf);

// Phase kernels of levels 1 to 6: split and interleaved input.
#define TVX_DSP_DECLARE_PHASE_KERNELS(L)                                                        \
    void dspPhaseKernel_f32_##L(const float* re, const float* im, float* dst, int32_t len);    \
    void dspPhaseKernel_c32_##L(const float* src, float* dst, int32_t len);

// Integer division kernels: two sources give dst[i] = src2[i] / src1[i]
// (src1 holds the divisors), scaled by 2^-scale, rounded by the current
// rounding mode (to nearest, ties to even, by default) and saturated; a
// non-zero result reports a zero divisor. The constant-divisor kernels take
// a non-zero constant and report nothing. cs16 elements are pairs of int16.
#define TVX_DSP_DECLARE_INT_DIVISION_KERNELS(L)                                                                  \
    int32_t dspDivScaledKernel_s16_##L(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,     \
                                       int32_t scale);                                                         \
    int32_t dspDivScaledKernel_cs16_##L(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,    \
                                        int32_t scale);                                                        \
    int32_t dspDivScaledKernel_u8_##L(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t len,      \
                                      int32_t scale);                                                          \
    void dspDivConstScaledKernel_s16_##L(const int16_t* src, int32_t value, int16_t* dst, int32_t len,          \
                                         int32_t scale);                                                       \
    void dspDivConstScaledKernel_cs16_##L(const int16_t* src, int32_t value, int16_t* dst, int32_t len,         \
                                          int32_t scale);                                                      \
    int32_t dspDivConstByVectorKernel_u16_##L(const uint16_t* src, int32_t value, uint16_t* dst, int32_t len);

#define TVX_DSP_DECLARE_WIDE_DIVISION_KERNELS(L)                                                                 \
    int32_t dspDivScaledKernel_s32_##L(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len,     \
                                       int32_t scale);                                                         \
    int32_t dspDivScaledKernel_s32s16_##L(const int16_t* src1, const int32_t* src2, int16_t* dst, int32_t len,  \
                                          int32_t scale);                                                      \
    int32_t dspDivKernel_f64_##L(const double* src1, const double* src2, double* dst, int32_t len);             \
    int32_t dspDivKernel_c32_##L(const float* src1, const float* src2, float* dst, int32_t len);                \
    int32_t dspDivKernel_c64_##L(const double* src1, const double* src2, double* dst, int32_t len);

extern "C" {

TVX_DSP_DECLARE_COMPLEX(L0)
TVX_DSP_DECLARE_COMPLEX(L1)
TVX_DSP_DECLARE_COMPLEX(L3)
TVX_DSP_DECLARE_COMPLEX(L4)
TVX_DSP_DECLARE_COMPLEX(L5)
TVX_DSP_DECLARE_COMPLEX(L6)

TVX_DSP_DECLARE_MAGNITUDE_KERNELS(L1)
TVX_DSP_DECLARE_MAGNITUDE_KERNELS(L3)
TVX_DSP_DECLARE_MAGNITUDE_KERNELS(L4)

TVX_DSP_DECLARE_PHASE_KERNELS(L1)
TVX_DSP_DECLARE_PHASE_KERNELS(L3)
TVX_DSP_DECLARE_PHASE_KERNELS(L4)
TVX_DSP_DECLARE_PHASE_KERNELS(L5)
TVX_DSP_DECLARE_PHASE_KERNELS(L6)

// dst[i] = *c / src[i]; non-zero when a divisor was zero. (_L1 and _L4 are
// declared with the division kernels in DspStatsVariants.h.)
int32_t dspDivConstByVectorKernel_f32_L3(const float* src, const float* c, float* dst, int32_t len);
int32_t dspDivConstByVectorKernel_f32_L5(const float* src, const float* c, float* dst, int32_t len);
int32_t dspDivConstByVectorKernel_f32_L6(const float* src, const float* c, float* dst, int32_t len);

// Sums of other element types (levels 1 to 4). Results are doubles; the
// complex sums write the real sum, then the imaginary sum. The 16-bit sums
// are exact.
void dspSumKernel_f64_L1(const double* src, int32_t len, double* dst);
void dspSumKernel_s16_L1(const int16_t* src, double* dst, int32_t len);
void dspSumKernel_cs16_L1(const int16_t* src, double* dst, int32_t len);
void dspSumBlocked_c32_L1(const float* src, int32_t len, double* dst);
void dspSumWide_c32_L1(const float* src, int32_t len, double* dst);
void dspSumKernel_c64_L1(const double* src, int32_t len, double* dst);
// x * 2^-scale clamped to the 32-bit range and converted by the current
// rounding mode; a NaN gives -2147483648.
int32_t dspScaleRoundSat_f64s32_L1(const double* value, int32_t scale);
void dspScaleRoundSat_c64cs32_L1(const double* value, int32_t* dst, int32_t scale);

TVX_DSP_DECLARE_INT_DIVISION_KERNELS(L3)
TVX_DSP_DECLARE_INT_DIVISION_KERNELS(L5)
TVX_DSP_DECLARE_INT_DIVISION_KERNELS(L6)
void dspDivConstScaledKernel_u8_L3(const uint8_t* src, int32_t value, uint8_t* dst, int32_t len, int32_t scale);
void dspDivConstScaledKernel_u8_L5(const uint8_t* src, int32_t value, uint8_t* dst, int32_t len, int32_t scale);
TVX_DSP_DECLARE_WIDE_DIVISION_KERNELS(L5)
TVX_DSP_DECLARE_WIDE_DIVISION_KERNELS(L6)

}  // extern "C"
