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
// The inverse twins (unscaled unless the record's inverse scale is set).
void dspFftLargeInverse_c32_L1(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c,
                               float* work);
void dspFftLargeInverseStep_c32_L1(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth,
                                   float* work);
}
