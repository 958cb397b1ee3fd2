#include "OvServices/AudioConverter/PCMKernelLevels.h"

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"

namespace {
// Levels 1 to 4 add nothing to this loop over SSE2; level 6 runs the AVX
// variant (it must not fuse the multiply and the add).
const PCMFloat32ToInt16Kernel kFloat32ToInt16Row[7] = {
    PCMKernelsL0::Float32ToInt16, PCMKernelsL0::Float32ToInt16, PCMKernelsL0::Float32ToInt16,
    PCMKernelsL0::Float32ToInt16, PCMKernelsL0::Float32ToInt16, PCMKernelsL5::Float32ToInt16,
    PCMKernelsL5::Float32ToInt16,
};
} // namespace

PCMFloat32ToInt16Kernel PCMFloat32ToInt16ForLevel(int level)
{
    if (level < 0 || level > 6)
        level = 0;
    return kFloat32ToInt16Row[level];
}

PCMFloat32ToInt16Kernel PCMCurrentFloat32ToInt16()
{
    // Chosen once: the level does not change while the process runs.
    static const PCMFloat32ToInt16Kernel sKernel = [] {
        InitDspLibraryOnce();
        return PCMFloat32ToInt16ForLevel(gDspCpuLevel);
    }();
    return sKernel;
}
