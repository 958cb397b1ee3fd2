// FIR state, filtering and kernels of level 1.
#include <cstring>

#include "DspLib/Convolution/DspFir.h"
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"
#define TVX_FIR L1
#define TVX_FIR_NS fir_l1
#define TVX_FIR_LEVEL 1
#define TVX_FIR_ZERO dspZero_f32_L1
#define TVX_FIR_COPY dspCopy_f32_L1
#define TVX_FIR_MOVE dspMove_f32_L1
#define TVX_FIR_MALLOC_U8 dspMalloc_u8_L0
#define TVX_FIR_MALLOC_F32 dspMalloc_f32_L0
#define TVX_FIR_FREE dspFree_L0
#define TVX_FIR_SPEC_CREATE dspFftRealSpecCreate_f32_L1
#define TVX_FIR_SPEC_FREE dspFftRealSpecFree_f32_L0
#define TVX_FIR_OWN_FREE 0
#include "DspLib/Convolution/DspFirKernelsLevel.inc"
#include "DspLib/Convolution/DspFirLevel.inc"
