// Thresholds of real vectors: two-sided, to the level, to a value and on the
// absolute value, every copy at every level the processor runs against a
// per-element reference written from each family's rule.
#include "ThresholdTestSupport.h"

using namespace tvxthr;

namespace {

// Also serves the double sets: widening float to double is not a narrowing conversion, so the
// brace lists below accept it unchanged.
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();

// Picks the unsigned integer of the same width as the element. Any size other than 8 or 4 bytes
// falls to uint16_t, so an element type of another width needs its own case, or the memcpy calls
// below would copy the wrong number of bytes.
template <class T>
using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>;
// Copies the representation rather than converting the value, so the sign of a zero and the
// payload of a NaN survive. memcpy also avoids reading an object through a pointer of an unrelated
// type.
template <class T>
Bits<T> bitsOf(T v) {
    Bits<T> u;
    std::memcpy(&u, &v, sizeof(T));
    return u;
}
template <class T>
T ofBits(Bits<T> u) {
    T v;
    std::memcpy(&v, &u, sizeof(T));
    return v;
}
// Floats use 0 - t, not -t, so a level of +0 negates to +0 instead of -0. Integers subtract as
// unsigned, which wraps without signed overflow: the 16-bit level -32768 negates to itself, while
// 5 gives -5.
template <class T>
T wrapNeg(T t) {
    if constexpr (std::is_floating_point<T>::value) return T(0) - t;
    else return T(Bits<T>(0) - Bits<T>(t));
}
// Differs from wrapNeg only at the smallest integer: -32768 gives 32767 in 16 bits. The test comes
// first because negating INT32_MIN would overflow. Use it for integers only, since for a floating
// type numeric_limits::min() is the smallest positive normal number, not the lowest value.
template <class T>
T satNeg(T t) {
    return t == std::numeric_limits<T>::min() ? std::numeric_limits<T>::max() : T(-t);
}

// ----- Two-sided: lowValue where not low <= x, highValue where high < x,
// x where neither, OR-ed bit by bit.
template <class T>
struct LowHigh {
    // Each bound is followed by its replacement: loV goes with lo, hiV with hi. The brace lists in
    // lowHighParams rely on this order.
    T lo, loV, hi, hiV;
};
// With the inverted set lo 100, loV 0x0F0F, hi 5, hiV 0x7070 and integer elements, x = 50 fails
// both bounds and gives 0x0F0F | 0x7070 = 0x7F7F; x = 3 gives 0x0F0F and x = 200 gives 0x7070.
template <class T>
T refLowHigh(T x, const LowHigh<T>& p) {
    // The direction of both comparisons decides the NaN cases. A NaN element fails lo <= x and
    // also hi < x, so it becomes loV alone. A NaN lo replaces every element, and a NaN hi never
    // marks one as above.
    const bool keepLow = p.lo <= x, above = p.hi < x;
    // At least one term is always selected, and x's own bits enter only when neither bound fires.
    // The OR works on integer patterns, so for floats the result of an overlap is a bit mix, not a
    // sum of the two values.
    return ofBits<T>(Bits<T>((keepLow ? 0 : bitsOf(p.loV)) | (above ? bitsOf(p.hiV) : 0) |
                             (keepLow && !above ? bitsOf(x) : 0)));
}
template <class T>
std::vector<LowHigh<T>> lowHighParams() {
    // For 16-bit elements the bounds -32768 and 32767 leave everything unchanged, while -32767 and
    // 32766 replace just the two extreme values. Equal bounds of 0 keep only elements equal to 0,
    // which checks that both bounds are inclusive for keeping.
    std::vector<LowHigh<T>> p = {{T(-1), T(99), T(1), T(-99)},        {T(5), T(3), T(100), T(7)},
                                 {T(0), T(1), T(0), T(-1)},           {T(-32768), T(9), T(32767), T(-9)},
                                 {T(-32767), T(11), T(32766), T(-11)}, {T(7), T(0), T(30000), T(0)},
                                 {T(100), T(0x0F0F), T(5), T(0x7070)}};  // inverted: the OR of both values
    if constexpr (std::is_floating_point<T>::value) {
        // The NaN low bound sends every element to 2, OR-ed with -2 for those above 5. The next
        // set switches the upper side off, and the last uses NaN and infinity as replacements,
        // which have to arrive bit for bit.
        p.push_back({kNanF, T(2), T(5), T(-2)});
        p.push_back({T(5), T(2), kNanF, T(-2)});
        p.push_back({T(-1), kNanF, T(1), std::numeric_limits<T>::infinity()});
    } else if constexpr (std::is_same<T, int32_t>::value) {
        // Full-range bounds: no 32-bit element can lie outside them, so neither 1 nor 2 may appear
        // in the output unless it was already in the input.
        p.push_back({INT32_MIN, 1, INT32_MAX, 2});
    }
    // Keeps the three ordinary sets at the front and drops the extreme, inverted and NaN ones. The
    // list holds at least seven entries here, so resize can only shrink it; a set that must also
    // run in quick mode belongs among the first three.
    if (quick()) p.resize(3);
    return p;
}

template <class T>
using LowHighPtrIp = void (*)(T*, int32_t, const T*, const T*, const T*, const T*);
template <class T>
using LowHighPtr = void (*)(const T*, T*, int32_t, const T*, const T*, const T*, const T*);
// Bounds and values travel as int32_t for both integer element types, so 16-bit parameters are
// widened with their sign at the call.
template <class T>
using LowHighValIp = void (*)(T*, int32_t, int32_t, int32_t, int32_t, int32_t);
template <class T>
using LowHighVal = void (*)(const T*, T*, int32_t, int32_t, int32_t, int32_t, int32_t);

// Fn is deduced from the row vector and selects the call shape at compile time; the final else
// takes LowHighVal. Every parameter set is checked, since refLowHigh defines a result even for
// inverted and NaN bounds.
template <class T, class Fn>
void runLowHigh(const std::vector<Row<Fn>>& rows, bool inPlace, uint32_t seed) {
    sweepRows<T>(
        rows, lowHighParams<T>(), inPlace,
        [](Fn fn, const T* s, T* d, int n, const LowHigh<T>& p) {
            // The in-place shapes receive only d, so d must already hold the input when this
            // lambda is called; s is left unused there.
            if constexpr (std::is_same<Fn, LowHighPtrIp<T>>::value) fn(d, n, &p.lo, &p.loV, &p.hi, &p.hiV);
            else if constexpr (std::is_same<Fn, LowHighPtr<T>>::value) fn(s, d, n, &p.lo, &p.loV, &p.hi, &p.hiV);
            else if constexpr (std::is_same<Fn, LowHighValIp<T>>::value) fn(d, n, p.lo, p.loV, p.hi, p.hiV);
            else fn(s, d, n, p.lo, p.loV, p.hi, p.hiV);
        },
        refLowHigh<T>, [](const LowHigh<T>&) { return true; }, seed);
}

TEST(DspVariantThreshold, LowHighFloat) {
    // The vector type is spelled out because Fn cannot be deduced from a bare brace list.
    runLowHigh<float>(std::vector<Row<LowHighPtrIp<float>>>{TVX_ROWS_L13456(dspThresholdLowHighInPlaceKernel_f32),
                                                            TVX_ROWS_L2(dspThresholdLowHighInPlace_f32)},
                      true, 1);
    runLowHigh<float>(std::vector<Row<LowHighPtr<float>>>{TVX_ROWS_L2(dspThresholdLowHighKernel_f32)}, false, 2);
}
TEST(DspVariantThreshold, LowHighDouble) {
    runLowHigh<double>(std::vector<Row<LowHighPtrIp<double>>>{TVX_ROWS_L13456(dspThresholdLowHighInPlaceKernel_f64),
                                                              TVX_ROWS_L42(dspThresholdLowHighInPlace_f64)},
                       true, 3);
    runLowHigh<double>(std::vector<Row<LowHighPtr<double>>>{TVX_ROWS_L13456(dspThresholdLowHighKernel_f64),
                                                            TVX_ROWS_L42(dspThresholdLowHigh_f64)},
                       false, 4);
}
TEST(DspVariantThreshold, LowHighInteger) {
    runLowHigh<int16_t>(std::vector<Row<LowHighValIp<int16_t>>>{TVX_ROWS_L13456(dspThresholdLowHighInPlaceKernel_s16),
                                                                TVX_ROWS_L42(dspThresholdLowHighInPlace_s16)},
                        true, 5);
    runLowHigh<int16_t>(std::vector<Row<LowHighVal<int16_t>>>{TVX_ROWS_L13456(dspThresholdLowHighKernel_s16),
                                                              TVX_ROWS_L42(dspThresholdLowHigh_s16)},
                        false, 6);
    runLowHigh<int32_t>(std::vector<Row<LowHighValIp<int32_t>>>{TVX_ROWS_L13456(dspThresholdLowHighInPlaceKernel_s32),
                                                                TVX_ROWS_L42(dspThresholdLowHighInPlace_s32)},
                        true, 7);
    runLowHigh<int32_t>(std::vector<Row<LowHighVal<int32_t>>>{TVX_ROWS_L13456(dspThresholdLowHighKernel_s32),
                                                              TVX_ROWS_L42(dspThresholdLowHigh_s32)},
                        false, 8);
}

// ----- To the level: below x > t ? x : t, above x < t ? x : t (so a NaN
// element and an element equal to t both take t's bits).
template <class T>
T refToLevel(T x, T t, bool above) {
    // The operand order matters: t > x ? t : x would keep a NaN element, whereas this form
    // replaces it. With t = 5, the lower side maps 3 to 5 and keeps 7; the upper side keeps 3 and
    // maps 7 to 5. An element of -0 against t = +0 comes out as +0.
    return above ? (x < t ? x : t) : (x > t ? x : t);
}
// The kernel sees only p.flag and the reference only p.above, so oneIsAbove must match the flag
// convention of the functions in rows. With the wrong one, the reference would clamp the opposite
// side.
template <class T, class Fn>
void runToLevelFlag(const std::vector<Row<Fn>>& rows, bool inPlace, bool oneIsAbove, uint32_t seed) {
    sweepRows<T>(
        rows, sideLevels<T>(oneIsAbove), inPlace,
        [](Fn fn, const T* s, T* d, int n, const SideLevel<T>& p) {
            if constexpr (std::is_same<Fn, LevelPtrFlagIp<T>>::value) fn(&p.t, d, n, p.flag);
            else if constexpr (std::is_same<Fn, LevelPtrFlag<T>>::value) fn(&p.t, s, d, n, p.flag);
            else fn(p.t, s, d, n, p.flag);
        },
        [](T x, const SideLevel<T>& p) { return refToLevel(x, p.t, p.above); },
        [](const SideLevel<T>&) { return true; }, seed);
}

TEST(DspVariantThreshold, ToLevelFloatingPoint) {
    runToLevelFlag<double>(std::vector<Row<LevelPtrFlag<double>>>{TVX_ROWS_L13456(dspThresholdKernel_f64),
                                                                  TVX_ROWS_L2(dspThreshold_f64)},
                           false, false, 11);
    runToLevelFlag<double>(std::vector<Row<LevelPtrFlagIp<double>>>{TVX_ROWS_L13456(dspThresholdInPlaceKernel_f64),
                                                                    TVX_ROWS_L42(dspThresholdInPlace_f64)},
                           true, false, 12);
    // This row is the one that passes true for oneIsAbove; the double and 16-bit calls pass false.
    runToLevelFlag<float>(std::vector<Row<LevelPtrFlagIp<float>>>{TVX_ROWS_L2(dspThresholdInPlaceKernel_f32)}, true,
                          true, 13);
}

TEST(DspVariantThreshold, ToLevelInteger) {
    runToLevelFlag<int16_t>(std::vector<Row<S16Flag>>{TVX_ROWS_L13456(dspThresholdKernel_s16),
                                                      TVX_ROWS_L2(dspThreshold_s16)},
                            false, false, 14);
    // These 32-bit functions have the side fixed by the function instead of a flag, so each pass
    // pairs one family with the matching reference, and sweepRows is called directly with plain
    // levels.
    for (bool above : {false, true}) {
        const std::vector<Row<S32Side>> oop =
            above ? std::vector<Row<S32Side>>{TVX_ROWS_L13456(dspThresholdGTKernel_s32), TVX_ROWS_L42(dspThresholdGreater_s32),
                                              TVX_ROWS_L56(dspThresholdGreaterKernel_s32)}
                  : std::vector<Row<S32Side>>{TVX_ROWS_L13456(dspThresholdLTKernel_s32), TVX_ROWS_L42(dspThresholdLess_s32),
                                              TVX_ROWS_L56(dspThresholdLessKernel_s32)};
        const std::vector<Row<S32SideIp>> ip =
            above ? std::vector<Row<S32SideIp>>{TVX_ROWS_L13456(dspThresholdGTInPlaceKernel_s32),
                                                TVX_ROWS_L42(dspThresholdGreaterInPlace_s32),
                                                TVX_ROWS_L56(dspThresholdGreaterInPlaceKernel_s32)}
                  : std::vector<Row<S32SideIp>>{TVX_ROWS_L13456(dspThresholdLTInPlaceKernel_s32),
                                                TVX_ROWS_L42(dspThresholdLessInPlace_s32),
                                                TVX_ROWS_L56(dspThresholdLessInPlaceKernel_s32)};
        auto want = [above](int32_t x, int32_t t) { return refToLevel(x, t, above); };
        auto all = [](int32_t) { return true; };
        // Adding the bool keeps the seeds distinct: 15 and 16 for the separate-destination sweeps,
        // 17 and 18 for the in-place ones.
        sweepRows<int32_t>(
            oop, levels<int32_t>(), false, [](S32Side fn, const int32_t* s, int32_t* d, int n, int32_t t) { fn(s, d, n, t); },
            want, all, 15 + above);
        sweepRows<int32_t>(
            ip, levels<int32_t>(), true, [](S32SideIp fn, const int32_t*, int32_t* d, int n, int32_t t) { fn(d, n, t); },
            want, all, 17 + above);
    }
}

// ----- To a value: below the value unless t <= x (a NaN element is
// replaced), above the value where t < x (a NaN element stays).
template <class T>
struct LevelValue {
    // t is the level compared against, v the value written in place of an element beyond it.
    T t, v;
};
template <class T>
std::vector<LevelValue<T>> levelValues() {
    std::vector<LevelValue<T>> p;
    // The replacement differs from the level in general, so a function that writes the level
    // instead of the value is caught.
    for (T t : levels<T>()) p.push_back({t, T(-99)});
    // Writes NaN at level 0, so the replacement must be carried through as data; a result that
    // depends on comparing it would go wrong.
    if constexpr (std::is_floating_point<T>::value) p.push_back({T(0), kNanF});
    return p;
}

// With t = 5 and v = -99, the lower side turns 3 and NaN into -99 and keeps 5; the upper side
// turns 7 into -99 and keeps 5 and NaN. Unlike the to-level rule, an element equal to the level
// keeps its own bits, so -0 stays -0 at level +0.
template <class T, class Fn>
void runToValue(const std::vector<Row<Fn>>& rows, bool inPlace, bool above, uint32_t seed) {
    sweepRows<T>(
        rows, levelValues<T>(), inPlace,
        [](Fn fn, const T* s, T* d, int n, const LevelValue<T>& p) {
            if constexpr (std::is_same<Fn, ValuePtrIp<T>>::value) fn(d, n, &p.t, &p.v);
            else if constexpr (std::is_same<Fn, ValuePtr<T>>::value) fn(s, d, n, &p.t, &p.v);
            else fn(s, d, n, p.t, p.v);
        },
        [above](T x, const LevelValue<T>& p) { return above ? (p.t < x ? p.v : x) : (p.t <= x ? x : p.v); },
        [](const LevelValue<T>&) { return true; }, seed);
}

// The two bools in each call are inPlace and then above. Swapping them still compiles, so check
// them against the function family when adding rows.
TEST(DspVariantThreshold, ToValue) {
    runToValue<float>(std::vector<Row<ValuePtr<float>>>{TVX_ROWS_L13456(dspThresholdLTValKernel_f32),
                                                        TVX_ROWS_L2(dspThresholdLessValue_f32),
                                                        TVX_ROWS_L56(dspThresholdLessValKernel_f32)},
                      false, false, 21);
    runToValue<float>(std::vector<Row<ValuePtr<float>>>{TVX_ROWS_L134(dspThresholdGTValKernel_f32),
                                                        TVX_ROWS_L2(dspThresholdGreaterValue_f32)},
                      false, true, 22);
    runToValue<double>(std::vector<Row<ValuePtr<double>>>{TVX_ROWS_L13456(dspThresholdLTValKernel_f64),
                                                          TVX_ROWS_L2(dspThresholdLessValue_f64),
                                                          TVX_ROWS_L56(dspThresholdLessValKernel_f64)},
                       false, false, 23);
    runToValue<double>(std::vector<Row<ValuePtr<double>>>{TVX_ROWS_L13456(dspThresholdGTValKernel_f64),
                                                          TVX_ROWS_L2(dspThresholdGreaterValue_f64),
                                                          TVX_ROWS_L56(dspThresholdGreaterValKernel_f64)},
                       false, true, 24);
    runToValue<double>(std::vector<Row<ValuePtrIp<double>>>{TVX_ROWS_L13456(dspThresholdLTValInPlaceKernel_f64),
                                                            TVX_ROWS_L42(dspThresholdLessValueInPlace_f64),
                                                            TVX_ROWS_L56(dspThresholdLessValInPlaceKernel_f64)},
                       true, false, 25);
    runToValue<double>(std::vector<Row<ValuePtrIp<double>>>{TVX_ROWS_L13456(dspThresholdGTValInPlaceKernel_f64),
                                                            TVX_ROWS_L42(dspThresholdGreaterValueInPlace_f64),
                                                            TVX_ROWS_L56(dspThresholdGreaterValInPlaceKernel_f64)},
                       true, true, 26);
    runToValue<int16_t>(std::vector<Row<ValueS16>>{TVX_ROWS_L13456(dspThresholdLTValKernel_s16),
                                                   TVX_ROWS_L42(dspThresholdLessValue_s16),
                                                   TVX_ROWS_L56(dspThresholdLessValKernel_s16)},
                        false, false, 27);
    runToValue<int16_t>(std::vector<Row<ValueS16>>{TVX_ROWS_L13456(dspThresholdGTValKernel_s16),
                                                   TVX_ROWS_L42(dspThresholdGreaterValue_s16),
                                                   TVX_ROWS_L56(dspThresholdGreaterValKernel_s16)},
                        false, true, 28);
}

// ----- Absolute value. Clip: y = x < t ? x : t, then y > n ? y : n, n the
// negated level (wrapping, or saturating for the older level-5/6 names).
// Lift: |x| below a positive level (or NaN) becomes t with the sign of x,
// other elements stay; a level of +0 gives x > 0 ? x : +0 (floats) and 0
// everywhere (16 bits); the 32-bit form is x >= 0 ? max(x, t) : min(x, n)
// for every level. Levels the rules leave open are run for faults only.

template <class T, class Fn, class Want, class Checked>
void runAbs(const std::vector<Row<Fn>>& rows, Want want, Checked checked, uint32_t seed) {
    sweepRows<T>(
        rows, levels<T>(), false,
        [](Fn fn, const T* s, T* d, int n, T t) {
            // The pointer form gets the address of the lambda's own copy of the level, which lives
            // only for the duration of the call.
            if constexpr (std::is_same<Fn, AbsPtr<T>>::value) fn(s, d, n, &t);
            else fn(s, d, n, t);
        },
        want, checked, seed);
}
// For t = 5, 9 becomes 5, -9 becomes -5 and 3 stays. A negative level inverts the range: for t =
// -5, n is 5, the first step yields at most -5, and the second lifts every element to 5.
template <class T, T (*Neg)(T)>
T refClip(T x, T t) {
    // The choice of Neg shows at the 16-bit level -32768: y is -32768 for every x, and the result
    // is -32768 with wrapping but 32767 with saturation. A NaN element fails x < t and so takes t
    // here.
    const T y = x < t ? x : t, n = Neg(t);
    return y > n ? y : n;
}
template <class T>
T refLiftFloat(T x, T t) {
    // Compares bits so that only +0 matches, not -0. Written this way, NaN and -0 elements both
    // become +0.
    if (bitsOf(t) == 0) return x > T(0) ? x : T(0);
    // For t = 5, -3 becomes -5, -0 becomes -5, and -7 and 5 stay. A NaN needs its own test because
    // the comparison is false for it; it takes t with the NaN's sign bit.
    return (std::fabs(x) < t || std::isnan(x)) ? std::copysign(t, x) : x;
}
// Accepts +0 and positive levels. Negative levels, -0 and NaN are rejected, so refLiftFloat's
// answer for them is never relied on.
template <class T>
bool liftFloatFixed(T t) {
    return bitsOf(t) == 0 || t > T(0);
}
template <class T, T (*Neg)(T)>
T refLiftSigned(T x, T t) {
    const T n = Neg(t);
    // For t = 5, 0 and 3 become 5, -3 becomes -5, and 8 and -7 stay. For t = -5 nothing changes.
    // At the 16-bit level -32768, wrapping makes n = -32768 and pulls every negative element down
    // to it, while saturation makes n = 32767 and leaves them alone.
    return x >= 0 ? (x > t ? x : t) : (n > x ? x : n);
}

TEST(DspVariantThreshold, AbsoluteValueFloatingPoint) {
    // A generic lambda, so the same predicate accepts the float and the double level.
    auto all = [](auto) { return true; };
    runAbs<float>(std::vector<Row<AbsPtr<float>>>{TVX_ROWS_L134(dspThresholdAbsGTKernel_f32),
                                                  TVX_ROWS_L42(dspThresholdAbsGreater_f32)},
                  refClip<float, wrapNeg<float>>, all, 31);
    runAbs<double>(std::vector<Row<AbsPtr<double>>>{TVX_ROWS_L134(dspThresholdAbsGTKernel_f64),
                                                    TVX_ROWS_L42(dspThresholdAbsGreater_f64)},
                   refClip<double, wrapNeg<double>>, all, 32);
    runAbs<float>(std::vector<Row<AbsPtr<float>>>{TVX_ROWS_L13456(dspThresholdAbsLTKernel_f32),
                                                  TVX_ROWS_L42(dspThresholdAbsLess_f32),
                                                  TVX_ROWS_L56(dspThresholdLessAbsKernel_f32)},
                  refLiftFloat<float>, liftFloatFixed<float>, 33);
    runAbs<double>(std::vector<Row<AbsPtr<double>>>{TVX_ROWS_L13456(dspThresholdAbsLTKernel_f64),
                                                    TVX_ROWS_L42(dspThresholdAbsLess_f64),
                                                    TVX_ROWS_L56(dspThresholdLessAbsKernel_f64)},
                   refLiftFloat<double>, liftFloatFixed<double>, 34);
}

TEST(DspVariantThreshold, AbsoluteValueInteger) {
    auto all = [](auto) { return true; };
    runAbs<int16_t>(std::vector<Row<AbsVal<int16_t>>>{TVX_ROWS_L13456(dspThresholdAbsGTKernel_s16),
                                                      TVX_ROWS_L42(dspThresholdAbsGreater_s16)},
                    refClip<int16_t, wrapNeg<int16_t>>, all, 41);
    runAbs<int32_t>(std::vector<Row<AbsVal<int32_t>>>{TVX_ROWS_L13456(dspThresholdAbsGTKernel_s32),
                                                      TVX_ROWS_L42(dspThresholdAbsGreater_s32)},
                    refClip<int32_t, wrapNeg<int32_t>>, all, 42);
    // Level 0 needs its own case, as refLiftSigned would return x unchanged there instead of 0.
    // Negative levels are run but not compared.
    runAbs<int16_t>(std::vector<Row<AbsVal<int16_t>>>{TVX_ROWS_L13456(dspThresholdAbsLTKernel_s16),
                                                      TVX_ROWS_L42(dspThresholdAbsLess_s16)},
                    [](int16_t x, int16_t t) { return t == 0 ? int16_t(0) : refLiftSigned<int16_t, wrapNeg<int16_t>>(x, t); },
                    [](int16_t t) { return t >= 0; }, 43);
    // No exception for zero or negative levels here: at level 0 each element must come back
    // unchanged, and INT32_MIN is held to the wrapped negation.
    runAbs<int32_t>(std::vector<Row<AbsVal<int32_t>>>{TVX_ROWS_L13456(dspThresholdAbsLTKernel_s32),
                                                      TVX_ROWS_L42(dspThresholdAbsLess_s32)},
                    refLiftSigned<int32_t, wrapNeg<int32_t>>, all, 44);
    // The older names negate the level with saturation.
    runAbs<int16_t>(std::vector<Row<AbsVal<int16_t>>>{TVX_ROWS_L56(dspThresholdGreaterAbsKernel_s16)},
                    refClip<int16_t, satNeg<int16_t>>, all, 45);
    runAbs<int32_t>(std::vector<Row<AbsVal<int32_t>>>{TVX_ROWS_L56(dspThresholdGreaterAbsKernel_s32)},
                    refClip<int32_t, satNeg<int32_t>>, all, 46);
    // In contrast to the 16-bit lift above, this one is compared at every level, and level 0 must
    // leave elements as they are rather than clear them.
    runAbs<int16_t>(std::vector<Row<AbsVal<int16_t>>>{TVX_ROWS_L56(dspThresholdLessAbsKernel_s16)},
                    refLiftSigned<int16_t, satNeg<int16_t>>, all, 47);
    runAbs<int32_t>(std::vector<Row<AbsVal<int32_t>>>{TVX_ROWS_L56(dspThresholdLessAbsKernel_s32)},
                    refLiftSigned<int32_t, satNeg<int32_t>>, all, 48);
}

}  // namespace
