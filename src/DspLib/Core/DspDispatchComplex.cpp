// Dispatch stubs and rows of the magnitude, phase, two-sided threshold and
// divide-a-constant-by-a-vector operations. Their variants are core kernels
// that join the library later: the build links this file once the variable
// TVX_DSP_WITH_COMPLEX_KERNELS is set beside their sources, and only
// compiles it before.

#include "DspLib/DspLib.h"

typedef DspStatus (*DspMagnitudeF64Fn)(const double*, const double*, double*, int32_t);
typedef DspStatus (*DspSplitF32Fn)(const float*, const float*, float*, int32_t);
typedef DspStatus (*DspThresholdLowHighFn)(const float*, float*, int32_t, float, float, float, float);
typedef DspStatus (*DspDivConstByVectorFn)(const float*, float, float*, int32_t);

#define TVX_DECLARE(L)                                                                           \
    DspStatus dspMagnitude_f64_##L(const double*, const double*, double*, int32_t);              \
    DspStatus dspMagnitude_f32_##L(const float*, const float*, float*, int32_t);                 \
    DspStatus dspPhase_f32_##L(const float*, const float*, float*, int32_t);                     \
    DspStatus dspThresholdLowHigh_f32_##L(const float*, float*, int32_t, float, float, float, float); \
    DspStatus dspDivConstByVector_f32_##L(const float*, float, float*, int32_t);

extern "C" {
TVX_DECLARE(L0)
TVX_DECLARE(L1)
TVX_DECLARE(L3)
TVX_DECLARE(L4)
TVX_DECLARE(L5)
TVX_DECLARE(L6)
}

#define TVX_ROW_SHARED23(op) {op##_L0, op##_L1, op##_L3, op##_L3, op##_L4, op##_L5, op##_L6}

const DspMagnitudeF64Fn kDspRowMagnitude_f64[kDspLevelCount] = TVX_ROW_SHARED23(dspMagnitude_f64);
const DspSplitF32Fn kDspRowMagnitude_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspMagnitude_f32);
const DspSplitF32Fn kDspRowPhase_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspPhase_f32);
const DspThresholdLowHighFn kDspRowThresholdLowHigh_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspThresholdLowHigh_f32);
const DspDivConstByVectorFn kDspRowDivConstByVector_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspDivConstByVector_f32);

#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

extern "C" {

DspStatus dspMagnitude_f64(const double* re, const double* im, double* dst, int32_t len) {
    return kDspRowMagnitude_f64[TVX_LEVEL_INDEX()](re, im, dst, len);
}
DspStatus dspMagnitude_f32(const float* re, const float* im, float* dst, int32_t len) {
    return kDspRowMagnitude_f32[TVX_LEVEL_INDEX()](re, im, dst, len);
}
DspStatus dspPhase_f32(const float* re, const float* im, float* dst, int32_t len) {
    return kDspRowPhase_f32[TVX_LEVEL_INDEX()](re, im, dst, len);
}
DspStatus dspThresholdLowHigh_f32(const float* src, float* dst, int32_t len, float lowLevel, float lowValue,
                                  float highLevel, float highValue) {
    return kDspRowThresholdLowHigh_f32[TVX_LEVEL_INDEX()](src, dst, len, lowLevel, lowValue, highLevel, highValue);
}
DspStatus dspDivConstByVector_f32(const float* src, float c, float* dst, int32_t len) {
    return kDspRowDivConstByVector_f32[TVX_LEVEL_INDEX()](src, c, dst, len);
}

}  // extern "C"
