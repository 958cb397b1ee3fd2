// Level variants and kernels of division, sums and dot products, extremes,
// thresholds, reordering and the float/integer conversions. A variant checks
// its own arguments (pointers, then counts, then other arguments) and writes
// nothing when a check fails; kernels check nothing, take a count of at least
// 1 and return no status.
//
// Suffixes name the lowest level a routine serves: the `_L1` kernels of the
// sums, the extremes and the maximum with index serve levels 1 to 4 (the
// minimum and maximum kernels levels 1 to 5); `_L3` serves levels 2 and 3 and
// is built with the level-2 flags, so that it runs on both.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"

#include <xmmintrin.h>

typedef DspStatus (*DspDivFn)(const float* divisors, const float* dividends, float* dst, int32_t len);
typedef DspStatus (*DspSumFn)(const float* src, int32_t len, float* sum, int32_t hint);
typedef DspStatus (*DspDotFn)(const float* src1, const float* src2, int32_t len, float* result);
typedef DspStatus (*DspExtremeFn)(const float* src, int32_t len, float* value);
typedef DspStatus (*DspMaxIndexFn)(const float* src, int32_t len, float* max, uint32_t* index);
typedef DspStatus (*DspThresholdInPlaceFn)(float* srcDst, int32_t len, float level, int32_t op);
typedef DspStatus (*DspThresholdFn)(const float* src, float* dst, int32_t len, float level, int32_t op);
typedef DspStatus (*DspDeinterleaveFn)(const float* src, int32_t channels, int32_t frames, float* const* dst);
typedef DspStatus (*DspReverseFn)(float* srcDst, int32_t len);
typedef DspStatus (*DspConvertScaledFn)(const float* src, int32_t* dst, int32_t len, int32_t roundMode,
                                        int32_t scale);
typedef DspStatus (*DspAddConstScaledFn)(const int32_t* src, int32_t val, int32_t* dst, int32_t len,
                                         int32_t scale);

// One-sided threshold codes.
enum : int32_t { kDspThresholdLessThan = 0, kDspThresholdGreaterThan = 4 };

#define TVX_DSP_DECLARE_STATS(L)                                                                            \
    DspStatus dspDiv_f32_##L(const float* divisors, const float* dividends, float* dst, int32_t len);     \
    DspStatus dspSum_f32_##L(const float* src, int32_t len, float* sum, int32_t hint);                    \
    DspStatus dspDotProduct_f32_##L(const float* src1, const float* src2, int32_t len, float* result);    \
    DspStatus dspMax_f32_##L(const float* src, int32_t len, float* max);                                  \
    DspStatus dspMin_f32_##L(const float* src, int32_t len, float* min);                                  \
    DspStatus dspMaxIndex_f32_##L(const float* src, int32_t len, float* max, uint32_t* index);            \
    DspStatus dspThresholdInPlace_f32_##L(float* srcDst, int32_t len, float level, int32_t op);           \
    DspStatus dspThreshold_f32_##L(const float* src, float* dst, int32_t len, float level, int32_t op);   \
    DspStatus dspDeinterleave_f32_##L(const float* src, int32_t channels, int32_t frames, float* const* dst); \
    DspStatus dspReverseInPlace_f32_##L(float* srcDst, int32_t len);                                      \
    DspStatus dspConvertScaled_f32s32_##L(const float* src, int32_t* dst, int32_t len, int32_t roundMode, \
                                          int32_t scale);                                                 \
    DspStatus dspAddConstScaled_s32_##L(const int32_t* src, int32_t val, int32_t* dst, int32_t len,       \
                                        int32_t scale);

// The reverse kernels (the 32-bit in-place one is the reverse operation's;
// no operation calls the others) and the two-sided selection of one level.
#define TVX_DSP_DECLARE_STATS_KERNELS(L)                                                                 \
    void dspReverseInPlaceKernel_u32_##L(uint32_t* srcDst, int64_t count);                              \
    void dspReverseInPlaceKernel_u16_##L(uint16_t* srcDst, int64_t count);                              \
    void dspReverseInPlaceKernel_u8_##L(uint8_t* srcDst, int64_t count);                                \
    void dspReverseKernel_u32_##L(const uint32_t* src, uint32_t* dst, int64_t count);                   \
    void dspReverseKernel_u16_##L(const uint16_t* src, uint16_t* dst, int64_t count);                   \
    void dspReverseKernel_u8_##L(const uint8_t* src, uint8_t* dst, int64_t count);                      \
    void dspThresholdLowHighKernel_f32_##L(const float* src, float* dst, int32_t len, const float* low, \
                                           const float* lowValue, const float* high, const float* highValue);

// The saturating, halving and shifting add-constant kernels of levels 1 to 5.
#define TVX_DSP_DECLARE_ADDCONST_KERNELS(L)                                                              \
    void dspAddConstSatKernel_s32_##L(const int32_t* src, int32_t val, int32_t* dst, int32_t len);      \
    void dspAddConstHalfKernel_s32_##L(const int32_t* src, int32_t val, int32_t* dst, int32_t len);     \
    void dspAddConstShiftRightKernel_s32_##L(const int32_t* src, int32_t val, int32_t* dst, int32_t len, \
                                             int32_t scale);                                            \
    void dspAddConstShiftLeftKernel_s32_##L(const int32_t* src, int32_t val, int32_t* dst, int32_t len, \
                                            int32_t count);

// Element-type conversions that no operation calls (two builds: _L1, _L4).
#define TVX_DSP_DECLARE_CONVERT_KERNELS(L)                                                             \
    void dspConvert_s8f32_##L(const int8_t* src, float* dst, int32_t count);                          \
    void dspConvert_u8f32_##L(const uint8_t* src, float* dst, int32_t count);                         \
    void dspConvert_s16f32_##L(const int16_t* src, float* dst, int32_t count);                        \
    void dspConvert_u16f32_##L(const uint16_t* src, float* dst, int32_t count);                       \
    void dspConvert_s32f64_##L(const int32_t* src, double* dst, int32_t count);                       \
    void dspConvert_s32f32_##L(const int32_t* src, float* dst, int32_t count);                        \
    void dspConvertHalfAway_f64s32_##L(const double* src, int32_t* dst, int32_t count, int32_t scale); \
    void dspConvertShiftRound_s64s32_##L(const int64_t* src, int32_t* dst, int32_t count, int32_t shift);

extern "C" {

TVX_DSP_DECLARE_STATS(L0)
TVX_DSP_DECLARE_STATS(L1)
TVX_DSP_DECLARE_STATS(L3)
TVX_DSP_DECLARE_STATS(L4)
TVX_DSP_DECLARE_STATS(L5)
TVX_DSP_DECLARE_STATS(L6)

TVX_DSP_DECLARE_STATS_KERNELS(L1)
TVX_DSP_DECLARE_STATS_KERNELS(L3)
TVX_DSP_DECLARE_STATS_KERNELS(L4)
TVX_DSP_DECLARE_STATS_KERNELS(L5)
TVX_DSP_DECLARE_STATS_KERNELS(L6)

TVX_DSP_DECLARE_ADDCONST_KERNELS(L1)
TVX_DSP_DECLARE_ADDCONST_KERNELS(L3)
TVX_DSP_DECLARE_ADDCONST_KERNELS(L4)
TVX_DSP_DECLARE_ADDCONST_KERNELS(L5)

TVX_DSP_DECLARE_CONVERT_KERNELS(L1)
void dspConvert_u8f32_L3(const uint8_t* src, float* dst, int32_t count);
// The scale routine of the level-1, 2-3, 4 and 5 conversion objects: 2^-s in
// four float lanes, built by |s| single-precision halvings or doublings
// under the caller's MXCSR (the value stops changing after 320 steps).
__m128 dspConvertScaleFactor_f32_L1(int64_t s);
__m128 dspConvertScaleFactor_f32_L3(int64_t s);
__m128 dspConvertScaleFactor_f32_L4(int64_t s);
__m128 dspConvertScaleFactor_f32_L5(int64_t s);
TVX_DSP_DECLARE_CONVERT_KERNELS(L4)

// Division kernels: a non-zero result reports a zero divisor.
int32_t dspDivKernel_f32_L1(const float* divisors, const float* dividends, float* dst, int32_t count);
int32_t dspDivKernel_f32_L3(const float* divisors, const float* dividends, float* dst, int32_t count);
int32_t dspDivKernel_f32_L4(const float* divisors, const float* dividends, float* dst, int32_t count);
int32_t dspDivKernel_f32_L5(const float* divisors, const float* dividends, float* dst, int32_t count);
int32_t dspDivKernel_f32_L6(const float* divisors, const float* dividends, float* dst, int32_t count);
// dst[i] = *c / divisors[i].
int32_t dspDivConstByVectorKernel_f32_L1(const float* divisors, const float* c, float* dst, int32_t count);
int32_t dspDivConstByVectorKernel_f32_L4(const float* divisors, const float* c, float* dst, int32_t count);

// Sum kernels and selectors (the selector returns the sum rounded to float).
void dspSumBlocked_f32_L1(const float* src, int32_t len, double* sum);
void dspSumWide_f32_L1(const float* src, int32_t len, double* sum);
void dspSumBlockPartial_f32_L1(const float* src, int64_t count, float partial[2]);
void dspSumBlockPartialUnaligned_f32_L1(const float* src, int64_t count, float partial[2]);
void dspSumBlocked_f32_L5(const float* src, int32_t len, double* sum);
void dspSumWide_f32_L5(const float* src, int32_t len, double* sum);
void dspSumBlocked_f32_L6(const float* src, int32_t len, double* sum);
void dspSumWide_f32_L6(const float* src, int32_t len, double* sum);
double dspSumSelect_f32_L1(const float* src, int32_t len, int32_t hint);
double dspSumSelect_f32_L3(const float* src, int32_t len, int32_t hint);
double dspSumSelect_f32_L4(const float* src, int32_t len, int32_t hint);
double dspSumSelect_f32_L5(const float* src, int32_t len, int32_t hint);
double dspSumSelect_f32_L6(const float* src, int32_t len, int32_t hint);

// Minimum and maximum kernels (the _L1 pair serves levels 1 to 5) and the
// level-2/3 maximum with checks that the maximum with index falls back to.
void dspMinKernel_f32_L1(const float* src, int32_t len, float* min);
void dspMaxKernel_f32_L1(const float* src, int32_t len, float* max);
void dspMaxKernel_f32_L3(const float* src, int32_t len, float* max);
void dspMinKernel_f32_L6(const float* src, int32_t len, float* min);
void dspMaxKernel_f32_L6(const float* src, int32_t len, float* max);
DspStatus dspMaxChecked_f32_L3(const float* src, int32_t len, float* max);

// Maximum with index: block kernels of levels 1 to 4 (a 16-byte aligned block
// of a positive multiple of 8 elements; the value searched must occur in the
// block, and `count` bounds the search), one-pass scans of levels 5 and 6.
void dspMaxBlockKernel_f32_L1(const float* block, int64_t count, float* max);
int64_t dspFindFirstKernel_f32_L1(const float* block, int64_t count, const float* value);
void dspMaxIndexKernel_f32_L5(const float* src, int32_t len, float* max, uint32_t* index);
void dspMaxIndexKernel_f32_L6(const float* src, int32_t len, float* max, uint32_t* index);

// Float to 32-bit integer kernels: codes 0 (toward zero) and 1 (to nearest,
// ties to even), and the halves-away-from-zero rule of every other code.
void dspConvertNearest_f32s32_L0(const float* src, int32_t* dst, int32_t len, int32_t scale);
void dspConvertKernel_f32s32_L1(const float* src, int32_t* dst, int32_t len, int32_t code, int32_t scale);
void dspConvertKernel_f32s32_L3(const float* src, int32_t* dst, int32_t len, int32_t code, int32_t scale);
void dspConvertKernel_f32s32_L4(const float* src, int32_t* dst, int32_t len, int32_t code, int32_t scale);
void dspConvertScaledKernel_f32s32_L5(const float* src, int32_t* dst, int32_t len, int32_t code, int32_t scale);
void dspConvertScaledKernel_f32s32_L6(const float* src, int32_t* dst, int32_t len, int32_t code, int32_t scale);
void dspConvertHalfAway_f32s32_L1(const float* src, int32_t* dst, int32_t len, int32_t scale);
void dspConvertHalfAway_f32s32_L3(const float* src, int32_t* dst, int32_t len, int32_t scale);
void dspConvertHalfAway_f32s32_L4(const float* src, int32_t* dst, int32_t len, int32_t scale);
void dspConvertScaledRoundAwayKernel_f32s32_L5(const float* src, int32_t* dst, int32_t len, int32_t scale);
void dspConvertScaledRoundAwayKernel_f32s32_L6(const float* src, int32_t* dst, int32_t len, int32_t scale);
void dspConvertScaledRoundAwayKernel_f64s32_L5(const double* src, int32_t* dst, int32_t len, int32_t scale);
void dspConvertScaledRoundAwayKernel_s64s32_L5(const int64_t* src, int32_t* dst, int32_t len, int32_t shift);

// Kernels for other element types that no operation calls: double and
// 16-bit extremes, block kernels for minima and 16-bit data, double extremes
// with index, and dot products accumulated in double (complex vectors are
// interleaved, real part first; results are complex doubles).
void dspMinKernel_f64_L1(const double* src, int32_t len, double* min);
void dspMaxKernel_f64_L3(const double* src, int32_t len, double* max);
void dspMinKernel_s16_L1(const int16_t* src, int32_t len, int16_t* min);
void dspMaxKernel_s16_L3(const int16_t* src, int32_t len, int16_t* max);
void dspMinBlockKernel_f32_L1(const float* block, int64_t count, float* min);
int32_t dspMinBlockKernel_s16_L1(const int16_t* block, int64_t count);
int32_t dspMaxBlockKernel_s16_L1(const int16_t* block, int64_t count);
int64_t dspFindFirstKernel_s16_L1(const int16_t* block, int64_t count, int16_t value);
void dspMinIndexKernel_f64_L1(const double* src, int32_t len, double* min, int32_t* index);
void dspMaxIndexKernel_f64_L1(const double* src, int32_t len, double* max, int32_t* index);
void dspDotProductWide_f32_L1(const float* src1, const float* src2, int32_t len, double* result);
void dspDotProductRealComplex_f32_L1(const float* re, const float* cplx, int32_t len, double result[2]);
void dspDotProductComplex_c32_L1(const float* a, const float* b, int32_t len, double result[2]);

// The 32-bit copy of levels 2 and 3.
DspStatus dspCopy_s32_L3(const int32_t* src, int32_t* dst, int32_t len);

}  // extern "C"
