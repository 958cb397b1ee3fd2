// Level variants and kernels of the elementary functions, multiply-
// accumulate, interleave, double-precision arithmetic, zero and copy,
// subtract-a-constant and mean, with the level 2/3 block copy. As in
// DspVariants.h a variant checks its own arguments and may be called
// directly by code of its own level; levels 2 and 3 share the `_L3`
// variants, which are built with the level-2 flags.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"

typedef DspStatus (*DspMulAccumulateFn)(const float* src1, const float* src2, float* srcDst, int32_t len);
typedef DspStatus (*DspInterleaveFn)(const float* const* planes, int32_t channels, int32_t frames, float* dst);
typedef DspStatus (*DspMulConstF64Fn)(const double* src, double c, double* dst, int32_t len);
typedef DspStatus (*DspMulF64Fn)(const double* src1, const double* src2, double* dst, int32_t len);
typedef DspStatus (*DspMaxElementwiseF64Fn)(const double* src1, const double* src2, double* dst, uint32_t len);
typedef DspStatus (*DspLnF64Fn)(const double* src, double* dst, int32_t len);
typedef DspStatus (*DspSinCosF64Fn)(const double* src, double* sinDst, double* cosDst, int32_t len);
typedef DspStatus (*DspMapF32Fn)(const float* src, float* dst, int32_t len);
typedef DspStatus (*DspSubConstFn)(const float* src, float c, float* dst, int32_t len);
typedef DspStatus (*DspMeanFn)(const float* src, int32_t len, float* dst, int32_t hint);
typedef DspStatus (*DspZeroF64Fn)(double* dst, int32_t len);
typedef DspStatus (*DspCopyF64Fn)(const double* src, double* dst, int32_t len);

#define TVX_DSP_DECLARE_BANK2_COMMON(L)                                                                    \
    DspStatus dspInterleave_f32_##L(const float* const* planes, int32_t channels, int32_t frames, float* dst); \
    DspStatus dspMulConst_f64_##L(const double* src, double c, double* dst, int32_t len);                   \
    DspStatus dspZero_f64_##L(double* dst, int32_t len);                                                     \
    DspStatus dspCopy_f64_##L(const double* src, double* dst, int32_t len);                                 \
    DspStatus dspSubConst_f32_##L(const float* src, float c, float* dst, int32_t len);                      \
    DspStatus dspMean_f32_##L(const float* src, int32_t len, float* dst, int32_t hint);                     \
    DspStatus dspExp_f32_##L(const float* src, float* dst, int32_t len);                                    \
    DspStatus dspLn_f64_##L(const double* src, double* dst, int32_t len);                                   \
    DspStatus dspSinCos_f64_##L(const double* src, double* sinDst, double* cosDst, int32_t len);            \
    DspStatus dspLn_f32_##L(const float* src, float* dst, int32_t len);

extern "C" {

TVX_DSP_DECLARE_BANK2_COMMON(L0)
TVX_DSP_DECLARE_BANK2_COMMON(L1)
TVX_DSP_DECLARE_BANK2_COMMON(L3)
TVX_DSP_DECLARE_BANK2_COMMON(L4)
TVX_DSP_DECLARE_BANK2_COMMON(L5)
TVX_DSP_DECLARE_BANK2_COMMON(L6)

// Level 2 has its own variants of the elementary functions only (they share
// the vector-math record of level 3).
DspStatus dspLn_f64_L2(const double* src, double* dst, int32_t len);
DspStatus dspSinCos_f64_L2(const double* src, double* sinDst, double* cosDst, int32_t len);
DspStatus dspLn_f32_L2(const float* src, float* dst, int32_t len);

// Multiply-accumulate: _L0 serves levels 0, 1 and 4, _L3 levels 2 and 3.
DspStatus dspMulAccumulate_f32_L0(const float* src1, const float* src2, float* srcDst, int32_t len);
DspStatus dspMulAccumulate_f32_L3(const float* src1, const float* src2, float* srcDst, int32_t len);
DspStatus dspMulAccumulate_f32_L5(const float* src1, const float* src2, float* srcDst, int32_t len);
DspStatus dspMulAccumulate_f32_L6(const float* src1, const float* src2, float* srcDst, int32_t len);
void dspMulAccumulateRun_f32_L5(const float* src1, const float* src2, float* srcDst, int32_t len);
void dspMulAccumulateRun_f32_L6(const float* src1, const float* src2, float* srcDst, int32_t len);
void dspMulAccumulateKernel_f32_L5(const float* src1, const float* src2, float* srcDst, int32_t len, int32_t distance1,
                                   int32_t distance2, int32_t distance3);
void dspMulAccumulateKernel_f32_L6(const float* src1, const float* src2, float* srcDst, int32_t len, int32_t distance1,
                                   int32_t distance2, int32_t distance3);

// Two-channel interleave kernels of levels 1 to 6.
void dspInterleave2Kernel_f32_L1(const float* plane0, const float* plane1, float* dst, uint64_t frames);
void dspInterleave2Kernel_f32_L3(const float* plane0, const float* plane1, float* dst, uint64_t frames);
void dspInterleave2Kernel_f32_L4(const float* plane0, const float* plane1, float* dst, uint64_t frames);
void dspInterleave2Kernel_f32_L5(const float* plane0, const float* plane1, float* dst, uint64_t frames);
void dspInterleave2Kernel_f32_L6(const float* plane0, const float* plane1, float* dst, uint64_t frames);

// Double-precision arithmetic: the product's _L1 serves levels 1 to 4, the
// maximum's _L0 levels 0 and 1 and its _L5 levels 5 and 6.
DspStatus dspMul_f64_L0(const double* src1, const double* src2, double* dst, int32_t len);
DspStatus dspMul_f64_L1(const double* src1, const double* src2, double* dst, int32_t len);
DspStatus dspMul_f64_L5(const double* src1, const double* src2, double* dst, int32_t len);
DspStatus dspMul_f64_L6(const double* src1, const double* src2, double* dst, int32_t len);
DspStatus dspMaxElementwise_f64_L0(const double* src1, const double* src2, double* dst, uint32_t len);
DspStatus dspMaxElementwise_f64_L3(const double* src1, const double* src2, double* dst, uint32_t len);
DspStatus dspMaxElementwise_f64_L4(const double* src1, const double* src2, double* dst, uint32_t len);
DspStatus dspMaxElementwise_f64_L5(const double* src1, const double* src2, double* dst, uint32_t len);
void dspMulConstKernel_f64_L1(const double* src, double c, double* dst, int32_t len);
void dspMulConstKernel_f64_L3(const double* src, double c, double* dst, int32_t len);
void dspMulKernel_f64_L1(const double* src1, const double* src2, double* dst, int32_t len);
void dspMaxElementwiseKernel_f64_L3(const double* src1, const double* src2, double* dst, uint32_t len);
void dspMaxElementwiseKernel_f64_L5(const double* src1, const double* src2, double* dst, uint32_t len);

// Subtract-a-constant block loops of levels 1 to 4.
void dspSubConstKernel_f32_L1(const float* src, float c, float* dst, int32_t len);
void dspSubConstKernel_f32_L3(const float* src, float c, float* dst, int32_t len);

// Exponential of levels 1 to 6 through the vector-math record of the level.
void dspExpKernelCall_f32_L1(const float* src, float* dst, int32_t len);
void dspExpKernelCall_f32_L3(const float* src, float* dst, int32_t len);
void dspExpKernelCall_f32_L4(const float* src, float* dst, int32_t len);
void dspExpKernelCall_f32_L5(const float* src, float* dst, int32_t len);
void dspExpKernelCall_f32_L6(const float* src, float* dst, int32_t len);

// Mean kernels of levels 1 to 6: the level's sum selector for the hint,
// divided by len in double, rounded to float. Levels 2 and 3 use the sum
// selector of their sum operation.
float dspMeanKernel_f32_L1(const float* src, int32_t len, int32_t hint);
float dspMeanKernel_f32_L3(const float* src, int32_t len, int32_t hint);
float dspMeanKernel_f32_L4(const float* src, int32_t len, int32_t hint);
float dspMeanKernel_f32_L5(const float* src, int32_t len, int32_t hint);
float dspMeanKernel_f32_L6(const float* src, int32_t len, int32_t hint);

// Byte-block copy of levels 2 and 3 without checks (src and dst do not
// overlap, len >= 0; a 64-bit count, so that callers form byte counts
// without wrapping): a short copy below 64 bytes, aligned copies whose
// direction depends on the two addresses within their pages, a copy from an
// unaligned source, and from 1 MiB on, when the processor names its cache
// through leaf 2 and the block is at least half of it, a cache-bypassing
// copy. Returns dst.
void* dspCopyStreaming_u8_L3(const void* src, void* dst, int64_t len);

// Bit-reversed order of n complex doubles in place, driven by the swap list
// of n (DspFftBitRevSwapList); nothing happens below n = 4.
void dspBitReverseSwap_c64(double* data, int32_t n, const int32_t* list);

}  // extern "C"
