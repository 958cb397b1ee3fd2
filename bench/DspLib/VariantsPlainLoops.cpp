// Plain loops beside the kernel variants, built at -O3 for this processor
// as the compiler's baseline: one division per element for the divides.
#include <cstdint>

void plainDivF64(const double* d, const double* n, double* q, int64_t len) {
    for (int64_t i = 0; i < len; ++i) q[i] = n[i] / d[i];
}
void plainDivS32(const int32_t* d, const int32_t* n, int32_t* q, int64_t len) {
    for (int64_t i = 0; i < len; ++i) q[i] = d[i] ? n[i] / d[i] : 0;
}
void plainDivC64(const double* d, const double* n, double* q, int64_t len) {
    for (int64_t i = 0; i < len; ++i) {
        const double a = d[2 * i], b = d[2 * i + 1], c = n[2 * i], e = n[2 * i + 1], m = a * a + b * b;
        q[2 * i] = (c * a + e * b) / m;
        q[2 * i + 1] = (e * a - c * b) / m;
    }
}
void plainSquareS16(const int16_t* s, int16_t* d, int64_t len) {
    for (int64_t i = 0; i < len; ++i) {
        const int32_t v = (int32_t(s[i]) * s[i] + 2) >> 2;
        d[i] = int16_t(v > 32767 ? 32767 : v);
    }
}
void plainDotF64(const double* a, const double* b, double* d, int64_t len) {
    double s = 0;
    for (int64_t i = 0; i < len; ++i) s += a[i] * b[i];
    *d = s;
}
void plainCorrelateF64(const double* a, const double* b, int64_t len, double* d, int32_t dstLen) {
    for (int32_t j = 0; j < dstLen; ++j) {
        double s = 0;
        for (int64_t k = 0; k < len; ++k) s += a[j + k] * b[k];
        d[j] = s;
    }
}
