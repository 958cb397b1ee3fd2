// The second-bank kernels built with the flags of CPU level 1.
#define TVX_LEVEL 1
#define TVX_NS dspBank2L1
#define TVX_SFX(name) name##_L1
#include "DspLib/Core/Levels/DspBank2Level.inc"
