// Orders 25 to 28 of the split-complex FFT (27 is the last at level 0)
// against FFTW in double precision: every scale flag and both directions,
// forward out of place and inverse in place, one reference at a time to
// keep the memory within about 12 GB at order 28.
#include <cstdio>

#include "SplitSweep.h"

using namespace splittest;

namespace {

// Runs the split FFT on seeded random input and measures its error against a double-precision
// reference, first forward, then inverse. Each direction builds one reference and reuses it for
// the four scale flags, while each flag gets its own spec, created, used and freed inside the
// loop. The largest errors over both directions are gathered and printed at the end.
class SplitLargeOrders : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(SplitLargeOrders, MatchesFftw) {
    const int level = std::get<0>(GetParam()), order = std::get<1>(GetParam());
    if (!tvxtest::dspLevelSupported(level)) GTEST_SKIP() << "level " << level << " not supported here";
    // The parameter grid pairs every level with every order, so level 0 with order 28 is generated
    // too and has to be dropped here.
    if (level == 0 && order > 27) GTEST_SKIP() << "level 0 stops at order 27";
    ScopedLevel scoped(level);
    const int64_t n = int64_t(1) << order;
    const std::vector<float> xRe = randomFloats(n, 31 + order), xIm = randomFloats(n, 57 + order);
    Errors worst;
    for (int inverse = 0; inverse < 2; ++inverse) {
        std::vector<double> rRe, rIm;
        {
            // The widened inputs live only in this inner scope. At order 28 each holds 2^28
            // doubles, or 2 GiB, so both are released before the flag loop allocates its output.
            const std::vector<double> wr = widen(xRe.data(), n), wi = widen(xIm.data(), n);
            fftwSplit(wr, wi, inverse, &rRe, &rIm);
        }
        for (int flag : {kDspFftScaleNone, kDspFftScaleForward, kDspFftScaleInverse, kDspFftScaleSqrt}) {
            DspFftSplitSpec_f32* spec = nullptr;
            ASSERT_EQ(dspFftSplitSpecCreate_f32(&spec, order, flag, 0), kDspOk);
            std::vector<float> re = xRe, im = xIm;
            if (inverse) {
                ASSERT_EQ(dspFftInverseSplitInPlace_f32(re.data(), im.data(), spec, nullptr), kDspOk);
            } else {
                ASSERT_EQ(dspFftForwardSplit_f32(xRe.data(), xIm.data(), re.data(), im.data(), spec, nullptr), kDspOk);
            }
            // The reference does not depend on the flag, so the factor is passed only when the
            // flag scales this direction: kDspFftScaleForward gives 1.0 in the inverse pass.
            const bool scaled = inverse ? spec->scaleInverse : spec->scaleForward;
            const Errors e = measure(re.data(), im.data(), rRe, rIm, scaled ? spec->scaleFactor : 1.0);
            EXPECT_LE(e.norm, normBound(order, kSweepLimits.norm)) << "flag " << flag << " inverse " << inverse;
            EXPECT_LE(e.bin, binBound(order, kSweepLimits.bin)) << "flag " << flag << " inverse " << inverse;
            worst.norm = std::max(worst.norm, e.norm);
            worst.bin = std::max(worst.bin, e.bin);
            EXPECT_EQ(dspFftSplitSpecFree_f32(spec), kDspOk);
        }
    }
    std::printf("level %d order %d: worst normwise %.3g (%.3g of bound), per bin %.3g (%.3g of bound)\n", level,
                order, worst.norm, worst.norm / normBound(order, 1.0), worst.bin, worst.bin / binBound(order, 1.0));
}

INSTANTIATE_TEST_SUITE_P(Orders, SplitLargeOrders,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Range(25, 29)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "L" + std::to_string(std::get<0>(info.param)) + "_Order" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
