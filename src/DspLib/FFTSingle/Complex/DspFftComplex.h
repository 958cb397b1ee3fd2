// Complex FFT engine on interleaved single-precision points (real part, then
// imaginary part), levels 0 and 1, and the level-1 bit-reversal family.
// Nothing here checks its arguments; callers guarantee sizes and tables.
#pragma once

#include <cstdint>

#include "DspLib/FFTSingle/DspFftSpec.h"

extern "C" {

// ---- level 0 ----
// Bit reversal of n 8-byte elements by a DspFftBitRevSwapList of order log2 n.
void dspFftBitRevCopy_c32_L0(const float* src, float* dst, int32_t n, const int32_t* list);
void dspFftBitRevInPlace_c32_L0(float* data, int32_t n, const int32_t* list);
// In-place transform of n (4..4096) bit-reversed points; DspFftTwiddleTriples of order log2 n.
void dspFftRadix4Forward_c32_L0(float* data, int32_t n, const float* twiddles);
void dspFftRadix4Inverse_c32_L0(float* data, int32_t n, const float* twiddles);
// Radix-2 passes joining the n/m transforms of m (>= 256) points into one of
// n points; the table holds n/4 pairs w(k, n). direction and groupPoints are not read.
void dspFftRadix2PassesForward_c32_L0(float* data, int32_t n, int32_t m, const float* table, int32_t direction,
                                      int32_t groupPoints);
void dspFftRadix2PassesInverse_c32_L0(float* data, int32_t n, int32_t m, const float* table, int32_t direction,
                                      int32_t groupPoints);
// Complex transforms of order c = 11..27 from the plan of a spec (src may be dst).
void dspFftLargeForward_c32_L0(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c,
                               float* work);
void dspFftLargeInverse_c32_L0(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c,
                               float* work);
void dspFftLargeForwardStep_c32_L0(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth,
                                   float* work);
void dspFftLargeInverseStep_c32_L0(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth,
                                   float* work);

// ---- level 1: bit reversal ----
// Block family (DspFftBitRevTable of order log2 n; n = 8 or n >= 16).
void dspFftBitRevInPlace_f32_L1(float* data, int64_t n, const int32_t* table);
void dspFftBitRevCopy_f32_L1(const float* src, float* dst, int64_t n, const int32_t* table);
void dspFftBitRevInPlace_c32_L1(float* data, int64_t n, const int32_t* table);
void dspFftBitRevCopy_c32_L1(const float* src, float* dst, int64_t n, const int32_t* table);
void dspFftBitRevInPlace_f64_L1(double* data, int64_t n, const int32_t* table);
void dspFftBitRevCopy_f64_L1(const double* src, double* dst, int64_t n, const int32_t* table);
// Pair family (DspFftBitRevSwapList of order log2 n; fewer than 4 elements stay).
void dspFftBitRevSwap_f32_L1(float* data, int64_t n, const int32_t* list);
void dspFftBitRevSwap_c32_L1(float* data, int64_t n, const int32_t* list);
void dspFftBitRevSwap_f64_L1(double* data, int64_t n, const int32_t* list);

// ---- level 1: radix-8 kernels on interleaved points ----
// Whole kernels: natural order in and out, dst may be src; work of 8n bytes
// is used when dst is src or dst is not 16-byte aligned. n >= 8.
void dspFftRadix8Forward_c32_L1(const float* src, float* dst, int64_t n, const float* twiddles,
                                const int32_t* indexTable, float* work);
void dspFftRadix8Inverse_c32_L1(const float* src, float* dst, int64_t n, const float* twiddles,
                                const int32_t* indexTable, float* work);
// Block kernels: in place on bit-reversed points (n >= 64); outputFlag 1
// leaves interleaved points, any other value the block-split layout. work
// of 8n bytes is used when data is not 16-byte aligned.
void dspFftRadix8ForwardBlock_c32_L1(float* data, int64_t n, const float* twiddles, float* work,
                                     int32_t outputFlag);
void dspFftRadix8InverseBlock_c32_L1(float* data, int64_t n, const float* twiddles, float* work,
                                     int32_t outputFlag);

// ---- levels 2 to 6 (_L3 serves levels 2 and 3) ----
// Whole kernels (n >= 8, DspFftStageTwiddles of the level and DspFftBitRevTable
// of log2 n) and block kernels (n >= 64) with the contracts of the level-1
// members; a block kernel's output other than 1 is the grouped layout of its
// level: groups of four points (levels 2 to 4) or eight (levels 5 and 6),
// each group's real parts followed by its imaginary parts.
// Large drivers: 2^c points from src into dst (src may be dst) from the plan
// of a real record, with the bit reversal and the scaling by the direction's
// flag; the work area holds the record's workBytes, 64-byte aligned. A step
// transforms 2^c bit-reversed points in place and leaves them interleaved at
// depth 0, grouped deeper.
#define TVX_FFT_CX_DECLARE_LEVEL(L)                                                                       \
    void dspFftRadix8Forward_c32_##L(const float* src, float* dst, int64_t n, const float* twiddles,     \
                                     const int32_t* indexTable, float* work);                            \
    void dspFftRadix8Inverse_c32_##L(const float* src, float* dst, int64_t n, const float* twiddles,     \
                                     const int32_t* indexTable, float* work);                            \
    void dspFftRadix8ForwardBlock_c32_##L(float* data, int64_t n, const float* twiddles, float* work,    \
                                          int32_t outputFlag);                                           \
    void dspFftRadix8InverseBlock_c32_##L(float* data, int64_t n, const float* twiddles, float* work,    \
                                          int32_t outputFlag);                                           \
    void dspFftLargeForward_c32_##L(const DspFftSpecHeader_f32* spec, const float* src, float* dst,       \
                                    int32_t c, float* work);                                             \
    void dspFftLargeInverse_c32_##L(const DspFftSpecHeader_f32* spec, const float* src, float* dst,       \
                                    int32_t c, float* work);                                             \
    void dspFftLargeForwardStep_c32_##L(const DspFftSpecHeader_f32* spec, float* data, int32_t c,         \
                                        int32_t depth, float* work);                                     \
    void dspFftLargeInverseStep_c32_##L(const DspFftSpecHeader_f32* spec, float* data, int32_t c,         \
                                        int32_t depth, float* work);
TVX_FFT_CX_DECLARE_LEVEL(L3)
TVX_FFT_CX_DECLARE_LEVEL(L4)
TVX_FFT_CX_DECLARE_LEVEL(L5)
TVX_FFT_CX_DECLARE_LEVEL(L6)
#undef TVX_FFT_CX_DECLARE_LEVEL

}  // extern "C"
