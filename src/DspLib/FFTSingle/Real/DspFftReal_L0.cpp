// Level-0 copy of the real FFT and the level-0 codelets.
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Real/DspFftRealCodeletNames.h"

// Builds the level-0 real FFT by setting macros and then including a shared body that expands with
// them, so the settings and both kernel macros must come before that include. The kernel macros
// run a complex transform of order c, one below the real order, on n complex points held as 2n
// floats. Up to c = 10 they do bit reversal, radix-4 stages and optional scaling, in that order;
// above that a single driver call does all the work. The codelets are instantiated last, with C
// linkage.
#define TVX_RL L0
#define TVX_RL_NS fftreal_l0
#define TVX_RL_COPY 0
#define TVX_RL_ARRANGE 0
#define TVX_RL_BLOCKED 19
#define TVX_RL_REAL_MAX 5
// Real order 6 is 64 samples, which pack into 32 complex points, the size of the order-5 complex
// codelet that ends the list below.
#define TVX_RL_HALF_MAX 6
#define TVX_RL_FUSED 0
#define TVX_RL_MALLOC dspMalloc_u8_L0
#define TVX_RL_FREE dspFree_L0

// Orders 7 to 11: bit reversal and the radix-4 kernel, then one scaling
// pass; orders 12 to 28: the large driver, which scales its own blocks.
#define TVX_RL_FORWARD_KERNEL(src, dst, spec, c, n, work, scaled)                                        \
    do {                                                                                                  \
        if (c <= 10) {                                                                                    \
            if (src == dst)                                                                               \
                dspFftBitRevInPlace_c32_L0(dst, static_cast<int32_t>(n), spec->bitRevList);              \
            else                                                                                          \
                dspFftBitRevCopy_c32_L0(src, dst, static_cast<int32_t>(n), spec->bitRevList);            \
            dspFftRadix4Forward_c32_L0(dst, static_cast<int32_t>(n), static_cast<const float*>(spec->twiddles)); \
            if (scaled) dspMulConstInPlace_f32_L0(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));  \
        } else {                                                                                          \
            dspFftLargeForward_c32_L0(spec, src, dst, c, reinterpret_cast<float*>(work));                \
        }                                                                                                 \
    } while (0)
// Takes no src: the input must already be in dst, so bit reversal is in place and the large driver
// gets dst as both input and output. At c = 10, n is 1024 and scaling covers 2048 floats, real and
// imaginary parts alike.
#define TVX_RL_INVERSE_KERNEL(dst, spec, c, n, work, scaled)                                              \
    do {                                                                                                  \
        if (c <= 10) {                                                                                    \
            dspFftBitRevInPlace_c32_L0(dst, static_cast<int32_t>(n), spec->bitRevList);                  \
            dspFftRadix4Inverse_c32_L0(dst, static_cast<int32_t>(n), static_cast<const float*>(spec->twiddles)); \
            if (scaled) dspMulConstInPlace_f32_L0(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));  \
        } else {                                                                                          \
            dspFftLargeInverse_c32_L0(spec, dst, dst, c, reinterpret_cast<float*>(work));                \
        }                                                                                                 \
    } while (0)

#include "DspLib/FFTSingle/Real/DspFftRealLevel.inc"

extern "C" {
// Has to name the same namespace as TVX_RL_NS, with tvx:: in front because the codelets are
// instantiated outside it.
#define TVX_RC_NS tvx::fftreal_l0
#include "DspLib/FFTSingle/Real/DspFftRealCodeletDefs.inc"
TVX_RC_REAL01_PLAIN(0, L0)
TVX_RC_REAL01_PLAIN(1, L0)
TVX_RC_REAL01_SCALED(0, L0)
TVX_RC_REAL01_SCALED(1, L0)
TVX_RC_REAL(2, L0)
TVX_RC_REAL(3, L0)
TVX_RC_REAL(4, L0)
TVX_RC_REAL(5, L0)
TVX_RC_CX01_PLAIN(0, L0)
TVX_RC_CX01_PLAIN(1, L0)
TVX_RC_CX01_SCALED(0, L0)
TVX_RC_CX01_SCALED(1, L0)
TVX_RC_CX(2, L0)
TVX_RC_CX(3, L0)
TVX_RC_CX(4, L0)
TVX_RC_CX(5, L0)
}  // extern "C"
