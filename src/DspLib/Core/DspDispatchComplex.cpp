// Dispatch stubs and rows of the magnitude, phase, two-sided threshold and
// divide-a-constant-by-a-vector operations; their variants are in
// Levels/DspComplex_L*.cpp.

#include "DspLib/Core/DspDispatchComplex.h"
#include "DspLib/DspLib.h"

// Sends operations on split real and imaginary arrays, and two on plain float vectors, to the
// variant for the current level. Each stub makes one relaxed load of gDspCpuLevel, uses it
// unchecked as an index from 0 to 6, and returns the variant's status. The rows all have one
// shape, in which level 2 runs the _L3 code.
#define TVX_ROW_SHARED23(op) {op##_L0, op##_L1, op##_L3, op##_L3, op##_L4, op##_L5, op##_L6}

const DspMagnitudeF64Fn kDspRowMagnitude_f64[kDspLevelCount] = TVX_ROW_SHARED23(dspMagnitude_f64);
const DspSplitF32Fn kDspRowMagnitude_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspMagnitude_f32);
// Shares its pointer type with the float magnitude row, so the compiler would not notice the two
// being exchanged.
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
// Each level is followed by its value, low pair first; four adjacent floats give no type check on
// their order.
DspStatus dspThresholdLowHigh_f32(const float* src, float* dst, int32_t len, float lowLevel, float lowValue,
                                  float highLevel, float highValue) {
    return kDspRowThresholdLowHigh_f32[TVX_LEVEL_INDEX()](src, dst, len, lowLevel, lowValue, highLevel, highValue);
}
DspStatus dspDivConstByVector_f32(const float* src, float c, float* dst, int32_t len) {
    return kDspRowDivConstByVector_f32[TVX_LEVEL_INDEX()](src, c, dst, len);
}

}  // extern "C"
