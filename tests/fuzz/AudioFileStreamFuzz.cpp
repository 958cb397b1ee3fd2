#include "AudioFileStreamFuzz.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>

#include <Pellan/Pellan.h>

#include <cstring>
#include <vector>

namespace {

const UInt32 kProperties[] = {
    kAudioFileStreamProperty_ReadyToProducePackets, kAudioFileStreamProperty_FileFormat,
    kAudioFileStreamProperty_DataFormat,            kAudioFileStreamProperty_FormatList,
    kAudioFileStreamProperty_MagicCookieData,       kAudioFileStreamProperty_AudioDataByteCount,
    kAudioFileStreamProperty_AudioDataPacketCount,  kAudioFileStreamProperty_MaximumPacketSize,
    kAudioFileStreamProperty_DataOffset,            kAudioFileStreamProperty_ChannelLayout,
    kAudioFileStreamProperty_PacketTableInfo,       kAudioFileStreamProperty_PacketSizeUpperBound,
    kAudioFileStreamProperty_AverageBytesPerPacket, kAudioFileStreamProperty_BitRate,
    kAudioFileStreamProperty_ID3TagOffset,          kAudioFileStreamProperty_SourceBitDepth,
};
const UInt32 kObjectProperties[] = {
    kAudioFileStreamProperty_InfoDictionary, kAudioFileStreamProperty_Lyrics,
    kAudioFileStreamProperty_NormalizationDictionary, kAudioFileStreamProperty_LoudnessDictionary};

struct State {
    AudioFileStreamID stream = nullptr;
    int packets = 0;
    uint64_t checksum = 0;
};

void Fetch(AudioFileStreamID stream, UInt32 id)
{
    UInt32 size = 0;
    Boolean writable = 0;
    if (AudioFileStreamGetPropertyInfo(stream, id, &size, &writable) != 0 || size == 0 || size > (1u << 24))
        return;
    std::vector<UInt8> buffer(size);
    for (UInt32 objectID : kObjectProperties) {
        if (id == objectID) {
            PlTypeRef value = nullptr;
            UInt32 s = sizeof value;
            if (AudioFileStreamGetProperty(stream, id, &s, &value) == 0 && value != nullptr)
                PlRelease(value);
            return;
        }
    }
    AudioFileStreamGetProperty(stream, id, &size, buffer.data());
}

void Listener(void* client, AudioFileStreamID stream, AudioFileStreamPropertyID id, UInt32*)
{
    static_cast<State*>(client)->stream = stream;
    Fetch(stream, id);
}

void Packets(void* client, UInt32 bytes, UInt32 count, const void* data, AudioStreamPacketDescription* descriptions)
{
    auto* s = static_cast<State*>(client);
    s->packets += int(count);
    const UInt8* p = static_cast<const UInt8*>(data);
    // Touch every byte of every packet so that the sanitizers see the reads.
    if (descriptions != nullptr) {
        for (UInt32 i = 0; i < count; ++i)
            for (UInt32 j = 0; j < descriptions[i].mDataByteSize; ++j)
                s->checksum += p[descriptions[i].mStartOffset + j];
    } else {
        for (UInt32 j = 0; j < bytes; ++j)
            s->checksum += p[j];
    }
}

} // namespace

int FuzzAudioFileStream(const uint8_t* data, size_t size)
{
    // The first byte chooses: bit 0 the client options, bits 1-2 the feeding
    // (whole, bytewise, random pieces), bits 3-4 the piece sizes, bit 5
    // discontinuities, bit 6 seeks (followed by the feeding), bit 7 a type hint; the rest is
    // the stream.
    uint8_t control = size != 0 ? data[0] : 0;
    const uint8_t* bytes = size != 0 ? data + 1 : data;
    size_t count = size != 0 ? size - 1 : 0;
    State state;
    AudioFileStreamID stream = nullptr;
    UInt32 hint = (control & 0x80) ? kAudioFileWAVEType : 0;
    if (AudioFileStreamOpen(&state, Listener, Packets, hint, &stream) != 0)
        return 0;
    state.stream = stream;
    if (control & 1) {
        UInt32 options[] = {kAudioFileStreamProperty_InfoDictionary, kAudioFileStreamProperty_Lyrics,
                            kAudioFileStreamProperty_PacketTableInfo, kAudioFileStreamProperty_NormalizationDictionary,
                            kAudioFileStreamProperty_LoudnessDictionary, kAudioFileStreamProperty_PrivateFrame,
                            kAudioFileStreamProperty_ID3TagOffset, kAudioFileStreamProperty_SourceBitDepth};
        AudioFileStreamSetProperty(stream, kAudioFileStreamProperty_ClientOptions, sizeof options, options);
    }
    uint64_t x = 0x9E3779B97F4A7C15ull ^ control;
    for (size_t i = 0; i < count && i < 64; ++i)
        x = (x ^ bytes[i]) * 0x100000001B3ull;
    size_t at = 0;
    int calls = 0;
    int seeksLeft = 3; // seeks that move back are bounded, so the loop ends
    while (at < count) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        size_t piece;
        switch ((control >> 1) & 3) {
        case 0: piece = count; break;                            // whole
        case 1: piece = 1; break;                                // one byte per call
        default: piece = 1 + size_t((x >> 33) % (1 + ((control >> 3) & 3) * 61)); break;
        }
        piece = piece > count - at ? count - at : piece;
        UInt32 flags = (control & 0x20) && ((x >> 20) & 15) == 0 ? kAudioFileStreamParseFlag_Discontinuity : 0;
        AudioFileStreamParseBytes(stream, UInt32(piece), bytes + at, flags);
        at += piece;
        if ((control & 0x40) && ++calls % 7 == 0) {
            SInt64 offset = 0;
            UInt32 seekFlags = 0;
            SInt64 packet = SInt64((x >> 40) % 64) - 2;
            if (AudioFileStreamSeek(stream, packet, &offset, &seekFlags) == 0 && offset >= 0 &&
                seeksLeft-- > 0) {
                // Continue from where the seek says (within what is there).
                SInt64 dataOffset = 0;
                UInt32 s = 8;
                if (AudioFileStreamGetProperty(stream, kAudioFileStreamProperty_DataOffset, &s, &dataOffset) == 0 &&
                    dataOffset >= 0 && dataOffset + offset >= 0 && uint64_t(dataOffset + offset) < count)
                    at = size_t(dataOffset + offset);
            }
        }
    }
    AudioFileStreamParseBytes(stream, 0, nullptr, 0);
    for (UInt32 id : kProperties)
        Fetch(stream, id);
    for (UInt32 id : kObjectProperties)
        Fetch(stream, id);
    AudioBytePacketTranslation bp{};
    AudioFramePacketTranslation fp{};
    for (SInt64 v : {SInt64(-1), SInt64(0), SInt64(1), SInt64(1000), SInt64(1) << 40}) {
        UInt32 s = sizeof bp;
        bp = {};
        bp.mByte = v;
        bp.mPacket = v;
        AudioFileStreamGetProperty(stream, kAudioFileStreamProperty_ByteToPacket, &s, &bp);
        bp.mPacket = v;
        AudioFileStreamGetProperty(stream, kAudioFileStreamProperty_PacketToByte, &s, &bp);
        s = sizeof fp;
        fp = {};
        fp.mFrame = v;
        fp.mPacket = v;
        AudioFileStreamGetProperty(stream, kAudioFileStreamProperty_FrameToPacket, &s, &fp);
        fp.mPacket = v;
        AudioFileStreamGetProperty(stream, kAudioFileStreamProperty_PacketToFrame, &s, &fp);
    }
    AudioFileStreamClose(stream);
    return state.packets;
}
