// Metadata texts and codings, and the MPEG encoder headers of files made by
// an independent encoder.
#include "AudioFileTestSupport.h"
#include "ToolSupport.h"

#include <OvServices/AudioFile/FileMetadata.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace tvxtest;

namespace {

// Owns a mutable dictionary for one scope. The type callbacks retain what is stored, so values may
// be released or go out of scope first. Only `d` is handed to functions; copying the struct would
// release the same dictionary twice.
struct Dict {
    PlMutableDictionaryRef d = PlDictionaryCreateMutable(kPlAllocatorDefault, 0, &kPlTypeDictionaryKeyCallBacks,
                                                         &kPlTypeDictionaryValueCallBacks);
    ~Dict() { PlRelease(d); }
};

std::string Text(PlTypeRef value)
{
    if (value == nullptr || PlGetTypeID(value) != PlStringGetTypeID())
        return "<none>";
    char buf[512];
    PlStringGetCString(static_cast<PlStringRef>(value), buf, sizeof(buf), kPlStringEncodingUTF8);
    return buf;
}

// Gives NAN for a null dictionary, a missing key or a value that is no number. NAN equals nothing,
// so each of these fails the check that uses it. Taking null allows the result of Sub to be passed
// on directly.
float Number(PlDictionaryRef d, const char* key)
{
    const void* v = d ? PlDictionaryGetValue(d, __PlStringMakeConstantString(key)) : nullptr;
    float f = NAN;
    if (v != nullptr && PlGetTypeID(v) == PlNumberGetTypeID())
        PlNumberGetValue(static_cast<PlNumberRef>(v), kPlNumberFloat32Type, &f);
    return f;
}

// Returns a borrowed reference that lives as long as its parent, or null when the key is missing
// or holds another type. Unlike Number it expects a dictionary that is not null.
PlDictionaryRef Sub(PlDictionaryRef d, const char* key)
{
    const void* v = PlDictionaryGetValue(d, __PlStringMakeConstantString(key));
    return v != nullptr && PlGetTypeID(v) == PlDictionaryGetTypeID() ? static_cast<PlDictionaryRef>(v) : nullptr;
}

} // namespace

TEST(FileMetadata, GaplessText)
{
    const std::string full = " 00000000 00000840 000001C0 0000000000A2C5A0 00000000 00000000";
    AudioFilePacketTableInfo info{};
    // The parser starts after the first field, so 9 characters are skipped, a space and 8 digits.
    // What follows is priming 0x840 = 2112, remainder 0x1C0 = 448 and the valid frames 0xA2C5A0 =
    // 10667424.
    ASSERT_EQ(ParsePacketTableInfoText(full.c_str() + 9, full.size() - 9, info), 0);
    EXPECT_EQ(info.mPrimingFrames, 2112u);
    EXPECT_EQ(info.mRemainderFrames, 448u);
    EXPECT_EQ(info.mNumberValidFrames, 10667424);
    // The three fields take 9 + 9 + 17 = 35 characters with their leading spaces, so 34 is one too
    // few.
    EXPECT_EQ(ParsePacketTableInfoText(full.c_str() + 9, 34, info), -1);

    char field[9] = {};
    FormatHexField(field, 8, 0xA2C5A0);
    EXPECT_STREQ(field, "00A2C5A0");
    FormatHexField(field, 3, 0xABCD); // only the lowest digits fit
    EXPECT_EQ(std::string(field, 3), "BCD");
}

TEST(FileMetadata, NormalisationText)
{
    // Two channels written by the formatter read back as decimal texts.
    const uint32_t values[10] = {1, 2, 0xFFFFFFFF, 16, 255, 256, 4096, 65535, 7, 0};
    // Each word takes a space and 8 hex digits: 5 fields * 2 channels * 9 = 90 characters, and one
    // more for a terminator.
    char text[91] = {};
    FormatHexWordsText(values, 2, text);
    EXPECT_EQ(std::string(text, 18), " 00000001 00000002");
    Dict d;
    ASSERT_EQ(ParseNormText(text, 90, d.d), 0);
    // The values are grouped by field, then by channel: the first two words are one field for
    // channels 1 and 2. Each parsed text lists its channels in decimal with a space after each
    // number, and 0xFFFFFFFF stays unsigned.
    EXPECT_EQ(Text(PlDictionaryGetValue(d.d, PLSTR("tl ave perceived power coeff"))), "1 2 ");
    EXPECT_EQ(Text(PlDictionaryGetValue(d.d, PLSTR("tl max perceived power coeff"))), "4294967295 16 ");
    EXPECT_EQ(Text(PlDictionaryGetValue(d.d, PLSTR("tl peak amplitude msec"))), "7 0 ");
    uint32_t back[10] = {};
    ASSERT_EQ(TovelleInfoToNormValues(d.d, back, 2), 0);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 10), std::vector<uint32_t>(values, values + 10));
    // 2 channels * 5 fields * 4 bytes.
    EXPECT_EQ(TovelleNormDataSize(2), 40u);

    // Lengths that are not whole sets of five fields.
    std::string longText(45 * 3 + 9, ' ');
    // One channel needs 45 characters. 44 and 89 are one short of one and two sets, and 144 is
    // three sets with one word too many.
    for (size_t n : {size_t(89), size_t(44), longText.size()}) {
        Dict bad;
        EXPECT_EQ(ParseNormText(longText.c_str(), n, bad.d), -1) << n;
    }
    // A missing key, and numbers missing from a text, which count as 0.
    Dict partial;
    PlDictionarySetValue(partial.d, PLSTR("tl ave perceived power coeff"), PLSTR("5"));
    EXPECT_EQ(TovelleInfoToNormValues(partial.d, back, 2), kAudioFileUnspecifiedError);
    // Each text now holds a single number while two channels are requested, so the second channel
    // has to be filled in. back[1] held 2 until now, which shows that the 0 was written.
    for (const char* key : kNormalizationKeys)
        PlDictionarySetValue(partial.d, __PlStringMakeConstantString(key), PLSTR("5"));
    ASSERT_EQ(TovelleInfoToNormValues(partial.d, back, 2), 0);
    EXPECT_EQ(back[0], 5u);
    EXPECT_EQ(back[1], 0u);

    // Normalisation values kept in a loudness dictionary's "tovelle info".
    Dict loudness, copy;
    PlDictionarySetValue(loudness.d, PLSTR("tovelle info"), d.d);
    ASSERT_EQ(NormValuesFromLoudnessDictionary(loudness.d, back, 2), 0);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 10), std::vector<uint32_t>(values, values + 10));
    EXPECT_EQ(NormValuesFromLoudnessDictionary(copy.d, back, 2), kAudioFileUnspecifiedError);
    // The five entries are placed directly in the target and not under a nested key, which the
    // count of 5 confirms.
    CopyTovelleInfo(loudness.d, copy.d);
    EXPECT_EQ(PlDictionaryGetCount(copy.d), 5);
    EXPECT_EQ(Text(PlDictionaryGetValue(copy.d, PLSTR("tl peak amplitude msec"))), "7 0 ");
}

TEST(FileMetadata, LoudnessCodings)
{
    struct Range {
        float value;
        uint8_t byte;
        float decoded;
    } ranges[] = {{33, 130, 33}, {120.4f, 254, 120}, {130, 255, 121}, {-1, 0, 0}, {8.1f, 32, 8}, {70, 204, 70}};
    for (const Range& r : ranges) {
        EXPECT_EQ(EncodeLoudnessRangeByte(r.value), r.byte) << r.value;
        EXPECT_FLOAT_EQ(DecodeLoudnessRangeByte(r.byte), r.decoded) << r.value;
    }
    struct Level {
        float value;
        uint8_t byte;
    } levels[] = {{6, 0}, {7, 0}, {-24, 120}, {-57.75f, 255}, {-100, 255}, {-23.1f, 116}};
    // The byte counts quarter steps down from 6: -24 gives 30 * 4 = 120, and -23.1 gives 116.4,
    // stored as 116. Anything above 6 becomes 0, and anything below -57.75 becomes 255.
    for (const Level& l : levels)
        EXPECT_EQ(EncodeLoudnessByte(l.value), l.byte) << l.value;
    EXPECT_FLOAT_EQ(DecodeLoudnessByte(120), -24);

    bool present = true;
    // All ones means that there is no value, which is reported through the flag, so callers must
    // test it before using the result.
    DecodeLoudnessValue16(0xFFFF, present);
    EXPECT_FALSE(present);
    // Sign and magnitude in 1/256 steps: the top bit is the sign, and 0x0180 = 384 / 256 = 1.5.
    EXPECT_FLOAT_EQ(DecodeLoudnessValue16(0x8180, present), -1.5f);
    EXPECT_TRUE(present);
    // The lowest value stops at 0xFFFE, because 0xFFFF is the mark for an absent value. On the
    // positive side 0x7FFF is free to use.
    EXPECT_EQ(EncodeLoudnessValue16(-200, true), 0xFFFEu);
    EXPECT_EQ(EncodeLoudnessValue16(200, true), 0x7FFFu);
    EXPECT_EQ(EncodeLoudnessValue16(-1.5f, true), 0x8180u);
    // An absent value is encoded as 32 set bits, not 16, so the result must not be compared with
    // 0xFFFF.
    EXPECT_EQ(EncodeLoudnessValue16(3, false), 0xFFFFFFFFu);
}

TEST(FileMetadata, LoudnessText)
{
    // True peak -1.5, media kind 1, three pairs: range 0x82, unknown method
    // 7, and the anchor.
    const std::string text = "8180 01 03 06 82 07 10 05 78";
    Dict d;
    ASSERT_EQ(ParseLoudnessText(text.c_str(), text.size(), d.d), 0);
    PlDictionaryRef main = Sub(d.d, "main loudness parameters");
    ASSERT_NE(main, nullptr);
    // Range and true peak go into the nested dictionary, the anchor to the top level: 0x82 = 130
    // decodes to 33 and 0x78 = 120 to -24. The count of 2 shows that method 7 was skipped without
    // an entry.
    EXPECT_FLOAT_EQ(Number(main, "aa ebu loudness range"), 33);
    EXPECT_FLOAT_EQ(Number(main, "aa itu true peak"), -1.5f);
    EXPECT_FLOAT_EQ(Number(d.d, "anchor loudness"), -24);
    EXPECT_EQ(Text(PlDictionaryGetValue(d.d, PLSTR("media kind"))), "Music");
    EXPECT_EQ(PlDictionaryGetCount(main), 2);

    // The writer's pairs of that dictionary, and their count.
    LoudnessMeasurementPair pairs[6];
    // The pairs come out in ascending order of method, although the text had 6 before 5. The true
    // peak is no pair and is not counted.
    ASSERT_EQ(LoudnessToMeasurementPairs(d.d, pairs), 2u);
    EXPECT_EQ(pairs[0].method, 5);
    EXPECT_EQ(pairs[0].value, 0x78);
    EXPECT_EQ(pairs[1].method, 6);
    EXPECT_EQ(pairs[1].value, 0x82);
    EXPECT_EQ(CountLoudnessMeasurements(d.d), 2u);
    EXPECT_EQ(MediaKindFromDictionary(d.d), 1u);

    // Malformed texts: too short, too few fields, a count beyond the text.
    for (const char* bad : {"FFFF 01", "FFFF      x", "FFFF 00 09 01 10"}) {
        Dict b;
        EXPECT_EQ(ParseLoudnessText(bad, std::strlen(bad), b.d), -1) << bad;
    }
    // A count that claims more pairs than the text holds stops at its end.
    Dict big;
    const char* huge = "FFFF 00 FF 04 10";
    EXPECT_EQ(ParseLoudnessText(huge, std::strlen(huge), big.d), -1);
    // The parser stores pairs as it goes, so the dictionary keeps the one complete pair despite
    // the -1: 0x10 = 16 quarter steps below 6 is 2.
    EXPECT_FLOAT_EQ(Number(Sub(big.d, "main loudness parameters"), "aa itu loudness"), 2);
}

TEST(FileMetadata, TextsAndValues)
{
    struct Depth {
        const char* text;
        int32_t depth;
    } depths[] = {{"f24", -24}, {"I16", 16}, {"x", 0}, {"  F32", -32}, {"I", 0}};
    // The sign carries the kind, negative for floating point. Letter case and leading spaces do
    // not matter, and a text without a known letter or without digits gives 0.
    for (const Depth& c : depths) {
        PlStringRef s = PlStringCreateWithCString(kPlAllocatorDefault, c.text, kPlStringEncodingUTF8);
        EXPECT_EQ(SourceBitDepthFromString(s), c.depth) << c.text;
        PlRelease(s);
    }
    PlStringRef f32 = SourceBitDepthToString(-32);
    EXPECT_EQ(Text(f32), "F32");
    PlRelease(f32);
    // A depth of 0 has no text, so there is nothing to release here, while the string above
    // belongs to the caller.
    EXPECT_EQ(SourceBitDepthToString(0), nullptr);

    EXPECT_EQ(DecimalTextLength(0), 0u);
    // A nonzero value counts its digits plus one place, whether or not it has a sign: 9 needs 1 +
    // 1 and -1000 needs 4 + 1. INT64_MIN is the edge case, since it has no positive counterpart in
    // 64 bits.
    EXPECT_EQ(DecimalTextLength(9), 2u);
    EXPECT_EQ(DecimalTextLength(-1000), 5u);
    EXPECT_EQ(DecimalTextLength(INT64_MIN), 20u);

    EXPECT_EQ(MediaKindName(33), std::string("Voice Memo"));
    EXPECT_EQ(MediaKindName(3), nullptr);
    EXPECT_EQ(MediaKindFromName(PLSTR("tv show")), 29u);
    EXPECT_EQ(MediaKindFromName(PLSTR("Radio")), 0u);

    // A date in the current calendar: compare with the C library's mktime.
    PlDateRef date = DateFromText(PLSTR("2021-07-04 13:05:09"));
    ASSERT_NE(date, nullptr);
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime works out
    // for itself whether summer time applies in the local zone.
    tm.tm_year = 121;
    tm.tm_mon = 6;
    tm.tm_mday = 4;
    tm.tm_hour = 13;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    EXPECT_DOUBLE_EQ(PlDateGetAbsoluteTime(date) + kPlAbsoluteTimeIntervalSince1970, static_cast<double>(mktime(&tm)));
    PlRelease(date);

    AudioStreamBasicDescription d{};
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mChannelsPerFrame = 2;
    d.mBitsPerChannel = 20;
    EXPECT_EQ(FillOutStreamDescription(d, 0, nullptr, false), 0);
    // A 20-bit sample takes 3 whole bytes, so a stereo frame takes 6.
    EXPECT_EQ(d.mBytesPerFrame, 6u);
    EXPECT_EQ(d.mFormatFlags, 20u);
    d.mFormatID = TVX_FOURCC('i', 'm', 'a', '4');
    EXPECT_EQ(FillOutStreamDescription(d, 0, nullptr, false), 0);
    // Two channels of 34 bytes each, as the channel count is kept from the PCM case above.
    EXPECT_EQ(d.mBytesPerPacket, 68u);
    EXPECT_EQ(d.mFramesPerPacket, 64u);
    d.mFormatID = TVX_FOURCC('n', 'l', 'l', 's');
    d.mFormatFlags = 3;
    EXPECT_EQ(NLLSBitDepth(d), 24u);
    EXPECT_TRUE(IsAMRFormatID(TVX_FOURCC('s', 'a', 'w', 'b')));
    // The exact size, about 417.96 bytes, is kept as a fraction and not cut to whole bytes.
    EXPECT_DOUBLE_EQ(MPEGFrameBytes(1, 3, 44100, 128), 144000.0 * 128 / 44100);
    EXPECT_DOUBLE_EQ(MPEGFrameDuration(2, 3, 22050), 576.0 / 22050);
}

TEST(FileMetadata, XingAndVBRIHeaders)
{
    // An MPEG-1 layer III stereo frame: the header sits at 36.
    std::vector<uint8_t> frame(417, 0);
    // The first four bytes are the frame header. The tag follows it and the 32 bytes of side
    // information of MPEG-1 stereo: 4 + 32 = 36.
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            frame[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    std::memcpy(&frame[36], "Info", 4);
    // The flags tell which fields follow, and absent ones take no space: with these two, the frame
    // count is at 44 and the byte count at 48.
    put32(40, kXingFrames | kXingBytes);
    put32(44, 1234);
    put32(48, 99999);
    XingHeaderRecord x;
    bool lame = true;
    ASSERT_TRUE(ParseXingHeader(x, frame.data(), static_cast<uint32_t>(frame.size()), lame));
    EXPECT_EQ(x.frameCount, 0u); // an "Info" header gives no frame count
    EXPECT_EQ(x.byteCount, 99999u);
    EXPECT_EQ(x.sampleRate, 44100u);
    // The quality field was not flagged, and -1 says so.
    EXPECT_EQ(x.quality, -1);
    EXPECT_FALSE(lame);
    std::memcpy(&frame[36], "Xing", 4);
    ASSERT_TRUE(ParseXingHeader(x, frame.data(), static_cast<uint32_t>(frame.size()), lame));
    EXPECT_EQ(x.frameCount, 1234u);
    // Every flagged field must lie within the bytes given.
    put32(40, 0xF);
    // With all four flags the header has 8 bytes of tag and flags, 4 + 4 for the counts, a table
    // of 100 and 4 for the quality. 36 + 120 = 156, so 155 must fail.
    EXPECT_TRUE(ParseXingHeader(x, frame.data(), 156, lame));
    EXPECT_FALSE(ParseXingHeader(x, frame.data(), 155, lame));
    // The "LAME" extension follows the fields; its delay and padding are at
    // 141 bytes from the header.
    std::memcpy(&frame[156], "LAME3.100", 9);
    // Two 12-bit numbers share three bytes: 0x240 = 576 is the delay and 0x57C = 1404 the padding.
    frame[36 + 141] = 0x24;
    frame[36 + 142] = 0x05;
    frame[36 + 143] = 0x7C;
    ASSERT_TRUE(ParseXingHeader(x, frame.data(), 176, lame));
    EXPECT_TRUE(lame);
    // The extension is recognised only when 20 bytes after the fields are present. One byte less
    // drops the extension but not the header itself.
    ASSERT_TRUE(ParseXingHeader(x, frame.data(), 175, lame));
    EXPECT_FALSE(lame);
    // ffmpeg's encoders name themselves in the same extension; any other
    // name is no extension.
    for (const char* name : {"Lavc59.37", "Lavf59.27", "lame3.100", "Lav", "GOGO", "LAVC"}) {
        SCOPED_TRACE(name);
        // Clears the earlier name first, since a shorter one would otherwise keep its tail: "Lav"
        // must not be followed by left-over characters.
        std::memset(&frame[156], 0, 9);
        std::memcpy(&frame[156], name, std::strlen(name));
        ASSERT_TRUE(ParseXingHeader(x, frame.data(), 176, lame));
        EXPECT_EQ(lame, std::strncmp(name, "Lav", 3) == 0 && std::strlen(name) > 3);
    }
    uint32_t delay = 0, padding = 0;
    // The values are read by position alone; the name in the buffer is "LAVC" by now. The last
    // byte needed is at 36 + 143, so 180 bytes suffice and 179 do not.
    ASSERT_TRUE(ReadLAMEDelayAndPadding(frame.data(), 180, 36, delay, padding));
    EXPECT_EQ(delay, 576u);
    EXPECT_EQ(padding, 1404u);
    EXPECT_FALSE(ReadLAMEDelayAndPadding(frame.data(), 178, 0, delay, padding));
    EXPECT_FALSE(ReadLAMEDelayAndPadding(frame.data(), 179, 36, delay, padding));
    // The tag and its flags end at 44, so 43 bytes cannot hold even a header without fields.
    EXPECT_FALSE(ParseXingHeader(x, frame.data(), 43, lame));

    std::vector<uint8_t> v(54, 0);
    std::memcpy(&v[36], "VBRI", 4);
    v[44] = 0;
    v[45] = 75;
    v[49] = 0x10;
    v[53] = 0x20;
    VBRIHeaderRecord r;
    // The quality is the 16-bit number at 44, followed by the byte count at 46 and the frame count
    // at 50, all big-endian. The last field ends at 54, the smallest size accepted.
    ASSERT_TRUE(ParseVBRIHeader(v.data(), 54, r));
    EXPECT_EQ(r.quality, 75);
    EXPECT_EQ(r.byteCount, 0x10u);
    EXPECT_EQ(r.frameCount, 0x20u);
    EXPECT_FALSE(ParseVBRIHeader(v.data(), 53, r));
}

// Files made by an independent encoder: the frame count of the Xing header
// and the LAME delay and padding account exactly for the samples encoded.
TEST(FileMetadata, EncoderHeadersOfIndependentFiles)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    // ffmpeg can be installed without this encoder, so that is checked separately; the test is
    // then skipped and does not fail.
    if (std::system("ffmpeg -hide_banner -loglevel error -encoders 2>/dev/null | grep -q libmp3lame") != 0)
        GTEST_SKIP() << "ffmpeg with an MP3 encoder is not installed";
    // The tag offset is the 4-byte frame header plus the side information: 32 bytes for MPEG-1
    // stereo, 17 for MPEG-1 mono and for stereo at the lower rate, 9 for mono there.
    struct Case {
        int rate, channels;
        uint32_t samplesPerFrame, tagOffset;
    } cases[] = {{44100, 2, 1152, 36}, {44100, 1, 1152, 21}, {22050, 2, 576, 21}, {22050, 1, 576, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate * 10 + c.channels);
        TempFile mp3({}, ".mp3");
        const int samples = c.rate; // one second
        // ID3v2 is switched off so that the file begins with the first frame, where the parser
        // expects its header.
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ar " +
                          std::to_string(c.rate) + " -ac " + std::to_string(c.channels) +
                          " -c:a libmp3lame -q:a 4 -id3v2_version 0 " + mp3.path;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto bytes = mp3.Read();
        ASSERT_GT(bytes.size(), 200u);
        XingHeaderRecord x;
        bool lame = false;
        ASSERT_TRUE(ParseXingHeader(x, bytes.data(), static_cast<uint32_t>(bytes.size()), lame));
        EXPECT_EQ(x.tagOffset, c.tagOffset);
        EXPECT_EQ(x.sampleRate, static_cast<uint32_t>(c.rate));
        // This encoder names itself ("Lavc") in the extension.
        EXPECT_TRUE(lame);
        uint32_t delay = 0, padding = 0;
        ASSERT_TRUE(ReadLAMEDelayAndPadding(bytes.data(), static_cast<uint32_t>(bytes.size()), x.tagOffset, delay,
                                            padding));
        ASSERT_TRUE(x.flags & kXingFrames);
        // Frames are whole, so they hold more than was encoded: 44100 samples need at least 39
        // frames of 1152, or 44928, and delay and padding account for the excess. The cast keeps
        // the subtraction signed and in 64 bits.
        EXPECT_EQ(static_cast<int64_t>(x.frameCount) * c.samplesPerFrame - delay - padding, samples);
        // The byte count covers the whole file, including the frame that carries the header.
        EXPECT_EQ(x.byteCount, bytes.size());
    }
}
