// Level-0 column kernel of the double-precision large transforms: an
// in-place forward FFT of n interleaved complex doubles in bit-reversed
// order, radix-4 stages with one radix-2 stage for odd orders, all stages
// reading the one triple table of order log2 n.
#include "DspLib/FFTSingle/Split/DspFftSplit.h"

namespace tvx {
namespace fftcolumn_f64_l0 {
namespace {

struct Cx {
    double re, im;
};

inline Cx at(const double* d, int64_t k) { return {d[2 * k], d[2 * k + 1]}; }
inline void put(double* d, int64_t k, Cx v) {
    d[2 * k] = v.re;
    d[2 * k + 1] = v.im;
}
inline Cx mul(Cx a, const double* w) { return {a.re * w[0] - a.im * w[1], a.re * w[1] + a.im * w[0]}; }

// Legs a0..a3 hold the natural inputs 0, 2, 1, 3 (already twiddled).
inline void radix4(double* d, int64_t i0, int64_t q, Cx a0, Cx a1, Cx a2, Cx a3) {
    const Cx s0 = {a0.re + a1.re, a0.im + a1.im}, d0 = {a0.re - a1.re, a0.im - a1.im};
    const Cx s1 = {a2.re + a3.re, a2.im + a3.im}, d1 = {a2.re - a3.re, a2.im - a3.im};
    put(d, i0, {s0.re + s1.re, s0.im + s1.im});
    put(d, i0 + 2 * q, {s0.re - s1.re, s0.im - s1.im});
    put(d, i0 + q, {d0.re + d1.im, d0.im - d1.re});
    put(d, i0 + 3 * q, {d0.re - d1.im, d0.im + d1.re});
}

void kernel(double* d, int64_t n, const double* tw) {
    for (int64_t g = 0; g < n; g += 4) radix4(d, g, 1, at(d, g), at(d, g + 1), at(d, g + 2), at(d, g + 3));
    int order = 0;
    while ((int64_t(1) << order) < n) ++order;
    int64_t q = 4;
    if (order & 1) {
        const double c = tw[6 * (n / 8)], ms = tw[6 * (n / 8) + 1];  // cos pi/4, -sin pi/4
        for (int64_t g = 0; g < n; g += 8) {
            for (int j = 0; j < 4; ++j) {
                const Cx a = at(d, g + j), b = at(d, g + j + 4);
                Cx y;
                switch (j) {
                    case 0: y = b; break;
                    case 1: y = {b.re * c - b.im * ms, b.re * ms + b.im * c}; break;
                    case 2: y = {b.im, -b.re}; break;
                    default: y = {b.re * (-c) - b.im * ms, b.re * ms + b.im * (-c)}; break;
                }
                put(d, g + j, {a.re + y.re, a.im + y.im});
                put(d, g + j + 4, {a.re - y.re, a.im - y.im});
            }
        }
        q = 8;
    }
    for (; 4 * q <= n; q *= 4) {
        const int64_t stride = n / (4 * q);
        for (int64_t g = 0; g < n; g += 4 * q) {
            radix4(d, g, q, at(d, g), at(d, g + q), at(d, g + 2 * q), at(d, g + 3 * q));
            for (int64_t j = 1; j < q; ++j) {
                const double* f = tw + 6 * (j * stride);
                const int64_t k = g + j;
                radix4(d, k, q, at(d, k), mul(at(d, k + q), f + 2), mul(at(d, k + 2 * q), f),
                       mul(at(d, k + 3 * q), f + 4));
            }
        }
    }
}

}  // namespace
}  // namespace fftcolumn_f64_l0
}  // namespace tvx

extern "C" void dspFftSplitLargeKernelForward_f64_L0(double* data, int32_t n, const double* twiddles) {
    tvx::fftcolumn_f64_l0::kernel(data, n, twiddles);
}
