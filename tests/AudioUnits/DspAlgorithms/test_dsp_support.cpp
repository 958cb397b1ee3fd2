// The biquad bank and the split-complex copies under the classes.
#include "DspTestSupport.h"

#include <algorithm>

#include "DspLib/Support/BiquadBank.h"
#include "DspLib/Support/SplitComplex.h"

namespace {

// Two low-pass-ish stages for three channels, sets laid out (stage x 3 + channel) x 5.
std::vector<double> Table()
{
    std::vector<double> t;
    for (int stage = 0; stage < 2; ++stage)
        for (int c = 0; c < 3; ++c)
            t.insert(t.end(), {0.2 + 0.1 * c, 0.3, 0.1 * stage, -0.5 + 0.1 * c, 0.2});
    return t;
}

std::vector<float> Planar(BiquadBank* bank, const std::vector<std::vector<float>>& x, uint32_t channel)
{
    std::vector<std::vector<float>> y = x;
    const float* in[3] = {x[0].data(), x[1].data(), x[2].data()};
    float* out[3] = {y[0].data(), y[1].data(), y[2].data()};
    BiquadBankProcess(bank, in, 1, out, 1, uint32_t(x[0].size()));
    return y[channel];
}

TEST(BiquadBank, EveryStrideFiltersAndResetRestarts)
{
    const std::vector<double> table = Table();
    const uint32_t n = 700;
    const std::vector<std::vector<float>> x = {dsptest::Noise(n, 1), dsptest::Noise(n, 2), dsptest::Noise(n, 3)};
    BiquadBank* planar = CreateBiquadBank(table.data(), 2, 3);
    BiquadBank* strided = CreateBiquadBank(table.data(), 2, 3);
    ASSERT_NE(planar, nullptr);
    std::vector<float> frames(3 * n), out(3 * n, -1.0f);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < 3; ++c)
            frames[3 * i + c] = x[c][i];
    const float* in[3] = {frames.data(), frames.data() + 1, frames.data() + 2};
    float* o[3] = {out.data(), out.data() + 1, out.data() + 2};
    BiquadBankProcess(strided, in, 3, o, 3, n); // three interleaved channels: all filtered
    // The same samples in every layout, and wherever the planes lie (one
    // float past where they were): the bank filters every channel through
    // its own temporaries.
    for (uint32_t c = 0; c < 3; ++c) {
        const std::vector<float> reference = Planar(planar, x, c);
        ResetBiquadBank(planar);
        std::vector<std::vector<float>> shifted(3, std::vector<float>(n + 1)), shiftedOut = shifted;
        for (uint32_t k = 0; k < 3; ++k)
            std::copy(x[k].begin(), x[k].end(), shifted[k].begin() + 1);
        const float* sin[3] = {shifted[0].data() + 1, shifted[1].data() + 1, shifted[2].data() + 1};
        float* sout[3] = {shiftedOut[0].data() + 1, shiftedOut[1].data() + 1, shiftedOut[2].data() + 1};
        BiquadBankProcess(planar, sin, 1, sout, 1, n);
        ResetBiquadBank(planar);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[3 * i + c], reference[i]) << c << " " << i;
            ASSERT_EQ(sout[c][i], reference[i]) << c << " " << i;
        }
    }
    // After a reset a bank filters as a new one.
    BiquadBank* fresh = CreateBiquadBank(table.data(), 2, 3);
    Planar(planar, x, 0);
    ResetBiquadBank(planar);
    EXPECT_EQ(Planar(planar, x, 1), Planar(fresh, x, 1));
    // Loading channel 1 alone reads the table from its first set.
    const double one[10] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    SetBiquadBankCoefficients(fresh, one, 0, 1, 2, 1);
    ResetBiquadBank(fresh);
    const std::vector<float> doubled = Planar(fresh, x, 1);
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(doubled[i], 2.0f * x[1][i]);
    EXPECT_EQ(CreateBiquadBank(table.data(), 0, 3), nullptr);
    DestroyBiquadBank(planar);
    DestroyBiquadBank(strided);
    DestroyBiquadBank(fresh);
    DestroyBiquadBank(nullptr);
}

TEST(SplitComplex, CopiesBetweenInterleavedAndSplitData)
{
    float frames[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, re[5], im[5], back[10];
    InterleavedToSplitComplex(frames, 2, SplitComplex{re, im}, 1, 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(re[k], float(2 * k));
        EXPECT_EQ(im[k], float(2 * k + 1));
    }
    SplitToInterleavedComplex(SplitComplex{re, im}, 1, back, 2, 5);
    EXPECT_EQ(std::vector<float>(back, back + 10), std::vector<float>(frames, frames + 10));
    // Other strides: every fourth float as a pair, into every second element.
    float r2[4] = {-1, -1, -1, -1}, i2[4] = {-1, -1, -1, -1};
    InterleavedToSplitComplex(frames, 4, SplitComplex{r2, i2}, 2, 2);
    EXPECT_EQ(std::vector<float>(r2, r2 + 4), (std::vector<float>{0, -1, 4, -1}));
    EXPECT_EQ(std::vector<float>(i2, i2 + 4), (std::vector<float>{1, -1, 5, -1}));
    InterleavedToSplitComplex(frames, 2, SplitComplex{r2, i2}, 1, 0);
    EXPECT_EQ(r2[0], 0.0f);
}

} // namespace
