// The polyphase resampler: output against scipy's firwin + upfirdn at the
// encoder's and decoder's rate pairs, the equal-rate filters and delay,
// block-size independence, and the design and counting rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/PolyphaseResampler.h"
#include "ToolSupport.h"

namespace {

// Builds a repeatable signal from a slow sine, a fast sine and seeded noise, so that both pass
// band and stop band have content. The amplitudes 8000, 5000 and 3000 bound the peak at 16000, the
// scale against which the tolerances below are meant.
std::vector<float> TestInput(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(8000.0 * std::sin(0.013 * double(i)) + 5000.0 * std::sin(0.9 * double(i)) +
                     3000.0 * noise(rng));
    return x;
}

// scipy's full up-sampled convolution of x (times U), or empty without
// scipy.
std::vector<double> ScipyUpFir(const std::vector<float>& x, uint32_t u, uint32_t length, double fc, double beta,
                               uint32_t kind)
{
    // The process id keeps test processes running at the same time from sharing files. Calls
    // within one process reuse the names, which works because each call removes both files before
    // it returns.
    const std::string base = testing::TempDir() + "tvx_resampler_" + std::to_string(getpid());
    const std::string in = base + ".in", out = base + ".out";
    // The samples travel as raw doubles in both directions; widening from float is exact, so the
    // reference filters the very input that the resampler gets.
    std::vector<double> xd(x.begin(), x.end());
    FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr)
        return {};
    std::fwrite(xd.data(), sizeof(double), xd.size(), f);
    std::fclose(f);
    char cmd[1024];
    // 17 significant digits carry a double through text unchanged, so the script designs its
    // filter from exactly the fc and beta given here.
    std::snprintf(cmd, sizeof(cmd), "/usr/bin/python3 %s %u %u %.17g %.17g %u %s %s 2>/dev/null",
                  TVX_RESAMPLER_REFERENCE, u, length, fc, beta, kind, in.c_str(), out.c_str());
    std::vector<double> y;
    // A failed command leaves y empty, which the caller takes as a missing reference and turns
    // into a skip.
    if (std::system(cmd) == 0) {
        f = std::fopen(out.c_str(), "rb");
        if (f != nullptr) {
            double v;
            while (std::fread(&v, sizeof v, 1, f) == 1)
                y.push_back(v);
            std::fclose(f);
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return y;
}

// Runs the resampler over x in blocks of the given sizes (repeated).
std::vector<float> RunBlocks(PolyphaseResampler& r, const std::vector<float>& x, const std::vector<uint32_t>& sizes)
{
    std::vector<float> y;
    // Sized for the output of the whole input plus 64 spare samples, so a single block fits
    // whatever sizes the caller passes.
    std::vector<float> out(x.size() * r.GetU() / r.GetD() + 64);
    size_t pos = 0;
    for (size_t b = 0; pos < x.size(); ++b) {
        uint32_t n = std::min<uint32_t>(sizes[b % sizes.size()], uint32_t(x.size() - pos));
        // Process refuses fewer than K - 1 inputs, so a short last block ends the run and its
        // samples are left out. With 6000 samples in blocks of 1024, 700, 2048 and 333, the sixth
        // block ends at 5829 and 171 remain: enough for 64 taps, too few for 200.
        if (n + 1 < r.GetTaps())
            break;
        const float* in[1] = {x.data() + pos};
        float* o[1] = {out.data()};
        uint32_t count = 0;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void.
        EXPECT_EQ(r.Process(in, o, n, uint32_t(out.size()), &count), 0);
        y.insert(y.end(), out.begin(), out.begin() + count);
        pos += n;
    }
    return y;
}

// One filter set-up: the two rates, then the arguments of KaiserFilterSpec. Kind 0 is the low pass
// and kind 1 the high pass.
struct RateCase {
    uint32_t in, out, taps;
    double frequency, width;
    uint32_t kind;
};

// Output j equals the centred up-sampled convolution at M + (j - delay) D,
// that is sample o + j D of the full one, times 0.99.
TEST(PolyphaseResampler, MatchesScipyUpfirdn)
{
    // The rate pairs cover a fractional step up (160/147), a plain halving (1/2), a fractional
    // step down (147/160) and equal rates, the last with both filter kinds.
    const RateCase cases[] = {
        {44100, 48000, 64, 0.9, 0.29, 0}, {48000, 24000, 48, 0.45, 0.05, 0}, {48000, 44100, 64, 0.85, 0.29, 0},
        {48000, 48000, 63, 0.4, 0.05, 0}, {96000, 96000, 200, 0.2, 0.01, 0}, {96000, 96000, 200, 0.2, 0.01, 1},
    };
    for (const RateCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.in) + " -> " + std::to_string(k.out) + " kind " + std::to_string(k.kind));
        PolyphaseResampler r(k.in, k.out);
        const KaiserFilterSpec spec(k.frequency, k.taps, k.width, k.kind);
        ASSERT_EQ(r.AddChannel(spec), 0);
        const std::vector<float> x = TestInput(6000, k.in + k.kind);
        // The filter runs at the up-sampled rate, so the cut-off is divided by 2 U: 0.9 with U =
        // 160 becomes 0.0028125. Beta comes from the spec itself, which leaves its own check to
        // KaiserBetaMatchesScipy.
        const std::vector<double> full =
            ScipyUpFir(x, r.GetU(), r.GetLength(), k.frequency / (2.0 * r.GetU()), spec.beta, k.kind);
        TVX_SKIP_UNLESS_TOOLS("python3:scipy.signal");
        if (full.empty())
            GTEST_SKIP() << "scipy not available";
        // Uneven block sizes make the filter history and the phase cross block borders at changing
        // places; an error in either would show as a mismatch with the unbroken convolution.
        const std::vector<float> y = RunBlocks(r, x, {1024, 700, 2048, 333});
        ASSERT_GT(y.size(), 1000u);
        uint32_t delay = 0;
        r.GetDelay(&delay, nullptr);
        const int64_t m = (int64_t(r.GetLength()) - 1) / 2;
        // The delay is rounded to whole outputs, so o is what rounding leaves over and can be
        // negative. For L = 5119, D = 147 and a delay of 17 it is 2559 - 2499 = 60.
        const int64_t o = m - int64_t(r.GetD()) * delay;
        double signal = 0, error = 0, worst = 0;
        size_t compared = 0;
        for (size_t j = 0; j < y.size(); ++j) {
            const int64_t idx = o + int64_t(j) * r.GetD();
            // Outputs whose position falls before or after the reference have nothing to be
            // compared with.
            if (idx < 0 || idx >= int64_t(full.size()))
                continue;
            const double ref = 0.99 * full[size_t(idx)];
            signal += ref * ref;
            const double e = double(y[j]) - ref;
            error += e * e;
            worst = std::max(worst, std::fabs(e));
            ++compared;
        }
        // Keeps the test from passing on a handful of samples if the indices hardly overlap.
        ASSERT_GT(compared, 1000u);
        const double rms = std::sqrt(signal / double(compared));
        // Float coefficients and sums: within 1e-6 of the block RMS, no
        // sample off by more than twice that.
        EXPECT_LT(std::sqrt(error / double(compared)), 1e-6 * rms);
        EXPECT_LT(worst, 2e-6 * rms) << "worst " << worst << " rms " << rms;
        std::printf("%u -> %u kind %u: worst %.3g of rms %.1f\n", k.in, k.out, k.kind, worst, rms);
    }
}

// The two filters share cut-off, width and attenuation, so their responses add up to a single
// scaled impulse: the sum of both outputs must be the input, delayed and times 0.99.
TEST(PolyphaseResampler, LowAndHighPassSumToScaledDelay)
{
    PolyphaseResampler low(96000, 96000), high(96000, 96000);
    KaiserFilterSpec lp, hp;
    lp.InitFromAttenuation(0.25, 90.0, 0.02, 0);
    hp.InitFromAttenuation(0.25, 90.0, 0.02, 1);
    ASSERT_EQ(low.AddChannel(lp), 0);
    ASSERT_EQ(high.AddChannel(hp), 0);
    const std::vector<float> x = TestInput(8192, 5);
    const std::vector<float> a = RunBlocks(low, x, {2048});
    const std::vector<float> b = RunBlocks(high, x, {2048});
    uint32_t delay = 0;
    low.GetDelay(&delay, nullptr);
    ASSERT_EQ(a.size(), x.size());
    double worst = 0;
    // Starts at the delay because i - delay is unsigned and would wrap below it.
    for (size_t i = delay; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) + b[i] - 0.99 * x[i - delay]));
    EXPECT_LT(worst, 0.05); // signal peaks near 16000
}

// A delay channel of 31 taps shifts by (31 - 1) / 2 = 15 samples. The comparison is exact, since
// samples pass unscaled, without the 0.99 of the filters. The block of 30 is the shortest that 31
// taps accept.
TEST(PolyphaseResampler, EqualRateDelayChannel)
{
    PolyphaseResampler r(44100, 44100);
    ASSERT_EQ(r.AddDelayChannel(31), 0);
    const std::vector<float> x = TestInput(3000, 2);
    const std::vector<float> y = RunBlocks(r, x, {1000, 30, 500});
    ASSERT_EQ(y.size(), x.size());
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(y[i], i < 15 ? 0.0f : x[i - 15]) << i;
}

TEST(PolyphaseResampler, RatesAndDesignRules)
{
    PolyphaseResampler down(48000, 24000);
    EXPECT_EQ(down.GetU(), 1u);
    EXPECT_EQ(down.GetD(), 2u);
    PolyphaseResampler up(44100, 48000);
    // U and D are the rates divided by their greatest common divisor: 48000 / 300 = 160 and 44100
    // / 300 = 147. The step per output, 147 / 160, splits into 0 whole inputs and a fraction of
    // 147.
    EXPECT_EQ(up.GetU(), 160u);
    EXPECT_EQ(up.GetD(), 147u);
    EXPECT_EQ(up.GetIntStep(), 0u);
    EXPECT_EQ(up.GetFracStep(), 147u);

    // The attenuation follows from taps and width as 7.95 + 7.18 x 0.1 x 32 = 30.926, kept within
    // 20 to 160. The next two cases meet the limits: width 1.0 would give 237.71 and width 0 only
    // 7.95.
    EXPECT_NEAR(KaiserFilterSpec(0.5, 32, 0.1, 0).attenuation, 30.926, 1e-9);
    EXPECT_EQ(KaiserFilterSpec(0.5, 32, 1.0, 0).attenuation, 160.0);
    EXPECT_EQ(KaiserFilterSpec(0.5, 1, 0.0, 0).attenuation, 20.0);
    KaiserFilterSpec fromA;
    fromA.InitFromAttenuation(0.5, 90.0, 0.05, 0);
    // The reverse direction adds one tap and truncates: 82.05 / 0.359 + 1 = 229.55 gives 229.
    EXPECT_EQ(fromA.taps, uint32_t((90.0 - 7.95) / (7.18 * 0.05) + 1.0));
    // Equal band edges: no finite answer, the longest filter.
    fromA.InitFromAttenuation(0.5, 90.0, 0.0, 0);
    EXPECT_EQ(fromA.taps, kKaiserMaxTaps);

    // Channels share one tap count; equal specs share one design.
    PolyphaseResampler r(44100, 48000);
    ASSERT_EQ(r.AddChannel(KaiserFilterSpec(0.9, 32, 0.1, 0)), 0);
    ASSERT_EQ(r.AddChannel(KaiserFilterSpec(0.9, 32, 0.1, 0)), 0);
    // The refused channel takes no slot, so the 0.8 filter added next becomes channel 2 and the
    // count ends at 3.
    EXPECT_EQ(r.AddChannel(KaiserFilterSpec(0.9, 33, 0.1, 0)), kPolyphaseTapMismatch);
    ASSERT_EQ(r.AddChannel(KaiserFilterSpec(0.8, 32, 0.1, 0)), 0);
    EXPECT_EQ(r.ChannelCount(), 3u);
    EXPECT_EQ(r.DesignCount(), 2u);
    EXPECT_EQ(r.ChannelDesign(0), r.ChannelDesign(1));
    EXPECT_NE(r.ChannelDesign(0), r.ChannelDesign(2));
    EXPECT_EQ(r.AddDelayChannel(0), -1);

    // A block shorter than K - 1 does nothing.
    std::vector<float> in(64, 1.0f), out(256, -7.0f);
    const float* ins[3] = {in.data(), in.data(), in.data()};
    float* outs[3] = {out.data(), out.data(), out.data()};
    // With K = 32 the limit is 31 inputs: 30 are refused and 31 accepted. The value -7 marks
    // output that was never written.
    EXPECT_EQ(r.Process(ins, outs, 30), -1);
    EXPECT_EQ(out[0], -7.0f);
    EXPECT_EQ(r.Process(ins, outs, 31, 256), 0);
    // Too little output room: refused before anything is written.
    std::fill(out.begin(), out.end(), -7.0f);
    // 64 inputs at 160/147 make about 70 outputs, far more than the room of 10.
    EXPECT_EQ(r.Process(ins, outs, 64, 10), -1);
    EXPECT_EQ(out[0], -7.0f);
}

TEST(PolyphaseResampler, KaiserBetaMatchesScipy)
{
    // The values lie on both sides of 21 and 50, where Kaiser's formula changes branch, and on the
    // borders themselves.
    const double values[] = {10, 20, 21, 30.926, 50, 60, 90, 120, 160};
    std::string list;
    for (double a : values)
        list += (list.empty() ? "" : ",") + std::to_string(a);
    const std::string cmd = "/usr/bin/python3 -c \"from scipy.signal import kaiser_beta; print(' '.join(repr(kaiser_beta(a)) for a in [" +
                            list + "]))\" 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::vector<double> ref;
    if (pipe != nullptr) {
        double v;
        while (fscanf(pipe, "%lf", &v) == 1)
            ref.push_back(v);
        pclose(pipe);
    }
    TVX_SKIP_UNLESS_TOOLS("python3:scipy.signal");
    if (ref.size() != std::size(values))
        GTEST_SKIP() << "scipy not available";
    // std::to_string keeps six decimals, so each value goes through the same text here as on the
    // Python side and both formulas start from the same double.
    for (size_t i = 0; i < ref.size(); ++i)
        EXPECT_NEAR(KaiserFilterSpec::KaiserBeta(std::stod(std::to_string(values[i]))), ref[i], 1e-12) << values[i];
    // Fixed points for two branches: 0.1102 x (60 - 8.7) = 5.65326 above 50, while 50 itself still
    // belongs to the middle branch, with 50 - 21 = 29.
    EXPECT_NEAR(KaiserFilterSpec::KaiserBeta(60), 5.65326, 1e-12);
    EXPECT_NEAR(KaiserFilterSpec::KaiserBeta(50), 0.5842 * std::pow(29.0, 0.4) + 0.07886 * 29.0, 1e-12);
}

// Counting: GetInputCount inputs give exactly that many outputs, block after
// block; EstimateOutputCount for decimation; the delay; the phase restart.
TEST(PolyphaseResampler, CountsDelayAndPhase)
{
    struct Pair {
        uint32_t in, out;
    };
    for (const Pair& p : {Pair{48000, 44100}, Pair{48000, 32000}, Pair{48000, 24000}, Pair{44100, 44100}}) {
        PolyphaseResampler r(p.in, p.out);
        ASSERT_EQ(r.AddChannel(KaiserFilterSpec(0.9, 24, 0.1, 0)), 0);
        std::vector<float> in(4096, 0.5f), out(4096);
        const float* ins[1] = {in.data()};
        float* outs[1] = {out.data()};
        for (int block = 0; block < 40; ++block) {
            // The need is asked for anew before each block because it depends on the phase left by
            // the last one. From 48000 to 44100, 1024 outputs take 1114.56 inputs on average, so
            // the whole number has to vary; over 40 blocks a wrong count would show.
            uint32_t need = 0;
            ASSERT_EQ(r.GetInputCount(&need, 1024), 0);
            uint32_t produced = 0;
            ASSERT_EQ(r.Process(ins, outs, need, 4096, &produced), 0);
            ASSERT_EQ(produced, 1024u) << p.in << " -> " << p.out << " block " << block;
        }
    }
    EXPECT_EQ(PolyphaseResampler(44100, 48000).GetInputCount(nullptr, 1), -1);

    PolyphaseResampler dec(48000, 24000);
    ASSERT_EQ(dec.AddChannel(KaiserFilterSpec(0.45, 32, 0.05, 0)), 0);
    uint32_t estimate = 0;
    ASSERT_EQ(dec.EstimateOutputCount(&estimate, 2048), 0);
    EXPECT_EQ(estimate, 1024u);
    EXPECT_EQ(dec.EstimateOutputCount(nullptr, 2048), -1);
    EXPECT_EQ(PolyphaseResampler(44100, 48000).EstimateOutputCount(&estimate, 100), -1);

    // Delay: trunc((L - 1) / 2 / D + 0.5) and its remainder in input samples.
    PolyphaseResampler up(44100, 48000);
    ASSERT_EQ(up.AddChannel(KaiserFilterSpec(0.9, 32, 0.1, 0)), 0);
    EXPECT_EQ(up.GetLength(), 5119u);
    uint32_t delay = 0;
    int32_t remainder = 0;
    ASSERT_EQ(up.GetDelay(&delay, &remainder), 0);
    // M = (5119 - 1) / 2 = 2559, and 2559 / 147 + 0.5 = 17.9 truncates to 17, leaving a remainder
    // of 60.
    EXPECT_EQ(delay, 17u);
    EXPECT_EQ(remainder, 2559 - 17 * 147);
    // 17 x 147 = 2499, which leaves phase 99 modulo 160.
    EXPECT_EQ(up.GetInitialPhase(), (17u * 147u) % 160u);
    ASSERT_EQ(up.SetPhaseForOffset(3), 0);
    // An offset of 3 moves the phase back by 441 mod 160 = 121, from 99 to 138. Adding 160 first
    // keeps the unsigned difference from wrapping.
    EXPECT_EQ(up.GetPhase(), (up.GetInitialPhase() + 160u - (3u * 147u) % 160u) % 160u);
    PolyphaseResampler same(44100, 44100);
    ASSERT_EQ(same.AddDelayChannel(31), 0);
    ASSERT_EQ(same.SetPhaseForOffset(5), 0);
    // At equal rates U is 1, so 0 is the only phase, whatever the offset.
    EXPECT_EQ(same.GetPhase(), 0u);
}

} // namespace
