// AC-3 and E-AC-3 sync-frame headers and the 'dac3' box, against ffprobe on
// streams that ffmpeg encodes and the box that ffmpeg writes into MP4.
#include "AudioFormatTestSupport.h"

#include "OvServices/AudioFormat/AC3Headers.h"

#include <gtest/gtest.h>

using namespace aftest;

namespace {

// Checks the AC-3 and E-AC-3 header parsing and the 'dac3' box functions in two ways: on streams
// that ffmpeg encodes, with ffprobe's answers as the reference, and on headers written out byte by
// byte. Encoded data passes through temporary files and is then parsed both as it is and after
// Swapped has exchanged the bytes of each pair; an odd last byte stays in place. Parse gathers the
// results of one parser call so that the tests can compare them field by field.
Bytes Swapped(const Bytes& in)
{
    Bytes out(in);
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

// The status and outputs of one ParseAC3SyncFrame call. For a dependent E-AC-3 substream with a
// channel map, modeOrMap holds that map.
struct Parsed {
    OSStatus status;
    AudioStreamBasicDescription format;
    UInt32 tag, frameBytes, modeOrMap, maxFrameBytes;
};

Parsed Parse(const uint8_t* frame, UInt32 count)
{
    // Zeroed first, so that an output the parser leaves alone on failure reads as 0 and not as
    // garbage.
    Parsed p{};
    p.status = ParseAC3SyncFrame(frame, count, &p.format, &p.tag, &p.frameBytes, &p.modeOrMap, &p.maxFrameBytes);
    return p;
}

// Works on ffprobe's layout names: "2.1" and "5.1(side)" match by ".1", while "mono", "quad" and
// "3.0" do not.
bool HasLFE(const std::string& layout) { return layout.find(".1") != std::string::npos || layout.find("LFE") != std::string::npos; }

// Encodes 0.3 s of a sine tone, which at 48000 Hz is 14400 samples and so more than nine frames of
// 1536. The -y option is needed because TempPath has already created the output file, and -f
// because a ".bin" name does not tell the format.
std::string Encode(const char* codec, int rate, const char* layout, const char* container, const std::string& path)
{
    return Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=f=440:d=0.3:r=") +
                 std::to_string(rate) + " -af aformat=channel_layouts=" + layout + " -c:a " + codec + " -f " +
                 container + " " + path);
}

} // namespace

// Every frame of ffmpeg's streams, in both byte orders, against ffprobe.
TEST(AC3Headers, SyncFramesAgreeWithFFprobe)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        const char* codec;
        int rate;
        const char* layout;
    } cases[] = {{"ac3", 48000, "mono"},   {"ac3", 44100, "stereo"}, {"ac3", 32000, "5.1"},
                 {"ac3", 48000, "3.0"},    {"ac3", 48000, "quad"},   {"ac3", 44100, "2.1"},
                 {"ac3", 48000, "4.1"},    {"eac3", 48000, "stereo"}, {"eac3", 44100, "5.1"},
                 {"eac3", 32000, "mono"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.codec) + " " + k.layout + " " + std::to_string(k.rate));
        TempPath file(".bin");
        // The codec name serves as encoder and as raw container format alike.
        Encode(k.codec, k.rate, k.layout, k.codec, file.path);
        const Bytes stream = ReadFile(file.path);
        auto probe = ProbeStream(file.path);
        const std::vector<uint32_t> packets = ProbePacketSizes(file.path);
        // With no packets the loops below would check nothing and still pass, and packets[0] would
        // not exist.
        ASSERT_FALSE(packets.empty());
        const UInt32 channels = UInt32(std::stoul(probe["channels"]));
        const bool lfe = HasLFE(probe["channel_layout"]);
        // AC-3 frames are whole 16-bit words, so swapping the full stream leaves each frame at the
        // same offset and the packet sizes hold for both orders.
        for (const Bytes& bytes : {stream, Swapped(stream)}) {
            size_t offset = 0;
            for (uint32_t packetSize : packets) {
                // Twelve bytes are what an E-AC-3 header needs here; HeaderFields shows 11 being
                // refused.
                ASSERT_LE(offset + 12, bytes.size());
                Parsed p = Parse(&bytes[offset], UInt32(bytes.size() - offset));
                ASSERT_EQ(p.status, 0);
                EXPECT_EQ(p.frameBytes, packetSize);
                EXPECT_EQ(p.format.mSampleRate, std::stod(probe["sample_rate"]));
                EXPECT_EQ(p.format.mChannelsPerFrame, channels);
                EXPECT_EQ(p.format.mFormatID, Code(std::string(k.codec) == "ac3" ? "ac-3" : "ec-3"));
                EXPECT_EQ(p.format.mFramesPerPacket, 1536u);
                // A layout tag carries the channel count in its low 16 bits and the layout number
                // above them.
                EXPECT_EQ(p.tag & 0xFFFF, channels);
                // The tags with an LFE channel are the right column of the table.
                const UInt32 number = p.tag >> 16;
                // Comparing two booleans tests both directions: an LFE stream with a tag outside
                // this list fails, and so does a stream without LFE whose tag is in it.
                EXPECT_EQ(lfe, number == 149 || number == 133 || number == 152 || number == 153 || number == 154 ||
                                   number == 138 || number == 123);
                offset += packetSize;
            }
        }
        if (std::string(k.codec) == "ac3") {
            // The AC-3 header record sees the same in both orders.
            AC3HeaderInfo a(stream.data(), 10);
            const Bytes swapped = Swapped(Bytes(stream.begin(), stream.begin() + 10));
            AC3HeaderInfo b(swapped.data(), 10);
            ASSERT_TRUE(a.Parse());
            ASSERT_TRUE(b.Parse());
            AudioStreamBasicDescription fa, fb;
            a.GetFormat(fa);
            b.GetFormat(fb);
            // The comparison covers the whole record, reserved field included. As fa and fb start
            // uninitialised, GetFormat has to write every field for this to hold.
            EXPECT_EQ(std::memcmp(&fa, &fb, sizeof(fa)), 0);
            EXPECT_TRUE(a.IsNetworkOrder());
            EXPECT_FALSE(b.IsNetworkOrder());
            // The size must come from header fields alone, since the object was given only ten
            // bytes.
            EXPECT_EQ(a.GetFrameSize(), packets[0]);
        } else {
            AC3HeaderInfo e(stream.data(), UInt32(stream.size()));
            // AC3HeaderInfo takes plain AC-3 only, so it must refuse an E-AC-3 stream even when
            // given all of it.
            EXPECT_FALSE(e.Parse());
        }
    }
}

// The 'dac3' box made from the first frame equals the one ffmpeg stores in MP4.
TEST(AC3Headers, SpecificBoxEqualsFFmpegs)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        int rate;
        const char* layout;
        const char* bitrate;
    } cases[] = {{48000, "stereo", "192k"}, {44100, "5.1", "384k"}, {32000, "mono", "96k"}, {48000, "2.1", "128k"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.layout) + " " + std::to_string(k.rate));
        TempPath raw(".ac3"), mp4(".mp4");
        // Both files are encoded with the same input and settings, so the box in the MP4 describes
        // the same kind of frame as the raw stream.
        const std::string input = std::string("-f lavfi -i sine=f=440:d=0.3:r=") + std::to_string(k.rate) +
                                  " -af aformat=channel_layouts=" + k.layout + " -c:a ac3 -b:a " + k.bitrate;
        Shell("ffmpeg -hide_banner -loglevel error -y " + input + " -f ac3 " + raw.path);
        Shell("ffmpeg -hide_banner -loglevel error -y " + input + " " + mp4.path);
        const Bytes frame = ReadFile(raw.path);
        const Bytes entry = FirstSampleEntry(ReadFile(mp4.path));
        ASSERT_GE(entry.size(), 47u);
        ASSERT_EQ(std::string(entry.begin() + 4, entry.begin() + 8), "ac-3");
        // The entry has an 8-byte box header and 28 bytes of audio fields, so the 'dac3' box
        // starts at 36. It takes 11 bytes, 8 of header and 3 of payload, hence the minimum of 47
        // above.
        const Bytes theirs(entry.begin() + 36, entry.begin() + 47);
        for (const Bytes& f : {frame, Swapped(frame)}) {
            uint8_t box[16];
            // Passes the capacity in and gets the written length back; starting at 16 shows that
            // it is really set to 11.
            UInt32 size = sizeof(box);
            ASSERT_EQ(MakeAC3SpecificBox(f.data(), UInt32(f.size()), box, &size), 0);
            EXPECT_EQ(size, 11u);
            EXPECT_EQ(Bytes(box, box + 11), theirs);
        }
        AudioStreamBasicDescription d;
        UInt32 bitRate = 0, tag = 0;
        ASSERT_EQ(ParseAC3SpecificBox(theirs.data(), 11, &d, &tag, &bitRate, nullptr), 0);
        EXPECT_EQ(bitRate, UInt32(std::stoul(ProbeStream(mp4.path)["bit_rate"])));
        Parsed p = Parse(frame.data(), UInt32(frame.size()));
        EXPECT_EQ(tag, p.tag);
        EXPECT_EQ(d.mChannelsPerFrame, p.format.mChannelsPerFrame);
        // Back to a header: the same rate, channels and layout.
        uint8_t header[10];
        UInt32 headerSize = 10;
        ASSERT_EQ(AC3SpecificBoxToSyncHeader(theirs.data(), 11, header, &headerSize), 0);
        // Ten bytes are the least the parser accepts for AC-3, so the rebuilt header has to be
        // complete.
        Parsed q = Parse(header, 10);
        ASSERT_EQ(q.status, 0);
        EXPECT_EQ(q.tag, p.tag);
        EXPECT_EQ(q.format.mSampleRate, p.format.mSampleRate);
        EXPECT_EQ(q.modeOrMap, p.modeOrMap);
    }
}

// Needs no external tools: the headers are built by hand, which reaches values and refusals that
// the encoded streams do not cover.
TEST(AC3Headers, HeaderFields)
{
    // b[4] = fscod << 6 | frmsizecod; b[5] = bsid << 3 | bsmod; b[6] = acmod << 5 | ...
    auto ac3 = [](uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7 = 0) {
        // Always 12 bytes, enough for either syntax; the count passed to Parse decides how many of
        // them may be read.
        return Bytes{0x0B, 0x77, 0, 0, b4, b5, b6, b7, 0, 0, 0, 0};
    };
    Parsed p = Parse(ac3(0x40 | 37, 8 << 3, 0x40).data(), 10);
    ASSERT_EQ(p.status, 0);
    // At 44.1 kHz, code 37 means 640 kbit/s with the extra padding word: 1394 words of 2 bytes.
    EXPECT_EQ(p.frameBytes, 2788u);
    EXPECT_EQ(p.maxFrameBytes, 2788u);
    p = Parse(ac3(8, 8 << 3, 0x40).data(), 10);
    // Code 8 is 64 kbit/s, and 1536 samples at 48 kHz last 32 ms, which gives 256 bytes.
    EXPECT_EQ(p.frameBytes, 256u);
    // acmod 2 with lfeon (after the 2-bit dsurmod): 3 channels.
    p = Parse(ac3(8, 8 << 3, 0x40 | 0x04).data(), 10);
    EXPECT_EQ(p.format.mChannelsPerFrame, 3u);
    EXPECT_EQ(p.tag, (133u << 16) + 3);
    // acmod 7 with lfeon (after cmixlev and surmixlev): 6 channels.
    p = Parse(ac3(8, 8 << 3, 0xE0 | 0x01).data(), 10);
    EXPECT_EQ(p.format.mChannelsPerFrame, 6u);
    EXPECT_EQ(p.tag, (123u << 16) + 6);

    struct Bad {
        Bytes frame;
        // Kept apart from the vector's size so that a sound header can be offered too short, as in
        // the last case with 9 bytes.
        UInt32 count;
    } bad[] = {{ac3(0xC0, 8 << 3, 0x40), 10},      // fscod 3
               {ac3(38, 8 << 3, 0x40), 10},        // frame-size code 38
               {ac3(8, 9 << 3, 0x40), 10},         // bsid 9
               {ac3(8, 10 << 3, 0x40), 10},        // bsid 10
               {ac3(0x00, 16 << 3, 0x04), 11},     // E-AC-3 of 11 bytes
               {ac3(0xF0, 16 << 3, 0x04), 12},     // fscod 3 with fscod2 3
               {Bytes{0x0B, 0x78, 0, 0, 8, 64, 64, 0, 0, 0}, 10},
               {ac3(8, 8 << 3, 0x40), 9}};
    for (const Bad& b : bad)
        EXPECT_EQ(Parse(b.frame.data(), b.count).status, 0x21646174);

    // E-AC-3: fscod 0 with numblkscod 1; fscod 3 with fscod2 1.
    Bytes e = {0x0B, 0x77, 0x00, 0x7F, 0x10 | (2 << 1), 16 << 3, 0, 0, 0, 0, 0, 0};
    p = Parse(e.data(), 12);
    ASSERT_EQ(p.status, 0);
    // numblkscod 1 means two blocks of 256 samples. The frame size field is 0x7F, and (127 + 1) *
    // 2 gives the 256 bytes.
    EXPECT_EQ(p.format.mFramesPerPacket, 512u);
    EXPECT_EQ(p.frameBytes, 256u);
    // With fscod 3 the two bits that held numblkscod are read as fscod2. Their value 1 selects
    // half of 44100 Hz, and the block count is then fixed at six.
    e[4] = 0xC0 | 0x10 | (2 << 1);
    p = Parse(e.data(), 12);
    EXPECT_EQ(p.format.mSampleRate, 22050.0);
    EXPECT_EQ(p.format.mFramesPerPacket, 1536u);
    // A dependent substream with a channel map (acmod 2, no compre).
    Bytes dep = {0x0B, 0x77, 0x40, 0x7F, 2 << 1, 16 << 3, 0x10 | 0x0A, 0xBC, 0xD0, 0, 0, 0};
    p = Parse(dep.data(), 12);
    ASSERT_EQ(p.status, 0);
    // The map straddles bytes: A is the low half of byte 6, BC is byte 7 and D is the high half of
    // byte 8.
    EXPECT_EQ(p.modeOrMap, 0xABCDu);
    // The swapped form with an odd count reads no byte beyond it.
    Bytes odd = Swapped(ac3(8, 8 << 3, 0x40));
    // Eleven bytes hold the five pairs of a ten-byte header and half of a sixth pair, which must
    // not lead to a refusal.
    odd.resize(11);
    p = Parse(odd.data(), 11);
    EXPECT_EQ(p.status, 0);

    // A box of a 128 kbit/s frame (frame-size codes 16 and 17 at 48 kHz).
    for (uint8_t code : {16, 17}) {
        uint8_t box[11];
        UInt32 size = 11, rate = 0;
        ASSERT_EQ(MakeAC3SpecificBox(ac3(code, 8 << 3, 0x40).data(), 10, box, &size), 0);
        ASSERT_EQ(ParseAC3SpecificBox(box, 11, nullptr, nullptr, &rate, nullptr), 0);
        // The low bit of the frame-size code does not affect the bit rate: 16 and 17 both halve to
        // 8, the 128 kbit/s step.
        EXPECT_EQ(rate, 128000u);
    }
    uint8_t box[11];
    // One byte less than the box needs, so the call must fail instead of writing a shortened box.
    UInt32 size = 10;
    EXPECT_EQ(MakeAC3SpecificBox(ac3(8, 64, 64).data(), 10, box, &size), 0x21646174);
    EXPECT_EQ(GetAC3CookieSize(), 11u);
}
