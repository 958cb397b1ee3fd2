// The second-bank kernels built with the flags of CPU level 6.
#define TVX_LEVEL 6
#define TVX_NS dspBank2L6
#define TVX_SFX(name) name##_L6
#include "DspLib/Core/Levels/DspBank2Level.inc"
