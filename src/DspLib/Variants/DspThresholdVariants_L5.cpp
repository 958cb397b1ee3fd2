// Threshold kernels of other element types and forms, copy of CPU level 5.
#define TVX_VLEVEL 5
#define TVX_VNS dspThresholdVariantsL5
#define TVX_VSFX(name) name##_L5
#include "DspLib/Variants/DspThresholdVariantsLevel.inc"
