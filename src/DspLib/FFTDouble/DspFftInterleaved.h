// Double-precision FFT kernels on interleaved complex points (Re, Im per
// point, 16 bytes) and the eight-column kernels. Nothing in the library calls
// them; they read the tables the level's builders write for the split
// kernels of the same level (DspFftStageTwiddles, DspFftBitRevTable).
//
// Forward members compute X[k] = sum x[j] exp(-2 pi i jk/N), inverse members
// the same with exp(+2 pi i jk/N); none scales and none checks its arguments.
#pragma once

#include <cstdint>

extern "C" {

// Levels 1, 2 and 4: whole-transform kernels (natural order in and out, dst
// may be src; N = 8 or a power of two from 16; work 16N bytes, 16-byte
// aligned, used when dst is src or not 16-byte aligned) and block kernels
// (bit-reversed data in place, N a power of two from 16; work used when data
// is not 16-byte aligned; outputFlag 1 interleaved, else the work layout
// Re(2p), Re(2p+1), Im(2p), Im(2p+1)).
#define TVX_FFTD_DECLARE_INTERLEAVED(L)                                                                     \
    void dspFftRadix8Forward_c64_##L(const double* src, double* dst, int64_t n, const double* twiddles,     \
                                     const int32_t* bitRev, double* work);                                  \
    void dspFftRadix8Inverse_c64_##L(const double* src, double* dst, int64_t n, const double* twiddles,     \
                                     const int32_t* bitRev, double* work);                                  \
    void dspFftRadix8ForwardBlock_c64_##L(double* data, int64_t n, const double* twiddles, double* work,    \
                                          int32_t outputFlag);                                              \
    void dspFftRadix8InverseBlock_c64_##L(double* data, int64_t n, const double* twiddles, double* work,    \
                                          int32_t outputFlag);
TVX_FFTD_DECLARE_INTERLEAVED(L1)
TVX_FFTD_DECLARE_INTERLEAVED(L2)
TVX_FFTD_DECLARE_INTERLEAVED(L4)
#undef TVX_FFTD_DECLARE_INTERLEAVED

// Levels 2 and 4: a transform of N = 8M points read as an eight-column tile of
// M rows (point 8r + c). A column-pair call transforms columns c and c + 1
// (M a power of two from 16, order-m tables of the level-2 plan) into 2M
// points of the work layout: X_c at points 0..M-1, X_(c+1) at M..2M-1. A
// combine call runs one radix-8 pass over eight sub-transforms of length S
// (src 16-byte aligned, S even, offsets 0..count-1, an odd count one more;
// twiddles of the radix-8 stage format with L = S) into natural order.
#define TVX_FFTD_DECLARE_COLUMNS(L)                                                                          \
    void dspFftRadix8ForwardColumnPair_c64_##L(const double* src, double* dst, int64_t rows,                \
                                               const double* twiddles, const int32_t* bitRev, double* work); \
    void dspFftRadix8InverseColumnPair_c64_##L(const double* src, double* dst, int64_t rows,                \
                                               const double* twiddles, const int32_t* bitRev, double* work); \
    void dspFftRadix8ForwardColumnPairSplit_f64_##L(const double* srcRe, const double* srcIm, double* dst,   \
                                                    int64_t rows, const double* twiddles,                   \
                                                    const int32_t* bitRev);                                 \
    void dspFftRadix8InverseColumnPairSplit_f64_##L(const double* srcRe, const double* srcIm, double* dst,   \
                                                    int64_t rows, const double* twiddles,                   \
                                                    const int32_t* bitRev);                                 \
    void dspFftRadix8ForwardCombine_c64_##L(const double* src, double* dst, int64_t span, int64_t count,     \
                                            const double* twiddles);                                        \
    void dspFftRadix8InverseCombine_c64_##L(const double* src, double* dst, int64_t span, int64_t count,     \
                                            const double* twiddles);                                        \
    void dspFftRadix8ForwardCombineSplit_f64_##L(const double* src, double* dstRe, double* dstIm,            \
                                                 int64_t span, int32_t count, const double* twiddles);      \
    void dspFftRadix8InverseCombineSplit_f64_##L(const double* src, double* dstRe, double* dstIm,            \
                                                 int64_t span, int32_t count, const double* twiddles);
TVX_FFTD_DECLARE_COLUMNS(L2)
TVX_FFTD_DECLARE_COLUMNS(L4)
#undef TVX_FFTD_DECLARE_COLUMNS

// Levels 5 and 6: the in-cache kernels (2^4 to 2^17 points, natural order in
// and out, dst is src or apart from it; work 16N bytes, 32-byte aligned, used
// when dst is src or not 32-byte aligned) and the leaf kernels (2^11 to 2^17
// bit-reversed points in place; work used when data is not 32-byte aligned;
// outputLayout 1 interleaved, else groups of four: four real parts, then
// four imaginary parts). Tables of the level's builders for that length.
#define TVX_FFTD_DECLARE_AVX_INTERLEAVED(L)                                                                  \
    void dspFftKernelForward_c64_##L(const double* src, double* dst, int64_t length, const double* twiddles, \
                                     const int32_t* bitRevTable, uint8_t* work);                            \
    void dspFftKernelInverse_c64_##L(const double* src, double* dst, int64_t length, const double* twiddles, \
                                     const int32_t* bitRevTable, uint8_t* work);                            \
    void dspFftLeafForward_c64_##L(double* data, int64_t length, const double* twiddles, uint8_t* work,     \
                                   int32_t outputLayout);                                                   \
    void dspFftLeafInverse_c64_##L(double* data, int64_t length, const double* twiddles, uint8_t* work,     \
                                   int32_t outputLayout);
TVX_FFTD_DECLARE_AVX_INTERLEAVED(L5)
TVX_FFTD_DECLARE_AVX_INTERLEAVED(L6)
#undef TVX_FFTD_DECLARE_AVX_INTERLEAVED

}  // extern "C"
