// Bit-reversal reorder kernels of CPU levels 2, 4, 5 and 6 (sixteen members
// per level, all with the same results at every level). Each leaves
// out[rev_k(e)] = in[e] for the n = 2^k elements, moving raw 4-, 8- or
// 16-byte patterns. n is the element count (complex points for _c32, _c64).
//   swap-list members (PairsInPlace, Swap): a DspFftBitRevSwapList of order k;
//     nothing happens below n = 4.
//   PairsCopy: a DspFftBitRevSwapList; below n = 8 the list is not read.
//   table members (InPlace, Copy): a DspFftBitRevTable of order k; n = 8 or
//     n >= 16 (n = 8 does not read the table).
// Copy members need source and destination that do not overlap.
#pragma once

#include <cstdint>

extern "C" {

#define TVX_FFT_DECLARE_BITREV(L)                                                                  \
    void dspFftBitRevPairsInPlace_f32_##L(float* data, int64_t n, const int32_t* list);            \
    void dspFftBitRevPairsInPlace_f64_##L(double* data, int64_t n, const int32_t* list);           \
    void dspFftBitRevPairsCopy_f32_##L(const float* src, float* dst, int64_t n, const int32_t* list); \
    void dspFftBitRevPairsCopy_f64_##L(const double* src, double* dst, int64_t n,                  \
                                       const int32_t* list);                                       \
    void dspFftBitRevInPlace_f32_##L(float* data, int64_t n, const int32_t* table);                \
    void dspFftBitRevCopy_f32_##L(const float* src, float* dst, int64_t n, const int32_t* table);  \
    void dspFftBitRevInPlace_c32_##L(float* data, int64_t n, const int32_t* table);                \
    void dspFftBitRevCopy_c32_##L(const float* src, float* dst, int64_t n, const int32_t* table);  \
    void dspFftBitRevInPlace_f64_##L(double* data, int64_t n, const int32_t* table);               \
    void dspFftBitRevInPlace_c64_##L(double* data, int64_t n, const int32_t* table);               \
    void dspFftBitRevCopy_f64_##L(const double* src, double* dst, int64_t n, const int32_t* table); \
    void dspFftBitRevCopy_c64_##L(const double* src, double* dst, int64_t n, const int32_t* table); \
    void dspFftBitRevSwap_c32_##L(float* data, int64_t n, const int32_t* list);                    \
    void dspFftBitRevSwap_c64_##L(double* data, int64_t n, const int32_t* list);                   \
    void dspFftBitRevSwap_f32_##L(float* data, int64_t n, const int32_t* list);                    \
    void dspFftBitRevSwap_f64_##L(double* data, int64_t n, const int32_t* list);

TVX_FFT_DECLARE_BITREV(L2)
TVX_FFT_DECLARE_BITREV(L4)
TVX_FFT_DECLARE_BITREV(L5)
TVX_FFT_DECLARE_BITREV(L6)
#undef TVX_FFT_DECLARE_BITREV

}  // extern "C"
