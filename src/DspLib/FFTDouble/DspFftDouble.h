// Double-precision split-complex FFT of the DSP library: public operations,
// their level copies and the kernels, codelets and passes below them.
//
// A transform of N = 2^order points works on two arrays of N doubles, the
// real and the imaginary parts. A caller creates a record for one order and
// one scale flag (DspFftSpec.h), asks for the work-buffer size, runs forward
// and inverse transforms with it and frees it. The public operations are
// dispatch stubs that run the copy of the current CPU level; a record serves
// only the level that created it.
//
// Only the level copies and the public stubs check arguments; kernels,
// codelets and passes check nothing.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"
#include "DspLib/FFTSingle/DspFftSpec.h"
#include "DspLib/FFTSingle/Split/DspFftSplit.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"

typedef void (*DspFftSplitCodelet_f64)(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm);
typedef void (*DspFftSplitCodeletScaled_f64)(const double* srcRe, const double* srcIm, double* dstRe,
                                             double* dstIm, double scale);

// One slot of the codelet table: a plain slot uses `plain`, a scaled slot
// `scaled`; the other member is null.
struct DspFftSplitCodeletSlot_f64 {
    DspFftSplitCodelet_f64 plain;
    DspFftSplitCodeletScaled_f64 scaled;
};

// 176 slots: forward 0..87, inverse 88..175; per direction the level blocks
// start at 0, 12, 24, 36, 48, 60, 74 (a plain group, then a scaled group of 6
// orders at levels 0-4 and 7 at levels 5 and 6).
extern const DspFftSplitCodeletSlot_f64 kDspFftSplitCodeletTable_f64[kDspFftSplitCodeletSlots];

// Slot of a codelet: dir 0 forward, 1 inverse.
inline int dspFftSplitCodeletSlot(int dir, int level, bool scaled, int order) {
    static const int kStart[kDspLevelCount] = {0, 12, 24, 36, 48, 60, 74};
    const int group = level >= 5 ? 7 : 6;
    return 88 * dir + kStart[level] + (scaled ? group : 0) + order;
}

extern "C" {

// Public operations (dispatch stubs).
DspStatus dspFftSplitSpecCreate_f64(DspFftSplitSpec_f64** out, int32_t order, int32_t flag, int32_t hint);
DspStatus dspFftSplitSpecFree_f64(DspFftSplitSpec_f64* spec);
DspStatus dspFftSplitGetBufferSize_f64(const DspFftSplitSpec_f64* spec, uint32_t* bytes);
DspStatus dspFftForwardSplitInPlace_f64(double* re, double* im, const DspFftSplitSpec_f64* spec, uint8_t* buffer);
DspStatus dspFftInverseSplitInPlace_f64(double* re, double* im, const DspFftSplitSpec_f64* spec, uint8_t* buffer);

DspStatus dspFftSplitGetBufferSize_f64_L0(const DspFftSplitSpec_f64* spec, uint32_t* bytes);

#define TVX_FFTD_DECLARE_LEVEL(L)                                                                               \
    DspStatus dspFftSplitSpecGetSize_f64_##L(int32_t order, int32_t flag, int32_t hint, uint32_t* recordBytes,  \
                                             uint32_t* initBytes, int32_t* workBytes);                          \
    DspStatus dspFftSplitSpecInit_f64_##L(DspFftSplitSpec_f64** out, int32_t order, int32_t flag, int32_t hint, \
                                          uint8_t* block, uint8_t* initBuffer);                                 \
    DspStatus dspFftSplitSpecAllocInit_f64_##L(DspFftSplitSpec_f64** out, int32_t order, int32_t flag,          \
                                               int32_t hint);                                                   \
    DspStatus dspFftSplitSpecCreate_f64_##L(DspFftSplitSpec_f64** out, int32_t order, int32_t flag,             \
                                            int32_t hint);                                                      \
    DspStatus dspFftForwardSplit_f64_##L(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, \
                                         const DspFftSplitSpec_f64* spec, uint8_t* buffer);                     \
    DspStatus dspFftInverseSplit_f64_##L(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, \
                                         const DspFftSplitSpec_f64* spec, uint8_t* buffer);                     \
    DspStatus dspFftForwardSplitInPlace_f64_##L(double* re, double* im, const DspFftSplitSpec_f64* spec,        \
                                                uint8_t* buffer);                                               \
    DspStatus dspFftInverseSplitInPlace_f64_##L(double* re, double* im, const DspFftSplitSpec_f64* spec,        \
                                                uint8_t* buffer);                                               \
    DspStatus dspMulConstInPlace_f64_##L(double factor, double* data, int32_t length);

TVX_FFTD_DECLARE_LEVEL(L0)
TVX_FFTD_DECLARE_LEVEL(L1)
TVX_FFTD_DECLARE_LEVEL(L2)
TVX_FFTD_DECLARE_LEVEL(L3)
TVX_FFTD_DECLARE_LEVEL(L4)
TVX_FFTD_DECLARE_LEVEL(L5)
TVX_FFTD_DECLARE_LEVEL(L6)
#undef TVX_FFTD_DECLARE_LEVEL

DspStatus dspFftSplitSpecFree_f64_L0(DspFftSplitSpec_f64* spec);  // levels 0, 1, 2 and 4
DspStatus dspFftSplitSpecFree_f64_L3(DspFftSplitSpec_f64* spec);

// Zero fill of level 2: 8 x length bytes.
DspStatus dspZero_f64_L2(double* data, int32_t length);
// Zero fills of levels 5 and 6, with the checks of dspZero_f64_L2.

// Multiply kernels under the scaling passes (no checks; length >= 1).
void dspMulConstInPlaceKernel_f64_L1(double factor, double* data, int32_t length);  // levels 1, 2, 4
void dspMulConstInPlaceKernel_f64_L3(double factor, double* data, int32_t length);

// In-place in-cache kernels of levels 0 and 3: bit-reversed data in, natural
// order out, n a power of two >= 4, twiddles the radix-4 triple table of
// order log2 n.
void dspFftSplitKernelForward_f64_L0(double* re, double* im, int32_t n, const double* twiddles);
void dspFftSplitKernelInverse_f64_L0(double* re, double* im, int32_t n, const double* twiddles);
void dspFftSplitKernelForward_f64_L3(double* re, double* im, int32_t n, const double* twiddles);
void dspFftSplitKernelInverse_f64_L3(double* re, double* im, int32_t n, const double* twiddles);

// Level-0 column kernel (inverse): n = 16..512 interleaved complex values in
// bit-reversed order, transformed in place; twiddles of order log2 n.
void dspFftSplitLargeKernelInverse_f64_L0(double* data, int32_t n, const double* twiddles);
// Its forward twin (dspFftSplitLargeKernelForward_f64_L0) and the checked
// bulk copies of levels 2 and 3 (dspFftLargeCopy_L2/_L3) are built with the
// single-precision split FFT and declared in its headers, included above.

// Out-of-place in-cache kernels of levels 1, 2 and 4: natural-order source
// read through the bit-reversal index table, natural-order destination (may
// be the source), work buffer of 16n bytes on a 16-byte boundary.
#define TVX_FFTD_DECLARE_PAIRED(L)                                                                         \
    void dspFftSplitKernelForward_f64_##L(const double* srcRe, const double* srcIm, double* dstRe,          \
                                          double* dstIm, int32_t n, const double* twiddles,                 \
                                          const int32_t* bitRev, double* work);                             \
    void dspFftSplitKernelInverse_f64_##L(const double* srcRe, const double* srcIm, double* dstRe,          \
                                          double* dstIm, int32_t n, const double* twiddles,                 \
                                          const int32_t* bitRev, double* work);                             \
    void dspFftSplitLeafForward_f64_##L(double* re, double* im, int64_t n, const double* twiddles,          \
                                        double* work);                                                      \
    void dspFftSplitLeafInverse_f64_##L(double* re, double* im, int64_t n, const double* twiddles,          \
                                        double* work);
TVX_FFTD_DECLARE_PAIRED(L1)
TVX_FFTD_DECLARE_PAIRED(L2)
TVX_FFTD_DECLARE_PAIRED(L4)
#undef TVX_FFTD_DECLARE_PAIRED

// In-cache and leaf kernels of levels 5 and 6. The in-cache kernels take
// 2^7..2^17 natural-order points through the bit-reversal index table into
// natural-order destination planes (which may be the source); the leaf
// kernels transform 2^11..2^17 bit-reversed points in place. Both take the
// per-stage table of their order and a work area of 16n bytes on a 32-byte
// boundary, and neither scales.
#define TVX_FFTD_DECLARE_AVX(L)                                                                            \
    void dspFftSplitKernelForward_f64_##L(const double* srcRe, const double* srcIm, double* dstRe,          \
                                          double* dstIm, int32_t length, const double* twiddles,            \
                                          const int32_t* bitRevTable, uint8_t* work);                       \
    void dspFftSplitKernelInverse_f64_##L(const double* srcRe, const double* srcIm, double* dstRe,          \
                                          double* dstIm, int32_t length, const double* twiddles,            \
                                          const int32_t* bitRevTable, uint8_t* work);                       \
    void dspFftSplitLeafForward_f64_##L(double* re, double* im, int64_t n, const double* twiddles,          \
                                        uint8_t* work);                                                     \
    void dspFftSplitLeafInverse_f64_##L(double* re, double* im, int64_t n, const double* twiddles,          \
                                        uint8_t* work);
TVX_FFTD_DECLARE_AVX(L5)
TVX_FFTD_DECLARE_AVX(L6)
#undef TVX_FFTD_DECLARE_AVX

// Large-order drivers: from the level's in-cache bound up to its largest
// order; they reverse both planes into the destination, transform and scale
// (block by block, when the record's flag for the direction is set) and
// always answer kDspOk. Steps transform one bit-reversed block of 2^order
// points in place with the column tables of `depth`.
#define TVX_FFTD_DECLARE_LARGE(L)                                                                           \
    DspStatus dspFftSplitLargeForward_f64_##L(const DspFftSplitSpec_f64* spec, const double* srcRe,          \
                                              const double* srcIm, double* dstRe, double* dstIm,             \
                                              int32_t order, uint8_t* work);                                \
    DspStatus dspFftSplitLargeInverse_f64_##L(const DspFftSplitSpec_f64* spec, const double* srcRe,          \
                                              const double* srcIm, double* dstRe, double* dstIm,             \
                                              int32_t order, uint8_t* work);                                \
    void dspFftSplitLargeForwardStep_f64_##L(const DspFftSplitSpec_f64* spec, double* re, double* im,        \
                                             int32_t order, int32_t depth, uint8_t* work);                  \
    void dspFftSplitLargeInverseStep_f64_##L(const DspFftSplitSpec_f64* spec, double* re, double* im,        \
                                             int32_t order, int32_t depth, uint8_t* work);
TVX_FFTD_DECLARE_LARGE(L0)
TVX_FFTD_DECLARE_LARGE(L1)
TVX_FFTD_DECLARE_LARGE(L2)
TVX_FFTD_DECLARE_LARGE(L3)
TVX_FFTD_DECLARE_LARGE(L4)
TVX_FFTD_DECLARE_LARGE(L5)
TVX_FFTD_DECLARE_LARGE(L6)
#undef TVX_FFTD_DECLARE_LARGE

// Radix-2 passes of levels 0 and 3: join length/blockLength adjacent
// natural-order transforms of blockLength (a multiple of 128) points into one
// of `length` points; twiddles hold w(j, length), j < length/4, as pairs.
#define TVX_FFTD_DECLARE_RADIX2(L)                                                                          \
    void dspFftSplitRadix2PassForward_f64_##L(double* re, double* im, int32_t length, int32_t blockLength,   \
                                              const double* twiddles);                                      \
    void dspFftSplitRadix2PassInverse_f64_##L(double* re, double* im, int32_t length, int32_t blockLength,   \
                                              const double* twiddles);
TVX_FFTD_DECLARE_RADIX2(L0)
TVX_FFTD_DECLARE_RADIX2(L3)
#undef TVX_FFTD_DECLARE_RADIX2
// The same pass of levels 1, 2 and 4 with strips of stripWidth (a multiple
// of 4 dividing blockLength) points; no driver calls it.
void dspFftSplitRadix2PassForward_f64_L1(double* re, double* im, int32_t length, int32_t blockLength,
                                         const double* twiddles, int32_t stripWidth);

// Column passes of the tiled drivers (levels 1, 2, 4, 5, 6) on a split tile
// in blocks of V columns (V reals, then V imaginaries; V = 2 at levels 1, 2,
// 4 and 4 at levels 5, 6): `groups` groups of radix x span points; twiddles
// per block of V columns, t_1..t_7 (radix 8), t_1..t_3 (radix 4) or, when
// groups is 1, t_1 and t_2 of the first span/2 columns only. The second
// pointer is not read. Levels 1, 2, 4 need 16-byte aligned tiles and tables.
#define TVX_FFTD_DECLARE_PASSES(L)                                                                          \
    void dspFftLargeRadix8Forward_f64_##L(double* tile, double* alias, uint32_t span, int32_t groups,        \
                                          const double* twiddles);                                          \
    void dspFftLargeRadix8Inverse_f64_##L(double* tile, double* alias, uint32_t span, int32_t groups,        \
                                          const double* twiddles);                                          \
    void dspFftLargeRadix4Forward_f64_##L(double* tile, double* alias, uint32_t span, int32_t groups,        \
                                          const double* twiddles);                                          \
    void dspFftLargeRadix4Inverse_f64_##L(double* tile, double* alias, uint32_t span, int32_t groups,        \
                                          const double* twiddles);
TVX_FFTD_DECLARE_PASSES(L1)
TVX_FFTD_DECLARE_PASSES(L2)
TVX_FFTD_DECLARE_PASSES(L4)
TVX_FFTD_DECLARE_PASSES(L5)
TVX_FFTD_DECLARE_PASSES(L6)
#undef TVX_FFTD_DECLARE_PASSES

// Tile copies. Pair tiles: `rows` rows of `rowLength` 16-byte units,
// `stride` units apart, to and from a packed tile; the scatter's other mode
// (1 at levels 1 to 4, any non-zero value at level 5) writes each block of V
// reals and V imaginaries as V (real, imaginary) pairs. Split tiles: rows x
// columns points of both planes, rows `stride` doubles apart, in blocks of V.
// Level 6 uses the level-5 copies; level 3 has pair tiles only.
#define TVX_FFTD_DECLARE_TILES(L, Count)                                                                    \
    void dspFftLargeGatherTile_c64_##L(const double* source, double* tile, Count stride, Count rows,         \
                                       int32_t rowLength);                                                   \
    void dspFftLargeScatterTile_c64_##L(double* destination, const double* tile, Count stride, Count rows,   \
                                        int32_t rowLength, int32_t mode);
#define TVX_FFTD_DECLARE_SPLIT_TILES(L, Count)                                                              \
    void dspFftSplitGatherTile_f64_##L(const double* sourceRe, const double* sourceIm, double* tile,          \
                                       Count stride, int32_t rows, int32_t columns);                        \
    void dspFftSplitScatterTile_f64_##L(double* destinationRe, double* destinationIm, const double* tile,     \
                                        Count stride, int32_t rows, int32_t columns);
TVX_FFTD_DECLARE_TILES(L1, int64_t)
TVX_FFTD_DECLARE_TILES(L2, int64_t)
TVX_FFTD_DECLARE_TILES(L3, int64_t)
TVX_FFTD_DECLARE_TILES(L4, int64_t)
TVX_FFTD_DECLARE_TILES(L5, int32_t)
TVX_FFTD_DECLARE_SPLIT_TILES(L1, int64_t)
TVX_FFTD_DECLARE_SPLIT_TILES(L2, int64_t)
TVX_FFTD_DECLARE_SPLIT_TILES(L4, int64_t)
TVX_FFTD_DECLARE_SPLIT_TILES(L5, int32_t)
#undef TVX_FFTD_DECLARE_TILES
#undef TVX_FFTD_DECLARE_SPLIT_TILES

}  // extern "C"

// Codelets (declared for the table and the tests).
#define TVX_FFTD_CODELET(name) \
    extern "C" void name(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm);
#define TVX_FFTD_CODELET_S(name) \
    extern "C" void name(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, double scale);
#define TVX_FFTD_CODELETS_SCALAR(L)                                                                              \
    TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order1_##L) TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order2_##L) \
    TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order3_##L) TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order4_##L) \
    TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order5_##L)                                                   \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order0_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order1_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order2_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order3_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order4_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order5_##L)                                           \
    TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order2_##L) TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order3_##L) \
    TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order4_##L) TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order5_##L) \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order2_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order3_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order4_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order5_##L)
#define TVX_FFTD_CODELETS_PAIRED(L)                                                                              \
    TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order3_##L) TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order4_##L) \
    TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order5_##L)                                                   \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order3_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order4_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order5_##L)                                           \
    TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order3_##L) TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order4_##L) \
    TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order5_##L)                                                   \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order3_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order4_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order5_##L)

TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order0_L0)
TVX_FFTD_CODELETS_SCALAR(L0)
TVX_FFTD_CODELETS_SCALAR(L3)
TVX_FFTD_CODELETS_PAIRED(L1)
TVX_FFTD_CODELETS_PAIRED(L2)
TVX_FFTD_CODELETS_PAIRED(L4)
// Levels 5 and 6: orders 3 to 6 per level; orders 0 to 2 built once at
// level 5 and shared by level 6.
#define TVX_FFTD_CODELETS_AVX(L)                                                                                 \
    TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order3_##L) TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order4_##L) \
    TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order5_##L) TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order6_##L) \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order3_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order4_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order5_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order6_##L)                                           \
    TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order3_##L) TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order4_##L) \
    TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order5_##L) TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order6_##L) \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order3_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order4_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order5_##L)                                           \
    TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order6_##L)
TVX_FFTD_CODELETS_AVX(L5)
TVX_FFTD_CODELETS_AVX(L6)
TVX_FFTD_CODELET_S(dspFftSplitCodeletScaled_f64_Order0_L5)
TVX_FFTD_CODELET(dspFftSplitCodelet_f64_Order1_L5)
TVX_FFTD_CODELET_S(dspFftSplitCodeletScaled_f64_Order1_L5)
TVX_FFTD_CODELET(dspFftSplitCodeletForward_f64_Order2_L5)
TVX_FFTD_CODELET_S(dspFftSplitCodeletForwardScaled_f64_Order2_L5)
TVX_FFTD_CODELET(dspFftSplitCodeletInverse_f64_Order2_L5)
TVX_FFTD_CODELET_S(dspFftSplitCodeletInverseScaled_f64_Order2_L5)
#undef TVX_FFTD_CODELETS_AVX
#undef TVX_FFTD_CODELETS_SCALAR
#undef TVX_FFTD_CODELETS_PAIRED
#undef TVX_FFTD_CODELET
#undef TVX_FFTD_CODELET_S
