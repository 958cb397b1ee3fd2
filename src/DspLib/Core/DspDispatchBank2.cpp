// Dispatch stubs of the second bank whose variants are in the core. Each
// stub reads the level on every call and tail-calls the entry of its row
// with the caller's arguments.

#include "DspLib/Core/DspDispatchBank2.h"
#include "DspLib/DspLib.h"

// Levels 2 and 3 share `_L3`; every other level has its own variant.
#define TVX_ROW_SHARED23(op) {op##_L0, op##_L1, op##_L3, op##_L3, op##_L4, op##_L5, op##_L6}
// For operations with a separate level 2 routine. The suffix is pasted onto the name as written,
// so all seven variants have to be declared: TVX_ROW_EACH(dspLn_f64) puts dspLn_f64_L2 at index 2,
// where the shared macro would put dspLn_f64_L3.
#define TVX_ROW_EACH(op) {op##_L0, op##_L1, op##_L2, op##_L3, op##_L4, op##_L5, op##_L6}

// Written out because levels 1 and 4 fall back to _L0, a pattern neither macro yields.
const DspMulAccumulateFn kDspRowMulAccumulate_f32[kDspLevelCount] = {
    dspMulAccumulate_f32_L0, dspMulAccumulate_f32_L0, dspMulAccumulate_f32_L3, dspMulAccumulate_f32_L3,
    dspMulAccumulate_f32_L0, dspMulAccumulate_f32_L5, dspMulAccumulate_f32_L6};
const DspInterleaveFn kDspRowInterleave_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspInterleave_f32);
const DspMulConstF64Fn kDspRowMulConst_f64[kDspLevelCount] = TVX_ROW_SHARED23(dspMulConst_f64);
// One _L1 variant serves levels 1 to 4, so it may use no instruction that level 1 lacks, and a
// change to it reaches all four.
const DspMulF64Fn kDspRowMul_f64[kDspLevelCount] = {dspMul_f64_L0, dspMul_f64_L1, dspMul_f64_L1, dspMul_f64_L1,
                                                    dspMul_f64_L1, dspMul_f64_L5, dspMul_f64_L6};
// Level 1 uses the _L0 variant and level 6 reuses _L5, so the top two levels run the same code.
const DspMaxElementwiseF64Fn kDspRowMaxElementwise_f64[kDspLevelCount] = {
    dspMaxElementwise_f64_L0, dspMaxElementwise_f64_L0, dspMaxElementwise_f64_L3, dspMaxElementwise_f64_L3,
    dspMaxElementwise_f64_L4, dspMaxElementwise_f64_L5, dspMaxElementwise_f64_L5};
const DspLnF64Fn kDspRowLn_f64[kDspLevelCount] = TVX_ROW_EACH(dspLn_f64);
const DspSinCosF64Fn kDspRowSinCos_f64[kDspLevelCount] = TVX_ROW_EACH(dspSinCos_f64);
const DspMapF32Fn kDspRowExp_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspExp_f32);
const DspSubConstFn kDspRowSubConst_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspSubConst_f32);
const DspMeanFn kDspRowMean_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspMean_f32);
const DspMapF32Fn kDspRowLn_f32[kDspLevelCount] = TVX_ROW_EACH(dspLn_f32);

// Unlike the float zero row, this one gives level 2 the _L3 routine. Whoever indexes it directly
// must keep the index within 0 to 6.
const DspZeroF64Fn kDspLevelZero_f64[kDspLevelCount] = TVX_ROW_SHARED23(dspZero_f64);
const DspCopyF64Fn kDspLevelCopy_f64[kDspLevelCount] = TVX_ROW_SHARED23(dspCopy_f64);

// One plain 32-bit load of the level, widened to an index.
#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

extern "C" {

DspStatus dspMulAccumulate_f32(const float* src1, const float* src2, float* srcDst, int32_t len) {
    return kDspRowMulAccumulate_f32[TVX_LEVEL_INDEX()](src1, src2, srcDst, len);
}
// The stub reads neither the plane pointers nor the counts, so handling of empty or bad input
// rests with the selected variant.
DspStatus dspInterleave_f32(const float* const* planes, int32_t channels, int32_t frames, float* dst) {
    return kDspRowInterleave_f32[TVX_LEVEL_INDEX()](planes, channels, frames, dst);
}
DspStatus dspMulConst_f64(const double* src, double c, double* dst, int32_t len) {
    return kDspRowMulConst_f64[TVX_LEVEL_INDEX()](src, c, dst, len);
}
DspStatus dspMul_f64(const double* src1, const double* src2, double* dst, int32_t len) {
    return kDspRowMul_f64[TVX_LEVEL_INDEX()](src1, src2, dst, len);
}
DspStatus dspMaxElementwise_f64(const double* src1, const double* src2, double* dst, uint32_t len) {
    return kDspRowMaxElementwise_f64[TVX_LEVEL_INDEX()](src1, src2, dst, len);
}
DspStatus dspLn_f64(const double* src, double* dst, int32_t len) {
    return kDspRowLn_f64[TVX_LEVEL_INDEX()](src, dst, len);
}
// The sine destination comes before the cosine one; both have the same type, so swapping them
// compiles silently.
DspStatus dspSinCos_f64(const double* src, double* sinDst, double* cosDst, int32_t len) {
    return kDspRowSinCos_f64[TVX_LEVEL_INDEX()](src, sinDst, cosDst, len);
}
DspStatus dspExp_f32(const float* src, float* dst, int32_t len) {
    return kDspRowExp_f32[TVX_LEVEL_INDEX()](src, dst, len);
}
DspStatus dspSubConst_f32(const float* src, float c, float* dst, int32_t len) {
    return kDspRowSubConst_f32[TVX_LEVEL_INDEX()](src, c, dst, len);
}
// The length precedes the destination here, unlike in the neighbouring stubs, and hint is passed
// on unread at every level.
DspStatus dspMean_f32(const float* src, int32_t len, float* dst, int32_t hint) {
    return kDspRowMean_f32[TVX_LEVEL_INDEX()](src, len, dst, hint);
}
DspStatus dspLn_f32(const float* src, float* dst, int32_t len) {
    return kDspRowLn_f32[TVX_LEVEL_INDEX()](src, dst, len);
}

}  // extern "C"
