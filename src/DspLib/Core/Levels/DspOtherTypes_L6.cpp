// Kernels for other element types of CPU level 6.
#define TVX_LEVEL 6
#define TVX_NS dspOtherTypesL6
#define TVX_SFX(name) name##_L6
#include "DspLib/Core/Levels/DspOtherTypesLevel.inc"
