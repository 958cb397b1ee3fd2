// Division, sums, extremes, thresholds, reordering and conversions of CPU
// level 0.
#define TVX_LEVEL 0
#define TVX_NS dspStatsL0
#define TVX_SFX(name) name##_L0
#include "DspLib/Core/Levels/DspStatsLevel.inc"
