#include "AudioUnits/DspAlgorithms/DspStridedOperations.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "DspLib/DspLib.h"

namespace {

constexpr uint32_t kLibraryPiece = 0x40000000u; // the library's lengths are signed 32-bit

// Runs op over pieces the library's signed lengths can hold.
template <typename Op>
void InPieces(uint32_t n, Op op)
{
    for (uint64_t done = 0; done < n;) {
        const uint32_t piece = n - done < kLibraryPiece ? uint32_t(n - done) : kLibraryPiece;
        op(done, int32_t(piece));
        done += piece;
    }
}

} // namespace

namespace DspStrided {

void ScalarMultiply(const float* x, int32_t xStride, const float* scalar, float* y, int32_t yStride, uint32_t n)
{
    if (n == 0)
        return;
    const float s = *scalar;
    if (xStride == 1 && yStride == 1) {
        InPieces(n, [&](uint64_t at, int32_t len) { dspMulConst_f32(x + at, s, y + at, len); });
        return;
    }
    const int64_t xs = xStride, ys = yStride;
    for (uint64_t i = 0; i < n; ++i)
        y[int64_t(i) * ys] = x[int64_t(i) * xs] * s;
}

void ScalarAdd(const float* x, int32_t xStride, const float* scalar, float* y, int32_t yStride, uint32_t n)
{
    if (n == 0)
        return;
    const float s = *scalar;
    if (xStride == 1 && yStride == 1) {
        InPieces(n, [&](uint64_t at, int32_t len) { dspAddConst_f32(x + at, s, y + at, len); });
        return;
    }
    const int64_t xs = xStride, ys = yStride;
    for (uint64_t i = 0; i < n; ++i)
        y[int64_t(i) * ys] = x[int64_t(i) * xs] + s;
}

void VectorAdd(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
               uint32_t n)
{
    if (n == 0)
        return;
    if (aStride == 1 && bStride == 1 && cStride == 1) {
        InPieces(n, [&](uint64_t at, int32_t len) { dspAdd_f32(a + at, b + at, c + at, len); });
        return;
    }
    const int64_t as = aStride, bs = bStride, cs = cStride;
    for (uint64_t i = 0; i < n; ++i)
        c[int64_t(i) * cs] = a[int64_t(i) * as] + b[int64_t(i) * bs];
}

void VectorMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
                    uint32_t n)
{
    if (n == 0)
        return;
    if (aStride == 1 && bStride == 1 && cStride == 1) {
        InPieces(n, [&](uint64_t at, int32_t len) { dspMul_f32(a + at, b + at, c + at, len); });
        return;
    }
    const int64_t as = aStride, bs = bStride, cs = cStride;
    for (uint64_t i = 0; i < n; ++i)
        c[int64_t(i) * cs] = a[int64_t(i) * as] * b[int64_t(i) * bs];
}

} // namespace DspStrided

void StridedComplexMagnitude(const SplitComplex* source, int32_t sourceStride, float* destination,
                             int32_t destinationStride, int32_t count)
{
    if (count <= 0 || source == nullptr)
        return;
    if (sourceStride == 1 && destinationStride == 1) {
        dspMagnitude_f32(source->real, source->imag, destination, count);
        return;
    }
    const float* re = source->real;
    const float* im = source->imag;
    const int64_t ss = sourceStride, ds = destinationStride;
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int64_t j = i; j < i + 4; ++j) {
            const float r = re[j * ss], m = im[j * ss];
            destination[j * ds] = std::sqrt(r * r + m * m);
        }
    }
    for (; i < count; ++i) {
        const float r = re[i * ss], m = im[i * ss];
        destination[i * ds] = std::sqrt(r * r + m * m);
    }
}

void StridedMaximumMagnitude(const float* x, int32_t stride, float* out, int32_t count)
{
    float m = -3.4028235e38f;
    const int64_t s = stride;
    for (int64_t i = 0; i < count; ++i) {
        const float v = std::fabs(x[i * s]);
        if (v > m)
            m = v;
    }
    *out = m;
}

void StridedScalarDivide(const float* scalar, const float* src, int32_t srcStride, float* dst, int32_t dstStride,
                         int32_t count)
{
    if (count <= 0)
        return;
    const float c = *scalar;
    if (srcStride == 1 && dstStride == 1) {
        dspDivConstByVector_f32(src, c, dst, count);
        return;
    }
    const int64_t ss = srcStride, ds = dstStride;
    for (int64_t i = 0; i < count; ++i)
        dst[i * ds] = c / src[i * ss];
}

void StridedClip(const float* src, int32_t srcStride, const float* low, const float* high, float* dst,
                 int32_t dstStride, int32_t count)
{
    if (count <= 0)
        return;
    const float lo = *low, hi = *high;
    if (srcStride == 1 && dstStride == 1) {
        dspThresholdLowHigh_f32(src, dst, count, lo, lo, hi, hi);
        return;
    }
    const int64_t ss = srcStride, ds = dstStride;
    for (int64_t i = 0; i < count; ++i) {
        const float x = src[i * ss];
        dst[i * ds] = x < lo ? lo : x > hi ? hi : x;
    }
}

void StridedMaximumMagnitudePair(const float* a, int32_t aStride, const float* b, int32_t bStride, float* dst,
                                 int32_t dstStride, int32_t count)
{
    if (count <= 0)
        return;
    if (aStride == 1 && bStride == 1 && dstStride == 1) {
        // |b| goes into dst first, so the operand dst overwrites must be b.
        if (dst == a)
            std::swap(a, b);
        dspAbs_f32(b, dst, count);
        constexpr int32_t kPiece = 256;
        float magnitudes[kPiece];
        for (int32_t at = 0; at < count; at += kPiece) {
            const int32_t len = std::min(kPiece, count - at);
            dspAbs_f32(a + at, magnitudes, len);
            dspMaxElementwise_f32(magnitudes, dst + at, dst + at, uint32_t(len));
        }
        return;
    }
    const int64_t as = aStride, bs = bStride, ds = dstStride;
    // The same choice as the element-wise maximum of the unit path.
    for (int64_t i = 0; i < count; ++i) {
        const float x = std::fabs(a[i * as]), y = std::fabs(b[i * bs]);
        dst[i * ds] = x > y ? x : y;
    }
}
