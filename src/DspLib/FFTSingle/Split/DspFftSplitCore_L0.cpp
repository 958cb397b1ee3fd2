// Level 0 of the split-complex FFT: bit reversal of a float plane by swap
// list, the in-cache radix kernel, the blocked radix-2 pass, the large-order
// driver and the transform entries.
#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplitInternal.h"

namespace tvx {
namespace fftsplit_l0 {
namespace {

constexpr int kLevel = 0;

// z = (re[k], im[k]) times the stored pair (c, s) = (cos t, -sin t):
// e^(-it) forward, e^(+it) inverse.
template <bool Inv>
inline void mulAt(float* re, float* im, int64_t k, float c, float s) {
    const float a = re[k], b = im[k];
    if (Inv) {
        re[k] = a * c + b * s;
        im[k] = b * c - a * s;
    } else {
        re[k] = a * c - b * s;
        im[k] = a * s + b * c;
    }
}

// The radix-4 butterfly on four points of the planes at i0..i3 (storage
// order: residues 0, 2, 1, 3), already twiddled.
template <bool Inv>
inline void butterfly(float* re, float* im, int64_t i0, int64_t i1, int64_t i2, int64_t i3) {
    const float ar = re[i0], ai = im[i0], br = re[i1], bi = im[i1];
    const float cr = re[i2], ci = im[i2], dr = re[i3], di = im[i3];
    const float s0r = ar + br, s0i = ai + bi, d0r = ar - br, d0i = ai - bi;
    const float s1r = cr + dr, s1i = ci + di, d1r = cr - dr, d1i = ci - di;
    // r = -i d1 forward, +i d1 inverse
    const float rr = Inv ? -d1i : d1i, ri = Inv ? d1r : -d1r;
    re[i0] = s0r + s1r;
    im[i0] = s0i + s1i;
    re[i2] = s0r - s1r;
    im[i2] = s0i - s1i;
    re[i1] = d0r + rr;
    im[i1] = d0i + ri;
    re[i3] = d0r - rr;
    im[i3] = d0i - ri;
}

// Radix-2 butterfly between k (top) and k + h (bottom) with twiddle (c, s),
// turned a further quarter (by -i forward, +i inverse) when quarter is set.
template <bool Inv>
inline void radix2At(float* re, float* im, int64_t k, int64_t h, float c, float s, bool quarter) {
    const float br = re[k + h], bi = im[k + h];
    float tr, ti;
    if (Inv) {
        tr = br * c + bi * s;
        ti = bi * c - br * s;
    } else {
        tr = br * c - bi * s;
        ti = br * s + bi * c;
    }
    if (quarter) {
        const float r = tr;
        tr = Inv ? -ti : ti;
        ti = Inv ? r : -r;
    }
    const float ar = re[k], ai = im[k];
    re[k] = ar + tr;
    im[k] = ai + ti;
    re[k + h] = ar - tr;
    im[k + h] = ai - ti;
}

template <bool Inv>
void radixKernel(float* re, float* im, int32_t n, const float* tw) {
    for (int64_t g = 0; g < n; g += 4) butterfly<Inv>(re, im, g, g + 1, g + 2, g + 3);
    int64_t q = 4;
    for (; 4 * q <= n; q *= 4) {
        const int64_t stride = n / (4 * q);
        for (int64_t g = 0; g < n; g += 4 * q) {
            butterfly<Inv>(re, im, g, g + q, g + 2 * q, g + 3 * q);
            for (int64_t j = 1; j < q; ++j) {
                const float* w = tw + 6 * (j * stride);
                const int64_t k = g + j;
                mulAt<Inv>(re, im, k + q, w[2], w[3]);
                mulAt<Inv>(re, im, k + 2 * q, w[0], w[1]);
                mulAt<Inv>(re, im, k + 3 * q, w[4], w[5]);
                butterfly<Inv>(re, im, k, k + q, k + 2 * q, k + 3 * q);
            }
        }
    }
    // Odd orders: the radix-4 stages reach n/2; one radix-2 stage joins the
    // two halves (q is now the span done).
    if (q < n) {
        const int64_t S = q;
        for (int64_t j = 0; j < S / 2; ++j) {
            const float* w = tw + 6 * j;
            radix2At<Inv>(re, im, j, S, w[0], w[1], false);
            radix2At<Inv>(re, im, j + S / 2, S, w[0], w[1], true);
        }
    }
}

template <bool Inv>
void blockPass(float* re, float* im, int64_t n, int64_t m, const float* table) {
    for (int64_t count = n / m; count >= 2; count /= 2, m *= 2) {
        const int64_t half = m / 2, stride = count / 2;
        for (int64_t g = 0; g < m / 256; ++g) {
            for (int64_t b0 = 0; b0 < n; b0 += 2 * m) {
                for (int64_t c = 128 * g; c < 128 * g + 128; ++c) {
                    const float* w = table + 2 * (c * stride);
                    radix2At<Inv>(re, im, b0 + c, m, w[0], w[1], false);
                }
                for (int64_t c = 128 * g; c < 128 * g + 128; ++c) {
                    const float* w = table + 2 * (c * stride);
                    radix2At<Inv>(re, im, b0 + c + half, m, w[0], w[1], true);
                }
            }
        }
    }
}

inline void scaleRows(const DspFftSplitSpec_f32* spec, bool inv, float* re, float* im, int64_t n) {
    if (inv ? spec->scaleInverse : spec->scaleForward) {
        dspMulConstInPlace_f32_L0(spec->scaleFactor, re, static_cast<int32_t>(n));
        dspMulConstInPlace_f32_L0(spec->scaleFactor, im, static_cast<int32_t>(n));
    }
}

// A transform of 2^11 or 2^12 points without a split: 1024-point kernels,
// each scaled, then the blocked pass.
template <bool Inv>
void noSplit(const DspFftSplitSpec_f32* spec, float* re, float* im, int64_t n) {
    for (int64_t b = 0; b < n; b += 1024) {
        radixKernel<Inv>(re + b, im + b, 1024, static_cast<const float*>(spec->twiddles));
        scaleRows(spec, Inv, re + b, im + b, 1024);
    }
    blockPass<Inv>(re, im, n, 1024, static_cast<const float*>(spec->baseTwiddles));
}

template <bool Inv>
void step(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order, int32_t depth, uint8_t* workBytes) {
    const DspFftSplitTable& table = kDspFftSplitTables[kDspFftPrecision_f32][0];
    const int32_t s = table.splitOrder[order], r = order - s;
    const int64_t M = int64_t(1) << s, R = int64_t(1) << r;
    for (int64_t row = 0; row < M; ++row) {
        float* pr = re + row * R;
        float* pi = im + row * R;
        if (r <= 10) {
            radixKernel<Inv>(pr, pi, static_cast<int32_t>(R), static_cast<const float*>(spec->twiddles));
            scaleRows(spec, Inv, pr, pi, R);
        } else if (table.splitOrder[r] != 0) {
            step<Inv>(spec, pr, pi, r, depth + 1, workBytes);
        } else {
            noSplit<Inv>(spec, pr, pi, R);
        }
    }
    float* work = reinterpret_cast<float*>(workBytes);
    const float* cursor = static_cast<const float*>(spec->depthTwiddles[depth]);
    const float* colTw = static_cast<const float*>(spec->depthColumnTwiddles[depth]);
    for (int64_t c0 = 0; c0 < R; c0 += 4) {
        for (int64_t a = 0; a < M; ++a) {
            for (int64_t q = 0; q < 4; ++q, cursor += 2) {
                const int64_t k = a * R + c0 + q;
                const float x = re[k], y = im[k], c = cursor[0], sn = cursor[1];
                float* out = work + 2 * M * q + 2 * a;
                if (Inv) {
                    out[0] = x * c + y * sn;
                    out[1] = y * c - x * sn;
                } else {
                    out[0] = x * c - y * sn;
                    out[1] = x * sn + y * c;
                }
            }
        }
        for (int64_t q = 0; q < 4; ++q) {
            if (Inv)
                dspFftRadix4Inverse_c32_L0(work + 2 * M * q, static_cast<int32_t>(M), colTw);
            else
                dspFftRadix4Forward_c32_L0(work + 2 * M * q, static_cast<int32_t>(M), colTw);
        }
        for (int64_t t = 0; t < M; ++t) {
            for (int64_t q = 0; q < 4; ++q) {
                const float* in = work + 2 * M * q + 2 * t;
                re[t * R + c0 + q] = in[0];
                im[t * R + c0 + q] = in[1];
            }
        }
    }
}

void reversePlane(const float* src, float* dst, int32_t n, const int32_t* list) {
    if (src == dst)
        dspFftBitRevInPlace_f32_L0(dst, n, list);
    else
        dspFftBitRevCopy_f32_L0(src, dst, n, list);
}

template <bool Inv>
void driver(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
            int32_t order, uint8_t* work) {
    const int32_t n = int32_t(1) << order;
    reversePlane(srcRe, dstRe, n, spec->bitRevList);
    reversePlane(srcIm, dstIm, n, spec->bitRevList);
    if (kDspFftSplitTables[kDspFftPrecision_f32][0].splitOrder[order] == 0)
        noSplit<Inv>(spec, dstRe, dstIm, n);
    else
        step<Inv>(spec, dstRe, dstIm, order, 0, work);
}

template <bool Inv>
void direct(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
            int32_t n, uint8_t*) {
    reversePlane(srcRe, dstRe, n, spec->bitRevList);
    reversePlane(srcIm, dstIm, n, spec->bitRevList);
    radixKernel<Inv>(dstRe, dstIm, n, static_cast<const float*>(spec->twiddles));
}

inline void scalePlane(float factor, float* data, int32_t n) { dspMulConstInPlace_f32_L0(factor, data, n); }

#include "DspLib/FFTSingle/Split/DspFftSplitEntry.inc"

}  // namespace
}  // namespace fftsplit_l0
}  // namespace tvx

using namespace tvx::fftsplit_l0;

extern "C" {

void dspFftBitRevCopy_f32_L0(const float* src, float* dst, int32_t n, const int32_t* list) {
    if (n < 8) {
        dst[0] = src[0];
        dst[n - 1] = src[n - 1];
        if (n > 2) {
            dst[2] = src[1];
            dst[1] = src[2];
        }
        return;
    }
    const int64_t h = n / 2;
    const int32_t* w = list;
    for (; w[0] > 0; w += 2) {
        const int64_t a = w[0] / 2, p = w[1] / 2;
        dst[p] = src[a];
        dst[p + 1] = src[h + a];
        dst[a] = src[p];
        dst[a + 1] = src[h + p];
        dst[h + p] = src[a + 1];
        dst[h + p + 1] = src[h + a + 1];
        dst[h + a] = src[p + 1];
        dst[h + a + 1] = src[h + p + 1];
    }
    do {
        const int64_t x = w[0] / 2;
        dst[x] = src[x];
        dst[x + 1] = src[h + x];
        dst[h + x] = src[x + 1];
        dst[h + x + 1] = src[h + x + 1];
        ++w;
    } while (w[0] > 0);
}

void dspFftBitRevInPlace_f32_L0(float* data, int32_t n, const int32_t* list) {
    if (n < 4) return;
    const int64_t h = n / 2;
    auto swap = [data](int64_t x, int64_t y) {
        const float t = data[x];
        data[x] = data[y];
        data[y] = t;
    };
    const int32_t* w = list;
    for (; w[0] > 0; w += 2) {
        const int64_t a = w[0] / 2, p = w[1] / 2;
        swap(a, p);
        swap(a + 1, h + p);
        swap(h + a, p + 1);
        swap(h + a + 1, h + p + 1);
    }
    do {
        const int64_t x = w[0] / 2;
        swap(x + 1, h + x);
        ++w;
    } while (w[0] > 0);
}

void dspFftSplitRadixForward_f32_L0(float* re, float* im, int32_t n, const float* twiddles) {
    radixKernel<false>(re, im, n, twiddles);
}
void dspFftSplitRadixInverse_f32_L0(float* re, float* im, int32_t n, const float* twiddles) {
    radixKernel<true>(re, im, n, twiddles);
}

void dspFftSplitBlockPassForward_f32_L0(float* re, float* im, int32_t n, int32_t m, const float* table, int32_t,
                                        int32_t) {
    blockPass<false>(re, im, n, m, table);
}
void dspFftSplitBlockPassInverse_f32_L0(float* re, float* im, int32_t n, int32_t m, const float* table, int32_t,
                                        int32_t) {
    blockPass<true>(re, im, n, m, table);
}

void dspFftSplitLargeForward_f32_L0(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm,
                                    float* dstRe, float* dstIm, int32_t order, uint8_t* work) {
    driver<false>(spec, srcRe, srcIm, dstRe, dstIm, order, work);
}
void dspFftSplitLargeInverse_f32_L0(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm,
                                    float* dstRe, float* dstIm, int32_t order, uint8_t* work) {
    driver<true>(spec, srcRe, srcIm, dstRe, dstIm, order, work);
}
void dspFftSplitLargeForwardStep_f32_L0(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order,
                                        int32_t depth, uint8_t* work) {
    step<false>(spec, re, im, order, depth, work);
}
void dspFftSplitLargeInverseStep_f32_L0(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order,
                                        int32_t depth, uint8_t* work) {
    step<true>(spec, re, im, order, depth, work);
}

DspStatus dspFftForwardSplit_f32_L0(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                    DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return transform<false>(srcRe, srcIm, dstRe, dstIm, spec, buffer);
}
DspStatus dspFftInverseSplit_f32_L0(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                    DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return transform<true>(srcRe, srcIm, dstRe, dstIm, spec, buffer);
}
DspStatus dspFftForwardSplitInPlace_f32_L0(float* re, float* im, DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return dspFftForwardSplit_f32_L0(re, im, re, im, spec, buffer);
}
DspStatus dspFftInverseSplitInPlace_f32_L0(float* re, float* im, DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return dspFftInverseSplit_f32_L0(re, im, re, im, spec, buffer);
}

}  // extern "C"
