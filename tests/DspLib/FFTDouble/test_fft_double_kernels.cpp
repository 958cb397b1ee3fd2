// Kernels reached from the large-order drivers (leaf kernels, the level-0
// column kernel) and the scaling and zero passes, against FFTW and a plain
// element loop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;

namespace {

// One signature for every level's in-place scaling function, taking factor, data and length, so a
// single loop can drive them all.
typedef DspStatus (*ScaleFn)(double, double*, int32_t);
// Indexed directly by the level number, so entry order matters and the array needs at least
// kDspLevelCount entries.
const ScaleFn kScale[7] = {dspMulConstInPlace_f64_L0, dspMulConstInPlace_f64_L1, dspMulConstInPlace_f64_L2,
                           dspMulConstInPlace_f64_L3, dspMulConstInPlace_f64_L4, dspMulConstInPlace_f64_L5,
                           dspMulConstInPlace_f64_L6};

// 64-byte aligned storage of doubles.
struct Aligned {
    // Owns the memory. The 8 extra doubles cover the skip of at most 7 made in the constructor, so
    // n doubles always remain from p onwards.
    std::vector<double> raw;
    // Points into raw, so a copied Aligned would still refer to the source object's storage. Keep
    // instances local and pass p.
    double* p;
    explicit Aligned(size_t n) : raw(n + 8) {
        // Counts the doubles up to the next 64-byte boundary. An address 16 bytes past a boundary
        // gives 16 / 8 = 2, so 8 - 2 = 6 doubles (48 bytes) are skipped. The outer % 8 turns a
        // skip of 8 into 0 when the storage is already aligned.
        p = raw.data() + (8 - (reinterpret_cast<uintptr_t>(raw.data()) / 8) % 8) % 8;
    }
};

}  // namespace

TEST(FftDoubleScaling, FactorsAndAlignmentsPerLevel) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        const ScaleFn f = kScale[level];
        // The factors 1.0, 0.0 and -0.0 have their own expected results below. NaN compares
        // unequal to all of them and so takes the plain product.
        for (double factor : {0.3, -1.0, 1.0, 0.0, -0.0, nan}) {
            for (int length = 1; length <= 40; ++length) {
                // Shifting the start by one double at a time reaches both positions relative to a
                // 16-byte boundary. Lengths up to 40 combine these with many remainders after
                // whole vector blocks.
                for (int offset = 0; offset < 3; ++offset) {
                    // The four extra elements leave at least one guard value of 7.0 on each side.
                    // At offset 2 the data starts at index 3 and the trailing guard is the last
                    // element, length + 3.
                    std::vector<double> buf(length + 4, 7.0);
                    double* data = buf.data() + 1 + offset;
                    // Special values land where i % 5 is 3: i = 3 and 13 get NaN, i = 8 and 18 get
                    // minus infinity. The rest are ordinary finite numbers of both signs.
                    for (int i = 0; i < length; ++i) data[i] = i % 5 == 3 ? (i % 2 ? nan : -inf) : 0.37 * i - 2;
                    // A positive zero must become -0.0 under the factor -1.0, which the bitwise
                    // comparison below can see.
                    data[0] = 0.0;
                    const std::vector<double> before(data, data + length);
                    ASSERT_EQ(f(factor, data, length), kDspOk);
                    for (int i = 0; i < length; ++i) {
                        double expect = before[i] * factor;
                        if (factor == 1.0) expect = before[i];
                        // A zero factor means a fill with +0.0, not a multiplication: NaN and
                        // infinity are cleared too. Since -0.0 == 0.0 holds, the factor -0.0 also
                        // expects +0.0.
                        if (factor == 0.0) expect = 0.0;
                        // Compares bytes because == would reject equal NaNs and accept a zero of
                        // the wrong sign.
                        EXPECT_EQ(std::memcmp(&expect, &data[i], 8), 0)
                            << "level " << level << " factor " << factor << " length " << length << " i " << i;
                    }
                    EXPECT_EQ(buf[offset], 7.0);
                    EXPECT_EQ(buf[1 + offset + length], 7.0);
                }
            }
        }
        // A long plane (the streaming form of the kernels) off a 16-byte boundary.
        std::vector<double> longPlane(600003);
        for (size_t i = 0; i < longPlane.size(); ++i) longPlane[i] = double(i) * 0.1 - 7;
        std::vector<double> expect = longPlane;
        // The first and last elements keep their old values, so the whole-vector comparison also
        // catches writes outside the 600001 scaled elements.
        for (size_t i = 1; i + 1 < expect.size(); ++i) expect[i] *= 0.3;
        ASSERT_EQ(f(0.3, longPlane.data() + 1, int32_t(longPlane.size() - 2)), kDspOk);
        EXPECT_TRUE(sameBits(longPlane, expect)) << "level " << level;
        double d = 1;
        EXPECT_EQ(f(2.0, nullptr, 4), kDspErrNullPointer);
        // An empty length is an error here, not a successful no-op.
        EXPECT_EQ(f(2.0, &d, 0), kDspErrBadLength);
        EXPECT_EQ(f(2.0, &d, -1), kDspErrBadLength);
        // The rejected calls must leave the data untouched.
        EXPECT_EQ(d, 1.0);
    }
}

TEST(FftDoubleScaling, ZeroFills) {
    typedef DspStatus (*ZeroFn)(double*, int32_t);
    // The zero of levels 5 and 6 is the DSP core's, tested with the core.
    for (ZeroFn zero : {dspZero_f64_L2}) {
        std::vector<double> v(5, 3.0);
        EXPECT_EQ(zero(nullptr, 3), kDspErrNullPointer);
        // With both arguments bad, the null pointer is reported ahead of the length.
        EXPECT_EQ(zero(nullptr, 0), kDspErrNullPointer);
        EXPECT_EQ(zero(v.data(), 0), kDspErrBadLength);
        EXPECT_EQ(zero(v.data() + 1, 3), kDspOk);
        EXPECT_EQ(v, (std::vector<double>{3.0, 0.0, 0.0, 0.0, 3.0}));
        // The vector comparison above treats -0.0 as equal to 0.0, so the sign needs its own
        // check.
        EXPECT_FALSE(std::signbit(v[1]));
    }
}

// Leaf kernels: a bit-reversed row in, its DFT in natural order out, in place,
// for every leaf size of the level; rows off a 16-byte boundary give the same
// doubles.
TEST(FftDoubleLeaf, EveryLeafSizeAgainstFftw) {
    typedef void (*LeafFn)(double*, double*, int64_t, const double*, double*);
    typedef uint8_t* (*TwFn)(int32_t, const double*, uint32_t, void*);
    struct Level {
        int level, maxOrder;
        LeafFn fwd, inv;
        TwFn tw;
    };
    // Level 4 has its own leaf kernels but reads the twiddle layout built by the level-2 builder.
    const Level levels[] = {
        {1, 14, dspFftSplitLeafForward_f64_L1, dspFftSplitLeafInverse_f64_L1, dspFftBuildTwiddles_f64_L1},
        {2, 16, dspFftSplitLeafForward_f64_L2, dspFftSplitLeafInverse_f64_L2, dspFftBuildTwiddles_f64_L2},
        {4, 16, dspFftSplitLeafForward_f64_L4, dspFftSplitLeafInverse_f64_L4, dspFftBuildTwiddles_f64_L2},
    };
    // Unit roundoff of a double. The bound 2 * u * m grows with the order: at m = 11 it is 22u,
    // about 2.4e-15.
    const double u = std::ldexp(1.0, -53);
    for (const Level& lv : levels) {
        if (!levelSupported(lv.level)) continue;
        for (int m = 11; m <= lv.maxOrder; ++m) {
            const size_t n = size_t(1) << m;
            Aligned sine(n / 4 + 16), tw(2 * n + 16), work(2 * n + 8);
            // The sine table is built for order m itself, and that same order must be passed to
            // the twiddle builder as its third argument.
            dspFftBuildSineTable_f64_L1(m, sine.p);
            lv.tw(m, sine.p, uint32_t(m), tw.p);
            const Planes x = randomPlanes(n, 300 + m);
            for (int dir : {-1, +1}) {
                std::vector<long double> rr, ri;
                referenceDft(x, dir, &rr, &ri);
                Planes y;
                y.re = bitReversed(x.re);
                y.im = bitReversed(x.im);
                (dir < 0 ? lv.fwd : lv.inv)(y.re.data(), y.im.data(), int64_t(n), tw.p, work.p);
                const double err = relativeError(y, rr, ri, 1.0L);
                // FFTW's double result is measured against the same long double reference, giving
                // a second bound that follows the actual input rather than a fixed formula.
                const double peer = relativeError(fftwDouble(x, dir, 1.0), rr, ri, 1.0L);
                EXPECT_LE(err, 2 * u * m) << "level " << lv.level << " order " << m << " dir " << dir;
                EXPECT_LE(err, 4 * peer) << "level " << lv.level << " order " << m << " dir " << dir;

                // The spare element lets the rows start 8 bytes later than the vector's own
                // storage.
                std::vector<double> re(n + 1), im(n + 1);
                // The reversed input is made again because the first call overwrote y with its
                // output.
                const std::vector<double> br = bitReversed(x.re), bi = bitReversed(x.im);
                std::copy(br.begin(), br.end(), re.begin() + 1);
                std::copy(bi.begin(), bi.end(), im.begin() + 1);
                (dir < 0 ? lv.fwd : lv.inv)(re.data() + 1, im.data() + 1, int64_t(n), tw.p, work.p);
                // Alignment may change the instructions used but not the rounding, so this is an
                // exact comparison without tolerance.
                EXPECT_EQ(std::memcmp(re.data() + 1, y.re.data(), n * 8), 0);
                EXPECT_EQ(std::memcmp(im.data() + 1, y.im.data(), n * 8), 0);
            }
        }
    }
}

// Level-0 column kernel (inverse, interleaved): bit-reversed values in,
// their inverse DFT out; an impulse gives exact ones.
TEST(FftDoubleColumnKernel, InverseAgainstFftw) {
    const double u = std::ldexp(1.0, -53);
    for (int m = 4; m <= 9; ++m) {
        const size_t n = size_t(1) << m;
        Aligned tw(12 * n + 64);
        // The ready-made table has order 10 and serves all the smaller orders here, so 10 is
        // passed as the table's order and m as the transform's.
        dspFftBuildTwiddles_f64_L0(m, kDspFftSineTable1024_f64, 10, tw.p);
        const Planes x = randomPlanes(n, 40 + m);
        std::vector<long double> rr, ri;
        referenceDft(x, +1, &rr, &ri);
        const std::vector<double> br = bitReversed(x.re), bi = bitReversed(x.im);
        std::vector<double> data(2 * n);
        // The kernel takes one array of re, im pairs, so value k occupies elements 2k and 2k + 1.
        for (size_t k = 0; k < n; ++k) {
            data[2 * k] = br[k];
            data[2 * k + 1] = bi[k];
        }
        dspFftSplitLargeKernelInverse_f64_L0(data.data(), int32_t(n), tw.p);
        Planes y(n);
        for (size_t k = 0; k < n; ++k) {
            y.re[k] = data[2 * k];
            y.im[k] = data[2 * k + 1];
        }
        const double err = relativeError(y, rr, ri, 1.0L);
        EXPECT_LE(err, 2 * u * m) << "order " << m;
        EXPECT_LE(err, 4 * relativeError(fftwDouble(x, +1, 1.0), rr, ri, 1.0L)) << "order " << m;

        std::vector<double> impulse(2 * n, 0.0);
        // Index 0 is its own bit reversal, so the impulse needs no reordering. Each output is the
        // sum of this 1 and zeros, hence exactly 1 with no 1/n scaling.
        impulse[0] = 1.0;
        dspFftSplitLargeKernelInverse_f64_L0(impulse.data(), int32_t(n), tw.p);
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(impulse[2 * k], 1.0);
            EXPECT_EQ(impulse[2 * k + 1], 0.0);
        }
    }
}

// The in-place kernels of levels 0 and 3 beyond the orders the bodies pass:
// 4 and 8 points, and 2^13 and 2^14 with their extra radix-2 stages.
TEST(FftDoubleInCache, ScalarKernelAllLengths) {
    const double u = std::ldexp(1.0, -53);
    for (int m : {2, 3, 11, 13, 14}) {
        const size_t n = size_t(1) << m;
        Aligned sine(n / 4 + 16), tw(12 * n + 64);
        const double* table = kDspFftSineTable1024_f64;
        uint32_t order = 10;
        // Orders above 10 exceed the ready-made table, so they build their own. The table pointer
        // and its order must change together.
        if (m > 10) {
            dspFftBuildSineTable_f64_L0(m, sine.p);
            table = sine.p;
            order = uint32_t(m);
        }
        dspFftBuildTwiddles_f64_L0(m, table, order, tw.p);
        const Planes x = randomPlanes(n, 60 + m);
        for (int dir : {-1, +1}) {
            std::vector<long double> rr, ri;
            referenceDft(x, dir, &rr, &ri);
            Planes a;
            a.re = bitReversed(x.re);
            a.im = bitReversed(x.im);
            // Copied before the transform, since the kernels overwrite their input and both must
            // start from the same values.
            Planes b = a;
            (dir < 0 ? dspFftSplitKernelForward_f64_L0 : dspFftSplitKernelInverse_f64_L0)(a.re.data(), a.im.data(),
                                                                                        int32_t(n), tw.p);
            // Both kernels read the same level-0 twiddles. Without level 3 support, b takes the
            // finished result of a and the bit comparison below holds trivially.
            if (levelSupported(3))
                (dir < 0 ? dspFftSplitKernelForward_f64_L3 : dspFftSplitKernelInverse_f64_L3)(
                    b.re.data(), b.im.data(), int32_t(n), tw.p);
            else
                b = a;
            // Only a is measured against the reference; b inherits the bound through bit equality.
            EXPECT_LE(relativeError(a, rr, ri, 1.0L), 2 * u * m) << m;
            EXPECT_TRUE(sameBits(a.re, b.re) && sameBits(a.im, b.im)) << m;
        }
    }
}

// The out-of-place kernels of levels 1, 2 and 4 at the point counts below
// the bodies' orders: the direct 8-point path, 16 and 32 points.
TEST(FftDoubleInCache, PairedKernelSmallCounts) {
    // Unlike the in-place kernels, these take const input in natural order with a bit-reversal
    // table, so x serves both directions without a copy.
    typedef void (*KernelFn)(const double*, const double*, double*, double*, int32_t, const double*,
                             const int32_t*, double*);
    typedef uint8_t* (*TwFn)(int32_t, const double*, uint32_t, void*);
    struct Level {
        int level;
        KernelFn fwd, inv;
        TwFn tw;
    };
    const Level levels[] = {
        {1, dspFftSplitKernelForward_f64_L1, dspFftSplitKernelInverse_f64_L1, dspFftBuildTwiddles_f64_L1},
        {2, dspFftSplitKernelForward_f64_L2, dspFftSplitKernelInverse_f64_L2, dspFftBuildTwiddles_f64_L2},
        {4, dspFftSplitKernelForward_f64_L4, dspFftSplitKernelInverse_f64_L4, dspFftBuildTwiddles_f64_L2},
    };
    const double u = std::ldexp(1.0, -53);
    for (const Level& lv : levels) {
        if (!levelSupported(lv.level)) continue;
        for (int m = 3; m <= 5; ++m) {
            const size_t n = size_t(1) << m;
            Aligned tw(2 * n + 16), work(2 * n + 8);
            std::vector<int32_t> table(n / 4 + 16);
            // The kernel does its own reordering through this table, which must be built for the
            // same order m as the twiddles.
            dspFftBuildBitRevTable_L1(m, table.data());
            lv.tw(m, kDspFftSineTable1024_f64, 10, tw.p);
            const Planes x = randomPlanes(n, 90 + m);
            for (int dir : {-1, +1}) {
                std::vector<long double> rr, ri;
                referenceDft(x, dir, &rr, &ri);
                Planes y(n);
                (dir < 0 ? lv.fwd : lv.inv)(x.re.data(), x.im.data(), y.re.data(), y.im.data(), int32_t(n), tw.p,
                                            table.data(), work.p);
                EXPECT_LE(relativeError(y, rr, ri, 1.0L), 2 * u * m) << "level " << lv.level << " order " << m;
            }
        }
    }
}
