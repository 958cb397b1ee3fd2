// Division, sums, extremes, thresholds, reordering and conversions of CPU
// level 6.
#define TVX_LEVEL 6
#define TVX_NS dspStatsL6
#define TVX_SFX(name) name##_L6
#include "DspLib/Core/Levels/DspStatsLevel.inc"
