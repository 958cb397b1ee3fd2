// The second-bank kernels built with the flags of CPU level 2.
#define TVX_LEVEL 2
#define TVX_NS dspBank2L2
#define TVX_SFX(name) name##_L2
#include "DspLib/Core/Levels/DspBank2Level.inc"
