// Kernels for other element types of CPU level 1 (serving levels 1 to 4).
#define TVX_LEVEL 1
#define TVX_NS dspOtherTypesL1
#define TVX_SFX(name) name##_L1
#include "DspLib/Core/Levels/DspOtherTypesLevel.inc"
