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

// Nearest integer to num / 2^s (s >= 0) or num * 2^-s, ties to even, exact.
inline __int128 roundPow2(__int128 num, int64_t s) {
    if (s <= 0) return num * (__int128(1) << -s);
    if (s > 120) return 0;
    const __int128 den = __int128(1) << s;
    const bool neg = num < 0;
    const __int128 a = neg ? -num : num;
    __int128 q = a / den;
    const __int128 r2 = 2 * (a - q * den);
    if (r2 > den || (r2 == den && (q & 1))) ++q;
    return neg ? -q : q;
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

}  // namespace tvxtest
