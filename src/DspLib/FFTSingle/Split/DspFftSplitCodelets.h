// Small-order codelets of the split-complex FFT (levels 0 to 6; order 6 at
// levels 5 and 6 only). Every
// codelet transforms 2^k points from the source planes into the destination
// planes in natural order; the destination may be the source. The inverse
// codelets give, bit for bit, the forward result on the exchanged planes.
// Orders 0 and 1 serve both directions.
#pragma once

#include "DspLib/FFTSingle/Split/DspFftSplit.h"

extern "C" {

#define TVX_CODELET_PLAIN(name) void name(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm);
#define TVX_CODELET_SCALED(name) \
    void name(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, float factor);
#define TVX_CODELET_FOUR(o, L)                                   \
    TVX_CODELET_PLAIN(dspFftSplitCodeletForward_f32_Order##o##_##L)  \
    TVX_CODELET_SCALED(dspFftSplitCodeletForwardScaled_f32_Order##o##_##L) \
    TVX_CODELET_PLAIN(dspFftSplitCodeletInverse_f32_Order##o##_##L)  \
    TVX_CODELET_SCALED(dspFftSplitCodeletInverseScaled_f32_Order##o##_##L)
#define TVX_CODELET_LEVEL(L) TVX_CODELET_FOUR(3, L) TVX_CODELET_FOUR(4, L) TVX_CODELET_FOUR(5, L)

TVX_CODELET_PLAIN(dspFftSplitCodelet_f32_Order0_L0)
TVX_CODELET_SCALED(dspFftSplitCodeletScaled_f32_Order0_L0)
TVX_CODELET_PLAIN(dspFftSplitCodelet_f32_Order1_L0)
TVX_CODELET_SCALED(dspFftSplitCodeletScaled_f32_Order1_L0)
TVX_CODELET_FOUR(2, L0)
TVX_CODELET_LEVEL(L0)
TVX_CODELET_LEVEL(L1)
TVX_CODELET_LEVEL(L2)
TVX_CODELET_SCALED(dspFftSplitCodeletScaled_f32_Order0_L3)
TVX_CODELET_PLAIN(dspFftSplitCodelet_f32_Order1_L3)
TVX_CODELET_SCALED(dspFftSplitCodeletScaled_f32_Order1_L3)
TVX_CODELET_FOUR(2, L3)
TVX_CODELET_LEVEL(L3)
TVX_CODELET_LEVEL(L4)
TVX_CODELET_SCALED(dspFftSplitCodeletScaled_f32_Order0_L5)
TVX_CODELET_PLAIN(dspFftSplitCodelet_f32_Order1_L5)
TVX_CODELET_SCALED(dspFftSplitCodeletScaled_f32_Order1_L5)
TVX_CODELET_FOUR(2, L5)
TVX_CODELET_LEVEL(L5)
TVX_CODELET_FOUR(6, L5)
TVX_CODELET_LEVEL(L6)
TVX_CODELET_FOUR(6, L6)

#undef TVX_CODELET_LEVEL
#undef TVX_CODELET_FOUR
#undef TVX_CODELET_SCALED
#undef TVX_CODELET_PLAIN

}  // extern "C"
