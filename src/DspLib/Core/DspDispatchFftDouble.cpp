// Dispatch stubs and rows of the double-precision split-complex FFT: its
// specification, work-area query and in-place transforms. The variants live
// in DspLib/FFTDouble; until it exists this file is only compiled.

#include "DspLib/DspLib.h"

#define TVX_FOR_EACH_LEVEL(X) X(L0) X(L1) X(L2) X(L3) X(L4) X(L5) X(L6)
#define TVX_ROW_EACH(op) {op##_L0, op##_L1, op##_L2, op##_L3, op##_L4, op##_L5, op##_L6}

typedef DspStatus (*DspFftSplit64CreateFn)(DspFftSplitSpec_f64**, int32_t, int32_t, int32_t);
typedef DspStatus (*DspFftSplit64FreeFn)(DspFftSplitSpec_f64*);
typedef DspStatus (*DspFftSplit64BufferSizeFn)(const DspFftSplitSpec_f64*, int32_t*);
typedef DspStatus (*DspFftSplit64InPlaceFn)(double*, double*, const DspFftSplitSpec_f64*, uint8_t*);

#define TVX_DECLARE(L)                                                                                 \
    DspStatus dspFftSplitSpecCreate_f64_##L(DspFftSplitSpec_f64**, int32_t, int32_t, int32_t);         \
    DspStatus dspFftForwardSplitInPlace_f64_##L(double*, double*, const DspFftSplitSpec_f64*, uint8_t*); \
    DspStatus dspFftInverseSplitInPlace_f64_##L(double*, double*, const DspFftSplitSpec_f64*, uint8_t*);

extern "C" {
TVX_FOR_EACH_LEVEL(TVX_DECLARE)
DspStatus dspFftSplitSpecFree_f64_L0(DspFftSplitSpec_f64*);
DspStatus dspFftSplitSpecFree_f64_L3(DspFftSplitSpec_f64*);
DspStatus dspFftSplitSpecFree_f64_L5(DspFftSplitSpec_f64*);
DspStatus dspFftSplitGetBufferSize_f64_L0(const DspFftSplitSpec_f64*, int32_t*);
}

const DspFftSplit64CreateFn kDspRowFftSplitSpecCreate_f64[kDspLevelCount] = TVX_ROW_EACH(dspFftSplitSpecCreate_f64);
const DspFftSplit64FreeFn kDspRowFftSplitSpecFree_f64[kDspLevelCount] = {
    dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L3,
    dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L5, dspFftSplitSpecFree_f64_L5};
const DspFftSplit64BufferSizeFn kDspRowFftSplitGetBufferSize_f64[kDspLevelCount] = {
    dspFftSplitGetBufferSize_f64_L0, dspFftSplitGetBufferSize_f64_L0, dspFftSplitGetBufferSize_f64_L0,
    dspFftSplitGetBufferSize_f64_L0, dspFftSplitGetBufferSize_f64_L0, dspFftSplitGetBufferSize_f64_L0,
    dspFftSplitGetBufferSize_f64_L0};
const DspFftSplit64InPlaceFn kDspRowFftForwardSplitInPlace_f64[kDspLevelCount] =
    TVX_ROW_EACH(dspFftForwardSplitInPlace_f64);
const DspFftSplit64InPlaceFn kDspRowFftInverseSplitInPlace_f64[kDspLevelCount] =
    TVX_ROW_EACH(dspFftInverseSplitInPlace_f64);

#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

extern "C" {

DspStatus dspFftSplitSpecCreate_f64(DspFftSplitSpec_f64** specOut, int32_t order, int32_t flag, int32_t hint) {
    return kDspRowFftSplitSpecCreate_f64[TVX_LEVEL_INDEX()](specOut, order, flag, hint);
}
DspStatus dspFftSplitSpecFree_f64(DspFftSplitSpec_f64* spec) {
    return kDspRowFftSplitSpecFree_f64[TVX_LEVEL_INDEX()](spec);
}
DspStatus dspFftSplitGetBufferSize_f64(const DspFftSplitSpec_f64* spec, int32_t* sizeOut) {
    return kDspRowFftSplitGetBufferSize_f64[TVX_LEVEL_INDEX()](spec, sizeOut);
}
DspStatus dspFftForwardSplitInPlace_f64(double* re, double* im, const DspFftSplitSpec_f64* spec, uint8_t* buffer) {
    return kDspRowFftForwardSplitInPlace_f64[TVX_LEVEL_INDEX()](re, im, spec, buffer);
}
DspStatus dspFftInverseSplitInPlace_f64(double* re, double* im, const DspFftSplitSpec_f64* spec, uint8_t* buffer) {
    return kDspRowFftInverseSplitInPlace_f64[TVX_LEVEL_INDEX()](re, im, spec, buffer);
}

}  // extern "C"
