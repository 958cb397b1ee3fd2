// Bit-reversal reorder kernels of CPU level 4.
#define TVX_BITREV_NS tvx_fft_bitrev_L4
#define TVX_BITREV_SUFFIX L4
#include "DspLib/FFTSingle/DspFftBitRevKernels.inc"
