// The SBR encoder's channel records and per-frame analysis: the delay line,
// the energy columns, the order in which the coder is called and what it
// sees, set-up failures, and the 15-slot form of 1920-sample frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SbrAnalysisSupport.h"

namespace {

using SBREnc::SBRChannelRecord;
using sbrtest::kFrame;

// Total energy of the columns [c0, c1) of a channel.
double ColumnEnergy(const SBREnc::SBREnergyBuffer& e, uint32_t c0, uint32_t c1)
{
    double sum = 0.0;
    for (uint32_t c = c0; c < c1; ++c)
        for (uint32_t b = 0; b < e.qmfBands; ++b)
            sum += e.energy[c][b];
    return sum;
}

// A coder that records what the analysis hands it.
class RecordingCoder : public SBREnc::SBRElementCoder {
public:
    ErrorRecord* InitChannelCoding(SBRChannelRecord& channel, uint32_t noiseBands, bool reset) override
    {
        log += "init" + std::to_string(channel.index) + (reset ? "r" : "") + " ";
        noiseBandCount = noiseBands;
        return nullptr;
    }
    void ReleaseChannelCoding(SBRChannelRecord&) override
    {
        if (releasedCounter != nullptr)
            ++*releasedCounter;
    }
    void StartPayload(SBRElementState*) override { log += "start "; }
    ErrorRecord* EncodeSingleElement(SBRElementState*, SBRChannelRecord& channel) override
    {
        log += "single" + std::to_string(channel.index) + " ";
        older = ColumnEnergy(channel.analysis->energies, 0, 16);
        newer = ColumnEnergy(channel.analysis->energies, 16, 32);
        return fail ? CreateErrorRecord("test", 1, nullptr, "coder failed") : nullptr;
    }
    ErrorRecord* EncodePairElement(SBRElementState*, SBRChannelRecord& left, SBRChannelRecord& right) override
    {
        log += "pair" + std::to_string(left.index) + std::to_string(right.index) + " ";
        return nullptr;
    }
    float EnvelopeActivity(const SBRChannelRecord& channel) const override
    {
        return static_cast<float>(channel.index) + 0.5f;
    }

    std::string log;
    uint32_t noiseBandCount = 0;
    int* releasedCounter = nullptr;
    bool fail = false;
    double older = 0.0, newer = 0.0;
};

TEST(SbrAnalysisChannel, TheCoderSeesThePreviousFrameInTheOlderColumns)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    int released = 0;
    {
        auto* coder = new RecordingCoder;
        coder->releasedCounter = &released;
        SBREnc::SBREncodeChannel a(2, 16, 2, coder);
        ASSERT_EQ(a.InitChannel(nullptr, el.setup, 0, kFrame, 0), nullptr);
        EXPECT_EQ(coder->noiseBandCount, a.GetChannelRecord(0)->envelope->noiseBandCount);
        // A loud frame, then a quiet one: the coder of the quiet frame finds the
        // loud frame's energy in columns 0-15.
        const std::vector<float> loud = sbrtest::Noise(kFrame, 3000.0f, 1);
        const std::vector<float> quiet(kFrame, 0.0f);
        ASSERT_EQ(sbrtest::EncodeFrame(a, loud.data()), "");
        EXPECT_EQ(coder->older, 0.0); // the first frame's older half is zero
        EXPECT_GT(coder->newer, 1e9);
        const double loudEnergy = coder->newer;
        ASSERT_EQ(sbrtest::EncodeFrame(a, quiet.data()), "");
        EXPECT_EQ(coder->older, loudEnergy);
        // Without delay the analysis covers exactly the frame's samples, so the
        // columns hold the frame's energy: sum |X|^2 / 2 = 64 sum x^2 / 2 for the
        // QMF of this bank (the tail of the filter reaches the quiet frame).
        double input = 0.0;
        for (float v : loud)
            input += static_cast<double>(v) * v;
        EXPECT_NEAR((coder->older + coder->newer) / (32.0 * input), 1.0, 0.05);
        EXPECT_EQ(coder->log, "init0 start single0 start single0 ");
        EXPECT_FLOAT_EQ(a.EnvelopeActivity(0), 0.5f);
        EXPECT_EQ(a.EnvelopeActivity(5), 0.0f);
    }
    // The analyser hands each channel back to the coder before it goes.
    EXPECT_EQ(released, 1);
}

TEST(SbrAnalysisChannel, TheDelayLineHoldsTheInputBack)
{
    // An impulse at the start of a frame shows in the energy columns 8
    // columns (1024 samples) later with a delay of 1024.
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    int peak[2] = {};
    const uint32_t delays[2] = {0, 1024};
    for (int i = 0; i < 2; ++i) {
        auto a = sbrtest::MakeAnalyser(el, 1, delays[i]);
        std::vector<float> x(kFrame, 0.0f);
        x[0] = 30000.0f;
        ASSERT_EQ(std::string(), [&] {
            ErrorRecord* e = a->EncodeSingle(nullptr, x.data(), kFrame, delays[i], 0);
            std::string t = e ? e->message : "";
            DeleteErrorRecord(e);
            return t;
        }());
        // After the frame the newest columns have moved to 0-15.
        const SBREnc::SBREnergyBuffer& e = a->GetChannelRecord(0)->analysis->energies;
        double best = -1.0;
        for (int c = 0; c < 16; ++c) {
            const double v = ColumnEnergy(e, c, c + 1);
            if (v > best) {
                best = v;
                peak[i] = c;
            }
        }
        EXPECT_EQ(a->GetAnalysisBuffer(0), a->GetChannelRecord(0)->analysis->delayLine);
        EXPECT_EQ(a->GetAnalysisBuffer(3), nullptr);
    }
    EXPECT_EQ(peak[1] - peak[0], 8);
}

TEST(SbrAnalysisChannel, PairsAndFailures)
{
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    auto* coder = new RecordingCoder;
    SBREnc::SBREncodeChannel a(2, 16, 2, coder);
    ASSERT_EQ(a.InitChannel(nullptr, el.setup, 2, kFrame, 0), nullptr);
    ASSERT_EQ(a.InitChannel(nullptr, el.setup, 3, kFrame, 0), nullptr);
    const std::vector<float> x = sbrtest::Noise(2 * kFrame, 1000.0f, 2);
    int32_t mode = SBREnc::kSBRStereoLeftRight;
    ASSERT_EQ(a.EncodePair(nullptr, x.data(), kFrame, 0, 2, mode), nullptr);
    EXPECT_EQ(coder->log, "init2 init3 start pair23 ");

    auto message = [](ErrorRecord* e) {
        std::string t = e != nullptr && e->message != nullptr ? e->message : "";
        DeleteErrorRecord(e);
        return t;
    };
    // A channel that was never set up, channel numbers past 11, a missing
    // band record, frames of the wrong length, no input.
    EXPECT_EQ(message(a.EncodeSingle(nullptr, x.data(), kFrame, 0, 0)), "invalid procedure parameters");
    EXPECT_EQ(message(a.EncodePair(nullptr, x.data(), kFrame, 0, 3, mode)), "invalid procedure parameters");
    EXPECT_EQ(message(a.InitChannel(nullptr, el.setup, 12, kFrame, 0)), "invalid procedure parameters");
    SBREnc::SBRChannelSetup none = el.setup;
    none.bands = nullptr;
    EXPECT_EQ(message(a.InitChannel(nullptr, none, 0, kFrame, 0)), "invalid procedure parameters");
    EXPECT_EQ(message(a.EncodeSingle(nullptr, x.data(), 1024, 0, 2)), "invalid procedure parameters");
    EXPECT_EQ(message(a.EncodeSingle(nullptr, nullptr, kFrame, 0, 2)), "invalid procedure parameters");
    // A delay beyond the room the channel was set up with.
    EXPECT_EQ(message(a.EncodeSingle(nullptr, x.data(), kFrame, 4096, 2)), "invalid procedure parameters");
    // More than five noise bands: k0 8 to k2 64 with bs_noise_bands 2.
    SBREnc::SBRBandRecord wide = el.bands;
    const uint8_t master[] = {8, 10, 12, 16, 20, 24, 32, 40, 48, 64};
    ASSERT_EQ(SBREnc::SBRDeriveBandTables(master, 9, 0, wide), SBREnc::kSBRTablesOK);
    SBREnc::SBRChannelSetup many = el.setup;
    many.bands = &wide;
    EXPECT_EQ(message(a.InitChannel(nullptr, many, 4, kFrame, 0)), "invalid noise band table");
    // The coder's failure comes back with the analysis' trace.
    coder->fail = true;
    ErrorRecord* e = a.EncodeSingle(nullptr, x.data(), kFrame, 0, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "coder failed");
    EXPECT_NE(e->next, nullptr);
    DeleteErrorRecord(e);
    // A reset takes new tables and keeps the channel working.
    coder->fail = false;
    const sbrtest::Element other = sbrtest::MakeElement(44100, 3, 6, 1);
    ASSERT_EQ(a.ResetChannel(nullptr, other.setup, *a.GetChannelRecord(2)), nullptr);
    EXPECT_EQ(a.GetChannelRecord(2)->highCount, other.bands.highCount);
    EXPECT_EQ(a.GetChannelRecord(2)->envelope->noiseBandCount,
              SBREnc::SBRNoiseBandCount(other.bands.lowTable[0], other.bands.lowTable[other.bands.lowCount], 1));
    EXPECT_EQ(message(a.EncodeSingle(nullptr, x.data(), kFrame, 0, 2)), "");
    EXPECT_NE(coder->log.find("init2r "), std::string::npos);
}

TEST(SbrAnalysisChannel, FifteenSlotFrames)
{
    // 1920-sample frames: 30 QMF slots, 15 SBR slots; every grid ends at
    // slot 15 to 18 with rising borders.
    const uint32_t frame = 1920;
    const sbrtest::Element el = sbrtest::MakeElement(44100, 5, 9);
    SBREnc::SBREncodeChannel a(2, 15, 2, nullptr);
    ASSERT_EQ(a.InitChannel(nullptr, el.setup, 0, frame, 0), nullptr);
    std::vector<float> x = sbrtest::Noise(30 * frame, 100.0f, 3);
    for (size_t f = 3; f < 30; f += 3)
        for (size_t i = 0; i < 100; ++i)
            x[f * frame + 500 + 37 * f + i] += 20000.0f * ((i % 2) ? 1.0f : -1.0f);
    int variable = 0;
    for (size_t f = 0; f < 30; ++f) {
        ErrorRecord* e = a.EncodeSingle(nullptr, x.data() + f * frame, frame, 0, 0);
        ASSERT_EQ(e, nullptr) << (e && e->message ? e->message : "") << " frame " << f;
        const SBREnc::SBRFrameInfo& info = a.GetChannelRecord(0)->analysis->frameInfo;
        ASSERT_GE(info.envelopeCount, 1);
        ASSERT_LE(info.envelopeCount, 5);
        EXPECT_LE(info.borders[0], 3);
        EXPECT_GE(info.borders[info.envelopeCount], 15);
        EXPECT_LE(info.borders[info.envelopeCount], 18);
        for (uint32_t i = 0; i < info.envelopeCount; ++i)
            EXPECT_LT(info.borders[i], info.borders[i + 1]);
        variable += info.frameClass != SBREnc::kSBRFixFix;
    }
    EXPECT_GT(variable, 5);
}

} // namespace
