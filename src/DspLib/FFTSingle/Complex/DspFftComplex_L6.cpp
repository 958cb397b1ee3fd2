// Level 6 of the complex engine on interleaved points: radix-8 whole and
// block kernels and the large-order driver (DspFftComplexLevel.inc).
#include <immintrin.h>

#include <cstring>

// Supplies the level-6 settings and kernel bindings for the shared level code included further
// down. The constants and thin wrappers give that code fixed names for the reversal, tile, column,
// copy and scaling kernels. The macros come before the project headers because the preprocessor
// reads in order, and the wrappers must precede the include that uses them.
#define TVX_CX_WIDE 1
#define TVX_CX_FUSED 1
#define TVX_FFT_STAGES_NS fftcx_l6
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"
#include "DspLib/FFTSingle/DspFftBitRevKernels.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"

namespace tvx {
namespace fftcx_l6 {
namespace {

constexpr int kLevel = 6;
// Matches the level's grouped layout: eight real parts, then eight imaginary parts.
constexpr int kGroup = 8;
constexpr DspFftStageFamily kFamily = kDspFftStagesS56;
constexpr int32_t kRowLimit = 18;
constexpr int32_t kDirectTiledMax = 22;
constexpr int64_t kCopyChunk = 8388608;
constexpr bool kPlainCopyReversal = true;

inline void revInPlace(float* d, int64_t n, const int32_t* t) { dspFftBitRevInPlace_c32_L6(d, n, t); }
inline void revCopy(const float* s, float* d, int64_t n, const int32_t* t) { dspFftBitRevCopy_c32_L6(s, d, n, t); }
inline void revSwap(float* tile, int64_t n, const int32_t* list) { dspFftBitRevSwap_c32_L6(tile, n, list); }
// Tile moves use level-5 kernels while the column passes use level 6, so both must agree on the
// tile layout.
inline void gatherTile(const float* src, float* tile, int64_t stride, int64_t rows, int64_t points) {
    dspFftLargeGatherTile_c32_L5(src, tile, stride, rows, points);
}
inline void scatterTile(float* dst, const float* tile, int64_t stride, int64_t rows, int64_t points,
                        int32_t interleave) {
    dspFftLargeScatterTile_c32_L5(dst, tile, stride, rows, points, interleave);
}
// Inv picks the kernel; span and groups are narrowed to 32 bits and must fit.
template <bool Inv>
void columnPass8(float* tile, int64_t span, int64_t groups, const float* tw) {
    (Inv ? dspFftLargeRadix8Inverse_f32_L6 : dspFftLargeRadix8Forward_f32_L6)(tile, int32_t(span), int32_t(groups), tw);
}
template <bool Inv>
void columnPass4(float* tile, int64_t span, int64_t groups, const float* tw) {
    (Inv ? dspFftLargeRadix4Inverse_f32_L6 : dspFftLargeRadix4Forward_f32_L6)(tile, int32_t(span), int32_t(groups), tw);
}
// Counts bytes, unlike scale: 1024 points are 8192 bytes.
inline void bulkCopy(const float* s, float* d, int64_t bytes) { dspCopy_u8_L6(s, d, bytes); }
inline void scale(float factor, float* data, int32_t count) { dspMulConstInPlace_f32_L6(factor, data, count); }

#include "DspLib/FFTSingle/Complex/DspFftComplexLevel.inc"

}  // namespace
}  // namespace fftcx_l6
}  // namespace tvx

using namespace tvx::fftcx_l6;

// Must match the suffix under which the engine header declares the level-6 functions.
#define TVX_CX_SUFFIX L6
#include "DspLib/FFTSingle/Complex/DspFftComplexLevelExports.inc"
