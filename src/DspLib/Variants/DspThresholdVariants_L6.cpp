// Threshold kernels of other element types and forms, copy of CPU level 6.
#define TVX_VLEVEL 6
#define TVX_VNS dspThresholdVariantsL6
#define TVX_VSFX(name) name##_L6
#include "DspLib/Variants/DspThresholdVariantsLevel.inc"
