// The double-precision kernels on interleaved points and the eight-column
// kernels, called directly with the tables of their level's builders:
// against FFTW's interleaved plans in long double (2 * 2^-53 * log2 N and at
// most four times FFTW double's own error), and their identities bit for
// bit: in place, off alignment, whatever the work area holds, tables and
// work areas ending at an inaccessible page.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTDouble/DspFftInterleaved.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/FftTestSupport.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;
using ffttest::GuardedBuffer;

namespace {

// Builder of a twiddle table: order, sine table, the order again as an unsigned value,
// destination. The tests ignore the returned pointer and size the destination themselves.
typedef uint8_t* (*TwFn)(int32_t, const double*, uint32_t, void*);

// The constructor takes a count of doubles, then an offset in doubles from the aligned start, then
// a fill value. An offset of 1 is 8 bytes and an offset of 2 is 16 bytes.
typedef ffttest::AlignedArray<double> Doubles;

// Fill for work areas and for output that must stay untouched. Arithmetic on a NaN gives a NaN, so
// a kernel that used work-area contents it had not written first would show it in its result.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares bit patterns, not values: +0.0 and -0.0 differ, while a NaN equals its own copy, which
// the checks on NaN-filled work areas rely on. The count n is in doubles, so a run of N points
// needs 2N.
bool same(const double* a, const double* b, size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

// Draws from randomPlanes, so the same n and seed give the points that the split tests would see,
// here with the real part of point k at 2k and the imaginary part at 2k + 1.
std::vector<double> randomPoints(size_t n, uint32_t seed) {
    const Planes p = randomPlanes(n, seed);
    std::vector<double> z(2 * n);
    for (size_t k = 0; k < n; ++k) {
        z[2 * k] = p.re[k];
        z[2 * k + 1] = p.im[k];
    }
    return z;
}

// FFTW's interleaved transform in long double and in double; dir -1 forward.
std::vector<long double> referenceInterleaved(const std::vector<double>& z, int dir) {
    // z holds two doubles per point, so the length FFTW gets is half the vector's size.
    const int n = static_cast<int>(z.size() / 2);
    // Widening from double to long double is exact, so the reference starts from the very points
    // the kernel gets. The casts below rely on fftwl_complex having the layout of two long
    // doubles, and dir goes straight in as FFTW's sign, -1 or +1. FFTW_ESTIMATE leaves the arrays
    // alone while planning, which is why the input may be filled before the plan is made; another
    // planning flag would need it filled afterwards.
    std::vector<long double> in(z.begin(), z.end()), out(z.size());
    fftwl_plan plan = fftwl_plan_dft_1d(n, reinterpret_cast<fftwl_complex*>(in.data()),
                                        reinterpret_cast<fftwl_complex*>(out.data()), dir, FFTW_ESTIMATE);
    fftwl_execute(plan);
    fftwl_destroy_plan(plan);
    return out;
}
std::vector<double> fftwInterleavedDouble(const std::vector<double>& z, int dir) {
    const int n = static_cast<int>(z.size() / 2);
    // A copy, because FFTW takes a pointer to non-const input.
    std::vector<double> in(z), out(z.size());
    fftw_plan plan = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(in.data()),
                                      reinterpret_cast<fftw_complex*>(out.data()), dir, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

// Root of the summed squared differences over the summed squares of the reference, over real and
// imaginary parts alike. y must hold ref.size() doubles, and the reference must not be all zero or
// the quotient is 0/0. The difference is formed in long double, so the subtraction adds no double
// rounding of its own.
double relError(const double* y, const std::vector<long double>& ref) {
    long double num = 0, den = 0;
    for (size_t k = 0; k < ref.size(); ++k) {
        const long double d = y[k] - ref[k];
        num += d * d;
        den += ref[k] * ref[k];
    }
    return static_cast<double>(std::sqrt(num / den));
}

// y (interleaved) against the long-double reference of x and FFTW double.
void expectAccurate(const double* y, const std::vector<double>& x, int dir, int order) {
    const std::vector<long double> ref = referenceInterleaved(x, dir);
    const std::vector<double> peer = fftwInterleavedDouble(x, dir);
    const double err = relError(y, ref), peerErr = relError(peer.data(), ref);
    // The bound grows with log2 N: at order 10 it is 20 * 2^-53, about 2.2e-15.
    EXPECT_LE(err, 2 * std::ldexp(1.0, -53) * order);
    // FFTW's own error can be close to zero at small sizes, so it is raised to at least 2^-53; the
    // limit is thus never tighter than 4 * 2^-53, about 4.4e-16.
    EXPECT_LE(err, 4 * std::max(peerErr, std::ldexp(1.0, -53)));
}

// Interleaved points x[rev(p)] at p.
std::vector<double> bitReversedPoints(const std::vector<double>& z) {
    // The points are parted into planes so that the shared bitReversed helper can permute each
    // plane, then joined again. With 8 points, index 3 (binary 011) receives point 6 (binary 110).
    Planes p(z.size() / 2);
    for (size_t k = 0; k < p.re.size(); ++k) {
        p.re[k] = z[2 * k];
        p.im[k] = z[2 * k + 1];
    }
    const std::vector<double> re = bitReversed(p.re), im = bitReversed(p.im);
    std::vector<double> y(z.size());
    for (size_t k = 0; k < re.size(); ++k) {
        y[2 * k] = re[k];
        y[2 * k + 1] = im[k];
    }
    return y;
}

// Interleaved points as the work layout: Re(2p), Re(2p+1), Im(2p), Im(2p+1).
std::vector<double> toPairLayout(const double* z, size_t n) {
    // n must be even, since each step moves two points. For p = 2 the doubles 4 to 7 become z[4],
    // z[6], z[5], z[7]: both real parts first, then both imaginary parts.
    std::vector<double> w(2 * n);
    for (size_t p = 0; p < n; p += 2) {
        w[2 * p] = z[2 * p];
        w[2 * p + 1] = z[2 * p + 2];
        w[2 * p + 2] = z[2 * p + 1];
        w[2 * p + 3] = z[2 * p + 3];
    }
    return w;
}

// The tables of one level and order, as the level's builders write them.
struct Tables {
    // Room for 2N + 64 doubles, more than the 16 (N - r1) bytes the kernels read. The guarded
    // checks copy out just the part a kernel may touch, so the slack here can't hide an overrun
    // there.
    Doubles tw;
    std::vector<int32_t> bitRev;
    Tables(int level, int order, TwFn build)
        : tw(2 * (size_t(1) << order) + 64), bitRev((size_t(1) << order) / 4 + 16) {
        const size_t n = size_t(1) << order;
        // Scratch for the builder; it is gone when the constructor returns, and only tw and bitRev
        // stay for the kernels.
        std::vector<double> sine(n / 4 + 64);
        // The level 1 sine builder serves every level; the levels part ways in the twiddle builder
        // passed in and in the choice of reversal table below.
        dspFftBuildSineTable_f64_L1(order, sine.data());
        build(order, sine.data(), uint32_t(order), tw.p());
        // Level 6 has its own reversal table, while the other levels tested here (1, 2, 4 and 5)
        // share the one of level 1. A kernel run with the wrong table would read its points in the
        // wrong order.
        if (level == 6)
            dspFftBuildBitRevTable_L6(order, bitRev.data());
        else
            dspFftBuildBitRevTable_L1(order, bitRev.data());
    }
};

// A copy of `bytes` bytes of `from` whose last byte lies before a guard page.
class Guarded {
public:
    // The data ends at the guard page, so its start is only as aligned as the byte count allows.
    // The 16N bytes of N = 16 points start on a 256-byte multiple, but a 20-byte reversal table
    // starts merely 4-byte aligned. Pass null for a work area, whose contents don't matter.
    Guarded(const void* from, size_t bytes) : mBuffer(bytes) {
        if (from) std::memcpy(mBuffer.begin(), from, bytes);
    }
    // Gives a writable pointer even from a const object, because the kernels transform guarded
    // data in place.
    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(mBuffer.begin());
    }

private:
    GuardedBuffer mBuffer;
};

// ---------------------------------------------------------------------------
// Levels 1, 2 and 4: whole-transform and block kernels.

typedef void (*WholeFn)(const double*, double*, int64_t, const double*, const int32_t*, double*);
// Arguments: points in bit-reversed order, transformed in place; their number; twiddles; work
// area; and the output flag, 1 for interleaved points and 0 for the work layout.
typedef void (*BlockFn)(double*, int64_t, const double*, double*, int32_t);

// Kernels of one level. Index 0 is forward and 1 inverse, matching the loop variable inv in the
// tests, where inv also picks the sign handed to FFTW.
struct PairedSet {
    int level;
    WholeFn whole[2];
    BlockFn block[2];
    TwFn twiddles;
};
// Level 4 takes its twiddles from the level 2 builder, so its tables have the same size and pass
// order as those of level 2.
const PairedSet kPairedSets[] = {
    {1, {dspFftRadix8Forward_c64_L1, dspFftRadix8Inverse_c64_L1},
     {dspFftRadix8ForwardBlock_c64_L1, dspFftRadix8InverseBlock_c64_L1}, dspFftBuildTwiddles_f64_L1},
    {2, {dspFftRadix8Forward_c64_L2, dspFftRadix8Inverse_c64_L2},
     {dspFftRadix8ForwardBlock_c64_L2, dspFftRadix8InverseBlock_c64_L2}, dspFftBuildTwiddles_f64_L2},
    {4, {dspFftRadix8Forward_c64_L4, dspFftRadix8Inverse_c64_L4},
     {dspFftRadix8ForwardBlock_c64_L4, dspFftRadix8InverseBlock_c64_L4}, dspFftBuildTwiddles_f64_L2},
};

// The radix of the first pass at a level: the stage tables take 16 (N - r1) bytes.
int64_t firstRadix(int level, int64_t n) {
    // A radix-r pass over blocks of S points needs (r - 1) S complex twiddles, and the first pass
    // needs none, so the sum telescopes to N - r1. For 64 points at level 1 the passes 4, 4, 4
    // need 3 * 4 + 3 * 16 = 60 = 64 - 4 twiddles, or 960 bytes. A wrong radix here would place the
    // guard page wrongly and either fault a correct kernel or miss an overrun.
    if (level == 1) return (n == 16 || n == 64) ? 4 : 8;
    return (n == 16 || n == 32 || n == 128 || n == 256 || n == 1024) ? 4 : 8;
}

// For each size and direction the first result, out of place and aligned, is judged against FFTW
// with a tolerance. It then serves as the reference for the other call forms, which must match it
// bit for bit.
TEST(FftInterleavedPaired, WholeKernelsAgainstFftwAndTheirIdentities) {
    for (const PairedSet& set : kPairedSets) {
        if (!levelSupported(set.level)) continue;
        for (int order = 3; order <= 16; ++order) {
            const int64_t n = int64_t(1) << order;
            // Doubles, not points: d * 8 is the byte count of a whole transform.
            const size_t d = size_t(2 * n);
            const Tables t(set.level, order, set.twiddles);
            const std::vector<double> x = randomPoints(size_t(n), 40u * order + set.level);
            for (int inv = 0; inv < 2; ++inv) {
                SCOPED_TRACE("level " + std::to_string(set.level) + " order " + std::to_string(order) +
                             (inv ? " inverse" : " forward"));
                const WholeFn fn = set.whole[inv];
                // Eight points take the direct path: no table and no work area.
                const double* tw = order == 3 ? nullptr : t.tw.p();
                const int32_t* rev = order == 3 ? nullptr : t.bitRev.data();
                Doubles src(d), dst(d), work(d, 0, kNaN);
                std::memcpy(src.p(), x.data(), d * 8);
                // Taken before the call so that a single write to the work area shows up, even one
                // that stores another NaN pattern.
                const std::vector<double> workBefore = work.copy();
                fn(src.p(), dst.p(), n, tw, rev, order == 3 ? nullptr : work.p());
                expectAccurate(dst.p(), x, inv ? +1 : -1, order);
                EXPECT_TRUE(same(src.p(), x.data(), d)) << "source changed";
                EXPECT_TRUE(same(work.p(), workBefore.data(), d)) << "aligned destination used the work area";

                // In place with a work area of NaNs or zeros, and source and
                // destination 8 bytes off 16: the same bits.
                for (double fill : {kNaN, 0.0}) {
                    // Two different fills: a result that depended on what the work area held
                    // before the call could not match dst for both.
                    Doubles in(d), w(d, 0, fill);
                    std::memcpy(in.p(), x.data(), d * 8);
                    fn(in.p(), in.p(), n, tw, rev, order == 3 ? nullptr : w.p());
                    EXPECT_TRUE(same(in.p(), dst.p(), d)) << "in place, work filled with " << fill;
                }
                // An offset of one double moves both arrays 8 bytes. The work area is passed as
                // well, and the result must not change with the path the kernel takes.
                Doubles offSrc(d, 1), offDst(d, 1);
                std::memcpy(offSrc.p(), x.data(), d * 8);
                fn(offSrc.p(), offDst.p(), n, tw, rev, order == 3 ? nullptr : work.p());
                EXPECT_TRUE(same(offDst.p(), dst.p(), d)) << "8 bytes off 16";

                // Tables, work area and data ending at guard pages: the kernel
                // reads 16 (N - r1) twiddle bytes and N/4 + 1 table entries.
                if (order > 3) {
                    // At level 1 with N = 16 this is 16 * (16 - 4) = 192 bytes, so reading a
                    // thirteenth complex twiddle would fault.
                    const Guarded gt(t.tw.p(), size_t(16 * (n - firstRadix(set.level, n))));
                    // The reversal table is cut to N/4 + 1 entries, 5 entries or 20 bytes for N =
                    // 16. The data buffer starts with x and is both source and destination, so
                    // reads and writes past its end are caught together.
                    const Guarded gr(t.bitRev.data(), size_t(n / 4 + 1) * 4), gw(nullptr, d * 8), gd(x.data(), d * 8);
                    fn(gd.as<double>(), gd.as<double>(), n, gt.as<double>(), gr.as<int32_t>(), gw.as<double>());
                    EXPECT_TRUE(same(gd.as<double>(), dst.p(), d)) << "guarded";
                }
            }
        }
    }
}

// The block kernels don't reorder: the test hands them points already in bit-reversed order and
// expects the spectrum in natural order. That makes them comparable bit for bit with the whole
// kernels, which start from x itself.
TEST(FftInterleavedPaired, BlockKernelsOnBitReversedPoints) {
    for (const PairedSet& set : kPairedSets) {
        if (!levelSupported(set.level)) continue;
        // Level 1 takes 64 points through its pass rule (4, 4, 4) as well.
        for (int order = 4; order <= 16; ++order) {
            const int64_t n = int64_t(1) << order;
            const size_t d = size_t(2 * n);
            const Tables t(set.level, order, set.twiddles);
            const std::vector<double> x = randomPoints(size_t(n), 90u * order + set.level);
            const std::vector<double> y = bitReversedPoints(x);
            for (int inv = 0; inv < 2; ++inv) {
                SCOPED_TRACE("level " + std::to_string(set.level) + " order " + std::to_string(order) +
                             (inv ? " inverse" : " forward"));
                const BlockFn fn = set.block[inv];
                Doubles data(d), work(d, 0, kNaN);
                std::memcpy(data.p(), y.data(), d * 8);
                const std::vector<double> workBefore = work.copy();
                fn(data.p(), n, t.tw.p(), work.p(), 1);
                expectAccurate(data.p(), x, inv ? +1 : -1, order);
                EXPECT_TRUE(same(work.p(), workBefore.data(), d)) << "aligned data used the work area";
                Doubles whole(d);
                // The whole kernel gets x in its original order and does the reordering through
                // the table; from there on both must do the same arithmetic.
                set.whole[inv](x.data(), whole.p(), n, t.tw.p(), t.bitRev.data(), work.p());
                EXPECT_TRUE(same(data.p(), whole.p(), d)) << "block differs from the whole kernel";

                // Output flag 0: the work layout of the same values; data 8
                // bytes off 16 through the work area: the same bits.
                const std::vector<double> pairs = toPairLayout(data.p(), size_t(n));
                for (int flag : {0, 1}) {
                    for (size_t offset : {size_t(0), size_t(1)}) {
                        // Fresh data and a fresh NaN work area for each combination, since the
                        // call overwrites its input and may write the work area.
                        Doubles in(d, offset), w(d, 0, kNaN);
                        std::memcpy(in.p(), y.data(), d * 8);
                        fn(in.p(), n, t.tw.p(), w.p(), flag);
                        EXPECT_TRUE(same(in.p(), flag == 1 ? data.p() : pairs.data(), d))
                            << "flag " << flag << " offset " << offset;
                    }
                }
                const Guarded gt(t.tw.p(), size_t(16 * (n - firstRadix(set.level, n)))), gd(y.data(), d * 8),
                    gw(nullptr, d * 8);
                // Guarded data is 16N bytes ending at a page, hence aligned; this call checks the
                // bounds of the data and the twiddles.
                fn(gd.as<double>() + 0, n, gt.as<double>(), gw.as<double>(), 1);
                EXPECT_TRUE(same(gd.as<double>(), data.p(), d)) << "guarded";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Levels 2 and 4: column pairs and the combine pass.

typedef void (*PairFn)(const double*, double*, int64_t, const double*, const int32_t*, double*);
// The split form takes separate real and imaginary planes and has no work area argument.
typedef void (*PairSplitFn)(const double*, const double*, double*, int64_t, const double*, const int32_t*);
// Arguments: eight blocks of points, destination, span (points per block), count of offsets to
// process in each block, twiddles of that one pass.
typedef void (*CombineFn)(const double*, double*, int64_t, int64_t, const double*);
typedef void (*CombineSplitFn)(const double*, double*, double*, int64_t, int32_t, const double*);

// The pieces of a transform of 8M points: pair kernels transform two adjacent columns of an
// eight-column tile, combine kernels join the eight column results with one radix-8 pass. Index 0
// is forward and 1 inverse.
struct ColumnSet {
    int level;
    PairFn pair[2];
    PairSplitFn pairSplit[2];
    CombineFn combine[2];
    CombineSplitFn combineSplit[2];
};
const ColumnSet kColumnSets[] = {
    {2,
     {dspFftRadix8ForwardColumnPair_c64_L2, dspFftRadix8InverseColumnPair_c64_L2},
     {dspFftRadix8ForwardColumnPairSplit_f64_L2, dspFftRadix8InverseColumnPairSplit_f64_L2},
     {dspFftRadix8ForwardCombine_c64_L2, dspFftRadix8InverseCombine_c64_L2},
     {dspFftRadix8ForwardCombineSplit_f64_L2, dspFftRadix8InverseCombineSplit_f64_L2}},
    {4,
     {dspFftRadix8ForwardColumnPair_c64_L4, dspFftRadix8InverseColumnPair_c64_L4},
     {dspFftRadix8ForwardColumnPairSplit_f64_L4, dspFftRadix8InverseColumnPairSplit_f64_L4},
     {dspFftRadix8ForwardCombine_c64_L4, dspFftRadix8InverseCombine_c64_L4},
     {dspFftRadix8ForwardCombineSplit_f64_L4, dspFftRadix8InverseCombineSplit_f64_L4}},
};

// The combine twiddles of span S: the last stage of the level-2 table of 8S
// points, 2 * 8S - 16 r1 bytes after its start.
const double* combineTwiddles(const Tables& big, int64_t span) {
    // In doubles: the whole table of 8S points holds 16S - 2 r1 and its last radix-8 stage takes
    // 7S complex twiddles, 14S doubles, which leaves 2S - 2 r1 before it. For S = 16 the size is
    // 128 and r1 is 4, so the stage starts at double 24, right after the 12 twiddles of the
    // 4-point stage.
    return big.tw.p() + (2 * span - 2 * firstRadix(2, 8 * span));
}

// Four column-pair calls into B (2N doubles), then one combine; the tile is
// interleaved (inSplit 0) or split, the result interleaved or split.
void composition(const ColumnSet& cs, int inv, bool inSplit, bool outSplit, int64_t m, const std::vector<double>& x,
                 const Tables& col, const double* combineTw, double* out) {
    // The input is read as M rows of 8 points, so column c is x[c], x[c + 8], x[c + 16] and so on.
    // Transforming each column over M points and combining the eight results is the full transform
    // of 8M points.
    const int64_t n = 8 * m;
    std::vector<double> re(n), im(n);
    for (int64_t k = 0; k < n; ++k) {
        re[k] = x[2 * k];
        im[k] = x[2 * k + 1];
    }
    // Eight consecutive blocks of M points, one per column in column order, which is the input the
    // combine pass expects.
    Doubles b(size_t(2 * n)), work(size_t(4 * m), 0, kNaN);
    // The column tables end at guard pages: 16 (M - r1) twiddle bytes.
    const Guarded gt(col.tw.p(), size_t(16 * (m - firstRadix(2, m)))), gr(col.bitRev.data(), size_t(m / 4 + 1) * 4);
    for (int c = 0; c < 8; c += 2) {
        // A pair fills two blocks, 4M doubles from 2cM on. For M = 16 and c = 2 that is doubles 64
        // to 127, so the four calls cover b without overlap.
        double* dst = b.p() + 2 * c * m;
        // Column c begins at element c of each plane but at double 2c of the interleaved tile.
        if (inSplit)
            cs.pairSplit[inv](re.data() + c, im.data() + c, dst, m, gt.as<double>(), gr.as<int32_t>());
        else
            cs.pair[inv](x.data() + 2 * c, dst, m, gt.as<double>(), gr.as<int32_t>(), work.p());
    }
    // Split output goes through scratch planes and is interleaved afterwards, so the caller can
    // check all forms in the same way.
    if (outSplit) {
        std::vector<double> oRe(n), oIm(n);
        cs.combineSplit[inv](b.p(), oRe.data(), oIm.data(), m, int32_t(m), combineTw);
        for (int64_t k = 0; k < n; ++k) {
            out[2 * k] = oRe[k];
            out[2 * k + 1] = oIm[k];
        }
    } else {
        // Span and count are both M here: every offset of each block is combined.
        cs.combine[inv](b.p(), out, m, m, combineTw);
    }
}

TEST(FftInterleavedColumns, FiveCallCompositionInEveryForm) {
    for (const ColumnSet& cs : kColumnSets) {
        if (!levelSupported(cs.level)) continue;
        // M is 16, 128, 1024 and 8192, so the full transforms have 128 to 65536 points.
        for (int order : {4, 7, 10, 13}) {
            const int64_t m = int64_t(1) << order, n = 8 * m;
            // col drives the column transforms of M points; big is built for 8M points and used
            // only for its last stage, the combine twiddles.
            const Tables col(cs.level, order, dspFftBuildTwiddles_f64_L2), big(cs.level, order + 3, dspFftBuildTwiddles_f64_L2);
            const std::vector<double> x = randomPoints(size_t(n), 7u * order + cs.level);
            for (int inv = 0; inv < 2; ++inv) {
                for (int form = 0; form < 4; ++form) {
                    SCOPED_TRACE("level " + std::to_string(cs.level) + " M " + std::to_string(m) + " form " +
                                 std::to_string(form) + (inv ? " inverse" : " forward"));
                    std::vector<double> out(size_t(2 * n));
                    // Bit 0 of form selects the split tile and bit 1 the split result, so forms 0
                    // to 3 cover each pairing; form 2 reads interleaved points and writes planes.
                    composition(cs, inv, form & 1, form & 2, m, x, col, combineTwiddles(big, m), out.data());
                    // The result has 8M points, hence the error bound for order + 3.
                    expectAccurate(out.data(), x, inv ? +1 : -1, order + 3);
                }
            }
        }
    }
}

TEST(FftInterleavedColumns, ColumnPairAndCombineForms) {
    for (const ColumnSet& cs : kColumnSets) {
        if (!levelSupported(cs.level)) continue;
        for (int order : {4, 6, 11}) {
            const int64_t m = int64_t(1) << order;
            const Tables col(cs.level, order, dspFftBuildTwiddles_f64_L2);
            // The tile has M rows of 8 points, 16M doubles in all; a pair call reads only two of
            // its columns.
            std::vector<double> tile = randomPoints(size_t(8 * m), 3u + order);
            for (int inv = 0; inv < 2; ++inv) {
                SCOPED_TRACE("level " + std::to_string(cs.level) + " M " + std::to_string(m) + (inv ? " inv" : " fwd"));
                // Two columns of M points at two doubles each: column c fills the first 2M doubles
                // of the result and column c + 1 the rest.
                const size_t outD = size_t(4 * m);
                // Column c + 1 zero: its half of the result is zero.
                std::vector<double> zeroed = tile;
                // Row r starts at double 16r, so column 1 is at 16r + 2 and 16r + 3.
                for (int64_t r = 0; r < m; ++r) zeroed[16 * r + 2] = zeroed[16 * r + 3] = 0.0;
                Doubles ref(outD), work(outD, 0, kNaN);
                cs.pair[inv](zeroed.data(), ref.p(), m, col.tw.p(), col.bitRev.data(), work.p());
                bool zero = true;
                // Any nonzero value in the second half must have come from column 0. The
                // comparison accepts -0.0 as zero.
                for (size_t k = size_t(2 * m); k < outD; ++k) zero = zero && ref.p()[k] == 0.0;
                EXPECT_TRUE(zero) << "columns mixed";

                // Out of place aligned; in place; source and destination 8 off 16.
                Doubles out(outD), w(outD, 0, kNaN);
                const std::vector<double> wBefore = w.copy();
                cs.pair[inv](tile.data(), out.p(), m, col.tw.p(), col.bitRev.data(), w.p());
                EXPECT_TRUE(same(w.p(), wBefore.data(), outD)) << "aligned destination used the work area";
                // In place needs the whole 16M-double tile as its buffer, since the source columns
                // stretch over every row. The result overwrites its first 4M doubles, and only
                // those are compared.
                Doubles inPlace(size_t(16 * m));
                std::memcpy(inPlace.p(), tile.data(), tile.size() * 8);
                cs.pair[inv](inPlace.p(), inPlace.p(), m, col.tw.p(), col.bitRev.data(), w.p());
                EXPECT_TRUE(same(inPlace.p(), out.p(), outD)) << "in place";
                Doubles offSrc(size_t(16 * m), 1), offDst(outD, 1);
                std::memcpy(offSrc.p(), tile.data(), tile.size() * 8);
                cs.pair[inv](offSrc.p(), offDst.p(), m, col.tw.p(), col.bitRev.data(), w.p());
                EXPECT_TRUE(same(offDst.p(), out.p(), outD)) << "8 bytes off 16";
                // The split tile of the same points gives the same values.
                std::vector<double> re(size_t(8 * m)), im(size_t(8 * m));
                for (size_t k = 0; k < re.size(); ++k) {
                    re[k] = tile[2 * k];
                    im[k] = tile[2 * k + 1];
                }
                Doubles split(outD);
                // Both calls start at column 1 and so transform columns 1 and 2, which also tries
                // an odd column offset: one double into each plane, two doubles into the
                // interleaved tile.
                cs.pairSplit[inv](re.data() + 1, im.data() + 1, split.p(), m, col.tw.p(), col.bitRev.data());
                Doubles shifted(outD);
                cs.pair[inv](tile.data() + 2, shifted.p(), m, col.tw.p(), col.bitRev.data(), w.p());
                double worst = 0;
                for (size_t k = 0; k < outD; ++k)
                    worst = std::max(worst, std::fabs(split.p()[k] - shifted.p()[k]));
                // Checked by tolerance, not by bits, with a bound that grows with M: 1.6e-11 for M
                // = 16.
                EXPECT_LE(worst, 1e-12 * double(m)) << "split and interleaved tiles";

                // Combine: count S covers every offset, an odd count one more;
                // in place gives the same bits; the split form the same values.
                const int64_t span = m;
                // Only the last stage of this table for 8M points is used; the combine pass is
                // tested here on random blocks without any column transform before it.
                const Tables big(cs.level, order + 3, dspFftBuildTwiddles_f64_L2);
                const double* ctw = combineTwiddles(big, span);
                const std::vector<double> blocks = randomPoints(size_t(8 * span), 11u + order);
                Doubles srcB(size_t(16 * span)), full(size_t(16 * span));
                std::memcpy(srcB.p(), blocks.data(), blocks.size() * 8);
                cs.combine[inv](srcB.p(), full.p(), span, span, ctw);
                // Filled with NaNs so that offsets the kernel must leave alone can be recognized,
                // and placed 8 bytes off alignment to cover that case too.
                Doubles part(size_t(16 * span), 1, kNaN);
                cs.combine[inv](srcB.p(), part.p(), span, 5, ctw);
                bool partOk = true;
                for (int64_t q = 0; q < 8; ++q)
                    for (int64_t j = 0; j < span; ++j)
                        for (int c = 0; c < 2; ++c) {
                            // A count of 5 is rounded up to 6, so offsets 0 to 5 of each block
                            // must equal the full result and the others must still be NaN. With a
                            // span of 16 that leaves 10 untouched points per block.
                            const double v = part.p()[2 * (j + q * span) + c];
                            partOk = partOk && (j < 6 ? v == full.p()[2 * (j + q * span) + c] : std::isnan(v));
                        }
                EXPECT_TRUE(partOk) << "count 5";
                Doubles self(size_t(16 * span));
                std::memcpy(self.p(), blocks.data(), blocks.size() * 8);
                cs.combine[inv](self.p(), self.p(), span, span, ctw);
                EXPECT_TRUE(same(self.p(), full.p(), size_t(16 * span))) << "combine in place";
                std::vector<double> cRe(size_t(8 * span) + 1), cIm(size_t(8 * span) + 1);
                // Both planes start one double in, so result k lies at index k + 1 of the vectors.
                cs.combineSplit[inv](srcB.p(), cRe.data() + 1, cIm.data() + 1, span, int32_t(span), ctw);
                bool splitOk = true;
                for (int64_t k = 0; k < 8 * span; ++k)
                    splitOk = splitOk && cRe[k + 1] == full.p()[2 * k] && cIm[k + 1] == full.p()[2 * k + 1];
                EXPECT_TRUE(splitOk) << "split combine";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Levels 5 and 6: in-cache and leaf kernels on interleaved points.

typedef void (*KernelFn)(const double*, double*, int64_t, const double*, const int32_t*, uint8_t*);
// Arguments as for the block kernels of the lower levels: bit-reversed points in place, their
// number, twiddles, work area and output layout.
typedef void (*LeafFn)(double*, int64_t, const double*, uint8_t*, int32_t);
typedef void (*SplitKernelFn)(const double*, const double*, double*, double*, int32_t, const double*,
                              const int32_t*, uint8_t*);

// Interleaved kernels of one level with the split kernel they must match bit for bit, all fed from
// the same twiddle and reversal tables. Index 0 is forward and 1 inverse.
struct AvxSet {
    int level;
    KernelFn kernel[2];
    LeafFn leaf[2];
    SplitKernelFn split[2];
    TwFn twiddles;
};
const AvxSet kAvxSets[] = {
    {5, {dspFftKernelForward_c64_L5, dspFftKernelInverse_c64_L5}, {dspFftLeafForward_c64_L5, dspFftLeafInverse_c64_L5},
     {dspFftSplitKernelForward_f64_L5, dspFftSplitKernelInverse_f64_L5}, dspFftBuildTwiddles_f64_L5},
    {6, {dspFftKernelForward_c64_L6, dspFftKernelInverse_c64_L6}, {dspFftLeafForward_c64_L6, dspFftLeafInverse_c64_L6},
     {dspFftSplitKernelForward_f64_L6, dspFftSplitKernelInverse_f64_L6}, dspFftBuildTwiddles_f64_L6},
};

// Exchanging the parts turns z into i * conj(z). Doing so before and after a forward transform
// yields the unscaled inverse, which is how the test checks the two directions against each other.
std::vector<double> swapParts(const double* z, size_t n) {
    std::vector<double> s(2 * n);
    for (size_t k = 0; k < n; ++k) {
        s[2 * k] = z[2 * k + 1];
        s[2 * k + 1] = z[2 * k];
    }
    return s;
}

TEST(FftInterleavedAvx, InCacheAndLeafKernels) {
    for (const AvxSet& set : kAvxSets) {
        if (!levelSupported(set.level)) continue;
        for (int order = 4; order <= 17; ++order) {
            const int64_t n = int64_t(1) << order;
            const size_t d = size_t(2 * n);
            const Tables t(set.level, order, set.twiddles);
            const std::vector<double> x = randomPoints(size_t(n), 500u * order + set.level);
            // The first pass here is radix 4 at 16 points and from 2048 on, radix 8 between them.
            // The table therefore takes 192 bytes for N = 16, 384 for N = 32 and 32704 for N =
            // 2048.
            const size_t twBytes = size_t(16 * (n - ((n == 16 || n >= 2048) ? 4 : 8)));
            std::vector<double> fwd;
            for (int inv = 0; inv < 2; ++inv) {
                SCOPED_TRACE("level " + std::to_string(set.level) + " order " + std::to_string(order) +
                             (inv ? " inverse" : " forward"));
                const KernelFn fn = set.kernel[inv];
                Doubles src(d), dst(d), work(d, 0, kNaN);
                std::memcpy(src.p(), x.data(), d * 8);
                const std::vector<double> workBefore = work.copy();
                fn(src.p(), dst.p(), n, t.tw.p(), t.bitRev.data(), reinterpret_cast<uint8_t*>(work.p()));
                expectAccurate(dst.p(), x, inv ? +1 : -1, order);
                EXPECT_TRUE(same(work.p(), workBefore.data(), d)) << "aligned destination used the work area";
                EXPECT_TRUE(same(src.p(), x.data(), d)) << "source changed";
                if (inv == 0) fwd = dst.copy();

                // In place (work of NaNs or zeros) and a destination 16 bytes
                // off a 32-byte boundary; tables and work at guard pages.
                for (double fill : {kNaN, 0.0}) {
                    Doubles in(d), w(d, 0, fill);
                    std::memcpy(in.p(), x.data(), d * 8);
                    fn(in.p(), in.p(), n, t.tw.p(), t.bitRev.data(), reinterpret_cast<uint8_t*>(w.p()));
                    EXPECT_TRUE(same(in.p(), dst.p(), d)) << "in place, work filled with " << fill;
                }
                // Two doubles, 16 bytes: aligned for one complex point but not for a 32-byte
                // vector.
                Doubles off(d, 2);
                fn(x.data(), off.p(), n, t.tw.p(), t.bitRev.data(), reinterpret_cast<uint8_t*>(work.p()));
                EXPECT_TRUE(same(off.p(), dst.p(), d)) << "destination 16 off 32";
                {
                    const Guarded gt(t.tw.p(), twBytes), gr(t.bitRev.data(), size_t(n / 4 + 1) * 4),
                        gw(nullptr, d * 8), gd(x.data(), d * 8);
                    fn(gd.as<double>(), gd.as<double>(), n, gt.as<double>(), gr.as<int32_t>(), gw.as<uint8_t>());
                    EXPECT_TRUE(same(gd.as<double>(), dst.p(), d)) << "guarded";
                }
                if (inv == 1) {
                    // The inverse is swap(F(swap(x))), signed zeros included.
                    const std::vector<double> sx = swapParts(x.data(), size_t(n));
                    // The forward kernel runs on the swapped input and its output is swapped back
                    // before the comparison. Since bits are compared, a kernel that negated a zero
                    // in one direction only would fail.
                    Doubles f(d);
                    set.kernel[0](sx.data(), f.p(), n, t.tw.p(), t.bitRev.data(), reinterpret_cast<uint8_t*>(work.p()));
                    EXPECT_TRUE(same(swapParts(f.p(), size_t(n)).data(), dst.p(), d)) << "swap identity";
                }

                // Impulse and constant: exact ones, exactly N and zeros.
                std::vector<double> impulse(d, 0.0), constant(d, 0.0);
                // The transform of a unit impulse at index 0 is 1 + 0i at each k in either
                // direction, so one expectation serves both. The imaginary parts must be +0.0,
                // which the sign test enforces because == treats -0.0 as equal.
                impulse[0] = 1.0;
                for (int64_t k = 0; k < n; ++k) constant[2 * k] = 1.0;
                Doubles y(d);
                fn(impulse.data(), y.p(), n, t.tw.p(), t.bitRev.data(), reinterpret_cast<uint8_t*>(work.p()));
                bool exact = true;
                for (int64_t k = 0; k < n; ++k)
                    exact = exact && y.p()[2 * k] == 1.0 && y.p()[2 * k + 1] == 0.0 && !std::signbit(y.p()[2 * k + 1]);
                fn(constant.data(), y.p(), n, t.tw.p(), t.bitRev.data(), reinterpret_cast<uint8_t*>(work.p()));
                // The sum of N ones is exact in double. The imaginary part of point 0 may be a
                // zero of either sign, whereas the remaining points must be +0.0 in both parts.
                exact = exact && y.p()[0] == double(n) && y.p()[1] == 0.0;
                for (size_t k = 2; k < d; ++k) exact = exact && y.p()[k] == 0.0 && !std::signbit(y.p()[k]);
                EXPECT_TRUE(exact) << "impulse or constant";

                if (order < 11) continue;
                // From 2^11 on: the split kernel of the level on the same
                // points, and the leaf on the bit-reversed points (both
                // layouts, aligned or not), give the same bits.
                Planes planes{size_t(n)}, out{size_t(n)};
                for (int64_t k = 0; k < n; ++k) {
                    planes.re[k] = x[2 * k];
                    planes.im[k] = x[2 * k + 1];
                }
                // Uses the very tables of the interleaved kernel, so a difference in bits means a
                // difference in the arithmetic or its order, not in the twiddles.
                set.split[inv](planes.re.data(), planes.im.data(), out.re.data(), out.im.data(), int32_t(n), t.tw.p(),
                               t.bitRev.data(), reinterpret_cast<uint8_t*>(work.p()));
                bool splitSame = true;
                for (int64_t k = 0; k < n; ++k)
                    splitSame = splitSame && std::memcmp(&out.re[k], dst.p() + 2 * k, 8) == 0 &&
                                std::memcmp(&out.im[k], dst.p() + 2 * k + 1, 8) == 0;
                EXPECT_TRUE(splitSame) << "split kernel";
                const std::vector<double> rev = bitReversedPoints(x);
                std::vector<double> grouped(d);
                for (int64_t k = 0; k < n; ++k) {
                    // Layout 0 stores groups of four points, four real parts and then four
                    // imaginary parts. Point 6 is in group 1 at position 2, so its parts go to
                    // doubles 10 and 14.
                    grouped[size_t(8 * (k / 4) + k % 4)] = dst.p()[2 * k];
                    grouped[size_t(8 * (k / 4) + k % 4 + 4)] = dst.p()[2 * k + 1];
                }
                for (int layout : {1, 0}) {
                    // Offset 2 puts the data 16 bytes off a 32-byte boundary, where the leaf may
                    // use its work area; only the aligned case must leave it untouched.
                    for (size_t offset : {size_t(0), size_t(2)}) {
                        Doubles data(d, offset), w(d, 0, kNaN);
                        std::memcpy(data.p(), rev.data(), d * 8);
                        const std::vector<double> wb = w.copy();
                        set.leaf[inv](data.p(), n, t.tw.p(), reinterpret_cast<uint8_t*>(w.p()), layout);
                        EXPECT_TRUE(same(data.p(), layout == 1 ? dst.p() : grouped.data(), d))
                            << "leaf, layout " << layout << " offset " << offset;
                        if (offset == 0) {
                            EXPECT_TRUE(same(w.p(), wb.data(), d)) << "aligned leaf used the work area";
                        }
                    }
                }
                // The table's 16 (N - 4) bytes, the work area and aligned data
                // (which needs no work area) at guard pages.
                const Guarded gt(t.tw.p(), size_t(16 * (n - 4))), gd(rev.data(), d * 8), gw(nullptr, d * 8);
                // The guarded data is 16N bytes ending at a page and therefore aligned, which
                // allows a null work area.
                set.leaf[inv](gd.as<double>(), n, gt.as<double>(), nullptr, 1);
                EXPECT_TRUE(same(gd.as<double>(), dst.p(), d)) << "guarded leaf";
                // Data off alignment goes with the guarded work area, so that a kernel that stores
                // its points there may use no more than 16N bytes of it.
                Doubles data(d, 2);
                std::memcpy(data.p(), rev.data(), d * 8);
                set.leaf[inv](data.p(), n, gt.as<double>(), gw.as<uint8_t>(), 1);
                EXPECT_TRUE(same(data.p(), dst.p(), d)) << "guarded work area";
            }
        }
    }
}

}  // namespace
