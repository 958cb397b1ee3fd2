#include "AudioConverterFuzz.h"

#include "FuzzInput.h"
#include "FuzzSharedTables.h"

#include <Tonivex/AudioConverter.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Reader = fuzztest::ByteReader;

constexpr UInt32 FourCC(const char (&s)[5])
{
    return UInt32(UInt8(s[0])) << 24 | UInt32(UInt8(s[1])) << 16 | UInt32(UInt8(s[2])) << 8 | UInt8(s[3]);
}

AudioStreamBasicDescription Describe(Reader& r)
{
    static const double kRates[8] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 192000};
    static const UInt32 kCompressed[] = {FourCC("ulaw"), FourCC("alaw"), FourCC("ima4"), FourCC("aac "),
                                         FourCC("aach"), FourCC("aacp"), FourCC(".mp1"), FourCC(".mp2"),
                                         FourCC(".mp3"), FourCC("samr"), FourCC("ac-3"), FourCC("nlls"),
                                         FourCC("Qclp"), FourCC("QDMC"), FourCC("QDM2"), FourCC("ilbc"),
                                         FourCC("dvi8"), 0x6D730002 /* MS ADPCM */, 0x6D730011 /* DVI */,
                                         FourCC("agsm"), FourCC("lpcm")};
    AudioStreamBasicDescription d{};
    const uint8_t kind = r.U8();
    const uint8_t rateChoice = r.U8();
    d.mSampleRate = rateChoice < 240 ? kRates[rateChoice & 7] : double(r.U32()) / (rateChoice & 1 ? 1 : 1000);
    d.mChannelsPerFrame = 1 + (r.U8() & 7);
    if (kind < 128) {
        // Linear PCM: a layout of the flags, bits and packing.
        static const UInt32 kBits[8] = {8, 16, 24, 32, 64, 20, 12, 32};
        const uint8_t layout = r.U8();
        d.mFormatID = kAudioFormatLinearPCM;
        d.mBitsPerChannel = kBits[layout & 7];
        const bool isFloat = (layout & 8) != 0 && (d.mBitsPerChannel == 32 || d.mBitsPerChannel == 64);
        d.mFormatFlags = isFloat ? UInt32(kAudioFormatFlagIsFloat) : ((layout & 16) ? UInt32(kAudioFormatFlagIsSignedInteger) : 0u);
        if (layout & 32)
            d.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        const bool planar = (layout & 64) != 0;
        if (planar)
            d.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
        UInt32 sampleBytes = (d.mBitsPerChannel + 7) / 8;
        if (layout & 128) {
            sampleBytes = d.mBitsPerChannel <= 16 ? 2 : 4; // in a wider word, high aligned
            d.mFormatFlags |= kAudioFormatFlagIsAlignedHigh;
        } else {
            d.mFormatFlags |= kAudioFormatFlagIsPacked;
        }
        d.mFramesPerPacket = 1;
        d.mBytesPerFrame = d.mBytesPerPacket = sampleBytes * (planar ? 1 : d.mChannelsPerFrame);
    } else {
        d.mFormatID = kCompressed[kind % (sizeof kCompressed / sizeof kCompressed[0])];
        const uint8_t framing = r.U8();
        static const UInt32 kFrames[8] = {0, 1, 64, 160, 1024, 1152, 2048, 4096};
        d.mFramesPerPacket = kFrames[framing & 7];
        d.mBytesPerPacket = (framing & 8) ? (framing & 16 ? 34 * d.mChannelsPerFrame : r.U8()) : 0;
        if (d.mFormatID == FourCC("ulaw") || d.mFormatID == FourCC("alaw")) {
            d.mFramesPerPacket = 1;
            d.mBytesPerFrame = d.mBytesPerPacket = d.mChannelsPerFrame;
            d.mBitsPerChannel = 8;
        }
    }
    // Now and then a field as the input says.
    const uint8_t raw = r.U8();
    if (raw >= 224) {
        switch (raw & 7) {
        case 0: d.mFormatFlags = r.U32(); break;
        case 1: d.mBytesPerPacket = r.U32(); break;
        case 2: d.mFramesPerPacket = r.U32(); break;
        case 3: d.mBytesPerFrame = r.U32(); break;
        case 4: d.mChannelsPerFrame = r.U32(); break;
        case 5: d.mBitsPerChannel = r.U32(); break;
        case 6: {
            const UInt64 bits = UInt64(r.U32()) << 32 | r.U32();
            std::memcpy(&d.mSampleRate, &bits, 8);
            break;
        }
        default: d.mFormatID = r.U32(); break;
        }
    }
    return d;
}

struct Feed {
    Reader* r;
    AudioStreamBasicDescription format;
    std::vector<uint8_t> buffer;
    std::vector<AudioStreamPacketDescription> descriptions;
    int calls = 0;

    static OSStatus Proc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                         AudioStreamPacketDescription** outDescriptions, void* user)
    {
        auto* f = static_cast<Feed*>(user);
        Reader& r = *f->r;
        if (++f->calls > 400 || r.Left() == 0 || *ioPackets == 0) {
            *ioPackets = 0;
            for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
                list->mBuffers[b] = AudioBuffer{list->mBuffers[b].mNumberChannels, 0, nullptr};
            return 0;
        }
        const AudioStreamBasicDescription& d = f->format;
        const bool planar = (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 && d.mFormatID == kAudioFormatLinearPCM;
        UInt32 packets = std::min<UInt32>(*ioPackets, 1 + r.U8());
        size_t bytes;
        if (d.mBytesPerPacket != 0 && d.mBytesPerPacket < 65536)
            bytes = size_t(packets) * d.mBytesPerPacket;
        else
            bytes = size_t(r.U8()) * 8 + r.U8();
        bytes = std::min(bytes, r.Left());
        if (d.mBytesPerPacket != 0 && d.mBytesPerPacket < 65536)
            packets = UInt32(bytes / d.mBytesPerPacket);
        if (packets == 0 && bytes == 0) {
            *ioPackets = 0;
            for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
                list->mBuffers[b] = AudioBuffer{list->mBuffers[b].mNumberChannels, 0, nullptr};
            return 0;
        }
        const UInt32 buffers = planar ? list->mNumberBuffers : 1;
        f->buffer.assign(bytes * buffers + 1, 0);
        for (UInt32 b = 0; b < buffers; ++b) {
            std::memcpy(f->buffer.data() + b * bytes, r.data + r.at, bytes);
            list->mBuffers[b].mData = f->buffer.data() + b * bytes;
            list->mBuffers[b].mDataByteSize = UInt32(bytes);
        }
        r.at += bytes;
        if (d.mBytesPerPacket == 0) {
            // Descriptions within the buffer: sizes the input chooses,
            // clipped to what is left.
            if (packets == 0)
                packets = 1;
            f->descriptions.assign(packets, AudioStreamPacketDescription{0, 0, 0});
            size_t at = 0;
            for (UInt32 i = 0; i < packets; ++i) {
                const size_t left = bytes - at;
                size_t n = i + 1 == packets ? left : std::min<size_t>(left, size_t(r.U8()) * 4);
                f->descriptions[i] = AudioStreamPacketDescription{SInt64(at), d.mFramesPerPacket == 0 ? r.U8() : 0u,
                                                                  UInt32(n)};
                at += n;
            }
            if (outDescriptions != nullptr)
                *outDescriptions = f->descriptions.data();
        }
        *ioPackets = packets;
        return 0;
    }
};

void AskProperties(AudioConverterRef c)
{
    static const UInt32 kIDs[] = {
        kAudioConverterPropertyMinimumInputBufferSize, kAudioConverterPropertyMinimumOutputBufferSize,
        kAudioConverterPropertyMaximumInputPacketSize, kAudioConverterPropertyMaximumOutputPacketSize,
        kAudioConverterCurrentInputStreamDescription, kAudioConverterCurrentOutputStreamDescription,
        kAudioConverterInputChannelLayout, kAudioConverterOutputChannelLayout, kAudioConverterPrimeInfo,
        kAudioConverterChannelMap, kAudioConverterCompressionMagicCookie, kAudioConverterDecompressionMagicCookie,
        kAudioConverterEncodeBitRate, kAudioConverterCodecQuality, kAudioConverterPrimeMethod,
        kAudioConverterSampleRateConverterQuality, kAudioConverterPropertyStatistics};
    for (UInt32 id : kIDs) {
        UInt32 size = 0;
        Boolean writable = false;
        if (AudioConverterGetPropertyInfo(c, id, &size, &writable) != 0 || size == 0 || size > (1u << 20))
            continue;
        std::vector<uint8_t> value(size);
        AudioConverterGetProperty(c, id, &size, value.data());
    }
}

} // namespace

long long FuzzAudioConverter(const uint8_t* data, size_t size)
{
    fuzztest::KeepILBCTablesBuilt();
    Reader r{data, size};
    const AudioStreamBasicDescription in = Describe(r);
    const AudioStreamBasicDescription out = Describe(r);
    AudioConverterRef c = 0;
    if (AudioConverterNew(&in, &out, &c) != 0 || c == 0)
        return 0;
    const uint8_t setup = r.U8();
    if (setup & 1) {
        size_t n = 0;
        const uint8_t* bytes = r.Take(size_t(r.U8()) * 2, n);
        std::vector<uint8_t> cookie(bytes, bytes + n);
        AudioConverterSetProperty(c, kAudioConverterDecompressionMagicCookie, UInt32(cookie.size()), cookie.data());
    }
    if (setup & 2) {
        UInt32 method = r.U8() % 3;
        AudioConverterSetProperty(c, kAudioConverterPrimeMethod, 4, &method);
    }
    if (setup & 4) {
        UInt32 quality = r.U8();
        AudioConverterSetProperty(c, kAudioConverterSampleRateConverterQuality, 4, &quality);
    }
    AskProperties(c);

    AudioStreamBasicDescription actualOut = out;
    UInt32 n = sizeof actualOut;
    AudioConverterGetProperty(c, kAudioConverterCurrentOutputStreamDescription, &n, &actualOut);
    const bool planar = (actualOut.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const UInt32 channels = std::min<UInt32>(actualOut.mChannelsPerFrame, 64);
    const UInt32 buffers = planar ? std::max<UInt32>(channels, 1) : 1;
    const UInt32 frameBytes = actualOut.mBytesPerFrame != 0 && actualOut.mBytesPerFrame <= 1024
                                  ? actualOut.mBytesPerFrame
                                  : 8;
    const UInt32 packetBytes = actualOut.mBytesPerPacket != 0 && actualOut.mBytesPerPacket <= 65536
                                   ? actualOut.mBytesPerPacket
                                   : 8192;
    Feed feed{&r, in, {}, {}};
    long long total = 0;
    std::vector<AudioStreamPacketDescription> outDescriptions(64);
    std::vector<uint8_t> listBytes(sizeof(AudioBufferList) + buffers * sizeof(AudioBuffer));
    for (int round = 0; round < 64 && r.Left() > 0; ++round) {
        const UInt32 packets = 1 + (r.U8() & 63);
        const size_t room = actualOut.mBytesPerPacket != 0 ? size_t(packets) * packetBytes : size_t(packets) * 8192;
        std::vector<std::vector<uint8_t>> storage(buffers, std::vector<uint8_t>(room + 1));
        auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
        list->mNumberBuffers = buffers;
        for (UInt32 b = 0; b < buffers; ++b)
            list->mBuffers[b] = AudioBuffer{planar ? 1 : channels, UInt32(room), storage[b].data()};
        UInt32 asked = packets;
        const bool wantDescriptions = actualOut.mBytesPerPacket == 0;
        const OSStatus status = AudioConverterFillComplexBuffer(c, Feed::Proc, &feed, &asked, list,
                                                                wantDescriptions ? outDescriptions.data() : nullptr);
        if (status != 0 || asked == 0)
            break;
        total += asked;
        if ((r.U8() & 15) == 0)
            AudioConverterReset(c);
    }
    (void)frameBytes;
    // The one-call form for constant-size layouts.
    if (in.mBytesPerPacket != 0 && out.mBytesPerPacket != 0 && r.Left() > 0) {
        std::vector<uint8_t> outBuffer(size_t(r.U8()) * 64 + 1);
        size_t inSize = 0;
        const uint8_t* input = r.Take(4096, inSize);
        UInt32 outSize = UInt32(outBuffer.size());
        AudioConverterConvertBuffer(c, UInt32(inSize), input, &outSize, outBuffer.data());
    }
    AudioConverterDispose(c);
    return total;
}
