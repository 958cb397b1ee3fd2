// One-sample kernels for further element types: each form against
// scipy.signal.lfilter (complex coefficients where complex) in double, the
// three level copies bit for bit alike, and the output conversions.
#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <complex>
#include <limits>

#include "IirTestSupport.h"

using namespace tvxtest;

namespace {

typedef std::complex<double> cd;

// A state record with arrays laid out on 16-byte boundaries behind it.
class RawState {
public:
    RawState() : mMem(1 << 16, 0) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(mMem.data());
        mBase = mMem.data() + ((32 - (p & 31)) & 31);
        mUsed = 96;
        mState = reinterpret_cast<DspIirState*>(mBase);
    }
    RawState(RawState&&) = default;
    RawState(const RawState&) = delete;
    template <class T>
    T* alloc(size_t count) {
        mUsed = (mUsed + 15) & ~size_t(15);
        T* p = reinterpret_cast<T*>(mBase + mUsed);
        mUsed += count * sizeof(T);
        return p;
    }
    DspIirState* st() { return mState; }

private:
    std::vector<uint8_t> mMem;
    uint8_t* mBase;
    size_t mUsed;
    DspIirState* mState;
};

struct Filter {
    std::vector<cd> b, a;  // a[0] = 1
};

// A stable filter of order n: poles inside radius 0.9, complex when asked.
Filter randomFilter(TestRng& rng, int n, bool complex) {
    Filter f{{1.0}, {1.0}};
    auto mul = [](std::vector<cd>& p, cd root) {
        std::vector<cd> out(p.size() + 1, 0.0);
        for (size_t i = 0; i < p.size(); ++i) {
            out[i] += p[i];
            out[i + 1] -= p[i] * root;
        }
        p = out;
    };
    for (int k = 0; k < n; ++k) {
        const double r = rng.uniform(0.2, 0.9), th = rng.uniform(0, 6.28);
        const double rz = rng.uniform(0.1, 0.8), ph = rng.uniform(0, 6.28);
        if (complex) {
            mul(f.a, std::polar(r, th));
            mul(f.b, std::polar(rz, ph));
        } else if (k + 1 < n) {
            mul(f.a, std::polar(r, th));
            mul(f.a, std::polar(r, -th));
            mul(f.b, std::polar(rz, ph));
            mul(f.b, std::polar(rz, -ph));
            ++k;
        } else {
            mul(f.a, r);
            mul(f.b, -rz);
        }
    }
    const cd g = complex ? std::polar(rng.uniform(0.3, 1.0), rng.uniform(0, 6.28)) : cd(rng.uniform(0.3, 1.0));
    for (cd& v : f.b) v = complex ? v * g : cd(v.real() * g.real());
    for (cd& v : f.a) v = complex ? v : cd(v.real());
    return f;
}

// ---- states of each form ------------------------------------------------------

template <class T>
RawState realGeneralState(const Filter& f) {
    RawState s;
    const int n = int(f.b.size()) - 1;
    T* taps = s.alloc<T>(size_t(2 * n + 1));
    for (int k = 0; k <= n; ++k) taps[k] = T(f.b[size_t(k)].real());
    for (int k = 1; k <= n; ++k) taps[n + k] = T(f.a[size_t(k)].real());
    T* d = s.alloc<T>(size_t(n + 1));
    std::fill(d, d + n + 1, T(0));
    s.st()->taps = reinterpret_cast<float*>(taps);
    s.st()->delayLine = reinterpret_cast<float*>(d);
    s.st()->delayLength = n;
    s.st()->tag = kDspTagIirGeneral;
    return s;
}

RawState complexGeneralF32State(const Filter& f) {
    RawState s;
    const int n = int(f.b.size()) - 1;
    float* taps = s.alloc<float>(size_t(2 * (2 * n + 1)));
    for (int k = 0; k <= n; ++k) {
        taps[2 * k] = float(f.b[size_t(k)].real());
        taps[2 * k + 1] = float(f.b[size_t(k)].imag());
    }
    for (int k = 1; k <= n; ++k) {
        taps[2 * (n + k)] = float(f.a[size_t(k)].real());
        taps[2 * (n + k) + 1] = float(f.a[size_t(k)].imag());
    }
    float* d = s.alloc<float>(size_t(2 * (n + 1)));
    std::fill(d, d + 2 * (n + 1), 0.0f);
    s.st()->taps = taps;
    s.st()->delayLine = d;
    s.st()->delayLength = n;
    if (n >= 4) {
        float* t = s.alloc<float>(size_t(4 + 16 * ((n + 1) / 2)));
        const float b0r = taps[0], b0i = taps[1];
        const float head[4] = {b0r, b0r, -b0i, b0i};
        std::copy(head, head + 4, t);
        for (int k = 1; k <= n; k += 2) {
            float* blk = t + 4 + 16 * ((k - 1) / 2);
            auto B = [&](int q, int part) { return q <= n ? taps[2 * q + part] : 0.0f; };
            auto A = [&](int q, int part) { return q <= n ? taps[2 * (n + q) + part] : 0.0f; };
            const float v[16] = {B(k, 0),  B(k, 0),  B(k + 1, 0),  B(k + 1, 0),  -B(k, 1),    B(k, 1),
                                 -B(k + 1, 1), B(k + 1, 1), -A(k, 0), -A(k, 1), -A(k + 1, 0), -A(k + 1, 1),
                                 A(k, 1),  -A(k, 0), A(k + 1, 1),  -A(k + 1, 0)};
            std::copy(v, v + 16, blk);
        }
        s.st()->perSampleTable = t;
    }
    return s;
}

RawState complexGeneralF64State(const Filter& f) {
    RawState s;
    const int n = int(f.b.size()) - 1;
    double* d = s.alloc<double>(size_t(2 * (n + 1)));
    std::fill(d, d + 2 * (n + 1), 0.0);
    double* t = s.alloc<double>(size_t(4 + 8 * n));
    const cd b0 = f.b[0];
    const double head[4] = {b0.real(), b0.imag(), b0.imag(), b0.real()};
    std::copy(head, head + 4, t);
    for (int k = 1; k <= n; ++k) {
        const cd bk = f.b[size_t(k)], ak = f.a[size_t(k)];
        const double v[8] = {bk.real(), bk.imag(), bk.imag(), bk.real(), -ak.real(), -ak.imag(), -ak.imag(), -ak.real()};
        std::copy(v, v + 8, t + 4 + 8 * (k - 1));
    }
    s.st()->delayLine = reinterpret_cast<float*>(d);
    s.st()->perSampleTable = reinterpret_cast<float*>(t);
    s.st()->delayLength = n;
    return s;
}

// Biquad sections as (B0, B1, B2, A1, A2), complex or real.
std::vector<std::array<cd, 5>> randomSections(TestRng& rng, int n, bool complex) {
    std::vector<std::array<cd, 5>> out;
    for (int k = 0; k < n; ++k) {
        const Filter f = randomFilter(rng, 2, complex);
        out.push_back({f.b[0], f.b[1], f.b[2], f.a[1], f.a[2]});
    }
    return out;
}

RawState biquadF64State(const std::vector<std::array<cd, 5>>& sec) {
    RawState s;
    const int n = int(sec.size());
    double* t = s.alloc<double>(size_t(6 * n));
    for (int k = 0; k < n; ++k) {
        const double v[6] = {sec[size_t(k)][0].real(), sec[size_t(k)][0].real(), sec[size_t(k)][1].real(),
                             sec[size_t(k)][2].real(), -sec[size_t(k)][3].real(), -sec[size_t(k)][4].real()};
        std::copy(v, v + 6, t + 6 * k);
    }
    double* d = s.alloc<double>(size_t(2 * n));
    std::fill(d, d + 2 * n, 0.0);
    s.st()->perSampleTable = reinterpret_cast<float*>(t);
    s.st()->delayLine = reinterpret_cast<float*>(d);
    s.st()->delayLength = 2 * n;
    s.st()->biquadCount = n;
    return s;
}

RawState biquadC32State(const std::vector<std::array<cd, 5>>& sec) {
    RawState s;
    const int n = int(sec.size());
    float* taps = s.alloc<float>(size_t(10 * n));
    for (int k = 0; k < n; ++k)
        for (int q = 0; q < 5; ++q) {
            taps[10 * k + 2 * q] = float(sec[size_t(k)][size_t(q)].real());
            taps[10 * k + 2 * q + 1] = float(sec[size_t(k)][size_t(q)].imag());
        }
    float* d = s.alloc<float>(size_t(4 * n));
    std::fill(d, d + 4 * n, 0.0f);
    float* t = s.alloc<float>(size_t(20 * n));
    for (int k = 0; k < n; ++k) {
        const float* c = taps + 10 * k;
        const float v[20] = {c[0], c[1], -c[1], c[0], c[2], c[3], c[4], c[5], -c[3], c[2],
                             -c[5], c[4], -c[6], -c[7], -c[8], -c[9], c[7], -c[6], c[9], -c[8]};
        std::copy(v, v + 20, t + 20 * k);
    }
    s.st()->taps = taps;
    s.st()->delayLine = d;
    s.st()->perSampleTable = t;
    s.st()->delayLength = 2 * n;
    s.st()->biquadCount = n;
    return s;
}

RawState biquadC64State(const std::vector<std::array<cd, 5>>& sec) {
    RawState s;
    const int n = int(sec.size());
    double* d = s.alloc<double>(size_t(4 * n));
    std::fill(d, d + 4 * n, 0.0);
    double* t = s.alloc<double>(size_t(20 * n));
    for (int k = 0; k < n; ++k) {
        double* r = t + 20 * k;
        for (int q = 0; q < 5; ++q) {
            const cd v = sec[size_t(k)][size_t(q)];
            const double sgn = q < 3 ? 1.0 : -1.0;
            const double row[4] = {sgn * v.real(), sgn * v.imag(), sgn * v.imag(), sgn * v.real()};
            std::copy(row, row + 4, r + 4 * q);
        }
    }
    s.st()->delayLine = reinterpret_cast<float*>(d);
    s.st()->perSampleTable = reinterpret_cast<float*>(t);
    s.st()->delayLength = 2 * n;
    s.st()->biquadCount = n;
    return s;
}

// The single filter of a cascade of sections.
Filter cascadeFilter(const std::vector<std::array<cd, 5>>& sec) {
    Filter f{{1.0}, {1.0}};
    auto mul = [](std::vector<cd>& p, const std::vector<cd>& q) {
        std::vector<cd> out(p.size() + q.size() - 1, 0.0);
        for (size_t i = 0; i < p.size(); ++i)
            for (size_t j = 0; j < q.size(); ++j) out[i + j] += p[i] * q[j];
        p = out;
    };
    for (const auto& s : sec) {
        mul(f.b, {s[0], s[1], s[2]});
        mul(f.a, {1.0, s[3], s[4]});
    }
    return f;
}

// Rounds the coefficients to float, as a float state holds them.
Filter asFloat(Filter f) {
    for (cd& v : f.b) v = cd(float(v.real()), float(v.imag()));
    for (cd& v : f.a) v = cd(float(v.real()), float(v.imag()));
    return f;
}
std::vector<std::array<cd, 5>> asFloat(std::vector<std::array<cd, 5>> s) {
    for (auto& r : s)
        for (cd& v : r) v = cd(float(v.real()), float(v.imag()));
    return s;
}

std::vector<cd> integerSignal(TestRng& rng, int len, bool complex, double amp) {
    std::vector<cd> x(static_cast<size_t>(len));
    for (cd& v : x) v = cd(std::round(rng.uniform(-amp, amp)), complex ? std::round(rng.uniform(-amp, amp)) : 0.0);
    return x;
}

double relErr(const std::vector<cd>& got, const std::vector<double>& ref) {
    double e = 0, s = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const cd r(ref[2 * i], ref[2 * i + 1]);
        e += std::norm(got[i] - r);
        s += std::norm(r);
    }
    return std::sqrt(e / s);
}

// ---- against scipy ------------------------------------------------------------

// Three times the worst relative RMS error seen: 5.5e-7 in float, 1.2e-15 in
// double.
constexpr double kFloatBound = 1.7e-6;
constexpr double kDoubleBound = 4e-15;

TEST(IirTypes, EveryFormAgreesWithLfilter) {
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal");
    if (!dspLevelSupported(1)) GTEST_SKIP();
    TestRng rng(71);
    ScipyOracle oracle;
    struct Check {
        std::string what;
        std::vector<cd> y;
        size_t at;
        double bound;
    };
    std::vector<Check> checks;
    const int len = 400;
    auto add = [&](const std::string& what, const Filter& f, const std::vector<cd>& x, const std::vector<cd>& y,
                   double bound) {
        checks.push_back({what, y, oracle.complexBa(f.b, f.a, std::vector<cd>(f.b.size() - 1, 0.0), x), bound});
    };
    // Real general order, float (through the dual member's wide output) and
    // double; 16-bit and 32-bit integer inputs.
    for (int n : {0, 1, 3, 6}) {
        const Filter f = asFloat(randomFilter(rng, n, false));
        RawState s = realGeneralState<float>(f);
        const std::vector<cd> x = integerSignal(rng, len, false, 20000);
        std::vector<cd> y;
        for (const cd& v : x) {
            const int16_t in = int16_t(v.real());
            int16_t out;
            float wide;
            dspIirGeneralSampleDualScaled_s16_L1(&in, &out, &wide, s.st(), 0);
            y.push_back(wide);
        }
        add("general f32 N " + std::to_string(n), f, x, y, kFloatBound);
    }
    for (int n : {0, 2, 5}) {
        const Filter f = randomFilter(rng, n, false);
        RawState s = realGeneralState<double>(f);
        const std::vector<cd> x = integerSignal(rng, len, false, 2e9);
        std::vector<cd> y;
        for (const cd& v : x) {
            const int32_t in = int32_t(v.real());
            int32_t out;
            double wide;
            dspIirGeneralSampleDualScaledF64_s32_L1(&in, &out, &wide, s.st(), 8);
            y.push_back(wide);
        }
        add("general f64 N " + std::to_string(n), f, x, y, kDoubleBound);
    }
    // Real biquads in double.
    for (int n : {1, 3}) {
        const auto sec = randomSections(rng, n, false);
        RawState s = biquadF64State(sec);
        const std::vector<cd> x = integerSignal(rng, len, false, 1000);
        std::vector<cd> y;
        for (const cd& v : x) {
            const double in = v.real();
            double out;
            dspIirBiquadSample_f64_L1(&in, &out, s.st());
            y.push_back(out);
        }
        add("biquad f64 n " + std::to_string(n), cascadeFilter(sec), x, y, kDoubleBound);
    }
    // Complex general order in complex float: taps path to order 3, table
    // path from 4 (odd and even); in complex double.
    for (int n : {0, 1, 3, 4, 5, 6}) {
        const Filter f = asFloat(randomFilter(rng, n, true));
        RawState s = complexGeneralF32State(f);
        const std::vector<cd> x = integerSignal(rng, len, true, 20000);
        std::vector<cd> y;
        for (const cd& v : x) {
            const int16_t in[2] = {int16_t(v.real()), int16_t(v.imag())};
            int16_t out[2];
            float wide[2];
            dspIirGeneralSampleDualScaled_cs16_L1(in, out, wide, s.st(), 2);
            y.push_back(cd(wide[0], wide[1]));
        }
        add("general c32 N " + std::to_string(n), f, x, y, kFloatBound);
    }
    for (int n : {0, 1, 4, 7}) {
        const Filter f = randomFilter(rng, n, true);
        RawState s = complexGeneralF64State(f);
        const std::vector<cd> x = integerSignal(rng, len, true, 2e9);
        std::vector<cd> y;
        for (const cd& v : x) {
            const int32_t in[2] = {int32_t(v.real()), int32_t(v.imag())};
            int32_t out[2];
            double wide[2];
            dspIirGeneralSampleDualScaledF64_cs32_L1(in, out, wide, s.st(), 1);
            y.push_back(cd(wide[0], wide[1]));
        }
        add("general c64 N " + std::to_string(n), f, x, y, kDoubleBound);
    }
    // Complex biquads: taps path below 5 biquads, table path from 5.
    for (int n : {1, 4, 5, 6}) {
        const auto sec = asFloat(randomSections(rng, n, true));
        RawState s = biquadC32State(sec);
        const std::vector<cd> x = integerSignal(rng, len, true, 1000);
        std::vector<cd> y;
        for (const cd& v : x) {
            const float in[2] = {float(v.real()), float(v.imag())};
            float out[2];
            dspIirBiquadSample_c32_L1(in, out, s.st());
            y.push_back(cd(out[0], out[1]));
        }
        add("biquad c32 n " + std::to_string(n), cascadeFilter(sec), x, y, kFloatBound);
    }
    for (int n : {1, 3}) {
        const auto sec = randomSections(rng, n, true);
        RawState s = biquadC64State(sec);
        const std::vector<cd> x = integerSignal(rng, len, true, 1000);
        std::vector<cd> y;
        for (const cd& v : x) {
            const double in[2] = {v.real(), v.imag()};
            double out[2];
            dspIirBiquadSample_c64_L1(in, out, s.st());
            y.push_back(cd(out[0], out[1]));
        }
        add("biquad c64 n " + std::to_string(n), cascadeFilter(sec), x, y, kDoubleBound);
    }
    ASSERT_TRUE(oracle.run());
    for (const Check& c : checks) {
        const std::vector<double> ref = oracle.result(c.at, 2 * c.y.size());
        const double e = relErr(c.y, ref);
        EXPECT_LE(e, c.bound) << c.what;
        std::printf("%s: relative RMS error %.3g\n", c.what.c_str(), e);
    }
}

// ---- the three copies ------------------------------------------------------------

// A random state for each form; the same seed gives the same state.
RawState stateFor(const char* form, uint32_t seed) {
    TestRng rng(seed);
    const std::string f = form;
    if (f == "genF") return realGeneralState<float>(asFloat(randomFilter(rng, 5, false)));
    if (f == "genD") return realGeneralState<double>(randomFilter(rng, 5, false));
    if (f == "biqD") return biquadF64State(randomSections(rng, 3, false));
    if (f == "genC32") return complexGeneralF32State(asFloat(randomFilter(rng, seed % 2 ? 5 : 3, true)));
    if (f == "biqC32") return biquadC32State(asFloat(randomSections(rng, seed % 2 ? 5 : 2, true)));
    if (f == "genC64") return complexGeneralF64State(randomFilter(rng, 4, true));
    if (f == "biqC64") return biquadC64State(randomSections(rng, 2, true));
    // biqF: the float table of a library-made II02 state, copied.
    RawState s;
    BiquadState b(1, randomCascade(rng, 3));
    float* t = s.alloc<float>(24);
    std::copy(b.state->perSampleTable, b.state->perSampleTable + 24, t);
    float* d = s.alloc<float>(6);
    std::fill(d, d + 6, 0.0f);
    s.st()->perSampleTable = t;
    s.st()->delayLine = d;
    s.st()->biquadCount = 3;
    s.st()->delayLength = 6;
    return s;
}

template <class E>
std::vector<E> samples(int count, uint32_t seed) {
    TestRng rng(seed);
    std::vector<E> v(static_cast<size_t>(count));
    for (E& e : v) e = E(std::is_floating_point<E>::value ? rng.uniform(-3000, 3000) : double(int(rng.below(60001)) - 30000));
    return v;
}

constexpr int kWidth_rdF = 1, kWidth_rdD = 1, kWidth_rdCF = 2, kWidth_rdCD = 2;

#define TVX_T_CALL_PLAIN(fn) fn(x.data() + w * i, y.data() + w * i, s.st())
#define TVX_T_CALL_SCALED(fn) fn(x.data() + w * i, y.data() + w * i, s.st(), -1)
#define TVX_T_CALL_DUAL(fn) fn(x.data() + w * i, y.data() + w * i, wide.data() + w * i, s.st())
#define TVX_T_CALL_DUALS(fn) fn(x.data() + w * i, y.data() + w * i, wide.data() + w * i, s.st(), 3)
#define TVX_T_CALL(shape, fn) TVX_T_CALL_##shape(fn)

// Runs one member's copy over 64 samples; the outputs, wide outputs and
// delay line as bytes.
#define TVX_T_RUN(shape, name, elem, wideT, form, rd, level)                                                   \
    [&]() {                                                                                                    \
        RawState s = stateFor(#form, seed);                                                                    \
        const int w = kWidth_##rd;                                                                             \
        const std::vector<elem> x = samples<elem>(64 * w, seed + 1);                                           \
        std::vector<elem> y(x.size());                                                                         \
        std::vector<wideT> wide(x.size());                                                                     \
        for (int i = 0; i < 64; ++i) TVX_T_CALL(shape, name##_##level);                                        \
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(y.data()),                                 \
                                   reinterpret_cast<const uint8_t*>(y.data() + y.size()));                     \
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(wide.data()),                               \
                     reinterpret_cast<const uint8_t*>(wide.data() + wide.size()));                             \
        return bytes;                                                                                          \
    }()

#define TVX_T_MEMBER(shape, name, elem, wideT, form, rd, wr, L)                                                \
    {                                                                                                          \
        const std::vector<uint8_t> l1 = TVX_T_RUN(shape, name, elem, wideT, form, rd, L1);                     \
        if (dspLevelSupported(2)) {                                                                            \
            EXPECT_EQ(TVX_T_RUN(shape, name, elem, wideT, form, rd, L3), l1) << #name;                         \
        }                                                                                                      \
        if (dspLevelSupported(4)) {                                                                            \
            EXPECT_EQ(TVX_T_RUN(shape, name, elem, wideT, form, rd, L4), l1) << #name;                         \
        }                                                                                                      \
        ++members;                                                                                             \
    }

TEST(IirTypes, LevelCopiesComputeTheSameBits) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    int members = 0;
    for (uint32_t seed : {1u, 2u}) {
        members = 0;
        TVX_IIR_TYPE_MEMBERS(TVX_T_MEMBER, unused)
    }
    EXPECT_EQ(members, 30);
}

// ---- conversions ----------------------------------------------------------------

// Order 0 passes y = b0 * x; the members' conversions decide what is stored.
TEST(IirTypes, OutputConversions) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    // Float computation to 16 bits.
    struct F {
        float b0;
        int16_t x;
        int s;
        int16_t want;
    };
    for (const F& c : {F{0.5f, 5, 0, 2}, F{0.5f, 7, 0, 4}, F{0.5f, -5, 0, -2}, F{5, 13107, 1, 32767},
                       F{nanF, 1, 0, -32768}, F{2, 30000, 0, 32767}, F{-2, 30000, 0, -32768}, F{1, 100, 3, 12},
                       F{1, 10000, -2, 32767}, F{1, 1000, 200, 0}, F{1, 1000, -200, 32767},
                       F{1, -1000, -200, -32768}, F{1, 0, -200, -32768}}) {
        RawState s = realGeneralState<float>(Filter{{double(c.b0)}, {1.0}});
        int16_t out = 99;
        float wide = 0;
        dspIirGeneralSampleDualScaled_s16_L1(&c.x, &out, &wide, s.st(), c.s);
        EXPECT_EQ(out, c.want) << c.b0 << " " << c.x << " s " << c.s;
        if (!std::isnan(c.b0)) {
            EXPECT_EQ(wide, c.b0 * float(c.x));  // unscaled, also when saturated
        }
        int16_t plain = 99;
        dspIirGeneralSampleScaled_s16_L1(&c.x, &plain, s.st(), c.s);
        EXPECT_EQ(plain, c.want);
    }
    // Double computation to 16 and 32 bits: clamped first, NaN to the upper
    // bound.
    struct D {
        double b0;
        int32_t x;
        int s;
        int32_t want16, want32;
    };
    for (const D& c : {D{32767.6, 1, 0, 32767, 32768}, D{nanD, 1, 0, 32767, 2147483647},
                       D{2, 1500000000, 0, 32767, 2147483647}, D{-2, 1500000000, 0, -32768, -2147483647 - 1},
                       D{1, 100, 3, 12, 12}, D{1, 10000, -2, 32767, 40000}, D{0.5, 5, 0, 2, 2},
                       D{1, 1000, 2000, 0, 0}, D{1, -1000, -2000, -32768, -2147483647 - 1}}) {
        RawState s = realGeneralState<double>(Filter{{c.b0}, {1.0}});
        int32_t o32 = 99;
        double wide = 0;
        dspIirGeneralSampleDualScaledF64_s32_L1(&c.x, &o32, &wide, s.st(), c.s);
        EXPECT_EQ(o32, c.want32) << c.b0 << " " << c.x;
        if (!std::isnan(c.b0)) {
            EXPECT_EQ(wide, c.b0 * c.x);
        }
        const int16_t x16 = int16_t(std::max(-32768, std::min(32767, c.x)));
        if (x16 == c.x) {
            int16_t o16 = 99;
            dspIirGeneralSampleScaledF64_s16_L1(&x16, &o16, s.st(), c.s);
            EXPECT_EQ(o16, c.want16) << c.b0 << " " << c.x;
        }
    }
    // Complex parts convert independently.
    RawState s = complexGeneralF32State(Filter{{cd(1.0, 0.0)}, {1.0}});
    const int16_t in[2] = {-32768, 7};
    int16_t out[2];
    float wide[2];
    dspIirGeneralSampleDualScaled_cs16_L1(in, out, wide, s.st(), 1);
    EXPECT_EQ(out[0], -16384);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(wide[0], -32768.0f);
}

TEST(IirTypes, ConversionsFollowTheCurrentRoundingMode) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    RawState f = realGeneralState<float>(Filter{{0.25}, {1.0}});
    RawState d = realGeneralState<double>(Filter{{0.25}, {1.0}});
    const int16_t x = 9;  // 2.25
    int16_t a = 0, b = 0;
    const int saved = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    dspIirGeneralSampleScaled_s16_L1(&x, &a, f.st(), 0);
    dspIirGeneralSampleScaledF64_s16_L1(&x, &b, d.st(), 0);
    std::fesetround(saved);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 3);
}

// Order 0 leaves the delay line as it was.
TEST(IirTypes, OrderZeroLeavesTheDelayLine) {
    if (!dspLevelSupported(1)) GTEST_SKIP();
    RawState s = complexGeneralF64State(Filter{{cd(0.5, 2.0)}, {1.0}});
    reinterpret_cast<double*>(s.st()->delayLine)[0] = 42.0;
    const double in[2] = {2.0, 1.0};
    double out[2];
    dspIirGeneralSample_c64_L1(in, out, s.st());
    EXPECT_EQ(out[0], 0.5 * 2.0 - 2.0 * 1.0);
    EXPECT_EQ(out[1], 0.5 * 1.0 + 2.0 * 2.0);
    EXPECT_EQ(reinterpret_cast<double*>(s.st()->delayLine)[0], 42.0);
}

}  // namespace
