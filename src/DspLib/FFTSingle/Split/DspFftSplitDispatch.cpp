// Dispatch stubs of the split-complex FFT: each passes its arguments to the
// member of the current CPU level.
#include "DspLib/FFTSingle/Split/DspFftSplit.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"

namespace {

// Routes the public split FFT calls to the member built for the current CPU level. Each table has
// one slot per level, and a stub reads the level anew on every call and jumps through that slot. A
// spec made by the create stub is later handed to transform and free stubs, so the level should
// stay the same over its lifetime; otherwise a spec could meet the member of another level.
typedef DspStatus (*TransformFn)(const float*, const float*, float*, float*, DspFftSplitSpec_f32*, uint8_t*);
typedef DspStatus (*InPlaceFn)(float*, float*, DspFftSplitSpec_f32*, uint8_t*);
typedef DspStatus (*CreateFn)(DspFftSplitSpec_f32**, int32_t, int32_t, int32_t);
typedef DspStatus (*FreeFn)(DspFftSplitSpec_f32*);

// Expands to seven entries, levels 0 to 6 in order, because the position in the row is the level
// number.
#define TVX_ROW_L0_L1(stem) \
    { stem##_L0, stem##_L1, stem##_L2, stem##_L3, stem##_L4, stem##_L5, stem##_L6 }

const TransformFn kForward[kDspLevelCount] = TVX_ROW_L0_L1(dspFftForwardSplit_f32);
const TransformFn kInverse[kDspLevelCount] = TVX_ROW_L0_L1(dspFftInverseSplit_f32);
const InPlaceFn kForwardInPlace[kDspLevelCount] = TVX_ROW_L0_L1(dspFftForwardSplitInPlace_f32);
const InPlaceFn kInverseInPlace[kDspLevelCount] = TVX_ROW_L0_L1(dspFftInverseSplitInPlace_f32);
const CreateFn kCreate[kDspLevelCount] = TVX_ROW_L0_L1(dspFftSplitSpecCreate_f32);
// Written out by hand since several levels share a member: 1, 2 and 4 use the one of level 0, and
// 6 uses that of level 5.
const FreeFn kFree[kDspLevelCount] = {dspFftSplitSpecFree_f32_L0, dspFftSplitSpecFree_f32_L0,
                                      dspFftSplitSpecFree_f32_L0, dspFftSplitSpecFree_f32_L3,
                                      dspFftSplitSpecFree_f32_L0, dspFftSplitSpecFree_f32_L5,
                                      dspFftSplitSpecFree_f32_L5};

// A relaxed load is enough because only the number itself matters, with no other data published
// through it. It indexes the tables directly, so it must lie between 0 and kDspLevelCount - 1.
inline int64_t level() { return static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED)); }

}  // namespace

extern "C" {

DspStatus dspFftForwardSplit_f32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                 DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return kForward[level()](srcRe, srcIm, dstRe, dstIm, spec, buffer);
}
DspStatus dspFftInverseSplit_f32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                 DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return kInverse[level()](srcRe, srcIm, dstRe, dstIm, spec, buffer);
}
DspStatus dspFftForwardSplitInPlace_f32(float* re, float* im, DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return kForwardInPlace[level()](re, im, spec, buffer);
}
DspStatus dspFftInverseSplitInPlace_f32(float* re, float* im, DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return kInverseInPlace[level()](re, im, spec, buffer);
}
DspStatus dspFftSplitSpecCreate_f32(DspFftSplitSpec_f32** spec, int32_t order, int32_t flag, int32_t hint) {
    return kCreate[level()](spec, order, flag, hint);
}
DspStatus dspFftSplitSpecFree_f32(DspFftSplitSpec_f32* spec) { return kFree[level()](spec); }
// Does not look at the level: the level-0 member answers for all, so the size it reports has to be
// enough for whichever transform runs.
DspStatus dspFftSplitGetBufferSize_f32(const DspFftSplitSpec_f32* spec, int32_t* size) {
    return dspFftSplitGetBufferSize_f32_L0(spec, size);
}

}  // extern "C"
