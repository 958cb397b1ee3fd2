// The multichannel FIR against scipy's lfilter under block splits, in both
// layouts and in place; padding and reloads.
#include "DspTestSupport.h"

#include "AudioUnits/DspAlgorithms/DspLibFIR.h"

namespace {

using dsptest::Reports;

enum class Layout { Planar, Interleaved, InPlace };

// Two channels (x, then x reversed) through the filter in blocks.
std::vector<std::vector<float>> RunFir(DspLibFIR& fir, const std::vector<float>& x, const std::vector<uint32_t>& sizes,
                                    Layout layout)
{
    const size_t n = x.size();
    std::vector<std::vector<float>> in = {x, std::vector<float>(x.rbegin(), x.rend())};
    std::vector<std::vector<float>> out(2, std::vector<float>(n, -9.0f));
    std::vector<float> frames(2 * n);
    for (size_t i = 0; i < n; ++i) {
        frames[2 * i] = in[0][i];
        frames[2 * i + 1] = in[1][i];
    }
    uint32_t at = 0;
    for (uint32_t block : dsptest::Split(uint32_t(n), sizes)) {
        if (layout == Layout::Interleaved) {
            EXPECT_EQ(fir.ProcessInterleaved(frames.data() + 2 * at, frames.data() + 2 * at, block), block);
        } else {
            float* ins[2] = {in[0].data() + at, in[1].data() + at};
            float* outs[2] = {out[0].data() + at, out[1].data() + at};
            float* const* target = layout == Layout::InPlace ? ins : outs;
            EXPECT_EQ(fir.ProcessNonInterleaved(ins, target, block), block);
        }
        at += block;
    }
    if (layout == Layout::InPlace)
        return in;
    if (layout == Layout::Interleaved)
        for (size_t i = 0; i < n; ++i) {
            out[0][i] = frames[2 * i];
            out[1][i] = frames[2 * i + 1];
        }
    return out;
}

TEST(DspLibFIR, EqualsLfilterForAnyTapCountBlockSplitAndLayout)
{
    TVX_REQUIRE_SCIPY();
    const std::vector<float> x = dsptest::Noise(3000, 11);
    const std::vector<float> xr(x.rbegin(), x.rend());
    for (uint32_t taps : {1u, 2u, 5u, 16u, 63u, 255u, 512u}) {
        const std::vector<float> h = dsptest::Noise(taps, 100 + taps, 0.5f);
        const auto ref = dsptest::Scipy(
            "lfilter", dsptest::Concat(dsptest::Concat(dsptest::ToDouble(h), dsptest::ToDouble(x)), dsptest::ToDouble(xr)),
            std::to_string(taps) + " 2");
        ASSERT_EQ(ref.size(), 2 * x.size());
        const double* ref0 = ref.data();
        const double* ref1 = ref.data() + x.size();
        double scale = 0.0;
        for (float v : h)
            scale += std::fabs(v);
        for (const std::vector<uint32_t>& sizes :
             std::vector<std::vector<uint32_t>>{{3}, {17}, {512}, {1, 511, 100}}) {
            for (Layout layout : {Layout::Planar, Layout::Interleaved, Layout::InPlace}) {
                DspLibFIR fir(2, h.data(), taps, true);
                const auto y = RunFir(fir, x, sizes, layout);
                double worst = 0.0;
                for (size_t i = 0; i < x.size(); ++i) {
                    worst = std::max(worst, std::fabs(double(y[0][i]) - ref0[i]));
                    worst = std::max(worst, std::fabs(double(y[1][i]) - ref1[i]));
                }
                EXPECT_LE(worst, 2e-6 * scale) << taps << " taps, block " << sizes[0] << ", layout " << int(layout);
            }
        }
    }
}

TEST(DspLibFIR, PadsTapsToFourAndKeepsHistoryOnReloadsOfEqualLength)
{
    const float identity[1] = {1.0f};
    DspLibFIR one(1, identity, 1, false);
    EXPECT_EQ(one.GetTapCount(), 4u);
    EXPECT_EQ(one.GetCoefficients()[0], 1.0f);
    EXPECT_EQ(one.GetCoefficients()[3], 0.0f);

    // {0, 1} delays across blocks: a block's first output is the last input before it.
    const float delay[2] = {0.0f, 1.0f};
    DspLibFIR fir(1, delay, 2, false);
    std::vector<float> a = {1, 2, 3}, b = {4, 5, 6}, y(3);
    float* in[1] = {a.data()};
    float* out[1] = {y.data()};
    fir.ProcessNonInterleaved(in, out, 3);
    EXPECT_EQ(y, (std::vector<float>{0, 1, 2}));
    in[0] = b.data();
    fir.ProcessNonInterleaved(in, out, 3);
    EXPECT_EQ(y, (std::vector<float>{3, 4, 5}));

    const float five[5] = {0, 1, 0, 0, 0};
    fir.SetCoefficients(five, 5, false);
    EXPECT_EQ(fir.GetTapCount(), 8u); // a new length: the history restarts
    fir.ProcessNonInterleaved(in, out, 3);
    EXPECT_EQ(y, (std::vector<float>{0, 4, 5}));
    const float eight[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    fir.SetCoefficients(eight, 8, false); // same length: the history stays
    fir.ProcessNonInterleaved(in, out, 3);
    EXPECT_EQ(y, (std::vector<float>{5, 6, 4}));
    fir.SetCoefficients(eight, 8, true);
    fir.ProcessNonInterleaved(in, out, 3);
    EXPECT_EQ(y, (std::vector<float>{0, 0, 4}));
}

TEST(DspLibFIR, RefusesWhatItCannotDo)
{
    const float taps[2] = {1.0f, 0.5f};
    DspLibFIR noScratch(2, taps, 2, false);
    std::vector<float> frames(8, 1.0f), out(8, -1.0f);
    EXPECT_EQ(Reports([&] { EXPECT_EQ(noScratch.ProcessInterleaved(frames.data(), out.data(), 4), 4u); }),
              std::vector<std::string>{"DspLibFIR:115"});
    EXPECT_EQ(out, std::vector<float>(8, -1.0f));
    EXPECT_EQ(Reports([&] { noScratch.SetCoefficients(taps, DspLibFIR::kMaxTaps + 1, true); }),
              std::vector<std::string>{"DspLibFIR:70"});
    EXPECT_EQ(noScratch.GetTapCount(), 4u);
    EXPECT_EQ(Reports([] { DspLibFIR wide(129, nullptr, 0, false); }),
              (std::vector<std::string>{"DspAlgorithms:424", "DspLibFIR:15"}));
    // Without taps the kernels write nothing.
    DspLibFIR empty(1, nullptr, 0, true);
    float* in[1] = {frames.data()};
    float* outs[1] = {out.data()};
    EXPECT_EQ(empty.ProcessNonInterleaved(in, outs, 4), 4u);
    EXPECT_EQ(out, std::vector<float>(8, -1.0f));
}

} // namespace
