// Level-5 codelets of the split-complex FFT (DspFftSplitCodeletsWide.inc).
#include <immintrin.h>

#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.h"

#define TVX_CODELET_INLINE inline __attribute__((always_inline))

namespace tvx {
namespace fft_codelets_l5 {
namespace {
constexpr bool kFused = false;
#include "DspLib/FFTSingle/Split/DspFftSplitCodeletsWide.inc"
}  // namespace
}  // namespace fft_codelets_l5
}  // namespace tvx

#define TVX_CODELET_NS tvx::fft_codelets_l5
#include "DspLib/FFTSingle/Split/DspFftSplitCodeletDefs.inc"

extern "C" {

// Orders 0 to 2 serve levels 5 and 6; orders 0 and 1 both directions.
void dspFftSplitCodeletScaled_f32_Order0_L5(const float* sr, const float* si, float* dr, float* di, float f) {
    TVX_CODELET_NS::forward<0>(sr, si, dr, di, true, f);
}
void dspFftSplitCodelet_f32_Order1_L5(const float* sr, const float* si, float* dr, float* di) {
    TVX_CODELET_NS::forward<1>(sr, si, dr, di, false, 1.0f);
}
void dspFftSplitCodeletScaled_f32_Order1_L5(const float* sr, const float* si, float* dr, float* di, float f) {
    TVX_CODELET_NS::forward<1>(sr, si, dr, di, true, f);
}
TVX_DEFINE_ORDER(2, L5)
TVX_DEFINE_ORDER(3, L5)
TVX_DEFINE_ORDER(4, L5)
TVX_DEFINE_ORDER(5, L5)
TVX_DEFINE_ORDER(6, L5)

}  // extern "C"
