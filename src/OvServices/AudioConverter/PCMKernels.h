// PCM sample conversion kernels: plain functions that convert a flat run of
// samples from one linear PCM sample format to another. They hold no state,
// allocate nothing and require no alignment of either pointer.
//
// Sample formats ("native" is little-endian):
//   Float32 / Float32BE, Float64 / Float64BE   IEEE floats, full scale +-1.0
//   Int8, UInt8 (128 is zero)                  full scale 128
//   Int16 / Int16BE                            full scale 32768
//   Int24 / Int24BE (3 packed bytes)           full scale 2^23
//   Int32 / Int32BE                            full scale 2^31
//   Fixed824 (native signed 8.24)              1.0 is 2^24
//   LowInt32(bits): a signed integer of `bits` significant bits in the low
//       bits of a native 32-bit container; writers leave the bits above zero,
//       readers ignore them.
//   LowInt64(bits): the same in the low 32 bits of a native 64-bit container
//       (bits at most 32); the upper 32 bits are written as zero.
//
// Counts are samples (frames x channels for interleaved data, frames for one
// buffer of non-interleaved data); for the channel helpers they are frames.
// Source and destination must not overlap, except for the SwapBytes kernels,
// which also run in place.
//
// Kernels that take a parameter (a shift or a bit count) write zeros when the
// parameter lies outside the range documented beside them.
#pragma once

#include <Tonivex/TonivexBase.h>

// The three shapes a conversion step stores.
typedef void (*PCMKernel)(const void* src, void* dst, UInt32 count);
typedef void (*PCMScaledKernel)(const void* src, void* dst, Float32 scale, UInt32 count);
typedef void (*PCMParamKernel)(const void* src, void* dst, UInt32 count, UInt32 param);

// ---- Float32 to integers (double-precision arithmetic) ----------------------
// A sample x becomes v = x * m + half on the 32-bit scale, with half half an
// output step (0 for 32-bit outputs). v at or above 2^31 - 1 - half clips to
// the top; v at or below -2^31 (or NaN) clips to the bottom; otherwise v is
// truncated and, when negative, lowered by one. The 32-bit result is shifted
// right arithmetically to the output width. The scale of the Scaled forms is
// the output value of an input of 1.0 (0 means full scale).
void ConvertFloat32ToInt8(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToUInt8(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToInt16(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToInt16Scaled(const void* src, void* dst, Float32 scale, UInt32 count);
void ConvertFloat32ToInt16BE(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToInt24(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToInt24BE(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToInt32(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToInt32Scaled(const void* src, void* dst, Float32 scale, UInt32 count);
void ConvertFloat32ToInt32BE(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToInt32BEScaled(const void* src, void* dst, Float32 scale, UInt32 count);

// ---- Float32 to low-aligned integers (single precision) ---------------------
// bits: 1 to 32.
void ConvertFloat32ToLowInt32(const void* src, void* dst, UInt32 count, UInt32 bits);
// bits: 1 to 32.
void ConvertFloat32ToLowInt64(const void* src, void* dst, UInt32 count, UInt32 bits);

// ---- Integers to Float32 -----------------------------------------------------
// out = (float)s * scale; a scale of 0 means 2^(1 - bits).
void ConvertInt8ToFloat32(const void* src, void* dst, UInt32 count);
void ConvertUInt8ToFloat32(const void* src, void* dst, UInt32 count);
void ConvertInt16ToFloat32(const void* src, void* dst, UInt32 count);
void ConvertInt16ToFloat32Scaled(const void* src, void* dst, Float32 scale, UInt32 count);
void ConvertInt16BEToFloat32(const void* src, void* dst, UInt32 count);
void ConvertInt32ToFloat32(const void* src, void* dst, UInt32 count);
void ConvertInt32ToFloat32Scaled(const void* src, void* dst, Float32 scale, UInt32 count);
void ConvertInt32BEToFloat32(const void* src, void* dst, UInt32 count);
void ConvertInt32BEToFloat32Scaled(const void* src, void* dst, Float32 scale, UInt32 count);
// The sample placed at the top of a 32-bit word, times 2^-31.
void ConvertInt24ToFloat32(const void* src, void* dst, UInt32 count);
void ConvertInt24BEToFloat32(const void* src, void* dst, UInt32 count);
// bits: 1 to 32.
void ConvertLowInt32ToFloat32(const void* src, void* dst, UInt32 count, UInt32 bits);
// bits: 1 to 32.
void ConvertLowInt64ToFloat32(const void* src, void* dst, UInt32 count, UInt32 bits);

// ---- Integers to integers ----------------------------------------------------
// Widening by placement.
void ConvertInt8ToInt16(const void* src, void* dst, UInt32 count);
void ConvertUInt8ToInt16(const void* src, void* dst, UInt32 count);
void ConvertInt16ToInt24(const void* src, void* dst, UInt32 count);
void ConvertInt16ToInt24BE(const void* src, void* dst, UInt32 count);
void ConvertInt16ToLowInt32(const void* src, void* dst, UInt32 count);
// Narrowing by truncation.
void ConvertInt16ToInt8(const void* src, void* dst, UInt32 count);
void ConvertInt16ToUInt8(const void* src, void* dst, UInt32 count);
void ConvertLowInt32ToInt16(const void* src, void* dst, UInt32 count);
// Narrowing with rounding half up and clamping: 24-bit to 16-bit.
void ConvertInt24ToInt16(const void* src, void* dst, UInt32 count);
void ConvertInt24BEToInt16(const void* src, void* dst, UInt32 count);

// Widening with left alignment p: (s16 << 16) >> (16 - p), p 0 to 16.
void ShiftInt16ToInt32(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt16BEToInt32(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt16ToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt16BEToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p);
// (s24 << 8) >> (8 - p), p 0 to 8.
void ShiftInt24ToInt32(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt24BEToInt32(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt24ToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt24BEToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p);

// Narrowing with rounding: r = ((x >> (s - 1)) + 1) >> 1 (half up), clamped to
// the destination's range; s 1 to 63.
void ShiftInt32ToInt16(const void* src, void* dst, UInt32 count, UInt32 s);
void ShiftInt32ToInt16BE(const void* src, void* dst, UInt32 count, UInt32 s);
void ShiftInt32BEToInt16(const void* src, void* dst, UInt32 count, UInt32 s);
void ShiftInt32BEToInt16BE(const void* src, void* dst, UInt32 count, UInt32 s);
void ShiftInt32ToInt24(const void* src, void* dst, UInt32 count, UInt32 s);
void ShiftInt32ToInt24BE(const void* src, void* dst, UInt32 count, UInt32 s);
void ShiftInt32BEToInt24(const void* src, void* dst, UInt32 count, UInt32 s);
void ShiftInt32BEToInt24BE(const void* src, void* dst, UInt32 count, UInt32 s);

// Between 32-bit forms; p is a signed shift passed as its 32-bit pattern,
// -31 to 31: left shifts saturate, right shifts truncate.
void ShiftInt32ToInt32(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt32ToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt32BEToInt32(const void* src, void* dst, UInt32 count, UInt32 p);
void ShiftInt32BEToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p);

// Low-aligned to and from Fixed824. bits: 1 to 32 and 1 to 24.
void ConvertLowInt32ToFixed824(const void* src, void* dst, UInt32 count, UInt32 bits);
void ConvertFixed824ToLowInt32(const void* src, void* dst, UInt32 count, UInt32 bits);

// ---- Float to float ----------------------------------------------------------
void ConvertFloat32ToFloat64(const void* src, void* dst, UInt32 count);
void ConvertFloat32ToFloat64BE(const void* src, void* dst, UInt32 count);
void ConvertFloat64ToFloat32(const void* src, void* dst, UInt32 count);
void ConvertFloat64BEToFloat32(const void* src, void* dst, UInt32 count);

// ---- Byte swaps (also in place) ----------------------------------------------
void SwapBytes16(const void* src, void* dst, UInt32 count);
void SwapBytes24(const void* src, void* dst, UInt32 count);
void SwapBytes32(const void* src, void* dst, UInt32 count);
void SwapBytes64(const void* src, void* dst, UInt32 count);

// ---- Channel helpers (count = frames) ------------------------------------------
void DeinterleaveStereo32(const void* src, void* left, void* right, UInt32 frames);
void InterleaveStereo32(const void* left, const void* right, void* dst, UInt32 frames);
void DuplicateMonoToStereo16(const void* src, void* dst, UInt32 frames);
void DuplicateMonoToStereo32(const void* src, void* dst, UInt32 frames);

// Two Float32 channels to interleaved Int16 pairs: y = gain * x, rounded half
// away from zero, clipped to [-32768, 32767].
void InterleaveFloat32PairToInt16(const void* left, const void* right, void* dst, Float32 gain,
                                  UInt32 frames);
// Two Float32 channels to interleaved Fixed824 pairs, clipped to [-1, 1).
void InterleaveFloat32PairToFixed824(const void* left, const void* right, void* dst, UInt32 frames);
