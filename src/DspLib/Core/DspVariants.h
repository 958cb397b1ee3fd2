// Level variants of the vector core and the byte kernels under them. A
// variant checks its own arguments, so code of one level may call the
// variant of its own level directly, bypassing the stub; it must never call
// a variant or kernel of a higher level.
//
// Byte and element counts of the kernels are 64-bit: callers form them as
// int64_t(len) * elementSize, so that no count wraps for long vectors.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"

struct DspFirState_f32;

typedef DspStatus (*DspZeroFn)(float* dst, int32_t len);
typedef DspStatus (*DspCopyFn)(const float* src, float* dst, int32_t len);
typedef DspStatus (*DspFillF32Fn)(float value, float* dst, int32_t len);
typedef DspStatus (*DspFillS32Fn)(int32_t value, int32_t* dst, int32_t len);
typedef DspStatus (*DspConstFn)(const float* src, float c, float* dst, int32_t len);
typedef DspStatus (*DspConstInPlaceFn)(float c, float* srcDst, int32_t len);
typedef DspStatus (*DspBinaryFn)(const float* src1, const float* src2, float* dst, int32_t len);
typedef DspStatus (*DspBinaryUFn)(const float* src1, const float* src2, float* dst, uint32_t len);
typedef DspStatus (*DspUnaryFn)(const float* src, float* dst, int32_t len);
typedef DspStatus (*DspConvolveFn)(const float*, int32_t, const float*, int32_t, float*);
typedef DspStatus (*DspCrossCorrelateFn)(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t);
typedef DspStatus (*DspFirCreateFn)(DspFirState_f32**, const float*, int32_t, const float*);
typedef DspStatus (*DspFirFreeFn)(DspFirState_f32*);
typedef DspStatus (*DspFirFilterInPlaceFn)(float*, int32_t, DspFirState_f32*);

#define TVX_DSP_DECLARE_ZERO(L)                                         \
    void* dspZeroKernel_u8_##L(void* dst, int64_t byteCount);          \
    DspStatus dspZero_f32_##L(float* dst, int32_t len);

#define TVX_DSP_DECLARE_COPYFILL(L)                                                     \
    void* dspCopyKernel_u8_##L(const void* src, void* dst, int64_t byteCount);         \
    void* dspFillKernel_u32_##L(uint32_t value, void* dst, int64_t count);             \
    DspStatus dspCopy_f32_##L(const float* src, float* dst, int32_t len);              \
    DspStatus dspFill_f32_##L(float value, float* dst, int32_t len);                   \
    DspStatus dspFill_s32_##L(int32_t value, int32_t* dst, int32_t len);

#define TVX_DSP_DECLARE_CONST(L)                                                          \
    DspStatus dspMulConst_f32_##L(const float* src, float c, float* dst, int32_t len);   \
    DspStatus dspAddConst_f32_##L(const float* src, float c, float* dst, int32_t len);   \
    DspStatus dspMulConstInPlace_f32_##L(float c, float* srcDst, int32_t len);

#define TVX_DSP_DECLARE_BINARY(L)                                                         \
    DspStatus dspAdd_f32_##L(const float* src1, const float* src2, float* dst, int32_t len); \
    DspStatus dspSub_f32_##L(const float* src1, const float* src2, float* dst, int32_t len); \
    DspStatus dspMul_f32_##L(const float* src1, const float* src2, float* dst, int32_t len);

#define TVX_DSP_DECLARE_MINMAX(L)                                                                      \
    DspStatus dspMinElementwise_f32_##L(const float* src1, const float* src2, float* dst, uint32_t len); \
    DspStatus dspMaxElementwise_f32_##L(const float* src1, const float* src2, float* dst, uint32_t len);

#define TVX_DSP_DECLARE_UNARY(L)                                                                   \
    DspStatus dspSquare_f32_##L(const float* src, float* dst, int32_t len);                       \
    DspStatus dspPowerSpectrumSplit_f32_##L(const float* re, const float* im, float* dst, int32_t len); \
    DspStatus dspAbs_f32_##L(const float* src, float* dst, int32_t len);

extern "C" {

TVX_DSP_DECLARE_ZERO(L0)
TVX_DSP_DECLARE_ZERO(L1)
TVX_DSP_DECLARE_ZERO(L2)
TVX_DSP_DECLARE_ZERO(L3)
TVX_DSP_DECLARE_ZERO(L4)
TVX_DSP_DECLARE_ZERO(L5)
TVX_DSP_DECLARE_ZERO(L6)

TVX_DSP_DECLARE_COPYFILL(L0)
TVX_DSP_DECLARE_COPYFILL(L1)
TVX_DSP_DECLARE_COPYFILL(L3)
TVX_DSP_DECLARE_COPYFILL(L4)
TVX_DSP_DECLARE_COPYFILL(L5)
TVX_DSP_DECLARE_COPYFILL(L6)

TVX_DSP_DECLARE_CONST(L0)
TVX_DSP_DECLARE_CONST(L1)
TVX_DSP_DECLARE_CONST(L3)
TVX_DSP_DECLARE_CONST(L4)
TVX_DSP_DECLARE_CONST(L5)
TVX_DSP_DECLARE_CONST(L6)

TVX_DSP_DECLARE_BINARY(L0)
TVX_DSP_DECLARE_BINARY(L1)
TVX_DSP_DECLARE_BINARY(L3)
TVX_DSP_DECLARE_BINARY(L5)
TVX_DSP_DECLARE_BINARY(L6)

TVX_DSP_DECLARE_MINMAX(L0)
TVX_DSP_DECLARE_MINMAX(L3)
TVX_DSP_DECLARE_MINMAX(L4)
TVX_DSP_DECLARE_MINMAX(L5)
TVX_DSP_DECLARE_MINMAX(L6)

TVX_DSP_DECLARE_UNARY(L0)
TVX_DSP_DECLARE_UNARY(L1)
TVX_DSP_DECLARE_UNARY(L3)
TVX_DSP_DECLARE_UNARY(L4)
TVX_DSP_DECLARE_UNARY(L5)
TVX_DSP_DECLARE_UNARY(L6)

// The 32-bit pattern kernels of levels 1 to 4.
void* dspFillPatternKernel_u32_L1(const uint32_t* pattern, void* dst, int64_t count);
void* dspFillPatternKernel_u32_L3(const uint32_t* pattern, void* dst, int64_t count);
void* dspFillPatternKernel_u32_L4(const uint32_t* pattern, void* dst, int64_t count);
// Fills with 16-, 64- and 128-bit patterns (count in elements; the 128-bit
// pattern is 16 bytes at any alignment); no caller in the library.
#define TVX_DSP_DECLARE_PATTERN_FILLS(L)                                                 \
    void* dspFillPatternKernel_u16_##L(const uint16_t* pattern, void* dst, int64_t count); \
    void* dspFillPatternKernel_u64_##L(const uint64_t* pattern, void* dst, int64_t count); \
    void* dspFillPatternKernel_u128_##L(const void* pattern, void* dst, int64_t count);
TVX_DSP_DECLARE_PATTERN_FILLS(L1)
TVX_DSP_DECLARE_PATTERN_FILLS(L3)
TVX_DSP_DECLARE_PATTERN_FILLS(L4)
#undef TVX_DSP_DECLARE_PATTERN_FILLS

// Levels 5 and 6: cache-bypassing zero and fill above 2 MiB, the byte copy
// with checks (string moves from 32768 bytes, upward, so it may move a block
// to a lower address inside one buffer) and its two kernels.
void* dspZeroKernelStreaming_u8_L5(void* dst, int64_t byteCount);
void* dspZeroKernelStreaming_u8_L6(void* dst, int64_t byteCount);
void* dspFillKernelStreaming_u32_L5(uint32_t value, void* dst, int64_t count);
void* dspFillKernelStreaming_u32_L6(uint32_t value, void* dst, int64_t count);
// 16-bit and byte fills of levels 5 and 6 (count in elements); no caller in
// the library.
void* dspFillKernel_u16_L5(uint16_t value, void* dst, int64_t count);
void* dspFillKernel_u16_L6(uint16_t value, void* dst, int64_t count);
void* dspFillKernel_u8_L5(uint8_t value, void* dst, int64_t count);
void* dspFillKernel_u8_L6(uint8_t value, void* dst, int64_t count);
DspStatus dspCopy_u8_L5(const void* src, void* dst, int64_t byteCount);
DspStatus dspCopy_u8_L6(const void* src, void* dst, int64_t byteCount);
void* dspCopyKernelLarge_u8_L5(const void* src, void* dst, int64_t byteCount);
void* dspCopyKernelLarge_u8_L6(const void* src, void* dst, int64_t byteCount);

}  // extern "C"
