// Transforms of the double-precision split FFT at levels 0 to 6 against
// FFTW: long double for the error bound, double for the peer comparison; the
// exact identities between directions, levels and call forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;

namespace {

// Runs the double-precision split FFT at each supported level and compares it with FFTW, with
// exact constants and with itself. A test enters a LevelScope, creates a Spec and then transforms
// random planes through run, which uses the public in-place stubs; the tables below reach the
// out-of-place body of a chosen level. The scope has to be entered before the Spec is built, so
// that the record is created, used and released at one level. Error bounds apply against outside
// references, while relations between calls are mostly checked bit for bit.
typedef DspStatus (*BodyFn)(const double*, const double*, double*, double*, const DspFftSplitSpec_f64*, uint8_t*);
const BodyFn kForward[7] = {dspFftForwardSplit_f64_L0, dspFftForwardSplit_f64_L1, dspFftForwardSplit_f64_L2,
                            dspFftForwardSplit_f64_L3, dspFftForwardSplit_f64_L4, dspFftForwardSplit_f64_L5,
                            dspFftForwardSplit_f64_L6};
const BodyFn kInverse[7] = {dspFftInverseSplit_f64_L0, dspFftInverseSplit_f64_L1, dspFftInverseSplit_f64_L2,
                            dspFftInverseSplit_f64_L3, dspFftInverseSplit_f64_L4, dspFftInverseSplit_f64_L5,
                            dspFftInverseSplit_f64_L6};

// Owns one created record for the length of a block. Declared after the LevelScope, it is
// destroyed first, so the release still happens at the level that created it. Pass it by
// reference, since a copy would release the same record again.
struct Spec {
    DspFftSplitSpec_f64* p = nullptr;
    Spec(int order, int flag) { EXPECT_EQ(dspFftSplitSpecCreate_f64(&p, order, flag, 0), kDspOk); }
    ~Spec() {
        // The pointer stays null when creation failed, and the release function answers null with
        // an error.
        if (p) dspFftSplitSpecFree_f64(p);
    }
};

// In-place public transform of a copy of x.
Planes run(const Planes& x, const Spec& s, int dir, uint8_t* buffer = nullptr) {
    // Works on a copy so that one input can serve many flags, directions and levels.
    Planes y = x;
    // A negative dir selects the forward transform, matching the sign of its exponent; the other
    // value used is +1.
    const DspStatus st = dir < 0 ? dspFftForwardSplitInPlace_f64(y.re.data(), y.im.data(), s.p, buffer)
                                 : dspFftInverseSplitInPlace_f64(y.re.data(), y.im.data(), s.p, buffer);
    EXPECT_EQ(st, kDspOk);
    return y;
}

}  // namespace

// Every level, every codelet and in-cache order, both directions, every
// scale flag: normwise error within 2 u log2 N of the long double result and
// no worse than four times FFTW double's own.
TEST(FftDoubleTransforms, AccuracyAgainstFftw) {
    // Unit roundoff of a double, about 1.1e-16.
    const double u = std::ldexp(1.0, -53);
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order = 0; order <= kInCacheMax[level]; ++order) {
            const size_t n = size_t(1) << order;
            // The seed combines level and order, so each pair gets its own repeatable input.
            const Planes x = randomPlanes(n, 1000u * level + order);
            std::vector<long double> fr, fi, ir, ii;
            // The long double results are costly and unscaled, so they are computed once per order
            // and reused for every flag.
            referenceDft(x, -1, &fr, &fi);
            referenceDft(x, +1, &ir, &ii);
            for (int flag : {kDspFftScaleNone, kDspFftScaleForward, kDspFftScaleInverse, kDspFftScaleSqrt}) {
                Spec s(order, flag);
                for (int dir : {-1, +1}) {
                    const bool scaled = dir < 0 ? s.p->scaleForward : s.p->scaleInverse;
                    // The factor must not be used unless this direction scales, because an
                    // unscaled record stores 0.0.
                    const double scale = scaled ? s.p->scaleFactor : 1.0;
                    const Planes y = run(x, s, dir);
                    const auto& rr = dir < 0 ? fr : ir;
                    const auto& ri = dir < 0 ? fi : ii;
                    const double err = relativeError(y, rr, ri, scale);
                    const double peer = relativeError(fftwDouble(x, dir, scale), rr, ri, scale);
                    // At order 10 the bound is about 2.2e-15. At order 0 it is 0, so the one-point
                    // transform must be exact.
                    EXPECT_LE(err, 2 * u * order) << "level " << level << " order " << order << " flag " << flag
                                                  << " dir " << dir;
                    // The tiny addend keeps the limit above zero when FFTW's own error is 0,
                    // without allowing any visible error.
                    EXPECT_LE(err, 4 * peer + 1e-300) << "level " << level << " order " << order << " flag "
                                                      << flag << " dir " << dir << " fftw " << peer;
                }
            }
        }
    }
}

// The inverse is the forward transform with the planes exchanged, bit for
// bit; out-of-place bodies equal in-place calls and leave the source alone;
// a caller's buffer at any offset and no buffer give the same doubles.
TEST(FftDoubleTransforms, ExactIdentities) {
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order = 0; order <= kInCacheMax[level]; ++order) {
            const size_t n = size_t(1) << order;
            Planes x = randomPlanes(n, 77 + order);
            // A negative zero makes the bitwise comparisons sensitive to the sign of zero, which
            // == would ignore.
            x.re[0] = -0.0;
            // These two flags treat both directions alike. Flags 1 and 2 scale only one direction,
            // so exchanging the planes would not give equal results.
            for (int flag : {kDspFftScaleNone, kDspFftScaleSqrt}) {
                Spec s(order, flag);
                const Planes inv = run(x, s, +1);
                Planes swapped;
                swapped.re = x.im;
                swapped.im = x.re;
                const Planes fwd = run(swapped, s, -1);
                // The planes come back exchanged as well, so the real part of the inverse is
                // compared with the imaginary part of the forward result.
                EXPECT_TRUE(sameBits(inv.re, fwd.im) && sameBits(inv.im, fwd.re)) << level << " " << order;
            }
            Spec s(order, kDspFftScaleSqrt);

            uint32_t bytes = 0;
            ASSERT_EQ(dspFftSplitGetBufferSize_f64(s.p, &bytes), kDspOk);
            std::vector<uint8_t> buffer(bytes + 128);
            // Gives an address 8 bytes past a 64-byte boundary. If the start has remainder 16, it
            // moves by 48 + 8 = 56. The shift is at most 72, which the 128 spare bytes cover.
            uint8_t* misaligned = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) + 8;
            for (int dir : {-1, +1}) {
                const Planes ref = run(x, s, dir);
                // Orders that report no work size get a null pointer here too, so both calls are
                // then the same.
                const Planes withBuffer = run(x, s, dir, bytes ? misaligned : nullptr);
                EXPECT_TRUE(sameBits(ref.re, withBuffer.re) && sameBits(ref.im, withBuffer.im));
                const Planes src = x;
                Planes dst(n);
                const BodyFn body = dir < 0 ? kForward[level] : kInverse[level];
                // Calls the level's body directly with a separate destination; the source is
                // compared afterwards to show that it was only read.
                ASSERT_EQ(body(src.re.data(), src.im.data(), dst.re.data(), dst.im.data(), s.p, nullptr), kDspOk);
                EXPECT_TRUE(sameBits(ref.re, dst.re) && sameBits(ref.im, dst.im)) << level << " " << order;
                EXPECT_TRUE(sameBits(src.re, x.re) && sameBits(src.im, x.im));
            }
        }
    }
}

// Levels of one code form give the same doubles: 0 and 3 (scalar), 2 and 4
// (one code), 1 with 2 and 4 at the codelet orders 3-5 and at orders 9 and
// 12, where the pass plans coincide, 5 and 6 at orders 0-2 (shared codelets).
TEST(FftDoubleTransforms, LevelsOfOneFormAgreeBitForBit) {
    struct Pair {
        int a, b, maxOrder;
        std::vector<int> only;
    };
    // An empty list means every order up to maxOrder. Levels 1 and 2 are compared only at the
    // listed orders, so a change to one level's pass plan may require a change to that list.
    const Pair pairs[] = {{0, 3, 10, {}}, {2, 4, 16, {}}, {1, 2, 12, {3, 4, 5, 9, 12}}, {5, 6, 2, {}}};
    for (const Pair& p : pairs) {
        if (!levelSupported(p.a) || !levelSupported(p.b)) continue;
        for (int order = 0; order <= p.maxOrder; ++order) {
            if (!p.only.empty() && std::find(p.only.begin(), p.only.end(), order) == p.only.end()) continue;
            const Planes x = randomPlanes(size_t(1) << order, 5 + order);
            for (int flag : {kDspFftScaleNone, kDspFftScaleSqrt}) {
                for (int dir : {-1, +1}) {
                    // Declared outside the two blocks so that the results outlive them. Each block
                    // closes its scope before the next opens, and each level transforms with a
                    // record it created itself.
                    Planes ya, yb;
                    {
                        LevelScope scope(p.a);
                        Spec s(order, flag);
                        ya = run(x, s, dir);
                    }
                    {
                        LevelScope scope(p.b);
                        Spec s(order, flag);
                        yb = run(x, s, dir);
                    }
                    EXPECT_TRUE(sameBits(ya.re, yb.re) && sameBits(ya.im, yb.im))
                        << "levels " << p.a << "/" << p.b << " order " << order << " flag " << flag << " dir " << dir;
                }
            }
        }
    }
}

// Flag 4 round trip returns the input; flag 8 returns N times it.
TEST(FftDoubleTransforms, RoundTrips) {
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order : {0, 3, 5, 6, 9, kInCacheMax[level]}) {
            const size_t n = size_t(1) << order;
            const Planes x = randomPlanes(n, 9 + order);
            for (int flag : {kDspFftScaleSqrt, kDspFftScaleNone, kDspFftScaleForward}) {
                Spec s(order, flag);
                const Planes y = run(run(x, s, -1), s, +1);
                // Flag 4 applies 1/sqrt(N) twice and flag 1 applies 1/N once, so both return the
                // input. Without scaling, order 3 returns 8 times the input.
                const double factor = flag == kDspFftScaleNone ? double(n) : 1.0;
                double worst = 0;
                for (size_t k = 0; k < n; ++k)
                    worst = std::max({worst, std::fabs(y.re[k] - factor * x.re[k]),
                                      std::fabs(y.im[k] - factor * x.im[k])});
                // The tolerance is absolute and grows with the factor: order 9 without scaling
                // allows 512 * 1e-14 * 10, about 5.1e-11.
                EXPECT_LE(worst, factor * 1e-14 * (order + 1)) << level << " " << order << " " << flag;
            }
        }
    }
}

TEST(FftDoubleTransforms, ArgumentChecks) {
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        Spec s(6, kDspFftScaleNone);
        Planes x = randomPlanes(64, 3), copy = x;
        EXPECT_EQ(dspFftForwardSplitInPlace_f64(x.re.data(), x.im.data(), nullptr, nullptr), kDspErrNullPointer);
        EXPECT_EQ(dspFftInverseSplitInPlace_f64(nullptr, x.im.data(), s.p, nullptr), kDspErrNullPointer);
        EXPECT_EQ(dspFftForwardSplitInPlace_f64(x.re.data(), nullptr, s.p, nullptr), kDspErrNullPointer);
        // The in-place stubs cannot express a missing destination alone, so the bodies are called
        // directly for these two cases.
        EXPECT_EQ(kForward[level](x.re.data(), x.im.data(), nullptr, x.im.data(), s.p, nullptr), kDspErrNullPointer);
        EXPECT_EQ(kInverse[level](x.re.data(), x.im.data(), x.re.data(), nullptr, s.p, nullptr), kDspErrNullPointer);
        // A shallow copy on the stack that still points at the tables of s.p. Only the original is
        // released, so the copy must not outlive it.
        DspFftSplitSpec_f64 fake = *s.p;
        fake.tag = kDspFftTagSplitReady;  // a record of the single-precision FFT
        EXPECT_EQ(dspFftForwardSplitInPlace_f64(x.re.data(), x.im.data(), &fake, nullptr), kDspErrTagMismatch);
        // One comparison at the end covers all the refused calls: none of them may have written to
        // the planes.
        EXPECT_TRUE(sameBits(x.re, copy.re) && sameBits(x.im, copy.im));
    }
}

// Codelet values that the constants fix exactly, at every level.
TEST(FftDoubleTransforms, CodeletExactValues) {
    // Stops before levels 5 and 6, so the digits below bind only levels 0 to 4.
    for (int level = 0; level < 5; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        // Levels 0 and 3 share the scalar codelets, which differ from the paired ones in one
        // rounding and in when they scale.
        const bool scalar = level == 0 || level == 3;
        {
            Spec s(5, kDspFftScaleNone);
            Planes x(32);
            // An impulse at index 1 makes bin k equal to exp(-2 pi i k / 32), so the output shows
            // the codelet's constants directly. Bin 4 is an eighth of a turn, with both parts
            // about 0.7071 in size.
            x.re[1] = 1.0;
            const Planes f = run(x, s, -1);
            EXPECT_EQ(f.re[1], 0.9807852804032304);
            EXPECT_EQ(f.im[1], -0.19509032201612825);
            EXPECT_EQ(f.re[4], 0.7071067811865476);
            EXPECT_EQ(f.im[4], -0.7071067811865476);
            // Mathematically the same magnitude as the imaginary part of bin 1, yet the last
            // digits differ because the bins are computed by different steps. The comparison is
            // exact, so the two literals must not be unified.
            EXPECT_EQ(f.re[7], 0.19509032201612836);
            EXPECT_EQ(f.im[7], -0.9807852804032304);
            const Planes b = run(x, s, +1);
            EXPECT_EQ(b.re[1], 0.9807852804032304);
            // The inverse has the opposite exponent sign, so bin 1 keeps its real part and flips
            // its imaginary part.
            EXPECT_EQ(b.im[1], 0.19509032201612825);
            EXPECT_EQ(b.re[2], 0.9238795325112867);
            EXPECT_EQ(b.im[2], 0.3826834323650898);
            EXPECT_EQ(b.re[3], 0.8314696123025452);
            EXPECT_EQ(b.im[3], 0.5555702330196022);
            EXPECT_EQ(b.re[8], 0.0);
            // Bin 8 is a quarter turn, which must come out as exactly 0 and 1 with no rounding
            // residue.
            EXPECT_EQ(b.im[8], 1.0);

            Planes c(32);
            // 0.375 is 3/8, so the partial sums are exact: bin 0 is 32 * 0.375 = 12, and the other
            // bins cancel to a true zero of either sign.
            for (auto& v : c.re) v = 0.375;
            const Planes fc = run(c, s, -1);
            EXPECT_EQ(fc.re[0], 12.0);
            for (size_t k = 1; k < 32; ++k) EXPECT_TRUE(fc.re[k] == 0 && fc.im[k] == 0) << k;

            Planes ramp(32);
            // The sum of 0 to 31 is 496. The other bins have real part -N/2 = -16, and the
            // imaginary part of bin 5 is -16 / tan(5 pi / 32), about -29.93.
            for (int j = 0; j < 32; ++j) ramp.re[j] = j;
            const Planes r = run(ramp, s, +1);
            EXPECT_EQ(r.re[0], 496.0);
            EXPECT_EQ(r.re[5], -16.0);
            EXPECT_EQ(r.im[5], scalar ? -29.933894588630224 : -29.933894588630228) << "level " << level;
        }
        {
            // The scalar codelets scale after the first step, the paired ones
            // only at the end, where the unscaled sum has overflowed.
            Spec s(5, kDspFftScaleForward);
            Planes big(32);
            // The plain sum is 3.2e308, above the largest double of about 1.8e308, although the
            // scaled result 1e307 is representable. Early scaling therefore decides whether the
            // result is finite.
            for (auto& v : big.re) v = 1e307;
            const Planes y = run(big, s, -1);
            if (scalar)
                EXPECT_NEAR(y.re[0], 1e307, 1e292);
            else
                EXPECT_EQ(y.re[0], std::numeric_limits<double>::infinity());
        }
    }
    // The 1-point transform copies bit patterns, signalling NaN and -0.0 included.
    Spec s(0, kDspFftScaleNone);
    Planes x(1);
    x.re[0] = std::numeric_limits<double>::signaling_NaN();
    x.im[0] = -0.0;
    const Planes y = run(x, s, -1);
    // Bits are compared because a NaN is unequal to itself, and because any arithmetic on a
    // signalling NaN would turn it into a quiet one.
    EXPECT_TRUE(sameBits(x.re, y.re) && sameBits(x.im, y.im));
}
