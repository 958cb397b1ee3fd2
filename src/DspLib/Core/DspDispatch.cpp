// Dispatch stubs of the vector core. Each stub reads the level on every call
// and tail-calls the entry of its row with the caller's arguments.

#include "DspLib/Core/DspDispatch.h"
#include "DspLib/DspLib.h"

// Routes each public vector operation to the implementation for the current processor level. A row
// holds one function pointer per level; the matching stub loads gDspCpuLevel, indexes the row with
// it and returns the variant's status unchanged. The stubs neither start the library nor check the
// index, so a level from 0 to 6 has to be in place before a call. The position in a row is the
// level served, while the _L suffix names the variant, and the two differ wherever a level borrows
// another's code.
#define TVX_ROW7(a, b, c, d, e, f, g) {a, b, c, d, e, f, g}

// The one row here with a level 2 variant of its own; the others give level 2 the _L3 routine.
const DspZeroFn kDspRowZero_f32[kDspLevelCount] = TVX_ROW7(
    dspZero_f32_L0, dspZero_f32_L1, dspZero_f32_L2, dspZero_f32_L3, dspZero_f32_L4, dspZero_f32_L5, dspZero_f32_L6);
// Index 2 holds dspCopy_f32_L3, so a processor at level 2 runs that code. An _L3 variant listed
// twice like this must keep to instructions that level 2 supports.
const DspCopyFn kDspRowCopy_f32[kDspLevelCount] = TVX_ROW7(
    dspCopy_f32_L0, dspCopy_f32_L1, dspCopy_f32_L3, dspCopy_f32_L3, dspCopy_f32_L4, dspCopy_f32_L5, dspCopy_f32_L6);
const DspFillF32Fn kDspRowFill_f32[kDspLevelCount] = TVX_ROW7(
    dspFill_f32_L0, dspFill_f32_L1, dspFill_f32_L3, dspFill_f32_L3, dspFill_f32_L4, dspFill_f32_L5, dspFill_f32_L6);
const DspFillS32Fn kDspRowFill_s32[kDspLevelCount] = TVX_ROW7(
    dspFill_s32_L0, dspFill_s32_L1, dspFill_s32_L3, dspFill_s32_L3, dspFill_s32_L4, dspFill_s32_L5, dspFill_s32_L6);
const DspConstFn kDspRowMulConst_f32[kDspLevelCount] = TVX_ROW7(
    dspMulConst_f32_L0, dspMulConst_f32_L1, dspMulConst_f32_L3, dspMulConst_f32_L3, dspMulConst_f32_L4,
    dspMulConst_f32_L5, dspMulConst_f32_L6);
const DspConstFn kDspRowAddConst_f32[kDspLevelCount] = TVX_ROW7(
    dspAddConst_f32_L0, dspAddConst_f32_L1, dspAddConst_f32_L3, dspAddConst_f32_L3, dspAddConst_f32_L4,
    dspAddConst_f32_L5, dspAddConst_f32_L6);
const DspConstInPlaceFn kDspRowMulConstInPlace_f32[kDspLevelCount] = TVX_ROW7(
    dspMulConstInPlace_f32_L0, dspMulConstInPlace_f32_L1, dspMulConstInPlace_f32_L3, dspMulConstInPlace_f32_L3,
    dspMulConstInPlace_f32_L4, dspMulConstInPlace_f32_L5, dspMulConstInPlace_f32_L6);
// Level 4 goes back to the _L1 variant here and in the subtract and multiply rows: with a level of
// 4, dspAdd_f32 calls dspAdd_f32_L1. A change to that variant therefore reaches levels 1 and 4.
const DspBinaryFn kDspRowAdd_f32[kDspLevelCount] = TVX_ROW7(
    dspAdd_f32_L0, dspAdd_f32_L1, dspAdd_f32_L3, dspAdd_f32_L3, dspAdd_f32_L1, dspAdd_f32_L5, dspAdd_f32_L6);
const DspBinaryFn kDspRowSub_f32[kDspLevelCount] = TVX_ROW7(
    dspSub_f32_L0, dspSub_f32_L1, dspSub_f32_L3, dspSub_f32_L3, dspSub_f32_L1, dspSub_f32_L5, dspSub_f32_L6);
const DspBinaryFn kDspRowMul_f32[kDspLevelCount] = TVX_ROW7(
    dspMul_f32_L0, dspMul_f32_L1, dspMul_f32_L3, dspMul_f32_L3, dspMul_f32_L1, dspMul_f32_L5, dspMul_f32_L6);
// Level 1 borrows the _L0 variant, as it does in the maximum row, while level 4 has its own.
const DspBinaryUFn kDspRowMinElementwise_f32[kDspLevelCount] = TVX_ROW7(
    dspMinElementwise_f32_L0, dspMinElementwise_f32_L0, dspMinElementwise_f32_L3, dspMinElementwise_f32_L3,
    dspMinElementwise_f32_L4, dspMinElementwise_f32_L5, dspMinElementwise_f32_L6);
const DspBinaryUFn kDspRowMaxElementwise_f32[kDspLevelCount] = TVX_ROW7(
    dspMaxElementwise_f32_L0, dspMaxElementwise_f32_L0, dspMaxElementwise_f32_L3, dspMaxElementwise_f32_L3,
    dspMaxElementwise_f32_L4, dspMaxElementwise_f32_L5, dspMaxElementwise_f32_L6);
const DspUnaryFn kDspRowSquare_f32[kDspLevelCount] = TVX_ROW7(
    dspSquare_f32_L0, dspSquare_f32_L1, dspSquare_f32_L3, dspSquare_f32_L3, dspSquare_f32_L4, dspSquare_f32_L5,
    dspSquare_f32_L6);
// Has the same pointer type as the add, subtract and multiply rows, so a variant of the wrong
// operation placed here would still compile.
const DspBinaryFn kDspRowPowerSpectrumSplit_f32[kDspLevelCount] = TVX_ROW7(
    dspPowerSpectrumSplit_f32_L0, dspPowerSpectrumSplit_f32_L1, dspPowerSpectrumSplit_f32_L3,
    dspPowerSpectrumSplit_f32_L3, dspPowerSpectrumSplit_f32_L4, dspPowerSpectrumSplit_f32_L5,
    dspPowerSpectrumSplit_f32_L6);
const DspUnaryFn kDspRowAbs_f32[kDspLevelCount] = TVX_ROW7(
    dspAbs_f32_L0, dspAbs_f32_L1, dspAbs_f32_L3, dspAbs_f32_L3, dspAbs_f32_L4, dspAbs_f32_L5, dspAbs_f32_L6);

// One plain 32-bit load of the level, widened to an index.
#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

extern "C" {

// The level is loaded once per call, so a level stored after that load affects only later calls.
// Relaxed order is enough because the rows are constant data.
DspStatus dspZero_f32(float* dst, int32_t len) { return kDspRowZero_f32[TVX_LEVEL_INDEX()](dst, len); }
DspStatus dspCopy_f32(const float* src, float* dst, int32_t len) {
    return kDspRowCopy_f32[TVX_LEVEL_INDEX()](src, dst, len);
}
DspStatus dspFill_f32(float value, float* dst, int32_t len) {
    return kDspRowFill_f32[TVX_LEVEL_INDEX()](value, dst, len);
}
DspStatus dspFill_s32(int32_t value, int32_t* dst, int32_t len) {
    return kDspRowFill_s32[TVX_LEVEL_INDEX()](value, dst, len);
}
DspStatus dspMulConst_f32(const float* src, float c, float* dst, int32_t len) {
    return kDspRowMulConst_f32[TVX_LEVEL_INDEX()](src, c, dst, len);
}
DspStatus dspAddConst_f32(const float* src, float c, float* dst, int32_t len) {
    return kDspRowAddConst_f32[TVX_LEVEL_INDEX()](src, c, dst, len);
}
// The constant comes first here, whereas dspMulConst_f32 takes it between source and destination.
DspStatus dspMulConstInPlace_f32(float c, float* srcDst, int32_t len) {
    return kDspRowMulConstInPlace_f32[TVX_LEVEL_INDEX()](c, srcDst, len);
}
DspStatus dspAdd_f32(const float* src1, const float* src2, float* dst, int32_t len) {
    return kDspRowAdd_f32[TVX_LEVEL_INDEX()](src1, src2, dst, len);
}
DspStatus dspSub_f32(const float* src1, const float* src2, float* dst, int32_t len) {
    return kDspRowSub_f32[TVX_LEVEL_INDEX()](src1, src2, dst, len);
}
DspStatus dspMul_f32(const float* src1, const float* src2, float* dst, int32_t len) {
    return kDspRowMul_f32[TVX_LEVEL_INDEX()](src1, src2, dst, len);
}
// The length is unsigned here and in the maximum stub, so a negative int arrives as a huge count:
// -1 becomes 4294967295.
DspStatus dspMinElementwise_f32(const float* src1, const float* src2, float* dst, uint32_t len) {
    return kDspRowMinElementwise_f32[TVX_LEVEL_INDEX()](src1, src2, dst, len);
}
DspStatus dspMaxElementwise_f32(const float* src1, const float* src2, float* dst, uint32_t len) {
    return kDspRowMaxElementwise_f32[TVX_LEVEL_INDEX()](src1, src2, dst, len);
}
DspStatus dspSquare_f32(const float* src, float* dst, int32_t len) {
    return kDspRowSquare_f32[TVX_LEVEL_INDEX()](src, dst, len);
}
DspStatus dspPowerSpectrumSplit_f32(const float* re, const float* im, float* dst, int32_t len) {
    return kDspRowPowerSpectrumSplit_f32[TVX_LEVEL_INDEX()](re, im, dst, len);
}
DspStatus dspAbs_f32(const float* src, float* dst, int32_t len) {
    return kDspRowAbs_f32[TVX_LEVEL_INDEX()](src, dst, len);
}

}  // extern "C"
