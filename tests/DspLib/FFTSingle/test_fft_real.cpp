// The real FFT with the packed spectrum against FFTW's r2c and c2r in double
// precision (repacked into [X0, X(N/2), Re X1, Im X1, ...]), at every level
// copy the processor runs; the recombination routines on both sides of each
// copy's blocked-table threshold; the packed product against a direct
// complex product; the records' sizes, statuses and failed initialisations.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TVX_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_SANITIZED_BUILD 1
#endif
#endif

#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"
#include "SplitSweep.h"

using namespace splittest;

namespace {

struct Copy {
    const char* name;
    int level;  // the lowest CPU level the copy serves
    int32_t builtMax;
    DspStatus (*getSize)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*);
    DspStatus (*init)(DspFftRealSpec_f32**, int32_t, int32_t, int32_t, uint8_t*, uint8_t*);
    DspStatus (*create)(DspFftRealSpec_f32**, int32_t, int32_t, int32_t);
    DspStatus (*release)(DspFftRealSpec_f32*);
    DspStatus (*forward)(const float*, float*, const DspFftRealSpec_f32*, uint8_t*);
    DspStatus (*inverse)(const float*, float*, const DspFftRealSpec_f32*, uint8_t*);
    DspStatus (*mulPacked)(const float*, float*, int32_t);
    void (*post)(float*, int32_t, int32_t, const float*);
    void (*pre)(const float*, float*, int32_t, int32_t, const float*);
    uint8_t* (*buildForward)(int32_t, const float*, int32_t, float*);
    uint8_t* (*buildInverse)(int32_t, const float*, int32_t, float*);
    uint8_t* (*buildSine)(int32_t, float*);
};

#define TVX_COPY(L, lvl, top, F)                                                                             \
    {#L, lvl, top, dspFftRealSpecGetSize_f32_##L, dspFftRealSpecInit_f32_##L, dspFftRealSpecCreate_f32_##L,  \
     dspFftRealSpecFree_f32_##F, dspFftRealForward_f32_##L, dspFftRealInverse_f32_##L,                      \
     dspMulPackedSpectrum_f32_##L, dspFftRealPostProcess_f32_##L, dspFftRealPreProcess_f32_##L,              \
     dspFftRealBuildForwardTwiddles_f32_##L, dspFftRealBuildInverseTwiddles_f32_##L,                         \
     dspFftBuildSineTable_f32_##L}
// The copies with the highest order each accepts.
const Copy kCopies[] = {
    TVX_COPY(L0, 0, 28, L0), TVX_COPY(L1, 1, 29, L0), TVX_COPY(L3, 2, 29, L3),
    TVX_COPY(L4, 4, 29, L0), TVX_COPY(L5, 5, 29, L5), TVX_COPY(L6, 6, 29, L5),
};
#undef TVX_COPY

// FFTW's unscaled real DFT of x, packed.
std::vector<double> packedReference(const std::vector<double>& x) {
    const int64_t N = static_cast<int64_t>(x.size());
    if (N == 1) return x;
    std::vector<double> in(x);
    fftw_complex* out = fftw_alloc_complex(N / 2 + 1);
    fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(N), in.data(), out, FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    std::vector<double> packed(N);
    packed[0] = out[0][0];
    packed[1] = out[N / 2][0];
    for (int64_t k = 1; k < N / 2; ++k) {
        packed[2 * k] = out[k][0];
        packed[2 * k + 1] = out[k][1];
    }
    fftw_free(out);
    return packed;
}

// FFTW's unscaled inverse of a packed spectrum.
std::vector<double> samplesReference(const std::vector<double>& packed) {
    const int64_t N = static_cast<int64_t>(packed.size());
    if (N == 1) return packed;
    fftw_complex* in = fftw_alloc_complex(N / 2 + 1);
    in[0][0] = packed[0];
    in[0][1] = 0;
    in[N / 2][0] = packed[1];
    in[N / 2][1] = 0;
    for (int64_t k = 1; k < N / 2; ++k) {
        in[k][0] = packed[2 * k];
        in[k][1] = packed[2 * k + 1];
    }
    std::vector<double> out(N);
    fftw_plan p = fftw_plan_dft_c2r_1d(static_cast<int>(N), in, out.data(), FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    fftw_free(in);
    return out;
}

// Errors of N floats read as N/2 pairs (odd N: one real value).
Errors errorsOf(const std::vector<float>& y, const std::vector<double>& r, double factor) {
    const size_t half = (y.size() + 1) / 2;
    std::vector<float> yr(half, 0.0f), yi(half, 0.0f);
    std::vector<double> rr(half, 0.0), ri(half, 0.0);
    for (size_t i = 0; i < y.size(); ++i) {
        (i % 2 ? yi : yr)[i / 2] = y[i];
        (i % 2 ? ri : rr)[i / 2] = r[i];
    }
    return measure(yr.data(), yi.data(), rr, ri, factor);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class RealSweep : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Every scale flag, both directions, against FFTW; in place equals out of
// place bit for bit, a caller's work buffer equals an internal one, and the
// inverse leaves its source alone.
TEST_P(RealSweep, MatchesFftw) {
    const Copy& cp = kCopies[std::get<0>(GetParam())];
    const int order = std::get<1>(GetParam());
    if (!tvxtest::dspLevelSupported(cp.level)) GTEST_SKIP() << "level " << cp.level << " not supported here";
#ifdef TVX_SANITIZED_BUILD
    if (order > 20) GTEST_SKIP() << "orders above 20 run in the optimised build only";
#endif
    ScopedLevel scoped(cp.level);
    const int64_t N = int64_t(1) << order;
    const std::vector<float> x = randomFloats(N, 500u + 31u * order + cp.level);
    const std::vector<double> X = packedReference(widen(x.data(), N));
    const std::vector<float> spectrum = randomFloats(N, 900u + order);
    const std::vector<double> y = samplesReference(widen(spectrum.data(), N));
    const double normLimit = normBound(order, kSweepLimits.norm), binLimit = binBound(order, kSweepLimits.bin);
    Errors worst;
    for (int flag : {kDspFftScaleNone, kDspFftScaleForward, kDspFftScaleInverse, kDspFftScaleSqrt}) {
        DspFftRealSpec_f32* spec = nullptr;
        ASSERT_EQ(cp.create(&spec, order, flag, 0), kDspOk);
        int32_t workSize = -1;
        ASSERT_EQ(dspFftRealGetBufferSize_f32(spec, &workSize), kDspOk);
        std::vector<uint8_t> work(static_cast<size_t>(workSize) + 3);
        uint8_t* workPtr = workSize > 0 ? work.data() + 3 : nullptr;  // deliberately misaligned
        const double fwdFactor = spec->scaleForward ? spec->scaleFactor : 1.0;
        const double invFactor = spec->scaleInverse ? spec->scaleFactor : 1.0;

        std::vector<float> out(N), inPlace(x), internal(N), source(x);
        ASSERT_EQ(cp.forward(source.data(), out.data(), spec, workPtr), kDspOk);
        EXPECT_TRUE(sameBits(source, x)) << "forward changed its source, flag " << flag;
        ASSERT_EQ(cp.forward(inPlace.data(), inPlace.data(), spec, workPtr), kDspOk);
        ASSERT_EQ(cp.forward(x.data(), internal.data(), spec, nullptr), kDspOk);
        Errors e = errorsOf(out, X, fwdFactor);
        EXPECT_LE(e.norm, normLimit) << "forward, flag " << flag;
        EXPECT_LE(e.bin, binLimit) << "forward, flag " << flag;
        worst.norm = std::max(worst.norm, e.norm);
        worst.bin = std::max(worst.bin, e.bin);
        EXPECT_TRUE(sameBits(out, inPlace)) << "forward in place, flag " << flag;
        EXPECT_TRUE(sameBits(out, internal)) << "forward with its own work buffer, flag " << flag;

        std::vector<float> src(spectrum), back(N), backInPlace(spectrum);
        ASSERT_EQ(cp.inverse(src.data(), back.data(), spec, workPtr), kDspOk);
        EXPECT_TRUE(sameBits(src, spectrum)) << "inverse changed its source";
        ASSERT_EQ(cp.inverse(backInPlace.data(), backInPlace.data(), spec, nullptr), kDspOk);
        e = errorsOf(back, y, invFactor);
        EXPECT_LE(e.norm, normLimit) << "inverse, flag " << flag;
        EXPECT_LE(e.bin, binLimit) << "inverse, flag " << flag;
        worst.norm = std::max(worst.norm, e.norm);
        worst.bin = std::max(worst.bin, e.bin);
        EXPECT_TRUE(sameBits(back, backInPlace)) << "inverse in place, flag " << flag;

        // A scaled pair of transforms gives x back; an unscaled pair N x.
        std::vector<float> round(N);
        ASSERT_EQ(cp.inverse(out.data(), round.data(), spec, workPtr), kDspOk);
        const double gain = flag == kDspFftScaleNone ? static_cast<double>(N) : 1.0;
        std::vector<double> expect(N);
        for (int64_t i = 0; i < N; ++i) expect[i] = x[i] * gain;
        e = errorsOf(round, expect, 1.0);
        EXPECT_LE(e.norm, 2 * normLimit) << "round trip, flag " << flag;
        ASSERT_EQ(cp.release(spec), kDspOk);
    }
    std::printf("%s order %d: worst normwise %.3g (%.3g of bound), per bin %.3g (%.3g of bound)\n", cp.name, order,
                worst.norm, worst.norm / normLimit, worst.bin, worst.bin / binLimit);
}

// Each copy up to the orders it runs, at most 22 (a second or two per
// order); with TVX_FFT_LARGE set up to 26, where the level-1 driver's rows
// recurse (about a minute per order).
std::vector<std::tuple<int, int>> sweepCases() {
    const int top = std::getenv("TVX_FFT_LARGE") != nullptr ? 26 : 22;
    std::vector<std::tuple<int, int>> cases;
    for (int c = 0; c < 6; ++c)
        for (int order = 0; order <= std::min(kCopies[c].builtMax, top); ++order) cases.emplace_back(c, order);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Orders, RealSweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kCopies[std::get<0>(info.param)].name) + "_Order" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The forward and inverse recombination tables of one copy and order.
struct RecombinationTables {
    RecombinationTables(const Copy& cp, int order) {
        const int64_t N = int64_t(1) << order;
        std::vector<float> sine(N / 4 + 1 + 64);
        forward.assign(2 * (N / 4) + 4096, 0.0f);
        inverse.assign(2 * (N / 4) + 4096, 0.0f);
        const float* table = kDspFftSineTable1024;
        int32_t tableOrder = 10;
        if (order > 10) {
            cp.buildSine(order, sine.data());
            table = sine.data();
            tableOrder = order;
        }
        cp.buildForward(order, table, tableOrder, forward.data());
        cp.buildInverse(order, table, tableOrder, inverse.data());
    }
    std::vector<float> forward, inverse;
};

// The recombination routines alone, on FFTW's half-size spectrum, on both
// sides of every copy's switch to the fine and coarse table.
TEST(RealRecombination, MatchesFftwAcrossTheBlockedThreshold) {
    for (const Copy& cp : kCopies) {
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        ScopedLevel scoped(cp.level);
        for (int order : {5, 6, 9, 17, 18, 19, 20, 21, 22}) {
            SCOPED_TRACE(std::string(cp.name) + " order " + std::to_string(order));
            const int64_t N = int64_t(1) << order, n = N / 2;
            const RecombinationTables tables(cp, order);
            const std::vector<float>& fwd = tables.forward;
            const std::vector<float>& inv = tables.inverse;
            const std::vector<float> x = randomFloats(N, 40u + order);
            std::vector<double> z = widen(x.data(), N);
            const std::vector<double> Z = fftwInterleaved(z, false);
            std::vector<float> data(Z.begin(), Z.end());
            const float a = data[0], b = data[1];
            data[0] = a + b;
            data[1] = a - b;
            cp.post(data.data(), static_cast<int32_t>(n), 1, fwd.data());
            const std::vector<double> X = packedReference(widen(x.data(), N));
            Errors e = errorsOf(data, X, 1.0);
            EXPECT_LE(e.norm, normBound(order, 1.0));
            EXPECT_LE(e.bin, binBound(order, 1.0));

            // Pre-processing gives twice the half-size spectrum, in place too.
            const std::vector<float> packed(X.begin(), X.end());
            std::vector<float> twice(N), inPlace(packed);
            cp.pre(packed.data(), twice.data(), static_cast<int32_t>(n), -1, inv.data());
            cp.pre(inPlace.data(), inPlace.data(), static_cast<int32_t>(n), -1, inv.data());
            twice[0] = inPlace[0] = packed[0] + packed[1];
            twice[1] = inPlace[1] = packed[0] - packed[1];
            EXPECT_TRUE(sameBits(twice, inPlace));
            std::vector<double> z2(N);
            for (int64_t i = 0; i < N; ++i) z2[i] = 2 * Z[i];
            e = errorsOf(twice, z2, 1.0);
            EXPECT_LE(e.norm, normBound(order, 1.0));
            EXPECT_LE(e.bin, binBound(order, 1.0));
        }
    }
}

// The recombination of the copies with the pair table (levels 4 to 6) on
// the plain table against the one-pair loop written out here: entry of bin
// k at pair 2 ((k - 1) / 2) + ((k - 1) % 2 ^ 1), the rotation fused at level
// 6 only. The eight-pair steps of levels 5 and 6 give the same bits.
TEST(RealRecombination, PairTableCopiesEqualTheOnePairLoop) {
    for (int c : {3, 4, 5}) {
        const Copy& cp = kCopies[c];
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        const bool fused = cp.level == 6;
        for (int order : {5, 6, 7, 8, 11, 16, 18}) {
            SCOPED_TRACE(std::string(cp.name) + " order " + std::to_string(order));
            const int64_t N = int64_t(1) << order, n = N / 2;
            const RecombinationTables tables(cp, order);
            const std::vector<float>& fwd = tables.forward;
            const std::vector<float>& inv = tables.inverse;
            const std::vector<float> x = randomFloats(N, 90u + order);
            auto entry = [](const std::vector<float>& t, int64_t k, float* wr, float* wi) {
                const int64_t p = 2 * ((k - 1) / 2) + (((k - 1) % 2) ^ 1);
                *wr = t[2 * p];
                *wi = t[2 * p + 1];
            };
            std::vector<float> post(x), wantPost(x), pre(N), wantPre(x);
            cp.post(post.data(), static_cast<int32_t>(n), 1, fwd.data());
            cp.pre(x.data(), pre.data(), static_cast<int32_t>(n), -1, inv.data());
            for (int64_t k = 1; k <= n / 2; ++k) {
                const int64_t j = n - k;
                float wr, wi;
                float ar = x[2 * k], ai = x[2 * k + 1], br = x[2 * j], bi = x[2 * j + 1];
                float d = ar - br, s = ai + bi;
                entry(fwd, k, &wr, &wi);
                const float t = fused ? std::fma(wr, s, wi * d) : wr * s + wi * d;
                const float u = fused ? std::fma(wi, s, -(wr * d)) : wi * s + -(wr * d);
                wantPost[2 * k] = br + t;
                wantPost[2 * k + 1] = u - bi;
                wantPost[2 * j] = ar - t;
                wantPost[2 * j + 1] = u - ai;
                entry(inv, k, &wr, &wi);
                const float e = ar + br, f = ai - bi, g = wi * d - wr * s, h = wr * d + wi * s;
                wantPre[2 * k] = e + g;
                wantPre[2 * k + 1] = f + h;
                wantPre[2 * j] = e - g;
                wantPre[2 * j + 1] = h - f;
            }
            pre[0] = wantPre[0];
            pre[1] = wantPre[1];
            EXPECT_TRUE(sameBits(post, wantPost));
            EXPECT_TRUE(sameBits(pre, wantPre));
        }
    }
}

// The packed product equals the product of the spectra as complex numbers:
// real bins multiplied as reals, the rest as complex pairs, computed here
// as (ar br - ai bi, ai br + ar bi) in single precision; any alignment.
TEST(RealPackedProduct, EqualsDirectComplexProduct) {
    for (const Copy& cp : kCopies) {
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        for (int32_t length : {1, 2, 3, 4, 5, 6, 9, 10, 11, 16, 1025}) {
            for (int offset : {0, 1}) {
                SCOPED_TRACE(std::string(cp.name) + " length " + std::to_string(length));
                const std::vector<float> a = randomFloats(length + 1, 7u + length);
                const std::vector<float> b = randomFloats(length + 1, 99u + length);
                std::vector<float> srcDst(b);
                ASSERT_EQ(cp.mulPacked(a.data() + offset, srcDst.data() + offset, length), kDspOk);
                std::vector<float> expect(b);
                const float* s = a.data() + offset;
                float* d = expect.data() + offset;
                d[0] = s[0] * d[0];
                int32_t start = 1;
                if (length % 2 == 0) {
                    d[1] = s[1] * d[1];
                    start = 2;
                }
                for (int32_t i = start; i + 1 < length; i += 2) {
                    const float ar = s[i], ai = s[i + 1], br = d[i], bi = d[i + 1];
                    d[i] = ar * br - ai * bi;
                    d[i + 1] = ai * br + ar * bi;
                }
                EXPECT_TRUE(sameBits(srcDst, expect));
            }
        }
        float one = 1.0f;
        EXPECT_EQ(cp.mulPacked(nullptr, &one, 1), kDspErrNullPointer);
        EXPECT_EQ(cp.mulPacked(&one, nullptr, 1), kDspErrNullPointer);
        EXPECT_EQ(cp.mulPacked(&one, &one, 0), kDspErrBadLength);
        EXPECT_EQ(one, 1.0f);
    }
}

// Every slot of every codelet table, plain and scaled, out of place and in
// place, against FFTW: real slots give the packed spectrum or the unscaled
// samples, complex slots the natural-order transform of interleaved points.
TEST(RealCodeletTables, EverySlotMatchesFftw) {
    const float factor = 0.375f;
    for (int copy = 0; copy < 6; ++copy) {
        const Copy& cp = kCopies[copy];
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        const int complexTop = copy >= 4 ? 6 : 5;
        for (int dir = 0; dir < 2; ++dir) {
            const DspFftRealCodeletTable& t = kDspFftRealCodeletTable[copy][dir];
            for (int k = 0; k <= complexTop; ++k) {
                SCOPED_TRACE(std::string(cp.name) + (dir ? " inverse" : " forward") + " order " + std::to_string(k));
                const int64_t M = int64_t(1) << k;
                const double limit = normBound(k, 1.0);
                auto check = [&](auto plain, auto scaled, const std::vector<float>& in,
                                 const std::vector<double>& ref) {
                    ASSERT_NE(plain, nullptr);
                    ASSERT_NE(scaled, nullptr);
                    std::vector<float> out(in.size()), same(in), outScaled(in.size());
                    plain(in.data(), out.data());
                    plain(same.data(), same.data());
                    scaled(in.data(), outScaled.data(), factor);
                    EXPECT_TRUE(sameBits(out, same));
                    EXPECT_LE(errorsOf(out, ref, 1.0).norm, limit);
                    EXPECT_LE(errorsOf(outScaled, ref, factor).norm, limit);
                };
                if (k <= 5) {
                    const std::vector<float> in = randomFloats(M, 3u + k);
                    check(t.realPlain[k], t.realScaled[k], in,
                          dir ? samplesReference(widen(in.data(), M)) : packedReference(widen(in.data(), M)));
                }
                const std::vector<float> z = randomFloats(2 * M, 11u + k);
                check(t.complexPlain[k], t.complexScaled[k], z, fftwInterleaved(widen(z.data(), 2 * M), dir == 1));
            }
        }
    }
}

// Small cases whose answers are known exactly.
TEST(RealTransforms, ImpulseConstantAndTwoPoints) {
    for (const Copy& cp : kCopies) {
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        ScopedLevel scoped(cp.level);
        for (int order = 0; order <= std::min(cp.builtMax, 12); ++order) {
            SCOPED_TRACE(std::string(cp.name) + " order " + std::to_string(order));
            const int64_t N = int64_t(1) << order;
            DspFftRealSpec_f32* spec = nullptr;
            ASSERT_EQ(cp.create(&spec, order, kDspFftScaleNone, 0), kDspOk);
            std::vector<float> impulse(N, 0.0f), out(N);
            impulse[0] = 1.0f;
            ASSERT_EQ(cp.forward(impulse.data(), out.data(), spec, nullptr), kDspOk);
            for (int64_t i = 0; i < N; ++i) EXPECT_NEAR(out[i], (i < 2 || i % 2 == 0) ? 1.0f : 0.0f, 1e-6) << i;
            std::vector<float> ones(N, 1.0f);
            ASSERT_EQ(cp.forward(ones.data(), out.data(), spec, nullptr), kDspOk);
            EXPECT_EQ(out[0], static_cast<float>(N));
            for (int64_t i = 1; i < N; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-6 * N) << i;
            if (order == 1) {
                const float two[2] = {3.0f, 5.0f};
                float r[2];
                ASSERT_EQ(cp.forward(two, r, spec, nullptr), kDspOk);
                EXPECT_EQ(r[0], 8.0f);
                EXPECT_EQ(r[1], -2.0f);
                ASSERT_EQ(cp.inverse(two, r, spec, nullptr), kDspOk);
                EXPECT_EQ(r[0], 8.0f);
                EXPECT_EQ(r[1], -2.0f);
            }
            ASSERT_EQ(cp.release(spec), kDspOk);
        }
        DspFftRealSpec_f32* spec = nullptr;
        ASSERT_EQ(cp.create(&spec, 0, kDspFftScaleSqrt, 0), kDspOk);
        const float v = 3.0f;
        float r = 0;
        ASSERT_EQ(cp.forward(&v, &r, spec, nullptr), kDspOk);
        EXPECT_EQ(r, 3.0f);  // 1/sqrt(1) = 1
        ASSERT_EQ(cp.release(spec), kDspOk);
    }
}

// The complex codelets of 32 and 64 points of levels 5 and 6 against their
// arithmetic written out here in scalar form: the four- and eight-point DFTs
// in their order of operations, the twiddles as the floats nearest to the
// exact values, at level 6 the fused steps (twiddle cosine products,
// eighth-turn products, the scaled first additions). The bits must agree.
namespace wideref {

struct C {
    float re, im;
};
C add(C a, C b) { return {a.re + b.re, a.im + b.im}; }
C sub(C a, C b) { return {a.re - b.re, a.im - b.im}; }
C rho(C a, bool inv) { return inv ? C{-a.im, a.re} : C{a.im, -a.re}; }

struct Mode {
    bool inv, fused, scaled;
    float f;
};

// (cos, sin) of 2 pi t / m, exact at the quarter turns.
void cosSin(int t, int m, float* c, float* s) {
    t %= m;
    if ((4 * t) % m == 0) {
        const int q = 4 * t / m;
        const float kc[4] = {1, 0, -1, 0}, ks[4] = {0, 1, 0, -1};
        *c = kc[q];
        *s = ks[q];
        return;
    }
    const double a = 2.0 * 3.14159265358979323846 * t / m;
    *c = static_cast<float>(std::cos(a));
    *s = static_cast<float>(std::sin(a));
}

C twiddle(C v, int t, int m, const Mode& o) {
    float c, s;
    cosSin(t, m, &c, &s);
    const float ys = v.im * s, xs = v.re * s;
    if (o.fused)
        return o.inv ? C{std::fma(v.re, c, -ys), std::fma(v.im, c, xs)} : C{std::fma(v.re, c, ys), std::fma(v.im, c, -xs)};
    return o.inv ? C{v.re * c - ys, v.im * c + xs} : C{v.re * c + ys, v.im * c - xs};
}

// Sum and difference of a pair; at level 6 in the scaled first additions
// with the factor folded in.
void pair(C a, C b, bool fold, const Mode& o, C* sum, C* diff) {
    if (fold) {
        const C t{o.f * b.re, o.f * b.im};
        *sum = {std::fma(o.f, a.re, t.re), std::fma(o.f, a.im, t.im)};
        *diff = {std::fma(o.f, a.re, -t.re), std::fma(o.f, a.im, -t.im)};
        return;
    }
    *sum = add(a, b);
    *diff = sub(a, b);
}

void dft8(C* u, bool fold, const Mode& o) {
    C a0, d0, a1, m1, a2, m2, a3, m3;
    pair(u[0], u[4], fold, o, &a0, &d0);
    pair(u[1], u[5], fold, o, &a1, &m1);
    pair(u[6], u[2], fold, o, &a2, &m2);
    pair(u[7], u[3], fold, o, &a3, &m3);
    const C b0 = add(a0, a2), b2 = sub(a0, a2), b1 = add(a3, a1), b3 = sub(a3, a1);
    const float c8 = 0.70710677f;
    const C p{c8 * m1.re, c8 * m1.im};
    C A, B;
    if (o.fused) {
        A = {std::fma(c8, m3.re, p.re), std::fma(c8, m3.im, p.im)};
        B = {std::fma(c8, m3.re, -p.re), std::fma(c8, m3.im, -p.im)};
    } else {
        const C q{c8 * m3.re, c8 * m3.im};
        A = add(q, p);
        B = sub(q, p);
    }
    const C f = add(d0, A), h = sub(d0, A), e = add(m2, B), g = sub(B, m2);
    u[0] = add(b0, b1);
    u[4] = sub(b0, b1);
    u[2] = sub(b2, rho(b3, o.inv));
    u[6] = add(b2, rho(b3, o.inv));
    u[1] = sub(f, rho(e, o.inv));
    u[7] = add(f, rho(e, o.inv));
    u[3] = sub(h, rho(g, o.inv));
    u[5] = add(h, rho(g, o.inv));
}

void dft4(C* u, bool fold, const Mode& o) {
    C r0, r1, r2, r3;
    pair(u[0], u[2], fold, o, &r0, &r1);
    pair(u[1], u[3], fold, o, &r2, &r3);
    u[0] = add(r0, r2);
    u[2] = sub(r0, r2);
    u[1] = add(r1, rho(r3, o.inv));
    u[3] = sub(r1, rho(r3, o.inv));
}

// M = 32 (rows of a four-point DFT) or 64 (eight-point): n = 8 j1 + j2,
// k = k1 + R k2 with R rows.
std::vector<float> codelet(const std::vector<float>& in, int M, const Mode& o) {
    const int R = M / 8;
    std::vector<C> z(M);
    for (int i = 0; i < M; ++i) {
        z[i] = {in[2 * i], in[2 * i + 1]};
        if (o.scaled && !o.fused) z[i] = {z[i].re * o.f, z[i].im * o.f};
    }
    const bool fold = o.scaled && o.fused;
    std::vector<C> y(M);  // y[8 k1 + j2]
    for (int j2 = 0; j2 < 8; ++j2) {
        C u[8];
        for (int j1 = 0; j1 < R; ++j1) u[j1] = z[8 * j1 + j2];
        R == 8 ? dft8(u, fold, o) : dft4(u, fold, o);
        for (int k1 = 0; k1 < R; ++k1) y[8 * k1 + j2] = k1 && j2 ? twiddle(u[k1], k1 * j2, M, o) : u[k1];
    }
    std::vector<float> out(2 * M);
    for (int k1 = 0; k1 < R; ++k1) {
        C u[8];
        for (int j2 = 0; j2 < 8; ++j2) u[j2] = y[8 * k1 + j2];
        dft8(u, false, o);
        for (int k2 = 0; k2 < 8; ++k2) {
            out[2 * (k1 + R * k2)] = u[k2].re;
            out[2 * (k1 + R * k2) + 1] = u[k2].im;
        }
    }
    return out;
}

}  // namespace wideref

TEST(RealCodeletTables, WideComplexCodeletsEqualTheirScalarForm) {
    for (int copy : {4, 5}) {
        const Copy& cp = kCopies[copy];
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        for (int dir = 0; dir < 2; ++dir) {
            const DspFftRealCodeletTable& t = kDspFftRealCodeletTable[copy][dir];
            for (int k : {5, 6}) {
                for (float factor : {1.0f, 0.1f, 0.125f}) {
                    SCOPED_TRACE(std::string(cp.name) + (dir ? " inverse" : " forward") + " order " +
                                 std::to_string(k) + " factor " + std::to_string(factor));
                    const int M = 1 << k;
                    const std::vector<float> z = randomFloats(2 * M, 70u + k);
                    const wideref::Mode plain{dir == 1, cp.level == 6, false, 1.0f};
                    const wideref::Mode scaled{dir == 1, cp.level == 6, true, factor};
                    std::vector<float> out(2 * M), same(z);
                    t.complexPlain[k](z.data(), out.data());
                    EXPECT_TRUE(sameBits(out, wideref::codelet(z, M, plain))) << "plain";
                    t.complexScaled[k](same.data(), same.data(), factor);
                    EXPECT_TRUE(sameBits(same, wideref::codelet(z, M, scaled))) << "scaled, in place";
                    if (factor == 1.0f) {
                        EXPECT_TRUE(sameBits(same, out)) << "factor 1 gives the plain result";
                    }
                }
            }
        }
    }
}

// Sizes the records report, by copy and order.
TEST(RealSpec, SizesOfKnownOrders) {
    struct Row {
        int copy;
        int32_t order, spec, init, work;
    };
    const Row rows[] = {
        {0, 0, 208, 0, 0},        {0, 6, 512, 0, 0},          {0, 11, 17792, 2176, 0},
        {0, 12, 31104, 4224, 0},  {0, 14, 142016, 17600, 1088}, {1, 8, 2560, 0, 1088},
        {1, 10, 9088, 0, 4160},   {1, 17, 1114496, 131200, 524352}, {1, 18, 1769856, 262272, 65600}, {2, 0, 208, 0, 0},
        {4, 7, 768, 0, 0},
        // Levels 2-3 and 4: index table and twiddles up to complex order 15
        // (level 4: 17), the plan's work above; level 4 keeps r64(8n) + 64
        // at orders 17 and 18, where levels 2-3 need the plan's 65600.
        {2, 11, 17792, 2176, 8256}, {2, 18, -1, 262272, 65600}, {3, 17, -1, 131200, 524352},
        {3, 18, -1, 262272, 1048640}, {4, 5, 384, 0, 0},
        // Levels 5 and 6: order 19 the first blocked recombination table on
        // the whole kernel, order 20 the first large plan.
        {4, 19, 2378112, 524416, 2097216}, {5, 19, 2378112, 524416, 2097216}, {4, 20, -1, 1048704, 262208},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(kCopies[r.copy].name) + " order " + std::to_string(r.order));
        int32_t s = -1, i = -1, w = -1;
        ASSERT_EQ(kCopies[r.copy].getSize(r.order, kDspFftScaleNone, 0, &s, &i, &w), kDspOk);
        if (r.spec >= 0) {
            EXPECT_EQ(s, r.spec);
        }
        EXPECT_EQ(i, r.init);
        EXPECT_EQ(w, r.work);
    }
}

// The recombination tables of levels 2-3 switch to the blocked layout at
// order 18, so order 17 needs more room than order 18; the size query
// checks the order range, then the pointers, then the flag, then order 30.
TEST(RealSpec, LevelCopyThresholds) {
    int32_t s17 = 0, s18 = 0, i = 0, w = 0;
    ASSERT_EQ(kCopies[2].getSize(17, kDspFftScaleNone, 0, &s17, &i, &w), kDspOk);
    ASSERT_EQ(kCopies[2].getSize(18, kDspFftScaleNone, 0, &s18, &i, &w), kDspOk);
    EXPECT_GT(s17, s18);
    for (const Copy& cp : kCopies) {
        SCOPED_TRACE(cp.name);
        EXPECT_EQ(cp.getSize(30, 3, 0, &s17, &i, &w), kDspErrBadFftFlag);
        EXPECT_EQ(cp.getSize(31, kDspFftScaleNone, 0, &s17, &i, &w), kDspErrBadFftOrder);
        EXPECT_EQ(cp.getSize(30, kDspFftScaleNone, 0, nullptr, &i, &w), kDspErrNullPointer);
        EXPECT_EQ(cp.getSize(30, kDspFftScaleNone, 0, &s17, &i, &w), kDspErrBadFftOrder);
    }
    // Flag 4 stores 1/sqrt(N) rounded once from double: 0.5 at order 2.
    DspFftRealSpec_f32* spec = nullptr;
    ASSERT_EQ(kCopies[2].create(&spec, 2, kDspFftScaleSqrt, 0), kDspOk);
    EXPECT_EQ(spec->scaleFactor, 0.5f);
    ASSERT_EQ(kCopies[2].release(spec), kDspOk);
    ASSERT_EQ(kCopies[4].create(&spec, 3, kDspFftScaleSqrt, 0), kDspOk);
    EXPECT_EQ(spec->scaleFactor, static_cast<float>(1.0 / std::sqrt(8.0)));
    ASSERT_EQ(kCopies[4].release(spec), kDspOk);
}

TEST(RealSpec, StatusesAndLifecycle) {
    const Copy& l0 = kCopies[0];
    int32_t s = 0, i = 0, w = 0;
    EXPECT_EQ(l0.getSize(31, kDspFftScaleNone, 0, nullptr, &i, &w), kDspErrBadFftOrder);
    EXPECT_EQ(l0.getSize(-1, kDspFftScaleNone, 0, &s, &i, &w), kDspErrBadFftOrder);
    EXPECT_EQ(l0.getSize(29, kDspFftScaleNone, 0, &s, &i, &w), kDspErrBadFftOrder);
    EXPECT_EQ(l0.getSize(29, kDspFftScaleNone, 0, nullptr, &i, &w), kDspErrNullPointer);
    EXPECT_EQ(l0.getSize(5, 3, 0, &s, &i, &w), kDspErrBadFftFlag);

    alignas(64) static uint8_t memory[20000 + 64];
    DspFftRealSpec_f32* spec = nullptr;
    EXPECT_EQ(l0.init(nullptr, 5, kDspFftScaleNone, 0, memory, nullptr), kDspErrNullPointer);
    EXPECT_EQ(l0.init(&spec, 5, kDspFftScaleNone, 0, nullptr, nullptr), kDspErrNullPointer);
    EXPECT_EQ(l0.init(&spec, 5, 3, 0, memory + 1, nullptr), kDspErrBadFftFlag);
    EXPECT_EQ(spec, nullptr);
    EXPECT_EQ(reinterpret_cast<DspFftRealSpec_f32*>(memory + 64)->tag, kDspFftTagDead);

    // Order 10 needs no init buffer; order 11 refuses a null one and leaves
    // a record that every later operation rejects.
    ASSERT_EQ(l0.init(&spec, 10, kDspFftScaleForward, 7, memory + 1, nullptr), kDspOk);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(spec) % 64, 0u);
    EXPECT_EQ(spec->hint, 7);
    EXPECT_EQ(spec->scaleFactor, 1.0f / 1024);
    EXPECT_EQ(l0.release(spec), kDspOk);
    EXPECT_EQ(l0.release(spec), kDspErrTagMismatch);
    DspFftRealSpec_f32* failed = nullptr;
    EXPECT_EQ(l0.init(&failed, 11, kDspFftScaleNone, 0, memory, nullptr), kDspErrNullPointer);
    EXPECT_EQ(failed, nullptr);
    const DspFftRealSpec_f32* left = reinterpret_cast<const DspFftRealSpec_f32*>(memory);
    EXPECT_EQ(left->tag, kDspFftTagDead);
    std::vector<float> buf(2048, 1.0f), out(2048, 5.0f);
    EXPECT_EQ(l0.forward(buf.data(), out.data(), left, nullptr), kDspErrTagMismatch);
    EXPECT_EQ(l0.inverse(buf.data(), out.data(), left, nullptr), kDspErrTagMismatch);
    EXPECT_EQ(out[0], 5.0f);
    int32_t bytes = 0;
    EXPECT_EQ(dspFftRealGetBufferSize_f32(left, &bytes), kDspErrTagMismatch);

    // The memory serves again after a free.
    ASSERT_EQ(l0.init(&spec, 8, kDspFftScaleNone, 0, memory, nullptr), kDspOk);
    EXPECT_EQ(l0.forward(nullptr, out.data(), spec, nullptr), kDspErrNullPointer);
    EXPECT_EQ(l0.forward(buf.data(), nullptr, spec, nullptr), kDspErrNullPointer);
    EXPECT_EQ(l0.forward(buf.data(), out.data(), nullptr, nullptr), kDspErrNullPointer);
    EXPECT_EQ(dspFftRealGetBufferSize_f32(spec, nullptr), kDspErrNullPointer);
    EXPECT_EQ(l0.release(spec), kDspOk);

    // Flag 8 leaves both scale fields 0 and factor 0; flag 4 1/sqrt(N) both ways.
    ASSERT_EQ(l0.create(&spec, 4, kDspFftScaleNone, 0), kDspOk);
    EXPECT_EQ(spec->scaleForward + spec->scaleInverse, 0u);
    EXPECT_EQ(spec->scaleFactor, 0.0f);
    EXPECT_EQ(spec->owned, 1u);
    EXPECT_EQ(l0.release(spec), kDspOk);
    ASSERT_EQ(l0.create(&spec, 4, kDspFftScaleSqrt, 0), kDspOk);
    EXPECT_EQ(spec->scaleFactor, 0.25f);
    EXPECT_EQ(spec->scaleForward & spec->scaleInverse, 1u);
    EXPECT_EQ(l0.release(spec), kDspOk);
    EXPECT_EQ(kCopies[1].create(&spec, 29, 3, 0), kDspErrBadFftFlag);
}

TEST(RealSpec, Allocators) {
    EXPECT_EQ(dspMalloc_u8_L0(0), nullptr);
    EXPECT_EQ(dspMalloc_f32_L3(-1), nullptr);
    // 2^29 floats and more are served: the byte count is formed in 64 bits.
    float* big = dspMalloc_f32_L5(536870912);
    EXPECT_NE(big, nullptr);
    dspFree_L5(big);
    dspFree_L0(nullptr);
    for (int32_t count : {1, 7, 64, 1000}) {
        uint8_t* p = dspMalloc_u8_L0(count);
        float* f = dspMalloc_f32_L5(count);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 64, 0u);
        std::memset(p, 0xAB, count);
        std::memset(f, 0, 4 * size_t(count));
        dspFree_L0(p);
        dspFree_L5(f);
    }
}

}  // namespace
