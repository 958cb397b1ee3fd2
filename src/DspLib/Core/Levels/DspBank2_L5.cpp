// The second-bank kernels built with the flags of CPU level 5.
#define TVX_LEVEL 5
#define TVX_NS dspBank2L5
#define TVX_SFX(name) name##_L5
#include "DspLib/Core/Levels/DspBank2Level.inc"
