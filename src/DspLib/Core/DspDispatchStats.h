// The dispatch rows of division, sums and dot products, extremes, thresholds,
// reordering and the float/integer conversions: seven entries, indexed by the
// level; levels 2 and 3 share the `_L3` variants.
#pragma once

#include "DspLib/Core/DspStatsVariants.h"

extern const DspDivFn kDspRowDiv_f32[kDspLevelCount];
extern const DspSumFn kDspRowSum_f32[kDspLevelCount];
extern const DspDotFn kDspRowDotProduct_f32[kDspLevelCount];
extern const DspExtremeFn kDspRowMax_f32[kDspLevelCount];
extern const DspExtremeFn kDspRowMin_f32[kDspLevelCount];
extern const DspMaxIndexFn kDspRowMaxIndex_f32[kDspLevelCount];
extern const DspThresholdInPlaceFn kDspRowThresholdInPlace_f32[kDspLevelCount];
extern const DspThresholdFn kDspRowThreshold_f32[kDspLevelCount];
extern const DspDeinterleaveFn kDspRowDeinterleave_f32[kDspLevelCount];
extern const DspReverseFn kDspRowReverseInPlace_f32[kDspLevelCount];
extern const DspConvertScaledFn kDspRowConvertScaled_f32s32[kDspLevelCount];
extern const DspAddConstScaledFn kDspRowAddConstScaled_s32[kDspLevelCount];
