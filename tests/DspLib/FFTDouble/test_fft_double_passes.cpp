// Column passes and tile copies of the tiled large-order drivers (levels 1,
// 2, 4, 5 and 6) against a plain scalar reference written from the pass
// formulas, the inverse ones spelled out rather than derived from the
// forward ones; level 6 against the same reference with its fused steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;

namespace {

// Tests the building blocks of the large transforms on their own: column passes on tiles, copies
// between planes and tiles, and the radix-2 passes that join blocks. For the column passes, the
// same random tile goes through a level's function and through refRadix8, refRadix4 or refLast4,
// and the results are compared by bits. Tile and tw hide the blocked layout, so the references
// work on plain point and column numbers, and V alone tells the layouts apart. Further tests use
// the DFT sum, FFTW or another level as the yardstick, and the tile copies are checked against the
// source planes.
typedef void (*PassFn)(double*, double*, uint32_t, int32_t, const double*);
// V is the number of doubles in each run of real or imaginary parts within a tile. Data and
// twiddles both use it, so a wrong V would misplace both.
struct LevelPasses {
    int level, V;
    PassFn r8f, r8i, r4f, r4i;
};
const LevelPasses kPasses[] = {
    {1, 2, dspFftLargeRadix8Forward_f64_L1, dspFftLargeRadix8Inverse_f64_L1, dspFftLargeRadix4Forward_f64_L1,
     dspFftLargeRadix4Inverse_f64_L1},
    {2, 2, dspFftLargeRadix8Forward_f64_L2, dspFftLargeRadix8Inverse_f64_L2, dspFftLargeRadix4Forward_f64_L2,
     dspFftLargeRadix4Inverse_f64_L2},
    {4, 2, dspFftLargeRadix8Forward_f64_L4, dspFftLargeRadix8Inverse_f64_L4, dspFftLargeRadix4Forward_f64_L4,
     dspFftLargeRadix4Inverse_f64_L4},
    {5, 4, dspFftLargeRadix8Forward_f64_L5, dspFftLargeRadix8Inverse_f64_L5, dspFftLargeRadix4Forward_f64_L5,
     dspFftLargeRadix4Inverse_f64_L5},
    {6, 4, dspFftLargeRadix8Forward_f64_L6, dspFftLargeRadix8Inverse_f64_L6, dspFftLargeRadix4Forward_f64_L6,
     dspFftLargeRadix4Inverse_f64_L6},
};

struct C {
    double r, i;
};
C add(C a, C b) { return {a.r + b.r, a.i + b.i}; }
C sub(C a, C b) { return {a.r - b.r, a.i - b.i}; }

// x t (forward) or x conj(t) (inverse); fused: the product with the
// twiddle's imaginary part is rounded, the other fused into the sum.
C prod(C x, C t, bool inv, bool fused) {
    // Both products are rounded before they are added, three roundings per component. The bit
    // comparison depends on this, so these expressions must not be contracted into fused
    // operations.
    if (!fused)
        return inv ? C{x.r * t.r + x.i * t.i, x.i * t.r - x.r * t.i} : C{x.r * t.r - x.i * t.i, x.i * t.r + x.r * t.i};
    // Here only the product with t.i is rounded before the final rounding. Fusing the other
    // product instead would be equally accurate but could change the last bit.
    return inv ? C{std::fma(x.r, t.r, x.i * t.i), std::fma(x.i, t.r, -(x.r * t.i))}
               : C{std::fma(x.r, t.r, -(x.i * t.i)), std::fma(x.i, t.r, x.r * t.i)};
}

// Point e of a split tile in blocks of V: block e / V, lane e % V.
struct Tile {
    int V;
    // A reference, so set writes straight into the caller's vector, which must outlive the Tile.
    std::vector<double>& d;
    // Index of the tile's first double in d; it lets a tile start behind guard doubles.
    size_t base;
    C get(int64_t e) const {
        // With V = 2, base = 0 and e = 5 this is block 2, lane 1: the real part is at 8 + 1 = 9
        // and the imaginary part V further on, at 11.
        const size_t b = base + 2 * V * size_t(e / V) + size_t(e % V);
        return {d[b], d[b + V]};
    }
    void set(int64_t e, C v) {
        const size_t b = base + 2 * V * size_t(e / V) + size_t(e % V);
        d[b] = v.r;
        d[b + V] = v.i;
    }
};
// Twiddle `power` (1-based) of column j in a table of `powers` per block.
C tw(const std::vector<double>& t, int V, int powers, int64_t j, int power) {
    // Each block holds all powers for V columns, one after another. With V = 4, powers = 7, j = 6
    // and power = 3 the index is 56 + 16 + 2 = 74, and the imaginary part is at 78.
    const size_t b = size_t(j / V) * 2 * V * powers + size_t(power - 1) * 2 * V + size_t(j % V);
    return {t[b], t[b + V]};
}

// cos(pi/4), the size of both parts of an odd eighth root of unity.
const double kC = 0.7071067811865476;

// Works in place on groups of 8 * span points. Column j of a group is made of the eight points j,
// j + span, up to j + 7 * span, and all groups share the same span columns of twiddles.
void refRadix8(Tile x, int64_t span, int64_t groups, const std::vector<double>& t, bool inv, bool fused) {
    // The rows arrive in bit-reversed order: row k holds input rho[k] of the 8-point DFT and takes
    // that power of the column's twiddle. Row 1, for example, is input 4 and is multiplied by
    // power 4.
    const int rho[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int64_t g = 0; g < groups; ++g)
        for (int64_t j = 0; j < span; ++j) {
            C a[8];
            for (int k = 0; k < 8; ++k) {
                const C v = x.get(g * 8 * span + k * span + j);
                // Row 0 would need power 0, which the table does not store, so it passes through
                // without a rounding.
                a[k] = k == 0 ? v : prod(v, tw(t, x.V, 7, j, rho[k]), inv, fused);
            }
            // First of three butterfly stages. a[0..3] are the DFT's even inputs 0, 4, 2, 6 and
            // a[4..7] its odd inputs 1, 5, 3, 7; E and O become the 4-point transforms of the two
            // halves.
            const C s0 = add(a[0], a[1]), s1 = sub(a[0], a[1]), s2 = add(a[2], a[3]), s3 = sub(a[2], a[3]);
            const C s4 = add(a[4], a[5]), s5 = sub(a[4], a[5]), s6 = add(a[6], a[7]), s7 = sub(a[6], a[7]);
            const C E0 = add(s0, s2), E2 = sub(s0, s2), O0 = add(s4, s6), O2 = sub(s4, s6);
            C E1, E3, O1, O3, X2, X6;
            double u1r, u1i, u3r, u3i;
            if (!inv) {
                // E1 is s1 - i * s3 and E3 is s1 + i * s3. Multiplying by i only exchanges parts
                // and flips a sign, so it costs no rounding.
                E1 = {s1.r + s3.i, s1.i - s3.r};
                E3 = {s1.r - s3.i, s1.i + s3.r};
                O1 = {s5.r + s7.i, s5.i - s7.r};
                O3 = {s5.r - s7.i, s5.i + s7.r};
                // u1 is O1 * (1 - i) and u3 is O3 * (1 + i). Scaled by kC and -kC they become O1
                // and O3 turned by -45 and -135 degrees, the last-stage factors of outputs 1 and
                // 3.
                u1r = O1.r + O1.i, u1i = O1.i - O1.r, u3r = O3.r - O3.i, u3i = O3.i + O3.r;
                X2 = {E2.r + O2.i, E2.i - O2.r};
                X6 = {E2.r - O2.i, E2.i + O2.r};
            } else {
                E1 = {s1.r - s3.i, s1.i + s3.r};
                E3 = {s1.r + s3.i, s1.i - s3.r};
                O1 = {s5.r - s7.i, s5.i + s7.r};
                O3 = {s5.r + s7.i, s5.i - s7.r};
                // The conjugate turns: u1 is O1 * (1 + i) and u3 is O3 * (1 - i), so the same kC
                // and -kC below give +45 and +135 degrees.
                u1r = O1.r - O1.i, u1i = O1.i + O1.r, u3r = O3.r + O3.i, u3i = O3.i - O3.r;
                X2 = {E2.r - O2.i, E2.i + O2.r};
                X6 = {E2.r + O2.i, E2.i - O2.r};
            }
            C X1, X5, X3, X7;
            if (fused) {
                // The scaling by kC is fused into the last addition, leaving one rounding where
                // the other branch has two. The minus sign sits in the constant, so X5 and X3 are
                // also a single fma.
                X1 = {std::fma(kC, u1r, E1.r), std::fma(kC, u1i, E1.i)};
                X5 = {std::fma(-kC, u1r, E1.r), std::fma(-kC, u1i, E1.i)};
                X3 = {std::fma(-kC, u3r, E3.r), std::fma(-kC, u3i, E3.i)};
                X7 = {std::fma(kC, u3r, E3.r), std::fma(kC, u3i, E3.i)};
            } else {
                const C T1 = {kC * u1r, kC * u1i}, T3 = {(-kC) * u3r, (-kC) * u3i};
                X1 = add(E1, T1);
                X5 = sub(E1, T1);
                X3 = add(E3, T3);
                X7 = sub(E3, T3);
            }
            const C X[8] = {add(E0, O0), X1, X2, X3, sub(E0, O0), X5, X6, X7};
            // All eight inputs of the column were read before this first write, so the in-place
            // update is sound. Outputs are stored in natural order, output m in row m.
            for (int m = 0; m < 8; ++m) x.set(g * 8 * span + m * span + j, X[m]);
        }
}

// Handles the radix-4 passes with more than one group; a single group goes to refLast4, whose
// table and roundings differ.
void refRadix4(Tile x, int64_t span, int64_t groups, const std::vector<double>& t, bool inv, bool fused) {
    for (int64_t g = 0; g < groups; ++g)
        for (int64_t j = 0; j < span; ++j) {
            const int64_t b = g * 4 * span + j;
            const C x0 = x.get(b);
            // The rows hold DFT inputs 0, 2, 1, 3, hence power 2 for row 1 and power 1 for row 2.
            // The table has three powers per column.
            const C a1 = prod(x.get(b + span), tw(t, x.V, 3, j, 2), inv, fused);
            const C a2 = prod(x.get(b + 2 * span), tw(t, x.V, 3, j, 1), inv, fused);
            const C a3 = prod(x.get(b + 3 * span), tw(t, x.V, 3, j, 3), inv, fused);
            const C s0 = add(x0, a1), s1 = sub(x0, a1), s2 = add(a2, a3), s3 = sub(a2, a3);
            x.set(b, add(s0, s2));
            x.set(b + 2 * span, sub(s0, s2));
            // Output 1 is s1 - i * s3 forward and s1 + i * s3 inverse; output 3 takes the opposite
            // sign.
            x.set(b + span, inv ? C{s1.r - s3.i, s1.i + s3.r} : C{s1.r + s3.i, s1.i - s3.r});
            x.set(b + 3 * span, inv ? C{s1.r + s3.i, s1.i - s3.r} : C{s1.r - s3.i, s1.i + s3.r});
        }
}

// Radix-4 pass over a single group of 4 * span points. Its table covers only the first half of the
// columns and two powers; the other columns and the third power are derived here.
void refLast4(Tile x, int64_t span, const std::vector<double>& t, bool inv, bool fused) {
    const int64_t half = span / 2;
    for (int64_t j = 0; j < span; ++j) {
        const int64_t e = j % half;
        C t1 = tw(t, x.V, 2, e, 1), t2 = tw(t, x.V, 2, e, 2);
        if (j >= half) {
            // Half a span is an eighth of a turn for power 1 and a quarter for power 2. So t1 is
            // multiplied by (1 - i) * kC and t2 by -i: (a, b) becomes kC * (a + b, b - a) and (b,
            // -a).
            t1 = {kC * (t1.r + t1.i), kC * (t1.i - t1.r)};
            // Subtracting from 0.0 gives +0 when t2.r is +0, where a unary minus would give -0;
            // this matters when bits are compared.
            t2 = {t2.i, 0.0 - t2.r};
        }
        const C x0 = x.get(j), x1 = x.get(j + span), x2 = x.get(j + 2 * span), x3 = x.get(j + 3 * span);
        // x3 is multiplied by t2 here and by t1 below, which replaces a stored third power. The
        // price is that t1 is applied to both c2 and d2, so the roundings differ from refRadix4
        // even for equivalent twiddles.
        const C a1 = prod(x1, t2, inv, fused), b3 = prod(x3, t2, inv, fused);
        const C c2 = add(x2, b3), d2 = sub(x2, b3);
        const C F = prod(c2, t1, inv, fused), G = prod(d2, t1, inv, fused);
        const C s = add(x0, a1), q = sub(x0, a1);
        x.set(j, add(s, F));
        x.set(j + 2 * span, sub(s, F));
        x.set(j + span, inv ? C{q.r - G.i, q.i + G.r} : C{q.r + G.i, q.i - G.r});
        x.set(j + 3 * span, inv ? C{q.r + G.i, q.i - G.r} : C{q.r - G.i, q.i + G.r});
    }
}

// Values in [-1, 1) fixed by the seed, so a failing case comes back with the same data on the next
// run of the same build.
std::vector<double> randomDoubles(size_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

// Doubles kept in front of and behind the tile. They start out equal in data and ref, so comparing
// the whole vectors also catches a write past either end. 16 doubles are 128 bytes, which leaves
// the tile with the vector's alignment up to that size.
constexpr size_t kGuard = 16;

}  // namespace

// Every pass of every level, both directions, against the reference: levels
// 1, 2, 4 and 5 bit for bit with the rounded products, level 6 bit for bit
// with its fused ones; nothing outside the groups' points is written.
TEST(FftDoublePasses, MatchTheReference) {
    struct Case {
        int radix;
        int64_t span, groups;
    };
    // Radix 4 with one group selects the pass with the halved table, so the spans 64, 128 and 16
    // there check that path. The spans are multiples of both values of V, so blocks are full.
    const Case cases[] = {{8, 16, 1}, {8, 32, 4}, {8, 64, 2}, {4, 16, 4}, {4, 32, 16}, {4, 64, 1}, {4, 128, 1}, {4, 16, 1}};
    for (const LevelPasses& lp : kPasses) {
        if (!levelSupported(lp.level)) continue;
        const bool fused = lp.level == 6;
        for (const Case& c : cases) {
            const size_t points = size_t(c.radix * c.span * c.groups);
            const int powers = c.radix == 8 ? 7 : (c.groups == 1 ? 2 : 3);
            // Two doubles per power and column. {8, 16, 1} needs 14 * 16 = 224, {4, 16, 4} needs 6
            // * 16 = 96, and {4, 64, 1} only 4 * 32 = 128 because half the columns are stored.
            const size_t twDoubles = size_t(2 * powers) * size_t(c.groups == 1 && c.radix == 4 ? c.span / 2 : c.span);
            for (bool inv : {false, true}) {
                std::vector<double> data = randomDoubles(2 * points + 2 * kGuard, 3 + c.span + c.groups);
                // The twiddles need not be roots of unity, since pass and reference do the same
                // arithmetic on whatever the table holds. Unrelated random values make a mixed-up
                // power or lane show, where the symmetry of real twiddles could hide it.
                const std::vector<double> t = randomDoubles(twDoubles, 99 + c.span);
                std::vector<double> ref = data;
                Tile rt{lp.V, ref, kGuard};
                if (c.radix == 8)
                    refRadix8(rt, c.span, c.groups, t, inv, fused);
                else if (c.groups == 1)
                    refLast4(rt, c.span, t, inv, fused);
                else
                    refRadix4(rt, c.span, c.groups, t, inv, fused);
                const PassFn f = c.radix == 8 ? (inv ? lp.r8i : lp.r8f) : (inv ? lp.r4i : lp.r4f);
                // The pass sees the tile from behind the front guard, the same start that rt uses
                // as its base.
                f(data.data() + kGuard, nullptr, uint32_t(c.span), int32_t(c.groups), t.data());
                EXPECT_TRUE(sameBits(data, ref)) << "level " << lp.level << " radix " << c.radix << " span " << c.span
                                                 << " groups " << c.groups << " inverse " << inv;
            }
        }
    }
}

// groups 0 or negative: nothing is read or written. With every twiddle
// (1, +0), a forward radix-8 column is the 8-point DFT of its inputs taken in
// the order 0, 4, 2, 6, 1, 5, 3, 7; an impulse at x0 gives eight ones.
// Levels 1, 2, 4 and 5 agree bit for bit.
TEST(FftDoublePasses, EdgeCases) {
    for (const LevelPasses& lp : kPasses) {
        if (!levelSupported(lp.level)) continue;
        std::vector<double> tile = randomDoubles(2 * 8 * 16, 5);
        const std::vector<double> before = tile;
        for (int32_t g : {0, -3}) {
            // The twiddle pointer is null, so a pass that touched its table before testing the
            // group count would fail here.
            lp.r8f(tile.data(), nullptr, 16, g, nullptr);
            lp.r4i(tile.data(), nullptr, 16, g, nullptr);
        }
        EXPECT_TRUE(sameBits(tile, before));

        const int64_t span = 16;
        std::vector<double> ones(14 * span);
        for (int64_t b = 0; b < span / lp.V; ++b)
            for (int p = 0; p < 7; ++p)
                for (int l = 0; l < lp.V; ++l) ones[size_t(b * 14 * lp.V + p * 2 * lp.V + l)] = 1.0;
        std::vector<double> x = randomDoubles(2 * 8 * span, 17);
        std::vector<double> y = x;
        // The second argument is the tile itself here, not null as in the other calls.
        lp.r8f(y.data(), y.data(), uint32_t(span), 1, ones.data());
        Tile tx{lp.V, x, 0}, ty{lp.V, y, 0};
        const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int64_t j = 0; j < span; ++j)
            for (int m = 0; m < 8; ++m) {
                long double sr = 0, si = 0;
                for (int k = 0; k < 8; ++k) {
                    const C v = tx.get(k * span + j);
                    // Row k counts as input order[k]. For k = 1 and m = 1 the angle is -2 pi * 4 /
                    // 8 = -pi, so row 1 enters output 1 with a minus sign.
                    const long double a = -2.0L * M_PI * order[k] * m / 8.0L;
                    sr += v.r * std::cos(a) - v.i * std::sin(a);
                    si += v.r * std::sin(a) + v.i * std::cos(a);
                }
                // The direct sum rounds differently from the butterflies, so this is an absolute
                // tolerance and not a bit comparison. Inputs lie below 1 in size and only eight of
                // them are summed.
                EXPECT_NEAR(ty.get(m * span + j).r, double(sr), 1e-14);
                EXPECT_NEAR(ty.get(m * span + j).i, double(si), 1e-14);
            }
        std::vector<double> impulse(2 * 8 * span, 0.0);
        Tile ti{lp.V, impulse, 0};
        // Point 3 is row 0 of column 3, the row without a twiddle. It reaches the eight outputs
        // only through sums with zeros, so exact equality can be asked for.
        ti.set(3, {1.0, 0.0});
        lp.r8f(impulse.data(), nullptr, uint32_t(span), 1, ones.data());
        for (int m = 0; m < 8; ++m) {
            EXPECT_EQ(ti.get(m * span + 3).r, 1.0);
            EXPECT_EQ(ti.get(m * span + 3).i, 0.0);
        }
    }
    // Same inputs, same bits at levels 1, 2, 4 and 5 (in the level-5 layout
    // for level 5: the same points, lanes of four).
    if (levelSupported(5)) {
        const int64_t span = 32, groups = 4;
        // Points and twiddles are first drawn as plain (re, im) pairs that know nothing of V; each
        // level then gets the same numbers in its own layout.
        const std::vector<double> pts = randomDoubles(2 * 8 * span * groups, 8);
        const std::vector<double> tw8 = randomDoubles(14 * span, 9);
        std::vector<std::vector<double>> results;
        for (const LevelPasses& lp : kPasses) {
            if (lp.level == 6 || !levelSupported(lp.level)) continue;
            // Lay out the points and the twiddles in the level's blocks.
            std::vector<double> tile(pts.size()), t(tw8.size());
            Tile tt{lp.V, tile, 0};
            for (int64_t e = 0; e < 8 * span * groups; ++e) tt.set(e, {pts[2 * e], pts[2 * e + 1]});
            for (int64_t j = 0; j < span; ++j)
                for (int p = 0; p < 7; ++p) {
                    // The same index as in tw with seven powers, but p counts from 0. The source
                    // holds 14 doubles per column, in order of power.
                    const size_t b = size_t(j / lp.V) * 14 * lp.V + size_t(p) * 2 * lp.V + size_t(j % lp.V);
                    t[b] = tw8[size_t(14 * j + 2 * p)];
                    t[b + lp.V] = tw8[size_t(14 * j + 2 * p + 1)];
                }
            lp.r8i(tile.data(), nullptr, uint32_t(span), int32_t(groups), t.data());
            // Going back to plain pairs takes V out of the result, so lanes of two and lanes of
            // four can be compared directly.
            std::vector<double> natural(pts.size());
            for (int64_t e = 0; e < 8 * span * groups; ++e) {
                natural[2 * e] = tt.get(e).r;
                natural[2 * e + 1] = tt.get(e).i;
            }
            results.push_back(natural);
        }
        // Each further level is compared with the first supported one, which is enough because bit
        // equality carries over from one to the next.
        for (size_t k = 1; k < results.size(); ++k) EXPECT_TRUE(sameBits(results[0], results[k])) << k;
    }
}

namespace {

// Arguments are source, tile, stride, rows and units. Stride and units count complex points, so a
// row of the plane is 2 * stride doubles long.
typedef void (*PairGatherFn64)(const double*, double*, int64_t, int64_t, int32_t);
// The last argument chooses the output form: 0 copies the tile as it stands, nonzero interleaves
// its split blocks into pairs.
typedef void (*PairScatterFn64)(double*, const double*, int64_t, int64_t, int32_t, int32_t);
// For split planes the stride counts doubles, since each plane holds one part of a point. The tile
// interleaves both planes in runs of V.
typedef void (*SplitGatherFn64)(const double*, const double*, double*, int64_t, int32_t, int32_t);
typedef void (*SplitScatterFn64)(double*, double*, const double*, int64_t, int32_t, int32_t);

}  // namespace

// Pair tiles: gather then a plain scatter reproduces the region at any
// 8-byte offset; the interleaving scatter turns split blocks into (re, im)
// pairs. Split tiles: the layout of blocks of V, and gather then scatter
// reproduce both planes when only one of them is 16-byte aligned.
TEST(FftDoubleTiles, CopiesAndLayouts) {
    struct PairLevel {
        int level, V;
        PairGatherFn64 g;
        PairScatterFn64 s;
    };
    const PairLevel pairs[] = {{1, 2, dspFftLargeGatherTile_c64_L1, dspFftLargeScatterTile_c64_L1},
                               {2, 2, dspFftLargeGatherTile_c64_L2, dspFftLargeScatterTile_c64_L2},
                               {3, 2, dspFftLargeGatherTile_c64_L3, dspFftLargeScatterTile_c64_L3},
                               {4, 2, dspFftLargeGatherTile_c64_L4, dspFftLargeScatterTile_c64_L4}};
    const int64_t rows = 32, units = 16, stride = 64;
    for (const PairLevel& p : pairs) {
        if (!levelSupported(p.level)) continue;
        // An offset of one double moves the region by 8 bytes and so changes its 16-byte
        // alignment. The two spare doubles in plane leave room for the shift.
        for (int offset : {0, 1}) {
            const std::vector<double> plane = randomDoubles(size_t(2 * stride * rows + 2), 40 + offset);
            std::vector<double> tile(size_t(2 * rows * units));
            std::vector<double> out(plane.size(), 0.0);
            p.g(plane.data() + offset, tile.data(), stride, rows, int32_t(units));
            // Rows lie 128 doubles apart in the plane but follow each other without gaps in the
            // tile, 32 doubles each.
            for (int64_t r = 0; r < rows; ++r)
                EXPECT_EQ(std::memcmp(&tile[size_t(2 * r * units)], &plane[size_t(2 * r * stride + offset)],
                                      size_t(16 * units)),
                          0);
            p.s(out.data() + offset, tile.data(), stride, rows, int32_t(units), 0);
            for (int64_t r = 0; r < rows; ++r)
                EXPECT_EQ(std::memcmp(&out[size_t(2 * r * stride + offset)], &plane[size_t(2 * r * stride + offset)],
                                      size_t(16 * units)),
                          0)
                    << p.level << " offset " << offset;
            std::vector<double> pairsOut(out.size());
            p.s(pairsOut.data(), tile.data(), stride, rows, int32_t(units), 1);
            // Reads the first row as blocks re0 re1 im0 im1 and expects re0 im0 re1 im1. For k = 4
            // and l = 1, outputs 6 and 7 must come from tile entries 5 and 7.
            for (int64_t k = 0; k < 2 * units; k += 4)
                for (int l = 0; l < 2; ++l) {
                    EXPECT_EQ(pairsOut[size_t(k + 2 * l)], tile[size_t(k + l)]);
                    EXPECT_EQ(pairsOut[size_t(k + 2 * l + 1)], tile[size_t(k + 2 + l)]);
                }
        }
    }
    if (levelSupported(5)) {
        const std::vector<double> plane = randomDoubles(size_t(2 * stride * rows), 41);
        std::vector<double> tile(size_t(2 * rows * units)), out(plane.size());
        // Level 5 takes stride and rows as 32-bit values, so it does not fit the function types of
        // the table and is called directly.
        dspFftLargeGatherTile_c64_L5(plane.data() + 1, tile.data(), int32_t(stride), int32_t(rows), int32_t(units));
        dspFftLargeScatterTile_c64_L5(out.data() + 1, tile.data(), int32_t(stride), int32_t(rows), int32_t(units), 0);
        for (int64_t r = 0; r < rows; ++r)
            EXPECT_EQ(std::memcmp(&out[size_t(2 * r * stride + 1)], &plane[size_t(2 * r * stride + 1)], size_t(16 * units)), 0);
        // The flag is 7 and not 1, which shows that a nonzero value other than 1 also selects
        // interleaving. Blocks are four lanes wide here, so entry 3 and entry 7 of the tile become
        // the pair at 6 and 7.
        dspFftLargeScatterTile_c64_L5(out.data(), tile.data(), int32_t(stride), int32_t(rows), int32_t(units), 7);
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(out[size_t(2 * l)], tile[size_t(l)]);
            EXPECT_EQ(out[size_t(2 * l + 1)], tile[size_t(4 + l)]);
        }
    }

    struct SplitLevel {
        int level, V;
        SplitGatherFn64 g;
        SplitScatterFn64 s;
    };
    const SplitLevel splits[] = {{1, 2, dspFftSplitGatherTile_f64_L1, dspFftSplitScatterTile_f64_L1},
                                 {2, 2, dspFftSplitGatherTile_f64_L2, dspFftSplitScatterTile_f64_L2},
                                 {4, 2, dspFftSplitGatherTile_f64_L4, dspFftSplitScatterTile_f64_L4}};
    // Level-5 shape of order 18: 16 rows of 32 columns, 16384 doubles apart.
    const int64_t sRows = 16, sCols = 32, sStride = 16384;
    // The callables are auto parameters so that both plain function pointers and the level-5
    // lambdas below can be passed.
    auto checkSplit = [&](int level, int V, auto gather, auto scatter) {
        for (int offset : {0, 1}) {
            const std::vector<double> re = randomDoubles(size_t(sStride * sRows + 2), 50);
            const std::vector<double> im = randomDoubles(size_t(sStride * sRows + 2), 51);
            std::vector<double> tile(size_t(2 * sRows * sCols));
            // Only the real plane is shifted, so at offset 1 the two planes differ in 16-byte
            // alignment and a copy cannot rely on one test for both.
            gather(re.data() + offset, im.data(), tile.data(), sStride, int32_t(sRows), int32_t(sCols));
            for (int64_t r = 0; r < sRows; ++r)
                for (int64_t c = 0; c < sCols; ++c) {
                    // A tile row takes 2 * 32 = 64 doubles. With V = 4, r = 1 and c = 5 the real
                    // part is at 64 + 8 + 1 = 73 and the imaginary part at 77.
                    const size_t b = size_t(2 * r * sCols + 2 * V * (c / V) + c % V);
                    EXPECT_EQ(tile[b], re[size_t(r * sStride + c + offset)]);
                    EXPECT_EQ(tile[b + size_t(V)], im[size_t(r * sStride + c)]);
                }
            EXPECT_EQ(tile[64], re[size_t(sStride + offset)]);  // first block of row 1
            std::vector<double> outRe(re.size()), outIm(im.size());
            // The outputs start as zeros, so a skipped element shows up as a mismatch with the
            // random source.
            scatter(outRe.data() + offset, outIm.data(), tile.data(), sStride, int32_t(sRows), int32_t(sCols));
            for (int64_t r = 0; r < sRows; ++r)
                for (int64_t c = 0; c < sCols; ++c) {
                    EXPECT_EQ(outRe[size_t(r * sStride + c + offset)], re[size_t(r * sStride + c + offset)]);
                    EXPECT_EQ(outIm[size_t(r * sStride + c)], im[size_t(r * sStride + c)]);
                }
        }
        (void)level;
    };
    for (const SplitLevel& s : splits)
        if (levelSupported(s.level)) checkSplit(s.level, s.V, s.g, s.s);
    if (levelSupported(5)) {
        // Adapts the 32-bit stride of level 5 to the common signature; the stride of 16384 used
        // here fits easily.
        auto g5 = [](const double* a, const double* b, double* t, int64_t st, int32_t r, int32_t c) {
            dspFftSplitGatherTile_f64_L5(a, b, t, int32_t(st), r, c);
        };
        auto s5 = [](double* a, double* b, const double* t, int64_t st, int32_t r, int32_t c) {
            dspFftSplitScatterTile_f64_L5(a, b, t, int32_t(st), r, c);
        };
        checkSplit(5, 4, g5, s5);
    }
}

// The radix-2 passes join natural-order block transforms into the transform
// of the whole: FFTW's block transforms through one and two stages give
// FFTW's whole transform to rounding; levels 0 and 3 and the level-1 pass at
// any strip width give the same doubles; the inverse pass is the forward one
// on the exchanged planes.
TEST(FftDoublePasses, Radix2Passes) {
    // Two blocks need one radix-2 stage and four blocks need two, from 1024 to 2048 to 4096
    // points.
    for (int blocks : {2, 4}) {
        const int block = 1024, length = blocks * block;
        // Holds length / 4 pairs (cos, -sin), a quarter turn. The last stage has length / 2
        // factors, but the second half of them is the first half times -i.
        std::vector<double> tw(size_t(length / 2));
        for (int j = 0; j < length / 4; ++j) {
            tw[size_t(2 * j)] = std::cos(2 * M_PI * j / length);
            tw[size_t(2 * j + 1)] = -std::sin(2 * M_PI * j / length);
        }
        const Planes x = randomPlanes(size_t(length), 70u + blocks);
        // Decimation in time: block b holds the transform of x[b + blocks m]
        // in the order of the bit-reversed block index.
        Planes y{size_t(length)};
        for (int b = 0; b < blocks; ++b) {
            // With four blocks the middle two change places: block 1 gets the samples 2, 6, 10 and
            // so on, and block 2 gets 1, 5, 9. With two blocks the order is unchanged.
            const int src = blocks == 2 ? b : (b == 1 ? 2 : b == 2 ? 1 : b);
            Planes part{size_t(block)};
            for (int m = 0; m < block; ++m) {
                part.re[size_t(m)] = x.re[size_t(src + blocks * m)];
                part.im[size_t(m)] = x.im[size_t(src + blocks * m)];
            }
            const Planes f = fftwDouble(part, -1, 1.0);
            std::copy(f.re.begin(), f.re.end(), y.re.begin() + b * block);
            std::copy(f.im.begin(), f.im.end(), y.im.begin() + b * block);
        }
        Planes a = y;
        // Joins the blocks in place on a copy. y stays as it was, because each later variant must
        // start from the same block transforms.
        dspFftSplitRadix2PassForward_f64_L0(a.re.data(), a.im.data(), length, block, tw.data());
        const Planes whole = fftwDouble(x, -1, 1.0);
        double num = 0, den = 0;
        for (size_t k = 0; k < size_t(length); ++k) {
            num += std::pow(a.re[k] - whole.re[k], 2) + std::pow(a.im[k] - whole.im[k], 2);
            den += whole.re[k] * whole.re[k] + whole.im[k] * whole.im[k];
        }
        // FFTW rounds in another order, so the whole transform is held to a relative error. The
        // variants after this are compared with a by bits.
        EXPECT_LT(std::sqrt(num / den), 1e-15) << blocks;
        if (levelSupported(3)) {
            Planes b3 = y;
            dspFftSplitRadix2PassForward_f64_L3(b3.re.data(), b3.im.data(), length, block, tw.data());
            EXPECT_TRUE(sameBits(a.re, b3.re) && sameBits(a.im, b3.im));
        }
        if (levelSupported(1)) {
            // From a narrow strip up to the full block of 1024. Equal bits mean that the strip
            // width changes only the order of the work, not the arithmetic on a point.
            for (int strip : {16, 128, 1024}) {
                Planes b1 = y;
                dspFftSplitRadix2PassForward_f64_L1(b1.re.data(), b1.im.data(), length, block, tw.data(), strip);
                EXPECT_TRUE(sameBits(a.re, b1.re) && sameBits(a.im, b1.im)) << strip;
            }
        }
        Planes inv = y;
        // The planes are exchanged only in the call, imaginary first. The results therefore stay
        // in their usual places and compare with a without swapping back.
        dspFftSplitRadix2PassInverse_f64_L0(inv.im.data(), inv.re.data(), length, block, tw.data());
        EXPECT_TRUE(sameBits(a.re, inv.re) && sameBits(a.im, inv.im));
        // Lengths of one block: nothing happens.
        Planes same1 = y;
        dspFftSplitRadix2PassForward_f64_L0(same1.re.data(), same1.im.data(), block, block, tw.data());
        EXPECT_TRUE(sameBits(same1.re, y.re) && sameBits(same1.im, y.im));
    }
}
