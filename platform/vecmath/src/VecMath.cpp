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

// Whether any element compares equal to zero (either sign) and whether any
// is below zero (-infinity included), four floats or two doubles a step.
void scanForLog(const float* x, int64_t n, bool* zero, bool* domain) {
    __m128 eq = _mm_setzero_ps(), lt = _mm_setzero_ps();
    const __m128 z = _mm_setzero_ps();
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        eq = _mm_or_ps(eq, _mm_cmpeq_ps(v, z));
        lt = _mm_or_ps(lt, _mm_cmplt_ps(v, z));
    }
    *zero = _mm_movemask_ps(eq) != 0;
    *domain = _mm_movemask_ps(lt) != 0;
    for (; i < n; ++i) {
        *zero |= x[i] == 0.0f;
        *domain |= negativeOrMinusInf(x[i]);
    }
}
void scanForLog(const double* x, int64_t n, bool* zero, bool* domain) {
    __m128d eq = _mm_setzero_pd(), lt = _mm_setzero_pd();
    const __m128d z = _mm_setzero_pd();
    int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        eq = _mm_or_pd(eq, _mm_cmpeq_pd(v, z));
        lt = _mm_or_pd(lt, _mm_cmplt_pd(v, z));
    }
    *zero = _mm_movemask_pd(eq) != 0;
    *domain = _mm_movemask_pd(lt) != 0;
    for (; i < n; ++i) {
        *zero |= x[i] == 0.0;
        *domain |= negativeOrMinusInf(x[i]);
    }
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

// Low accuracy: the statuses are taken from the whole source first (the
// destination may be the source), the whole registers run in one call, and
// the last partial register is computed padded with ones.
template <class T, int W, void (*Run)(const T*, T*, int64_t), bool Log>
int32_t wideKernel(const T* src, T* dst, int32_t len) {
    if (!src || !dst) return kVmErrNullPointer;
    if (len < 1) return kVmErrBadLength;
    ScopedMathMode mode;
    bool zero = false, domain = false;
    if (Log) scanForLog(src, len, &zero, &domain);
    const int64_t whole = int64_t(len) - int64_t(len) % W;
    if (whole > 0) Run(src, dst, whole);
    if (whole < len) {
        T in[W], out[W];
        for (int k = 0; k < W; ++k) in[k] = T(1);
        std::memcpy(in, src + whole, sizeof(T) * size_t(len - whole));
        Run(in, out, W);
        std::memcpy(dst + whole, out, sizeof(T) * size_t(len - whole));
    }
    return domain ? kVmWarnDomain : zero ? kVmWarnSingularity : kVmOk;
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
