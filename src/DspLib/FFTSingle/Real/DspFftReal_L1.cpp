// Level-1 copy of the real FFT and the level-1 codelets.
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Real/DspFftRealCodeletNames.h"
#include "DspLib/FFTSingle/Real/DspFftRealInternal.h"

// Configures the shared real FFT body for level 1 and supplies the complex kernels it runs. Each
// kernel macro picks one of three routes by the complex order c, which is the real order minus
// one: a complete radix-8 transform up to 15, a separate bit reversal plus block kernel at 16, and
// the large driver from 17. The first two routes meet again at one optional scaling pass, while
// the third leaves the macro before it. Settings and kernel macros must precede the include that
// uses them; the level-1 codelets follow it.
#define TVX_RL L1
#define TVX_RL_NS fftreal_l1
#define TVX_RL_COPY 1
#define TVX_RL_ARRANGE 1
#define TVX_RL_BLOCKED 19
#define TVX_RL_REAL_MAX 4
#define TVX_RL_HALF_MAX 6
#define TVX_RL_FUSED 0
// Level 1 borrows the level-0 allocator. Change this together with TVX_RL_FREE, so that a block is
// released by the partner of the routine that gave it out.
#define TVX_RL_MALLOC dspMalloc_u8_L0
#define TVX_RL_FREE dspFree_L0

// Orders 7 to 16: the whole radix-8 kernel (bit reversal included); order
// 17: a separate bit reversal and the block kernel; then one scaling pass.
// Orders 18 to 29: the large driver, which scales its rows itself.
#define TVX_RL_FORWARD_KERNEL(src, dst, spec, c, n, work, scaled)                                      \
    do {                                                                                                \
        const float* tw = static_cast<const float*>(spec->twiddles);                                    \
        float* wk = reinterpret_cast<float*>(work);                                                     \
        if (c >= 17) {                                                                                  \
            dspFftLargeForward_c32_L1(spec, src, dst, c, wk);                                           \
            break;                                                                                      \
        }                                                                                               \
        if (c <= 15) {                                                                                  \
            dspFftRadix8Forward_c32_L1(src, dst, n, tw, spec->bitRevList, wk);                          \
        } else {                                                                                        \
            if (src == dst)                                                                             \
                dspFftBitRevInPlace_c32_L1(dst, n, spec->bitRevList);                                   \
            else                                                                                        \
                dspFftBitRevCopy_c32_L1(src, dst, n, spec->bitRevList);                                 \
            dspFftRadix8ForwardBlock_c32_L1(dst, n, tw, wk, 1);                                         \
        }                                                                                               \
        if (scaled) dspMulConstInPlace_f32_L1(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));    \
    } while (0)
// The break leaves only the do/while(0) wrapper, and that is what skips the scaling pass for the
// large driver; without it a scaled transform would be multiplied twice. The scaled flag is not
// passed to the driver, which has only spec to go by. The block route needs its own bit reversal
// first, but the radix-8 route must not get one, since reversing twice restores the original
// order. Arguments must not be called tw or wk, because the locals declared here would hide them.
#define TVX_RL_INVERSE_KERNEL(dst, spec, c, n, work, scaled)                                            \
    do {                                                                                                \
        const float* tw = static_cast<const float*>(spec->twiddles);                                    \
        float* wk = reinterpret_cast<float*>(work);                                                     \
        if (c >= 17) {                                                                                  \
            dspFftLargeInverse_c32_L1(spec, dst, dst, c, wk);                                               \
            break;                                                                                      \
        }                                                                                               \
        if (c <= 15) {                                                                                  \
            dspFftRadix8Inverse_c32_L1(dst, dst, n, tw, spec->bitRevList, wk);                          \
        } else {                                                                                        \
            dspFftBitRevInPlace_c32_L1(dst, n, spec->bitRevList);                                       \
            dspFftRadix8InverseBlock_c32_L1(dst, n, tw, wk, 1);                                         \
        }                                                                                               \
        if (scaled) dspMulConstInPlace_f32_L1(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));    \
    } while (0)

#include "DspLib/FFTSingle/Real/DspFftRealLevel.inc"

extern "C" {
// Repeats the namespace of TVX_RL_NS in qualified form and must change with it. It has to stay
// defined down to the last instantiation, since macros expand where they are used.
#define TVX_RC_NS tvx::fftreal_l1
#include "DspLib/FFTSingle/Real/DspFftRealCodeletDefs.inc"
// Real codelets start at order 3 and complex ones at order 2; orders 0 and 1 are not instantiated
// for this level.
TVX_RC_REAL(3, L1)
TVX_RC_REAL(4, L1)
TVX_RC_REAL(5, L1)
TVX_RC_CX(2, L1)
TVX_RC_CX(3, L1)
TVX_RC_CX(4, L1)
TVX_RC_CX(5, L1)
}  // extern "C"
