// Level-0 codelets (scalar family), and the order 0 to 2 codelets that
// levels 0, 1, 2 and 4 share.
#include <cstring>

#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.h"

namespace tvx {
namespace fftsplit_l0 {
namespace {
#define TVX_CODELET_FOUR_LANE 0
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.inc"
#undef TVX_CODELET_FOUR_LANE
}  // namespace
}  // namespace fftsplit_l0
}  // namespace tvx

extern "C" {

void dspFftSplitCodelet_f32_Order0_L0(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm) {
    uint32_t re, im;  // moved as words: NaN payloads and signed zeros survive
    std::memcpy(&re, srcRe, 4);
    std::memcpy(&im, srcIm, 4);
    std::memcpy(dstRe, &re, 4);
    std::memcpy(dstIm, &im, 4);
}

void dspFftSplitCodeletScaled_f32_Order0_L0(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                            float factor) {
    const float re = srcRe[0] * factor, im = srcIm[0] * factor;
    dstRe[0] = re;
    dstIm[0] = im;
}

void dspFftSplitCodelet_f32_Order1_L0(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm) {
    const float r0 = srcRe[0], r1 = srcRe[1], i0 = srcIm[0], i1 = srcIm[1];
    dstRe[0] = r0 + r1;
    dstRe[1] = r0 - r1;
    dstIm[0] = i0 + i1;
    dstIm[1] = i0 - i1;
}

void dspFftSplitCodeletScaled_f32_Order1_L0(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                            float factor) {
    const float r0 = srcRe[0], r1 = srcRe[1], i0 = srcIm[0], i1 = srcIm[1];
    dstRe[0] = (r0 + r1) * factor;
    dstRe[1] = (r0 - r1) * factor;
    dstIm[0] = (i0 + i1) * factor;
    dstIm[1] = (i0 - i1) * factor;
}

#define TVX_CODELET_NS tvx::fftsplit_l0
#include "DspLib/FFTSingle/Split/DspFftSplitCodeletDefs.inc"
TVX_DEFINE_ORDER(2, L0)
TVX_DEFINE_ORDER(3, L0)
TVX_DEFINE_ORDER(4, L0)
TVX_DEFINE_ORDER(5, L0)

}  // extern "C"
