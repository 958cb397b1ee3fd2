// Level-1 pieces of the real engine that one level-1 file calls in another.
#pragma once

#include <cstdint>

#include "DspLib/FFTSingle/DspFftSpec.h"

extern "C" {
// Complex transforms of 2^c points, c from 17 to 30, from the plan of a real
// record (src may be dst; the work buffer holds the record's workBytes).
void dspFftLargeForward_c32_L1(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c,
                               float* work);
void dspFftLargeForwardStep_c32_L1(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth,
                                   float* work);
}

namespace tvx {
namespace fftreal_l1 {
// The inverse of dspFftLargeForward_c32_L1 (unscaled unless the record's
// inverse scale is set), for the level-1 real inverse.
void largeInverse(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c, float* work);
}  // namespace fftreal_l1
}  // namespace tvx
