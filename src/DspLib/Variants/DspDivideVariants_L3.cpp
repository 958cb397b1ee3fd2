// Divides of doubles, complex data and scaled integers, copy of CPU level
// 3 (serving levels 2 and 3, built with the level-2 flags).
#define TVX_VLEVEL 3
#define TVX_VNS dspDivideVariantsL3
#define TVX_VSFX(name) name##_L3
#include "DspLib/Variants/DspDivideVariantsLevel.inc"
