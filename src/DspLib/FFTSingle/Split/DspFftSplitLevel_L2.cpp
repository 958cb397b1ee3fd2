// Level 2 of the split-complex FFT: kernels, column phase, large-order
// driver and entries (DspFftSplitLevel.inc), the bulk copy and the scaling
// routine of this level.
#include <cstring>

// Builds the level-2 transform by setting constants and small wrappers and then including a shared
// body that is compiled against them. The wrappers fix which bit-reversal, copy and scaling
// routines this level uses, and a second include produces the exported names.
#define TVX_FFT_STAGES_NS fft_l2
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"
#include "DspLib/FFTSingle/DspFftBitRevKernels.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplitInternal.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"

namespace tvx {
namespace fft_l2 {
namespace {

constexpr int kLevel = 2;
constexpr int kLanes = 4;
// Must be the family the level-2 radix-8 kernels plan with, as the twiddles in a spec suit one
// stage order only.
constexpr DspFftStageFamily kFamily = kDspFftStagesS24;
constexpr int32_t kRowLimit = 17;
constexpr int32_t kWholeLimit = 17;

inline void revInPlace(float* d, int64_t n, const int32_t* t) { dspFftBitRevInPlace_f32_L2(d, n, t); }
inline void revCopy(const float* s, float* d, int64_t n, const int32_t* t) { dspFftBitRevCopy_f32_L2(s, d, n, t); }
inline void revSwap(float* tile, int64_t n, const int32_t* list) { dspFftBitRevSwap_f32_L2(tile, n, list); }
// The size is in bytes, not floats, and the copy is the level-1 routine.
inline void bulkCopy(const float* s, float* d, int64_t bytes) { dspCopyKernel_u8_L1(s, d, bytes); }
inline void scalePlane(float factor, float* data, int32_t n) { dspFftSplitScale_f32_L2(factor, data, n); }

#include "DspLib/FFTSingle/Split/DspFftSplitLevel.inc"

}  // namespace
}  // namespace fft_l2
}  // namespace tvx

using namespace tvx::fft_l2;

#define TVX_SPLIT_SUFFIX L2
#define TVX_SPLIT_TWO_TILE_PASSES
#define TVX_SPLIT_OWN_TILES
#define TVX_SPLIT_OWN_COPY
#include "DspLib/FFTSingle/Split/DspFftSplitLevelExports.inc"

extern "C" DspStatus dspFftSplitScale_f32_L2(float factor, float* data, int32_t length) {
    if (data == nullptr) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    if (factor == 1.0f) return kDspOk;
    // Filling with zeros also clears infinities and NaNs, which a multiplication by 0 would turn
    // into or keep as NaN.
    if (factor == 0.0f) return dspZero_f32_L2(data, length);
    const __m128 f = _mm_set1_ps(factor);
    int32_t i = 0;
    // Whole groups of four go first; for length 10 this covers 0 to 7 and the scalar loop does 8
    // and 9.
    for (; i + 4 <= length; i += 4) _mm_storeu_ps(data + i, _mm_mul_ps(_mm_loadu_ps(data + i), f));
    for (; i < length; ++i) data[i] *= factor;
    return kDspOk;
}
