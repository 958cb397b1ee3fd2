// Public operations of the DSP library (internal to Tonivex). Each is a
// dispatch stub that runs the variant of the current CPU level; every
// operation returns a DspStatus and writes nothing when a check fails.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"
#include "DspLib/FFTSingle/DspFftSpec.h"

struct DspFirState_f32;
struct DspIirState;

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
//
// Caller rules:
// - dst must not overlap src1 or src2. The direct path clears dst before it
//   reads the inputs and the block path writes dst while it still reads the
//   longer input, so an overlapping call answers 0 with wrong values. Debug
//   builds assert the rule in both calls; convolve into a buffer of its own
//   and copy back when the result should replace an input:
//       float y[kLen1 + kLen2 - 1];
//       dspConvolve_f32(x, kLen1, h, kLen2, y);
//       dspCopy_f32(y, x, kLen1); // (x holds at least kLen1 floats)
// - A NaN or an infinity in one input does not stay where it lands: the FFT
//   paths (long calls; every FIR state of 64 taps or more) spread it to
//   every output, while the direct paths carry it only to the outputs it
//   reaches (dst[n] with n - i inside the other input, i its position).
//   Check taps before filtering with them when they come from outside.
// - dspFirCreate_f32 answers kDspErrNullPointer (-8) not only for a null
//   state or taps but also when the filter is too long for its transform
//   (2^28 taps and more): a non-null call that answers -8 was refused for
//   its length, and nothing stays allocated.
DspStatus dspConvolve_f32(const float* src1, int32_t len1, const float* src2, int32_t len2, float* dst);
DspStatus dspCrossCorrelate_f32(const float* src1, int32_t len1, const float* src2, int32_t len2, float* dst,
                                int32_t dstLen, int32_t lowLag);
DspStatus dspFirCreate_f32(DspFirState_f32** state, const float* taps, int32_t tapsLen, const float* delayLine);
DspStatus dspFirFree_f32(DspFirState_f32* state);
DspStatus dspFirFilterInPlace_f32(float* srcDst, int32_t len, DspFirState_f32* state);

// Second bank: multiply-accumulate (srcDst += src1 * src2; one rounding at
// level 6), interleave of planes into frames (+2 when a buffer is not
// 16-byte aligned), double-precision arithmetic, subtraction of a constant
// and the mean (hint 1: float partial sums in blocks; otherwise in double).
DspStatus dspMulAccumulate_f32(const float* src1, const float* src2, float* srcDst, int32_t len);
DspStatus dspInterleave_f32(const float* const* planes, int32_t channels, int32_t frames, float* dst);
DspStatus dspMulConst_f64(const double* src, double c, double* dst, int32_t len);
DspStatus dspMul_f64(const double* src1, const double* src2, double* dst, int32_t len);
DspStatus dspMaxElementwise_f64(const double* src1, const double* src2, double* dst, uint32_t len);
DspStatus dspSubConst_f32(const float* src, float c, float* dst, int32_t len);
DspStatus dspMean_f32(const float* src, int32_t len, float* dst, int32_t hint);

// Elementary functions; the logarithms return +18 for a zero element and
// +19 for a negative one (every element written).
DspStatus dspLn_f64(const double* src, double* dst, int32_t len);
DspStatus dspSinCos_f64(const double* src, double* sinDst, double* cosDst, int32_t len);
DspStatus dspLn_f32(const float* src, float* dst, int32_t len);
DspStatus dspExp_f32(const float* src, float* dst, int32_t len);

// Second bank, variants in DspLib/FFTSingle/Split and DspLib/FFTSingle/Real.
DspStatus dspFftForwardSplit_f32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                 const DspFftSplitSpec_f32* spec, uint8_t* buffer);
DspStatus dspFftInverseSplit_f32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                 const DspFftSplitSpec_f32* spec, uint8_t* buffer);
DspStatus dspFftForwardSplitInPlace_f32(float* re, float* im, const DspFftSplitSpec_f32* spec, uint8_t* buffer);
DspStatus dspFftInverseSplitInPlace_f32(float* re, float* im, const DspFftSplitSpec_f32* spec, uint8_t* buffer);
uint8_t* dspMalloc_u8(int32_t size);
void dspFree(void* p);
DspStatus dspFftSplitSpecCreate_f32(DspFftSplitSpec_f32** specOut, int32_t order, int32_t flag, int32_t hint);
DspStatus dspFftSplitSpecFree_f32(DspFftSplitSpec_f32* spec);
DspStatus dspFftSplitGetBufferSize_f32(const DspFftSplitSpec_f32* spec, int32_t* sizeOut);

// Second bank, variants in DspLib/FFTDouble.
DspStatus dspFftSplitSpecCreate_f64(DspFftSplitSpec_f64** specOut, int32_t order, int32_t flag, int32_t hint);
DspStatus dspFftSplitSpecFree_f64(DspFftSplitSpec_f64* spec);
DspStatus dspFftSplitGetBufferSize_f64(const DspFftSplitSpec_f64* spec, int32_t* sizeOut);
DspStatus dspFftForwardSplitInPlace_f64(double* re, double* im, const DspFftSplitSpec_f64* spec, uint8_t* buffer);
DspStatus dspFftInverseSplitInPlace_f64(double* re, double* im, const DspFftSplitSpec_f64* spec, uint8_t* buffer);

// Second bank, variants in DspLib/IIR.
DspStatus dspIirGetDelayLine_f32(const DspIirState* state, float* dst);
DspStatus dspIirSetDelayLine_f32(DspIirState* state, const float* src);
DspStatus dspIirFilter_f32(const float* src, float* dst, int32_t len, DspIirState* state);
DspStatus dspIirBiquadGetStateSize_f32(int32_t numBiquads, int32_t* sizeOut);
DspStatus dspIirBiquadInit_f32(DspIirState** stateOut, const float* taps, int32_t numBiquads, const float* delayLine,
                               uint8_t* buffer);

// Second bank, core variants that join later (DspDispatchComplex.cpp).
DspStatus dspMagnitude_f64(const double* re, const double* im, double* dst, int32_t len);
DspStatus dspMagnitude_f32(const float* re, const float* im, float* dst, int32_t len);
DspStatus dspPhase_f32(const float* re, const float* im, float* dst, int32_t len);
DspStatus dspThresholdLowHigh_f32(const float* src, float* dst, int32_t len, float lowLevel, float lowValue,
                                  float highLevel, float highValue);
DspStatus dspDivConstByVector_f32(const float* src, float c, float* dst, int32_t len);

}  // extern "C"
