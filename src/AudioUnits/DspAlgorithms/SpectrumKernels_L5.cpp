// The spectrum kernels with AVX (levels 5 and 6).
#define TVX_SK_NS spectrumKernelsL5
#include "AudioUnits/DspAlgorithms/SpectrumKernelsLevel.inc"
