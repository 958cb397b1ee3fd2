// The kernels over the C library's functions. Low accuracy computes the
// float functions in single precision (logf, expf); high accuracy computes
// them in double and rounds once to float. The double functions have one
// kernel for every mode.

#include "VecMath/VecMath.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace {

// Round to nearest, every exception masked, no flush to zero; the caller's
// word comes back whole on return.
class ScopedMathMode {
public:
    ScopedMathMode() : mSaved(_mm_getcsr()) {
        const unsigned kWanted = 0x1F80;  // all masks, nearest, no FTZ/DAZ, no flags
        if ((mSaved & 0xFFC0u) != kWanted) _mm_setcsr(kWanted | (mSaved & 0x3Fu));
    }
    ~ScopedMathMode() { _mm_setcsr(mSaved); }
    ScopedMathMode(const ScopedMathMode&) = delete;
    ScopedMathMode& operator=(const ScopedMathMode&) = delete;

private:
    unsigned mSaved;
};

template <class T>
bool negativeOrMinusInf(T x) {
    return x < T(0);
}

template <class T, T (*F)(T)>
int32_t lnKernel(const T* src, T* dst, int32_t len) {
    if (!src || !dst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    bool zero = false, domain = false;
    for (int32_t i = 0; i < len; ++i) {
        const T x = src[i];
        zero |= x == T(0);
        domain |= negativeOrMinusInf(x);
        dst[i] = F(x);
    }
    return domain ? kVmWarnDomain : zero ? kVmWarnSingularity : kVmOk;
}

template <class T, T (*F)(T)>
int32_t mapKernel(const T* src, T* dst, int32_t len) {
    if (!src || !dst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    for (int32_t i = 0; i < len; ++i) dst[i] = F(src[i]);
    return kVmOk;
}

int32_t sinCosKernel(const double* src, double* sinDst, double* cosDst, int32_t len) {
    if (!src || !sinDst || !cosDst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    for (int32_t i = 0; i < len; ++i) {
        const double x = src[i];
        double s, c;
        ::sincos(x, &s, &c);
        sinDst[i] = s;
        cosDst[i] = c;
    }
    return kVmOk;
}

double lnDouble(double x) { return std::log(x); }
float lnSingle(float x) { return std::log(x); }
float lnViaDouble(float x) { return float(std::log(double(x))); }
float expSingle(float x) { return std::exp(x); }
float expViaDouble(float x) { return float(std::exp(double(x))); }

constexpr DspMathKernel_f64 kLnD = lnKernel<double, lnDouble>;
constexpr DspMathKernel_f32 kLnFLow = lnKernel<float, lnSingle>;
constexpr DspMathKernel_f32 kLnFHigh = lnKernel<float, lnViaDouble>;
constexpr DspMathKernel_f32 kExpFLow = mapKernel<float, expSingle>;
constexpr DspMathKernel_f32 kExpFHigh = mapKernel<float, expViaDouble>;

}  // namespace

#define TVX_VM_SAME3(k, f) {{k, k, k}, {f, f, f}}
#define TVX_VM_MODES(lo, hi) {{lo, hi, lo}, {4.0f, 1.0f, 4.0f}}

const DspMathKernelEntry<DspMathKernel_f64> kDspMathLn_f64[6] = {
    TVX_VM_SAME3(kLnD, 1.0f), TVX_VM_SAME3(kLnD, 1.0f), TVX_VM_SAME3(kLnD, 1.0f),
    TVX_VM_SAME3(kLnD, 1.0f), TVX_VM_SAME3(kLnD, 1.0f), TVX_VM_SAME3(kLnD, 1.0f)};
const DspMathKernelEntry<DspMathSinCosKernel_f64> kDspMathSinCos_f64[6] = {
    TVX_VM_SAME3(sinCosKernel, 1.0f), TVX_VM_SAME3(sinCosKernel, 1.0f), TVX_VM_SAME3(sinCosKernel, 1.0f),
    TVX_VM_SAME3(sinCosKernel, 1.0f), TVX_VM_SAME3(sinCosKernel, 1.0f), TVX_VM_SAME3(sinCosKernel, 1.0f)};
const DspMathKernelEntry<DspMathKernel_f32> kDspMathLn_f32[6] = {
    TVX_VM_SAME3(kLnFHigh, 1.0f),   TVX_VM_MODES(kLnFLow, kLnFHigh), TVX_VM_MODES(kLnFLow, kLnFHigh),
    TVX_VM_MODES(kLnFLow, kLnFHigh), TVX_VM_MODES(kLnFLow, kLnFHigh), TVX_VM_MODES(kLnFLow, kLnFHigh)};
const DspMathKernelEntry<DspMathKernel_f32> kDspMathExp_f32[5] = {
    TVX_VM_MODES(kExpFLow, kExpFHigh), TVX_VM_MODES(kExpFLow, kExpFHigh), TVX_VM_MODES(kExpFLow, kExpFHigh),
    TVX_VM_MODES(kExpFLow, kExpFHigh), TVX_VM_MODES(kExpFLow, kExpFHigh)};
