// Scaled, halves-away, integer and half-precision conversions, copy of CPU
// level 4.
#define TVX_VLEVEL 4
#define TVX_VNS dspConvertVariantsL4
#define TVX_VSFX(name) name##_L4
#include "DspLib/Variants/DspConvertVariantsLevel.inc"
