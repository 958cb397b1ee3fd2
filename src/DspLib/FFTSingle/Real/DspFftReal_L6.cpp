// Level-6 copy of the real FFT and the codelets it owns.
// Orders above the codelet and half orders run on this level's radix kernels
// and large driver, which this copy does not reach yet: its initialiser
// refuses those orders, so no record of this copy leads there.
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Real/DspFftRealCodeletNames.h"

#define TVX_RL L6
#define TVX_RL_NS fftreal_l6
#define TVX_RL_COPY 5
#define TVX_RL_ARRANGE 2
#define TVX_RL_BLOCKED 19
#define TVX_RL_REAL_MAX 4
#define TVX_RL_HALF_MAX 7
#define TVX_RL_FUSED 1
#define TVX_RL_MALLOC dspMalloc_u8_L5
#define TVX_RL_FREE dspFree_L5
#define TVX_RL_FORWARD_KERNEL(src, dst, spec, c, n, work, scaled) \
    do {                                                            \
        TVX_RL_FREE(allocated);                                     \
        return kDspErrBadFftOrder;                                  \
    } while (0)
#define TVX_RL_INVERSE_KERNEL(dst, spec, c, n, work, scaled) TVX_RL_FORWARD_KERNEL(dst, dst, spec, c, n, work, scaled)

#include "DspLib/FFTSingle/Real/DspFftRealLevel.inc"

extern "C" {
#define TVX_RC_NS tvx::fftreal_l6
#include "DspLib/FFTSingle/Real/DspFftRealCodeletDefs.inc"
TVX_RC_REAL_FWD_PLAIN(3, L6)
TVX_RC_REAL_FWD_PLAIN(4, L6)
TVX_RC_REAL_FWD_PLAIN(5, L6)
TVX_RC_REAL_INV_PLAIN(2, L6)
TVX_RC_REAL_INV_PLAIN(3, L6)
TVX_RC_REAL_INV_PLAIN(4, L6)
TVX_RC_REAL_INV_PLAIN(5, L6)
TVX_RC_REAL_SCALED(3, L6)
TVX_RC_REAL_SCALED(4, L6)
TVX_RC_REAL_SCALED(5, L6)
TVX_RC_CX(2, L6)
TVX_RC_CX(3, L6)
TVX_RC_CX(4, L6)
TVX_RC_CX(5, L6)
TVX_RC_CX(6, L6)
}  // extern "C"
