// Stage arithmetic of the radix-8 kernels on split planes and on interleaved
// points and of the column passes, for the levels from 1 up. The includer
// names its level's namespace in TVX_FFT_STAGES_NS (tvx::fft_l1 by default);
// everything here has internal linkage, so each level compiles its own copy.
//
// Working layout (block-split): points in groups of four, each group stored
// as its four real parts followed by its four imaginary parts, so the group of
// point p (p a multiple of 4) starts at float 2p.
#pragma once

#ifndef TVX_FFT_STAGES_NS
#define TVX_FFT_STAGES_NS fft_l1
#endif

#include <pmmintrin.h>

#include <cstdint>

#ifndef TVX_FFT_STAGE_INLINE
#define TVX_FFT_STAGE_INLINE inline __attribute__((always_inline))
#endif

namespace tvx {
namespace TVX_FFT_STAGES_NS {
namespace {

struct V {
    __m128 re, im;
};

TVX_FFT_STAGE_INLINE V vadd(V a, V b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
TVX_FFT_STAGE_INLINE V vsub(V a, V b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }

// a times the stored twiddle (c, s) = (cos t, -sin t); inverse: the conjugate.
template <bool Inv>
TVX_FFT_STAGE_INLINE V vmul(V a, __m128 c, __m128 s) {
    if (Inv)
        return {_mm_add_ps(_mm_mul_ps(a.re, c), _mm_mul_ps(a.im, s)),
                _mm_sub_ps(_mm_mul_ps(a.im, c), _mm_mul_ps(a.re, s))};
    return {_mm_sub_ps(_mm_mul_ps(a.re, c), _mm_mul_ps(a.im, s)),
            _mm_add_ps(_mm_mul_ps(a.re, s), _mm_mul_ps(a.im, c))};
}

TVX_FFT_STAGE_INLINE __m128 vneg(__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); }

// -i a forward, +i a inverse (an exchange and one sign change).
template <bool Inv>
TVX_FFT_STAGE_INLINE V vquarter(V a) {
    if (Inv) return {vneg(a.im), a.re};
    return {a.im, vneg(a.re)};
}

TVX_FFT_STAGE_INLINE V vload(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
TVX_FFT_STAGE_INLINE void vstore(float* p, V v) {
    _mm_store_ps(p, v.re);
    _mm_store_ps(p + 4, v.im);
}

// 4-point DFT of u0..u3 given in natural residue order, in place.
template <bool Inv>
TVX_FFT_STAGE_INLINE void dft4(V* u) {
    const V s0 = vadd(u[0], u[2]), d0 = vsub(u[0], u[2]);
    const V s1 = vadd(u[1], u[3]), d1 = vquarter<Inv>(vsub(u[1], u[3]));
    u[0] = vadd(s0, s1);
    u[2] = vsub(s0, s1);
    u[1] = vadd(d0, d1);
    u[3] = vsub(d0, d1);
}

// 8-point DFT of u0..u7 in natural residue order, in place; c is the
// 45-degree constant (its rounding differs between the kernels and the
// column passes).
template <bool Inv>
TVX_FFT_STAGE_INLINE void dft8(V* u, __m128 c) {
    V s[4], d[4];
    #pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        s[k] = vadd(u[k], u[k + 4]);
        d[k] = vsub(u[k], u[k + 4]);
    }
    dft4<Inv>(s);
    const V id2 = vquarter<Inv>(d[2]), id3 = vquarter<Inv>(d[3]);
    const V p = vadd(d[0], id2), pp = vsub(d[0], id2);
    const V z = vadd(d[1], id3), zz = vsub(d[1], id3);
    const __m128 nc = vneg(c);
    V r, rr;
    if (Inv) {
        r = {_mm_mul_ps(_mm_sub_ps(z.re, z.im), c), _mm_mul_ps(_mm_add_ps(z.re, z.im), c)};
        rr = {_mm_mul_ps(_mm_add_ps(zz.re, zz.im), nc), _mm_mul_ps(_mm_sub_ps(zz.re, zz.im), c)};
    } else {
        r = {_mm_mul_ps(_mm_add_ps(z.re, z.im), c), _mm_mul_ps(_mm_sub_ps(z.im, z.re), c)};
        rr = {_mm_mul_ps(_mm_sub_ps(zz.im, zz.re), c), _mm_mul_ps(_mm_add_ps(zz.re, zz.im), nc)};
    }
    u[0] = s[0];
    u[2] = s[1];
    u[4] = s[2];
    u[6] = s[3];
    u[1] = vadd(p, r);
    u[5] = vsub(p, r);
    u[3] = vadd(pp, rr);
    u[7] = vsub(pp, rr);
}

constexpr int kRev4[4] = {0, 2, 1, 3};
constexpr int kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Sink of a stage's outputs: where output point k (a multiple of 4, group
// relative index already added) goes.
struct ToWork {
    float* base;
    TVX_FFT_STAGE_INLINE void put(int64_t p, V v) const { vstore(base + 2 * p, v); }
};
struct ToPlanes {
    float* re;
    float* im;
    TVX_FFT_STAGE_INLINE void put(int64_t p, V v) const {
        _mm_storeu_ps(re + p, v.re);
        _mm_storeu_ps(im + p, v.im);
    }
};
struct ToBlockSplit {
    float* base;
    TVX_FFT_STAGE_INLINE void put(int64_t p, V v) const {
        _mm_storeu_ps(base + 2 * p, v.re);
        _mm_storeu_ps(base + 2 * p + 4, v.im);
    }
};
struct ToInterleaved {
    float* dst;
    TVX_FFT_STAGE_INLINE void put(int64_t p, V v) const {
        _mm_storeu_ps(dst + 2 * p, _mm_unpacklo_ps(v.re, v.im));
        _mm_storeu_ps(dst + 2 * p + 4, _mm_unpackhi_ps(v.re, v.im));
    }
};

// One decimation-in-time stage of radix R and span S over n points in the
// block-split buffer `buf`: groups of R S points; leg k of position j is the
// point at rev_R(k) S + j times the twiddle of leg k read from tw (per four
// positions, legs 1..R-1, four cosines then four negated sines; the read
// restarts for every group). Output q of position j goes to q S + j through out.
template <bool Inv, int R, typename Out>
TVX_FFT_STAGE_INLINE void stage(const float* buf, int64_t n, int64_t S, const float* tw, __m128 c45, const Out& out) {
    const int* rev = R == 4 ? kRev4 : kRev8;
    for (int64_t g0 = 0; g0 < n; g0 += R * S) {
        const float* t = tw;
        for (int64_t j = 0; j < S; j += 4, t += 8 * (R - 1)) {
            V u[R];
            u[0] = vload(buf + 2 * (g0 + j));
            #pragma GCC unroll 8
            for (int k = 1; k < R; ++k) {
                const V a = vload(buf + 2 * (g0 + rev[k] * S + j));
                u[k] = vmul<Inv>(a, _mm_load_ps(t + 8 * (k - 1)), _mm_load_ps(t + 8 * (k - 1) + 4));
            }
            if (R == 4)
                dft4<Inv>(u);
            else
                dft8<Inv>(u, c45);
            #pragma GCC unroll 8
            for (int q = 0; q < R; ++q) out.put(g0 + q * S + j, u[q]);
        }
    }
}

// Radix-4 butterfly without twiddles on the four points at p0..p3 (natural
// residue order u0..u3 = 0, 1, 2, 3) given as scalars; writes one group.
template <bool Inv>
TVX_FFT_STAGE_INLINE void firstGroup(const float* xr, const float* xi, float* group) {
    // xr, xi: the four inputs in natural residue order
    const float s0r = xr[0] + xr[2], s0i = xi[0] + xi[2], d0r = xr[0] - xr[2], d0i = xi[0] - xi[2];
    const float s1r = xr[1] + xr[3], s1i = xi[1] + xi[3], e1r = xr[1] - xr[3], e1i = xi[1] - xi[3];
    const float qr = Inv ? -e1i : e1i, qi = Inv ? e1r : -e1r;
    group[0] = s0r + s1r;
    group[4] = s0i + s1i;
    group[1] = d0r + qr;
    group[5] = d0i + qi;
    group[2] = s0r - s1r;
    group[6] = s0i - s1i;
    group[3] = d0r - qr;
    group[7] = d0i - qi;
}

TVX_FFT_STAGE_INLINE void transpose(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// First stage of the whole kernels fused with the reordering: the 4-point
// DFT of x[s + k n/4] (k = 0..3) for s = rev_(m-2)(j) goes to group j.
// Load(k, r) returns the V of points r..r+3 of quarter k (four lanes l:
// the inputs x[r + l + k n/4]). The group index of lane l is
// g + rev_2(l) n/16 for g < n/16 with r = 2 table[4g].
template <bool Inv, typename Load>
TVX_FFT_STAGE_INLINE void firstStageWhole(int64_t n, const int32_t* table, float* buf, const Load& load) {
    const int64_t step = n / 16;
    for (int64_t g = 0; g < step; ++g) {
        const int64_t r = g == 0 ? 0 : 2 * int64_t(table[4 * g]);
        V u[4];
        #pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) u[k] = load(k, r);
        dft4<Inv>(u);
        transpose(u[0].re, u[1].re, u[2].re, u[3].re);
        transpose(u[0].im, u[1].im, u[2].im, u[3].im);
        for (int l = 0; l < 4; ++l) vstore(buf + 8 * (g + kRev4[l] * step), u[l]);
    }
}

// Four interleaved points r..r+3 of quarter k as one V.
struct InterleavedQuarters {
    const float* src;
    int64_t quarter;
    TVX_FFT_STAGE_INLINE V operator()(int k, int64_t r) const {
        const float* p = src + 2 * (r + k * quarter);
        const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
        return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
    }
};

// The 8-point transform of the whole kernel: E, O the 4-point DFTs of the
// even and odd points, X_q = E_q + w_q O_q, X_(q+4) = E_q - w_q O_q.
template <bool Inv>
TVX_FFT_STAGE_INLINE void eightPoints(const float* src, float* dst) {
    const float h = 0.70710683f;  // 0x3F3504F4
    float er[4], ei[4], orr[4], oi[4];
    for (int parity = 0; parity < 2; ++parity) {
        float xr[4], xi[4];
        #pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) {
            xr[k] = src[2 * (2 * k + parity)];
            xi[k] = src[2 * (2 * k + parity) + 1];
        }
        float g[8];
        firstGroup<Inv>(xr, xi, g);
        for (int q = 0; q < 4; ++q) {
            (parity ? orr : er)[q] = g[q];
            (parity ? oi : ei)[q] = g[q + 4];
        }
    }
    // w_q = (cos, -/+ sin) of 2 pi q / 8
    const float wc[4] = {1.0f, h, 0.0f, -h};
    const float ws[4] = {0.0f, -h, -1.0f, -h};
    float out[16];
    for (int q = 0; q < 4; ++q) {
        const float c = wc[q], s = Inv ? -ws[q] : ws[q];
        const float tr = orr[q] * c - oi[q] * s, ti = orr[q] * s + oi[q] * c;
        out[2 * q] = er[q] + tr;
        out[2 * q + 1] = ei[q] + ti;
        out[2 * (q + 4)] = er[q] - tr;
        out[2 * (q + 4) + 1] = ei[q] - ti;
    }
    for (int i = 0; i < 16; ++i) dst[i] = out[i];
}

// The stages after the first, as the level-1 stage plan lays them out (the
// same plan the level-1 twiddle builder follows). The last stage writes
// through `last`; the others work in place in buf.
struct Plan {
    int count;
    int radix[16];
};

template <bool Inv, typename Out>
TVX_FFT_STAGE_INLINE void laterStages(float* buf, int64_t n, const Plan& plan, const float* tw, const Out& last) {
    const __m128 h = _mm_castsi128_ps(_mm_set1_epi32(0x3F3504F4));
    int64_t S = 4;
    for (int s = 0; s < plan.count; ++s) {
        const int R = plan.radix[s];
        const bool isLast = s + 1 == plan.count;
        if (R == 4) {
            if (isLast)
                stage<Inv, 4>(buf, n, S, tw, h, last);
            else
                stage<Inv, 4>(buf, n, S, tw, h, ToWork{buf});
        } else {
            if (isLast)
                stage<Inv, 8>(buf, n, S, tw, h, last);
            else
                stage<Inv, 8>(buf, n, S, tw, h, ToWork{buf});
        }
        tw += 2 * (R - 1) * S;
        S *= R;
    }
}

}  // namespace
}  // namespace TVX_FFT_STAGES_NS
}  // namespace tvx
