// The bit encoder's frame budget and the bit-rate control across frames.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "CoreTestSupport.h"

using namespace aaccore_test;

namespace {

struct Encoder {
    ElementConfig map{};
    BitEncoderState* state = nullptr;
    std::string error;
    Encoder(int32_t channels, uint32_t rate, uint32_t bitRate, uint16_t strategy, uint8_t adts, bool lfe = false)
    {
        ErrorRecord* e = BuildElementConfig(&map, channels, channels == 6 ? 6 : channels, lfe, false, 0, 0, 0, 0);
        // Channel indices as the psychoacoustic module gives them.
        uint32_t next = 0;
        for (int32_t i = 0; e == nullptr && i < map.elementCount; ++i) {
            uint32_t* w = map.elements[i]->word;
            if (w[kCoreElemType] == kCoreCpe) {
                w[kCoreElemChannel] = next++;
                w[kCoreElemSecond] = next++;
            } else if (w[kCoreElemType] != kCorePce) {
                w[kCoreElemChannel] = next++;
            }
        }
        if (e == nullptr)
            e = CreateBitEncoder(&state, rate, bitRate, 1024, 0, strategy, 2, &map, 3, adts, 0);
        error = Message(e);
    }
    ~Encoder()
    {
        DeleteBitEncoder(state);
        FreeElementConfig(&map);
    }
};

} // namespace

TEST(CoreBudget, BlockBitsBufferAndReservoir)
{
    Encoder stereo(2, 44100, 128000, 0, 1);
    ASSERT_NE(stereo.state, nullptr) << stereo.error;
    EXPECT_EQ(stereo.state->maxBlockBits, 12288u);
    EXPECT_EQ(stereo.state->bitBuffer->capacity, 13288);
    EXPECT_EQ(stereo.state->sfIndex, 4);
    EXPECT_EQ(stereo.state->rateMode, 0u);
    Encoder mono(1, 44100, 64000, 0, 1);
    ASSERT_NE(mono.state, nullptr) << mono.error;
    EXPECT_EQ(mono.state->maxBlockBits, 6144u);
    EXPECT_EQ(mono.state->bitBuffer->capacity, 7144);
    Encoder bad(2, 7350, 64000, 0, 1);
    EXPECT_EQ(bad.state, nullptr);
    EXPECT_EQ(bad.error, "invalid sample rate");

    // 128 kbit/s, 44.1 kHz, one pair: 9320 bits of reservoir, 8384 at the
    // start; the ADTS header takes 56 bits of the first block.
    Encoder raw(2, 44100, 128000, 0, 0);
    BudgetChannel ch[2] = {};
    ASSERT_EQ(ComputeFrameBudget(stereo.state, ch, nullptr, 0, 0), nullptr);
    ASSERT_EQ(ComputeFrameBudget(raw.state, ch, nullptr, 0, 0), nullptr);
    EXPECT_EQ(stereo.state->reservoirInfo[4], 9320u);
    EXPECT_EQ(stereo.state->reservoirInfo[3], 8384u);
    EXPECT_EQ(raw.state->blockBits, 371 * 8);
    EXPECT_EQ(stereo.state->blockBits, 371 * 8 - 56);
    // A CPE without common window: 30 + two long window blocks, then END.
    EXPECT_EQ(stereo.state->sideBits, 30 + 11 + 11 + 3);
    EXPECT_EQ(stereo.state->availableBits, stereo.state->blockBits - stereo.state->sideBits);
    EXPECT_GT(stereo.state->maxFrameBits, stereo.state->availableBits);
    EXPECT_LT(stereo.state->minFrameBits, stereo.state->availableBits);
}

TEST(CoreBudget, SideBitsAndRefusals)
{
    // Eight short windows cost 15 for the window block; a common window
    // with a partial M/S mask adds 2 and a bit per band.
    Encoder stereo(2, 48000, 128000, 0, 0);
    ASSERT_NE(stereo.state, nullptr);
    uint8_t flags[120] = {};
    flags[1] = kBandFlagMidSide;
    BudgetChannel ch[2] = {};
    ch[0].windowSequence = ch[1].windowSequence = 2;
    ch[0].bandFlags = flags;
    ch[0].groupCount = 2;
    ch[0].bandsPerGroup = 14;
    ch[0].maxSfb = 12;
    const uint8_t common[1] = {1};
    ASSERT_EQ(ComputeFrameBudget(stereo.state, ch, common, 0, 0), nullptr);
    EXPECT_EQ(stereo.state->sideBits, 30 + 2 + 24 + 15 + 3);
    TnsRecord tns{};
    tns.active = 1;
    tns.windowCount = 1;
    tns.windows[0].filterCount = 1;
    tns.windows[0].coefResolution = 4;
    tns.windows[0].filters[0].order = 4;
    tns.windows[0].filters[0].coefficients[0] = 5; // outside -4..3: 4 bits each
    EXPECT_EQ(CountTnsBits(&tns), 2 + 1 + 11 + 2 + 4 * 4);
    tns.windows[0].filters[0].coefficients[0] = 3;
    EXPECT_EQ(CountTnsBits(&tns), 2 + 1 + 11 + 2 + 4 * 3);
    EXPECT_EQ(CountTnsBits(nullptr), 0);

    Encoder surround(6, 48000, 320000, 0, 0, true);
    ASSERT_NE(surround.state, nullptr) << surround.error;
    BudgetChannel six[6] = {};
    ASSERT_EQ(ComputeFrameBudget(surround.state, six, nullptr, 0, 0), nullptr);
    six[5].windowSequence = 2;
    EXPECT_EQ(Message(ComputeFrameBudget(surround.state, six, nullptr, 0, 0)),
              "encoder error: LFE must be long window");

    // A budget with no room for the side information is refused.
    Encoder tiny(1, 48000, 8000, 0, 1);
    ASSERT_NE(tiny.state, nullptr);
    BudgetChannel one[1] = {};
    one[0].windowSequence = 2;
    EXPECT_EQ(Message(ComputeFrameBudget(tiny.state, one, nullptr, 200, 0)), "available Bits < 0");
}

TEST(CoreBudget, VariableStrategiesHaveNoReservoir)
{
    for (uint16_t strategy : {uint16_t(1), uint16_t(2), uint16_t(3)}) {
        Encoder e(2, 44100, 128000, strategy, 1);
        ASSERT_NE(e.state, nullptr);
        EXPECT_EQ(e.state->noReservoir, 1) << strategy;
        e.state->maxFrameBits = 12345;
        e.state->minFrameBits = 678;
        BudgetChannel ch[2] = {};
        ASSERT_EQ(ComputeFrameBudget(e.state, ch, nullptr, 0, 0), nullptr);
        EXPECT_EQ(e.state->maxFrameBits, 12345) << strategy;
        EXPECT_EQ(e.state->minFrameBits, 678) << strategy;
        EXPECT_EQ(e.state->rateMode, strategy == 1 ? 2u : strategy == 2 ? 1u : 3u);
    }
}

TEST(CoreRateControl, RangeAndLimits)
{
    float lo = 0, hi = 0;
    ASSERT_EQ(GetBitRateRange(2, 128000, &lo, &hi), 0);
    EXPECT_FLOAT_EQ(lo, 128000.0f);
    EXPECT_FLOAT_EQ(hi, (1.0f + 0.26f * 0.7368421f) * 128000.0f);
    for (uint32_t s : {0u, 1u, 3u}) {
        ASSERT_EQ(GetBitRateRange(s, 96000, &lo, &hi), 0);
        EXPECT_EQ(lo, hi);
    }
    EXPECT_EQ(GetBitRateRange(4, 96000, &lo, &hi), -1);
    EXPECT_EQ(GetBitRateRange(0, 7999, &lo, &hi), -1);

    // Average rate: the next-frame limits stay idle for 215 frames.
    Encoder abr(2, 44100, 128000, 1, 1);
    ASSERT_NE(abr.state, nullptr);
    RateControlState& r = abr.state->rate;
    for (int32_t f = 0; f < 215; ++f) {
        UpdateRateControl(abr.state, 6000, 0);
        EXPECT_EQ(r.nextMin, 0) << f;
        EXPECT_EQ(r.nextMax, 100000) << f;
    }
    UpdateRateControl(abr.state, 6000, 0);
    EXPECT_LT(r.nextMax, 100000); // overspent: the limit closes in

    // Underspent: the minimum asks for the deficit below the mean asked,
    // up to 1.3 x the high target a frame, until it is won back.
    Encoder behind(2, 44100, 128000, 1, 1);
    ASSERT_NE(behind.state, nullptr);
    RateControlState& u = behind.state->rate;
    for (int32_t f = 0; f < 216; ++f)
        UpdateRateControl(behind.state, 1000, 0);
    EXPECT_EQ(u.nextMin, int32_t(1.3 * double(u.highTarget)));
    const double mean = u.meanTarget2;
    u.sumBits = mean * 217 - 500.0;
    UpdateRateControl(behind.state, int32_t(mean), 0);
    EXPECT_NEAR(u.nextMin, 500.0 + (mean - int32_t(mean)), 1.0); // the rest of the deficit
    UpdateRateControl(behind.state, int32_t(mean) + 1000, 0);
    EXPECT_EQ(u.nextMin, 0);
    // The constrained variable rate keeps its minimum at 0.75 x the low
    // target.
    Encoder vbrc(2, 44100, 128000, 2, 1);
    ASSERT_NE(vbrc.state, nullptr);
    for (int32_t f = 0; f < 216; ++f)
        UpdateRateControl(vbrc.state, 1000, 0);
    EXPECT_EQ(vbrc.state->rate.nextMin, int32_t(0.75 * double(vbrc.state->rate.lowTarget)));
    // The exact running mean up to 155000 frames, then smoothing.
    EXPECT_NEAR(r.longMean, 6000.0f, 1e-3f);
    r.frameCounter = 155000;
    const float before = r.longMean;
    UpdateRateControl(abr.state, 0, 0);
    EXPECT_EQ(r.frameCounter, 155000);
    EXPECT_NEAR(r.longMean, r.longDecay * before, 1e-2f);
    EXPECT_NEAR(r.longDecay, std::exp(-(1024.0f / 44100.0f) / 300.0f), 1e-6f);
}

// The step never leaves -4..4 whatever the frames demand; constant rate
// with a demand not above a quarter of the mean changes nothing.
TEST(CoreRateControl, StepStaysInRange)
{
    for (uint16_t strategy : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(3)}) {
        CoreSettings s;
        s.strategy = strategy;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        PsyParams* p = c.core->psy->configuration->blockParam;
        BitEncoderState* b = c.core->bitEncoder;
        std::mt19937 rng(strategy);
        for (int32_t f = 0; f < 3000; ++f) {
            const int32_t bits = (f / 300) % 2 == 0 ? 20000 + int32_t(rng() % 100) : int32_t(rng() % 50);
            b->firstPassBits = b->loopBits = bits;
            UpdateRateControl(b, bits, 0);
            ControlRateStep(b, p, true, 0, 0);
            ASSERT_GE(p->rateStep, -4) << strategy << " frame " << f;
            ASSERT_LE(p->rateStep, 4) << strategy << " frame " << f;
        }
    }
    CoreSettings s;
    Core c(s);
    ASSERT_NE(c.core, nullptr);
    PsyParams* p = c.core->psy->configuration->blockParam;
    BitEncoderState* b = c.core->bitEncoder;
    const float ratio = p->rateRatio;
    const int32_t step = p->rateStep;
    b->firstPassBits = b->loopBits = 0;
    UpdateRateControl(b, int32_t(b->rate.meanTarget / 4.0f), 0);
    ControlRateStep(b, p, true, 0, 0);
    EXPECT_EQ(p->rateRatio, ratio);
    EXPECT_EQ(p->rateStep, step);
}

// The fill level follows the reservoir: about -0.67 empty, 0.33 full, on
// the long curve normalised by its own span.
TEST(CoreRateControl, ReservoirFillLevel)
{
    Encoder e(2, 44100, 128000, 0, 1);
    ASSERT_NE(e.state, nullptr);
    e.state->reservoirInfo[4] = 9320;
    float level = 0, smoothed = 0;
    e.state->reservoirInfo[3] = 0;
    UpdateReservoirFillLevel(e.state, &level, &smoothed);
    const float span = (0.4f - 0.05f) - (-0.01f - 0.7f);
    EXPECT_NEAR(level, (-0.01f - 0.7f) / span, 1e-5f);
    EXPECT_NEAR(smoothed, 0.05f * level, 1e-6f); // falling: the faster smoothing
    e.state->reservoirInfo[3] = 9320;
    UpdateReservoirFillLevel(e.state, &level, &smoothed);
    EXPECT_NEAR(level, (0.4f - 0.05f) / span, 1e-5f);
    Encoder vbr(2, 44100, 128000, 3, 1);
    float untouched = 5.0f, s2 = 7.0f;
    UpdateReservoirFillLevel(vbr.state, &untouched, &s2);
    EXPECT_EQ(untouched, 5.0f);
    EXPECT_EQ(s2, 7.0f);
}

// Constant rate over 10 s of noise: no frame spends more than the budget
// and the reservoir hold, the fullness stays within the reservoir, and the
// stream's mean is the bit rate. Average rate, below its target in these
// 10 s, raises its step to spend more.
TEST(CoreRateControl, StreamsKeepTheirRate)
{
    for (uint16_t strategy : {uint16_t(0), uint16_t(1)}) {
        CoreSettings s;
        s.strategy = strategy;
        s.bitRate = 96000;
        s.quality = 32;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        auto bank = std::make_shared<std::mt19937>(7);
        const size_t frames = 430;
        const EncodedStream e = EncodeSignal(
            c, frames,
            [bank](uint32_t, size_t i) {
                std::normal_distribution<float> n(0.0f, 3000.0f);
                return n(*bank) * (((i / 44100) % 2) == 0 ? 1.0f : 0.2f);
            },
            [&](EncoderCoreInstance* core, size_t) {
                const BitEncoderState* b = core->bitEncoder;
                if (strategy == 0) {
                    const int32_t fullness = int32_t(b->reservoirInfo[3]);
                    ASSERT_LE(b->loopBits, b->availableBits + fullness);
                    ASSERT_GE(fullness, 0);
                    ASSERT_LE(fullness, int32_t(b->reservoirInfo[4]));
                }
            });
        ASSERT_EQ(e.error, "");
        const double meanBits = 8.0 * double(e.adts.size()) / double(frames);
        const double target = 96000.0 * 1024.0 / 44100.0;
        if (strategy == 0) {
            EXPECT_NEAR(meanBits, target, 0.01 * target);
        } else {
            EXPECT_NEAR(meanBits, target, 0.15 * target);
            if (meanBits < target) {
                EXPECT_GT(c.core->psy->configuration->blockParam->rateStep, 0);
            }
        }
        EXPECT_EQ(FfmpegDecode(e.adts, nullptr), "");
    }
}

// Average rate over a minute of pink noise whose level swings by +-6 dB
// every 4 s: once the model's allowed distortion is the model's own, the
// step controller holds the stream's mean just under the target (its
// raising threshold lies half-way to the lower tolerance).
TEST(CoreRateControl, AverageRateHoldsItsMeanOverAMinute)
{
    CoreSettings s;
    s.strategy = 1;
    s.bitRate = 96000;
    s.quality = 64;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    auto bank = std::make_shared<NoiseBank>();
    const size_t frames = 2600;
    const EncodedStream e = EncodeSignal(c, frames, [bank](uint32_t ch, size_t i) {
        const double level = 3000.0 * std::pow(2.0, std::sin(double(i) * 6.283185307 / (4.0 * 44100.0)));
        return float(level) * PinkSample(bank->rng[ch], bank->pink[ch]);
    });
    ASSERT_EQ(e.error, "");
    const double meanBits = 8.0 * double(e.adts.size()) / double(frames);
    const double target = 96000.0 * 1024.0 / 44100.0;
    EXPECT_NEAR(meanBits, target, 0.02 * target);
    EXPECT_EQ(FfmpegDecode(e.adts, nullptr), "");
}

// Average rate: frames that the minimum lifts to the mean while the model
// asks for 0.6 of it (the loop's first pass) still raise the step, which
// follows the model's demand; delivered bits alone would hold it. The
// constrained variable rate keeps steering by the delivered bits.
TEST(CoreRateControl, AverageStepFollowsTheDemandNotTheForcedBits)
{
    for (uint16_t strategy : {uint16_t(1), uint16_t(2)}) {
        SCOPED_TRACE(strategy);
        CoreSettings s;
        s.strategy = strategy;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        PsyParams* p = c.core->psy->configuration->blockParam;
        BitEncoderState* b = c.core->bitEncoder;
        const int32_t mean = int32_t(b->rate.meanTarget);
        const int32_t start = p->rateStep;
        for (int32_t f = 0; f < 400; ++f) {
            b->firstPassBits = int32_t(0.6 * mean);
            b->loopBits = mean;
            UpdateRateControl(b, mean, 0);
            ControlRateStep(b, p, true, 0, 0);
        }
        if (strategy == 1)
            EXPECT_EQ(p->rateStep, 4);
        else
            EXPECT_LE(p->rateStep, start);
    }
}

// Near the top of the range the minimum that wins a deficit back stays at
// 0.8 of the largest block (6144 bits a channel): mono 48 kHz at 256 kbit/s
// would otherwise ask 1.3 x the high target, more than a block can hold.
TEST(CoreRateControl, AverageMinimumBelowTheLargestBlock)
{
    Encoder mono(1, 48000, 256000, 1, 1);
    ASSERT_NE(mono.state, nullptr) << mono.error;
    for (int32_t f = 0; f < 216; ++f)
        UpdateRateControl(mono.state, 1000, 0);
    EXPECT_GT(1.3 * double(mono.state->rate.highTarget), 6144.0);
    EXPECT_EQ(mono.state->rate.nextMin, int32_t(0.8 * 6144.0));
}
