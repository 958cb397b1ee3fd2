// glibc's vector math (libmvec), 4 doubles or 8 floats per call in AVX2 and
// in AVX, and plain loops over the scalar C library functions: the peers of
// the library's exponential, logarithm and sine-cosine. Built with -mavx2;
// the bench registers the AVX2 loops only on processors with AVX2 and FMA,
// the AVX ones on processors with AVX.
#include <cmath>
#include <cstdint>
#include <immintrin.h>

extern "C" {
__m256 _ZGVdN8v_expf(__m256 x);
__m256 _ZGVdN8v_logf(__m256 x);
__m256d _ZGVdN4v_log(__m256d x);
__m256d _ZGVdN4v_sin(__m256d x);
__m256d _ZGVdN4v_cos(__m256d x);
__m256 _ZGVcN8v_expf(__m256 x);
__m256 _ZGVcN8v_logf(__m256 x);
__m256d _ZGVcN4v_log(__m256d x);
__m256d _ZGVcN4v_sin(__m256d x);
__m256d _ZGVcN4v_cos(__m256d x);
}

namespace {

template <__m256 (*F)(__m256), float (*G)(float)>
void mapFloats(const float* s, float* d, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, F(_mm256_loadu_ps(s + i)));
    for (; i < n; ++i) d[i] = G(s[i]);
}

float expScalar(float x) { return std::exp(x); }
float logScalar(float x) { return std::log(x); }

}  // namespace

void mvecAvxExp_f32(const float* s, float* d, int64_t n) { mapFloats<_ZGVcN8v_expf, expScalar>(s, d, n); }
void mvecAvxLn_f32(const float* s, float* d, int64_t n) { mapFloats<_ZGVcN8v_logf, logScalar>(s, d, n); }
void mvecAvxLn_f64(const double* s, double* d, int64_t n) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(d + i, _ZGVcN4v_log(_mm256_loadu_pd(s + i)));
    for (; i < n; ++i) d[i] = std::log(s[i]);
}
void mvecAvxSinCos_f64(const double* s, double* sn, double* cs, int64_t n) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(s + i);
        _mm256_storeu_pd(sn + i, _ZGVcN4v_sin(x));
        _mm256_storeu_pd(cs + i, _ZGVcN4v_cos(x));
    }
    for (; i < n; ++i) {
        sn[i] = std::sin(s[i]);
        cs[i] = std::cos(s[i]);
    }
}

void mvecExp_f32(const float* s, float* d, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, _ZGVdN8v_expf(_mm256_loadu_ps(s + i)));
    for (; i < n; ++i) d[i] = std::exp(s[i]);
}
void mvecLn_f32(const float* s, float* d, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, _ZGVdN8v_logf(_mm256_loadu_ps(s + i)));
    for (; i < n; ++i) d[i] = std::log(s[i]);
}
void mvecLn_f64(const double* s, double* d, int64_t n) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(d + i, _ZGVdN4v_log(_mm256_loadu_pd(s + i)));
    for (; i < n; ++i) d[i] = std::log(s[i]);
}
void mvecSinCos_f64(const double* s, double* sn, double* cs, int64_t n) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(s + i);
        _mm256_storeu_pd(sn + i, _ZGVdN4v_sin(x));
        _mm256_storeu_pd(cs + i, _ZGVdN4v_cos(x));
    }
    for (; i < n; ++i) {
        sn[i] = std::sin(s[i]);
        cs[i] = std::cos(s[i]);
    }
}
