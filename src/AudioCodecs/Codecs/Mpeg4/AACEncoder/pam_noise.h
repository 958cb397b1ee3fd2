// The squared quantisation error of one band's lines: the plain form and the
// per-level vector forms (each level in its own source file and namespace).
#pragma once

#include <cstdint>

// The largest quantised magnitude the power table holds.
constexpr uint32_t kPamNoiseMaxQuant = 8191;

// Sum over the lines of (absSpec[k] - gain * pow43[min(quant[k], 8191)])^2,
// in line order.
float BandNoisePlain(const float* absSpec, const uint32_t* quant, const float* pow43, float gain, int32_t count);

namespace aacenc_l0 {
// Four partial sums, one per lane, added at the end.
float BandNoise(const float* absSpec, const uint32_t* quant, const float* pow43, float gain, int32_t count);
} // namespace aacenc_l0
