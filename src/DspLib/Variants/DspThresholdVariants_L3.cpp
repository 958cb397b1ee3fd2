// Threshold kernels of other element types and forms, copy of the first
// object of CPU levels 2 and 3, built with the level-2 flags.
#define TVX_VLEVEL 3
#define TVX_VNS dspThresholdVariantsL3
#define TVX_VSFX(name) name##_L3
#include "DspLib/Variants/DspThresholdVariantsLevel.inc"
