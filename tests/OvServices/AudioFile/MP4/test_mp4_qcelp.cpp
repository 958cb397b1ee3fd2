// PureVoice (QCELP 13k) in 3GP and 3G2 files: espeak-ng speech through
// tvconvert -d qclp, read back by the MP4 reader and the MP4 stream parser
// (the 'sqcp' entry as 'Qclp', its packets against ffprobe's), decoded
// through ExtAudioFile and
// compared with ffmpeg's qcelp decode of the same file, and the duration
// ffprobe reports.
#include "../AudioFileApiSupport.h"
#include "../StreamTestSupport.h"
#include "MP4TestSupport.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace mp4test;

namespace {

constexpr UInt32 kQclp = 0x51636C70; // 'Qclp'
constexpr UInt32 kFrma = 0x66726D61; // 'frma'

// Segmental SNR in dB of `a` against `ref` over 160-sample segments, those
// of the reference below an energy floor left out, each clamped to
// [-10, 40] dB.
double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& a)
{
    double total = 0;
    int count = 0;
    const size_t n = std::min(ref.size(), a.size());
    for (size_t s = 0; s + 160 <= n; s += 160) {
        double e = 0, d = 0;
        for (size_t k = s; k < s + 160; ++k) {
            e += double(ref[k]) * ref[k];
            d += (double(ref[k]) - a[k]) * (double(ref[k]) - a[k]);
        }
        if (e / 160 < 1e4)
            continue;
        total += std::clamp(10.0 * std::log10(e / std::max(d, 1e-9)), -10.0, 40.0);
        ++count;
    }
    return count > 0 ? total / count : -100.0;
}

std::vector<int16_t> Samples(const Bytes& raw)
{
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// The whole file decoded to 16-bit mono at 8 kHz through ExtAudioFile.
std::vector<int16_t> DecodeThroughExtAudioFile(const std::string& path)
{
    std::vector<int16_t> out;
    PlURLRef url = tvxtest::URLForPath(path);
    ExtAudioFileRef file = nullptr;
    const OSStatus st = ExtAudioFileOpenURL(url, &file);
    PlRelease(url);
    EXPECT_EQ(st, 0);
    if (st != 0)
        return out;
    const AudioStreamBasicDescription client = tvxtest::PCMFormat(8000, 1, 16, false, false);
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    std::vector<int16_t> block(1000);
    for (;;) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 1;
        list.mBuffers[0].mDataByteSize = UInt32(block.size() * 2);
        list.mBuffers[0].mData = block.data();
        UInt32 frames = UInt32(block.size());
        const OSStatus r = ExtAudioFileRead(file, &frames, &list);
        EXPECT_EQ(r, 0);
        if (r != 0 || frames == 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + frames);
    }
    ExtAudioFileDispose(file);
    return out;
}

struct QCELPCase {
    const char* extension;
    UInt32 fileType;
};

class MP4QCELP : public ::testing::TestWithParam<QCELPCase> {};

} // namespace

TEST_P(MP4QCELP, TvconvertWritesWhatTheReaderAndFFmpegDecode)
{
#ifndef TVX_TVCONVERT
    GTEST_SKIP() << "built without tvconvert";
#else
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "espeak-ng");
    const QCELPCase c = GetParam();
    TempDir dir;
    const std::string speech = dir.File("speech.wav");
    const std::string path = dir.path + "/speech." + c.extension;
    ASSERT_TRUE(tvxtools::RunTool("espeak-ng -w '" + dir.File("voice.wav") +
                                  "' \"Seven silver swans swam silently seaward, frame by frame.\""));
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -y -i '" + dir.File("voice.wav") +
                                  "' -ar 8000 -ac 1 -c:a pcm_s16le '" + speech + "'"));
    Bytes raw;
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -i '" + speech + "' -f s16le -", &raw));
    const size_t inputFrames = raw.size() / 2;
    ASSERT_GT(inputFrames, 8000u);
    ASSERT_TRUE(tvxtools::RunTool(std::string("'") + TVX_TVCONVERT + "' -q -d qclp '" + speech + "' '" + path + "'"));

    // The reader: the file's type, 'Qclp' at 8 kHz mono in packets of 160
    // frames, the cookie the decoder takes for variable-rate packets, and
    // the packets ffprobe finds, byte for byte.
    AudioFileID file = nullptr;
    PlURLRef url = tvxtest::URLForPath(path);
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
    PlRelease(url);
    UInt32 type = 0, size = sizeof type;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type), 0);
    EXPECT_EQ(type, c.fileType);
    AudioStreamBasicDescription format{};
    size = sizeof format;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format), 0);
    EXPECT_EQ(format.mFormatID, kQclp);
    EXPECT_EQ(format.mSampleRate, 8000.0);
    EXPECT_EQ(format.mChannelsPerFrame, 1u);
    EXPECT_EQ(format.mFramesPerPacket, 160u);
    EXPECT_EQ(format.mBytesPerPacket, 0u);
    UInt8 cookie[64] = {};
    size = sizeof cookie;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &size, cookie), 0);
    ASSERT_EQ(size, 40u);
    EXPECT_EQ(BE32(cookie + 4), kFrma);
    EXPECT_EQ(BE32(cookie + 16), kQclp);
    EXPECT_EQ(BE32(cookie + 24), kQclp);
    EXPECT_EQ(BE32(cookie + 28), 0x200u);

    // The sample entry as the 3GPP2 file format lays it out: 'sqcp' (two
    // channels, 16 bits and the rate as the audio entry's template values)
    // holding 'dqcp' (vendor, decoder version 0, one frame per sample).
    const Bytes bytes = ReadFile(path);
    const Bytes entry = Cat({U32(50), Text("sqcp"), Bytes(6, 0), U16(1), Bytes(8, 0), U16(2), U16(16), U16(0), U16(0),
                             U32(8000u << 16), U32(14), Text("dqcp"), Text("nrlo"), U8(0), U8(1)});
    const Bytes stsd = Cat({Text("stsd"), U32(0), U32(1), entry});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), stsd.begin(), stsd.end()), bytes.end());

    const std::vector<ProbePacket> probe = ProbePackets(path);
    UInt64 packets = 0;
    size = sizeof packets;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
    ASSERT_EQ(packets, probe.size());
    EXPECT_GE(packets * 160, inputFrames);
    std::vector<UInt8> buffer(35 * probe.size());
    std::vector<AudioStreamPacketDescription> descriptions(probe.size());
    UInt32 byteCount = UInt32(buffer.size()), packetCount = UInt32(probe.size());
    ASSERT_EQ(AudioFileReadPacketData(file, false, &byteCount, descriptions.data(), 0, &packetCount, buffer.data()), 0);
    ASSERT_EQ(packetCount, probe.size());
    for (size_t i = 0; i < probe.size(); ++i) {
        SCOPED_TRACE(i);
        const AudioStreamPacketDescription& d = descriptions[i];
        ASSERT_EQ(d.mDataByteSize, probe[i].size);
        ASSERT_LE(probe[i].pos + probe[i].size, bytes.size());
        EXPECT_EQ(std::memcmp(buffer.data() + d.mStartOffset, bytes.data() + probe[i].pos, d.mDataByteSize), 0);
    }
    // The stream parser finds the same format and packets.
    const tvxtest::StreamRecord stream = tvxtest::FeedWhole(bytes);
    EXPECT_TRUE(stream.statuses.empty());
    EXPECT_EQ(stream.format.mFormatID, kQclp);
    EXPECT_EQ(stream.format.mFramesPerPacket, 160u);
    ASSERT_EQ(stream.packets.size(), probe.size());
    for (size_t i = 0; i < probe.size(); ++i)
        ASSERT_TRUE(Bytes(bytes.begin() + long(probe[i].pos), bytes.begin() + long(probe[i].pos + probe[i].size)) ==
                    stream.packets[i])
            << i;

    AudioFilePacketTableInfo info{};
    size = sizeof info;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info), 0);
    EXPECT_EQ(info.mNumberValidFrames, SInt64(inputFrames));
    Float64 duration = 0;
    size = sizeof duration;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &size, &duration), 0);
    EXPECT_NEAR(duration, inputFrames / 8000.0, 1e-9);
    AudioFileClose(file);

    // ffprobe's duration is the one the file states.
    const double probed = std::stod(
        Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"));
    EXPECT_NEAR(probed, inputFrames / 8000.0, 0.0005);

    // The library's own decode keeps the input's length; ffmpeg's decoder
    // drops the same priming (it keeps the last packet's padding). Two
    // decoders of one stream, their post-filters apart: first run 13.60 dB
    // (3GP and 3G2 alike), as close as the codec's own tests find them.
    const std::vector<int16_t> own = DecodeThroughExtAudioFile(path);
    ASSERT_EQ(own.size(), inputFrames);
    Bytes theirsRaw;
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -i '" + path + "' -f s16le -", &theirsRaw));
    const std::vector<int16_t> theirs = Samples(theirsRaw);
    ASSERT_GE(theirs.size(), own.size());
    EXPECT_GE(SegmentalSnr(theirs, own), 12.5);
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, MP4QCELP,
                         ::testing::Values(QCELPCase{"3gp", kAudioFile3GPType}, QCELPCase{"3g2", kAudioFile3GP2Type}),
                         [](const ::testing::TestParamInfo<QCELPCase>& i) {
                             return std::string("to_") + i.param.extension;
                         });
