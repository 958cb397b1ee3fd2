// Bit-reversal reorder kernels of CPU level 5.
#define TVX_BITREV_NS tvx_fft_bitrev_L5
#define TVX_BITREV_SUFFIX L5
#include "DspLib/FFTSingle/DspFftBitRevKernels.inc"
