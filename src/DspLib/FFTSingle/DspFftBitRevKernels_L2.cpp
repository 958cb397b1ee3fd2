// Bit-reversal reorder kernels of CPU level 2.
#define TVX_BITREV_NS tvx_fft_bitrev_L2
#define TVX_BITREV_SUFFIX L2
#include "DspLib/FFTSingle/DspFftBitRevKernels.inc"
