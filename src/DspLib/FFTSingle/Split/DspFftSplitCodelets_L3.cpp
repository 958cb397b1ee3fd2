// Level-3 codelets: its own copies of the order 0 to 2 routines (scalar
// family, the same bits as the shared ones) and orders 3 to 5 (four-lane
// family).
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.h"

namespace tvx {
namespace fftsplit_l3 {
namespace scalar {
namespace {
#define TVX_CODELET_FOUR_LANE 0
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.inc"
#undef TVX_CODELET_FOUR_LANE
}  // namespace
}  // namespace scalar
namespace {
#define TVX_CODELET_FOUR_LANE 1
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.inc"
#undef TVX_CODELET_FOUR_LANE
}  // namespace
}  // namespace fftsplit_l3
}  // namespace tvx

extern "C" {

void dspFftSplitCodeletScaled_f32_Order0_L3(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                            float factor) {
    const float re = srcRe[0] * factor, im = srcIm[0] * factor;
    dstRe[0] = re;
    dstIm[0] = im;
}

void dspFftSplitCodelet_f32_Order1_L3(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm) {
    const float r0 = srcRe[0], r1 = srcRe[1], i0 = srcIm[0], i1 = srcIm[1];
    dstRe[0] = r0 + r1;
    dstRe[1] = r0 - r1;
    dstIm[0] = i0 + i1;
    dstIm[1] = i0 - i1;
}

void dspFftSplitCodeletScaled_f32_Order1_L3(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                            float factor) {
    const float r0 = srcRe[0], r1 = srcRe[1], i0 = srcIm[0], i1 = srcIm[1];
    dstRe[0] = (r0 + r1) * factor;
    dstRe[1] = (r0 - r1) * factor;
    dstIm[0] = (i0 + i1) * factor;
    dstIm[1] = (i0 - i1) * factor;
}

#define TVX_CODELET_NS tvx::fftsplit_l3::scalar
#include "DspLib/FFTSingle/Split/DspFftSplitCodeletDefs.inc"
TVX_DEFINE_ORDER(2, L3)
#undef TVX_CODELET_NS
#define TVX_CODELET_NS tvx::fftsplit_l3
TVX_DEFINE_ORDER(3, L3)
TVX_DEFINE_ORDER(4, L3)
TVX_DEFINE_ORDER(5, L3)

}  // extern "C"
