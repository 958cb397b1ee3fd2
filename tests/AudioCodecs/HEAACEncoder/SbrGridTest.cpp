// The SBR encoder's time grid: transient detection, frame classes, borders
// around a transient and across frames. Every grid is written in the
// sbr_grid syntax by the test and read back by the SBR decoder's reader, so
// a grid the decoder would refuse or read differently fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AudioCodecs/AACDecoder/Syntax/AACTestSupport.h"
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRBitstream.h"
#include "SbrAnalysisSupport.h"

namespace {

using SBREnc::SBRChannelRecord;
using SBREnc::SBRFrameInfo;
using sbrtest::kFrame;

using aactest::BitWriter;

int CeilLog2(uint32_t n)
{
    int b = 0;
    while ((1u << b) < n)
        ++b;
    return b;
}

// sbr_grid of an encoder grid, field by field.
void WriteGrid(BitWriter& w, const SBREnc::SBRGrid& g, int32_t fixFixRes)
{
    w.Put(static_cast<uint32_t>(g.frameClass), 2);
    auto rel = [&](int32_t border) {
        ASSERT_TRUE(border >= 2 && border <= 8 && border % 2 == 0) << border;
        w.Put(static_cast<uint32_t>((border - 2) / 2), 2);
    };
    switch (g.frameClass) {
    case SBREnc::kSBRFixFix:
        w.Put(static_cast<uint32_t>(CeilLog2(g.envelopeCount)), 2);
        w.Put(static_cast<uint32_t>(fixFixRes), 1);
        break;
    case SBREnc::kSBRFixVar:
    case SBREnc::kSBRVarFix:
        w.Put(static_cast<uint32_t>(g.frameClass == SBREnc::kSBRFixVar ? g.absBorder - 16 : g.absBorder), 2);
        w.Put(g.relCount, 2);
        for (int i = 0; i < g.relCount; ++i)
            rel(g.relBorders[i]);
        w.Put(static_cast<uint32_t>(g.pointer), CeilLog2(g.relCount + 2u));
        for (int i = 0; i <= g.relCount; ++i)
            w.Put(static_cast<uint32_t>(g.freqRes[i]), 1);
        break;
    default:
        w.Put(static_cast<uint32_t>(g.leftAbsBorder), 2);
        w.Put(static_cast<uint32_t>(g.rightAbsBorder - 16), 2);
        w.Put(g.leftRelCount, 2);
        w.Put(g.rightRelCount, 2);
        for (int i = 0; i < g.leftRelCount; ++i)
            rel(g.leftRelBorders[i]);
        for (int i = 0; i < g.rightRelCount; ++i)
            rel(g.rightRelBorders[i]);
        w.Put(static_cast<uint32_t>(g.pointer), CeilLog2(g.leftRelCount + g.rightRelCount + 2u));
        for (int i = 0; i < g.leftRelCount + g.rightRelCount + 1; ++i)
            w.Put(static_cast<uint32_t>(g.varFreqRes[i]), 1);
        break;
    }
}

// Reads the channel's grid back through the decoder and compares it with
// the encoder's own frame info.
void CheckReadBack(const SBRChannelRecord& ch)
{
    BitWriter w;
    WriteGrid(w, ch.analysis->grid, ch.envelope->fixFixFreqRes);
    std::vector<uint8_t> bytes = w.Bytes();
    bytes.resize(bytes.size() + 8, 0); // room for the reader's word loads
    WordBitReader reader(bytes.data(), bytes.size());
    ::SBRGrid read;
    ASSERT_EQ(ReadSBRGrid(read, reader, 16), 0) << "class " << ch.analysis->grid.frameClass;
    const SBRFrameInfo& info = ch.analysis->frameInfo;
    ASSERT_EQ(read.frameClass, info.frameClass);
    ASSERT_EQ(read.numEnvelopes, info.envelopeCount);
    ASSERT_LE(info.envelopeCount, 5u);
    for (uint32_t e = 0; e <= info.envelopeCount; ++e)
        ASSERT_EQ(read.envBorders[e], info.borders[e]) << e;
    for (uint32_t e = 0; e < info.envelopeCount; ++e)
        ASSERT_EQ((read.freqRes >> e) & 1u, static_cast<uint32_t>(info.freqRes[e])) << e;
    ASSERT_EQ(read.transient, info.transientEnvelope == 0 ? -1 : info.transientEnvelope);
    ASSERT_EQ(read.numNoise, info.noiseEnvelopeCount);
    for (uint32_t q = 0; q <= info.noiseEnvelopeCount; ++q)
        ASSERT_EQ(read.noiseBorders[q], info.noiseBorders[q]);
    // The envelope data follows the frame info.
    ASSERT_EQ(ch.envelope->envelopeCount, info.envelopeCount);
    for (uint32_t e = 0; e < info.envelopeCount; ++e)
        ASSERT_EQ(ch.envelope->bandCount[e], info.freqRes[e] ? ch.highCount : ch.lowCount);
}

// Runs frames through one channel; returns the classes and checks every
// grid and the continuity between frames: a frame that ends past the frame
// border hands that border to the next frame, which must start there.
std::vector<int> RunFrames(SBREnc::SBREncodeChannel& a, const std::vector<float>& signal)
{
    std::vector<int> classes;
    int previousEnd = 16;
    for (size_t f = 0; f + kFrame <= signal.size(); f += kFrame) {
        EXPECT_EQ(sbrtest::EncodeFrame(a, signal.data() + f), "") << "frame " << f / kFrame;
        const SBRChannelRecord& ch = *a.GetChannelRecord(0);
        CheckReadBack(ch);
        if (::testing::Test::HasFatalFailure())
            return classes;
        const SBRFrameInfo& info = ch.analysis->frameInfo;
        EXPECT_EQ(info.borders[0], previousEnd - 16) << "frame " << f / kFrame;
        previousEnd = info.borders[info.envelopeCount];
        classes.push_back(info.frameClass);
    }
    return classes;
}

std::vector<float> Clicks(size_t frames, const std::vector<size_t>& at, uint32_t seed)
{
    std::vector<float> x = sbrtest::Noise(frames * kFrame, 30.0f, seed);
    const std::vector<float> burst = sbrtest::Noise(kFrame, 12000.0f, seed + 1);
    for (size_t pos : at)
        for (size_t i = 0; i < 256 && pos + i < x.size(); ++i)
            x[pos + i] += burst[i] * std::exp(-static_cast<float>(i) / 64.0f);
    return x;
}

TEST(SbrGrid, SteadyNoiseStaysFixFix)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    auto a = sbrtest::MakeAnalyser(el, 1);
    // The onset from silence in frame 0 is a transient, and the thresholds
    // take a few frames to rise to the noise's spread; after that the noise
    // stays in fixed frames.
    const std::vector<int> classes = RunFrames(*a, sbrtest::Noise(24 * kFrame, 3000.0f, 7));
    ASSERT_EQ(classes.size(), 24u);
    EXPECT_EQ(classes[0], SBREnc::kSBRFixVar);
    for (size_t f = 6; f < classes.size(); ++f)
        EXPECT_EQ(classes[f], SBREnc::kSBRFixFix) << f;
}

TEST(SbrGrid, ClicksGiveVariableFrames)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    struct Case {
        const char* name;
        std::vector<size_t> clicks;
    };
    // A click in the middle of frame 8; two clicks a frame apart.
    const Case cases[] = {
        {"one click", {8 * kFrame + 1000}},
        {"two clicks", {8 * kFrame + 1000, 9 * kFrame + 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = sbrtest::MakeAnalyser(el, 1);
        const std::vector<int> classes = RunFrames(*a, Clicks(16, c.clicks, 3));
        ASSERT_EQ(classes.size(), 16u);
        size_t first = 0;
        while (first < classes.size() && classes[first] == SBREnc::kSBRFixFix)
            ++first;
        ASSERT_LT(first, classes.size());
        EXPECT_GE(first, 7u);
        EXPECT_LE(first, 9u);
        EXPECT_EQ(classes[first], SBREnc::kSBRFixVar);
        if (c.clicks.size() == 1)
            EXPECT_TRUE(classes[first + 1] == SBREnc::kSBRVarFix || classes[first + 1] == SBREnc::kSBRVarVar);
        else
            EXPECT_EQ(classes[first + 1], SBREnc::kSBRVarVar);
        // Back to fixed frames once the noise is steady again.
        EXPECT_EQ(classes.back(), SBREnc::kSBRFixFix);
        EXPECT_EQ(std::count(classes.begin(), classes.end(), SBREnc::kSBRFixVar), 1);
    }
}

TEST(SbrGrid, RandomBurstsAlwaysGiveValidGrids)
{
    // Bursts at random places, sometimes in every frame: the class sequence
    // keeps its rules and every grid reads back.
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    std::mt19937 rng(11);
    std::vector<size_t> at;
    for (size_t f = 2; f < 60; ++f)
        if (rng() % 3 != 0)
            at.push_back(f * kFrame + rng() % kFrame);
    auto a = sbrtest::MakeAnalyser(el, 1);
    const std::vector<int> classes = RunFrames(*a, Clicks(60, at, 5));
    ASSERT_EQ(classes.size(), 60u);
    int variable = 0;
    for (size_t f = 1; f < classes.size(); ++f) {
        const bool afterVariableEnd = classes[f - 1] == SBREnc::kSBRFixVar || classes[f - 1] == SBREnc::kSBRVarVar;
        const bool variableStart = classes[f] == SBREnc::kSBRVarFix || classes[f] == SBREnc::kSBRVarVar;
        EXPECT_EQ(afterVariableEnd, variableStart) << f;
        variable += classes[f] != SBREnc::kSBRFixFix;
    }
    EXPECT_GT(variable, 20);
}

TEST(SbrGrid, BordersAroundEachTransientPosition)
{
    // A transient at each SBR slot of a frame after fixed frames: the
    // transient envelope starts 4 slots after it, the frame is read back,
    // and the next frame (without a transient) starts where it ended.
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    for (int T = 0; T < 16; ++T) {
        SCOPED_TRACE(T);
        auto a = sbrtest::MakeAnalyser(el, 1);
        SBRChannelRecord& ch = *a->GetChannelRecord(0);
        ch.analysis->detector.position = static_cast<uint16_t>(T);
        ch.analysis->detector.transientFlag = 1;
        ASSERT_EQ(a->GenerateFrame(ch), nullptr);
        CheckReadBack(ch);
        const SBRFrameInfo info = ch.analysis->frameInfo;
        ASSERT_EQ(info.frameClass, SBREnc::kSBRFixVar);
        ASSERT_GE(info.transientEnvelope, 1);
        EXPECT_EQ(info.borders[info.transientEnvelope], T + 4);
        if (T == 0) {
            const uint8_t want[] = {0, 4, 6, 10, 16};
            ASSERT_EQ(info.envelopeCount, 4);
            EXPECT_EQ(std::memcmp(info.borders, want, 5), 0);
        }
        ch.analysis->detector.position = 0;
        ch.analysis->detector.transientFlag = 0;
        ASSERT_EQ(a->GenerateFrame(ch), nullptr);
        CheckReadBack(ch);
        EXPECT_EQ(ch.analysis->frameInfo.frameClass, SBREnc::kSBRVarFix);
        EXPECT_EQ(ch.analysis->frameInfo.borders[0], info.borders[info.envelopeCount] - 16);
        // A transient in each following frame position as well.
        for (int T2 = 0; T2 < 16; T2 += 5) {
            auto b = sbrtest::MakeAnalyser(el, 1);
            SBRChannelRecord& c2 = *b->GetChannelRecord(0);
            c2.analysis->detector.position = static_cast<uint16_t>(T);
            c2.analysis->detector.transientFlag = 1;
            ASSERT_EQ(b->GenerateFrame(c2), nullptr);
            const int end = c2.analysis->frameInfo.borders[c2.analysis->frameInfo.envelopeCount];
            c2.analysis->detector.position = static_cast<uint16_t>(T2);
            ASSERT_EQ(b->GenerateFrame(c2), nullptr);
            CheckReadBack(c2);
            EXPECT_EQ(c2.analysis->frameInfo.frameClass, SBREnc::kSBRVarVar);
            EXPECT_EQ(c2.analysis->frameInfo.borders[0], end - 16);
        }
    }
}

TEST(SbrGrid, TransientDetectorAndSplitter)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    auto a = sbrtest::MakeAnalyser(el, 1);
    SBRChannelRecord& ch = *a->GetChannelRecord(0);
    SBREnc::SBRTransientDetector& d = ch.analysis->detector;
    SBREnc::SBREnergyBuffer& e = ch.analysis->energies;
    // A measure that peaks at buffer position 40 and falls at 41 (strictly
    // below 0.9 of the peak) gives position 0 once it has moved down by one
    // frame; the peak must exceed 13000 / 64.
    for (float peak : {203.0f, 204.0f}) {
        std::fill(d.transients, d.transients + 96, 0.0f);
        d.transients[32 + 40] = peak;
        d.transients[32 + 41] = 0.0f;
        for (uint32_t c = 0; c < 32; ++c)
            std::fill(e.energy[c], e.energy[c] + 64, 1.0f);
        ASSERT_EQ(a->DetectTransient(e, d), nullptr);
        EXPECT_EQ(d.transientFlag, peak > 203.125f ? 1 : 0) << peak;
        EXPECT_EQ(d.position, 0);
    }
    // The splitter: energy only in the second half of the frame's high band
    // gives two envelopes, level energy one.
    for (bool uneven : {false, true}) {
        for (uint32_t c = 0; c < 32; ++c)
            for (uint32_t b = 0; b < 64; ++b)
                e.energy[c][b] = b >= el.k0 && uneven && c >= 8 && c < 16 ? 1.0e9f : 1.0e6f;
        a->SplitFrame(ch);
        EXPECT_EQ(d.position, uneven ? 1 : 0);
        d.transientFlag = 0;
        ASSERT_EQ(a->GenerateFrame(ch), nullptr);
        EXPECT_EQ(ch.analysis->frameInfo.envelopeCount, uneven ? 2 : 1);
    }
}

TEST(SbrGrid, Failures)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    auto a = sbrtest::MakeAnalyser(el, 2);
    SBRChannelRecord& ch = *a->GetChannelRecord(0);
    // A frame class the state machine does not know.
    ch.analysis->generator.previousClass = 7;
    ErrorRecord* e = a->GenerateFrame(ch);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "Not supported frame class ");
    ASSERT_NE(e->next, nullptr);
    EXPECT_STREQ(e->next->message, "Error in calcFrameClass");
    DeleteErrorRecord(e);
    // Grids past the envelope limits.
    SBREnc::SBRGrid g{};
    SBRFrameInfo info{};
    g.frameClass = SBREnc::kSBRFixFix;
    g.envelopeCount = 8;
    e = a->ctrlSignal2FrameInfo(g, info, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "too much of hSbrGrid->numberOfEnvelopes > kMaxNumberOfEnvelopes_FIXVAR_VARFIX_Is4 ");
    DeleteErrorRecord(e);
    g.frameClass = SBREnc::kSBRVarVar;
    g.leftRelCount = 3;
    g.rightRelCount = 2;
    e = a->ctrlSignal2FrameInfo(g, info, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "Error : nEnv > kMaxNumberOfEnvelopes_VARVAR_Is5");
    DeleteErrorRecord(e);
    // A pair with a stereo mode other than 1 or 3.
    ch.analysis->generator.previousClass = SBREnc::kSBRFixFix;
    const std::vector<float> x = sbrtest::Noise(2 * kFrame, 1000.0f, 1);
    int32_t mode = 2;
    e = a->EncodePair(nullptr, x.data(), kFrame, 0, 0, mode);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "Invaid stereo Mode");
    DeleteErrorRecord(e);
}

TEST(SbrGrid, PairModeFallsBackWhenGridsDiffer)
{
    // Mode 3 holds while both channels share a grid and becomes 1 in a frame
    // where only one channel has a click.
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    auto a = sbrtest::MakeAnalyser(el, 2);
    const std::vector<float> left = Clicks(12, {6 * kFrame + 500}, 9);
    const std::vector<float> right = sbrtest::Noise(12 * kFrame, 30.0f, 10);
    bool sawOne = false;
    for (size_t f = 0; f < 12; ++f) {
        std::vector<float> in(left.begin() + f * kFrame, left.begin() + (f + 1) * kFrame);
        in.insert(in.end(), right.begin() + f * kFrame, right.begin() + (f + 1) * kFrame);
        int32_t mode = SBREnc::kSBRStereoSwitch;
        ErrorRecord* e = a->EncodePair(nullptr, in.data(), kFrame, 0, 0, mode);
        ASSERT_EQ(e, nullptr);
        const SBRFrameInfo& l = a->GetChannelRecord(0)->analysis->frameInfo;
        const SBRFrameInfo& r = a->GetChannelRecord(1)->analysis->frameInfo;
        bool same = l.envelopeCount == r.envelopeCount && l.transientEnvelope == r.transientEnvelope;
        for (uint32_t e = 0; same && e < l.envelopeCount; ++e)
            same = l.borders[e + 1] == r.borders[e + 1] && l.freqRes[e] == r.freqRes[e] && l.borders[0] == r.borders[0];
        EXPECT_EQ(mode, same ? SBREnc::kSBRStereoSwitch : SBREnc::kSBRStereoLeftRight) << f;
        sawOne = sawOne || l.frameClass != r.frameClass;
    }
    EXPECT_TRUE(sawOne);
}

} // namespace
