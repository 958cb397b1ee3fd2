// Conversion kernels of the level-1, level-2/3 (`_L3`), level-4 and level-5
// conversion objects that no operation calls: scaled float and double to
// narrow integer conversions (a caller-chosen rounding, a second level-1
// implementation with a correction pass, and halves away from zero), the
// rounding 64-to-32-bit integer narrowing, and half precision (IEEE 754
// binary16) to and from float and 16-bit integers.
//
// Every kernel checks nothing beyond its count: a count below 1 reads and
// writes nothing. A scale factor s multiplies each value by 2^-s before it
// is rounded. roundMode 0 truncates toward zero, any other value rounds to
// nearest with ties to even.
//
// The kernels with a correction pass (dspConvertScaled_* other than f32u16,
// dspConvertScaledB_*) read the source again after the destination is
// written: source and destination must not overlap (asserted in debug
// builds). The other kernels accept the same array as source and destination
// only where both elements have the same size.
#pragma once

#include <cstdint>

extern "C" {

// Scaled conversions with a caller-chosen rounding, under a forced
// round-to-nearest where asked; NaN sources give 0. The MXCSR is written
// back (the caller's value with DAZ cleared) only when its rounding field or
// invalid flag changed during the call. Levels 1, 4 and 5; no level-5
// double kernel.
#define TVX_DSP_DECLARE_CONVERT_SCALED_F32(L)                                                               \
    void dspConvertScaled_f32s8_##L(const float* src, int8_t* dst, int32_t len, int32_t roundMode,         \
                                    int32_t scaleFactor);                                                  \
    void dspConvertScaled_f32u8_##L(const float* src, uint8_t* dst, int32_t len, int32_t roundMode,        \
                                    int32_t scaleFactor);                                                  \
    void dspConvertScaled_f32s16_##L(const float* src, int16_t* dst, int32_t len, int32_t roundMode,       \
                                     int32_t scaleFactor);                                                 \
    void dspConvertScaled_f32u16_##L(const float* src, uint16_t* dst, int32_t len, int32_t roundMode,      \
                                     int32_t scaleFactor);

// Halves away from zero (levels 1, 2-3, 4 and 5), exact whatever the
// caller's rounding mode; the MXCSR is reloaded (DAZ cleared) only when the
// call raised the invalid flag. The 64-bit integer kernel shifts right by s
// with rounding (s of 0 or less: no shift; above 63: 63) and saturates.
#define TVX_DSP_DECLARE_CONVERT_HALF_AWAY(L)                                                                \
    void dspConvertScaledHalfAway_f32s8_##L(const float* src, int8_t* dst, int32_t len, int32_t scaleFactor); \
    void dspConvertScaledHalfAway_f32u8_##L(const float* src, uint8_t* dst, int32_t len,                  \
                                            int32_t scaleFactor);                                          \
    void dspConvertScaledHalfAway_f32s16_##L(const float* src, int16_t* dst, int32_t len,                 \
                                             int32_t scaleFactor);                                         \
    void dspConvertScaledHalfAway_f32u16_##L(const float* src, uint16_t* dst, int32_t len,                \
                                             int32_t scaleFactor);                                         \
    void dspConvertScaledHalfAway_f64s32_##L(const double* src, int32_t* dst, int32_t len,                \
                                             int32_t scaleFactor);                                         \
    void dspConvertScaledHalfAway_s64s32_##L(const int64_t* src, int32_t* dst, int32_t len,               \
                                             int32_t scaleFactor);

// Half precision (levels 1, 4 and 5). f16s16: NaN gives 0, infinities the
// 16-bit limits, other values v * 2^-s truncated or rounded in the current
// rounding mode and saturated (s above 16 gives 0 for every finite value).
// f16f32 widens exactly, quieting NaNs. f32f16 rounds to nearest even
// (NaN 0x7FFF, overflow to infinity) or truncates (NaN kept, overflow to
// 65504); its results below 2^-14 follow the processor's rounding and
// flush-to-zero settings. s16f16 rounds to nearest even or truncates.
#define TVX_DSP_DECLARE_CONVERT_HALF(L)                                                                      \
    void dspConvertScaled_f16s16_##L(const uint16_t* src, int16_t* dst, int32_t len, int32_t roundMode,     \
                                     int32_t scaleFactor);                                                  \
    void dspConvert_f16f32_##L(const uint16_t* src, float* dst, int32_t len);                               \
    void dspConvertRounded_f32f16_##L(const float* src, uint16_t* dst, int32_t len, int32_t roundMode);     \
    void dspConvertRounded_s16f16_##L(const int16_t* src, uint16_t* dst, int32_t len, int32_t roundMode);

TVX_DSP_DECLARE_CONVERT_SCALED_F32(L1)
TVX_DSP_DECLARE_CONVERT_SCALED_F32(L4)
TVX_DSP_DECLARE_CONVERT_SCALED_F32(L5)
void dspConvertScaled_f64s32_L1(const double* src, int32_t* dst, int32_t len, int32_t roundMode,
                                int32_t scaleFactor);
void dspConvertScaled_f64s32_L4(const double* src, int32_t* dst, int32_t len, int32_t roundMode,
                                int32_t scaleFactor);

// The level-1 second implementation: the factor is built from exponent bits
// (exact over the type's exponent range, 0 above it, infinity below), the
// main pass leaves out-of-range and NaN lanes to a correction pass that runs
// only when the pass raised the invalid flag. The rounding field and the
// invalid flag are as at entry on return; a write back clears DAZ.
void dspConvertScaledB_f32s8_L1(const float* src, int8_t* dst, int32_t len, int32_t roundMode,
                                int32_t scaleFactor);
void dspConvertScaledB_f32u8_L1(const float* src, uint8_t* dst, int32_t len, int32_t roundMode,
                                int32_t scaleFactor);
void dspConvertScaledB_f32s16_L1(const float* src, int16_t* dst, int32_t len, int32_t roundMode,
                                 int32_t scaleFactor);
void dspConvertScaledB_f32u16_L1(const float* src, uint16_t* dst, int32_t len, int32_t roundMode,
                                 int32_t scaleFactor);
void dspConvertScaledB_f64s32_L1(const double* src, int32_t* dst, int32_t len, int32_t roundMode,
                                 int32_t scaleFactor);

TVX_DSP_DECLARE_CONVERT_HALF_AWAY(L1)
TVX_DSP_DECLARE_CONVERT_HALF_AWAY(L3)
TVX_DSP_DECLARE_CONVERT_HALF_AWAY(L4)
TVX_DSP_DECLARE_CONVERT_HALF_AWAY(L5)

TVX_DSP_DECLARE_CONVERT_HALF(L1)
TVX_DSP_DECLARE_CONVERT_HALF(L4)
TVX_DSP_DECLARE_CONVERT_HALF(L5)

}  // extern "C"
