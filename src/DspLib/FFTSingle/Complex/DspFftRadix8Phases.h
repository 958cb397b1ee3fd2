// Single-precision complex FFT kernels that nothing in the library calls:
// the two phases of a radix-8 whole transform of N = 8n points (levels 2-3
// and 4), the level-2 names of the levels-2-3 interleaved kernels, and the
// level-2 decimate-by-eight kernels. They read the tables of the complex
// engine's builders (DspFftStageTwiddles, DspFftBitRevTable) and check
// nothing. Forward members use exp(-2 pi i jk/M), inverse members
// exp(+2 pi i jk/M); none scales.
#pragma once

#include <cstdint>

extern "C" {

// Decimated kernels: the n-point spectra Z_s of z_s[j] = x[8j + s], s = 0..3,
// into four segments of n values in the BlockedSplitComplex layout (runs of
// four: four real parts, then four imaginary parts), bit for bit the whole
// kernel of the same form on z_s. n a power of two from 64 to 131072; the
// twiddle table of order log2 n (or log2 8n, whose start it is); the index
// table of order log2 n. The interleaved form may write over its source and
// takes a work area of 32n bytes (16-byte aligned) when dst is src or not
// 16-byte aligned; the split form writes a 16-byte aligned dst apart from
// the planes.
//
// Last-stage kernels: the closing radix-8 stage over eight segments of
// stride S (a multiple of 4) from a 16-byte aligned source, for k = 0 ..
// count - 1 in runs of four (a count below 1 writes nothing); output j of k
// goes to point k + j S. The records are the final stage of the twiddle table
// of order log2 8S (its bytes from 8S - 32 on). The source is only read.
#define TVX_FFT_DECLARE_PHASES(L)                                                                              \
    void dspFftRadix8ForwardDecimated_c32_##L(const float* src, float* dst, uint64_t n, const float* twiddles, \
                                              const int32_t* bitRev, float* work);                             \
    void dspFftRadix8InverseDecimated_c32_##L(const float* src, float* dst, uint64_t n, const float* twiddles, \
                                              const int32_t* bitRev, float* work);                             \
    void dspFftRadix8ForwardDecimatedSplit_f32_##L(const float* srcRe, const float* srcIm, float* dst,         \
                                                   uint64_t n, const float* twiddles, const int32_t* bitRev);  \
    void dspFftRadix8InverseDecimatedSplit_f32_##L(const float* srcRe, const float* srcIm, float* dst,         \
                                                   uint64_t n, const float* twiddles, const int32_t* bitRev);  \
    void dspFftRadix8ForwardLastStage_c32_##L(const float* src, float* dst, uint64_t stride, int64_t count,    \
                                              const float* records);                                           \
    void dspFftRadix8InverseLastStage_c32_##L(const float* src, float* dst, uint64_t stride, int64_t count,    \
                                              const float* records);                                           \
    void dspFftRadix8ForwardLastStageSplit_f32_##L(const float* src, float* dstRe, float* dstIm,               \
                                                   uint64_t stride, int32_t count, const float* records);      \
    void dspFftRadix8InverseLastStageSplit_f32_##L(const float* src, float* dstRe, float* dstIm,               \
                                                   uint64_t stride, int32_t count, const float* records);
TVX_FFT_DECLARE_PHASES(L3)
TVX_FFT_DECLARE_PHASES(L4)
#undef TVX_FFT_DECLARE_PHASES

// Level 2: the whole and block kernels on interleaved points are the
// levels-2-3 kernels (dspFftRadix8{Forward,Inverse}[Block]_c32_L3) under the
// level-2 names; n from 8 (whole) or 64 (block) to 131072.
void dspFftRadix8Forward_c32_L2(const float* src, float* dst, uint64_t n, const float* twiddles,
                                const int32_t* table, float* work);
void dspFftRadix8Inverse_c32_L2(const float* src, float* dst, uint64_t n, const float* twiddles,
                                const int32_t* table, float* work);
void dspFftRadix8ForwardBlock_c32_L2(float* data, uint64_t n, const float* twiddles, float* work,
                                     int32_t outputInterleaved);
void dspFftRadix8InverseBlock_c32_L2(float* data, uint64_t n, const float* twiddles, float* work,
                                     int32_t outputInterleaved);

// Level 2, decimation by eight of N = 8m points: a sub-transform call puts
// the m-point spectra of classes 0-3 (x[8t + q]) into legs 0-3 of a tile (leg
// q at float 2mq, block-split groups of four); classes 4-7 come from the
// source advanced by four points and the tile by 8m floats. The tile must not
// overlap the source (asserted in debug builds): the second call reads source
// that a first call into it would have overwritten. The combine call closes
// with one radix-8 pass over the eight legs for positions 0 .. count - 1
// (count a multiple of 4) with the combination twiddles (seven pairs of four
// cosines and four negated sines per four positions).
void dspFftDecim8SubForwardSplit_f32_L2(const float* srcRe, const float* srcIm, float* tile, int64_t m,
                                        const float* twiddles, const int32_t* bitRev);
void dspFftDecim8SubInverseSplit_f32_L2(const float* srcRe, const float* srcIm, float* tile, int64_t m,
                                        const float* twiddles, const int32_t* bitRev);
void dspFftDecim8SubForward_c32_L2(const float* src, float* tile, int64_t m, const float* twiddles,
                                   const int32_t* bitRev, float* work);
void dspFftDecim8SubInverse_c32_L2(const float* src, float* tile, int64_t m, const float* twiddles,
                                   const int32_t* bitRev, float* work);
void dspFftDecim8CombineForwardSplit_f32_L2(const float* tile, float* dstRe, float* dstIm, int64_t m,
                                            int64_t count, const float* twiddles);
void dspFftDecim8CombineInverseSplit_f32_L2(const float* tile, float* dstRe, float* dstIm, int64_t m,
                                            int64_t count, const float* twiddles);
void dspFftDecim8CombineForward_c32_L2(const float* tile, float* dst, int64_t m, int64_t count,
                                       const float* twiddles);
void dspFftDecim8CombineInverse_c32_L2(const float* tile, float* dst, int64_t m, int64_t count,
                                       const float* twiddles);

}  // extern "C"
