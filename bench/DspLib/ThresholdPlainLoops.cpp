// Plain loops beside the threshold kernels, built at -O3 for the baseline
// x86-64 target: what the compiler makes of each rule written per element.
#include <cmath>
#include <cstdint>

void plainLowHighInPlaceF32(float* x, int64_t n, float lo, float lv, float hi, float hv) {
    for (int64_t i = 0; i < n; ++i) x[i] = !(lo <= x[i]) ? lv : hi < x[i] ? hv : x[i];
}
void plainBelowValueF32(const float* s, float* d, int64_t n, float t, float v) {
    for (int64_t i = 0; i < n; ++i) d[i] = t <= s[i] ? s[i] : v;
}
void plainLiftF32(const float* s, float* d, int64_t n, float t) {
    for (int64_t i = 0; i < n; ++i) d[i] = (std::fabs(s[i]) < t || s[i] != s[i]) ? std::copysign(t, s[i]) : s[i];
}
void plainToLevelF32(const float* s, float* d, int64_t n, float t) {
    for (int64_t i = 0; i < n; ++i) d[i] = s[i] > t ? s[i] : t;
}
void plainToLevelS16(const int16_t* s, int16_t* d, int64_t n, int16_t t) {
    for (int64_t i = 0; i < n; ++i) d[i] = s[i] < t ? t : s[i];
}
void plainLowHighS16(const int16_t* s, int16_t* d, int64_t n, int16_t lo, int16_t lv, int16_t hi, int16_t hv) {
    for (int64_t i = 0; i < n; ++i) d[i] = s[i] < lo ? lv : s[i] > hi ? hv : s[i];
}
void plainBelowValueS16(const int16_t* s, int16_t* d, int64_t n, int16_t t, int16_t v) {
    for (int64_t i = 0; i < n; ++i) d[i] = s[i] < t ? v : s[i];
}
void plainLiftS16(const int16_t* s, int16_t* d, int64_t n, int16_t t) {
    for (int64_t i = 0; i < n; ++i) {
        const int16_t x = s[i];
        d[i] = x >= 0 ? (x < t ? t : x) : (x > -t ? int16_t(-t) : x);
    }
}
void plainToLevelCs16(const int16_t* s, int16_t* d, int64_t n, int16_t t, bool above) {
    const int64_t l2 = int64_t(t) * t;
    const double bias = above ? 1.25e-11 : 0.9999999999582077;
    for (int64_t i = 0; i < n; ++i) {
        const int16_t re = s[2 * i], im = s[2 * i + 1];
        const int64_t m = int64_t(re) * re + int64_t(im) * im;
        int16_t r = re, q = im;
        if (above ? m > l2 : m < l2) {
            if (m == 0) {
                r = t;
                q = 0;
            } else {
                const double f = std::sqrt(double(l2) / double(m));
                auto comp = [&](int16_t c) {
                    int32_t a = int32_t(std::fabs(double(c)) * f + bias);
                    if (a > 32767) a = 32767;
                    return int16_t(c < 0 ? -a : a);
                };
                r = comp(re);
                q = comp(im);
            }
        }
        d[2 * i] = r;
        d[2 * i + 1] = q;
    }
}
void plainBelowValueCs16(const int16_t* s, int16_t* d, int64_t n, int16_t t, const int16_t* v) {
    const int64_t l2 = int64_t(t) * t;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t m = int64_t(s[2 * i]) * s[2 * i] + int64_t(s[2 * i + 1]) * s[2 * i + 1];
        const bool r = m < l2;
        d[2 * i] = r ? v[0] : s[2 * i];
        d[2 * i + 1] = r ? v[1] : s[2 * i + 1];
    }
}
