// Bit-reversal reorder kernels of CPU level 6.
#define TVX_BITREV_NS tvx_fft_bitrev_L6
#define TVX_BITREV_SUFFIX L6
#include "DspLib/FFTSingle/DspFftBitRevKernels.inc"
