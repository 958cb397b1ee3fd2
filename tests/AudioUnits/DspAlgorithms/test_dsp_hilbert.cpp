// The envelope detector: its branches' phase difference (scipy's freqz),
// sine envelopes against scipy's analytic signal, call splits and in-place
// use, and refused configurations.
#include "DspTestSupport.h"

#include <complex>

#include "AudioUnits/DspAlgorithms/DspLibHilbertTransform.h"
#include "DspLib/Core/DspTypes.h"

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

// The l1 norm of the response of stages [first, last) of a biquad cascade
// (b0 b1 b2 a1 a2 each) to a unit impulse; with fromRecursion the impulse
// enters stage first after its numerator.
double CascadeL1(const float (*stages)[5], size_t first, size_t last, bool fromRecursion)
{
    std::vector<double> y(size_t(1) << 15, 0.0);
    y[0] = 1.0;
    for (size_t k = first; k < last; ++k) {
        const float* c = stages[k];
        const bool noNumerator = fromRecursion && k == first;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (double& v : y) {
            const double x = v;
            v = (noNumerator ? x : c[0] * x + c[1] * x1 + c[2] * x2) - c[3] * y1 - c[4] * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = v;
        }
    }
    double l1 = 0.0;
    for (double v : y)
        l1 += std::fabs(v);
    return l1;
}

// How far two float runs of a cascade may lie apart when they round
// differently: the library's filter runs a block form over long calls and
// the sample recursion over short ones, so each split of the input rounds
// its own way. Stage k's output carries a local error of at most g = 10u
// (u = 2^-24; the five products and four sums of one output, in either form)
// of what it sums: (|b0| + |b1| + |b2|) M(k - 1) + (|a1| + |a2|) M(k), M(k)
// bounding the output of stages 0..k (max |x| times the l1 norm of their
// response). Stage k's recursion and the stages after it carry that error
// to the output, times the l1 norm of their response; two runs err twice.
double CascadeSplitBound(const float (*stages)[5], size_t count, double peak)
{
    const double g = 10.0 * std::ldexp(1.0, -24);
    double total = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const float* c = stages[k];
        const double before = peak * CascadeL1(stages, 0, k, false), after = peak * CascadeL1(stages, 0, k + 1, false);
        const double local =
            g * ((std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2])) * before + (std::fabs(c[3]) + std::fabs(c[4])) * after);
        total += local * CascadeL1(stages, k, count, true);
    }
    return 2.0 * total;
}

// The envelope is the magnitude of the two branches' outputs, which moves
// by at most the sum of their moves; the magnitude itself rounds within
// 2^-21 (the refined root of levels 1 to 4) in each run.
template <size_t A, size_t B>
double EnvelopeSplitBound(const float (&a)[A][5], const float (&b)[B][5], double peak)
{
    const double largest = peak * (CascadeL1(a, 0, A, false) + CascadeL1(b, 0, B, false));
    return CascadeSplitBound(a, A, peak) + CascadeSplitBound(b, B, peak) + 2.0 * std::ldexp(largest, -21);
}

TEST(DspLibHilbertTransform, AnySplitOrInPlaceGivesTheSameOutput)
{
    const std::vector<float> x = dsptest::Noise(3000, 91);
    for (uint32_t mode : {0u, 1u}) {
        DspLibHilbertTransform whole(1, mode);
        const std::vector<float> reference = Envelope(whole, x, {3000}, false);
        double peak = 0.0;
        for (float v : x)
            peak = std::max(peak, double(std::fabs(v)));
        const double bound = mode == 0 ? EnvelopeSplitBound(DspLibHilbertTransform::kMode0BranchA,
                                                            DspLibHilbertTransform::kMode0BranchB, peak)
                                       : EnvelopeSplitBound(DspLibHilbertTransform::kMode1BranchA,
                                                            DspLibHilbertTransform::kMode1BranchB, peak);
        // Level 0 runs the sample recursion over every call: the same bits
        // for every split. The vector levels: within the bound (a worst case,
        // far above what the roundings usually add up to, that still finds a
        // state lost at a split).
        const double allowed = gDspCpuLevel == 0 ? 0.0 : bound;
        for (const std::vector<uint32_t>& sizes : std::vector<std::vector<uint32_t>>{{150}, {1, 63, 64, 65}, {700}}) {
            for (bool inPlace : {false, true}) {
                DspLibHilbertTransform h(1, mode);
                const std::vector<float> y = Envelope(h, x, sizes, inPlace);
                double worst = 0.0;
                for (size_t i = 0; i < x.size(); ++i)
                    worst = std::max(worst, std::fabs(double(y[i]) - double(reference[i])));
                EXPECT_LE(worst, allowed) << mode << " " << sizes[0] << " " << inPlace;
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
