// Squares, dot products, correlations and convolutions of other element
// types, copy of CPU level 1.
#define TVX_VLEVEL 1
#define TVX_VNS dspKernelVariantsL1
#define TVX_VSFX(name) name##_L1
#include "DspLib/Variants/DspKernelVariantsLevel.inc"
