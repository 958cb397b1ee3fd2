// The vector core built with the flags of CPU level 2.
#define TVX_LEVEL 2
#define TVX_NS dspL2
#define TVX_SFX(name) name##_L2
#define TVX_WITH_COPYFILL 0
#define TVX_WITH_CONST 0
#define TVX_WITH_BINARY 0
#define TVX_WITH_MINMAX 0
#define TVX_WITH_UNARY 0
#include "DspLib/Core/Levels/DspVectorLevel.inc"
