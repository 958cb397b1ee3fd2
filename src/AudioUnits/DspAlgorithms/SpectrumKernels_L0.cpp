// The spectrum kernels at the baseline instruction set (levels 0 to 4).
#define TVX_SK_NS spectrumKernelsL0
#include "AudioUnits/DspAlgorithms/SpectrumKernelsLevel.inc"
