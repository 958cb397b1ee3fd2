// Memory helpers of the double-precision FFT (baseline code, callable from
// every level): 64-byte aligned blocks and a plain zero fill.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"

namespace tvx {
namespace fftd {

// A block of `bytes` bytes on a 64-byte boundary, or null for fewer than one
// byte or when the allocation fails. The raw allocation sits in the 8 bytes
// below the block.
uint8_t* alignedAlloc(int32_t bytes);
// Releases a block of alignedAlloc; null is ignored.
void alignedFree(void* block);
// Zero fill of `length` doubles with the checks of the zero routines:
// -8 for null data, -6 for a length below 1.
DspStatus zeroDoubles(double* data, int32_t length);

}  // namespace fftd
}  // namespace tvx
