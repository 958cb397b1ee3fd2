#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/prconfig.h"
#include "AudioCodecs/AACEncoderCore/SyntaxTestSupport.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"
#include "ToolSupport.h"
#include "Utility/BitStreamReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace aacenc;

namespace {

constexpr uint32_t kRate = 44100;

struct ErrorDeleter {
    void operator()(ErrorRecord* e) const { DeleteError(e); }
};
using ErrorPtr = std::unique_ptr<ErrorRecord, ErrorDeleter>;

std::string MessageOf(ErrorRecord* e)
{
    ErrorPtr owned(e);
    return e != nullptr && e->message != nullptr ? e->message : "";
}

// ffmpeg decodes the stream with every error fatal; its complaints when it
// does not.
std::string FfmpegRejects(const std::vector<uint8_t>& stream)
{
    if (!tvxtools::HaveFFmpeg())
        return "";
    tvxtools::ScratchDir dir("tvx_aacenc_syntax");
    const std::string path = dir.Path() + "/s.aac";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return "cannot write " + path;
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    std::vector<uint8_t> out;
    const bool ok = tvxtools::RunTool("ffmpeg -nostdin -hide_banner -v error -err_detect explode -xerror -f aac -i '" +
                                          path + "' -f null - 2>&1",
                                      &out);
    std::string text(out.begin(), out.end());
    if (!ok && text.empty())
        text = "ffmpeg failed";
    return text;
}

// A reader over a frame's raw data, past its 7-byte header.
struct FrameReader {
    explicit FrameReader(const std::vector<uint8_t>& frame) : bytes(frame.begin() + 7, frame.end())
    {
        bytes.resize(bytes.size() + 8, 0);
        reader.Init(bytes.data(), bytes.size());
    }
    std::vector<uint8_t> bytes;
    WordBitReader reader;
};

// Reads back a single channel element written by WriteSce.
void ExpectSceReadsBack(const std::vector<uint8_t>& frame, const ChannelBitstreamView& c, uint32_t tag = 0)
{
    FrameReader fr(frame);
    ASSERT_EQ(fr.reader.ReadBits(3), 0u);
    EXPECT_EQ(fr.reader.ReadBits(4), tag);
    ReadBack rb;
    ASSERT_EQ(ReadChannel(fr.reader, rb, false, true, BandTable(kRate)), 0);
    ExpectSameChannel(c, rb, BandTable(kRate));
    EXPECT_EQ(fr.reader.ReadBits(3), 7u); // END
}

// Every codebook in one long window, values 16 and 8191 in codebook 11.
ChannelPtr AllCodebooksChannel(std::mt19937& rng)
{
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr c = LongChannel(t, 49, 20);
    SetSections(*c, {{{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}, {0, 2},
                      {11, 25}}});
    FillRandom(*c, rng);
    const unsigned escapeBand = 30;
    c->spectrum[c->bandStart[escapeBand]] = 16;
    c->spectrum[c->bandStart[escapeBand] + 1] = -8191;
    c->spectrum[c->bandStart[escapeBand] + 2] = 8191;
    c->spectrum[c->bandStart[escapeBand] + 3] = -16;
    return c;
}

TEST(AACSyntaxWriters, EveryCodebookReadsBackExactlyAndDecodes)
{
    std::mt19937 rng(1);
    ChannelPtr c = AllCodebooksChannel(rng);
    const std::vector<uint8_t> frame = AdtsFrame(kRate, 1, [&](BitBuffer* b, unsigned) {
        ASSERT_EQ(WriteSce(0, c.get(), 2, false, b), nullptr);
    });
    ExpectSceReadsBack(frame, *c);
    EXPECT_EQ(FfmpegRejects(frame), "");
    // The check is sharp: the same frame with a section codebook changed is
    // refused.
    std::vector<uint8_t> broken = frame;
    broken[7 + 3] ^= 0x10;
    if (tvxtools::HaveFFmpeg()) {
        EXPECT_NE(FfmpegRejects(broken), "");
    }
}

TEST(AACSyntaxWriters, EscapeSequencesOfCodebookEleven)
{
    // One four-line band whose last pair is (8191, 16): the stream ends in
    // the codeword, two sign bits, 8 ones, a 0, 4095 in 12 bits, a 0 and 0
    // in 4 bits.
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr c = LongChannel(t, 1, 0);
    SetSections(*c, {{{11, 1}}});
    c->spectrum[2] = 8191;
    c->spectrum[3] = 16;
    BufferPtr b = MakeBuffer();
    ASSERT_EQ(WriteIcs(false, c.get(), 2, false, b.get()), nullptr);
    while (GetBitsHeld(b.get()) > 28)
        ReadBits(b.get(), 1);
    EXPECT_EQ(ReadBits(b.get(), 2), 0u);     // signs
    EXPECT_EQ(ReadBits(b.get(), 9), 0x1FEu); // 11111111 0
    EXPECT_EQ(ReadBits(b.get(), 12), 4095u);
    EXPECT_EQ(ReadBits(b.get(), 5), 0u); // 0 and 0000
}

TEST(AACSyntaxWriters, LongSectionUsesTheEscapeLength)
{
    // A 40-band section: its length is written as 31, then 9, in 5 bits.
    std::mt19937 rng(2);
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr c = CodedLongChannel(t, 41, 10, {{1, 40}, {2, 1}}, rng);
    BufferPtr b = MakeBuffer();
    ASSERT_EQ(WriteIcs(false, c.get(), 2, false, b.get()), nullptr);
    ReadBits(b.get(), 8 + 11); // global gain, ics_info
    EXPECT_EQ(ReadBits(b.get(), 4), 1u);
    EXPECT_EQ(ReadBits(b.get(), 5), 31u);
    EXPECT_EQ(ReadBits(b.get(), 5), 9u);
    EXPECT_EQ(ReadBits(b.get(), 4), 2u);
    EXPECT_EQ(ReadBits(b.get(), 5), 1u);

    // Exactly 31 bands: 31 and then 0.
    ChannelPtr d = CodedLongChannel(t, 31, 10, {{1, 31}}, rng);
    BufferPtr e = MakeBuffer();
    ASSERT_EQ(WriteIcs(false, d.get(), 2, false, e.get()), nullptr);
    ReadBits(e.get(), 8 + 11 + 4);
    EXPECT_EQ(ReadBits(e.get(), 5), 31u);
    EXPECT_EQ(ReadBits(e.get(), 5), 0u);

    const std::vector<uint8_t> frame = AdtsFrame(kRate, 1, [&](BitBuffer* buf, unsigned) {
        ASSERT_EQ(WriteSce(0, c.get(), 2, false, buf), nullptr);
    });
    ExpectSceReadsBack(frame, *c);
    EXPECT_EQ(FfmpegRejects(frame), "");
}

// Short windows in groups of 3, 1 and 4 with TNS in some windows.
ChannelPtr GroupedShortChannel(std::mt19937& rng, bool compressible)
{
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr c = ShortChannel(t, {3, 1, 4}, 14, 30);
    SetSections(*c, {{{3, 4}, {11, 10}}, {{0, 2}, {5, 3}, {9, 9}}, {{7, 7}, {1, 1}, {8, 6}}});
    FillRandom(*c, rng);
    c->tns.active = 1;
    c->tns.windowCount = 8;
    for (unsigned w : {0u, 3u, 6u}) {
        TnsWindowRecord& win = c->tns.windows[w];
        win.filterCount = 1;
        win.coefResolution = w == 3 ? 3 : 4;
        win.topBand = 14;
        win.filters[0] = {static_cast<uint8_t>(4 + w), 14, static_cast<uint8_t>(w == 6 ? 0 : 7),
                          static_cast<uint8_t>(w & 1), {}};
        for (unsigned k = 0; k < 7; ++k)
            win.filters[0].coefficients[k] =
                static_cast<int16_t>(compressible ? (w == 3 ? int(k % 4) - 2 : int(k) - 4) : (w == 3 ? 3 : -8 + int(k) * 2));
    }
    return c;
}

TEST(AACSyntaxWriters, ShortWindowGroupsAndTnsReadBack)
{
    std::mt19937 rng(3);
    for (bool compressible : {true, false}) {
        ChannelPtr c = GroupedShortChannel(rng, compressible);
        BufferPtr b = MakeBuffer();
        ASSERT_EQ(WriteIcs(false, c.get(), 2, false, b.get()), nullptr);
        ReadBits(b.get(), 8 + 4);
        EXPECT_EQ(ReadBits(b.get(), 4), 14u);    // max_sfb
        EXPECT_EQ(ReadBits(b.get(), 7), 0x67u); // grouping 1100111

        const std::vector<uint8_t> frame = AdtsFrame(kRate, 1, [&](BitBuffer* buf, unsigned) {
            ASSERT_EQ(WriteSce(5, c.get(), 2, false, buf), nullptr);
        });
        ExpectSceReadsBack(frame, *c, 5);
        EXPECT_EQ(FfmpegRejects(frame), "") << compressible;
    }
}

TEST(AACSyntaxWriters, LongWindowTnsCompressedOrNot)
{
    // Three filters of resolution 4 or 3, compressed when every coefficient
    // fits one bit less; an order-0 filter writes no coefficients.
    struct Case {
        uint8_t resolution;
        int16_t low, high; // coefficient range of the case
        bool compressed;
    } cases[] = {{4, -4, 3, true}, {4, -8, 7, false}, {3, -2, 1, true}, {3, -4, 3, false}};
    std::mt19937 rng(4);
    for (const Case& k : cases) {
        const AACBandTable& t = BandTable(kRate);
        ChannelPtr c = LongChannel(t, 42, 5, 1);
        SetSections(*c, {{{5, 20}, {6, 22}}});
        FillRandom(*c, rng);
        c->windowShape = 1;
        c->tns.active = 1;
        c->tns.windowCount = 1;
        TnsWindowRecord& win = c->tns.windows[0];
        win.filterCount = 3;
        win.coefResolution = k.resolution;
        win.topBand = 42;
        win.filters[0] = {30, 42, 12, 1, {}};
        win.filters[1] = {30, 12, 4, 0, {}};
        win.filters[2] = {12, 2, 0, 0, {}};
        for (unsigned f = 0; f < 2; ++f)
            for (unsigned i = 0; i < win.filters[f].order; ++i)
                win.filters[f].coefficients[i] = static_cast<int16_t>(k.low + int(i + f) % (k.high - k.low + 1));
        win.filters[0].coefficients[0] = k.low;
        win.filters[1].coefficients[0] = k.high;

        BufferPtr b = MakeBuffer();
        ASSERT_EQ(WriteIcs(false, c.get(), 2, false, b.get()), nullptr);
        // After global gain, ics_info, two sections and the scale factors,
        // pulse and tns_data_present: n_filt 3, coef_res, then filter 0's
        // length 12, order 12, direction 1 and coef_compress.
        BufferPtr copy = MakeBuffer();
        CopyBits(copy.get(), b.get(), GetBitsHeld(b.get()));
        const std::vector<uint8_t> frame = AdtsFrame(kRate, 1, [&](BitBuffer* buf, unsigned) {
            ASSERT_EQ(WriteSce(0, c.get(), 2, false, buf), nullptr);
        });
        FrameReader fr(frame);
        fr.reader.ReadBits(7);
        ReadBack rb;
        ASSERT_EQ(ReadChannel(fr.reader, rb, false, true, t), 0);
        ExpectSameChannel(*c, rb, t);
        EXPECT_EQ(FfmpegRejects(frame), "") << int(k.resolution) << k.compressed;

        // The coefficient width read back is the compressed one when
        // expected: re-read filter 0's head from the tns_data.
        FrameReader again(frame);
        WordBitReader& r = again.reader;
        r.ReadBits(7 + 8 + 11);
        r.ReadBits(4 + 5 + 4 + 5); // two sections
        // Skip the scale factors by reading them with the decoder.
        ReadBack skip;
        PrepareIcs(skip.ics, t);
        skip.ics.mMaxSfb = 42;
        skip.ics.mWindow = 1 | (1 << 4);
        skip.ics.mGroupLengths = 1;
        AACSectionData sections;
        sections.mSectionCounts[0] = 2;
        sections.mSections[0] = static_cast<uint16_t>(5 | (20 << 8));
        sections.mSections[1] = static_cast<uint16_t>(6 | (22 << 8));
        skip.scaleFactors.Read(r, 105, skip.ics, sections);
        EXPECT_EQ(r.ReadBits(1), 0u); // pulse
        EXPECT_EQ(r.ReadBits(1), 1u); // tns present
        EXPECT_EQ(r.ReadBits(2), 3u);
        EXPECT_EQ(r.ReadBits(1), k.resolution == 4 ? 1u : 0u);
        EXPECT_EQ(r.ReadBits(6), 12u);
        EXPECT_EQ(r.ReadBits(5), 12u);
        EXPECT_EQ(r.ReadBits(1), 1u);
        EXPECT_EQ(r.ReadBits(1), k.compressed ? 1u : 0u);
    }
}

TEST(AACSyntaxWriters, ChannelPairMsMaskAndIntensityReadBack)
{
    // ms_mask_present 0 (no band), 1 (some bands, one bit each) and 2 (all
    // bands, no bits), long and short; intensity bands in the second
    // channel.
    struct Case {
        bool eightShort;
        int midSide; // 0 none, 1 some, 2 all
    } cases[] = {{false, 0}, {false, 1}, {false, 2}, {true, 0}, {true, 1}, {true, 2}};
    std::mt19937 rng(5);
    const AACBandTable& t = BandTable(kRate);
    std::vector<uint8_t> stream;
    for (const Case& k : cases) {
        ChannelPtr first = k.eightShort ? ShortChannel(t, {2, 2, 4}, 12, 40) : LongChannel(t, 45, 40);
        ChannelPtr second = k.eightShort ? ShortChannel(t, {2, 2, 4}, 12, 35) : LongChannel(t, 45, 35);
        if (k.eightShort) {
            SetSections(*first, {{{11, 12}}, {{4, 12}}, {{2, 6}, {0, 6}}});
            SetSections(*second, {{{10, 8}, {15, 4}}, {{6, 6}, {14, 6}}, {{1, 12}}});
        } else {
            SetSections(*first, {{{11, 30}, {7, 15}}});
            SetSections(*second, {{{9, 30}, {15, 8}, {14, 7}}});
        }
        FillRandom(*first, rng);
        FillRandom(*second, rng);
        for (unsigned g = 0; g < first->groupCount; ++g)
            for (unsigned b = 0; b < first->maxSfb; ++b) {
                const bool ms = k.midSide == 2 || (k.midSide == 1 && (b * 7 + g) % 3 == 0);
                first->bandFlags[g * first->bandsPerGroup + b] = ms ? kBandFlagMidSide : 0;
            }
        const std::vector<uint8_t> frame = AdtsFrame(kRate, 2, [&](BitBuffer* b, unsigned) {
            ASSERT_EQ(WriteCpe(3, first.get(), second.get(), true, 2, false, b), nullptr);
        });
        FrameReader fr(frame);
        WordBitReader& r = fr.reader;
        ASSERT_EQ(r.ReadBits(3), 1u);
        EXPECT_EQ(r.ReadBits(4), 3u);
        ASSERT_EQ(r.ReadBits(1), 1u);
        ReadBack a, b;
        PrepareIcs(a.ics, t);
        ASSERT_EQ(a.ics.Read(r), 0);
        AACMsMask mask;
        ASSERT_EQ(mask.Read(r, a.ics), 0);
        EXPECT_EQ(mask.mPresent, k.midSide);
        for (unsigned g = 0; g < first->groupCount; ++g)
            for (unsigned band = 0; band < first->maxSfb; ++band)
                EXPECT_EQ(MaskBit(mask, a.ics, g, band),
                          (first->bandFlags[g * first->bandsPerGroup + band] & kBandFlagMidSide) != 0);
        b.ics = a.ics;
        ASSERT_EQ(ReadChannel(r, a, true, true, t), 0);
        ASSERT_EQ(ReadChannel(r, b, true, false, t), 0);
        ExpectSameChannel(*first, a, t);
        ExpectSameChannel(*second, b, t);
        EXPECT_EQ(r.ReadBits(3), 7u);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(FfmpegRejects(stream), "");
}

TEST(AACSyntaxWriters, ChannelPairWithoutCommonWindow)
{
    std::mt19937 rng(6);
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr first = LongChannel(t, 20, 10, 3);
    ChannelPtr second = ShortChannel(t, {1, 1, 1, 1, 1, 1, 1, 1}, 9, 12);
    SetSections(*first, {{{3, 20}}});
    std::vector<std::vector<std::pair<int, int>>> shortSections(8, {{2, 9}});
    SetSections(*second, shortSections);
    FillRandom(*first, rng);
    FillRandom(*second, rng);
    const std::vector<uint8_t> frame = AdtsFrame(kRate, 2, [&](BitBuffer* b, unsigned) {
        ASSERT_EQ(WriteCpe(0, first.get(), second.get(), false, 2, false, b), nullptr);
    });
    FrameReader fr(frame);
    WordBitReader& r = fr.reader;
    ASSERT_EQ(r.ReadBits(3 + 4 + 1), 1u << 5);
    ReadBack a, b;
    ASSERT_EQ(ReadChannel(r, a, false, true, t), 0);
    ASSERT_EQ(ReadChannel(r, b, false, false, t), 0);
    ExpectSameChannel(*first, a, t);
    ExpectSameChannel(*second, b, t);
    EXPECT_EQ(FfmpegRejects(frame), "");
}

TEST(AACSyntaxWriters, FiveOneFrameWithLfeDecodes)
{
    // Channel configuration 6: SCE, CPE, CPE, LFE; silent channels have
    // max_sfb 0.
    std::mt19937 rng(7);
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr centre = LongChannel(t, 49, 20);
    SetSections(*centre, {{{1, 10}, {3, 10}, {5, 10}, {7, 10}, {9, 9}}});
    ChannelPtr silent = LongChannel(t, 0, 0);
    ChannelPtr lfe = LongChannel(t, 6, 25);
    SetSections(*lfe, {{{11, 6}}});
    FillRandom(*centre, rng);
    FillRandom(*lfe, rng);
    std::vector<uint8_t> stream;
    for (int n = 0; n < 3; ++n) {
        const std::vector<uint8_t> frame = AdtsFrame(kRate, 6, [&](BitBuffer* b, unsigned) {
            ASSERT_EQ(WriteSce(0, centre.get(), 2, false, b), nullptr);
            ASSERT_EQ(WriteCpe(0, silent.get(), silent.get(), false, 2, false, b), nullptr);
            ASSERT_EQ(WriteCpe(1, centre.get(), silent.get(), false, 2, false, b), nullptr);
            ASSERT_EQ(WriteLfe(0, lfe.get(), 2, b), nullptr);
        });
        stream.insert(stream.end(), frame.begin(), frame.end());
        if (n == 0) {
            FrameReader fr(frame);
            WordBitReader& r = fr.reader;
            ReadBack rb[6];
            ASSERT_EQ(r.ReadBits(7), 0u);
            ASSERT_EQ(ReadChannel(r, rb[0], false, true, t), 0);
            for (uint32_t tag : {0u, 1u}) {
                ASSERT_EQ(r.ReadBits(8), (1u << 5) | (tag << 1));
                ASSERT_EQ(ReadChannel(r, rb[1 + 2 * tag], false, true, t), 0);
                ASSERT_EQ(ReadChannel(r, rb[2 + 2 * tag], false, false, t), 0);
            }
            ASSERT_EQ(r.ReadBits(7), 3u << 4);
            ASSERT_EQ(ReadChannel(r, rb[5], false, true, t), 0);
            EXPECT_EQ(r.ReadBits(3), 7u);
            ExpectSameChannel(*centre, rb[0], t);
            ExpectSameChannel(*silent, rb[1], t);
            ExpectSameChannel(*centre, rb[3], t);
            ExpectSameChannel(*lfe, rb[5], t);
        }
    }
    EXPECT_EQ(FfmpegRejects(stream), "");
}

TEST(AACSyntaxWriters, ProgramConfigWithCommentInFrameAndAdif)
{
    std::mt19937 rng(8);
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr left = CodedLongChannel(t, 30, 15, {{9, 30}}, rng);
    ProgramConfig pce{};
    pce.elementInstanceTag = 2;
    pce.objectType = 1;
    pce.sfIndex = SfIndex(kRate);
    pce.comment = "Tonivex test";
    const ProgramElement elements[] = {{kElementProgramConfig, 0}, {kElementChannelPair, 0}};
    int32_t pceBits = 0;
    std::vector<uint8_t> stream;
    for (int n = 0; n < 2; ++n) {
        const std::vector<uint8_t> frame = AdtsFrame(kRate, 0, [&](BitBuffer* b, unsigned) {
            ASSERT_EQ(WritePceElement(&pce, 2, elements, 2, b, &pceBits), nullptr);
            ASSERT_EQ(WriteCpe(0, left.get(), left.get(), false, 2, false, b), nullptr);
        });
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(pce.frontCount, 1u);
    EXPECT_EQ(pce.front[0].flag, 1);
    // ID and PCE body from the 56-bit header: 3 + 4+2+4 + 4*4+2+3+3 + 5 =
    // 42 bits, aligned to the byte (64 in the frame), then 8 + 8 x 12.
    // ID 5 (3 bits) and a body of 39 bits after the 56-bit header reach bit
    // 98: 6 alignment bits, the comment length and 12 comment bytes.
    EXPECT_EQ(pceBits, 3 + 39 + 6 + 8 + 96);
    {
        const std::vector<uint8_t> frame(stream.begin(), stream.begin() + stream.size() / 2);
        FrameReader fr(frame);
        ASSERT_EQ(fr.reader.ReadBits(3), 5u);
        // The independent PCE parser of the MP4 descriptors reads the body.
        BitStreamReader br(frame.data() + 7, static_cast<UInt32>(frame.size() - 7));
        br.ReadBits(3);
        MP4ProgramConfig parsed{};
        ParseProgramConfigElement(br, parsed);
        EXPECT_EQ(parsed.elementInstanceTag, 2u);
        EXPECT_EQ(parsed.front.count, 1u);
        EXPECT_EQ(parsed.front.isPair[0], 1u);
        EXPECT_EQ(parsed.commentLength, 12u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.comment), parsed.commentLength), "Tonivex test");
    }
    EXPECT_EQ(FfmpegRejects(stream), "");

    // ADIF: constant rate (buffer fullness present) and variable rate.
    for (int32_t bitRate : {128000, 0}) {
        BufferPtr b = MakeBuffer();
        ProgramConfig programs[2] = {pce, pce};
        programs[1].elementInstanceTag = 9;
        programs[1].comment = nullptr;
        ASSERT_EQ(WriteAdifHeader(b.get(), bitRate, 2, programs), nullptr);
        WriteBits(b.get(), 0, (8 - GetBitsHeld(b.get()) % 8) % 8);
        const std::vector<uint8_t> bytes = Drain(b.get());
        BitStreamReader br(bytes.data(), static_cast<UInt32>(bytes.size()));
        EXPECT_EQ(br.ReadBits(32), 0x41444946u);
        EXPECT_EQ(br.ReadBits(3), 0u);
        EXPECT_EQ(br.ReadBits(1), bitRate <= 0 ? 1u : 0u);
        EXPECT_EQ(br.ReadBits(23), static_cast<UInt32>(bitRate));
        EXPECT_EQ(br.ReadBits(4), 1u);
        for (uint32_t tag : {2u, 9u}) {
            if (bitRate > 0) {
                EXPECT_EQ(br.ReadBits(20), 0u);
            }
            MP4ProgramConfig parsed{};
            ParseProgramConfigElement(br, parsed);
            EXPECT_EQ(parsed.elementInstanceTag, tag);
            EXPECT_EQ(parsed.front.count, 1u);
            EXPECT_EQ(parsed.commentLength, tag == 2 ? 12u : 0u);
        }
    }
    BufferPtr b = MakeBuffer();
    EXPECT_EQ(MessageOf(WriteAdifHeader(b.get(), 1, 0, &pce)), "wrong number of program configurations");
}

TEST(AACSyntaxWriters, ProgramConfigPlacesElementsByChannelCount)
{
    struct Case {
        uint32_t channels;
        std::vector<uint32_t> types;
        uint32_t front, side, back, lfe;
    } cases[] = {
        {4, {kElementProgramConfig, kElementChannelPair, kElementChannelPair}, 2, 0, 0, 0},
        {4, {kElementProgramConfig, kElementSingleChannel, kElementChannelPair, kElementSingleChannel}, 2, 0, 1, 0},
        {6, {kElementSingleChannel, kElementChannelPair, kElementChannelPair, kElementLfe}, 2, 0, 1, 1},
        {7,
         {kElementProgramConfig, kElementSingleChannel, kElementChannelPair, kElementChannelPair,
          kElementSingleChannel, kElementLfe},
         2, 0, 2, 1},
        {7, {kElementProgramConfig, kElementSingleChannel, kElementChannelPair, kElementChannelPair, kElementChannelPair},
         2, 0, 2, 0},
        {8,
         {kElementProgramConfig, kElementSingleChannel, kElementChannelPair, kElementChannelPair, kElementChannelPair,
          kElementLfe},
         2, 1, 1, 1},
    };
    for (const Case& k : cases) {
        std::vector<ProgramElement> elements;
        for (size_t i = 0; i < k.types.size(); ++i)
            elements.push_back({k.types[i], static_cast<uint32_t>(i)});
        ProgramConfig d{};
        ASSERT_EQ(BuildProgramConfig(&d, k.channels, elements.data(), static_cast<uint32_t>(elements.size())),
                  nullptr);
        EXPECT_EQ(d.frontCount, k.front) << k.channels;
        EXPECT_EQ(d.sideCount, k.side) << k.channels;
        EXPECT_EQ(d.backCount, k.back) << k.channels;
        EXPECT_EQ(d.lfeCount, k.lfe) << k.channels;
    }
    // The second pair of seven channels goes to the back, of eight to the
    // side.
    ProgramConfig d{};
    const ProgramElement seven[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 0}};
    ASSERT_EQ(BuildProgramConfig(&d, 7, seven, 5), nullptr);
    EXPECT_EQ(d.back[0].tag, 1);
    EXPECT_EQ(d.back[0].flag, 1);
    const ProgramElement eight[] = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {3, 0}};
    ASSERT_EQ(BuildProgramConfig(&d, 8, eight, 5), nullptr);
    EXPECT_EQ(d.side[0].tag, 1);
    EXPECT_EQ(d.back[0].tag, 2);

    // An unknown element type has no place; the PCE writer traces the error
    // and writes nothing.
    const ProgramElement bad[] = {{0, 0}, {7, 0}};
    EXPECT_EQ(MessageOf(BuildProgramConfig(&d, 2, bad, 2)), "wrong syntactic element for this configuration");
    BufferPtr b = MakeBuffer();
    int32_t bits = -1;
    ErrorPtr e(WritePceElement(&d, 2, bad, 2, b.get(), &bits));
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->next, nullptr);
    EXPECT_STREQ(e->next->file, "prconfig");
    EXPECT_EQ(e->next->message, nullptr);
    EXPECT_EQ(GetBitsHeld(b.get()), 0);
    EXPECT_EQ(bits, -1);
}

TEST(AACSyntaxWriters, FillElementsByBitCount)
{
    // The payload bytes of each fill element written; a count of 15 or more
    // is sent as 15 with an escape count, and the element then carries
    // escape count + 14 bytes.
    struct Element {
        uint32_t bytes;
        bool escaped;
    };
    struct Case {
        int32_t bits;
        int32_t left;
        std::vector<Element> elements;
    } cases[] = {
        {0, 0, {}},
        {6, 6, {}},
        {7, 0, {{0, false}}},
        {13, 6, {{0, false}}},
        {14, 0, {{0, false}, {0, false}}},
        {7 + 8 * 14, 0, {{14, false}}},
        {7 + 8 * 15, 0, {{14, true}}}, // the escape takes the 15th byte
        {7 + 8 + 8 * 19, 0, {{19, true}}},
        {7 + 8 + 8 * 269, 0, {{269, true}}},
        {7 + 8 + 8 * 300, 1, {{269, true}, {29, true}}}, // the escape count stops at 255
    };
    for (const Case& k : cases) {
        BufferPtr b = MakeBuffer();
        EXPECT_EQ(WriteFillElements(b.get(), nullptr, k.bits), k.left) << k.bits;
        EXPECT_EQ(GetBitsHeld(b.get()), k.bits - k.left) << k.bits;
        for (const Element& e : k.elements) {
            const uint32_t bytes = e.bytes;
            EXPECT_EQ(ReadBits(b.get(), 3), 6u) << k.bits;
            if (!e.escaped) {
                EXPECT_EQ(ReadBits(b.get(), 4), bytes) << k.bits;
            } else {
                EXPECT_EQ(ReadBits(b.get(), 4), 15u) << k.bits;
                EXPECT_EQ(ReadBits(b.get(), 8), bytes - 14) << k.bits;
            }
            for (uint32_t i = 0; i < bytes; ++i)
                ASSERT_EQ(ReadBits(b.get(), 8), 0u) << k.bits;
        }
        EXPECT_EQ(GetBitsHeld(b.get()), 0) << k.bits;
    }
}

TEST(AACSyntaxWriters, FillElementsCarryFillDataAndDecode)
{
    std::mt19937 rng(9);
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr c = CodedLongChannel(t, 20, 30, {{2, 20}}, rng);
    std::vector<uint8_t> stream;
    for (int32_t fillBits : {6, 7, 100, 8 * 40 + 7, 3000}) {
        BufferPtr payload = MakeBuffer(2000);
        int32_t payloadBits = 0;
        WriteFillData(payload.get(), 10, &payloadBits);
        EXPECT_EQ(payloadBits, 80);
        int32_t left = -1;
        const std::vector<uint8_t> frame = AdtsFrame(kRate, 1, [&](BitBuffer* b, unsigned) {
            ASSERT_EQ(WriteSce(0, c.get(), 2, false, b), nullptr);
            left = WriteFillElements(b, fillBits >= 7 + 8 * 10 ? payload.get() : nullptr, fillBits);
        });
        EXPECT_LT(left, 7);
        // The first fill element of 100 or more bits holds the payload.
        FrameReader fr(frame);
        WordBitReader& r = fr.reader;
        r.ReadBits(7);
        ReadBack rb;
        ASSERT_EQ(ReadChannel(r, rb, false, true, t), 0);
        if (fillBits >= 7) {
            ASSERT_EQ(r.ReadBits(3), 6u);
            const uint32_t count = r.ReadBits(4);
            if (count == 15)
                r.ReadBits(8);
            if (fillBits >= 7 + 8 * 10) {
                EXPECT_EQ(r.ReadBits(8), 0x10u);
                for (int i = 1; i < 10; ++i)
                    EXPECT_EQ(r.ReadBits(8), 0xA5u);
            }
        }
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(FfmpegRejects(stream), "");

    int32_t bits = -1;
    BufferPtr b = MakeBuffer();
    WriteFillData(b.get(), 0, &bits);
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(GetBitsHeld(b.get()), 0);
    WriteFillData(b.get(), 1, &bits);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(ReadBits(b.get(), 8), 0x10u);
}

TEST(AACSyntaxWriters, AlignmentBits)
{
    for (int32_t bits = -2; bits < 10; ++bits) {
        BufferPtr b = MakeBuffer();
        WriteBits(b.get(), 1, 1);
        int32_t align = -100;
        ErrorRecord* e = WriteAlignmentBits(bits + 5, 5, b.get(), &align);
        EXPECT_EQ(align, bits);
        if (bits >= 8) {
            EXPECT_EQ(MessageOf(e), "alignment bits >= 8");
            EXPECT_EQ(GetBitsHeld(b.get()), 1);
        } else {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(GetBitsHeld(b.get()), 1 + (bits > 0 ? bits : 0));
        }
    }
}

TEST(AACSyntaxWriters, AdtsHeaderFields)
{
    // A 371-byte frame of one block.
    {
        BufferPtr b = MakeBuffer();
        ASSERT_EQ(WriteAdtsHeader(b.get(), 371, 1, 0x123, 1, 2, 4, false, 0, 1, 1, 0, 0, nullptr), nullptr);
        EXPECT_EQ(GetBitsHeld(b.get()), 56);
        const std::vector<uint8_t> bytes = Drain(b.get());
        ADTSHeader h{};
        ASSERT_EQ(ParseADTSHeader(h, bytes.data(), 7), 0);
        EXPECT_EQ(h.FrameLength(), 371u);
        EXPECT_EQ(h.RawBlocks(), 0u);
        EXPECT_EQ(h.ProtectionAbsent(), 1u);
        EXPECT_EQ(h.ID(), 1u);
        EXPECT_EQ(h.Layer(), 0u);
        EXPECT_EQ(h.Profile(), 1u);
        EXPECT_EQ(h.SampleRateIndex(), 4u);
        EXPECT_EQ(h.ChannelConfig(), 2u);
        EXPECT_EQ(h.BufferFullness(), 0x123u);
        EXPECT_EQ(bytes[2] & 2, 2); // private bit
        EXPECT_EQ(bytes[3] >> 4 & 3, 2); // original_copy 1, home 0
    }
    // With protection the CRC follows; copyright bits come from their
    // source, one per frame.
    {
        BufferPtr copyright = MakeBuffer(64);
        WriteBits(copyright.get(), 0x2, 2);
        BufferPtr b = MakeBuffer();
        ASSERT_EQ(WriteAdtsHeader(b.get(), 100, 4, 0x7FF, 1, 1, 3, true, 0xBEEF, 0, 0, 1, 1, copyright.get()), nullptr);
        ASSERT_EQ(WriteAdtsHeader(b.get(), 100, 2, 0x7FF, 1, 1, 3, true, 0xBEEF, 0, 0, 1, 0, copyright.get()), nullptr);
        EXPECT_EQ(GetBitsHeld(b.get()), 2 * 72);
        const std::vector<uint8_t> bytes = Drain(b.get());
        ADTSHeader h{};
        ASSERT_EQ(ParseADTSHeader(h, bytes.data(), 9), 0);
        EXPECT_EQ(h.ProtectionAbsent(), 0u);
        EXPECT_EQ(h.RawBlocks(), 3u);
        EXPECT_EQ(h.crc, 0xBEEF);
        EXPECT_EQ(bytes[3] >> 2 & 7, 7);     // home 1, copyright bit 1, start 1
        EXPECT_EQ(bytes[9 + 3] >> 2 & 7, 4); // second frame: home 1, bit 0, start 0
        ASSERT_EQ(ParseADTSHeader(h, bytes.data() + 9, 9), 0);
        EXPECT_EQ(h.RawBlocks(), 1u);
    }
    for (uint32_t blocks : {0u, 5u}) {
        BufferPtr b = MakeBuffer();
        EXPECT_EQ(MessageOf(WriteAdtsHeader(b.get(), 100, blocks, 0, 1, 1, 4, false, 0, 0, 0, 0, 0, nullptr)),
                  "wrong number of blocks in frame");
        EXPECT_EQ(GetBitsHeld(b.get()), 0);
    }
}

TEST(AACSyntaxWriters, OneToFourBlocksPerFrame)
{
    std::mt19937 rng(10);
    const AACBandTable& t = BandTable(kRate);
    for (uint32_t blocks = 1; blocks <= 4; ++blocks) {
        std::vector<ChannelPtr> channels;
        for (uint32_t i = 0; i < blocks; ++i) {
            channels.push_back(LongChannel(t, 10 + 5 * i, static_cast<int>(10 * i)));
            SetSections(*channels.back(), {{{static_cast<int>(1 + 2 * i), static_cast<int>(10 + 5 * i)}}});
            FillRandom(*channels.back(), rng);
        }
        const std::vector<uint8_t> frame = AdtsFrame(
            kRate, 1, [&](BitBuffer* b, unsigned i) { ASSERT_EQ(WriteSce(i, channels[i].get(), 2, false, b), nullptr); },
            blocks);
        ADTSHeader h{};
        ASSERT_EQ(ParseADTSHeader(h, frame.data(), 7), 0);
        EXPECT_EQ(h.FrameLength(), frame.size());
        EXPECT_EQ(h.RawBlocks(), blocks - 1);
        FrameReader fr(frame);
        WordBitReader& r = fr.reader;
        for (uint32_t i = 0; i < blocks; ++i) {
            ASSERT_EQ(r.ReadBits(3), 0u);
            EXPECT_EQ(r.ReadBits(4), i);
            ReadBack rb;
            ASSERT_EQ(ReadChannel(r, rb, false, true, t), 0);
            ExpectSameChannel(*channels[i], rb, t);
            EXPECT_EQ(r.ReadBits(3), 7u);
            // Byte alignment closes each block.
            const int pad = static_cast<int>((8 - r.BitPosition() % 8) % 8);
            EXPECT_EQ(r.ReadBits(pad), 0u);
        }
        EXPECT_EQ(FfmpegRejects(frame), "") << blocks;
    }
}

TEST(AACSyntaxWriters, RandomFramesReadBackAndDecode)
{
    // Mono and stereo streams of random coded frames: windows of every kind,
    // random sections, values, scale factors, M/S masks and intensity.
    std::mt19937 rng(12);
    const AACBandTable& t = BandTable(kRate);
    auto randomChannel = [&](bool eightShort, bool intensity, const ChannelBitstreamView* like) {
        ChannelPtr c;
        if (eightShort) {
            std::vector<int> groups;
            if (like != nullptr) {
                groups.assign(like->groupLengths, like->groupLengths + like->groupCount);
            } else {
                for (int left = 8; left > 0;) {
                    const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(left));
                    groups.push_back(n);
                    left -= n;
                }
            }
            c = ShortChannel(t, groups, like ? like->maxSfb : rng() % 15, 0);
        } else {
            const uint32_t sequence = like ? like->windowSequence : (rng() % 4 == 0 ? 1 + (rng() % 2) * 2 : 0);
            c = LongChannel(t, like ? like->maxSfb : rng() % 50, 0, sequence);
        }
        c->globalGain = static_cast<int>(rng() % 60);
        c->windowShape = like ? like->windowShape : rng() % 2;
        std::vector<std::vector<std::pair<int, int>>> groups(c->groupCount);
        for (auto& runs : groups)
            for (unsigned covered = 0; covered < c->maxSfb;) {
                const int n = 1 + static_cast<int>(rng() % std::min(50u, c->maxSfb - covered));
                int cb = static_cast<int>(rng() % 12);
                if (intensity && rng() % 4 == 0)
                    cb = 14 + static_cast<int>(rng() % 2);
                runs.push_back({cb, n});
                covered += static_cast<unsigned>(n);
            }
        if (c->maxSfb == 0)
            groups.clear();
        SetSections(*c, groups);
        FillRandom(*c, rng);
        return c;
    };
    for (uint32_t channelCount : {1u, 2u}) {
        std::vector<uint8_t> stream;
        for (int n = 0; n < 24; ++n) {
            const bool eightShort = rng() % 3 == 0;
            ChannelPtr first = randomChannel(eightShort, false, nullptr);
            const bool common = channelCount == 2 && rng() % 2 == 0;
            ChannelPtr second = channelCount == 2 ? randomChannel(common ? eightShort : rng() % 3 == 0, true,
                                                                  common ? first.get() : nullptr)
                                                  : nullptr;
            if (common)
                for (unsigned i = 0; i < kMaxCodedBands; ++i)
                    first->bandFlags[i] = rng() % 2 ? kBandFlagMidSide : 0;
            const std::vector<uint8_t> frame = AdtsFrame(kRate, channelCount, [&](BitBuffer* b, unsigned) {
                if (channelCount == 1)
                    ASSERT_EQ(WriteSce(0, first.get(), 2, false, b), nullptr);
                else
                    ASSERT_EQ(WriteCpe(0, first.get(), second.get(), common, 2, false, b), nullptr);
            });
            FrameReader fr(frame);
            WordBitReader& r = fr.reader;
            ReadBack a, b;
            if (channelCount == 1) {
                ASSERT_EQ(r.ReadBits(7), 0u);
                ASSERT_EQ(ReadChannel(r, a, false, true, t), 0);
                ExpectSameChannel(*first, a, t);
            } else {
                ASSERT_EQ(r.ReadBits(7), 1u << 4);
                ASSERT_EQ(r.ReadBits(1), common ? 1u : 0u);
                if (common) {
                    PrepareIcs(a.ics, t);
                    ASSERT_EQ(a.ics.Read(r), 0);
                    AACMsMask mask;
                    ASSERT_EQ(mask.Read(r, a.ics), 0);
                    b.ics = a.ics;
                }
                ASSERT_EQ(ReadChannel(r, a, common, true, t), 0);
                ASSERT_EQ(ReadChannel(r, b, common, false, t), 0);
                ExpectSameChannel(*first, a, t);
                ExpectSameChannel(*second, b, t);
            }
            ASSERT_EQ(r.ReadBits(3), 7u) << "frame " << n;
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(FfmpegRejects(stream), "") << channelCount;
    }
}

TEST(AACSyntaxWriters, UnwritableChannelsAreRefusedAndWriteNothing)
{
    std::mt19937 rng(13);
    const AACBandTable& t = BandTable(kRate);
    struct Case {
        const char* what;
        std::function<void(ChannelBitstreamView&)> spoil;
    } cases[] = {
        {"value beyond codebook 5", [](ChannelBitstreamView& c) { c.spectrum[c.bandStart[0]] = 5; }},
        {"value beyond 8191", [](ChannelBitstreamView& c) { c.spectrum[c.bandStart[12]] = 8192; }},
        {"scale factor step of 61",
         [](ChannelBitstreamView& c) { c.scaleFactorOffsets[3] = static_cast<int16_t>(c.scaleFactorOffsets[2] + 61); }},
        {"first scale factor 61 from the gain", [](ChannelBitstreamView& c) { c.scaleFactorOffsets[0] = -61; }},
        {"sections short of max_sfb", [](ChannelBitstreamView& c) { c.sections.sections[1].bandCount -= 1; }},
        {"sections past max_sfb", [](ChannelBitstreamView& c) { c.sections.sections[1].bandCount += 1; }},
        {"reserved codebook", [](ChannelBitstreamView& c) { c.sections.sections[0].codebook = 12; }},
        {"codebook 16", [](ChannelBitstreamView& c) { c.sections.sections[0].codebook = 16; }},
        {"section count beyond the record", [](ChannelBitstreamView& c) { c.sections.sectionCount = 121; }},
        {"max_sfb beyond the bands", [](ChannelBitstreamView& c) { c.maxSfb = c.sections.maxSfb = 50; }},
        {"band past the spectrum", [](ChannelBitstreamView& c) { c.bandWidth[11] = 1100; }},
        {"global gain out of range", [](ChannelBitstreamView& c) { c.globalGain = 156; }},
        {"TNS order beyond the record",
         [](ChannelBitstreamView& c) {
             c.tns.active = 1;
             c.tns.windowCount = 1;
             c.tns.windows[0].filterCount = 1;
             c.tns.windows[0].coefResolution = 4;
             c.tns.windows[0].filters[0].order = 21;
         }},
        {"four TNS filters",
         [](ChannelBitstreamView& c) {
             c.tns.active = 1;
             c.tns.windowCount = 1;
             c.tns.windows[0].filterCount = 4;
             c.tns.windows[0].coefResolution = 4;
         }},
        {"two groups in a long window", [](ChannelBitstreamView& c) { c.groupCount = c.sections.groupCount = 2; }},
    };
    for (const Case& k : cases) {
        ChannelPtr c = CodedLongChannel(t, 20, 10, {{5, 10}, {11, 10}}, rng);
        ASSERT_TRUE(IsWritableChannel(*c));
        ChannelPtr good = LongChannel(t, 20, 10);
        *good = *c;
        k.spoil(*c);
        EXPECT_FALSE(IsWritableChannel(*c)) << k.what;
        BufferPtr b = MakeBuffer();
        EXPECT_EQ(MessageOf(WriteSce(0, c.get(), 2, false, b.get())), "invalid coded channel data") << k.what;
        EXPECT_EQ(MessageOf(WriteCpe(0, good.get(), c.get(), false, 2, false, b.get())), "invalid coded channel data");
        EXPECT_EQ(MessageOf(WriteLfe(0, c.get(), 2, b.get())), "invalid coded channel data");
        EXPECT_EQ(MessageOf(WriteIcs(false, c.get(), 2, false, b.get())), "invalid coded channel data");
        EXPECT_EQ(GetBitsHeld(b.get()), 0) << k.what;
    }
    // A common window needs the same window data in both channels.
    {
        ChannelPtr a = CodedLongChannel(t, 20, 10, {{5, 20}}, rng);
        ChannelPtr b = CodedLongChannel(t, 21, 10, {{5, 21}}, rng);
        BufferPtr buffer = MakeBuffer();
        EXPECT_EQ(MessageOf(WriteCpe(0, a.get(), b.get(), true, 2, false, buffer.get())), "invalid coded channel data");
        b = CodedLongChannel(t, 20, 10, {{5, 20}}, rng);
        b->windowShape = 1;
        EXPECT_EQ(MessageOf(WriteCpe(0, a.get(), b.get(), true, 2, false, buffer.get())), "invalid coded channel data");
        EXPECT_EQ(GetBitsHeld(buffer.get()), 0);
        EXPECT_EQ(WriteCpe(0, a.get(), b.get(), false, 2, false, buffer.get()), nullptr);
    }
    // Short windows whose group lengths do not add up to eight.
    ChannelPtr s = ShortChannel(t, {3, 4}, 4, 0);
    SetSections(*s, {{{1, 4}}, {{1, 4}}});
    EXPECT_FALSE(IsWritableChannel(*s));
}

TEST(AACSyntaxWriters, LowDelaySyntaxesLeaveOutTheirFields)
{
    // Object type 23 writes no ID, 39 neither ID, tag nor common_window, and
    // max_sfb in 6 bits in place of ics_info; both drop the fields their
    // syntax has no place for.
    const AACBandTable& t = BandTable(kRate);
    ChannelPtr c = LongChannel(t, 3, 0);
    SetSections(*c, {{{0, 3}}});
    struct Case {
        uint32_t objectType;
        bool ldVariant;
        std::vector<std::pair<uint32_t, int>> fields;
    } cases[] = {
        {2, false, {{0, 3}, {4, 4}, {100, 8}, {0, 1}, {0, 2}, {0, 1}, {3, 6}, {0, 1}, {0, 4}, {3, 5}, {0, 3}}},
        {23, false, {{4, 4}, {100, 8}, {0, 1}, {0, 2}, {0, 1}, {3, 6}, {0, 1}, {0, 4}, {3, 5}, {0, 3}}},
        {23, true, {{4, 4}, {100, 8}, {0, 1}, {0, 2}, {0, 1}, {3, 6}, {0, 1}, {0, 4}, {3, 5}, {0, 3}}},
        {39, false, {{100, 8}, {3, 6}, {0, 4}, {3, 5}, {0, 1}}},
    };
    for (const Case& k : cases) {
        BufferPtr b = MakeBuffer();
        ASSERT_EQ(WriteSce(4, c.get(), k.objectType, k.ldVariant, b.get()), nullptr);
        int total = 0;
        for (const auto& f : k.fields) {
            EXPECT_EQ(ReadBits(b.get(), f.second), f.first) << k.objectType << " at bit " << total;
            total += f.second;
        }
        EXPECT_EQ(GetBitsHeld(b.get()), 0) << k.objectType;
    }
}

} // namespace
