// Divides of doubles, complex data and scaled integers, copy of CPU level
// 1.
#define TVX_VLEVEL 1
#define TVX_VNS dspDivideVariantsL1
#define TVX_VSFX(name) name##_L1
#include "DspLib/Variants/DspDivideVariantsLevel.inc"
