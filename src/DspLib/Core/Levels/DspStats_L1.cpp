// Division, sums, extremes, thresholds, reordering and conversions of CPU
// level 1.
#define TVX_LEVEL 1
#define TVX_NS dspStatsL1
#define TVX_SFX(name) name##_L1
#include "DspLib/Core/Levels/DspStatsLevel.inc"
