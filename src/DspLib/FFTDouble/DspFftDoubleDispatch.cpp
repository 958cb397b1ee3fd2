// Dispatch stubs of the double-precision split FFT. Each stub reads the level
// on every call and runs the entry of its row with the caller's arguments.
// A record made through a row is used through the same row, so it always
// meets the kernels of the level that laid it out.
#include "DspLib/FFTDouble/DspFftDouble.h"

namespace {

typedef DspStatus (*CreateFn)(DspFftSplitSpec_f64**, int32_t, int32_t, int32_t);
typedef DspStatus (*FreeFn)(DspFftSplitSpec_f64*);
typedef DspStatus (*SizeFn)(const DspFftSplitSpec_f64*, uint32_t*);
typedef DspStatus (*InPlaceFn)(double*, double*, const DspFftSplitSpec_f64*, uint8_t*);

const CreateFn kRowCreate[kDspLevelCount] = {
    dspFftSplitSpecCreate_f64_L0, dspFftSplitSpecCreate_f64_L1, dspFftSplitSpecCreate_f64_L2,
    dspFftSplitSpecCreate_f64_L3, dspFftSplitSpecCreate_f64_L4, dspFftSplitSpecCreate_f64_L5,
    dspFftSplitSpecCreate_f64_L6};
const FreeFn kRowFree[kDspLevelCount] = {
    dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L3,
    dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L0, dspFftSplitSpecFree_f64_L0};
const SizeFn kRowBufferSize[kDspLevelCount] = {
    dspFftSplitGetBufferSize_f64_L0, dspFftSplitGetBufferSize_f64_L0, dspFftSplitGetBufferSize_f64_L0,
    dspFftSplitGetBufferSize_f64_L0, dspFftSplitGetBufferSize_f64_L0, dspFftSplitGetBufferSize_f64_L0,
    dspFftSplitGetBufferSize_f64_L0};
const InPlaceFn kRowForward[kDspLevelCount] = {
    dspFftForwardSplitInPlace_f64_L0, dspFftForwardSplitInPlace_f64_L1, dspFftForwardSplitInPlace_f64_L2,
    dspFftForwardSplitInPlace_f64_L3, dspFftForwardSplitInPlace_f64_L4, dspFftForwardSplitInPlace_f64_L5,
    dspFftForwardSplitInPlace_f64_L6};
const InPlaceFn kRowInverse[kDspLevelCount] = {
    dspFftInverseSplitInPlace_f64_L0, dspFftInverseSplitInPlace_f64_L1, dspFftInverseSplitInPlace_f64_L2,
    dspFftInverseSplitInPlace_f64_L3, dspFftInverseSplitInPlace_f64_L4, dspFftInverseSplitInPlace_f64_L5,
    dspFftInverseSplitInPlace_f64_L6};

inline int64_t levelIndex() { return static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED)); }

}  // namespace

extern "C" {

DspStatus dspFftSplitSpecCreate_f64(DspFftSplitSpec_f64** out, int32_t order, int32_t flag, int32_t hint) {
    return kRowCreate[levelIndex()](out, order, flag, hint);
}
DspStatus dspFftSplitSpecFree_f64(DspFftSplitSpec_f64* spec) { return kRowFree[levelIndex()](spec); }
DspStatus dspFftSplitGetBufferSize_f64(const DspFftSplitSpec_f64* spec, uint32_t* bytes) {
    return kRowBufferSize[levelIndex()](spec, bytes);
}
DspStatus dspFftForwardSplitInPlace_f64(double* re, double* im, const DspFftSplitSpec_f64* spec, uint8_t* buffer) {
    return kRowForward[levelIndex()](re, im, spec, buffer);
}
DspStatus dspFftInverseSplitInPlace_f64(double* re, double* im, const DspFftSplitSpec_f64* spec, uint8_t* buffer) {
    return kRowInverse[levelIndex()](re, im, spec, buffer);
}

}  // extern "C"

// The codelet table. Level 6 shares the level-5 codelets of orders 0 to 2.
#define P(f) {f, nullptr}
#define S(f) {nullptr, f}
#define E {nullptr, nullptr}
#define FWD_SCALAR(L)                                                                                            \
    P(dspFftSplitCodeletForward_f64_Order0_L0), P(dspFftSplitCodeletForward_f64_Order1_##L),                     \
        P(dspFftSplitCodeletForward_f64_Order2_##L), P(dspFftSplitCodeletForward_f64_Order3_##L),                \
        P(dspFftSplitCodeletForward_f64_Order4_##L), P(dspFftSplitCodeletForward_f64_Order5_##L),                \
        S(dspFftSplitCodeletForwardScaled_f64_Order0_##L), S(dspFftSplitCodeletForwardScaled_f64_Order1_##L),    \
        S(dspFftSplitCodeletForwardScaled_f64_Order2_##L), S(dspFftSplitCodeletForwardScaled_f64_Order3_##L),    \
        S(dspFftSplitCodeletForwardScaled_f64_Order4_##L), S(dspFftSplitCodeletForwardScaled_f64_Order5_##L)
#define INV_SCALAR(L)                                                                                            \
    P(dspFftSplitCodeletForward_f64_Order0_L0), P(dspFftSplitCodeletForward_f64_Order1_##L),                     \
        P(dspFftSplitCodeletInverse_f64_Order2_##L), P(dspFftSplitCodeletInverse_f64_Order3_##L),                \
        P(dspFftSplitCodeletInverse_f64_Order4_##L), P(dspFftSplitCodeletInverse_f64_Order5_##L),                \
        S(dspFftSplitCodeletForwardScaled_f64_Order0_##L), S(dspFftSplitCodeletForwardScaled_f64_Order1_##L),    \
        S(dspFftSplitCodeletInverseScaled_f64_Order2_##L), S(dspFftSplitCodeletInverseScaled_f64_Order3_##L),    \
        S(dspFftSplitCodeletInverseScaled_f64_Order4_##L), S(dspFftSplitCodeletInverseScaled_f64_Order5_##L)
#define FWD_PAIRED(L)                                                                                            \
    P(dspFftSplitCodeletForward_f64_Order0_L0), P(dspFftSplitCodeletForward_f64_Order1_L0),                      \
        P(dspFftSplitCodeletForward_f64_Order2_L0), P(dspFftSplitCodeletForward_f64_Order3_##L),                 \
        P(dspFftSplitCodeletForward_f64_Order4_##L), P(dspFftSplitCodeletForward_f64_Order5_##L),                \
        S(dspFftSplitCodeletForwardScaled_f64_Order0_L0), S(dspFftSplitCodeletForwardScaled_f64_Order1_L0),      \
        S(dspFftSplitCodeletForwardScaled_f64_Order2_L0), S(dspFftSplitCodeletForwardScaled_f64_Order3_##L),     \
        S(dspFftSplitCodeletForwardScaled_f64_Order4_##L), S(dspFftSplitCodeletForwardScaled_f64_Order5_##L)
#define INV_PAIRED(L)                                                                                            \
    P(dspFftSplitCodeletForward_f64_Order0_L0), P(dspFftSplitCodeletForward_f64_Order1_L0),                      \
        P(dspFftSplitCodeletInverse_f64_Order2_L0), P(dspFftSplitCodeletInverse_f64_Order3_##L),                 \
        P(dspFftSplitCodeletInverse_f64_Order4_##L), P(dspFftSplitCodeletInverse_f64_Order5_##L),                \
        S(dspFftSplitCodeletForwardScaled_f64_Order0_L0), S(dspFftSplitCodeletForwardScaled_f64_Order1_L0),      \
        S(dspFftSplitCodeletInverseScaled_f64_Order2_L0), S(dspFftSplitCodeletInverseScaled_f64_Order3_##L),     \
        S(dspFftSplitCodeletInverseScaled_f64_Order4_##L), S(dspFftSplitCodeletInverseScaled_f64_Order5_##L)
#define FWD_AVX(L)                                                                                               \
    P(dspFftSplitCodeletForward_f64_Order0_L0), P(dspFftSplitCodelet_f64_Order1_L5),                             \
        P(dspFftSplitCodeletForward_f64_Order2_L5), P(dspFftSplitCodeletForward_f64_Order3_##L),                 \
        P(dspFftSplitCodeletForward_f64_Order4_##L), P(dspFftSplitCodeletForward_f64_Order5_##L),                \
        P(dspFftSplitCodeletForward_f64_Order6_##L), S(dspFftSplitCodeletScaled_f64_Order0_L5),                  \
        S(dspFftSplitCodeletScaled_f64_Order1_L5), S(dspFftSplitCodeletForwardScaled_f64_Order2_L5),             \
        S(dspFftSplitCodeletForwardScaled_f64_Order3_##L), S(dspFftSplitCodeletForwardScaled_f64_Order4_##L),    \
        S(dspFftSplitCodeletForwardScaled_f64_Order5_##L), S(dspFftSplitCodeletForwardScaled_f64_Order6_##L)
#define INV_AVX(L)                                                                                               \
    P(dspFftSplitCodeletForward_f64_Order0_L0), P(dspFftSplitCodelet_f64_Order1_L5),                             \
        P(dspFftSplitCodeletInverse_f64_Order2_L5), P(dspFftSplitCodeletInverse_f64_Order3_##L),                 \
        P(dspFftSplitCodeletInverse_f64_Order4_##L), P(dspFftSplitCodeletInverse_f64_Order5_##L),                \
        P(dspFftSplitCodeletInverse_f64_Order6_##L), S(dspFftSplitCodeletScaled_f64_Order0_L5),                  \
        S(dspFftSplitCodeletScaled_f64_Order1_L5), S(dspFftSplitCodeletInverseScaled_f64_Order2_L5),             \
        S(dspFftSplitCodeletInverseScaled_f64_Order3_##L), S(dspFftSplitCodeletInverseScaled_f64_Order4_##L),    \
        S(dspFftSplitCodeletInverseScaled_f64_Order5_##L), S(dspFftSplitCodeletInverseScaled_f64_Order6_##L)

const DspFftSplitCodeletSlot_f64 kDspFftSplitCodeletTable_f64[kDspFftSplitCodeletSlots] = {
    FWD_SCALAR(L0), FWD_PAIRED(L1), FWD_PAIRED(L2), FWD_SCALAR(L3), FWD_PAIRED(L4), FWD_AVX(L5), FWD_AVX(L6),
    INV_SCALAR(L0), INV_PAIRED(L1), INV_PAIRED(L2), INV_SCALAR(L3), INV_PAIRED(L4), INV_AVX(L5), INV_AVX(L6),
};
