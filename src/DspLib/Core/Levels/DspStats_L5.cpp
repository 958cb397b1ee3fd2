// Division, sums, extremes, thresholds, reordering and conversions of CPU
// level 5.
#define TVX_LEVEL 5
#define TVX_NS dspStatsL5
#define TVX_SFX(name) name##_L5
#include "DspLib/Core/Levels/DspStatsLevel.inc"
