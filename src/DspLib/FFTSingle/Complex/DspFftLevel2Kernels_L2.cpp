// Level-2 kernels without callers: the interleaved whole and block kernels
// under their level-2 names, which are the levels-2-3 kernels (built with
// the same flags), and the decimate-by-eight kernels, which are the two
// phases of the levels-2-3 copy on the same layouts and tables.
#include <cassert>

#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Phases.h"

namespace {

// Byte ranges [a, a + na) and [b, b + nb) share no byte.
[[maybe_unused]] inline bool apart(const void* a, size_t na, const void* b, size_t nb) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x + na <= y || y + nb <= x;
}

}  // namespace

extern "C" {

void dspFftRadix8Forward_c32_L2(const float* src, float* dst, uint64_t n, const float* twiddles,
                                const int32_t* table, float* work) {
    dspFftRadix8Forward_c32_L3(src, dst, int64_t(n), twiddles, table, work);
}
void dspFftRadix8Inverse_c32_L2(const float* src, float* dst, uint64_t n, const float* twiddles,
                                const int32_t* table, float* work) {
    dspFftRadix8Inverse_c32_L3(src, dst, int64_t(n), twiddles, table, work);
}
void dspFftRadix8ForwardBlock_c32_L2(float* data, uint64_t n, const float* twiddles, float* work,
                                     int32_t outputInterleaved) {
    dspFftRadix8ForwardBlock_c32_L3(data, int64_t(n), twiddles, work, outputInterleaved);
}
void dspFftRadix8InverseBlock_c32_L2(float* data, uint64_t n, const float* twiddles, float* work,
                                     int32_t outputInterleaved) {
    dspFftRadix8InverseBlock_c32_L3(data, int64_t(n), twiddles, work, outputInterleaved);
}

// A sub-transform writes 32m bytes of tile and reads the first four of every
// eight points of 8m (interleaved: 64m bytes; split: 32m bytes per plane).
void dspFftDecim8SubForwardSplit_f32_L2(const float* srcRe, const float* srcIm, float* tile, int64_t m,
                                        const float* twiddles, const int32_t* bitRev) {
    assert(apart(tile, size_t(32 * m), srcRe, size_t(32 * m)) && apart(tile, size_t(32 * m), srcIm, size_t(32 * m)));
    dspFftRadix8ForwardDecimatedSplit_f32_L3(srcRe, srcIm, tile, uint64_t(m), twiddles, bitRev);
}
void dspFftDecim8SubInverseSplit_f32_L2(const float* srcRe, const float* srcIm, float* tile, int64_t m,
                                        const float* twiddles, const int32_t* bitRev) {
    assert(apart(tile, size_t(32 * m), srcRe, size_t(32 * m)) && apart(tile, size_t(32 * m), srcIm, size_t(32 * m)));
    dspFftRadix8InverseDecimatedSplit_f32_L3(srcRe, srcIm, tile, uint64_t(m), twiddles, bitRev);
}
void dspFftDecim8SubForward_c32_L2(const float* src, float* tile, int64_t m, const float* twiddles,
                                   const int32_t* bitRev, float* work) {
    assert(apart(tile, size_t(32 * m), src, size_t(64 * m)));
    dspFftRadix8ForwardDecimated_c32_L3(src, tile, uint64_t(m), twiddles, bitRev, work);
}
void dspFftDecim8SubInverse_c32_L2(const float* src, float* tile, int64_t m, const float* twiddles,
                                   const int32_t* bitRev, float* work) {
    assert(apart(tile, size_t(32 * m), src, size_t(64 * m)));
    dspFftRadix8InverseDecimated_c32_L3(src, tile, uint64_t(m), twiddles, bitRev, work);
}
void dspFftDecim8CombineForwardSplit_f32_L2(const float* tile, float* dstRe, float* dstIm, int64_t m,
                                            int64_t count, const float* twiddles) {
    dspFftRadix8ForwardLastStageSplit_f32_L3(tile, dstRe, dstIm, uint64_t(m), int32_t(count), twiddles);
}
void dspFftDecim8CombineInverseSplit_f32_L2(const float* tile, float* dstRe, float* dstIm, int64_t m,
                                            int64_t count, const float* twiddles) {
    dspFftRadix8InverseLastStageSplit_f32_L3(tile, dstRe, dstIm, uint64_t(m), int32_t(count), twiddles);
}
void dspFftDecim8CombineForward_c32_L2(const float* tile, float* dst, int64_t m, int64_t count,
                                       const float* twiddles) {
    dspFftRadix8ForwardLastStage_c32_L3(tile, dst, uint64_t(m), count, twiddles);
}
void dspFftDecim8CombineInverse_c32_L2(const float* tile, float* dst, int64_t m, int64_t count,
                                       const float* twiddles) {
    dspFftRadix8InverseLastStage_c32_L3(tile, dst, uint64_t(m), count, twiddles);
}

}  // extern "C"
