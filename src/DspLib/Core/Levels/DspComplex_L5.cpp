// Magnitude, phase, two-sided threshold and constant-by-vector division of
// CPU level 5.
#define TVX_LEVEL 5
#define TVX_NS dspComplexL5
#define TVX_SFX(name) name##_L5
#include "DspLib/Core/Levels/DspComplexLevel.inc"
