// Division, sums, extremes, thresholds, reordering and conversions of CPU
// level 4.
#define TVX_LEVEL 4
#define TVX_NS dspStatsL4
#define TVX_SFX(name) name##_L4
#include "DspLib/Core/Levels/DspStatsLevel.inc"
