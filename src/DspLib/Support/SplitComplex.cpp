#include "DspLib/Support/SplitComplex.h"

#include "DspLib/DspLib.h"

namespace {
constexpr uint32_t kLibraryPiece = 0x40000000u; // the library's lengths are signed 32-bit
}

void InterleavedToSplitComplex(const float* source, int32_t sourceStride, SplitComplex destination,
                               int32_t destinationStride, uint32_t count)
{
    if (count == 0)
        return;
    if (sourceStride == 2 && destinationStride == 1) {
        for (uint64_t done = 0; done < count;) {
            const uint32_t n = count - done < kLibraryPiece ? uint32_t(count - done) : kLibraryPiece;
            float* planes[2] = {destination.real + done, destination.imag + done};
            dspDeinterleave_f32(source + 2 * done, 2, int32_t(n), planes);
            done += n;
        }
        return;
    }
    const int64_t ss = sourceStride, ds = destinationStride;
    uint64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        for (uint64_t j = k; j < k + 4; ++j) {
            destination.real[int64_t(j) * ds] = source[int64_t(j) * ss];
            destination.imag[int64_t(j) * ds] = source[int64_t(j) * ss + 1];
        }
    }
    for (; k < count; ++k) {
        destination.real[int64_t(k) * ds] = source[int64_t(k) * ss];
        destination.imag[int64_t(k) * ds] = source[int64_t(k) * ss + 1];
    }
}

void SplitToInterleavedComplex(SplitComplex source, int32_t sourceStride, float* destination,
                               int32_t destinationStride, uint32_t count)
{
    if (count == 0)
        return;
    if (sourceStride == 1 && destinationStride == 2) {
        for (uint64_t done = 0; done < count;) {
            const uint32_t n = count - done < kLibraryPiece ? uint32_t(count - done) : kLibraryPiece;
            const float* planes[2] = {source.real + done, source.imag + done};
            dspInterleave_f32(planes, 2, int32_t(n), destination + 2 * done);
            done += n;
        }
        return;
    }
    const int64_t ss = sourceStride, ds = destinationStride;
    for (uint64_t k = 0; k < count; ++k) {
        destination[int64_t(k) * ds] = source.real[int64_t(k) * ss];
        destination[int64_t(k) * ds + 1] = source.imag[int64_t(k) * ss];
    }
}
