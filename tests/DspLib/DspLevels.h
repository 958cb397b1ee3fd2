// Which CPU levels this processor runs, found with the compiler's own CPU
// tests rather than the library's.
#pragma once

#include <cpuid.h>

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

}  // namespace tvxtest
