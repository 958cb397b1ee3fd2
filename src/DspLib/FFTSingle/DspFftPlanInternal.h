// Shared helpers of the plan builders (baseline code only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "DspLib/FFTSingle/DspFftPlan.h"

namespace tvx {
namespace fftplan {

inline uint8_t* alignUp64(const void* p) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<uint8_t*>((v + 63) & ~static_cast<uintptr_t>(63));
}

inline uint32_t roundUp64(uint32_t x) { return (x + 63u) & ~63u; }

// x with its `bits` low bits in reverse order.
inline uint32_t reverseBits(uint32_t x, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | (x & 1u);
        x >>= 1;
    }
    return r;
}

// w(e, 2^p) = (cos 2 pi e / 2^p, -sin 2 pi e / 2^p) read from the quarter-wave
// sine table S of order T (p <= T, 0 <= e < 2^p) by quadrant. A negation is
// 0 - entry, so a zero is always +0.0.
template <typename T>
inline void twiddleAt(const T* S, uint32_t sineOrder, uint64_t e, int p, T* re, T* im) {
    const uint64_t Q = (uint64_t(1) << sineOrder) >> 2;
    const uint64_t t = e << (sineOrder - p);
    const uint64_t P = uint64_t(1) << p;
    const T zero = T(0);
    if (4 * e <= P) {
        *re = S[Q - t];
        *im = zero - S[t];
    } else if (2 * e <= P) {
        *re = zero - S[t - Q];
        *im = zero - S[2 * Q - t];
    } else if (4 * e <= 3 * P) {
        *re = zero - S[3 * Q - t];
        *im = S[t - 2 * Q];
    } else {
        *re = S[t - 3 * Q];
        *im = S[4 * Q - t];
    }
}

// Twiddle builders of both layouts, shared by the level-named members.
template <typename T>
uint8_t* buildTwiddleTriples(int32_t order, const T* sine, uint32_t sineOrder, void* out);
template <typename T>
uint8_t* buildStageTwiddles(DspFftStageFamily family, int32_t order, const T* sine,
                            uint32_t sineOrder, void* out);

uint8_t* buildSwapList(int32_t order, int32_t* list);
uint8_t* buildIndexTable(int32_t order, int32_t* table);
uint8_t* buildTiledLists(int32_t order, int32_t k, int32_t* lists);

// In-place bit reversal of n elements of `Bytes` bytes by a swap list of
// order log2 n (the walk the level-0 plans use on their scratch rows).
template <size_t Bytes>
void swapListReorder(void* data, int64_t n, const int32_t* list);

}  // namespace fftplan
}  // namespace tvx
