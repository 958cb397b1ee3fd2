// Scaled integer and floating-point squares, every copy at every level the
// processor runs, against exact references.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "DspLib/Variants/DspKernelVariants.h"
#include "VariantsTestSupport.h"

using namespace tvxtest;

namespace {

template <class Fn>
struct Copy {
    const char* name;
    int level;
    Fn fn;
};

using U8Fn = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);
using S16Fn = void (*)(const int16_t*, int16_t*, int32_t, int32_t);
using U16Fn = void (*)(const uint16_t*, uint16_t*, int32_t, int32_t);
using F64Fn = void (*)(const double*, double*, int32_t);
using F32Fn = void (*)(const float*, float*, int32_t);

const Copy<U8Fn> kU8[] = {{"u8_L1", 1, dspSquareScaledKernel_u8_L1}, {"u8_L4", 4, dspSquareScaledKernel_u8_L4}};
const Copy<S16Fn> kS16[] = {{"s16_L1", 1, dspSquareScaledKernel_s16_L1},
                            {"s16_L4", 4, dspSquareScaledKernel_s16_L4}};
const Copy<U16Fn> kU16[] = {{"u16_L1", 1, dspSquareScaledKernel_u16_L1},
                            {"u16_L4", 4, dspSquareScaledKernel_u16_L4}};
const Copy<S16Fn> kCs16[] = {{"cs16_L1", 1, dspSquareScaledKernel_cs16_L1},
                             {"cs16_L4", 4, dspSquareScaledKernel_cs16_L4}};

std::vector<int64_t> scales(int lo, int hi) {
    std::vector<int64_t> s;
    for (int v = lo; v <= hi; ++v) s.push_back(v);
    s.push_back(INT32_MAX);
    s.push_back(INT32_MIN);
    return s;
}

// Every value of the type, square-scaled by every scale of the range, at an
// odd offset and ending against an inaccessible page, then again in place.
template <class T, class Fn>
void checkAllValues(const Copy<Fn>& c, int sLo, int sHi, int64_t hi) {
    std::vector<T> all;
    for (int64_t v = std::numeric_limits<T>::min(); v <= std::numeric_limits<T>::max(); ++v) all.push_back(T(v));
    PageEnd<T> src(all);
    for (int64_t s : scales(sLo, sHi)) {
        Guarded<T> dst(int64_t(all.size()), int(sizeof(T)));
        c.fn(src.data(), dst.data(), int32_t(all.size()), int32_t(s));
        ASSERT_TRUE(dst.guardsIntact()) << c.name << " s=" << s;
        std::vector<T> want(all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            const int64_t x = all[i];
            want[i] = T(scaledSat(x * x, s, std::numeric_limits<T>::min() < 0 ? -32768 : 0, hi));
        }
        const std::vector<T> got = dst.values();
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(int64_t(got[i]), int64_t(want[i])) << c.name << " x=" << int64_t(all[i]) << " s=" << s;
        Guarded<T> inPlace(all, 0);
        c.fn(inPlace.data(), inPlace.data(), int32_t(all.size()), int32_t(s));
        ASSERT_EQ(inPlace.values(), want) << c.name << " in place, s=" << s;
    }
}

}  // namespace

TEST(DspVariantSquare, ScaledRealSquaresAreExactForEveryValue) {
    for (const auto& c : kU8)
        if (dspLevelSupported(c.level)) checkAllValues<uint8_t>(c, -40, 40, 255);
    for (const auto& c : kS16)
        if (dspLevelSupported(c.level)) checkAllValues<int16_t>(c, -20, 40, 32767);
    for (const auto& c : kU16)
        if (dspLevelSupported(c.level)) checkAllValues<uint16_t>(c, -20, 40, 65535);
}

TEST(DspVariantSquare, ScaledRealSquareExamples) {
    struct Ex {
        int type;  // 0 u8, 1 s16, 2 u16
        int32_t s;
        int32_t x, want;
    };
    const Ex ex[] = {{0, 0, 15, 225},     {0, 0, 16, 255},     {0, 3, 2, 0},       {0, 3, 6, 4},
                     {0, 3, 10, 12},      {0, 10, 254, 63},    {0, 10, 255, 64},   {0, 16, 181, 0},
                     {0, 16, 182, 1},     {0, 17, 255, 0},     {0, -1, 11, 242},   {0, -1, 12, 255},
                     {0, -7, 1, 128},     {0, -7, 2, 255},     {0, INT32_MIN, 0, 0}, {0, INT32_MIN, 1, 255},
                     {1, 0, -32768, 32767}, {1, 15, -32768, 32767}, {1, 16, -32768, 16384}, {1, 30, -32768, 1},
                     {1, 31, -32768, 0},  {1, 0, 181, 32761},  {1, 0, 182, 32767}, {1, 1, 3, 4},
                     {1, 1, -3, 4},       {1, 1, 5, 12},       {1, -14, 1, 16384}, {1, -15, 1, 32767},
                     {1, 40, -32768, 0},  {2, 0, 255, 65025},  {2, 0, 256, 65535}, {2, 16, 65535, 65534},
                     {2, 17, 768, 4},     {2, 17, 65535, 32767}, {2, 18, 65534, 16383}, {2, 18, 65535, 16384},
                     {2, 31, 65535, 2},   {2, 32, 46340, 0},   {2, 32, 46341, 1},  {2, INT32_MAX, 65535, 0},
                     {2, -1, 181, 65522}, {2, -1, 182, 65535}, {2, -15, 1, 32768}, {2, -15, 2, 65535},
                     {2, -16, 1, 65535}};
    for (int i = 0; i < 2; ++i) {
        if (!dspLevelSupported(kU8[i].level)) continue;
        for (const Ex& e : ex) {
            int32_t got = 0;
            if (e.type == 0) {
                uint8_t x = uint8_t(e.x), y = 0;
                kU8[i].fn(&x, &y, 1, e.s);
                got = y;
            } else if (e.type == 1) {
                int16_t x = int16_t(e.x), y = 0;
                kS16[i].fn(&x, &y, 1, e.s);
                got = y;
            } else {
                uint16_t x = uint16_t(e.x), y = 0;
                kU16[i].fn(&x, &y, 1, e.s);
                got = y;
            }
            EXPECT_EQ(got, e.want) << "type " << e.type << " x=" << e.x << " s=" << e.s << " copy " << i;
        }
    }
}

TEST(DspVariantSquare, ComplexSixteenBitSquaresAreExact) {
    struct Ex {
        int32_t s;
        int16_t re, im, wre, wim;
    };
    const Ex ex[] = {{0, 3, 4, -7, 24},          {0, 100, 100, 0, 20000},     {0, -32768, 0, 32767, 0},
                     {0, 0, -32768, -32768, 0},  {0, -32768, -32768, 0, 32767}, {1, 1, 1, 0, 1},
                     {1, 2, 1, 2, 2},            {1, 1, 2, -2, 2},            {1, 181, 181, 0, 32761},
                     {1, -32768, -32768, 0, 32767}, {2, 1, 1, 0, 0},          {2, 3, 1, 2, 2},
                     {15, -32768, 0, 32767, 0},  {16, -32768, 0, 16384, 0},   {30, -32768, -32768, 0, 2},
                     {31, -32768, -32768, 0, 1}, {32, -32768, -32767, 0, 0},  {40, 1234, -999, 0, 0},
                     {INT32_MAX, -32768, -32768, 0, 0}, {-1, 200, 0, 32767, 0}, {-3, -3, 2, 40, -96},
                     {-16, 0, 1, -32768, 0},     {-20, 1, 0, 32767, 0},       {INT32_MIN, 1, 1, 0, 32767},
                     {INT32_MIN, -32768, -32767, 32767, 32767}};
    TestRng rng(102);
    std::vector<int16_t> pairs(2000000);
    for (auto& v : pairs) v = int16_t(rng.bits());
    const auto ss = scales(-20, 40);
    for (const auto& c : kCs16) {
        if (!dspLevelSupported(c.level)) continue;
        for (const Ex& e : ex) {
            int16_t x[2] = {e.re, e.im}, y[2] = {0, 0};
            c.fn(x, y, 1, e.s);
            EXPECT_EQ(y[0], e.wre) << c.name << " (" << e.re << "," << e.im << ") s=" << e.s;
            EXPECT_EQ(y[1], e.wim) << c.name << " (" << e.re << "," << e.im << ") s=" << e.s;
        }
        // 10^6 random pairs, split over the scale range, at odd offsets.
        PageEnd<int16_t> src(pairs);
        const int64_t per = int64_t(pairs.size() / 2 / ss.size());
        for (size_t si = 0; si < ss.size(); ++si) {
            const int16_t* in = src.data() + 2 * per * int64_t(si);
            Guarded<int16_t> dst(2 * per, 4 * int(si % 4));
            c.fn(in, dst.data(), int32_t(per), int32_t(ss[si]));
            ASSERT_TRUE(dst.guardsIntact());
            for (int64_t i = 0; i < per; ++i) {
                const int64_t re = in[2 * i], im = in[2 * i + 1];
                ASSERT_EQ(dst.get(2 * i), scaledSat(re * re - im * im, ss[si], -32768, 32767))
                    << c.name << " (" << re << "," << im << ") s=" << ss[si];
                ASSERT_EQ(dst.get(2 * i + 1), scaledSat(2 * re * im, ss[si], -32768, 32767))
                    << c.name << " (" << re << "," << im << ") s=" << ss[si];
            }
            std::vector<int16_t> same(in, in + 2 * per);
            c.fn(same.data(), same.data(), int32_t(per), int32_t(ss[si]));
            ASSERT_EQ(same, dst.values()) << c.name << " in place";
        }
    }
}

namespace {
// The reference complex square, each product rounded, no fusing.
template <class F>
void complexSquare(F re, F im, F& ore, F& oim) {
    volatile F rr = re * re, ii = im * im, ri = re * im;
    ore = rr - ii;
    oim = ri + ri;
}
template <class F>
bool sameBits(F a, F b) {
    return std::memcmp(&a, &b, sizeof(F)) == 0;
}
}  // namespace

TEST(DspVariantSquare, FloatingSquaresAreBitExact) {
    const Copy<F64Fn> f64[] = {{"f64_L1", 1, dspSquareKernel_f64_L1}, {"f64_L4", 4, dspSquareKernel_f64_L4}};
    const Copy<F32Fn> c32[] = {{"c32_L1", 1, dspSquareKernel_c32_L1}, {"c32_L4", 4, dspSquareKernel_c32_L4}};
    const Copy<F64Fn> c64[] = {{"c64_L1", 1, dspSquareKernel_c64_L1}, {"c64_L4", 4, dspSquareKernel_c64_L4}};
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Ex {
        double re, im, wre, wim;
    };
    const Ex ex[] = {{3, 4, -7, 24}, {1, 1, 0, 2}, {0, -2, -4, -0.0}, {5, -5, 0, -50}, {inf, 0, inf, nan}, {nan, 1, nan, nan}};
    TestRng rng(103);
    for (int i = 0; i < 2; ++i) {
        if (!dspLevelSupported(f64[i].level)) continue;
        for (const Ex& e : ex) {
            float x[2] = {float(e.re), float(e.im)}, y[2];
            c32[i].fn(x, y, 1);
            double xd[2] = {e.re, e.im}, yd[2];
            c64[i].fn(xd, yd, 1);
            for (int p = 0; p < 2; ++p) {
                const double w = p ? e.wim : e.wre;
                if (std::isnan(w)) {
                    EXPECT_TRUE(std::isnan(y[p]) && std::isnan(yd[p])) << c32[i].name << " part " << p;
                } else {
                    EXPECT_TRUE(sameBits(y[p], float(w))) << c32[i].name << " " << e.re << "," << e.im;
                    EXPECT_TRUE(sameBits(yd[p], w)) << c64[i].name << " " << e.re << "," << e.im;
                }
            }
        }
        double big[2] = {1e200, 1e200}, out[2];
        c64[i].fn(big, out, 1);
        EXPECT_TRUE(std::isnan(out[0]) && out[1] == inf);
        for (double v : {-3.0, -0.0, 1e200}) {
            double o;
            f64[i].fn(&v, &o, 1);
            EXPECT_TRUE(sameBits(o, v * v)) << v;
        }
        // Random values at every length up to 40 and odd offsets, in place too.
        for (int n = 1; n <= 40; ++n) {
            std::vector<double> d(size_t(2 * n));
            std::vector<float> f(size_t(2 * n));
            for (auto& v : d) v = rng.wideD(-600, 600);
            for (auto& v : f) v = rng.wide(-70, 70);
            for (int off : {0, 8}) {
                PageEnd<double> sd(d);
                PageEnd<float> sf(f);
                Guarded<double> od(2 * n, off), oc(2 * n, off);
                Guarded<float> of(2 * n, off);
                f64[i].fn(sd.data(), od.data(), 2 * n);
                c64[i].fn(sd.data(), oc.data(), n);
                c32[i].fn(sf.data(), of.data(), n);
                ASSERT_TRUE(od.guardsIntact() && oc.guardsIntact() && of.guardsIntact()) << n;
                for (int k = 0; k < n; ++k) {
                    double wr, wi;
                    float fr, fi;
                    complexSquare(d[size_t(2 * k)], d[size_t(2 * k + 1)], wr, wi);
                    complexSquare(f[size_t(2 * k)], f[size_t(2 * k + 1)], fr, fi);
                    ASSERT_TRUE(sameBits(oc.get(2 * k), wr) && sameBits(oc.get(2 * k + 1), wi)) << n << " " << k;
                    ASSERT_TRUE(sameBits(of.get(2 * k), fr) && sameBits(of.get(2 * k + 1), fi)) << n << " " << k;
                    ASSERT_TRUE(sameBits(od.get(2 * k), d[size_t(2 * k)] * d[size_t(2 * k)]));
                }
                std::vector<float> inPlace = f;
                c32[i].fn(inPlace.data(), inPlace.data(), n);
                ASSERT_EQ(std::memcmp(inPlace.data(), of.values().data(), inPlace.size() * 4), 0);
            }
        }
    }
}

// A count below 1 reads and writes nothing: the sources lie on an
// inaccessible page and the destinations keep their guards.
TEST(DspVariantSquare, CountBelowOneTouchesNothing) {
    PageEnd<uint8_t> page(std::vector<uint8_t>(16));
    void* none = page.end();
    for (int i = 0; i < 2; ++i) {
        if (!dspLevelSupported(kU8[i].level)) continue;
        for (int32_t n : {0, -1, INT32_MIN}) {
            Guarded<uint8_t> d(0, 0);
            kU8[i].fn(static_cast<uint8_t*>(none), d.data(), n, 0);
            kS16[i].fn(static_cast<int16_t*>(none), reinterpret_cast<int16_t*>(d.data()), n, 3);
            kU16[i].fn(static_cast<uint16_t*>(none), reinterpret_cast<uint16_t*>(d.data()), n, -3);
            kCs16[i].fn(static_cast<int16_t*>(none), reinterpret_cast<int16_t*>(d.data()), n, 1);
            (i ? dspSquareKernel_f64_L4 : dspSquareKernel_f64_L1)(static_cast<double*>(none),
                                                                  reinterpret_cast<double*>(d.data()), n);
            (i ? dspSquareKernel_c32_L4 : dspSquareKernel_c32_L1)(static_cast<float*>(none),
                                                                  reinterpret_cast<float*>(d.data()), n);
            (i ? dspSquareKernel_c64_L4 : dspSquareKernel_c64_L1)(static_cast<double*>(none),
                                                                  reinterpret_cast<double*>(d.data()), n);
            EXPECT_TRUE(d.guardsIntact());
        }
    }
}
