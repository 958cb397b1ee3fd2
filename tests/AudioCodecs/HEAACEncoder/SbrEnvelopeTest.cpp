// The SBR envelope and noise coder: delta coding checked by a test-side
// reconstruction written the way a decoder rebuilds envelopes (previous
// envelope at its own resolution), deltas held to their books where they are
// formed, the quantisers' tables, the frame's amplitude resolution, and the
// first frames' frequency coding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrEnvelope.h"

using namespace SBREnc;

namespace {

// Rebuilds envelopes from deltas as a decoder does.
struct Rebuild {
    std::vector<uint8_t> high, low;
    std::vector<int32_t> previous;
    // No envelope has been applied yet, and -1 matches neither resolution. The first call to Apply
    // must be frequency coded, because previous is still empty.
    int previousRes = -1;

    // Finds the low band whose half-open range holds the lower border of the given high band. A
    // result of -1 means the border lies outside the low table; Apply uses the result directly as
    // an index, so both tables must cover the same range.
    int32_t LowBandOf(uint32_t highBand) const
    {
        for (size_t l = 0; l + 1 < low.size(); ++l)
            if (low[l] <= high[highBand] && high[highBand] < low[l + 1])
                return static_cast<int32_t>(l);
        return -1;
    }
    // Needs an exact border match, which holds because Tables picks each low border from the high
    // table.
    int32_t HighBandAt(uint32_t lowBand) const
    {
        for (size_t h = 0; h < high.size(); ++h)
            if (high[h] == low[lowBand])
                return static_cast<int32_t>(h);
        return -1;
    }
    // Turns one envelope's deltas back into values and keeps them, with their resolution, as the
    // reference for the next call. Envelopes must therefore be applied in coding order, including
    // those of earlier frames.
    std::vector<int32_t> Apply(const int32_t* deltas, uint32_t n, int res, bool time, int shift)
    {
        std::vector<int32_t> e(n);
        for (uint32_t k = 0; k < n; ++k) {
            // Balance values are even and coded at half size, so shift 1 doubles them, the start
            // value included. Multiplying instead of shifting keeps negative deltas well defined.
            const int32_t d = deltas[k] * (1 << shift);
            if (!time) {
                e[k] = k == 0 ? d : e[k - 1] + d;
            } else if (res == previousRes) {
                e[k] = previous[k] + d;
            } else if (res == 1) {
                // High after low: each high band takes the value of the low band that contains it.
                // With seven high bands the low borders are 20, 22, 26, 30, 34, so high band 4,
                // starting at 28, refers to low band 2.
                e[k] = previous[LowBandOf(k)] + d;
            } else {
                // Low after high: the reference is the single high band starting at the same
                // border, not a mean of the bands covered. With seven high bands, low band 2
                // starts at 26 and refers to high band 3.
                e[k] = previous[HighBandAt(k)] + d;
            }
        }
        previous = e;
        previousRes = res;
        return e;
    }
};

// Builds matching band tables with high bands two wide from 20 and low bands that merge pairs of
// them. Eight high bands give the low borders 20, 24, 28, 32, 36.
void Tables(uint32_t highCount, std::vector<uint8_t>& high, std::vector<uint8_t>& low)
{
    high.clear();
    low.clear();
    for (uint32_t i = 0; i <= highCount; ++i)
        high.push_back(static_cast<uint8_t>(20 + 2 * i));
    if (highCount % 2 == 0) {
        for (uint32_t i = 0; i <= highCount / 2; ++i)
            low.push_back(high[2 * i]);
    } else {
        // An odd count leaves one high band without a partner, so the first low band is a single
        // high band and pairing starts after it. Seven high bands give four low bands.
        low.push_back(high[0]);
        for (uint32_t i = 1; i <= (highCount + 1) / 2; ++i)
            low.push_back(high[2 * i - 1]);
    }
}

} // namespace

TEST(SbrEnvelope, DeltasStayInTheirBooksAndTheDecoderFollows)
{
    // The fixed seed and plain modulo make the sequence repeatable; the standard fixes the output
    // of mt19937 but not that of the library distributions.
    std::mt19937 rng(14);
    // Eight and seven cover both low table layouts, with and without an unpaired first band.
    for (uint32_t highCount : {8u, 7u}) {
        for (uint32_t ampRes : {0u, 1u}) {
            for (int channel = 0; channel < 2; ++channel) { // plain, then balance of a coupled pair
                SCOPED_TRACE(testing::Message() << "high " << highCount << " res " << ampRes << " ch " << channel);
                Rebuild rb;
                Tables(highCount, rb.high, rb.low);
                const uint32_t lowCount = static_cast<uint32_t>(rb.low.size() - 1);
                SBRCodeEnvelope st;
                ASSERT_EQ(CreateSbrCodeEnvelope(&st, lowCount, highCount, 1, 0.3f, 0.3f, false), nullptr);
                ASSERT_EQ(InitSbrHuffmanTables(&st, ampRes), nullptr);
                const bool coupled = channel == 1;
                const SBRCodebookSet books = coupled ? st.balanceBooks : st.plainBooks;
                // A book's index less largestValue is the delta it codes, so largestValue bounds
                // the size of the deltas below.
                const int32_t lf = GetSBRHuffmanCodebook(books.freq).largestValue;
                const int32_t lt = GetSBRHuffmanCodebook(books.time).largestValue;
                SBREncode coder;
                for (int frame = 0; frame < 40; ++frame) {
                    // Wild values in even frames (jumps far beyond the books),
                    // gentle ones in odd frames.
                    const uint32_t envelopes = 1 + rng() % 5;
                    int32_t values[kSBRMaxEnvelopes][kSBRMaxTableBands] = {};
                    int32_t res[kSBRMaxEnvelopes];
                    int32_t directions[kSBRMaxEnvelopes];
                    const int32_t top = coupled ? (ampRes ? 24 : 48) : (ampRes ? 63 : 127);
                    for (uint32_t e = 0; e < envelopes; ++e) {
                        res[e] = static_cast<int32_t>(rng() % 2);
                        for (uint32_t k = 0; k < kSBRMaxTableBands; ++k) {
                            int32_t v = (frame % 2 == 0) ? static_cast<int32_t>(rng() % (top + 1))
                                                         : top / 2 + static_cast<int32_t>(rng() % 5) - 2;
                            if (coupled)
                                v &= ~1; // balance values are even
                            values[e][k] = v;
                        }
                    }
                    // CodeEnvelope overwrites values with the deltas, so the input has to be saved
                    // for the later comparison.
                    int32_t original[kSBRMaxEnvelopes][kSBRMaxTableBands];
                    std::memcpy(original, values, sizeof(values));
                    coder.CodeEnvelope(&values[0][0], kSBRMaxTableBands, res, st, directions, coupled, envelopes,
                                       static_cast<uint32_t>(channel), frame == 0);
                    for (uint32_t e = 0; e < envelopes; ++e) {
                        const uint32_t n = res[e] ? highCount : lowCount;
                        const bool time = directions[e] != 0;
                        for (uint32_t k = 0; k < n; ++k) {
                            const int32_t limit = time ? lt : lf;
                            // The start value of a frequency coded envelope is absolute and goes
                            // out as a plain field, so it is bounded by the field's width and not
                            // by a codebook.
                            if (!time && k == 0) {
                                ASSERT_GE(values[e][0], 0);
                                ASSERT_LT(values[e][0], 1 << books.startBits);
                            } else {
                                ASSERT_LE(std::abs(values[e][k]), limit) << "frame " << frame << " env " << e;
                            }
                        }
                        const std::vector<int32_t> rebuilt = rb.Apply(values[e], n, res[e], time, coupled ? 1 : 0);
                        // A low-resolution value sits in st.previous at the index of the high band
                        // where its low band starts. With an offset of 1, low band 2 is looked up
                        // at 3, the same band HighBandAt finds.
                        for (uint32_t k = 0; k < n; ++k) {
                            // After the last envelope the encoder's previous
                            // values are what the decoder holds.
                            const uint32_t m = res[e] || static_cast<int32_t>(k) < st.offset
                                                   ? k
                                                   : 2 * k - static_cast<uint32_t>(st.offset);
                            if (e + 1 == envelopes) {
                                ASSERT_EQ(rebuilt[k], st.previous[m]) << "frame " << frame << " k " << k;
                            }
                            // Gentle values differ by at most 4, so they must survive coding
                            // unchanged. Wild frames may be altered to fit the books and are only
                            // required to keep encoder and decoder in step.
                            if (frame % 2 == 1 && frame > 1) {
                                ASSERT_EQ(rebuilt[k], original[e][k]);
                            }
                        }
                    }
                    if (frame == 0) {
                        EXPECT_EQ(directions[0], 0); // header frame: frequency first
                    }
                }
            }
        }
    }
}

TEST(SbrEnvelope, QuantiserTables)
{
    // No difference maps to 24 at resolution 0 and to 12 at resolution 1. Steps are uneven: 1
    // still gives 24 while 3 gives 26, and 30 stops at the upper end, 48. All results are even, as
    // the halved coding of balance values requires.
    struct {
        double x;
        uint32_t res;
        int32_t want;
    } balance[] = {{0.0, 0, 24}, {0.0, 1, 12},  {1.0, 0, 24},  {3.0, 0, 26},   {-5.0, 0, 20},
                   {30.0, 0, 48}, {10.0, 1, 20}, {-13.0, 1, 0}, {7.0, 1, 20},   {-1.0, 1, 12}};
    for (const auto& c : balance)
        EXPECT_EQ(SBREncode::QuantiseBalance(c.x, c.res), c.want) << c.x << " at " << c.res;

    SBREncode coder;
    const float levels[] = {31.2f, 7.4f, 7.5f, 5.0f, -6.0f, 0.0f, -40.0f};
    int32_t plain[7], bal[7];
    coder.QuantiseNoise(plain, levels, 7, false);
    coder.QuantiseNoise(bal, levels, 7, true);
    // Plain levels are capped at 30 but have no floor at zero. The negative cases fit adding a
    // half and truncating towards zero: -6 becomes -5.5 and then -5.
    const int32_t wantPlain[] = {30, 7, 8, 5, -5, 0, -39};
    const int32_t wantBalance[] = {24, 20, 20, 16, 8, 12, 0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(plain[i], wantPlain[i]) << i;
        EXPECT_EQ(bal[i], wantBalance[i]) << i;
    }

    // Equal noise levels couple to the same level and a balance of 0.
    float l[2] = {8.0f, 10.0f}, r[2] = {8.0f, 7.0f};
    // Works in place: the left array becomes the common level and the right one the balance.
    coder.CoupleNoise(l, r, 2);
    EXPECT_NEAR(l[0], 8.0f, 1e-5f);
    EXPECT_NEAR(r[0], 0.0f, 1e-5f);
    // Left quieter by 3 doublings: balance -3; level the mean power's.
    EXPECT_NEAR(r[1], -3.0f, 1e-5f);
    // A level L stands for the power 2^(6 - L), so levels 10 and 7 give 0.0625 and 0.5. Their
    // mean, 0.28125, is a level of about 7.83.
    EXPECT_NEAR(l[1], 6.0 - std::log2((std::exp2(-1.0) + std::exp2(-4.0)) * 0.5), 1e-5);
}

TEST(SbrEnvelope, SingleFixFixEnvelopeIsCodedAtFineResolution)
{
    SBRHeaderRecord header{};
    // The header asks for resolution 1 throughout, so a 0 can only come from the frame's shape.
    // The cases show that neither the FIXFIX class nor a single envelope is enough alone.
    header.ampRes = 1;
    SBRElementState element{};
    element.header = &header;
    auto analysis = std::make_unique<SBRAnalysisState>();
    SBRChannelRecord channel{};
    channel.analysis = analysis.get();
    SBREncode coder;
    struct {
        uint8_t frameClass, envelopes;
        uint32_t want;
    } cases[] = {{kSBRFixFix, 1, 0}, {kSBRFixFix, 2, 1}, {kSBRFixVar, 1, 1}, {kSBRVarVar, 3, 1}};
    for (const auto& c : cases) {
        analysis->frameInfo.frameClass = c.frameClass;
        analysis->frameInfo.envelopeCount = c.envelopes;
        EXPECT_EQ(coder.FrameAmpRes(element, channel), c.want);
    }
}

TEST(SbrEnvelope, ErrorsOfTheSetUp)
{
    ErrorRecord* missing = CreateSbrCodeEnvelope(nullptr, 4, 8, 1, 0.3f, 0.3f, false);
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing->message, "CreateSbrCodeEnvelope error");
    DeleteErrorRecord(missing);
    SBRCodeEnvelope st;
    ASSERT_EQ(CreateSbrCodeEnvelope(&st, 4, 8, 1, 0.3f, 0.3f, false), nullptr);
    // Resolutions are 0 and 1; 2 is the first value out of range. The caller owns the returned
    // error record and has to delete it.
    ErrorRecord* e = InitSbrHuffmanTables(&st, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "InitSbrHuffmanTables error");
    DeleteErrorRecord(e);
}

namespace {

// One channel's records for the coder, over energy columns of its own.
struct CoderChannel {
    std::unique_ptr<SBRAnalysisState> analysis = std::make_unique<SBRAnalysisState>();
    SBREnvelopeData env{};
    SBRChannelRecord record{};
    std::vector<float> storage = std::vector<float>(kSBREnergyColumns * kSBRMaxQmfBands, 0.0f);
    uint8_t high[kSBRMaxTableBands + 1];
    uint8_t low[kSBRMaxTableBands + 1];
    CoderChannel(uint32_t highCount)
    {
        for (uint32_t i = 0; i <= highCount; ++i)
            high[i] = static_cast<uint8_t>(14 + i);
        // Every second high border is kept, so highCount must be even for both tables to end at
        // the same border.
        for (uint32_t i = 0; i <= highCount / 2; ++i)
            low[i] = high[2 * i];
        for (uint32_t c = 0; c < kSBREnergyColumns; ++c)
            analysis->energies.energy[c] = storage.data() + c * kSBRMaxQmfBands;
        record.highCount = static_cast<uint16_t>(highCount);
        record.lowCount = static_cast<uint16_t>(highCount / 2);
        // The records hold raw pointers into this object, so it must stay in place and outlive any
        // coding that uses them.
        record.highTable = high;
        record.lowTable = low;
        record.analysis = analysis.get();
        record.envelope = &env;
        env.grid = &analysis->grid;
        env.frameInfo = &analysis->frameInfo;
        env.highCount = static_cast<uint16_t>(highCount);
        env.noiseBandCount = 2;
        env.ampRes = 1;
        env.fixFixFreqRes = 1;
    }
};

} // namespace

TEST(SbrEnvelope, OversizeFrameIsDroppedAndTheNextStartsAfresh)
{
    SBRHeaderRecord header{};
    header.ampRes = 1;
    SBRElementState element{};
    element.header = &header;
    element.payload = CreateBitBuffer(kSBRPayloadBufferBits);
    CoderChannel ch(48);
    SBREncode coder;
    ASSERT_EQ(coder.InitChannelCoding(ch.record, 2, false), nullptr);

    // Five high-resolution envelopes whose bands swing between silence and
    // full level: every delta is the longest code.
    SBRFrameInfo& info = ch.analysis->frameInfo;
    SBRGrid& grid = ch.analysis->grid;
    info.frameClass = kSBRVarVar;
    info.envelopeCount = 5;
    const uint8_t borders[6] = {0, 3, 6, 9, 12, 16};
    std::memcpy(info.borders, borders, 6);
    for (int e = 0; e < 5; ++e)
        info.freqRes[e] = 1;
    grid.frameClass = kSBRVarVar;
    grid.leftAbsBorder = 0;
    grid.rightAbsBorder = 16;
    // Two relative borders on each side make 2 + 2 + 1 = 5 envelopes, the count set in the frame
    // info.
    grid.leftRelCount = 2;
    grid.rightRelCount = 2;
    grid.leftRelBorders[0] = grid.leftRelBorders[1] = 2;
    grid.rightRelBorders[0] = grid.rightRelBorders[1] = 4;
    for (int e = 0; e < 5; ++e)
        grid.varFreqRes[e] = 1;
    // Alternating over k keeps the frequency deltas large and alternating over c / 3 does the same
    // for time deltas, so neither direction offers a cheap way out.
    for (uint32_t c = 0; c < kSBREnergyColumns; ++c)
        for (uint32_t k = 0; k < kSBRMaxQmfBands; ++k)
            ch.analysis->energies.energy[c][k] = ((k + c / 3) & 1) ? 1e13f : 0.0f; // flips each envelope
    for (float& v : ch.analysis->noiseLevels)
        v = 10.0f;

    coder.StartPayload(&element);
    // Dropping a frame is not an error: the call returns no record and reports the drop through
    // the element.
    ASSERT_EQ(coder.EncodeSingleElement(&element, ch.record), nullptr);
    EXPECT_EQ(element.dropped, 1);
    EXPECT_EQ(element.payloadBits, 0u);
    // The decoder never receives the dropped frame, so its values must not serve as the reference
    // for time deltas in the next one.
    EXPECT_EQ(ch.record.envelopeCoding->previousValid, 0);
    EXPECT_EQ(ch.record.noiseCoding->previousValid, 0);

    // A quiet single-envelope frame goes out, coded in frequency.
    info.frameClass = kSBRFixFix;
    info.envelopeCount = 1;
    info.borders[1] = 16;
    grid.frameClass = kSBRFixFix;
    grid.envelopeCount = 1;
    for (uint32_t c = 0; c < kSBREnergyColumns; ++c)
        for (uint32_t k = 0; k < kSBRMaxQmfBands; ++k)
            ch.analysis->energies.energy[c][k] = 1e6f;
    coder.StartPayload(&element);
    ASSERT_EQ(coder.EncodeSingleElement(&element, ch.record), nullptr);
    EXPECT_EQ(element.dropped, 0);
    EXPECT_GT(element.payloadBits, 0u);
    EXPECT_EQ(ch.env.envelopeDirection[0], 0);
    EXPECT_EQ(ch.env.ampRes, 0); // one FIXFIX envelope: 1.5 dB steps
    coder.ReleaseChannelCoding(ch.record);
    DeleteBitBuffer(element.payload);
}
