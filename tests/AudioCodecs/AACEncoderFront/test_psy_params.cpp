// The psychoacoustic parameter set-up: partitions, classes and tables, the
// threshold in quiet and the offset rules, step limits and band weights.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/EncoderLoudnessInfo.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cm_utils.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fifo_buf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"

#include "AudioCodecs/AACEncoderFront/FrontTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace aacfront_test;

namespace {

// Fixture that owns one PsyParams, created and set up in the constructor and deleted in the
// destructor. The set-up calls use EXPECT because gtest's ASSERT macros can't be used in a
// constructor, so a failed set-up is reported but the test body still runs. Pass it by reference,
// since a copy would share p and delete it twice.
struct Params {
    PsyParams* p = nullptr;
    // Written by InitPsyParams; the rate step test reads its sample rate, bit rate and flags.
    PsyModelConfig model{};
    // The rate goes in twice, so the input rate equals the coding rate, and the channel array is
    // null, so no ThresholdChannel takes part.
    explicit Params(float sr, int32_t br = 64000, int32_t channels = 2, int32_t quality = 64, int32_t lowDelay = 0)
    {
        EXPECT_EQ(CreatePsyParams(&p), nullptr);
        EXPECT_EQ(InitPsyParams(p, channels, 1024, sr, sr, br, nullptr, 1, quality, lowDelay, 0, 0, nullptr, &model,
                                0),
                  nullptr);
    }
    ~Params() { DeletePsyParams(p); }
    // Partitions that start inside long band b.
    int32_t PartsOf(int32_t b) const
    {
        // A partition is counted by its first line in a half-open range, so one that starts
        // exactly on a band edge belongs to the upper band and the sums over bands count nothing
        // twice.
        int32_t n = 0;
        for (int32_t k = 0; k < p->numPartitions; ++k)
            if (p->partitionTable[k] >= p->longBandOffsets[b] && p->partitionTable[k] < p->longBandOffsets[b + 1])
                ++n;
        return n;
    }
};

TEST(PsyParams, PartitionLayoutsOfEveryRateClass)
{
    struct Rule {
        // Both limits are inclusive. At 44100, bands 0 to 30 hold four partitions, 31 to 38 hold
        // two, later ones hold one, and the final band holds four again. Where fourTo equals
        // twoTo, as at 22050, no band holds two.
        float rate;
        int32_t fourTo, twoTo, last; // bands 0..fourTo: 4, ..twoTo: 2, then 1; last band `last`
    };
    const Rule rules[] = {
        {8000, 5, 37, 2},   {11025, 4, 40, 2}, {16000, 4, 40, 2}, {22050, 45, 45, 4}, {24000, 45, 45, 4},
        {32000, 30, 42, 1}, {44100, 30, 38, 4}, {48000, 30, 38, 4}, {64000, 31, 40, 1}, {96000, 31, 40, 1},
    };
    for (const Rule& r : rules) {
        Params ps(r.rate);
        const PsyParams* p = ps.p;
        const int32_t bands = p->numLongBands;
        int32_t total = 0;
        for (int32_t b = 0; b < bands; ++b) {
            // The last band is tested first because its count overrides the pattern that its index
            // would give.
            const int32_t expected = b == bands - 1 ? r.last : b <= r.fourTo ? 4 : b <= r.twoTo ? 2 : 1;
            EXPECT_EQ(ps.PartsOf(b), expected) << r.rate << " band " << b;
            total += expected;
        }
        EXPECT_EQ(p->numPartitions, total) << r.rate;
        EXPECT_EQ(p->partitionTable[0], 0);
        // The table has one entry beyond the partition count, the end of the last partition, so
        // partitionTable[k + 1] is valid for the last k too.
        EXPECT_EQ(p->partitionTable[p->numPartitions], 1024);
        for (int32_t k = 0; k < p->numPartitions; ++k) {
            ASSERT_LT(p->partitionTable[k], p->partitionTable[k + 1]) << r.rate << " " << k;
            const double df = r.rate / 2048.0;
            EXPECT_NEAR(p->partitionCentre[k], (p->partitionTable[k] + p->partitionTable[k + 1]) / 2.0 * df, 1e-2);
            EXPECT_LE(p->halfErbStart[k], k);
            EXPECT_GT(p->windowNorm[k], 0.0f);
            EXPECT_GE(p->windowLeaving[k], 0);
            EXPECT_GE(p->windowEntering[k], 0);
        }
        // The spreading factors of each boundary from the ERB distance.
        for (int32_t k = 0; k + 1 < p->numPartitions; ++k) {
            EXPECT_GT(p->erbDistance[k], 0.0f);
            // The boundary between k and k + 1 is stored from both sides: the lower factor at k +
            // 1 and the upper one at k. A distance of 0.1 gives 10^-0.3 = 0.501 and 10^-0.15 =
            // 0.708.
            EXPECT_NEAR(p->spreadingLower[k + 1], std::pow(10.0, -3.0 * p->erbDistance[k]), 1e-6);
            EXPECT_NEAR(p->spreadingUpper[k], std::pow(10.0, -1.5 * p->erbDistance[k]), 1e-6);
            EXPECT_FLOAT_EQ(p->slopes[1][k], 12.0f * p->erbDistance[k]);
        }
        // The outermost partitions have no neighbour on that side, so their factors are zero and
        // nothing spreads past the ends.
        EXPECT_EQ(p->spreadingLower[0], 0.0f);
        EXPECT_EQ(p->spreadingUpper[p->numPartitions - 1], 0.0f);
        // Band maps cover the partitions in order.
        EXPECT_EQ(p->longBandPartitions[0], 0);
        // The map holds pairs of first and last partition per band, both inclusive, at 2 * b and 2
        // * b + 1.
        EXPECT_EQ(p->longBandPartitions[2 * bands - 1], p->numPartitions - 1);
        // Short band edges are kept on the scale of the 1024 long lines, which lets them share the
        // partitions with the long bands.
        EXPECT_EQ(p->shortBandOffsets[p->numShortBands], 1024);
        EXPECT_EQ(p->shortBandPartitions[2 * p->numShortBands - 1], p->numPartitions - 1);
    }
}

TEST(PsyParams, SampleRateLimits)
{
    // NaN has to be rejected as well. It compares false with both limits, so a check written as
    // "below the minimum or above the maximum" would let it through.
    for (float sr : {7999.0f, 96001.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        PsyParams* p = nullptr;
        ASSERT_EQ(CreatePsyParams(&p), nullptr);
        const ErrorText e = TakeError(SetUpPartitions(p, 1024, sr));
        EXPECT_EQ(e.message, "Sampling rate not supported") << sr;
        // The object outlives a refused set-up and still has to be deleted here.
        DeletePsyParams(p);
    }
    // Both limits are inclusive, and a rate between the standard ones, such as 44000, is accepted.
    for (float sr : {8000.0f, 96000.0f, 44000.0f}) {
        PsyParams* p = nullptr;
        ASSERT_EQ(CreatePsyParams(&p), nullptr);
        EXPECT_EQ(SetUpPartitions(p, 1024, sr), nullptr) << sr;
        DeletePsyParams(p);
    }
    // Deleting null must be harmless, as the fixture's destructor relies on it when creation
    // fails.
    DeletePsyParams(nullptr);
}

TEST(PsyParams, ClassesQualityRowsAndStepLimits)
{
    // The pairs 9512/9513 and 46049/46050 pin class edges to the exact hertz; 7000 and 200000 show
    // that rates outside the range fall into the end classes.
    const struct {
        float rate;
        int32_t cls;
    } rates[] = {{7000, 0},     {8000, 0},      {9512, 0},  {9513, 1},  {46000, 7},
                 {46049, 7},    {46050, 8},     {44100, 7}, {96000, 11}, {200000, 11}};
    for (const auto& r : rates)
        EXPECT_EQ(GetSampleRateClass(r.rate), r.cls) << r.rate;
    // Index 17 starts at 60000, so 64000 lies inside it while 59999 is still 16. The outer two
    // calls fix the ends, 0 and 29.
    EXPECT_EQ(GetBitRateIndex(6000), 0);
    EXPECT_EQ(GetBitRateIndex(64000), 17);
    EXPECT_EQ(GetBitRateIndex(60000), 17);
    EXPECT_EQ(GetBitRateIndex(59999), 16);
    EXPECT_EQ(GetBitRateIndex(1000000), 29);

    // One bit rate index across the twelve classes: the row falls or stays level as the sample
    // rate class rises.
    const int32_t row19[12] = {19, 16, 16, 14, 11, 11, 9, 9, 9, 9, 9, 9};
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(GetQualityRow(19, c), row19[c]) << c;
    // Rows can be negative, so a row must not be used directly as an array index.
    EXPECT_EQ(GetQualityRow(0, 4), -8);
    EXPECT_EQ(GetQualityRow(3, 1), 0);
    EXPECT_EQ(GetQualityRow(10, 3), 5);
    EXPECT_EQ(GetQualityRow(25, 4), 17);
    EXPECT_EQ(GetQualityRow(29, 0), 19);
    EXPECT_EQ(GetQualityRow(17, 7), 7);

    // The usual range is -4 to 4, and it shrinks at the extremes: 320000 at 44100 leaves no step
    // up, 6000 at 8000 leaves none down, and 9000 at 8000 leaves three down.
    const struct {
        float rate;
        int32_t br, low, high;
    } limits[] = {{44100, 64000, -4, 4}, {44100, 320000, -4, 0}, {8000, 6000, 0, 4}, {8000, 9000, -3, 4},
                  {44100, 16000, 0, 4}};
    for (const auto& l : limits) {
        // A zeroed struct is enough for this call, with no partition set-up before it.
        PsyParams p{};
        SetRateStepLimits(l.rate, l.br, &p);
        EXPECT_EQ(p.stepLow, l.low) << l.rate << " " << l.br;
        EXPECT_EQ(p.stepHigh, l.high) << l.rate << " " << l.br;
    }
}

TEST(PsyParams, ThresholdInQuietAgainstItsFormula)
{
    // A second statement of the curve in double precision, to compare with the float result. It is
    // flat at 22 plus the offset from 500 to 10000 Hz and rises on both sides with the square of a
    // log ratio.
    auto formula = [](double f, double sr, int br, double off) {
        // fu is where the upper term reaches its full height: at 20000 Hz and 64000 bit/s the
        // ratio is 1, giving 22 + 50 = 72. At 10 Hz the lower ratio is 1, giving 22 + 70 = 92.
        double fu = 20000, top = 50, bottom = 70;
        if (sr >= 50000) {
            fu = 24000;
        } else if (br > 77000) {
            // The ramp runs from 77000 to 128000 bit/s and then stays at 1. For 100000, r = 0.451,
            // so fu is about 21804, top 43.7 and bottom 56.5. Rates from 50000 Hz up skip it,
            // whatever the bit rate.
            const double r = std::min(1.0, (br - 77000) / 51000.0);
            fu = 20000 + 4000 * r;
            top = 50 - 14 * r;
            bottom = 70 - 30 * r;
        }
        double v = off + 22;
        if (f < 500)
            v += bottom * std::pow(std::log10(f / 500) / std::log10(0.02), 2);
        else if (f > 10000)
            v += top * std::pow(std::log10(f / 10000) / std::log10(fu / 10000), 2);
        return std::min(v, 250.0);
    };
    for (double f : {10.0, 100.0, 499.0, 500.0, 3000.0, 10000.0, 15000.0, 20000.0, 24000.0})
        for (double sr : {44100.0, 96000.0})
            for (int br : {64000, 100000, 200000})
                for (double off : {0.0, -6.0}) {
                    EXPECT_NEAR(ThresholdInQuiet(float(f), float(sr), br, float(off)), formula(f, sr, br, off), 1e-3)
                        << f << " " << sr << " " << br;
                }
    // The logarithm has no value at or below zero, so such a frequency yields the cap. At 0.1 Hz
    // the formula would give about 354, which the next check expects cut to 250.
    EXPECT_EQ(ThresholdInQuiet(-1.0f, 44100, 64000, 0), 250.0f);
    EXPECT_EQ(ThresholdInQuiet(0.1f, 44100, 64000, 0), 250.0f); // capped
    // The bands' values are the minimum over their lines, as power.
    Params ps(44100);
    const double df = 44100.0 / 2048.0;
    for (int32_t b : {0, 10, 48}) {
        float m = 250.0f;
        for (int32_t l = ps.p->longBandOffsets[b]; l < ps.p->longBandOffsets[b + 1]; ++l)
            if ((l - 0.5) * df > 0)
                m = std::min(m, ThresholdInQuiet(float((l - 0.5) * df), 44100, 64000, 0));
        // longQuiet is linear power, so it is turned back into decibels before the comparison; 22
        // dB is stored as about 158.5.
        EXPECT_NEAR(10.0 * std::log10(ps.p->longQuiet[b]), m, 0.07) << b;
    }
}

TEST(PsyParams, InputLevelAndThresholdOffsets)
{
    // The noise floor of the master per channel, and its word length.
    EncoderLoudnessInfo peaks{};
    peaks.mVersionMinorAndFlags = kLoudnessNoiseFloorPresent;
    peaks.mNoiseFloorMaster[0] = -20.0f;
    peaks.mNoiseFloorMaster[1] = 100.0f; // unknown
    EncoderLoudnessInfo word{};
    word.mVersionMinorAndFlags = kLoudnessBitDepthPresent;
    word.mBitDepthPCMMaster = 24;
    EncoderLoudnessInfo both = peaks;
    // With both values present the noise floor wins: the result is 76, the same as for peaks
    // alone, and the word length plays no part.
    both.mVersionMinorAndFlags = kLoudnessNoiseFloorPresent | kLoudnessBitDepthPresent;
    both.mBitDepthPCMMaster = 20;
    // Channel 0 is NaN and channel 1 unknown, so no usable floor is left and the offset must be 0
    // rather than NaN.
    EncoderLoudnessInfo nanPeak = peaks;
    nanPeak.mNoiseFloorMaster[0] = std::numeric_limits<float>::quiet_NaN();
    // Values without their presence bits count for nothing.
    EncoderLoudnessInfo unmarked{};
    unmarked.mBitDepthPCMMaster = 24;
    unmarked.mNoiseFloorMaster[0] = -120.0f;
    // A floor of -20 gives 76, and the unknown second channel does not disturb it. At 40000 bit/s
    // the same data gives 0, so the levels count at the higher rate but not there.
    const struct {
        const EncoderLoudnessInfo* levels;
        int32_t br;
        float expected;
    } levelCases[] = {
        {nullptr, 128000, 0}, {&peaks, 40000, 0}, {&peaks, 128000, 76}, {&word, 128000, -48},
        {&both, 128000, 76},  {&nanPeak, 128000, 0}, {&unmarked, 128000, 0},
    };
    for (const auto& c : levelCases)
        EXPECT_FLOAT_EQ(GetInputLevelOffset(2, 48000, c.br, c.levels), c.expected) << c.br;

    // Expected values are left as sums so that the terms stay visible. Plain stereo is 2 * 64000 /
    // 48000 + 0.3 = 2.967. The divisor is sr, not inputRate: the 24 kHz sbr cases have an input of
    // 48000 and still get a rate term of 2.
    const struct {
        const char* name;
        int32_t br;
        float sr, inputRate;
        int32_t ch;
        // Scales the rate term: 0.5 turns 2.667 into 1.333 in the blend case.
        float blend;
        uint32_t spop;
        int32_t q, lowDelay, sbr;
        double expected;
    } cases[] = {
        {"plain, stereo", 64000, 48000, 48000, 2, 0, 0, 64, 0, 0, 2.0 * 64000 / 48000 + 0.3},
        {"plain, quality 32", 64000, 48000, 48000, 2, 0, 0, 32, 0, 0, 2.0 * 64000 / 48000 + 0.5 - 1.0},
        {"plain, quality 32 mono", 32000, 48000, 48000, 1, 0, 0, 32, 0, 0,
         2.0 * 32000 / 48000 + 0.5 + 1.3 * std::pow(1.0 / 3.0, -0.2) - 1.0},
        {"blend halves the rate term", 64000, 48000, 48000, 1, 0.5f, 0, 16, 0, 0, 64000.0 / 48000},
        {"sbr at 44.1 kHz", 48000, 44100, 44100, 2, 0, 0, 64, 0, 1, 2.0 * 48000 / 44100 - 1.0 + 0.3},
        {"sbr at 24 kHz, low rate", 24000, 24000, 48000, 1, 0, 0, 64, 0, 1, 2.0 * 24000 / 24000 - 0.5},
        {"sbr, small-rate spop at 24 kHz", 24000, 24000, 48000, 2, 0, 5, 64, 0, 1, 2.0 + 2.9 + 0.3},
        {"low delay, many channels", 64000, 48000, 48000, 3, 0, 0, 64, 1, 0, 2.0 * 64000 / 48000 - 1.2 + 0.3},
        {"low delay, quality 32", 64000, 48000, 48000, 1, 0, 0, 32, 1, 0,
         2.0 * 64000 / 48000 + 2.5 + 0.5 + 2.5 * std::pow(0.33 * 64000 / 48000, -0.25) - 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(GetThresholdOffset(c.br, 0, c.sr, c.inputRate, c.ch, c.blend, c.spop, c.q, c.lowDelay, c.sbr),
                    c.expected, 1e-4)
            << c.name;
}

TEST(PsyParams, RateStepAndBandWeights)
{
    Params ps(48000, 64000, 2, 64);
    PsyParams* p = ps.p;
    EXPECT_EQ(p->stepLow, -4);
    EXPECT_EQ(p->stepHigh, 4);
    EXPECT_EQ(p->rateRatio, 1.0f);
    EXPECT_EQ(ps.model.sampleRate, 48000.0f);
    EXPECT_EQ(ps.model.bitRate, 64000);
    EXPECT_EQ(ps.model.flags, 2u); // quality above 32 at 48 kHz and 64 kbit/s
    EXPECT_EQ(p->band200Hz, 2);    // line 8.5 -> 9: band 2 (8..12) nearer its lower edge
    EXPECT_EQ(p->modelCount, 3);
    // Window lengths from partitions per ERB.
    const double z = p->numPartitions / (21.4 * std::log10(0.00437 * 24000 + 1));
    EXPECT_EQ(p->longWindowLength, 2 * int(std::floor(5 * z)) + 1);
    EXPECT_EQ(p->shortWindowLength, 2 * int(std::floor(3 * z)) + 1);
    EXPECT_FLOAT_EQ(p->shortWindowInverse, 1.0f / float(p->shortWindowLength));
    // Beyond the highest step the excess adds to the offset one for one.
    SetRateStep(48000, 64000, 0, 0, 0, 2, 4, p);
    // Copied because the next SetRateStep overwrites offsetCurve in place.
    const std::vector<float> at4(p->offsetCurve, p->offsetCurve + p->numPartitions);
    SetRateStep(48000, 64000, 0, 0, 0, 2, 6, p);
    // Step 6 is two above stepHigh: 0.25 * 6 + 2 = 3.5. Step 4 gives 1, hence the uniform rise of
    // 2.5 checked below.
    EXPECT_FLOAT_EQ(p->stepOffset, 0.25f * 6 + 2);
    for (int32_t k = 0; k < p->numPartitions; ++k)
        EXPECT_NEAR(p->offsetCurve[k] - at4[size_t(k)], 2.5f, 1e-4f) << k;
    // Loudness and spreading parameters follow the row: row 19 at the top.
    SetRateStep(48000, 320000, 0, 0, 0, 2, 0, p);
    EXPECT_EQ(p->loudness[1], 3.0f);
    EXPECT_EQ(p->spreading[0], 0.0f);
    // The same object is reused, so from here on p holds the values of this lowest-rate call. The
    // ramp checks below depend on it.
    SetRateStep(8000, 6000, 0, 0, 0, 1, 0, p);
    EXPECT_EQ(p->loudness[1], 16.0f);
    EXPECT_EQ(p->spreading[0], 1.5f);
    EXPECT_EQ(p->spreading[1], -3.0f);
    // The short-window ramp runs from centre - width / 2 to centre + width / 2.
    EXPECT_FLOAT_EQ(p->shortRamp[0], -3.75f);
    // Width 1.5 and centre -3 from the call above: -3 - 0.75 = -3.75 at the first short band and
    // -3 + 0.75 = -2.25 at the last.
    EXPECT_FLOAT_EQ(p->shortRamp[p->numShortBands - 1], -2.25f);

    // Band weights: 1000 and no flag without low delay.
    for (int32_t b = 0; b < p->numLongBands; ++b)
        EXPECT_EQ(p->bandWeights[b], 1000.0f);
    EXPECT_EQ(p->weightFlag, 0);
    // Low delay at a low rate: row 0 levels 15, 15, 5, 1 at 0, 0.5, 0.7, 1.0
    // of the bands.
    Params ld(48000, 16000, 1, 64, 1);
    EXPECT_EQ(ld.p->weightFlag, 1);
    const int32_t bands = ld.p->numLongBands;
    // A level of 15 is an attenuation in decibels turned into a factor, 10^-1.5 = 0.0316.
    EXPECT_NEAR(ld.p->bandWeights[0], std::pow(10.0f, -1.5f), 1e-6f);
    // The break points are fractions of the band count, rounded to a band: 49 bands would give 25
    // and 34.
    const int32_t b1 = int32_t(0.5f * bands + 0.5f), b2 = int32_t(0.7f * bands + 0.5f);
    EXPECT_NEAR(ld.p->bandWeights[b1], std::pow(10.0f, -1.5f), 1e-6f);
    EXPECT_NEAR(ld.p->bandWeights[b2], std::pow(10.0f, -0.5f), 1e-6f);
    // The level falls from 5 towards 1 here, so the weight grows. The last band lies just before
    // the point at 1.0, so the order is checked and not an exact value.
    EXPECT_GT(ld.p->bandWeights[bands - 1], ld.p->bandWeights[b2]);
    // A high rate's row is above 13: no weights.
    Params high(48000, 320000, 1, 64, 1);
    EXPECT_EQ(high.p->weightFlag, 0);
}

TEST(PsyParams, FindBandAtFrequencyAtBandEdges)
{
    const SfbTable* t = GetSfbTable(0, 48000, 1024);
    // One more entry than bands, as the lookup also needs the end of the last band.
    std::vector<int32_t> offsets(t->bandOffset, t->bandOffset + t->numBands + 1);
    const int32_t B = t->numBands;
    const double line = 48000.0 / 2048.0;
    const struct {
        double f;
        int32_t band;
    } cases[] = {
        {0, 0}, {line * 4 - 1, 1}, {line * 4, 1}, {line * 5.4, 1}, {line * 6.6, 2}, {line * 40, 10},
        {line * 44.4, 10}, {line * 45, 11}, {line * 1000, B - 1}, {24000, B - 1}, {40000, B - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindBandAtFrequency(float(c.f), 48000, 1024, B, offsets.data()), c.band) << c.f;
}

TEST(PsyParams, ChannelBuffersHoldTheQuietHistories)
{
    ThresholdChannel* t = nullptr;
    ASSERT_EQ(CreateThresholdChannel(&t), nullptr);
    PsyParams* p = nullptr;
    PsyModelConfig model{};
    ASSERT_EQ(CreatePsyParams(&p), nullptr);
    ASSERT_EQ(InitPsyParams(p, 1, 1024, 44100, 44100, 64000, nullptr, 3, 64, 0, 0, 0, &t, &model, 0), nullptr);
    // The fixture passes 1 as the strategy and gets flags of exactly 2, without this bit.
    EXPECT_EQ(model.flags & 1, 1u); // strategy 3
    EXPECT_EQ(t->levelValue, -30.0f);
    ASSERT_NE(t->longCurves, nullptr);
    // The history starts full, with the threshold in quiet at all three ages, so the first blocks
    // already have a valid past to look back on.
    EXPECT_EQ(t->longCurves->filled, 3u);
    for (uint32_t age = 0; age < 3; ++age)
        for (int32_t b = 0; b < p->numLongBands; ++b)
            EXPECT_EQ(GetFloatFifo(t->longCurves, age)[b], p->longQuiet[b]);
    ASSERT_NE(t->shortCurves, nullptr);
    EXPECT_EQ(GetFloatFifo(t->shortCurves, 2)[3], p->shortQuiet[3]);
    ASSERT_NE(t->sampleHistory, nullptr);
    EXPECT_EQ(t->sampleHistory->vectorLength, 1024u);
    // Past samples start as silence.
    EXPECT_EQ(GetFloatFifo(t->sampleHistory, 1)[500], 0.0f);
    // The highest window index, as a frame holds eight short windows.
    EXPECT_NE(t->shortWindowWork[1][7], nullptr);
    // Aligned to 16 bytes, as SIMD loads of four floats may require.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t->partitionSum) % 16, 0u);
    // A second set-up replaces the buffers without leaking them.
    ASSERT_EQ(InitPsyParams(p, 1, 1024, 48000, 48000, 64000, nullptr, 1, 64, 0, 0, 0, &t, &model, 0), nullptr);
    // The channel and the parameters were created separately, so neither delete stands in for the
    // other.
    DeleteThresholdChannel(t);
    DeletePsyParams(p);
}

} // namespace
