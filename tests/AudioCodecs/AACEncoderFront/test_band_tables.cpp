// Band tables against the standard's offsets typed here, sfbParam records
// and the bandwidth planning.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bandwidth.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"
#include "ToolSupport.h"

#include "AudioCodecs/AACEncoderFront/FrontTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

using namespace aacfront_test;

namespace {

// Scale-factor band offsets for 1024- and 128-line windows, as the AAC
// standard lists them.
const std::vector<int> kLong96 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                                  56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                                  240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
const std::vector<int> kLong64 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,
                                  72,  80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
                                  424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
const std::vector<int> kLong48 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                                  96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                                  480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
const std::vector<int> kLong32 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
                                  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512,
                                  544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
const std::vector<int> kLong24 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                                  84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                                  308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const std::vector<int> kLong16 = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                                  136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                                  396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const std::vector<int> kLong8 = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                                 172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                                 448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};
const std::vector<int> kShort96 = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
const std::vector<int> kShort48 = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const std::vector<int> kShort24 = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const std::vector<int> kShort16 = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const std::vector<int> kShort8 = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

struct RateTables {
    float rate;
    const std::vector<int>* longOffsets;
    const std::vector<int>* shortOffsets;
};

const RateTables kRates[12] = {
    {8000, &kLong8, &kShort8},    {11025, &kLong16, &kShort16}, {12000, &kLong16, &kShort16},
    {16000, &kLong16, &kShort16}, {22050, &kLong24, &kShort24}, {24000, &kLong24, &kShort24},
    {32000, &kLong32, &kShort48}, {44100, &kLong48, &kShort48}, {48000, &kLong48, &kShort48},
    {64000, &kLong64, &kShort96}, {88200, &kLong96, &kShort96}, {96000, &kLong96, &kShort96},
};

void ExpectTable(const SfbTable* t, int lines, const std::vector<int>& offsets, float rate)
{
    ASSERT_NE(t, nullptr) << rate;
    const int bands = int(offsets.size()) - 1;
    EXPECT_EQ(t->numLines, lines) << rate;
    EXPECT_EQ(t->numLinesCopy, lines) << rate;
    EXPECT_EQ(t->numBands, bands) << rate;
    for (int b = 0; b < 57; ++b)
        EXPECT_EQ(t->bandOffset[b], b <= bands ? offsets[size_t(b)] : 0) << rate << " band " << b;
    for (int b = 0; b < 51; ++b)
        EXPECT_EQ(t->bandWidth[b], b < bands ? offsets[size_t(b) + 1] - offsets[size_t(b)] : 0) << rate << " " << b;
    EXPECT_EQ(t->zero, 0);
}

std::vector<int> RunLengths(std::vector<std::pair<int, int>> runs)
{
    std::vector<int> offsets = {0};
    for (auto [width, count] : runs)
        for (int i = 0; i < count; ++i)
            offsets.push_back(offsets.back() + width);
    return offsets;
}

TEST(SfbTables, EveryRateLongAndShortEqualsTheStandard)
{
    for (const RateTables& r : kRates) {
        ExpectTable(GetSfbTable(0, r.rate, 1024), 1024, *r.longOffsets, r.rate);
        ExpectTable(GetSfbTable(1, r.rate, 1024), 1024, *r.longOffsets, r.rate);
        ExpectTable(GetSfbTable(3, r.rate, 1024), 1024, *r.longOffsets, r.rate);
        ExpectTable(GetSfbTable(2, r.rate, 1024), 128, *r.shortOffsets, r.rate);
    }
    // Shared tables are the same objects.
    EXPECT_EQ(GetSfbTable(0, 11025, 1024), GetSfbTable(0, 16000, 1024));
    EXPECT_EQ(GetSfbTable(2, 12000, 1024), GetSfbTable(2, 16000, 1024));
    EXPECT_EQ(GetSfbTable(2, 64000, 1024), GetSfbTable(2, 96000, 1024));
    EXPECT_NE(GetSfbTable(0, 64000, 1024), GetSfbTable(0, 96000, 1024));
    // The directory ascends.
    const SfbTableDirectoryEntry* d = SfbTableDirectory();
    ASSERT_EQ(d->numRates, 12);
    EXPECT_EQ(d->frameLength, 1024u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(d->rows[i].sampleRate, kRates[i].rate);
}

TEST(SfbTables, RunLengthFormsAgree)
{
    EXPECT_EQ(RunLengths({{4, 10}, {8, 7}, {12, 4}, {16, 2}, {20, 2}, {24, 2}, {28, 2}, {32, 19}, {96, 1}}), kLong48);
    EXPECT_EQ(RunLengths({{4, 10}, {8, 7}, {12, 4}, {16, 2}, {20, 2}, {24, 2}, {28, 2}, {32, 22}}), kLong32);
    EXPECT_EQ(RunLengths({{12, 13}, {16, 7}, {20, 4}, {24, 3}, {28, 2}, {32, 1}, {36, 2}, {40, 1}, {44, 1}, {48, 1},
                          {52, 1}, {56, 1}, {60, 1}, {64, 1}, {80, 1}}),
              kLong8);
    EXPECT_EQ(RunLengths({{4, 5}, {8, 3}, {12, 3}, {16, 3}}), kShort48);
    EXPECT_EQ(RunLengths({{4, 6}, {8, 3}, {16, 1}, {28, 1}, {36, 1}}), kShort96);
}

TEST(SfbTables, LookupRefusals)
{
    EXPECT_EQ(GetSfbTable(4, 48000, 1024), nullptr);
    EXPECT_EQ(GetSfbTable(-1, 48000, 1024), nullptr);
    EXPECT_EQ(GetSfbTable(0, 7350, 1024), nullptr);
    EXPECT_EQ(GetSfbTable(0, 48000.5f, 1024), nullptr);
    EXPECT_EQ(GetSfbTable(0, 48000, 960), nullptr);
}

BandwidthPlan Plan(float fc, float fr, float fs)
{
    BandwidthPlan p{};
    p.cutoff = fc;
    p.bandwidth = fr;
    p.sampleRate = fs;
    return p;
}

TEST(SfbParam, CreationCasesAndFailures)
{
    BandwidthPlan p = Plan(16000, 15000, 48000);
    ASSERT_EQ(CreateSfbParam(&p, 2048, 1024, 48000, 0), nullptr);
    ASSERT_NE(p.longSfbParam, nullptr);
    EXPECT_EQ(p.longSfbParam->numLines, 1024);
    EXPECT_EQ(p.longSfbParam->cutoffLine, 682);
    EXPECT_EQ(p.longSfbParam->taperStartLine, 618);
    EXPECT_EQ(p.longSfbParam->taperLength, 64);
    EXPECT_NE(p.longSfbParam->taperWindow, nullptr);
    EXPECT_EQ(p.longSfbParam->cutBandCount, 0);

    // Block type 3 is long; 2 is short (lines per short window).
    sfbParam* first = p.longSfbParam;
    ASSERT_EQ(CreateSfbParam(&p, 2048, 1024, 48000, 3), nullptr);
    EXPECT_NE(p.longSfbParam, first);
    FreeSfbParam(first);
    ASSERT_EQ(CreateSfbParam(&p, 256, 1024, 48000, 2), nullptr);
    ASSERT_NE(p.shortSfbParam, nullptr);
    EXPECT_EQ(p.shortSfbParam->sfbTable->numLines, 128);
    EXPECT_EQ(p.shortSfbParam->cutoffLine, 85);

    // Failures leave the slots as they were.
    sfbParam* longBefore = p.longSfbParam;
    ErrorText t = TakeError(CreateSfbParam(&p, 2048, 1024, 48000, 4));
    EXPECT_EQ(t.message, "invalid block type parameter");
    EXPECT_EQ(t.file, "psyparam");
    t = TakeError(CreateSfbParam(&p, 2048, 1024, 7350, 0));
    EXPECT_EQ(t.message, "error initializing sfbParam");
    EXPECT_EQ(p.longSfbParam, longBefore);
    FreeSfbParam(p.longSfbParam);
    FreeSfbParam(p.shortSfbParam);
    FreeSfbParam(nullptr);

    // No taper when fc = fr, a negative length when fr is above fc.
    BandwidthPlan q = Plan(12000, 12000, 48000);
    ASSERT_EQ(CreateSfbParam(&q, 2048, 1024, 48000, 0), nullptr);
    EXPECT_EQ(q.longSfbParam->taperLength, 0);
    EXPECT_EQ(q.longSfbParam->taperWindow, nullptr);
    FreeSfbParam(q.longSfbParam);
    BandwidthPlan r = Plan(12000, 13000, 48000);
    ASSERT_EQ(CreateSfbParam(&r, 2048, 1024, 48000, 0), nullptr);
    EXPECT_LT(r.longSfbParam->taperLength, 0);
    EXPECT_EQ(r.longSfbParam->taperWindow, nullptr);
    // The HE-AAC rewrite of the lines.
    r.cutoff = r.bandwidth = 8000;
    ReleaseSfbTaper(r.longSfbParam);
    UpdateSfbParamLines(&r, r.longSfbParam);
    EXPECT_EQ(r.longSfbParam->cutoffLine, 341);
    EXPECT_EQ(r.longSfbParam->taperStartLine, 341);
    EXPECT_EQ(r.longSfbParam->taperLength, 0);
    FreeSfbParam(r.longSfbParam);

    // A plan reaching past the window stays on its lines.
    BandwidthPlan wide = Plan(30000, -40000, 48000);
    ASSERT_EQ(CreateSfbParam(&wide, 2048, 1024, 48000, 0), nullptr);
    EXPECT_EQ(wide.longSfbParam->cutoffLine, 1024);
    EXPECT_EQ(wide.longSfbParam->taperStartLine, 0);
    EXPECT_EQ(wide.longSfbParam->taperLength, 1024);
    FreeSfbParam(wide.longSfbParam);
}

TEST(SfbParam, TaperIsTheFallingHalfOfNumpysBlackman)
{
    BandwidthPlan p = Plan(16000, 15000, 48000);
    ASSERT_EQ(CreateSfbParam(&p, 2048, 1024, 48000, 0), nullptr);
    const int w = p.longSfbParam->taperLength;
    FILE* pipe = popen("/usr/bin/python3 -c \"import numpy; print(' '.join(repr(float(v)) for v in "
                       "numpy.blackman(128)[64:]))\" 2>/dev/null",
                       "r");
    std::vector<double> ref;
    if (pipe != nullptr) {
        double v;
        while (fscanf(pipe, "%lf", &v) == 1)
            ref.push_back(v);
        pclose(pipe);
    }
    if (ref.size() != size_t(w)) {
        FreeSfbParam(p.longSfbParam);
        TVX_SKIP_UNLESS_TOOLS("python3:numpy");
        GTEST_SKIP() << "numpy not available";
    }
    for (int i = 0; i < w; ++i)
        EXPECT_NEAR(p.longSfbParam->taperWindow[i], ref[size_t(i)], 4e-7) << i;
    EXPECT_GT(p.longSfbParam->taperWindow[0], 0.99f);
    FreeSfbParam(p.longSfbParam);
}

TEST(SfbParam, NearestBandEdge)
{
    const SfbTable* t = GetSfbTable(0, 48000, 1024);
    const int32_t B = t->numBands;
    // Lines 0 .. ; 48 kHz band edges 0, 4, 8, ..., 40, 48.
    const struct {
        float f;
        int32_t band;
    } cases[] = {
        {0, 0},                        // line 0
        {23.4375f * 2, 0},             // line 2: tie goes to the lower edge
        {23.4375f * 3, 1},             // line 3
        {23.4375f * 44, 10},           // line 44: tie between 40 and 48
        {23.4375f * 45, 11},           // line 45
        {24000, B},                    // Nyquist
        {30000, B},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestBandEdge(c.f, 48000, B, t->bandOffset), c.band) << c.f;
}

// ---- bandwidth planning ----

TEST(Bandwidth, PlanCases)
{
    // Layout 0 at 64 kbit/s, 48 kHz, no switches, quality 64.
    BandwidthPlan p{};
    p.sampleRate = 48000;
    p.bitRate = 64000;
    PlanCoreBandwidth(&p, 48000, 0, 1.0f, 0, 1, 64, 0, 0);
    EXPECT_NEAR(p.cutoff, 16000.0f, 0.5f);
    EXPECT_NEAR(p.bandwidth, 16000.0f, 0.5f);
    EXPECT_EQ(p.passEdge, 0.0f);
    EXPECT_EQ(p.stopEdge, 0.0f);
    EXPECT_EQ(p.stopAttenuation, 60.0f);
    EXPECT_NEAR(p.bandwidthRatio, 16000.0f / 18823.53f, 1e-4f);
    EXPECT_NEAR(RawBandwidth(64000, 48000, 0, 0, 0, 0), 64000 / 1.7f, 0.01f);
    EXPECT_NEAR(RawBandwidth(32000, 48000, 0, 0, 0, 0), 32000 / 1.3f, 0.01f);
    EXPECT_NEAR(RawBandwidth(32000, 16000, 2, 5, 1, 0), 32000 / 1.1f, 0.01f);
    EXPECT_NEAR(RawBandwidth(40000, 48000, 2, 0, 0, 1), 40000 / 2.5f, 0.01f);

    struct EdgeCase {
        const char* name;
        float sampleRate, bandwidth;
        int32_t core, resample, wide;
        float cutoff, pass, stop, bw;
        int32_t result;
    };
    const EdgeCase cases[] = {
        {"above 0.96 Nyquist", 48000, 23500, 48000, 0, 0, 24000, 0, 0, 24000, 0},
        {"narrow band filtered", 48000, 10000, 48000, 0, 0, 11360, 8640, 11360, 10000, 0},
        {"wide band unfiltered", 48000, 16000, 48000, 0, 0, 16000, 0, 0, 16000, 0},
        {"resampled core", 48000, 23000, 48000, 1, 0, 22416, 22416, 25584, 22416, 1},
        {"rate change, wide", 48000, 20000, 24000, 0, 0, 20000, 20000, 28000, 20000, 0},
        {"rate change, capped", 48000, 23000, 24000, 0, 0, 20736, 20736, 27264, 20736, 0},
        {"rate change, narrow", 48000, 8000, 24000, 0, 0, 9088, 6912, 9088, 8000, 0},
        {"wide switch, no filter", 44100, 18000, 44100, 0, 1, 19982.8f, 0, 0, 18000, 0},
        {"wide switch, narrow", 44100, 10000, 44100, 0, 1, 19982.8f, 14417.2f, 19982.8f, 17200, 0},
    };
    for (const EdgeCase& c : cases) {
        BandwidthPlan e{};
        e.sampleRate = c.sampleRate;
        const int32_t r = PlanBandwidthEdges(&e, c.bandwidth, 20000, c.core, c.resample, c.wide);
        EXPECT_NEAR(e.cutoff, c.cutoff, 0.5f) << c.name;
        EXPECT_NEAR(e.passEdge, c.pass, 0.5f) << c.name;
        EXPECT_NEAR(e.stopEdge, c.stop, 0.5f) << c.name;
        EXPECT_NEAR(e.bandwidth, c.bw, 0.5f) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
    }

    // ShapeBandwidth with factor 1: min(b, n), at least 0.1 n.
    EXPECT_NEAR(ShapeBandwidth(10000, 1.0f, 48000), 10000, 0.01f);
    EXPECT_NEAR(ShapeBandwidth(30000, 1.0f, 48000), 24000, 0.01f);
    EXPECT_NEAR(ShapeBandwidth(100, 1.0f, 48000), 2400, 0.01f);
    // A factor of 0 takes no reduction (Nyquist); above 1 narrows further.
    EXPECT_NEAR(ShapeBandwidth(16000, 0.0f, 48000), 24000, 0.01f);
    EXPECT_NEAR(ShapeBandwidth(16000, 2.0f, 48000), 8000, 0.01f);
    EXPECT_NEAR(ShapeBandwidth(8000, 2.0f, 48000), 24000.0f * (1 - 4.0f / 3.0f * 2.0f / 3.0f), 0.05f);
    EXPECT_NEAR(ShapeBandwidth(9000, 2.0f, 48000), 2400, 0.05f); // the 0.9 floor
    // Element factors come from the layout's weights (layout 0, element 1: 0).
    EXPECT_NEAR(ElementBandwidth(16000, 48000, 0, 1, 0, 0, 0), 24000, 0.01f);
    EXPECT_NEAR(ElementBandwidth(16000, 48000, 0, 0, 0, 0, 0), 16000 / 1.3f, 0.01f);
    // A bit rate of 0 has no plan.
    BandwidthPlan none{};
    none.sampleRate = 48000;
    PlanCoreBandwidth(&none, 48000, 0, 1.0f, 0, 0, 64, 0, 0);
    EXPECT_EQ(none.cutoff, 0.0f);
}

TEST(Bandwidth, SweepKeepsCutoffAndEdgesInOrder)
{
    const float rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    int plans = 0;
    for (int32_t br = 6000; br <= 320000; br += 2000)
        for (float sr : rates)
            for (uint32_t layout = 0; layout <= 11; ++layout)
                for (int32_t variant = 0; variant < 32; ++variant) {
                    const int32_t lowDelay = variant & 1, resample = (variant >> 1) & 1;
                    const int32_t quality = (variant & 4) ? 32 : (variant & 8) ? 96 : 64;
                    const uint32_t flags = (variant & 16) ? 5 : 0;
                    const int32_t core = resample ? int32_t(sr / 2) : int32_t(sr);
                    BandwidthPlan p{};
                    p.sampleRate = sr;
                    p.bitRate = br;
                    PlanCoreBandwidth(&p, core, layout, GetElementWeights(layout)[variant % 5], flags,
                                      uint16_t(variant & 2), quality, lowDelay, resample);
                    ++plans;
                    ASSERT_GT(p.cutoff, 0.0f) << br << " " << sr;
                    ASSERT_LE(p.cutoff, sr / 2 + 0.01f) << br << " " << sr << " " << layout << " " << variant;
                    ASSERT_LE(p.passEdge, p.stopEdge) << br << " " << sr << " " << layout << " " << variant;
                    ASSERT_TRUE(std::isfinite(p.bandwidthRatio));
                }
    EXPECT_GT(plans, 100000);
}

TEST(Bandwidth, CutoffBandWeight)
{
    const SfbTable* t = GetSfbTable(0, 48000, 1024);
    sfbParam r{};
    r.sfbTable = t;
    BandwidthPlan p = Plan(12000, 12000, 48000);
    // Cut line 512 is the start of band 35: nothing marked.
    SetCutoffBand(&p, &r);
    EXPECT_EQ(r.cutBandCount, 0);
    EXPECT_EQ(r.cutWeight0, 1.0f);
    // Cut line 516 is 4 lines into the 32-line band 35.
    p.cutoff = p.bandwidth = 12100;
    SetCutoffBand(&p, &r);
    EXPECT_EQ(r.cutFirstBand, 35);
    EXPECT_EQ(r.cutBandCount, 1);
    EXPECT_FLOAT_EQ(r.cutWeight0, 4.0f / 32.0f);
    std::vector<float> values(49, 2.0f);
    ApplyCutoffBandWeight(&r, values.data());
    EXPECT_FLOAT_EQ(values[35], 0.25f);
    EXPECT_EQ(values[34], 2.0f);
    EXPECT_EQ(values[36], 2.0f);
    // A filtered plan (pass edge below the bandwidth) marks nothing.
    p.passEdge = 10000;
    SetCutoffBand(&p, &r);
    EXPECT_EQ(r.cutBandCount, 0);
}

TEST(Bandwidth, AverageRatioOverSingleAndPairChannels)
{
    ChannelCodecParams ch[8] = {};
    ch[0].plan.bandwidthRatio = 0.5f;
    ch[1].plan.bandwidthRatio = 0.7f;
    ch[2].plan.bandwidthRatio = 0.9f;
    ch[3].plan.bandwidthRatio = 100.0f; // the LFE, not counted
    ChannelElementList list{};
    list.elementCount = 3;
    list.elements[0] = {kElementSCE, 0, 0, 0, 0};
    list.elements[1] = {kElementCPE, 0, 1, 2, 0};
    list.elements[2] = {kElementLFE, 0, 3, 0, 0};
    float average = 0.0f;
    AverageBandwidthRatio(ch, &list, &average);
    EXPECT_FLOAT_EQ(average, (0.5f + 0.7f + 0.9f) / 3.0f);
    // No single or pair channel: 1.0 instead of a division by zero.
    list.elementCount = 1;
    list.elements[0] = {kElementLFE, 0, 3, 0, 0};
    AverageBandwidthRatio(ch, &list, &average);
    EXPECT_EQ(average, 1.0f);
    list.elementCount = 0;
    AverageBandwidthRatio(ch, &list, &average);
    EXPECT_EQ(average, 1.0f);
}

} // namespace
