// Level-0 complex engine on interleaved points: bit reversal by swap list,
// the in-cache radix-4 kernel, radix-2 passes and the cache-blocked driver.
#include <cstring>

#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/DspFftPlan.h"

namespace tvx {
namespace fftcomplex_l0 {
namespace {

// Computes power-of-two complex transforms: points are put into bit-reversed order, then
// butterflies run in place and leave natural order. radix4 handles the small sizes and is the leaf
// of everything larger. large bit-reverses once, then takes either blocksAndPasses (1024-point
// leaves joined by radix2Passes) or step (rows, then twiddled columns, recursing on long rows).
// Scaling is done at the leaves, so each point is scaled once. Inv conjugates the twiddles, which
// lets both directions read the same tables.
struct Cx {
    float re, im;
};

inline Cx load(const float* d, int64_t k) { return {d[2 * k], d[2 * k + 1]}; }
inline void put(float* d, int64_t k, Cx v) {
    d[2 * k] = v.re;
    d[2 * k + 1] = v.im;
}
inline Cx add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }

// a times the stored pair (c, s) = (cos t, -sin t): e^(-it) forward, e^(+it) inverse.
template <bool Inv>
inline Cx mul(Cx a, float c, float s) {
    // Multiplies by the conjugate of the stored pair. With a = (1, 0) and pair (0, -1) this gives
    // (0, 1), while the forward line gives (0, -1).
    if (Inv) return {a.re * c + a.im * s, a.im * c - a.re * s};
    return {a.re * c - a.im * s, a.re * s + a.im * c};
}
// -i a forward, +i a inverse.
template <bool Inv>
inline Cx quarter(Cx a) {
    if (Inv) return {-a.im, a.re};
    return {a.im, -a.re};
}

// Radix-4 butterfly on legs in the order of residues 0, 2, 1, 3 (a, b, c, d
// already twiddled): a+b+c+d, (a-b) -/+ i(c-d), (a+b)-(c+d), (a-b) +/- i(c-d).
template <bool Inv>
inline void butterfly(Cx& a, Cx& b, Cx& c, Cx& d) {
    // All sums are taken before a leg is overwritten. Forward with only c = 1: s1 = d1 = 1 and r =
    // -i, so a, b, c, d become 1, -i, -1, i.
    const Cx s0 = add(a, b), d0 = sub(a, b), s1 = add(c, d), d1 = sub(c, d);
    const Cx r = quarter<Inv>(d1);
    a = add(s0, s1);
    c = sub(s0, s1);
    const Cx x1 = add(d0, r), x3 = sub(d0, r);
    b = x1;
    d = x3;
}

// Grows finished transforms from 4 points to n. An odd order needs one radix-2 stage to 8 points
// first: n = 1024 runs L = 16, 64, 256, 1024, while n = 512 goes to 8 and then runs L = 32, 128,
// 512.
template <bool Inv>
void radix4(float* z, int32_t n, const float* tw) {
    if (n < 4) return;
    int order = 0;
    while ((1 << order) < n) ++order;
    for (int64_t g = 0; g < n; g += 4) {
        Cx a = load(z, g), b = load(z, g + 1), c = load(z, g + 2), d = load(z, g + 3);
        butterfly<Inv>(a, b, c, d);
        put(z, g, a);
        put(z, g + 1, b);
        put(z, g + 2, c);
        put(z, g + 3, d);
    }
    int64_t L = 16;
    if (order & 1) {
        if (n >= 8) {
            // Triple k holds the powers 1, 2 and 3 of w(k, n), so the first pair of triple n/8 is
            // the eighth root (cos 45, -sin 45) for any n.
            const float c = tw[6 * (n / 8)], s = tw[6 * (n / 8) + 1];
            for (int64_t g = 0; g < n; g += 8) {
                for (int j = 0; j < 4; ++j) {
                    const Cx e = load(z, g + j), o = load(z, g + j + 4);
                    Cx t;
                    // The four twiddles are the powers 0 to 3 of that root. Power 3 is (-cos 45,
                    // -sin 45), hence -c with s unchanged.
                    switch (j) {
                        case 0: t = o; break;
                        case 1: t = mul<Inv>(o, c, s); break;
                        case 2: t = quarter<Inv>(o); break;
                        default: t = mul<Inv>(o, -c, s); break;
                    }
                    put(z, g + j, add(e, t));
                    put(z, g + j + 4, sub(e, t));
                }
            }
        }
        L = 32;
    }
    for (; L <= n; L *= 4) {
        // The table is built for n, so a stage of length L steps through it by n/L. For n = 64 and
        // L = 16, j = 1 reads triple 4; the index stays below n/4.
        const int64_t q = L / 4, stride = n / L;
        for (int64_t g = 0; g < n; g += L) {
            float* blk = z + 2 * g;
            for (int64_t j = 0; j < q; ++j) {
                Cx a = load(blk, j), b = load(blk, j + q), c = load(blk, j + 2 * q), d = load(blk, j + 3 * q);
                if (j != 0) {
                    const float* w = tw + 6 * (j * stride);
                    // Bit-reversed order puts residue 2 in the second quarter and residue 1 in the
                    // third, so b takes the squared twiddle and c the plain one.
                    b = mul<Inv>(b, w[2], w[3]);
                    c = mul<Inv>(c, w[0], w[1]);
                    d = mul<Inv>(d, w[4], w[5]);
                }
                butterfly<Inv>(a, b, c, d);
                put(blk, j, a);
                put(blk, j + q, b);
                put(blk, j + 2 * q, c);
                put(blk, j + 3 * q, d);
            }
        }
    }
}

// Each pass joins neighbouring m-point transforms into 2m points. From m = 1024 to n = 16384, q
// runs 16, 8, 4, 2 and the table stride 8, 4, 2, 1. With n equal to m nothing happens.
template <bool Inv>
void radix2Passes(float* z, int64_t n, int64_t m, const float* table) {
    for (int64_t q = n / m; q >= 2; q /= 2, m *= 2) {
        const int64_t half = m / 2, stride = q / 2;
        // Offsets go in runs of 128, each run carried through all pairs before the next. m = 1024
        // gives 4 runs, covering half = 512; m must be a multiple of 256 or offsets are skipped.
        for (int64_t g = 0; g < m / 256; ++g) {
            for (int64_t pair = 0; pair < q / 2; ++pair) {
                float* A = z + 2 * (pair * 2 * m);
                float* B = A + 2 * m;
                for (int64_t p = 128 * g; p < 128 * g + 128; ++p) {
                    const float* w = table + 2 * (p * stride);
                    const Cx t = mul<Inv>(load(B, p), w[0], w[1]);
                    const Cx a = load(A, p);
                    put(A, p, add(a, t));
                    put(B, p, sub(a, t));
                    // Offset p + m/2 is a quarter turn further, so the same table pair serves both
                    // halves and n/4 pairs are enough.
                    const Cx t2 = quarter<Inv>(mul<Inv>(load(B, p + half), w[0], w[1]));
                    const Cx a2 = load(A, p + half);
                    put(A, p + half, add(a2, t2));
                    put(B, p + half, sub(a2, t2));
                }
            }
        }
    }
}

inline void scaleRun(const DspFftSpecHeader_f32* spec, bool inv, float* data, int64_t floats) {
    if (inv ? spec->scaleInverse : spec->scaleForward)
        dspMulConstInPlace_f32_L0(spec->scaleFactor, data, static_cast<int32_t>(floats));
}

// 1024-point blocks (last to first) of a chunk, scaled, then the passes.
template <bool Inv>
void blocksAndPasses(const DspFftSpecHeader_f32* spec, float* data, int64_t n) {
    // Needs n of at least 1024. For n = 65536 there are four chunks of 16 blocks, each joined to
    // 16384 points before the passes over the full length.
    const int64_t chunk = n < 16384 ? n : 16384;
    for (int64_t c0 = 0; c0 < n; c0 += chunk) {
        for (int64_t b = chunk - 1024; b >= 0; b -= 1024) {
            float* blk = data + 2 * (c0 + b);
            radix4<Inv>(blk, 1024, static_cast<const float*>(spec->twiddles));
            scaleRun(spec, Inv, blk, 2048);
        }
        radix2Passes<Inv>(data + 2 * c0, chunk, 1024, static_cast<const float*>(spec->baseTwiddles));
    }
    // This table is indexed for the full n, the one above for the chunk length. It is not read
    // when a single chunk covers n.
    if (n > chunk) radix2Passes<Inv>(data, n, chunk, static_cast<const float*>(spec->reserved72));
}

// Treats the bit-reversed data as M rows of R points, since each row is already the bit-reversed
// input of a sub-transform. Rows are finished first, so nested calls can share work with the
// column phase, which needs 8M floats.
template <bool Inv>
void step(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth, float* work) {
    const DspFftSplitTable& table = kDspFftSplitTables[kDspFftPrecision_f32][0];
    const int32_t s = table.splitOrder[c], r = c - s;
    const int64_t M = int64_t(1) << s, R = int64_t(1) << r;
    for (int64_t row = 0; row < M; ++row) {
        float* p = data + 2 * row * R;
        if (r <= 10) {
            radix4<Inv>(p, static_cast<int32_t>(R), static_cast<const float*>(spec->twiddles));
            scaleRun(spec, Inv, p, 2 * R);
        } else if (table.splitOrder[r] != 0) {
            step<Inv>(spec, p, r, depth + 1, work);
        } else {
            blocksAndPasses<Inv>(spec, p, R);
        }
    }
    // The cursor is never repositioned: one pair is consumed per point, by group of four columns,
    // then row, then column. Changing the loop order would pair points with the wrong twiddles.
    const float* cursor = static_cast<const float*>(spec->depthTwiddles[depth]);
    const float* colTw = static_cast<const float*>(spec->depthColumnTwiddles[depth]);
    // Four columns are gathered at once, so R must be a multiple of 4. Taking rows in order a
    // gives radix4 its bit-reversed input, and its natural-order output goes back to rows t.
    for (int64_t c0 = 0; c0 < R; c0 += 4) {
        for (int64_t a = 0; a < M; ++a) {
            for (int q = 0; q < 4; ++q, cursor += 2)
                put(work + 2 * M * q, a, mul<Inv>(load(data, a * R + c0 + q), cursor[0], cursor[1]));
        }
        for (int q = 0; q < 4; ++q) radix4<Inv>(work + 2 * M * q, static_cast<int32_t>(M), colTw);
        for (int64_t t = 0; t < M; ++t)
            for (int q = 0; q < 4; ++q) put(data, t * R + c0 + q, load(work + 2 * M * q, t));
    }
}

template <bool Inv>
void large(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c, float* work) {
    const int64_t n = int64_t(1) << c;
    // The copy form cannot run in place: it writes element b before reading it as a source.
    if (src != dst)
        dspFftBitRevCopy_c32_L0(src, dst, static_cast<int32_t>(n), spec->bitRevList);
    else
        dspFftBitRevInPlace_c32_L0(dst, static_cast<int32_t>(n), spec->bitRevList);
    if (kDspFftSplitTables[kDspFftPrecision_f32][0].splitOrder[c] != 0)
        step<Inv>(spec, dst, c, 0, work);
    else
        blocksAndPasses<Inv>(spec, dst, n);
}

}  // namespace
}  // namespace fftcomplex_l0
}  // namespace tvx

using namespace tvx::fftcomplex_l0;

extern "C" {

void dspFftBitRevCopy_c32_L0(const float* srcF, float* dstF, int32_t n, const int32_t* list) {
    // Elements move as whole complex pairs (8 bytes). The buffers are only
    // float-aligned, so each pair is copied with memcpy rather than through a
    // 64-bit pointer; the bits move unchanged either way.
    auto move = [srcF, dstF](int64_t to, int64_t from) {
        std::memcpy(dstF + 2 * to, srcF + 2 * from, 2 * sizeof(float));
    };
    // These sizes don't read the list. n = 4 only exchanges elements 1 and 2; n must be at least
    // 1.
    if (n < 8) {
        move(0, 0);
        move(n - 1, n - 1);
        if (n > 2) {
            move(1, 2);
            move(2, 1);
        }
        return;
    }
    const int64_t h = n / 2;
    const int32_t* w = list;
    // Entries are doubled even indices. Setting the low bit of a sets the top bit of its reversal,
    // so one entry pair settles eight elements. For n = 16, entries 4, 8 mean a = 2, b = 4, and
    // element 10 goes to 5.
    for (; w[0] / 2 > 0; w += 2) {
        const int64_t a = w[0] / 2, b = w[1] / 2;
        move(b, a);
        move(b + 1, h + a);
        move(h + b, a + 1);
        move(h + b + 1, h + a + 1);
        move(a, b);
        move(a + 1, h + b);
        move(h + a, b + 1);
        move(h + a + 1, h + b + 1);
    }
    // The zero that ends the pairs is also the first self-reversed index, so the body must run
    // before the test. For n = 8 the list 0, 4, 0 handles a = 0 and a = 2.
    do {
        const int64_t a = w[0] / 2;
        move(a, a);
        move(a + 1, h + a);
        move(h + a, a + 1);
        move(h + a + 1, h + a + 1);
        ++w;
    } while (w[0] / 2 > 0);
}

void dspFftBitRevInPlace_c32_L0(float* dataF, int32_t n, const int32_t* list) {
    // One or two elements are already in order. Unlike the copy form, n = 4 does read the list
    // here.
    if (n < 4) return;
    uint64_t* d = reinterpret_cast<uint64_t*>(dataF);
    const int64_t h = n / 2;
    auto swap = [d](int64_t x, int64_t y) {
        const uint64_t t = d[x];
        d[x] = d[y];
        d[y] = t;
    };
    const int32_t* w = list;
    for (; w[0] / 2 > 0; w += 2) {
        const int64_t a = w[0] / 2, b = w[1] / 2;
        swap(a, b);
        swap(a + 1, h + b);
        swap(h + a, b + 1);
        swap(h + a + 1, h + b + 1);
    }
    do {
        const int64_t a = w[0] / 2;
        swap(a + 1, h + a);
        ++w;
    } while (w[0] / 2 > 0);
}

void dspFftRadix4Forward_c32_L0(float* data, int32_t n, const float* twiddles) { radix4<false>(data, n, twiddles); }
void dspFftRadix4Inverse_c32_L0(float* data, int32_t n, const float* twiddles) { radix4<true>(data, n, twiddles); }

void dspFftRadix2PassesForward_c32_L0(float* data, int32_t n, int32_t m, const float* table, int32_t, int32_t) {
    radix2Passes<false>(data, n, m, table);
}
void dspFftRadix2PassesInverse_c32_L0(float* data, int32_t n, int32_t m, const float* table, int32_t, int32_t) {
    radix2Passes<true>(data, n, m, table);
}

void dspFftLargeForward_c32_L0(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c,
                               float* work) {
    large<false>(spec, src, dst, c, work);
}
void dspFftLargeInverse_c32_L0(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c,
                               float* work) {
    large<true>(spec, src, dst, c, work);
}
// Expects data already bit-reversed. depth selects the twiddle tables, 0 being the outermost
// split.
void dspFftLargeForwardStep_c32_L0(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth,
                                   float* work) {
    step<false>(spec, data, c, depth, work);
}
void dspFftLargeInverseStep_c32_L0(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth,
                                   float* work) {
    step<true>(spec, data, c, depth, work);
}

}  // extern "C"
