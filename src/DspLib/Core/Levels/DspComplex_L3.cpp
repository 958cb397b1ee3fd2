// Magnitude, phase, two-sided threshold and constant-by-vector division of
// CPU level 3 (the variants of levels 2 and 3, built for level 2).
#define TVX_LEVEL 3
#define TVX_NS dspComplexL3
#define TVX_SFX(name) name##_L3
#include "DspLib/Core/Levels/DspComplexLevel.inc"
