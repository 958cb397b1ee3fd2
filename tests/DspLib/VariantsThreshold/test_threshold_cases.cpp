// Fixed cases of the threshold variants: the worked examples of each
// family, scalars read through pointers into the data being processed, and
// in-place forms that must not write memory that needs no change.
#include "ThresholdTestSupport.h"

using namespace tvxthr;

namespace {

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr double kNanD = std::numeric_limits<double>::quiet_NaN();

// Runs call(fn, src, dst, n) for every copy the processor runs (dst starts
// as a copy of src, so that in-place forms work on it) and compares dst with
// want bit for bit, NaNs compared as NaNs.
template <class E, class Fn, class Call>
void expectRows(const char* what, const std::vector<Row<Fn>>& rows, Call call, const std::vector<E>& in,
                const std::vector<E>& want) {
    // The input length is the count passed to the call and the bound of the comparison, so want
    // needs at least as many elements as in. For complex types the count is in pairs: an input
    // {{3, 4}, {-3, -4}} passes 2, not 4.
    for (const Row<Fn>& r : rows) {
        // Copies for a level that this processor cannot run are skipped, so such a row adds no
        // check here.
        if (!runs(r)) continue;
        // The output is rebuilt from the input for each row. Reusing it would let the result of
        // one copy serve as the in-place input of the next and hide a copy that stores nothing.
        std::vector<E> out = in;
        call(r.fn, in.data(), out.data(), int(in.size()));
        // The check is an EXPECT, so a wrong element does not stop the loop and a failure shows
        // all the elements that differ, for each copy.
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_TRUE(sameResult(out[i], want[i], true))
                << what << ": " << r.name << " element " << i << " got " << hexBytes(out[i]) << " want "
                << hexBytes(want[i]);
    }
}


// These level tables sit at namespace scope because the fixed cases and the read-only memory test
// both walk them; a copy added here is covered by both.
const std::vector<Row<LevelCs16>> kLevelCs16 = {TVX_ROWS_L13456(dspThresholdKernel_cs16), TVX_ROWS_L2(dspThreshold_cs16)};
const std::vector<Row<LevelC64>> kLevelC64 = {TVX_ROWS_L13456(dspThresholdKernel_c64), TVX_ROWS_L2(dspThreshold_c64)};
const std::vector<Row<LevelC32>> kLevelC32 = {TVX_ROWS_L13456(dspThresholdKernel_c32)};

// Runs one cs16 case over the whole table. The level goes by value, and the pairs are handed over
// as a flat run of int16_t, real part first, while n still counts pairs.
void levelCs16(const char* what, int16_t t, int32_t flag, const std::vector<Cs16>& in, const std::vector<Cs16>& want) {
    expectRows<Cs16>(
        what, kLevelCs16,
        [&](LevelCs16 fn, const Cs16* s, Cs16* d, int n) {
            fn(t, reinterpret_cast<const int16_t*>(s), reinterpret_cast<int16_t*>(d), n, flag);
        },
        in, want);
}

TEST(DspVariantThresholdCases, ComplexSixteenBitToTheLevel) {
    // The squared magnitude is 25 against 16, so the factor is 4 / 5 = 0.8. The products 2.4 and
    // 3.2 are cut down to 2 and 3: above the level, rounding goes toward zero and the result does
    // not exceed the level again.
    levelCs16("above 4", 4, 1, {{3, 4}}, {{2, 3}});
    levelCs16("above 2", 2, 1, {{3, 4}}, {{1, 1}});
    // Both elements have the square 25, equal to the level's. Selection is strict, so they come
    // back unchanged.
    levelCs16("above 5, equal magnitude", 5, 1, {{3, 4}, {-3, -4}}, {{3, 4}, {-3, -4}});
    // The squared magnitude is 2^31, one more than a signed 32-bit integer holds; a sum that
    // wrapped would look negative and leave the element alone. The factor is 1000 / 46340.95,
    // which takes 32768 to 707.1 and then 707.
    levelCs16("above 1000", 1000, 1, {{-32768, -32768}}, {{-707, -707}});
    // Flag 4 selects the above side here, as 1 does. With level 0 the factor is 0, so each nonzero
    // element collapses to (0, 0), while the zero element is not above 0 and simply stays.
    levelCs16("above 0", 0, 4, {{3, 4}, {0, 0}, {-1, 0}, {-32768, -32768}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    // Flag -1 is above as well: magnitude 10 against 5 gives the factor 0.5, and the signs of the
    // components survive.
    levelCs16("above 5, scaled", 5, -1, {{6, 8}, {-6, 8}}, {{3, 4}, {-3, 4}});
    // For (-32768, 0) the exact product is 32767. It must not be cut to 32766 because the factor
    // was rounded, which is why the expectation sits right on the integer.
    levelCs16("above 32767", 32767, 1, {{-32768, -32768}, {-32768, 0}}, {{-23169, -23169}, {-32767, 0}});
    // Below the level the components round away from zero: the factor 7 / 5 = 1.4 gives 4.2 and
    // 5.6, which become 5 and 6. A zero element has no direction to scale along, so it turns into
    // (7, 0).
    levelCs16("below 7", 7, 0, {{-3, 4}, {1, 0}, {0, 0}}, {{-5, 6}, {7, 0}, {7, 0}});
    // The factor is exactly 2, and the products 6 and 8 are already whole. Rounding up must leave
    // them alone rather than give 7 and 9.
    levelCs16("below 10", 10, 0, {{3, 4}}, {{6, 8}});
    levelCs16("below 5", 5, 0, {{0, 3}, {1, 1}, {3, 4}}, {{0, 5}, {4, 4}, {3, 4}});
    // The level's square is 2^30, so a unit element is scaled by 32768. That does not fit a
    // positive int16_t, and both signs are capped at magnitude 32767.
    levelCs16("below -32768", -32768, 0, {{1, 0}, {-1, 0}}, {{32767, 0}, {-32767, 0}});
    levelCs16("below 3", 3, 0, {{0, 0}, {1, 1}}, {{3, 0}, {3, 3}});
    levelCs16("below -3", -3, 0, {{0, 0}}, {{-3, 0}});
    // A negative level acts through its square when it scales, so (1, 0) becomes (7, 0), but a
    // zero element takes the level itself, sign included, and becomes (-7, 0).
    levelCs16("below -7", -7, 0, {{0, 0}, {1, 0}}, {{-7, 0}, {7, 0}});
    // No squared magnitude is less than 0, so the below side with level 0 changes nothing, not
    // even the zero element.
    levelCs16("below 0", 0, 0, {{-32768, -32768}, {1, 2}, {0, 0}}, {{-32768, -32768}, {1, 2}, {0, 0}});
}

TEST(DspVariantThresholdCases, ComplexDoubleAndFloatToTheLevel) {
    // The level is passed by address from the lambda's own parameter t, which lives until
    // expectRows returns.
    auto c64 = [](const char* what, double t, int32_t flag, const std::vector<C64>& in, const std::vector<C64>& want) {
        expectRows<C64>(
            what, kLevelC64,
            [&](LevelC64 fn, const C64* s, C64* d, int n) {
                fn(&t, reinterpret_cast<const double*>(s), reinterpret_cast<double*>(d), n, flag);
            },
            in, want);
    };
    // Scaling by 0 keeps the sign of each component, so -4 becomes -0. The element (-0, 0) is not
    // above 0 and keeps its bits; the comparison tells -0 from +0.
    c64("above 0", 0.0, 1, {{3.0, -4.0}, {-0.0, 0.0}, {-1.0, 2.0}}, {{0.0, -0.0}, {-0.0, 0.0}, {-0.0, 0.0}});
    c64("below 2.5", 2.5, 0, {{0.0, 0.0}}, {{2.5, 0.0}});
    // The squares of 1e-200 and 3e-200 underflow to 0 in double. The element therefore takes the
    // path of a zero magnitude: the real part is replaced by the level and the imaginary part is
    // kept, tiny as it is.
    c64("below 5, underflowing magnitude", 5.0, 0, {{1e-200, 3e-200}}, {{5.0, 3e-200}});
    // An element with zero magnitude keeps its imaginary part bit for bit, so the -0 of the second
    // element has to survive.
    c64("below 10", 10.0, 0, {{3.0, 4.0}, {0.0, -0.0}, {0.0, 0.0}}, {{6.0, 8.0}, {10.0, -0.0}, {10.0, 0.0}});
    c64("below -2", -2.0, 0, {{0.0, 0.0}, {1.0, 0.0}}, {{-2.0, 0.0}, {2.0, 0.0}});
    auto c32 = [](const char* what, float t, int32_t flag, const std::vector<C32>& in, const std::vector<C32>& want) {
        expectRows<C32>(
            what, kLevelC32,
            [&](LevelC32 fn, const C32* s, C32* d, int n) {
                fn(&t, reinterpret_cast<const float*>(s), reinterpret_cast<float*>(d), n, flag);
            },
            in, want);
    };
    c32("above 0", 0.0f, 1, {{3.0f, 4.0f}, {-3.0f, 4.0f}, {0.0f, 0.0f}, {-0.0f, 0.0f}},
        {{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, 0.0f}, {-0.0f, 0.0f}});
    // The above test asks whether the level's square is less than the magnitude's. With a NaN that
    // is false, so the element stays as it was.
    c32("NaN magnitude above", 1.0f, 1, {{kNanF, 0.5f}}, {{kNanF, 0.5f}});
    // The below test is the negation of a comparison, so a NaN magnitude counts as below. The
    // factor is then NaN and spoils both components, including the ordinary 0.5.
    c32("NaN magnitude below", 1.0f, 0, {{kNanF, 0.5f}, {0.5f, kNanF}}, {{kNanF, kNanF}, {kNanF, kNanF}});
    // Flag 4 means below for these c32 copies, unlike the cs16 copies above. The level is added to
    // the real part, so both -0 and +0 become 2, and the imaginary zero keeps its sign.
    c32("zero below", 2.0f, 4, {{0.0f, -0.0f}, {-0.0f, 0.0f}}, {{2.0f, -0.0f}, {2.0f, 0.0f}});
}

TEST(DspVariantThresholdCases, ComplexToAValue) {
    const std::vector<Row<ValCs16>> below16 = {TVX_ROWS_L13456(dspThresholdLTValKernel_cs16),
                                               TVX_ROWS_L2(dspThresholdLessValue_cs16)};
    const std::vector<Row<ValCs16>> above16 = {TVX_ROWS_L13456(dspThresholdGTValKernel_cs16),
                                               TVX_ROWS_L2(dspThresholdGreaterValue_cs16)};
    // The two components differ in sign, so a copy that swapped them or wrote one of them twice
    // would be caught.
    const Cs16 v16{99, -99};
    auto cs16 = [&](const char* what, bool above, int16_t t, const std::vector<Cs16>& in,
                    const std::vector<Cs16>& want) {
        expectRows<Cs16>(
            what, above ? above16 : below16,
            [&](ValCs16 fn, const Cs16* s, Cs16* d, int n) {
                fn(reinterpret_cast<const int16_t*>(s), reinterpret_cast<int16_t*>(d), n, t,
                   reinterpret_cast<const int16_t*>(&v16));
            },
            in, want);
    };
    // The squares are 25, 18, 32 and 2^31. Against level 5 they are one equal, one below and two
    // above, and the last one tests that the sum does not wrap to a negative number.
    const std::vector<Cs16> in5 = {{3, 4}, {3, 3}, {4, 4}, {-32768, -32768}};
    cs16("below 5", false, 5, in5, {{3, 4}, v16, {4, 4}, {-32768, -32768}});
    cs16("above 5", true, 5, in5, {{3, 4}, {3, 3}, v16, v16});
    // The level counts through its square, so -5 has to give the same result as 5.
    cs16("below -5", false, -5, in5, {{3, 4}, v16, {4, 4}, {-32768, -32768}});
    cs16("below 0", false, 0, {{0, 0}, {1, 0}}, {{0, 0}, {1, 0}});
    cs16("above 0", true, 0, {{0, 0}, {1, 0}, {0, -1}}, {{0, 0}, v16, v16});
    cs16("below 1", false, 1, {{0, 0}, {1, 0}, {-32768, -32768}}, {v16, {1, 0}, {-32768, -32768}});
    // The level's square is 2^30. (-32768, 0) has just that square and stays, while the two
    // full-scale elements lie above it.
    cs16("above -32768", true, -32768, {{32767, 32767}, {-32768, 0}, {-32768, -32768}}, {v16, {-32768, 0}, v16});

    const std::vector<Row<ValC64>> below64 = {TVX_ROWS_L13456(dspThresholdLTValKernel_c64),
                                              TVX_ROWS_L2(dspThresholdLessValue_c64)};
    const std::vector<Row<ValC64>> above64 = {TVX_ROWS_L13456(dspThresholdGTValKernel_c64),
                                              TVX_ROWS_L2(dspThresholdGreaterValue_c64)};
    const std::vector<Row<ValC64Ip>> below64Ip = {TVX_ROWS_L13456(dspThresholdLTValInPlaceKernel_c64),
                                                  TVX_ROWS_L2(dspThresholdLessValueInPlace_c64)};
    const std::vector<Row<ValC64Ip>> above64Ip = {TVX_ROWS_L13456(dspThresholdGTValInPlaceKernel_c64),
                                                  TVX_ROWS_L2(dspThresholdGreaterValueInPlace_c64)};
    const C64 v64{7.0, -7.0};
    const double five = 5.0;
    // Runs one case through both signatures, out of place and in place, with the same expectation,
    // so the two families cannot drift apart.
    auto c64 = [&](const char* what, bool above, const std::vector<C64>& in, const std::vector<C64>& want) {
        auto oop = [&](ValC64 fn, const C64* s, C64* d, int n) {
            fn(reinterpret_cast<const double*>(s), reinterpret_cast<double*>(d), n, &five,
               reinterpret_cast<const double*>(&v64));
        };
        // The in-place signature has no source. The source argument is ignored, and d already
        // holds a copy of the input when the call is made.
        auto ip = [&](ValC64Ip fn, const C64*, C64* d, int n) {
            fn(reinterpret_cast<double*>(d), n, &five, reinterpret_cast<const double*>(&v64));
        };
        expectRows<C64>(what, above ? above64 : below64, oop, in, want);
        expectRows<C64>(what, above ? above64Ip : below64Ip, ip, in, want);
    };
    // A NaN square is not less than 25, so the NaN element is kept on this side. (3, 4) lies
    // exactly on the level and is kept as well.
    c64("below 5", false, {{1.0, 1.0}, {10.0, 0.0}, {kNanD, 0.0}, {3.0, 4.0}}, {v64, {10.0, 0.0}, {kNanD, 0.0}, {3.0, 4.0}});
    // On this side an element stays if its square is at most 25. A NaN fails that test and is
    // replaced, the opposite of the below case.
    c64("above 5", true, {{10.0, 0.0}, {1.0, 1.0}, {0.0, kNanD}, {3.0, 4.0}}, {v64, {1.0, 1.0}, v64, {3.0, 4.0}});

    const std::vector<Row<ValC32>> below32 = {TVX_ROWS_L13456(dspThresholdLTValKernel_c32),
                                              TVX_ROWS_L42(dspThresholdLessValue_c32)};
    const std::vector<Row<ValC32>> above32 = {TVX_ROWS_L13456(dspThresholdGTValKernel_c32),
                                              TVX_ROWS_L42(dspThresholdGreaterValue_c32)};
    const C32 v32{7.0f, -7.0f};
    // A negative level in float as well: it is squared to 25, so (1, 1) is below it and (10, 0)
    // above it.
    const float minus5 = -5.0f;
    auto c32 = [&](const char* what, bool above, const std::vector<C32>& in, const std::vector<C32>& want) {
        expectRows<C32>(
            what, above ? above32 : below32,
            [&](ValC32 fn, const C32* s, C32* d, int n) {
                fn(reinterpret_cast<const float*>(s), reinterpret_cast<float*>(d), n, &minus5,
                   reinterpret_cast<const float*>(&v32));
            },
            in, want);
    };
    c32("below -5", false, {{1.0f, 1.0f}, {kNanF, 0.0f}, {3.0f, 4.0f}}, {v32, {kNanF, 0.0f}, {3.0f, 4.0f}});
    c32("above -5", true, {{10.0f, 0.0f}, {0.0f, kNanF}, {3.0f, 4.0f}}, {v32, v32, {3.0f, 4.0f}});
}

// Real families: rows of each signature, over one input.
using LowHighS16 = void (*)(const int16_t*, int16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);

TEST(DspVariantThresholdCases, RealToTheLevel) {
    const std::vector<Row<LevelPtrFlag<double>>> f64 = {TVX_ROWS_L13456(dspThresholdKernel_f64),
                                                        TVX_ROWS_L2(dspThreshold_f64)};
    const std::vector<Row<LevelPtrFlagIp<double>>> f64Ip = {TVX_ROWS_L13456(dspThresholdInPlaceKernel_f64),
                                                            TVX_ROWS_L42(dspThresholdInPlace_f64)};
    auto d = [&](const char* what, double t, int32_t flag, const std::vector<double>& in, const std::vector<double>& want) {
        // Each case runs through the out-of-place and the in-place copies with one expectation;
        // the in-place lambda drops the source pointer.
        expectRows<double>(what, f64, [&](LevelPtrFlag<double> fn, const double* s, double* o, int n) { fn(&t, s, o, n, flag); },
                           in, want);
        expectRows<double>(what, f64Ip, [&](LevelPtrFlagIp<double> fn, const double*, double* o, int n) { fn(&t, o, n, flag); },
                           in, want);
    };
    // A NaN becomes the level here and in the above case that follows. An element survives if its
    // comparison with the level holds, and no comparison with NaN does.
    d("below 1", 1.0, 0, {-2.0, 1.0, kNanD, 3.0}, {1.0, 1.0, 1.0, 3.0});
    d("above 1", 1.0, 1, {-2.0, 1.0, kNanD, 3.0}, {-2.0, 1.0, 1.0, 1.0});
    d("above 1, op 4", 1.0, 4, {-2.0, 3.0, kNanD}, {-2.0, 1.0, 1.0});
    // Zeros of opposite sign compare equal, and on a tie the level is what gets stored. These two
    // cases fix that order of operands: -0 becomes +0 under a level of +0, and +0 becomes -0 under
    // a level of -0.
    d("-0 against +0", 0.0, 0, {-0.0, -0.0, -0.0}, {0.0, 0.0, 0.0});
    d("+0 against -0", -0.0, 1, {0.0, 0.0, 0.0}, {-0.0, -0.0, -0.0});
    // With a NaN level each comparison fails, so all elements become the level, ordinary numbers
    // included.
    d("NaN level", kNanD, 0, {1.0, -1.0, kNanD}, {kNanD, kNanD, kNanD});
    // The float in-place kernel takes only 1 as above: op 4 is below.
    const float one = 1.0f;
    // If 4 were taken as above, -2 would stay and 3 would drop to 1; the expected result raises -2
    // and keeps 3.
    expectRows<float>("f32 op 4", std::vector<Row<LevelPtrFlagIp<float>>>{TVX_ROWS_L2(dspThresholdInPlaceKernel_f32)},
                      [&](LevelPtrFlagIp<float> fn, const float*, float* o, int n) { fn(&one, o, n, 4); },
                      {-2.0f, 3.0f, kNanF}, {1.0f, 3.0f, 1.0f});
    const std::vector<Row<S16Flag>> s16 = {TVX_ROWS_L13456(dspThresholdKernel_s16), TVX_ROWS_L2(dspThreshold_s16)};
    auto i16 = [&](const char* what, int16_t t, int32_t flag, const std::vector<int16_t>& in,
                   const std::vector<int16_t>& want) {
        expectRows<int16_t>(what, s16, [&](S16Flag fn, const int16_t* s, int16_t* o, int n) { fn(t, s, o, n, flag); }, in,
                            want);
    };
    i16("below -5", -5, 0, {-32768, 7}, {-5, 7});
    i16("above -5", -5, 1, {7, -32768}, {-5, -32768});
    i16("below -32768", -32768, 0, {-32768, 0, 32767}, {-32768, 0, 32767});
    // Flag -1 is above, where nothing exceeds 32767. Taken as below, it would raise all three
    // elements to 32767, so the case also pins the meaning of the flag.
    i16("above 32767", 32767, -1, {-32768, 0, 32767}, {-32768, 0, 32767});
    const std::vector<Row<S32Side>> less = {TVX_ROWS_L13456(dspThresholdLTKernel_s32), TVX_ROWS_L42(dspThresholdLess_s32)};
    const std::vector<Row<S32Side>> greater = {TVX_ROWS_L13456(dspThresholdGTKernel_s32),
                                               TVX_ROWS_L42(dspThresholdGreater_s32)};
    // The returned lambda holds its own copy of t, so it stays valid after call32 has returned.
    auto call32 = [](int32_t t) { return [t](S32Side fn, const int32_t* s, int32_t* o, int n) { fn(s, o, n, t); }; };
    expectRows<int32_t>("s32 below min", less, call32(INT32_MIN), {INT32_MIN, 0, INT32_MAX}, {INT32_MIN, 0, INT32_MAX});
    // INT32_MAX minus INT32_MIN does not fit 32 bits, so a copy that compared through the sign of
    // a difference would go wrong at these ends.
    expectRows<int32_t>("s32 above min", greater, call32(INT32_MIN), {INT32_MIN, 0, INT32_MAX},
                        {INT32_MIN, INT32_MIN, INT32_MIN});
}

TEST(DspVariantThresholdCases, RealToAValueAndTwoSided) {
    const float zero = 0.0f, minusOne = -1.0f, nan = kNanF;
    const std::vector<float> in = {-0.5f, -0.0f, 0.0f, 0.5f, kNanF};
    const std::vector<Row<ValuePtr<float>>> below = {TVX_ROWS_L13456(dspThresholdLTValKernel_f32),
                                                     TVX_ROWS_L2(dspThresholdLessValue_f32)};
    const std::vector<Row<ValuePtr<float>>> above = {TVX_ROWS_L134(dspThresholdGTValKernel_f32),
                                                     TVX_ROWS_L2(dspThresholdGreaterValue_f32)};
    // The lambda copies the two pointers, not the floats behind them, so the level and the value
    // must be variables that outlive the call, such as the locals of this test.
    auto callF = [](const float* t, const float* v) {
        return [=](ValuePtr<float> fn, const float* s, float* o, int n) { fn(s, o, n, t, v); };
    };
    // NaN is replaced on the below side and kept on the above side, the reverse of the complex
    // thresholds to a value. Both zeros equal the level and keep their own sign.
    expectRows<float>("f32 below 0", below, callF(&zero, &minusOne), in, {-1.0f, -0.0f, 0.0f, 0.5f, -1.0f});
    expectRows<float>("f32 above 0", above, callF(&zero, &minusOne), in, {-0.5f, -0.0f, 0.0f, -1.0f, kNanF});
    // Nothing compares as at least NaN, so below a NaN level all elements are replaced; above it,
    // in the next case, none is.
    expectRows<float>("f32 below NaN", below, callF(&nan, &minusOne), in, {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f});
    expectRows<float>("f32 above NaN", above, callF(&nan, &minusOne), in, in);
    const std::vector<Row<ValueS16>> below16 = {TVX_ROWS_L13456(dspThresholdLTValKernel_s16),
                                                TVX_ROWS_L42(dspThresholdLessValue_s16)};
    const std::vector<Row<ValueS16>> above16 = {TVX_ROWS_L13456(dspThresholdGTValKernel_s16),
                                                TVX_ROWS_L42(dspThresholdGreaterValue_s16)};
    auto call16 = [](int16_t t, int16_t v) {
        return [=](ValueS16 fn, const int16_t* s, int16_t* o, int n) { fn(s, o, n, t, v); };
    };
    const std::vector<int16_t> in16 = {-32768, 9, 10, 11, 32767};
    // 10 equals the level and stays on both sides; 9 and 11 are the nearest values that change.
    expectRows<int16_t>("s16 below 10", below16, call16(10, 99), in16, {99, 99, 10, 11, 32767});
    expectRows<int16_t>("s16 above 10", above16, call16(10, 99), in16, {-32768, 9, 10, 99, 99});
    expectRows<int16_t>("s16 below -32768", below16, call16(-32768, 99), in16, in16);
    expectRows<int16_t>("s16 above 32767", above16, call16(32767, 99), in16, in16);

    const std::vector<Row<LowHighS16>> lh16 = {TVX_ROWS_L13456(dspThresholdLowHighKernel_s16),
                                               TVX_ROWS_L42(dspThresholdLowHigh_s16)};
    auto callLh = [](int16_t lo, int16_t lv, int16_t hi, int16_t hv) {
        return [=](LowHighS16 fn, const int16_t* s, int16_t* o, int n) { fn(s, o, n, lo, lv, hi, hv); };
    };
    // The bounds lie one step inside the type's range, so just one value remains beyond each of
    // them, and elements equal to a bound are kept.
    expectRows<int16_t>("s16 edges", lh16, callLh(-32767, 1, 32766, 2), {-32768, -32767, 32766, 32767}, {1, -32767, 32766, 2});
    expectRows<int16_t>("s16 low == high", lh16, callLh(5, 1, 5, 2), {4, 5, 6}, {1, 5, 2});
    // With low 10 above high 0, the element 5 is beyond both bounds and receives the two values
    // combined by OR: 0x0F00 | 0x00F0 = 0x0FF0. The values share no bits, so the result shows
    // which tests fired: -1 is just below low, 11 just above high.
    expectRows<int16_t>("s16 inverted", lh16, callLh(10, 0x0F00, 0, 0x00F0), {5, -1, 11}, {0x0FF0, 0x0F00, 0x00F0});
}

TEST(DspVariantThresholdCases, AbsoluteValue) {
    const float two = 2.0f, zero = 0.0f;
    // The last two elements are NaNs that differ in the sign bit, which matters to the lift but
    // not to the clip.
    const std::vector<float> in = {-3.0f, -2.0f, -1.0f, -0.0f, 0.0f, 1.0f, 2.0f, 3.0f, kNanF, -kNanF};
    const std::vector<Row<AbsPtr<float>>> clip = {TVX_ROWS_L134(dspThresholdAbsGTKernel_f32),
                                                  TVX_ROWS_L42(dspThresholdAbsGreater_f32)};
    const std::vector<Row<AbsPtr<float>>> lift = {TVX_ROWS_L13456(dspThresholdAbsLTKernel_f32),
                                                  TVX_ROWS_L42(dspThresholdAbsLess_f32),
                                                  TVX_ROWS_L56(dspThresholdLessAbsKernel_f32)};
    auto callF = [](const float* t) { return [=](AbsPtr<float> fn, const float* s, float* o, int n) { fn(s, o, n, t); }; };
    // Elements beyond the level keep their sign, so -3 becomes -2, but both NaNs become +2.
    expectRows<float>("clip 2", clip, callF(&two), in, {-2.0f, -2.0f, -1.0f, -0.0f, 0.0f, 1.0f, 2.0f, 2.0f, 2.0f, 2.0f});
    // Elements nearer to zero than the level move out to it with their own sign: -0 goes to -2 and
    // +0 to 2. The NaNs follow their sign bit in the same way.
    expectRows<float>("lift 2", lift, callF(&two), in, {-3.0f, -2.0f, -2.0f, -2.0f, 2.0f, 2.0f, 2.0f, 3.0f, 2.0f, -2.0f});
    // A level of +0 does not leave the data alone: negative elements, -0 and both NaNs become +0,
    // and the positive ones stay. The 16-bit and 32-bit forms below differ from this and from each
    // other.
    expectRows<float>("lift +0", lift, callF(&zero), in, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 0.0f, 0.0f});

    const std::vector<int16_t> in16 = {-150, -100, -99, -1, 0, 1, 99, 100, 150};
    const std::vector<int16_t> clipped = {-100, -100, -99, -1, 0, 1, 99, 100, 100};
    const std::vector<int16_t> lifted = {-150, -100, -100, -100, 100, 100, 100, 100, 150};
    const std::vector<Row<AbsVal<int16_t>>> clip16 = {TVX_ROWS_L13456(dspThresholdAbsGTKernel_s16),
                                                      TVX_ROWS_L42(dspThresholdAbsGreater_s16)};
    const std::vector<Row<AbsVal<int16_t>>> lift16 = {TVX_ROWS_L13456(dspThresholdAbsLTKernel_s16),
                                                      TVX_ROWS_L42(dspThresholdAbsLess_s16)};
    auto call16 = [](int16_t t) { return [=](AbsVal<int16_t> fn, const int16_t* s, int16_t* o, int n) { fn(s, o, n, t); }; };
    expectRows<int16_t>("s16 clip 100", clip16, call16(100), in16, clipped);
    expectRows<int16_t>("s16 lift 100", lift16, call16(100), in16, lifted);
    // With a negative level the three elements become the negated level, so -5 in the next case
    // gives 5. The negation of -32768 does not fit 16 bits and remains -32768.
    expectRows<int16_t>("s16 clip -32768", clip16, call16(-32768), {-32768, 0, 32767}, {-32768, -32768, -32768});
    expectRows<int16_t>("s16 clip -5", clip16, call16(-5), {-32768, 0, 32767}, {5, 5, 5});
    expectRows<int16_t>("s16 lift 1", lift16, call16(1), {-1, 0, 1}, {-1, 1, 1});
    // The magnitude of -32768 is 32768, already above the level, so it stays although it cannot be
    // negated in 16 bits. The smaller elements go to 32767 with their sign, zero counting as
    // positive.
    expectRows<int16_t>("s16 lift 32767", lift16, call16(32767), {-32768, -5, 0, 7}, {-32768, -32767, 32767, 32767});
    // At level 0 the 16-bit lift clears all elements, while the 32-bit lift at the end of this
    // test returns them unchanged. The expectations of the two widths cannot be shared for this
    // level.
    expectRows<int16_t>("s16 lift 0", lift16, call16(0), {-32768, -5, 0, 7}, {0, 0, 0, 0});
    const std::vector<int32_t> in32(in16.begin(), in16.end());
    const std::vector<Row<AbsVal<int32_t>>> clip32 = {TVX_ROWS_L13456(dspThresholdAbsGTKernel_s32),
                                                      TVX_ROWS_L42(dspThresholdAbsGreater_s32)};
    const std::vector<Row<AbsVal<int32_t>>> lift32 = {TVX_ROWS_L13456(dspThresholdAbsLTKernel_s32),
                                                      TVX_ROWS_L42(dspThresholdAbsLess_s32)};
    auto call32 = [](int32_t t) { return [=](AbsVal<int32_t> fn, const int32_t* s, int32_t* o, int n) { fn(s, o, n, t); }; };
    expectRows<int32_t>("s32 clip 100", clip32, call32(100), in32, std::vector<int32_t>(clipped.begin(), clipped.end()));
    expectRows<int32_t>("s32 lift 100", lift32, call32(100), in32, std::vector<int32_t>(lifted.begin(), lifted.end()));
    expectRows<int32_t>("s32 clip min", clip32, call32(INT32_MIN), {INT32_MIN, 0, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN});
    expectRows<int32_t>("s32 lift 0", lift32, call32(0), {INT32_MIN, -5, 0, 7}, {INT32_MIN, -5, 0, 7});
}

// Scalars passed by pointer are read once, before any element is written:
// a level or value inside the array acts with the value it had at entry.
TEST(DspVariantThresholdCases, ScalarsReadAtEntry) {
    using LowHighIp = void (*)(double*, int32_t, const double*, const double*, const double*, const double*);
    for (const Row<LowHighIp>& r : std::vector<Row<LowHighIp>>{TVX_ROWS_L13456(dspThresholdLowHighInPlaceKernel_f64),
                                                               TVX_ROWS_L42(dspThresholdLowHighInPlace_f64)}) {
        if (!runs(r)) continue;
        // low 2, lowValue 9, high 4 and highValue -7 in elements 0 to 3;
        // elements 1 and 3 are replaced before the elements after them.
        std::vector<double> v = {2.0, 9.0, 4.0, -7.0, 1.0, 5.0, 3.0, 0.5, 10.0};
        r.fn(v.data(), int32_t(v.size()), &v[0], &v[1], &v[2], &v[3]);
        // Elements 0 and 2 equal their own bounds and stay. If the low value were read again after
        // element 1 had become -7, elements 3, 4 and 7 would receive -7 instead of 9.
        const std::vector<double> want = {2.0, -7.0, 4.0, 9.0, 9.0, -7.0, 3.0, 9.0, -7.0};
        EXPECT_EQ(v, want) << r.name;
    }
    using LevelIp = void (*)(const double*, double*, int32_t, int32_t);
    for (const Row<LevelIp>& r : std::vector<Row<LevelIp>>{TVX_ROWS_L13456(dspThresholdInPlaceKernel_f64),
                                                           TVX_ROWS_L42(dspThresholdInPlace_f64)}) {
        if (!runs(r)) continue;
        // The level is element 2. It equals itself and so is not changed, while 5 before it and 8
        // after it both come down to 3.
        std::vector<double> v = {1.0, 5.0, 3.0, 0.0, 2.0, 8.0, 3.0};
        r.fn(&v[2], v.data(), int32_t(v.size()), 1);  // above 3
        EXPECT_EQ(v, (std::vector<double>{1.0, 3.0, 3.0, 0.0, 2.0, 3.0, 3.0})) << r.name;
    }
    using ValueIp = void (*)(double*, int32_t, const double*, const double*);
    for (const Row<ValueIp>& r : std::vector<Row<ValueIp>>{TVX_ROWS_L13456(dspThresholdLTValInPlaceKernel_f64),
                                                           TVX_ROWS_L42(dspThresholdLessValueInPlace_f64)}) {
        if (!runs(r)) continue;
        std::vector<double> v = {4.0, -1.0, 1.0, 5.0, 2.0};  // level 4, value -1, both inside
        r.fn(v.data(), int32_t(v.size()), &v[0], &v[1]);
        EXPECT_EQ(v, (std::vector<double>{4.0, -1.0, -1.0, 5.0, -1.0})) << r.name;
    }
    using C64Ip = void (*)(double*, int32_t, const double*, const double*);
    for (const Row<C64Ip>& r : std::vector<Row<C64Ip>>{TVX_ROWS_L13456(dspThresholdGTValInPlaceKernel_c64),
                                                       TVX_ROWS_L2(dspThresholdGreaterValueInPlace_c64)}) {
        if (!runs(r)) continue;
        // Level: the real part of element 0 (1); value: element 1.
        std::vector<double> v = {1.0, 0.0, 0.5, 0.25, 3.0, 4.0, 0.5, 0.5};
        // The count is 4 pairs although the vector holds 8 doubles. The squares are 1, 0.3125, 25
        // and 0.5 against 1, so just the third pair takes the value (0.5, 0.25).
        r.fn(v.data(), 4, &v[0], &v[2]);
        EXPECT_EQ(v, (std::vector<double>{1.0, 0.0, 0.5, 0.25, 0.5, 0.25, 0.5, 0.5})) << r.name;
    }
    using C32Ip = void (*)(const float*, float*, int32_t, int32_t);
    for (const Row<C32Ip>& r : std::vector<Row<C32Ip>>{TVX_ROWS_L13456(dspThresholdInPlaceKernel_c32),
                                                       TVX_ROWS_L42(dspThresholdInPlace_c32)}) {
        if (!runs(r)) continue;
        // Level: the real part of element 1 (30), above; element 1 is
        // scaled to (18, 24), element 3 still to magnitude 30.
        alignas(16) float v[8] = {2.0f, 0.0f, 30.0f, 40.0f, 2.0f, 0.0f, 0.0f, 100.0f};
        r.fn(&v[2], v, 4, 1);
        EXPECT_NEAR(v[2], 18.0f, 1e-4f) << r.name;
        // Had the level been read again after element 1 was scaled, it would be 18 and this
        // magnitude would come out as 18.
        EXPECT_NEAR(std::hypot(v[6], v[7]), 30.0, 1e-4) << r.name;
        // A near comparison, because a grouped copy that scales one element also multiplies its
        // neighbours by a factor close to 1.
        EXPECT_NEAR(v[0], 2.0f, 1e-6f) << r.name;
    }
}

// Component k of an element of magnitude 5: (±3, ±4) or (±4, ±3) by i.
double pick345(int i, int k) {
    // The two components of one element get different magnitudes: (4, 3) for even i, (3, 4) for
    // odd i. Bits 1 and 2 of i give the signs of components 0 and 1, so i = 3 yields (-3, 4), and
    // the pattern repeats after 8 elements.
    const double mag = ((i & 1) != 0) == (k == 0) ? 3.0 : 4.0;
    return (i >> (1 + k)) & 1 ? -mag : mag;
}

// In-place forms that store only what changes: over data that needs no
// change they succeed on memory made read-only.
TEST(DspVariantThresholdCases, InPlaceFormsLeaveUnchangedMemoryUnwritten) {
    const int n = 1000;
    // Sized for the widest element, a c64 of 16 bytes; the narrower types use the front of the
    // same block.
    PageArena arena(size_t(n) * 16 + 64);
    // The order matters: the data is written while the memory is writable, the call runs on locked
    // memory, and the lock is lifted before the next fill. Even a store of an equal value would
    // fault, so the calls need no comparison afterwards.
    auto withReadOnly = [&](auto fill, auto run) {
        unsigned char* p = arena.at(size_t(n) * 16, 0);
        fill(p);
        arena.readOnly(true);
        run(p);
        arena.readOnly(false);
    };
    auto fillS32 = [&](unsigned char* p) {
        for (int i = 0; i < n; ++i) {
            // Both ends of the range occur in the data, so the levels -100 and 99 used below are
            // met exactly and a test that is not strict would store.
            const int32_t x = i % 200 - 100;  // -100 .. 99
            std::memcpy(p + 4 * i, &x, 4);
        }
    };
    using S32Ip = void (*)(int32_t*, int32_t, int32_t);
    for (const Row<S32Ip>& r : std::vector<Row<S32Ip>>{
             TVX_ROWS_L13456(dspThresholdLTInPlaceKernel_s32), TVX_ROWS_L42(dspThresholdLessInPlace_s32),
             TVX_ROWS_L56(dspThresholdLessInPlaceKernel_s32)}) {
        if (runs(r)) withReadOnly(fillS32, [&](unsigned char* p) { r.fn(reinterpret_cast<int32_t*>(p), n, -100); });
    }
    for (const Row<S32Ip>& r : std::vector<Row<S32Ip>>{
             TVX_ROWS_L13456(dspThresholdGTInPlaceKernel_s32), TVX_ROWS_L42(dspThresholdGreaterInPlace_s32),
             TVX_ROWS_L56(dspThresholdGreaterInPlaceKernel_s32)}) {
        if (runs(r)) withReadOnly(fillS32, [&](unsigned char* p) { r.fn(reinterpret_cast<int32_t*>(p), n, 99); });
    }
    using LowHighIp = void (*)(int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
    for (const Row<LowHighIp>& r : std::vector<Row<LowHighIp>>{TVX_ROWS_L13456(dspThresholdLowHighInPlaceKernel_s32),
                                                               TVX_ROWS_L42(dspThresholdLowHighInPlace_s32)}) {
        // The values 7 and 8 are not the bounds they replace, so an element wrongly selected at
        // -100 or 99 would also really change.
        if (runs(r))
            withReadOnly(fillS32, [&](unsigned char* p) { r.fn(reinterpret_cast<int32_t*>(p), n, -100, 7, 99, 8); });
    }
    // Complex data of magnitude 5 everywhere: nothing lies strictly beyond 5.
    auto fillC64 = [&](unsigned char* p) {
        for (int i = 0; i < n; ++i) {
            const double e[2] = {pick345(i, 0), pick345(i, 1)};
            std::memcpy(p + 16 * i, e, 16);
        }
    };
    const double five = 5.0, val[2] = {1.0, 2.0};
    using C64Ip = void (*)(double*, int32_t, const double*, const double*);
    for (const Row<C64Ip>& r : std::vector<Row<C64Ip>>{
             TVX_ROWS_L13456(dspThresholdLTValInPlaceKernel_c64), TVX_ROWS_L13456(dspThresholdGTValInPlaceKernel_c64),
             TVX_ROWS_L2(dspThresholdLessValueInPlace_c64), TVX_ROWS_L2(dspThresholdGreaterValueInPlace_c64),
             TVX_ROWS_L56(dspThresholdLessValInPlaceKernel_c64), TVX_ROWS_L56(dspThresholdGreaterValInPlaceKernel_c64)}) {
        if (runs(r)) withReadOnly(fillC64, [&](unsigned char* p) { r.fn(reinterpret_cast<double*>(p), n, &five, val); });
    }
    // These copies have no in-place form of their own in the table, so the same address is passed
    // as source and destination.
    for (const Row<LevelC64>& r : kLevelC64) {
        for (int32_t side : {0, 1}) {
            if (runs(r))
                withReadOnly(fillC64, [&](unsigned char* p) {
                    r.fn(&five, reinterpret_cast<double*>(p), reinterpret_cast<double*>(p), n, side);
                });
        }
    }
    auto fillCs16 = [&](unsigned char* p) {
        for (int i = 0; i < n; ++i) {
            // The components are 3 or 4 with a sign, so the conversion from double is exact.
            const int16_t e[2] = {int16_t(pick345(i, 0)), int16_t(pick345(i, 1))};
            std::memcpy(p + 4 * i, e, 4);
        }
    };
    for (const Row<LevelCs16>& r : kLevelCs16) {
        for (int32_t side : {0, 1}) {
            if (runs(r))
                withReadOnly(fillCs16, [&](unsigned char* p) {
                    r.fn(5, reinterpret_cast<int16_t*>(p), reinterpret_cast<int16_t*>(p), n, side);
                });
        }
    }
    // c32 with magnitude 5 exactly in single precision, level 5.
    auto fillC32 = [&](unsigned char* p) {
        for (int i = 0; i < n; ++i) {
            const float e[2] = {float(pick345(i, 0)), float(pick345(i, 1))};
            std::memcpy(p + 8 * i, e, 8);
        }
    };
    const float fiveF = 5.0f;
    using C32Ip = void (*)(const float*, float*, int32_t, int32_t);
    // The second set of rows works in groups, where one selected element would cause its
    // neighbours to be stored too. Here no group has one, so no group may be written.
    for (const Row<C32Ip>& r : std::vector<Row<C32Ip>>{TVX_ROWS_L13456(dspThresholdInPlaceKernel_c32),
                                                       TVX_ROWS_L42(dspThresholdInPlace_c32)}) {
        for (int32_t op : {0, 1}) {
            if (runs(r)) withReadOnly(fillC32, [&](unsigned char* p) { r.fn(&fiveF, reinterpret_cast<float*>(p), n, op); });
        }
    }
    for (const Row<LevelC32>& r : kLevelC32) {
        for (int32_t op : {0, 1}) {
            if (runs(r))
                withReadOnly(fillC32, [&](unsigned char* p) {
                    r.fn(&fiveF, reinterpret_cast<float*>(p), reinterpret_cast<float*>(p), n, op);
                });
        }
    }
}

}  // namespace
