// The volume arithmetic of the device units as plain loops, the yardstick
// of the benchmark (built with -O3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plain {

// Interleaved stereo floats: a ramp of g += (t - g) x 0.002 per frame from
// g0, or a constant gain.
double RampFloatStereo(float* samples, size_t frames, double g0, double target);
void GainFloat(float* samples, size_t count, double gain);

// (s x g16 + 32768) >> 16 over packed little-endian samples of 1 (offset
// binary), 2, 3 or 4 bytes, constant g16.
void GainInt8(uint8_t* samples, size_t count, int64_t g16);
void GainInt16(int16_t* samples, size_t count, int64_t g16);
void GainInt24(uint8_t* samples, size_t count, int64_t g16);
void GainInt32(int32_t* samples, size_t count, int64_t g16);
// Stereo 16-bit with the gain ramped per frame.
double RampInt16Stereo(int16_t* samples, size_t frames, double g0, double target);

} // namespace plain
