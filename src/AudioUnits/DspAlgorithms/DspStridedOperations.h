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
