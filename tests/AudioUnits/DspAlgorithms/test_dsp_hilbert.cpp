// The envelope detector: its branches' phase difference (scipy's freqz),
// sine envelopes against scipy's analytic signal, call splits and in-place
// use, and refused configurations.
#include "DspTestSupport.h"

#include <complex>

#include "AudioUnits/DspAlgorithms/DspLibHilbertTransform.h"

namespace {

using dsptest::Reports;

std::vector<float> Envelope(DspLibHilbertTransform& h, const std::vector<float>& x, const std::vector<uint32_t>& sizes,
                            bool inPlace)
{
    std::vector<float> in = x, out(x.size(), -1.0f);
    uint32_t at = 0;
    for (uint32_t n : dsptest::Split(uint32_t(x.size()), sizes)) {
        float* i[1] = {in.data() + at};
        float* o[1] = {out.data() + at};
        EXPECT_EQ(h.ProcessNonInterleaved(i, inPlace ? i : o, n), n);
        at += n;
    }
    return inPlace ? in : out;
}

TEST(DspLibHilbertTransform, Mode1BranchesStayNinetyDegreesApart)
{
    TVX_REQUIRE_SCIPY();
    std::vector<double> a, b, freqs;
    for (const auto& stage : DspLibHilbertTransform::kMode1BranchA)
        a.insert(a.end(), {stage[0], stage[1], stage[2], 1.0, stage[3], stage[4]});
    a.insert(a.end(), {0.0, 1.0, 0.0, 1.0, 0.0, 0.0}); // the one-sample delay after branch A
    for (const auto& stage : DspLibHilbertTransform::kMode1BranchB)
        b.insert(b.end(), {stage[0], stage[1], stage[2], 1.0, stage[3], stage[4]});
    for (int i = 0; i <= 200; ++i)
        freqs.push_back(20.0 * std::pow(22000.0 / 20.0, i / 200.0));
    const auto ha = dsptest::Scipy("freqz", dsptest::Concat(a, freqs), "5 44100");
    const auto hb = dsptest::Scipy("freqz", dsptest::Concat(b, freqs), "4 44100");
    ASSERT_EQ(ha.size(), 2 * freqs.size());
    ASSERT_EQ(hb.size(), 2 * freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) {
        const std::complex<double> za(ha[2 * i], ha[2 * i + 1]), zb(hb[2 * i], hb[2 * i + 1]);
        EXPECT_NEAR(std::abs(za), 1.0, 1e-5);
        EXPECT_NEAR(std::abs(zb), 1.0, 1e-5);
        const double difference = std::fabs(std::arg(za / zb)) * 180.0 / M_PI;
        EXPECT_NEAR(difference, 90.0, 1.0) << freqs[i] << " Hz";
    }
}

TEST(DspLibHilbertTransform, SineEnvelopesFollowTheAmplitude)
{
    TVX_REQUIRE_SCIPY();
    const std::vector<float> x = dsptest::Sine(8820, 1000.0, 44100.0, 0.5);
    const auto reference = dsptest::Scipy("envelope", dsptest::ToDouble(x));
    ASSERT_EQ(reference.size(), x.size());
    DspLibHilbertTransform exact(1, 1);
    const std::vector<float> y = Envelope(exact, x, {512}, false);
    for (size_t i = 882; i < x.size(); ++i) {
        ASSERT_NEAR(y[i], 0.5, 0.005) << i;
        if (i < x.size() - 882) {
            ASSERT_NEAR(y[i], reference[i], 0.005) << i;
        }
    }
    for (size_t i = 4410; i < x.size(); ++i)
        ASSERT_NEAR(y[i], 0.5, 0.001) << i;
    DspLibHilbertTransform rough(1, 0);
    const std::vector<float> z = Envelope(rough, x, {512}, false);
    float lowest = 1.0f, highest = 0.0f;
    for (size_t i = 4410; i < x.size(); ++i) {
        lowest = std::min(lowest, z[i]);
        highest = std::max(highest, z[i]);
    }
    // The mode-0 branches are not exact all-passes: the envelope ripples.
    EXPECT_NEAR(lowest, 0.477f, 0.0005f);
    EXPECT_NEAR(highest, 0.516f, 0.0005f);
    // Silence gives exactly 0; a negative level a positive envelope.
    DspLibHilbertTransform quiet(1, 1);
    EXPECT_EQ(Envelope(quiet, std::vector<float>(300, 0.0f), {300}, false), std::vector<float>(300, 0.0f));
    EXPECT_GT(Envelope(quiet, std::vector<float>(10, -1.0f), {10}, false)[5], 0.0f);
}

TEST(DspLibHilbertTransform, AnySplitOrInPlaceGivesTheSameOutput)
{
    const std::vector<float> x = dsptest::Noise(3000, 91);
    for (uint32_t mode : {0u, 1u}) {
        DspLibHilbertTransform whole(1, mode);
        const std::vector<float> reference = Envelope(whole, x, {3000}, false);
        for (const std::vector<uint32_t>& sizes : std::vector<std::vector<uint32_t>>{{150}, {1, 63, 64, 65}, {700}}) {
            for (bool inPlace : {false, true}) {
                DspLibHilbertTransform h(1, mode);
                const std::vector<float> y = Envelope(h, x, sizes, inPlace);
                double worst = 0.0;
                for (size_t i = 0; i < x.size(); ++i)
                    worst = std::max(worst, std::fabs(double(y[i]) - double(reference[i])));
                EXPECT_LE(worst, 1e-6) << mode << " " << sizes[0] << " " << inPlace;
            }
        }
    }
}

TEST(DspLibHilbertTransform, RefusedConfigurationsWriteNothingHarmful)
{
    std::vector<float> x(100, 0.25f), y(100, -1.0f);
    float* in[1] = {x.data()};
    float* out[1] = {y.data()};
    // An unknown mode has no branches: refused at construction.
    std::unique_ptr<DspLibHilbertTransform> odd;
    EXPECT_EQ(Reports([&] { odd = std::make_unique<DspLibHilbertTransform>(1, 2); }),
              std::vector<std::string>{"DspLibHilbertTransform:30"});
    EXPECT_FALSE(odd->IsInitialized());
    const auto reports = Reports([&] { EXPECT_EQ(odd->ProcessNonInterleaved(in, out, 100), 100u); });
    EXPECT_EQ(reports, std::vector<std::string>(2, "DspLibHilbertTransform:205"));
    EXPECT_EQ(y, std::vector<float>(100, -1.0f));
    // Nine channels: the branches refuse, and the output is silence.
    std::vector<std::vector<float>> nine(9, std::vector<float>(10, 1.0f));
    std::vector<float*> p(9);
    for (int c = 0; c < 9; ++c)
        p[c] = nine[c].data();
    std::unique_ptr<DspLibHilbertTransform> wide;
    Reports([&] { wide = std::make_unique<DspLibHilbertTransform>(9, 0); });
    Reports([&] { wide->ProcessNonInterleaved(p.data(), p.data(), 10); });
    for (const auto& channel : nine)
        EXPECT_EQ(channel, std::vector<float>(10, 0.0f));
    DspLibHilbertTransform h(1, 1);
    EXPECT_EQ(h.ProcessInterleaved(x.data(), y.data(), 100), 0u);
    EXPECT_EQ(y, std::vector<float>(100, -1.0f));
    h.SetParameter(0, 3.0f);
    EXPECT_EQ(h.GetStoredParameter(), 1.0f);
    EXPECT_EQ(Reports([&] { h.SetParameter(1, 0.0f); }), std::vector<std::string>{"DspLibHilbertTransform:268"});
}

} // namespace
