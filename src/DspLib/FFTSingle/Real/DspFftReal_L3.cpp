// Copy of levels 2 and 3 (built with the level-2 flags) of the real FFT and the codelets it owns.
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/DspFftBitRevKernels.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"
#include "DspLib/FFTSingle/Real/DspFftRealCodeletNames.h"

// Sets up the shared real FFT body for the combined level 2 and 3 copy and gives it kernels drawn
// from both levels: the transforms are the L3 routines, while separate bit reversal and scaling
// use L2 ones. Data goes through a complete radix-8 transform for complex orders up to 14, through
// bit reversal and a block kernel at 15, and through the large driver from 16. The limits are
// therefore one order lower than in the level-1 copy. The macros have to be in place before the
// body is included, and the codelets are instantiated after it.
#define TVX_RL L3
#define TVX_RL_NS fftreal_l3
#define TVX_RL_COPY 2
#define TVX_RL_ARRANGE 1
#define TVX_RL_BLOCKED 18
#define TVX_RL_REAL_MAX 4
// Covers 64 real samples by way of the order-5 complex codelet, so the kernel macros begin at real
// order 7, where c is 6.
#define TVX_RL_HALF_MAX 6
#define TVX_RL_FUSED 0
// Unlike the level-1 copy, this one uses the allocator of its own level. Keep it paired with
// TVX_RL_FREE.
#define TVX_RL_MALLOC dspMalloc_u8_L3
#define TVX_RL_FREE dspFree_L3
// Orders 7 to 15: the whole radix-8 kernel (bit reversal included); order
// 16: a separate bit reversal and the block kernel; then one scaling pass.
// Orders 17 to 29: the large driver, which scales its rows itself.
#define TVX_RL_FORWARD_KERNEL(src, dst, spec, c, n, work, scaled)                                      \
    do {                                                                                                \
        const float* tw = static_cast<const float*>(spec->twiddles);                                    \
        float* wk = reinterpret_cast<float*>(work);                                                     \
        if (c >= 16) {                                                                                  \
            dspFftLargeForward_c32_L3(spec, src, dst, c, wk);                                           \
            break;                                                                                      \
        }                                                                                               \
        if (c <= 14) {                                                                                  \
            dspFftRadix8Forward_c32_L3(src, dst, n, tw, spec->bitRevList, wk);                          \
        } else if (c == 15) {                                                                       \
            if (src == dst)                                                                             \
                dspFftBitRevInPlace_c32_L2(dst, n, spec->bitRevList);                                   \
            else                                                                                        \
                dspFftBitRevCopy_c32_L2(src, dst, n, spec->bitRevList);                                 \
            dspFftRadix8ForwardBlock_c32_L3(dst, n, tw, wk, 1);                                         \
        }                                                                                               \
        if (scaled) dspFftSplitScale_f32_L2(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));    \
    } while (0)
// Works in place on dst, which must hold the input beforehand. After the tests for 16 and above
// and for 14 and below, only c = 15 is left, so each order takes exactly one route. At c = 15, n
// is 32768 and the scaling pass covers 65536 floats. If the large driver's limit moves, the c ==
// 15 test has to move too: an order matching neither inner branch would be scaled without being
// transformed.
#define TVX_RL_INVERSE_KERNEL(dst, spec, c, n, work, scaled)                                            \
    do {                                                                                                \
        const float* tw = static_cast<const float*>(spec->twiddles);                                    \
        float* wk = reinterpret_cast<float*>(work);                                                     \
        if (c >= 16) {                                                                                  \
            dspFftLargeInverse_c32_L3(spec, dst, dst, c, wk);                                           \
            break;                                                                                      \
        }                                                                                               \
        if (c <= 14) {                                                                                  \
            dspFftRadix8Inverse_c32_L3(dst, dst, n, tw, spec->bitRevList, wk);                          \
        } else if (c == 15) {                                                                       \
            dspFftBitRevInPlace_c32_L2(dst, n, spec->bitRevList);                                       \
            dspFftRadix8InverseBlock_c32_L3(dst, n, tw, wk, 1);                                         \
        }                                                                                               \
        if (scaled) dspFftSplitScale_f32_L2(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));    \
    } while (0)

#include "DspLib/FFTSingle/Real/DspFftRealLevel.inc"

extern "C" {
// Uses the l3 namespace even though the copy also serves level 2, because that is the name given
// to TVX_RL_NS.
#define TVX_RC_NS tvx::fftreal_l3
#include "DspLib/FFTSingle/Real/DspFftRealCodeletDefs.inc"
// Real codelets cover orders 0 to 5 in full. The complex list starts at order 1 for both the plain
// and the scaled form, so no order-0 complex codelet is named for L3 here.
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
