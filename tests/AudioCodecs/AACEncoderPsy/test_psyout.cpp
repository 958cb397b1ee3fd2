// Window grouping, the common-window decision, the psychoacoustic output
// record and the grouped-spectrum helpers.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cod_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/sw_cont.h"
#include "PsyTestSupport.h"

#include <cmath>
#include <random>

using namespace aacpsy_test;

namespace {

struct Channel : TestPsyChannel {
    std::vector<uint32_t> Lengths() const
    {
        return std::vector<uint32_t>(psy->blockState->groupLengths,
                                     psy->blockState->groupLengths + psy->blockState->groupCount);
    }
};

ThresholdChannel Flat(float value)
{
    ThresholdChannel t{};
    for (float& v : t.threshold)
        v = value;
    for (float& v : t.energy)
        v = value;
    return t;
}

} // namespace

TEST(Grouping, ShortWindowCases)
{
    Channel c;
    ThresholdChannel t = Flat(1e4f);
    GroupShortWindows(c.psy, &t, 14);
    EXPECT_EQ(c.Lengths(), (std::vector<uint32_t>{8}));
    // One loud window splits its neighbours off.
    for (int32_t b = 0; b < 15; ++b)
        t.threshold[15 * 4 + b] = 1e9f;
    GroupShortWindows(c.psy, &t, 14);
    EXPECT_EQ(c.Lengths(), (std::vector<uint32_t>{4, 1, 3}));
    // Too few bands to compare: 2, 2, 4.
    GroupShortWindows(c.psy, &t, 5);
    EXPECT_EQ(c.Lengths(), (std::vector<uint32_t>{2, 2, 4}));
    // The lengths always cover the eight windows.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> level(0.0f, 9.0f);
    for (int32_t k = 0; k < 200; ++k) {
        for (float& v : t.threshold)
            v = std::pow(10.0f, level(rng));
        GroupShortWindows(c.psy, &t, 6 + k % 10);
        uint32_t sum = 0;
        for (uint32_t g = 0; g < c.psy->blockState->groupCount; ++g) {
            EXPECT_GE(c.psy->blockState->groupLengths[g], 1u);
            sum += c.psy->blockState->groupLengths[g];
        }
        EXPECT_EQ(sum, 8u);
    }
}

namespace {

// Every grouping with g groups by its 7-bit pattern; the least squared
// deviation from the group means, the first on ties.
std::vector<uint32_t> BruteForceGrouping(const float* ea, const float* eb, int32_t n, uint32_t g)
{
    double v[8];
    for (int32_t w = 0; w < 8; ++w) {
        float a = 0.0f, b = 0.0f;
        for (int32_t k = 2; k < n; ++k) {
            a += std::log(ea[15 * w + k] + 100.0f);
            b += std::log(eb[15 * w + k] + 100.0f);
        }
        v[w] = double(a) + double(b);
    }
    if (g <= 1)
        return {8};
    double best = 1e24;
    std::vector<uint32_t> chosen;
    for (uint32_t pattern = 0; pattern < 128; ++pattern) {
        std::vector<uint32_t> lengths{1};
        for (int32_t w = 1; w < 8; ++w) {
            if (pattern & (1u << (7 - w)))
                lengths.push_back(1);
            else
                ++lengths.back();
        }
        if (lengths.size() != g)
            continue;
        double cost = 0.0;
        int32_t w = 0;
        for (uint32_t len : lengths) {
            double mean = 0.0;
            for (uint32_t k = 0; k < len; ++k)
                mean += v[w + int32_t(k)];
            mean /= len;
            for (uint32_t k = 0; k < len; ++k)
                cost += (mean - v[w + int32_t(k)]) * (mean - v[w + int32_t(k)]);
            w += int32_t(len);
        }
        if (cost < best) {
            best = cost;
            chosen = lengths;
        }
    }
    return chosen;
}

} // namespace

TEST(Grouping, PairGroupingEqualsBruteForce)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> level(0.0f, 8.0f);
    for (int32_t trial = 0; trial < 300; ++trial) {
        float ea[120], eb[120];
        for (int32_t i = 0; i < 120; ++i) {
            ea[i] = std::pow(10.0f, level(rng));
            eb[i] = std::pow(10.0f, level(rng));
        }
        uint32_t ga = 1 + rng() % 8, gb = 1 + rng() % 8, la[8], lb[8];
        const uint32_t total = ga + gb;
        // The target count: the mean, with an odd sum the parity of the
        // louder channel's count added.
        double sa = 0.0, sb = 0.0;
        for (int32_t w = 0; w < 8; ++w)
            for (int32_t k = 2; k < 14; ++k) {
                sa += std::log(ea[15 * w + k] + 100.0);
                sb += std::log(eb[15 * w + k] + 100.0);
            }
        const uint32_t g = total / 2 + (total % 2 ? (sb <= sa ? ga : gb) % 2 : 0);
        GroupPairJointly(ea, eb, 14, &ga, la, &gb, lb);
        const std::vector<uint32_t> expected = BruteForceGrouping(ea, eb, 14, g);
        EXPECT_EQ(std::vector<uint32_t>(la, la + ga), expected) << trial;
        EXPECT_EQ(std::vector<uint32_t>(lb, lb + gb), expected) << trial;
    }
}

TEST(Grouping, CommonWindowCases)
{
    StereoModel m(44100.0f);
    Channel a, b;
    ThresholdChannel ta = Flat(1e5f), tb = Flat(1e5f);
    const ThresholdChannel* thr[2] = {&ta, &tb};
    PsyChannel* chans[2] = {a.psy, b.psy};
    const ChannelElement pair{kElementCPE, 0, 0, 1, 0};
    const int32_t differ[2] = {0, 2};
    EXPECT_EQ(DecideCommonWindow(thr, chans, differ, &pair, m.config->channel, 1), 0);
    const int32_t longs[2] = {0, 0};
    EXPECT_EQ(DecideCommonWindow(thr, chans, longs, &pair, m.config->channel, 0), 1);
    for (int32_t i = 0; i < 120; ++i)
        tb.energy[i] = i % 2 ? 1e9f : 1.0f;
    for (int32_t i = 0; i < 120; ++i)
        ta.energy[i] = i % 2 ? 1.0f : 1e9f;
    EXPECT_EQ(DecideCommonWindow(thr, chans, longs, &pair, m.config->channel, 0), 0);
    EXPECT_EQ(DecideCommonWindow(thr, chans, longs, &pair, m.config->channel, 1), 1);
    // Forced short windows impose the joint grouping on both channels.
    const int32_t shorts[2] = {2, 2};
    a.psy->blockState->groupCount = 1;
    a.psy->blockState->groupLengths[0] = 8;
    b.psy->blockState->groupCount = 3;
    b.psy->blockState->groupLengths[0] = 2;
    b.psy->blockState->groupLengths[1] = 2;
    b.psy->blockState->groupLengths[2] = 4;
    EXPECT_EQ(DecideCommonWindow(thr, chans, shorts, &pair, m.config->channel, 0), 0);
    EXPECT_EQ(DecideCommonWindow(thr, chans, shorts, &pair, m.config->channel, 1), 1);
    EXPECT_EQ(a.Lengths(), b.Lengths());
    EXPECT_EQ(a.Lengths().size(), 2u);
}

TEST(Grouping, CodedBandsAndInterleaving)
{
    const uint32_t widths[6] = {4, 4, 8, 4, 4, 8};
    const uint32_t starts[6] = {0, 4, 8, 16, 20, 24};
    std::vector<float> spectrum(32, 0.0f);
    EXPECT_EQ(CountCodedBands(3, 2, widths, starts, spectrum.data()), 0);
    spectrum[5] = 1.0f; // band 1 of group 0
    EXPECT_EQ(CountCodedBands(3, 2, widths, starts, spectrum.data()), 2);
    spectrum[30] = NAN; // band 2 of group 1
    EXPECT_EQ(CountCodedBands(3, 2, widths, starts, spectrum.data()), 3);

    // Interleaving undone by the standard's window order of grouped short
    // windows: per group, per band, the band's lines of each window.
    const uint16_t shortWidths[4] = {4, 8, 16, 100};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> in(1024);
    for (float& v : in)
        v = u(rng);
    const uint32_t lengths[3] = {3, 1, 4};
    std::vector<float> out(1024, 9.0f);
    InterleaveShortWindows(in.data(), 4, shortWidths, 3, lengths, 1024, out.data());
    std::vector<float> back(1024, 0.0f);
    int32_t pos = 0, window = 0;
    for (uint32_t g = 0; g < 3; ++g) {
        int32_t offset = 0;
        for (int32_t b = 0; b < 4; ++b) {
            for (uint32_t k = 0; k < lengths[g]; ++k)
                for (int32_t i = 0; i < shortWidths[b]; ++i)
                    back[size_t((window + int32_t(k)) * 128 + offset + i)] = out[size_t(pos++)];
            offset += shortWidths[b];
        }
        window += int32_t(lengths[g]);
    }
    for (int32_t w = 0; w < 8; ++w)
        for (int32_t i = 0; i < 128; ++i)
            ASSERT_EQ(back[size_t(w * 128 + i)], in[size_t(w * 128 + i)]) << w << " " << i;
    for (int32_t i = pos; i < 1024; ++i)
        EXPECT_EQ(out[size_t(i)], 0.0f);
}

TEST(Grouping, OutputRecordOfGroupedWindows)
{
    StereoModel m(48000.0f);
    Channel c;
    CodingChannel* coding = nullptr;
    ASSERT_EQ(CreateCodingChannel(&coding, m.config), nullptr);
    for (int32_t i = 0; i < 120; ++i) {
        coding->energy[i] = float(i);
        coding->allowedDistortion[i] = float(1 + i % 15 + (i / 15) * 100);
    }
    c.psy->blockState->groupCount = 2;
    c.psy->blockState->groupLengths[0] = 3;
    c.psy->blockState->groupLengths[1] = 5;
    PsyOutChannel* out = nullptr;
    ASSERT_EQ(CreatePsyOutChannel(&out), nullptr);
    out->bandFlags[3] = 7;
    PsyBlockParam upper = *m.block;
    upper.upperShortBands = 4;
    EXPECT_EQ(BuildPsyOut(out, m.config, 0, c.psy, coding, nullptr, 2, 1, &upper), 0);
    const SfbTable* t = m.config->channel[0].plan.shortSfbParam->sfbTable;
    const uint32_t n = t->numBands;
    EXPECT_EQ(out->bandsPerWindow, n);
    EXPECT_EQ(out->codedBandCount, 2 * n);
    EXPECT_EQ(out->bandFlags[3], 0u);
    EXPECT_EQ(out->bandStart[2 * n], 1024u);
    for (uint32_t b = 0; b < n; ++b) {
        EXPECT_EQ(out->bandWidth[b], 3u * t->bandWidth[b]);
        EXPECT_EQ(out->bandWidth[n + b], 5u * t->bandWidth[b]);
        // Group 1 holds windows 3 to 7.
        float energy = 0.0f, sum = 0.0f, least = 1e30f;
        for (int32_t w = 3; w < 8; ++w) {
            energy += coding->energy[15 * w + b];
            sum += coding->allowedDistortion[15 * w + b];
            least = std::min(least, coding->allowedDistortion[15 * w + b]);
        }
        EXPECT_FLOAT_EQ(out->energy[n + b], energy / 5.0f);
        EXPECT_FLOAT_EQ(out->allowedDistortion[n + b], b + 4 < n ? sum : 5.0f * least);
    }
    EXPECT_EQ(BuildPsyOut(out, m.config, 1, c.psy, coding, nullptr, 0, 1), 0);
    EXPECT_EQ(out->groupCount, 1u);
    EXPECT_EQ(out->bandStart[out->codedBandCount], 1024u);
    EXPECT_EQ(out->isMidSide, 1);
    FreeAligned(out);
    DeleteCodingChannel(coding);
}
