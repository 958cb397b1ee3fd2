// Filtering at every level: against scipy.signal in double precision, bit
// for bit against the scalar models of each path's rounding, in place
// against out of place, and across call splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "IirModel.h"
#include "IirTestSupport.h"

using namespace tvxtest;

namespace {

std::vector<int> levels() { return supportedLevels(); }

void expectBits(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << what << " at " << i << ": " << got[i] << " vs " << want[i];
}

std::vector<float> randomDelay(TestRng& rng, int count, double scale = 0.3) {
    std::vector<float> d(static_cast<size_t>(count));
    for (float& v : d) v = float(rng.uniform(-scale, scale));
    return d;
}

// Filters x in calls of the given lengths (in place when asked).
std::vector<float> filterCalls(const IirLevel& L, DspIirState* st, const std::vector<float>& x,
                               const std::vector<int>& calls, bool inPlace) {
    std::vector<float> y = inPlace ? x : std::vector<float>(x.size(), 0.0f);
    size_t off = 0;
    for (int c : calls) {
        const float* src = inPlace ? y.data() + off : x.data() + off;
        EXPECT_EQ(L.filter(src, y.data() + off, c, st), kDspOk);
        off += size_t(c);
    }
    return y;
}

std::vector<int> randomSplit(TestRng& rng, int len) {
    std::vector<int> calls;
    while (len > 0) {
        const int c = std::min(len, 1 + int(rng.below(rng.below(2) ? 9 : 1400)));
        calls.push_back(c);
        len -= c;
    }
    return calls;
}

// ---------------------------------------------------------------- scipy

struct OracleCase {
    std::string what;
    std::vector<float> y, d;
    size_t at;
    size_t zfCount;
};

void checkOracle(ScipyOracle& oracle, const std::vector<OracleCase>& cases, double bound, double* worstOut) {
    ASSERT_TRUE(oracle.run()) << "scipy oracle failed";
    double worst = 0;
    for (const OracleCase& c : cases) {
        const std::vector<double> ref = oracle.result(c.at, c.y.size() + c.zfCount);
        const std::vector<double> ry(ref.begin(), ref.begin() + long(c.y.size()));
        const double e = relRms(ry, c.y.data(), c.y.size());
        worst = std::max(worst, e);
        EXPECT_LE(e, bound) << c.what;
        if (c.zfCount) {
            // The delay line against scipy's final conditions, relative to the
            // signal's size.
            double err = 0, scale = 0;
            for (size_t i = 0; i < c.zfCount; ++i) {
                const double r = ref[c.y.size() + i];
                err += (c.d[i] - r) * (c.d[i] - r);
                scale += r * r;
            }
            double sig = 0;
            for (double v : ry) sig += v * v;
            scale = std::max(scale, sig / double(ry.size()) * double(c.zfCount));
            EXPECT_LE(std::sqrt(err / scale), bound) << c.what << " delay line";
            worst = std::max(worst, std::sqrt(err / scale));
        }
    }
    *worstOut = worst;
}

// The bounds are three times the worst relative RMS error seen on these
// filters (biquads 3.4e-6, general order 5.4e-6, stages 2.1e-6), at most
// 1e-5.
constexpr double kOracleBound = 1e-5;
constexpr double kStageBound = 6.5e-6;

TEST(IirOracle, BiquadCascadesAgreeWithSosfiltAtEveryLevel) {
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal");
    ScipyOracle oracle;
    std::vector<OracleCase> cases;
    for (int level : levels())
        for (int n : {1, 2, 3, 4, 8}) {
            TestRng rng(101 + uint32_t(10 * level + n));
            for (int len : {4 * n, 4 * n + 1, 1025, 2500, -1}) {
                // Poles up to 0.98 for short cascades; long ones of such
                // poles have gains where float rounding alone passes 1e-5.
                const std::vector<float> taps = randomCascade(rng, n, n <= 2 ? 0.98 : n <= 4 ? 0.95 : 0.85);
                const std::vector<float> d0 = randomDelay(rng, 2 * n);
                BiquadState s(level, taps, d0.data());
                ASSERT_EQ(s.status, kDspOk);
                const int total = len < 0 ? 3001 : len;
                const std::vector<float> x = testSignal(rng, total);
                const std::vector<int> calls = len < 0 ? randomSplit(rng, total) : std::vector<int>{total};
                OracleCase c;
                c.what = "level " + std::to_string(level) + " n " + std::to_string(n) + " len " + std::to_string(len);
                std::vector<double> sos, zi(d0.begin(), d0.end());
                for (int k = 0; k < n; ++k) {
                    const float* t = s.state->taps + 5 * k;
                    sos.insert(sos.end(), {t[0], t[1], t[2], 1.0, t[3], t[4]});
                }
                c.y = filterCalls(iirLevel(level), s.state, x, calls, false);
                c.d = s.delay();
                c.zfCount = size_t(2 * n);
                c.at = oracle.sos(sos, zi, x);
                cases.push_back(std::move(c));
            }
        }
    double worst = 0;
    checkOracle(oracle, cases, kOracleBound, &worst);
    std::printf("biquad cascades: worst relative RMS error %.3g\n", worst);
}

TEST(IirOracle, GeneralOrderAgreesWithLfilterAtEveryLevel) {
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal");
    ScipyOracle oracle;
    std::vector<OracleCase> cases;
    for (int level : levels())
        for (int n = 0; n <= 9; ++n)
            for (int len : {3, 4 * n + 1, 1025, 2100, -1}) {
                TestRng rng(202 + uint32_t(100 * level + 10 * n) + uint32_t(len + 1));
                std::vector<float> b, a;
                // Direct forms of high order are ill-conditioned: their poles
                // stay further inside the unit circle.
                randomGeneral(rng, n, &b, &a, n <= 2 ? 0.98 : n <= 4 ? 0.9 : 0.6);
                BuiltState s = BuiltState::general(level, b, a);
                std::vector<float> d0 = randomDelay(rng, n, 0.1);
                std::copy(d0.begin(), d0.end(), s.state()->delayLine);
                const int total = len < 0 ? 2999 : len;
                const std::vector<float> x = testSignal(rng, total);
                const std::vector<int> calls = len < 0 ? randomSplit(rng, total) : std::vector<int>{total};
                OracleCase c;
                c.what = "level " + std::to_string(level) + " N " + std::to_string(n) + " len " + std::to_string(len);
                c.y = filterCalls(iirLevel(level), s.state(), x, calls, false);
                c.d = s.delay();
                EXPECT_EQ(s.state()->delayLine[n], 0.0f) << c.what << ": the pad stays 0";
                c.zfCount = size_t(n);
                c.at = oracle.ba(std::vector<double>(b.begin(), b.end()), std::vector<double>(a.begin(), a.end()),
                                 std::vector<double>(d0.begin(), d0.end()), x);
                cases.push_back(std::move(c));
            }
    double worst = 0;
    checkOracle(oracle, cases, kOracleBound, &worst);
    std::printf("general order: worst relative RMS error %.3g\n", worst);
}

TEST(IirOracle, StageCascadesAgreeWithLfilterAtEveryLevel) {
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal");
    ScipyOracle oracle;
    std::vector<OracleCase> cases;
    for (int level : levels())
        for (int n : {1, 2, 5}) {
            TestRng rng(303 + uint32_t(10 * level + n));
            std::vector<float> t5;
            std::vector<double> sos;
            for (int k = 0; k < n; ++k) {
                const std::vector<float> q = randomBiquad(rng);
                const float r = 1.0f / q[3];
                const float row[5] = {q[0] * r, q[1] * r, q[2] * r, q[4] * r, q[5] * r};
                t5.insert(t5.end(), row, row + 5);
                sos.insert(sos.end(), {row[0], row[1], row[2], 1.0, row[3], row[4]});
            }
            BuiltState s = BuiltState::stages(t5);
            const std::vector<float> x = testSignal(rng, 2000);
            OracleCase c;
            c.what = "level " + std::to_string(level) + " stages " + std::to_string(n);
            c.y = filterCalls(iirLevel(level), s.state(), x, randomSplit(rng, 2000), false);
            c.zfCount = 0;
            c.at = oracle.cascade(sos, x);
            // The last stage's history holds its last two outputs.
            EXPECT_EQ(s.state()->delayLine[4 * n - 1], c.y.back());
            EXPECT_EQ(s.state()->delayLine[4 * n - 2], c.y[c.y.size() - 2]);
            cases.push_back(std::move(c));
        }
    double worst = 0;
    checkOracle(oracle, cases, kStageBound, &worst);
    std::printf("stage cascades: worst relative RMS error %.3g\n", worst);
}

// ---------------------------------------------------------------- exact paths

class IirPaths : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!dspLevelSupported(GetParam())) GTEST_SKIP() << "level " << GetParam() << " not supported here";
    }
    int level() const { return GetParam(); }
    const IirLevel& L() const { return iirLevel(GetParam()); }
};

// Every biquad path against the model of its rounding: per sample, block
// stages, chunks of 1024, 256 biquads always per sample; in place equal to
// out of place.
TEST_P(IirPaths, BiquadPathsMatchTheirModelBitForBit) {
    TestRng rng(7 + uint32_t(level()));
    for (int n : {1, 2, 3, 5, 256}) {
        const std::vector<float> taps = randomCascade(rng, n);
        std::vector<int> lens = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4 * n, 4 * n + 1, 4 * n + 2, 1024, 1025, 2051};
        if (quickMode()) lens = {1, 4, 5, 6, 4 * n, 4 * n + 1, 1025};
        for (int len : lens) {
            const std::vector<float> d0 = randomDelay(rng, 2 * n);
            const std::vector<float> x = testSignal(rng, len);
            BiquadState a(level(), taps, d0.data()), b(level(), taps, d0.data());
            const std::vector<float> y = filterCalls(L(), a.state, x, {len}, false);
            const std::vector<float> z = filterCalls(L(), b.state, x, {len}, true);
            const std::string what = "n " + std::to_string(n) + " len " + std::to_string(len);
            expectBits(z, y, what + " in place");
            expectBits(b.delay(), a.delay(), what + " in place delay");
            std::vector<float> dm = d0;
            std::vector<float> want;
            if (level() == 0) {
                want = modelLevel0Biquad(a.state, dm, x);
            } else {
                BiquadModel m{a.state, d0, level() == 6};
                want = m.filter(x);
                dm = m.d;
            }
            expectBits(y, want, what);
            expectBits(a.delay(), dm, what + " delay");
        }
    }
}

TEST_P(IirPaths, BiquadCallSplitsMatchTheModelOfTheSameCalls) {
    TestRng rng(17 + uint32_t(level()));
    for (int n : {1, 2, 4}) {
        const std::vector<float> taps = randomCascade(rng, n);
        const std::vector<float> x = testSignal(rng, 3000);
        const std::vector<int> calls = randomSplit(rng, 3000);
        BiquadState a(level(), taps);
        const std::vector<float> y = filterCalls(L(), a.state, x, calls, false);
        std::vector<float> want, d(size_t(2 * n), 0.0f);
        BiquadModel m{a.state, d, level() == 6};
        size_t off = 0;
        for (int c : calls) {
            const std::vector<float> part(x.begin() + long(off), x.begin() + long(off + size_t(c)));
            const std::vector<float> out = level() == 0 ? modelLevel0Biquad(a.state, d, part) : m.filter(part);
            want.insert(want.end(), out.begin(), out.end());
            off += size_t(c);
        }
        expectBits(y, want, "split n " + std::to_string(n));
    }
}

TEST_P(IirPaths, GeneralOrderPathsMatchTheirModelBitForBit) {
    TestRng rng(27 + uint32_t(level()));
    for (int n = 0; n <= 9; ++n) {
        std::vector<float> b, a;
        randomGeneral(rng, n, &b, &a);
        std::vector<int> lens = {1, 2, 3, 4, 5, 6, 7, 9, 4 * n, 4 * n + 1, 4 * n + 2, 4 * n + 3, 4 * n + 4, 1024, 1025, 2047};
        if (quickMode()) lens = {1, 3, 4 * n + 1, 4 * n + 2, 1025};
        for (int len : lens) {
            if (len < 1) continue;
            const std::vector<float> d0 = randomDelay(rng, n, 0.1);
            const std::vector<float> x = testSignal(rng, len);
            BuiltState s1 = BuiltState::general(level(), b, a), s2 = BuiltState::general(level(), b, a);
            std::copy(d0.begin(), d0.end(), s1.state()->delayLine);
            std::copy(d0.begin(), d0.end(), s2.state()->delayLine);
            const std::vector<float> y = filterCalls(L(), s1.state(), x, {len}, false);
            const std::vector<float> z = filterCalls(L(), s2.state(), x, {len}, true);
            const std::string what = "N " + std::to_string(n) + " len " + std::to_string(len);
            expectBits(z, y, what + " in place");
            expectBits(s2.delay(), s1.delay(), what + " in place delay");
            std::vector<float> dm = d0;
            dm.push_back(0.0f);
            std::vector<float> want;
            if (level() == 0) {
                want = modelLevel0General(s1.state(), dm, x);
            } else {
                GeneralModel m{s1.state(), dm, level()};
                want = m.filter(x);
                dm = m.d;
            }
            dm.pop_back();
            expectBits(y, want, what);
            expectBits(s1.delay(), dm, what + " delay");
            EXPECT_EQ(bitsOf(s1.state()->delayLine[n]), 0u) << what;
        }
    }
}

TEST_P(IirPaths, StageCascadeMatchesItsModelInAndOutOfPlace) {
    TestRng rng(37);
    std::vector<float> t5;
    for (int k = 0; k < 3; ++k) {
        const std::vector<float> q = randomBiquad(rng);
        for (int i : {0, 1, 2, 4, 5}) t5.push_back(q[size_t(i)] / q[3]);
    }
    BuiltState a = BuiltState::stages(t5), b = BuiltState::stages(t5);
    const std::vector<float> h0 = randomDelay(rng, 12);
    std::copy(h0.begin(), h0.end(), a.state()->delayLine);
    std::copy(h0.begin(), h0.end(), b.state()->delayLine);
    const std::vector<float> x = testSignal(rng, 1500);
    const std::vector<float> y = filterCalls(L(), a.state(), x, {1500}, false);
    const std::vector<float> z = filterCalls(L(), b.state(), x, {1500}, true);
    expectBits(z, y, "in place");
    std::vector<float> want = x, h = h0;
    for (int k = 0; k < 3; ++k) modelStage(&t5[size_t(5 * k)], &h[size_t(4 * k)], want, level() == 6);
    expectBits(y, want, "stages");
    expectBits(a.delay(), h, "history");
    // One sample with x[t-1] = 1 and input 0 gives B1 and history (1, 0, 0, B1).
    BuiltState one = BuiltState::stages({0.5f, 0.75f, 0.125f, 0.25f, 0.375f});
    const float hist[4] = {0, 1, 0, 0};
    std::copy(hist, hist + 4, one.state()->delayLine);
    float in = 0, out = -1;
    ASSERT_EQ(L().filter(&in, &out, 1, one.state()), kDspOk);
    EXPECT_EQ(out, 0.75f);
    expectBits(one.delay(), {1, 0, 0, 0.75f}, "one-sample history");
}

// The impulse through c1 = 0.5 is exact on the per-sample and block paths.
TEST_P(IirPaths, ImpulseWithHalfPoleIsExactOnEveryPath) {
    const std::vector<float> x = {1, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<float> want = {1, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f};
    for (bool perSample : {false, true}) {
        const std::vector<int> calls = perSample ? std::vector<int>{4, 4} : std::vector<int>{8};
        BiquadState s(level(), {1, 0, 0, 1, -0.5f, 0});
        expectBits(filterCalls(L(), s.state, x, calls, false), want, "biquad");
        expectBits(s.delay(), {0.00390625f, 0}, "biquad delay");
        BuiltState g = BuiltState::general(level(), {1, 0}, {1, -0.5f});
        expectBits(filterCalls(L(), g.state(), x, calls, perSample), want, "general");
        expectBits(g.delay(), {0.00390625f}, "general delay");
    }
}

// Order 0 scales by b0: with b0 = 0 and an infinite input level 0 multiplies
// (NaN) and levels 1-6 write zeros.
TEST_P(IirPaths, OrderZeroScalesByFirstTap) {
    BuiltState g = BuiltState::general(level(), {0.0f}, {1.0f});
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> x = {inf, 1, -2}, y(3, 7.0f);
    ASSERT_EQ(L().filter(x.data(), y.data(), 3, g.state()), kDspOk);
    if (level() == 0)
        EXPECT_TRUE(std::isnan(y[0]));
    else
        EXPECT_EQ(bitsOf(y[0]), 0u);
    EXPECT_EQ(y[1], 0.0f);
    BuiltState h = BuiltState::general(level(), {-1.5f}, {1.0f});
    h.state()->delayLine[0] = 42.0f;
    ASSERT_EQ(L().filter(x.data() + 1, y.data(), 2, h.state()), kDspOk);
    EXPECT_EQ(y[0], -1.5f);
    EXPECT_EQ(y[1], 3.0f);
    EXPECT_EQ(h.state()->delayLine[0], 42.0f);
}

INSTANTIATE_TEST_SUITE_P(Levels, IirPaths, ::testing::Range(0, 7));

}  // namespace
