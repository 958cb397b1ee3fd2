// The lossless codecs through the public API: AudioConverterNew and
// FillComplexBuffer from PCM to 'nlls' and back, and a WAVE file from
// ffmpeg converted through ExtAudioFile to OXF and M4A files with lossless
// data and back, bit for bit.
#include "ConverterFeed.h"
#include "LosslessTestSupport.h"

#include "ToolSupport.h"

#include <Tonivex/AudioConverter.h>
#include <Tonivex/ExtAudioFile.h>

#include <Pellan/Pellan.h>

#include <cstdio>

#include <unistd.h>

using namespace nllstest;

namespace {

struct PacketSource {
    const std::vector<std::vector<uint8_t>>* packets;
    size_t next = 0;
    AudioStreamPacketDescription desc{};
};

OSStatus PacketInput(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                     AudioStreamPacketDescription** outDescriptions, void* user)
{
    auto* s = static_cast<PacketSource*>(user);
    if (s->next == s->packets->size() || *ioPackets == 0) {
        *ioPackets = 0;
        list->mBuffers[0].mData = nullptr;
        list->mBuffers[0].mDataByteSize = 0;
        return 0;
    }
    const std::vector<uint8_t>& p = (*s->packets)[s->next++];
    *ioPackets = 1;
    list->mBuffers[0].mData = const_cast<uint8_t*>(p.data());
    list->mBuffers[0].mDataByteSize = UInt32(p.size());
    s->desc = {0, 0, UInt32(p.size())};
    if (outDescriptions != nullptr)
        *outDescriptions = &s->desc;
    return 0;
}

} // namespace

TEST(LosslessApi, ConverterBothWays)
{
    struct Shape {
        UInt32 bits, channels;
        std::vector<int32_t> (*make)(UInt32, UInt32, UInt32);
    } shapes[] = {{16, 2, Music}, {24, 2, Music}, {16, 8, FullScaleNoise}, {24, 6, FullScaleNoise}};
    for (const Shape& shape : shapes) {
        const UInt32 bits = shape.bits, channels = shape.channels;
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
        const std::vector<uint8_t> pcm = PackPCM(shape.make(4096 * 3 + 555, channels, bits), bits);
        const AudioStreamBasicDescription pcmFormat = PCMFormat(44100, channels, bits);
        const AudioStreamBasicDescription nlls = NllsFormat(44100, channels, CodeFor(bits));

        AudioConverterRef enc = 0;
        ASSERT_EQ(AudioConverterNew(&pcmFormat, &nlls, &enc), 0);
        UInt32 maxPacket = 0, size = 4;
        ASSERT_EQ(AudioConverterGetProperty(enc, kAudioConverterPropertyMaximumOutputPacketSize, &size, &maxPacket), 0);
        ASSERT_GT(maxPacket, 0u);
        tvxtest::MemoryPCMSource source{&pcm, pcmFormat.mBytesPerFrame};
        std::vector<std::vector<uint8_t>> packets;
        std::vector<uint8_t> buffer(maxPacket * 4);
        for (int guard = 0; guard < 100; ++guard) {
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0].mNumberChannels = channels;
            list.mBuffers[0].mDataByteSize = UInt32(buffer.size());
            list.mBuffers[0].mData = buffer.data();
            UInt32 count = 4;
            AudioStreamPacketDescription descs[4];
            ASSERT_EQ(AudioConverterFillComplexBuffer(enc, tvxtest::MemoryPCMInput, &source, &count, &list, descs), 0);
            if (count == 0)
                break;
            for (UInt32 i = 0; i < count; ++i)
                packets.emplace_back(buffer.begin() + descs[i].mStartOffset,
                                     buffer.begin() + descs[i].mStartOffset + descs[i].mDataByteSize);
        }
        ASSERT_EQ(packets.size(), 4u);
        UInt32 cookieSize = 0;
        Boolean writable;
        ASSERT_EQ(AudioConverterGetPropertyInfo(enc, kAudioConverterCompressionMagicCookie, &cookieSize, &writable), 0);
        std::vector<uint8_t> cookie(cookieSize);
        ASSERT_EQ(AudioConverterGetProperty(enc, kAudioConverterCompressionMagicCookie, &cookieSize, cookie.data()), 0);
        cookie.resize(cookieSize);
        EXPECT_EQ(cookie.size(), channels > 2 ? 48u : 24u);
        EXPECT_EQ(AudioConverterDispose(enc), 0);

        // The codec's own decoder agrees with what the converter wrote.
        EXPECT_TRUE(Decode(cookie, packets, channels, bits, 44100).pcm == pcm);

        AudioConverterRef dec = 0;
        ASSERT_EQ(AudioConverterNew(&nlls, &pcmFormat, &dec), 0);
        ASSERT_EQ(AudioConverterSetProperty(dec, kAudioConverterDecompressionMagicCookie, UInt32(cookie.size()),
                                            cookie.data()),
                  0);
        PacketSource packetSource{&packets};
        std::vector<uint8_t> decoded, out(4096 * pcmFormat.mBytesPerFrame);
        for (int guard = 0; guard < 100; ++guard) {
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0].mNumberChannels = channels;
            list.mBuffers[0].mDataByteSize = UInt32(out.size());
            list.mBuffers[0].mData = out.data();
            UInt32 frames = 4096;
            ASSERT_EQ(AudioConverterFillComplexBuffer(dec, PacketInput, &packetSource, &frames, &list, nullptr), 0);
            if (frames == 0)
                break;
            decoded.insert(decoded.end(), out.begin(), out.begin() + frames * pcmFormat.mBytesPerFrame);
        }
        EXPECT_EQ(AudioConverterDispose(dec), 0);
        // The decoder gives whole packets; the last one's trailing frames are
        // the container's to trim.
        ASSERT_GE(decoded.size(), pcm.size());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), decoded.begin()));
    }
}

namespace {

PlURLRef URLFor(const std::string& path)
{
    return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.c_str()),
                                                   PlIndex(path.size()), false);
}

AudioStreamBasicDescription FloatClient(UInt32 channels)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = kLpcm;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = f.mBytesPerPacket = 4 * channels;
    return f;
}

// Copies a file through ExtAudioFile with a Float32 client, as tvconvert
// does, into a file of the given type and data format.
OSStatus Convert(const std::string& from, const std::string& to, AudioFileTypeID type,
                 const AudioStreamBasicDescription& format, SInt64* frames)
{
    PlURLRef url = URLFor(from);
    ExtAudioFileRef in = nullptr;
    OSStatus st = ExtAudioFileOpenURL(url, &in);
    PlRelease(url);
    if (st != 0)
        return st;
    AudioStreamBasicDescription fileFormat{};
    UInt32 size = sizeof(fileFormat);
    ExtAudioFileGetProperty(in, kExtAudioFileProperty_FileDataFormat, &size, &fileFormat);
    const AudioStreamBasicDescription client = FloatClient(fileFormat.mChannelsPerFrame);
    st = ExtAudioFileSetProperty(in, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    url = URLFor(to);
    ExtAudioFileRef out = nullptr;
    if (st == 0)
        st = ExtAudioFileCreateWithURL(url, type, &format, nullptr, kAudioFileFlags_EraseFile, &out);
    PlRelease(url);
    if (st == 0)
        st = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    std::vector<float> buffer(4096 * client.mChannelsPerFrame);
    *frames = 0;
    while (st == 0) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = client.mChannelsPerFrame;
        list.mBuffers[0].mDataByteSize = UInt32(buffer.size() * 4);
        list.mBuffers[0].mData = buffer.data();
        UInt32 n = 4096;
        st = ExtAudioFileRead(in, &n, &list);
        if (st != 0 || n == 0)
            break;
        st = ExtAudioFileWrite(out, n, &list);
        *frames += n;
    }
    ExtAudioFileDispose(in);
    if (out != nullptr) {
        const OSStatus closed = ExtAudioFileDispose(out);
        if (st == 0)
            st = closed;
    }
    return st;
}

std::vector<uint8_t> PCMOf(const std::string& path)
{
    std::vector<uint8_t> out;
    tvxtools::RunTool("ffmpeg -v error -i " + path + " -f s16le -", &out);
    return out;
}

} // namespace

TEST(LosslessApi, WaveThroughLosslessFilesAndBack)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string base = std::string(::testing::TempDir()) + "tvx_lossless_api_" + std::to_string(getpid());
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)*exp(-t)+0.05*random(0)|"
                                  "0.2*sin(2*PI*660*t):s=44100:d=1.3\" -c:a pcm_s16le " +
                                  base + ".wav"));
    const std::vector<uint8_t> original = PCMOf(base + ".wav");
    ASSERT_GT(original.size(), 100000u);
    AudioStreamBasicDescription nlls{};
    nlls.mSampleRate = 44100;
    nlls.mFormatID = kNlls;
    nlls.mFormatFlags = 1;
    nlls.mChannelsPerFrame = 2;
    nlls.mFramesPerPacket = 4096;
    AudioStreamBasicDescription wave = PCMFormat(44100, 2, 16);
    for (const auto& kind : {std::make_pair(kAudioFileOXFType, ".oxf"), std::make_pair(kAudioFileM4AType, ".m4a")}) {
        SCOPED_TRACE(kind.second);
        const std::string packed = base + kind.second, back = base + ".back.wav";
        SInt64 frames = 0;
        ASSERT_EQ(Convert(base + ".wav", packed, kind.first, nlls, &frames), 0);
        EXPECT_EQ(size_t(frames) * 4, original.size());
        ASSERT_EQ(Convert(packed, back, kAudioFileWAVEType, wave, &frames), 0);
        EXPECT_EQ(size_t(frames) * 4, original.size());
        EXPECT_TRUE(PCMOf(back) == original);
        std::remove(packed.c_str());
        std::remove(back.c_str());
    }
    std::remove((base + ".wav").c_str());
}
