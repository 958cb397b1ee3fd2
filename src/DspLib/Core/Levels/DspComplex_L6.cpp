// Magnitude, phase, two-sided threshold and constant-by-vector division of
// CPU level 6.
#define TVX_LEVEL 6
#define TVX_NS dspComplexL6
#define TVX_SFX(name) name##_L6
#include "DspLib/Core/Levels/DspComplexLevel.inc"
