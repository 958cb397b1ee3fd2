// Bit-reversed order of complex doubles by a swap list. Group i is the four
// elements 2i, 2i+1, h+2i and h+2i+1 (h = n/2); a list pair (4i, 4r) with
// i < r exchanges group i with group r, and a self-paired i (i = r, i = 0
// included) needs only the exchange of 2i+1 with h+2i. Elements move as two
// 64-bit words each.

#include <cstring>

#include "DspLib/Core/DspBank2Variants.h"

namespace {

inline void exchange(double* data, int64_t x, int64_t y) {
    uint64_t a[2], b[2];
    std::memcpy(a, data + 2 * x, 16);
    std::memcpy(b, data + 2 * y, 16);
    std::memcpy(data + 2 * x, b, 16);
    std::memcpy(data + 2 * y, a, 16);
}

}  // namespace

extern "C" void dspBitReverseSwap_c64(double* data, int32_t n, const int32_t* list) {
    if (n < 4) return;
    const int64_t h = n / 2;
    const int32_t* w = list;
    for (; w[0] / 2 > 0; w += 2) {
        const int64_t a = w[0] / 2, b = w[1] / 2;
        exchange(data, a, b);
        exchange(data, a + 1, h + b);
        exchange(data, h + a, b + 1);
        exchange(data, h + a + 1, h + b + 1);
    }
    // The value that ended the pairs (the list's first 0) starts the
    // self-paired walk.
    do {
        const int64_t c = w[0] / 2;
        exchange(data, c + 1, h + c);
        ++w;
    } while (w[0] / 2 > 0);
}
