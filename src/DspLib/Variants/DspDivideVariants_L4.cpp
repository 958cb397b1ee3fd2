// Divides of doubles, complex data and scaled integers, copy of CPU level
// 4.
#define TVX_VLEVEL 4
#define TVX_VNS dspDivideVariantsL4
#define TVX_VSFX(name) name##_L4
#include "DspLib/Variants/DspDivideVariantsLevel.inc"
