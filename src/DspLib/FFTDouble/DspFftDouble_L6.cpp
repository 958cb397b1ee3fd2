// Level 6 of the double-precision split FFT: the AVX codelets, the in-cache
// and leaf kernels and the scaling pass.
#define TVX_FFTD_NS tvx_fftd_L6
#define TVX_FFTD_LEVEL_NUMBER 6
#define TVX_FFTD_FUSED 1
#define TVX_FFTD_CAT2(a, b) a##b
#define TVX_FFTD_CAT(a, b) TVX_FFTD_CAT2(a, b)
#define TVX_FFTD_FN(base) TVX_FFTD_CAT(base, _L6)

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"
#include "DspLib/FFTDouble/DspFftAvxLevel.inc"
#include "DspLib/FFTDouble/DspFftInterleavedAvx.inc"
