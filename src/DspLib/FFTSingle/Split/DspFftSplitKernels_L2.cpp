// Level-2 radix-8 kernels on split planes: the level-1 passes on the
// level-2 stage plan (radix-4 stages first, radix 8 to the end), whose
// tables the level-2/4 twiddle builder lays out.
#define TVX_FFT_STAGES_NS fft_l2
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplit.h"

namespace tvx {
namespace fft_l2 {
namespace {

// Transforms split planes of n points through an interleaved-by-group work buffer, using the stage
// order of the S24 family. The whole kernels read natural-order planes through a table, while the
// block kernels take planes that are already bit-reversed; both then run the same later stages,
// which write the result back to planes. The stage plan is looked up from n on each call, so the
// twiddles passed in must come from the same family and size.
Plan planOf(int64_t n) {
    int order = 0;
    while ((int64_t(1) << order) < n) ++order;
    const DspFftStagePlan p = dspFftStagePlan(kDspFftStagesS24, order);
    Plan plan{};
    plan.count = p.count;
    for (int i = 0; i < p.count; ++i) plan.radix[i] = p.radix[i];
    return plan;
}

// Gives the first stage four points from quarter k at offset r, so r + 3 must stay inside the
// quarter.
struct PlaneQuarters {
    const float* re;
    const float* im;
    int64_t quarter;
    V operator()(int k, int64_t r) const {
        return {_mm_loadu_ps(re + r + k * quarter), _mm_loadu_ps(im + r + k * quarter)};
    }
};

template <bool Inv>
void wholeSplit(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int64_t n, const float* tw,
                const int32_t* table, float* work) {
    // All input is in work before the later stages write any output, so the destination planes may
    // be the source planes.
    firstStageWhole<Inv>(n, table, work, PlaneQuarters{srcRe, srcIm, n / 4});
    laterStages<Inv>(work, n, planOf(n), tw, ToPlanes{dstRe, dstIm});
}

template <bool Inv>
void blockSplit(float* re, float* im, int64_t n, const float* tw, float* work) {
    for (int64_t g = 0; g < n; g += 4) {
        // Steps by one radix-4 group, so n must be a multiple of 4; four points become eight
        // floats at work + 2g.
        const float xr[4] = {re[g], re[g + 2], re[g + 1], re[g + 3]};
        // Swaps the middle two values, since bit-reversed order stores the legs as 0, 2, 1, 3.
        const float xi[4] = {im[g], im[g + 2], im[g + 1], im[g + 3]};
        firstGroup<Inv>(xr, xi, work + 2 * g);
    }
    laterStages<Inv>(work, n, planOf(n), tw, ToPlanes{re, im});
}

}  // namespace
}  // namespace fft_l2
}  // namespace tvx

using namespace tvx::fft_l2;

extern "C" {

void dspFftRadix8ForwardSplit_f32_L2(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                     int32_t n, const float* twiddles, const int32_t* bitRevTable, float* work) {
    wholeSplit<false>(srcRe, srcIm, dstRe, dstIm, n, twiddles, bitRevTable, work);
}
void dspFftRadix8InverseSplit_f32_L2(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                     int32_t n, const float* twiddles, const int32_t* bitRevTable, float* work) {
    wholeSplit<true>(srcRe, srcIm, dstRe, dstIm, n, twiddles, bitRevTable, work);
}
void dspFftRadix8ForwardSplitBlock_f32_L2(float* re, float* im, uint64_t n, const float* twiddles, float* work) {
    blockSplit<false>(re, im, static_cast<int64_t>(n), twiddles, work);
}
void dspFftRadix8InverseSplitBlock_f32_L2(float* re, float* im, uint64_t n, const float* twiddles, float* work) {
    blockSplit<true>(re, im, static_cast<int64_t>(n), twiddles, work);
}

}  // extern "C"
