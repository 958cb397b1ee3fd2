// Dispatch stubs and rows of the convolution and cross-correlation; their
// variants live with the convolution code.

#include <cassert>
#include <cstdint>

#include "DspLib/Core/DspVariants.h"
#include "DspLib/DspLib.h"

extern "C" {
DspStatus dspConvolve_f32_L0(const float*, int32_t, const float*, int32_t, float*);
DspStatus dspConvolve_f32_L1(const float*, int32_t, const float*, int32_t, float*);
DspStatus dspConvolve_f32_L3(const float*, int32_t, const float*, int32_t, float*);
DspStatus dspConvolve_f32_L4(const float*, int32_t, const float*, int32_t, float*);
DspStatus dspConvolve_f32_L5(const float*, int32_t, const float*, int32_t, float*);
DspStatus dspConvolve_f32_L6(const float*, int32_t, const float*, int32_t, float*);
DspStatus dspCrossCorrelate_f32_L0(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t);
DspStatus dspCrossCorrelate_f32_L1(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t);
DspStatus dspCrossCorrelate_f32_L3(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t);
DspStatus dspCrossCorrelate_f32_L4(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t);
DspStatus dspCrossCorrelate_f32_L5(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t);
DspStatus dspCrossCorrelate_f32_L6(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t);
}

const DspConvolveFn kDspRowConvolve_f32[kDspLevelCount] = {
    dspConvolve_f32_L0, dspConvolve_f32_L1, dspConvolve_f32_L3, dspConvolve_f32_L3,
    dspConvolve_f32_L4, dspConvolve_f32_L5, dspConvolve_f32_L6};
const DspCrossCorrelateFn kDspRowCrossCorrelate_f32[kDspLevelCount] = {
    dspCrossCorrelate_f32_L0, dspCrossCorrelate_f32_L1, dspCrossCorrelate_f32_L3, dspCrossCorrelate_f32_L3,
    dspCrossCorrelate_f32_L4, dspCrossCorrelate_f32_L5, dspCrossCorrelate_f32_L6};

#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

namespace {

// Whether the output range meets one of the inputs (calls the checks refuse
// are left to them).
[[maybe_unused]] bool OutputOverlapsAnInput(const float* src1, int32_t len1, const float* src2, int32_t len2, const float* dst,
                           int64_t dstLen) {
    if (src1 == nullptr || src2 == nullptr || dst == nullptr || len1 < 1 || len2 < 1 || dstLen < 1 ||
        dstLen > INT32_MAX)
        return false;
    const auto meets = [dst, dstLen](const float* src, int64_t len) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(src), b = reinterpret_cast<uintptr_t>(dst);
        return a < b + uintptr_t(dstLen) * sizeof(float) && b < a + uintptr_t(len) * sizeof(float);
    };
    return meets(src1, len1) || meets(src2, len2);
}

}  // namespace

extern "C" {

DspStatus dspConvolve_f32(const float* src1, int32_t len1, const float* src2, int32_t len2, float* dst) {
    assert(!OutputOverlapsAnInput(src1, len1, src2, len2, dst, int64_t(len1) + len2 - 1) &&
           "dspConvolve_f32: dst overlaps an input");
    return kDspRowConvolve_f32[TVX_LEVEL_INDEX()](src1, len1, src2, len2, dst);
}
DspStatus dspCrossCorrelate_f32(const float* src1, int32_t len1, const float* src2, int32_t len2, float* dst,
                                int32_t dstLen, int32_t lowLag) {
    assert(!OutputOverlapsAnInput(src1, len1, src2, len2, dst, dstLen) &&
           "dspCrossCorrelate_f32: dst overlaps an input");
    return kDspRowCrossCorrelate_f32[TVX_LEVEL_INDEX()](src1, len1, src2, len2, dst, dstLen, lowLag);
}

}  // extern "C"
