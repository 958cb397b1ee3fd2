#include "DspLib/Core/DspTypes.h"

extern "C" {
int32_t gDspCpuLevel = 0;
}
