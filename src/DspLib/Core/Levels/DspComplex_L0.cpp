// Magnitude, phase, two-sided threshold and constant-by-vector division of
// CPU level 0.
#define TVX_LEVEL 0
#define TVX_NS dspComplexL0
#define TVX_SFX(name) name##_L0
#include "DspLib/Core/Levels/DspComplexLevel.inc"
