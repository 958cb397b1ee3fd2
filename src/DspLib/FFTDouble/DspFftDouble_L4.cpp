// Level 4 of the double-precision split FFT: paired codelets, the
// out-of-place in-cache kernel, the leaf kernel and the scaling pass.
#define TVX_FFTD_NS tvx_fftd_L4
#define TVX_FFTD_LEVEL_NUMBER 4
#define TVX_FFTD_LEVEL1_PLAN 0
#define TVX_FFTD_CAT2(a, b) a##b
#define TVX_FFTD_CAT(a, b) TVX_FFTD_CAT2(a, b)
#define TVX_FFTD_FN(base) TVX_FFTD_CAT(base, _L4)

#include <cstring>
#include "DspLib/Core/DspBank2Variants.h"

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"

extern "C" {

DspStatus dspMulConstInPlace_f64_L4(double factor, double* data, int32_t length) {
    if (!data) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    if (factor == 1.0) return kDspOk;
    if (factor == 0.0) return dspZero_f64_L4(data, length);
    dspMulConstInPlaceKernel_f64_L1(factor, data, length);
    return kDspOk;
}

}  // extern "C"

#include "DspLib/FFTDouble/DspFftPairedLevel.inc"
#include "DspLib/FFTDouble/DspFftInterleavedPaired.inc"
