// Level 0 (SSE2) of the double-precision split FFT: scalar codelets and the
// in-place in-cache kernel, the level-0 column kernel and scaling pass.
#define TVX_FFTD_NS tvx_fftd_L0
#define TVX_FFTD_LEVEL_NUMBER 0
#define TVX_FFTD_CAT2(a, b) a##b
#define TVX_FFTD_CAT(a, b) TVX_FFTD_CAT2(a, b)
#define TVX_FFTD_FN(base) TVX_FFTD_CAT(base, _L0)

#include <emmintrin.h>
#include "DspLib/Core/DspBank2Variants.h"

#include <cstring>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"

extern "C" {

// The 1-point codelet of every level and direction: a bit-exact copy.
void dspFftSplitCodeletForward_f64_Order0_L0(const double* sr, const double* si, double* dr, double* di) {
    uint64_t a, b;
    std::memcpy(&a, sr, 8);
    std::memcpy(dr, &a, 8);
    std::memcpy(&b, si, 8);
    std::memcpy(di, &b, 8);
}

DspStatus dspMulConstInPlace_f64_L0(double factor, double* data, int32_t length) {
    if (!data) return kDspErrNullPointer;
    if (length < 1) return kDspErrBadLength;
    if (factor == 1.0) return kDspOk;
    if (factor == 0.0) return dspZero_f64_L0(data, length);
    // Eight elements per step as aligned pairs after an optional one-element
    // peel to a 16-byte boundary; short or unaligned data one at a time.
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    int64_t n = length, i = 0;
    if (n >= 8 && address % 8 == 0 && (address % 16 == 0 || n >= 9)) {
        if (address % 16 != 0) {
            data[0] *= factor;
            ++data;
            --n;
        }
        const __m128d f = _mm_set1_pd(factor);
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; k += 2) _mm_store_pd(data + i + k, _mm_mul_pd(_mm_load_pd(data + i + k), f));
    }
    for (; i < n; ++i) data[i] *= factor;
    return kDspOk;
}

}  // extern "C"

#include "DspLib/FFTDouble/DspFftScalarLevel.inc"

// ---------------------------------------------------------------------------
// Column kernel of the level-0 large-order step (inverse): n interleaved
// complex values (16..512) in bit-reversed order to natural order, in place.
// The eighth roots of unity take special products that round the bracket
// first and multiply once.
namespace tvx_fftd_L0 {
namespace column {

inline Cx at(const double* d, int64_t p) { return {d[2 * p], d[2 * p + 1]}; }
inline void put(double* d, int64_t p, Cx v) {
    d[2 * p] = v.re;
    d[2 * p + 1] = v.im;
}
inline Cx conjMul(Cx z, const double* w) { return {z.re * w[0] + z.im * w[1], z.im * w[0] - z.re * w[1]}; }
inline Cx conjW8(Cx z, double c8) { return {(z.re - z.im) * c8, (z.im + z.re) * c8}; }
inline Cx conjW83(Cx z, double s8) { return {(z.re + z.im) * s8, (z.im - z.re) * s8}; }
inline Cx plusI(Cx z) { return {-z.im, z.re}; }

inline void butterfly4(double* d, int64_t base, int64_t q, int64_t j, Cx a1, Cx a2, Cx a3) {
    const Cx a0 = at(d, base + j);
    const Cx U = a0 + a1, V = a0 - a1, Y = a2 + a3, Z = a2 - a3;
    put(d, base + j, U + Y);
    put(d, base + j + q, {V.re - Z.im, V.im + Z.re});
    put(d, base + j + 2 * q, U - Y);
    put(d, base + j + 3 * q, {V.re + Z.im, V.im - Z.re});
}

inline void radix4(double* d, int64_t n, int64_t M, const double* tw) {
    const int64_t q = M / 4;
    for (int64_t base = 0; base < n; base += M) {
        for (int64_t j = 0; j < q; ++j) {
            Cx a1 = at(d, base + j + q), a2 = at(d, base + j + 2 * q), a3 = at(d, base + j + 3 * q);
            if (j != 0) {
                const double* w = tw + 6 * (j * (n / M));
                a1 = conjMul(a1, w + 2);
                a2 = conjMul(a2, w);
                a3 = conjMul(a3, w + 4);
            }
            butterfly4(d, base, q, j, a1, a2, a3);
        }
    }
}

}  // namespace column
}  // namespace tvx_fftd_L0

extern "C" void dspFftSplitLargeKernelInverse_f64_L0(double* d, int32_t count, const double* tw) {
    using namespace tvx_fftd_L0;
    using namespace tvx_fftd_L0::column;
    const int64_t n = count;
    const double c8 = tw[6 * (n / 8)], s8 = tw[6 * (n / 8) + 1];
    radix4(d, n, 4, tw);
    int m = 0;
    while ((int64_t(1) << m) < n) ++m;
    if (m & 1) {
        for (int64_t base = 0; base < n; base += 8) {
            for (int64_t p = 0; p < 4; ++p) {
                const Cx H = at(d, base + 4 + p);
                Cx t;
                switch (p) {
                    case 0: t = H; break;
                    case 1: t = conjW8(H, c8); break;
                    case 2: t = plusI(H); break;
                    default: t = conjW83(H, s8); break;
                }
                const Cx L = at(d, base + p);
                put(d, base + p, L + t);
                put(d, base + 4 + p, L - t);
            }
        }
        for (int64_t M = 32; M <= n; M *= 4) radix4(d, n, M, tw);
    } else {
        for (int64_t base = 0; base < n; base += 16) {
            butterfly4(d, base, 4, 0, at(d, base + 4), at(d, base + 8), at(d, base + 12));
            const double* w1 = tw + 6 * (n / 16);
            butterfly4(d, base, 4, 1, conjW8(at(d, base + 5), c8), conjMul(at(d, base + 9), w1),
                       conjMul(at(d, base + 13), w1 + 4));
            butterfly4(d, base, 4, 2, plusI(at(d, base + 6)), conjW8(at(d, base + 10), c8),
                       conjW83(at(d, base + 14), s8));
            const double* w3 = tw + 6 * (3 * n / 16);
            butterfly4(d, base, 4, 3, conjW83(at(d, base + 7), s8), conjMul(at(d, base + 11), w3),
                       conjMul(at(d, base + 15), w3 + 4));
        }
        for (int64_t M = 64; M <= n; M *= 4) radix4(d, n, M, tw);
    }
}
