#include "DspLib/Core/DspTypes.h"

extern "C" {
int32_t gDspCpuLevel = 0;
int32_t gDspLibraryState = -1;
}
