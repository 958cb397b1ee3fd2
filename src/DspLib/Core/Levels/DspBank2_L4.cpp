// The second-bank kernels built with the flags of CPU level 4.
#define TVX_LEVEL 4
#define TVX_NS dspBank2L4
#define TVX_SFX(name) name##_L4
#include "DspLib/Core/Levels/DspBank2Level.inc"
