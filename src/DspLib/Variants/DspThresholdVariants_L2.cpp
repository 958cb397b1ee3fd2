// Threshold kernels of other element types and forms, copy of the second
// object of CPU levels 2 and 3, built with the level-2 flags.
#define TVX_VLEVEL 2
#define TVX_VNS dspThresholdVariantsL2
#define TVX_VSFX(name) name##_L2
#include "DspLib/Variants/DspThresholdVariantsLevel.inc"
