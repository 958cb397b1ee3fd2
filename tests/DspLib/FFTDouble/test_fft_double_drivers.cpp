// Large-order drivers of the double-precision split FFT at every level the
// processor runs, from each level's first driver order to order 22, against
// FFTW; the call forms, the block scaling and the exact identities between
// directions and levels; the column passes and tile copies on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;

namespace {

typedef DspStatus (*BodyFn)(const double*, const double*, double*, double*, const DspFftSplitSpec_f64*, uint8_t*);
const BodyFn kForward[7] = {dspFftForwardSplit_f64_L0, dspFftForwardSplit_f64_L1, dspFftForwardSplit_f64_L2,
                            dspFftForwardSplit_f64_L3, dspFftForwardSplit_f64_L4, dspFftForwardSplit_f64_L5,
                            dspFftForwardSplit_f64_L6};
const BodyFn kInverse[7] = {dspFftInverseSplit_f64_L0, dspFftInverseSplit_f64_L1, dspFftInverseSplit_f64_L2,
                            dspFftInverseSplit_f64_L3, dspFftInverseSplit_f64_L4, dspFftInverseSplit_f64_L5,
                            dspFftInverseSplit_f64_L6};

// Orders above 22 run under the large label (test_fft_double_large.cpp);
// the sanitizer build stops at 19, past every level's first driver order.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kNormalMax = 19;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kNormalMax = 19;
#else
constexpr int kNormalMax = 22;
#endif
#else
constexpr int kNormalMax = 22;
#endif

// The emulated-processor runs (TVX_DSP_QUICK) stop at 19 as well.
int normalMax() { return tvxtest::quickMode() ? std::min(19, kNormalMax) : kNormalMax; }

struct Spec {
    DspFftSplitSpec_f64* p = nullptr;
    Spec(int order, int flag) { EXPECT_EQ(dspFftSplitSpecCreate_f64(&p, order, flag, 0), kDspOk); }
    ~Spec() {
        if (p) dspFftSplitSpecFree_f64(p);
    }
    Spec(const Spec&) = delete;
    Spec& operator=(const Spec&) = delete;
};

// Out of place through the level's body; dir -1 forward, +1 inverse.
Planes transform(int level, const Planes& x, const Spec& s, int dir) {
    Planes y(x.re.size());
    const BodyFn f = dir < 0 ? kForward[level] : kInverse[level];
    EXPECT_EQ(f(x.re.data(), x.im.data(), y.re.data(), y.im.data(), s.p, nullptr), kDspOk);
    return y;
}

double normwise(const Planes& y, const Planes& ref) {
    long double num = 0, den = 0;
    for (size_t k = 0; k < y.re.size(); ++k) {
        const long double dr = (long double)y.re[k] - ref.re[k], di = (long double)y.im[k] - ref.im[k];
        num += dr * dr + di * di;
        den += (long double)ref.re[k] * ref.re[k] + (long double)ref.im[k] * ref.im[k];
    }
    return double(std::sqrt(num / den));
}

bool same(const Planes& a, const Planes& b) { return sameBits(a.re, b.re) && sameBits(a.im, b.im); }

}  // namespace

// Every level from its first driver order to order 22, both directions,
// against FFTW double; below order 17 also against the long double result,
// where the error must stay within twice FFTW's own plus a few ulps.
TEST(FftDoubleDrivers, OrdersAgainstFftw) {
    const double u = std::ldexp(1.0, -53);
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order = kInCacheMax[level] + 1; order <= normalMax(); ++order) {
            const size_t n = size_t(1) << order;
            const Planes x = randomPlanes(n, 31u * level + order);
            Spec s(order, kDspFftScaleNone);
            for (int dir : {-1, +1}) {
                const Planes y = transform(level, x, s, dir);
                const Planes peer = fftwDouble(x, dir, 1.0);
                EXPECT_LE(normwise(y, peer), 3 * u * order) << "level " << level << " order " << order << " dir " << dir;
                if (order <= 16) {
                    std::vector<long double> rr, ri;
                    referenceDft(x, dir, &rr, &ri);
                    const double err = relativeError(y, rr, ri, 1.0L);
                    const double peerErr = relativeError(peer, rr, ri, 1.0L);
                    EXPECT_LE(err, 2 * u * order) << "level " << level << " order " << order;
                    EXPECT_LE(err, 4 * peerErr + 1e-300) << "level " << level << " order " << order;
                }
            }
        }
    }
}

// Out of place, in place on both planes and in place on one plane give the
// same doubles; out of place leaves the sources alone. The orders are those
// where a level changes how it reverses (copy reversal, copy then in place,
// tiles, level 3's copy before the tiled exchange) or splits (no split).
TEST(FftDoubleDrivers, CallFormsAgree) {
    const std::vector<int> orders[7] = {{11, 12, 20}, {15, 16, 17, 18, 19}, {17, 18}, {13, 14, 19, 20, 21},
                                        {17, 18, 19}, {18, 19, normalMax()}, {18, normalMax()}};
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order : orders[level]) {
            const size_t n = size_t(1) << order;
            const Planes x = randomPlanes(n, 500u + order);
            Spec s(order, kDspFftScaleSqrt);
            for (int dir : {-1, +1}) {
                const BodyFn f = dir < 0 ? kForward[level] : kInverse[level];
                const Planes src = x;
                Planes out(n);
                ASSERT_EQ(f(src.re.data(), src.im.data(), out.re.data(), out.im.data(), s.p, nullptr), kDspOk);
                EXPECT_TRUE(same(src, x)) << level << " " << order;
                Planes both = x;
                ASSERT_EQ(f(both.re.data(), both.im.data(), both.re.data(), both.im.data(), s.p, nullptr), kDspOk);
                EXPECT_TRUE(same(both, out)) << "in place, level " << level << " order " << order << " dir " << dir;
                Planes reOnly = x;
                Planes imOut(n);
                ASSERT_EQ(f(reOnly.re.data(), x.im.data(), reOnly.re.data(), imOut.im.data(), s.p, nullptr), kDspOk);
                EXPECT_TRUE(sameBits(reOnly.re, out.re) && sameBits(imOut.im, out.im))
                    << "real plane in place, level " << level << " order " << order << " dir " << dir;
                Planes imOnly = x;
                Planes reOut(n);
                ASSERT_EQ(f(x.re.data(), imOnly.im.data(), reOut.re.data(), imOnly.im.data(), s.p, nullptr), kDspOk);
                EXPECT_TRUE(sameBits(reOut.re, out.re) && sameBits(imOnly.im, out.im))
                    << "imaginary plane in place, level " << level << " order " << order << " dir " << dir;
                // A caller's buffer, misaligned by 8 bytes, serves as well.
                uint32_t bytes = 0;
                ASSERT_EQ(dspFftSplitGetBufferSize_f64(s.p, &bytes), kDspOk);
                std::vector<uint8_t> buffer(bytes + 72);
                uint8_t* b = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64 + 8;
                Planes viaBuffer(n);
                ASSERT_EQ(f(x.re.data(), x.im.data(), viaBuffer.re.data(), viaBuffer.im.data(), s.p,
                            bytes ? b : nullptr),
                          kDspOk);
                EXPECT_TRUE(same(viaBuffer, out)) << "buffer, level " << level << " order " << order;
            }
        }
    }
}

// The factor 1/N is a power of two, so scaling each leaf block before the
// column passes gives exactly 2^-order times the unscaled result; a flag
// scales its own direction only.
TEST(FftDoubleDrivers, BlockScalingIsExactForPowersOfTwo) {
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order : {kInCacheMax[level] + 1, kInCacheMax[level] + 3}) {
            const size_t n = size_t(1) << order;
            const Planes x = randomPlanes(n, 900u + order);
            Spec none(order, kDspFftScaleNone), fwd(order, kDspFftScaleForward), inv(order, kDspFftScaleInverse);
            for (int dir : {-1, +1}) {
                Planes expect = transform(level, x, none, dir);
                for (size_t k = 0; k < n; ++k) {
                    expect.re[k] = std::ldexp(expect.re[k], -order);
                    expect.im[k] = std::ldexp(expect.im[k], -order);
                }
                const Spec& scaledSpec = dir < 0 ? fwd : inv;
                const Spec& otherSpec = dir < 0 ? inv : fwd;
                EXPECT_TRUE(same(transform(level, x, scaledSpec, dir), expect)) << level << " " << order;
                EXPECT_TRUE(same(transform(level, x, otherSpec, dir), transform(level, x, none, dir)));
            }
        }
    }
}

// Inverse transforms are the forward ones with the planes exchanged, bit for
// bit, at every level whose column stage mirrors exactly (all but level 0,
// whose inverse column kernel takes its own eighth-root products); levels 2
// and 4 share one code and give identical doubles.
TEST(FftDoubleDrivers, ExactIdentities) {
    for (int level = 1; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        for (int order : {kInCacheMax[level] + 1, kInCacheMax[level] + 2, std::min(21, normalMax())}) {
            const Planes x = randomPlanes(size_t(1) << order, 7u + order);
            Spec s(order, kDspFftScaleSqrt);
            Planes swapped;
            swapped.re = x.im;
            swapped.im = x.re;
            const Planes inv = transform(level, x, s, +1);
            const Planes fwd = transform(level, swapped, s, -1);
            EXPECT_TRUE(sameBits(inv.re, fwd.im) && sameBits(inv.im, fwd.re)) << level << " " << order;
        }
    }
    if (levelSupported(2) && levelSupported(4)) {
        for (int order : {17, 18, 19, 21}) {
            const Planes x = randomPlanes(size_t(1) << order, 11u + order);
            for (int dir : {-1, +1}) {
                Planes a, b;
                {
                    LevelScope scope(2);
                    Spec s(order, kDspFftScaleNone);
                    a = transform(2, x, s, dir);
                }
                {
                    LevelScope scope(4);
                    Spec s(order, kDspFftScaleNone);
                    b = transform(4, x, s, dir);
                }
                // Levels 2 and 4 tile differently from order 19 on (split
                // orders 6/7 against 8), so only 17 and 18 share every step.
                if (order <= 18) {
                    EXPECT_TRUE(same(a, b)) << order << " " << dir;
                }
            }
        }
    }
}

// An impulse at index 1 gives w(k, N) at every k, and a constant gives N at
// index 0 and (to rounding) nothing elsewhere.
TEST(FftDoubleDrivers, ImpulseAndConstant) {
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        const int order = kInCacheMax[level] + 1;
        const size_t n = size_t(1) << order;
        Spec s(order, kDspFftScaleNone);
        Planes x(n);
        x.re[1] = 1.0;
        const Planes y = transform(level, x, s, -1);
        double worst = 0;
        for (size_t k = 0; k < n; ++k) {
            const double a = -2 * M_PI * double(k) / double(n);
            worst = std::max(worst, std::hypot(y.re[k] - std::cos(a), y.im[k] - std::sin(a)));
        }
        EXPECT_LT(worst, 1e-14) << level;
        Planes c(n);
        std::fill(c.re.begin(), c.re.end(), 0.5);
        std::fill(c.im.begin(), c.im.end(), -0.25);
        const Planes z = transform(level, c, s, +1);
        EXPECT_NEAR(z.re[0], 0.5 * double(n), 1e-9 * n);
        EXPECT_NEAR(z.im[0], -0.25 * double(n), 1e-9 * n);
        double rest = 0;
        for (size_t k = 1; k < n; ++k) rest = std::max(rest, std::hypot(z.re[k], z.im[k]));
        EXPECT_LT(rest, 1e-9) << level;
    }
}

// The driver rebuilt from the exported pieces: the plain bit-reversal
// permutation, the leaf kernel on each of the 16 rows with the record's
// factor applied to each row right after it, then per tile of W columns the
// gather, the two radix-4 passes with the twiddle pointer carried from tile to
// tile, and the scatter. With an odd order the factor 1/sqrt(N) is not a power
// of two, so scaling anywhere else would change the doubles.
TEST(FftDoubleDrivers, ComposedFromTheirParts) {
    struct Case {
        int level, order, width;
    };
    const Case cases[] = {{1, 15, 16}, {5, 19, 32}, {6, 19, 32}};
    for (const Case& c : cases) {
        if (!levelSupported(c.level)) continue;
        LevelScope scope(c.level);
        const size_t n = size_t(1) << c.order;
        const int64_t rows = 16, n1 = int64_t(n) / rows;
        const Planes x = randomPlanes(n, 123u + c.level);
        Spec s(c.order, kDspFftScaleSqrt);
        std::vector<uint8_t> workBytes(size_t(s.p->workBytes) + 64);
        uint8_t* work = workBytes.data() + (64 - reinterpret_cast<uintptr_t>(workBytes.data()) % 64) % 64;
        for (int dir : {-1, +1}) {
            const bool inv = dir > 0;
            Planes y;
            y.re = bitReversed(x.re);
            y.im = bitReversed(x.im);
            const double* tw = static_cast<const double*>(s.p->twiddles);
            for (int64_t i = 0; i < rows; ++i) {
                double* r = y.re.data() + i * n1;
                double* m = y.im.data() + i * n1;
                if (c.level == 1) {
                    (inv ? dspFftSplitLeafInverse_f64_L1 : dspFftSplitLeafForward_f64_L1)(
                        r, m, n1, tw, reinterpret_cast<double*>(work));
                } else if (c.level == 5) {
                    (inv ? dspFftSplitLeafInverse_f64_L5 : dspFftSplitLeafForward_f64_L5)(r, m, n1, tw, work);
                } else {
                    (inv ? dspFftSplitLeafInverse_f64_L6 : dspFftSplitLeafForward_f64_L6)(r, m, n1, tw, work);
                }
                for (double* p : {r, m})
                    for (int64_t k = 0; k < n1; ++k) p[k] *= s.p->scaleFactor;
            }
            typedef void (*Pass)(double*, double*, uint32_t, int32_t, const double*);
            const Pass r4 = c.level == 1 ? (inv ? dspFftLargeRadix4Inverse_f64_L1 : dspFftLargeRadix4Forward_f64_L1)
                            : c.level == 5 ? (inv ? dspFftLargeRadix4Inverse_f64_L5 : dspFftLargeRadix4Forward_f64_L5)
                                           : (inv ? dspFftLargeRadix4Inverse_f64_L6 : dspFftLargeRadix4Forward_f64_L6);
            const double* ct = static_cast<const double*>(s.p->depthTwiddles[0]);
            double* tile = reinterpret_cast<double*>(work);
            for (int64_t col = 0; col < n1; col += c.width) {
                if (c.level == 1)
                    dspFftSplitGatherTile_f64_L1(y.re.data() + col, y.im.data() + col, tile, n1, 16, c.width);
                else
                    dspFftSplitGatherTile_f64_L5(y.re.data() + col, y.im.data() + col, tile, int32_t(n1), 16, c.width);
                r4(tile, tile, uint32_t(c.width), 4, ct);
                ct += 6 * c.width;
                r4(tile, tile, uint32_t(4 * c.width), 1, ct);
                ct += 2 * 4 * c.width;
                if (c.level == 1)
                    dspFftSplitScatterTile_f64_L1(y.re.data() + col, y.im.data() + col, tile, n1, 16, c.width);
                else
                    dspFftSplitScatterTile_f64_L5(y.re.data() + col, y.im.data() + col, tile, int32_t(n1), 16, c.width);
            }
            EXPECT_TRUE(same(transform(c.level, x, s, dir), y)) << "level " << c.level << " dir " << dir;
        }
    }
}
