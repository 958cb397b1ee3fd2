// Level-4 codelets of orders 3 to 5 (four-lane family).
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.h"

namespace tvx {
namespace fftsplit_l4 {
namespace {
#define TVX_CODELET_FOUR_LANE 1
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.inc"
#undef TVX_CODELET_FOUR_LANE
}  // namespace
}  // namespace fftsplit_l4
}  // namespace tvx

extern "C" {

#define TVX_CODELET_NS tvx::fftsplit_l4
#include "DspLib/FFTSingle/Split/DspFftSplitCodeletDefs.inc"
TVX_DEFINE_ORDER(3, L4)
TVX_DEFINE_ORDER(4, L4)
TVX_DEFINE_ORDER(5, L4)

}  // extern "C"
