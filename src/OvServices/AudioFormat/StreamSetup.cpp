// Stream-setup records of elementary AAC and AC-3 streams: made from a
// stream description and a magic cookie, and read back into a stream
// description, a channel layout, a magic cookie and the priming frames.
#include "OvServices/AudioFormat/AC3Headers.h"
#include "OvServices/AudioFormat/AudioFormatInternal.h"
#include "OvServices/AudioFormat/ESDescriptorWriter.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <cstring>
#include <vector>

namespace {

enum class Kind { None, AAC, AC3 };

Kind KindOf(UInt32 formatID)
{
    if (formatID == AFCode("aac ") || formatID == AFCode("aach") || formatID == AFCode("aacp"))
        return Kind::AAC;
    if (formatID == AFCode("ac-3"))
        return Kind::AC3;
    return Kind::None;
}

UInt32 BE32(const UInt8* p) { return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3]; }

void PutBE32(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

// A record's fields; the caller has checked that the specifier holds the
// 8 header bytes and the L setup bytes.
struct Record {
    UInt32 format;
    UInt32 priming;
    const UInt8* setup;
    UInt32 setupLength;
};

Record ReadRecord(const void* spec)
{
    const UInt8* p = static_cast<const UInt8*>(spec);
    return {BE32(p), UInt32((p[4] << 8) | p[5]), p + 8, p[7]};
}

// Reads the AAC setup bytes as a DecoderSpecificInfo.
bool ReadAACSetup(const Record& r, MP4DecoderConfig& config)
{
    UInt8 area[257];
    area[0] = 5;
    area[1] = UInt8(r.setupLength);
    std::memcpy(area + 2, r.setup, r.setupLength);
    BitStreamReader reader(area, r.setupLength + 2);
    return ParseAudioSpecificConfig(reader, config) == 0;
}

bool AACDescription(const Record& r, MP4DecoderConfig& config, AudioStreamBasicDescription& d)
{
    return ReadAACSetup(r, config) && AudioSpecificConfigToExtendedStreamDescription(config, d) == 0;
}

// The ES descriptor cookie for an AAC record.
bool MakeAACCookie(const Record& r, std::vector<UInt8>& cookie)
{
    ScopedESDescriptor es;
    AudioStreamBasicDescription d;
    if (!AACDescription(r, es.d.config, d))
        return false;
    es.d.config.objectTypeIndication = 0x40;
    es.d.config.streamType = 5;
    es.d.config.bufferSize = d.mChannelsPerFrame * 6144;
    es.d.config.maxBitRate = 0;
    es.d.config.avgBitRate = 0;
    ESDescriptorLayout layout;
    InitESDescriptorLayout(layout);
    return WriteAudioSpecificConfig(layout, cookie, es.d) == 0;
}

} // namespace

OSStatus StreamSetupRecordFromFormat(UInt32, const void* spec, UInt32* ioSize, void* out)
{
    const UInt8* s = static_cast<const UInt8*>(spec);
    AudioStreamBasicDescription d;
    std::memcpy(&d, s, sizeof(d));
    UInt16 priming;
    std::memcpy(&priming, s + 72, 2);
    UInt32 cookieSize;
    std::memcpy(&cookieSize, s + 76, 4);
    const UInt8* cookie;
    std::memcpy(&cookie, s + 80, sizeof(cookie));
    const Kind kind = KindOf(d.mFormatID);
    if (kind == Kind::None)
        return 0;
    if (cookie == nullptr && cookieSize != 0)
        return kAudioFormatUnknownFormatError;

    if (kind == Kind::AC3) {
        if (out == nullptr) {
            *ioSize = 18;
            return 0;
        }
        if (*ioSize < 18)
            return kAudioFormatBadPropertySizeError;
        UInt8* o = static_cast<UInt8*>(out);
        PutBE32(o, d.mFormatID);
        o[4] = UInt8(priming >> 8);
        o[5] = UInt8(priming);
        o[6] = 1;
        if (cookieSize == 11) {
            if (BE32(cookie + 4) != AFCode("dac3"))
                return kAudioFormatUnknownFormatError;
            UInt8 header[10] = {0x0B, 0x77};
            UInt32 headerSize = 10;
            AC3SpecificBoxToSyncHeader(cookie, 11, header, &headerSize);
            std::memcpy(o + 8, header, 10);
        } else if (cookieSize == 10) {
            std::memcpy(o + 8, cookie, 10);
        } else {
            return kAudioFormatUnknownFormatError;
        }
        o[7] = 10;
        *ioSize = 18;
        return 0;
    }

    if (cookie == nullptr)
        return kAudioFormatUnknownFormatError;
    BitStreamReader reader(cookie, cookieSize);
    UInt32 length = cookieSize, offset = 0;
    OSStatus st = ReadESDSAudioConfig(reader, length, offset);
    if (st != 0)
        return st;
    // The record stores the length in one byte.
    if (length > 255)
        return kAudioFormatUnknownFormatError;
    if (out == nullptr) {
        *ioSize = 8 + length;
        return 0;
    }
    if (*ioSize < 8 + length)
        return kAudioFormatBadPropertySizeError;
    UInt8* o = static_cast<UInt8*>(out);
    PutBE32(o, d.mFormatID);
    o[4] = UInt8(priming >> 8);
    o[5] = UInt8(priming);
    o[6] = 1;
    o[7] = UInt8(length);
    std::memcpy(o + 8, cookie + offset, length);
    *ioSize = 8 + length;
    return 0;
}

OSStatus SetupRecordStreamDescription(UInt32, const void* spec, UInt32* ioSize, void* out)
{
    const Record r = ReadRecord(spec);
    AudioStreamBasicDescription d;
    switch (KindOf(r.format)) {
    case Kind::AAC: {
        ScopedDecoderConfig config;
        if (!AACDescription(r, config.c, d) || *ioSize < sizeof(d))
            return kAudioFormatUnsupportedDataFormatError;
        break;
    }
    case Kind::AC3:
        if (ParseAC3SyncFrame(r.setup, r.setupLength, &d, nullptr, nullptr, nullptr, nullptr) != 0 ||
            *ioSize < sizeof(d)) {
            *ioSize = 0;
            return kAudioFormatUnsupportedDataFormatError;
        }
        break;
    case Kind::None: return 0;
    }
    d.mFormatID = r.format;
    std::memcpy(out, &d, sizeof(d));
    *ioSize = sizeof(d);
    return 0;
}

OSStatus SetupRecordChannelLayout(UInt32, const void* spec, UInt32* ioSize, void* out)
{
    const Record r = ReadRecord(spec);
    UInt32 tag = 0;
    OSStatus st = 0;
    switch (KindOf(r.format)) {
    case Kind::AAC: {
        ScopedDecoderConfig config;
        if (!ReadAACSetup(r, config.c) || ChannelConfigToLayoutTag(config.c, tag) != 0) {
            tag = 0;
            st = kAudioFormatUnsupportedDataFormatError;
        }
        break;
    }
    case Kind::AC3:
        if (ParseAC3SyncFrame(r.setup, r.setupLength, nullptr, &tag, nullptr, nullptr, nullptr) != 0) {
            tag = 0;
            st = kAudioFormatUnsupportedDataFormatError;
        }
        break;
    case Kind::None: return 0;
    }
    if (*ioSize >= 32) {
        std::memset(out, 0, 32);
        std::memcpy(out, &tag, 4);
        *ioSize = 32;
    }
    return st;
}

OSStatus SetupRecordMagicCookie(UInt32, const void* spec, UInt32* ioSize, void* out)
{
    const Record r = ReadRecord(spec);
    switch (KindOf(r.format)) {
    case Kind::AAC: {
        std::vector<UInt8> cookie;
        if (!MakeAACCookie(r, cookie))
            return kAudioFormatUnsupportedDataFormatError;
        const UInt32 size = UInt32(cookie.size());
        if (out == nullptr) {
            *ioSize = size;
            return 0;
        }
        if (*ioSize < size)
            return kAudioFormatUnsupportedDataFormatError;
        std::memcpy(out, cookie.data(), size);
        *ioSize = size;
        return 0;
    }
    case Kind::AC3:
        if (out == nullptr) {
            *ioSize = 0;
            return 0;
        }
        if (*ioSize < r.setupLength)
            return kAudioFormatUnsupportedDataFormatError;
        return MakeAC3SpecificBox(r.setup, r.setupLength, out, ioSize);
    case Kind::None:
        if (out == nullptr)
            *ioSize = 0;
        return 0;
    }
    return 0;
}

OSStatus SetupRecordPrimingFrames(UInt32, const void* spec, UInt32* ioSize, void* out)
{
    const Record r = ReadRecord(spec);
    if (KindOf(r.format) == Kind::None)
        return 0;
    if (*ioSize < 4)
        return kAudioFormatBadPropertySizeError;
    std::memcpy(out, &r.priming, 4);
    *ioSize = 4;
    return 0;
}
