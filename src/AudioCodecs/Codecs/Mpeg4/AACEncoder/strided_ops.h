// Element-wise float operations with a stride per operand, and the aligned
// allocation helpers of the encoder stages. Element i of an operand with
// stride k is at index i * k; scalars are passed by pointer. With every
// stride 1 an operation hands the job to the DSP library's vector operation of
// the same meaning; otherwise it runs its own loop, four elements per step.
// A count of 0 or less touches nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// The family's scalar multiply (y = x * s with strides) is the codec's own.
#include "AudioCodecs/Codecs/AACDecoder/Decoder/StridedScalarMultiply.h"

struct ErrorRecord;

void StridedVectorAdd(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
                      int32_t n);
// c = b - a.
void StridedVectorSubtract(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                           int32_t cStride, int32_t n);
void StridedVectorMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                           int32_t cStride, int32_t n);
// c = b / a.
void StridedVectorDivide(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
                         int32_t n);
// c = a when a > b (a < b for the minimum), else b: a NaN yields the second
// operand.
void StridedVectorMaximum(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                          int32_t cStride, int32_t n);
void StridedVectorMinimum(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                          int32_t cStride, int32_t n);
// c = (a + b) * s.
void StridedVectorAddMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride, const float* s,
                              float* c, int32_t cStride, int32_t n);
// c = (a - b) * s.
void StridedVectorSubtractMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride, const float* s,
                                   float* c, int32_t cStride, int32_t n);
// c = a * s - b.
void StridedVectorScaleSubtract(const float* a, int32_t aStride, const float* s, const float* b, int32_t bStride,
                                float* c, int32_t cStride, int32_t n);
// y = x + s.
void StridedScalarAdd(const float* x, int32_t xStride, const float* s, float* y, int32_t yStride, int32_t n);
// y = |x| (sign bit cleared).
void StridedVectorAbsolute(const float* x, int32_t xStride, float* y, int32_t yStride, int32_t n);
// y = t where t > x, else x.
void StridedVectorThreshold(const float* x, int32_t xStride, const float* t, float* y, int32_t yStride, int32_t n);

// A 16-byte aligned zeroed block of count * size bytes, or null (also when
// the product overflows).
void* AllocZeroedAligned(size_t count, size_t size);
void FreeAligned(void* p);
// The same block; on failure with count and size both nonzero it stores an
// "out of memory" record (source `pam`) in *error, else *error = null.
void* AllocZeroedAlignedChecked(size_t count, size_t size, ErrorRecord** error);
// Frees *pp and nulls it; a null pp is ignored.
void FreeAlignedAndClear(void** pp);
template <typename T> inline void FreeAlignedAndClear(T** pp)
{
    if (pp == nullptr)
        return;
    void* p = *pp;
    FreeAlignedAndClear(&p);
    *pp = nullptr;
}

// Test hook: when set to k > 0, the k-th following aligned allocation fails
// (and the counter stops); 0 turns it off.
void SetAlignedAllocFailAt(int32_t k);
