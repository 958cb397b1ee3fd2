// Helpers of the conversion-variant tests: the sweep over lengths and
// offsets with both arrays ending against an inaccessible page, MXCSR
// scoping and exact references shared by the test files.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Variants/VariantsTestSupport.h"

namespace tvxconv {

template <class Fn>
struct Copy {
    const char* name;
    int level;
    Fn fn;
};

// Restores the thread's MXCSR at scope end.
struct CsrScope {
    uint32_t saved = _mm_getcsr();
    ~CsrScope() { _mm_setcsr(saved); }
};

inline std::vector<int> sweepLengths() {
    std::vector<int> l;
    for (int n = 1; n <= 48; ++n) l.push_back(n);
    if (!tvxtest::quickMode())
        for (int n : {2047, 2048, 2049, 4095, 4096}) l.push_back(n);
    return l;
}

// Runs call(src, dst, n) for every length and every source and destination
// byte offset within 16 (long lengths: two of each), both arrays ending
// against a PROT_NONE page, and compares each element with want(src[i]).
// Guard elements before the destination must survive. allOffsets false:
// offsets 0 and 8 bytes only (the parameter sweeps beyond the first).
template <class S, class D, class Call, class Want, class Gen>
void sweep(const char* name, Call call, Want want, Gen gen, bool allOffsets = true) {
    std::mt19937 rng(1234);
    const bool quick = tvxtest::quickMode() || !allOffsets;
    for (int n : sweepLengths()) {
        const int step = quick ? 8 : 1;
        for (int so = 0; so < 16; so += int(sizeof(S)) * step) {
            for (int dOff = 0; dOff < 16; dOff += int(sizeof(D)) * step) {
                if (n > 48 && (so > int(sizeof(S)) || dOff > int(sizeof(D)))) continue;
                std::vector<S> sv(static_cast<size_t>(n));
                for (auto& v : sv) v = gen(rng);
                tvxtest::PageEnd<S> src(sv, size_t(so));
                std::vector<D> dv(size_t(n) + 4);
                std::memset(dv.data(), 0xA5, dv.size() * sizeof(D));
                tvxtest::PageEnd<D> dst(dv, size_t(dOff));
                call(src.data(), dst.data() + 4, n);
                for (int g = 0; g < 4; ++g) {
                    D v;
                    std::memcpy(&v, dst.data() + g, sizeof(D));
                    ASSERT_EQ(0, std::memcmp(&v, dv.data() + g, sizeof(D))) << name << " guard n=" << n;
                }
                for (int i = 0; i < n; ++i) {
                    D got, exp = want(sv[size_t(i)]);
                    std::memcpy(&got, dst.data() + 4 + i, sizeof(D));
                    ASSERT_EQ(0, std::memcmp(&got, &exp, sizeof(D)))
                        << name << " n=" << n << " so=" << so << " do=" << dOff << " i=" << i
                        << " got=" << double(got) << " want=" << double(exp);
                }
            }
        }
    }
}

// 2^-s by |s| single-precision halvings or doublings under the current
// MXCSR, as the scale routine builds it.
inline float refScale(int64_t s) {
    volatile float f = 1.0f;
    const volatile float k = s > 0 ? 0.5f : 2.0f;
    const int64_t steps = s > 0 ? s : -s;
    for (int64_t i = 0; i < steps && i < 400; ++i) f = f * k;
    return f;
}

inline bool isNan(float x) { return x != x; }
inline bool isNan(double x) { return x != x; }

// Saturation of an exactly rounded double to [lo, hi].
inline int64_t satD(double r, int64_t lo, int64_t hi) {
    if (r <= double(lo)) return lo;
    if (r >= double(hi)) return hi;
    return int64_t(r);
}

}  // namespace tvxconv
