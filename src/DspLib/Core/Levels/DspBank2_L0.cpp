// The second-bank kernels built with the flags of CPU level 0.
#define TVX_LEVEL 0
#define TVX_NS dspBank2L0
#define TVX_SFX(name) name##_L0
#include "DspLib/Core/Levels/DspBank2Level.inc"
