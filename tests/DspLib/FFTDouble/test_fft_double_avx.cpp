// Levels 5 and 6 against a plain scalar model of their arithmetic (the same
// pairing and order of additions, fused multiply-adds exactly where level 6
// fuses), compared bit for bit; their leaf kernels against FFTW and the
// in-cache kernels; values the transforms fix exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;

namespace {

// Recomputes the split-complex transforms in scalar code and checks the library's level 5 and 6
// results against it bit for bit. CodeletModel covers orders 0 to 6 from natural-order input with
// its own cosine table; KernelModel covers orders 7 to 17 from bit-reversed input and reads its
// factors from the library's spec, so that comparison checks the arithmetic rather than the table.
// Each test sets the level with LevelScope before it creates a Spec, and the Spec is destroyed
// while that level still holds. Further tests compare with FFTW, with inputs whose transforms are
// known exactly, and the inverse with the forward direction.
struct C {
    double re, im;
};
C operator+(C a, C b) { return {a.re + b.re, a.im + b.im}; }
C operator-(C a, C b) { return {a.re - b.re, a.im - b.im}; }
// Multiplying by i only swaps the parts and flips a sign, so it is folded into the addition and
// adds no rounding: a = (1, 2), b = (3, 4) gives (5, -1).
C subI(C a, C b) { return {a.re + b.im, a.im - b.re}; }  // a - i b
C addI(C a, C b) { return {a.re - b.im, a.im + b.re}; }  // a + i b
C scaled(double k, C a) { return {k * a.re, k * a.im}; }

// cos(pi j / 32), j = 0..16: the nearest doubles, with j = 13 and 14 one unit
// in the last place lower.
std::vector<double> cosineTable() {
    std::vector<double> k(17);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int j = 0; j <= 16; ++j) k[j] = static_cast<double>(std::cos(pi * j / 32));
    // The computed cosine of a quarter turn is a tiny nonzero number, as pi itself is rounded; the
    // table needs an exact zero.
    k[16] = 0.0;
    k[13] = std::nextafter(k[13], 0.0);
    k[14] = std::nextafter(k[14], 0.0);
    return k;
}
const std::vector<double> kK = cosineTable();
// Folds any j, negative ones too, onto the quarter turn in kK; 64 steps make a full turn. For
// example j = 40 gives -kK[8], and j = -8 becomes 56 and gives kK[8].
double cosPi32(int j) {
    j = ((j % 64) + 64) % 64;
    return j <= 16 ? kK[j] : j <= 32 ? -kK[32 - j] : j <= 48 ? -kK[j - 32] : kK[64 - j];
}

// ---- Codelet model -------------------------------------------------------

struct CodeletModel {
    bool fused;

    C twiddle(C z, double wr, double wi) const {
        // The product with wi is rounded first and the one with wr is exact inside the fma.
        // KernelModel::product does it the other way round, so the two cannot be exchanged.
        if (fused) return {std::fma(z.re, wr, -(z.im * wi)), std::fma(z.im, wr, z.re * wi)};
        return {z.re * wr - z.im * wi, z.im * wr + z.re * wi};
    }
    // Works in place, with natural order in and out.
    void dft4(C* y) const {
        const C a0 = y[0] + y[2], b0 = y[0] - y[2], a1 = y[1] + y[3], b1 = y[1] - y[3];
        y[0] = a0 + a1;
        y[2] = a0 - a1;
        y[1] = subI(b0, b1);
        y[3] = addI(b0, b1);
    }
    void dft4Scaled(C* y, double s) const {
        const C a0 = y[0] + y[2], b0 = y[0] - y[2], a1 = y[1] + y[3], b1 = y[1] - y[3];
        if (!fused) {
            // Without fusing, the four intermediate values are scaled before the last additions,
            // so each product is rounded on its own.
            const C A0 = scaled(s, a0), B0 = scaled(s, b0), A1 = scaled(s, a1), B1 = scaled(s, b1);
            y[0] = A0 + A1;
            y[2] = A0 - A1;
            y[1] = subI(B0, B1);
            y[3] = addI(B0, B1);
            return;
        }
        // With fusing, only the terms from y[1] and y[3] are rounded after scaling; the others are
        // multiplied inside the fma. With s = 1.0 both forms reduce to the plain dft4.
        const C A1 = scaled(s, a1), B1 = scaled(s, b1);
        y[0] = {std::fma(s, a0.re, A1.re), std::fma(s, a0.im, A1.im)};
        y[2] = {std::fma(s, a0.re, -A1.re), std::fma(s, a0.im, -A1.im)};
        y[1] = {std::fma(s, b0.re, B1.im), std::fma(s, b0.im, -B1.re)};
        y[3] = {std::fma(s, b0.re, -B1.im), std::fma(s, b0.im, B1.re)};
    }
    void dft8(C* y) const {
        C a[4], b[4];
        for (int j = 0; j < 4; ++j) {
            a[j] = y[j] + y[j + 4];
            b[j] = y[j] - y[j + 4];
        }
        // The sums a give the even outputs through a 4-point transform, the differences b the odd
        // ones.
        const C c0 = a[0] + a[2], c2 = a[0] - a[2], c1 = a[1] + a[3], c3 = a[1] - a[3];
        y[0] = c0 + c1;
        y[4] = c0 - c1;
        y[2] = subI(c2, c3);
        y[6] = addI(c2, c3);
        const double k8 = kK[8];
        const C u = scaled(k8, b[1]);
        C p, m;
        if (fused) {
            // p and m are k8 * (b[1] - b[3]) and k8 * (b[1] + b[3]). In the fused form only the
            // product with b[1] is rounded before the addition.
            p = {std::fma(-k8, b[3].re, u.re), std::fma(-k8, b[3].im, u.im)};
            m = {std::fma(k8, b[3].re, u.re), std::fma(k8, b[3].im, u.im)};
        } else {
            const C v = scaled(k8, b[3]);
            p = u - v;
            m = u + v;
        }
        const C g0 = b[0] + p, g1 = b[0] - p, g2 = b[2] + m, g3 = b[2] - m;
        y[1] = subI(g0, g2);
        y[7] = addI(g0, g2);
        y[5] = subI(g1, g3);
        y[3] = addI(g1, g3);
    }
    // n must be 4 or 8; any other value would run dft8.
    void dft(C* y, int n) const { n == 4 ? dft4(y) : dft8(y); }

    // Forward transform of 2^order points; scale < 0 means the plain codelet.
    std::vector<C> run(const std::vector<C>& x, int order, double scale) const {
        const int N = 1 << order;
        const bool sc = scale >= 0;
        std::vector<C> X(N);
        if (order == 0) {
            X[0] = sc ? scaled(scale, x[0]) : x[0];
        } else if (order == 1) {
            X[0] = x[0] + x[1];
            X[1] = x[0] - x[1];
            // Here the scale is applied after the butterfly, whereas order 2 applies it inside
            // dft4Scaled.
            if (sc) X = {scaled(scale, X[0]), scaled(scale, X[1])};
        } else if (order == 2) {
            X = x;
            sc ? dft4Scaled(X.data(), scale) : dft4(X.data());
        } else if (order == 3) {
            // Order 3 is built from two 4-point transforms over the even and odd points, not from
            // dft8, whose additions come in another order.
            C e[4] = {x[0], x[2], x[4], x[6]}, o[4] = {x[1], x[3], x[5], x[7]};
            dft4(e);
            dft4(o);
            o[1] = twiddle(o[1], kK[8], -kK[8]);
            // A multiplication by -i done with the full twiddle arithmetic, which matters for
            // signed zeros: z = (1, -0.0) gives a real part of +0.0, where a plain swap would give
            // -0.0.
            o[2] = twiddle(o[2], 0.0, -1.0);
            o[3] = twiddle(o[3], -kK[8], -kK[8]);
            for (int q = 0; q < 4; ++q) {
                X[q] = e[q] + o[q];
                X[q + 4] = e[q] - o[q];
            }
            if (sc)
                for (C& v : X) v = scaled(scale, v);
        } else {
            // Splits N into P * Q: 4 * 4 for order 4, 4 * 8 for order 5 and 8 * 8 for order 6.
            // First come Q transforms of P points, then P transforms of Q points.
            const int P = order == 6 ? 8 : 4, Q = order == 4 ? 4 : 8;
            std::vector<C> Z(N);  // Z_r[q] at r * P + q
            for (int r = 0; r < Q; ++r) {
                C y[8];
                for (int j = 0; j < P; ++j) y[j] = x[r + Q * j];
                // Order 4 scales in its first pass, orders 5 and 6 on the final outputs; the place
                // decides the rounding.
                if (sc && order == 4)
                    dft4Scaled(y, scale);
                else
                    dft(y, P);
                for (int q = 0; q < P; ++q) {
                    // The angle 2 pi r q / N in steps of pi / 32. For order 5, r = 3 and q = 2, j
                    // is 2 * 6 = 12, or 67.5 degrees, and cosPi32(16 - j) is its sine.
                    const int j = (64 / N) * r * q;
                    // When r or q is 0 the factor is 1, and the value is taken over without a
                    // multiplication.
                    Z[r * P + q] = (r && q) ? twiddle(y[q], cosPi32(j), -cosPi32(16 - j)) : y[q];
                }
            }
            for (int q = 0; q < P; ++q) {
                C y[8];
                for (int r = 0; r < Q; ++r) y[r] = Z[r * P + q];
                dft(y, Q);
                for (int p = 0; p < Q; ++p) X[q + P * p] = (sc && order != 4) ? scaled(scale, y[p]) : y[p];
            }
        }
        return X;
    }
};

// ---- In-cache and leaf kernel model -------------------------------------

// Radices of the twiddled stages, in the order they run.
std::vector<int> stageRadices(int order) {
    // Together with the first pass of KernelModel::run the radices must multiply to 2^order: order
    // 11 starts with 4, and 4 * 8 * 4 * 4 * 4 = 2048. The default branch serves order 17 only, so
    // other orders must not be passed.
    switch (order) {
        case 7: return {4, 4};
        case 8: return {8, 4};
        case 9: return {8, 8};
        case 10: return {8, 4, 4};
        case 11: return {8, 4, 4, 4};
        case 12: return {4, 4, 4, 4, 4};
        case 13: return {8, 8, 8, 4};
        case 14: return {4, 4, 4, 4, 4, 4};
        case 15: return {8, 8, 4, 8, 4};
        case 16: return {4, 4, 4, 4, 4, 4, 4};
        default: return {8, 8, 4, 8, 4, 4};
    }
}

struct KernelModel {
    // Affects only product(); the butterflies below are computed alike for both levels.
    bool fused;
    // One step below the nearest double to cos(pi / 4), while the codelets use the nearest one,
    // kK[8].
    const double c8 = std::nextafter(0.7071067811865476, 0.0);

    C product(C x, double wr, double wi) const {
        // Here the product with wr is rounded first and the one with wi stays exact inside the
        // fma.
        if (fused) return {std::fma(-wi, x.im, wr * x.re), std::fma(wi, x.re, wr * x.im)};
        return {wr * x.re - x.im * wi, wr * x.im + wi * x.re};
    }
    static void bfly4(const C* P, C* X) {
        const C s = P[1] + P[3], d = P[1] - P[3], e = P[0] + P[2], f = P[0] - P[2];
        X[0] = e + s;
        X[1] = subI(f, d);
        X[2] = e - s;
        X[3] = addI(f, d);
    }
    void bfly8(const C* P, C* X) const {
        const C e0 = P[0] + P[4], e1 = P[0] - P[4], f0 = P[2] + P[6], f1 = P[2] - P[6];
        const C g0 = P[1] + P[5], g1 = P[1] - P[5], h0 = P[3] + P[7], h1 = P[3] - P[7];
        const C E = e0 + f0, F = e0 - f0, G = g0 + h0, H = g0 - h0;
        X[0] = E + G;
        X[4] = E - G;
        X[2] = subI(F, H);
        X[6] = addI(F, H);
        const C u = subI(e1, f1), v = addI(e1, f1), z1 = subI(g1, h1), z2 = addI(g1, h1);
        // Each part is multiplied by c8 before the parts are added, whereas dft8 combines b[1] and
        // b[3] with the constant in another order, so the last bits can differ.
        const double t1 = c8 * z1.re, t2 = c8 * z1.im, t3 = -c8 * z2.re, t4 = -c8 * z2.im;
        const C w1 = {t1 + t2, t2 - t1}, w3 = {t3 - t4, t3 + t4};
        X[1] = u + w1;
        X[5] = u - w1;
        X[3] = v + w3;
        X[7] = v - w3;
    }

    // Forward DFT of points held in bit-reversed order, natural order out.
    std::vector<C> run(std::vector<C> y, int order, const double* tw) const {
        static const int rev4[4] = {0, 2, 1, 3}, rev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        const int64_t N = int64_t(1) << order;
        // The first pass needs no twiddle factors. Its radix is 8 up to order 10 and 4 from order
        // 11 on, which stageRadices relies on.
        const int first = order <= 10 ? 8 : 4;
        for (int64_t g = 0; g < N; g += first) {
            C P[8], X[8];
            // The points arrive in bit-reversed order, so position t of a group holds input rev(t)
            // of the butterfly: in a group of four, position 1 goes to P[2].
            for (int t = 0; t < first; ++t) P[first == 4 ? rev4[t] : rev8[t]] = y[g + t];
            first == 4 ? bfly4(P, X) : bfly8(P, X);
            for (int m = 0; m < first; ++m) y[g + m] = X[m];
        }
        // S is the length of the transforms finished so far; each stage joins r of them into one
        // of length r * S.
        int64_t S = first;
        for (int r : stageRadices(order)) {
            for (int64_t g = 0; g < N; g += r * S) {
                for (int64_t k = 0; k < S; ++k) {
                    // Four neighbouring k share a record with four real and four imaginary parts
                    // for each q from 1 to r - 1. For r = 4, k = 5 and q = 2 the record starts at
                    // 24, the real part is at 33 and the imaginary part at 37.
                    const double* rec = tw + (k / 4) * 8 * (r - 1);
                    C P[8], X[8];
                    for (int t = 0; t < r; ++t) {
                        const int q = r == 4 ? rev4[t] : rev8[t];
                        const C x = y[g + t * S + k];
                        // Input 0 has the factor 1, which the table does not store, so it is not
                        // multiplied.
                        P[q] = q ? product(x, rec[8 * (q - 1) + k % 4], rec[8 * (q - 1) + 4 + k % 4]) : x;
                    }
                    r == 4 ? bfly4(P, X) : bfly8(P, X);
                    for (int m = 0; m < r; ++m) y[g + m * S + k] = X[m];
                }
            }
            // Steps over this stage's S / 4 records of 8 * (r - 1) doubles, so the radices must
            // run in the order of the table.
            tw += 2 * (r - 1) * S;
            S *= r;
        }
        return y;
    }
};

std::vector<C> toComplex(const Planes& x) {
    std::vector<C> v(x.re.size());
    for (size_t k = 0; k < v.size(); ++k) v[k] = {x.re[k], x.im[k]};
    return v;
}
// Compares bytes, so +0.0 and -0.0 count as different. The length is taken from ref, and y must be
// at least that long.
bool sameBits(const Planes& y, const std::vector<C>& ref) {
    for (size_t k = 0; k < ref.size(); ++k)
        if (std::memcmp(&y.re[k], &ref[k].re, 8) != 0 || std::memcmp(&y.im[k], &ref[k].im, 8) != 0) return false;
    return true;
}

// Owns the library's spec and frees it at the end of the scope. Pass it by reference: a copy would
// free the same pointer a second time.
struct Spec {
    DspFftSplitSpec_f64* p = nullptr;
    Spec(int order, int flag) { EXPECT_EQ(dspFftSplitSpecCreate_f64(&p, order, flag, 0), kDspOk); }
    ~Spec() {
        if (p) dspFftSplitSpecFree_f64(p);
    }
};

Planes forward(const Planes& x, const Spec& s) {
    // Transforms a copy, because the caller still needs x as input for the model.
    Planes y = x;
    EXPECT_EQ(dspFftForwardSplitInPlace_f64(y.re.data(), y.im.data(), s.p, nullptr), kDspOk);
    return y;
}

}  // namespace

// Codelets of orders 0 to 6 (plain, and scaled by 1/N, 1/sqrt N and 1.0) and
// in-cache kernels of orders 7 to 17 equal the scalar model of their level.
TEST(FftDoubleAvx, ForwardEqualsScalarModelBitForBit) {
    for (int level : {5, 6}) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        // The codelet and kernel models fuse only for level 6.
        const CodeletModel codelet{level == 6};
        const KernelModel kernel{level == 6};
        for (int order = 0; order <= 17; ++order) {
            const size_t n = size_t(1) << order;
            const Planes x = randomPlanes(n, 40 + order);
            if (order <= 6) {
                Spec plain(order, kDspFftScaleNone), byN(order, kDspFftScaleForward), bySqrt(order, kDspFftScaleSqrt);
                EXPECT_TRUE(sameBits(forward(x, plain), codelet.run(toComplex(x), order, -1)))
                    << "level " << level << " order " << order;
                // The model takes the factor from the spec itself, so both sides scale by the same
                // double.
                for (const Spec* s : {&byN, &bySqrt})
                    EXPECT_TRUE(sameBits(forward(x, *s), codelet.run(toComplex(x), order, s->p->scaleFactor)))
                        << "level " << level << " order " << order << " scale " << s->p->scaleFactor;
                Planes one(n);
                const DspFftSplitCodeletSlot_f64& slot =
                    kDspFftSplitCodeletTable_f64[dspFftSplitCodeletSlot(0, level, true, order)];
                // Calls the scaled codelet directly with 1.0. Multiplying by 1.0 is exact, so the
                // result must equal the plain model, here shown by the scale of -1.
                slot.scaled(x.re.data(), x.im.data(), one.re.data(), one.im.data(), 1.0);
                EXPECT_TRUE(sameBits(one, codelet.run(toComplex(x), order, -1))) << "scale 1, order " << order;
            } else {
                Spec s(order, kDspFftScaleNone);
                Planes br;
                // The kernel model expects bit-reversed input, while the library call gets natural
                // order.
                br.re = bitReversed(x.re);
                br.im = bitReversed(x.im);
                const auto ref = kernel.run(toComplex(br), order, static_cast<const double*>(s.p->twiddles));
                EXPECT_TRUE(sameBits(forward(x, s), ref)) << "level " << level << " order " << order;
            }
        }
    }
}

// The fusing is the level's own: at orders where level 6 fuses, the model
// without fusing differs from it somewhere (so the comparison above tells the
// two roundings apart).
TEST(FftDoubleAvx, LevelSixFusesWhereLevelFiveRounds) {
    if (!levelSupported(6)) GTEST_SKIP() << "no level 6";
    LevelScope scope(6);
    const CodeletModel unfused{false};
    const KernelModel unfusedKernel{false};
    // Orders 0 to 2 are left out because without scaling they consist of additions only and have
    // nothing to fuse.
    for (int order : {3, 4, 5, 6, 9, 12, 15}) {
        const size_t n = size_t(1) << order;
        const Planes x = randomPlanes(n, 90 + order);
        Spec s(order, kDspFftScaleNone);
        const Planes y = forward(x, s);
        if (order <= 6) {
            // A single differing bit anywhere in the output is enough.
            EXPECT_FALSE(sameBits(y, unfused.run(toComplex(x), order, -1))) << order;
        } else {
            Planes br;
            br.re = bitReversed(x.re);
            br.im = bitReversed(x.im);
            EXPECT_FALSE(sameBits(y, unfusedKernel.run(toComplex(br), order, static_cast<const double*>(s.p->twiddles))))
                << order;
        }
    }
}

// Leaf kernels of 2^11 to 2^17 points: against FFTW, equal bit for bit to
// the in-cache kernel on the natural-order source, and independent of the
// planes' alignment and of what the work area held.
TEST(FftDoubleAvx, LeafKernelsAgainstFftwAndInCache) {
    typedef void (*LeafFn)(double*, double*, int64_t, const double*, uint8_t*);
    typedef void (*KernelFn)(const double*, const double*, double*, double*, int32_t, const double*, const int32_t*,
                             uint8_t*);
    struct Level {
        int level;
        LeafFn fwd, inv;
        KernelFn kfwd, kinv;
    };
    const Level levels[] = {
        {5, dspFftSplitLeafForward_f64_L5, dspFftSplitLeafInverse_f64_L5, dspFftSplitKernelForward_f64_L5,
         dspFftSplitKernelInverse_f64_L5},
        {6, dspFftSplitLeafForward_f64_L6, dspFftSplitLeafInverse_f64_L6, dspFftSplitKernelForward_f64_L6,
         dspFftSplitKernelInverse_f64_L6},
    };
    // The unit roundoff of double, 2^-53, about 1.1e-16.
    const double u = std::ldexp(1.0, -53);
    for (const Level& lv : levels) {
        if (!levelSupported(lv.level)) continue;
        LevelScope scope(lv.level);
        for (int m = 11; m <= 17; ++m) {
            const size_t n = size_t(1) << m;
            Spec s(m, kDspFftScaleNone);
            const double* tw = static_cast<const double*>(s.p->twiddles);
            // 16 bytes per point, plus 64 so that the start can be moved up to a 64-byte boundary.
            // An address 16 past one moves by 48; an aligned one stays, thanks to the outer
            // remainder.
            std::vector<uint8_t> workRaw(16 * n + 64);
            uint8_t* work = workRaw.data() + (64 - reinterpret_cast<uintptr_t>(workRaw.data()) % 64) % 64;
            const Planes x = randomPlanes(n, 700 + m);
            for (int dir : {-1, +1}) {
                std::vector<long double> rr, ri;
                referenceDft(x, dir, &rr, &ri);
                // One spare element lets each plane start 8 bytes into its allocation, so the leaf
                // kernel gets planes off the allocation's own alignment.
                std::vector<double> re(n + 1), im(n + 1);
                const std::vector<double> br = bitReversed(x.re), bi = bitReversed(x.im);
                std::copy(br.begin(), br.end(), re.begin() + 1);
                std::copy(bi.begin(), bi.end(), im.begin() + 1);
                // Every double read before it is written would be a NaN and would spread into the
                // output, where the checks below would fail.
                std::fill(workRaw.begin(), workRaw.end(), uint8_t(0xff));  // NaN patterns
                (dir < 0 ? lv.fwd : lv.inv)(re.data() + 1, im.data() + 1, int64_t(n), tw, work);
                Planes y;
                y.re.assign(re.begin() + 1, re.end());
                y.im.assign(im.begin() + 1, im.end());
                const double err = relativeError(y, rr, ri, 1.0L);
                const double peer = relativeError(fftwDouble(x, dir, 1.0), rr, ri, 1.0L);
                // The limit grows with the number of radix-2 levels: for m = 11 it is 22 * 2^-53,
                // about 2.4e-15.
                EXPECT_LE(err, 2 * u * m) << "level " << lv.level << " order " << m << " dir " << dir;
                // Also bounds the error by four times that of FFTW's own double transform,
                // measured against the same long double reference.
                EXPECT_LE(err, 4 * peer) << "level " << lv.level << " order " << m << " dir " << dir;

                // The in-cache kernel reads the natural-order planes and is given the spec's
                // bit-reversal list. It receives the work area as the leaf kernel left it.
                Planes k(n);
                (dir < 0 ? lv.kfwd : lv.kinv)(x.re.data(), x.im.data(), k.re.data(), k.im.data(), int32_t(n), tw,
                                              s.p->bitRevList, work);
                EXPECT_TRUE(fftdtest::sameBits(k.re, y.re) && fftdtest::sameBits(k.im, y.im))
                    << "level " << lv.level << " order " << m << " dir " << dir;
            }
        }
    }
}

// Impulse and constant inputs give exact values, signed zeros included, in
// both directions at every codelet and in-cache order.
TEST(FftDoubleAvx, ImpulseAndConstantAreExact) {
    for (int level : {5, 6}) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order = 0; order <= 17; ++order) {
            const size_t n = size_t(1) << order;
            Spec s(order, kDspFftScaleNone);
            for (int dir : {-1, +1}) {
                Planes impulse(n), constant(n);
                // A one at position 0 transforms to all ones, and all ones transform to n at
                // position 0 and zero elsewhere, in either direction.
                impulse.re[0] = 1.0;
                for (double& v : constant.re) v = 1.0;
                for (Planes* p : {&impulse, &constant}) {
                    const DspStatus st = dir < 0 ? dspFftForwardSplitInPlace_f64(p->re.data(), p->im.data(), s.p, nullptr)
                                                 : dspFftInverseSplitInPlace_f64(p->re.data(), p->im.data(), s.p, nullptr);
                    // On failure this leaves the test at once; the destructors still free the spec
                    // and restore the level.
                    ASSERT_EQ(st, kDspOk);
                }
                bool ok = true;
                for (size_t k = 0; k < n; ++k) {
                    // -0.0 == 0.0 is true, so the sign of the zeros needs its own test.
                    ok &= impulse.re[k] == 1.0 && impulse.im[k] == 0.0 && !std::signbit(impulse.im[k]);
                    const double want = k == 0 ? double(n) : 0.0;
                    ok &= constant.re[k] == want && !std::signbit(constant.re[k]) && constant.im[k] == 0.0 &&
                          !std::signbit(constant.im[k]);
                }
                EXPECT_TRUE(ok) << "level " << level << " order " << order << " dir " << dir;
            }
        }
    }
}

// The inverse transform is the conjugated forward transform of the
// conjugated input, value for value (the sign of an exact zero may differ).
TEST(FftDoubleAvx, InverseIsConjugatedForward) {
    for (int level : {5, 6}) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order = 0; order <= 17; ++order) {
            const size_t n = size_t(1) << order;
            for (int flag : {kDspFftScaleNone, kDspFftScaleInverse}) {
                // Scaling is tied to a direction: to match an inverse scaled through
                // kDspFftScaleInverse, the forward transform needs a spec with
                // kDspFftScaleForward.
                Spec inv(order, flag), fwd(order, flag == kDspFftScaleNone ? flag : kDspFftScaleForward);
                const Planes x = randomPlanes(n, 500 + order);
                Planes a = x, b = x;
                for (double& v : b.im) v = -v;
                ASSERT_EQ(dspFftInverseSplitInPlace_f64(a.re.data(), a.im.data(), inv.p, nullptr), kDspOk);
                ASSERT_EQ(dspFftForwardSplitInPlace_f64(b.re.data(), b.im.data(), fwd.p, nullptr), kDspOk);
                bool same = true;
                // Compares with == rather than by bits, because negating an exact zero flips its
                // sign.
                for (size_t k = 0; k < n; ++k) same &= a.re[k] == b.re[k] && a.im[k] == -b.im[k];
                EXPECT_TRUE(same) << "level " << level << " order " << order << " flag " << flag;
            }
        }
    }
}
