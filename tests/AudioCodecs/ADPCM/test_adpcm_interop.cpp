// ADPCM streams of independent encoders (ffmpeg, sox, libsndfile) in AIFC
// and WAVE files, read by the library's file readers and decoded by the
// ADPCM codecs, compared with libsndfile's and ffmpeg's decoders; the IMA4
// encoder's packets compared with ffmpeg's encoder and its files decoded by
// both tools; and tvconvert decoding and encoding these formats.
#include "ADPCMTestSupport.h"
#include "ToolSupport.h"

#include <Tonivex/AudioFile.h>

#include <Pellan/Pellan.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

using namespace adpcmtest;
using namespace tvxtools;

namespace {

constexpr OSType kDec = kAudioDecoderComponentType;
constexpr OSType kEnc = kAudioEncoderComponentType;
constexpr size_t kFrames = 30001; // not a whole number of 64-frame packets

// A deterministic test signal: two tones, a sweep of loudness and noise,
// with a loud click so that the step index runs over its whole range.
std::vector<int16_t> Signal(UInt32 channels)
{
    std::mt19937 random(12345 + channels);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    std::vector<int16_t> s(kFrames * channels);
    for (size_t i = 0; i < kFrames; ++i) {
        const double envelope = 0.2 + 0.8 * std::fabs(std::sin(double(i) / 4000.0));
        for (UInt32 c = 0; c < channels; ++c) {
            double v = envelope * (14000 * std::sin(double(i) * 0.0627 * (c + 1)) + 5000 * std::sin(double(i) * 0.9)) +
                       noise(random) * envelope;
            if (i >= 12000 && i < 12040)
                v = (i & 1) ? 32767 : -32768;
            s[i * channels + c] = int16_t(std::max(-32768.0, std::min(32767.0, v)));
        }
    }
    return s;
}

void WriteWave(const std::string& path, const std::vector<int16_t>& pcm, UInt32 channels, UInt32 rate = 44100)
{
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_short(f, pcm.data(), sf_count_t(pcm.size() / channels));
    sf_close(f);
}

// libsndfile's decoding of a file as 16-bit samples.
std::vector<int16_t> SndfileDecode(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    std::vector<int16_t> out(size_t(info.frames) * size_t(info.channels));
    out.resize(size_t(sf_readf_short(f, out.data(), info.frames)) * size_t(info.channels));
    sf_close(f);
    return out;
}

std::vector<int16_t> FFmpegDecode(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!RunTool("ffmpeg -v error -i '" + path + "' -f s16le -", &bytes))
        return {};
    return AsSamples(bytes);
}

PlURLRef URLFor(const std::string& path)
{
    return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.data()),
                                                   PlIndex(path.size()), false);
}

// A file's packets as the library's reader gives them.
struct FilePackets {
    AudioStreamBasicDescription format{};
    std::vector<uint8_t> cookie;
    std::vector<uint8_t> bytes;
    UInt64 packets = 0;
};

FilePackets ReadPackets(const std::string& path)
{
    FilePackets out;
    PlURLRef url = URLFor(path);
    AudioFileID file = nullptr;
    const OSStatus opened = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    PlRelease(url);
    EXPECT_EQ(opened, 0) << path;
    if (opened != 0)
        return out;
    UInt32 size = sizeof out.format;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &out.format), 0);
    UInt32 cookieSize = 0, writable = 0;
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, &writable) == 0 &&
        cookieSize > 0) {
        out.cookie.resize(cookieSize);
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &cookieSize, out.cookie.data()), 0);
        out.cookie.resize(cookieSize);
    }
    size = sizeof out.packets;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &out.packets), 0);
    const UInt32 packetBytes = out.format.mBytesPerPacket;
    out.bytes.resize(size_t(out.packets) * packetBytes);
    for (UInt64 at = 0; at < out.packets;) {
        UInt32 n = UInt32(std::min<UInt64>(out.packets - at, 256));
        UInt32 bytes = n * packetBytes;
        EXPECT_EQ(AudioFileReadPacketData(file, false, &bytes, nullptr, SInt64(at), &n, out.bytes.data() + at * packetBytes),
                  0);
        if (n == 0)
            break;
        at += n;
    }
    AudioFileClose(file);
    return out;
}

// The file's packets decoded by the library's decoder of its format.
std::vector<int16_t> Decode(const FilePackets& file, UInt32 subtype = 0)
{
    Codec dec(kDec, subtype != 0 ? subtype : file.format.mFormatID);
    EXPECT_NE(AudioCodec(dec), nullptr);
    if (AudioCodec(dec) == nullptr)
        return {};
    AudioStreamBasicDescription in = file.format;
    if (subtype != 0)
        in.mFormatID = subtype;
    const AudioStreamBasicDescription out = PCM16(in.mSampleRate, in.mChannelsPerFrame);
    const OSStatus init = AudioCodecInitialize(dec, &in, &out, file.cookie.empty() ? nullptr : file.cookie.data(),
                                               UInt32(file.cookie.size()));
    EXPECT_EQ(init, 0);
    if (init != 0)
        return {};
    return DecodeAll(dec, file.bytes.data(), size_t(file.packets), in.mBytesPerPacket);
}

// The packets decoded each from its own header: Reset before every packet
// zeroes the channel states, so no packet continues the one before it.
std::vector<int16_t> DecodeEachPacketAlone(const FilePackets& file)
{
    Codec dec(kDec, file.format.mFormatID);
    const AudioStreamBasicDescription out = PCM16(file.format.mSampleRate, file.format.mChannelsPerFrame);
    EXPECT_EQ(AudioCodecInitialize(dec, &file.format, &out, nullptr, 0), 0);
    std::vector<int16_t> samples;
    const UInt32 packetBytes = file.format.mBytesPerPacket;
    for (size_t p = 0; p < file.packets; ++p) {
        EXPECT_EQ(AudioCodecReset(dec), 0);
        const std::vector<int16_t> s = DecodeAll(dec, file.bytes.data() + p * packetBytes, 1, packetBytes);
        samples.insert(samples.end(), s.begin(), s.end());
    }
    return samples;
}

// Equal over the shorter length, and the lengths differ by less than one
// packet (what one side trims from the last block).
void ExpectSameSamples(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs, size_t packetSamples,
                       const std::string& what)
{
    ASSERT_FALSE(theirs.empty()) << what;
    const size_t n = std::min(ours.size(), theirs.size());
    EXPECT_LT(std::max(ours.size(), theirs.size()) - n, packetSamples) << what;
    size_t first = n;
    for (size_t i = 0; i < n && first == n; ++i)
        if (ours[i] != theirs[i])
            first = i;
    EXPECT_EQ(first, n) << what << ": first difference at sample " << first << " (ours "
                        << (first < n ? ours[first] : 0) << ", theirs " << (first < n ? theirs[first] : 0) << ")";
}

double SNR(const std::vector<int16_t>& ref, const std::vector<int16_t>& test)
{
    const size_t n = std::min(ref.size(), test.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += double(ref[i]) * ref[i];
        noise += double(ref[i] - test[i]) * (ref[i] - test[i]);
    }
    return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

class ADPCMInterop : public testing::Test {
protected:
    void SetUp() override
    {
        TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox", "sndfile-convert");
        ASSERT_FALSE(mDir.Path().empty());
        for (UInt32 channels : {1u, 2u}) {
            mPCM[channels - 1] = Signal(channels);
            WriteWave(Source(channels), mPCM[channels - 1], channels);
        }
    }
    std::string Source(UInt32 channels) const { return mDir.Path() + "/src" + std::to_string(channels) + ".wav"; }
    std::string Path(const std::string& name) const { return mDir.Path() + "/" + name; }
    const std::vector<int16_t>& PCM(UInt32 channels) const { return mPCM[channels - 1]; }

    // A file made by a tool's command (%s stands for the file's path); its
    // path, or none when the tool failed.
    std::string Make(const std::string& name, const std::string& pattern) const
    {
        const std::string path = Path(name);
        char command[1024];
        std::snprintf(command, sizeof command, pattern.c_str(), path.c_str());
        return RunTool(std::string(command) + " >/dev/null 2>&1") ? path : std::string();
    }

    // ffmpeg's name of the 'ima4' codec, asked of a file libsndfile wrote.
    std::string IMA4CodecName()
    {
        const std::string probe = Path("probe.aifc");
        if (!RunTool("sndfile-convert -ima-adpcm '" + Source(1) + "' '" + probe + "' >/dev/null 2>&1"))
            return "";
        std::string name =
            Output("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 '" + probe + "'");
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c) && c != '_'; }),
                   name.end());
        return name;
    }

    ScratchDir mDir{"tvx_adpcm"};
    std::vector<int16_t> mPCM[2];
};

} // namespace

TEST_F(ADPCMInterop, IMA4FilesDecodeAsLibsndfileAndFFmpegDecodeThem)
{
    const std::string codec = IMA4CodecName();
    ASSERT_FALSE(codec.empty());
    for (UInt32 channels : {1u, 2u}) {
        for (const std::string& maker : {std::string("sndfile"), std::string("ffmpeg")}) {
            const std::string path = Path(maker + std::to_string(channels) + ".aifc");
            const std::string command =
                maker == "sndfile" ? "sndfile-convert -ima-adpcm '" + Source(channels) + "' '" + path + "'"
                                   : "ffmpeg -v error -y -i '" + Source(channels) + "' -c:a " + codec + " '" + path + "'";
            ASSERT_TRUE(RunTool(command + " >/dev/null 2>&1")) << command;
            const FilePackets file = ReadPackets(path);
            ASSERT_EQ(file.format.mFormatID, kIMA4) << path;
            ASSERT_EQ(file.format.mBytesPerPacket, 34 * channels);
            const std::vector<int16_t> ours = Decode(file);
            ASSERT_EQ(ours.size(), size_t(file.packets) * 64 * channels);
            ExpectSameSamples(ours, FFmpegDecode(path), 64 * channels, path + " against ffmpeg");
            // libsndfile starts every packet from its header's 9-bit
            // predictor, where a packet that continues the state keeps the
            // full-precision one: its samples are those of each packet
            // decoded alone, close to the continued decoding.
            const std::vector<int16_t> sndfile = SndfileDecode(path);
            ExpectSameSamples(DecodeEachPacketAlone(file), sndfile, 64 * channels, path + " against libsndfile");
            EXPECT_GT(SNR(ours, sndfile), 30.0) << path;
            EXPECT_GT(SNR(PCM(channels), ours), 20.0) << path;
        }
    }
}

TEST_F(ADPCMInterop, IMA4EncoderPacketsMatchFFmpegsAndBothToolsDecodeThem)
{
    const std::string codec = IMA4CodecName();
    ASSERT_FALSE(codec.empty());
    for (UInt32 channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const std::string theirsPath = Path("ff" + std::to_string(channels) + ".aifc");
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + Source(channels) + "' -c:a " + codec + " '" + theirsPath +
                            "' >/dev/null 2>&1"));
        const FilePackets theirs = ReadPackets(theirsPath);

        Codec enc(kEnc, kIMA4);
        const AudioStreamBasicDescription in = PCM16(44100, channels);
        const AudioStreamBasicDescription out = Format(kIMA4, 44100, channels, 0, 0);
        ASSERT_EQ(AudioCodecInitialize(enc, &in, &out, nullptr, 0), 0);
        const std::vector<uint8_t> ours = EncodeIMA4(enc, PCM(channels), channels);
        // Both start from a zero state and complete the last packet with
        // zero frames: the packets are the same bytes.
        const size_t packets = (kFrames + 63) / 64;
        ASSERT_EQ(ours.size(), packets * 34 * channels);
        EXPECT_EQ(Get<UInt32>(enc, 'pad0'), packets * 64 - kFrames);
        ASSERT_EQ(theirs.bytes.size(), ours.size());
        size_t first = ours.size();
        for (size_t i = 0; i < ours.size() && first == ours.size(); ++i)
            if (ours[i] != theirs.bytes[i])
                first = i;
        EXPECT_EQ(first, ours.size()) << "first differing byte (packet " << first / (34 * channels) << ")";

        // Our packets in an AIFC file of our writer: both tools decode them
        // to this decoder's samples.
        const std::string ourPath = Path("ours" + std::to_string(channels) + ".aifc");
        PlURLRef url = URLFor(ourPath);
        AudioFileID file = nullptr;
        AudioStreamBasicDescription format = Format(kIMA4, 44100, channels, 34 * channels, 64);
        ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileAIFCType, &format, kAudioFileFlags_EraseFile, &file), 0);
        PlRelease(url);
        UInt32 n = UInt32(packets);
        ASSERT_EQ(AudioFileWritePackets(file, false, UInt32(ours.size()), nullptr, 0, &n, ours.data()), 0);
        ASSERT_EQ(AudioFileClose(file), 0);
        const FilePackets written = ReadPackets(ourPath);
        ExpectSameSamples(Decode(written), FFmpegDecode(ourPath), 64 * channels, "ffmpeg");
        ExpectSameSamples(DecodeEachPacketAlone(written), SndfileDecode(ourPath), 64 * channels, "libsndfile");
    }
}

TEST_F(ADPCMInterop, IMAWaveFilesDecodeAsLibsndfileDecodesThem)
{
    struct Case {
        std::string name, command;
        UInt32 channels;
    };
    std::vector<Case> cases;
    for (UInt32 channels : {1u, 2u}) {
        const std::string ch = std::to_string(channels);
        cases.push_back({"sox" + ch, "sox '" + Source(channels) + "' -e ima-adpcm '%s'", channels});
        cases.push_back({"sndfile" + ch, "sndfile-convert -ima-adpcm '" + Source(channels) + "' '%s'", channels});
        for (int block : {256, 512, 1024, 2048})
            cases.push_back({"ffmpeg" + ch + "_" + std::to_string(block),
                             "ffmpeg -v error -y -i '" + Source(channels) + "' -c:a adpcm_ima_wav -block_size " +
                                 std::to_string(block) + " '%s'",
                             channels});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name + ".wav", c.command);
        ASSERT_FALSE(path.empty()) << c.command;
        const FilePackets file = ReadPackets(path);
        ASSERT_EQ(file.format.mFormatID, kMSDVI);
        ASSERT_EQ(file.format.mChannelsPerFrame, c.channels);
        const std::vector<int16_t> ours = Decode(file);
        ASSERT_EQ(ours.size(), size_t(file.packets) * file.format.mFramesPerPacket * c.channels);
        const size_t blockSamples = file.format.mFramesPerPacket * c.channels;
        ExpectSameSamples(ours, SndfileDecode(path), blockSamples, "libsndfile");
        EXPECT_GT(SNR(PCM(c.channels), ours), 20.0);
        // ffmpeg's IMA WAVE decoder forms each difference with a multiply
        // that rounds otherwise than the standard's shifts: close, not equal.
        EXPECT_GT(SNR(FFmpegDecode(path), ours), 30.0);
        // The 512-byte mono blocks are 'dvi8' packets too.
        if (c.channels == 1 && file.format.mBytesPerPacket == 512) {
            FilePackets dvi = file;
            dvi.cookie.clear();
            EXPECT_EQ(Decode(dvi, kDVI8), ours);
        }
    }
}

TEST_F(ADPCMInterop, MSADPCMFilesDecodeAsLibsndfileDecodesThem)
{
    struct Case {
        std::string name, command;
        UInt32 channels;
    };
    std::vector<Case> cases;
    for (UInt32 channels : {1u, 2u}) {
        const std::string ch = std::to_string(channels);
        cases.push_back({"sox" + ch, "sox '" + Source(channels) + "' -e ms-adpcm '%s'", channels});
        cases.push_back({"sndfile" + ch, "sndfile-convert -ms-adpcm '" + Source(channels) + "' '%s'", channels});
        cases.push_back({"ffmpeg" + ch, "ffmpeg -v error -y -i '" + Source(channels) + "' -c:a adpcm_ms '%s'", channels});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name + ".wav", c.command);
        ASSERT_FALSE(path.empty()) << c.command;
        const FilePackets file = ReadPackets(path);
        ASSERT_EQ(file.format.mFormatID, kMSADPCM);
        ASSERT_FALSE(file.cookie.empty());
        const std::vector<int16_t> ours = Decode(file);
        ASSERT_EQ(ours.size(), size_t(file.packets) * file.format.mFramesPerPacket * c.channels);
        ExpectSameSamples(ours, SndfileDecode(path), file.format.mFramesPerPacket * c.channels, "libsndfile");
        // libsndfile's encoder takes the loud click with large steps.
        EXPECT_GT(SNR(PCM(c.channels), ours), 15.0);
        // ffmpeg predicts with a division that rounds toward zero; the
        // differences feed back through the predictions.
        EXPECT_GT(SNR(FFmpegDecode(path), ours), 25.0);
    }
}

TEST_F(ADPCMInterop, TvconvertDecodesADPCMFilesAndEncodesIMA4)
{
#ifndef TVX_TVCONVERT
    GTEST_SKIP() << "built without the examples";
#else
    const std::string tool = TVX_TVCONVERT;
    const std::string codec = IMA4CodecName();
    ASSERT_FALSE(codec.empty());
    // Decoding: the PCM that tvconvert writes is the decoder's output.
    struct Case {
        std::string name, command;
    };
    const Case cases[] = {
        {"ima4.aifc", "ffmpeg -v error -y -i '" + Source(2) + "' -c:a " + codec + " '%s'"},
        {"ima.wav", "sox '" + Source(2) + "' -e ima-adpcm '%s'"},
        {"ms.wav", "ffmpeg -v error -y -i '" + Source(1) + "' -c:a adpcm_ms '%s'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name, c.command);
        ASSERT_FALSE(path.empty()) << c.command;
        const std::string pcm = Path(c.name + ".pcm.wav");
        ASSERT_TRUE(RunTool("'" + tool + "' -d s16 '" + path + "' '" + pcm + "' >/dev/null 2>&1"));
        const FilePackets file = ReadPackets(path);
        ExpectSameSamples(Decode(file), SndfileDecode(pcm), file.format.mFramesPerPacket * file.format.mChannelsPerFrame,
                          "tvconvert");
    }
    // Encoding: '-d ima4' writes the encoder's packets in AIFC and OXF files;
    // ffmpeg decodes the AIFC file to this decoder's samples, libsndfile to
    // those of its packets decoded alone; the OXF file trims the padding.
    for (UInt32 channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const std::string aifc = Path("tv" + std::to_string(channels) + ".aifc");
        const std::string oxf = Path("tv" + std::to_string(channels) + ".oxf");
        ASSERT_TRUE(RunTool("'" + tool + "' -d ima4 '" + Source(channels) + "' '" + aifc + "' >/dev/null 2>&1"));
        ASSERT_TRUE(RunTool("'" + tool + "' -d ima4 '" + Source(channels) + "' '" + oxf + "' >/dev/null 2>&1"));
        const FilePackets written = ReadPackets(aifc);
        Codec enc(kEnc, kIMA4);
        const AudioStreamBasicDescription in = PCM16(44100, channels);
        const AudioStreamBasicDescription out = Format(kIMA4, 44100, channels, 0, 0);
        ASSERT_EQ(AudioCodecInitialize(enc, &in, &out, nullptr, 0), 0);
        EXPECT_EQ(written.bytes, EncodeIMA4(enc, PCM(channels), channels));
        const std::vector<int16_t> decoded = Decode(written);
        ExpectSameSamples(decoded, FFmpegDecode(aifc), 64 * channels, "ffmpeg");
        ExpectSameSamples(DecodeEachPacketAlone(written), SndfileDecode(aifc), 64 * channels, "libsndfile");
        const FilePackets boxed = ReadPackets(oxf);
        EXPECT_EQ(boxed.bytes, written.bytes);
        const std::string back = Path("tv" + std::to_string(channels) + ".back.wav");
        ASSERT_TRUE(RunTool("'" + tool + "' -d s16 '" + oxf + "' '" + back + "' >/dev/null 2>&1"));
        const std::vector<int16_t> trimmed = SndfileDecode(back);
        EXPECT_EQ(trimmed.size(), kFrames * channels);
        ExpectSameSamples(decoded, trimmed, 64 * channels, "OXF through tvconvert");
    }
#endif
}
