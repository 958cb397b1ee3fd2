// Dispatch stubs and rows of the IIR biquad operations. The variants live in
// DspLib/IIR; until it exists this file is only compiled.

#include "DspLib/DspLib.h"

typedef DspStatus (*DspIirGetDelayLineFn)(const DspIirState*, float*);
typedef DspStatus (*DspIirSetDelayLineFn)(DspIirState*, const float*);
typedef DspStatus (*DspIirFilterFn)(const float*, float*, int32_t, DspIirState*);
typedef DspStatus (*DspIirStateSizeFn)(int32_t, int32_t*);
typedef DspStatus (*DspIirBiquadInitFn)(DspIirState**, const float*, int32_t, const float*, uint8_t*);

#define TVX_DECLARE(L)                                                                      \
    DspStatus dspIirGetDelayLine_f32_##L(const DspIirState*, float*);                       \
    DspStatus dspIirSetDelayLine_f32_##L(DspIirState*, const float*);                       \
    DspStatus dspIirFilter_f32_##L(const float*, float*, int32_t, DspIirState*);            \
    DspStatus dspIirBiquadInit_f32_##L(DspIirState**, const float*, int32_t, const float*, uint8_t*);

extern "C" {
TVX_DECLARE(L0)
TVX_DECLARE(L1)
TVX_DECLARE(L3)
TVX_DECLARE(L4)
TVX_DECLARE(L5)
TVX_DECLARE(L6)
DspStatus dspIirBiquadGetStateSize_f32_L0(int32_t, int32_t*);
DspStatus dspIirBiquadGetStateSize_f32_L1(int32_t, int32_t*);
DspStatus dspIirBiquadGetStateSize_f32_L3(int32_t, int32_t*);
DspStatus dspIirBiquadGetStateSize_f32_L5(int32_t, int32_t*);
}

#define TVX_ROW_SHARED23(op) {op##_L0, op##_L1, op##_L3, op##_L3, op##_L4, op##_L5, op##_L6}

const DspIirGetDelayLineFn kDspRowIirGetDelayLine_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspIirGetDelayLine_f32);
const DspIirSetDelayLineFn kDspRowIirSetDelayLine_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspIirSetDelayLine_f32);
const DspIirFilterFn kDspRowIirFilter_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspIirFilter_f32);
const DspIirStateSizeFn kDspRowIirBiquadGetStateSize_f32[kDspLevelCount] = {
    dspIirBiquadGetStateSize_f32_L0, dspIirBiquadGetStateSize_f32_L1, dspIirBiquadGetStateSize_f32_L3,
    dspIirBiquadGetStateSize_f32_L3, dspIirBiquadGetStateSize_f32_L1, dspIirBiquadGetStateSize_f32_L5,
    dspIirBiquadGetStateSize_f32_L5};
const DspIirBiquadInitFn kDspRowIirBiquadInit_f32[kDspLevelCount] = TVX_ROW_SHARED23(dspIirBiquadInit_f32);

#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

extern "C" {

DspStatus dspIirGetDelayLine_f32(const DspIirState* state, float* dst) {
    return kDspRowIirGetDelayLine_f32[TVX_LEVEL_INDEX()](state, dst);
}
DspStatus dspIirSetDelayLine_f32(DspIirState* state, const float* src) {
    return kDspRowIirSetDelayLine_f32[TVX_LEVEL_INDEX()](state, src);
}
DspStatus dspIirFilter_f32(const float* src, float* dst, int32_t len, DspIirState* state) {
    return kDspRowIirFilter_f32[TVX_LEVEL_INDEX()](src, dst, len, state);
}
DspStatus dspIirBiquadGetStateSize_f32(int32_t numBiquads, int32_t* sizeOut) {
    return kDspRowIirBiquadGetStateSize_f32[TVX_LEVEL_INDEX()](numBiquads, sizeOut);
}
DspStatus dspIirBiquadInit_f32(DspIirState** stateOut, const float* taps, int32_t numBiquads, const float* delayLine,
                               uint8_t* buffer) {
    return kDspRowIirBiquadInit_f32[TVX_LEVEL_INDEX()](stateOut, taps, numBiquads, delayLine, buffer);
}

}  // extern "C"
