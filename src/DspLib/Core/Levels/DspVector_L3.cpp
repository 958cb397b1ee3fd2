// The vector core built with the flags of CPU level 3.
#define TVX_LEVEL 3
#define TVX_NS dspL3
#define TVX_SFX(name) name##_L3
#define TVX_WITH_COPYFILL 1
#define TVX_WITH_CONST 1
#define TVX_WITH_BINARY 1
#define TVX_WITH_MINMAX 1
#define TVX_WITH_UNARY 1
#include "DspLib/Core/Levels/DspVectorLevel.inc"
