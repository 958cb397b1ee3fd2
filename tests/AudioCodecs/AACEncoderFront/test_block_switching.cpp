// Attack detection, the block-switching state machine and the per-frame
// window decision over channels and pairs.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/attack_detect.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/sw_cont.h"

#include "AudioCodecs/AACEncoderFront/FrontTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace aacfront_test;

namespace {

TEST(AttackTuning, RateAndBitRateClasses)
{
    AttackTuning t{};
    SetAttackTuning(&t, 44100, 64000);
    EXPECT_NEAR(t.release, 0.8749f, 1e-4f);
    EXPECT_NEAR(t.release, std::pow(100.0, -1280.0 / 44100.0), 1e-6);
    EXPECT_FLOAT_EQ(t.release2, t.release * t.release);
    EXPECT_FLOAT_EQ(t.release4, t.release2 * t.release2);
    EXPECT_FLOAT_EQ(t.releaseB, std::pow(1.0f / 1000.0f, 1280.0f / 44100.0f)); // class 1: Tb = 1000
    EXPECT_FLOAT_EQ(t.ratio4, 0.24f);
    EXPECT_FLOAT_EQ(t.energyRatio, 0.4f);
    EXPECT_FLOAT_EQ(t.energyDecay, std::pow(0.76923078f, 10240.0f / 44100.0f));

    // The class of a bit rate shows in Tb (second set): 100000 above 72000,
    // 1000 up to it.
    SetAttackTuning(&t, 44100, 72000);
    EXPECT_FLOAT_EQ(t.releaseB, std::pow(1.0f / 1000.0f, 1280.0f / 44100.0f));
    SetAttackTuning(&t, 44100, 72001);
    EXPECT_FLOAT_EQ(t.releaseB, std::pow(1.0f / 100000.0f, 1280.0f / 44100.0f));
    // Class 4 differs by rate class; 5 and above share one row.
    const struct {
        float fs;
        int32_t br;
        float ratio2, rawRatio, t;
    } rows[] = {
        {44100, 32000, 0.16f, 0.08f, 4}, {22050, 32000, 0.22f, 0.08f, 6}, {11025, 32000, 0.19f, 0.08f, 6},
        {44100, 24000, 0.19f, 0.06f, 6}, {8000, 12000, 0.19f, 0.06f, 6},  {44100, 48000, 0.22f, 0.1f, 55},
    };
    for (const auto& r : rows) {
        SetAttackTuning(&t, r.fs, r.br);
        EXPECT_FLOAT_EQ(t.ratio2, r.ratio2) << r.fs << " " << r.br;
        EXPECT_FLOAT_EQ(t.rawRatio, r.rawRatio) << r.fs << " " << r.br;
        EXPECT_FLOAT_EQ(t.release, std::pow(1.0f / r.t, 1280.0f / r.fs)) << r.fs << " " << r.br;
    }
}

struct ChannelFixture {
    PsyChannel* channel = nullptr;
    ChannelFixture(uint8_t lfe = 0)
    {
        EXPECT_EQ(CreatePsyChannel(&channel, 1024, lfe, 64000, 0, 64), nullptr);
    }
    ~ChannelFixture() { DeletePsyChannel(channel); }
};

TEST(AttackDetectors, QuietGroupsAndRawInput)
{
    ChannelFixture f;
    AttackTuning t{};
    SetAttackTuning(&t, 44100, 64000);
    t.flags = 3;
    std::vector<float> filtered(1024, 0.0f), raw(1024, 0.0f);
    uint16_t flags[32];
    // Silence: no flags at all, also from the energy detector whose history
    // starts at 1e30.
    DetectPeakAttacks(filtered.data(), raw.data(), flags, 32, f.channel, &t, 33);
    DetectEnergyAttacks(filtered.data(), flags, 32, f.channel, &t);
    for (uint16_t v : flags)
        EXPECT_EQ(v, 0);
    // A small rise (ratio tests fire) inside a group that stays below 70.
    filtered[5 * 32 + 3] = 50.0f;
    DetectPeakAttacks(filtered.data(), raw.data(), flags, 32, f.channel, &t, 32);
    for (uint16_t v : flags)
        EXPECT_EQ(v, 0);
    // A loud raw click: mode 32 never looks at it, 33 does.
    std::fill(filtered.begin(), filtered.end(), 0.0f);
    raw[20 * 32 + 7] = 30000.0f;
    DetectPeakAttacks(filtered.data(), raw.data(), flags, 32, f.channel, &t, 32);
    for (uint16_t v : flags)
        EXPECT_EQ(v & kAttackRaw, 0);
    DetectPeakAttacks(filtered.data(), raw.data(), flags, 32, f.channel, &t, 33);
    EXPECT_EQ(flags[23] & kAttackRaw, kAttackRaw); // the end of the click's group
    for (int i = 0; i < 32; ++i) {
        if (i != 23) {
            EXPECT_EQ(flags[i] & kAttackRaw, 0) << i;
        }
    }
}

TEST(AttackDetectors, LoudClickIsAStrongAttackOfBothSets)
{
    ChannelFixture f;
    AttackTuning t{};
    SetAttackTuning(&t, 44100, 64000);
    t.flags = 1;
    std::vector<float> filtered(1024, 0.0f), raw(1024, 0.0f);
    uint16_t flags[32];
    DetectPeakAttacks(filtered.data(), raw.data(), flags, 32, f.channel, &t, 32);
    filtered[9 * 32 + 1] = 5000.0f;
    DetectPeakAttacks(filtered.data(), raw.data(), flags, 32, f.channel, &t, 32);
    EXPECT_EQ(flags[9], kAttackFirstStrong | kAttackSecondStrong);
    EXPECT_EQ(flags[8], 0);
}

TEST(BlockSwitchState, CarryAndInfoCases)
{
    struct Step {
        int32_t previous;
        int attackIndex;   // -1: none
        uint16_t attackBits;
        int32_t expectWindow;
        uint8_t expectPending;
        uint16_t expectInfoOut;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"quiet short ends with stop, then long", {{2, -1, 0, 3, 0, 0}, {3, -1, 0, 0, 0, 0}}},
        {"attack in group 0 counts once", {{0, 1, 1, 1, 1, 0}, {1, -1, 0, 2, 0, 0}, {2, -1, 0, 3, 0, 0}}},
        {"attack in group 7 counts in the next call", {{0, 29, 1, 0, 0, 0}, {0, -1, 0, 1, 1, 0}, {1, -1, 0, 2, 0, 0}}},
        {"attack in group 3 sets the carry flag", {{0, 13, 1, 1, 1, 0}, {1, -1, 0, 2, 1, 0}, {2, -1, 0, 2, 0, 0}}},
        {"raw-only entry hands bit 1 back next call", {{0, 5, 4, 0, 0, 0}, {0, -1, 0, 0, 0, 2}}},
        {"second-set entry hands bit 2 back next call", {{0, 5, 8, 0, 0, 0}, {0, -1, 0, 0, 0, 4}}},
        {"strong attack at entry 17 is an attack", {{0, 17, 2, 1, 1, 0}}},
        {"energy attack at entry 16", {{3, 16, 32, 1, 1, 0}}},
        {"short after long-start clears the info", {{0, 5, 4, 0, 0, 0}, {1, 1, 1, 2, 1, 0}}},
    };
    for (const Case& c : cases) {
        BlockSwitchState* s = nullptr;
        ASSERT_EQ(CreateBlockSwitchState(&s), nullptr);
        int n = 0;
        for (const Step& st : c.steps) {
            uint16_t a[32] = {};
            if (st.attackIndex >= 0)
                a[st.attackIndex] = st.attackBits;
            s->previousWindowSequence = st.previous;
            int32_t w = -7;
            uint16_t info = 0xFFFF;
            UpdateBlockSwitchState(s, a, &w, &info);
            EXPECT_EQ(w, st.expectWindow) << c.name << " step " << n;
            EXPECT_EQ(s->attackPending, st.expectPending) << c.name << " step " << n;
            EXPECT_EQ(info, st.expectInfoOut) << c.name << " step " << n;
            ++n;
        }
        DeleteBlockSwitchState(s);
    }
}

TEST(BlockSwitchState, PairAgreementTable)
{
    const int32_t rows[][3] = {{0, 3, 3}, {1, 0, 1}, {2, 1, 2}, {3, 2, 2}, {1, 3, 2}, {3, 1, 2}, {1, 1, 1}, {3, 3, 3}};
    for (const auto& r : rows) {
        EXPECT_EQ(AgreeWindowSequences(r[0], r[1]), r[2]) << r[0] << " " << r[1];
        EXPECT_EQ(AgreeWindowSequences(r[1], r[0]), r[2]) << r[1] << " " << r[0];
    }
    EXPECT_EQ(AgreeWindowSequences(0, 0), 0);
}

TEST(FloatModuloBuffer, WrapsOnWriteReadAndClear)
{
    FloatModuloBuffer* b = CreateFloatModuloBuffer(10);
    ASSERT_NE(b, nullptr);
    std::vector<float> v(7);
    for (int i = 0; i < 7; ++i)
        v[i] = float(i + 1);
    WriteFloatModuloBuffer(b, v.data(), 7);
    WriteFloatModuloBuffer(b, v.data(), 7); // 1..3 at 7..9, 4..7 at 0..3
    EXPECT_EQ(b->position, 4u);
    float out[8];
    // A distance larger than the position reads from the end and wraps.
    ReadFloatModuloBuffer(b, out, 6, 7);
    const float expect[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expect[i]) << i;
    ClearFloatModuloBuffer(b, 8);
    EXPECT_EQ(b->position, 2u);
    ReadFloatModuloBuffer(b, out, 4, 3);
    const float cleared[4] = {0, 0, 0, 6};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], cleared[i]) << i;
    // A count above the length keeps the newest length floats.
    std::vector<float> big(25);
    for (int i = 0; i < 25; ++i)
        big[i] = float(i);
    WriteFloatModuloBuffer(b, big.data(), 25);
    ReadFloatModuloBuffer(b, out, 8, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], float(17 + i));
    float many[25];
    ReadFloatModuloBuffer(b, many, 25, 10);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(many[i], float(15 + i % 10));
    DeleteFloatModuloBuffer(b);
    DeleteFloatModuloBuffer(nullptr);
    EXPECT_EQ(CreateFloatModuloBuffer(0), nullptr);
}

// Frames of silence with one click; the sequence of window decisions.
std::vector<int32_t> RunClick(int32_t clickFrame, int32_t clickSample, uint8_t lfe, int32_t frames)
{
    PsyChannel* c = nullptr;
    EXPECT_EQ(CreatePsyChannel(&c, 1024, lfe, 64000, 0, 64), nullptr);
    AttackTuning t{};
    SetAttackTuning(&t, 44100, 64000);
    std::vector<int32_t> seq;
    std::vector<float> in(1024);
    for (int32_t f = 0; f < frames; ++f) {
        std::fill(in.begin(), in.end(), 0.0f);
        if (f == clickFrame)
            in[size_t(clickSample)] = 20000.0f;
        int32_t w = -1;
        const uint8_t keep = lfe;
        DecideWindowSequences(&c, 1, 1024, in.data(), 1, &t, 32, nullptr, 0, &w, &keep);
        seq.push_back(w);
    }
    DeletePsyChannel(c);
    return seq;
}

TEST(BlockSwitching, ClickInSilenceGivesStartShortStopLong)
{
    EXPECT_EQ(RunClick(3, 100, 0, 8), (std::vector<int32_t>{0, 0, 0, 1, 2, 3, 0, 0}));
    // A click in the second half of the look-ahead counts one frame later.
    EXPECT_EQ(RunClick(3, 1000, 0, 8), (std::vector<int32_t>{0, 0, 0, 0, 1, 2, 3, 0}));
    // One in group 3 is carried once more: two short frames.
    EXPECT_EQ(RunClick(3, 4 * 3 * 32 + 40, 0, 8), (std::vector<int32_t>{0, 0, 0, 1, 2, 2, 3, 0}));
    // The low-frequency-effects channel stays only-long.
    EXPECT_EQ(RunClick(3, 100, 1, 8), (std::vector<int32_t>(8, 0)));
}

TEST(BlockSwitching, PairsAgreeAndDisabledDetectionIsLong)
{
    PsyChannel* c[2] = {};
    ASSERT_EQ(CreatePsyChannel(&c[0], 1024, 0, 64000, 1, 64), nullptr);
    ASSERT_EQ(CreatePsyChannel(&c[1], 1024, 0, 64000, 1, 96), nullptr);
    EXPECT_NE(c[1]->spectrum[1], c[1]->spectrum[0]);
    EXPECT_EQ(c[0]->spectrum[1], c[0]->spectrum[0]);
    EXPECT_EQ(c[1]->spectralMode, 4);
    AttackTuning t{};
    SetAttackTuning(&t, 44100, 64000);
    std::vector<float> in(2048, 0.0f);
    const PsyChannelPair pair = {0, 1};
    const uint8_t keep[2] = {0, 0};
    int32_t w[2];
    DecideWindowSequences(c, 2, 1024, in.data(), 1, &t, 32, &pair, 1, w, keep);
    in[200] = 20000.0f; // only the left channel
    DecideWindowSequences(c, 2, 1024, in.data(), 1, &t, 32, &pair, 1, w, keep);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 1);
    EXPECT_EQ(c[1]->blockState->previousWindowSequence, 1);
    in[200] = 0.0f;
    in[1024 + 300] = 20000.0f; // right channel attacks while the left is in long-start
    DecideWindowSequences(c, 2, 1024, in.data(), 1, &t, 32, &pair, 1, w, keep);
    EXPECT_EQ(w[0], 2);
    EXPECT_EQ(w[1], 2);
    // Detection disabled: every channel only-long.
    in[1024 + 300] = 0.0f;
    in[100] = 20000.0f;
    DecideWindowSequences(c, 2, 1024, in.data(), 0, &t, 32, &pair, 1, w, keep);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 0);
    // Out-of-range pair indices are skipped.
    const PsyChannelPair bad = {0, 9};
    DecideWindowSequences(c, 2, 1024, in.data(), 0, &t, 32, &bad, 1, w, keep);
    DeletePsyChannel(c[0]);
    DeletePsyChannel(c[1]);
    DeletePsyChannel(nullptr);
}

TEST(BlockSwitching, DelayedInputWrapsThroughTheHistory)
{
    PsyChannel* c = nullptr;
    ASSERT_EQ(CreatePsyChannel(&c, 1024, 0, 64000, 0, 64), nullptr);
    AttackTuning t{};
    SetAttackTuning(&t, 44100, 64000);
    std::vector<float> in(1024);
    const uint8_t keep = 0;
    for (int32_t f = 0; f < 9; ++f) {
        for (int i = 0; i < 1024; ++i)
            in[size_t(i)] = float(f * 1024 + i + 1);
        int32_t w;
        DecideWindowSequences(&c, 1, 1024, in.data(), 1, &t, 32, nullptr, 0, &w, &keep);
        // Sample k of the frame is the input of 1024 + 64 samples before.
        for (int i = 0; i < 1024; ++i) {
            const int64_t source = int64_t(f) * 1024 + i - 1088;
            ASSERT_EQ(c->delayedInput[i], source >= 0 ? float(source + 1) : 0.0f) << f << " " << i;
        }
    }
    DeletePsyChannel(c);
}

} // namespace
