// Vector elementary-function kernels: the natural logarithm of doubles and
// of floats, sine and cosine of doubles together, and the exponential of
// floats. Each function has one record per code path; a record holds three
// kernels, one per accuracy mode, and the largest error of each in units in
// the last place of the result.
//
// Every kernel checks its arguments (a null array gives -8, a count below 1
// gives -6, and nothing is written then), accepts a destination that is the
// source array itself, and returns 0; the logarithms return 18 when an
// element is zero (result -infinity) and 19 when an element is negative or
// -infinity (result NaN), 19 taking precedence when both occur. A kernel
// computes under round-to-nearest with every floating-point exception
// masked and puts the caller's SSE control and status word back as it found
// it, so the caller's rounding mode, masks and flags are never changed.
#pragma once

#include <cstdint>

enum : int32_t {
    kVmOk = 0,
    kVmErrBadLength = -6,
    kVmErrNullPointer = -8,
    kVmWarnSingularity = 18,
    kVmWarnDomain = 19,
};

// Accuracy modes: the index of a kernel within its record.
enum : int { kVmLowAccuracy = 0, kVmHighAccuracy = 1, kVmFurtherAccuracy = 2 };

typedef int32_t (*DspMathKernel_f64)(const double* src, double* dst, int32_t len);
typedef int32_t (*DspMathKernel_f32)(const float* src, float* dst, int32_t len);
typedef int32_t (*DspMathSinCosKernel_f64)(const double* src, double* sinDst, double* cosDst, int32_t len);

template <class Kernel>
struct DspMathKernelEntry {
    Kernel entry[3];   // low accuracy, high accuracy, a further mode
    float figures[3];  // largest error of each kernel, in ulps
};

// Records by code path: index 0 level 0, 1 level 1, 2 levels 2 and 3,
// 3 level 4, 4 level 5, 5 level 6. The exponential has no level-0 record:
// index 0 of kDspMathExp_f32 is level 1.
extern const DspMathKernelEntry<DspMathKernel_f64> kDspMathLn_f64[6];
extern const DspMathKernelEntry<DspMathSinCosKernel_f64> kDspMathSinCos_f64[6];
extern const DspMathKernelEntry<DspMathKernel_f32> kDspMathLn_f32[6];
extern const DspMathKernelEntry<DspMathKernel_f32> kDspMathExp_f32[5];
