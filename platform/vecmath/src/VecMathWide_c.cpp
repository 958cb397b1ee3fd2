// AVX blocks (4 doubles, 8 floats).
#include <immintrin.h>
#define TVX_VM_ISA c
#define TVX_VM_WD 4
#define TVX_VM_WF 8
#define TVX_VM_VD __m256d
#define TVX_VM_VF __m256
#define TVX_VM_LDD _mm256_loadu_pd
#define TVX_VM_STD _mm256_storeu_pd
#define TVX_VM_LDF _mm256_loadu_ps
#define TVX_VM_ZEROS_D(v) _mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ))
#define TVX_VM_NEGS_D(v) _mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ))
#define TVX_VM_ZEROS_F(v) _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_EQ_OQ))
#define TVX_VM_NEGS_F(v) _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ))
#define TVX_VM_STF _mm256_storeu_ps
#define TVX_VM_LOG_D _ZGVcN4v_log
#define TVX_VM_SIN_D _ZGVcN4v_sin
#define TVX_VM_COS_D _ZGVcN4v_cos
#define TVX_VM_LOG_F _ZGVcN8v_logf
#define TVX_VM_OWN_EXP_F 1
#include "VecMathWide.inc"

// The single-precision exponential block. glibc's AVX entry runs its SSE
// version on each half; this runs on all eight lanes, K registers side by
// side (each step is written for all K before the next,
// so that the K dependency chains overlap). Without AVX2 the exponent
// arithmetic is done on the two 128-bit halves.
namespace {

constexpr int kSide = 4;

// Every lane-set loop is unrolled, so that the K registers stay registers.
#define TVX_VM_EACH(k) _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k)

inline __m256 splat(float v) { return _mm256_set1_ps(v); }

inline __m256i joinHalves(__m128i lo, __m128i hi) {
    return _mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// 2^n for whole n in [-126, 127] (the biased exponent field), as floats.
inline __m128 powerOfTwo4(__m128i n) {
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
}

// e^x: x = n ln 2 + r with |r| <= ln 2 / 2 (ln 2 in two parts, the first
// exact in n times it), e^r = 1 + r + r^2 P(r) with a fitted degree-5 P,
// and 2^n applied as 2^(n >> 1) 2^(n - (n >> 1)) so that results past
// either end of the normal range round once (to infinity, subnormals or
// zero). x is first held to [-104, 89], past which the results are 0 and
// infinity anyway; NaN comes back quiet.
template <int K>
inline void expF(__m256* v) {
    __m256 x[K], n[K], r[K], z[K], y[K];
    TVX_VM_EACH(k) {
        x[k] = _mm256_min_ps(_mm256_max_ps(v[k], splat(-104.0f)), splat(89.0f));
        n[k] = _mm256_round_ps(_mm256_mul_ps(x[k], splat(1.44269504088896341f)),
                               _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    TVX_VM_EACH(k) r[k] = _mm256_sub_ps(x[k], _mm256_mul_ps(n[k], splat(0.693359375f)));
    TVX_VM_EACH(k) r[k] = _mm256_sub_ps(r[k], _mm256_mul_ps(n[k], splat(-2.12194440e-4f)));
    TVX_VM_EACH(k) {
        z[k] = _mm256_mul_ps(r[k], r[k]);
        y[k] = splat(1.9875691500e-4f);
    }
    static const float kTerms[] = {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f,
                                   5.0000001201e-1f};
    _Pragma("GCC unroll 16") for (float c : kTerms)
        TVX_VM_EACH(k) y[k] = _mm256_add_ps(_mm256_mul_ps(y[k], r[k]), splat(c));
    TVX_VM_EACH(k) y[k] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y[k], z[k]), r[k]), splat(1.0f));
    TVX_VM_EACH(k) {
        const __m256i ni = _mm256_cvtps_epi32(n[k]);
        const __m128i lo = _mm256_castsi256_si128(ni), hi = _mm256_extractf128_si256(ni, 1);
        const __m128i lo1 = _mm_srai_epi32(lo, 1), hi1 = _mm_srai_epi32(hi, 1);
        const __m256 s1 = _mm256_castsi256_ps(
            joinHalves(_mm_castps_si128(powerOfTwo4(lo1)), _mm_castps_si128(powerOfTwo4(hi1))));
        const __m256 s2 = _mm256_castsi256_ps(joinHalves(_mm_castps_si128(powerOfTwo4(_mm_sub_epi32(lo, lo1))),
                                                         _mm_castps_si128(powerOfTwo4(_mm_sub_epi32(hi, hi1)))));
        const __m256 e = _mm256_mul_ps(_mm256_mul_ps(y[k], s1), s2);
        v[k] = _mm256_blendv_ps(e, _mm256_add_ps(v[k], v[k]), _mm256_cmp_ps(v[k], v[k], _CMP_UNORD_Q));
    }
}

template <void (*Side)(__m256*), void (*One)(__m256*), int kRegisters>
void runBlock(const float* x, float* y, int64_t n) {
    int64_t i = 0;
    for (; i + 8 * kRegisters <= n; i += 8 * kRegisters) {
        __m256 v[kRegisters];
        _Pragma("GCC unroll 8") for (int k = 0; k < kRegisters; ++k) v[k] = _mm256_loadu_ps(x + i + 8 * k);
        Side(v);
        _Pragma("GCC unroll 8") for (int k = 0; k < kRegisters; ++k) _mm256_storeu_ps(y + i + 8 * k, v[k]);
    }
    for (; i < n; i += 8) {
        __m256 v = _mm256_loadu_ps(x + i);
        One(&v);
        _mm256_storeu_ps(y + i, v);
    }
}

}  // namespace

void vmExpBlock8_f32_c(const float* x, float* y, int64_t n) { runBlock<expF<kSide>, expF<1>, kSide>(x, y, n); }
