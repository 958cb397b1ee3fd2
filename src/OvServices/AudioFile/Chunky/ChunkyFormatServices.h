// The few format-service answers the chunk containers need: completing a
// stream description from its format ID, channel bitmaps and layout tags,
// the channel count of a layout, and the AC-3 sync frame header. Kept behind
// these calls so that the containers can move to the library's format
// services without other changes.
#pragma once

#include <Tonivex/AudioFile.h>

namespace chunkyfmt {

constexpr UInt32 kLayoutTagUseDescriptions = 0;
constexpr UInt32 kLayoutTagUseBitmap = 0x10000;
constexpr UInt32 kLayoutTagMono = 0x640001;
constexpr UInt32 kLayoutTagStereo = 0x650002;

// Flags, packet sizes and bits from the format ID and channels ('fmti');
// 'fmt?' for a format it cannot describe (the description is left alone).
OSStatus CompleteStreamDescription(AudioStreamBasicDescription& format, const void* cookie, UInt32 cookieSize);
// The layout tag of a channel bitmap (bits 0 to 17); the bitmap tag when no
// tag matches.
UInt32 ChannelBitmapToLayoutTag(UInt32 bitmap);
// The bitmap of a layout tag ('bmtg'); '!fmt' for a tag without one.
OSStatus LayoutTagToBitmap(UInt32 tag, UInt32& bitmap);
// The channel count of a layout ('nchm'); '!fmt' for an unknown tag.
OSStatus LayoutChannelCount(const AudioChannelLayout& layout, UInt32 size, UInt32& channels);

struct AC3Header {
    AudioStreamBasicDescription mFormat;
    UInt32 mLayoutTag;
    UInt8 mFscod, mBsid, mBsmod, mAcmod, mLfeon, mBitRateCode;
};
// Parses the first 10 bytes of an AC-3 sync frame in big-endian byte order.
bool ParseAC3SyncFrame(const UInt8* bytes, UInt32 size, AC3Header& out);
// The 11-byte 'dac3' box of a parsed header.
void MakeAC3SpecificBox(const AC3Header& header, UInt8 box[11]);
constexpr UInt32 kAC3CookieSize = 11;

struct MPEGFrameHeader {
    bool mValid;
    UInt32 mLayer;
    UInt32 mFrameLength;
    AudioStreamBasicDescription mFormat; // '.mp1', '.mp2' or '.mp3'
};
// The header of an MPEG audio frame (4 bytes); mValid false for no sync, a
// reserved version or layer, a free-format or bad bit rate, a reserved rate.
MPEGFrameHeader ParseMPEGFrameHeader(const UInt8* bytes, UInt32 size);

} // namespace chunkyfmt
