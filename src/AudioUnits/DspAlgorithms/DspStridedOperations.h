// Element-wise float operations with a stride per operand (signed element
// counts; element i of an operand with stride k is at i x k), used by the
// DSP algorithm classes to gather, scatter and combine channels of
// interleaved data. Unit strides go to the DSP library's vector operations.
#pragma once

#include <cstdint>

#include "DspLib/Support/SplitComplex.h"

namespace DspStrided {

// y = x * *scalar; in place allowed.
void ScalarMultiply(const float* x, int32_t xStride, const float* scalar, float* y, int32_t yStride, uint32_t n);
// y = x + *scalar; with 0.0 a strided copy.
void ScalarAdd(const float* x, int32_t xStride, const float* scalar, float* y, int32_t yStride, uint32_t n);
// c = a + b.
void VectorAdd(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
               uint32_t n);
// c = a * b; c may be a.
void VectorMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
                    uint32_t n);

} // namespace DspStrided

// destination[i * dStride] = |source[i * sStride]| for i < count, in single
// precision; count 0 or less writes nothing. Unit strides go to
// dspMagnitude_f32.
void StridedComplexMagnitude(const SplitComplex* source, int32_t sourceStride, float* destination,
                             int32_t destinationStride, int32_t count);

// The largest |x[i * stride]| for i < count into *out, starting from the
// most negative float (so count 0 or less gives -3.4028235e38). A NaN
// element is passed over.
void StridedMaximumMagnitude(const float* x, int32_t stride, float* out, int32_t count);
// dst[i * dStride] = *scalar / src[i * sStride]; unit strides go to
// dspDivConstByVector_f32, whose faster levels divide through a refined
// reciprocal estimate.
void StridedScalarDivide(const float* scalar, const float* src, int32_t srcStride, float* dst, int32_t dstStride,
                         int32_t count);
// dst[i] = *low when src[i] < *low, *high when src[i] > *high, else src[i]
// (*low must not exceed *high). Unit strides go to dspThresholdLowHigh_f32,
// which maps a NaN element to a bound; the strided path keeps it.
void StridedClip(const float* src, int32_t srcStride, const float* low, const float* high, float* dst,
                 int32_t dstStride, int32_t count);
// dst[i] = max(|a[i]|, |b[i]|). dst may be a or b.
void StridedMaximumMagnitudePair(const float* a, int32_t aStride, const float* b, int32_t bStride, float* dst,
                                 int32_t dstStride, int32_t count);
