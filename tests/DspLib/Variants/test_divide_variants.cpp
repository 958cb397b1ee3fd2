// Divides of doubles, complex data and scaled integers, every copy at every
// level the processor runs, against IEEE division, long-double quotients
// and exact rational rounding.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <xmmintrin.h>

#include "DspLib/Variants/DspDivideVariants.h"
#include "VariantsTestSupport.h"

using namespace tvxtest;

namespace {

// Copies the representation out, so comparisons can tell apart values that == treats as equal,
// such as 0.0 and -0.0, and can match NaNs, which compare unequal even to themselves.
uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
// Distance of got from the long-double quotient, in units in the last place of the quotient
// rounded to double. A NaN in got gives a NaN distance, which fails the ASSERT_LE checks that use
// it.
double ulpsApart(double got, long double want) {
    const double w = double(want);
    // Equal values leave here, which also covers two infinities of the same sign. Their difference
    // below would be NaN.
    if (got == w) return 0;
    // The unit is the gap from |w| to the next larger double. At w = 1 that is 2^-52, twice the
    // gap just below 1.
    return double(std::fabs((long double)got - want) / (std::nextafter(std::fabs(w), INFINITY) - std::fabs(w)));
}

// The pattern of a normal quotient rounded to the nearest multiple of four
// units in the last place, halfway away from zero (not past the largest
// finite value).
uint64_t fourUlpPattern(double q) {
    // The sign bit takes no part, so the integer sum works on the magnitude, and a carry out of
    // the mantissa correctly raises the exponent. A pattern ending in 5 becomes 7 and then 4,
    // while one ending in 6 becomes 8, so the halfway case moves away from zero.
    const uint64_t u = bits(q), v = (u + 2) & ~uint64_t(3);
    // For DBL_MAX, 0x7FEFFFFFFFFFFFFF, the sum carries into the all-ones exponent, which means
    // infinity. The pattern is then cut down to 0x7FEFFFFFFFFFFFFC instead.
    return ((v >> 52) & 0x7FF) == 0x7FF ? u & ~uint64_t(3) : v;
}

// Lengths and destination offsets of the sweeps (fewer under emulation).
std::vector<int32_t> lengths() {
    // Lengths 1 to 40 give every remainder modulo eight with zero to five whole blocks. The three
    // long ones lie on both sides of 2048.
    std::vector<int32_t> l;
    for (int32_t n = 1; n <= 40; ++n) l.push_back(n);
    if (!quickMode())
        for (int32_t n : {2047, 2048, 2049}) l.push_back(n);
    return l;
}

// The layouts of a call: dst apart at a byte offset, or dst == src1, or
// dst == src2.
enum Where { kApart, kOnDivisors, kOnDividends };

// Runs one call in the wanted layout and returns what it left in the destination, with the
// routine's return value in *ind. The checks here are EXPECT because the ASSERT macros return
// without a value and so cannot stand in a function that returns a vector.
template <class D, class N, class R, class Call>
std::vector<R> runLayout(const std::vector<D>& d, const std::vector<N>& n, size_t outCount, int off, Where where,
                         const Call& call, int32_t* ind) {
    PageEnd<D> pd(d);
    PageEnd<N> pn(n);
    if (where == kApart) {
        Guarded<R> out(int64_t(outCount), off);
        *ind = call(pd.data(), pn.data(), out.data());
        EXPECT_TRUE(out.guardsIntact());
        return out.values();
    }
    // The test on types has to be made at compile time, because passing a D* as the destination
    // would not compile when R is a different type.
    if constexpr (std::is_same_v<R, D>)
        if (where == kOnDivisors) {
            // The guarded buffer starts out holding the divisors and is also the destination. A
            // routine that stored a quotient before it had read the divisors it still needs would
            // give wrong values.
            Guarded<D> g(d, off);
            *ind = call(g.data(), pn.data(), g.data());
            EXPECT_TRUE(g.guardsIntact());
            return g.values();
        }
    if constexpr (std::is_same_v<R, N>)
        if (where == kOnDividends) {
            Guarded<N> g(n, off);
            *ind = call(pd.data(), g.data(), g.data());
            EXPECT_TRUE(g.guardsIntact());
            return g.values();
        }
    // Reached when an in-place layout is asked for but the destination type differs from that
    // operand's type. The result is empty and *ind is untouched, so callers must skip such
    // combinations before they index the result.
    return {};
}

// ---------------------------------------------------------------------------
// Doubles.

using DivF64 = int32_t (*)(const double*, const double*, double*, int32_t);
// One routine under test. The level is what dspLevelSupported is asked before the call, and level3
// selects the expectations that differ: plain IEEE quotients inside blocks, a fixed NaN pattern
// for zero divisors, and NaN divisors that count as zero.
struct F64Row {
    const char* name;
    int level;
    DivF64 fn;
    bool level3;
};
// The number in a name is not the number passed to dspLevelSupported: the L3 copies are gated on
// level 2.
const F64Row kF64[] = {{"f64_L1", 1, dspDiv_f64_L1, false},
                       {"f64_L3", 2, dspDiv_f64_L3, true},
                       {"f64_L4", 4, dspDiv_f64_L4, false}};

// Whether element i of a call lies in a block of eight with shared
// reciprocals (all of whose divisors are ordinary here).
bool inBlock(const F64Row& row, int32_t len, int off, int32_t i) {
    // With dst 8 bytes past a 16-byte boundary, the copies other than L3 divide one element alone
    // first, so that the blocks store to aligned addresses.
    const int32_t head = (!row.level3 && (off & 8)) ? 1 : 0;
    if (i < head) return false;
    // Compares the element's block index with the number of whole blocks. For len 9 and off 8 the
    // head is 1, so elements 1 to 8 form block 0 of 1. For len 9 and off 0, element 8 has index 1
    // and is divided alone.
    return (i - head) / 8 < (len - head) / 8;
}

}  // namespace

TEST(DspVariantDivide, DoubleQuotients) {
    // One generator serves all rows, so each supported copy gets different operands, and skipping
    // a level changes what later rows see.
    TestRng rng(209);
    for (const auto& row : kF64) {
        if (!dspLevelSupported(row.level)) continue;
        for (int32_t len : lengths()) {
            std::vector<double> d(static_cast<size_t>(len)), n(static_cast<size_t>(len));
            for (auto& v : d) v = rng.wideD(-60, 60);
            for (auto& v : n) v = rng.wideD(-60, 60);
            for (int off : {0, 8})
                for (Where w : {kApart, kOnDivisors, kOnDividends}) {
                    // Starts at a value that fails the check for 0 below, so a layout that never
                    // made the call cannot pass.
                    int32_t ind = -1;
                    const auto q = runLayout<double, double, double>(
                        d, n, size_t(len), off, w, [&](const double* a, const double* b, double* c) { return row.fn(a, b, c, len); },
                        &ind);
                    ASSERT_EQ(ind, 0) << row.name;
                    for (int32_t i = 0; i < len; ++i) {
                        // The double division is the correctly rounded quotient and serves as the
                        // reference for bit comparison.
                        const double exact = n[size_t(i)] / d[size_t(i)];
                        if (!inBlock(row, len, w == kApart ? off : off, i)) {
                            // Elements outside a block must match the IEEE quotient to the last
                            // bit in every copy.
                            ASSERT_EQ(bits(q[size_t(i)]), bits(exact)) << row.name << " len " << len << " i " << i;
                            continue;
                        }
                        // This bound is independent of the exact pattern below. Rounding to a
                        // multiple of four moves a quotient by at most two units, on top of the
                        // half unit of the division itself, so 4 leaves room.
                        ASSERT_LE(ulpsApart(q[size_t(i)], (long double)n[size_t(i)] / d[size_t(i)]), 4.0)
                            << row.name << " len " << len << " i " << i;
                        // The IEEE quotient, at levels 1 and 4 rounded to a
                        // multiple of four units in the last place.
                        ASSERT_EQ(bits(q[size_t(i)]), row.level3 ? bits(exact) : fourUlpPattern(exact))
                            << row.name << " len " << len << " i " << i;
                        if (!row.level3) {
                            ASSERT_EQ(bits(q[size_t(i)]) & 3, 0u) << row.name << " i " << i;
                        }
                    }
                }
        }
    }
}

TEST(DspVariantDivide, DoubleZeroDivisorsAndEdges) {
    const double inf = INFINITY, nan = NAN;
    for (const auto& row : kF64) {
        if (!dspLevelSupported(row.level)) continue;
        // A zero divisor at every position, beside ordinary elements.
        for (int32_t len : {1, 2, 3, 8, 9, 17, 24})
            for (int off : {0, 8})
                for (int32_t p = 0; p < len; ++p)
                    for (double dividend : {5.0, -5.0, 0.0, nan}) {
                        // Every other element is 7 / 3, so one expected value serves for all
                        // neighbours of the zero divisor.
                        std::vector<double> d(size_t(len), 3.0), n(size_t(len), 7.0);
                        // Odd positions get a negative zero. The expected infinity below still
                        // takes its sign from the dividend alone: 5 / -0.0 must give +infinity
                        // here, where IEEE division gives -infinity.
                        d[size_t(p)] = (p & 1) ? -0.0 : 0.0;
                        n[size_t(p)] = dividend;
                        Guarded<double> out(len, off);
                        // Only a nonzero return is required, not a particular value.
                        ASSERT_NE(row.fn(d.data(), n.data(), out.data(), len), 0) << row.name;
                        // At a zero divisor, both a zero and a NaN dividend must give NaN. The
                        // level-2/3 copy has to produce the positive quiet pattern, which differs
                        // in sign from the default NaN that SSE division makes for 0 / 0.
                        const double q = out.get(p);
                        if (dividend > 0) ASSERT_EQ(q, inf);
                        else if (dividend < 0) ASSERT_EQ(q, -inf);
                        else if (row.level3) ASSERT_EQ(bits(q), 0x7FF8000000000000ull);
                        else ASSERT_TRUE(std::isnan(q));
                        for (int32_t i = 0; i < len; ++i)
                            if (i != p) {
                                // A zero must not spread through reciprocals shared within a
                                // block. The check allows 4 units because a neighbour may come
                                // from a block, rounded to a multiple of four, or from a single
                                // divide.
                                ASSERT_LE(ulpsApart(out.get(i), 7.0L / 3.0L), 4.0) << row.name << " i " << i;
                            }
                        ASSERT_TRUE(out.guardsIntact());
                    }
        // A NaN divisor: NaN; it counts as zero at level 2/3 only.
        {
            // Three elements are too few for a block of eight, so this exercises the code for the
            // remaining elements.
            double d[3] = {2, nan, 2}, n[3] = {1, 1, 1}, q[3];
            const int32_t r = row.fn(d, n, q, 3);
            EXPECT_TRUE(std::isnan(q[1]));
            if (row.level3) {
                EXPECT_NE(r, 0);
                EXPECT_EQ(bits(q[1]), 0x7FF8000000000000ull);
            } else {
                EXPECT_EQ(r, 0);
            }
        }
        // 1 / infinity, and a block with a zero and an infinite divisor.
        {
            // Infinity times zero is NaN, so a reciprocal taken from the product of all eight
            // divisors would ruin the ordinary elements. The check of q[0], 1 / 2 = 0.5, would
            // show that.
            std::vector<double> d(8, 2.0), n(8, 1.0), q(8);
            d[1] = inf;
            d[5] = 0.0;
            EXPECT_NE(row.fn(d.data(), n.data(), q.data(), 8), 0);
            EXPECT_EQ(q[1], 0.0);
            EXPECT_EQ(q[5], inf);
            EXPECT_EQ(q[0], 0.5);
        }
        // Divisors whose products leave the normal range are divided exactly;
        // finite quotients of finite operands stay finite.
        for (const std::vector<double>& d : {std::vector<double>{1e-155, 1e-155, 1e300, 1, 2, 3, 4, 5},
                                             std::vector<double>(8, 1e-80), std::vector<double>(8, 1e80),
                                             std::vector<double>{1e-300, 3, 1e300, 7, 1e-200, 1e200, 2, 9}}) {
            // 1e-155 squared is 1e-310, below the smallest normal double. Four factors of 1e-80 or
            // 1e80 give 1e-320 or 1e320, which underflow or overflow. Such blocks need separate
            // divides.
            std::vector<double> n(8), q(8);
            for (int k = 0; k < 8; ++k) n[size_t(k)] = 1.5 + k;
            EXPECT_EQ(row.fn(d.data(), n.data(), q.data(), 8), 0);
            // The plain IEEE bits are required at every level here, including the copies that
            // otherwise round block quotients to multiples of four.
            for (int k = 0; k < 8; ++k) EXPECT_EQ(bits(q[size_t(k)]), bits(n[size_t(k)] / d[size_t(k)])) << row.name << " " << k;
        }
        // Quotients at the end of the range do not round past it.
        {
            // Seven quotients are DBL_MAX itself, whose upward rounding to a multiple of four
            // units would be infinity. Element 3 gives DBL_MAX / 2, so the divisors are not all
            // alike.
            std::vector<double> d(8, 1.0), n(8, DBL_MAX), q(8);
            d[3] = 0.5;
            n[3] = DBL_MAX / 4;
            EXPECT_EQ(row.fn(d.data(), n.data(), q.data(), 8), 0);
            for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isfinite(q[size_t(k)])) << row.name << " " << k;
        }
    }
    // len 9 with dst 8 bytes past a boundary: element 0 alone, then a block.
    for (const auto& row : kF64) {
        if (!dspLevelSupported(row.level) || row.level3) continue;
        std::vector<double> d = {3, 3, 3, 3, 3, 3, 3, 3, 3}, n = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        Guarded<double> out(9, 8);
        row.fn(d.data(), n.data(), out.data(), 9);
        // The pattern of 1 / 3 ends in the bits 01. Element 0 must keep them, while the block
        // elements below must have them cleared, so the two paths can be told apart.
        EXPECT_EQ(bits(out.get(0)), bits(1.0 / 3.0));
        for (int k = 1; k < 9; ++k) EXPECT_EQ(bits(out.get(k)) & 3, 0u);
    }
}

// ---------------------------------------------------------------------------
// Complex quotients.

namespace {
using DivC64 = int32_t (*)(const double*, const double*, double*, int32_t);
using DivC32 = int32_t (*)(const float*, const float*, float*, int32_t);
// One double-precision complex routine. Here level3 only decides whether the NaN bits at a zero
// divisor are fixed.
struct C64Row {
    const char* name;
    int level;
    DivC64 fn;
    bool level3;
};
// The single-precision counterpart, where level3 turns on the check of which NaN pattern an
// element gets, depending on whether it is computed alone or in a group.
struct C32Row {
    const char* name;
    int level;
    DivC32 fn;
    bool level3;
};
const C64Row kC64[] = {{"c64_L1", 1, dspDiv_c64_L1, false},
                       {"c64_L3", 2, dspDiv_c64_L3, true},
                       {"c64_L4", 4, dspDiv_c64_L4, false}};
const C32Row kC32[] = {{"c32_L1", 1, dspDiv_c32_L1, false},
                       {"c32_L3", 2, dspDiv_c32_L3, true},
                       {"c32_L4", 4, dspDiv_c32_L4, false}};

// Multiplies by the conjugate of the divisor and divides by its squared magnitude, in long double
// to keep the reference more precise than the results. For (1 + 2i) / (3 - 4i), m is 25 and the
// parts are -5 / 25 = -0.2 and 10 / 25 = 0.4. The divisor must not be zero.
std::complex<long double> cdiv(long double nr, long double ni, long double dr, long double di) {
    const long double m = dr * dr + di * di;
    return {(nr * dr + ni * di) / m, (ni * dr - nr * di) / m};
}
uint32_t bits32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
}  // namespace

TEST(DspVariantDivide, ComplexQuotients) {
    TestRng rng(211);
    for (const auto& row : kC64) {
        if (!dspLevelSupported(row.level)) continue;
        for (int32_t len : lengths()) {
            // The length passed to a complex routine counts pairs, so each buffer holds 2 * len
            // values with real and imaginary parts alternating.
            std::vector<double> d(size_t(2 * len)), n(size_t(2 * len));
            for (auto& v : d) v = rng.wideD(-200, 200);
            for (auto& v : n) v = rng.wideD(-200, 200);
            for (Where w : {kApart, kOnDivisors, kOnDividends}) {
                int32_t ind = -1;
                const auto q = runLayout<double, double, double>(
                    d, n, size_t(2 * len), 8, w, [&](const double* a, const double* b, double* c) { return row.fn(a, b, c, len); }, &ind);
                ASSERT_EQ(ind, 0);
                for (int32_t i = 0; i < len; ++i) {
                    const auto want = cdiv(n[size_t(2 * i)], n[size_t(2 * i + 1)], d[size_t(2 * i)], d[size_t(2 * i + 1)]);
                    // The error is measured against the magnitude of the whole quotient. Either
                    // part can be nearly zero through cancellation, and a bound relative to that
                    // part alone would then be far too strict.
                    const long double mag = std::abs(want);
                    ASSERT_LE(std::fabs(q[size_t(2 * i)] - want.real()), 4 * DBL_EPSILON * mag) << row.name << " " << i;
                    ASSERT_LE(std::fabs(q[size_t(2 * i + 1)] - want.imag()), 4 * DBL_EPSILON * mag) << row.name << " " << i;
                }
            }
        }
        // Zero divisors at every position; NaN parts; the listed pairs.
        for (int32_t len : {1, 2, 3, 4, 5}) {
            for (int32_t p = 0; p < len; ++p) {
                // The ordinary elements are (2 + 2i) / (1 + i) = 2 + 0i, which lets the neighbours
                // be compared with an exact 2.0.
                std::vector<double> d(size_t(2 * len), 1.0), n(size_t(2 * len), 2.0);
                d[size_t(2 * p)] = d[size_t(2 * p + 1)] = 0.0;
                Guarded<double> out(2 * len, 0);
                ASSERT_NE(row.fn(d.data(), n.data(), out.data(), len), 0);
                for (int part = 0; part < 2; ++part) {
                    // Both parts get this NaN at level 2/3. Its sign bit is set, unlike the
                    // pattern the real divide of the same level gives.
                    if (row.level3) ASSERT_EQ(bits(out.get(2 * p + part)), 0xFFF8000000000000ull);
                    else ASSERT_TRUE(std::isnan(out.get(2 * p + part)));
                }
                for (int32_t i = 0; i < len; ++i)
                    if (i != p) {
                        ASSERT_EQ(out.get(2 * i), 2.0) << row.name;
                    }
            }
            std::vector<double> d(size_t(2 * len), 1.0), n(size_t(2 * len), 1.0), q(size_t(2 * len));
            // A divisor counts as zero only when both parts are zero. One NaN part makes both
            // parts of the quotient NaN, but the return value stays 0.
            d[0] = NAN;
            ASSERT_EQ(row.fn(d.data(), n.data(), q.data(), len), 0);
            ASSERT_TRUE(std::isnan(q[0]) && std::isnan(q[1]));
        }
        double q[4];
        // Dividing 3 + 4i by itself gives 25 / 25 and 0 / 25, so the result must be exact.
        const double d1[2] = {3, 4}, n1[2] = {3, 4};
        row.fn(d1, n1, q, 1);
        EXPECT_EQ(q[0], 1.0);
        EXPECT_EQ(q[1], 0.0);
        // Two real divisors share one call. The squares of 1e-155 and 1e200 leave the normal range
        // on their own. Those of 1e100 and 2e100 stay within it, but their product, about 4e400,
        // does not.
        for (const auto& pr : {std::pair<double, double>{1e100, 2e100}, {1e-155, 1e-155}, {1e200, 3e-200}}) {
            const double d2[4] = {pr.first, 0, pr.second, 0}, n2[4] = {pr.first, pr.first, 5, -5};
            row.fn(d2, n2, q, 2);
            // The first element divides v + vi by v, so both parts must be exactly 1 whatever the
            // size of v.
            EXPECT_EQ(q[0], 1.0) << row.name;
            EXPECT_EQ(q[1], 1.0) << row.name;
            EXPECT_DOUBLE_EQ(q[2], 5 / pr.second) << row.name;
        }
        // Divisors whose squared magnitude leaves the double range.
        const double d3[2] = {1e200, 1e200}, n3[2] = {1e200, 0};
        row.fn(d3, n3, q, 1);
        EXPECT_DOUBLE_EQ(q[0], 0.5);
        EXPECT_DOUBLE_EQ(q[1], -0.5);
    }
    for (const auto& row : kC32) {
        if (!dspLevelSupported(row.level)) continue;
        for (int32_t len : lengths()) {
            std::vector<float> d(size_t(2 * len)), n(size_t(2 * len));
            for (auto& v : d) v = rng.wide(-30, 30);
            for (auto& v : n) v = rng.wide(-30, 30);
            for (int off : {0, 4, 8, 12})
                for (Where w : {kApart, kOnDivisors, kOnDividends}) {
                    // Offsets 4 and 12 split a complex pair across an 8-byte boundary. They are
                    // used only with a separate destination; the in-place layouts run at 0 and 8.
                    if (w != kApart && off != 8 && off != 0) continue;
                    int32_t ind = -1;
                    const auto q = runLayout<float, float, float>(
                        d, n, size_t(2 * len), off, w, [&](const float* a, const float* b, float* c) { return row.fn(a, b, c, len); }, &ind);
                    ASSERT_EQ(ind, 0);
                    for (int32_t i = 0; i < len; ++i) {
                        const auto want = cdiv(n[size_t(2 * i)], n[size_t(2 * i + 1)], d[size_t(2 * i)], d[size_t(2 * i + 1)]);
                        const long double mag = std::abs(want);
                        ASSERT_LE(std::fabs(q[size_t(2 * i)] - want.real()), 4 * FLT_EPSILON * mag) << row.name << " " << i;
                        ASSERT_LE(std::fabs(q[size_t(2 * i + 1)] - want.imag()), 4 * FLT_EPSILON * mag) << row.name << " " << i;
                    }
                }
        }
        // (1, 2) / (3, -4) and 1 / (1 + 0i) at every position of 12.
        for (int off : {0, 8}) {
            // Twelve elements are a block of eight and four more at offset 0. At offset 8 they are
            // one alone, a block of eight and three more.
            std::vector<float> d, n;
            for (int k = 0; k < 12; ++k) {
                d.insert(d.end(), {3, -4});
                n.insert(n.end(), {1, 2});
            }
            Guarded<float> out(24, off);
            EXPECT_EQ(row.fn(d.data(), n.data(), out.data(), 12), 0);
            for (int k = 0; k < 12; ++k) {
                EXPECT_NEAR(out.get(2 * k), -0.2f, 4 * FLT_EPSILON);
                EXPECT_NEAR(out.get(2 * k + 1), 0.4f, 4 * FLT_EPSILON);
            }
            // Both operands are the same buffer here, each element being 1 + 0i divided by itself.
            std::vector<float> one(24, 0.0f);
            for (int k = 0; k < 12; ++k) one[size_t(2 * k)] = 1.0f;
            row.fn(one.data(), one.data(), out.data(), 12);
            for (int k = 0; k < 12; ++k) EXPECT_NEAR(out.get(2 * k), 1.0f, FLT_EPSILON);
        }
        // Zero divisors at every position, also for len 1 to 3 beside the
        // filler lanes; the level-2/3 copy gives 0x7FBFFFFF to an element
        // computed alone.
        for (int32_t len = 1; len <= 19; ++len)
            for (int off : {0, 8})
                for (int32_t p = 0; p < len; ++p) {
                    // As in the double test, every ordinary element is (2 + 2i) / (1 + i), with an
                    // exact real part of 2.
                    std::vector<float> d(size_t(2 * len), 1.0f), n(size_t(2 * len), 2.0f);
                    d[size_t(2 * p)] = d[size_t(2 * p + 1)] = 0.0f;
                    Guarded<float> out(2 * len, off);
                    ASSERT_NE(row.fn(d.data(), n.data(), out.data(), len), 0) << row.name;
                    ASSERT_TRUE(std::isnan(out.get(2 * p)) && std::isnan(out.get(2 * p + 1)));
                    if (row.level3) {
                        // A complex float is 8 bytes, so offset 8 needs one element alone to reach
                        // a 16-byte boundary.
                        const int32_t head = (off & 8) ? 1 : 0;
                        const int32_t rest = len - head, blocks = rest / 8 * 8;
                        const int32_t tail = rest - blocks;
                        // After the head and the blocks of eight, an odd remainder leaves its last
                        // element alone. For len 12 and off 8 the head is 1, the rest 11 and the
                        // tail 3, so elements 0 and 11 are alone.
                        const bool alone = p < head || (tail & 1 && p == len - 1);
                        // 0x7FBFFFFF has the quiet bit 0x00400000 clear, so it is a signalling NaN
                        // and has to be compared as an integer. Elements computed in groups must
                        // have that bit set.
                        if (alone) ASSERT_EQ(bits32(out.get(2 * p)), 0x7FBFFFFFu) << len << " " << p;
                        else ASSERT_EQ(bits32(out.get(2 * p)) & 0x00400000u, 0x00400000u) << "quiet in groups";
                    }
                    for (int32_t i = 0; i < len; ++i)
                        if (i != p) {
                            ASSERT_EQ(out.get(2 * i), 2.0f) << row.name << " len " << len << " i " << i;
                        }
                    ASSERT_TRUE(out.guardsIntact());
                }
        float q[2];
        // As with doubles, a NaN part beside a zero does not make the divisor zero, so the return
        // value is 0.
        const float dn[2] = {NAN, 0}, nn[2] = {1, 1};
        EXPECT_EQ(row.fn(dn, nn, q, 1), 0);
        EXPECT_TRUE(std::isnan(q[0]) && std::isnan(q[1]));
        // Tiny and huge divisors have finite quotients.
        const float dt[2] = {1e-30f, 0}, nt[2] = {1e-30f, 2e-30f}, dh[2] = {1e30f, 1e30f}, nh[2] = {1e30f, 0};
        EXPECT_EQ(row.fn(dt, nt, q, 1), 0);
        EXPECT_FLOAT_EQ(q[0], 1.0f);
        EXPECT_FLOAT_EQ(q[1], 2.0f);
        row.fn(dh, nh, q, 1);
        EXPECT_FLOAT_EQ(q[0], 0.5f);
        EXPECT_FLOAT_EQ(q[1], -0.5f);
    }
}

TEST(DspVariantDivide, ComplexFloatStepMarksZeroLanes) {
    // Calls the four-element step directly. It takes the divisors and dividends as two pairs per
    // vector and returns the real and imaginary parts in separate vectors.
    for (auto fn : {dspDivKernel_c32_L1, dspDivKernel_c32_L4}) {
        if (!dspLevelSupported(fn == dspDivKernel_c32_L1 ? 1 : 4)) continue;
        // Lanes 1 and 3 have zero divisors. Lane 0 is (1 + 2i) / (3 - 4i) and lane 2 divides 7 +
        // 8i by 1, which must come back exactly.
        const __m128 d01 = _mm_setr_ps(3, -4, 0, 0), d23 = _mm_setr_ps(1, 0, 0, 0);
        const __m128 n01 = _mm_setr_ps(1, 2, 5, 5), n23 = _mm_setr_ps(7, 8, 1, 1);
        __m128 re, im;
        int32_t ind = 0;
        fn(d01, d23, n01, n23, _mm_set1_ps(2.0f), _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000)), &re, &im, &ind);
        alignas(16) float r[4], i[4];
        _mm_store_ps(r, re);
        _mm_store_ps(i, im);
        // Each zero divisor sets the bit of its lane number, so lanes 1 and 3 give binary 1010.
        EXPECT_EQ(ind, 0b1010);
        EXPECT_NEAR(r[0], -0.2f, 1e-7);
        EXPECT_NEAR(i[0], 0.4f, 1e-7);
        EXPECT_EQ(r[2], 7.0f);
        EXPECT_EQ(i[2], 8.0f);
        // Zero lanes must hold the NaN pattern passed to the step. The real part is checked in one
        // zero lane and the imaginary part in the other.
        EXPECT_EQ(bits32(r[1]), 0x7FC00000u);
        EXPECT_EQ(bits32(i[3]), 0x7FC00000u);
    }
}

namespace {
// Saves the SSE control register on construction and writes it back on destruction, so the test's
// changes do not reach later tests however it ends.
struct CsrRestore {
    unsigned saved = _mm_getcsr();
    ~CsrRestore() { _mm_setcsr(saved); }
};
}  // namespace

TEST(DspVariantDivide, LevelThreeComplexFloatControlRegister) {
    if (!dspLevelSupported(2)) GTEST_SKIP();
    CsrRestore restore;
    // Clears the six sticky exception flags, the low bits of the register, and keeps the remaining
    // settings. Below, 0x1 is the invalid flag and 0x40 is denormals-are-zero.
    const unsigned base = _mm_getcsr() & ~0x3Fu;
    std::vector<float> d(32, 1.0f), n(32, 2.0f);
    alignas(16) float out[32];
    d[4] = d[5] = 0.0f;  // element 2 of the first block
    // Invalid clear before: clear after, with denormals-are-zero cleared.
    _mm_setcsr(base | 0x40u);
    // The zero divisor makes the call touch the register. The invalid flag must come back clear,
    // but the denormals-are-zero bit set just before is lost, and this test pins that side effect.
    EXPECT_NE(dspDiv_c32_L3(d.data(), n.data(), out, 16), 0);
    unsigned after = _mm_getcsr();
    EXPECT_EQ(after & 1u, 0u);
    EXPECT_EQ(after & 0x40u, 0u);
    // Invalid set before: still set.
    _mm_setcsr(base | 0x41u);
    // With the invalid flag already set, the same call must leave both that flag and
    // denormals-are-zero set.
    dspDiv_c32_L3(d.data(), n.data(), out, 16);
    after = _mm_getcsr();
    EXPECT_EQ(after & 1u, 1u);
    EXPECT_EQ(after & 0x40u, 0x40u);
    // No zero divisor: not written (denormals-are-zero stays).
    d[4] = d[5] = 1.0f;
    _mm_setcsr(base | 0x40u);
    EXPECT_EQ(dspDiv_c32_L3(d.data(), n.data(), out, 16), 0);
    EXPECT_EQ(_mm_getcsr() & 0x40u, 0x40u);
    _mm_setcsr(base);
}

// ---------------------------------------------------------------------------
// Scaled integer divides.

namespace {
// num / den * 2^-s, ties to even, saturated; a zero den gives the bound of
// num's sign. Operands within 2^32 make every |s| > 64 equal to +-64.
int64_t ref(int64_t num, int64_t den, int64_t s, int64_t lo, int64_t hi) {
    // The sign comes from the numerator only, and 0 / 0 gives 0 rather than a bound.
    if (den == 0) return num > 0 ? hi : num < 0 ? lo : 0;
    // At these limits the result has already rounded to zero or saturated. The clamp also keeps
    // the shifts within 128 bits: an operand of up to 2^32 times 2^64 is 2^96.
    s = s < -64 ? -64 : s > 64 ? 64 : s;
    // The power of two goes into the denominator or the numerator before the division, so there is
    // a single rounding. For 3 / 7 at s = -6 this is 192 / 7 = 27.43, giving 27.
    const __int128 r = s >= 0 ? roundDiv(num, __int128(den) * (__int128(1) << s)) : roundDiv(num * (__int128(1) << -s), den);
    return r < lo ? lo : r > hi ? hi : int64_t(r);
}
std::vector<int64_t> scaleList() {
    std::vector<int64_t> s;
    // In quick mode the step of 7 visits -20 and 1 but not 0 or 40, so of the scales for which
    // sweep runs all layouts only these two are left.
    for (int v = -20; v <= 40; v += quickMode() ? 7 : 1) s.push_back(v);
    // These lie around and far beyond the widths of the operands. INT32_MIN is included because it
    // cannot be negated in 32 bits.
    for (int64_t v : {-127, -64, -63, 63, 64, 111, 1022, INT32_MIN, INT32_MAX}) s.push_back(v);
    return s;
}

// Random operands with a zero divisor now and then, every length, dst
// offset and the in-place layouts, against ref.
template <class D, class N, class R, class Fn>
void sweep(const char* name, Fn fn, int64_t lo, int64_t hi, TestRng& rng, int zeroEvery) {
    for (int64_t s : scaleList())
        for (int32_t len : lengths()) {
            std::vector<D> d(static_cast<size_t>(len));
            std::vector<N> n(static_cast<size_t>(len));
            // Shifts of 0, 7, 14 or 21 bits mix large and small operands, so that both saturated
            // and ordinary quotients occur.
            for (auto& v : d) v = rng.below(uint32_t(zeroEvery)) == 0 ? D(0) : D(rng.bits() >> (rng.below(4) * 7));
            for (auto& v : n) v = N(rng.bits() >> (rng.below(4) * 7));
            // Taken from the finished data, because narrowing a random value can also produce a
            // zero divisor.
            bool anyZero = false;
            for (auto v : d) anyZero |= v == 0;
            // Every dst offset and both in-place layouts at a few scales;
            // the others at one offset.
            const bool layouts = s == -20 || s == 0 || s == 1 || s == 40;
            // Walks all element-aligned offsets within 16 bytes, 0, 2, ... 14 for 16-bit results.
            // Lengths over 40 take steps four times as large to limit the running time.
            for (int off = 0; off < 16; off += int(sizeof(R)) * (len > 40 ? 4 : 1))
                for (Where w : {kApart, kOnDivisors, kOnDividends}) {
                    if ((w != kApart || off != 0) && !layouts) continue;
                    if (w != kApart && off != 0) continue;
                    // runLayout returns an empty vector for these mismatched types, and the
                    // comparison loop would index past its end.
                    if (w == kOnDivisors && !std::is_same_v<R, D>) continue;
                    if (w == kOnDividends && !std::is_same_v<R, N>) continue;
                    int32_t ind = -1;
                    const auto q = runLayout<D, N, R>(
                        d, n, size_t(len), off, w, [&](const D* a, const N* b, R* c) { return fn(a, b, c, len, int32_t(s)); }, &ind);
                    // The return value must be nonzero exactly when some divisor is zero.
                    ASSERT_EQ(ind != 0, anyZero) << name;
                    for (int32_t i = 0; i < len; ++i)
                        ASSERT_EQ(int64_t(q[size_t(i)]), ref(n[size_t(i)], d[size_t(i)], s, lo, hi))
                            << name << " " << int64_t(n[size_t(i)]) << "/" << int64_t(d[size_t(i)]) << " s=" << s;
                }
        }
}
}  // namespace

TEST(DspVariantDivide, ScaledIntegerQuotientsAreExact) {
    TestRng rng(213);
    struct {
        int level;
        const char* name;
        int32_t (*s16)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
        int32_t (*u8)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
        int32_t (*s32)(const int32_t*, const int32_t*, int32_t*, int32_t, int32_t);
        int32_t (*s32s16)(const int16_t*, const int32_t*, int16_t*, int32_t, int32_t);
    } rows[] = {{1, "L1", dspDivScaled_s16_L1, dspDivScaled_u8_L1, dspDivScaled_s32_L1, dspDivScaled_s32s16_L1},
                {2, "L3", nullptr, nullptr, dspDivScaled_s32_L3, dspDivScaled_s32s16_L3},
                {4, "L4", dspDivScaled_s16_L4, dspDivScaled_u8_L4, dspDivScaled_s32_L4, dspDivScaled_s32s16_L4}};
    for (const auto& r : rows) {
        if (!dspLevelSupported(r.level)) continue;
        // The L3 row has no 16-bit or 8-bit routine, so its null pointers are tested before use.
        if (r.s16) sweep<int16_t, int16_t, int16_t>(r.name, r.s16, -32768, 32767, rng, 17);
        if (r.u8) sweep<uint8_t, uint8_t, uint8_t>(r.name, r.u8, 0, 255, rng, 17);
        sweep<int32_t, int32_t, int32_t>(r.name, r.s32, INT32_MIN, INT32_MAX, rng, 17);
        sweep<int16_t, int32_t, int16_t>(r.name, r.s32s16, -32768, 32767, rng, 17);
        // The listed examples.
        int16_t h;
        int32_t w;
        // These helpers take the numerator first for easy reading, while the routines themselves
        // take the divisor first.
        auto s16 = [&](int16_t n, int16_t d, int32_t s) {
            r.s16(&d, &n, &h, 1, s);
            return h;
        };
        auto s32 = [&](int32_t n, int32_t d, int32_t s) {
            r.s32(&d, &n, &w, 1, s);
            return w;
        };
        auto s32s16 = [&](int32_t n, int16_t d, int32_t s) {
            r.s32s16(&d, &n, &h, 1, s);
            return h;
        };
        if (r.s16) {
            // 3.5 is a tie and goes to the even neighbour 4.
            EXPECT_EQ(s16(7, 2, 0), 4);
            EXPECT_EQ(s16(-7, 2, 0), -4);
            EXPECT_EQ(s16(-32768, -1, 0), 32767);
            EXPECT_EQ(s16(1, 1, -15), 32767);
            // Together with the case above this brackets the limit: 2^15 saturates to 32767, while
            // 2^14 still fits.
            EXPECT_EQ(s16(1, 1, -14), 16384);
            EXPECT_EQ(s16(3, 7, -6), 27);
            // 32767 / 65536 is just under one half, so it rounds to 0.
            EXPECT_EQ(s16(32767, 1, 16), 0);
            EXPECT_EQ(s16(1, 1, -6), 64);
            EXPECT_EQ(s16(-1000, 1, -6), -32768);
            EXPECT_EQ(s16(7, 1, 1), 4);
            uint8_t b, n = 200, d = 1;
            // A scale of -1 doubles the quotient, and 400 saturates to 255.
            r.u8(&d, &n, &b, 1, -1);
            EXPECT_EQ(b, 255);
            n = 10, d = 4;
            r.u8(&d, &n, &b, 1, 1);
            EXPECT_EQ(b, 1);
            n = 0, d = 0;
            // 0 / 0 yields 0 but is still reported as a zero divisor.
            EXPECT_NE(r.u8(&d, &n, &b, 1, 0), 0);
            EXPECT_EQ(b, 0);
        }
        EXPECT_EQ(s32(INT32_MIN, -1, 0), INT32_MAX);
        EXPECT_EQ(s32(1073741824, 1, -1), INT32_MAX);
        EXPECT_EQ(s32(5, -1, 0), -5);
        EXPECT_EQ(s32s16(100000, 2, 0), 32767);
        // Saturation must come after scaling: the quotient 50000 does not fit 16 bits, but 50000 /
        // 4 = 12500 does.
        EXPECT_EQ(s32s16(100000, 2, 2), 12500);
        EXPECT_EQ(s32s16(-100000, 3, 0), -32768);
        EXPECT_EQ(s32s16(3, 1, 1), 2);
    }
}

TEST(DspVariantDivide, ConstantAndComplexSixteenBitDivides) {
    TestRng rng(217);
    // The routines that divide by a constant return nothing, so a zero constant shows only in the
    // values they write.
    struct {
        int level;
        int32_t (*byVector)(const uint16_t*, uint16_t, uint16_t*, int32_t);
        int32_t (*cs16)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
        void (*constCs16)(const int16_t*, uint32_t, int16_t*, int32_t, int32_t);
        void (*constS16)(const int16_t*, int16_t, int16_t*, int32_t, int32_t);
        void (*constU8)(const uint8_t*, uint8_t, uint8_t*, int32_t, int32_t);
    } rows[] = {{1, dspDivConstByVector_u16_L1, dspDivScaled_cs16_L1, dspDivConstScaled_cs16_L1, dspDivConstScaled_s16_L1,
                 dspDivConstScaled_u8_L1},
                {4, dspDivConstByVector_u16_L4, dspDivScaled_cs16_L4, dspDivConstScaled_cs16_L4, dspDivConstScaled_s16_L4,
                 dspDivConstScaled_u8_L4}};
    for (const auto& r : rows) {
        if (!dspLevelSupported(r.level)) continue;
        // value / src[i].
        for (uint16_t v : {uint16_t(0), uint16_t(1), uint16_t(60000), uint16_t(65535), uint16_t(rng.bits())}) {
            std::vector<uint16_t> d(2049);
            for (auto& x : d) x = rng.below(20) == 0 ? 0 : uint16_t(rng.bits() >> rng.below(16));
            // Guarantees at least one zero divisor, so the return value below must be nonzero.
            d[0] = 0;
            for (int off : {0, 2, 6}) {
                Guarded<uint16_t> out(2049, off);
                EXPECT_NE(r.byVector(d.data(), v, out.data(), 2049), 0);
                // A zero divisor gives 65535 here even when the dividend is 0. ref would give 0
                // for that case, so it is not used there.
                for (size_t i = 0; i < d.size(); ++i)
                    ASSERT_EQ(out.get(int64_t(i)), d[i] ? ref(v, d[i], 0, 0, 65535) : 65535) << v << "/" << d[i];
                ASSERT_TRUE(out.guardsIntact());
            }
        }
        uint16_t one = 1, three = 3, o;
        r.byVector(&one, 65535, &o, 1);
        EXPECT_EQ(o, 65535);
        r.byVector(&three, 60000, &o, 1);
        EXPECT_EQ(o, 20000);
        // Complex 16-bit, element by element and by a constant.
        for (int64_t s : scaleList())
            for (int32_t len : {1, 3, 4, 5, 9, 40}) {
                std::vector<int16_t> y(size_t(2 * len)), x(size_t(2 * len));
                for (auto& v : y) v = int16_t(rng.bits() >> (rng.below(3) * 7));
                for (auto& v : x) v = int16_t(rng.bits() >> (rng.below(3) * 7));
                // Element 1 becomes a zero divisor, which is why the return value is expected to
                // be nonzero exactly for lengths above 2.
                if (len > 2) y[2] = y[3] = 0;
                // The squared magnitude is 2^30 + 2^30 = 2^31, one more than a signed 32-bit
                // integer can hold.
                if (len > 4) y[8] = y[9] = -32768;
                Guarded<int16_t> out(2 * len, 4 * int(len % 4));
                EXPECT_EQ(r.cs16(y.data(), x.data(), out.data(), len, int32_t(s)) != 0, len > 2);
                // The constant packs the real part into the low half and the imaginary part into
                // the high half. Going through uint16_t keeps a negative real part from filling
                // the high half with sign bits.
                const uint32_t c = uint32_t(uint16_t(y[0])) | uint32_t(uint16_t(y[1])) << 16;
                Guarded<int16_t> outc(2 * len, 2);
                r.constCs16(x.data(), c, outc.data(), len, int32_t(s));
                for (int32_t i = 0; i < len; ++i) {
                    // The exact quotient is x times the conjugate of y over the squared magnitude,
                    // with each part scaled and rounded once by ref.
                    auto parts = [&](int64_t yr, int64_t yi, int64_t xr, int64_t xi, int64_t& re, int64_t& im) {
                        const int64_t m = yr * yr + yi * yi;
                        if (m == 0) {
                            re = im = 0;
                            return;
                        }
                        re = ref(xr * yr + xi * yi, m, s, -32768, 32767);
                        im = ref(xi * yr - xr * yi, m, s, -32768, 32767);
                    };
                    int64_t re, im;
                    parts(y[size_t(2 * i)], y[size_t(2 * i + 1)], x[size_t(2 * i)], x[size_t(2 * i + 1)], re, im);
                    ASSERT_EQ(out.get(2 * i), re) << "s=" << s << " i " << i;
                    ASSERT_EQ(out.get(2 * i + 1), im) << "s=" << s << " i " << i;
                    parts(y[0], y[1], x[size_t(2 * i)], x[size_t(2 * i + 1)], re, im);
                    // The two forms differ at a zero divisor: element by element both parts are 0,
                    // while a zero constant gives -32768 in both.
                    if (y[0] == 0 && y[1] == 0) re = im = -32768;
                    ASSERT_EQ(outc.get(2 * i), re);
                    ASSERT_EQ(outc.get(2 * i + 1), im);
                }
                ASSERT_TRUE(out.guardsIntact() && outc.guardsIntact());
            }
        int16_t q[8];
        // Each element is divided by itself at the largest magnitude, 2^31 / 2^31, and must come
        // out as 1 + 0i.
        const int16_t mm[8] = {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768};
        r.cs16(mm, mm, q, 4, 0);
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(q[2 * k] == 1 && q[2 * k + 1] == 0);
        const int16_t x46[2] = {4, 6};
        // The packed constant is 0 + 2i, and (4 + 6i) / 2i = 3 - 2i.
        r.constCs16(x46, 2u << 16, q, 1, 0);
        EXPECT_EQ(q[0], 3);
        EXPECT_EQ(q[1], -2);
        r.constCs16(x46, 0, q, 1, 0);
        EXPECT_TRUE(q[0] == -32768 && q[1] == -32768);
        // By a constant in single precision: round(float(x) * m), m rounded.
        for (int32_t s : {-127, -24, -16, -1, 0, 1, 3, 15, 126, INT32_MIN, INT32_MAX}) {
            for (int16_t v : {int16_t(7), int16_t(-1), int16_t(2), int16_t(0), int16_t(-32768), int16_t(12345)}) {
                std::vector<int16_t> x(37);
                for (auto& e : x) e = int16_t(rng.bits());
                x[0] = 0;
                x[1] = -32768;
                x[2] = 32767;
                // Within these limits the power of two stays a normal finite float, from 2^127
                // down to 2^-126.
                const int32_t sc = s < -127 ? -127 : s > 126 ? 126 : s;
                // The multiplier is itself rounded, so the results follow float arithmetic and
                // need not equal the exactly rounded quotient. For v = 0 it is infinite.
                const float m = std::ldexp(1.0f, -sc) / float(v);
                for (int off : {0, 2}) {
                    Guarded<int16_t> out(37, off);
                    r.constS16(x.data(), v, out.data(), 37, s);
                    for (size_t i = 0; i < x.size(); ++i) {
                        const float p = float(x[i]) * m;
                        // With v = 0, a zero input makes 0 times infinity, a NaN, which must give
                        // 32767; other inputs saturate by their sign. The range tests come first
                        // because converting a NaN or an infinity to an integer is undefined.
                        const int64_t want = std::isnan(p) || p >= 32767.5f ? 32767 : p <= -32768.5f ? -32768 : int64_t(std::nearbyint(p));
                        ASSERT_EQ(out.get(int64_t(i)), std::clamp<int64_t>(want, -32768, 32767)) << x[i] << "/" << v << " s=" << s;
                    }
                }
                std::vector<uint8_t> b(37);
                for (auto& e : b) e = uint8_t(rng.bits());
                // Narrowing turns the six constants into 7, 255, 2, 0, 0 and 57, so zero is
                // covered.
                const uint8_t vb = uint8_t(v);
                const float mb = std::ldexp(1.0f, -sc) / float(vb);
                Guarded<uint8_t> outb(37, 1);
                r.constU8(b.data(), vb, outb.data(), 37, s);
                for (size_t i = 0; i < b.size(); ++i) {
                    const float p = float(b[i]) * mb;
                    // A zero constant gives 0 for every input, unlike the element-by-element 8-bit
                    // divide, which saturates a positive dividend to 255.
                    const int64_t want = vb == 0 ? 0 : p > 255.0f ? 255 : int64_t(std::nearbyint(p));
                    ASSERT_EQ(outb.get(int64_t(i)), want) << int(b[i]) << "/" << int(vb) << " s=" << s;
                }
            }
        }
        int16_t hs;
        const int16_t h100 = 100, h5 = 5, h7 = 7, hm = -32768;
        r.constS16(&h100, 7, &hs, 1, 0);
        EXPECT_EQ(hs, 14);
        // 2.5 is a tie that goes down to the even 2, while 3.5 below goes up to 4. Rounding halves
        // away from zero would fail here.
        r.constS16(&h5, 2, &hs, 1, 0);
        EXPECT_EQ(hs, 2);
        r.constS16(&h7, 2, &hs, 1, 0);
        EXPECT_EQ(hs, 4);
        r.constS16(&hm, -1, &hs, 1, -16);
        EXPECT_EQ(hs, 32767);
        uint8_t bb, b200 = 200, b255 = 255;
        r.constU8(&b200, 3, &bb, 1, 0);
        EXPECT_EQ(bb, 67);
        r.constU8(&b255, 1, &bb, 1, -24);
        EXPECT_EQ(bb, 255);
    }
}

// A count below 1 reads and writes nothing and reports no zero divisor.
TEST(DspVariantDivide, CountBelowOneTouchesNothing) {
    PageEnd<uint8_t> page(std::vector<uint8_t>(16));
    // All pointers below share this address one past the buffer, so the calls have no valid
    // element to read or write.
    void* none = page.end();
    auto* d = static_cast<double*>(none);
    auto* f = static_cast<float*>(none);
    auto* h = static_cast<int16_t*>(none);
    auto* u = static_cast<uint16_t*>(none);
    auto* b = static_cast<uint8_t*>(none);
    auto* w = static_cast<int32_t*>(none);
    // INT32_MIN catches code that doubles or decrements the count before testing it, since both
    // overflow 32 bits.
    for (int32_t n : {0, -1, INT32_MIN}) {
        if (dspLevelSupported(1)) {
            // The bitwise or does not short-circuit, so every routine is called, and one nonzero
            // return is enough to fail the check.
            EXPECT_EQ(dspDiv_f64_L1(d, d, d, n) | dspDiv_c32_L1(f, f, f, n) | dspDiv_c64_L1(d, d, d, n) |
                          dspDivScaled_s16_L1(h, h, h, n, 0) | dspDivScaled_u8_L1(b, b, b, n, 0) |
                          dspDivConstByVector_u16_L1(u, 1, u, n) | dspDivScaled_s32_L1(w, w, w, n, 0) |
                          dspDivScaled_s32s16_L1(h, w, h, n, 0) | dspDivScaled_cs16_L1(h, h, h, n, 0),
                      0);
            dspDivConstScaled_cs16_L1(h, 1, h, n, 0);
            dspDivConstScaled_s16_L1(h, 1, h, n, 0);
            dspDivConstScaled_u8_L1(b, 1, b, n, 0);
            // Repeats the call with a zero constant, which must not write anything either when the
            // count is below 1.
            dspDivConstScaled_u8_L1(b, 0, b, n, 0);
        }
        if (dspLevelSupported(2)) {
            EXPECT_EQ(dspDiv_f64_L3(d, d, d, n) | dspDiv_c64_L3(d, d, d, n) | dspDiv_c32_L3(f, f, f, n) |
                          dspDivScaled_s32_L3(w, w, w, n, 0) | dspDivScaled_s32s16_L3(h, w, h, n, 0),
                      0);
        }
        if (dspLevelSupported(4)) {
            EXPECT_EQ(dspDiv_f64_L4(d, d, d, n) | dspDiv_c32_L4(f, f, f, n) | dspDiv_c64_L4(d, d, d, n) |
                          dspDivScaled_s16_L4(h, h, h, n, 0) | dspDivScaled_u8_L4(b, b, b, n, 0) |
                          dspDivConstByVector_u16_L4(u, 1, u, n) | dspDivScaled_s32_L4(w, w, w, n, 0) |
                          dspDivScaled_s32s16_L4(h, w, h, n, 0) | dspDivScaled_cs16_L4(h, h, h, n, 0),
                      0);
            dspDivConstScaled_cs16_L4(h, 1, h, n, 0);
            dspDivConstScaled_s16_L4(h, 1, h, n, 0);
            dspDivConstScaled_u8_L4(b, 1, b, n, 0);
        }
    }
}
