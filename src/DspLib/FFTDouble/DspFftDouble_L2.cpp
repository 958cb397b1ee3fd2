// Level 2 of the double-precision split FFT: paired codelets, the
// out-of-place in-cache kernel, the leaf kernel and the scaling pass.
#define TVX_FFTD_NS tvx_fftd_L2
#define TVX_FFTD_LEVEL_NUMBER 2
#define TVX_FFTD_LEVEL1_PLAN 0
#define TVX_FFTD_CAT2(a, b) a##b
#define TVX_FFTD_CAT(a, b) TVX_FFTD_CAT2(a, b)
#define TVX_FFTD_FN(base) TVX_FFTD_CAT(base, _L2)

#include <cstring>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"

extern "C" {

// The byte count is formed in 64 bits, so every positive length is zeroed in
// full.
DspStatus dspZero_f64_L2(double* data, int32_t length) {
    if (!data) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    dspZeroKernel_u8_L3(data, int64_t(length) * 8);
    return kDspOk;
}

DspStatus dspMulConstInPlace_f64_L2(double factor, double* data, int32_t length) {
    if (!data) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    if (factor == 1.0) return kDspOk;
    if (factor == 0.0) return dspZero_f64_L2(data, length);
    dspMulConstInPlaceKernel_f64_L1(factor, data, length);
    return kDspOk;
}

}  // extern "C"

#include "DspLib/FFTDouble/DspFftPairedLevel.inc"
#include "DspLib/FFTDouble/DspFftInterleavedPaired.inc"
