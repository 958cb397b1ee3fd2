// The two phases of the radix-8 whole transform, level copy L4, over the
// level's block kernel (DspFftRadix8Phases.inc).
#define TVX_FFT_STAGES_NS fftph_l4
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"

#define TVX_PH_SUFFIX L4
#define TVX_PH_BLOCK(Inv) ((Inv) ? dspFftRadix8InverseBlock_c32_L4 : dspFftRadix8ForwardBlock_c32_L4)
#include "DspLib/FFTSingle/Complex/DspFftRadix8Phases.inc"
