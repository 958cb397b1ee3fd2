// The per-channel threshold computation with the real parameter set-up.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_compute.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_kernels.h"
#include "PsyTestSupport.h"

#include <cmath>
#include <random>

using namespace aacpsy_test;

namespace {

// Line energies of one frame: long lines and eight short windows.
struct FrameEnergy {
    std::vector<float> longLines = std::vector<float>(1024, 0.0f);
    std::vector<float> shortLines[8];
    FrameEnergy()
    {
        for (auto& s : shortLines)
            s.assign(128, 0.0f);
    }
    // Copies the energies into the record's own line buffers (the record
    // frees them).
    void Attach(ThresholdChannel* t)
    {
        if (t->lineEnergy == nullptr)
            t->lineEnergy = static_cast<float*>(AllocZeroedAligned(1024, sizeof(float)));
        std::memcpy(t->lineEnergy, longLines.data(), 1024 * sizeof(float));
        for (int32_t w = 0; w < 8; ++w) {
            if (t->shortLineEnergy[w] == nullptr)
                t->shortLineEnergy[w] = static_cast<float*>(AllocZeroedAligned(128, sizeof(float)));
            std::memcpy(t->shortLineEnergy[w], shortLines[w].data(), 128 * sizeof(float));
        }
    }
    void Noise(std::mt19937& rng, float level)
    {
        std::exponential_distribution<float> e(1.0f);
        for (float& v : longLines)
            v = level * e(rng);
        for (auto& s : shortLines)
            for (float& v : s)
                v = level * e(rng) / 8.0f;
    }
    void Scale(float g)
    {
        for (float& v : longLines)
            v *= g;
        for (auto& s : shortLines)
            for (float& v : s)
                v *= g;
    }
};

struct Channel : TestPsyChannel {
    Channel() : TestPsyChannel(64) {}
};

float QuietPower(const PsyBlockParam* b, int32_t p)
{
    float v;
    FastDbToPower(&b->longQuiet[p], &v, 1);
    return v;
}

} // namespace

TEST(ChannelThresholds, SilenceGivesTheThresholdsInQuiet)
{
    for (float sr : {44100.0f, 48000.0f}) {
        StereoModel m(sr);
        Channel c;
        FrameEnergy f;
        f.Attach(m.thr[0]);
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(ComputeChannelThresholds(c.psy, 0, 0, m.block, m.thr[0], 64), 0);
        for (int32_t p = 0; p < m.block->numSfb; ++p)
            EXPECT_EQ(m.thr[0]->threshold[p], QuietPower(m.block, p)) << sr << " band " << p;
    }
}

TEST(ChannelThresholds, ToneRaisesItsBandsAboveTheNoiseOnly)
{
    for (float sr : {44100.0f, 48000.0f}) {
        StereoModel m(sr);
        Channel a, b;
        std::mt19937 rng(11);
        FrameEnergy noise, tone;
        noise.Noise(rng, 100.0f);
        tone = noise;
        const int32_t line = int32_t(1000.0f / (sr / 2048.0f));
        tone.longLines[size_t(line)] += 1e9f;
        noise.Attach(m.thr[0]);
        tone.Attach(m.thr[1]);
        for (int32_t k = 0; k < 4; ++k) {
            ComputeChannelThresholds(a.psy, 0, 0, m.block, m.thr[0], 64);
            ComputeChannelThresholds(b.psy, 0, 0, m.block, m.thr[1], 64);
        }
        int32_t band = 0;
        while (m.block->sfbStartLine[band + 1] <= line)
            ++band;
        for (int32_t p = std::max(band - 1, 0); p <= band + 1; ++p)
            EXPECT_GT(m.thr[1]->threshold[p], 4.0f * m.thr[0]->threshold[p]) << sr << " band " << p;
        // Far away bands are not touched by the tone.
        EXPECT_EQ(m.thr[1]->threshold[m.block->numSfb - 2], m.thr[0]->threshold[m.block->numSfb - 2]);
    }
}

TEST(ChannelThresholds, TenDecibelsMoreInputGiveTenDecibelsMoreThreshold)
{
    for (float sr : {44100.0f, 48000.0f}) {
        StereoModel m(sr);
        Channel a, b;
        std::mt19937 rng(5);
        FrameEnergy quiet, loud;
        quiet.Noise(rng, 1e6f);
        loud = quiet;
        loud.Scale(10.0f);
        quiet.Attach(m.thr[0]);
        loud.Attach(m.thr[1]);
        for (int32_t k = 0; k < 24; ++k) {
            ComputeChannelThresholds(a.psy, 0, 0, m.block, m.thr[0], 64);
            ComputeChannelThresholds(b.psy, 0, 0, m.block, m.thr[1], 64);
        }
        int32_t compared = 0;
        for (int32_t p = 0; p < m.block->numSfb; ++p) {
            if (!(m.thr[0]->threshold[p] > 4.0f * QuietPower(m.block, p)))
                continue;
            ++compared;
            const double db = 10.0 * std::log10(double(m.thr[1]->threshold[p]) / double(m.thr[0]->threshold[p]));
            EXPECT_NEAR(db, 10.0, 0.25) << sr << " band " << p;
        }
        EXPECT_GT(compared, m.block->numSfb / 2);
    }
}

TEST(ChannelThresholds, LongMixedMaterialStaysFinite)
{
    StereoModel m(44100.0f);
    Channel c;
    std::mt19937 rng(2);
    FrameEnergy f;
    f.Attach(m.thr[0]);
    // 60 s: noise, a sweeping tone, clicks, silence and full scale in turns,
    // with every block type and pre-echo word.
    for (int32_t frame = 0; frame < 2584; ++frame) {
        const int32_t kind = (frame / 40) % 5;
        switch (kind) {
        case 0:
            f.Noise(rng, 1e4f);
            break;
        case 1:
            f.Noise(rng, 1.0f);
            f.longLines[size_t((frame * 7) % 1024)] = 1e12f;
            break;
        case 2:
            f.Noise(rng, frame % 4 == 0 ? 1e10f : 0.0f);
            break;
        case 3:
            f.Scale(0.0f);
            break;
        default:
            f.Noise(rng, 1.1e15f);
            break;
        }
        f.Attach(m.thr[0]);
        const int32_t blockType = frame % 7 == 3 ? 2 : frame % 11 == 0 ? 1 : 0;
        c.psy->previousInfo = uint16_t(frame % 13 == 0 ? 1 : frame % 17 == 0 ? 3 : 0);
        ComputeChannelThresholds(c.psy, blockType, 0, m.block, m.thr[0], frame % 3 == 0 ? 32 : 96);
        const int32_t n = blockType == 2 ? 120 : m.block->numSfb;
        for (int32_t i = 0; i < n; ++i) {
            if (blockType == 2 && i % 15 >= m.block->numShortSfb)
                continue;
            ASSERT_TRUE(std::isfinite(m.thr[0]->threshold[i])) << frame << " " << i;
            ASSERT_TRUE(std::isfinite(m.thr[0]->energy[i])) << frame << " " << i;
        }
    }
}

TEST(ChannelThresholds, PreEchoCases)
{
    // Long band k of short band k / 2 (two long bands per short band).
    const int32_t starts[5] = {0, 4, 8, 12, 16};
    const int32_t shortEnd[2] = {7, 15};
    float shortThr[120];
    for (float& v : shortThr)
        v = 80.0f;
    for (int32_t w = 0; w < 8; ++w) {
        shortThr[15 * w] = 40.0f + float(w); // minimum 40: M = 55.03
        shortThr[15 * w + 1] = 50.0f;        // M = 65.03
    }
    // 12 or more above M drops 12; above 7 drops to M; closer stays.
    float longThr[4] = {55.03f + 12.0f, 55.03f + 8.0f, 65.03f + 7.0f, 65.03f + 20.0f};
    ApplyPreEchoControl(longThr, shortThr, 4, 2, starts, shortEnd, 1);
    EXPECT_FLOAT_EQ(longThr[0], 55.03f);
    EXPECT_FLOAT_EQ(longThr[1], 55.03f);
    EXPECT_FLOAT_EQ(longThr[2], 65.03f + 7.0f);
    EXPECT_FLOAT_EQ(longThr[3], 65.03f + 8.0f);
    // The stronger form: 2 dB suffice, with M 2 dB lower.
    float strong[4] = {53.03f + 3.0f, 53.03f + 2.0f, 63.03f + 12.5f, 63.03f - 1.0f};
    ApplyPreEchoControl(strong, shortThr, 4, 2, starts, shortEnd, 3);
    EXPECT_FLOAT_EQ(strong[0], 53.03f);
    EXPECT_FLOAT_EQ(strong[1], 53.03f + 2.0f);
    EXPECT_FLOAT_EQ(strong[2], 63.03f + 0.5f);
    EXPECT_FLOAT_EQ(strong[3], 63.03f - 1.0f);
    // A total at or below 0 changes nothing.
    float low[4] = {55.03f + 9.0f, 0.0f, 0.0f, 0.0f};
    ApplyPreEchoControl(low, shortThr, 4, 2, starts, shortEnd, 1);
    EXPECT_EQ(low[0], 55.03f + 9.0f);
}

TEST(ChannelThresholds, NoPreEchoAtQuality32)
{
    StereoModel m(44100.0f);
    // Energy between 200 Hz and 5 kHz only: the control stays on.
    FrameEnergy f;
    std::mt19937 rng(9);
    f.Noise(rng, 1e9f);
    for (int32_t i = m.block->sfbStartLine[m.block->lowRangeEnd]; i < 1024; ++i)
        f.longLines[size_t(i)] = 0.0f;
    for (auto& s : f.shortLines)
        for (int32_t i = 0; i < 128; ++i)
            s[size_t(i)] = i < 4 ? 1e12f : 0.0f; // short windows with little masking above
    std::vector<float> result[3];
    const int32_t qualities[3] = {32, 64, 64};
    const uint16_t words[3] = {1, 0, 1};
    for (int32_t k = 0; k < 3; ++k) {
        StereoModel model(44100.0f);
        Channel c;
        f.Attach(model.thr[0]);
        c.psy->previousInfo = words[k];
        ComputeChannelThresholds(c.psy, 0, 0, model.block, model.thr[0], qualities[k]);
        result[k].assign(model.thr[0]->threshold, model.thr[0]->threshold + model.block->numSfb);
    }
    EXPECT_EQ(result[0], result[1]);
    EXPECT_NE(result[2], result[1]);
}

TEST(ChannelThresholds, FirstShortWindowAfterLongFramesIgnoresTheHistory)
{
    StereoModel m(48000.0f);
    m.block->lowBandSmoothing = 0.0f; // no state carried in the lowest band
    std::mt19937 rng(4);
    FrameEnergy longFrame, shortFrame;
    longFrame.Noise(rng, 1e3f);
    shortFrame.Noise(rng, 1e8f);
    Channel a, b;
    // a: long frames first; b: straight into short windows.
    longFrame.Attach(m.thr[0]);
    for (int32_t k = 0; k < 3; ++k)
        ComputeChannelThresholds(a.psy, 0, 0, m.block, m.thr[0], 64);
    shortFrame.Attach(m.thr[0]);
    shortFrame.Attach(m.thr[1]);
    ComputeChannelThresholds(a.psy, 2, 0, m.block, m.thr[0], 64);
    ComputeChannelThresholds(b.psy, 2, 0, m.block, m.thr[1], 64);
    for (int32_t q = 0; q < m.block->numShortSfb; ++q)
        EXPECT_EQ(m.thr[0]->threshold[q], m.thr[1]->threshold[q]) << q;
    // After short analysis the history counts: quieter windows before make
    // the first window's threshold lower.
    Channel c;
    FrameEnergy quietShort;
    quietShort.Noise(rng, 1.0f);
    quietShort.Attach(m.thr[0]);
    ComputeChannelThresholds(c.psy, 2, 0, m.block, m.thr[0], 64);
    shortFrame.Attach(m.thr[0]);
    ComputeChannelThresholds(c.psy, 2, 0, m.block, m.thr[0], 64);
    int32_t lower = 0;
    for (int32_t q = 0; q < m.block->numShortSfb; ++q)
        lower += m.thr[0]->threshold[q] < m.thr[1]->threshold[q];
    EXPECT_GT(lower, 0);
}

TEST(ChannelThresholds, BandMinimumComparesNegativeLevelsAsNumbers)
{
    // Compared on their bit patterns as integers, negative levels would
    // reverse: the minimum would pick -1 over -50 and the quiet floor -200
    // would win over -50.
    const float t[6] = {-1.0f, -50.0f, -3.0f, 4.0f, -0.5f, 2.0f};
    const int32_t parts[6] = {0, 2, 3, 4, 5, 5};
    const float quiet[3] = {-200.0f, 1.0f, -0.25f};
    float out[3];
    LongBandThresholds(t, 6, parts, quiet, 3, out);
    EXPECT_EQ(out[0], -50.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 2.0f);
}

// A flat spectrum (every line of energy e0, as white noise gives on
// average) followed by hand through the chain: no peak runs, so the tonal
// weight is 1 and the excess over the envelope (the envelope offset) is cut
// by that times the excess slope; the spread level is the level plus the
// spreading gain of a flat input; the reference (the offset curve) is
// subtracted; the low-frequency weight added before is taken off again and
// the band width turns the per-line level into the band's. The band's
// threshold is the least over its partitions, so its signal-to-mask ratio
// is the largest partition value of offset - spreading gain + cut. Checked
// above 4 kHz, where the weight is flat enough for the envelope to equal
// the level.
TEST(ChannelThresholds, FlatSpectrumFollowsTheHandChain)
{
    for (const int32_t bitRate : {32000, 64000, 96000}) {
        StereoModel m(44100.0f, bitRate);
        const PsyBlockParam* b = m.block;
        const PsyParams* p = m.config->blockParam;
        Channel c;
        FrameEnergy flat;
        const float e0 = 1e6f;
        for (float& v : flat.longLines)
            v = e0;
        flat.Attach(m.thr[0]);
        for (int32_t k = 0; k < 4; ++k)
            ComputeChannelThresholds(c.psy, 0, 0, b, m.thr[0], 64);
        const int32_t n = b->numPartitions;
        std::vector<float> ones(static_cast<size_t>(n), 1.0f), gain(static_cast<size_t>(n), 0.0f);
        SpreadBandEnergies(ones.data(), gain.data(), n, b);
        const double cut = std::min(std::max(-double(b->excessOffset), 0.0) * double(b->excessSlope), 15.0);
        int32_t checked = 0;
        for (int32_t band = 0; band < b->numSfb; ++band) {
            const double start = b->sfbStartLine[band] * 44100.0 / 2048.0;
            if (start < 4000.0 || b->sfbStartLine[band + 1] > 1000)
                continue;
            double smr = -1e9;
            for (int32_t q = b->sfbPartitions[2 * band]; q <= b->sfbPartitions[2 * band + 1]; ++q)
                smr = std::max(smr, double(p->offsetCurve[q]) - 10.0 * std::log10(double(gain[size_t(q)])) + cut);
            const double width = b->sfbStartLine[band + 1] - b->sfbStartLine[band];
            EXPECT_NEAR(m.thr[0]->energy[band], e0 * width, 1e-4 * e0 * width) << band;
            const double hand = std::max(10.0 * std::log10(e0 * width) - smr,
                                         10.0 * std::log10(double(QuietPower(b, band))));
            EXPECT_NEAR(10.0 * std::log10(double(m.thr[0]->threshold[band])), hand, 0.3)
                << bitRate << " band " << band << " hand SMR " << smr;
            ++checked;
        }
        EXPECT_GT(checked, 8);
    }
}
