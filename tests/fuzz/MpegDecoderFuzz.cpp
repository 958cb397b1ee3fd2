#include "MpegDecoderFuzz.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr UInt32 kSubtypes[4] = {TVX_FOURCC('.', 'm', 'p', '1'), TVX_FOURCC('.', 'm', 'p', '2'),
                                 TVX_FOURCC('.', 'm', 'p', '3'), TVX_FOURCC('.', 'm', 'p', '3')};
constexpr size_t kPieceSizes[4] = {1, 97, 418, 4096};

struct Instance {
    AudioCodec codec = nullptr;
    ~Instance()
    {
        if (codec != nullptr)
            AudioComponentInstanceDispose(codec);
    }
};

// Checks what a produce call reports: the bytes fit the buffer and float
// samples stay within the clipping range.
void CheckOutput(const std::vector<uint8_t>& out, UInt32 bytes, bool isFloat)
{
    if (bytes > out.size())
        std::abort();
    if (!isFloat)
        return;
    for (UInt32 i = 0; i + 4 <= bytes; i += 4) {
        float f;
        std::memcpy(&f, out.data() + i, 4);
        if (!(f >= -1.0f && f <= 1.0f))
            std::abort();
    }
}

} // namespace

size_t FuzzMpegDecoder(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t config = data[0];
    const uint8_t* stream = data + 1;
    const size_t streamSize = size - 1;
    const UInt32 subtype = kSubtypes[config & 3];
    const bool isFloat = (config & 4) == 0;
    const UInt32 channels = (config & 8) ? 1 : 2;
    const size_t piece = kPieceSizes[(config >> 4) & 3];
    const bool prime = (config & 0x40) != 0;
    const bool resetHalfWay = (config & 0x80) != 0;

    const AudioComponentDescription desc = {kAudioDecoderComponentType, subtype, TVX_FOURCC('n', 'r', 'l', 'o'), 0,
                                            0};
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    Instance instance;
    if (component == nullptr || AudioComponentInstanceNew(component, &instance.codec) != 0)
        return 0;
    AudioCodec codec = instance.codec;

    AudioStreamBasicDescription in{};
    in.mFormatID = subtype;
    in.mSampleRate = 44100;
    in.mChannelsPerFrame = channels;
    AudioStreamBasicDescription out{};
    out.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    out.mSampleRate = 44100;
    out.mChannelsPerFrame = channels;
    out.mBitsPerChannel = isFloat ? 32 : 16;
    out.mFormatFlags = isFloat ? 9u : 12u;
    out.mFramesPerPacket = 1;
    out.mBytesPerFrame = out.mBytesPerPacket = out.mBitsPerChannel / 8 * channels;
    if (prime) {
        const AudioCodecPrimeInfo info = {UInt32(config & 0x30) * 8, 0};
        AudioCodecSetProperty(codec, 'prim', sizeof info, &info);
    }
    if (AudioCodecInitialize(codec, &in, &out, nullptr, 0) != 0)
        return 0;
    UInt32 framesPerPacket = 1152;
    UInt32 propertySize = sizeof framesPerPacket;
    AudioCodecGetProperty(codec, 'pakf', &propertySize, &framesPerPacket);

    // Room for one packet of the format, and for a frame of two channels
    // when the format says one (the call then reports '!buf').
    std::vector<uint8_t> buffer(size_t(framesPerPacket) * 2 * out.mBytesPerFrame);
    size_t produced = 0;
    size_t at = 0;
    bool ended = false;
    bool wasReset = false;
    // Each round either produces or appends; every append takes at least one
    // byte or marks the end, so the rounds are bounded by the input.
    for (size_t round = 0; round < 4 * streamSize + 4096; ++round) {
        if (resetHalfWay && !wasReset && at >= streamSize / 2) {
            wasReset = true;
            AudioCodecReset(codec);
        }
        UInt32 bytes = UInt32(buffer.size()), packets = 1, status = 0;
        AudioCodecProduceOutputPackets(codec, buffer.data(), &bytes, &packets, nullptr, &status);
        if (status == kAudioCodecProduceOutputPacketSuccess || status == kAudioCodecProduceOutputPacketSuccessHasMore) {
            CheckOutput(buffer, bytes, isFloat);
            produced += bytes;
            if (!(ended && bytes == 0))
                continue;
            break;
        }
        if (ended)
            break;
        size_t n = streamSize - at;
        if (n > piece)
            n = piece;
        AudioStreamPacketDescription d{0, 0, UInt32(n)};
        UInt32 inBytes = UInt32(n), inPackets = n ? 1 : 0;
        const uint8_t none = 0;
        AudioCodecAppendInputData(codec, n ? stream + at : &none, &inBytes, &inPackets, &d);
        if (n == 0)
            ended = true;
        else if (inBytes == 0)
            // The frame buffer is full and nothing decodes from it; a real
            // client would give up here too.
            break;
        at += inBytes;
    }
    return produced;
}
