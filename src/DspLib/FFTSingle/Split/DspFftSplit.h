// Single-precision split-complex FFT: the complex DFT of N = 2^order points
// held in two float planes (real parts, imaginary parts), natural order at
// every interface.
//
// Public operations (dispatch stubs, DspFftSplitDispatch.cpp) pass their
// arguments to the member of the current CPU level. A spec record is valid
// only at the level whose create operation built it.
//
// Forward: X[k] = sum x[n] e^(-2 pi i nk/N); inverse with e^(+2 pi i nk/N);
// a result is multiplied by scaleFactor only when the spec record's flag
// for that direction is set.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"
#include "DspLib/FFTSingle/DspFftSpec.h"

typedef void (*DspFftSplitCodeletFn_f32)(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm);
typedef void (*DspFftSplitCodeletScaledFn_f32)(const float* srcRe, const float* srcIm, float* dstRe,
                                               float* dstIm, float factor);

// Converts between the two codelet types through void (*)(), the function
// type that converts to any other without a warning.
template <typename To, typename From>
inline To dspFftCodeletCast(From f) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

// 176 slots: forward half then inverse half; in each half levels 0..6, each
// a plain group then a scaled group of 6 (levels 0-4) or 7 (levels 5, 6)
// orders. The scaled slots hold DspFftSplitCodeletScaledFn_f32 routines,
// stored as DspFftSplitCodeletFn_f32 and converted back before the call.
extern const DspFftSplitCodeletFn_f32 kDspFftSplitCodeletTable_f32[kDspFftSplitCodeletSlots];

// Slot of (direction 0 forward / 1 inverse, level, form 0 plain / 1 scaled, order).
constexpr int dspFftSplitCodeletSlot(int direction, int level, int scaled, int order) {
    return 88 * direction + (level <= 4 ? 12 * level : 60 + 14 * (level - 5)) +
           scaled * (level <= 4 ? 6 : 7) + order;
}

extern "C" {

// ---- public operations (dispatch stubs) ----
DspStatus dspFftForwardSplit_f32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                 DspFftSplitSpec_f32* spec, uint8_t* buffer);
DspStatus dspFftInverseSplit_f32(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                 DspFftSplitSpec_f32* spec, uint8_t* buffer);
DspStatus dspFftForwardSplitInPlace_f32(float* re, float* im, DspFftSplitSpec_f32* spec, uint8_t* buffer);
DspStatus dspFftInverseSplitInPlace_f32(float* re, float* im, DspFftSplitSpec_f32* spec, uint8_t* buffer);
DspStatus dspFftSplitSpecCreate_f32(DspFftSplitSpec_f32** spec, int32_t order, int32_t flag, int32_t hint);
DspStatus dspFftSplitSpecFree_f32(DspFftSplitSpec_f32* spec);
DspStatus dspFftSplitGetBufferSize_f32(const DspFftSplitSpec_f32* spec, int32_t* size);

// ---- spec record: size query, initialiser, create body, create (every level) ----
#define TVX_FFT_SPLIT_DECLARE_SPEC(L)                                                                   \
    DspStatus dspFftSplitSpecGetSize_f32_##L(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, \
                                             int32_t* initBytes, int32_t* workBytes);                   \
    DspStatus dspFftSplitSpecInit_f32_##L(DspFftSplitSpec_f32** spec, int32_t order, int32_t flag,       \
                                          int32_t hint, void* specBuffer, void* initBuffer);             \
    DspStatus dspFftSplitSpecCreateImpl_f32_##L(DspFftSplitSpec_f32** spec, int32_t order, int32_t flag, \
                                                int32_t hint);                                           \
    DspStatus dspFftSplitSpecCreate_f32_##L(DspFftSplitSpec_f32** spec, int32_t order, int32_t flag,     \
                                            int32_t hint);
TVX_FFT_SPLIT_DECLARE_SPEC(L0)
TVX_FFT_SPLIT_DECLARE_SPEC(L1)
TVX_FFT_SPLIT_DECLARE_SPEC(L2)
TVX_FFT_SPLIT_DECLARE_SPEC(L3)
TVX_FFT_SPLIT_DECLARE_SPEC(L4)
TVX_FFT_SPLIT_DECLARE_SPEC(L5)
TVX_FFT_SPLIT_DECLARE_SPEC(L6)
#undef TVX_FFT_SPLIT_DECLARE_SPEC

DspStatus dspFftSplitSpecFree_f32_L0(DspFftSplitSpec_f32* spec);  // levels 0, 1, 2, 4
DspStatus dspFftSplitSpecFree_f32_L3(DspFftSplitSpec_f32* spec);  // level 3
DspStatus dspFftSplitSpecFree_f32_L5(DspFftSplitSpec_f32* spec);  // levels 5, 6
DspStatus dspFftSplitGetBufferSize_f32_L0(const DspFftSplitSpec_f32* spec, int32_t* size);  // every level

// ---- transform entries of levels 0 and 1 ----
#define TVX_FFT_SPLIT_DECLARE_ENTRIES(L)                                                                 \
    DspStatus dspFftForwardSplit_f32_##L(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, \
                                         DspFftSplitSpec_f32* spec, uint8_t* buffer);                    \
    DspStatus dspFftInverseSplit_f32_##L(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, \
                                         DspFftSplitSpec_f32* spec, uint8_t* buffer);                    \
    DspStatus dspFftForwardSplitInPlace_f32_##L(float* re, float* im, DspFftSplitSpec_f32* spec,         \
                                                uint8_t* buffer);                                        \
    DspStatus dspFftInverseSplitInPlace_f32_##L(float* re, float* im, DspFftSplitSpec_f32* spec,         \
                                                uint8_t* buffer);
TVX_FFT_SPLIT_DECLARE_ENTRIES(L0)
TVX_FFT_SPLIT_DECLARE_ENTRIES(L1)
#undef TVX_FFT_SPLIT_DECLARE_ENTRIES

// ---- level 0 core ----
// Bit reversal of one float plane by a DspFftBitRevSwapList of order log2 n.
void dspFftBitRevCopy_f32_L0(const float* src, float* dst, int32_t n, const int32_t* list);
void dspFftBitRevInPlace_f32_L0(float* data, int32_t n, const int32_t* list);
// In-place transform of n (4..1024) bit-reversed points, DspFftTwiddleTriples of order log2 n.
void dspFftSplitRadixForward_f32_L0(float* re, float* im, int32_t n, const float* twiddles);
void dspFftSplitRadixInverse_f32_L0(float* re, float* im, int32_t n, const float* twiddles);
// Radix-2 passes joining the n/m transforms of m (>= 256) points into one of n;
// the table holds n/4 pairs w(k, n). direction and groupPoints are not read.
void dspFftSplitBlockPassForward_f32_L0(float* re, float* im, int32_t n, int32_t m, const float* table,
                                        int32_t direction, int32_t groupPoints);
void dspFftSplitBlockPassInverse_f32_L0(float* re, float* im, int32_t n, int32_t m, const float* table,
                                        int32_t direction, int32_t groupPoints);
// Large orders (11..27): natural order in and out, scaled on the leaves.
void dspFftSplitLargeForward_f32_L0(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm,
                                    float* dstRe, float* dstIm, int32_t order, uint8_t* work);
void dspFftSplitLargeInverse_f32_L0(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm,
                                    float* dstRe, float* dstIm, int32_t order, uint8_t* work);
void dspFftSplitLargeForwardStep_f32_L0(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order,
                                        int32_t depth, uint8_t* work);
void dspFftSplitLargeInverseStep_f32_L0(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order,
                                        int32_t depth, uint8_t* work);

// ---- level 1 core ----
// Whole kernels (orders 6..15): natural-order source planes to natural-order
// destination planes (which may be the source), DspFftStageTwiddles and
// DspFftBitRevTable of the order; work of 8n bytes, 16-byte aligned.
void dspFftRadix8ForwardSplit_f32_L1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                     int32_t n, const float* twiddles, const int32_t* bitRevTable, float* work);
void dspFftRadix8InverseSplit_f32_L1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                     int32_t n, const float* twiddles, const int32_t* bitRevTable, float* work);
// Block kernels (orders 6..16): in place on bit-reversed planes.
void dspFftRadix8ForwardSplitBlock_f32_L1(float* re, float* im, uint64_t n, const float* twiddles, float* work);
void dspFftRadix8InverseSplitBlock_f32_L1(float* re, float* im, uint64_t n, const float* twiddles, float* work);
// The blocked radix-2 passes with a strip of P/2 columns (levels 1, 2 and 4;
// the sixth argument is not read). No order of these levels reaches them.
void dspFftSplitRadix2PassForward_f32_L1(float* re, float* im, int32_t n, int32_t m, const float* table,
                                         int32_t unused, int32_t P);
void dspFftSplitRadix2PassInverse_f32_L1(float* re, float* im, int32_t n, int32_t m, const float* table,
                                         int32_t unused, int32_t P);
// Large orders (17..28).
void dspFftSplitLargeForward_f32_L1(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm,
                                    float* dstRe, float* dstIm, int32_t order, uint8_t* work);
void dspFftSplitLargeInverse_f32_L1(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm,
                                    float* dstRe, float* dstIm, int32_t order, uint8_t* work);
void dspFftSplitLargeForwardStep_f32_L1(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order,
                                        int32_t depth, uint8_t* work);
void dspFftSplitLargeInverseStep_f32_L1(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order,
                                        int32_t depth, uint8_t* work);

// ---- level 2 kernels (the level-2 stage plan; tables of the level-2/4 builder) ----
void dspFftRadix8ForwardSplit_f32_L2(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                     int32_t n, const float* twiddles, const int32_t* bitRevTable, float* work);
void dspFftRadix8InverseSplit_f32_L2(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                     int32_t n, const float* twiddles, const int32_t* bitRevTable, float* work);
void dspFftRadix8ForwardSplitBlock_f32_L2(float* re, float* im, uint64_t n, const float* twiddles, float* work);
void dspFftRadix8InverseSplitBlock_f32_L2(float* re, float* im, uint64_t n, const float* twiddles, float* work);

// ---- double-precision column kernel of level 0 ----
// In-place forward FFT of n (4..4096) interleaved complex doubles given in
// bit-reversed order, natural-order result; DspFftTwiddleTriples (f64) of order log2 n.
void dspFftSplitLargeKernelForward_f64_L0(double* data, int32_t n, const double* twiddles);

}  // extern "C"
