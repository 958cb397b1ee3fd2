// Split complex vectors (real parts and imaginary parts in two arrays) and
// the copies between them and interleaved complex data.
#pragma once

#include <cstdint>

// Element i is (real[i], imag[i]); the record owns neither array.
struct SplitComplex {
    float* real;
    float* imag;
};

// real[k*dStride] = source[k*sStride], imag[k*dStride] = source[k*sStride + 1]
// for k < count. Strides are signed element counts.
void InterleavedToSplitComplex(const float* source, int32_t sourceStride, SplitComplex destination,
                               int32_t destinationStride, uint32_t count);
// destination[k*dStride] = real[k*sStride], destination[k*dStride + 1] = imag[k*sStride].
void SplitToInterleavedComplex(SplitComplex source, int32_t sourceStride, float* destination,
                               int32_t destinationStride, uint32_t count);
