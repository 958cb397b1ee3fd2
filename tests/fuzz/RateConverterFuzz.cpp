#include "RateConverterFuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioConverter.h>

#include <algorithm>
#include <cstring>
#include <vector>

using fuzztest::ByteReader;

namespace {

const Float64 kRates[16] = {8000,  11025, 12000, 16000, 22050, 24000,  32000,  44100,
                            48000, 64000, 88200, 96000, 176400, 192000, 7999.5, 384000};

Float64 Rate(ByteReader& in)
{
    const uint8_t r = in.U8();
    if (r < 240)
        return kRates[r % 16];
    const uint64_t bits = uint64_t(in.U32()) << 32 | in.U32();
    Float64 v;
    std::memcpy(&v, &bits, 8);
    return v;
}

AudioStreamBasicDescription PCM(ByteReader& in, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = Rate(in);
    d.mFormatID = kAudioFormatLinearPCM;
    const uint8_t shape = in.U8();
    const bool isFloat = (shape & 3) != 0;
    d.mBitsPerChannel = isFloat ? ((shape & 3) == 3 ? 64 : 32) : ((shape & 4) ? 32 : 16);
    d.mFormatFlags = (isFloat ? UInt32(kAudioFormatFlagIsFloat) : UInt32(kAudioFormatFlagIsSignedInteger)) |
                     kAudioFormatFlagIsPacked;
    const bool planar = (shape & 8) != 0;
    if (planar)
        d.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = (d.mBitsPerChannel / 8) * (planar ? 1 : channels);
    return d;
}

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t shape; // the packets each call gives (see Supply)
    AudioStreamBasicDescription format;
    std::vector<uint8_t> block;
    std::vector<AudioBuffer> unused;
    int calls = 0;
};

// Gives the fill's drawn number of packets of the input's bytes (shape
// below 200: at most 1 + 8 * shape; 200-249: none, the end; above: all
// asked), every buffer from the same block, for at most 64 calls a fill.
OSStatus Supply(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData, AudioStreamPacketDescription**,
                void* user)
{
    auto* feed = static_cast<Feed*>(user);
    if (++feed->calls > 64) { // a bounded fill
        *ioPackets = 0;
        return 0;
    }
    const uint8_t choice = feed->shape;
    UInt32 packets = choice < 200 ? std::min<UInt32>(*ioPackets, 1 + choice * 8) : choice < 250 ? 0 : *ioPackets;
    packets = std::min<UInt32>(packets, 4096);
    const UInt32 bytes = packets * feed->format.mBytesPerFrame;
    feed->block.resize(bytes);
    for (UInt32 i = 0; i < bytes; ++i)
        feed->block[i] = feed->size != 0 ? feed->data[(feed->at + i) % feed->size] : 0;
    feed->at += bytes;
    for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
        ioData->mBuffers[b].mData = bytes != 0 ? feed->block.data() : nullptr;
        ioData->mBuffers[b].mDataByteSize = bytes;
    }
    *ioPackets = packets;
    return 0;
}

const UInt32 kSettings[] = {kAudioConverterSampleRateConverterAlgorithm,
                            kAudioConverterSampleRateConverterQuality,
                            kAudioConverterSampleRateConverterInitialPhase,
                            kAudioConverterSampleRateConverterParameter,
                            kAudioConverterSampleRateConverterMinimumPhase,
                            kAudioConverterPrimeMethod,
                            kAudioConverterPrimeInfo,
                            kAudioConverterPropertyCalculateInputBufferSize,
                            kAudioConverterPropertyCalculateOutputBufferSize,
                            kAudioConverterPropertyMinimumInputBufferSize,
                            kAudioConverterPropertyMinimumOutputBufferSize,
                            kAudioConverterPropertyMaximumInputPacketSize,
                            kAudioConverterPropertyMaximumOutputPacketSize,
                            kAudioConverterChannelMap};

} // namespace

size_t FuzzRateConverter(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    const UInt32 channels = 1 + in.U8() % 8;
    AudioStreamBasicDescription input = PCM(in, channels), output = PCM(in, channels);
    AudioConverterRef converter = 0;
    if (AudioConverterNew(&input, &output, &converter) != 0)
        return 0;
    Feed feed{data, size, 0, 0, input, {}, {}, 0};
    std::vector<uint8_t> out(size_t(4096) * 8 * 8), value(64);
    std::vector<AudioBuffer> headers(8);
    size_t produced = 0;
    for (int call = 0; call < 40 && !in.Done(); ++call) {
        const uint8_t op = in.U8();
        switch (op % 6) {
        case 0:
        case 1: { // a fill of drawn size, its input given in drawn packet counts
            UInt32 packets = (op & 0x80) ? 1 + in.U32() % 4096 : 1 + in.U8() * 4;
            const UInt32 frameBytes = output.mBytesPerFrame;
            packets = std::min<UInt32>(packets, UInt32(out.size() / (frameBytes * channels)));
            const bool planar = (output.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
            const UInt32 buffers = planar ? channels : 1;
            std::vector<uint8_t> list(sizeof(AudioBufferList) + sizeof(AudioBuffer) * buffers);
            auto* abl = reinterpret_cast<AudioBufferList*>(list.data());
            abl->mNumberBuffers = buffers;
            for (UInt32 b = 0; b < buffers; ++b)
                abl->mBuffers[b] = {planar ? 1 : channels, packets * frameBytes, out.data() + size_t(b) * packets * frameBytes};
            feed.calls = 0;
            feed.shape = in.U8();
            feed.format = input;
            if (AudioConverterFillComplexBuffer(converter, Supply, &feed, &packets, abl, nullptr) == 0)
                produced += packets;
            break;
        }
        case 2: { // a setting of any size and bits
            const UInt32 id = kSettings[in.U8() % (sizeof kSettings / sizeof kSettings[0])];
            const UInt32 bytes = in.U8() % 24;
            for (UInt32 i = 0; i < bytes; ++i)
                value[i] = in.U8();
            if (id == kAudioConverterSampleRateConverterAlgorithm && bytes == 4 && (op & 0x40)) {
                static const UInt32 kAlgorithms[5] = {0x6E6F726D /* norm */, 0x62617473 /* bats */,
                                                      0x6C696E65 /* line */, 0x706F6C79 /* poly */,
                                                      0x63737263 /* csrc */};
                std::memcpy(value.data(), &kAlgorithms[value[0] % 5], 4);
            }
            AudioConverterSetProperty(converter, id, bytes, value.data());
            break;
        }
        case 3: { // a new rate on one side
            AudioStreamBasicDescription d = (op & 0x40) ? output : input;
            d.mSampleRate = Rate(in);
            const UInt32 id = (op & 0x40) ? kAudioConverterCurrentOutputStreamDescription
                                          : kAudioConverterCurrentInputStreamDescription;
            if (AudioConverterSetProperty(converter, id, sizeof d, &d) == 0)
                ((op & 0x40) ? output : input) = d;
            break;
        }
        case 4: { // a read of any size
            const UInt32 id = kSettings[in.U8() % (sizeof kSettings / sizeof kSettings[0])];
            UInt32 bytes = in.U8() % 64;
            std::memset(value.data(), in.U8(), value.size());
            AudioConverterGetProperty(converter, id, &bytes, value.data());
            break;
        }
        case 5:
            AudioConverterReset(converter);
            break;
        }
    }
    AudioConverterDispose(converter);
    return produced;
}
