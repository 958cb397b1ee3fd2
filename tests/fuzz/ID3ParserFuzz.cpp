#include "ID3ParserFuzz.h"

#include "OvServices/AudioFile/ID3Tag.h"

#include <Pellan/Pellan.h>

#include <algorithm>
#include <cstring>

namespace {

struct Tag {
    const uint8_t* data;
    size_t size;
    UInt32 piece; // most bytes handed out at once (0: all there are)
    int outstanding = 0;
};

OSStatus Read(void* client, UInt32 operation, UInt32 offset, UInt32 count, const void** outBytes,
              UInt32* outAvailable)
{
    auto* t = static_cast<Tag*>(client);
    if (operation == kID3ReleaseBytes) {
        --t->outstanding;
        return 0;
    }
    if (offset >= t->size) {
        *outBytes = nullptr;
        *outAvailable = 0;
        return kAudioFileEndOfFileError;
    }
    UInt32 n = UInt32(std::min<size_t>(t->size - offset, count));
    if (t->piece != 0)
        n = std::min(n, t->piece);
    *outBytes = t->data + offset;
    *outAvailable = n;
    ++t->outstanding;
    return 0;
}

void ReleaseValue(PlTypeRef value)
{
    if (value != nullptr)
        PlRelease(value);
}

} // namespace

int FuzzID3Parser(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte: the largest piece the callback hands out.
    static const UInt32 kPieces[8] = {0, 1, 3, 10, 64, 128, 1000, 0};
    Tag tag{data + 1, size - 1, kPieces[data[0] & 7]};
    UInt32 kind = 0;
    GetID3TagSize(UInt32(tag.size), tag.data, &kind);
    IsID3v1Tag(tag.data, UInt32(tag.size));
    IsID3v2Tag(tag.data, UInt32(tag.size));

    ID3ParserID parser = 0;
    if (ID3ParserOpen(&tag, Read, &parser) != 0)
        return 0;
    UInt32 value = 0, n = 4;
    ID3ParserGetProperty(parser, 0, nullptr, kID3PropertyTagVersion, &n, &value);
    n = 4;
    ID3ParserGetProperty(parser, 0, nullptr, kID3PropertyTagSize, &n, &value);
    n = 3; // short
    ID3ParserGetProperty(parser, 0, nullptr, kID3PropertyFrameCount, &n, &value);
    UInt32 frames = 0;
    n = 4;
    if (ID3ParserGetProperty(parser, 0, nullptr, kID3PropertyFrameCount, &n, &frames) != 0)
        frames = 0;
    // Every frame found by a walk of the common IDs and their instances, its
    // data at the offset reported, and offsets that name no frame.
    static const UInt32 kIDs[] = {0x54495432 /* TIT2 */, 0x434F4D4D /* COMM */, 0x54585858 /* TXXX */,
                                  0x41504943 /* APIC */, 0x55534C54 /* USLT */, 0x54434F4E /* TCON */,
                                  0x54543200 /* TT2 */,  0x434F4D00 /* COM */,  0x50524956 /* PRIV */};
    for (UInt32 id : kIDs) {
        for (UInt32 index = 0; index < 4; ++index) {
            const UInt32 spec[2] = {id, index};
            ID3FrameInfo info{};
            n = sizeof info;
            if (ID3ParserGetProperty(parser, sizeof spec, spec, kID3PropertyFrameInfo, &n, &info) != 0)
                break;
            PlTypeRef frame = nullptr;
            n = sizeof frame;
            if (ID3ParserGetProperty(parser, 4, &info.offset, kID3PropertyFrameData, &n, &frame) == 0)
                ReleaseValue(frame);
        }
    }
    for (UInt32 offset : {0u, 1u, 10u, 11u, UInt32(tag.size), 0xFFFFFFFFu}) {
        PlTypeRef frame = nullptr;
        n = sizeof frame;
        if (ID3ParserGetProperty(parser, 4, &offset, kID3PropertyFrameData, &n, &frame) == 0)
            ReleaseValue(frame);
    }
    const UInt32 spec[2] = {kIDs[0], 0};
    ID3FrameInfo info{};
    n = sizeof info;
    ID3ParserGetProperty(parser, 4, spec, kID3PropertyFrameInfo, &n, &info); // short specifier

    PlMutableDictionaryRef dict =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    ID3TagToInfoDictionary(dict, parser);
    UInt32 at = 0, length = 0;
    ReadNormalisationComment(parser, dict, &at);
    ID3LoudnessToInfoDictionary(parser, dict);
    FindLoudnessComment(parser, &at, &length);
    AudioFilePacketTableInfo gapless{};
    ReadGaplessComment(parser, gapless);
    PlRelease(dict);
    ID3ParserClose(parser);
    return int(frames);
}
