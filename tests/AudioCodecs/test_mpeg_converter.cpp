// An MP3 stream made by ffmpeg (libmp3lame) decoded through the converter
// (AudioConverterNew and FillComplexBuffer, packets found by a small frame
// splitter) to 16-bit PCM, against ffmpeg's own decode of the stream.
#include "ToolSupport.h"

#include <Tonivex/AudioConverter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// True only when the shell reports exit status 0. The tool's output is discarded, so the caller
// learns that it failed but not why.
bool RunTool(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that can't be opened gives an empty vector, not an error; the frame-count assertions in
// the tests catch that. The extra parentheses around the first iterator stop the line from being
// parsed as a function declaration.
std::vector<uint8_t> Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// MPEG-1 Layer III frames: offset and size of each.
std::vector<AudioStreamPacketDescription> SplitFrames(const std::vector<uint8_t>& s)
{
    static const int kRates[] = {44100, 48000, 32000, 0};
    static const int kBitRates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    std::vector<AudioStreamPacketDescription> frames;
    size_t at = 0;
    while (at + 4 <= s.size()) {
        // The mask leaves out the lowest bit, the CRC flag, so both 0xFA and 0xFB pass as the
        // second byte.
        const bool sync = s[at] == 0xFF && (s[at + 1] & 0xFE) == 0xFA; // MPEG-1, Layer III
        const int bitrate = kBitRates[s[at + 2] >> 4];
        const int rate = kRates[(s[at + 2] >> 2) & 3];
        // A zero from either table marks an index with no usable value. The scan then moves one
        // byte on, so it finds the next header after stray bytes.
        if (!sync || bitrate == 0 || rate == 0) {
            ++at;
            continue;
        }
        // Integer division matters here: at 160 kbit/s and 44100 Hz, 144000 * 160 / 44100 gives
        // 522, and the padding bit makes it 523.
        const size_t size = 144000 * bitrate / rate + ((s[at + 2] >> 1) & 1);
        // A last frame cut off by the end of the data is left out.
        if (at + size > s.size())
            break;
        frames.push_back({SInt64(at), 0, static_cast<UInt32>(size)});
        at += size;
    }
    return frames;
}

struct Source {
    // Both pointers are borrowed, so the stream and the frame list must outlive the conversion.
    const std::vector<uint8_t>* data;
    const std::vector<AudioStreamPacketDescription>* frames;
    size_t next = 0;
    // Kept here and not in the callback because the converter receives a pointer into it that must
    // outlast the callback's return.
    std::vector<AudioStreamPacketDescription> batch;
    size_t padding = 0; // stray bytes handed after the described frames
    std::vector<uint8_t> padded;
};

OSStatus Input(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
               AudioStreamPacketDescription** outDescriptions, void* user)
{
    auto* s = static_cast<Source*>(user);
    // At most three frames go out per call, so the converter has to come back many times: with 10
    // asked for and 2 left, it gets 2.
    const size_t n = std::min<size_t>({*ioPackets, s->frames->size() - s->next, 3});
    *ioPackets = static_cast<UInt32>(n);
    // Zero packets with status 0 signals the end of the input.
    if (n == 0) {
        list->mBuffers[0].mData = nullptr;
        list->mBuffers[0].mDataByteSize = 0;
        return 0;
    }
    // Descriptions must count from the start of the buffer handed over, not of the whole stream.
    // Frames at 522 and 1045 with sizes 523 and 522 become offsets 0 and 523, and bytes ends as
    // 1045.
    const SInt64 base = (*s->frames)[s->next].mStartOffset;
    s->batch.assign(s->frames->begin() + s->next, s->frames->begin() + s->next + n);
    UInt32 bytes = 0;
    for (AudioStreamPacketDescription& d : s->batch) {
        d.mStartOffset -= base;
        bytes = static_cast<UInt32>(d.mStartOffset + d.mDataByteSize);
    }
    list->mBuffers[0].mData = const_cast<uint8_t*>(s->data->data()) + base;
    list->mBuffers[0].mDataByteSize = bytes;
    // The stray zeros need a copy, since in the stream itself the next frame follows directly. The
    // byte size grows but the descriptions don't, so no packet covers the extra bytes.
    if (s->padding != 0) {
        s->padded.assign(s->data->begin() + base, s->data->begin() + base + bytes);
        s->padded.insert(s->padded.end(), s->padding, 0);
        list->mBuffers[0].mData = s->padded.data();
        list->mBuffers[0].mDataByteSize = static_cast<UInt32>(s->padded.size());
    }
    if (outDescriptions)
        *outDescriptions = s->batch.data();
    s->next += n;
    return 0;
}


// Decodes the frames through AudioConverterFillComplexBuffer to interleaved
// int16, handing `padding` stray bytes after each batch of frames.
std::vector<int16_t> Decode(const std::vector<uint8_t>& stream, const std::vector<AudioStreamPacketDescription>& frames,
                            size_t padding)
{
    AudioStreamBasicDescription in{};
    in.mFormatID = TVX_FOURCC('.', 'm', 'p', '3');
    in.mSampleRate = 44100;
    in.mChannelsPerFrame = 2;
    in.mFramesPerPacket = 1152;
    AudioStreamBasicDescription out{};
    out.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    out.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    out.mSampleRate = 44100;
    out.mChannelsPerFrame = 2;
    out.mBitsPerChannel = 16;
    out.mFramesPerPacket = 1;
    out.mBytesPerFrame = out.mBytesPerPacket = 4;
    AudioConverterRef c = 0;
    EXPECT_EQ(AudioConverterNew(&in, &out, &c), 0);
    // EXPECT_EQ doesn't stop the function, so a missing converter must end it here.
    if (c == 0)
        return {};

    Source src{&stream, &frames, 0, {}, padding, {}};
    std::vector<int16_t> decoded;
    // 1000 frames is less than the 1152 of one packet, so decoded packets are split across calls.
    std::vector<int16_t> block(1000 * 2);
    // The bound turns a converter that never reports the end into a finished loop instead of a
    // hang.
    for (int guard = 0; guard < 100000; ++guard) {
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {2, static_cast<UInt32>(block.size() * 2), block.data()};
        // In: room in frames, as one PCM packet is one frame. Out: frames written, with 0 meaning
        // the end.
        UInt32 n = 1000;
        const OSStatus status = AudioConverterFillComplexBuffer(c, Input, &src, &n, &list, nullptr);
        EXPECT_EQ(status, 0);
        if (status != 0 || n == 0)
            break;
        decoded.insert(decoded.end(), block.begin(), block.begin() + n * 2);
    }
    AudioConverterDispose(c);

    return decoded;
}

} // namespace

TEST(MpegThroughConverter, Mp3DecodesToInt16LikeFfmpeg)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    // The process id keeps test programs running at the same time from sharing files.
    const std::string base = std::string(::testing::TempDir()) + "tvx_mpeg_converter_" + std::to_string(::getpid());
    if (!RunTool("ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.25*sin(2*PI*440*t)+0.1*sin(2*PI*5100*t)|"
             "0.2*sin(2*PI*660*t+1):s=44100:d=1.5\" -c:a libmp3lame -b:a 160k -write_xing 0 -id3v2_version 0 "
             "-f mp3 " + base + ".mp3"))
        GTEST_SKIP() << "ffmpeg has no libmp3lame encoder";
    ASSERT_TRUE(RunTool("ffmpeg -y -v error -c:a mp3float -i " + base + ".mp3 -f s16le -c:a pcm_s16le " + base +
                    ".s16"));
    const std::vector<uint8_t> stream = Read(base + ".mp3");
    const std::vector<uint8_t> refBytes = Read(base + ".s16");
    // Removed before the assertions below, which could otherwise return early and leave the files
    // behind.
    std::remove((base + ".mp3").c_str());
    std::remove((base + ".s16").c_str());
    std::vector<int16_t> ref(refBytes.size() / 2);
    std::memcpy(ref.data(), refBytes.data(), ref.size() * 2);
    const std::vector<AudioStreamPacketDescription> frames = SplitFrames(stream);
    // 1.5 s at 44100 Hz is 66150 samples, or about 57 frames of 1152.
    ASSERT_GT(frames.size(), 50u);

    const std::vector<int16_t> decoded = Decode(stream, frames, 0);

    // The decoder drops its delay of 529 frames at the start and pads as
    // many at the end; ffmpeg keeps the delay.
    const size_t skip = 529 * 2;
    // Must be fatal, because the loop below indexes both vectors by the length of ref.
    ASSERT_EQ(decoded.size(), ref.size());
    int maxError = 0;
    // Sample 0 here is compared with ref[1058]; the last 1058 decoded samples are the end padding
    // and have no counterpart.
    for (size_t i = 0; i + skip < ref.size(); ++i)
        maxError = std::max(maxError, std::abs(int(decoded[i]) - int(ref[i + skip])));
    // One step of difference is allowed for rounding to 16 bits.
    EXPECT_LE(maxError, 1);
}

// Bytes past the packet descriptions belong to no frame: the decoder takes the
// described frames and the converter drops the rest, so the output equals the
// decode without them (the stray bytes once kept the codec stage feeding
// them forever).
TEST(MpegThroughConverter, BytesPastTheDescribedFramesAreDropped)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    const std::string base = std::string(::testing::TempDir()) + "tvx_mpeg_padded_" + std::to_string(::getpid());
    if (!RunTool("ffmpeg -y -v error -f lavfi -i \"sine=f=440:r=44100:d=0.5\" -ac 2 -c:a libmp3lame -b:a 128k "
                 "-write_xing 0 -id3v2_version 0 -f mp3 " + base + ".mp3"))
        GTEST_SKIP() << "ffmpeg has no libmp3lame encoder";
    const std::vector<uint8_t> stream = Read(base + ".mp3");
    std::remove((base + ".mp3").c_str());
    const std::vector<AudioStreamPacketDescription> frames = SplitFrames(stream);
    ASSERT_GT(frames.size(), 10u);
    const std::vector<int16_t> plain = Decode(stream, frames, 0);
    // Without this, two decodes that both failed would compare as equal.
    ASSERT_FALSE(plain.empty());
    // The match must be exact, as the same decoder handles the same frames; only the 37 zero bytes
    // after each batch differ.
    EXPECT_EQ(Decode(stream, frames, 37), plain);
}
