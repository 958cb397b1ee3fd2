// Copy of levels 2 and 3 (built with the level-2 flags) of the real FFT and the codelets it owns.
// Orders above the codelet and half orders run on this level's radix kernels
// and large driver, which this copy does not reach yet: its initialiser
// refuses those orders, so no record of this copy leads there.
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Real/DspFftRealCodeletNames.h"

#define TVX_RL L3
#define TVX_RL_NS fftreal_l3
#define TVX_RL_COPY 2
#define TVX_RL_ARRANGE 1
#define TVX_RL_BLOCKED 18
#define TVX_RL_REAL_MAX 4
#define TVX_RL_HALF_MAX 6
#define TVX_RL_FUSED 0
#define TVX_RL_MALLOC dspMalloc_u8_L3
#define TVX_RL_FREE dspFree_L3
#define TVX_RL_FORWARD_KERNEL(src, dst, spec, c, n, work, scaled) \
    do {                                                            \
        TVX_RL_FREE(allocated);                                     \
        return kDspErrBadFftOrder;                                  \
    } while (0)
#define TVX_RL_INVERSE_KERNEL(dst, spec, c, n, work, scaled) TVX_RL_FORWARD_KERNEL(dst, dst, spec, c, n, work, scaled)

#include "DspLib/FFTSingle/Real/DspFftRealLevel.inc"

extern "C" {
#define TVX_RC_NS tvx::fftreal_l3
#include "DspLib/FFTSingle/Real/DspFftRealCodeletDefs.inc"
TVX_RC_REAL01_PLAIN(0, L3)
TVX_RC_REAL01_PLAIN(1, L3)
TVX_RC_REAL01_SCALED(0, L3)
TVX_RC_REAL01_SCALED(1, L3)
TVX_RC_REAL(2, L3)
TVX_RC_REAL(3, L3)
TVX_RC_REAL(4, L3)
TVX_RC_REAL(5, L3)
TVX_RC_CX01_PLAIN(1, L3)
TVX_RC_CX01_SCALED(1, L3)
TVX_RC_CX(2, L3)
TVX_RC_CX(3, L3)
TVX_RC_CX(4, L3)
TVX_RC_CX(5, L3)
}  // extern "C"
