// Which CPU levels this processor runs, found with the compiler's own CPU
// tests rather than the library's.
#pragma once

#include <cpuid.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tvxtest {

inline bool dspLevelSupported(int level) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(1, &a, &b, &c, &d);
    const bool movbe = (c >> 22) & 1;
    switch (level) {
    case 0: return true;
    case 1: return __builtin_cpu_supports("sse3");
    case 2: return __builtin_cpu_supports("ssse3");
    case 3: return __builtin_cpu_supports("ssse3") && movbe;
    case 4: return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2");
    case 5: return __builtin_cpu_supports("avx");
    case 6:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
    default: return false;
    }
}

// The levels this processor runs, lowest first.
inline std::vector<int> supportedLevels() {
    std::vector<int> levels;
    for (int l = 0; l < 7; ++l)
        if (dspLevelSupported(l)) levels.push_back(l);
    return levels;
}

// TVX_DSP_QUICK set: fewer lengths and offsets (the emulated-processor runs).
inline bool quickMode() { return std::getenv("TVX_DSP_QUICK") != nullptr; }

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline std::string hex(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%08X", v);
    return t;
}

}  // namespace tvxtest
