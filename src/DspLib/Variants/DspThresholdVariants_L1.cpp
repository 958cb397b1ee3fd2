// Threshold kernels of other element types and forms, copy of CPU level 1.
#define TVX_VLEVEL 1
#define TVX_VNS dspThresholdVariantsL1
#define TVX_VSFX(name) name##_L1
#include "DspLib/Variants/DspThresholdVariantsLevel.inc"
