// Block kernels for complex data: a feed-forward and a recursion pass
// together against scipy.signal.lfilter with complex coefficients, the
// level copies alike (levels 1-4, levels 5-6), and the entries the scaled
// recursion writes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "IirTestSupport.h"

using namespace tvxtest;

namespace {

typedef std::complex<double> cd;

// One row of the kernels under test: two feed-forward entries (float and int16 input) and two
// recursion entries (float output, and float plus scaled int16 output). The pointer types come
// from the L1 functions, so every other copy must have the same signatures or the table in
// copies() does not compile.
struct Copies {
    int level;
    decltype(&dspIirGeneralBlock_c32_L1) ff;
    decltype(&dspIirGeneralBlock_cs16c32_L1) ff16;
    decltype(&dspIirGeneralBlockTail_c32_L1) tail;
    decltype(&dspIirGeneralBlockTailScaled_c32cs16_L1) tail16;
};
#define TVX_CB(n, L)                                                                                        \
    Copies {                                                                                                \
        n, dspIirGeneralBlock_c32_##L, dspIirGeneralBlock_cs16c32_##L, dspIirGeneralBlockTail_c32_##L,      \
            dspIirGeneralBlockTailScaled_c32cs16_##L                                                        \
    }
// Pairs each level with its kernels and drops the rows that dspLevelSupported rejects. Levels 2
// and 3 both map to the L3 functions. The order is fixed, and the lfilter test depends on that
// when it walks its cases a second time.
std::vector<Copies> copies() {
    const Copies all[] = {TVX_CB(1, L1), TVX_CB(2, L3), TVX_CB(3, L3), TVX_CB(4, L4), TVX_CB(5, L5), TVX_CB(6, L6)};
    std::vector<Copies> out;
    for (const Copies& c : all)
        if (dspLevelSupported(c.level)) out.push_back(c);
    return out;
}

// 32-byte aligned float storage.
struct Aligned {
    // The padding of 16 floats covers the shift to the boundary, at most 7 floats, and leaves at
    // least 9 filled floats beyond the requested n. Since p points into mem, a copied object would
    // still point at the storage of the source.
    std::vector<float> mem;
    float* p;
    explicit Aligned(size_t n, float fill = 0.0f) : mem(n + 16, fill) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(mem.data());
        // The byte distance to the next boundary, divided by 4 to count floats: an address with a
        // & 31 equal to 16 moves p by 4 floats, and an aligned one by 0.
        p = mem.data() + ((32 - (a & 31)) & 31) / 4;
    }
};

// The tables of a complex filter of order m for levels 1-4 or 5-6.
struct Tables {
    Aligned ff, rec;
    // With m = b.size() - 1, rec has room for m + 3 blocks of 16 floats: m for past outputs and up
    // to 3 for inputs. The narrow layout fills only m + 1 of them, and half of ff.
    Tables(const std::vector<cd>& b, const std::vector<cd>& a, bool wide)
        : ff(size_t(16 * b.size())), rec(size_t(16 * (b.size() + 2))) {
        const int m = int(b.size()) - 1;
        for (int k = 0; k <= m; ++k) {
            const float re = float(b[size_t(k)].real()), im = float(b[size_t(k)].imag());
            float* e = ff.p + (wide ? 16 : 8) * k;
            const int lanes = wide ? 8 : 4;
            for (int l = 0; l < lanes; ++l) e[l] = re;
            // The second half of each entry alternates -im and im. A complex product is then re
            // times (xr, xi) plus this half times the swapped pair (xi, xr), with no separate sign
            // change.
            for (int l = 0; l < lanes; l += 2) {
                e[lanes + l] = -im;
                e[lanes + l + 1] = im;
            }
        }
        // h is the impulse response of 1/a, with c holding the negated feedback taps and zeros
        // past m. For a = {1, -0.5}, c[1] is 0.5 and h runs 1, 0.5, 0.25, 0.125.
        std::vector<cd> c(size_t(m + 8), 0.0), h(8, 0.0);
        for (int i = 1; i <= m; ++i) c[size_t(i)] = -a[size_t(i)];
        h[0] = 1.0;
        for (int r = 1; r < 8; ++r)
            for (int i = 1; i <= std::min(r, m); ++i) h[size_t(r)] += c[size_t(i)] * h[size_t(r - i)];
        // Stores the factor g for output l of a group of four, as (re, im) to go with the real
        // part of the multiplier and (-im, re) to go with its imaginary part. Wide blocks hold
        // four pairs and then four crosses; narrow ones hold two pairs and two crosses per half.
        // For l = 3 the pair starts at float 6 when wide and 10 when narrow, and the cross at 14
        // in both.
        auto put = [&](float* block, int l, cd g) {
            float* pair = wide ? block + 2 * l : block + 8 * (l / 2) + 2 * (l % 2);
            float* cross = wide ? block + 8 + 2 * l : pair + 4;
            const float re = float(g.real()), im = float(g.imag());
            pair[0] = re;
            pair[1] = im;
            cross[0] = -im;
            cross[1] = re;
        };
        for (int i = 0; i < m; ++i)
            for (int l = 0; l < 4; ++l) {
                cd e = 0.0;
                // The weight of past output y[-1-i] in output l. It enters at step s through c[i +
                // 1 + s] and then travels l - s steps through h. The bound m - 1 - i stops at the
                // last tap. With m = 1 and c[1] = 0.5 the four weights are 0.5, 0.25, 0.125 and
                // 0.0625.
                for (int s = 0; s <= std::min(l, m - 1 - i); ++s) e += h[size_t(l - s)] * c[size_t(i + 1 + s)];
                put(rec.p + 16 * i, l, e);
            }
        // Narrow tables hold h[0..3] once. Wide tables hold one block for each of the first three
        // inputs, without the unit weight of an input on its own output: block 1 is 0, 0, h[1],
        // h[2]. The fourth input reaches no later output in the group, so it has no block.
        for (int q = 0; q < (wide ? 3 : 1); ++q)
            for (int l = 0; l < 4; ++l) put(rec.p + 16 * (m + q), l, wide ? (l > q ? h[size_t(l - q)] : 0.0) : h[size_t(l)]);
    }
};

// Multiplies out m factors (1 - root z^-1), starting from the constant gain. The leading
// coefficient stays exactly gain, so a gain of 1 gives a valid denominator, and maxR below 1 keeps
// it stable. Gain 0.5 with one root at 0.4 gives {0.5, -0.2}.
std::vector<cd> randomPoly(TestRng& rng, int m, double maxR, double gain) {
    std::vector<cd> p{gain};
    for (int k = 0; k < m; ++k) {
        const cd root = std::polar(rng.uniform(0.1, maxR), rng.uniform(0, 6.28));
        std::vector<cd> out(p.size() + 1, 0.0);
        for (size_t i = 0; i < p.size(); ++i) {
            out[i] += p[i];
            out[i + 1] -= p[i] * root;
        }
        p = out;
    }
    return p;
}

TEST(IirComplexBlocks, BlockPassesAgreeWithLfilter) {
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal");
    TestRng rng(81);
    ScipyOracle oracle;
    struct Case {
        std::string what;
        std::vector<cd> x, b, a;
        size_t at;
        int m, len;
        const Copies* cp;
    };
    std::vector<Case> cases;
    for (const Copies& cp : copies())
        for (int m = 1; m <= 7; ++m)
            for (int len : {3, 9, 64}) {
                std::vector<cd> b = randomPoly(rng, m, 0.8, 0.5), a = randomPoly(rng, m, 0.85, 1.0);
                // Rounding to float first gives the oracle and the kernel tables the same
                // coefficients, so the measured error does not include coefficient rounding.
                for (cd& v : b) v = cd(float(v.real()), float(v.imag()));
                for (cd& v : a) v = cd(float(v.real()), float(v.imag()));
                const bool wide = cp.level >= 5;
                Tables t(b, a, wide);
                const int total = m + len;
                std::vector<cd> x(static_cast<size_t>(total));
                // Whole numbers within 1000 convert to int16 without loss, which is what allows
                // the bit-exact comparison of the two feed-forward entries below.
                for (cd& v : x) v = cd(std::round(rng.uniform(-1000, 1000)), std::round(rng.uniform(-1000, 1000)));
                // The first m outputs from the oracle, later compared with it.
                cases.push_back(Case{"level " + std::to_string(cp.level) + " m " + std::to_string(m) + " len " +
                                         std::to_string(len),
                                     x, b, a, oracle.complexBa(b, a, std::vector<cd>(size_t(m), 0.0), x), m, len,
                                     nullptr});
            }
    ASSERT_TRUE(oracle.run());
    // Run the kernels with the oracle's first m outputs as the history.
    const std::vector<Copies> cps = copies();
    double worst = 0;
    size_t idx = 0;
    for (const Copies& cp : cps)
        for (int mm = 1; mm <= 7; ++mm)
            for (int ll : {3, 9, 64}) {
                (void)mm;
                (void)ll;
                // Cases are matched by position alone, so these three loops must keep the order
                // and ranges of the loops that queued them; mm and ll only count.
                const Case& c = cases[idx++];
                const int m = c.m, len = c.len;
                const std::vector<cd>& b = c.b;
                const std::vector<cd>& a = c.a;
                // The oracle's record is y followed by the final zi; this count takes y only, as
                // (re, im) pairs.
                const std::vector<double> ref = oracle.result(c.at, size_t(2 * (m + len)));
                Tables t(b, a, cp.level >= 5);
                Aligned xs(size_t(2 * (m + len))), w(size_t(2 * len) + 8), hist(size_t(2 * (m + len)));
                std::vector<int16_t> x16(size_t(2 * (m + len)));
                for (int i = 0; i < m + len; ++i) {
                    xs.p[2 * i] = float(c.x[size_t(i)].real());
                    xs.p[2 * i + 1] = float(c.x[size_t(i)].imag());
                    x16[size_t(2 * i)] = int16_t(c.x[size_t(i)].real());
                    x16[size_t(2 * i + 1)] = int16_t(c.x[size_t(i)].imag());
                }
                // The recursion reads its m previous outputs from the front of hist and writes the
                // new ones after them.
                for (int i = 0; i < 2 * m; ++i) hist.p[i] = float(ref[size_t(i)]);
                cp.ff(xs.p, w.p, len, t.ff.p, m);
                Aligned w16(size_t(2 * len) + 8);
                cp.ff16(x16.data(), w16.p, len, t.ff.p, m);
                for (int i = 0; i < 2 * len; ++i) ASSERT_EQ(bitsOf(w16.p[i]), bitsOf(w.p[i])) << c.what << " cs16 input";
                cp.tail(w.p, hist.p, len, t.rec.p, m);
                double e = 0, s = 0;
                // Starts past the m history outputs, which were copied from the reference and
                // would only dilute the error.
                for (int i = 2 * m; i < 2 * (m + len); ++i) {
                    e += (hist.p[i] - ref[size_t(i)]) * (hist.p[i] - ref[size_t(i)]);
                    s += ref[size_t(i)] * ref[size_t(i)];
                }
                worst = std::max(worst, std::sqrt(e / s));
                // Three times the worst seen (2.8e-6).
                EXPECT_LE(std::sqrt(e / s), 8.5e-6) << c.what;
            }
    std::printf("complex blocks: worst relative RMS error %.3g\n", worst);
}

// Levels 1-4 compute the same bits, and so do levels 5-6; also the scaled
// recursion's float values and the 16-bit conversion of each output.
TEST(IirComplexBlocks, CopiesAgreeAndScaledEntries) {
    TestRng rng(82);
    for (int m = 0; m <= 9; ++m)
        for (int len : {0, 1, 3, 4, 5, 9, 12, 33}) {
            std::vector<cd> b = randomPoly(rng, m, 0.8, 0.5), a = randomPoly(rng, m, 0.85, 1.0);
            Tables narrow(b, a, false), wide(b, a, true);
            // The -7 filler marks the float outputs that the scaled recursion leaves unwritten;
            // the spare 8 floats also cover the shifted reads of x below.
            Aligned x(size_t(2 * (m + len)) + 8), hist0(size_t(2 * (m + len)) + 8, -7.0f);
            for (int i = 0; i < 2 * (m + len); ++i) x.p[i] = float(rng.uniform(-100, 100));
            for (int i = 0; i < 2 * m; ++i) hist0.p[i] = float(rng.uniform(-100, 100));
            Aligned w0(size_t(2 * len) + 8);
            for (int i = 0; i < 2 * len; ++i) w0.p[i] = float(rng.uniform(-100, 100));
            std::vector<std::vector<float>> ws[2], hs[2];
            for (const Copies& cp : copies()) {
                const int g = cp.level >= 5 ? 1 : 0;
                Tables& t = g ? wide : narrow;
                // The shift is in floats, so 2 is one complex sample, or 8 bytes off the 32-byte
                // boundary. It also moves the input by a sample, so results are comparable only at
                // equal shifts.
                for (int misalign : {0, 2}) {
                    Aligned w(size_t(2 * len) + 8, 9.0f);
                    cp.ff(x.p + misalign, w.p, len, t.ff.p, m);
                    // Keeps two floats past the end as well, so copies that differ in what they
                    // leave there are caught.
                    ws[g].push_back(std::vector<float>(w.p, w.p + 2 * len + 2));
                    if (len == 0) {
                        EXPECT_EQ(w.p[0], 9.0f);
                    }
                }
                if (m == 0) continue;
                Aligned w(size_t(2 * len) + 8);
                std::copy(w0.p, w0.p + 2 * len, w.p);
                Aligned h(size_t(2 * (m + len)) + 8), h16(size_t(2 * (m + len)) + 8);
                std::copy(hist0.p, hist0.p + 2 * (m + len) + 8, h.p);
                std::copy(hist0.p, hist0.p + 2 * (m + len) + 8, h16.p);
                cp.tail(w.p, h.p, len, t.rec.p, m);
                std::vector<int16_t> o(size_t(2 * (m + len)) + 2, 1234);
                cp.tail16(w.p, h16.p, len, t.rec.p, m, o.data(), 1);
                const int64_t G = len / 4;
                // For orders 1 and 2 with at least one whole group of four, the scaled recursion
                // stores floats only from the last 2 (narrow) or 4 (wide) samples of the final
                // group onward. With m = 1 and len = 9, G is 2 and firstKept is 7 or 5. In other
                // cases every float is stored.
                const int64_t firstKept = m <= 2 && G >= 1 ? m + 4 * G - (g ? 4 : 2) : 0;
                for (int t2 = 0; t2 < m + len; ++t2) {
                    for (int part = 0; part < 2; ++part) {
                        const int i = 2 * t2 + part;
                        const bool kept = t2 < m || t2 >= firstKept || m >= 3;
                        ASSERT_EQ(bitsOf(h16.p[i]), bitsOf(kept ? h.p[i] : hist0.p[i]))
                            << "level " << cp.level << " m " << m << " len " << len << " t " << t2;
                        // The scale argument 1 passed above corresponds to a factor of one half.
                        const float v = h.p[i] * 0.5f;
                        // History positions keep the 1234 filler, NaN becomes -32768, and large
                        // values saturate: 100000 halves to 50000 and gives 32767. Ties go to even
                        // in the default rounding mode, so 5 halves to 2.5 and gives 2.
                        const int16_t want = t2 < m ? 1234
                                                    : std::isnan(v) ? -32768
                                                    : std::nearbyint(v) > 32767.0f ? 32767
                                                    : std::nearbyint(v) < -32768.0f ? -32768
                                                                                    : int16_t(std::nearbyint(v));
                        ASSERT_EQ(o[size_t(i)], want) << cp.level << " m " << m << " t " << t2;
                    }
                }
                // Literal bounds check one case independently of the firstKept formula.
                if (m == 1 && len == 9) {
                    // Float values at 7-9 (levels 1-4) or 5-9 (levels 5-6).
                    for (int t2 = 1; t2 <= 9; ++t2)
                        EXPECT_EQ(h16.p[2 * t2] == hist0.p[2 * t2], t2 < (g ? 5 : 7)) << cp.level << " t " << t2;
                }
                hs[g].push_back(std::vector<float>(h.p, h.p + 2 * (m + len)));
            }
            for (int g = 0; g < 2; ++g) {
                // Entries alternate between shift 0 and shift 2, so k % 2 selects the first copy's
                // result at the same shift. A group with no supported level is empty and passes.
                for (size_t k = 2; k < ws[g].size(); ++k) {
                    // Same alignment, other copy.
                    for (size_t i = 0; i < ws[g][k].size(); ++i) ASSERT_EQ(bitsOf(ws[g][k][i]), bitsOf(ws[g][k % 2][i]));
                }
                for (size_t k = 1; k < hs[g].size(); ++k) ASSERT_EQ(hs[g][k], hs[g][0]) << "m " << m << " len " << len;
            }
        }
}

}  // namespace
