// Division, sums, extremes, thresholds, reordering and conversions of CPU
// level 3 (the variants of levels 2 and 3, built for level 2).
#define TVX_LEVEL 3
#define TVX_NS dspStatsL3
#define TVX_SFX(name) name##_L3
#include "DspLib/Core/Levels/DspStatsLevel.inc"
