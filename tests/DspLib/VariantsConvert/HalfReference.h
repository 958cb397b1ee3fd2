// Exact references of half precision for the conversion-variant tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tvxconv {

// The single-precision pattern of a half: exact, NaNs quiet with their
// payload in the upper mantissa bits.
inline uint32_t halfToFloatBits(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const int e = (h >> 10) & 31, m = h & 0x3FF;
    if (e == 31) return sign | 0x7F800000u | (m ? 0x00400000u | (uint32_t(m) << 13) : 0u);
    const float v = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(1024 + m), e - 25);
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return sign | b;
}
inline double halfValue(uint16_t h) {
    const int e = (h >> 10) & 31, m = h & 0x3FF;
    const double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(1024 + m), e - 25);
    return (h & 0x8000) ? -v : v;
}

}  // namespace tvxconv
