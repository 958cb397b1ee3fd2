// Magnitude, phase, two-sided threshold and constant-by-vector division of
// CPU level 1.
#define TVX_LEVEL 1
#define TVX_NS dspComplexL1
#define TVX_SFX(name) name##_L1
#include "DspLib/Core/Levels/DspComplexLevel.inc"
