// Helpers of the FFT plan tests: guarded buffers, an independent twiddle
// reference (long double trigonometry) and ulp comparison.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace ffttest {

// A region whose last byte lies right before an inaccessible page, so that a
// write past `bytes` faults.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t bytes) : mBytes(bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mMapped = ((bytes + page - 1) / page + 1) * page;
        void* p = mmap(nullptr, mMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            mBase = nullptr;
            return;
        }
        mBase = static_cast<uint8_t*>(p);
        mprotect(mBase + mMapped - page, page, PROT_NONE);
        mEnd = mBase + mMapped - page;
    }
    ~GuardedBuffer() {
        if (mBase) munmap(mBase, mMapped);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    bool ok() const { return mBase != nullptr; }
    // The start of the region of `bytes` bytes that ends at the guard page.
    uint8_t* begin() const { return mEnd - mBytes; }
    uint8_t* end() const { return mEnd; }

private:
    size_t mBytes;
    size_t mMapped = 0;
    uint8_t* mBase = nullptr;
    uint8_t* mEnd = nullptr;
};

// `count` elements of T lying `offset` elements past a 64-byte boundary,
// filled with `fill`.
template <typename T>
class AlignedArray {
public:
    explicit AlignedArray(size_t count, size_t offset = 0, T fill = T(0))
        : mStore(count + offset + 64 / sizeof(T), fill), mCount(count) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(mStore.data());
        mBase = reinterpret_cast<T*>((p + 63) & ~uintptr_t(63)) + offset;
    }
    T* p() const { return mBase; }
    std::vector<T> copy() const { return std::vector<T>(mBase, mBase + mCount); }

private:
    std::vector<T> mStore;
    size_t mCount;
    T* mBase;
};

// sin(2 pi y / 2^T) for 0 <= y <= 2^T / 4, evaluated the way the sine tables
// are: from order 11 up with double-precision sin (first octant) and cos
// (second octant) of multiples of 2 pi / 2^T; below that exactly (the
// built-in tables hold the nearest values).
inline long double tableSine(uint64_t y, int T) {
    const uint64_t Ns = uint64_t(1) << T, Q = Ns / 4;
    if (y == 0) return 0;
    if (y == Q) return 1;
    if (T > 10) {
        const double step = 6.283185307179586 / static_cast<double>(Ns);
        return y <= Ns / 8 ? std::sin(static_cast<double>(y) * step) : std::cos(static_cast<double>(Q - y) * step);
    }
    const long double pi = 3.141592653589793238462643383279502884L;
    return sinl(2.0L * pi * static_cast<long double>(y) / static_cast<long double>(Ns));
}

// sin(2 pi y / 2^T) for any y, by the symmetries of the sine.
inline long double circleSine(uint64_t y, int T) {
    const uint64_t Ns = uint64_t(1) << T, Q = Ns / 4;
    y %= Ns;
    if (y <= Q) return tableSine(y, T);
    if (y <= 2 * Q) return tableSine(2 * Q - y, T);
    if (y <= 3 * Q) return -tableSine(y - 2 * Q, T);
    return -tableSine(4 * Q - y, T);
}

// (cos 2 pi e / P, -sin 2 pi e / P), P = 2^p, from a sine table of order
// T >= p: the cosine as the sine a quarter turn further on. Zeros are +0.0,
// as the tables store them.
inline void referenceTwiddle(uint64_t e, int p, int T, long double* re, long double* im) {
    const uint64_t x = e << (T - p);
    *re = circleSine(x + (uint64_t(1) << T) / 4, T);
    *im = -circleSine(x, T);
    if (*im == 0) *im = 0;
    if (*re == 0) *re = 0;
}

template <typename T>
int64_t orderedBits(T v) {
    typedef typename std::conditional<sizeof(T) == 4, int32_t, int64_t>::type I;
    I i;
    std::memcpy(&i, &v, sizeof v);
    return i < 0 ? -(int64_t(i) & (sizeof(T) == 4 ? 0x7fffffff : 0x7fffffffffffffffLL)) : int64_t(i);
}

// v is within one unit in the last place of the correctly rounded ref, and
// a zero reference gives exactly +0.0.
template <typename T>
::testing::AssertionResult withinUlp(T v, long double ref) {
    if (ref == 0) {
        if (v == 0 && !std::signbit(v)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected +0.0, got " << v;
    }
    const T r = static_cast<T>(ref);
    const int64_t d = orderedBits(v) - orderedBits(r);
    if (d >= -1 && d <= 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "value " << static_cast<double>(v) << " vs reference "
                                         << static_cast<double>(ref) << " (" << d << " ulp)";
}

template <typename T>
::testing::AssertionResult twiddleMatches(const T* pair_re, const T* pair_im, uint64_t e, int p, int sineOrder) {
    long double re, im;
    referenceTwiddle(e, p, sineOrder, &re, &im);
    ::testing::AssertionResult a = withinUlp(*pair_re, re);
    if (!a) return a << " (cosine of " << e << "/2^" << p << ")";
    ::testing::AssertionResult b = withinUlp(*pair_im, im);
    if (!b) return b << " (negated sine of " << e << "/2^" << p << ")";
    return ::testing::AssertionSuccess();
}

inline uint32_t rev(uint32_t x, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((x >> i) & 1u) << (bits - 1 - i);
    return r;
}

inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline uint8_t* align64(void* p) { return reinterpret_cast<uint8_t*>((addr(p) + 63) & ~uintptr_t(63)); }

}  // namespace ffttest
