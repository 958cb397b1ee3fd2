#include "EncoderCallsFuzz.h"

#include "FuzzInput.h"
#include "FuzzSharedTables.h"

#include <Tonivex/AudioComponent.h>

#include <algorithm>
#include <cstring>
#include <vector>

using fuzztest::ByteReader;

namespace {

constexpr OSType P(char a, char b, char c, char d)
{
    return (OSType(uint8_t(a)) << 24) | (OSType(uint8_t(b)) << 16) | (OSType(uint8_t(c)) << 8) | uint8_t(d);
}

// Properties whose values hold no pointers or objects: the settings the
// encoders take and the answers they give (names, settings dictionaries and
// format-information records, which hold objects or pointers, are left out).
const OSType kProperties[] = {
    P('b', 'r', 'a', 't'), P('a', 'c', 'b', 'f'), P('v', 'b', 'r', 'q'), P('v', 'b', 'r', 'b'),
    P('p', 'a', 'k', 'l'), P('p', 'a', 'k', 'm'), P('s', 'r', 'c', 'q'), P('a', 'b', 's', 'f'),
    P('d', 'm', 'o', 'd'), P('m', 'd', 'e', 'l'), P('o', 'p', 'p', 'r'), P('u', 'r', 's', 'r'),
    P('c', 'i', 's', 'r'), P('c', 'o', 's', 'r'), P('i', 'c', 'l', ' '), P('o', 'c', 'l', ' '),
    P('p', 'a', 'k', 'f'), P('p', 'a', 'k', 'b'), P('p', 'a', 'k', 'd'), P('v', 'p', 'k', '?'),
    P('a', 'c', 'e', 'f'), P('c', 'o', 'd', 'e'), P('p', 'r', 'i', 'm'), P('p', 'a', 'd', '0'),
    P('p', 'r', 'm', 'm'), P('s', 'p', 'o', 'p'), P('p', 'g', 'c', 'm'), P('e', 'r', 'm', 'd'),
    P('e', 's', 'a', 'd'), P('^', 'q', 'a', 'l'), P('a', 'i', 's', 'r'), P('a', 'o', 's', 'r'),
    P('i', 's', 'r', 'a'), P('o', 's', 'r', 'a'), P('a', 'b', 'r', 't'), P('b', 'r', 't', '#'),
    P('b', 'r', 't', 'a'), P('b', 'r', 't', 'r'), P('a', 'i', 'c', 'l'), P('a', 'o', 'c', 'l'),
    P('c', 'm', 'n', 'c'), P('i', 'f', '4', 'o'), P('o', 'f', '4', 'i'), P('l', 'm', 'r', 'c'),
    P('k', 'u', 'k', 'i'), P('i', 'f', 'm', '#'), P('o', 'f', 'm', '#'), P('i', 'f', 'm', 't'),
    P('o', 'f', 'm', 't'), P('i', 'n', 'i', 't'), P('m', 'n', 'i', 'p'), P('m', 'n', 'o', 'p'),
    P('t', 'b', 'u', 'f'), P('u', 'b', 'u', 'f'),
};

const Float64 kRates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

// A rate from the table, or (rarely) any 64-bit pattern.
Float64 Rate(ByteReader& in)
{
    const uint8_t r = in.U8();
    if (r < 248)
        return kRates[r % 8];
    Float64 v;
    const uint64_t bits = uint64_t(in.U32()) << 32 | in.U32();
    std::memcpy(&v, &bits, 8);
    return v;
}

// Interleaved PCM: 16, 24 or 32-bit integers or 32-bit floats, 1 to 8
// channels (or any count, rarely).
AudioStreamBasicDescription PCM(ByteReader& in)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = Rate(in);
    d.mFormatID = P('l', 'p', 'c', 'm');
    const uint8_t shape = in.U8();
    const UInt32 widths[4] = {16, 24, 32, 32};
    d.mBitsPerChannel = widths[shape & 3];
    d.mFormatFlags = (shape & 3) == 3 ? 9 : 12; // float or signed integer, packed
    if (shape & 4)
        d.mFormatFlags |= 2; // big-endian
    d.mChannelsPerFrame = (shape & 0x80) ? in.U32() : 1 + (shape >> 3) % 8;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = d.mChannelsPerFrame * (d.mBitsPerChannel / 8);
    return d;
}

AudioStreamBasicDescription Encoded(OSType subtype, const AudioStreamBasicDescription& pcm, ByteReader& in)
{
    AudioStreamBasicDescription d{};
    const uint8_t shape = in.U8();
    d.mSampleRate = (shape & 1) ? Rate(in) : pcm.mSampleRate;
    d.mFormatID = subtype;
    d.mChannelsPerFrame = (shape & 2) ? 1 + in.U8() % 8 : pcm.mChannelsPerFrame;
    d.mFormatFlags = (shape & 4) ? in.U32() : (shape >> 4) % 5;
    d.mFramesPerPacket = (shape & 8) ? in.U32() % 8193 : 0;
    if (shape & 0x80)
        d.mBytesPerPacket = in.U32() % 4096;
    return d;
}

} // namespace

size_t FuzzEncoderCalls(OSType subtype, const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    const AudioComponentDescription desc = {kAudioEncoderComponentType, subtype, P('n', 'r', 'l', 'o'), 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    AudioCodec codec = nullptr;
    if (component == nullptr || AudioComponentInstanceNew(component, &codec) != 0)
        return 0;
    AudioStreamBasicDescription pcm = PCM(in);
    std::vector<uint8_t> value(512), out(65536), samples;
    std::vector<AudioStreamPacketDescription> descriptions(16);
    size_t produced = 0, appended = 0;
    // A bounded number of calls and samples per input keeps every input fast.
    for (int call = 0; call < 48 && !in.Done(); ++call) {
        const uint8_t op = in.U8();
        switch (op % 8) {
        case 0: { // a setting
            const OSType id = kProperties[in.U8() % (sizeof kProperties / sizeof kProperties[0])];
            const UInt32 bytes = in.U8() % 80;
            for (UInt32 i = 0; i < bytes; ++i)
                value[i] = in.U8();
            // An input buffer size the codec accepts is folded to at most
            // 1 MiB (it allocates twice the size, so a run would only
            // measure the allocator); one past its bound goes as it is.
            if (id == P('t', 'b', 'u', 'f') && bytes == 4) {
                UInt32 v;
                std::memcpy(&v, value.data(), 4);
                if (v <= 0x7FFFFFFFu - 64)
                    v %= (1u << 20) + 1;
                std::memcpy(value.data(), &v, 4);
            }
            AudioCodecSetProperty(codec, id, bytes, (op & 0x80) && bytes == 0 ? nullptr : value.data());
            break;
        }
        case 1: { // a read of any size (the buffer holds the question for the ones that ask)
            const OSType id = kProperties[in.U8() % (sizeof kProperties / sizeof kProperties[0])];
            UInt32 bytes = in.U8() < 200 ? UInt32(in.U8()) * 2 : UInt32(value.size());
            size_t got = 0;
            const uint8_t* question = in.Take(std::min<size_t>(bytes, 40), got);
            std::memcpy(value.data(), question, got);
            UInt32 infoSize = 0;
            Boolean writable = 0;
            AudioCodecGetPropertyInfo(codec, id, &infoSize, &writable);
            AudioCodecGetProperty(codec, id, &bytes, value.data());
            break;
        }
        case 2: { // initialise with drawn descriptions and a cookie
            pcm = PCM(in);
            const AudioStreamBasicDescription encoded = Encoded(subtype, pcm, in);
            size_t cookieBytes = 0;
            const uint8_t* cookie = in.Take(in.U8() % 64, cookieBytes);
            const bool swap = (op & 0x40) != 0; // the question the other way round
            AudioCodecInitialize(codec, swap ? &encoded : &pcm, swap ? &pcm : &encoded,
                                 cookieBytes != 0 ? cookie : nullptr, UInt32(cookieBytes));
            break;
        }
        case 3: { // a block of samples of any values and size: the input from here on, cycled
            const UInt32 frameBytes = pcm.mBytesPerFrame != 0 && pcm.mBytesPerFrame <= 64 ? pcm.mBytesPerFrame : 2;
            UInt32 bytes = (op & 0x80) ? in.U32() % 65536 : UInt32(in.U8()) * frameBytes * 4;
            if (appended + bytes > 65536) // a few packets of any encoder an input
                bytes = 0;
            samples.resize(bytes);
            for (UInt32 i = 0; i < bytes; ++i)
                samples[i] = size != 0 ? data[(in.at + i) % size] : 0;
            UInt32 packets = frameBytes != 0 ? bytes / frameBytes : 0;
            if (op & 0x40)
                packets = in.U32();
            if (AudioCodecAppendInputData(codec, bytes != 0 ? samples.data() : nullptr, &bytes, &packets, nullptr) == 0)
                appended += bytes;
            break;
        }
        case 4: { // produce into a buffer of drawn room
            UInt32 bytes = (op & 0x80) ? UInt32(out.size()) : UInt32(in.U8()) * UInt32(in.U8() % 64 + 1);
            bytes = std::min<UInt32>(bytes, UInt32(out.size()));
            UInt32 packets = 1 + in.U8() % UInt32(descriptions.size());
            UInt32 status = 0;
            if (AudioCodecProduceOutputPackets(codec, out.data(), &bytes, &packets,
                                               (op & 0x40) ? nullptr : descriptions.data(), &status) == 0)
                produced += bytes;
            break;
        }
        case 5:
            AudioCodecReset(codec);
            break;
        case 6:
            AudioCodecUninitialize(codec);
            break;
        case 7: { // produce until the codec asks for more or ends (at most 8 packets)
            for (int k = 0; k < 8; ++k) {
                UInt32 bytes = UInt32(out.size()), packets = 1, status = 0;
                if (AudioCodecProduceOutputPackets(codec, out.data(), &bytes, &packets, descriptions.data(),
                                                   &status) != 0 ||
                    (status != kAudioCodecProduceOutputPacketSuccess &&
                     status != kAudioCodecProduceOutputPacketSuccessHasMore))
                    break;
                produced += bytes;
            }
            break;
        }
        }
    }
    AudioComponentInstanceDispose(codec);
    return produced;
}

size_t FuzzEncoders(const uint8_t* data, size_t size)
{
    fuzztest::KeepILBCTablesBuilt();
    if (size == 0)
        return 0;
    static const OSType kEncoders[4] = {P('n', 'l', 'l', 's'), P('i', 'm', 'a', '4'), P('Q', 'c', 'l', 'p'),
                                        P('i', 'l', 'b', 'c')};
    return FuzzEncoderCalls(kEncoders[data[0] % 4], data + 1, size - 1);
}
