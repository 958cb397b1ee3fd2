// Helpers of the kernel-variant tests: arrays whose end lies against an
// inaccessible page, exact rounding references and the level gate.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DspGuarded.h"
#include "DspLevels.h"

namespace tvxtest {

// count elements of T ending `slack` bytes before a PROT_NONE page, so that
// a read past the end faults. The values are copied in.
template <class T>
class PageEnd {
public:
    PageEnd(const std::vector<T>& values, size_t slack = 0) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = values.size() * sizeof(T) + slack;
        mLen = (bytes + page - 1) / page * page + page;
        mMem = static_cast<uint8_t*>(mmap(nullptr, mLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mMem + mLen - page, page, PROT_NONE);
        mData = reinterpret_cast<T*>(mMem + mLen - page - bytes);
        if (!values.empty()) std::memcpy(mData, values.data(), values.size() * sizeof(T));
    }
    ~PageEnd() { munmap(mMem, mLen); }
    PageEnd(const PageEnd&) = delete;
    PageEnd& operator=(const PageEnd&) = delete;
    T* data() { return mData; }
    // The first byte of the inaccessible page.
    T* end() { return reinterpret_cast<T*>(mMem + mLen - size_t(sysconf(_SC_PAGESIZE))); }

private:
    uint8_t* mMem = nullptr;
    size_t mLen = 0;
    T* mData = nullptr;
};

// Nearest integer to num / den (den != 0), ties to even, exact.
inline __int128 roundDiv(__int128 num, __int128 den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const bool neg = num < 0;
    const __int128 a = neg ? -num : num;
    __int128 q = a / den;
    const __int128 r2 = 2 * (a - q * den);
    if (r2 > den || (r2 == den && (q & 1))) ++q;
    return neg ? -q : q;
}
// Nearest integer to num / 2^s (s >= 0) or num * 2^-s, ties to even, exact.
inline __int128 roundPow2(__int128 num, int64_t s) {
    if (s <= 0) return num * (__int128(1) << -s);
    if (s > 120) return 0;
    return roundDiv(num, __int128(1) << s);
}
// v * 2^-s rounded half to even and saturated to [lo, hi], for any 32-bit s.
inline int64_t scaledSat(int64_t v, int64_t s, int64_t lo, int64_t hi) {
    __int128 r;
    if (v == 0)
        r = 0;
    else if (s < 0 && -s > 64)
        r = v < 0 ? lo : hi;
    else
        r = roundPow2(v, s);
    return r < lo ? lo : r > hi ? hi : int64_t(r);
}

// Exact sums of one pair of input vectors read as real (s), complex (re,
// im) and real-by-complex (mre, mim) dot products of n elements.
struct ExactDots {
    __int128 s = 0, re = 0, im = 0, mre = 0, mim = 0;
    template <class A, class B>
    ExactDots(const std::vector<A>& a, const std::vector<B>& b, int64_t n) {
        auto x = [&](int64_t i) { return int64_t(a[size_t(i)]); };
        auto y = [&](int64_t i) { return int64_t(b[size_t(i)]); };
        for (int64_t i = 0; i < n; ++i) {
            s += x(i) * y(i);
            re += __int128(x(2 * i)) * y(2 * i) - __int128(x(2 * i + 1)) * y(2 * i + 1);
            im += __int128(x(2 * i)) * y(2 * i + 1) + __int128(x(2 * i + 1)) * y(2 * i);
            mre += x(i) * y(2 * i);
            mim += x(i) * y(2 * i + 1);
        }
    }
};

}  // namespace tvxtest
