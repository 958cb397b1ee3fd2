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

// Low accuracy: W elements per block; the statuses are taken from the
// source before a block writes (the destination may be the source).
template <class T, int W, void (*Block)(const T*, T*), bool Log>
int32_t wideKernel(const T* src, T* dst, int32_t len) {
    if (!src || !dst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    bool zero = false, domain = false;
    int32_t i = 0;
    auto scan = [&](const T* x, int count) {
        if (!Log) return;
        for (int k = 0; k < count; ++k) {
            zero |= x[k] == T(0);
            domain |= negativeOrMinusInf(x[k]);
        }
    };
    for (; i + W <= len; i += W) {
        scan(src + i, W);
        Block(src + i, dst + i);
    }
    if (i < len) {
        T in[W], out[W];
        for (int k = 0; k < W; ++k) in[k] = T(1);
        std::memcpy(in, src + i, sizeof(T) * size_t(len - i));
        scan(in, len - i);
        Block(in, out);
        std::memcpy(dst + i, out, sizeof(T) * size_t(len - i));
    }
    return domain ? kVmWarnDomain : zero ? kVmWarnSingularity : kVmOk;
}

template <int W, void (*Block)(const double*, double*, double*)>
int32_t wideSinCos(const double* src, double* sinDst, double* cosDst, int32_t len) {
    if (!src || !sinDst || !cosDst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    int32_t i = 0;
    for (; i + W <= len; i += W) {
        double x[W], s[W], c[W];
        std::memcpy(x, src + i, sizeof x);  // sinDst or cosDst may be src
        Block(x, s, c);
        std::memcpy(sinDst + i, s, sizeof s);
        std::memcpy(cosDst + i, c, sizeof c);
    }
    if (i < len) {
        double x[W], s[W], c[W];
        for (int k = 0; k < W; ++k) x[k] = 0.0;
        std::memcpy(x, src + i, sizeof(double) * size_t(len - i));
        Block(x, s, c);
        std::memcpy(sinDst + i, s, sizeof(double) * size_t(len - i));
        std::memcpy(cosDst + i, c, sizeof(double) * size_t(len - i));
    }
    return kVmOk;
}

double lnDouble(double x) { return std::log(x); }
float lnViaDouble(float x) { return float(std::log(double(x))); }
float expViaDouble(float x) { return float(std::exp(double(x))); }

constexpr DspMathKernel_f64 kLnD = lnKernel<double, lnDouble>;
constexpr DspMathKernel_f32 kLnFHigh = lnKernel<float, lnViaDouble>;
constexpr DspMathKernel_f32 kExpFHigh = mapKernel<float, expViaDouble>;

constexpr DspMathKernel_f64 kLnDLow[3] = {wideKernel<double, 2, vmLnBlock2_f64_b, true>,
                                          wideKernel<double, 4, vmLnBlock4_f64_c, true>,
                                          wideKernel<double, 4, vmLnBlock4_f64_d, true>};
constexpr DspMathSinCosKernel_f64 kSinCosLow[3] = {wideSinCos<2, vmSinCosBlock2_f64_b>,
                                                  wideSinCos<4, vmSinCosBlock4_f64_c>,
                                                  wideSinCos<4, vmSinCosBlock4_f64_d>};
constexpr DspMathKernel_f32 kLnFLowWide[3] = {wideKernel<float, 4, vmLnBlock4_f32_b, true>,
                                             wideKernel<float, 8, vmLnBlock8_f32_c, true>,
                                             wideKernel<float, 8, vmLnBlock8_f32_d, true>};
constexpr DspMathKernel_f32 kExpFLowWide[3] = {wideKernel<float, 4, vmExpBlock4_f32_b, false>,
                                              wideKernel<float, 8, vmExpBlock8_f32_c, false>,
                                              wideKernel<float, 8, vmExpBlock8_f32_d, false>};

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
