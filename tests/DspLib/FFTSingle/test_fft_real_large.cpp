// Orders 23 to 29 of the real FFT (28 is the last at level 0) at every level
// copy the processor runs: the forward transform out of place against FFTW's
// r2c in double precision (in place, one reference at a time), the unscaled
// inverse in place back to N x, and with scale flag 4 a forward and an
// inverse in place back to x. About 10 GB at order 29.
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "DspLib/FFTSingle/Real/DspFftReal.h"
#include "SplitSweep.h"

using namespace splittest;

namespace {

struct Copy {
    const char* name;
    int level;  // the lowest CPU level the copy serves
    int32_t top;
    DspStatus (*create)(DspFftRealSpec_f32**, int32_t, int32_t, int32_t);
    DspStatus (*release)(DspFftRealSpec_f32*);
    DspStatus (*forward)(const float*, float*, const DspFftRealSpec_f32*, uint8_t*);
    DspStatus (*inverse)(const float*, float*, const DspFftRealSpec_f32*, uint8_t*);
};

#define TVX_COPY(L, lvl, top, F) \
    {#L, lvl, top, dspFftRealSpecCreate_f32_##L, dspFftRealSpecFree_f32_##F, dspFftRealForward_f32_##L, dspFftRealInverse_f32_##L}
const Copy kCopies[] = {
    TVX_COPY(L0, 0, 28, L0), TVX_COPY(L1, 1, 29, L0), TVX_COPY(L3, 2, 29, L3),
    TVX_COPY(L4, 4, 29, L0), TVX_COPY(L5, 5, 29, L5), TVX_COPY(L6, 6, 29, L5),
};
#undef TVX_COPY

// Normwise and per-bin errors of y against r (both N floats, read as
// pairs), r scaled by factor.
Errors errorsOf(const float* y, const double* r, int64_t N, double factor) {
    long double diff = 0, ref = 0, worst = 0;
    for (int64_t k = 0; k < N; k += 2) {
        const long double er = y[k] - r[k] * factor, ei = y[k + 1] - r[k + 1] * factor;
        const long double d = er * er + ei * ei;
        diff += d;
        ref += (r[k] * factor) * (r[k] * factor) + (r[k + 1] * factor) * (r[k + 1] * factor);
        if (d > worst) worst = d;
    }
    Errors e;
    e.norm = static_cast<double>(std::sqrt(diff / ref));
    e.bin = static_cast<double>(std::sqrt(worst / (ref / (N / 2))));
    return e;
}

// The same against a float reference times factor.
Errors errorsOf(const float* y, const float* r, int64_t N, double factor) {
    long double diff = 0, ref = 0, worst = 0;
    for (int64_t k = 0; k < N; ++k) {
        const long double v = static_cast<long double>(r[k]) * factor, d = (y[k] - v) * (y[k] - v);
        diff += d;
        ref += v * v;
        if (d > worst) worst = d;
    }
    Errors e;
    e.norm = static_cast<double>(std::sqrt(diff / ref));
    e.bin = static_cast<double>(std::sqrt(worst / (ref / N)));
    return e;
}

class RealLargeOrders : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RealLargeOrders, MatchesFftw) {
    const Copy& cp = kCopies[std::get<0>(GetParam())];
    const int order = std::get<1>(GetParam());
    if (!tvxtest::dspLevelSupported(cp.level)) GTEST_SKIP() << "level " << cp.level << " not supported here";
    if (order > cp.top) GTEST_SKIP() << cp.name << " stops at order " << cp.top;
    ScopedLevel scoped(cp.level);
    const int64_t N = int64_t(1) << order;
    const uint32_t seed = 700u + 13u * order + cp.level;
    const double normLimit = normBound(order, kSweepLimits.norm), binLimit = binBound(order, kSweepLimits.bin);

    // The record and the input are released while FFTW runs (at order 29
    // FFTW's own tables take several GB).
    std::vector<float> out(static_cast<size_t>(N));
    DspFftRealSpec_f32* spec = nullptr;
    ASSERT_EQ(cp.create(&spec, order, kDspFftScaleNone, 0), kDspOk);
    {
        const std::vector<float> x = randomFloats(size_t(N), seed);
        ASSERT_EQ(cp.forward(x.data(), out.data(), spec, nullptr), kDspOk);
    }
    ASSERT_EQ(cp.release(spec), kDspOk);
    {
        // FFTW's half spectrum in place: N + 2 doubles, repacked in place
        // to [X0, X(N/2), Re X1, Im X1, ...] (X0 and X(N/2) are real).
        double* buffer = fftw_alloc_real(size_t(N + 2));
        ASSERT_NE(buffer, nullptr);
        fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(N), buffer, reinterpret_cast<fftw_complex*>(buffer),
                                           FFTW_ESTIMATE);
        {
            const std::vector<float> x = randomFloats(size_t(N), seed);
            for (int64_t i = 0; i < N; ++i) buffer[i] = x[size_t(i)];
        }
        fftw_execute(p);
        fftw_destroy_plan(p);
        buffer[1] = buffer[N];
        const Errors e = errorsOf(out.data(), buffer, N, 1.0);
        fftw_free(buffer);
        EXPECT_LE(e.norm, normLimit) << "forward";
        EXPECT_LE(e.bin, binLimit) << "forward";
        std::printf("%s order %d forward: normwise %.3g (%.3g of bound), per bin %.3g (%.3g of bound)\n", cp.name,
                    order, e.norm, e.norm / normLimit, e.bin, e.bin / binLimit);
    }
    const std::vector<float> x = randomFloats(size_t(N), seed);
    ASSERT_EQ(cp.create(&spec, order, kDspFftScaleNone, 0), kDspOk);
    ASSERT_EQ(cp.inverse(out.data(), out.data(), spec, nullptr), kDspOk);
    Errors e = errorsOf(out.data(), x.data(), N, static_cast<double>(N));
    EXPECT_LE(e.norm, 2 * normLimit) << "unscaled round trip";
    ASSERT_EQ(cp.release(spec), kDspOk);

    ASSERT_EQ(cp.create(&spec, order, kDspFftScaleSqrt, 0), kDspOk);
    std::memcpy(out.data(), x.data(), size_t(N) * sizeof(float));
    ASSERT_EQ(cp.forward(out.data(), out.data(), spec, nullptr), kDspOk);
    ASSERT_EQ(cp.inverse(out.data(), out.data(), spec, nullptr), kDspOk);
    e = errorsOf(out.data(), x.data(), N, 1.0);
    EXPECT_LE(e.norm, 2 * normLimit) << "round trip scaled by 1/sqrt(N) both ways";
    ASSERT_EQ(cp.release(spec), kDspOk);
}

INSTANTIATE_TEST_SUITE_P(Orders, RealLargeOrders, ::testing::Combine(::testing::Range(0, 6), ::testing::Range(23, 30)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kCopies[std::get<0>(info.param)].name) + "_Order" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
