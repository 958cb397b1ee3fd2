// The encoder object's rate and bit-rate rules as a table of cases, its
// construction and state rules, and the refusals of Open.
#include "EncoderObjectSupport.h"

#include <stdexcept>

using namespace aacobj;

namespace {

constexpr OSStatus kWrongState = 0x21737474; // '!stt'

std::unique_ptr<AACEncoder> LC() { return CreateAACEncoder(kSubtypeLC); }

TEST(EncoderRules, RangesDefaultsAndRates)
{
    struct RangeCase {
        uint32_t tag;
        double rate;
        double appMin, appMax, recMin, recMax;
        uint32_t def;
    };
    const RangeCase cases[] = {
        {kLayoutTagStereo, 44100, 64000, 320000, 96000, 128000, 128000},
        {kLayoutTagMono, 48000, 32000, 256000, 48000, 64000, 64000},   // the table alone: 160000
        {kLayoutTagMono, 11025, 8000, 32000, 16000, 20000, 20000},     // the table alone: 12000
        {kLayoutTagStereo, 11025, 16000, 64000, 32000, 40000, 40000},  // the table alone: 24000
        {kLayoutTagAAC51, 48000, 160000, 800000, 240000, 320000, 320000}, // five full-band channels
        {kLayoutTagStereo, 44000, 0, 0, 0, 0, 0},                      // not a table rate
    };
    auto enc = LC();
    for (const RangeCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.tag) + " " + std::to_string(k.rate));
        AACBitRateRange r{};
        enc->GetApplicableBitRateRange(&r, k.rate, k.tag, 1024);
        EXPECT_EQ(r.minimum, k.appMin);
        EXPECT_EQ(r.maximum, k.appMax);
        enc->GetRecommendedBitRateRange(&r, k.rate, k.tag, 1024);
        EXPECT_EQ(r.minimum, k.recMin);
        EXPECT_EQ(r.maximum, k.recMax);
        EXPECT_EQ(enc->GetDefaultBitRate(k.rate, k.tag, 1024), k.def);
    }
    AACBitRateRange rates{};
    enc->GetSampleRateRange(&rates);
    EXPECT_EQ(rates.minimum, 8000.0);
    EXPECT_EQ(rates.maximum, 48000.0);
    std::vector<double> list;
    enc->GetSampleRates(&list);
    EXPECT_EQ(list, (std::vector<double>{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}));

    // Stereo 64000 b/s from 48 kHz: 32000 per channel; the rows from
    // 11025 Hz up score 2.0, 2.0, 1.6, 1.33, 1.33, 1.0, 2.25, 2.25.
    EXPECT_EQ(enc->GetSampleRateForBitRate(48000, 64000, kLayoutTagStereo, 1024), 32000.0);
    // The walk stops above the input rate; equal scores favour the higher
    // rate; no row fits 200 kbit/s per channel.
    EXPECT_EQ(enc->GetSampleRateForBitRate(22050, 64000, kLayoutTagStereo, 1024), 22050.0);
    EXPECT_EQ(enc->GetSampleRateForBitRate(48000, 400000, kLayoutTagStereo, 1024), 0.0);
    EXPECT_EQ(enc->GetSampleRateForBitRate(48000, 200000, kLayoutTagMono, 1024), 48000.0); // the 256000 limit

    std::vector<uint32_t> mono;
    enc->GetBitRates(&mono, {kLayoutTagMono});
    EXPECT_EQ(mono, (std::vector<uint32_t>{8000, 12000, 16000, 20000, 24000, 28000, 32000, 48000, 64000, 96000,
                                           160000}));
    std::vector<uint32_t> stereo;
    enc->GetBitRates(&stereo, {kLayoutTagStereo});
    for (size_t i = 2; i < stereo.size(); ++i) {
        if (stereo[i - 1] != 28000 && stereo[i] != 28000) {
            EXPECT_GE(stereo[i] - stereo[i - 1], stereo[i - 1] - stereo[i - 2]) << i;
        }
    }

    EXPECT_EQ(NonLfeChannelCount(kLayoutTagAAC51), 5u);
    EXPECT_EQ(NonLfeChannelCount(0x8D0006), 6u); // six channels without LFE
    EXPECT_EQ(NonLfeChannelCount(kLayoutTagAAC71), 7u);
}

TEST(EncoderRules, StrategyRanges)
{
    auto enc = LC();
    AACBitRateRange r{};
    enc->GetBitRateRangeForStrategy(&r, 0, 128000, kLayoutTagStereo);
    EXPECT_EQ(r.minimum, 128000.0);
    EXPECT_EQ(r.maximum, 128000.0);
    enc->GetBitRateRangeForStrategy(&r, 2, 128000, kLayoutTagStereo);
    EXPECT_EQ(r.minimum, 128000.0);
    EXPECT_GT(r.maximum, 128000.0);
    // Six full-band channels: the lower end on a whole 1000.
    enc->GetBitRateRangeForStrategy(&r, 1, 100006 * 6 / 6, 0x8D0006);
    EXPECT_EQ(std::fmod(r.minimum, 1000.0), 0.0);
    EXPECT_GE(r.maximum, r.minimum);
    try {
        enc->GetBitRateRangeForStrategy(&r, 0, 14000, kLayoutTagStereo); // 7000 per channel
        ADD_FAILURE() << "no refusal";
    } catch (OSStatus s) {
        EXPECT_EQ(s, 0x21646174); // '!dat'
    }
}

TEST(EncoderRules, ObjectAndStateRules)
{
    auto enc = LC();
    EXPECT_EQ(enc->GetQualityMode(), 2u);
    EXPECT_EQ(enc->GetObjectType(), 2u);
    enc->SetParameterPGCM(-5);
    EXPECT_EQ(enc->GetQualityMode(), 0u);
    enc->SetParameterPGCM(7);
    EXPECT_EQ(enc->GetQualityMode(), 2u);
    EXPECT_NE(CreateAACEncoder(0x61616368), nullptr); // 'aach': the HE-AAC object
    EXPECT_THROW(CreateAACEncoder(0x6D703461), std::runtime_error);

    // Queries that need the core: '!stt' before Open and after Close.
    auto expectNoCore = [&](AACEncoder& e) {
        for (int q = 0; q < 6; ++q) {
            try {
                switch (q) {
                case 0: e.GetCoreDelay(); break;
                case 1: e.GetResamplerDelay(); break;
                case 2: e.GetMaxFrameBits(); break;
                case 3: e.GetLookaheadFrames(); break;
                case 4: e.GetPeakBitRate(); break;
                default: e.GetInputSamplesPerFrame(); break;
                }
                ADD_FAILURE() << "query " << q << " answered without a core";
            } catch (OSStatus s) {
                EXPECT_EQ(s, kWrongState) << q;
            }
        }
    };
    expectNoCore(*enc);
    StreamSettings s;
    AACEncoderConfig c = MakeConfig(s);
    ASSERT_EQ(enc->Open(&c, false), 0);
    EXPECT_EQ(enc->GetCoreDelay(), 0u);
    EXPECT_EQ(enc->GetInputSamplesPerFrame(), 2048u);
    enc->Close();
    expectNoCore(*enc);
    // Opened again after Close.
    c = MakeConfig(s);
    EXPECT_EQ(enc->Open(&c, false), 0);
}

// Open's refusals: bit rates outside 8000 .. 1280000, a per-channel rate
// above the largest frame, a VBR set-up the core refuses.
TEST(EncoderRules, OpenRefusals)
{
    struct OpenCase {
        uint32_t tag, rate, bitRate;
        uint16_t mode;
        bool opens;
    };
    const OpenCase cases[] = {
        {kLayoutTagMono, 8000, 7999, 0, false},
        {kLayoutTagMono, 8000, 8000, 0, true},
        {kLayoutTagAAC71, 48000, 1280001, 0, false},
        {kLayoutTagMono, 44100, 264600, 0, true},
        {kLayoutTagMono, 44100, 264601, 0, false}, // above 6144 x 44100 / 1024 per channel
        {kLayoutTagStereo, 44100, 128000, 3, true},
    };
    for (const OpenCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.bitRate));
        auto enc = LC();
        StreamSettings s;
        s.rate = k.rate;
        s.layoutTag = k.tag;
        s.channels = k.tag & 0xFFFF;
        s.bitRate = k.bitRate;
        s.controlMode = k.mode;
        AACEncoderConfig c = MakeConfig(s);
        EXPECT_EQ(enc->Open(&c, false) == 0, k.opens);
    }
    // 5.1 at 320000 outside VBR: 64000 per channel.
    auto enc = LC();
    StreamSettings s;
    s.rate = 48000;
    s.channels = 6;
    s.bitRate = 320000;
    AACEncoderConfig c = MakeConfig(s);
    CoreParameterSet* params = nullptr;
    ASSERT_EQ(CreateParameterSet(&params), nullptr);
    const float rate = 48000.0f;
    SetParameter(params, kCoreParamOutputSampleRate, &rate);
    AACEncoderCoreConfig* core = nullptr;
    ASSERT_EQ(enc->BuildCoreConfig(&c, &core, params), nullptr);
    EXPECT_EQ(core->bitRatePerChannel, 64000u);
    EXPECT_EQ(core->vbrQualityIndex, -1);
    EXPECT_EQ(core->channelMapping.channelCount, 6);
    DeleteCoreConfig(core);
    DeleteParameterSet(params);
}

} // namespace
