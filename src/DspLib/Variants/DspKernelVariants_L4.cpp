// Squares, dot products, correlations and convolutions of other element
// types, copy of CPU level 4.
#define TVX_VLEVEL 4
#define TVX_VNS dspKernelVariantsL4
#define TVX_VSFX(name) name##_L4
#include "DspLib/Variants/DspKernelVariantsLevel.inc"
