// Scaled, halves-away, integer and half-precision conversions, copy of CPU
// level 5.
#define TVX_VLEVEL 5
#define TVX_VNS dspConvertVariantsL5
#define TVX_VSFX(name) name##_L5
#include "DspLib/Variants/DspConvertVariantsLevel.inc"
