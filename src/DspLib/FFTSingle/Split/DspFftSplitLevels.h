// Members of the split-complex FFT at CPU levels 2 to 6 (DspFftSplitLevel_L*.cpp):
// transform entries, radix-8 kernels on split planes, the large-order drivers
// and steps, and the column phase of the large orders.
//
// Kernels: whole (natural-order planes in and out, sources may be the
// destinations; DspFftStageTwiddles and DspFftBitRevTable of log2 n; work of
// 8n bytes, 16-byte aligned) and block (in place on bit-reversed planes).
// Column tiles hold points in groups of four (levels 2 to 4) or eight
// (levels 5 and 6), each group's real parts followed by its imaginary parts;
// the column-twiddle streams use the same group width.
#pragma once

#include <cstdint>

#include "DspLib/FFTSingle/Split/DspFftSplit.h"

extern "C" {

#define TVX_FFT_SPLIT_DECLARE_LEVEL(L)                                                                   \
    DspStatus dspFftForwardSplit_f32_##L(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, \
                                         DspFftSplitSpec_f32* spec, uint8_t* buffer);                    \
    DspStatus dspFftInverseSplit_f32_##L(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, \
                                         DspFftSplitSpec_f32* spec, uint8_t* buffer);                    \
    DspStatus dspFftForwardSplitInPlace_f32_##L(float* re, float* im, DspFftSplitSpec_f32* spec,         \
                                                uint8_t* buffer);                                        \
    DspStatus dspFftInverseSplitInPlace_f32_##L(float* re, float* im, DspFftSplitSpec_f32* spec,         \
                                                uint8_t* buffer);                                        \
    void dspFftSplitLargeForward_f32_##L(const DspFftSplitSpec_f32* spec, const float* srcRe,            \
                                         const float* srcIm, float* dstRe, float* dstIm, int32_t order,  \
                                         uint8_t* work);                                                 \
    void dspFftSplitLargeInverse_f32_##L(const DspFftSplitSpec_f32* spec, const float* srcRe,            \
                                         const float* srcIm, float* dstRe, float* dstIm, int32_t order,  \
                                         uint8_t* work);                                                 \
    void dspFftSplitLargeForwardStep_f32_##L(const DspFftSplitSpec_f32* spec, float* re, float* im,      \
                                             int32_t order, int32_t depth, uint8_t* work);               \
    void dspFftSplitLargeInverseStep_f32_##L(const DspFftSplitSpec_f32* spec, float* re, float* im,      \
                                             int32_t order, int32_t depth, uint8_t* work);
TVX_FFT_SPLIT_DECLARE_LEVEL(L2)
TVX_FFT_SPLIT_DECLARE_LEVEL(L3)
TVX_FFT_SPLIT_DECLARE_LEVEL(L4)
TVX_FFT_SPLIT_DECLARE_LEVEL(L5)
TVX_FFT_SPLIT_DECLARE_LEVEL(L6)
#undef TVX_FFT_SPLIT_DECLARE_LEVEL

// Whole and block kernels of levels 3 to 6 (level 2: DspFftSplit.h).
#define TVX_FFT_SPLIT_DECLARE_KERNELS(L)                                                                 \
    void dspFftRadix8ForwardSplit_f32_##L(const float* srcRe, const float* srcIm, float* dstRe,          \
                                          float* dstIm, int32_t n, const float* twiddles,                \
                                          const int32_t* bitRevTable, float* work);                      \
    void dspFftRadix8InverseSplit_f32_##L(const float* srcRe, const float* srcIm, float* dstRe,          \
                                          float* dstIm, int32_t n, const float* twiddles,                \
                                          const int32_t* bitRevTable, float* work);                      \
    void dspFftRadix8ForwardSplitBlock_f32_##L(float* re, float* im, uint64_t n, const float* twiddles,  \
                                               float* work);                                             \
    void dspFftRadix8InverseSplitBlock_f32_##L(float* re, float* im, uint64_t n, const float* twiddles,  \
                                               float* work);
TVX_FFT_SPLIT_DECLARE_KERNELS(L3)
TVX_FFT_SPLIT_DECLARE_KERNELS(L4)
TVX_FFT_SPLIT_DECLARE_KERNELS(L5)
TVX_FFT_SPLIT_DECLARE_KERNELS(L6)
#undef TVX_FFT_SPLIT_DECLARE_KERNELS

// Column passes in place on a gathered tile: leg distance m (span), group
// count, twiddle stream of the pass. A radix-4 pass with one group is the
// final pass (two stored twiddles per position for half of them). Fewer than
// one group does nothing. Level 2 takes the tile twice (the second is unread).
void dspFftLargeRadix8Forward_f32_L2(float* tile, float* unused, uint32_t span, int32_t groups, const float* tw);
void dspFftLargeRadix8Inverse_f32_L2(float* tile, float* unused, uint32_t span, int32_t groups, const float* tw);
void dspFftLargeRadix4Forward_f32_L2(float* tile, float* unused, uint32_t span, int32_t groups, const float* tw);
void dspFftLargeRadix4Inverse_f32_L2(float* tile, float* unused, uint32_t span, int32_t groups, const float* tw);
#define TVX_FFT_SPLIT_DECLARE_PASSES(L)                                                                  \
    void dspFftLargeRadix8Forward_f32_##L(float* tile, int32_t m, int32_t groups, const float* tw);      \
    void dspFftLargeRadix8Inverse_f32_##L(float* tile, int32_t m, int32_t groups, const float* tw);      \
    void dspFftLargeRadix4Forward_f32_##L(float* tile, int32_t m, int32_t groups, const float* tw);      \
    void dspFftLargeRadix4Inverse_f32_##L(float* tile, int32_t m, int32_t groups, const float* tw);
TVX_FFT_SPLIT_DECLARE_PASSES(L3)
TVX_FFT_SPLIT_DECLARE_PASSES(L4)
TVX_FFT_SPLIT_DECLARE_PASSES(L5)
TVX_FFT_SPLIT_DECLARE_PASSES(L6)
#undef TVX_FFT_SPLIT_DECLARE_PASSES

// Tile copies. Split: rows x width points of both planes (rows `stride`
// floats apart) to and from the tile in the level's groups. Units: rows of
// 8-byte units (`stride` units apart) to and from a packed tile; the scatter
// with interleave 1 writes each group as (re, im) pairs. Levels 5 and 6
// share the _L5 copies.
#define TVX_FFT_SPLIT_DECLARE_TILES(L)                                                                   \
    void dspFftSplitGatherTile_f32_##L(const float* re, const float* im, float* tile, int64_t stride,    \
                                       int64_t rows, int64_t width);                                     \
    void dspFftSplitScatterTile_f32_##L(float* re, float* im, const float* tile, int64_t stride,         \
                                        int64_t rows, int64_t width);                                    \
    void dspFftLargeGatherTile_c32_##L(const void* src, void* tile, int64_t stride, int64_t rows,        \
                                       int64_t units);                                                   \
    void dspFftLargeScatterTile_c32_##L(void* dst, const void* tile, int64_t stride, int64_t rows,       \
                                        int64_t units, int32_t interleave);
TVX_FFT_SPLIT_DECLARE_TILES(L2)
TVX_FFT_SPLIT_DECLARE_TILES(L3)
TVX_FFT_SPLIT_DECLARE_TILES(L4)
TVX_FFT_SPLIT_DECLARE_TILES(L5)
#undef TVX_FFT_SPLIT_DECLARE_TILES

// Bulk copy with checks: -8 for a null pointer (first), -6 below one byte.
DspStatus dspFftLargeCopy_L2(const void* src, void* dst, int32_t bytes);
DspStatus dspFftLargeCopy_L3(const void* src, void* dst, int32_t bytes);
DspStatus dspFftLargeCopy_L4(const void* src, void* dst, int32_t bytes);

// Level-2 scaling: -8 null data, -6 length below 1; 1.0 changes nothing,
// 0.0 zero-fills, any other factor multiplies in place.
DspStatus dspFftSplitScale_f32_L2(float factor, float* data, int32_t length);

}  // extern "C"
