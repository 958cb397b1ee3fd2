// Twiddle tables: the radix-4 triple table of level 0 (and of double level 3)
// and the per-stage vector tables of levels 1 to 6. Every element is one
// sine-table entry or 0 minus one; nothing is computed.
#include "DspLib/FFTSingle/DspFftPlanInternal.h"

namespace tvx {
namespace fftplan {

// DspFftTwiddleTriples of order n: records k = 0..N/4, each w(k, N), w(2k, N),
// w(3k, N) as (cosine, negated sine).
template <typename T>
uint8_t* buildTwiddleTriples(int32_t order, const T* sine, uint32_t sineOrder, void* out) {
    const uint64_t Q = (uint64_t(1) << order) / 4;
    T* p = static_cast<T*>(out);
    for (uint64_t k = 0; k <= Q; ++k) {
        for (uint64_t t = 1; t <= 3; ++t) {
            twiddleAt(sine, sineOrder, t * k, order, p, p + 1);
            p += 2;
        }
    }
    return alignUp64(p);
}

template uint8_t* buildTwiddleTriples<float>(int32_t, const float*, uint32_t, void*);
template uint8_t* buildTwiddleTriples<double>(int32_t, const double*, uint32_t, void*);

// DspFftStageTwiddles: for each stage s (length L, radix R), each group g of W
// butterflies, each t = 1..R-1: W cosines, then W negated sines, of w(t j, L)
// for j = gW .. gW + W - 1. The table owns N complex values from out.
template <typename T>
uint8_t* buildStageTwiddles(DspFftStageFamily family, int32_t order, const T* sine, uint32_t sineOrder,
                            void* out) {
    if (order < 4) return static_cast<uint8_t*>(out);
    const DspFftStagePlan plan = dspFftStagePlan(family, order);
    T* p = static_cast<T*>(out);
    int64_t L = plan.first;
    int lengthOrder = plan.first == 8 ? 3 : 2;
    for (int32_t s = 0; s < plan.count; ++s) {
        const int64_t R = plan.radix[s];
        const int64_t W = plan.lanes[s];
        L *= R;
        lengthOrder += R == 8 ? 3 : 2;
        const int64_t groups = (L / R) / W;
        for (int64_t g = 0; g < groups; ++g) {
            for (int64_t t = 1; t < R; ++t) {
                for (int64_t q = 0; q < W; ++q)
                    twiddleAt(sine, sineOrder, uint64_t(t * (g * W + q)), lengthOrder, p + q, p + W + q);
                p += 2 * W;
            }
        }
    }
    return alignUp64(static_cast<T*>(out) + 2 * (int64_t(1) << order));
}

template uint8_t* buildStageTwiddles<float>(DspFftStageFamily, int32_t, const float*, uint32_t, void*);
template uint8_t* buildStageTwiddles<double>(DspFftStageFamily, int32_t, const double*, uint32_t, void*);

}  // namespace fftplan
}  // namespace tvx

using namespace tvx::fftplan;

// Stage sequences. c = log2 of the length already combined, r = n - c.
DspFftStagePlan dspFftStagePlan(DspFftStageFamily family, int32_t n) {
    DspFftStagePlan plan{};
    switch (family) {
        case kDspFftStagesD1: plan.first = (n == 4 || n == 6) ? 4 : 8; break;
        case kDspFftStagesD24: plan.first = (n == 4 || n == 5 || n == 7 || n == 8 || n == 10) ? 4 : 8; break;
        case kDspFftStagesD56: plan.first = (n == 4 || n >= 11) ? 4 : 8; break;
        default: plan.first = 4; break;
    }
    int32_t c = plan.first == 8 ? 3 : 2;
    while (c < n && plan.count < 16) {
        const int32_t r = n - c;
        bool eight = false;
        switch (family) {
            case kDspFftStagesS1:
                eight = r == 3 || (r >= 5 && c >= 3) ||
                        (c == 2 && (n == 7 || n == 10 || n == 11 || n == 13 || n == 14));
                break;
            case kDspFftStagesS24: eight = r % 3 == 0; break;
            case kDspFftStagesS56: eight = r == 3 || (r >= 5 && c >= 3 && n < 12) || (c == 4 && n % 2 == 1); break;
            case kDspFftStagesD1: eight = !(r == 2 || r == 4); break;
            case kDspFftStagesD24: eight = !(r == 2 || r == 4 || r == 5 || r == 7); break;
            case kDspFftStagesD56:
                if (r == 2 || r == 4) eight = false;
                else if (n < 11) eight = true;
                else if (n % 2 == 0) eight = false;
                else if (n == 11) eight = c < 5;
                else eight = !(n >= 15 && c == 8);
                break;
        }
        const int32_t R = eight ? 8 : 4;
        const int32_t butterflies = 1 << c;  // L / R for the stage of length 2^c * R
        int32_t W;
        switch (family) {
            case kDspFftStagesS56: W = butterflies == 4 ? 4 : 8; break;
            case kDspFftStagesD1:
            case kDspFftStagesD24: W = 2; break;
            case kDspFftStagesD56: W = 4; break;
            default: W = 4; break;
        }
        plan.radix[plan.count] = R;
        plan.lanes[plan.count] = W;
        ++plan.count;
        c += eight ? 3 : 2;
    }
    return plan;
}

extern "C" {

uint8_t* dspFftBuildTwiddles_f32_L0(int32_t order, const float* sine, uint32_t sineOrder, void* out) {
    return buildTwiddleTriples(order, sine, sineOrder, out);
}
uint8_t* dspFftBuildTwiddles_f64_L0(int32_t order, const double* sine, uint32_t sineOrder, void* out) {
    return buildTwiddleTriples(order, sine, sineOrder, out);
}
uint8_t* dspFftBuildTwiddles_f64_L3(int32_t order, const double* sine, uint32_t sineOrder, void* out) {
    return buildTwiddleTriples(order, sine, sineOrder, out);
}

#define TVX_FFT_STAGE_MEMBER(name, T, family)                                        \
    uint8_t* name(int32_t order, const T* sine, uint32_t sineOrder, void* out) {     \
        return buildStageTwiddles(family, order, sine, sineOrder, out);              \
    }
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f32_L1, float, kDspFftStagesS1)
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f32_L3, float, kDspFftStagesS24)
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f32_L4, float, kDspFftStagesS24)
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f32_L5, float, kDspFftStagesS56)
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f32_L6, float, kDspFftStagesS56)
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f64_L1, double, kDspFftStagesD1)
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f64_L2, double, kDspFftStagesD24)
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f64_L5, double, kDspFftStagesD56)
TVX_FFT_STAGE_MEMBER(dspFftBuildTwiddles_f64_L6, double, kDspFftStagesD56)
#undef TVX_FFT_STAGE_MEMBER

}  // extern "C"
