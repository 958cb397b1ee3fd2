// Scaled float-to-integer conversions (caller-chosen rounding, the level-1
// correction-pass form, halves away from zero), the 64-to-32-bit integer
// narrowing, the integer-to-float kernels and the per-level scale routine:
// every copy at every level the processor runs, against scalar references,
// and the MXCSR each leaves behind.
#include <gtest/gtest.h>

#include <cfenv>
#include <type_traits>
#include <climits>
#include <cmath>
#include <limits>

#include "ConvertTestSupport.h"
#include "DspLib/Core/DspStatsVariants.h"
#include "DspLib/Variants/DspConvertVariants.h"

using namespace tvxconv;

namespace {

using S8Fn = void (*)(const float*, int8_t*, int32_t, int32_t, int32_t);
using U8Fn = void (*)(const float*, uint8_t*, int32_t, int32_t, int32_t);
using S16Fn = void (*)(const float*, int16_t*, int32_t, int32_t, int32_t);
using U16Fn = void (*)(const float*, uint16_t*, int32_t, int32_t, int32_t);
using D32Fn = void (*)(const double*, int32_t*, int32_t, int32_t, int32_t);

// One float kernel family member, as an untyped row: its destination range
// and its NaN rule.
template <class D, class Fn>
struct Member {
    const char* name;
    int level;
    Fn fn;
};

// Destination ranges.
template <class D>
struct Range {
    static constexpr int64_t lo = std::numeric_limits<D>::min(), hi = std::numeric_limits<D>::max();
};

const float kSpecialF[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, 2.5f, -2.5f, 3.5f, 127.6f, -128.5f, 3.0e9f, -3.0e9f,
                           65535.4f, 32767.5f, -32768.5f, 255.4f, 0.49999997f, -0.49999997f, 1e-40f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::signaling_NaN()};

template <class D>
float genF(std::mt19937& rng) {
    const uint32_t r = rng();
    if (r % 5 == 0) return kSpecialF[(r >> 8) % (sizeof kSpecialF / sizeof kSpecialF[0])];
    const double span = double(Range<D>::hi - Range<D>::lo) * 1.3;
    const double v = double(Range<D>::lo) - span * 0.1 + span * double(rng() % 1000000) / 1e6;
    // Exact halves now and then.
    return (r % 7 == 0) ? float(std::floor(v) + 0.5) : float(v);
}

// Reference of the caller-chosen-rounding and correction-pass families for
// |s| <= 126: the scaled value, truncated or rounded to nearest even, then
// saturated; NaN sources give 0.
template <class D, class S>
D refScaled(S x, int roundMode, int s) {
    if (isNan(x)) return D(0);
    const double y = s ? double(x) * std::ldexp(1.0, -s) : double(x);
    double r;
    if (roundMode == 0) {
        r = std::trunc(y);
    } else {
        std::fesetround(FE_TONEAREST);
        r = std::nearbyint(y);
    }
    return D(satD(r, Range<D>::lo, Range<D>::hi));
}

// Halves away from zero, exact; a NaN after scaling gives the family's limit
// (0 for unsigned 16 bits).
template <class D, class S>
D refHalfAway(S x, S m, int s) {
    const S y = s ? S(x * m) : x;
    if (isNan(y)) return D(std::is_same<D, uint16_t>::value ? 0 : Range<D>::hi);
    return D(satD(std::round(double(y)), Range<D>::lo, Range<D>::hi));
}

const int kScales[] = {0, 1, -2, 3, -7, 20, -20, 126, -126};
const int kModes[] = {0, 1, 2, -1};

template <class D, class Fn>
void checkScaled(const Member<D, Fn>& c, bool bForm) {
    for (int s : kScales)
        for (int rm : kModes) {
            const std::string name = std::string(c.name) + " s=" + std::to_string(s) + " rm=" + std::to_string(rm);
            sweep<float, D>(
                name.c_str(), [&](const float* src, D* dst, int n) { c.fn(src, dst, n, rm, s); },
                [&](float x) {
                    // The correction-pass form's unsigned 16-bit kernel maps
                    // every source with its sign set to 0 before scaling.
                    return refScaled<D>(x, rm, s);
                },
                [&](std::mt19937& rng) { return genF<D>(rng) * float(std::ldexp(1.0, s)); }, s == 0 && rm < 2);
            (void)bForm;
        }
}

#define TVX_ROWS(T, F)                                                                                   \
    {"dspConvertScaled_" #F "_L1", 1, dspConvertScaled_##F##_L1},                                         \
        {"dspConvertScaled_" #F "_L4", 4, dspConvertScaled_##F##_L4},                                     \
        {"dspConvertScaled_" #F "_L5", 5, dspConvertScaled_##F##_L5}

const Member<int8_t, S8Fn> kScaledS8[] = {TVX_ROWS(int8_t, f32s8), {"dspConvertScaledB_f32s8_L1", 1, dspConvertScaledB_f32s8_L1}};
const Member<uint8_t, U8Fn> kScaledU8[] = {TVX_ROWS(uint8_t, f32u8), {"dspConvertScaledB_f32u8_L1", 1, dspConvertScaledB_f32u8_L1}};
const Member<int16_t, S16Fn> kScaledS16[] = {TVX_ROWS(int16_t, f32s16),
                                             {"dspConvertScaledB_f32s16_L1", 1, dspConvertScaledB_f32s16_L1}};
const Member<uint16_t, U16Fn> kScaledU16[] = {TVX_ROWS(uint16_t, f32u16),
                                              {"dspConvertScaledB_f32u16_L1", 1, dspConvertScaledB_f32u16_L1}};
const Member<int32_t, D32Fn> kScaledD[] = {{"dspConvertScaled_f64s32_L1", 1, dspConvertScaled_f64s32_L1},
                                           {"dspConvertScaled_f64s32_L4", 4, dspConvertScaled_f64s32_L4},
                                           {"dspConvertScaledB_f64s32_L1", 1, dspConvertScaledB_f64s32_L1}};

template <class Rows>
void runFloatRows(const Rows& rows) {
    for (const auto& c : rows) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        checkScaled(c, false);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(DspVariantConvertScaled, FloatKernelsMatchTheReference) {
    CsrScope csr;
    runFloatRows(kScaledS8);
    runFloatRows(kScaledU8);
    runFloatRows(kScaledS16);
    runFloatRows(kScaledU16);
}

TEST(DspVariantConvertScaled, DoubleKernelsMatchTheReference) {
    CsrScope csr;
    const double kSpecialD[] = {2147483647.4, -2147483648.4, -2147483649.0, 1e300, -1e300, 0.5, 2.5, -2.5,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -0.0};
    for (const auto& c : kScaledD) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int s : kScales)
            for (int rm : kModes) {
                const std::string name = std::string(c.name) + " s=" + std::to_string(s) + " rm=" + std::to_string(rm);
                sweep<double, int32_t>(
                    name.c_str(), [&](const double* src, int32_t* dst, int n) { c.fn(src, dst, n, rm, s); },
                    [&](double x) { return refScaled<int32_t>(x, rm, s); },
                    [&](std::mt19937& rng) {
                        const uint32_t r = rng();
                        if (r % 5 == 0) return kSpecialD[(r >> 8) % 12];
                        return (double(int64_t(rng()) - 2147483648LL) * 1.2 + double(r % 3) * 0.5) *
                               std::ldexp(1.0, s);
                    });
                if (HasFatalFailure()) return;
            }
    }
}

// The examples the families are known by, including the edges past the
// exact scale range.
TEST(DspVariantConvertScaled, Examples) {
    CsrScope csr;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        int rm, s;
        int s8, u8, s16, u16;
    };
    const Case cases[] = {
        {127.6f, 1, 0, 127, 128, 128, 128},     {-128.5f, 1, 0, -128, 0, -128, 0},
        {3.0e9f, 1, 0, 127, 255, 32767, 65535}, {3.0e9f, 0, 0, 127, 255, 32767, 65535},
        {-3.0e9f, 1, 0, -128, 0, -32768, 0},    {inf, 1, 0, 127, 255, 32767, 65535},
        {-inf, 0, 0, -128, 0, -32768, 0},       {nan, 1, 0, 0, 0, 0, 0},
        {65535.4f, 1, 0, 127, 255, 32767, 65535}, {32767.5f, 1, 0, 127, 255, 32767, 32768},
        {32767.5f, 0, 0, 127, 255, 32767, 32767}, {5.0f, 1, 1, 2, 2, 2, 2},
        {7.0f, 1, 1, 4, 4, 4, 4},               {7.0f, 0, 1, 3, 3, 3, 3},
        {1.25f, 1, -2, 5, 5, 5, 5},             {1e30f, 0, 127, 0, 0, 0, 0},
        {1e30f, 1, 200, 0, 0, 0, 0},
    };
    for (const Case& k : cases)
        for (int level : {1, 4, 5}) {
            if (!tvxtest::dspLevelSupported(level)) continue;
            int8_t a;
            uint8_t b;
            int16_t c;
            uint16_t d;
            const int row = level == 1 ? 0 : level == 4 ? 1 : 2;
            kScaledS8[row].fn(&k.x, &a, 1, k.rm, k.s);
            kScaledU8[row].fn(&k.x, &b, 1, k.rm, k.s);
            kScaledS16[row].fn(&k.x, &c, 1, k.rm, k.s);
            kScaledU16[row].fn(&k.x, &d, 1, k.rm, k.s);
            EXPECT_EQ(k.s8, a) << k.x << " L" << level << " s=" << k.s;
            EXPECT_EQ(k.u8, b) << k.x << " L" << level << " s=" << k.s;
            EXPECT_EQ(k.s16, c) << k.x << " L" << level << " s=" << k.s;
            EXPECT_EQ(k.u16, d) << k.x << " L" << level << " s=" << k.s;
        }
    // s = -200 with 0.0: the factor is infinity, the product NaN, the source
    // not: the upper limit (0 for unsigned 16 bits).
    const float zero = 0.0f;
    for (int level : {1, 4, 5}) {
        if (!tvxtest::dspLevelSupported(level)) continue;
        const int row = level == 1 ? 0 : level == 4 ? 1 : 2;
        int8_t a;
        uint16_t d;
        kScaledS8[row].fn(&zero, &a, 1, 1, -200);
        kScaledU16[row].fn(&zero, &d, 1, 1, -200);
        EXPECT_EQ(127, a);
        EXPECT_EQ(0, d);
        if (level < 5) {
            int32_t r;
            const double dz = 0.0, big = 2147483647.4;
            kScaledD[row].fn(&dz, &r, 1, 1, -200);
            EXPECT_EQ(INT32_MAX, r);
            kScaledD[row].fn(&big, &r, 1, 1, 0);
            EXPECT_EQ(INT32_MAX, r);
        }
    }
}

// The two families agree element by element for |s| <= 126.
TEST(DspVariantConvertScaled, CorrectionPassFormAgrees) {
    CsrScope csr;
    std::mt19937 rng(7);
    std::vector<float> v(997);
    for (auto& x : v) x = genF<int16_t>(rng);
    for (int s : {-126, -40, -3, 0, 2, 17, 126})
        for (int rm : {0, 1}) {
            std::vector<int16_t> a(v.size()), b(v.size());
            dspConvertScaled_f32s16_L1(v.data(), a.data(), int32_t(v.size()), rm, s);
            dspConvertScaledB_f32s16_L1(v.data(), b.data(), int32_t(v.size()), rm, s);
            ASSERT_EQ(a, b) << "s=" << s << " rm=" << rm;
            std::vector<uint8_t> c(v.size()), d(v.size());
            dspConvertScaled_f32u8_L1(v.data(), c.data(), int32_t(v.size()), rm, s);
            dspConvertScaledB_f32u8_L1(v.data(), d.data(), int32_t(v.size()), rm, s);
            ASSERT_EQ(c, d) << "s=" << s << " rm=" << rm;
        }
}

// ---------------------------------------------------------------------------
// Halves away from zero.
using HS8 = void (*)(const float*, int8_t*, int32_t, int32_t);
using HU8 = void (*)(const float*, uint8_t*, int32_t, int32_t);
using HS16 = void (*)(const float*, int16_t*, int32_t, int32_t);
using HU16 = void (*)(const float*, uint16_t*, int32_t, int32_t);
using HD = void (*)(const double*, int32_t*, int32_t, int32_t);
using HI = void (*)(const int64_t*, int32_t*, int32_t, int32_t);

#define TVX_HROWS(F)                                                                                          \
    {                                                                                                         \
        {"dspConvertScaledHalfAway_" #F "_L1", 1, dspConvertScaledHalfAway_##F##_L1},                        \
            {"dspConvertScaledHalfAway_" #F "_L3", 2, dspConvertScaledHalfAway_##F##_L3},                    \
            {"dspConvertScaledHalfAway_" #F "_L4", 4, dspConvertScaledHalfAway_##F##_L4},                    \
            {"dspConvertScaledHalfAway_" #F "_L5", 5, dspConvertScaledHalfAway_##F##_L5},                    \
    }
const Member<int8_t, HS8> kHS8[] = TVX_HROWS(f32s8);
const Member<uint8_t, HU8> kHU8[] = TVX_HROWS(f32u8);
const Member<int16_t, HS16> kHS16[] = TVX_HROWS(f32s16);
const Member<uint16_t, HU16> kHU16[] = TVX_HROWS(f32u16);
const Member<int32_t, HD> kHD[] = TVX_HROWS(f64s32);
const Member<int32_t, HI> kHI[] = TVX_HROWS(s64s32);

const uint32_t kRoundingModes[] = {0x0000, 0x2000, 0x4000, 0x6000};

template <class D, class Fn>
void checkHalfAway(const Member<D, Fn>& c) {
    if (!tvxtest::dspLevelSupported(c.level)) return;
    for (uint32_t rc : kRoundingModes)
        for (int s : {0, 1, -1, 5, -9, 126, 150, -128, -200}) {
            _mm_setcsr(0x1F80 | rc);
            const float m = s ? refScale(s) : 1.0f;
            _mm_setcsr(0x1F80);
            const std::string name = std::string(c.name) + " s=" + std::to_string(s) + " rc=" + std::to_string(rc);
            sweep<float, D>(
                name.c_str(),
                [&](const float* src, D* dst, int n) {
                    _mm_setcsr(0x1F80 | rc);
                    c.fn(src, dst, n, s);
                    _mm_setcsr(0x1F80);
                },
                [&](float x) { return refHalfAway<D>(x, m, s); },
                [&](std::mt19937& rng) {
                    const float g = genF<D>(rng);
                    return std::abs(s) <= 126 ? g * float(std::ldexp(1.0, s)) : g;
                },
                rc == 0 && s == 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

// Exact whatever the caller's rounding mode: 0.49999997 gives 0.
TEST(DspVariantConvertHalfAway, FloatKernelsRoundExactly) {
    CsrScope csr;
    for (const auto& c : kHS8) checkHalfAway(c);
    for (const auto& c : kHU8) checkHalfAway(c);
    for (const auto& c : kHS16) checkHalfAway(c);
    for (const auto& c : kHU16) checkHalfAway(c);
    for (const auto& c : kHS16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        const float x[] = {0.49999997f, -0.49999997f, 0.5f, -0.5f, 2.5f, -2.5f, 8388607.5f, -0.0f};
        const int16_t want[] = {0, 0, 1, -1, 3, -3, 32767, 0};
        int16_t got[8];
        for (uint32_t rc : kRoundingModes) {
            _mm_setcsr(0x1F80 | rc);
            c.fn(x, got, 8, 0);
            _mm_setcsr(0x1F80);
            for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], got[i]) << c.name << " " << x[i] << " rc=" << rc;
        }
    }
}

TEST(DspVariantConvertHalfAway, DoubleKernelRoundsExactly) {
    CsrScope csr;
    const double below = std::nextafter(0.5, 0.0);
    const double kSpecial[] = {below, -below, 0.5, -0.5, 2147483646.6, -2147483647.6, -2147483648.4,
                               -2147483648.6, 1e12, -1e12, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                               -0.0};
    for (const auto& c : kHD) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (uint32_t rc : kRoundingModes)
            for (int s : {0, 1, -3, 40, 150, -200}) {
                _mm_setcsr(0x1F80 | rc);
                const double m = s ? double(refScale(s)) : 1.0;
                _mm_setcsr(0x1F80);
                sweep<double, int32_t>(
                    c.name,
                    [&](const double* src, int32_t* dst, int n) {
                        _mm_setcsr(0x1F80 | rc);
                        c.fn(src, dst, n, s);
                        _mm_setcsr(0x1F80);
                    },
                    [&](double x) { return refHalfAway<int32_t>(x, m, s); },
                    [&](std::mt19937& rng) {
                        const uint32_t r = rng();
                        if (r % 4 == 0) return kSpecial[(r >> 8) % 14];
                        const double v = double(int64_t(rng()) - 2147483648LL) * 1.1 + double(r % 4) * 0.5;
                        return std::abs(s) <= 40 ? std::ldexp(v, s) : v;
                    });
                if (HasFatalFailure()) return;
            }
    }
}

// Rounded shift against 128-bit arithmetic, for s from 1 to 32 and the
// shifts outside it (0 and below: no shift; above 63: 63).
TEST(DspVariantConvertHalfAway, Int64KernelMatchesWideArithmetic) {
    const int64_t kEdge[] = {INT64_MIN, INT64_MAX, 0, 1, -1, 3, -3, 5, -5, (int64_t(5) << 32) + (int64_t(1) << 31),
                             -(int64_t(1) << 31), (int64_t(1) << 31) - 1, (int64_t(1) << 32) - 1, -(int64_t(1) << 32) - 1};
    for (const auto& c : kHI) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        for (int s = -2; s <= 70; ++s) {
            if (s > 34 && s != 40 && s != 63 && s != 64 && s != 70) continue;
            const int sh = s < 0 ? 0 : s > 63 ? 63 : s;
            sweep<int64_t, int32_t>(
                c.name, [&](const int64_t* src, int32_t* dst, int n) { c.fn(src, dst, n, s); },
                [&](int64_t e) {
                    __int128 q = e;
                    if (sh) {
                        const __int128 half = __int128(1) << (sh - 1);
                        const __int128 a = e < 0 ? -__int128(e) : __int128(e);
                        const __int128 r = (a + half) >> sh;
                        q = e < 0 ? -r : r;
                    }
                    return int32_t(q > INT32_MAX ? INT32_MAX : q < INT32_MIN ? INT32_MIN : int64_t(q));
                },
                [&](std::mt19937& rng) {
                    const uint32_t r = rng();
                    if (r % 4 == 0) return kEdge[(r >> 8) % 14];
                    const int64_t v = int64_t((uint64_t(rng()) << 32) | rng());
                    return v >> (r % 40);
                });
            if (HasFatalFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------
// MXCSR left behind, for every caller state.
struct CsrCase {
    uint32_t rc;
    bool ie, daz, ftz;
    uint32_t value() const { return 0x1F80 | rc | (ie ? 1u : 0u) | (daz ? 0x40u : 0u) | (ftz ? 0x8000u : 0u); }
};
std::vector<CsrCase> callerStates() {
    std::vector<CsrCase> v;
    for (uint32_t rc : kRoundingModes)
        for (int bits = 0; bits < 8; ++bits) v.push_back({rc, bool(bits & 1), bool(bits & 2), bool(bits & 4)});
    return v;
}
constexpr uint32_t kOtherFlags = 0x003E;

TEST(DspVariantConvertCsr, ExitRules) {
    CsrScope csr;
    const float clean[] = {1.25f, -7.5f, 100.0f, 3.0f, 2.0f};
    const float withNan[] = {1.25f, std::numeric_limits<float>::quiet_NaN(), 3.0f};
    const float outside[] = {1.25f, -3.0e9f, 3.0f};
    struct Data {
        const float* p;
        int n;
        bool invalid;
    } const data[] = {{clean, 5, false}, {withNan, 3, true}, {outside, 3, true}};
    int16_t out[8];
    for (int level : {1, 4, 5}) {
        if (!tvxtest::dspLevelSupported(level)) continue;
        const int row = level == 1 ? 0 : level == 4 ? 1 : 2;
        for (const CsrCase& st : callerStates())
            for (int rm : {0, 1})
                for (const Data& d : data) {
                    const uint32_t saved = st.value();
                    // Caller-chosen rounding: written back when RC was
                    // forced or IE newly raised.
                    _mm_setcsr(saved);
                    kScaledS16[row].fn(d.p, out, d.n, rm, 0);
                    uint32_t after = _mm_getcsr();
                    _mm_setcsr(0x1F80);
                    const bool written = (rm && st.rc) || (d.invalid && !st.ie);
                    if (written)
                        EXPECT_EQ(saved & 0xFFBF, after) << "L" << level << " rm=" << rm << " saved=" << saved;
                    else
                        EXPECT_EQ(saved, after & ~kOtherFlags) << "L" << level << " rm=" << rm << " saved=" << saved;
                    // Halves away: reloaded only when IE was raised.
                    _mm_setcsr(saved);
                    kHS16[row == 0 ? 0 : row + 1].fn(d.p, out, d.n, 0);
                    after = _mm_getcsr();
                    _mm_setcsr(0x1F80);
                    if (d.invalid && !st.ie)
                        EXPECT_EQ(saved & 0xFFBF, after) << "half-away L" << level << " saved=" << saved;
                    else
                        EXPECT_EQ(saved, after & ~kOtherFlags) << "half-away L" << level << " saved=" << saved;
                    if (level != 1) continue;
                    // Correction-pass form: RC and IE as at entry, DAZ
                    // cleared on any write.
                    _mm_setcsr(saved);
                    dspConvertScaledB_f32s16_L1(d.p, out, d.n, rm, 0);
                    after = _mm_getcsr();
                    _mm_setcsr(0x1F80);
                    const bool wroteB = (rm ? (saved & 0x6001) != 0 : st.ie) || d.invalid;
                    EXPECT_EQ(saved & 0x6001, after & 0x6001) << "B rm=" << rm << " saved=" << saved;
                    EXPECT_EQ(wroteB ? 0u : (saved & 0x40), after & 0x40) << "B rm=" << rm << " saved=" << saved;
                    EXPECT_EQ(saved & 0x8000, after & 0x8000);
                }
    }
}

// Caller in round-down: roundMode 1 still rounds to nearest even.
TEST(DspVariantConvertCsr, ForcedNearestUnderRoundDown) {
    CsrScope csr;
    const float x[] = {2.5f, 3.5f, -2.5f, 0.75f};
    const int16_t want[] = {2, 4, -2, 1};
    for (const auto& c : kScaledS16) {
        if (!tvxtest::dspLevelSupported(c.level)) continue;
        int16_t got[4];
        _mm_setcsr(0x1F80 | 0x2000);
        c.fn(x, got, 4, 1, 0);
        _mm_setcsr(0x1F80);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], got[i]) << c.name << " " << x[i];
    }
}

// ---------------------------------------------------------------------------
// The scale routine of each level, under every rounding mode and FTZ.
TEST(DspVariantConvertScale, MatchesRepeatedMultiplication) {
    CsrScope csr;
    struct ScaleRow {
        const char* name;
        int level;
        __m128 (*fn)(int64_t);
    };
    const ScaleRow rows[] = {{"L1", 1, dspConvertScaleFactor_f32_L1},
                                           {"L3", 2, dspConvertScaleFactor_f32_L3},
                                           {"L4", 4, dspConvertScaleFactor_f32_L4},
                                           {"L5", 5, dspConvertScaleFactor_f32_L5}};
    std::vector<int64_t> ss;
    for (int64_t s = 1; s <= 160; ++s) {
        ss.push_back(s);
        ss.push_back(-s);
    }
    ss.push_back(int64_t(1) << 31);
    ss.push_back(-(int64_t(1) << 31));
    for (const auto& r : rows) {
        if (!tvxtest::dspLevelSupported(r.level)) continue;
        for (uint32_t rc : kRoundingModes)
            for (uint32_t ftz : {0u, 0x8000u})
                for (int64_t s : ss) {
                    _mm_setcsr(0x1F80 | rc | ftz);
                    const float want = refScale(s);
                    float got[4];
                    _mm_storeu_ps(got, r.fn(s));
                    _mm_setcsr(0x1F80);
                    for (float g : got)
                        ASSERT_EQ(tvxtest::bitsOf(want), tvxtest::bitsOf(g)) << r.name << " s=" << s << " rc=" << rc;
                }
    }
    // Exact powers of two within the normal range.
    EXPECT_EQ(std::ldexp(1.0f, -126), _mm_cvtss_f32(dspConvertScaleFactor_f32_L1(126)));
    EXPECT_EQ(std::ldexp(1.0f, 127), _mm_cvtss_f32(dspConvertScaleFactor_f32_L1(-127)));
}

// ---------------------------------------------------------------------------
// Integer to float.
TEST(DspVariantConvertInt, U8ToFloatLevel3AndS32ToFloatRounding) {
    CsrScope csr;
    if (tvxtest::dspLevelSupported(2))
        sweep<uint8_t, float>(
            "dspConvert_u8f32_L3", [](const uint8_t* s, float* d, int n) { dspConvert_u8f32_L3(s, d, n); },
            [](uint8_t x) { return float(x); }, [](std::mt19937& rng) { return uint8_t(rng()); });
    const int32_t x[] = {(1 << 24) + 3, (1 << 24) + 1, INT32_MAX, INT32_MIN};
    struct {
        uint32_t rc;
        float want[4];
    } const modes[] = {{0x0000, {16777220.0f, 16777216.0f, 2147483648.0f, -2147483648.0f}},
                       {0x6000, {16777218.0f, 16777216.0f, 2147483520.0f, -2147483648.0f}}};
    for (const auto& m : modes)
        for (int n : {4095, 4096}) {
            std::vector<int32_t> v(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) v[size_t(i)] = x[i % 4];
            std::vector<float> out(static_cast<size_t>(n));
            _mm_setcsr(0x1F80 | m.rc);
            dspConvert_s32f32_L1(v.data(), out.data(), n);
            _mm_setcsr(0x1F80);
            for (int i = 0; i < n; ++i) ASSERT_EQ(m.want[i % 4], out[size_t(i)]) << "n=" << n << " i=" << i;
        }
}

// A count below 1 writes nothing.
TEST(DspVariantConvertScaled, EmptyCountWritesNothing) {
    CsrScope csr;
    const float src[4] = {1, 2, 3, std::numeric_limits<float>::quiet_NaN()};
    for (int32_t n : {0, -1, INT32_MIN}) {
        int8_t a[4] = {9, 9, 9, 9};
        int16_t b[4] = {9, 9, 9, 9};
        int32_t c[4] = {9, 9, 9, 9};
        const double d[4] = {1, 2, 3, 4};
        const int64_t e[4] = {1, 2, 3, 4};
        dspConvertScaled_f32s8_L1(src, a, n, 1, 0);
        dspConvertScaledB_f32s16_L1(src, b, n, 1, 3);
        dspConvertScaledHalfAway_f32s16_L1(src, b, n, 1);
        dspConvertScaledHalfAway_f64s32_L1(d, c, n, 0);
        dspConvertScaledHalfAway_s64s32_L1(e, c, n, 1);
        dspConvertScaled_f64s32_L1(d, c, n, 0, 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(9, a[i]);
            EXPECT_EQ(9, b[i]);
            EXPECT_EQ(9, c[i]);
        }
    }
}

}  // namespace
