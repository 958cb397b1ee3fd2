// Kernels for other element types of levels 2 and 3 (built for level 2).
#define TVX_LEVEL 3
#define TVX_NS dspOtherTypesL3
#define TVX_SFX(name) name##_L3
#include "DspLib/Core/Levels/DspOtherTypesLevel.inc"
