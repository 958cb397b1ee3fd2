// Level-6 copy of the real FFT and the codelets it owns.
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Real/DspFftRealCodeletNames.h"

// Prepares the shared real FFT body for level 6, with the same order limits and routes as the
// level-5 copy but calling L6 transforms and scaling. It differs in turning on TVX_RL_FUSED, which
// the other copies set to 0, and in instantiating a shorter set of real codelets. Complex orders
// up to 18 run the radix-8 routine and then the optional scaling pass; larger ones go to the
// driver and leave the macro at once. The definitions must stand ahead of the include, and
// codelets come after it.
#define TVX_RL L6
#define TVX_RL_NS fftreal_l6
#define TVX_RL_COPY 5
#define TVX_RL_ARRANGE 2
#define TVX_RL_BLOCKED 19
#define TVX_RL_REAL_MAX 4
// Order 7 relies on the order-6 wide complex codelet at the end of the list, since 128 real
// samples become 64 complex points.
#define TVX_RL_HALF_MAX 7
#define TVX_RL_WIDE_CODELETS 1
#define TVX_RL_FUSED 1
// Memory comes from the level-5 allocator although the kernels are level 6, so TVX_RL_FREE names
// the level-5 routine as well. Switch both or neither.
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
            dspFftLargeForward_c32_L6(spec, src, dst, c, wk);                                           \
            break;                                                                                      \
        }                                                                                               \
        if (c <= 18) {                                                                                  \
            dspFftRadix8Forward_c32_L6(src, dst, n, tw, spec->bitRevList, wk);                          \
        }                                                                                               \
        if (scaled) dspMulConstInPlace_f32_L6(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));    \
    } while (0)
// There is no src parameter because both routes read and write dst. The tests c >= 19 and c <= 18
// meet without a gap; moving one limit alone would let an order reach the scaling pass
// untransformed. The radix-8 routine is handed the bit reversal list, so the data in dst must
// still be in natural order when the macro starts.
#define TVX_RL_INVERSE_KERNEL(dst, spec, c, n, work, scaled)                                            \
    do {                                                                                                \
        const float* tw = static_cast<const float*>(spec->twiddles);                                    \
        float* wk = reinterpret_cast<float*>(work);                                                     \
        if (c >= 19) {                                                                                  \
            dspFftLargeInverse_c32_L6(spec, dst, dst, c, wk);                                           \
            break;                                                                                      \
        }                                                                                               \
        if (c <= 18) {                                                                                  \
            dspFftRadix8Inverse_c32_L6(dst, dst, n, tw, spec->bitRevList, wk);                          \
        }                                                                                               \
        if (scaled) dspMulConstInPlace_f32_L6(spec->scaleFactor, dst, static_cast<int32_t>(2 * n));    \
    } while (0)

#include "DspLib/FFTSingle/Real/DspFftRealLevel.inc"

extern "C" {
#define TVX_RC_NS tvx::fftreal_l6
#include "DspLib/FFTSingle/Real/DspFftRealCodeletDefs.inc"
// The plain real codelets are listed by direction because their ranges differ: forward starts at
// order 3, inverse at order 2. The scaled ones start at 3, and orders 0 and 1 are not instantiated
// for L6 here.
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
TVX_RC_CX_WIDE(5, L6)
TVX_RC_CX_WIDE(6, L6)
}  // extern "C"
