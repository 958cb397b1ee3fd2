// Threshold kernels of other element types and forms, copy of CPU level 4.
#define TVX_VLEVEL 4
#define TVX_VNS dspThresholdVariantsL4
#define TVX_VSFX(name) name##_L4
#include "DspLib/Variants/DspThresholdVariantsLevel.inc"
