// Dispatch rows of the magnitude, phase, two-sided threshold and
// constant-by-vector division: seven entries indexed by the level; levels 2
// and 3 share the `_L3` variants.
#pragma once

#include "DspLib/Core/DspComplexVariants.h"

extern const DspMagnitudeF64Fn kDspRowMagnitude_f64[kDspLevelCount];
extern const DspSplitF32Fn kDspRowMagnitude_f32[kDspLevelCount];
extern const DspSplitF32Fn kDspRowPhase_f32[kDspLevelCount];
extern const DspThresholdLowHighFn kDspRowThresholdLowHigh_f32[kDspLevelCount];
extern const DspDivConstByVectorFn kDspRowDivConstByVector_f32[kDspLevelCount];
