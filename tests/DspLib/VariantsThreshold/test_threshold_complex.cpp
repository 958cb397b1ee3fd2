// Magnitude thresholds of complex vectors: to a value, to the level (exact
// integer squares and one double division and square root per element for
// cs16 and c64, the processor's reciprocal-square-root estimate for c32),
// and the grouped c32 form, every copy at every level the processor runs.
#include <xmmintrin.h>

#include <cfloat>

#include "ThresholdTestSupport.h"

using namespace tvxthr;

namespace {


// Widened before multiplying: (-32768, -32768) gives 2^31, which a 32-bit int cannot hold.
int64_t sqCs16(Cs16 e) { return int64_t(e.re) * e.re + int64_t(e.im) * e.im; }
// Computed in single precision, so that rounding, overflow to infinity and underflow to 0 enter
// the comparison with the level. Fusing the multiply and the add would round differently and could
// move an element across the level.
float sqC32(C32 e) { return e.re * e.re + e.im * e.im; }
double sqC64(C64 e) { return e.re * e.re + e.im * e.im; }

// ----- To a value: below where m < t*t, above where not m <= t*t (a NaN m
// stays below and is replaced above).
template <class E, class L>
struct LevelValue {
    L t;
    E v;
};
template <class E, class L>
std::vector<LevelValue<E, L>> levelValues() {
    std::vector<LevelValue<E, L>> p;
    using T = decltype(E::re);
    // Each level is paired with the value (-99, 42), whose components differ in sign and size, so
    // swapped components show up as a mismatch.
    for (L t : levels<L>()) p.push_back({t, E{T(-99), T(42)}});
    return p;
}


// One runner for three signatures and both sides. The reference lambda gives the expected element
// from the input alone, so in-place and out-of-place rows share it.
template <class E, class L, class Fn>
void runValue(const std::vector<Row<Fn>>& rows, bool inPlace, bool above, uint32_t seed) {
    sweepRows<E>(
        rows, levelValues<E, L>(), inPlace,
        [](Fn fn, const E* s, E* d, int n, const LevelValue<E, L>& p) {
            using T = decltype(E::re);
            const T* sv = reinterpret_cast<const T*>(s);
            T* dv = reinterpret_cast<T*>(d);
            const T* v = reinterpret_cast<const T*>(&p.v);
            // The branches are chosen at compile time because the signatures differ: cs16 takes
            // the level by value, the in-place c64 form has no source, and the rest take the level
            // by address. An ordinary if would not compile.
            if constexpr (std::is_same<Fn, ValCs16>::value) fn(sv, dv, n, p.t, v);
            else if constexpr (std::is_same<Fn, ValC64Ip>::value) fn(dv, n, &p.t, v);
            else fn(sv, dv, n, &p.t, v);
        },
        [above](E x, const LevelValue<E, L>& p) {
            bool replace;
            if constexpr (std::is_same<E, Cs16>::value) {
                const int64_t m = sqCs16(x), l2 = int64_t(p.t) * p.t;
                replace = above ? m > l2 : m < l2;
            } else {
                // Both squares are formed in the element's own precision. If both overflow,
                // infinity equals infinity and the element stays on either side.
                const L m = x.re * x.re + x.im * x.im, l2 = p.t * p.t;
                replace = above ? !(m <= l2) : m < l2;
            }
            return replace ? p.v : x;
        },
        [](const LevelValue<E, L>&) { return true; }, seed);
}

TEST(DspVariantThresholdComplex, ToValue) {
    for (bool above : {false, true}) {
        // Adding the bool to the seed gives the below and the above run different seeds, 51 and 52
        // here; the later calls step by two, so no seed is used twice.
        runValue<Cs16, int16_t>(
            above ? std::vector<Row<ValCs16>>{TVX_ROWS_L13456(dspThresholdGTValKernel_cs16),
                                              TVX_ROWS_L2(dspThresholdGreaterValue_cs16),
                                              TVX_ROWS_L56(dspThresholdGreaterValKernel_cs16)}
                  : std::vector<Row<ValCs16>>{TVX_ROWS_L13456(dspThresholdLTValKernel_cs16),
                                              TVX_ROWS_L2(dspThresholdLessValue_cs16),
                                              TVX_ROWS_L56(dspThresholdLessValKernel_cs16)},
            false, above, 51 + above);
        runValue<C32, float>(
            above ? std::vector<Row<ValC32>>{TVX_ROWS_L13456(dspThresholdGTValKernel_c32),
                                             TVX_ROWS_L42(dspThresholdGreaterValue_c32),
                                             TVX_ROWS_L56(dspThresholdGreaterValKernel_c32)}
                  : std::vector<Row<ValC32>>{TVX_ROWS_L13456(dspThresholdLTValKernel_c32),
                                             TVX_ROWS_L42(dspThresholdLessValue_c32),
                                             TVX_ROWS_L56(dspThresholdLessValKernel_c32)},
            false, above, 53 + above);
        runValue<C64, double>(
            above ? std::vector<Row<ValC64>>{TVX_ROWS_L13456(dspThresholdGTValKernel_c64),
                                             TVX_ROWS_L2(dspThresholdGreaterValue_c64),
                                             TVX_ROWS_L56(dspThresholdGreaterValKernel_c64)}
                  : std::vector<Row<ValC64>>{TVX_ROWS_L13456(dspThresholdLTValKernel_c64),
                                             TVX_ROWS_L2(dspThresholdLessValue_c64),
                                             TVX_ROWS_L56(dspThresholdLessValKernel_c64)},
            false, above, 55 + above);
        runValue<C64, double>(
            above ? std::vector<Row<ValC64Ip>>{TVX_ROWS_L13456(dspThresholdGTValInPlaceKernel_c64),
                                               TVX_ROWS_L2(dspThresholdGreaterValueInPlace_c64),
                                               TVX_ROWS_L56(dspThresholdGreaterValInPlaceKernel_c64)}
                  : std::vector<Row<ValC64Ip>>{TVX_ROWS_L13456(dspThresholdLTValInPlaceKernel_c64),
                                               TVX_ROWS_L2(dspThresholdLessValueInPlace_c64),
                                               TVX_ROWS_L56(dspThresholdLessValInPlaceKernel_c64)},
            true, above, 57 + above);
    }
}

// ----- To the level.
// cs16: m and t*t exact; a selected element scaled by f = sqrt(t*t / m)
// in double, each component c to sign(c) min(32767, trunc(|c| f + bias));
// below, (0, 0) becomes (t, 0).
Cs16 refLevelCs16(Cs16 x, int16_t t, bool above) {
    // A 64-bit difference between m and the level's square is decided exactly before any floating
    // point is involved, so rounding cannot select an element that lies on the level.
    const int64_t m = sqCs16(x), l2 = int64_t(t) * t;
    if (!(above ? m > l2 : m < l2)) return x;
    // Reached on the below side alone, since above needs m greater than a square. It has to come
    // before the division by m.
    if (m == 0) return {t, 0};
    // The small bias above repairs a product that rounding left just under a whole number. The
    // bias below is a little less than 1, so it rounds up fractions but keeps whole products: 6 +
    // 0.99... is cut back to 6, while 4.2 becomes 5.
    const double f = std::sqrt(double(l2) / double(m)), bias = above ? 1.25e-11 : 0.9999999999582077;
    auto comp = [&](int16_t c) {
        const double a = std::trunc(std::fabs(double(c)) * f + bias);
        // The cap is applied in double, before the conversion, because a value such as 32768 is
        // out of range for int16_t. It also keeps the negation in the next step within range.
        const int16_t mag = int16_t(a > 32767.0 ? 32767.0 : a);
        return int16_t(c < 0 ? -mag : mag);
    };
    return {comp(x.re), comp(x.im)};
}
// c64: a selected element times sqrt(t*t / m); below, m == 0 gives (t, im).
// A NaN m is not selected.
C64 refLevelC64(C64 x, double t, bool above) {
    const double m = sqC64(x), l2 = t * t;
    if (!(above ? l2 < m : m < l2)) return x;
    // Also taken when the squares underflow to 0 although the components are not zero; the
    // imaginary part is then kept as it is.
    if (m == 0.0) return {t, x.im};
    // If m overflows to infinity under a finite level, the quotient is 0 and finite components
    // become zeros: (1e200, 0) at level 5 gives (0, 0).
    const double f = std::sqrt(l2 / m);
    return {x.re * f, x.im * f};
}
// The factor of the c32 kernels for m: t times one Newton step on the
// processor's reciprocal-square-root estimate.
float newtonFactor(float m, float t) {
    // The estimate differs between processor models, so the reference takes it from the machine
    // that runs the kernels instead of from stored numbers.
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(m)));
    // With r near 1 / sqrt(m) this is t * r * (3 - m * r * r) / 2, the half being folded into t.
    // For m = 100 and t = 5, r = 0.1 gives 0.25 * 2 = 0.5. The parentheses fix the rounding order;
    // another grouping could change the last bit.
    return (r * (0.5f * t)) * (3.0f - (m * r) * r);
}
// c32, element by element: above where t*t < m, below unless t*t <= m;
// below, m == 0 gives (re + t, im). Where the estimate cannot take m
// (infinite, or positive below the normal range) the factor is t / sqrt(m)
// in double.
C32 refLevelC32(C32 x, float t, bool above) {
    const float m = sqC32(x), l2 = t * t;
    if (!(above ? l2 < m : !(l2 <= m))) return x;
    // The level is added to the real part rather than stored, so a component whose square
    // underflowed still takes part. With both parts +0 the result is (t, 0).
    if (m == 0.0f) return {x.re + t, x.im};
    float f = newtonFactor(m, t);
    // For an infinite m the estimate is 0 and the step yields infinity times 0. The double path
    // squares the components again without overflow: (3e20, 4e20) at level 5 has magnitude 5e20,
    // factor 1e-20, and becomes about (3, 4). A NaN needs no such path, as its factor is NaN
    // already.
    if (!(m >= FLT_MIN && m <= FLT_MAX) && !std::isnan(m))
        f = float(double(t) / std::sqrt(double(x.re) * x.re + double(x.im) * x.im));
    return {x.re * f, x.im * f};
}


TEST(DspVariantThresholdComplex, ToLevelCs16) {
    sweepRows<Cs16>(
        std::vector<Row<LevelCs16>>{TVX_ROWS_L13456(dspThresholdKernel_cs16), TVX_ROWS_L2(dspThreshold_cs16)},
        sideLevels<int16_t>(false), false,
        [](LevelCs16 fn, const Cs16* s, Cs16* d, int n, const SideLevel<int16_t>& p) {
            // The kernel sees the raw flag, while the reference follows p.above; the table of side
            // levels therefore decides which flags count as above.
            fn(p.t, reinterpret_cast<const int16_t*>(s), reinterpret_cast<int16_t*>(d), n, p.flag);
        },
        [](Cs16 x, const SideLevel<int16_t>& p) { return refLevelCs16(x, p.t, p.above); },
        [](const SideLevel<int16_t>&) { return true; }, 61);
}

TEST(DspVariantThresholdComplex, ToLevelC64) {
    sweepRows<C64>(
        std::vector<Row<LevelC64>>{TVX_ROWS_L13456(dspThresholdKernel_c64), TVX_ROWS_L2(dspThreshold_c64)},
        sideLevels<double>(false), false,
        [](LevelC64 fn, const C64* s, C64* d, int n, const SideLevel<double>& p) {
            fn(&p.t, reinterpret_cast<const double*>(s), reinterpret_cast<double*>(d), n, p.flag);
        },
        [](C64 x, const SideLevel<double>& p) { return refLevelC64(x, p.t, p.above); },
        [](const SideLevel<double>&) { return true; }, 62, true);
}

TEST(DspVariantThresholdComplex, ToLevelC32ElementByElement) {
    // One reference serves both sweeps, so the in-place kernel is held to the same results as the
    // out-of-place one.
    auto want = [](C32 x, const SideLevel<float>& p) { return refLevelC32(x, p.t, p.above); };
    auto all = [](const SideLevel<float>&) { return true; };
    sweepRows<C32>(
        std::vector<Row<LevelC32>>{TVX_ROWS_L13456(dspThresholdKernel_c32)}, sideLevels<float>(true), false,
        [](LevelC32 fn, const C32* s, C32* d, int n, const SideLevel<float>& p) {
            fn(&p.t, reinterpret_cast<const float*>(s), reinterpret_cast<float*>(d), n, p.flag);
        },
        want, all, 63, true);
    sweepRows<C32>(
        std::vector<Row<LevelC32Ip>>{TVX_ROWS_L13456(dspThresholdInPlaceKernel_c32)}, sideLevels<float>(true), true,
        [](LevelC32Ip fn, const C32*, C32* d, int n, const SideLevel<float>& p) {
            fn(&p.t, reinterpret_cast<float*>(d), n, p.flag);
        },
        want, all, 64, true);
}

// ----- The grouped c32 form. The reference forms the groups from the
// address of the array walked and follows each group step in scalar form
// with the processor's estimate.
void refGrouped(const C32* walked, const std::vector<C32>& in, std::vector<C32>& out, float t, bool greater,
                std::vector<int>& state) {
    // state: 0 untouched group, 1 selected, 2 lifted zero, 3 scaled along.
    const size_t n = in.size();
    // Groups without a selected element are left as this copy, bit for bit.
    out = in;
    state.assign(n, 0);
    const float l2 = t * t, h = 0.5f * t;
    auto group = [&](size_t i, size_t cnt) {
        float m[4];
        bool sel[4], any = false;
        for (size_t k = 0; k < cnt; ++k) {
            m[k] = sqC32(in[i + k]);
            sel[k] = greater ? l2 < m[k] : !(l2 <= m[k]);
            any = any || sel[k];
        }
        // One selected element is enough to rewrite the whole group; with none, the group is not
        // scaled at all.
        if (!any) return;
        for (size_t k = 0; k < cnt; ++k) {
            C32 e = in[i + k];
            state[i + k] = sel[k] ? 1 : 3;
            if (!greater && m[k] == 0.0f) {
                // h + h restores the level from its half. Clearing sel then sends the lifted
                // element through the neutral scaling below instead of taking the estimate of a
                // zero magnitude.
                e.re = e.re + (h + h);
                sel[k] = false;
                state[i + k] = 2;
            }
            // Elements that are not selected use the level's own square, so their factor is about
            // t / t = 1. It is not exactly 1, which is why neighbours of a selected element can
            // change in their last bits.
            const float mm = sel[k] ? m[k] : l2;
            const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(mm)));
            const float s = (r * h) * (3.0f - (mm * r) * r);
            out[i + k] = {e.re * s, e.im * s};
        }
    };
    size_t i = 0;
    // An element starting in the upper half of a 16-byte block is handled alone. From offset 8
    // this brings the walk to a 16-byte boundary. For n = 8 at that offset the groups are 1, 4, 2
    // and 1.
    if (n > 0 && (reinterpret_cast<uintptr_t>(walked) & 15) >= 8) group(i++, 1);
    // The split has to match the kernels exactly, because the results of an element depend on
    // which others share its group.
    for (; i + 4 <= n; i += 4) group(i, 4);
    if (n - i >= 2) {
        group(i, 2);
        i += 2;
    }
    if (i < n) group(i, 1);
}

float ulpDistance(float a, float b) {
    int32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    // Bit patterns of floats with the same sign are ordered by magnitude, so their difference
    // counts the steps between them. Across signs that fails: two zeros are at distance 0, and
    // other pairs get a value no tolerance accepts.
    if ((x < 0) != (y < 0)) return a == b ? 0.0f : 1e9f;
    return float(std::abs(int64_t(x) - int64_t(y)));
}

using GroupedFn = void (*)(const float*, const float*, float*, int32_t, int32_t);
using GroupedIpFn = void (*)(const float*, float*, int32_t, int32_t);

TEST(DspVariantThresholdComplex, GroupedC32) {
    const std::vector<Row<GroupedFn>> oop = {TVX_ROWS_L42(dspThreshold_c32)};
    // Built from the same level list as the table above, so index r names the same level in both
    // and one check of runs covers the pair.
    const std::vector<Row<GroupedIpFn>> ip = {TVX_ROWS_L42(dspThresholdInPlace_c32)};
    const std::vector<C32> pool = makePool<C32>(71);
    std::mt19937 rng(72);
    std::vector<float> levelsF = {1.0f, 5.0f, 7.0f, 100.0f, 30000.0f, 32767.0f, 2.5f};
    if (quick()) levelsF.resize(3);
    PageArena srcArena(2049 * 8 + 64), dstArena(2049 * 8 + 64);
    std::vector<C32> want, in;
    std::vector<int> state;
    int ran = 0;
    for (size_t r = 0; r < oop.size(); ++r) {
        if (!runs(oop[r])) continue;
        ++ran;
        for (float t : levelsF) {
            for (int op : {1, 0, 2, 4, -1}) {
                // Just op 1 is above in the grouped form; 0, 2, 4 and -1 are all expected to act
                // as below.
                const bool greater = op == 1;
                for (int n : sweepLengths()) {
                    // Short lengths also start at offsets 4 and 12, where an element is not
                    // aligned to its own 8 bytes; longer ones use 0 and 8, which still reach both
                    // starts of the walk.
                    for (size_t so = 0; so < 16; so += (n <= 48 && !quick()) ? 4 : 8) {
                        const size_t start = rng() % (pool.size() - size_t(n));
                        in.assign(pool.begin() + long(start), pool.begin() + long(start) + n);
                        for (bool inPlace : {false, true}) {
                            // Out of place, the destination offset is drawn separately, so source
                            // and destination can be misaligned against each other.
                            const size_t dOff = inPlace ? so : (so + 4 * (rng() % 4)) % 16;
                            unsigned char* d = dstArena.at(size_t(n) * 8, dOff);
                            // Fills the guard before the data and all bytes up to the arena's end.
                            // It must come before the in-place data is copied in, which it would
                            // otherwise wipe out.
                            std::memset(d - kGuard, kFill, size_t(dstArena.end() - (d - kGuard)));
                            float* df = reinterpret_cast<float*>(d);
                            const float* walked = df;
                            if (inPlace) {
                                std::memcpy(d, in.data(), size_t(n) * 8);
                                ip[r].fn(&t, df, n, op);
                            } else {
                                unsigned char* s = srcArena.at(size_t(n) * 8, so);
                                std::memcpy(s, in.data(), size_t(n) * 8);
                                walked = reinterpret_cast<const float*>(s);
                                oop[r].fn(&t, walked, df, n, op);
                            }
                            // The groups follow the source address out of place and the
                            // destination address in place. The reference takes just the address
                            // from walked and the elements from in, because an in-place call has
                            // already overwritten the array.
                            refGrouped(reinterpret_cast<const C32*>(walked), in, want, t, greater, state);
                            for (int g = 1; g <= kGuard; ++g) ASSERT_EQ(d[-g], kFill) << oop[r].name;
                            for (const unsigned char* p = d + size_t(n) * 8; p < dstArena.end(); ++p)
                                ASSERT_EQ(*p, kFill) << oop[r].name;
                            for (int i = 0; i < n; ++i) {
                                C32 got;
                                std::memcpy(&got, d + size_t(i) * 8, 8);
                                ASSERT_TRUE(sameResult(got, want[size_t(i)], true))
                                    << (inPlace ? ip[r].name : oop[r].name) << " t=" << t << " op=" << op
                                    << " n=" << n << " +" << so << " element " << i << " state " << state[size_t(i)] << ": got " << hexBytes(got)
                                    << " want " << hexBytes(want[size_t(i)]) << " for " << hexBytes(in[size_t(i)]);
                                // Accuracy where the data are ordinary numbers.
                                const C32 x = in[size_t(i)];
                                const float m = sqC32(x);
                                // Zero, subnormal, infinite and NaN squares are left to the
                                // bitwise comparison, since a relative accuracy says nothing about
                                // them.
                                if (!(m >= FLT_MIN && m <= FLT_MAX)) continue;
                                if (state[size_t(i)] == 1) {
                                    const double mag = std::hypot(double(got.re), double(got.im));
                                    ASSERT_NEAR(mag, t, 1e-6 * t) << oop[r].name << " selected element " << i;
                                } else if (state[size_t(i)] == 3) {
                                    // An element carried along with its group is multiplied by a
                                    // factor near 1 and may move by at most 4 steps per component.
                                    ASSERT_LE(ulpDistance(got.re, x.re), 4.0f) << oop[r].name << " element " << i;
                                    ASSERT_LE(ulpDistance(got.im, x.im), 4.0f) << oop[r].name << " element " << i;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    // Without this the test would pass if the processor ran none of the copies.
    EXPECT_GT(ran, 0);
}

// The group steps, called by themselves on a group of four, give what the
// kernels give for those four elements.
TEST(DspVariantThresholdComplex, GroupStepsMatchTheKernels) {
    using Sel = int32_t (*)(DspThresholdC32Group*, const DspThresholdC32Constants*);
    struct Steps {
        int level;
        Sel greater, less;
        GroupedFn kernel;
    };
    const Steps steps[] = {{4, dspThresholdGreaterKernel_c32_L4, dspThresholdLessKernel_c32_L4, dspThreshold_c32_L4},
                           {2, dspThresholdGreaterKernel_c32_L2, dspThresholdLessKernel_c32_L2, dspThreshold_c32_L2}};
    // The array is aligned and holds four elements, so the kernel treats it as one group. The
    // squares are 25, 0, 2 and 400.25: at level 5 the above side selects the last one, the below
    // side lifts the zero and scales (1, -1), and (3, 4) is carried along.
    alignas(16) const float x[8] = {3.0f, 4.0f, 0.0f, 0.0f, 1.0f, -1.0f, 20.0f, 0.5f};
    const float t = 5.0f;
    // The constants are the level's square, half the level and the 3 of the Newton step, each
    // repeated in all four lanes.
    const DspThresholdC32Constants k{_mm_set1_ps(t * t), _mm_set1_ps(0.5f * t), _mm_set1_ps(3.0f)};
    for (const Steps& s : steps) {
        if (!tvxtest::dspLevelSupported(s.level)) continue;
        for (int op : {0, 1}) {
            alignas(16) float want[8], got[8];
            s.kernel(&t, x, want, 4, op);
            DspThresholdC32Group g{_mm_load_ps(x), _mm_load_ps(x + 4), _mm_setzero_ps(), _mm_setzero_ps()};
            // The step works on the group in place and returns 1 if it selected anything, so lo
            // and hi hold the results afterwards.
            EXPECT_EQ((op == 1 ? s.greater : s.less)(&g, &k), 1);
            _mm_store_ps(got, g.lo);
            _mm_store_ps(got + 4, g.hi);
            EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << s.level << " op " << op;
        }
        // Nothing selected: the group comes back as it was.
        alignas(16) const float y[8] = {3.0f, 4.0f, 0.0f, 5.0f, -5.0f, 0.0f, 4.0f, 3.0f};
        DspThresholdC32Group g{_mm_load_ps(y), _mm_load_ps(y + 4), _mm_setzero_ps(), _mm_setzero_ps()};
        // All four elements have the square 25, equal to the level's, so the strict test selects
        // none and the step reports 0.
        EXPECT_EQ(s.greater(&g, &k), 0);
        alignas(16) float got[8];
        _mm_store_ps(got, g.lo);
        _mm_store_ps(got + 4, g.hi);
        EXPECT_EQ(std::memcmp(got, y, sizeof got), 0);
    }
}

}  // namespace
