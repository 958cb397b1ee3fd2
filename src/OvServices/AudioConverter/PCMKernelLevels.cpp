#include "OvServices/AudioConverter/PCMKernelLevels.h"

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"

#include <cstddef>
#include <cstring>

namespace {
// Levels 1 to 4 add nothing to this loop over SSE2; level 6 runs the AVX
// variant (it must not fuse the multiply and the add).
const PCMFloat32ToInt16Kernel kFloat32ToInt16Row[7] = {
    PCMKernelsL0::Float32ToInt16, PCMKernelsL0::Float32ToInt16, PCMKernelsL0::Float32ToInt16,
    PCMKernelsL0::Float32ToInt16, PCMKernelsL0::Float32ToInt16, PCMKernelsL5::Float32ToInt16,
    PCMKernelsL5::Float32ToInt16,
};
} // namespace

void PCMFloat32ToInt16Remainder(const void* src, void* dst, UInt32 first, UInt32 count, Float64 k)
{
    const auto* in = static_cast<const unsigned char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    for (UInt32 i = first; i < count; ++i) {
        float x;
        std::memcpy(&x, in + size_t(i) * 4, 4);
        double t = double(x) * k + 0.5;
        t = t > -32767.5 ? t : -32767.5; // NaN lands on the bottom
        t = t < 32767.0 ? t : 32767.0;
        t = t < 0.0 ? t - 1.0 : t;
        const SInt16 r = static_cast<SInt16>(static_cast<SInt32>(t));
        std::memcpy(out + size_t(i) * 2, &r, 2);
    }
}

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
