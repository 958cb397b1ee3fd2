// Plain loops, built at -O3 for this processor, as the compiler's baseline.
#include <cstdint>

void plainCopy(const float* src, float* dst, int64_t n) {
    for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
}
void plainFill(float v, float* dst, int64_t n) {
    for (int64_t i = 0; i < n; ++i) dst[i] = v;
}
void plainZero(float* dst, int64_t n) {
    for (int64_t i = 0; i < n; ++i) dst[i] = 0.0f;
}
void plainAdd(const float* a, const float* b, float* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] + b[i];
}
void plainMul(const float* a, const float* b, float* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] * b[i];
}
void plainMulConst(const float* a, float c, float* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] * c;
}
