// Squares, dot products, correlations and convolutions of other element
// types, copy of CPU level 3 (serving levels 2 and 3, built with the level-2 flags).
#define TVX_VLEVEL 3
#define TVX_VNS dspKernelVariantsL3
#define TVX_VSFX(name) name##_L3
#include "DspLib/Variants/DspKernelVariantsLevel.inc"
