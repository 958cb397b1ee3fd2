// Dispatch stubs and rows of the single-precision split-complex FFT: the
// transforms, their specification and its work-area query. The variants
// live with the split-complex FFT (DspLib/FFTSingle/Split); until it exists
// this file is only compiled.

#include "DspLib/DspLib.h"

#define TVX_FOR_EACH_LEVEL(X) X(L0) X(L1) X(L2) X(L3) X(L4) X(L5) X(L6)
#define TVX_ROW_EACH(op) {op##_L0, op##_L1, op##_L2, op##_L3, op##_L4, op##_L5, op##_L6}

typedef DspStatus (*DspFftSplitFn)(const float*, const float*, float*, float*, const DspFftSplitSpec_f32*,
                                   uint8_t*);
typedef DspStatus (*DspFftSplitInPlaceFn)(float*, float*, const DspFftSplitSpec_f32*, uint8_t*);
typedef DspStatus (*DspFftSplitCreateFn)(DspFftSplitSpec_f32**, int32_t, int32_t, int32_t);
typedef DspStatus (*DspFftSplitFreeFn)(DspFftSplitSpec_f32*);
typedef DspStatus (*DspFftSplitBufferSizeFn)(const DspFftSplitSpec_f32*, int32_t*);

#define TVX_DECLARE(L)                                                                                       \
    DspStatus dspFftForwardSplit_f32_##L(const float*, const float*, float*, float*, const DspFftSplitSpec_f32*, \
                                         uint8_t*);                                                          \
    DspStatus dspFftInverseSplit_f32_##L(const float*, const float*, float*, float*, const DspFftSplitSpec_f32*, \
                                         uint8_t*);                                                          \
    DspStatus dspFftForwardSplitInPlace_f32_##L(float*, float*, const DspFftSplitSpec_f32*, uint8_t*);        \
    DspStatus dspFftInverseSplitInPlace_f32_##L(float*, float*, const DspFftSplitSpec_f32*, uint8_t*);        \
    DspStatus dspFftSplitSpecCreate_f32_##L(DspFftSplitSpec_f32**, int32_t, int32_t, int32_t);

extern "C" {
TVX_FOR_EACH_LEVEL(TVX_DECLARE)
DspStatus dspFftSplitSpecFree_f32_L0(DspFftSplitSpec_f32*);
DspStatus dspFftSplitSpecFree_f32_L3(DspFftSplitSpec_f32*);
DspStatus dspFftSplitSpecFree_f32_L5(DspFftSplitSpec_f32*);
DspStatus dspFftSplitGetBufferSize_f32_L0(const DspFftSplitSpec_f32*, int32_t*);
}

const DspFftSplitFn kDspRowFftForwardSplit_f32[kDspLevelCount] = TVX_ROW_EACH(dspFftForwardSplit_f32);
const DspFftSplitFn kDspRowFftInverseSplit_f32[kDspLevelCount] = TVX_ROW_EACH(dspFftInverseSplit_f32);
const DspFftSplitInPlaceFn kDspRowFftForwardSplitInPlace_f32[kDspLevelCount] =
    TVX_ROW_EACH(dspFftForwardSplitInPlace_f32);
const DspFftSplitInPlaceFn kDspRowFftInverseSplitInPlace_f32[kDspLevelCount] =
    TVX_ROW_EACH(dspFftInverseSplitInPlace_f32);
const DspFftSplitCreateFn kDspRowFftSplitSpecCreate_f32[kDspLevelCount] = TVX_ROW_EACH(dspFftSplitSpecCreate_f32);
const DspFftSplitFreeFn kDspRowFftSplitSpecFree_f32[kDspLevelCount] = {
    dspFftSplitSpecFree_f32_L0, dspFftSplitSpecFree_f32_L0, dspFftSplitSpecFree_f32_L0, dspFftSplitSpecFree_f32_L3,
    dspFftSplitSpecFree_f32_L0, dspFftSplitSpecFree_f32_L5, dspFftSplitSpecFree_f32_L5};
const DspFftSplitBufferSizeFn kDspRowFftSplitGetBufferSize_f32[kDspLevelCount] = {
    dspFftSplitGetBufferSize_f32_L0, dspFftSplitGetBufferSize_f32_L0, dspFftSplitGetBufferSize_f32_L0,
    dspFftSplitGetBufferSize_f32_L0, dspFftSplitGetBufferSize_f32_L0, dspFftSplitGetBufferSize_f32_L0,
    dspFftSplitGetBufferSize_f32_L0};

#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

extern "C" {

DspStatus dspFftForwardSplit_f32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                 const DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return kDspRowFftForwardSplit_f32[TVX_LEVEL_INDEX()](srcRe, srcIm, dstRe, dstIm, spec, buffer);
}
DspStatus dspFftInverseSplit_f32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                 const DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return kDspRowFftInverseSplit_f32[TVX_LEVEL_INDEX()](srcRe, srcIm, dstRe, dstIm, spec, buffer);
}
DspStatus dspFftForwardSplitInPlace_f32(float* re, float* im, const DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return kDspRowFftForwardSplitInPlace_f32[TVX_LEVEL_INDEX()](re, im, spec, buffer);
}
DspStatus dspFftInverseSplitInPlace_f32(float* re, float* im, const DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return kDspRowFftInverseSplitInPlace_f32[TVX_LEVEL_INDEX()](re, im, spec, buffer);
}
DspStatus dspFftSplitSpecCreate_f32(DspFftSplitSpec_f32** specOut, int32_t order, int32_t flag, int32_t hint) {
    return kDspRowFftSplitSpecCreate_f32[TVX_LEVEL_INDEX()](specOut, order, flag, hint);
}
DspStatus dspFftSplitSpecFree_f32(DspFftSplitSpec_f32* spec) {
    return kDspRowFftSplitSpecFree_f32[TVX_LEVEL_INDEX()](spec);
}
DspStatus dspFftSplitGetBufferSize_f32(const DspFftSplitSpec_f32* spec, int32_t* sizeOut) {
    return kDspRowFftSplitGetBufferSize_f32[TVX_LEVEL_INDEX()](spec, sizeOut);
}

}  // extern "C"
