// The second-bank variants that levels 2 and 3 share, built with the flags
// of level 2.
#define TVX_LEVEL 3
#define TVX_NS dspBank2L3
#define TVX_SFX(name) name##_L3
#include "DspLib/Core/Levels/DspBank2Level.inc"
