// AAC ADTS files: ffmpeg's files give ffprobe's packets (payloads behind 7-
// or 9-byte headers) and faad's duration; the scan stops at the first header
// that is not one; written frames carry 7-byte headers that ffmpeg decodes
// like the originals.
#include <Tonivex/AudioFile.h>

#include "OvServices/AudioFile/ADTS/AACAudioFile.h"
#include "OvServices/AudioFile/ADTS/ADTSHeaderRecord.h"

#include "ScannedFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace tvxtest;

namespace {

// Checks ADTS reading and writing from two sides: streams encoded by ffmpeg are compared with what
// ffprobe, faad and ffmpeg's decoder say, and small streams built byte by byte exercise damage
// that an encoder would not produce. The builders below make single frames or rewrite whole
// streams; the tests put the bytes on disk, open them through the AudioFile API and compare packet
// counts, sizes and payload bytes. A frame's length field counts its header, while the API's
// packets are payload only, so header sizes of 7 or 9 are subtracted throughout. Generated files
// share one scratch directory.
const tvxtools::ScratchDir kScratch("tvx_adts_files");
// Built from kScratch, which has to stay declared above it: globals of one source file are
// initialised from top to bottom.
const std::string kDir = kScratch.Path();

bool HaveFfmpeg()
{
    return HaveTool("ffmpeg") && HaveTool("ffprobe");
}

// Encodes 1.5 seconds of a sine tone and returns the path whether or not ffmpeg succeeded, so
// callers check the probed packet count. At 1024 frames a packet, 44100 Hz gives about 65 packets.
std::string FfmpegADTS(const std::string& name, int channels, int rate, const std::string& extra = "")
{
    RunText("mkdir -p " + kDir);
    std::string out = kDir + "/" + name;
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1.5' -ac " + std::to_string(channels) +
            " -ar " + std::to_string(rate) + " -c:a aac " + extra + " -f adts '" + out + "'");
    return out;
}

// An ADTS frame with the given payload; 9-byte header when crc is set.
std::vector<uint8_t> Frame(uint32_t payload, bool crc = false, uint32_t rawBlocks = 0, uint32_t lengthOverride = 0)
{
    // The length is set from the payload size alone, and the header size is added to it: 100 bytes
    // of payload make a frame length of 107, or 109 with a CRC.
    ADTSHeader h = MakeADTSHeader(44100, 2, crc, true, 1, false);
    EXPECT_TRUE(SetADTSFrameLength(h, payload));
    // Replaces only the 13-bit length field and leaves the body at its full size, so the header
    // disagrees with the bytes that really follow. Zero means no override, which is why a frame of
    // length 0 has to be patched by hand in the damage test.
    if (lengthOverride != 0)
        h.word2 = (h.word2 & ~(0x1FFFu << 13)) | (lengthOverride << 13);
    // The two lowest bits hold the number of raw data blocks minus one, so 1 announces two blocks.
    h.word2 |= rawBlocks & 3;
    std::vector<uint8_t> f(9);
    UInt32 size = 9;
    // The size goes in as the room available and comes back as the header length, 7 or 9, to which
    // the buffer is then cut.
    EXPECT_TRUE(WriteADTSHeader(h, f.data(), size));
    f.resize(size);
    // A raw block that starts with a single channel element (no PCE).
    std::vector<uint8_t> body = Pattern(payload, payload);
    // Writes the first payload byte, so payload has to be at least 1.
    body[0] = 0x21;
    return Concat(f, body);
}

// Rewrites a 7-byte-header stream with CRC headers (checksum bytes 0).
std::vector<uint8_t> WithCRC(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    size_t p = 0;
    while (p + 7 <= in.size()) {
        // The 13-bit length is spread over three bytes: the low two bits of byte 3, all of byte 4
        // and the top three bits of byte 5.
        uint32_t length = ((in[p + 3] & 3u) << 11) | (uint32_t(in[p + 4]) << 3) | (in[p + 5] >> 5);
        // A length below 7 could stall the walk, and one past the end would read outside the
        // input. Both end it, and whatever remains is left out of the result.
        if (length < 7 || p + length > in.size())
            break;
        std::vector<uint8_t> h(in.begin() + p, in.begin() + p + 7);
        h[1] &= 0xFE; // protection_absent 0
        // Two checksum bytes are added, so the length has to grow by two or the next header would
        // be missed. A length of 207 becomes 209, stored as 26 in byte 4 and 1 in the top bits of
        // byte 5 (26 * 8 + 1).
        uint32_t n = length + 2;
        h[3] = uint8_t((h[3] & 0xFC) | (n >> 11));
        h[4] = uint8_t(n >> 3);
        h[5] = uint8_t((h[5] & 0x1F) | ((n & 7) << 5));
        out.insert(out.end(), h.begin(), h.end());
        out.push_back(0);
        out.push_back(0);
        out.insert(out.end(), in.begin() + p + 7, in.begin() + p + length);
        p += length;
    }
    return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The temporary stream is closed at the end of this statement, so the file can be opened by
    // other tools as soon as the function returns. Existing content is replaced.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

TEST(ADTSHeaderRecord, WritesFieldsAndRefusesLongFrames)
{
    ADTSHeader h = MakeADTSHeader(48000, 2, false, true, 1, false);
    UInt8 bytes[9];
    UInt32 size = 9;
    EXPECT_FALSE(WriteADTSHeader(h, bytes, size)); // no frame length yet
    // The length field has 13 bits and counts the 7-byte header: 8184 + 7 = 8191 is the largest
    // value that fits, and 8185 is one too many.
    EXPECT_FALSE(SetADTSFrameLength(h, 8185));
    EXPECT_TRUE(SetADTSFrameLength(h, 8184));
    // One byte less than the shortest header has to be refused; size is set again before each call
    // because the call may change it.
    size = 6;
    EXPECT_FALSE(WriteADTSHeader(h, bytes, size));
    size = 9;
    ASSERT_TRUE(WriteADTSHeader(h, bytes, size));
    EXPECT_EQ(size, 7u);
    ADTSHeader back{};
    ASSERT_EQ(ParseADTSHeader(back, bytes, 7), 0);
    EXPECT_EQ(back.SampleRateIndex(), 3u);
    EXPECT_EQ(back.ChannelConfig(), 2u);
    EXPECT_EQ(back.Profile(), 1u);
    EXPECT_EQ(back.ID(), 1u);
    EXPECT_EQ(back.FrameLength(), 8191u);
    // 44000 has no entry among the ADTS sample rates, so no header can express it.
    EXPECT_THROW(MakeADTSHeader(44000, 2, false, true, 1, false), MP4ValueError);
    ADTSHeader crc = MakeADTSHeader(44100, 1, true, false, 1, true);
    EXPECT_EQ(crc.HeaderSize(), 9u);
}

TEST(ADTSFiles, FfmpegFilesGiveFfprobesPacketsAndFaadsDuration)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        const char* name;
        int channels, rate;
        bool crc;
        UInt32 tag;
    };
    // The low 16 bits of each expected layout tag are the channel count, as in 0x7C0006 for six
    // channels.
    const Case cases[] = {{"stereo.aac", 2, 44100, false, 0x650002},
                          {"mono.aac", 1, 22050, false, 0x640001},
                          {"surround.aac", 6, 48000, false, 0x7C0006},
                          {"crc.aac", 2, 32000, true, 0x650002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = FfmpegADTS(c.name, c.channels, c.rate);
        // The stream is rewritten in place before it is probed, so ffprobe and the API both look
        // at the version with 9-byte headers.
        if (c.crc) {
            std::vector<uint8_t> bytes = WithCRC(TempFile::ReadPath(path));
            WriteBytes(path, bytes);
        }
        std::vector<ProbedPacket> probe = ProbePackets(path);
        // Guards against an encoder that failed, which would leave nothing to compare. The fewest
        // packets come from 22050 Hz: 33075 frames, or about 32 packets.
        ASSERT_GT(probe.size(), 20u);
        std::vector<uint8_t> file = TempFile::ReadPath(path);
        const uint32_t headerSize = c.crc ? 9 : 7;

        OSStatus status;
        AudioFileID f = OpenPath(path, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(GetFileProperty<UInt32>(f, kAudioFilePropertyFileFormat), kAudioFileAAC_ADTSType);
        auto format = GetFileProperty<AudioStreamBasicDescription>(f, kAudioFilePropertyDataFormat);
        EXPECT_EQ(format.mFormatID, kAACFormatLC);
        EXPECT_EQ(format.mSampleRate, double(c.rate));
        EXPECT_EQ(format.mChannelsPerFrame, UInt32(c.channels));
        EXPECT_EQ(format.mFramesPerPacket, 1024u);
        AudioChannelLayout layout{};
        UInt32 size = 32;
        // The buffer leaves room for a reply longer than the 12 bytes copied into the structure
        // below.
        std::vector<uint8_t> layoutBytes(32);
        ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyChannelLayout, &size, layoutBytes.data()), 0);
        std::memcpy(&layout, layoutBytes.data(), 12);
        EXPECT_EQ(layout.mChannelLayoutTag, c.tag);
        // The cookie is an ES descriptor (tag 3).
        UInt32 cookieSize = 0;
        // Ask for the size first, since the cookie's length is not fixed by the test.
        ASSERT_EQ(AudioFileGetPropertyInfo(f, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr), 0);
        std::vector<uint8_t> cookie(cookieSize);
        ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyMagicCookieData, &cookieSize, cookie.data()), 0);
        EXPECT_EQ(cookie[0], 3);

        std::vector<ReadPacket> packets;
        ASSERT_EQ(ReadAllPackets(f, packets, 5), 0);
        ASSERT_EQ(packets.size(), probe.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            // ffprobe's size and position include the ADTS header, so both are moved past it to
            // reach the payload the API gives.
            ASSERT_EQ(packets[i].description.mDataByteSize, probe[i].size - headerSize) << i;
            ASSERT_EQ(0, std::memcmp(packets[i].bytes.data(), file.data() + probe[i].pos + headerSize,
                                     packets[i].bytes.size()))
                << i;
        }
        EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyAudioDataPacketCount), SInt64(probe.size()));
        Float64 duration = GetFileProperty<Float64>(f, kAudioFilePropertyEstimatedDuration);
        if (HaveTool("faad")) {
            std::string info = RunText("faad -i '" + path + "' 2>&1");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(ADTS, ([0-9.]+) sec)"))) << info;
            // Half a millisecond is far below one packet (1024 frames last about 21 ms at 48000
            // Hz), so a count that is off by one packet fails here.
            EXPECT_NEAR(duration, std::stod(m[1]), 0.0005);
        }
        AudioFileClose(f);
    }
}

TEST(ADTSFiles, ReadingASpanIncludesTheHeadersBetween)
{
    std::vector<uint8_t> bytes = Concat(Concat(Frame(100), Frame(120, false)), Frame(90));
    TempFile t(bytes, ".aac");
    AudioFileID f = OpenPath(t.path);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> buffer(1000);
    AudioStreamPacketDescription d[3];
    UInt32 n = 3, size = UInt32(buffer.size());
    // One read returns a single stretch of the file from the first payload to the end of the last.
    // The headers in between stay in the buffer, and the descriptions step over them: 100 + 7 =
    // 107, then 107 + 120 + 7 = 234.
    ASSERT_EQ(AudioFileReadPacketData(f, false, &size, d, 0, &n, buffer.data()), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(size, 100u + 7 + 120 + 7 + 90);
    EXPECT_EQ(d[0].mStartOffset, 0);
    EXPECT_EQ(d[1].mStartOffset, 107);
    EXPECT_EQ(d[2].mStartOffset, 234);
    EXPECT_EQ(0, std::memcmp(buffer.data(), bytes.data() + 7, size));
    // A buffer too small for the whole span: only the packets that fit.
    n = 3;
    // The third payload would start at 234, beyond the 230 bytes offered. The span ends after the
    // second, 100 + 7 + 120 = 227, without the header that follows it.
    size = 230;
    ASSERT_EQ(AudioFileReadPacketData(f, false, &size, d, 0, &n, buffer.data()), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(size, 227u);
    AudioFileClose(f);
}

TEST(ADTSFiles, ADamagedHeaderIsSkippedAndTheFramesAfterItRead)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> damaged;
        bool atEnd;            // nothing follows the damaged bytes
        SInt64 packets;        // packets the file gives
        uint32_t lastPayload;  // size of the last packet
        int before = 4;        // frames before the damage that are kept
    };
    // Each damaged frame breaks one property, so a failing case points at the check concerned.
    // Four frames with payloads of 40 to 43 bytes go before it and, unless it is at the end, 70
    // and 71 go after it; six packets therefore mean that only the damaged one was lost.
    std::vector<uint8_t> zeroLength = Frame(50);
    zeroLength[3] &= 0xFC;
    zeroLength[4] = 0;
    zeroLength[5] &= 0x1F; // frame length 0: would never advance
    std::vector<uint8_t> badSync = Frame(50);
    badSync[1] = 0xD1; // one bit of the sync word
    std::vector<uint8_t> badRate = Frame(50);
    badRate[2] = uint8_t((badRate[2] & ~0x3C) | (13 << 2)); // a reserved rate index
    // The frame really takes 57 bytes but claims 120, ending 63 bytes into the 77-byte frame
    // behind it.
    std::vector<uint8_t> longer = Frame(50, false, 0, 120);  // its length runs into the next frame
    // The claimed 30 bytes end 27 bytes before the next real header, so no header is found where
    // this one points.
    std::vector<uint8_t> shorter = Frame(50, false, 0, 30);  // its length ends inside its payload
    // The header still announces 307 bytes, of which 200 are left.
    std::vector<uint8_t> truncated = Frame(300);
    truncated.resize(200);
    std::vector<uint8_t> junk(37, 0xFF); // sync-like bytes that are no header
    const Case cases[] = {
        {"frame length 0", zeroLength, false, 6, 71},
        {"frame length below the header", Frame(50, false, 0, 5), false, 6, 71},
        {"a sync bit", badSync, false, 6, 71},
        {"a reserved rate index", badRate, false, 6, 71},
        {"a length past the next header", longer, false, 6, 71},
        {"a length inside its own payload", shorter, false, 6, 71},
        {"two raw data blocks", Frame(50, false, 1), false, 6, 71},
        {"a frame cut short in the middle", truncated, false, 6, 71},
        // Stray bytes after a frame look like a length that went wrong: the
        // frame before them is not trusted.
        {"bytes that are not frames", junk, false, 5, 71, 3},
        {"a truncated last frame", truncated, true, 4, 43},
        {"bytes that are not frames at the end", junk, true, 4, 43},
        {"a CRC frame after plain ones (its own header size)", Frame(60, true), false, 7, 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 4; ++i)
            bytes = Concat(bytes, Frame(40 + i));
        bytes = Concat(bytes, c.damaged);
        if (!c.atEnd)
            bytes = Concat(Concat(bytes, Frame(70)), Frame(71));
        TempFile t(bytes, ".aac");
        AudioFileID f = OpenPath(t.path);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyAudioDataPacketCount), c.packets);
        std::vector<ReadPacket> packets;
        ASSERT_EQ(ReadAllPackets(f, packets), 0);
        ASSERT_EQ(SInt64(packets.size()), c.packets);
        // The payload sizes differ from frame to frame, so a lost or repeated packet shows up as a
        // wrong size at its index. With junk in the middle only three leading frames are certain.
        for (int i = 0; i < c.before; ++i)
            EXPECT_EQ(packets[i].description.mDataByteSize, 40u + i);
        EXPECT_EQ(packets.back().description.mDataByteSize, c.lastPayload);
        // Only the CRC case gives seven packets. Its frame length is 69, and 60 shows that nine
        // header bytes were taken off and not the seven of its neighbours.
        if (c.packets == 7) {
            EXPECT_EQ(packets[4].description.mDataByteSize, 60u);
        }
        AudioFileClose(f);
    }
}

// An ffmpeg stream cut at the front (as a capture or a cut from a longer
// file starts mid-frame) or with junk put before it opens at its first
// whole frame: its packets are ffprobe's packets of the whole stream from
// there on, found by the extension and, without one, by the data check.
// Junk with no frame header in the searched distance is refused.
TEST(ADTSFiles, AStreamThatStartsMidFrameOpensAtItsFirstWholeFrame)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string source = FfmpegADTS("whole.aac", 2, 44100);
    const std::vector<uint8_t> whole = TempFile::ReadPath(source);
    const std::vector<ProbedPacket> probe = ProbePackets(source);
    ASSERT_GT(probe.size(), 50u);
    struct Case {
        long cut;      // bytes removed from the front
        size_t junk;   // bytes put in front
    };
    // The cuts run from one byte, which just spoils the first sync word, to several frames' worth.
    // The last two rows put junk in front, one of them together with a cut.
    const Case cases[] = {{1, 0}, {7, 0}, {57, 0}, {200, 0}, {1000, 0}, {5000, 0}, {0, 100}, {333, 64}};
    for (const Case& c : cases) {
        for (const char* suffix : {".aac", ""}) {
            SCOPED_TRACE("cut " + std::to_string(c.cut) + ", junk " + std::to_string(c.junk) + ", suffix '" + suffix +
                         "'");
            const std::vector<uint8_t> bytes =
                Concat(Pattern(c.junk, 9), std::vector<uint8_t>(whole.begin() + c.cut, whole.end()));
            TempFile t(bytes, suffix);
            OSStatus status = 0;
            AudioFileID f = OpenPath(t.path, &status);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(GetFileProperty<UInt32>(f, kAudioFilePropertyFileFormat), kAudioFileAAC_ADTSType);
            // The whole stream's packets that start at or after the cut.
            std::vector<ProbedPacket> expected;
            for (const ProbedPacket& p : probe)
                if (p.pos >= c.cut)
                    expected.push_back({p.pos - c.cut + SInt64(c.junk), p.size});
            // The data offset names the header of the first whole frame, while the packet bytes
            // compared below start 7 bytes later.
            EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyDataOffset), expected[0].pos);
            std::vector<ReadPacket> packets;
            ASSERT_EQ(ReadAllPackets(f, packets), 0);
            ASSERT_EQ(packets.size(), expected.size());
            for (size_t i = 0; i < packets.size(); ++i) {
                ASSERT_EQ(packets[i].description.mDataByteSize, expected[i].size - 7) << i;
                ASSERT_EQ(0, std::memcmp(packets[i].bytes.data(), bytes.data() + expected[i].pos + 7,
                                         packets[i].bytes.size()))
                    << i;
            }
            AudioFileClose(f);
        }
    }
    // No header that the next one confirms within the first 64 KiB: refused,
    // as is junk alone.
    for (const size_t junk : {size_t(70000), size_t(3000)}) {
        // With 70000 bytes of junk the first real header lies 4464 bytes beyond the searched
        // 65536; the shorter junk has no stream behind it at all.
        SCOPED_TRACE(junk);
        std::vector<uint8_t> bytes = Pattern(junk, 5);
        if (junk > 65536)
            bytes = Concat(bytes, whole);
        TempFile t(bytes, ".aac");
        OSStatus status = 0;
        EXPECT_EQ(OpenPath(t.path, &status), nullptr);
        EXPECT_EQ(status, kAudioFileUnspecifiedError);
    }
}

TEST(ADTSFiles, WrittenFramesHaveSevenByteHeaders)
{
    RunText("mkdir -p " + kDir);
    std::string path = kDir + "/written.aac";
    // Removes what an earlier run may have left, so that the file is created afresh.
    std::remove(path.c_str());
    AudioStreamBasicDescription format{};
    format.mSampleRate = 44100;
    format.mFormatID = kAACFormatLC;
    format.mFramesPerPacket = 1024;
    format.mChannelsPerFrame = 2;
    PlURLRef url = URLForPath(path);
    AudioFileID f = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileAAC_ADTSType, &format, 0, &f), 0);
    PlRelease(url);
    const uint32_t sizes[3] = {200, 210, 190};
    std::vector<uint8_t> payload;
    std::vector<AudioStreamPacketDescription> d;
    for (uint32_t s : sizes) {
        // Start offsets count from the beginning of the joined payloads: 0, 200 and 410.
        d.push_back({SInt64(payload.size()), 0, s});
        payload = Concat(payload, Pattern(s, s));
    }
    UInt32 n = 3;
    // Writing at packet 1 while the file has no packet 0 would leave a gap, so it is refused. The
    // count is then set again, as the call may have changed it.
    EXPECT_EQ(AudioFileWritePackets(f, false, UInt32(payload.size()), d.data(), 1, &n, payload.data()),
              kAudioFileInvalidPacketOffsetError);
    n = 3;
    ASSERT_EQ(AudioFileWritePackets(f, false, UInt32(payload.size()), d.data(), 0, &n, payload.data()), 0);
    EXPECT_EQ(n, 3u);
    std::vector<uint8_t> layout(32);
    UInt32 size = 32;
    ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyChannelLayout, &size, layout.data()), 0);
    UInt32 tag;
    std::memcpy(&tag, layout.data(), 4);
    EXPECT_EQ(tag, 0x650002u);
    EXPECT_EQ(AudioFileClose(f), 0);

    std::vector<uint8_t> bytes = TempFile::ReadPath(path);
    // Each payload gains exactly seven bytes, and the refused write above has left nothing behind.
    ASSERT_EQ(bytes.size(), 207u + 217 + 197);
    size_t p = 0;
    for (uint32_t s : sizes) {
        ADTSHeader h{};
        ASSERT_EQ(ParseADTSHeader(h, bytes.data() + p, 7), 0);
        EXPECT_EQ(h.FrameLength(), s + 7);
        EXPECT_EQ(h.SampleRateIndex(), 4u);
        EXPECT_EQ(h.ChannelConfig(), 2u);
        EXPECT_EQ(0, std::memcmp(bytes.data() + p + 7, Pattern(s, s).data(), s));
        p += s + 7;
    }
    if (HaveFfmpeg()) {
        std::vector<ProbedPacket> probe = ProbePackets(path);
        ASSERT_EQ(probe.size(), 3u);
        EXPECT_EQ(probe[1].size, 217u);
    }
}

TEST(ADTSFiles, CopiedPacketsDecodeLikeTheOriginal)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    std::string source = FfmpegADTS("copy_src.aac", 2, 48000);
    AudioFileID in = OpenPath(source);
    ASSERT_NE(in, nullptr);
    auto format = GetFileProperty<AudioStreamBasicDescription>(in, kAudioFilePropertyDataFormat);
    std::vector<ReadPacket> packets;
    // The packets are owned copies, so the source can be closed before they are written.
    ASSERT_EQ(ReadAllPackets(in, packets), 0);
    AudioFileClose(in);

    std::string path = kDir + "/copy.aac";
    std::remove(path.c_str());
    PlURLRef url = URLForPath(path);
    AudioFileID out = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileAAC_ADTSType, &format, 0, &out), 0);
    PlRelease(url);
    for (size_t i = 0; i < packets.size(); ++i) {
        // Packets go in one per call, each at offset 0 of its own buffer and with the next packet
        // number.
        AudioStreamPacketDescription d{0, 0, UInt32(packets[i].bytes.size())};
        UInt32 n = 1;
        ASSERT_EQ(AudioFileWritePackets(out, false, d.mDataByteSize, &d, SInt64(i), &n, packets[i].bytes.data()), 0);
    }
    ASSERT_EQ(AudioFileClose(out), 0);
    std::vector<uint8_t> a, b;
    // Decoded samples are compared instead of file bytes, because the rewritten headers may differ
    // from ffmpeg's without changing the sound.
    ASSERT_TRUE(RunTool("ffmpeg -v error -i '" + source + "' -f s16le -", &a));
    ASSERT_TRUE(RunTool("ffmpeg -v error -i '" + path + "' -f s16le -", &b));
    // Two failed decodes would give equal empty buffers; this makes sure there is real audio to
    // compare.
    EXPECT_GT(a.size(), 10000u);
    EXPECT_EQ(a, b);
}

TEST(ADTSFiles, CookieRequestRecord)
{
    std::vector<uint8_t> frame = Frame(64);
    ADTSCookieRequest r{UInt32(frame.size()), frame.data(), 0, nullptr};
    // With no output buffer the request only reports the size needed. The second call, with a
    // buffer of that size, fills in the cookie.
    ASSERT_EQ(AnswerADTSCookieRequest(sizeof r, &r), 0);
    ASSERT_GT(r.mOutputSize, 10u);
    std::vector<uint8_t> cookie(r.mOutputSize);
    r.mOutput = cookie.data();
    ASSERT_EQ(AnswerADTSCookieRequest(sizeof r, &r), 0);
    EXPECT_EQ(cookie[0], 3);
    // Smaller than the cookie, which was found above to be longer than 10 bytes.
    r.mOutputSize = 4;
    EXPECT_EQ(AnswerADTSCookieRequest(sizeof r, &r), kAudioFileBadPropertySizeError);
    EXPECT_EQ(AnswerADTSCookieRequest(24, &r), kAudioFileBadPropertySizeError);
    // AAC Main gives the cookie of LC.
    std::vector<uint8_t> main = frame;
    // Clears the two profile bits at the top of byte 2, turning LC (1) into Main (0) and leaving
    // the rate and channel bits alone.
    main[2] &= 0x3F;
    std::vector<uint8_t> mainCookie, lcCookie;
    ASSERT_EQ(MagicCookieFromADTSFrame(main.data(), UInt32(main.size()), mainCookie), 0);
    ASSERT_EQ(MagicCookieFromADTSFrame(frame.data(), UInt32(frame.size()), lcCookie), 0);
    EXPECT_EQ(mainCookie, lcCookie);
}
