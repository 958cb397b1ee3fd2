#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "Utility/OvMemory.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "DspLib/DspLib.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSource = "pam";

bool UnitStrides(int32_t a, int32_t b, int32_t c) { return a == 1 && b == 1 && c == 1; }

// The strided loop of every two-operand operation: blocks of four, then the
// rest, each operand addressed with its own stride (64-bit index arithmetic).
template <typename Op>
void StridedBinary(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
                   int32_t n, Op op)
{
    const int64_t as = aStride, bs = bStride, cs = cStride;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const float r0 = op(a[i * as], b[i * bs]);
        const float r1 = op(a[(i + 1) * as], b[(i + 1) * bs]);
        const float r2 = op(a[(i + 2) * as], b[(i + 2) * bs]);
        const float r3 = op(a[(i + 3) * as], b[(i + 3) * bs]);
        c[i * cs] = r0;
        c[(i + 1) * cs] = r1;
        c[(i + 2) * cs] = r2;
        c[(i + 3) * cs] = r3;
    }
    for (; i < n; ++i)
        c[i * cs] = op(a[i * as], b[i * bs]);
}

template <typename Op> void StridedUnary(const float* x, int32_t xStride, float* y, int32_t yStride, int32_t n, Op op)
{
    const int64_t xs = xStride, ys = yStride;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const float r0 = op(x[i * xs]);
        const float r1 = op(x[(i + 1) * xs]);
        const float r2 = op(x[(i + 2) * xs]);
        const float r3 = op(x[(i + 3) * xs]);
        y[i * ys] = r0;
        y[(i + 1) * ys] = r1;
        y[(i + 2) * ys] = r2;
        y[(i + 3) * ys] = r3;
    }
    for (; i < n; ++i)
        y[i * ys] = op(x[i * xs]);
}

std::atomic<int32_t> sAllocFailAt{0};

} // namespace

void StridedVectorAdd(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
                      int32_t n)
{
    if (n <= 0)
        return;
    if (UnitStrides(aStride, bStride, cStride)) {
        dspAdd_f32(a, b, c, n);
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [](float x, float y) { return x + y; });
}

void StridedVectorSubtract(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                           int32_t cStride, int32_t n)
{
    if (n <= 0)
        return;
    if (UnitStrides(aStride, bStride, cStride)) {
        dspSub_f32(a, b, c, n);
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [](float x, float y) { return y - x; });
}

void StridedVectorMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                           int32_t cStride, int32_t n)
{
    if (n <= 0)
        return;
    if (UnitStrides(aStride, bStride, cStride)) {
        dspMul_f32(a, b, c, n);
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [](float x, float y) { return x * y; });
}

void StridedVectorDivide(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c, int32_t cStride,
                         int32_t n)
{
    if (n <= 0)
        return;
    if (UnitStrides(aStride, bStride, cStride)) {
        dspDiv_f32(a, b, c, n);
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [](float x, float y) { return y / x; });
}

void StridedVectorMaximum(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                          int32_t cStride, int32_t n)
{
    if (n <= 0)
        return;
    if (UnitStrides(aStride, bStride, cStride)) {
        dspMaxElementwise_f32(a, b, c, uint32_t(n));
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [](float x, float y) { return x > y ? x : y; });
}

void StridedVectorMinimum(const float* a, int32_t aStride, const float* b, int32_t bStride, float* c,
                          int32_t cStride, int32_t n)
{
    if (n <= 0)
        return;
    if (UnitStrides(aStride, bStride, cStride)) {
        dspMinElementwise_f32(a, b, c, uint32_t(n));
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [](float x, float y) { return x < y ? x : y; });
}

void StridedVectorAddMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride, const float* s,
                              float* c, int32_t cStride, int32_t n)
{
    if (n <= 0)
        return;
    const float k = *s;
    if (UnitStrides(aStride, bStride, cStride)) {
        dspAdd_f32(a, b, c, n);
        dspMulConstInPlace_f32(k, c, n);
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [k](float x, float y) { return (x + y) * k; });
}

void StridedVectorSubtractMultiply(const float* a, int32_t aStride, const float* b, int32_t bStride, const float* s,
                                   float* c, int32_t cStride, int32_t n)
{
    if (n <= 0)
        return;
    const float k = *s;
    if (UnitStrides(aStride, bStride, cStride)) {
        // The library subtracts its first operand from its second.
        dspSub_f32(b, a, c, n);
        dspMulConstInPlace_f32(k, c, n);
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [k](float x, float y) { return (x - y) * k; });
}

void StridedVectorScaleSubtract(const float* a, int32_t aStride, const float* s, const float* b, int32_t bStride,
                                float* c, int32_t cStride, int32_t n)
{
    if (n <= 0)
        return;
    const float k = *s;
    if (UnitStrides(aStride, bStride, cStride)) {
        // c = a * s first; c may be b, so the product goes through c only
        // when it does not overwrite b before the subtraction reads it.
        if (c == b) {
            for (int32_t i = 0; i < n; ++i)
                c[i] = a[i] * k - b[i];
            return;
        }
        dspMulConst_f32(a, k, c, n);
        dspSub_f32(b, c, c, n);
        return;
    }
    StridedBinary(a, aStride, b, bStride, c, cStride, n, [k](float x, float y) { return x * k - y; });
}

void StridedScalarAdd(const float* x, int32_t xStride, const float* s, float* y, int32_t yStride, int32_t n)
{
    if (n <= 0)
        return;
    const float k = *s;
    if (xStride == 1 && yStride == 1) {
        dspAddConst_f32(x, k, y, n);
        return;
    }
    StridedUnary(x, xStride, y, yStride, n, [k](float v) { return v + k; });
}

void StridedVectorAbsolute(const float* x, int32_t xStride, float* y, int32_t yStride, int32_t n)
{
    if (n <= 0)
        return;
    if (xStride == 1 && yStride == 1) {
        dspAbs_f32(x, y, n);
        return;
    }
    StridedUnary(x, xStride, y, yStride, n, [](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        bits &= 0x7FFFFFFFu;
        float r;
        std::memcpy(&r, &bits, 4);
        return r;
    });
}

void StridedVectorThreshold(const float* x, int32_t xStride, const float* t, float* y, int32_t yStride, int32_t n)
{
    if (n <= 0)
        return;
    const float k = *t;
    if (xStride == 1 && yStride == 1) {
        if (x == y)
            dspThresholdInPlace_f32(y, n, k, 0);
        else
            dspThreshold_f32(x, y, n, k, 0);
        return;
    }
    StridedUnary(x, xStride, y, yStride, n, [k](float v) { return k > v ? k : v; });
}

void SetAlignedAllocFailAt(int32_t k) { sAllocFailAt.store(k < 0 ? 0 : k); }

void* AllocZeroedAligned(size_t count, size_t size)
{
    int32_t k = sAllocFailAt.load();
    while (k > 0) {
        if (sAllocFailAt.compare_exchange_weak(k, k - 1)) {
            if (k == 1)
                return nullptr;
            break;
        }
    }
    if (size != 0 && count > (SIZE_MAX - 15) / size)
        return nullptr;
    size_t bytes = count * size;
    bytes = (bytes + 15) & ~size_t(15);
    if (bytes == 0)
        bytes = 16;
    void* p = OvAlignedAlloc(16, bytes);
    if (p != nullptr)
        std::memset(p, 0, bytes);
    return p;
}

void FreeAligned(void* p) { OvAlignedFree(p); }

void* AllocZeroedAlignedChecked(size_t count, size_t size, ErrorRecord** error)
{
    void* p = AllocZeroedAligned(count, size);
    *error = nullptr;
    if (p == nullptr && count != 0 && size != 0)
        *error = CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    return p;
}

void FreeAlignedAndClear(void** pp)
{
    if (pp == nullptr)
        return;
    std::free(*pp);
    *pp = nullptr;
}
