// Magnitude, phase, two-sided threshold and constant-by-vector division of
// CPU level 4.
#define TVX_LEVEL 4
#define TVX_NS dspComplexL4
#define TVX_SFX(name) name##_L4
#include "DspLib/Core/Levels/DspComplexLevel.inc"
