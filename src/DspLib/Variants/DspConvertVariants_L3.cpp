// Scaled, halves-away, integer and half-precision conversions, copy of CPU
// levels 2 and 3, built with the level-2 flags.
#define TVX_VLEVEL 3
#define TVX_VNS dspConvertVariantsL3
#define TVX_VSFX(name) name##_L3
#include "DspLib/Variants/DspConvertVariantsLevel.inc"
