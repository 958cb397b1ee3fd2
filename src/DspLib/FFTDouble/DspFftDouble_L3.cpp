// Level 3 (SSSE3 and MOVBE) of the double-precision split FFT: the scalar
// codelets and in-place in-cache kernel (same operations as level 0) and the
// level-3 scaling pass.
#define TVX_FFTD_NS tvx_fftd_L3
#define TVX_FFTD_LEVEL_NUMBER 3
#define TVX_FFTD_CAT2(a, b) a##b
#define TVX_FFTD_CAT(a, b) TVX_FFTD_CAT2(a, b)
#define TVX_FFTD_FN(base) TVX_FFTD_CAT(base, _L3)

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTDouble/DspFftDoubleMemory.h"

extern "C" {

void dspFftSplitCodeletForward_f64_Order1_L3(const double* sr, const double* si, double* dr, double* di);

void dspMulConstInPlaceKernel_f64_L3(double factor, double* data, int32_t length) {
    for (int32_t i = 0; i < length; ++i) data[i] *= factor;
}

DspStatus dspMulConstInPlace_f64_L3(double factor, double* data, int32_t length) {
    if (!data) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    if (factor == 1.0) return kDspOk;
    if (factor == 0.0) return tvx::fftd::zeroDoubles(data, length);
    dspMulConstInPlaceKernel_f64_L3(factor, data, length);
    return kDspOk;
}

}  // extern "C"

#include "DspLib/FFTDouble/DspFftScalarLevel.inc"
