// Dispatch stubs of division, sums and dot products, extremes, thresholds,
// reordering and the float/integer conversions. Each stub reads the level on
// every call and tail-calls the entry of its row with the caller's arguments.

#include "DspLib/Core/DspDispatchStats.h"
#include "DspLib/DspLib.h"

#define TVX_ROW6(op) {op##_L0, op##_L1, op##_L3, op##_L3, op##_L4, op##_L5, op##_L6}

const DspDivFn kDspRowDiv_f32[kDspLevelCount] = TVX_ROW6(dspDiv_f32);
const DspSumFn kDspRowSum_f32[kDspLevelCount] = TVX_ROW6(dspSum_f32);
const DspDotFn kDspRowDotProduct_f32[kDspLevelCount] = TVX_ROW6(dspDotProduct_f32);
const DspExtremeFn kDspRowMax_f32[kDspLevelCount] = TVX_ROW6(dspMax_f32);
const DspExtremeFn kDspRowMin_f32[kDspLevelCount] = TVX_ROW6(dspMin_f32);
const DspMaxIndexFn kDspRowMaxIndex_f32[kDspLevelCount] = TVX_ROW6(dspMaxIndex_f32);
const DspThresholdInPlaceFn kDspRowThresholdInPlace_f32[kDspLevelCount] = TVX_ROW6(dspThresholdInPlace_f32);
const DspThresholdFn kDspRowThreshold_f32[kDspLevelCount] = TVX_ROW6(dspThreshold_f32);
const DspDeinterleaveFn kDspRowDeinterleave_f32[kDspLevelCount] = TVX_ROW6(dspDeinterleave_f32);
const DspReverseFn kDspRowReverseInPlace_f32[kDspLevelCount] = TVX_ROW6(dspReverseInPlace_f32);
const DspConvertScaledFn kDspRowConvertScaled_f32s32[kDspLevelCount] = TVX_ROW6(dspConvertScaled_f32s32);
const DspAddConstScaledFn kDspRowAddConstScaled_s32[kDspLevelCount] = TVX_ROW6(dspAddConstScaled_s32);

// One plain 32-bit load of the level, widened to an index.
#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

extern "C" {

DspStatus dspDiv_f32(const float* divisors, const float* dividends, float* dst, int32_t len) {
    return kDspRowDiv_f32[TVX_LEVEL_INDEX()](divisors, dividends, dst, len);
}
DspStatus dspSum_f32(const float* src, int32_t len, float* sum, int32_t hint) {
    return kDspRowSum_f32[TVX_LEVEL_INDEX()](src, len, sum, hint);
}
DspStatus dspDotProduct_f32(const float* src1, const float* src2, int32_t len, float* result) {
    return kDspRowDotProduct_f32[TVX_LEVEL_INDEX()](src1, src2, len, result);
}
DspStatus dspMax_f32(const float* src, int32_t len, float* max) {
    return kDspRowMax_f32[TVX_LEVEL_INDEX()](src, len, max);
}
DspStatus dspMin_f32(const float* src, int32_t len, float* min) {
    return kDspRowMin_f32[TVX_LEVEL_INDEX()](src, len, min);
}
DspStatus dspMaxIndex_f32(const float* src, int32_t len, float* max, uint32_t* index) {
    return kDspRowMaxIndex_f32[TVX_LEVEL_INDEX()](src, len, max, index);
}
DspStatus dspThresholdInPlace_f32(float* srcDst, int32_t len, float level, int32_t op) {
    return kDspRowThresholdInPlace_f32[TVX_LEVEL_INDEX()](srcDst, len, level, op);
}
DspStatus dspThreshold_f32(const float* src, float* dst, int32_t len, float level, int32_t op) {
    return kDspRowThreshold_f32[TVX_LEVEL_INDEX()](src, dst, len, level, op);
}
DspStatus dspDeinterleave_f32(const float* src, int32_t channels, int32_t frames, float* const* dst) {
    return kDspRowDeinterleave_f32[TVX_LEVEL_INDEX()](src, channels, frames, dst);
}
DspStatus dspReverseInPlace_f32(float* srcDst, int32_t len) {
    return kDspRowReverseInPlace_f32[TVX_LEVEL_INDEX()](srcDst, len);
}
DspStatus dspConvertScaled_f32s32(const float* src, int32_t* dst, int32_t len, int32_t roundMode, int32_t scale) {
    return kDspRowConvertScaled_f32s32[TVX_LEVEL_INDEX()](src, dst, len, roundMode, scale);
}
DspStatus dspAddConstScaled_s32(const int32_t* src, int32_t val, int32_t* dst, int32_t len, int32_t scale) {
    return kDspRowAddConstScaled_s32[TVX_LEVEL_INDEX()](src, val, dst, len, scale);
}

}  // extern "C"
