// AMR files from ffmpeg's AMR-NB and AMR-WB encoders (hand-built frames
// where they are missing) give ffprobe's frames grouped 15 to a packet; the
// frame-type rules, durations and writes; AC-3 is recognised at the offsets
// its format class allows and no others.
#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include "OvServices/AudioFile/AC3/AC3AudioFormat.h"
#include "OvServices/AudioFile/AMR/AMRAudioFile.h"

#include "ScannedFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tvxtest;

namespace {

// Must stay ahead of kDir: objects at namespace scope in one file are built in the order they are
// defined, and kDir takes its value from this one.
const tvxtools::ScratchDir kScratch("tvx_amr_files");
const std::string kDir = kScratch.Path();

// Counts the lines of ffmpeg's encoder list that contain the name. grep -c prints "0" and a
// newline when none match, so any other output counts as present. ffprobe is required too, because
// the callers compare against its packet list.
bool HaveEncoder(const char* name)
{
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe"))
        return false;
    return RunText(std::string("ffmpeg -hide_banner -encoders 2>/dev/null | grep -c ") + name) != "0\n";
}

// Builds one frame: a table-of-contents byte, then filler up to the size AMRFrameSize gives for
// it. The type sits in bits 3 to 6 and the 4 sets the quality bit, so type 8 gives 0x44 and type 7
// gives 0x3C. Every payload byte is 0x55, which is enough for tests that look at sizes and
// grouping and never decode.
std::vector<uint8_t> AMRFrame(bool wide, uint32_t type)
{
    uint8_t toc = uint8_t((type << 3) | 4);
    // A type without a size is written as its table-of-contents byte alone.
    std::vector<uint8_t> f(std::max<UInt32>(1, AMRFrameSize(wide, toc)), 0x55);
    // The vector has at least one byte whatever size was reported, so this write stays in range.
    f[0] = toc;
    return f;
}

// The magic is 6 bytes for narrow-band and 9 for wide-band, and the frames follow it with nothing
// between them. The data offsets expected in these tests are those two lengths.
std::vector<uint8_t> AMRBytes(bool wide, const std::vector<uint32_t>& types)
{
    std::string magic = wide ? "#!AMR-WB\n" : "#!AMR\n";
    std::vector<uint8_t> v(magic.begin(), magic.end());
    for (uint32_t t : types)
        v = Concat(v, AMRFrame(wide, t));
    return v;
}

} // namespace

// ffprobe lists single frames, while the library groups up to 15 of them into one packet, so the
// expected values are worked out from ffprobe's list instead of being compared one to one.
TEST(AMRFiles, FfmpegFilesGiveFfprobesFramesInPacketsOfFifteen)
{
    struct Case {
        const char* encoder;
        const char* name;
        int rate;
        const char* bitrate;
        bool wide;
    };
    const Case cases[] = {{"libopencore_amrnb", "nb.amr", 8000, "12.2k", false},
                          {"libopencore_amrnb", "nb475.amr", 8000, "4.75k", false},
                          {"libvo_amrwbenc", "wb.amr", 16000, "23.85k", true}};
    RunText("mkdir -p " + kDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing encoder drops only its own case; the loop goes on with the others.
        if (!HaveEncoder(c.encoder)) {
            std::cout << "skipping " << c.name << ": no " << c.encoder << "\n";
            continue;
        }
        std::string path = kDir + "/" + c.name;
        RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1.37' -ar " + std::to_string(c.rate) +
                " -ac 1 -c:a " + c.encoder + " -b:a " + c.bitrate + " -f amr '" + path + "'");
        std::vector<ProbedPacket> frames = ProbePackets(path);
        ASSERT_GT(frames.size(), 30u);
        std::vector<uint8_t> file = TempFile::ReadPath(path);

        OSStatus status;
        AudioFileID f = OpenPath(path, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(GetFileProperty<UInt32>(f, kAudioFilePropertyFileFormat), kAudioFileAMRType);
        auto format = GetFileProperty<AudioStreamBasicDescription>(f, kAudioFilePropertyDataFormat);
        EXPECT_EQ(format.mFormatID, c.wide ? kAMRFormatWideBand : kAMRFormatNarrowBand);
        EXPECT_EQ(format.mSampleRate, double(c.rate));
        // 15 frames of 20 ms each: 15 * 320 = 4800 samples at 16 kHz, 15 * 160 = 2400 at 8 kHz.
        EXPECT_EQ(format.mFramesPerPacket, c.wide ? 4800u : 2400u);
        EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyDataOffset), c.wide ? 9 : 6);

        std::vector<ReadPacket> packets;
        ASSERT_EQ(ReadAllPackets(f, packets, 3), 0);
        // Rounds up, so a short last group still counts as a packet: 69 frames would give (69 +
        // 14) / 15 = 5 packets, the last of 9 frames.
        ASSERT_EQ(packets.size(), (frames.size() + 14) / 15);
        for (size_t i = 0; i < packets.size(); ++i) {
            uint32_t expected = 0;
            // Adds up the sizes of the frames in packet i. The bound stops at the end of the list
            // because the last packet may hold fewer than 15.
            for (size_t j = i * 15; j < std::min(frames.size(), i * 15 + 15); ++j)
                expected += frames[j].size;
            ASSERT_EQ(packets[i].description.mDataByteSize, expected) << i;
            // One comparison from the first frame's position covers the whole packet. It holds
            // because the frames lie back to back in the file and a packet keeps each frame's
            // table-of-contents byte.
            ASSERT_EQ(0, std::memcmp(packets[i].bytes.data(), file.data() + frames[i * 15].pos, expected));
        }
        Float64 duration = GetFileProperty<Float64>(f, kAudioFilePropertyEstimatedDuration);
        // The duration follows the frames really present, not packets * 15, so a short last packet
        // must not be counted as a full one.
        EXPECT_NEAR(duration, frames.size() * (c.wide ? 320 : 160) / double(c.rate), 1e-9);
        std::vector<uint8_t> cookie(47);
        UInt32 size = 47;
        ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyMagicCookieData, &size, cookie.data()), 0);
        // Only the four tag bytes at offset 26 are pinned; the rest of the cookie may change
        // without failing this test.
        EXPECT_EQ(0, std::memcmp(cookie.data() + 26, "damr", 4));
        AudioFileClose(f);
    }
}

TEST(AMRFiles, HandBuiltFrames)
{
    // Wide-band, 30 frames of type 8: two packets of 915 bytes, 0.6 s.
    {
        // Each frame of this type is 61 bytes, its table-of-contents byte included, so 15 of them
        // make 915. 30 frames of 320 samples at 16 kHz are 9600 / 16000 = 0.6 s.
        TempFile t(AMRBytes(true, std::vector<uint32_t>(30, 8)), ".amr");
        AudioFileID f = OpenPath(t.path);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyAudioDataPacketCount), 2);
        std::vector<ReadPacket> packets;
        ASSERT_EQ(ReadAllPackets(f, packets), 0);
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[0].description.mDataByteSize, 915u);
        EXPECT_EQ(packets[1].description.mDataByteSize, 915u);
        EXPECT_DOUBLE_EQ(GetFileProperty<Float64>(f, kAudioFilePropertyEstimatedDuration), 0.6);
        AudioFileClose(f);
    }
    // Narrow-band whose last packet holds 4 frames.
    {
        // 34 frames split as 15 + 15 + 4. The last packet adds 4 * 160 = 640 samples, so the
        // duration is 5440 / 8000 = 0.68 s and not the 0.9 s of three full packets.
        TempFile t(AMRBytes(false, std::vector<uint32_t>(34, 7)), ".amr");
        AudioFileID f = OpenPath(t.path);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyAudioDataPacketCount), 3);
        EXPECT_DOUBLE_EQ(GetFileProperty<Float64>(f, kAudioFilePropertyEstimatedDuration),
                         (2 * 2400 + 640) / 8000.0);
        AudioFileClose(f);
    }
    // A frame type 12 (not accepted) in the stream: the packet before it
    // ends there, and the frames after it read on in packets of their own.
    {
        // The odd frame stands at index 20, with 20 good frames on each side. Frames 0 to 14 and
        // 15 to 19 make the first two packets, 21 to 35 and 36 to 40 the last two.
        std::vector<uint32_t> types;
        for (int i = 0; i < 41; ++i)
            types.push_back(i == 20 ? 12 : 0);
        TempFile t(AMRBytes(false, types), ".amr");
        AudioFileID f = OpenPath(t.path);
        ASSERT_NE(f, nullptr);
        std::vector<ReadPacket> packets;
        ASSERT_EQ(ReadAllPackets(f, packets), 0);
        ASSERT_EQ(packets.size(), 4u);
        // A type 0 frame is 13 bytes, so the sizes are 195, 65, 195 and 65. The byte of the
        // refused frame is in none of them.
        const uint32_t sizes[4] = {15 * 13, 5 * 13, 15 * 13, 5 * 13};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(packets[i].description.mDataByteSize, sizes[i]) << i;
        AudioFileClose(f);
    }
    // Files of 1 to 14 frames: one packet of all of them.
    for (uint32_t n = 1; n <= 14; ++n) {
        // No count here reaches a full group, so the only packet is also the short last one. With
        // n = 1 it is 32 bytes and 0.02 s.
        SCOPED_TRACE(n);
        TempFile t(AMRBytes(false, std::vector<uint32_t>(n, 7)), ".amr");
        AudioFileID f = OpenPath(t.path);
        ASSERT_NE(f, nullptr);
        // A file without a single full packet must still report a usable maximum, since a reader
        // may size its buffer from it.
        EXPECT_GT(GetFileProperty<UInt32>(f, kAudioFilePropertyMaximumPacketSize), 0u);
        EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyAudioDataPacketCount), 1);
        EXPECT_DOUBLE_EQ(GetFileProperty<Float64>(f, kAudioFilePropertyEstimatedDuration), n * 160 / 8000.0);
        std::vector<ReadPacket> packets;
        ASSERT_EQ(ReadAllPackets(f, packets), 0);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].description.mDataByteSize, n * 32);
        AudioFileClose(f);
    }
    // No magic: 'fmt?' (the extension chose the format).
    {
        TempFile t(Pattern(100), ".amr");
        OSStatus status;
        EXPECT_EQ(OpenPath(t.path, &status), nullptr);
        EXPECT_NE(status, 0);
    }
    // Never opened for update.
    {
        // Two valid frames, so the refusal below comes from the permission asked for and not from
        // the contents.
        TempFile t(AMRBytes(false, {0, 0}), ".amr");
        PlURLRef url = URLForPath(t.path);
        AudioFileID f = nullptr;
        EXPECT_EQ(AudioFileOpenURL(url, 3, 0, &f), kAudioFilePermissionsError);
        PlRelease(url);
    }
}

// Writes four packets of five frames, checks the file byte for byte, then reads it back. The
// packet size used for writing is not kept: the file stores only frames, so reading groups them
// anew.
TEST(AMRFiles, WrittenPacketsReadBackAndFfprobeCountsTheFrames)
{
    RunText("mkdir -p " + kDir);
    std::string path = kDir + "/written.amr";
    // Both create calls pass no flags, so a file left at this path is removed first.
    std::remove(path.c_str());
    AudioStreamBasicDescription format{};
    format.mSampleRate = 8000;
    format.mFormatID = kAMRFormatNarrowBand;
    format.mFramesPerPacket = 5 * 160;
    format.mChannelsPerFrame = 1;
    PlURLRef url = URLForPath(path);
    AudioFileID f = nullptr;
    // Differs from the good format in its format ID alone, so the refusal can only come from that
    // field.
    AudioStreamBasicDescription wrong = format;
    wrong.mFormatID = kAudioFormatLinearPCM;
    EXPECT_NE(AudioFileCreateWithURL(url, kAudioFileAMRType, &wrong, 0, &f), 0);
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileAMRType, &format, 0, &f), 0);
    PlRelease(url);
    std::vector<uint8_t> buffer;
    std::vector<AudioStreamPacketDescription> d;
    // Each packet starts one type higher than the one before, from types 0 to 4 up to types 3 to
    // 7. The packets therefore differ in size, and a wrong description would show in the bytes
    // written.
    for (int p = 0; p < 4; ++p) {
        std::vector<uint8_t> packet;
        for (int i = 0; i < 5; ++i)
            packet = Concat(packet, AMRFrame(false, uint32_t((p + i) % 8)));
        // The description is taken before the packet is appended, so buffer.size() is still the
        // packet's start. The first packet is 13 + 14 + 16 + 18 + 20 = 81 bytes, which makes 81
        // the second one's offset.
        d.push_back({SInt64(buffer.size()), 0, UInt32(packet.size())});
        buffer = Concat(buffer, packet);
    }
    UInt32 n = 4;
    // Starting at packet 3 in an empty file would leave a gap. The byte comparison after closing
    // also shows that this refused call left nothing in the file.
    EXPECT_EQ(AudioFileWritePackets(f, false, UInt32(buffer.size()), d.data(), 3, &n, buffer.data()),
              kAudioFileInvalidPacketOffsetError);
    // Set again because the count is passed by address and the refused call could have changed it.
    n = 4;
    ASSERT_EQ(AudioFileWritePackets(f, false, UInt32(buffer.size()), d.data(), 0, &n, buffer.data()), 0);
    // The file is closed before its bytes are read from disk, so nothing still held by the writer
    // can be missed.
    ASSERT_EQ(AudioFileClose(f), 0);
    std::vector<uint8_t> bytes = TempFile::ReadPath(path);
    EXPECT_EQ(bytes, Concat(std::vector<uint8_t>{'#', '!', 'A', 'M', 'R', '\n'}, buffer));

    AudioFileID back = OpenPath(path);
    ASSERT_NE(back, nullptr);
    std::vector<ReadPacket> packets;
    ASSERT_EQ(ReadAllPackets(back, packets), 0);
    // Read back in the file's own packets of 15 frames: 20 frames in 2.
    ASSERT_EQ(packets.size(), 2u);
    AudioFileClose(back);
    if (HaveTool("ffprobe")) {
        // ffprobe counts single frames, hence 4 * 5 = 20 where the library sees 2 packets.
        EXPECT_EQ(ProbePackets(path).size(), 20u);
    }
}

// In these checks FileDataIsThisFormat answers 1 for a match and UInt32(-1) for none.
TEST(AC3Format, RecognisedAtTheOffsetsItAllows)
{
    // One AC-3 sync frame header: 48 kHz, 192 kbit/s, 3/2 with LFE.
    const uint8_t frame[10] = {0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0xE1, 0xFF, 0x00, 0x00};
    AC3AudioFormat format;
    // Puts the header at the given offset in a zeroed buffer, cut off if it would run past the
    // end. With swapped set, i ^ 1 exchanges the bytes of each pair (0 with 1, 2 with 3), giving
    // the stream in the other byte order; ten is even, so the index never leaves the table.
    auto at = [&](size_t offset, size_t total, bool swapped) {
        std::vector<uint8_t> v(total, 0);
        for (size_t i = 0; i < 10 && offset + i < total; ++i)
            v[offset + i] = frame[swapped ? (i ^ 1) : i];
        return format.FileDataIsThisFormat(UInt32(v.size()), v.data());
    };
    EXPECT_EQ(at(0, 40, false), 1u);
    // The last offset at which all ten header bytes fit: 30 + 10 = 40. One further on, only nine
    // remain and the answer is no.
    EXPECT_EQ(at(30, 40, false), 1u);
    EXPECT_EQ(at(31, 40, false), UInt32(-1));
    // The header is whole and at the front, yet 39 bytes are too few to be judged at all.
    EXPECT_EQ(at(0, 39, false), UInt32(-1));
    EXPECT_EQ(at(0, 40, true), 1u);
    EXPECT_EQ(at(17, 40, true), 1u);
    std::vector<uint8_t> other = Pattern(40);
    // The mask clears the top bit and the low four bits, so no byte can be 0x0B or 0x77 and the
    // sync word cannot turn up by chance in either order.
    for (auto& b : other)
        b &= 0x70;
    EXPECT_EQ(format.FileDataIsThisFormat(40, other.data()), UInt32(-1));
    // A file class of its own; found by type through the on-demand addition.
    AudioFileObject* object = format.NewFileObject();
    EXPECT_NE(object, nullptr);
    // The caller owns what NewFileObject returns.
    delete object;
    UInt32 type = kAudioFileAC3Type;
    PlArrayRef extensions = nullptr;
    UInt32 size = sizeof extensions;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, 4, &type, &size, &extensions), 0);
    ASSERT_NE(extensions, nullptr);
    EXPECT_EQ(PlArrayGetCount(extensions), 1);
    // The array handed out by the property belongs to the caller, who releases it.
    PlRelease(extensions);
}

// ffmpeg's raw .ac3 files at 2 and 6 channels, 48 and 44.1 kHz (whose frames
// differ by their padding word): they open as files of the on-demand
// format, with ffprobe's packets, the first frame's format and a 'dac3'
// cookie; no decoder makes PCM of them, and asking for it fails cleanly.
TEST(AC3Files, FfmpegFilesOpenWithFfprobesPackets)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    RunText("mkdir -p " + kDir);
    for (const int channels : {2, 6}) {
        for (const int rate : {48000, 44100}) {
            SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate));
            const std::string path = kDir + "/t" + std::to_string(channels) + "_" + std::to_string(rate) + ".ac3";
            RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1.3' -ac " + std::to_string(channels) +
                    " -ar " + std::to_string(rate) + " -c:a ac3 '" + path + "'");
            const std::vector<ProbedPacket> probed = ProbePackets(path);
            // 1.3 s in frames of 1536 samples is about 40 packets at 48 kHz and 37 at 44.1 kHz, so
            // more than 30 shows that ffmpeg wrote the whole file.
            ASSERT_GT(probed.size(), 30u);
            OSStatus status = 0;
            AudioFileID f = OpenPath(path, &status);
            ASSERT_NE(f, nullptr) << status;
            EXPECT_EQ(GetFileProperty<UInt32>(f, kAudioFilePropertyFileFormat), UInt32(kAudioFileAC3Type));
            const auto format = GetFileProperty<AudioStreamBasicDescription>(f, kAudioFilePropertyDataFormat);
            EXPECT_EQ(format.mFormatID, UInt32(kAudioFileAC3Type));
            EXPECT_EQ(format.mSampleRate, double(rate));
            EXPECT_EQ(format.mChannelsPerFrame, UInt32(channels));
            EXPECT_EQ(format.mFramesPerPacket, 1536u);
            UInt32 cookieSize = 0;
            EXPECT_EQ(AudioFileGetPropertyInfo(f, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr), 0);
            EXPECT_EQ(cookieSize, 11u);
            // Values copied out only into a buffer that holds them; the
            // layout is the tag alone, counting the file's channels.
            std::vector<uint8_t> cookie(cookieSize + 1, 0xEE);
            // One byte too few must be refused with the size error and not answered with a cut-off
            // cookie.
            UInt32 size = cookieSize - 1;
            EXPECT_EQ(AudioFileGetProperty(f, kAudioFilePropertyMagicCookieData, &size, cookie.data()),
                      kAudioFileBadPropertySizeError);
            // One byte more than needed: the call must lower size to the 11 bytes it wrote and
            // leave the extra 0xEE byte alone.
            size = cookieSize + 1;
            EXPECT_EQ(AudioFileGetProperty(f, kAudioFilePropertyMagicCookieData, &size, cookie.data()), 0);
            EXPECT_EQ(size, cookieSize);
            EXPECT_EQ(cookie[cookieSize], 0xEE);
            // The answer fills three words; the fourth stays all ones if nothing is written past
            // them.
            UInt32 layoutWords[4] = {~0u, ~0u, ~0u, ~0u};
            size = 11;
            EXPECT_EQ(AudioFileGetProperty(f, kAudioFilePropertyChannelLayout, &size, layoutWords),
                      kAudioFileBadPropertySizeError);
            size = 12;
            EXPECT_EQ(AudioFileGetProperty(f, kAudioFilePropertyChannelLayout, &size, layoutWords), 0);
            EXPECT_EQ(size, 12u);
            // The low 16 bits of the layout tag hold the channel count.
            EXPECT_EQ(layoutWords[0] & 0xFFFF, UInt32(channels));
            EXPECT_EQ(layoutWords[1], 0u);
            EXPECT_EQ(layoutWords[2], 0u);
            EXPECT_EQ(layoutWords[3], ~0u);
            EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyAudioDataPacketCount), SInt64(probed.size()));
            std::vector<ReadPacket> packets;
            ASSERT_EQ(ReadAllPackets(f, packets), 0);
            ASSERT_EQ(packets.size(), probed.size());
            const std::vector<uint8_t> bytes = TempFile::ReadPath(path);
            for (size_t i = 0; i < packets.size(); ++i) {
                ASSERT_EQ(packets[i].description.mDataByteSize, probed[i].size) << i;
                ASSERT_TRUE(std::equal(packets[i].bytes.begin(), packets[i].bytes.end(),
                                       bytes.begin() + probed[i].pos)) << i;
            }
            AudioFileClose(f);

            PlURLRef url = URLForPath(path);
            ExtAudioFileRef ext = nullptr;
            OSStatus opened = ExtAudioFileOpenURL(url, &ext);
            PlRelease(url);
            // The open may fail or succeed. Only if it succeeds is there a handle, which must then
            // refuse a PCM client format and be disposed of.
            if (opened == 0) {
                AudioStreamBasicDescription client = PCMFormat(double(rate), UInt32(channels), 16, false, false);
                EXPECT_NE(ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client),
                          0);
                ExtAudioFileDispose(ext);
            }
        }
    }
    // Opening for writing is refused: these files are only read.
    PlURLRef url = URLForPath(kDir + "/t2_48000.ac3");
    AudioFileID f = nullptr;
    EXPECT_EQ(AudioFileOpenURL(url, kAudioFileReadWritePermission, 0, &f), kAudioFilePermissionsError);
    PlRelease(url);
}

// An ffmpeg .ac3 stream cut at the front or with junk before it opens at
// its first whole sync frame, by its extension and, without one, by the
// data check: its packets are ffprobe's packets of the whole stream from
// there on. Junk with no sync frame in the searched distance is refused as
// not a valid file.
TEST(AC3Files, AStreamThatStartsMidFrameOpensAtItsFirstWholeFrame)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    RunText("mkdir -p " + kDir);
    const std::string source = kDir + "/whole.ac3";
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=2' -ac 2 -ar 48000 -c:a ac3 '" + source +
            "'");
    const std::vector<uint8_t> whole = TempFile::ReadPath(source);
    const std::vector<ProbedPacket> probe = ProbePackets(source);
    ASSERT_GT(probe.size(), 50u);
    // cut is the number of bytes taken off the front of the stream, junk the number of pattern
    // bytes put before what is left.
    struct Case {
        long cut;
        size_t junk;
    };
    const Case cases[] = {{1, 0}, {7, 0}, {57, 0}, {200, 0}, {1000, 0}, {5000, 0}, {0, 100}, {333, 64}};
    for (const Case& c : cases) {
        for (const char* suffix : {".ac3", ""}) {
            SCOPED_TRACE("cut " + std::to_string(c.cut) + ", junk " + std::to_string(c.junk) + ", suffix '" + suffix +
                         "'");
            const std::vector<uint8_t> bytes =
                Concat(Pattern(c.junk, 9), std::vector<uint8_t>(whole.begin() + c.cut, whole.end()));
            TempFile t(bytes, suffix);
            OSStatus status = 0;
            AudioFileID f = OpenPath(t.path, &status);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(GetFileProperty<UInt32>(f, kAudioFilePropertyFileFormat), UInt32(kAudioFileAC3Type));
            std::vector<ProbedPacket> expected;
            // A frame that began before the cut has lost its start and is dropped; the others move
            // by junk - cut. With cut 333 and junk 64, the frame at 0 goes and one at position P
            // is expected at P - 269.
            for (const ProbedPacket& p : probe)
                if (p.pos >= c.cut)
                    expected.push_back({p.pos - c.cut + SInt64(c.junk), p.size});
            // The data begins at the first whole frame, so the junk and the remains of a cut frame
            // lie outside it.
            EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyDataOffset), expected[0].pos);
            std::vector<ReadPacket> packets;
            ASSERT_EQ(ReadAllPackets(f, packets), 0);
            ASSERT_EQ(packets.size(), expected.size());
            for (size_t i = 0; i < packets.size(); ++i) {
                ASSERT_EQ(packets[i].description.mDataByteSize, expected[i].size) << i;
                ASSERT_EQ(0, std::memcmp(packets[i].bytes.data(), bytes.data() + expected[i].pos,
                                         packets[i].bytes.size()))
                    << i;
            }
            AudioFileClose(f);
        }
    }
    // The longer junk has the whole stream after it, so good frames exist but start too far in to
    // be found. The shorter one has no stream at all, so the search runs out of file.
    for (const size_t junk : {size_t(70000), size_t(3000)}) {
        SCOPED_TRACE(junk);
        std::vector<uint8_t> bytes = Pattern(junk, 5);
        if (junk > 65536)
            bytes = Concat(bytes, whole);
        TempFile t(bytes, ".ac3");
        OSStatus status = 0;
        EXPECT_EQ(OpenPath(t.path, &status), nullptr);
        EXPECT_EQ(status, kAudioFileInvalidFileError);
    }
}
