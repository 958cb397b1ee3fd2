// The windowed filterbanks: analysis then synthesis reproduces the input one
// frame late for every succession of window sequences and shapes, channel
// state round trips, the window tables against their formulas (the KBD
// windows against scipy's Bessel function), and the refused arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioCodecs/Codecs/AACDecoder/Filterbank/MDCTFilterbank.h"
#include "AudioCodecs/Codecs/AACDecoder/Filterbank/MDCTWindows.h"
#include "FilterbankTestSupport.h"
#include "ToolSupport.h"

namespace {

using fbtest::kForms;
using fbtest::LibraryState;
using fbtest::RandomBlock;

constexpr uint32_t kN = 1024;
const double kPi = 3.14159265358979323846;

std::unique_ptr<MDCTFilterbank> MakeAnalysis(uint64_t channels)
{
    return std::unique_ptr<MDCTFilterbank>(CreateMDCTFilterbank(2, channels, kN));
}

std::unique_ptr<AACSynthesisFilterbank> MakeSynthesis(uint64_t channels)
{
    auto fb = std::make_unique<AACSynthesisFilterbank>();
    EXPECT_EQ(fb->SetLength(channels, kN), 0);
    return fb;
}

TEST(MDCTFilterbank, CreationByObjectTypeAndFrameLength)
{
    for (uint32_t kind : {3u, 5u, 23u, 39u, 0u})
        EXPECT_EQ(CreateMDCTFilterbank(kind, 2, kN), nullptr) << kind;
    for (uint32_t length : {960u, 512u, 2048u})
        EXPECT_EQ(CreateMDCTFilterbank(2, 2, length), nullptr) << length;
    for (uint32_t kind : {1u, 2u, 4u, 17u, 19u}) {
        std::unique_ptr<MDCTFilterbank> fb(CreateMDCTFilterbank(kind, 2, kN));
        ASSERT_NE(fb, nullptr) << kind;
        EXPECT_EQ(fb->GetStateByteSize(), 4 * kN + 1);
    }
    EXPECT_EQ(CreateMDCTFilterbank(2, 0, kN), nullptr);
    AACSynthesisFilterbank synthesis;
    EXPECT_NE(synthesis.SetLength(1, 960), 0);
}

struct Succession {
    const char* name;
    uint32_t shapes[6];
};

TEST(MDCTFilterbank, AnalysisThenSynthesisReproducesTheInputOneFrameLate)
{
    const uint32_t sequences[6] = {0, 1, 2, 3, 0, 0};
    const Succession cases[] = {
        {"sine", {0, 0, 0, 0, 0, 0}},
        {"kbd", {1, 1, 1, 1, 1, 1}},
        {"alternating", {1, 0, 1, 0, 1, 0}},
        {"mixed", {0, 1, 1, 0, 0, 1}},
    };
    for (int32_t form : kForms) {
        LibraryState state(form);
        for (const Succession& c : cases) {
            for (bool withSine : {false, true}) {
                auto analysis = MakeAnalysis(2);
                auto synthesis = MakeSynthesis(2);
                ASSERT_NE(analysis, nullptr);
                std::vector<std::vector<float>> frames;
                for (int f = 0; f < 6; ++f)
                    frames.push_back(RandomBlock(kN, 100 * f + 7));
                for (int f = 0; f < 6; ++f) {
                    std::vector<float> data = frames[f], mdst(kN);
                    const uint32_t channel = 1;
                    if (withSine)
                        ASSERT_EQ(analysis->Transform(channel, c.shapes[f], sequences[f], data.data(), mdst.data()), 0);
                    else
                        ASSERT_EQ(analysis->TransformInPlace(channel, c.shapes[f], sequences[f], data.data()), 0);
                    ASSERT_EQ(synthesis->Synthesize(channel, data.data(), c.shapes[f], sequences[f]), 0);
                    if (sequences[f] == 2) {
                        const float* o = synthesis->Overlap(channel);
                        for (uint32_t i = kN - 448; i < kN; ++i)
                            ASSERT_EQ(o[i], 0.0f) << "eight-short overlap tail " << i;
                    }
                    for (uint32_t i = 0; i < kN; ++i) {
                        const float want = f == 0 ? 0.0f : frames[f - 1][i];
                        ASSERT_NEAR(data[i], want, 2e-5) << c.name << " frame " << f << " sample " << i;
                    }
                }
            }
        }
    }
}

TEST(MDCTFilterbank, FirstFrameAfterResetRisesWithTheSineWindow)
{
    auto synthesis = MakeSynthesis(1);
    std::vector<float> warm = RandomBlock(kN, 5);
    ASSERT_EQ(synthesis->Synthesize(0, warm.data(), 1, 0), 0);
    synthesis->Reset();
    const std::vector<float> X = RandomBlock(kN, 6);
    std::vector<float> data(X);
    ASSERT_EQ(synthesis->Synthesize(0, data.data(), 1, 0), 0);
    for (uint32_t n = 0; n < kN; n += 37) {
        double y = 0.0;
        for (uint32_t k = 0; k < kN; ++k)
            y += double(X[k]) * std::cos(kPi / kN * (n + 0.5 + kN / 2.0) * (k + 0.5));
        y /= kN;
        const double sine = std::sin(kPi / (2.0 * kN) * (n + 0.5));
        ASSERT_NEAR(data[n], y * sine, 1e-5) << n;
    }
    EXPECT_EQ(synthesis->PreviousShape(0), 1u);
}

TEST(MDCTFilterbank, ChannelStateRestoresExactly)
{
    auto analysis = MakeAnalysis(2);
    ASSERT_NE(analysis, nullptr);
    std::vector<float> f0 = RandomBlock(kN, 1), f1 = RandomBlock(kN, 2);
    ASSERT_EQ(analysis->TransformInPlace(0, 1, 0, f0.data()), 0);
    ASSERT_EQ(analysis->TransformInPlace(0, 1, 1, f1.data()), 0);

    std::vector<uint8_t> state(4 * kN + 1);
    uint32_t size = 4 * kN;
    EXPECT_EQ(MDCTFilterbankGetChannelState(analysis.get(), 0, state.data(), &size), kFilterbankBadStateSize);
    size = 4 * kN + 1;
    ASSERT_EQ(MDCTFilterbankGetChannelState(analysis.get(), 0, state.data(), &size), 0);
    EXPECT_EQ(size, 4 * kN + 1);
    EXPECT_EQ(state[4 * kN], 1u) << "the last byte is the previous shape";

    const std::vector<float> f2 = RandomBlock(kN, 3);
    std::vector<float> first(f2), again(f2), mdst(kN), mdst2(kN);
    ASSERT_EQ(MDCTFilterbankTransform(analysis.get(), 0, 0, 2, first.data(), mdst.data()), 0);
    EXPECT_EQ(MDCTFilterbankSetChannelState(analysis.get(), 0, state.data(), 4 * kN), kFilterbankBadStateSize);
    ASSERT_EQ(MDCTFilterbankSetChannelState(analysis.get(), 1, state.data(), 4 * kN + 1), 0);
    ASSERT_EQ(MDCTFilterbankTransform(analysis.get(), 1, 0, 2, again.data(), mdst2.data()), 0);
    EXPECT_EQ(0, std::memcmp(first.data(), again.data(), kN * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(mdst.data(), mdst2.data(), kN * sizeof(float)));

    EXPECT_EQ(MDCTFilterbankSetChannelFlag(analysis.get(), 1, 0), 0);
    EXPECT_EQ(MDCTFilterbankGetChannelState(nullptr, 0, state.data(), &size), kMDCTNotSetUpError);
    EXPECT_EQ(MDCTFilterbankTransformInPlace(nullptr, 0, 0, 0, f0.data()), kMDCTNotSetUpError);

    // The synthesis form keeps the same state layout.
    auto synthesis = MakeSynthesis(1);
    std::vector<float> x = RandomBlock(kN, 9);
    ASSERT_EQ(synthesis->Synthesize(0, x.data(), 1, 0), 0);
    std::vector<uint8_t> saved(synthesis->GetStateByteSize());
    size = uint32_t(saved.size());
    ASSERT_EQ(synthesis->GetChannelState(0, saved.data(), &size), 0);
    const std::vector<float> next = RandomBlock(kN, 10);
    std::vector<float> a(next), b(next);
    ASSERT_EQ(synthesis->Synthesize(0, a.data(), 0, 3), 0);
    ASSERT_EQ(synthesis->SetChannelState(0, saved.data(), size), 0);
    ASSERT_EQ(synthesis->Synthesize(0, b.data(), 0, 3), 0);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), kN * sizeof(float)));
}

TEST(MDCTFilterbank, RefusedArgumentsChangeNothing)
{
    auto analysis = MakeAnalysis(2);
    auto synthesis = MakeSynthesis(2);
    std::vector<float> warm = RandomBlock(kN, 4), spare(kN);
    ASSERT_EQ(analysis->TransformInPlace(0, 1, 0, warm.data()), 0);
    std::vector<uint8_t> before(4 * kN + 1), after(4 * kN + 1);
    uint32_t size = 4 * kN + 1;
    ASSERT_EQ(analysis->GetChannelState(0, before.data(), &size), 0);
    struct Case {
        uint32_t channel, shape, sequence;
    };
    for (const Case& c : {Case{2, 0, 0}, Case{0, 2, 0}, Case{0, 0, 4}, Case{7, 1, 9}}) {
        std::vector<float> data = RandomBlock(kN, 8), copy(data);
        EXPECT_EQ(analysis->TransformInPlace(c.channel, c.shape, c.sequence, data.data()), kFilterbankBadArgument);
        EXPECT_EQ(analysis->Transform(c.channel, c.shape, c.sequence, data.data(), spare.data()),
                  kFilterbankBadArgument);
        EXPECT_EQ(synthesis->Synthesize(c.channel, data.data(), c.shape, c.sequence), kFilterbankBadArgument);
        EXPECT_EQ(data, copy);
    }
    ASSERT_EQ(analysis->GetChannelState(0, after.data(), &size), 0);
    EXPECT_EQ(before, after);
}

TEST(MDCTWindows, SineTablesEqualTheirFormula)
{
    for (uint32_t length : {1024u, 128u}) {
        const float* w = GetSineWindowTable(length);
        const float* falling = GetFallingSineWindowTable(length);
        ASSERT_NE(w, nullptr);
        for (uint32_t n = 0; n < length; ++n) {
            ASSERT_NEAR(w[n], std::sin(kPi / (2.0 * length) * (n + 0.5)), 6e-8) << n;
            ASSERT_EQ(falling[n], w[length - 1 - n]);
        }
    }
    EXPECT_EQ(GetSineWindowTable(960), nullptr);
    EXPECT_EQ(GetKBDWindowTable(256), nullptr);
}

// The KBD windows from their defining formula, computed by scipy.
TEST(MDCTWindows, KBDTablesEqualScipysFormula)
{
    const char* script =
        "/usr/bin/python3 -c \"import numpy as np, scipy.special as sp\n"
        "for L, a in ((1024, 4.0), (128, 6.0)):\n"
        "    j = np.arange(L + 1)\n"
        "    k = sp.i0(np.pi * a * np.sqrt(np.maximum(0.0, 1.0 - ((j - L / 2) / (L / 2)) ** 2)))\n"
        "    w = np.sqrt(np.cumsum(k)[:L] / k.sum())\n"
        "    print(' '.join('%.12e' % v for v in w))\" 2>/dev/null";
    FILE* pipe = popen(script, "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    const int rc = pclose(pipe);
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.special");
    if (rc != 0 || text.empty())
        GTEST_SKIP() << "python3 with scipy is not available";
    const char* p = text.c_str();
    for (uint32_t length : {1024u, 128u}) {
        const float* w = GetKBDWindowTable(length);
        const float* falling = GetFallingKBDWindowTable(length);
        ASSERT_NE(w, nullptr);
        double worstPower = 0.0;
        for (uint32_t n = 0; n < length; ++n) {
            char* end = nullptr;
            const double want = std::strtod(p, &end);
            ASSERT_NE(end, p) << "short scipy output";
            p = end;
            ASSERT_NEAR(w[n], want, 1e-7) << length << " " << n;
            ASSERT_EQ(falling[n], w[length - 1 - n]);
            // Princen-Bradley: w[n]^2 + w[L-1-n]^2 = 1.
            worstPower = std::fmax(worstPower, std::fabs(double(w[n]) * w[n] +
                                                         double(w[length - 1 - n]) * w[length - 1 - n] - 1.0));
        }
        EXPECT_LT(worstPower, 3e-7);
    }
}

} // namespace
