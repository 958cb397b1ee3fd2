/*
 * Over-allocates with malloc and stores the raw pointer just below the aligned block, so that the
 * release can find it again.
 */
#include "DspLib/FFTDouble/DspFftDoubleMemory.h"

#include <cstdlib>
#include <cstring>

namespace tvx {
namespace fftd {

uint8_t* alignedAlloc(int32_t bytes) {
    if (bytes < 1) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes) + 72));
    if (!raw) return nullptr;
    // Rounding advances by at most 71 of the 72 spare bytes: raw 0x1030 gives block 0x1040, raw
    // 0x1040 gives 0x1080.
    uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 8 + 63) & ~uintptr_t(63);
    uint8_t* block = reinterpret_cast<uint8_t*>(p);
    std::memcpy(block - 8, &raw, sizeof raw);
    return block;
}

void alignedFree(void* block) {
    if (!block) return;
    uint8_t* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(block) - 8, sizeof raw);
    std::free(raw);
}

DspStatus zeroDoubles(double* data, int32_t length) {
    if (!data) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    std::memset(data, 0, static_cast<size_t>(length) * sizeof(double));
    return kDspOk;
}

}  // namespace fftd
}  // namespace tvx
