// MPEG audio files: lame's CBR and VBR files (Info and Xing headers, ID3v1
// and v2 tags, junk before the first frame) give ffprobe's packets and its
// skip samples; hand-built frames check the frame search and the header
// rules; files Tonivex writes carry an Info or Xing header that mp3val and
// ffprobe accept.
#include <Tonivex/AudioFile.h>

#include "OvServices/AudioFile/MPEG/MPEGAudioFile.h"
#include "OvServices/AudioFile/MPEG/MPEGAudioHeader.h"

#include "ScannedFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <fstream>

using namespace tvxtest;

namespace {

const tvxtools::ScratchDir kScratch("tvx_mpeg_files");
const std::string kDir = kScratch.Path();

// A 2-second stereo tone encoded by lame with the given options.
std::string LameFile(const std::string& name, const std::string& options, int channels = 2, int rate = 44100)
{
    std::string wav = kDir + "/tone_" + std::to_string(channels) + "_" + std::to_string(rate) + ".wav";
    std::string out = kDir + "/" + name;
    RunText("mkdir -p " + kDir);
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=2' -f lavfi -i "
            "'anoisesrc=d=2:a=0.1:seed=3' -filter_complex amix=inputs=2 -ac " +
            std::to_string(channels) + " -ar " + std::to_string(rate) + " '" + wav + "'");
    RunText("lame --quiet " + options + " '" + wav + "' '" + out + "'");
    return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An MPEG-1 layer III frame: the header, then filler bytes without sync.
std::vector<uint8_t> Layer3Frame(uint8_t b1 = 0xFB, uint8_t b2 = 0x90, uint8_t b3 = 0x64)
{
    MPEGAudioHeaderInfo info;
    uint32_t header = 0xFF000000u | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | b3;
    EXPECT_TRUE(DecodeMPEGAudioHeader(header, info));
    std::vector<uint8_t> f(info.mFrameSize, 0x11);
    f[0] = 0xFF;
    f[1] = b1;
    f[2] = b2;
    f[3] = b3;
    return f;
}

std::vector<uint8_t> Frames(int n)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i)
        v = Concat(v, Layer3Frame());
    return v;
}

struct Probe {
    std::vector<ProbedPacket> packets;
    long long skipSamples;
    long long decodedFrames;
};

Probe ProbeMP3(const std::string& path, int channels)
{
    Probe p;
    p.packets = ProbePackets(path);
    std::string text = RunText("ffprobe -v error -select_streams a:0 -show_entries packet_side_data=skip_samples "
                               "-read_intervals '%+#1' -of default=nw=1 '" + path + "'");
    p.skipSamples = ProbeValue(text, "skip_samples");
    std::vector<uint8_t> pcm;
    RunTool("ffmpeg -v error -i '" + path + "' -f s16le -", &pcm);
    p.decodedFrames = (long long)(pcm.size() / (2 * channels));
    return p;
}

} // namespace

TEST(MPEGAudioHeader, DecodesTheTableFields)
{
    MPEGAudioHeaderInfo info;
    ASSERT_TRUE(DecodeMPEGAudioHeader(0xFFFB9064, info));
    EXPECT_EQ(info.mVersion, 1);
    EXPECT_EQ(info.mLayer, 3);
    EXPECT_EQ(info.mKilobitRate, 128u);
    EXPECT_EQ(info.mFormat.mSampleRate, 44100.0);
    EXPECT_EQ(info.mFormat.mFramesPerPacket, 1152u);
    EXPECT_EQ(info.mFrameSize, 417u);
    EXPECT_EQ(info.mMaxFrameSize, 1044u);
    EXPECT_EQ(info.mFormat.mChannelsPerFrame, 2u);
    EXPECT_EQ(info.mFormat.mFormatID, kMPEGFormatLayer3);
    ASSERT_TRUE(DecodeMPEGAudioHeader(0xFFFB9264, info));
    EXPECT_EQ(info.mFrameSize, 418u);

    // MPEG-2 layer III at 22050 Hz and MPEG-2.5 at 8000 Hz: 576 frames.
    ASSERT_TRUE(DecodeMPEGAudioHeader(0xFFF39000, info));
    EXPECT_EQ(info.mFormat.mSampleRate, 22050.0);
    EXPECT_EQ(info.mFormat.mFramesPerPacket, 576u);
    ASSERT_TRUE(DecodeMPEGAudioHeader(0xFFE39800, info));
    EXPECT_EQ(info.mFormat.mSampleRate, 8000.0);
    EXPECT_EQ(info.mFormat.mFramesPerPacket, 576u);
    EXPECT_EQ(info.mVersion, 3);
    // Layer I: 384 frames, whole 4-byte slots, 4-byte padding.
    ASSERT_TRUE(DecodeMPEGAudioHeader(0xFFFF9200, info));
    EXPECT_EQ(info.mLayer, 1);
    EXPECT_EQ(info.mFormat.mFramesPerPacket, 384u);
    EXPECT_EQ(info.mFrameSize, 48000u * 288 / 44100 / 4 * 4 + 4);
    // Layer II, mono.
    ASSERT_TRUE(DecodeMPEGAudioHeader(0xFFFD90C0, info));
    EXPECT_EQ(info.mFormat.mFramesPerPacket, 1152u);
    EXPECT_EQ(info.mFormat.mChannelsPerFrame, 1u);

    const uint32_t refused[] = {0xFFFB0064 /* free format */, 0xFFFBF064 /* index 15 */,
                                0xFFFB9C64 /* rate 3 */,     0xFFEB9064 /* version 1 */,
                                0xFFF99064 /* layer 0 */,    0xFF7B9064 /* no sync */};
    for (uint32_t h : refused)
        EXPECT_FALSE(DecodeMPEGAudioHeader(h, info)) << std::hex << h;
}

TEST(MPEGAudioFiles, LameFilesGiveFfprobesPacketsAndSkipSamples)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg", "ffprobe");
    struct Case {
        const char* name;
        const char* options;
        int channels;
        int rate;
        bool vbr;
    };
    const Case cases[] = {
        {"cbr128.mp3", "-b 128", 2, 44100, false},
        {"vbr.mp3", "-V 2", 2, 44100, true},
        {"abr_mono.mp3", "--abr 64 -m m", 1, 32000, true},
        {"id3v2.mp3", "-b 96 --id3v2-only --tt Title --ta Artist --pad-id3v2-size 300", 2, 48000, false},
        {"id3v1.mp3", "-V 5 --id3v1-only --tt Title --ta Artist", 2, 44100, true},
        {"lsf.mp3", "-b 32 -m m", 1, 22050, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = LameFile(c.name, c.options, c.channels, c.rate);
        Probe probe = ProbeMP3(path, c.channels);
        ASSERT_GT(probe.packets.size(), 10u);

        OSStatus status;
        AudioFileID file = OpenPath(path, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(GetFileProperty<UInt32>(file, kAudioFilePropertyFileFormat), kAudioFileMP3Type);
        auto format = GetFileProperty<AudioStreamBasicDescription>(file, kAudioFilePropertyDataFormat);
        EXPECT_EQ(format.mFormatID, kMPEGFormatLayer3);
        std::string streams = RunText("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate "
                                      "-of default=nw=1 '" + path + "'");
        EXPECT_EQ(format.mSampleRate, double(ProbeValue(streams, "sample_rate")));
        EXPECT_EQ(format.mChannelsPerFrame, UInt32(c.channels));
        // The header count first, before any scan.
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyAudioDataPacketCount), SInt64(probe.packets.size()));
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyDataOffset), probe.packets[0].pos);

        std::vector<ReadPacket> packets;
        ASSERT_EQ(ReadAllPackets(file, packets), 0);
        ASSERT_EQ(packets.size(), probe.packets.size());
        for (size_t i = 0; i < packets.size(); ++i)
            ASSERT_EQ(packets[i].description.mDataByteSize, probe.packets[i].size) << "packet " << i;
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyAudioDataPacketCount), SInt64(probe.packets.size()));

        // LAME's delay and padding: ffmpeg skips the delay plus its decoder's
        // 529 samples, and its decoded length is the valid frames.
        auto info = GetFileProperty<AudioFilePacketTableInfo>(file, kAudioFilePropertyPacketTableInfo, &status);
        if (probe.skipSamples < 0) {
            // Frames too small for lame's header (low-rate mono): no delay known.
            EXPECT_EQ(status, kAudioFileInvalidChunkError);
        } else {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(SInt64(info.mPrimingFrames) + 529, probe.skipSamples);
            EXPECT_EQ(info.mNumberValidFrames, probe.decodedFrames);
        }
        UInt32 maxSize = GetFileProperty<UInt32>(file, kAudioFilePropertyMaximumPacketSize);
        uint32_t probeMax = 0;
        for (auto& p : probe.packets)
            probeMax = std::max(probeMax, p.size);
        EXPECT_EQ(maxSize, probeMax);
        UInt32 bitRate = GetFileProperty<UInt32>(file, kAudioFilePropertyBitRate);
        EXPECT_GT(bitRate, 16000u);
        AudioFileClose(file);
    }
}

TEST(MPEGAudioFiles, JunkBeforeTheFirstFrameIsSkipped)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg", "ffprobe");
    std::string clean = LameFile("clean.mp3", "-b 160 -t"); // no Info frame
    std::vector<uint8_t> bytes = TempFile::ReadPath(clean);
    // Junk with false syncs: each imitates a header that no frame follows.
    std::vector<uint8_t> junk = Pattern(700, 9);
    for (size_t i = 0; i + 4 < junk.size(); i += 97) {
        junk[i] = 0xFF;
        junk[i + 1] = 0xFB;
        junk[i + 2] = 0x90;
        junk[i + 3] = 0x00;
    }
    std::string path = kDir + "/junk.mp3";
    WriteBytes(path, Concat(junk, bytes));
    Probe probe = ProbeMP3(clean, 2);

    OSStatus status;
    AudioFileID file = OpenPath(path, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyDataOffset), SInt64(junk.size()));
    std::vector<ReadPacket> packets;
    ASSERT_EQ(ReadAllPackets(file, packets, 13), 0);
    ASSERT_EQ(packets.size(), probe.packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i].description.mDataByteSize, probe.packets[i].size);
        ASSERT_EQ(0, std::memcmp(packets[i].bytes.data(), bytes.data() + probe.packets[i].pos, probe.packets[i].size));
    }
    // No encoder header: no packet table info.
    AudioFilePacketTableInfo info;
    UInt32 size = sizeof info;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info), kAudioFileInvalidChunkError);
    AudioFileClose(file);
}

// ffmpeg's 22.05 kHz stereo layer II stream with one frame header damaged
// to name another layer or rate: the file is described by the intact frames
// and every one of them is read. A damaged first header in a short stream
// is followed only by frames that contradict it before the data ends; it
// must not become the file's format (which left the intact frames unread).
TEST(MPEGAudioFiles, ADamagedHeaderDoesNotHideTheIntactFrames)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    RunText("mkdir -p " + kDir);
    const std::string clean = kDir + "/layer2_22k.mp2";
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1.2' -ac 2 -ar 22050 -c:a mp2 -b:a 160k "
            "-f mp2 '" + clean + "'");
    const std::vector<uint8_t> whole = TempFile::ReadPath(clean);
    const std::vector<ProbedPacket> probed = ProbePackets(clean);
    ASSERT_GE(probed.size(), 20u);

    struct Case {
        const char* what;
        size_t frames;  // of the stream, from its start
        size_t damaged; // the frame whose header is damaged
        size_t at;      // header byte changed
        uint8_t value;
    };
    const Case cases[] = {
        {"first of three names layer I", 3, 0, 1, 0xF7},
        {"first of three names another rate", 3, 0, 2, 0xE4},
        {"first of two names layer III", 2, 0, 1, 0xF3},
        {"middle names layer I", 20, 10, 1, 0xF7},
        {"third from the end names layer I", 20, 17, 1, 0xF7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t end = size_t(probed[c.frames - 1].pos + probed[c.frames - 1].size);
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + end);
        bytes[size_t(probed[c.damaged].pos) + c.at] = c.value;
        TempFile f(bytes, ".mp2");
        OSStatus status;
        AudioFileID file = OpenPath(f.path, &status);
        ASSERT_EQ(status, 0);
        const AudioStreamBasicDescription format =
            GetFileProperty<AudioStreamBasicDescription>(file, kAudioFilePropertyDataFormat);
        EXPECT_EQ(format.mFormatID, UInt32(kMPEGFormatLayer2));
        EXPECT_EQ(format.mSampleRate, 22050);
        EXPECT_EQ(format.mChannelsPerFrame, 2u);
        std::vector<ReadPacket> packets;
        ASSERT_EQ(ReadAllPackets(file, packets, 5), 0);
        ASSERT_EQ(packets.size(), c.frames - 1);
        // The frame after a damaged one that follows a packet begins with
        // the damaged frame's last byte, the sign of the bytes passed over
        // before it.
        for (size_t i = 0, k = 0; k < c.frames; ++k) {
            if (k == c.damaged)
                continue;
            const size_t lead = c.damaged > 0 && k == c.damaged + 1 ? 1 : 0;
            ASSERT_EQ(packets[i].description.mDataByteSize, probed[k].size + lead) << "frame " << k;
            EXPECT_EQ(0, std::memcmp(packets[i].bytes.data(), whole.data() + probed[k].pos - lead,
                                     probed[k].size + lead));
            ++i;
        }
        AudioFileClose(file);
    }
}

// MPEG audio after a damaged tag (bytes without a frame header), opened
// through callbacks with the MP3 hint, with a pair of ADTS frames spliced in
// a few frames later: the chained MPEG frames come first, so the ADTS data
// check does not claim the bytes and the hint opens them as MPEG audio,
// every frame read. Without the MPEG frames before it the same ADTS pair
// still makes the bytes ADTS.
TEST(MPEGAudioFiles, SplicedADTSFramesDoNotClaimMPEGAudioAfterADamagedTag)
{
    auto adtsFrame = [] {
        const uint32_t length = 7 + 100;
        std::vector<uint8_t> f = {0xFF, 0xF1, uint8_t((1 << 6) | (4 << 2)), uint8_t((2 << 6) | (length >> 11)),
                                  uint8_t(length >> 3), uint8_t(((length & 7) << 5) | 0x1F), 0xFC};
        f.resize(length, 0x22);
        return f;
    };
    const std::vector<uint8_t> tag = {'3', 0x04, 0, 0, 0, 0, 0, '#', 'T', 'S', 'S', 'E', 0, 0, 0, 0x0F};
    const std::vector<uint8_t> adts = Concat(adtsFrame(), adtsFrame());
    const std::vector<uint8_t> bytes = Concat(Concat(tag, Frames(8)), Concat(adts, Frames(12)));
    ASSERT_LT(tag.size() + 8 * Layer3Frame().size() + adts.size(), 8192u);

    MemoryFile m;
    m.bytes = bytes;
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileOpenWithCallbacks(&m, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr,
                                         kAudioFileMP3Type, &file),
              0);
    EXPECT_EQ(GetFileProperty<UInt32>(file, kAudioFilePropertyFileFormat), UInt32(kAudioFileMP3Type));
    EXPECT_EQ(GetFileProperty<AudioStreamBasicDescription>(file, kAudioFilePropertyDataFormat).mFormatID,
              UInt32(kMPEGFormatLayer3));
    std::vector<ReadPacket> packets;
    ASSERT_EQ(ReadAllPackets(file, packets, 5), 0);
    ASSERT_EQ(packets.size(), 20u);
    // The frame after the ADTS pair begins with the pair's last byte.
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].bytes, i == 8 ? Concat({adts.back()}, Layer3Frame()) : Layer3Frame()) << i;
    AudioFileClose(file);

    MemoryFile alone;
    alone.bytes = Concat(tag, Concat(adts, adts));
    ASSERT_EQ(AudioFileOpenWithCallbacks(&alone, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr,
                                         kAudioFileMP3Type, &file),
              0);
    EXPECT_EQ(GetFileProperty<UInt32>(file, kAudioFilePropertyFileFormat), UInt32(kAudioFileAAC_ADTSType));
    AudioFileClose(file);
}

TEST(MPEGAudioFiles, HandBuiltFrameSearch)
{
    RunText("mkdir -p " + kDir);
    // Three frames only: the end of the data accepts the candidate.
    {
        TempFile f(Frames(3), ".mp3");
        AudioFileID file = OpenPath(f.path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyAudioDataPacketCount), 3);
        AudioFileClose(file);
    }
    // A trailing ID3v1 block is not audio and is never read as frames.
    {
        std::vector<uint8_t> tag(128, 0xFF);
        tag[0] = 'T';
        tag[1] = 'A';
        tag[2] = 'G';
        std::vector<uint8_t> bytes = Concat(Frames(6), tag);
        TempFile f(bytes, ".mp3");
        AudioFileID file = OpenPath(f.path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyAudioDataByteCount), SInt64(6 * 417));
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyAudioDataPacketCount), 6);
        std::vector<uint8_t> v1(128);
        UInt32 size = 128;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyID3Tag, &size, v1.data()), 0);
        EXPECT_EQ(v1, tag);
        AudioFileClose(file);
    }
    // A Xing header with a frame count of N: N packets, the first after it.
    {
        std::vector<uint8_t> xing = Layer3Frame();
        std::memcpy(xing.data() + 36, "Xing\0\0\0\x03", 8);
        const uint32_t n = 5, bytes = 6 * 417;
        for (int i = 0; i < 4; ++i) {
            xing[44 + i] = uint8_t(n >> (24 - 8 * i));
            xing[48 + i] = uint8_t(bytes >> (24 - 8 * i));
        }
        TempFile f(Concat(xing, Frames(5)), ".mp3");
        AudioFileID file = OpenPath(f.path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyAudioDataPacketCount), 5);
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyDataOffset), 417);
        Float64 duration = GetFileProperty<Float64>(file, kAudioFilePropertyEstimatedDuration);
        EXPECT_NEAR(duration, 5 * 1152 / 44100.0, 1e-9);
        AudioFileClose(file);
    }
    // An Info header without a frame count: packets from bytes and bit rate.
    {
        std::vector<uint8_t> info = Layer3Frame();
        std::memcpy(info.data() + 36, "Info\0\0\0\x02", 8);
        const uint32_t bytes = 417 + 8 * 417;
        for (int i = 0; i < 4; ++i)
            info[44 + i] = uint8_t(bytes >> (24 - 8 * i));
        TempFile f(Concat(info, Frames(8)), ".mp3");
        AudioFileID file = OpenPath(f.path);
        ASSERT_NE(file, nullptr);
        // 8 x 417 bytes at 16000 bytes/s, 1152 frames per packet.
        EXPECT_EQ(GetFileProperty<SInt64>(file, kAudioFilePropertyAudioDataPacketCount),
                  std::llround(8 * 417 / 16000.0 * 44100 / 1152));
        AudioFileClose(file);
    }
    // Nothing that looks like MPEG audio: 'dta?' (the extension chose it).
    {
        std::vector<uint8_t> text = Pattern(5000, 4);
        for (auto& b : text)
            b &= 0x7F;
        TempFile f(text, ".mp3");
        OSStatus status;
        EXPECT_EQ(OpenPath(f.path, &status), nullptr);
        EXPECT_NE(status, 0);
    }
}

TEST(MPEGAudioFiles, BitRateScansOnlyTenFrames)
{
    // Ten frames of 128 kbit/s, then frames of 320: the estimate stays at 128.
    std::vector<uint8_t> bytes = Frames(10);
    for (int i = 0; i < 20; ++i)
        bytes = Concat(bytes, Layer3Frame(0xFB, 0xE0, 0x64));
    TempFile f(bytes, ".mp3");
    AudioFileID file = OpenPath(f.path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetFileProperty<UInt32>(file, kAudioFilePropertyBitRate), 128000u);
    AudioFileClose(file);
}

namespace {

// Copies every packet of an MP3 into a new file written by Tonivex.
std::string CopyThroughTonivex(const std::string& source, const std::string& name, SInt64 outOfOrderStart = -1,
                               OSStatus* outOfOrderStatus = nullptr)
{
    AudioFileID in = OpenPath(source);
    EXPECT_NE(in, nullptr);
    auto format = GetFileProperty<AudioStreamBasicDescription>(in, kAudioFilePropertyDataFormat);
    std::vector<ReadPacket> packets;
    EXPECT_EQ(ReadAllPackets(in, packets), 0);
    AudioFileClose(in);

    std::string path = kDir + "/" + name;
    std::remove(path.c_str());
    PlURLRef url = URLForPath(path);
    AudioFileID out = nullptr;
    EXPECT_EQ(AudioFileCreateWithURL(url, kAudioFileMP3Type, &format, 0, &out), 0);
    PlRelease(url);
    if (out == nullptr)
        return path;
    SInt64 next = 0;
    for (size_t i = 0; i < packets.size(); i += 5) {
        std::vector<uint8_t> buffer;
        std::vector<AudioStreamPacketDescription> d;
        for (size_t j = i; j < std::min(packets.size(), i + 5); ++j) {
            d.push_back({SInt64(buffer.size()), 0, UInt32(packets[j].bytes.size())});
            buffer.insert(buffer.end(), packets[j].bytes.begin(), packets[j].bytes.end());
        }
        if (outOfOrderStart >= 0 && i == 5) {
            UInt32 n = UInt32(d.size());
            *outOfOrderStatus = AudioFileWritePackets(out, false, UInt32(buffer.size()), d.data(), outOfOrderStart,
                                                      &n, buffer.data());
        }
        UInt32 n = UInt32(d.size());
        EXPECT_EQ(AudioFileWritePackets(out, false, UInt32(buffer.size()), d.data(), next, &n, buffer.data()), 0);
        next += n;
    }
    EXPECT_EQ(AudioFileClose(out), 0);
    return path;
}

} // namespace

TEST(MPEGAudioFiles, WrittenFilesCarryAnEncoderHeaderThatMp3valAccepts)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg", "ffprobe");
    // lame -t writes no encoder header: every frame is audio.
    struct Case {
        const char* name;
        const char* options;
        const char* tag;
    };
    const Case cases[] = {{"w_cbr.mp3", "-b 128 -t --resample 48", "Info"}, {"w_vbr.mp3", "-V 4 -t", "Xing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = LameFile(std::string("src_") + c.name, c.options);
        std::vector<ProbedPacket> sourcePackets = ProbePackets(source);
        std::string written = CopyThroughTonivex(source, c.name);
        std::vector<uint8_t> bytes = TempFile::ReadPath(written);
        ASSERT_GT(bytes.size(), 100u);
        // The placeholder frame: the first packet's header, the tag at 36.
        EXPECT_EQ(0, std::memcmp(bytes.data() + 36, c.tag, 4));
        uint32_t flags = GetBE32(bytes.data() + 40);
        uint32_t firstSize = sourcePackets[0].size;
        SInt64 audioBytes = SInt64(bytes.size()); // the header frame counted, as lame counts it
        if (std::strcmp(c.tag, "Info") == 0) {
            EXPECT_EQ(flags, 2u);
            EXPECT_EQ(GetBE32(bytes.data() + 44), uint32_t(audioBytes));
        } else {
            EXPECT_EQ(flags, 3u);
            EXPECT_EQ(GetBE32(bytes.data() + 44), uint32_t(sourcePackets.size()));
            EXPECT_EQ(GetBE32(bytes.data() + 48), uint32_t(audioBytes));
        }
        // ffprobe finds the source's packets behind the header frame.
        std::vector<ProbedPacket> probed = ProbePackets(written);
        ASSERT_EQ(probed.size(), sourcePackets.size());
        for (size_t i = 0; i < probed.size(); ++i)
            EXPECT_EQ(probed[i].size, sourcePackets[i].size);
        // Tonivex reads it back with the header's count.
        AudioFileID back = OpenPath(written);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(GetFileProperty<SInt64>(back, kAudioFilePropertyAudioDataPacketCount), SInt64(sourcePackets.size()));
        EXPECT_EQ(GetFileProperty<SInt64>(back, kAudioFilePropertyDataOffset), SInt64(firstSize));
        AudioFileClose(back);
        if (HaveTool("mp3val")) {
            std::string report = RunText("mp3val '" + written + "' 2>&1 | grep -v 'No supported tags'");
            EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
            EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
        }
    }
}

TEST(MPEGAudioFiles, AVariableWriteThatDoesNotContinueIsReported)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg", "ffprobe");
    std::string source = LameFile("src_order.mp3", "-V 4 -t");
    OSStatus outOfOrder = 0;
    std::string written = CopyThroughTonivex(source, "order.mp3", 2, &outOfOrder);
    EXPECT_EQ(outOfOrder, kAudioFileInvalidPacketOffsetError);
    // Nothing of the refused write reached the file.
    EXPECT_EQ(ProbePackets(written).size(), ProbePackets(source).size());
}

TEST(MPEGAudioFiles, FormatClassAnswers)
{
    MPEGAudioFormat mp3(kAudioFileMP3Type), mp1(kAudioFileMP1Type);
    std::vector<uint8_t> frame = Layer3Frame();
    EXPECT_EQ(mp3.FileDataIsThisFormat(4, frame.data()), 1u);
    EXPECT_EQ(mp1.FileDataIsThisFormat(4, frame.data()), UInt32(-1));
    EXPECT_EQ(mp3.FileDataIsThisFormat(3, frame.data()), UInt32(-1));
    UInt32 codes[2], size = sizeof codes;
    EXPECT_EQ(mp3.GetFileTypeCodes(&size, codes), 0);
    EXPECT_EQ(codes[0], 0x4D703320u);
    EXPECT_EQ(codes[1], UInt32(kAudioFileMP3Type));
    AudioStreamBasicDescription d[2];
    size = sizeof d;
    EXPECT_EQ(mp3.GetAvailableStreamDescriptions(kMPEGFormatLayer3, &size, d), 0);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(mp3.GetAvailableStreamDescriptions(kMPEGFormatLayer2, &size, d), kAudioFileUnsupportedDataFormatError);
    EXPECT_EQ(size, 0u);
    // Creating an MPG3 file with layer II data is refused.
    std::string path = kDir + "/wrong.mp3";
    RunText("mkdir -p " + kDir);
    std::remove(path.c_str());
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = kMPEGFormatLayer2;
    f.mFramesPerPacket = 1152;
    f.mChannelsPerFrame = 2;
    PlURLRef url = URLForPath(path);
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileCreateWithURL(url, kAudioFileMP3Type, &f, 0, &file), kAudioFileUnsupportedDataFormatError);
    PlRelease(url);
}

TEST(MPEGAudioFiles, LyricsAndTitleFromAnID3TagMutagenWrites)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg", "ffprobe", "python3:mutagen");
    std::string path = LameFile("lyrics.mp3", "-b 96");
    RunText("/usr/bin/python3 -c \"from mutagen.id3 import ID3, USLT, TIT2; t = ID3(); "
            "t.add(TIT2(encoding=3, text='A Title')); t.add(USLT(encoding=3, lang='eng', desc='', "
            "text='la la la')); t.save('" + path + "')\"");
    AudioFileID f = OpenPath(path);
    ASSERT_NE(f, nullptr);
    PlStringRef lyrics = nullptr;
    UInt32 size = sizeof lyrics;
    ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyLyrics, &size, &lyrics), 0);
    ASSERT_NE(lyrics, nullptr);
    EXPECT_EQ(PlStringCompare(lyrics, PLSTR("la la la"), 0), kPlCompareEqualTo);
    PlRelease(lyrics);
    PlDictionaryRef info = nullptr;
    size = sizeof info;
    ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyInfoDictionary, &size, &info), 0);
    const void* title = PlDictionaryGetValue(info, PLSTR("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(PlStringCompare(static_cast<PlStringRef>(title), PLSTR("A Title"), 0), kPlCompareEqualTo);
    PlRelease(info);
    // The tag is skipped: the packets are still ffprobe's.
    EXPECT_EQ(GetFileProperty<SInt64>(f, kAudioFilePropertyAudioDataPacketCount), SInt64(ProbePackets(path).size()));
    AudioFileClose(f);
    // A file without a lyrics frame: 'chk?'.
    AudioFileID plain = OpenPath(LameFile("nolyrics.mp3", "-b 96 --id3v2-only --tt T"));
    ASSERT_NE(plain, nullptr);
    size = sizeof lyrics;
    EXPECT_EQ(AudioFileGetProperty(plain, kAudioFilePropertyLyrics, &size, &lyrics), kAudioFileInvalidChunkError);
    AudioFileClose(plain);
}
