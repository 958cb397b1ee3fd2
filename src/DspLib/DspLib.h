// Public operations of the DSP library (internal to Tonivex). Each is a
// dispatch stub that runs the variant of the current CPU level; every
// operation returns a DspStatus and writes nothing when a check fails.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"

struct DspFirState_f32;

extern "C" {

// Memory primitives.
DspStatus dspZero_f32(float* dst, int32_t len);
DspStatus dspCopy_f32(const float* src, float* dst, int32_t len);
DspStatus dspFill_f32(float value, float* dst, int32_t len);
DspStatus dspFill_s32(int32_t value, int32_t* dst, int32_t len);

// Arithmetic with a constant.
DspStatus dspMulConst_f32(const float* src, float c, float* dst, int32_t len);
DspStatus dspAddConst_f32(const float* src, float c, float* dst, int32_t len);
DspStatus dspMulConstInPlace_f32(float c, float* srcDst, int32_t len);

// Element-wise arithmetic of two vectors; dspSub_f32 gives src2 - src1.
DspStatus dspAdd_f32(const float* src1, const float* src2, float* dst, int32_t len);
DspStatus dspSub_f32(const float* src1, const float* src2, float* dst, int32_t len);
DspStatus dspMul_f32(const float* src1, const float* src2, float* dst, int32_t len);
DspStatus dspMinElementwise_f32(const float* src1, const float* src2, float* dst, uint32_t len);
DspStatus dspMaxElementwise_f32(const float* src1, const float* src2, float* dst, uint32_t len);

// Square, power spectrum of a split complex vector, absolute value.
DspStatus dspSquare_f32(const float* src, float* dst, int32_t len);
DspStatus dspPowerSpectrumSplit_f32(const float* re, const float* im, float* dst, int32_t len);
DspStatus dspAbs_f32(const float* src, float* dst, int32_t len);

// Division: dst = dividends / divisors (+6 when a divisor was zero).
DspStatus dspDiv_f32(const float* divisors, const float* dividends, float* dst, int32_t len);

// Sum (hint 1: float partial sums in blocks; otherwise in double) and dot
// product, each written to one float.
DspStatus dspSum_f32(const float* src, int32_t len, float* sum, int32_t hint);
DspStatus dspDotProduct_f32(const float* src1, const float* src2, int32_t len, float* result);

// Extremes; the index (may be null) is the lowest position of the maximum.
DspStatus dspMax_f32(const float* src, int32_t len, float* max);
DspStatus dspMin_f32(const float* src, int32_t len, float* min);
DspStatus dspMaxIndex_f32(const float* src, int32_t len, float* max, uint32_t* index);

// One-sided thresholds: op 0 raises elements below the level to it, op 4
// lowers elements above it; any other op gives -5.
DspStatus dspThresholdInPlace_f32(float* srcDst, int32_t len, float level, int32_t op);
DspStatus dspThreshold_f32(const float* src, float* dst, int32_t len, float level, int32_t op);

// Reordering: dst[c][i] = src[i * channels + c] (+2 when a buffer is not
// 16-byte aligned); reversal in place.
DspStatus dspDeinterleave_f32(const float* src, int32_t channels, int32_t frames, float* const* dst);
DspStatus dspReverseInPlace_f32(float* srcDst, int32_t len);

// Float to 32-bit integer times 2^-scale: roundMode 0 toward zero, 1 to
// nearest (ties to even), any other to nearest with halves away from zero;
// saturated. The scaled add: saturate(round-half-even((src + val) * 2^-scale)).
DspStatus dspConvertScaled_f32s32(const float* src, int32_t* dst, int32_t len, int32_t roundMode, int32_t scale);
DspStatus dspAddConstScaled_s32(const int32_t* src, int32_t val, int32_t* dst, int32_t len, int32_t scale);

// Convolution, correlation and FIR filtering (variants in DspLib/Convolution).
DspStatus dspConvolve_f32(const float* src1, int32_t len1, const float* src2, int32_t len2, float* dst);
DspStatus dspCrossCorrelate_f32(const float* src1, int32_t len1, const float* src2, int32_t len2, float* dst,
                                int32_t dstLen, int32_t lowLag);
DspStatus dspFirCreate_f32(DspFirState_f32** state, const float* taps, int32_t tapsLen, const float* delayLine);
DspStatus dspFirFree_f32(DspFirState_f32* state);
DspStatus dspFirFilterInPlace_f32(float* srcDst, int32_t len, DspFirState_f32* state);

}  // extern "C"
