#include "OvServices/AudioFile/Chunky/ChunkyFormatServices.h"

#include <cstring>

namespace chunkyfmt {

namespace {
constexpr OSStatus kUnknownFormat = 0x21666D74; // '!fmt'

struct BitmapTag {
    UInt32 mBitmap;
    UInt32 mTag;
};
// Speaker bits: 0 L, 1 R, 2 C, 3 LFE, 4 Ls, 5 Rs, 6 Lc, 7 Rc, 8 Cs, 9 side L,
// 10 side R.
const BitmapTag kBitmapTags[] = {
    {0x4, kLayoutTagMono},  {0x3, kLayoutTagStereo}, {0x7, 0x710003},   {0x33, 0x6C0004}, {0x107, 0x730004},
    {0x37, 0x750005},       {0x3F, 0x790006},        {0xB, 0x850003},   {0xF, 0x880004},  {0x603, 0x840004},
    {0xFF, 0x7E0008},
};

UInt32 CountBits(UInt32 v)
{
    UInt32 n = 0;
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}
} // namespace

OSStatus CompleteStreamDescription(AudioStreamBasicDescription& f, const void*, UInt32)
{
    switch (f.mFormatID) {
    case kAudioFormatULaw:
    case kAudioFormatALaw:
        f.mFormatFlags = 0;
        f.mBitsPerChannel = 8;
        f.mFramesPerPacket = 1;
        f.mBytesPerFrame = f.mBytesPerPacket = f.mChannelsPerFrame;
        return 0;
    case 0x696D6134: // 'ima4': 64 frames in 34 bytes per channel
        f.mFormatFlags = 0;
        f.mBitsPerChannel = 0;
        f.mFramesPerPacket = 64;
        f.mBytesPerFrame = 0;
        f.mBytesPerPacket = 34 * f.mChannelsPerFrame;
        return 0;
    default: return kAudioFileUnsupportedDataFormatError;
    }
}

UInt32 ChannelBitmapToLayoutTag(UInt32 bitmap)
{
    for (const BitmapTag& e : kBitmapTags)
        if (e.mBitmap == bitmap)
            return e.mTag;
    return kLayoutTagUseBitmap;
}

OSStatus LayoutTagToBitmap(UInt32 tag, UInt32& bitmap)
{
    for (const BitmapTag& e : kBitmapTags)
        if (e.mTag == tag) {
            bitmap = e.mBitmap;
            return 0;
        }
    return kUnknownFormat;
}

OSStatus LayoutChannelCount(const AudioChannelLayout& layout, UInt32 size, UInt32& channels)
{
    if (size < 12)
        return kAudioFileBadPropertySizeError;
    if (layout.mChannelLayoutTag == kLayoutTagUseDescriptions) {
        if (UInt64(layout.mNumberChannelDescriptions) * 20 + 12 > size)
            return kAudioFileBadPropertySizeError;
        channels = layout.mNumberChannelDescriptions;
        return 0;
    }
    if (layout.mChannelLayoutTag == kLayoutTagUseBitmap) {
        channels = CountBits(layout.mChannelBitmap);
        return 0;
    }
    UInt32 bitmap = 0;
    if (LayoutTagToBitmap(layout.mChannelLayoutTag, bitmap) != 0 && layout.mChannelLayoutTag != 0x6A0002)
        return kUnknownFormat;
    channels = layout.mChannelLayoutTag & 0xFFFF;
    return 0;
}

bool ParseAC3SyncFrame(const UInt8* b, UInt32 size, AC3Header& out)
{
    if (size < 10 || b[0] != 0x0B || b[1] != 0x77)
        return false;
    UInt8 fscod = b[4] >> 6;
    UInt8 frmsizecod = b[4] & 0x3F;
    UInt8 bsid = b[5] >> 3;
    if (fscod == 3 || frmsizecod >= 38 || bsid > 10)
        return false;
    // The fields behind the audio coding mode sit at varying bit positions.
    UInt32 bits = (UInt32(b[6]) << 8) | b[7];
    UInt8 acmod = UInt8(bits >> 13);
    int at = 13;
    if ((acmod & 1) != 0 && acmod != 1)
        at -= 2;
    if ((acmod & 4) != 0)
        at -= 2;
    if (acmod == 2)
        at -= 2;
    UInt8 lfeon = UInt8((bits >> (at - 1)) & 1);
    static const UInt32 kRates[3] = {48000, 44100, 32000};
    static const UInt32 kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    static const UInt32 kTags[8] = {kLayoutTagStereo, kLayoutTagMono, kLayoutTagStereo, 0x960003,
                                    0x830003,         0x970004,       0x840004,         0x770005};
    static const UInt32 kTagsLFE[8] = {0x850003, 0x950002, 0x850003, 0x980004,
                                       0x990004, 0x9A0005, 0x8A0005, 0x7B0006};
    std::memset(&out, 0, sizeof out);
    out.mFormat.mSampleRate = kRates[fscod];
    out.mFormat.mFormatID = 0x61632D33; // 'ac-3'
    out.mFormat.mFramesPerPacket = 1536;
    out.mFormat.mChannelsPerFrame = kChannels[acmod] + lfeon;
    out.mLayoutTag = lfeon ? kTagsLFE[acmod] : kTags[acmod];
    out.mFscod = fscod;
    out.mBsid = bsid;
    out.mBsmod = b[5] & 7;
    out.mAcmod = acmod;
    out.mLfeon = lfeon;
    out.mBitRateCode = frmsizecod >> 1;
    return true;
}

void MakeAC3SpecificBox(const AC3Header& h, UInt8 box[11])
{
    box[0] = 0;
    box[1] = 0;
    box[2] = 0;
    box[3] = 11;
    std::memcpy(box + 4, "dac3", 4);
    UInt32 v = (UInt32(h.mFscod) << 22) | (UInt32(h.mBsid) << 17) | (UInt32(h.mBsmod) << 14) |
               (UInt32(h.mAcmod) << 11) | (UInt32(h.mLfeon) << 10) | (UInt32(h.mBitRateCode) << 5);
    box[8] = UInt8(v >> 16);
    box[9] = UInt8(v >> 8);
    box[10] = UInt8(v);
}

MPEGFrameHeader ParseMPEGFrameHeader(const UInt8* b, UInt32 size)
{
    MPEGFrameHeader h{};
    if (size < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return h;
    UInt32 version = (b[1] >> 3) & 3; // 0 2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    UInt32 layerBits = (b[1] >> 1) & 3;
    UInt32 bitrateIndex = b[2] >> 4;
    UInt32 rateIndex = (b[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return h;
    UInt32 layer = 4 - layerBits;
    static const UInt16 kV1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const UInt16 kV2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    UInt32 kbps = version == 3 ? kV1[layer - 1][bitrateIndex] : kV2[layer == 1 ? 0 : 1][bitrateIndex];
    static const UInt32 kRates[3] = {44100, 48000, 32000};
    UInt32 rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    UInt32 frames = layer == 1 ? 384 : (layer == 3 && rate <= 24000) ? 576 : 1152;
    bool padding = (b[2] & 2) != 0;
    UInt32 length = UInt32(UInt64(frames) / 8 * kbps * 1000 / rate);
    if (layer == 1)
        length &= ~3u;
    length += padding ? (layer == 1 ? 4 : 1) : 0;
    h.mValid = true;
    h.mLayer = layer;
    h.mFrameLength = length;
    h.mFormat.mSampleRate = rate;
    h.mFormat.mFormatID = 0x2E6D7030 + layer; // '.mp1' to '.mp3'
    h.mFormat.mFramesPerPacket = frames;
    h.mFormat.mChannelsPerFrame = (b[3] >> 6) == 3 ? 1 : 2;
    return h;
}

} // namespace chunkyfmt
