// Level 5 of the split-complex FFT: kernels, column phase, large-order
// driver and entries (DspFftSplitLevel.inc).
#include <immintrin.h>

#include <cstring>

// Sets up the eight-lane variant of the split FFT: macros and constants choose width, stage family
// and size limits, wrappers bind the level-5 routines, and the shared body is then compiled
// against them.
#define TVX_CX_WIDE 1
// Has to be defined before the stage header and to match the namespace opened below, where the
// stage names are used unqualified.
#define TVX_FFT_STAGES_NS fft_l5
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"
#include "DspLib/FFTSingle/DspFftBitRevKernels.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplitInternal.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"

namespace tvx {
namespace fft_l5 {
namespace {

constexpr int kLevel = 5;
constexpr int kLanes = 8;
constexpr DspFftStageFamily kFamily = kDspFftStagesS56;
// Both limits equal largestDirectOrder(5), which is 18, or 262144 points.
constexpr int32_t kRowLimit = 18;
constexpr int32_t kWholeLimit = 18;

inline void revInPlace(float* d, int64_t n, const int32_t* t) { dspFftBitRevInPlace_f32_L5(d, n, t); }
inline void revCopy(const float* s, float* d, int64_t n, const int32_t* t) { dspFftBitRevCopy_f32_L5(s, d, n, t); }
inline void revSwap(float* tile, int64_t n, const int32_t* list) { dspFftBitRevSwap_f32_L5(tile, n, list); }
inline void bulkCopy(const float* s, float* d, int64_t bytes) { dspCopyKernel_u8_L5(s, d, bytes); }
inline void scalePlane(float factor, float* data, int32_t n) { dspMulConstInPlace_f32_L5(factor, data, n); }

#include "DspLib/FFTSingle/Split/DspFftSplitLevel.inc"

}  // namespace
}  // namespace fft_l5
}  // namespace tvx

using namespace tvx::fft_l5;

// Matches the declarations for L5, whose column passes take a single tile and which has tile
// copies of its own, also used by level 6.
#define TVX_SPLIT_SUFFIX L5
#define TVX_SPLIT_OWN_TILES
#include "DspLib/FFTSingle/Split/DspFftSplitLevelExports.inc"
