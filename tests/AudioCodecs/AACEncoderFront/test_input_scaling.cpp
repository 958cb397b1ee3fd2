// Input guard, gain planning and application, and the pre-filter against
// scipy's Butterworth sections.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/prefilter.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/scaling.h"
#include "ToolSupport.h"

#include "AudioCodecs/AACEncoderFront/FrontTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

using namespace aacfront_test;

namespace {

TEST(InputScaling, ThresholdsByBitRateAndQuality)
{
    const struct {
        int32_t bitRate, quality;
        float threshold;
    } cases[] = {
        {48000, 64, 30310.4f}, {48000, 32, 29081.6f}, {64001, 64, 31129.6f}, {64001, 32, 30310.4f},
        {31999, 64, 29491.2f}, {31999, 32, 27852.8f}, {64000, 64, 31129.6f}, {32000, 64, 29491.2f},
    };
    for (const auto& c : cases) {
        GainPlan p{};
        SetScalingThreshold(&p, c.bitRate, c.quality);
        EXPECT_NEAR(p.threshold, c.threshold, 0.01f) << c.bitRate << " " << c.quality;
    }
}

TEST(InputScaling, ClampScalingModeTable)
{
    const struct {
        int32_t mode;
        bool force;
        uint32_t result;
    } cases[] = {{-1, false, 0}, {0, false, 0}, {1, false, 1}, {2, false, 2}, {3, false, 2},
                 {5, false, 2},  {-4, true, 2}, {0, true, 2},  {1, true, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(ClampScalingMode(c.mode, c.force), c.result) << c.mode << " " << c.force;
}

TEST(InputScaling, ClampInputSamplesBothForms)
{
    for (int plain = 0; plain < 2; ++plain) {
        KernelForm form(plain == 1);
        std::vector<float> big = {1e6f, -1e6f, 163840.0f, -163841.0f, 5.0f};
        EXPECT_FALSE(TakeError(ClampInputSamples(big.data(), uint32_t(big.size()))).present);
        EXPECT_EQ(big, (std::vector<float>{163840.0f, -163840.0f, 163840.0f, -163840.0f, 5.0f}));
        std::vector<float> normal = {0.5f, -32768.0f, 1000.0f, 0.0f, -0.0f, 1e-40f, 7.0f};
        const std::vector<float> copy = normal;
        EXPECT_FALSE(TakeError(ClampInputSamples(normal.data(), uint32_t(normal.size()))).present);
        for (size_t i = 0; i < normal.size(); ++i)
            EXPECT_EQ(BitsOf(normal[i]), BitsOf(copy[i]));
        // Non-finite samples become 0 and everything after them is still
        // clamped; the error is reported.
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> bad = {1.0f, std::numeric_limits<float>::quiet_NaN(), 1e7f, -inf, inf, -2e6f, 3.0f,
                                  FloatFromBits(0xFFC00001u), 1e6f};
        const ErrorText t = TakeError(ClampInputSamples(bad.data(), uint32_t(bad.size())));
        EXPECT_EQ(t.message, "invalid audio data");
        EXPECT_EQ(t.file, "scaling");
        EXPECT_EQ(bad, (std::vector<float>{1.0f, 0.0f, 163840.0f, 0.0f, 0.0f, -163840.0f, 3.0f, 0.0f, 163840.0f}));
    }
}

// A configuration holding only the gain-control state.
struct GainFixture {
    PsyConfig config{};
    PsyChannel* channel = nullptr;
    std::vector<float> next = std::vector<float>(1024, 0.0f);
    GainFixture()
    {
        EXPECT_EQ(CreateInputScaling(&config, 1024, 44100, 0), nullptr);
        SetScalingThreshold(config.scaling.currentPlan, 48000, 64);
        config.scaling.nextPlan->threshold = config.scaling.currentPlan->threshold;
        EXPECT_EQ(CreatePsyChannel(&channel, 1024, 0, 48000, 0, 64), nullptr);
    }
    ~GainFixture()
    {
        FreeInputScaling(&config.scaling);
        DeletePsyChannel(channel);
    }
    void Peak(uint32_t subblock, float level)
    {
        std::fill(next.begin(), next.end(), 0.0f);
        next[subblock * 128 + 5] = level;
    }
    void Plan() { PlanInputGain(&config, &channel, next.data(), 1, 1024); }
    GainPlan& Cur() { return *config.scaling.currentPlan; }
    GainPlan& Nxt() { return *config.scaling.nextPlan; }
};

TEST(InputGain, PeakAtThresholdAndRecovery)
{
    GainFixture f;
    const float thr = f.Nxt().threshold;
    EXPECT_NEAR(thr, 30310.4f, 0.01f);
    EXPECT_EQ(f.config.scaling.shortRampCount, 128u);
    f.Peak(3, thr);
    f.Plan();
    EXPECT_EQ(f.Nxt().rampPosition, 99);
    EXPECT_EQ(f.Nxt().endGain, 1.0f);
    // Above it, with no attack before the peak: the current frame already
    // fades to threshold / peak.
    f.Peak(3, 2.0f * thr);
    f.Plan();
    EXPECT_EQ(f.Cur().rampPosition, -1);
    EXPECT_FLOAT_EQ(f.Cur().endGain, 0.5f);
    EXPECT_FLOAT_EQ(f.Nxt().endGain, 0.5f);
    // A moderate level recovers by 4.41 / 44100 per frame.
    f.Peak(0, 1000.0f);
    f.Plan();
    f.Plan();
    float g = f.Nxt().endGain;
    for (int i = 0; i < 5; ++i) {
        f.Plan();
        EXPECT_NEAR(f.Nxt().endGain - g, 0.0001f, 1e-6f);
        EXPECT_EQ(f.Nxt().rampPosition, 99);
        g = f.Nxt().endGain;
    }
    // Silence after it: back to 1.0 across one frame.
    f.Peak(0, 10.0f);
    f.Plan();
    EXPECT_EQ(f.Nxt().rampPosition, -1);
    EXPECT_EQ(f.Nxt().endGain, 1.0f);
    EXPECT_LT(f.Nxt().startGain, 1.0f);
}

TEST(InputGain, RampPositionCases)
{
    struct Case {
        const char* name;
        uint32_t peakSubblock;
        int32_t attackSubblock; // -1: none
        int32_t curPosition, nxtPosition;
        bool curEndsLow;
    };
    const Case cases[] = {
        {"peak at the start, no attack: fade the whole current frame", 0, -1, -1, 99, true},
        {"peak at the start after an attack in subblock 0: fade in the last subblock", 0, 0, 7, 99, true},
        {"attack after the peak: fade the current frame", 4, 6, -1, 99, true},
        {"attack before the peak: fade within the subblock before it", 4, 2, 99, 3, false},
        {"attack at the peak", 5, 5, 99, 4, false},
    };
    for (const Case& c : cases) {
        GainFixture f;
        if (c.attackSubblock >= 0)
            f.channel->attackInfo[4 * c.attackSubblock + 2] = 2;
        f.Peak(c.peakSubblock, 4.0f * f.Nxt().threshold);
        f.Plan();
        EXPECT_EQ(f.Cur().rampPosition, c.curPosition) << c.name;
        if (c.nxtPosition != 99) {
            EXPECT_EQ(f.Nxt().rampPosition, c.nxtPosition) << c.name;
        }
        EXPECT_EQ(f.Cur().endGain < 1.0f, c.curEndsLow) << c.name;
        EXPECT_FLOAT_EQ(f.Nxt().endGain, 0.25f) << c.name;
    }
}

TEST(InputGain, ApplyFollowsThePlan)
{
    GainFixture f;
    float* x = f.channel->delayedInput;
    // Position 99 with an end gain of 1 or more leaves the signal untouched.
    std::fill(x, x + 1024, 1000.0f);
    f.Cur().rampPosition = 99;
    f.Cur().endGain = 1.5f;
    ApplyInputGain(&f.config, &f.channel, 1);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(x[i], 1000.0f);
    f.Cur().endGain = 0.5f;
    ApplyInputGain(&f.config, &f.channel, 1);
    EXPECT_EQ(x[100], 500.0f);
    // The whole-frame ramp runs from the start gain to the end gain.
    std::fill(x, x + 1024, 1.0f);
    f.Cur() = GainPlan{f.Cur().threshold, f.Cur().recoveryStep, 1.0f, 0.5f, -1};
    ApplyInputGain(&f.config, &f.channel, 1);
    EXPECT_NEAR(x[0], 1.0f, 1e-4f);
    EXPECT_NEAR(x[1023], 0.5f, 1e-4f);
    for (int i = 1; i < 1024; ++i)
        ASSERT_LE(x[i], x[i - 1]);
    // Position 3: start gain before subblock 3, end gain after it.
    std::fill(x, x + 1024, 1.0f);
    f.Cur() = GainPlan{f.Cur().threshold, f.Cur().recoveryStep, 0.8f, 0.4f, 3};
    ApplyInputGain(&f.config, &f.channel, 1);
    EXPECT_FLOAT_EQ(x[3 * 128 - 1], 0.8f);
    EXPECT_NEAR(x[3 * 128], 0.8f, 1e-3f);
    EXPECT_NEAR(x[4 * 128 - 1], 0.4f, 1e-3f);
    EXPECT_FLOAT_EQ(x[4 * 128], 0.4f);
    EXPECT_FLOAT_EQ(x[1023], 0.4f);
    // The ramps fall from just below 1 to just above 0.
    const float* r = f.config.scaling.longRamp;
    EXPECT_NEAR(r[0], 0.5 * (1 + std::cos(3.14159265358979 / 1024)), 1e-6);
    EXPECT_NEAR(r[1023], 0.5 * (1 + std::cos(1023 * 3.14159265358979 / 1024)), 1e-6);
}

TEST(InputGain, BoundedRandomBitPatternsStayFinite)
{
    std::mt19937 rng(2024);
    PsyChannel* c[2] = {};
    ASSERT_EQ(CreatePsyChannel(&c[0], 1024, 0, 64000, 1, 96), nullptr);
    ASSERT_EQ(CreatePsyChannel(&c[1], 1024, 0, 64000, 1, 96), nullptr);
    AttackTuning tuning{};
    SetAttackTuning(&tuning, 48000, 64000);
    tuning.flags = 3;
    const PsyChannelPair pair = {0, 1};
    const uint8_t keep[2] = {0, 0};
    std::vector<float> block(2048);
    for (int frame = 0; frame < 60; ++frame) {
        const int kind = frame % 4;
        for (float& v : block) {
            uint32_t bits = rng();
            if (kind == 1)
                bits = (bits & 0x807FFFFFu) | (rng() % 2 ? 0x7F800000u : 0u); // NaN, Inf, denormals
            else if (kind == 2)
                bits = (bits & 0x80FFFFFFu) | 0x5E000000u; // huge finite values
            else if (kind == 3 && rng() % 8 != 0)
                bits = 0; // mostly silence with bursts
            v = FloatFromBits(bits);
        }
        for (int plain = 0; plain < 2; ++plain) {
            std::vector<float> copy = block;
            KernelForm form(plain == 1);
            DeleteError(ClampInputSamples(copy.data(), uint32_t(copy.size())));
            for (float v : copy)
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 163840.0f);
            if (plain == 0)
                block = copy;
        }
        int32_t w[2] = {-1, -1};
        DecideWindowSequences(c, 2, 1024, block.data(), 1, &tuning, 64, &pair, 1, w, keep);
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_GE(w[ch], 0);
            ASSERT_LE(w[ch], 3);
            for (int i = 0; i < 1024; ++i)
                ASSERT_TRUE(std::isfinite(c[ch]->delayedInput[i]));
        }
        EXPECT_EQ(w[0], w[1]);
    }
    DeletePsyChannel(c[0]);
    DeletePsyChannel(c[1]);
}

// ---- pre-filter ----

std::vector<float> TestSignal(int n, double fs)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = float(8000.0 * std::sin(2 * M_PI * 1000.0 * i / fs) + 6000.0 * std::sin(2 * M_PI * 31.0 * i / fs) +
                             3000.0 * ((i % 2) ? 1.0 : -1.0) + 2000.0);
    return x;
}

// scipy's cascade of the two first-order sections on the same signal.
std::vector<double> ScipyReference(const std::vector<float>& x, int fs)
{
    const std::string path = "/tmp/tvx_prefilter_" + std::to_string(fs) + "_" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return {};
    for (float v : x)
        std::fprintf(f, "%.9g\n", double(v));
    std::fclose(f);
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 -c \"import numpy as np; from scipy.signal import butter, sosfilt; "
        << "x = np.loadtxt('" << path << "'); fs = " << fs << "; "
        << "y = sosfilt(butter(1, 100, 'highpass', fs=fs, output='sos'), x); "
        << "y = sosfilt(butter(1, 6000, 'lowpass', fs=fs, output='sos'), y) if fs * 0.9 * 0.5 > 6000 else y; "
        << "print(' '.join(repr(float(v)) for v in y))\" 2>/dev/null";
    FILE* pipe = popen(cmd.str().c_str(), "r");
    std::vector<double> y;
    if (pipe != nullptr) {
        double v;
        while (fscanf(pipe, "%lf", &v) == 1)
            y.push_back(v);
        pclose(pipe);
    }
    std::remove(path.c_str());
    return y;
}

TEST(PreFilter, MatchesScipyButterworthSections)
{
    for (int fs : {8000, 11025, 16000, 44100, 48000}) {
        const std::vector<float> x = TestSignal(4096, fs);
        const std::vector<double> ref = ScipyReference(x, fs);
        TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal");
        if (ref.size() != x.size())
            GTEST_SKIP() << "scipy not available";
        ButterworthBandPass filter(fs);
        std::vector<float> y = x;
        filter.Process(y.data(), 1, int32_t(y.size()));
        double worst = 0.0;
        for (size_t i = 0; i < y.size(); ++i)
            worst = std::max(worst, std::fabs(double(y[i]) - ref[i]));
        EXPECT_LT(worst, 0.05) << fs; // signal peaks near 19000
    }
}

TEST(PreFilter, StagesSplitCallsAndStride)
{
    for (int fs : {8000, 11025, 12000}) {
        ButterworthBandPass f(fs);
        EXPECT_EQ(f.CoefficientCount(), 2) << fs;
        EXPECT_EQ(f.StateCount(), 1) << fs;
    }
    for (int fs : {16000, 22050, 44100, 96000}) {
        ButterworthBandPass f(fs);
        EXPECT_EQ(f.CoefficientCount(), 3) << fs;
        EXPECT_EQ(f.StateCount(), 2) << fs;
    }
    // The one-stage coefficients: gain 1 / (2 / (1 + p)) and the pole.
    ButterworthBandPass hp(8000);
    const double t = std::tan(M_PI * 100.0 / 8000.0), p = (1 - t) / (1 + t);
    EXPECT_NEAR(hp.Coefficients()[0], (1 + p) / 2, 1e-7);
    EXPECT_NEAR(hp.Coefficients()[1], p, 1e-7);

    for (int fs : {11025, 48000}) {
        const std::vector<float> x = TestSignal(1031, fs);
        ButterworthBandPass whole(fs), split(fs), strided(fs);
        std::vector<float> a = x, b = x;
        whole.Process(a.data(), 1, int32_t(a.size()));
        const float s0 = split.State()[0];
        split.Process(b.data(), 1, 0);
        EXPECT_EQ(split.State()[0], s0);
        int32_t pos = 0;
        for (int32_t len : {1, 2, 3, 5, 7, 64, 1000}) {
            len = std::min<int32_t>(len, int32_t(b.size()) - pos);
            split.Process(b.data() + pos, 1, len);
            pos += len;
        }
        ASSERT_EQ(pos, 1031);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(BitsOf(a[i]), BitsOf(b[i])) << fs << " " << i;
        // Stride 2: the even samples are filtered, the odd ones untouched.
        std::vector<float> pairs(2 * x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            pairs[2 * i] = x[i];
            pairs[2 * i + 1] = -7.0f;
        }
        strided.Process(pairs.data(), 2, int32_t(x.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(BitsOf(pairs[2 * i]), BitsOf(a[i]));
            ASSERT_EQ(pairs[2 * i + 1], -7.0f);
        }
    }
    // DC decays to zero.
    ButterworthBandPass dc(44100);
    std::vector<float> ones(44100, 1000.0f);
    dc.Process(ones.data(), 1, int32_t(ones.size()));
    EXPECT_LT(std::fabs(ones.back()), 1e-2f); // float rounding floor of a 1000 step
}

} // namespace
