// Scaled, halves-away, integer and half-precision conversions, copy of CPU
// level 1.
#define TVX_VLEVEL 1
#define TVX_VNS dspConvertVariantsL1
#define TVX_VSFX(name) name##_L1
#include "DspLib/Variants/DspConvertVariantsLevel.inc"
