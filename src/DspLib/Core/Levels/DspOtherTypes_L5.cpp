// Kernels for other element types of CPU level 5.
#define TVX_LEVEL 5
#define TVX_NS dspOtherTypesL5
#define TVX_SFX(name) name##_L5
#include "DspLib/Core/Levels/DspOtherTypesLevel.inc"
