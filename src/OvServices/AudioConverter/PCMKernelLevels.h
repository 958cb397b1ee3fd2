// The per-CPU-level variants of the float-to-16-bit conversion, the PCM
// kernel on the audio path of every 16-bit client (recording queues, codecs,
// the mixer's outputs).
//
// Each sample x becomes x * m + 2^15 on the 32-bit scale (m = k * 2^16),
// clipped, truncated, lowered by one when negative and shifted right by 16.
// The variants compute the same number on the 16-bit scale: y = x * k + 0.5
// in double precision (the 32-bit-scale value times 2^-16, which is exact,
// roundings alike), y held within [-32767.5, 32767] (NaN at the bottom),
// lowered by one when negative and truncated toward zero. On every input
// this gives what the 32-bit form gives, bit for bit, at every level.
#pragma once

#include <Tonivex/TonivexBase.h>

// k: 2^15 for full scale, otherwise the caller's scale (the output value of
// an input of 1.0).
typedef void (*PCMFloat32ToInt16Kernel)(const void* src, void* dst, UInt32 count, Float64 k);

namespace PCMKernelsL0 {
void Float32ToInt16(const void* src, void* dst, UInt32 count, Float64 k);
}
namespace PCMKernelsL5 {
void Float32ToInt16(const void* src, void* dst, UInt32 count, Float64 k);
}

// Samples from `first` to `count` one at a time (the variants' remainder;
// built for every level).
void PCMFloat32ToInt16Remainder(const void* src, void* dst, UInt32 first, UInt32 count, Float64 k);

// The variant of a CPU level (the DSP library's levels 0 to 6) and of the
// processor's level.
PCMFloat32ToInt16Kernel PCMFloat32ToInt16ForLevel(int level);
PCMFloat32ToInt16Kernel PCMCurrentFloat32ToInt16();
