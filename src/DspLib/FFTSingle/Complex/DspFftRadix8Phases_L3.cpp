// The two phases of the radix-8 whole transform, levels 2 and 3 (built with the level-2 flags), over the
// level's block kernel (DspFftRadix8Phases.inc).
#define TVX_FFT_STAGES_NS fftph_l3
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"

#define TVX_PH_SUFFIX L3
#define TVX_PH_BLOCK(Inv) ((Inv) ? dspFftRadix8InverseBlock_c32_L3 : dspFftRadix8ForwardBlock_c32_L3)
#include "DspLib/FFTSingle/Complex/DspFftRadix8Phases.inc"
