// The SBR frame driver: header repetition (periodic and forced), the header
// decisions from rate, weight and element kind, the elements of a layout,
// the start-band retry's bounds, and a failed element reported by the frame.
#include <gtest/gtest.h>

#include <vector>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrDriver.h"

using namespace SBREnc;

namespace {

// Builds a layout from (type, first channel) pairs in the order given. The channel count is taken
// from the caller and not derived from the entries: FailureOfAnyElementIsReported passes 3 for two
// single elements on channels 0 and 1.
ChannelElementList ListOf(std::initializer_list<std::pair<uint32_t, uint32_t>> elements, uint32_t channels)
{
    ChannelElementList l{};
    l.channelCount = channels;
    for (const auto& [type, first] : elements) {
        ChannelElement& e = l.elements[l.elementCount++];
        e.type = type;
        e.firstChannel = first;
        // Filled in for each entry whatever its type, so a single element on channel 0 also
        // carries secondChannel 1. The type has to be looked at before this number means anything.
        e.secondChannel = first + 1;
    }
    return l;
}

// A driver configured for a layout at 44.1 kHz output (22.05 kHz core),
// start index 5 and stop index 9.
struct DriverFixture {
    // The constructor's initialiser replaces this default with half the output rate. Members are
    // destroyed in reverse order, so the frame goes before the band and the list whose addresses
    // Init receives; keep the frame declared after both.
    SBRFrequencyBand band{22050};
    ChannelElementList list;
    SBREncodeFrame frame;
    ErrorRecord* error = nullptr;
    // Runs the whole set-up in order: Create, one ConfigureElement per SCE or CPE, SetDelay, then
    // Init. A failure is left in error instead of being asserted here, so a test can expect either
    // outcome.
    DriverFixture(const ChannelElementList& l, uint32_t rate = 44100, float bitRate = 32000.0f)
        : band(rate / 2), list(l), frame(2048, l.channelCount, rate)
    {
        frame.Create(0, 2, 0, 0);
        SBRElementConfigTable& table = *frame.GetElementConfig();
        // Counts configured elements separately from the list position. With an LFE at position 0
        // and a pair at position 1, the pair gets table entry 0, so the table has no gaps.
        uint32_t k = 0;
        for (int32_t i = 0; i < list.elementCount; ++i) {
            const uint32_t type = list.elements[i].type;
            if (type != kElementSCE && type != kElementCPE)
                continue;
            SBRElementConfig& c = table.elements[k];
            c.startIndex = 5;
            c.stopIndex = 9;
            c.k0 = band.StartBand(5);
            c.k2 = band.StopBand(9);
            // The first failure ends the set-up and keeps its record. Going on would let the
            // result of Init overwrite the pointer and lose that record.
            if ((error = frame.ConfigureElement(band, table, k, bitRate, 1.0f, type == kElementCPE)) != nullptr)
                return;
            ++k;
        }
        frame.SetDelay(2048, 0, 0, 2);
        error = frame.Init(&list, &band);
    }
    ~DriverFixture() { DeleteErrorRecord(error); }
};

// Returns the numbers of the frames in which element 0 gets a header, over a run of frames. On a
// frame listed in forcedAt, ForceHeaders comes before the decision and the decision is also passed
// a 1.
std::vector<int> HeaderFrames(SBREncodeFrame& f, int frames, std::initializer_list<int> forcedAt)
{
    std::vector<int> out;
    for (int i = 0; i < frames; ++i) {
        bool forced = false;
        for (int k : forcedAt)
            if (k == i) {
                f.ForceHeaders();
                forced = true;
            }
        if (f.DecideHeader(0, forced ? 1 : 0))
            out.push_back(i);
    }
    return out;
}

} // namespace

TEST(SbrDriver, HeaderRepetition)
{
    {
        DriverFixture d(ListOf({{kElementSCE, 0}}, 1));
        ASSERT_EQ(d.error, nullptr);
        // 21 frames of 2048 samples at 44.1 kHz last about 0.98 s, so the periodic header comes
        // roughly once a second.
        EXPECT_EQ(d.frame.GetHeaderPeriod(), 21u);
        EXPECT_EQ(HeaderFrames(d.frame, 50, {}), (std::vector<int>{0, 21, 42}));
    }
    {
        DriverFixture d(ListOf({{kElementSCE, 0}}, 1));
        ASSERT_EQ(d.error, nullptr);
        // Forcing at frame 0 gives headers in three frames running, 0, 1 and 2. The next one is at
        // 24, and the 21-frame spacing is back from there to 45.
        EXPECT_EQ(HeaderFrames(d.frame, 50, {0}), (std::vector<int>{0, 1, 2, 24, 45}));
    }
    {
        // A nonzero phase shrinks the period at each header; it stays at
        // least 1 (it divides the counter).
        DriverFixture d(ListOf({{kElementSCE, 0}}, 1));
        ASSERT_EQ(d.error, nullptr);
        int headers = 0;
        for (int i = 0; i < 200; ++i)
            headers += d.frame.DecideHeader(2, 0) ? 1 : 0;
        EXPECT_GE(headers, 1);
        EXPECT_GE(d.frame.GetHeaderPeriod(), 1u);
    }
}

TEST(SbrDriver, HeaderDecisions)
{
    struct {
        uint32_t rate;
        float bitRate, weight;
        uint8_t pair;
        uint32_t tuning;
        // extra1 is 0 just in the rows where freqScale and noiseBands are both 2. Those are the
        // values the SBR syntax assumes when the optional header fields are not sent; the other
        // rows need the fields and expect 1.
        uint8_t freqScale, noiseBands, extra1;
        // Rows with pair 0 expect the mono mode; rows with pair 1 expect switching or left/right,
        // depending on the rate, bit rate and weight.
        int32_t mode;
    } cases[] = {
        {44100, 24000, 1.0f, 0, 0, 2, 2, 0, kSBRStereoMono},
        {32000, 12000, 1.0f, 0, 0, 2, 2, 0, kSBRStereoMono},
        {48000, 20000, 0.5f, 1, 0, 2, 2, 0, kSBRStereoSwitch},
        {44100, 64000, 1.0f, 1, 0, 1, 3, 1, kSBRStereoLeftRight},
        {48000, 32000, 1.0f, 1, 0, 1, 3, 1, kSBRStereoLeftRight},
        {48000, 16000, 1.0f, 1, 0, 2, 2, 0, kSBRStereoSwitch},
        {44100, 11000, 1.0f, 1, 0, 3, 1, 1, kSBRStereoSwitch},
        {44100, 24000, 1.0f, 1, 1, 0, 2, 1, kSBRStereoSwitch},
        {48000, 28000, 1.0f, 0, 4, 0, 3, 1, kSBRStereoMono},
        {24000, 30000, 1.0f, 0, 0, 0, 2, 1, kSBRStereoMono},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bitRate << " bit/s weight " << c.weight);
        // A fresh frame for each row, so no header state carries over from the row before.
        SBREncodeFrame f(2048, 2, c.rate);
        f.Create(0, 2, 0, c.tuning);
        SBRElementState* e = f.GetElementState(0);
        SBRElementConfig config{};
        ASSERT_EQ(f.ConfigureHeader(e, config, c.bitRate, c.weight, c.pair), nullptr);
        EXPECT_EQ(e->header->freqScale, c.freqScale);
        EXPECT_EQ(e->header->noiseBands, c.noiseBands);
        EXPECT_EQ(e->header->extra1, c.extra1);
        EXPECT_EQ(e->configuredStereoMode, c.mode);
        EXPECT_EQ(e->header->ampRes, 1);
        EXPECT_EQ(e->noiseFloorOffset, -3);
    }
    SBREncodeFrame f(2048, 1, 44100);
    f.Create(0, 2, 0, 0);
    // A null element state comes back as an error record. The comparison below is exact, including
    // the two spaces at the end of the message.
    ErrorRecord* r = f.ConfigureHeader(nullptr, SBRElementConfig{}, 24000, 1, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->message, "out of memory  ");
    DeleteErrorRecord(r);
}

TEST(SbrDriver, ElementsOfALayout)
{
    DriverFixture mono(ListOf({{kElementSCE, 0}}, 1));
    ASSERT_EQ(mono.error, nullptr);
    EXPECT_EQ(mono.frame.GetElementCount(), 1u);
    // 5.1: SCE, CPE, CPE and an LFE that carries no SBR data.
    DriverFixture surround(
        ListOf({{kElementSCE, 0}, {kElementCPE, 1}, {kElementCPE, 3}, {kElementLFE, 5}}, 6));
    ASSERT_EQ(surround.error, nullptr);
    EXPECT_EQ(surround.frame.GetElementCount(), 3u);
    for (uint32_t c : {0u, 1u, 2u, 3u, 4u})
        EXPECT_NE(surround.frame.GetChannel(c), nullptr) << c;
    EXPECT_EQ(surround.frame.GetChannel(5), nullptr);
    // An LFE ahead of the pair: channels keep the list's numbering.
    DriverFixture lfeFirst(ListOf({{kElementLFE, 0}, {kElementCPE, 1}}, 3));
    ASSERT_EQ(lfeFirst.error, nullptr);
    EXPECT_EQ(lfeFirst.frame.GetChannel(0), nullptr);
    EXPECT_NE(lfeFirst.frame.GetChannel(1), nullptr);
    EXPECT_NE(lfeFirst.frame.GetChannel(2), nullptr);
    // A coupling element is refused.
    DriverFixture cce(ListOf({{kElementCCE, 0}}, 1));
    ASSERT_NE(cce.error, nullptr);
}

namespace {

// Master tables that never succeed: always "no bands", always "zero
// width", or alternating so that the start index would swing back.
class RefusingBand : public SBRFrequencyBand {
public:
    RefusingBand(int mode) : SBRFrequencyBand(22050), mMode(mode) {}
    int32_t MasterTable(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t& count, uint8_t*) const override
    {
        ++calls;
        count = 0;
        if (mMode == 0)
            return kSBRMasterNoBands;
        if (mMode == 1)
            return kSBRMasterZeroWidth;
        // Odd calls report zero width, which moves the start index up, and even calls report no
        // bands, which moves it down. From 7 the retry goes to 8 and would then return to 7, so it
        // has to stop after two calls.
        return (calls % 2) ? kSBRMasterZeroWidth : kSBRMasterNoBands;
    }
    // Mutable because MasterTable is const and still has to count its calls.
    mutable int calls = 0;

private:
    int mMode;
};

} // namespace

TEST(SbrDriver, StartIndexRetryIsBounded)
{
    for (int mode = 0; mode < 3; ++mode) {
        RefusingBand band(mode);
        SBREncodeFrame f(2048, 1, 44100);
        f.Create(0, 2, 0, 0);
        SBRElementConfigTable& table = *f.GetElementConfig();
        // Index 7 leaves room on both sides, so the same start exercises the lower bound in mode 0
        // and the upper bound in mode 1.
        table.elements[0].startIndex = 7;
        table.elements[0].k0 = band.StartBand(7);
        table.elements[0].k2 = 64;
        ErrorRecord* r = f.ConfigureElement(band, table, 0, 32000, 1.0f, 0);
        EXPECT_NE(r, nullptr) << mode;
        DeleteErrorRecord(r);
        // 7 down to 0, 7 up to 15, or 7 and 8 once each.
        EXPECT_EQ(band.calls, mode == 0 ? 8 : mode == 1 ? 9 : 2) << mode;
    }
}

namespace {

// Stands in for the encoding of single elements, so EncodeFrame's error handling is tested without
// audio; the test passes a null input.
class FailingFirstElement : public SBREncodeFrame {
public:
    using SBREncodeFrame::SBREncodeFrame;
    ErrorRecord* EncodeSingleElement(SBRElementState* e, uint32_t channel) override
    {
        ++calls;
        // Set before the failure is returned, so element 0 also holds 40 bits at that point. The
        // zero the test finds later shows that EncodeFrame cleared them.
        e->payloadBits = 40;
        return channel == 0 ? CreateErrorRecord("test", 1, nullptr, "first element failed") : nullptr;
    }
    int calls = 0;
};

} // namespace

TEST(SbrDriver, FailureOfAnyElementIsReported)
{
    SBRFrequencyBand band(22050);
    ChannelElementList list = ListOf({{kElementSCE, 0}, {kElementSCE, 1}}, 3);
    FailingFirstElement f(2048, 3, 44100);
    f.Create(0, 2, 0, 0);
    SBRElementConfigTable& table = *f.GetElementConfig();
    for (uint32_t k = 0; k < 2; ++k) {
        table.elements[k].startIndex = 5;
        table.elements[k].stopIndex = 9;
        table.elements[k].k0 = band.StartBand(5);
        table.elements[k].k2 = band.StopBand(9);
        ASSERT_EQ(f.ConfigureElement(band, table, k, 32000, 1.0f, 0), nullptr);
    }
    ASSERT_EQ(f.Init(&list, &band), nullptr);
    ErrorRecord* r = f.EncodeFrame(nullptr, 0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->message, "first element failed");
    DeleteErrorRecord(r);
    // Two calls show that the second element is still encoded after the first has failed, while
    // the frame returns the first one's record.
    EXPECT_EQ(f.calls, 2);
    // The failed element sends nothing; the other keeps its payload.
    EXPECT_EQ(f.GetElementState(0)->payloadBits, 0u);
    EXPECT_EQ(f.GetElementState(1)->payloadBits, 40u);
}
