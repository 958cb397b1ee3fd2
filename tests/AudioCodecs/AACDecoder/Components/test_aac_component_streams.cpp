// AAC LC streams of ffmpeg's encoder, as .m4a read by the MP4 reader and as
// ADTS read by the ADTS reader (its cookie made by 'm2sd' from the first
// frame), decoded by the LC decoder component through the AudioCodec calls
// and through AudioConverterFillComplexBuffer: equal to the decoder object
// called directly after the priming cut, and close to ffmpeg's float
// decoder once the priming is aligned.
#include "AACComponentTestSupport.h"
#include "AudioCodecs/AACDecoder/Decoder/AACDecoderTestSupport.h"
#include "OvServices/AudioFile/MP4/MP4SizeDamage.h"

#include "AudioCodecs/Codecs/AACDecoder/Components/AACHECoreLink.h"
#include "AudioCodecs/Codecs/Base/ACMP4CodecHelpers.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>

using namespace aaccomponents;
using mp4test::PacketsInChunkOf;
using mp4test::SizeDamage;
using mp4test::TopLevelBox;
using mp4test::WithDamagedSize;

namespace {

constexpr UInt32 kPriming = 2112;
constexpr double kFFmpegSnr = 70.0;
constexpr double kFaadSnr = 65.0;

struct Stream {
    AudioStreamBasicDescription format{};
    std::vector<UInt8> cookie;
    std::vector<UInt8> data;
    std::vector<AudioStreamPacketDescription> packets;
};

PlURLRef FileURL(const std::string& path)
{
    return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.data()),
                                                   PlIndex(path.size()), false);
}

// The packets, format and cookie of a file through the AudioFile API.
bool ReadWithAudioFile(const std::string& path, Stream& s)
{
    PlURLRef url = FileURL(path);
    AudioFileID file = nullptr;
    const OSStatus opened = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    PlRelease(url);
    if (opened != 0)
        return false;
    UInt32 size = sizeof(s.format);
    bool ok = AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &s.format) == 0;
    UInt32 cookieSize = 0;
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) == 0 && cookieSize) {
        s.cookie.resize(cookieSize);
        ok = ok && AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &cookieSize, s.cookie.data()) == 0;
        s.cookie.resize(cookieSize);
    }
    UInt64 count = 0;
    size = sizeof(count);
    ok = ok && AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &count) == 0;
    for (UInt64 i = 0; ok && i < count; ++i) {
        UInt8 buf[8192];
        UInt32 bytes = sizeof(buf), packets = 1;
        AudioStreamPacketDescription d{};
        ok = AudioFileReadPacketData(file, false, &bytes, &d, SInt64(i), &packets, buf) == 0 && packets == 1;
        s.packets.push_back({SInt64(s.data.size()), 0, bytes});
        s.data.insert(s.data.end(), buf, buf + bytes);
    }
    AudioFileClose(file);
    return ok && !s.packets.empty();
}

AudioCodec OpenDecoder(UInt32 subtype)
{
    const AudioComponentDescription desc = {kAudioDecoderComponentType, subtype, TVX_FOURCC('n', 'r', 'l', 'o'), 0,
                                            0};
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    AudioCodec codec = nullptr;
    return c != nullptr && AudioComponentInstanceNew(c, &codec) == 0 ? codec : nullptr;
}

// Every packet through AppendInputData and ProduceOutputPackets.
std::vector<UInt8> DecodeWithCodec(const Stream& s, const AudioStreamBasicDescription& output, UInt32 subtype)
{
    AudioCodec codec = OpenDecoder(subtype);
    EXPECT_NE(codec, nullptr);
    if (codec == nullptr)
        return {};
    // The stream's channel count first: an output of fewer channels then
    // asks for the downmix.
    EXPECT_EQ(AudioCodecSetProperty(codec, kAudioCodecPropertyCurrentInputFormat, sizeof(s.format), &s.format), 0);
    EXPECT_EQ(AudioCodecSetProperty(codec, kAudioCodecPropertyCurrentOutputFormat, sizeof(output), &output), 0);
    EXPECT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, s.cookie.data(), UInt32(s.cookie.size())), 0);
    AudioStreamBasicDescription out{};
    UInt32 size = sizeof(out);
    AudioCodecGetProperty(codec, kAudioCodecPropertyCurrentOutputFormat, &size, &out);
    std::vector<UInt8> pcm;
    std::vector<UInt8> buf(4096 * out.mBytesPerFrame);
    for (const AudioStreamPacketDescription& d : s.packets) {
        UInt32 bytes = d.mDataByteSize, packets = 1;
        const AudioStreamPacketDescription one = {0, 0, d.mDataByteSize};
        EXPECT_EQ(AudioCodecAppendInputData(codec, s.data.data() + d.mStartOffset, &bytes, &packets, &one), 0);
        UInt32 room = UInt32(buf.size()), produced = 1, status = 0;
        EXPECT_EQ(AudioCodecProduceOutputPackets(codec, buf.data(), &room, &produced, nullptr, &status), 0);
        EXPECT_TRUE(status == 2 || status == 4) << status;
        pcm.insert(pcm.end(), buf.begin(), buf.begin() + room);
    }
    AudioComponentInstanceDispose(codec);
    return pcm;
}

// The decoder object on the cookie's configuration, without a priming cut.
std::vector<UInt8> DecodeWithCore(const Stream& s, const AudioStreamBasicDescription& output)
{
    UInt32 size = UInt32(s.cookie.size());
    const UInt8* descriptor = FindESDescriptorInCookie(s.cookie.data(), size);
    BitStreamReader reader(descriptor, size);
    ScopedESDescriptor es;
    EXPECT_EQ(ParseESDescriptor(reader, es.d, nullptr), 0);
    AACLCDecoder core;
    EXPECT_EQ(core.Configure(es.d.config), 0);
    const bool isFloat = (output.mFormatFlags & 1) != 0;
    const UInt32 frameBytes = 1024 * output.mBytesPerFrame;
    std::vector<UInt8> pcm(s.packets.size() * frameBytes);
    AACOutputRequest r{};
    r.formatFlags = output.mFormatFlags;
    r.gain = isFloat ? 1.0f / 32768 : 1.0f;
    r.downmixToStereo = output.mChannelsPerFrame < core.ChannelCount();
    for (size_t i = 0; i < s.packets.size(); ++i) {
        r.buffers[0] = pcm.data() + i * frameBytes;
        EXPECT_EQ(core.DecodeAccessUnit(s.data.data() + s.packets[i].mStartOffset, s.packets[i].mDataByteSize, r), 0);
    }
    return pcm;
}

struct ConverterSource {
    const Stream* s;
    size_t next = 0;
    AudioStreamPacketDescription d{};
};

OSStatus ConverterInput(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                        AudioStreamPacketDescription** outDescriptions, void* user)
{
    auto* src = static_cast<ConverterSource*>(user);
    if (src->next >= src->s->packets.size()) {
        *ioPackets = 0;
        list->mBuffers[0].mData = nullptr;
        list->mBuffers[0].mDataByteSize = 0;
        return 0;
    }
    const AudioStreamPacketDescription& p = src->s->packets[src->next++];
    src->d = {0, 0, p.mDataByteSize};
    list->mBuffers[0].mData = const_cast<UInt8*>(src->s->data.data() + p.mStartOffset);
    list->mBuffers[0].mDataByteSize = p.mDataByteSize;
    *ioPackets = 1;
    if (outDescriptions != nullptr)
        *outDescriptions = &src->d;
    return 0;
}

// The whole stream through a converter into the output format; planar
// output comes back interleaved for comparison.
std::vector<UInt8> DecodeWithConverter(const Stream& s, const AudioStreamBasicDescription& output)
{
    AudioConverterRef conv{};
    const OSStatus made = AudioConverterNew(&s.format, &output, &conv);
    EXPECT_EQ(made, 0);
    if (made != 0)
        return {};
    EXPECT_EQ(AudioConverterSetProperty(conv, kAudioConverterDecompressionMagicCookie, UInt32(s.cookie.size()),
                                        s.cookie.data()),
              0);
    const bool planar = (output.mFormatFlags & 0x20) != 0;
    const UInt32 channels = output.mChannelsPerFrame;
    const UInt32 sampleBytes = output.mBitsPerChannel / 8;
    ConverterSource src{&s};
    std::vector<UInt8> pcm;
    const UInt32 chunk = 1500;
    std::vector<std::vector<UInt8>> bufs(planar ? channels : 1, std::vector<UInt8>(chunk * sampleBytes * channels));
    std::vector<UInt8> listBytes(sizeof(AudioBufferList) + channels * sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    for (int guard = 0; guard < 100000; ++guard) {
        list->mNumberBuffers = UInt32(bufs.size());
        for (size_t b = 0; b < bufs.size(); ++b)
            list->mBuffers[b] = {planar ? 1 : channels, UInt32(bufs[b].size()), bufs[b].data()};
        UInt32 frames = chunk;
        const OSStatus st = AudioConverterFillComplexBuffer(conv, ConverterInput, &src, &frames, list, nullptr);
        EXPECT_EQ(st, 0);
        if (st != 0 || frames == 0)
            break;
        for (UInt32 f = 0; f < frames; ++f)
            for (UInt32 c = 0; c < channels; ++c) {
                const UInt8* from = planar ? bufs[c].data() + f * sampleBytes
                                           : bufs[0].data() + (f * channels + c) * sampleBytes;
                pcm.insert(pcm.end(), from, from + sampleBytes);
            }
    }
    AudioConverterDispose(conv);
    return pcm;
}

std::vector<float> AsFloats(const std::vector<UInt8>& b)
{
    return aactest::BytesToFloats(b);
}

aactest::PlanarDecode Planar(const std::vector<float>& interleaved, UInt32 channels)
{
    aactest::PlanarDecode d;
    d.channels = channels;
    d.samples.assign(channels, {});
    for (size_t i = 0; i < interleaved.size(); ++i)
        d.samples[i % channels].push_back(interleaved[i]);
    return d;
}

// Every channel of ours matches a distinct channel of the reference.
void ExpectCloseToReference(const std::vector<float>& ours, UInt32 channels, const std::vector<float>& reference,
                            int referenceChannels, const std::string& what, double limit = kFFmpegSnr)
{
    ASSERT_EQ(int(channels), referenceChannels) << what;
    std::vector<double> snr;
    const aactest::PlanarDecode d = Planar(ours, channels);
    const std::vector<int> match = aactest::MatchChannels(d, reference, referenceChannels, 0, &snr);
    EXPECT_EQ(std::set<int>(match.begin(), match.end()).size(), channels) << what;
    for (UInt32 c = 0; c < channels; ++c)
        EXPECT_GE(snr[c], limit) << what << " channel " << c;
}

struct StreamCase {
    const char* name;
    int channels;
    const char* layout;
    UInt32 rate;
    const char* bitRate;
};

const StreamCase kCases[] = {
    {"mono 22.05k", 1, "mono", 22050, "64k"},
    {"stereo 44.1k", 2, "stereo", 44100, "128k"},
    {"5.1 48k", 6, "5.1", 48000, "320k"},
};

class AACComponentStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    }
};

} // namespace

TEST_F(AACComponentStreams, M4AThroughCodecAndConverterMatchesTheCoreAndFFmpeg)
{
    for (const StreamCase& c : kCases) {
        SCOPED_TRACE(c.name);
        tvxtools::ScratchDir dir("aac_component_m4a");
        const std::string source = aactest::ChannelSignals(c.channels, c.layout, c.rate, 1.0);
        const std::string m4a = dir.Path() + "/in.m4a";
        const std::string adts = dir.Path() + "/in.aac";
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" + source +
                                      "\" -c:a aac -aac_pns 0 -b:a " + c.bitRate + " -y '" + m4a + "'"));
        // The same packets as ADTS for ffmpeg's decoder, which then keeps
        // the priming.
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -i '" + m4a + "' -c:a copy -f adts -y '" +
                                      adts + "'"));
        Stream s;
        ASSERT_TRUE(ReadWithAudioFile(m4a, s));
        ASSERT_FALSE(s.cookie.empty());
        EXPECT_EQ(s.format.mFormatID, kLCFormat);
        const UInt32 channels = UInt32(c.channels);

        int refChannels = 0;
        const std::vector<float> ffmpeg = aactest::FFmpegDecode(adts, &refChannels);
        const std::vector<float> aligned(ffmpeg.begin() + std::min<size_t>(ffmpeg.size(), kPriming * refChannels),
                                         ffmpeg.end());

        for (const AudioStreamBasicDescription& output :
             {FloatOutput(c.rate, channels), Int16Output(c.rate, channels)}) {
            const bool isFloat = output.mFormatFlags == 9;
            SCOPED_TRACE(isFloat ? "float" : "int16");
            const std::vector<UInt8> codec = DecodeWithCodec(s, output, kLCFormat);
            const std::vector<UInt8> core = DecodeWithCore(s, output);
            const size_t cut = size_t(kPriming) * output.mBytesPerFrame;
            ASSERT_EQ(codec.size(), core.size() - cut);
            EXPECT_TRUE(std::equal(codec.begin(), codec.end(), core.begin() + long(cut)));
            if (isFloat)
                ExpectCloseToReference(AsFloats(codec), channels, aligned, refChannels, "codec vs ffmpeg");

            const std::vector<UInt8> converted = DecodeWithConverter(s, output);
            ASSERT_EQ(converted.size(), codec.size());
            EXPECT_TRUE(converted == codec);
        }
        // Planar float through the converter: the same samples.
        AudioStreamBasicDescription planar = FloatOutput(c.rate, channels);
        planar.mFormatFlags |= 0x20;
        planar.mBytesPerFrame = planar.mBytesPerPacket = 4;
        const std::vector<UInt8> interleaved = DecodeWithCodec(s, FloatOutput(c.rate, channels), kLCFormat);
        EXPECT_TRUE(DecodeWithConverter(s, planar) == interleaved);
        // 5.1 downmixed to stereo by the component.
        if (channels == 6) {
            const AudioStreamBasicDescription stereo = FloatOutput(c.rate, 2);
            const std::vector<UInt8> codec = DecodeWithCodec(s, stereo, kLCFormat);
            const std::vector<UInt8> core = DecodeWithCore(s, stereo);
            ASSERT_EQ(codec.size(), core.size() - kPriming * 8);
            EXPECT_TRUE(std::equal(codec.begin(), codec.end(), core.begin() + kPriming * 8));
        }
    }
}

TEST_F(AACComponentStreams, ADTSThroughTheReaderWithTheCookieOfM2sd)
{
    for (const StreamCase& c : kCases) {
        SCOPED_TRACE(c.name);
        tvxtools::ScratchDir dir("aac_component_adts");
        const std::string path = dir.Path() + "/in.aac";
        const std::vector<UInt8> bytes =
            aactest::EncodeAdts(aactest::ChannelSignals(c.channels, c.layout, c.rate, 1.0),
                                std::string("-aac_pns 0 -b:a ") + c.bitRate);
        ASSERT_TRUE(aactest::WriteBytes(path, bytes));
        Stream s;
        ASSERT_TRUE(ReadWithAudioFile(path, s));

        // The cookie of the first whole frame, asked twice (size, then data).
        const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(bytes);
        ASSERT_FALSE(frames.empty());
        AudioCodec lc = OpenDecoder(kLCFormat);
        ASSERT_NE(lc, nullptr);
        std::vector<UInt8> cookie(1);
        AACADTSCookieRequest r{frames[0].header + frames[0].size, 0, bytes.data(), 0, 0, cookie.data()};
        UInt32 size = sizeof(r);
        ASSERT_EQ(AudioCodecGetProperty(lc, kAACPropertyADTSToCookie, &size, &r), 0);
        cookie.resize(r.mCookieRoom);
        r.mCookie = cookie.data();
        ASSERT_EQ(AudioCodecGetProperty(lc, kAACPropertyADTSToCookie, &size, &r), 0);
        AudioComponentInstanceDispose(lc);
        s.cookie = cookie;

        // The reader's packets against the frames found independently.
        ASSERT_EQ(s.packets.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_TRUE(std::equal(bytes.begin() + long(frames[i].offset),
                                   bytes.begin() + long(frames[i].offset + frames[i].size),
                                   s.data.begin() + s.packets[i].mStartOffset));

        const AudioStreamBasicDescription output = FloatOutput(c.rate, UInt32(c.channels));
        const std::vector<UInt8> codec = DecodeWithCodec(s, output, kLCFormat);
        const std::vector<UInt8> core = DecodeWithCore(s, output);
        ASSERT_EQ(codec.size(), core.size() - kPriming * output.mBytesPerFrame);
        EXPECT_TRUE(std::equal(codec.begin(), codec.end(), core.begin() + long(kPriming * output.mBytesPerFrame)));
        EXPECT_TRUE(DecodeWithConverter(s, output) == codec);
        // faad leaves out the first frame: its output is ours from the
        // priming less one frame on. (It takes streams at 24000 Hz and below
        // for implicit SBR and doubles their rate.)
        if (c.rate > 24000 && tvxtools::HaveTool("faad")) {
            int faadChannels = 0;
            const std::vector<float> faad = aactest::FaadDecode(path, dir.Path(), &faadChannels);
            ASSERT_GT(faad.size(), size_t(kPriming - 1024) * faadChannels);
            const std::vector<float> aligned(faad.begin() + long(kPriming - 1024) * faadChannels, faad.end());
            ExpectCloseToReference(AsFloats(codec), UInt32(c.channels), aligned, faadChannels, "codec vs faad",
                                   kFaadSnr);
        }
    }
}

TEST_F(AACComponentStreams, TvconvertDecodesM4AAndADTSToWave)
{
    const std::string tool = TVX_TVCONVERT;
    if (access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "tvconvert not built";
    tvxtools::ScratchDir dir("aac_component_tvconvert");
    const std::string source = aactest::ChannelSignals(2, "stereo", 44100, 1.0);
    for (const char* ext : {"m4a", "aac"}) {
        SCOPED_TRACE(ext);
        const std::string in = dir.Path() + "/in." + ext;
        const std::string wav = dir.Path() + "/out_" + ext + ".wav";
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" + source +
                                      "\" -c:a aac -aac_pns 0 -b:a 128k -y '" + in + "'"));
        std::vector<UInt8> log;
        ASSERT_TRUE(tvxtools::RunTool("'" + tool + "' '" + in + "' '" + wav + "' 2>&1", &log))
            << std::string(log.begin(), log.end());
        // ffprobe reads a WAVE file of about one second of stereo audio.
        const std::string probe = tvxtools::Output("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate"
                                                   " -of csv=p=0 '" + wav + "'");
        EXPECT_NE(probe.find("pcm_"), std::string::npos) << probe;
        EXPECT_NE(probe.find("44100,2"), std::string::npos) << probe;
        const std::string duration =
            tvxtools::Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + wav + "'");
        EXPECT_NEAR(std::atof(duration.c_str()), 1.0, 0.06) << duration;
        if (std::string(ext) == "aac") {
            // No priming is known for ADTS: the decoder cuts its default,
            // and what remains is ffmpeg's decode from there on.
            int channels = 0;
            const std::vector<float> ffmpeg = aactest::FFmpegDecode(in, &channels);
            std::vector<UInt8> pcm;
            ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -i '" + wav + "' -f f32le - 2>/dev/null",
                                          &pcm));
            const std::vector<float> ours = AsFloats(pcm);
            const std::vector<float> aligned(ffmpeg.begin() + std::min<size_t>(ffmpeg.size(), kPriming * 2),
                                             ffmpeg.end());
            ASSERT_EQ(ours.size(), aligned.size());
            ExpectCloseToReference(ours, 2, aligned, channels, "tvconvert vs ffmpeg");
        } else {
            // The file states its priming: only those frames are skipped (the
            // decoder trims nothing of its own), so the output is ffmpeg's
            // decode with its edit list applied, frame for frame.
            int channels = 0;
            const std::vector<float> ffmpeg = aactest::FFmpegDecode(in, &channels);
            std::vector<UInt8> pcm;
            ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -i '" + wav + "' -f f32le - 2>/dev/null",
                                          &pcm));
            const std::vector<float> ours = AsFloats(pcm);
            ASSERT_EQ(ours.size(), size_t(44100 * 2));
            ASSERT_GE(ffmpeg.size(), ours.size());
            const std::vector<float> valid(ffmpeg.begin(), ffmpeg.begin() + ours.size());
            ExpectCloseToReference(ours, 2, valid, channels, "tvconvert vs ffmpeg (m4a)");
        }
    }
}

namespace {

// An explicit HE (and, with ps, HE V2) cookie for an ADTS stream whose
// frames carry SBR: what the probe finds in its first frame.
std::vector<UInt8> ExplicitSBRCookie(const std::vector<UInt8>& adts, bool ps)
{
    ScopedDecoderConfig config;
    if (!aactest::ConfigFromAdts(adts, config))
        return {};
    AACDecoderConfig& c = config.c;
    c.objectTypeIndication = 64;
    c.streamType = 5;
    c.bufferSize = 6144;
    c.extensionObjectType = MP4AudioObjectType(5);
    c.extensionSamplingFrequency = MP4SampleRate(2 * c.samplingFrequency.Get(), false);
    c.sbrPresent = 1;
    c.syncExtensionType = 0x2B7;
    c.psPresent = ps ? 1 : 0;
    if (ps) {
        c.syncExtensionType2 = 0x548;
        c.channelConfiguration = 1;
    }
    return EsdsDescriptor(c);
}

Stream AdtsStream(const std::vector<UInt8>& bytes, const std::vector<UInt8>& cookie)
{
    Stream s;
    s.cookie = cookie;
    s.data = bytes;
    for (const aactest::AdtsFrame& f : aactest::SplitAdts(bytes))
        s.packets.push_back({SInt64(f.offset), 0, f.size});
    return s;
}

// The HE decoder object on the cookie's configuration as the HE component
// hands it over (parametric stereo kept only for V2); the frames and the
// added delay of every packet.
std::vector<float> DecodeWithHECore(const Stream& s, bool keepPS, UInt32 channels, std::vector<UInt32>& delays)
{
    UInt32 size = UInt32(s.cookie.size());
    const UInt8* descriptor = FindESDescriptorInCookie(s.cookie.data(), size);
    BitStreamReader reader(descriptor, size);
    ScopedESDescriptor es;
    EXPECT_EQ(ParseESDescriptor(reader, es.d, nullptr), 0);
    if (!keepPS)
        es.d.config.psPresent = 0;
    std::unique_ptr<AACDecoderBase> core = NewAACHEDecoderCore();
    EXPECT_EQ(core->Configure(es.d.config), 0);
    std::vector<float> pcm;
    std::vector<float> frame(2048 * channels);
    AACOutputRequest r{};
    r.formatFlags = kAACOutputFloat;
    r.gain = 1.0f / 32768;
    r.buffers[0] = frame.data();
    for (const AudioStreamPacketDescription& p : s.packets) {
        if (core->DecodeAccessUnit(s.data.data() + p.mStartOffset, p.mDataByteSize, r) != 0) {
            ADD_FAILURE() << "core failed";
            break;
        }
        delays.push_back(r.sbrDelay);
        pcm.insert(pcm.end(), frame.begin(), frame.begin() + r.frames * channels);
    }
    return pcm;
}

// A stream of the independent encoder in the repository's test data.
std::string HEStreamPath(const std::string& file)
{
    return tvxtools::TestDataPath("aac-he/" + file);
}

} // namespace

struct HECase {
    const char* file;
    UInt32 subtype;
    bool ps;
    UInt32 channels;
};

// The component's output equals the decoder object's after the cut.
void CheckHEStream(const HECase& c)
{
    {
        SCOPED_TRACE(c.file);
        const std::vector<UInt8> bytes = tvxtools::ReadFile(HEStreamPath(c.file));
        ASSERT_FALSE(bytes.empty()) << "missing test stream " << HEStreamPath(c.file);
        const Stream s = AdtsStream(bytes, ExplicitSBRCookie(bytes, c.ps));
        ASSERT_FALSE(s.cookie.empty());
        std::vector<UInt32> delays;
        const std::vector<float> core = DecodeWithHECore(s, c.ps, c.channels, delays);

        AudioCodec codec = OpenDecoder(c.subtype);
        ASSERT_NE(codec, nullptr);
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, s.cookie.data(), UInt32(s.cookie.size())), 0);
        AudioStreamBasicDescription out{};
        UInt32 size = sizeof(out);
        AudioCodecGetProperty(codec, kAudioCodecPropertyCurrentOutputFormat, &size, &out);
        EXPECT_EQ(out.mChannelsPerFrame, c.channels);
        std::vector<float> pcm, buf(2048 * c.channels);
        for (const AudioStreamPacketDescription& d : s.packets) {
            UInt32 bytesIn = d.mDataByteSize, packets = 1;
            const AudioStreamPacketDescription one = {0, 0, d.mDataByteSize};
            ASSERT_EQ(AudioCodecAppendInputData(codec, s.data.data() + d.mStartOffset, &bytesIn, &packets, &one), 0);
            UInt32 room = UInt32(buf.size() * 4), produced = 1, status = 0;
            ASSERT_EQ(AudioCodecProduceOutputPackets(codec, buf.data(), &room, &produced, nullptr, &status), 0);
            pcm.insert(pcm.end(), buf.begin(), buf.begin() + room / 4);
        }
        AudioComponentInstanceDispose(codec);

        // The cut: 4224 leading frames, the 962 of the SBR delay, and the
        // decoder object's added delay of each packet that was cut.
        uint64_t cut = 4224 + 962;
        for (size_t i = 0; i < delays.size() && cut > 2048 * i; ++i)
            cut += delays[i];
        ASSERT_EQ(pcm.size() + cut * c.channels, core.size());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), core.begin() + long(cut * c.channels)));
        // Audio, not silence, at the extension rate: 2048 frames a packet.
        EXPECT_EQ(core.size(), 2048 * c.channels * s.packets.size());
        double energy = 0;
        for (float v : pcm)
            energy += double(v) * v;
        EXPECT_GT(energy / double(pcm.size() + 1), 1e-5);
    }
}

TEST(AACComponentHEStreams, IndependentHEStreamsThroughTheHEDecoder)
{
    if (!AACHEDecoderCoreAvailable())
        GTEST_SKIP() << "the tree has no HE decoder object yet";
    for (const HECase& c : {HECase{"he1-44k-stereo-64k.aac", kHEFormat, false, 2},
                            HECase{"he1-32k-stereo-40k.aac", kHEFormat, false, 2},
                            HECase{"he1-48k-mono-32k.aac", kHEFormat, false, 1}}) {
        SCOPED_TRACE(c.file);
        CheckHEStream(c);
    }
}

TEST(AACComponentHEStreams, IndependentPSStreamsThroughTheV2Decoder)
{
    if (!AACHEDecoderCoreAvailable())
        GTEST_SKIP() << "the tree has no HE decoder object yet";
    for (const HECase& c : {HECase{"he2-44k-32k.aac", kV2Format, true, 2},
                            HECase{"he2-44k-24k-plucks.aac", kV2Format, true, 2}}) {
        SCOPED_TRACE(c.file);
        CheckHEStream(c);
    }
}

TEST(AACComponentHEStreams, FormatListsOfHECookies)
{
    const std::vector<UInt8> bytes = tvxtools::ReadFile(HEStreamPath("he2-44k-32k.aac"));
    ASSERT_FALSE(bytes.empty()) << "missing test stream " << HEStreamPath("he2-44k-32k.aac");
    const std::vector<UInt8> cookie = ExplicitSBRCookie(bytes, true);
    struct Row {
        UInt32 subtype;
        std::vector<Item> items;
    };
    const Row rows[] = {
        {kLCFormat,
         {{kV2Format, 44100, 2048, 2, kStereoTag}, {kHEFormat, 44100, 2048, 1, kMonoTag},
          {kLCFormat, 22050, 1024, 1, kMonoTag}}},
        {kHEFormat, {{kHEFormat, 44100, 2048, 1, kMonoTag}, {kLCFormat, 22050, 1024, 1, kMonoTag}}},
        {kV2Format,
         {{kV2Format, 44100, 2048, 2, kStereoTag}, {kV2Format, 44100, 2048, 1, kMonoTag},
          {kLCFormat, 22050, 1024, 1, kMonoTag}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(FourCCText(r.subtype));
        AudioCodec codec = OpenDecoder(r.subtype);
        ASSERT_NE(codec, nullptr);
        UInt8 buf[192] = {};
        const AACFormatListRequest request{UInt32(cookie.size()), 0, cookie.data()};
        std::memcpy(buf, &request, sizeof(request));
        UInt32 size = sizeof(buf);
        ASSERT_EQ(AudioCodecGetProperty(codec, kAACPropertyFormatList, &size, buf), 0);
        AudioComponentInstanceDispose(codec);
        ASSERT_EQ(size, 48 * r.items.size());
        const auto* list = reinterpret_cast<const AudioFormatListItem*>(buf);
        for (size_t i = 0; i < r.items.size(); ++i) {
            const Item got{list[i].mASBD.mFormatID, list[i].mASBD.mSampleRate, list[i].mASBD.mFramesPerPacket,
                           list[i].mASBD.mChannelsPerFrame, list[i].mChannelLayoutTag};
            EXPECT_EQ(got, r.items[i]) << i;
        }
    }
}

TEST(AACComponentHEStreams, M2sdSignalsTheSBROfImplicitStreams)
{
    if (!AACImplicitSBRProbeAvailable())
        GTEST_SKIP() << "the tree has no implicit-SBR probe yet";
    struct Case {
        const char* file;
        bool ps;
    };
    for (const Case& c : {Case{"he1-44k-stereo-64k.aac", false}, Case{"he2-44k-32k.aac", true}}) {
        SCOPED_TRACE(c.file);
        const std::vector<UInt8> bytes = tvxtools::ReadFile(HEStreamPath(c.file));
        ASSERT_FALSE(bytes.empty()) << "missing test stream " << HEStreamPath(c.file);
        const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(bytes);
        ASSERT_FALSE(frames.empty());
        AudioCodec lc = OpenDecoder(kLCFormat);
        ASSERT_NE(lc, nullptr);
        std::vector<UInt8> cookie(256);
        AACADTSCookieRequest r{frames[0].header + frames[0].size, 0, bytes.data(), UInt32(cookie.size()), 0,
                               cookie.data()};
        UInt32 size = sizeof(r);
        ASSERT_EQ(AudioCodecGetProperty(lc, kAACPropertyADTSToCookie, &size, &r), 0);
        AudioComponentInstanceDispose(lc);
        cookie.resize(r.mCookieRoom);
        UInt32 descriptorSize = UInt32(cookie.size());
        const UInt8* descriptor = FindESDescriptorInCookie(cookie.data(), descriptorSize);
        BitStreamReader reader(descriptor, descriptorSize);
        ScopedESDescriptor es;
        ASSERT_EQ(ParseESDescriptor(reader, es.d, nullptr), 0);
        EXPECT_EQ(es.d.config.sbrPresent, 1);
        EXPECT_EQ(es.d.config.extensionSamplingFrequency.Get(), 2 * es.d.config.samplingFrequency.Get());
        EXPECT_EQ(es.d.config.psPresent > 0, c.ps);
    }
}

namespace {

// Our decode against ffmpeg's at the lag where they agree best (ours[i] is
// ffmpeg's [i + lag]); the SNR of each channel in dB.
std::vector<double> SnrAtBestLag(const std::vector<float>& ours, const std::vector<float>& ref, UInt32 channels,
                                 int maxLag, int* lagOut)
{
    const int64_t n = int64_t(std::min(ours.size(), ref.size()) / channels);
    const int64_t start = 8192, span = 8192;
    double best = -1e300;
    int bestLag = 0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double dot = 0;
        for (int64_t i = start; i < std::min(n - lag, start + span); i += 2)
            dot += double(ours[i * channels]) * ref[(i + lag) * channels];
        if (dot > best) {
            best = dot;
            bestLag = lag;
        }
    }
    *lagOut = bestLag;
    std::vector<double> snr;
    for (UInt32 c = 0; c < channels; ++c) {
        double signal = 0, noise = 0;
        for (int64_t i = start; i + bestLag + 4096 < n; ++i) {
            const double r = ref[(i + bestLag) * channels + c];
            signal += r * r;
            noise += (ours[i * channels + c] - r) * (ours[i * channels + c] - r);
        }
        snr.push_back(noise == 0 ? 400.0 : 10.0 * std::log10(signal / noise));
    }
    return snr;
}

// The frames the last read of a file left out, as its property names them.
SInt64 LostFrames(ExtAudioFileRef file)
{
    UInt32 size = 0;
    EXPECT_EQ(ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_LostFrames, &size, nullptr), 0);
    std::vector<ExtAudioFileLostFrames> lost(size / sizeof(ExtAudioFileLostFrames));
    if (!lost.empty()) {
        EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_LostFrames, &size, lost.data()), 0);
    }
    SInt64 frames = 0;
    for (const ExtAudioFileLostFrames& l : lost)
        frames += l.mFrameCount;
    return frames;
}

// The whole file through ExtAudioFile as interleaved float at the file's
// own rate and channel count (what its first playable format gives); with
// lost, the frames its reads name as left out as well.
std::vector<float> ReadWithExtAudioFile(const std::string& path, AudioStreamBasicDescription& fileFormat,
                                        SInt64* lost = nullptr)
{
    if (lost)
        *lost = 0;
    PlURLRef url = FileURL(path);
    ExtAudioFileRef file = nullptr;
    const OSStatus opened = ExtAudioFileOpenURL(url, &file);
    PlRelease(url);
    EXPECT_EQ(opened, 0);
    if (opened != 0)
        return {};
    UInt32 size = sizeof fileFormat;
    EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &fileFormat), 0);
    const UInt32 channels = fileFormat.mChannelsPerFrame;
    AudioStreamBasicDescription client{fileFormat.mSampleRate, kAudioFormatLinearPCM, 9, 4 * channels, 1,
                                       4 * channels, channels, 32, 0};
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    std::vector<float> pcm, chunk(4096 * channels);
    for (;;) {
        AudioBufferList list{1, {{channels, UInt32(chunk.size() * 4), chunk.data()}}};
        UInt32 frames = 4096;
        const OSStatus st = ExtAudioFileRead(file, &frames, &list);
        EXPECT_EQ(st, 0);
        if (st != 0)
            break;
        if (lost)
            *lost += LostFrames(file);
        if (frames == 0)
            break;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + frames * channels);
    }
    ExtAudioFileDispose(file);
    return pcm;
}

} // namespace

// .m4a files of an independent HE encoder whose configuration says AAC LC
// and whose packets carry SBR (and parametric stereo): the reader signals
// what the first packet carries in the track's cookie, so that the format
// list offers the HE layers and ExtAudioFile and tvconvert decode at the full
// rate and channel count, as ffmpeg does. A plain LC file keeps its cookie
// and its single layer.
TEST(AACComponentHEStreams, ImplicitSBRInM4AFilesDecodesAtTheFullRate)
{
    if (!AACImplicitSBRProbeAvailable() || !AACHEDecoderCoreAvailable())
        GTEST_SKIP() << "the tree has no implicit-SBR probe or HE decoder object yet";
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        const char* file;
        UInt32 firstLayer;
        size_t layers;
        SInt32 sbr, ps;
    };
    const Case cases[] = {
        {"he1-44k-stereo-64k.m4a", kHEFormat, 2, 1, 0},
        {"he2-44k-32k.m4a", kV2Format, 3, 1, 1},
        {"lc-44k-stereo-128k.m4a", kLCFormat, 1, -1, -1},
    };
    const std::string tool = TVX_TVCONVERT;
    tvxtools::ScratchDir dir("aac_implicit_m4a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = HEStreamPath(c.file);
        ASSERT_FALSE(tvxtools::ReadFile(path).empty()) << "missing test stream " << path;

        // The file: its cookie and its format list.
        PlURLRef url = FileURL(path);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
        PlRelease(url);
        UInt32 size = 0;
        ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &size, nullptr), 0);
        std::vector<UInt8> cookie(size);
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &size, cookie.data()), 0);
        ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyFormatList, &size, nullptr), 0);
        std::vector<AudioFormatListItem> layers(size / sizeof(AudioFormatListItem));
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFormatList, &size, layers.data()), 0);
        layers.resize(size / sizeof(AudioFormatListItem));
        AudioStreamBasicDescription base{};
        size = sizeof base;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &base), 0);
        AudioFileClose(file);
        BitStreamReader reader(cookie.data(), UInt32(cookie.size()));
        ScopedESDescriptor es;
        ASSERT_EQ(ParseESDescriptor(reader, es.d, nullptr), 0);
        EXPECT_EQ(es.d.config.audioObjectType.Get(), 2u);
        EXPECT_EQ(es.d.config.sbrPresent, c.sbr);
        EXPECT_EQ(es.d.config.psPresent == 1, c.ps == 1);
        ASSERT_EQ(layers.size(), c.layers);
        EXPECT_EQ(layers[0].mASBD.mFormatID, c.firstLayer);
        EXPECT_EQ(layers[0].mASBD.mSampleRate, 44100.0);
        EXPECT_EQ(layers[0].mASBD.mChannelsPerFrame, 2u);
        EXPECT_EQ(layers.back().mASBD.mFormatID, kLCFormat);
        EXPECT_EQ(base.mFormatID, kLCFormat); // the base layer stays the data format

        // ExtAudioFile and tvconvert against ffmpeg's float decode.
        std::vector<UInt8> raw;
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -i '" + path + "' -f f32le - 2>/dev/null",
                                      &raw));
        const std::vector<float> ffmpeg = AsFloats(raw);
        AudioStreamBasicDescription format{};
        const std::vector<float> ext = ReadWithExtAudioFile(path, format);
        EXPECT_EQ(format.mSampleRate, 44100.0);
        ASSERT_EQ(format.mChannelsPerFrame, 2u);
        int lag = 0;
        std::vector<double> snr = SnrAtBestLag(ext, ffmpeg, 2, 4096, &lag);
        for (size_t ch = 0; ch < snr.size(); ++ch) {
            std::printf("%s ExtAudioFile channel %zu: %.1f dB at lag %d\n", c.file, ch, snr[ch], lag);
            // Measured 126.0 dB at worst; pinned below.
            EXPECT_GE(snr[ch], 120.0) << ch;
        }
        // ffmpeg keeps the SBR delay that the HE decoders cut; the edit list
        // states no priming.
        EXPECT_EQ(lag, c.sbr == 1 ? 962 : 0);
        // Within a packet of ffmpeg's length.
        EXPECT_NEAR(double(ext.size()), double(ffmpeg.size()), 2.0 * 2048 * 2);

        if (access(tool.c_str(), X_OK) != 0)
            continue;
        const std::string wav = dir.Path() + "/out.wav";
        std::vector<UInt8> log;
        ASSERT_TRUE(tvxtools::RunTool("'" + tool + "' -d f32 '" + path + "' '" + wav + "' 2>&1", &log))
            << std::string(log.begin(), log.end());
        const std::string probe = tvxtools::Output("ffprobe -v error -show_entries stream=sample_rate,channels"
                                                   " -of csv=p=0 '" + wav + "'");
        EXPECT_NE(probe.find("44100,2"), std::string::npos) << probe;
        raw.clear();
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -i '" + wav + "' -f f32le - 2>/dev/null",
                                      &raw));
        const std::vector<float> converted = AsFloats(raw);
        EXPECT_TRUE(converted == ext) << "tvconvert and ExtAudioFile differ";
    }
}

// An ffmpeg-made ADTS file with one frame header damaged (a sync bit, its
// length, a reserved rate index) at several places: the reader goes on at
// the next header, so ExtAudioFile decodes every frame but the damaged one,
// at least as many as ffmpeg decodes from the same bytes, and its samples
// before and after the damage are ffmpeg's there.
TEST_F(AACComponentStreams, ADamagedADTSHeaderCostsOneFrameAndTheRestDecodesLikeFFmpeg)
{
    tvxtools::ScratchDir dir("aac_damaged_adts");
    const std::string clean = dir.Path() + "/clean.aac";
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
                                  aactest::ChannelSignals(2, "stereo", 44100, 6.0) +
                                  "\" -c:a aac -aac_pns 0 -b:a 128k -f adts -y '" + clean + "'"));
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(clean);
    const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(bytes);
    ASSERT_GT(frames.size(), 250u);
    struct Damage {
        const char* what;
        void (*apply)(uint8_t* header);
    };
    const Damage damages[] = {
        {"a sync bit", [](uint8_t* h) { h[1] = uint8_t(h[1] & ~0x20); }},
        {"the first sync byte", [](uint8_t* h) { h[0] = 0x7F; }},
        {"a length bit", [](uint8_t* h) { h[4] ^= 0x10; }},
        {"a reserved rate index", [](uint8_t* h) { h[2] = uint8_t((h[2] & ~0x3C) | (14 << 2)); }},
    };
    const size_t total = frames.size();
    for (const size_t at : {size_t(20), size_t(174), total - 70}) {
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(d.what) + " at frame " + std::to_string(at));
            std::vector<uint8_t> damaged = bytes;
            d.apply(damaged.data() + frames[at].offset - frames[at].header);
            const std::string path = dir.Path() + "/damaged.aac";
            ASSERT_TRUE(aactest::WriteBytes(path, damaged));
            int channels = 0;
            const std::vector<float> ffmpeg = aactest::FFmpegDecode(path, &channels);
            AudioStreamBasicDescription format{};
            const std::vector<float> ours = ReadWithExtAudioFile(path, format);
            ASSERT_EQ(format.mChannelsPerFrame, 2u);
            // Every frame but the damaged one, less the decoder's priming.
            EXPECT_EQ(ours.size(), ((total - 1) * 1024 - kPriming) * 2);
            ASSERT_GE(ours.size() + kPriming * 2, ffmpeg.size());
            // Before the damage (two frames short of it, where both decoders
            // still have the same history) and over the last 60 frames.
            const size_t head = ((at - 2) * 1024 - kPriming) * 2;
            const size_t tail = 60 * 1024 * 2;
            ASSERT_GE(ffmpeg.size(), kPriming * 2 + head + tail);
            ExpectCloseToReference(std::vector<float>(ours.begin(), ours.begin() + head), 2,
                                   std::vector<float>(ffmpeg.begin() + kPriming * 2, ffmpeg.begin() + kPriming * 2 + head),
                                   channels, "before the damage");
            ExpectCloseToReference(std::vector<float>(ours.end() - tail, ours.end()), 2,
                                   std::vector<float>(ffmpeg.end() - tail, ffmpeg.end()), channels, "the last frames");
        }
    }
}

// An ffmpeg ADTS stream cut at the front or with junk before it (a capture
// that starts mid-frame): ExtAudioFile decodes every whole frame from the
// first one on, at least as many frames as ffmpeg decodes from the same
// bytes, and its last frames are ffmpeg's.
TEST_F(AACComponentStreams, AnADTSStreamThatStartsMidFrameDecodesLikeFFmpeg)
{
    tvxtools::ScratchDir dir("aac_cut_adts");
    const std::string clean = dir.Path() + "/clean.aac";
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
                                  aactest::ChannelSignals(2, "stereo", 44100, 5.0) +
                                  "\" -c:a aac -aac_pns 0 -b:a 128k -f adts -y '" + clean + "'"));
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(clean);
    const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(bytes);
    ASSERT_GT(frames.size(), 200u);
    struct Case {
        size_t cut, junk;
    };
    for (const Case& c : {Case{1, 0}, Case{7, 0}, Case{57, 0}, Case{200, 0}, Case{1000, 0}, Case{5000, 0},
                          Case{0, 100}}) {
        SCOPED_TRACE("cut " + std::to_string(c.cut) + ", junk " + std::to_string(c.junk));
        std::vector<uint8_t> damaged(c.junk);
        for (size_t i = 0; i < c.junk; ++i)
            damaged[i] = uint8_t(i * 37 + 11);
        damaged.insert(damaged.end(), bytes.begin() + long(c.cut), bytes.end());
        const std::string path = dir.Path() + "/cut.aac";
        ASSERT_TRUE(aactest::WriteBytes(path, damaged));
        // The whole frames that are left.
        size_t whole = 0;
        for (const aactest::AdtsFrame& f : frames)
            whole += f.offset - f.header >= c.cut ? 1 : 0;
        int channels = 0;
        const std::vector<float> ffmpeg = aactest::FFmpegDecode(path, &channels);
        AudioStreamBasicDescription format{};
        const std::vector<float> ours = ReadWithExtAudioFile(path, format);
        ASSERT_EQ(format.mChannelsPerFrame, 2u);
        EXPECT_EQ(ours.size(), (whole * 1024 - kPriming) * 2);
        ASSERT_GE(ours.size() + kPriming * 2, ffmpeg.size());
        // ffmpeg drops what it cannot decode at the front; from its third
        // frame on (and past our priming) both decoders have the same
        // history. Measured 135.8 dB.
        const size_t tail = std::min(ffmpeg.size() - 2 * 1024 * 2, ours.size());
        ASSERT_GT(tail, 150u * 1024 * 2);
        ExpectCloseToReference(std::vector<float>(ours.end() - long(tail), ours.end()), 2,
                               std::vector<float>(ffmpeg.end() - long(tail), ffmpeg.end()), channels,
                               "the frames ffmpeg decodes", 120.0);
    }
}

// ffmpeg's ADTS files state no priming, and the AAC decoder drops its
// default 2112 leading frames from every decode; the file states them as
// priming, so ExtAudioFile's length is what its reads deliver: ffmpeg's
// decode (which keeps them) less 2112. A file of fewer frames than that
// delivers none. Seeks land on the frames a read from the start delivers.
TEST_F(AACComponentStreams, AnADTSFilesLengthIsTheFramesItsReadsDeliver)
{
    tvxtools::ScratchDir dir("aac_adts_length");
    struct Case {
        int channels;
        const char* layout;
        uint32_t rate;
        double seconds;
    };
    const Case cases[] = {{2, "stereo", 44100, 1.5}, {1, "mono", 22050, 0.9}, {6, "5.1", 48000, 0.5},
                          {2, "stereo", 44100, 0.03}, {1, "mono", 8000, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.rate) + " Hz, " + std::to_string(c.seconds) +
                     " s");
        const std::string path = dir.Path() + "/in.aac";
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
                                      aactest::ChannelSignals(c.channels, c.layout, c.rate, c.seconds) +
                                      "\" -c:a aac -aac_pns 0 -f adts -y '" + path + "'"));
        const long long packets = std::atoll(
            tvxtools::Output("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                             path + "'").c_str());
        ASSERT_GT(packets, 0);
        int ffmpegChannels = 0;
        const std::vector<float> ffmpeg = aactest::FFmpegDecode(path, &ffmpegChannels);
        ASSERT_EQ(ffmpegChannels, c.channels);
        ASSERT_EQ(ffmpeg.size(), size_t(packets * 1024 * c.channels));
        const long long expected = std::max(0LL, packets * 1024 - kPriming);

        PlURLRef url = FileURL(path);
        AudioFileID audioFile = nullptr;
        ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &audioFile), 0);
        AudioFilePacketTableInfo info{};
        UInt32 size = sizeof info;
        ASSERT_EQ(AudioFileGetProperty(audioFile, kAudioFilePropertyPacketTableInfo, &size, &info), 0);
        EXPECT_EQ(info.mPrimingFrames, SInt32(std::min<long long>(kPriming, packets * 1024)));
        EXPECT_EQ(info.mNumberValidFrames, expected);
        EXPECT_EQ(info.mRemainderFrames, 0);
        AudioFileClose(audioFile);

        ExtAudioFileRef file = nullptr;
        ASSERT_EQ(ExtAudioFileOpenURL(url, &file), 0);
        PlRelease(url);
        const UInt32 channels = UInt32(c.channels);
        AudioStreamBasicDescription client{double(c.rate), kAudioFormatLinearPCM, 9, 4 * channels, 1,
                                           4 * channels, channels, 32, 0};
        ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
        SInt64 length = -1;
        size = sizeof length;
        ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &length), 0);
        auto read = [&](UInt32 most) {
            std::vector<float> pcm, chunk(size_t(1000) * channels);
            while (pcm.size() < size_t(most) * channels) {
                AudioBufferList list{1, {{channels, UInt32(chunk.size() * 4), chunk.data()}}};
                UInt32 frames = std::min<UInt32>(1000, most - UInt32(pcm.size() / channels));
                EXPECT_EQ(ExtAudioFileRead(file, &frames, &list), 0);
                if (frames == 0)
                    break;
                pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + frames * channels);
            }
            return pcm;
        };
        const std::vector<float> ours = read(0xFFFFFFFFu / 8);
        EXPECT_EQ(length, expected);
        EXPECT_EQ(SInt64(ours.size() / channels), length);
        if (expected > 3000) {
            ExpectCloseToReference(ours, channels,
                                   std::vector<float>(ffmpeg.begin() + long(kPriming * channels), ffmpeg.end()),
                                   ffmpegChannels, "the whole decode");
            for (const SInt64 at : {SInt64(0), SInt64(1000), length / 2, length - 300}) {
                SCOPED_TRACE("seek to " + std::to_string(at));
                ASSERT_EQ(ExtAudioFileSeek(file, at), 0);
                const std::vector<float> part = read(500);
                ASSERT_EQ(part.size(), size_t(std::min<SInt64>(500, length - at)) * channels);
                for (size_t i = 0; i < part.size(); ++i)
                    ASSERT_NEAR(part[i], ours[size_t(at) * channels + i], 1e-5) << i;
            }
        }
        ExtAudioFileDispose(file);
    }
}

namespace {

// An ADTS stream with eight fill elements (2167 bytes) put before the raw
// data block of the frames listed: packets larger than an encoder may write
// (6144 bits a channel), which decoders take whole.
std::vector<uint8_t> PadFramesWithFill(const std::vector<uint8_t>& adts, const std::set<size_t>& which)
{
    std::vector<uint8_t> fill;
    UInt32 acc = 0, bits = 0;
    auto put = [&](UInt32 value, UInt32 n) {
        for (UInt32 i = n; i-- > 0;) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++bits == 8) {
                fill.push_back(uint8_t(acc));
                acc = bits = 0;
            }
        }
    };
    for (int e = 0; e < 8; ++e) {
        put(6, 3);    // ID_FIL
        put(15, 4);   // count escape
        put(255, 8);  // 15 + 255 - 1 = 269 bytes follow
        put(0, 4);    // EXT_FILL
        put(0, 4);    // fill nibble
        for (int b = 0; b < 268; ++b)
            put(0xA5, 8);
    }
    EXPECT_EQ(bits, 0u);
    std::vector<uint8_t> out;
    const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(adts);
    for (size_t i = 0; i < frames.size(); ++i) {
        const aactest::AdtsFrame& f = frames[i];
        std::vector<uint8_t> header(adts.begin() + long(f.offset - f.header), adts.begin() + long(f.offset));
        std::vector<uint8_t> payload(adts.begin() + long(f.offset), adts.begin() + long(f.offset + f.size));
        if (which.count(i) != 0) {
            payload.insert(payload.begin(), fill.begin(), fill.end());
            const UInt32 length = UInt32(header.size() + payload.size());
            header[3] = uint8_t((header[3] & 0xFC) | (length >> 11));
            header[4] = uint8_t(length >> 3);
            header[5] = uint8_t((header[5] & 0x1F) | ((length & 7) << 5));
        }
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

} // namespace

// 8 kHz stereo at 96 kbit/s, the most the standard's per-channel buffer
// allows on average, with two packets (the second and the eighth) larger
// than that buffer, as encoders write with their bit reservoir full: the
// .m4a and the ADTS stream read through ExtAudioFile equal ffmpeg's decode
// of the same files and have the length ffprobe reports; no packet is lost.
TEST_F(AACComponentStreams, PacketsAboveTheStandardBufferDecodeWhole)
{
    tvxtools::ScratchDir dir("aac_large_packets");
    const std::string plain = dir.Path() + "/plain.aac", adts = dir.Path() + "/large.aac",
                      m4a = dir.Path() + "/large.m4a";
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                                  "'aevalsrc=sgn(sin(2*PI*1777*t))*0.5|sgn(sin(2*PI*2333*t))*0.5:s=8000:d=3' "
                                  "-c:a aac -b:a 96k -f adts -y '" + plain + "'"));
    ASSERT_TRUE(aactest::WriteBytes(adts, PadFramesWithFill(tvxtools::ReadFile(plain), {1, 7})));
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -i '" + adts + "' -c copy -y '" + m4a + "'"));
    const std::string sizes = tvxtools::Output("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + m4a + "'");
    ASSERT_GT(std::atoi(sizes.substr(sizes.find('\n') + 1).c_str()), 2 * 1024) << "the second packet";
    for (const std::string& path : {m4a, adts}) {
        SCOPED_TRACE(path);
        std::vector<UInt8> raw;
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -i '" + path + "' -f f32le - 2>/dev/null",
                                      &raw));
        const std::vector<float> ffmpeg = AsFloats(raw);
        AudioStreamBasicDescription format{};
        const std::vector<float> ours = ReadWithExtAudioFile(path, format);
        ASSERT_EQ(format.mChannelsPerFrame, 2u);
        // ffprobe's length: the track's duration in the .m4a; its packets
        // less the decoder's priming in ADTS, which states none.
        const long long packets = std::atoll(
            tvxtools::Output("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                             path + "'").c_str());
        const long long duration = std::atoll(
            tvxtools::Output("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + path + "'").c_str());
        const bool isADTS = path == adts;
        EXPECT_EQ(ours.size() / 2, size_t(isADTS ? packets * 1024 - kPriming : duration));
        // Ours against ffmpeg's from its priming on in ADTS; measured 133 dB.
        const size_t lag = isADTS ? kPriming : 0;
        ASSERT_EQ(ours.size() + lag * 2, ffmpeg.size());
        for (size_t ch = 0; ch < 2; ++ch) {
            double signal = 0, noise = 0;
            for (size_t i = ch; i < ours.size(); i += 2) {
                const double r = ffmpeg[i + lag * 2];
                signal += r * r;
                noise += (ours[i] - r) * (ours[i] - r);
            }
            EXPECT_GE(noise == 0 ? 400.0 : 10.0 * std::log10(signal / noise), 120.0) << ch;
        }
    }
}

namespace {

// Interleaved frames summed into one channel: the same whatever order the
// channels come in.
std::vector<float> MonoSum(const std::vector<float>& interleaved, UInt32 channels)
{
    std::vector<float> mono(interleaved.size() / channels);
    for (size_t i = 0; i < mono.size(); ++i)
        for (UInt32 c = 0; c < channels; ++c)
            mono[i] += interleaved[i * channels + c];
    return mono;
}

} // namespace

// ffmpeg's encoder describes layouts outside the channel configurations with
// a program config element (channel configuration 0); such files open as
// .m4a and as ADTS and decode, each channel close to one of ffmpeg's own.
TEST(AACComponentProgramConfig, LayoutsOfAProgramConfigElementOpenAndDecode)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        const char* layout;
        UInt32 channels;
        const char* options;
    };
    const Case cases[] = {
        {"2.1", 3, ""},       {"6.0", 6, ""},       {"hexagonal", 6, ""},
        {"6.1", 7, ""},       {"octagonal", 8, ""}, {"5.1", 6, "-aac_pce 1"},
    };
    tvxtools::ScratchDir dir("aac_pce");
    for (const Case& c : cases) {
        const std::string m4a = dir.Path() + "/pce.m4a", adts = dir.Path() + "/pce.aac";
        std::string tones;
        for (UInt32 ch = 0; ch < c.channels; ++ch)
            // Sweeps, so that no lag but the true one lines the sums up.
            tones += (ch ? "|" : "") + std::string("0.2*sin(2*PI*") + std::to_string(300 + 250 * ch) +
                     "*t+" + std::to_string(100 + 30 * ch) + "*PI*t*t)";
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + tones + ":s=48000:d=1:c=" +
                                      c.layout + "' -c:a aac -aac_pns 0 -b:a 384k " + c.options + " '" + m4a +
                                      "' && ffmpeg -v error -y -i '" + m4a + "' -c copy '" + adts + "'"))
            << c.layout;
        for (const std::string& path : {m4a, adts}) {
            const std::string what = std::string(c.layout) + (path == m4a ? " .m4a" : " ADTS");
            SCOPED_TRACE(what);
            std::vector<UInt8> raw;
            ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -i '" + path + "' -f f32le - 2>/dev/null", &raw));
            const std::vector<float> ffmpeg = AsFloats(raw);
            AudioStreamBasicDescription format{};
            const std::vector<float> ours = ReadWithExtAudioFile(path, format);
            ASSERT_EQ(format.mChannelsPerFrame, c.channels);
            ASSERT_FALSE(ours.empty());
            // Align on the channel sums, then match channel by channel.
            int lag = 0;
            SnrAtBestLag(MonoSum(ours, c.channels), MonoSum(ffmpeg, c.channels), 1, 4096, &lag);
            const std::vector<float> aligned(ffmpeg.begin() + std::min(ffmpeg.size(), size_t(lag) * c.channels),
                                             ffmpeg.end());
            const size_t n = std::min(ours.size(), aligned.size()) / c.channels * c.channels;
            ExpectCloseToReference(std::vector<float>(ours.begin(), ours.begin() + long(n)), c.channels,
                                   std::vector<float>(aligned.begin(), aligned.begin() + long(n)), int(c.channels),
                                   what);
        }
    }
}

// An .m4a with its movie box first, cut short as a stopped download leaves
// it: it opens with the packets that are wholly there (ffprobe's count),
// and ExtAudioFile decodes what ffmpeg decodes from the same bytes. Cut
// inside the movie box, it is refused with a clear status.
TEST_F(AACComponentStreams, ACutM4AOpensWithTheAudioThatIsThere)
{
    tvxtools::ScratchDir dir("aac_cut_m4a");
    const std::string whole = dir.Path() + "/whole.m4a";
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
                                  aactest::ChannelSignals(2, "stereo", 44100, 6.0) +
                                  "\" -c:a aac -aac_pns 0 -b:a 128k -movflags +faststart -y '" + whole + "'"));
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(whole);
    const auto mdat = TopLevelBox(bytes, "mdat");
    const auto moov = TopLevelBox(bytes, "moov");
    ASSERT_GT(mdat.first, moov.first);
    const std::string probe = tvxtools::Output("ffprobe -v error -select_streams a:0 -show_entries packet=size,pos "
                                               "-of csv=p=0 '" + whole + "'");
    for (const double share : {0.10, 0.60, 0.99}) {
        SCOPED_TRACE(share);
        const size_t cutAt = mdat.first + 8 + size_t(share * double(mdat.second - 8));
        const std::string path = dir.Path() + "/cut.m4a";
        ASSERT_TRUE(aactest::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cutAt)));
        // The packets of the whole file (ffprobe's list) that end inside the
        // cut one.
        UInt64 wholePackets = 0;
        for (size_t line = 0; line < probe.size();) {
            const size_t end = std::min(probe.find('\n', line), probe.size());
            long long size = 0, pos = 0;
            const std::string text = probe.substr(line, end - line);
            if (std::sscanf(text.c_str(), "%lld,%lld", &size, &pos) == 2 && size_t(pos + size) <= cutAt)
                ++wholePackets;
            line = end + 1;
        }
        ASSERT_GT(wholePackets, 0u);
        PlURLRef url = FileURL(path);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
        PlRelease(url);
        UInt64 packets = 0;
        UInt32 size = sizeof packets;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
        EXPECT_EQ(packets, wholePackets);
        AudioFileClose(file);

        std::vector<UInt8> raw;
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -i '" + path + "' -f f32le - 2>/dev/null",
                                      &raw));
        const std::vector<float> ffmpeg = AsFloats(raw);
        AudioStreamBasicDescription format{};
        const std::vector<float> ours = ReadWithExtAudioFile(path, format);
        ASSERT_EQ(ours.size(), ffmpeg.size());
        ExpectCloseToReference(ours, 2, ffmpeg, 2, "the part that is there");
    }
    for (const size_t cutAt : {moov.first + 8, moov.first + moov.second / 2, moov.first + moov.second - 1}) {
        SCOPED_TRACE("cut inside the movie box at " + std::to_string(cutAt));
        const std::string path = dir.Path() + "/cut_moov.m4a";
        ASSERT_TRUE(aactest::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cutAt)));
        PlURLRef url = FileURL(path);
        AudioFileID file = nullptr;
        EXPECT_NE(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
        ExtAudioFileRef ext = nullptr;
        EXPECT_NE(ExtAudioFileOpenURL(url, &ext), 0);
        PlRelease(url);
    }
}

namespace {

enum class Damage { kZeroed, kFlipped, kDropped };

// The file with a stretch of its audio data (1000 bytes, or the given count)
// zeroed, inverted or removed at each share of the data box given (an .m4a
// with its movie box first, so that removing bytes shifts only the packets
// after them).
std::vector<uint8_t> Damaged(const std::vector<uint8_t>& file, Damage kind, const std::vector<double>& shares,
                             size_t bytes = 1000)
{
    const auto mdat = TopLevelBox(file, "mdat");
    std::vector<uint8_t> out = file;
    for (size_t k = shares.size(); k-- > 0;) {
        const size_t at = mdat.first + 8 + size_t(shares[k] * double(mdat.second - 8));
        if (kind == Damage::kDropped) {
            out.erase(out.begin() + long(at), out.begin() + long(at + bytes));
            continue;
        }
        for (size_t i = at; i < at + bytes; ++i)
            out[i] = kind == Damage::kZeroed ? 0 : uint8_t(~out[i]);
    }
    return out;
}

// The frames ExtAudioFile promises for a file (its length property).
SInt64 LengthFrames(const std::string& path)
{
    PlURLRef url = FileURL(path);
    ExtAudioFileRef file = nullptr;
    const OSStatus opened = ExtAudioFileOpenURL(url, &file);
    PlRelease(url);
    if (opened != 0)
        return -1;
    SInt64 frames = -1;
    UInt32 size = sizeof frames;
    if (ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &frames) != 0)
        frames = -1;
    ExtAudioFileDispose(file);
    return frames;
}

} // namespace

// 1000 bytes zeroed in the audio data of an ffmpeg .m4a: the read that meets
// the packets the decoder refuses fails with 'nope' and leaves the position
// where it began (reading again fails the same way); reading on from there
// a packet at a time and seeking a packet past each failing step, as the
// guide says, delivers the rest: at least as many frames as ffmpeg decodes
// less one packet, the frames before the damage as ffmpeg's, and with the
// frames the reads name as left out and those sought past, the length.
TEST_F(AACComponentStreams, AReadThatMeetsRefusedPacketsKeepsItsPositionAndSeekingGoesOn)
{
    tvxtools::ScratchDir dir("aac_damaged_m4a");
    const std::string whole = dir.Path() + "/whole.m4a", path = dir.Path() + "/damaged.m4a";
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
                                  aactest::ChannelSignals(2, "stereo", 44100, 7.7) +
                                  "\" -c:a aac -aac_pns 0 -b:a 128k -movflags +faststart -y '" + whole + "'"));
    ASSERT_TRUE(aactest::WriteBytes(path, Damaged(tvxtools::ReadFile(whole), Damage::kZeroed, {0.5})));
    std::vector<UInt8> raw;
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel quiet -i '" + path + "' -f f32le - 2>/dev/null", &raw));
    const std::vector<float> ffmpeg = AsFloats(raw);

    PlURLRef url = FileURL(path);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(url, &file), 0);
    PlRelease(url);
    AudioStreamBasicDescription client{44100, kAudioFormatLinearPCM, 9, 8, 1, 8, 2, 32, 0};
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    std::vector<float> ours, chunk(4096 * 2);
    auto read = [&](UInt32 frames, UInt32& got) {
        AudioBufferList list{1, {{2, UInt32(frames * 8), chunk.data()}}};
        got = frames;
        return ExtAudioFileRead(file, &got, &list);
    };
    SInt64 failedAt = -1, lost = 0;
    for (;;) {
        SInt64 before = 0;
        ASSERT_EQ(ExtAudioFileTell(file, &before), 0);
        UInt32 got = 0;
        const OSStatus status = read(4096, got);
        if (status != 0) {
            EXPECT_EQ(status, OSStatus(0x6E6F7065)) << "'nope'";
            failedAt = before;
            break;
        }
        ASSERT_NE(got, 0u) << "the damage was not met";
        lost += LostFrames(file);
        ours.insert(ours.end(), chunk.begin(), chunk.begin() + got * 2);
    }
    // Where the read began, and the same failure again from there.
    SInt64 now = 0;
    ASSERT_EQ(ExtAudioFileTell(file, &now), 0);
    EXPECT_EQ(now, failedAt);
    UInt32 got = 0;
    EXPECT_EQ(read(4096, got), OSStatus(0x6E6F7065));
    ASSERT_EQ(ExtAudioFileTell(file, &now), 0);
    EXPECT_EQ(now, failedAt);
    // A packet at a time from there, a packet past each failing step.
    int seeks = 0;
    for (;;) {
        ASSERT_EQ(ExtAudioFileTell(file, &now), 0);
        const OSStatus status = read(1024, got);
        if (status != 0) {
            ASSERT_EQ(ExtAudioFileSeek(file, now + 1024), 0);
            ASSERT_LT(++seeks, 8);
            continue;
        }
        lost += LostFrames(file);
        if (got == 0)
            break;
        ours.insert(ours.end(), chunk.begin(), chunk.begin() + got * 2);
    }
    ExtAudioFileDispose(file);
    EXPECT_GE(seeks, 1);
    // What was read, passed over and sought past is the file's length; ffmpeg
    // decodes the encoder's end padding too (what its decode of the intact
    // file has past the length).
    const SInt64 length = LengthFrames(path);
    EXPECT_EQ(SInt64(ours.size() / 2) + lost + seeks * 1024, length);
    raw.clear();
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel quiet -i '" + whole + "' -f f32le - 2>/dev/null", &raw));
    const size_t padding = raw.size() / 8 - size_t(length);
    EXPECT_GE(ours.size() + 1024 * 2, ffmpeg.size() - padding * 2);
    const size_t head = size_t(failedAt) * 2;
    ASSERT_GT(head, 100000u);
    ExpectCloseToReference(std::vector<float>(ours.begin(), ours.begin() + long(head)), 2,
                           std::vector<float>(ffmpeg.begin(), ffmpeg.begin() + long(head)), 2, "before the damage");
}

// Zeroed, inverted and removed stretches of an ffmpeg .m4a's audio data, of
// 1 to 20 packets, one or two of them: tvconvert goes on past the packets the
// decoder refuses with one warning line for each stretch, whose frame counts
// add up to the frames missing from the output (the file's length less the
// output's), at least the frames ffmpeg loses from the same bytes and at most
// one packet more a stretch; the output ends where the length says (ffmpeg
// decodes the encoder's end padding as well), the frames before the damage
// are ffmpeg's and those after it ffmpeg's at their place in the file.
TEST_F(AACComponentStreams, TvconvertGoesOnPastDamagedPacketsInAnM4A)
{
    const std::string tool = TVX_TVCONVERT;
    if (tool.empty() || access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "tvconvert not built";
    tvxtools::ScratchDir dir("aac_damaged_tvconvert");
    const std::string whole = dir.Path() + "/whole.m4a", path = dir.Path() + "/damaged.m4a",
                      wav = dir.Path() + "/out.wav";
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
                                  aactest::ChannelSignals(2, "stereo", 44100, 7.7) +
                                  "\" -c:a aac -aac_pns 0 -b:a 128k -movflags +faststart -y '" + whole + "'"));
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(whole);
    auto decode = [&](const std::string& file) {
        std::vector<UInt8> raw;
        EXPECT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel quiet -i '" + file + "' -f f32le - 2>/dev/null", &raw));
        return AsFloats(raw);
    };
    const std::vector<float> intact = decode(whole);
    const SInt64 length = LengthFrames(whole);
    ASSERT_GT(length, 300000);
    // The bytes of a packet, on average.
    const size_t packetBytes = (TopLevelBox(bytes, "mdat").second - 8) / ((intact.size() / 2 + 1023) / 1024);
    struct Case {
        const char* what;
        Damage kind;
        std::vector<double> shares;
        size_t packets;
    };
    const Case cases[] = {
        {"zeroed, 1 packet", Damage::kZeroed, {0.2}, 1},      {"zeroed, 3 packets", Damage::kZeroed, {0.45}, 3},
        {"zeroed, 20 packets", Damage::kZeroed, {0.5}, 20},   {"zeroed twice", Damage::kZeroed, {0.3, 0.7}, 8},
        {"inverted, 2 packets", Damage::kFlipped, {0.6}, 2},  {"inverted, 12 packets", Damage::kFlipped, {0.35}, 12},
        {"inverted near the end", Damage::kFlipped, {0.98}, 1}, {"removed, 1 packet", Damage::kDropped, {0.5}, 1},
        {"removed, 20 packets", Damage::kDropped, {0.4}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(aactest::WriteBytes(path, Damaged(bytes, c.kind, c.shares, c.packets * packetBytes)));
        const std::vector<float> ffmpeg = decode(path);
        std::vector<UInt8> log;
        const bool ok = tvxtools::RunTool("'" + tool + "' -q -d f32 '" + path + "' '" + wav + "' 2>&1", &log);
        const std::string text(log.begin(), log.end());
        ASSERT_TRUE(ok) << text;
        size_t warnings = 0;
        SInt64 named = 0;
        for (size_t at = text.find("warning: frames"); at != std::string::npos; at = text.find("warning: frames", at + 1)) {
            ++warnings;
            long long from = 0, to = 0, count = 0;
            ASSERT_EQ(std::sscanf(text.c_str() + at, "warning: frames %lld to %lld (%lld frames)", &from, &to, &count), 3)
                << text;
            EXPECT_EQ(count, to - from + 1) << text;
            named += count;
        }
        EXPECT_GE(warnings, 1u) << text;
        // Past removed bytes every packet is read from the wrong place, and
        // the decoder takes some of them.
        if (c.kind != Damage::kDropped) {
            EXPECT_LE(warnings, c.shares.size()) << text;
        }
        const std::vector<float> converted = decode(wav);
        const SInt64 out = SInt64(converted.size() / 2);
        // Removed bytes shorten the file: the length is of the packets it
        // still holds whole.
        const SInt64 expected = c.kind == Damage::kDropped ? LengthFrames(path) : length;
        EXPECT_EQ(out, expected - named) << text;
        if (c.kind != Damage::kDropped) {
            // ffmpeg decodes the padding past the length too.
            const SInt64 ffmpegLost = SInt64(intact.size() / 2) - SInt64(ffmpeg.size() / 2);
            EXPECT_GE(named, ffmpegLost) << text;
            EXPECT_LE(named, ffmpegLost + SInt64(c.shares.size()) * 1024) << text;
            // After the damage, the intact file's frames at their place.
            const size_t tail = size_t((1.0 - c.shares.back()) * 0.5 * double(length)) * 2;
            ExpectCloseToReference(std::vector<float>(converted.end() - long(tail), converted.end()), 2,
                                   std::vector<float>(intact.begin() + long(length * 2 - SInt64(tail)),
                                                      intact.begin() + long(length * 2)),
                                   2, "after the damage");
        }
        // Up to the first damage, ffmpeg's samples.
        const size_t head = size_t(c.shares[0] * 7.7 * 0.9 * 44100) * 2;
        ASSERT_GE(converted.size(), head);
        ExpectCloseToReference(std::vector<float>(converted.begin(), converted.begin() + long(head)), 2,
                               std::vector<float>(ffmpeg.begin(), ffmpeg.begin() + long(head)), 2, "before the damage");
    }
}

namespace {

// The whole file through ExtAudioFile as interleaved stereo float at the
// rate of its first playable format, every read with status 0, and the
// stretches the reads name as left out.
std::vector<float> ReadNamingLosses(const std::string& path, std::vector<ExtAudioFileLostFrames>& stretches)
{
    stretches.clear();
    PlURLRef url = FileURL(path);
    ExtAudioFileRef file = nullptr;
    const OSStatus opened = ExtAudioFileOpenURL(url, &file);
    PlRelease(url);
    EXPECT_EQ(opened, 0);
    if (opened != 0)
        return {};
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &format), 0);
    AudioStreamBasicDescription client{format.mSampleRate, kAudioFormatLinearPCM, 9, 8, 1, 8, 2, 32, 0};
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    std::vector<float> pcm, chunk(4096 * 2);
    for (;;) {
        AudioBufferList list{1, {{2, UInt32(chunk.size() * 4), chunk.data()}}};
        UInt32 frames = 4096;
        const OSStatus st = ExtAudioFileRead(file, &frames, &list);
        EXPECT_EQ(st, 0);
        if (st != 0)
            break;
        size = 0;
        EXPECT_EQ(ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_LostFrames, &size, nullptr), 0);
        std::vector<ExtAudioFileLostFrames> lost(size / sizeof(ExtAudioFileLostFrames));
        if (!lost.empty()) {
            EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_LostFrames, &size, lost.data()), 0);
        }
        stretches.insert(stretches.end(), lost.begin(), lost.end());
        if (frames == 0)
            break;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + frames * 2);
    }
    ExtAudioFileDispose(file);
    return pcm;
}

} // namespace

// LC and HE-AAC .m4a files of the library's encoder (a chunk every 24 or 12
// packets, the movie box first) and of ffmpeg (its LC encoder, and the
// library's HE stream put in an .m4a by ffmpeg: one chunk, the movie box
// last), and an ffmpeg .mp4 whose audio chunks lie between video chunks,
// with the size entry of packet 5, 100 or 400 set to 0, its top bit set or
// 100,000 too large: the length stays the intact file's, the read goes on
// to it with status 0, the frames read and those named as lost make it up
// (tvconvert's warning lines name them), and the loss is within the damaged
// entry's chunk; where the chunks lie back to back it is the damaged packet
// alone, and for LC no more than ffmpeg loses from the same file.
// The samples before the damage, and those from the second packet after it,
// are ffmpeg's decode of the intact file at their place.
TEST_F(AACComponentStreams, ADamagedSampleSizeEntryCostsItsPacket)
{
    const std::string tool = TVX_TVCONVERT;
    if (tool.empty() || access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "tvconvert not built";
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("aac_damaged_stsz");
    const std::string d = dir.Path() + "/";
    const std::vector<mp4test::SizeDamageFile> files =
        mp4test::SizeDamageFiles(d, tool, AACHEDecoderCoreAvailable(), false);
    // ffmpeg gives up on some damaged files: what it decoded counts.
    auto ffmpegDecode = [](const std::string& path) {
        std::vector<UInt8> raw;
        tvxtools::RunTool("ffmpeg -hide_banner -loglevel quiet -i '" + path + "' -f f32le - 2>/dev/null", &raw);
        return AsFloats(raw);
    };
    const std::string damaged = d + "damaged.m4a";
    for (const mp4test::SizeDamageFile& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(tvxtools::RunTool(f.make)) << f.make;
        const std::vector<uint8_t> bytes = tvxtools::ReadFile(d + f.name);
        const SInt64 length = LengthFrames(d + f.name);
        const std::vector<float> ffmpeg = ffmpegDecode(d + f.name);
        AudioStreamBasicDescription format{};
        int lag = 0;
        {
            const std::vector<float> intact = ReadWithExtAudioFile(d + f.name, format);
            ASSERT_EQ(SInt64(intact.size() / 2), length);
            for (double snr : SnrAtBestLag(intact, ffmpeg, 2, 8192, &lag))
                ASSERT_GE(snr, kFFmpegSnr);
        }
        for (UInt32 packet : {5u, 100u, 400u}) {
            for (SizeDamage kind : {SizeDamage::kZero, SizeDamage::kTopBit, SizeDamage::kOversize}) {
                SCOPED_TRACE("packet " + std::to_string(packet) + " damage " + std::to_string(int(kind)));
                ASSERT_TRUE(aactest::WriteBytes(damaged, WithDamagedSize(bytes, packet, kind)));
                EXPECT_EQ(LengthFrames(damaged), length);
                std::vector<ExtAudioFileLostFrames> stretches;
                const std::vector<float> ours = ReadNamingLosses(damaged, stretches);
                SInt64 lost = 0;
                for (const ExtAudioFileLostFrames& l : stretches)
                    lost += l.mFrameCount;
                const SInt64 read = SInt64(ours.size() / 2);
                EXPECT_EQ(read + lost, length);
                ASSERT_EQ(stretches.size(), 1u);
                EXPECT_LE(lost, SInt64(PacketsInChunkOf(bytes, packet)) * f.packetFrames);
                if (f.backToBack) {
                    EXPECT_EQ(lost, SInt64(f.packetFrames));
                }
                if (f.backToBack && f.packetFrames == 1024) {
                    // (ffmpeg counts what it decodes from misplaced bytes too.)
                    const SInt64 ffmpegLost = SInt64(ffmpeg.size() / 2) - SInt64(ffmpegDecode(damaged).size() / 2);
                    EXPECT_LE(lost, std::max<SInt64>(ffmpegLost, f.packetFrames));
                }
                // ffmpeg's decoder begins its stream otherwise (its first
                // packet) and ends it otherwise (the last 4096 frames).
                if (kind == SizeDamage::kZero && packet == 100) {
                    // tvconvert's warning lines name the frames left out.
                    const std::string wav = d + "out.wav";
                    std::vector<UInt8> log;
                    ASSERT_TRUE(tvxtools::RunTool("'" + tool + "' -q -d f32 '" + damaged + "' '" + wav + "' 2>&1",
                                                  &log));
                    const std::string text(log.begin(), log.end());
                    SInt64 named = 0;
                    for (size_t at = text.find("warning: frames"); at != std::string::npos;
                         at = text.find("warning: frames", at + 1)) {
                        long long from = 0, to = 0, count = 0;
                        ASSERT_EQ(std::sscanf(text.c_str() + at, "warning: frames %lld to %lld (%lld frames)", &from,
                                              &to, &count),
                                  3)
                            << text;
                        EXPECT_EQ(from, stretches[0].mStartFrame) << text;
                        named += count;
                    }
                    EXPECT_EQ(named, lost) << text;
                    EXPECT_EQ(SInt64(ffmpegDecode(wav).size() / 2), read) << text;
                }
                const size_t gap = size_t(stretches[0].mStartFrame), first = 1024;
                ASSERT_GT(gap, first + 1024);
                ExpectCloseToReference(std::vector<float>(ours.begin() + 2 * first, ours.begin() + long(2 * gap)), 2,
                                       std::vector<float>(ffmpeg.begin() + 2 * (lag + first),
                                                          ffmpeg.begin() + 2 * lag + long(2 * gap)),
                                       2, "before the damage");
                // The decoder goes on at the packet after the lost one, whose
                // output (and an HE decoder's next) it makes without the
                // lost packet's overlap.
                const size_t from = gap + 2 * f.packetFrames, there = from + size_t(lost) + size_t(lag);
                const size_t tail = std::min(size_t(read) - from, ffmpeg.size() / 2 - there) - 4096;
                ASSERT_GT(tail, 2048u);
                ExpectCloseToReference(std::vector<float>(ours.begin() + long(2 * from),
                                                          ours.begin() + long(2 * (from + tail))),
                                       2,
                                       std::vector<float>(ffmpeg.begin() + long(2 * there),
                                                          ffmpeg.begin() + long(2 * (there + tail))),
                                       2, "after the damage");
            }
        }
    }
}

// ADTS streams of ffmpeg (22.05 kHz mono and stereo, 48 kHz 5.1) and of the
// library's own LC and HE encoders, with one random bit of the first frame's
// payload flipped (its header intact), 40 seeded flips each: the file opens
// and is described as the intact one is (the first frame whose payload
// parses describes it), ExtAudioFile delivers every frame but at most the
// damaged frame's, naming what it leaves out (read and named add up to the
// length), and after the damage its samples are those ffmpeg decodes from
// the same bytes.
TEST_F(AACComponentStreams, APayloadFlipInTheFirstADTSFrameCostsAtMostThatFrame)
{
    const std::string tool = TVX_TVCONVERT;
    tvxtools::ScratchDir dir("aac_first_frame_flips");
    const std::string wav = dir.Path() + "/source.wav";
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
                                  aactest::ChannelSignals(2, "stereo", 44100, 1.5) + "\" -y '" + wav + "'"));
    struct File {
        const char* name;
        std::string command; // makes it at the path given last
        UInt32 frameFrames;
    };
    const auto ffmpegADTS = [](int channels, const char* layout, UInt32 rate) {
        return "ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
               aactest::ChannelSignals(channels, layout, rate, 1.5) + "\" -c:a aac -aac_pns 0 -f adts -y ";
    };
    std::vector<File> files = {
        {"ffmpeg 22.05 kHz mono", ffmpegADTS(1, "mono", 22050), 1024},
        {"ffmpeg 22.05 kHz stereo", ffmpegADTS(2, "stereo", 22050), 1024},
        {"ffmpeg 48 kHz 5.1", ffmpegADTS(6, "5.1", 48000), 1024},
    };
    if (!tool.empty() && access(tool.c_str(), X_OK) == 0) {
        files.push_back({"own LC", "'" + tool + "' -q -d aac '" + wav + "' ", 1024});
        if (AACHEDecoderCoreAvailable())
            files.push_back({"own HE", "'" + tool + "' -q -d aach '" + wav + "' ", 2048});
    }
    std::mt19937 random(20261231);
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::string clean = dir.Path() + "/clean.aac", path = dir.Path() + "/flipped.aac";
        ASSERT_TRUE(tvxtools::RunTool(f.command + "'" + clean + "'"));
        const std::vector<uint8_t> bytes = tvxtools::ReadFile(clean);
        const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(bytes);
        ASSERT_GT(frames.size(), 20u);
        AudioStreamBasicDescription intactFormat{};
        SInt64 lost = 0;
        const std::vector<float> intact = ReadWithExtAudioFile(clean, intactFormat, &lost);
        const SInt64 length = LengthFrames(clean);
        const UInt32 channels = intactFormat.mChannelsPerFrame;
        ASSERT_GT(channels, 0u);
        ASSERT_EQ(SInt64(intact.size() / channels), length);
        ASSERT_EQ(lost, 0);
        int ffmpegIntactChannels = 0;
        const size_t ffmpegIntact =
            f.frameFrames == 1024 ? aactest::FFmpegDecode(clean, &ffmpegIntactChannels).size() : 0;
        int refusedBefore = 0;
        for (int flip = 0; flip < 40; ++flip) {
            const size_t bit = std::uniform_int_distribution<size_t>(0, size_t(frames[0].size) * 8 - 1)(random);
            SCOPED_TRACE("payload bit " + std::to_string(bit));
            std::vector<uint8_t> damaged = bytes;
            damaged[frames[0].offset + bit / 8] ^= uint8_t(1u << (bit % 8));
            ASSERT_TRUE(aactest::WriteBytes(path, damaged));
            AudioStreamBasicDescription format{};
            const std::vector<float> ours = ReadWithExtAudioFile(path, format, &lost);
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(format.mSampleRate, intactFormat.mSampleRate);
            EXPECT_EQ(format.mChannelsPerFrame, channels);
            EXPECT_EQ(format.mFormatID, intactFormat.mFormatID);
            EXPECT_EQ(LengthFrames(path), length);
            EXPECT_EQ(SInt64(ours.size() / channels) + lost, length);
            EXPECT_LE(lost, SInt64(f.frameFrames));
            // The second half at its place: as the intact file decodes (HE:
            // its high band rebuilt from the envelopes that follow, without
            // those of the refused frame, so only close), and for LC as
            // ffmpeg decodes the same bytes (its HE decoder's output is
            // another approximation).
            const size_t tail = ours.size() / 2 / channels * channels;
            ExpectCloseToReference(std::vector<float>(ours.end() - long(tail), ours.end()), channels,
                                   std::vector<float>(intact.end() - long(tail), intact.end()), int(channels),
                                   "the second half against the intact file", f.frameFrames == 1024 ? kFFmpegSnr : 20.0);
            if (f.frameFrames == 1024) {
                int ffmpegChannels = 0;
                const std::vector<float> ffmpeg = aactest::FFmpegDecode(path, &ffmpegChannels);
                ASSERT_GE(ffmpeg.size(), tail);
                refusedBefore += ffmpeg.size() < ffmpegIntact;
                ExpectCloseToReference(std::vector<float>(ours.end() - long(tail), ours.end()), channels,
                                       std::vector<float>(ffmpeg.end() - long(tail), ffmpeg.end()), ffmpegChannels,
                                       "the second half against ffmpeg");
            }
        }
        // The damage is real: ffmpeg drops the frame for some flips. The
        // frame's samples lie in the decoder's priming, before the first
        // frame of the audio, so the read passes over them in its skip to
        // that frame and leaves out nothing of the audio.
        if (f.frameFrames == 1024) {
            EXPECT_GT(refusedBefore, 0);
        }
    }
}

namespace {

// A file read through ExtAudioFile from a frame to the end in reads of 1000
// frames (interleaved float, the file's channels): the samples from that
// frame on with the frames the reads name as left out as NaN at their
// place, the frames the first read delivered and where the reads end.
struct ReadLayout {
    std::vector<float> samples;
    UInt32 firstRead = 0;
    SInt64 end = -1;
};

ReadLayout ReadFromFrame(const std::string& path, UInt32 channels, SInt64 frame)
{
    ReadLayout out;
    PlURLRef url = FileURL(path);
    ExtAudioFileRef file = nullptr;
    const OSStatus opened = ExtAudioFileOpenURL(url, &file);
    PlRelease(url);
    EXPECT_EQ(opened, 0);
    if (opened != 0)
        return out;
    AudioStreamBasicDescription client{44100, kAudioFormatLinearPCM, 9, 4 * channels, 1, 4 * channels, channels, 32, 0};
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    EXPECT_EQ(ExtAudioFileSeek(file, frame), 0);
    std::vector<float> chunk(1000 * channels);
    for (int read = 0; read < 10000; ++read) {
        AudioBufferList list{1, {{channels, UInt32(chunk.size() * 4), chunk.data()}}};
        UInt32 got = 1000;
        const OSStatus status = ExtAudioFileRead(file, &got, &list);
        EXPECT_EQ(status, 0);
        if (status != 0)
            break;
        if (read == 0)
            out.firstRead = got;
        UInt32 size = 0;
        EXPECT_EQ(ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_LostFrames, &size, nullptr), 0);
        std::vector<ExtAudioFileLostFrames> lost(size / sizeof(ExtAudioFileLostFrames));
        if (!lost.empty()) {
            EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_LostFrames, &size, lost.data()), 0);
        }
        // The stretches named lie in order among the frames delivered.
        SInt64 at = frame + SInt64(out.samples.size() / channels);
        size_t taken = 0;
        for (const ExtAudioFileLostFrames& l : lost) {
            EXPECT_GE(l.mStartFrame, at);
            const size_t before = std::min(size_t(std::max<SInt64>(0, l.mStartFrame - at)) * channels,
                                           size_t(got) * channels - taken);
            out.samples.insert(out.samples.end(), chunk.begin() + long(taken), chunk.begin() + long(taken + before));
            taken += before;
            out.samples.insert(out.samples.end(), size_t(l.mFrameCount) * channels, std::nanf(""));
            at = l.mStartFrame + l.mFrameCount;
        }
        if (got == 0)
            break;
        out.samples.insert(out.samples.end(), chunk.begin() + long(taken), chunk.begin() + long(got) * channels);
    }
    EXPECT_EQ(ExtAudioFileTell(file, &out.end), 0);
    ExtAudioFileDispose(file);
    return out;
}

// Equal samples, or both left out (NaN), at every place.
bool SameLayout(const float* a, const float* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

} // namespace

// An ffmpeg ADTS file (88 packets) with the payloads of packets 40 and 41
// inverted, headers intact: the decoder refuses both. A read from the start
// names their 2048 frames as left out where they lie (past the 2112 frames
// of priming) and its other frames are the intact file's (from the second
// packet after the stretch on, once the decoder's overlap is whole again).
// A seek restarts decoding at the packet that holds the frame 2112 before
// the one sought and skips to it: sought past the stretch's first frame (up
// to two packets past its end), the skip meets refused packets, and their
// frames count in it. From frames in the packet before the stretch, inside
// it and past it, the first read delivers frames, and the read to the end
// names the stretch's rest as left out at the same frames, delivers the
// same samples at the same frames and ends where the read from the start
// does.
TEST_F(AACComponentStreams, ReadsFromFramesAroundRefusedADTSPacketsLayOutTheReadFromTheStart)
{
    tvxtools::ScratchDir dir("aac_adts_refused_seeks");
    const std::string clean = dir.Path() + "/clean.aac", path = dir.Path() + "/damaged.aac";
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" +
                                  aactest::ChannelSignals(2, "stereo", 44100, 2.0) +
                                  "\" -c:a aac -aac_pns 0 -b:a 128k -f adts -y '" + clean + "'"));
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(clean);
    const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(bytes);
    ASSERT_EQ(frames.size(), 88u);
    std::vector<uint8_t> damaged = bytes;
    for (const size_t k : {size_t(40), size_t(41)})
        for (size_t i = frames[k].offset; i < frames[k].offset + frames[k].size; ++i)
            damaged[i] = uint8_t(~damaged[i]);
    ASSERT_TRUE(aactest::WriteBytes(path, damaged));
    const SInt64 stretch = 40 * 1024 - kPriming, length = 88 * 1024 - kPriming;
    ASSERT_EQ(LengthFrames(path), length);

    const ReadLayout intact = ReadFromFrame(clean, 2, 0);
    const ReadLayout whole = ReadFromFrame(path, 2, 0);
    ASSERT_EQ(intact.samples.size(), size_t(length) * 2);
    ASSERT_EQ(whole.samples.size(), size_t(length) * 2);
    EXPECT_EQ(whole.end, length);
    const auto frameAt = [](const ReadLayout& r, SInt64 frame) { return r.samples.data() + frame * 2; };
    EXPECT_TRUE(SameLayout(frameAt(whole, 0), frameAt(intact, 0), size_t(stretch) * 2)) << "before the stretch";
    const auto left = [](float x) { return std::isnan(x); };
    EXPECT_EQ(std::count_if(whole.samples.begin(), whole.samples.end(), left), 2048 * 2);
    EXPECT_TRUE(std::all_of(frameAt(whole, stretch), frameAt(whole, stretch + 2048), left)) << "the refused packets";
    const SInt64 recovered = stretch + 3072;
    EXPECT_TRUE(SameLayout(frameAt(whole, recovered), frameAt(intact, recovered), size_t(length - recovered) * 2))
        << "after the stretch";

    // Frames sought, from the stretch's first frame: in the packet before
    // it (the skip ends before the stretch), in its first packet and its
    // second (decoding restarts before the stretch), just past it
    // (restarting before it, then at its first packet) and further past it
    // (restarting at its first packet, then at its second).
    for (const SInt64 offset : {-1000, -1, 0, 1, 1023, 1024, 1500, 2047, 2048, 2049, 2111, 2112, 3000, 4000}) {
        const SInt64 frame = stretch + offset;
        SCOPED_TRACE("from frame " + std::to_string(frame) + " (stretch " + std::to_string(offset) + ")");
        const ReadLayout from = ReadFromFrame(path, 2, frame);
        EXPECT_GT(from.firstRead, 0u);
        EXPECT_EQ(from.end, length);
        ASSERT_EQ(from.samples.size(), size_t(length - frame) * 2);
        EXPECT_TRUE(SameLayout(from.samples.data(), frameAt(whole, frame), from.samples.size()));
    }
}
