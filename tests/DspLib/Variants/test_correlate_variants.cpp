// Direct cross-correlations of complex, double and 16-bit data, the double
// direct convolution and the cyclic convolutions, every copy at every level
// the processor runs, against long-double and exact references.
#include <gtest/gtest.h>

#include <complex>
#include <cmath>
#include <limits>

#include "DspLib/Variants/DspKernelVariants.h"
#include "VariantsTestSupport.h"

using namespace tvxtest;

namespace {

using Cld = std::complex<long double>;

// One element type: its four kinds at one level. The level-2/3 copy runs
// wherever level 2 does.
template <class T, class R>
struct KindRow {
    using Fn = void (*)(const T*, const T*, int64_t, R*, int32_t);
    const char* name;
    int level;
    Fn full, fullReverse, partial, partialReverse;
};

#define TVX_ROWS(TY, T, R)                                                                                        \
    const KindRow<T, R> k_##TY[] = {                                                                              \
        {#TY "_L1", 1, dspCrossCorrelateDirectFull_##TY##_L1, dspCrossCorrelateDirectFullReverse_##TY##_L1,       \
         dspCrossCorrelateDirectPartial_##TY##_L1, dspCrossCorrelateDirectPartialReverse_##TY##_L1},              \
        {#TY "_L3", 2, dspCrossCorrelateDirectFull_##TY##_L3, dspCrossCorrelateDirectFullReverse_##TY##_L3,       \
         dspCrossCorrelateDirectPartial_##TY##_L3, dspCrossCorrelateDirectPartialReverse_##TY##_L3},              \
        {#TY "_L4", 4, dspCrossCorrelateDirectFull_##TY##_L4, dspCrossCorrelateDirectFullReverse_##TY##_L4,       \
         dspCrossCorrelateDirectPartial_##TY##_L4, dspCrossCorrelateDirectPartialReverse_##TY##_L4}};
TVX_ROWS(c32, float, float)
TVX_ROWS(f64, double, double)
TVX_ROWS(c64, double, double)
TVX_ROWS(s16f32, int16_t, float)
#undef TVX_ROWS

// Element access of one type: parts per element, precision of the sums.
template <class T, class R>
struct Elem {
    int parts;
    long double eps;
    Cld at(const std::vector<T>& v, int64_t i) const {
        return parts == 2 ? Cld(v[size_t(2 * i)], v[size_t(2 * i + 1)]) : Cld(v[size_t(i)], 0);
    }
    Cld out(const Guarded<R>& g, int64_t i) const {
        return parts == 2 ? Cld(g.get(2 * i), g.get(2 * i + 1)) : Cld(g.get(i), 0);
    }
};

// p(u, v) = u * conj(v).
Cld prod(Cld u, Cld v) { return u * std::conj(v); }

template <class T>
std::vector<T> noiseOf(TestRng& rng, int64_t n) {
    std::vector<T> v(static_cast<size_t>(n));
    for (auto& x : v) {
        if constexpr (std::is_same_v<T, int16_t>)
            x = int16_t(int32_t(rng.below(65535)) - 32767);  // -32768 has its own cases
        else
            x = T(rng.uniform(-1, 1));
    }
    return v;
}

enum Kind { kFull, kFullReverse, kPartial, kPartialReverse };

// Runs one kind of every available copy on one problem and checks each
// against the long-double sums, the guards, and the first copy's bits.
template <class T, class R, size_t N>
void checkProblem(const KindRow<T, R> (&rows)[N], const Elem<T, R>& el, Kind kind, const std::vector<T>& w,
                  const std::vector<T>& b, int64_t len, int32_t dstLen, int srcSlack, int dstOff) {
    const int P = el.parts;
    PageEnd<T> s1(w, size_t(srcSlack)), s2(b, size_t(srcSlack));
    std::vector<R> first;
    for (const auto& row : rows) {
        if (!dspLevelSupported(row.level)) continue;
        Guarded<R> dst(int64_t(dstLen) * P, dstOff);
        switch (kind) {
        case kFull: row.full(s1.data(), s2.data(), len, dst.data(), dstLen); break;
        case kFullReverse: row.fullReverse(s1.data() + (dstLen - 1) * P, s2.data(), len, dst.data(), dstLen); break;
        case kPartial: row.partial(s1.data(), s2.data(), len, dst.data(), dstLen); break;
        case kPartialReverse:
            row.partialReverse(s1.data(), s2.data(), len, dst.data() + (dstLen - 1) * P, dstLen);
            break;
        }
        ASSERT_TRUE(dst.guardsIntact()) << row.name << " kind " << kind << " len " << len << " dstLen " << dstLen;
        for (int64_t j = 0; j < dstLen; ++j) {
            Cld want = 0;
            long double m = 0;
            const int64_t terms = kind <= kFullReverse ? len : len - j;
            for (int64_t k = 0; k < terms; ++k) {
                Cld t;
                if (kind == kFull) t = prod(el.at(w, j + k), el.at(b, k));
                else if (kind == kFullReverse) t = prod(el.at(b, k), el.at(w, dstLen - 1 + k - j));
                else if (kind == kPartial) t = prod(el.at(w, j + k), el.at(b, k));
                else t = prod(el.at(b, k), el.at(w, k + j));
                want += t;
                m += std::fabs(t.real()) + std::fabs(t.imag());
            }
            const int64_t slot = kind == kPartialReverse ? dstLen - 1 - j : j;
            const Cld got = el.out(dst, slot);
            const long double tol = (terms + 2) * el.eps * m;
            ASSERT_LE(std::fabs(got.real() - want.real()), tol)
                << row.name << " kind " << kind << " len " << len << " dstLen " << dstLen << " j " << j;
            ASSERT_LE(std::fabs(got.imag() - want.imag()), tol)
                << row.name << " kind " << kind << " len " << len << " dstLen " << dstLen << " j " << j;
        }
        if (first.empty())
            first = dst.values();
        else
            ASSERT_EQ(std::memcmp(first.data(), dst.values().data(), first.size() * sizeof(R)), 0)
                << row.name << " differs from the first copy";
    }
}

template <class T, class R, size_t N>
void checkType(const KindRow<T, R> (&rows)[N], const Elem<T, R>& el, uint32_t seed) {
    TestRng rng(seed);
    const bool quick = quickMode();
    std::vector<int64_t> lens;
    for (int64_t l = 0; l <= 13; ++l) lens.push_back(l);
    for (int64_t l : {17, 32, 67}) lens.push_back(l);
    // Both 8-byte phases, and one element off where an element is smaller.
    const int slacks[] = {0, 8, int(sizeof(T) < 8 ? sizeof(T) : 0)};
    const int dstOffs[] = {0, 4, 8, 12};
    for (int64_t len : lens) {
        for (int32_t dstLen : {1, 2, 3, 4, 5, 6, 7, 8, 13, 20}) {
            const auto w = noiseOf<T>(rng, (len + dstLen - 1) * el.parts);
            const auto b = noiseOf<T>(rng, len * el.parts);
            for (int slack : slacks)
                for (int off : dstOffs) {
                    if (off % int(sizeof(R)) != 0) continue;
                    if (quick && (slack != 0 || off > 4)) continue;
                    checkProblem(rows, el, kFull, w, b, len, dstLen, slack, off);
                    checkProblem(rows, el, kFullReverse, w, b, len, dstLen, slack, off);
                    if (dstLen <= len && len > 0) {
                        const std::vector<T> a(w.begin(), w.begin() + len * el.parts);
                        checkProblem(rows, el, kPartial, a, b, len, dstLen, slack, off);
                        checkProblem(rows, el, kPartialReverse, a, b, len, dstLen, slack, off);
                    }
                }
        }
        // Partial overlap at every count up to len.
        if (len > 8 && !quick)
            for (int32_t dstLen = 9; dstLen <= len; ++dstLen) {
                const auto a = noiseOf<T>(rng, len * el.parts), b = noiseOf<T>(rng, len * el.parts);
                for (int off : {0, 8}) {
                    checkProblem(rows, el, kPartial, a, b, len, dstLen, 0, off);
                    checkProblem(rows, el, kPartialReverse, a, b, len, dstLen, 0, off);
                }
            }
    }
}

}  // namespace

TEST(DspVariantCorrelate, EveryKindAgainstLongDoubleSums) {
    checkType(k_c32, Elem<float, float>{2, std::numeric_limits<float>::epsilon()}, 105);
    checkType(k_f64, Elem<double, double>{1, std::numeric_limits<double>::epsilon()}, 106);
    checkType(k_c64, Elem<double, double>{2, std::numeric_limits<double>::epsilon()}, 107);
    checkType(k_s16f32, Elem<int16_t, float>{1, std::numeric_limits<float>::epsilon()}, 108);
}

namespace {
// Runs fn at every copy of a row set and returns the outputs, dst at offset
// off (reverse-partial: dst points at the block's last element).
template <class T, class R, size_t N>
std::vector<std::vector<R>> runAll(const KindRow<T, R> (&rows)[N], Kind kind, std::vector<T> s1, int64_t s1Lead,
                                   std::vector<T> s2, int64_t len, int32_t dstLen, int parts, int off = 0) {
    std::vector<std::vector<R>> out;
    for (const auto& row : rows) {
        if (!dspLevelSupported(row.level)) continue;
        Guarded<R> dst(int64_t(dstLen) * parts, off);
        const T* p1 = s1.data() + s1Lead * parts;
        if (kind == kFull) row.full(p1, s2.data(), len, dst.data(), dstLen);
        if (kind == kFullReverse) row.fullReverse(p1, s2.data(), len, dst.data(), dstLen);
        if (kind == kPartial) row.partial(p1, s2.data(), len, dst.data(), dstLen);
        if (kind == kPartialReverse) row.partialReverse(p1, s2.data(), len, dst.data() + (dstLen - 1) * parts, dstLen);
        EXPECT_TRUE(dst.guardsIntact()) << row.name;
        out.push_back(dst.values());
    }
    return out;
}
template <class R>
void expectAll(const std::vector<std::vector<R>>& outs, const std::vector<R>& want, const char* what) {
    for (const auto& o : outs) EXPECT_EQ(o, want) << what;
}
}  // namespace

TEST(DspVariantCorrelate, ListedExamples) {
    // [1, i, -1, -i] against [1, i].
    const std::vector<float> wf = {1, 0, 0, 1, -1, 0, 0, -1}, bf = {1, 0, 0, 1};
    const std::vector<double> wd(wf.begin(), wf.end()), bd(bf.begin(), bf.end());
    expectAll(runAll(k_c32, kFull, wf, 0, bf, 2, 3, 2), {2, 0, 0, 2, -2, 0}, "c32 full");
    expectAll(runAll(k_c64, kFull, wd, 0, bd, 2, 3, 2), {2, 0, 0, 2, -2, 0}, "c64 full");
    expectAll(runAll(k_c32, kFullReverse, wf, 2, bf, 2, 3, 2), {-2, 0, 0, -2, 2, 0}, "c32 reverse");
    expectAll(runAll(k_c64, kFullReverse, wd, 2, bd, 2, 3, 2), {-2, 0, 0, -2, 2, 0}, "c64 reverse");
    // Partial: stored [lag 3 .. lag 0] for the reverse kinds.
    expectAll(runAll(k_c32, kPartial, wf, 0, wf, 4, 4, 2), {4, 0, 0, 3, -2, 0, 0, -1}, "c32 partial");
    expectAll(runAll(k_c64, kPartial, wd, 0, wd, 4, 4, 2), {4, 0, 0, 3, -2, 0, 0, -1}, "c64 partial");
    expectAll(runAll(k_c32, kPartialReverse, wf, 0, wf, 4, 4, 2), {0, 1, -2, 0, 0, -3, 4, 0}, "c32 partial reverse");
    expectAll(runAll(k_c64, kPartialReverse, wd, 0, wd, 4, 4, 2), {0, 1, -2, 0, 0, -3, 4, 0}, "c64 partial reverse");
    for (int off : {0, 8}) {
        expectAll(runAll(k_f64, kFull, {1, 2, 3, 4, 5}, 0, {1, 0, -1}, 3, 3, 1, off), {-2, -2, -2}, "f64 full");
        expectAll(runAll(k_f64, kFullReverse, {1, 2, 3, 4, 5}, 2, {1, 0, -1}, 3, 3, 1, off), {-2, -2, -2}, "f64 rev");
        expectAll(runAll(k_f64, kPartial, {1, 2, 3, 4}, 0, {1, 1, 1, 1}, 4, 4, 1, off), {10, 9, 7, 4}, "f64 partial");
        expectAll(runAll(k_f64, kPartial, {1, 2, 3, 4, 5, 6, 7, 8}, 0, std::vector<double>(8, 1), 8, 8, 1, off),
                  {36, 35, 33, 30, 26, 21, 15, 8}, "f64 partial blocked");
        expectAll(runAll(k_f64, kPartialReverse, {1, 2, 3, 4, 5, 6, 7, 8}, 0, std::vector<double>(8, 1), 8, 8, 1, off),
                  {8, 15, 21, 26, 30, 33, 35, 36}, "f64 partial reverse");
    }
    // 16-bit: an odd-position -32768 of src2 counts as -32767 in a pair sum.
    const std::vector<int16_t> m2 = {-32768, -32768};
    expectAll(runAll(k_s16f32, kFull, {1, 1}, 0, m2, 2, 1, 1), {-65535.0f}, "s16 full pair");
    expectAll(runAll(k_s16f32, kFull, {1, 1, 1}, 0, m2, 2, 2, 1), {-65535.0f, -65535.0f}, "s16 full pairs");
    expectAll(runAll(k_s16f32, kFullReverse, {1, 1, 1}, 1, m2, 2, 2, 1), {-65535.0f, -65535.0f}, "s16 reverse");
    expectAll(runAll(k_s16f32, kFull, {1, 2, 3, 4, 5}, 0, {1, 0, -1}, 3, 3, 1), {-2.0f, -2.0f, -2.0f}, "s16 full");
    expectAll(runAll(k_s16f32, kFullReverse, {1, 2, 3, 4, 5}, 2, {1, 0, -1}, 3, 3, 1), {-2.0f, -2.0f, -2.0f}, "s16 rev");
    const std::vector<int16_t> all(23, -32768);
    for (int off : {0, 4, 8, 12}) {
        expectAll(runAll(k_s16f32, kFull, all, 0, std::vector<int16_t>(16, -32768), 16, 8, 1, off),
                  std::vector<float>(8, 17179607040.0f), "s16 full extremes");
        expectAll(runAll(k_s16f32, kFullReverse, all, 7, std::vector<int16_t>(16, -32768), 16, 8, 1, off),
                  std::vector<float>(8, 17179607040.0f), "s16 reverse extremes");
    }
    // Short partial problems add plain products, with no substitution.
    expectAll(runAll(k_s16f32, kPartial, {1, 1}, 0, m2, 2, 2, 1), {-65536.0f, -32768.0f}, "s16 partial small");
    const std::vector<int16_t> ones(8, 1), mins(8, -32768);
    const std::vector<float> pairs = {-262140, -229373, -196605, -163838, -131070, -98303, -65535, -32768};
    const std::vector<float> mixed = {-262140, -229373, -196608, -163840, -131072, -98304, -65536, -32768};
    expectAll(runAll(k_s16f32, kPartial, ones, 0, mins, 8, 8, 1, 0), pairs, "s16 partial aligned");
    expectAll(runAll(k_s16f32, kPartial, ones, 0, mins, 8, 8, 1, 4), mixed, "s16 partial +4");
    // Reverse: the block's last element (lag 0) at dst, which is aligned when
    // the address just past it is on a 16-byte boundary. Block offset 0:
    // aligned at once; 4: one lag-0 step, then the blocked path; 8: two
    // steps, then the short path with len 6.
    std::vector<float> rp(pairs.rbegin(), pairs.rend()), rm(mixed.rbegin(), mixed.rend());
    expectAll(runAll(k_s16f32, kPartialReverse, ones, 0, mins, 8, 8, 1, 0), rp, "s16 partial reverse aligned");
    expectAll(runAll(k_s16f32, kPartialReverse, ones, 0, mins, 8, 8, 1, 4), rp, "s16 partial reverse +4");
    expectAll(runAll(k_s16f32, kPartialReverse, ones, 0, mins, 8, 8, 1, 8), rm, "s16 partial reverse +8");
    // More partial outputs than terms: the lags without overlap are 0 and
    // nothing past the inputs is read (the inputs end against a page).
    for (const auto& row : k_f64) {
        if (!dspLevelSupported(row.level)) continue;
        PageEnd<double> a(std::vector<double>{1, 2, 3}), b(std::vector<double>{1, 1, 1});
        Guarded<double> out(5, 0), rev(5, 0);
        row.partial(a.data(), b.data(), 3, out.data(), 5);
        row.partialReverse(a.data(), b.data(), 3, rev.data() + 4, 5);
        EXPECT_EQ(out.values(), (std::vector<double>{6, 5, 3, 0, 0})) << row.name;
        EXPECT_EQ(rev.values(), (std::vector<double>{0, 0, 3, 5, 6})) << row.name;
        EXPECT_TRUE(out.guardsIntact() && rev.guardsIntact());
    }
    for (const auto& row : k_s16f32) {
        if (!dspLevelSupported(row.level)) continue;
        const std::vector<int16_t> ones(9, 1);
        PageEnd<int16_t> a(ones), b(ones);
        Guarded<float> out(12, 0);
        row.partial(a.data(), b.data(), 9, out.data(), 12);
        EXPECT_EQ(out.values(), (std::vector<float>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0})) << row.name;
    }
    // len 0: every output 0.
    expectAll(runAll(k_f64, kFull, {1, 2, 3}, 0, {}, 0, 3, 1), {0, 0, 0}, "len 0");
    expectAll(runAll(k_c32, kFullReverse, {1, 2, 3, 4, 5, 6}, 2, {}, 0, 3, 2), {0, 0, 0, 0, 0, 0}, "len 0 rev");
}

// A count below 1 reads and writes nothing: the sources lie on an
// inaccessible page and the destination has no room.
namespace {
template <class T, class R, size_t N>
void checkNoCount(const KindRow<T, R> (&rows)[N], void* none) {
    const T* s = static_cast<const T*>(none);
    for (const auto& row : rows) {
        if (!dspLevelSupported(row.level)) continue;
        for (int32_t n : {0, -1, INT32_MIN}) {
            Guarded<R> d(0, 0);
            row.full(s, s, 5, d.data(), n);
            row.fullReverse(s, s, 5, d.data(), n);
            row.partial(s, s, 5, d.data(), n);
            row.partialReverse(s, s, 5, d.data(), n);
            EXPECT_TRUE(d.guardsIntact()) << row.name << " " << n;
        }
    }
}
}  // namespace

TEST(DspVariantCorrelate, CountBelowOneTouchesNothing) {
    PageEnd<uint8_t> page(std::vector<uint8_t>(16));
    checkNoCount(k_c32, page.end());
    checkNoCount(k_f64, page.end());
    checkNoCount(k_c64, page.end());
    checkNoCount(k_s16f32, page.end());
}

// ---------------------------------------------------------------------------
// Double direct convolution: the convolution added into dst.

namespace {
using ConvFn = void (*)(const double*, int64_t, const double*, int64_t, double*);
struct ConvRow {
    const char* name;
    int level;
    ConvFn fn;
};
const ConvRow kConv[] = {{"conv_L1", 1, dspConvolveDirect_f64_L1},
                         {"conv_L3", 2, dspConvolveDirect_f64_L3},
                         {"conv_L4", 4, dspConvolveDirect_f64_L4}};
}  // namespace

TEST(DspVariantConvolve, DoubleDirectConvolutionAddsIntoDst) {
    for (const auto& row : kConv) {
        if (!dspLevelSupported(row.level)) continue;
        const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8}, h = {1, 1};
        Guarded<double> y(std::vector<double>(9, 0.0), 8);
        row.fn(x.data(), 8, h.data(), 2, y.data());
        EXPECT_EQ(y.values(), (std::vector<double>{1, 3, 5, 7, 9, 11, 13, 15, 8})) << row.name;
        row.fn(x.data(), 8, h.data(), 2, y.data());
        EXPECT_EQ(y.values(), (std::vector<double>{2, 6, 10, 14, 18, 22, 26, 30, 16})) << row.name;
        EXPECT_TRUE(y.guardsIntact());
        // A length below 1 reads and writes nothing.
        PageEnd<double> page(std::vector<double>(2));
        for (int64_t n : {int64_t(0), int64_t(-1), INT64_MIN}) {
            Guarded<double> none(0, 0);
            row.fn(page.end(), n, page.end(), 3, none.data());
            row.fn(page.end(), 3, page.end(), n, none.data());
            EXPECT_TRUE(none.guardsIntact()) << row.name;
        }
    }
    TestRng rng(112);
    for (int64_t len1 = 1; len1 <= 13; ++len1)
        for (int64_t len2 = 1; len2 <= 9; ++len2)
            for (int off : {0, 4, 8}) {
                const auto x = noiseOf<double>(rng, len1), h = noiseOf<double>(rng, len2),
                           y0 = noiseOf<double>(rng, len1 + len2 - 1);
                std::vector<double> first;
                for (const auto& row : kConv) {
                    if (!dspLevelSupported(row.level)) continue;
                    PageEnd<double> px(x), ph(h);
                    Guarded<double> y(y0, off);
                    row.fn(px.data(), len1, ph.data(), len2, y.data());
                    ASSERT_TRUE(y.guardsIntact()) << row.name;
                    for (int64_t n = 0; n < len1 + len2 - 1; ++n) {
                        long double want = y0[size_t(n)], mag = std::fabs(y0[size_t(n)]);
                        for (int64_t j = 0; j < len2; ++j)
                            if (n - j >= 0 && n - j < len1) {
                                want += (long double)x[size_t(n - j)] * h[size_t(j)];
                                mag += std::fabs((long double)x[size_t(n - j)] * h[size_t(j)]);
                            }
                        ASSERT_LE(std::fabs(y.get(n) - want), (len2 + 2) * mag * std::numeric_limits<double>::epsilon())
                            << row.name << " " << len1 << "x" << len2 << " n " << n;
                    }
                    if (first.empty()) first = y.values();
                    else ASSERT_EQ(first, y.values()) << row.name;
                }
            }
}

// ---------------------------------------------------------------------------
// Cyclic convolutions.

namespace {
struct CyclicRow {
    const char* name;
    int level;
    void (*f8)(const float*, const float*, float*);
    void (*c4)(const float*, const float*, float*);
    void (*s8)(const int16_t*, const int16_t*, int16_t*, int32_t);
};
const CyclicRow kCyclic[] = {
    {"L1", 1, dspCyclicConvolve8_f32_L1, dspCyclicConvolve4_f32c32_L1, dspCyclicConvolve8Scaled_s16_L1},
    {"L3", 2, dspCyclicConvolve8_f32_L3, dspCyclicConvolve4_f32c32_L3, dspCyclicConvolve8Scaled_s16_L3},
    {"L4", 4, dspCyclicConvolve8_f32_L4, dspCyclicConvolve4_f32c32_L4, dspCyclicConvolve8Scaled_s16_L4}};

// The 16-bit reference: 32-bit wrapping sums, shifted, saturated.
std::vector<int16_t> cyclicS16(const std::vector<int16_t>& a, const std::vector<int16_t>& x, int64_t shift) {
    std::vector<int16_t> out(8);
    for (int k = 0; k < 8; ++k) {
        int64_t s = 0;
        for (int j = 0; j < 8; ++j) s += int64_t(a[size_t(j)]) * x[size_t((k - j + 8) % 8)];
        int64_t v = int32_t(uint32_t(uint64_t(s)));  // wraps in 32 bits
        if (shift > 0) v = shift >= 32 ? (v < 0 ? -1 : 0) : v >> shift;
        if (shift < 0) v = -shift >= 32 ? 0 : int32_t(uint32_t(uint64_t(v) << -shift));
        out[size_t(k)] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    return out;
}
}  // namespace

TEST(DspVariantCyclic, IdentityShiftsWrapsAndScales) {
    TestRng rng(113);
    for (const auto& row : kCyclic) {
        if (!dspLevelSupported(row.level)) continue;
        const std::vector<float> xf = {1, 2, 3, 4, 5, 6, 7, 8};
        for (int tap = 0; tap < 2; ++tap) {
            std::vector<float> a(8, 0.0f);
            a[size_t(tap)] = 1.0f;
            for (int off : {0, 4, 8}) {
                Guarded<float> ga(a, off), gx(xf, off), d(8, off);
                row.f8(ga.data(), gx.data(), d.data());
                for (int k = 0; k < 8; ++k) EXPECT_EQ(d.get(k), xf[size_t((k - tap + 8) % 8)]) << row.name;
                Guarded<float> d4(8, off);
                row.c4(ga.data(), gx.data(), d4.data());
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(d4.get(2 * k), xf[size_t(2 * ((k - tap + 4) % 4))]) << row.name;
                    EXPECT_EQ(d4.get(2 * k + 1), xf[size_t(2 * ((k - tap + 4) % 4) + 1)]) << row.name;
                }
                EXPECT_TRUE(d.guardsIntact() && d4.guardsIntact());
                std::vector<int16_t> as(8, 0), xs = {1, -2, 3, -4, 5, -6, 7, -8};
                as[size_t(tap)] = 1;
                Guarded<int16_t> gs(as, off), gxs(xs, off), ds(8, off);
                row.s8(gs.data(), gxs.data(), ds.data(), 0);
                for (int k = 0; k < 8; ++k) EXPECT_EQ(ds.get(k), xs[size_t((k - tap + 8) % 8)]) << row.name;
                EXPECT_TRUE(ds.guardsIntact());
            }
        }
        // The listed integer cases.
        int16_t d[8];
        const std::vector<int16_t> mins(8, -32768);
        row.s8(mins.data(), mins.data(), d, 0);
        EXPECT_EQ(std::vector<int16_t>(d, d + 8), std::vector<int16_t>(8, 0)) << "sums of 2^33 wrap to 0";
        struct Case {
            int16_t a0, x0;
            int32_t shift;
            int16_t want;
        };
        for (const Case c : {Case{32767, 2, 0, 32767}, Case{1, -3, 1, -2}, Case{1, 1, -3, 8}, Case{1, -3, 40, -1},
                             Case{1, 3, 40, 0}, Case{1, -3, -40, 0}, Case{1, 5, INT32_MIN, 0}, Case{1, -5, INT32_MAX, -1}}) {
            std::vector<int16_t> a(8, 0), x(8, 0);
            a[0] = c.a0;
            x[0] = c.x0;
            row.s8(a.data(), x.data(), d, c.shift);
            EXPECT_EQ(d[0], c.want) << row.name << " shift " << c.shift;
            for (int k = 1; k < 8; ++k) EXPECT_EQ(d[k], 0);
        }
        // Random values at every shift from -40 to 40, in place too.
        for (int64_t shift = -40; shift <= 40; ++shift) {
            std::vector<int16_t> a(8), x(8);
            for (auto& v : a) v = int16_t(rng.bits());
            for (auto& v : x) v = int16_t(rng.bits());
            const auto want = cyclicS16(a, x, shift);
            row.s8(a.data(), x.data(), d, int32_t(shift));
            ASSERT_EQ(std::vector<int16_t>(d, d + 8), want) << row.name << " shift " << shift;
            row.s8(a.data(), x.data(), x.data(), int32_t(shift));
            ASSERT_EQ(x, want) << row.name << " in place, shift " << shift;
        }
        // Float kernels against long-double sums.
        for (int t = 0; t < 50; ++t) {
            const auto a = noiseOf<float>(rng, 8), x = noiseOf<float>(rng, 8);
            float o[8], o4[8];
            row.f8(a.data(), x.data(), o);
            row.c4(a.data(), x.data(), o4);
            for (int k = 0; k < 8; ++k) {
                long double s = 0, m = 0;
                for (int j = 0; j < 8; ++j) {
                    s += (long double)a[size_t(j)] * x[size_t((k - j + 8) % 8)];
                    m += std::fabs((long double)a[size_t(j)] * x[size_t((k - j + 8) % 8)]);
                }
                ASSERT_LE(std::fabs(o[k] - s), 10 * m * std::numeric_limits<float>::epsilon());
            }
            for (int k = 0; k < 4; ++k)
                for (int p = 0; p < 2; ++p) {
                    long double s = 0, m = 0;
                    for (int j = 0; j < 4; ++j) {
                        s += (long double)a[size_t(j)] * x[size_t(2 * ((k - j + 4) % 4) + p)];
                        m += std::fabs((long double)a[size_t(j)] * x[size_t(2 * ((k - j + 4) % 4) + p)]);
                    }
                    ASSERT_LE(std::fabs(o4[2 * k + p] - s), 6 * m * std::numeric_limits<float>::epsilon());
                }
        }
    }
}
