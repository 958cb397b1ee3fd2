// Level-5 copy of the real FFT and the codelets it owns.
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Real/DspFftRealCodeletNames.h"

// Configures the shared real FFT body for level 5, where one radix-8 routine handles every complex
// order the kernel macros receive up to 18 and the large driver takes over from 19. With no
// separate bit reversal route, src and dst go straight to the transform, in place or not. Scaling
// is a second pass over the finished result, except in the large driver, which does its own. The
// macros must be defined before the include, and the codelets are instantiated after it.
#define TVX_RL L5
#define TVX_RL_NS fftreal_l5
#define TVX_RL_COPY 4
#define TVX_RL_ARRANGE 2
#define TVX_RL_BLOCKED 19
#define TVX_RL_REAL_MAX 4
// One higher than in the lower-level copies: 128 real samples pack into 64 complex points, which
// the order-6 wide codelet below covers. Lowering one without the other would leave the limit and
// the codelet list out of step.
#define TVX_RL_HALF_MAX 7
// The copies for levels 0, 1 and 3 leave this name undefined, which a preprocessor #if reads as 0.
#define TVX_RL_WIDE_CODELETS 1
#define TVX_RL_FUSED 0
#define TVX_RL_MALLOC dspMalloc_u8_L5
#define TVX_RL_FREE dspFree_L5
// Orders 8 to 19: the whole radix-8 kernel (bit reversal included), then
// one scaling pass; orders 20 to 29: the large driver, which scales its rows
// itself.
#define TVX_RL_FORWARD_KERNEL(src, dst, spec, c, n, work, scaled)                                      \
    do {                                                                                                \
        const float* tw = static_cast<const float*>(spec->twiddles);                                    \
        float* wk = reinterpret_cast<float*>(work);                                                     \
        if (c >= 19) {                                                                                  \
            dspFftLargeForward_c32_L5(spec, src, dst, c, wk);                                           \
            break;                                                                                      \
        }                                                                                               \
        if (c <= 18) {                                                                                  \
            dspFftRadix8Forward_c32_L5(src, dst, n, tw, spec->bitRevList, wk);                          \
        }                                                                                               \
        if (scaled) dspMulConstInPlace_f32_L5(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));    \
    } while (0)
// Passes dst twice, so the transform runs in place and the input must already be there. At c = 18,
// n is 262144 and the scaling pass covers 524288 floats, well within the int32_t count. From c =
// 19 the break jumps past that pass, so the result is not scaled a second time.
#define TVX_RL_INVERSE_KERNEL(dst, spec, c, n, work, scaled)                                            \
    do {                                                                                                \
        const float* tw = static_cast<const float*>(spec->twiddles);                                    \
        float* wk = reinterpret_cast<float*>(work);                                                     \
        if (c >= 19) {                                                                                  \
            dspFftLargeInverse_c32_L5(spec, dst, dst, c, wk);                                           \
            break;                                                                                      \
        }                                                                                               \
        if (c <= 18) {                                                                                  \
            dspFftRadix8Inverse_c32_L5(dst, dst, n, tw, spec->bitRevList, wk);                          \
        }                                                                                               \
        if (scaled) dspMulConstInPlace_f32_L5(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));    \
    } while (0)

#include "DspLib/FFTSingle/Real/DspFftRealLevel.inc"

extern "C" {
#define TVX_RC_NS tvx::fftreal_l5
#include "DspLib/FFTSingle/Real/DspFftRealCodeletDefs.inc"
// Order 0 is instantiated only in scaled form, for real and complex alike; the plain lists start
// at order 1.
TVX_RC_REAL01_PLAIN(1, L5)
TVX_RC_REAL01_SCALED(0, L5)
TVX_RC_REAL01_SCALED(1, L5)
TVX_RC_REAL(2, L5)
TVX_RC_REAL(3, L5)
TVX_RC_REAL(4, L5)
TVX_RC_REAL(5, L5)
TVX_RC_CX01_PLAIN(1, L5)
TVX_RC_CX01_SCALED(0, L5)
TVX_RC_CX01_SCALED(1, L5)
TVX_RC_CX(2, L5)
TVX_RC_CX(3, L5)
TVX_RC_CX(4, L5)
TVX_RC_CX_WIDE(5, L5)
TVX_RC_CX_WIDE(6, L5)
}  // extern "C"
