// Helpers shared by the split-complex FFT's sources: the per-level road
// limits.
#pragma once

#include <cstdint>

#include "DspLib/FFTSingle/Real/DspFftReal.h"
#include "DspLib/FFTSingle/Split/DspFftSplit.h"

namespace tvx {
namespace fftsplit {

// The helpers below have internal linkage: sources of every CPU level
// include them, and no copy built with one level's flags may serve another.
namespace {

// Largest order the create operation of a level accepts.
inline int32_t largestOrder(int level) { return level == 0 ? 27 : 28; }
// Largest order done by a codelet.
inline int32_t largestCodeletOrder(int level) { return level >= 5 ? 6 : 5; }
// Largest order of the direct range (orders above go to the large driver).
inline int32_t largestDirectOrder(int level) {
    static const int32_t kLast[kDspLevelCount] = {10, 16, 17, 15, 17, 18, 18};
    return kLast[level];
}

inline uint8_t* alignUp64(void* p) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<uint8_t*>((v + 63) & ~static_cast<uintptr_t>(63));
}

}  // namespace
}  // namespace fftsplit
}  // namespace tvx
