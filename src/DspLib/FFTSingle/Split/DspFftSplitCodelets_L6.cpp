// Level-6 codelets of the split-complex FFT (DspFftSplitCodeletsWide.inc).
#include <immintrin.h>

#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.h"

#define TVX_CODELET_INLINE inline __attribute__((always_inline))

namespace tvx {
namespace fft_codelets_l6 {
namespace {
constexpr bool kFused = true;
#include "DspLib/FFTSingle/Split/DspFftSplitCodeletsWide.inc"
}  // namespace
}  // namespace fft_codelets_l6
}  // namespace tvx

#define TVX_CODELET_NS tvx::fft_codelets_l6
#include "DspLib/FFTSingle/Split/DspFftSplitCodeletDefs.inc"

extern "C" {

TVX_DEFINE_ORDER(3, L6)
TVX_DEFINE_ORDER(4, L6)
TVX_DEFINE_ORDER(5, L6)
TVX_DEFINE_ORDER(6, L6)

}  // extern "C"
