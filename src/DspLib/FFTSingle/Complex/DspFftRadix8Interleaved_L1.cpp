// Level-1 radix-8 kernels on interleaved complex points: the whole-transform
// kernels (reordering fused into the first stage) and the block kernels (in
// place on bit-reversed points, interleaved or block-split output).
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"
#include "DspLib/FFTSingle/DspFftPlan.h"

namespace tvx {
namespace fft_l1 {
namespace {

// Runs radix-8 transforms as a first stage into an aligned buffer followed by the later stages,
// whose last one writes the caller's layout. whole reorders natural-order input during the first
// stage, while block expects bit-reversed points. planOf turns n into the stage radices that must
// match the twiddle table.
Plan planOf(int64_t n) {
    int order = 0;
    while ((int64_t(1) << order) < n) ++order;
    const DspFftStagePlan p = dspFftStagePlan(kDspFftStagesS1, order);
    Plan plan{};
    plan.count = p.count;
    for (int i = 0; i < p.count; ++i) plan.radix[i] = p.radix[i];
    return plan;
}

inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

template <bool Inv>
void whole(const float* src, float* dst, int64_t n, const float* tw, const int32_t* table, float* work) {
    // Eight points are done directly, without the tables or work.
    if (n == 8) {
        eightPoints<Inv>(src, dst);
        return;
    }
    // The first stage reads src in reversed order, so writing over src would destroy unread
    // points. Either buffer must be 16-byte aligned; work isn't checked.
    float* buf = (dst != src && aligned16(dst)) ? dst : work;
    firstStageWhole<Inv>(n, table, buf, InterleavedQuarters{src, n / 4});
    laterStages<Inv>(buf, n, planOf(n), tw, ToInterleaved{dst});
}

template <bool Inv>
void block(float* data, int64_t n, const float* tw, float* work, int32_t outputFlag) {
    float* buf = aligned16(data) ? data : work;
    for (int64_t g = 0; g < n; g += 4) {
        const float* p = data + 2 * g;
        // Floats 0, 4, 2, 6 are the real parts of points 0, 2, 1, 3, which undoes the bit reversal
        // within the group. Copying all four first lets firstGroup write over them when buf is
        // data.
        const float xr[4] = {p[0], p[4], p[2], p[6]};
        const float xi[4] = {p[1], p[5], p[3], p[7]};
        firstGroup<Inv>(xr, xi, buf + 2 * g);
    }
    // Both branches end in data, even when the stages ran in work.
    if (outputFlag == 1)
        laterStages<Inv>(buf, n, planOf(n), tw, ToInterleaved{data});
    else
        laterStages<Inv>(buf, n, planOf(n), tw, ToBlockSplit{data});
}

}  // namespace
}  // namespace fft_l1
}  // namespace tvx

using namespace tvx::fft_l1;

extern "C" {

void dspFftRadix8Forward_c32_L1(const float* src, float* dst, int64_t n, const float* twiddles,
                                const int32_t* indexTable, float* work) {
    whole<false>(src, dst, n, twiddles, indexTable, work);
}
void dspFftRadix8Inverse_c32_L1(const float* src, float* dst, int64_t n, const float* twiddles,
                                const int32_t* indexTable, float* work) {
    whole<true>(src, dst, n, twiddles, indexTable, work);
}
void dspFftRadix8ForwardBlock_c32_L1(float* data, int64_t n, const float* twiddles, float* work,
                                     int32_t outputFlag) {
    block<false>(data, n, twiddles, work, outputFlag);
}
void dspFftRadix8InverseBlock_c32_L1(float* data, int64_t n, const float* twiddles, float* work,
                                     int32_t outputFlag) {
    block<true>(data, n, twiddles, work, outputFlag);
}

}  // extern "C"
