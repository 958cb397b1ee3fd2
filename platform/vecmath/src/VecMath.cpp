// The kernels over the C library's functions. High accuracy computes every
// element with the scalar functions (the float ones in double, rounded once
// to float). Low accuracy, on the code paths from level 1 on, runs glibc's
// vector math one register at a time (SSE up to level 4, AVX at level 5,
// AVX2 at level 6), the last partial register padded; at level 0 every mode
// is the high-accuracy kernel.

#include "VecMath/VecMath.h"

#include "VecMathWide.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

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

// Low accuracy: the whole registers run in one call, and the last partial
// register is computed padded with ones (which the logarithm blocks report
// nothing of). The logarithms' statuses come from what their blocks saw of
// the source, each register as it was loaded (so before any result went
// over it when the destination is the source).
template <class T, int W, class Block>
int runWide(Block run, const T* src, T* dst, int32_t len) {
    int seen = 0;
    const int64_t whole = int64_t(len) - int64_t(len) % W;
    if (whole > 0) seen |= run(src, dst, whole);
    if (whole < len) {
        T in[W], out[W];
        for (int k = 0; k < W; ++k) in[k] = T(1);
        std::memcpy(in, src + whole, sizeof(T) * size_t(len - whole));
        seen |= run(in, out, W);
        std::memcpy(dst + whole, out, sizeof(T) * size_t(len - whole));
    }
    return seen;
}

template <class T, int W, void (*Run)(const T*, T*, int64_t)>
int32_t wideKernel(const T* src, T* dst, int32_t len) {
    if (!src || !dst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    runWide<T, W>([](const T* x, T* y, int64_t n) { Run(x, y, n); return 0; }, src, dst, len);
    return kVmOk;
}

template <class T, int W, int (*Run)(const T*, T*, int64_t)>
int32_t wideLnKernel(const T* src, T* dst, int32_t len) {
    if (!src || !dst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    const int seen = runWide<T, W>(Run, src, dst, len);
    return (seen & kVmLnSawBelowZero) ? kVmWarnDomain : (seen & kVmLnSawZero) ? kVmWarnSingularity : kVmOk;
}

template <int W, void (*Run)(const double*, double*, double*, int64_t)>
int32_t wideSinCos(const double* src, double* sinDst, double* cosDst, int32_t len) {
    if (!src || !sinDst || !cosDst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    const int64_t whole = int64_t(len) - int64_t(len) % W;
    if (whole > 0) Run(src, sinDst, cosDst, whole);
    if (whole < len) {
        double x[W], s[W], c[W];
        for (int k = 0; k < W; ++k) x[k] = 0.0;
        std::memcpy(x, src + whole, sizeof(double) * size_t(len - whole));
        Run(x, s, c, W);
        std::memcpy(sinDst + whole, s, sizeof(double) * size_t(len - whole));
        std::memcpy(cosDst + whole, c, sizeof(double) * size_t(len - whole));
    }
    return kVmOk;
}

double lnDouble(double x) { return std::log(x); }
float lnViaDouble(float x) { return float(std::log(double(x))); }
float expViaDouble(float x) { return float(std::exp(double(x))); }

constexpr DspMathKernel_f64 kLnD = lnKernel<double, lnDouble>;
constexpr DspMathKernel_f32 kLnFHigh = lnKernel<float, lnViaDouble>;
constexpr DspMathKernel_f32 kExpFHigh = mapKernel<float, expViaDouble>;

constexpr DspMathKernel_f64 kLnDLow[3] = {wideLnKernel<double, 2, vmLnBlock2_f64_b>,
                                          wideLnKernel<double, 4, vmLnBlock4_f64_c>,
                                          wideLnKernel<double, 4, vmLnBlock4_f64_d>};
constexpr DspMathSinCosKernel_f64 kSinCosLow[3] = {wideSinCos<2, vmSinCosBlock2_f64_b>,
                                                  wideSinCos<4, vmSinCosBlock4_f64_c>,
                                                  wideSinCos<4, vmSinCosBlock4_f64_d>};
constexpr DspMathKernel_f32 kLnFLowWide[3] = {wideLnKernel<float, 4, vmLnBlock4_f32_b>,
                                             wideLnKernel<float, 8, vmLnBlock8_f32_c>,
                                             wideLnKernel<float, 8, vmLnBlock8_f32_d>};
constexpr DspMathKernel_f32 kExpFLowWide[3] = {wideKernel<float, 4, vmExpBlock4_f32_b>,
                                              wideKernel<float, 8, vmExpBlock8_f32_c>,
                                              wideKernel<float, 8, vmExpBlock8_f32_d>};

}  // namespace

// Level 0: the high-accuracy kernel in every mode. Levels 1 to 4 take the
// SSE blocks, level 5 the AVX blocks, level 6 the AVX2 blocks.
#define TVX_VM_SAME3(k) {{k, k, k}, {1.0f, 1.0f, 1.0f}}
#define TVX_VM_MODES(lo, hi) {{lo, hi, lo}, {4.0f, 1.0f, 4.0f}}

const DspMathKernelEntry<DspMathKernel_f64> kDspMathLn_f64[6] = {
    TVX_VM_SAME3(kLnD),           TVX_VM_MODES(kLnDLow[0], kLnD), TVX_VM_MODES(kLnDLow[0], kLnD),
    TVX_VM_MODES(kLnDLow[0], kLnD), TVX_VM_MODES(kLnDLow[1], kLnD), TVX_VM_MODES(kLnDLow[2], kLnD)};
const DspMathKernelEntry<DspMathSinCosKernel_f64> kDspMathSinCos_f64[6] = {
    TVX_VM_SAME3(sinCosKernel),
    TVX_VM_MODES(kSinCosLow[0], sinCosKernel),
    TVX_VM_MODES(kSinCosLow[0], sinCosKernel),
    TVX_VM_MODES(kSinCosLow[0], sinCosKernel),
    TVX_VM_MODES(kSinCosLow[1], sinCosKernel),
    TVX_VM_MODES(kSinCosLow[2], sinCosKernel)};
const DspMathKernelEntry<DspMathKernel_f32> kDspMathLn_f32[6] = {
    TVX_VM_SAME3(kLnFHigh),
    TVX_VM_MODES(kLnFLowWide[0], kLnFHigh),
    TVX_VM_MODES(kLnFLowWide[0], kLnFHigh),
    TVX_VM_MODES(kLnFLowWide[0], kLnFHigh),
    TVX_VM_MODES(kLnFLowWide[1], kLnFHigh),
    TVX_VM_MODES(kLnFLowWide[2], kLnFHigh)};
const DspMathKernelEntry<DspMathKernel_f32> kDspMathExp_f32[5] = {
    TVX_VM_MODES(kExpFLowWide[0], kExpFHigh), TVX_VM_MODES(kExpFLowWide[0], kExpFHigh),
    TVX_VM_MODES(kExpFLowWide[0], kExpFHigh), TVX_VM_MODES(kExpFLowWide[1], kExpFHigh),
    TVX_VM_MODES(kExpFLowWide[2], kExpFHigh)};
