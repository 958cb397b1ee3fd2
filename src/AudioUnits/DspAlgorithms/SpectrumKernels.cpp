#include "AudioUnits/DspAlgorithms/SpectrumKernels.h"

#include "DspLib/Core/DspTypes.h"

namespace spectrumKernelsL0 {
extern const SpectrumKernels kKernels;
}
namespace spectrumKernelsL5 {
extern const SpectrumKernels kKernels;
}

const SpectrumKernels& SpectrumKernelsForLevel(int level)
{
    return level >= 5 ? spectrumKernelsL5::kKernels : spectrumKernelsL0::kKernels;
}

const SpectrumKernels& CurrentSpectrumKernels()
{
    return SpectrumKernelsForLevel(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED));
}
