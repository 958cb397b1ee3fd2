// Level 1 of the double-precision split FFT: paired codelets, the
// out-of-place in-cache kernel, the leaf kernel and the scaling pass.
#define TVX_FFTD_NS tvx_fftd_L1
#define TVX_FFTD_LEVEL_NUMBER 1
#define TVX_FFTD_LEVEL1_PLAN 1
#define TVX_FFTD_CAT2(a, b) a##b
#define TVX_FFTD_CAT(a, b) TVX_FFTD_CAT2(a, b)
#define TVX_FFTD_FN(base) TVX_FFTD_CAT(base, _L1)

#include <cstring>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTDouble/DspFftDoubleMemory.h"

extern "C" {

// Every element is multiplied once by the factor, low to high.
void dspMulConstInPlaceKernel_f64_L1(double factor, double* data, int32_t length) {
    for (int32_t i = 0; i < length; ++i) data[i] *= factor;
}

DspStatus dspMulConstInPlace_f64_L1(double factor, double* data, int32_t length) {
    if (!data) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    if (factor == 1.0) return kDspOk;
    if (factor == 0.0) return tvx::fftd::zeroDoubles(data, length);
    dspMulConstInPlaceKernel_f64_L1(factor, data, length);
    return kDspOk;
}

}  // extern "C"

#include "DspLib/FFTDouble/DspFftPairedLevel.inc"
