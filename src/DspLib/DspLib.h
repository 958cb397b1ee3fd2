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

// Convolution, correlation and FIR filtering (variants in DspLib/Convolution).
DspStatus dspConvolve_f32(const float* src1, int32_t len1, const float* src2, int32_t len2, float* dst);
DspStatus dspCrossCorrelate_f32(const float* src1, int32_t len1, const float* src2, int32_t len2, float* dst,
                                int32_t dstLen, int32_t lowLag);
DspStatus dspFirCreate_f32(DspFirState_f32** state, const float* taps, int32_t tapsLen, const float* delayLine);
DspStatus dspFirFree_f32(DspFirState_f32* state);
DspStatus dspFirFilterInPlace_f32(float* srcDst, int32_t len, DspFirState_f32* state);

}  // extern "C"
