#include "OvServices/AudioFile/MPEG/MPEGAudioHeader.h"

#include <cstring>

namespace {

// kbit/s by bit-rate index 0 to 14 (ISO/IEC 11172-3 and 13818-3).
const UInt16 kMPEG1Rates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};    // layer III
const UInt16 kMPEG2Rates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}, // layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};     // layers II and III
const UInt32 kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

UInt32 FrameBytes(UInt32 framesPerPacket, UInt32 kbps, UInt32 rate, UInt32 layer)
{
    UInt32 bytes = UInt32(UInt64(framesPerPacket) * kbps * 125 / rate);
    return layer == 1 ? bytes & ~3u : bytes;
}

} // namespace

bool DecodeMPEGAudioHeader(UInt32 header, MPEGAudioHeaderInfo& info)
{
    std::memset(&info, 0, sizeof info);
    if ((header & 0xFFE00000u) != 0xFFE00000u)
        return false;
    const UInt32 versionID = (header >> 19) & 3;
    const UInt32 layerBits = (header >> 17) & 3;
    const UInt32 rateIndex = (header >> 12) & 15;
    const UInt32 srIndex = (header >> 10) & 3;
    if (versionID == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3)
        return false;
    const UInt32 version = versionID == 3 ? 1 : versionID == 2 ? 2 : 3;
    const UInt32 layer = 4 - layerBits;
    const UInt16* row = version == 1 ? kMPEG1Rates[layer - 1] : kMPEG2Rates[layer == 1 ? 0 : 1];
    const UInt32 kbps = row[rateIndex];
    const UInt32 rate = kSampleRates[version - 1][srIndex];
    const UInt32 fpp = layer == 1 ? 384 : (layer == 3 && rate <= 24000) ? 576 : 1152;
    const UInt32 padding = (header >> 9) & 1 ? (layer == 1 ? 4 : 1) : 0;

    info.mHeader = header;
    info.mVersion = UInt8(version);
    info.mLayer = UInt8(layer);
    info.mFrameSize = FrameBytes(fpp, kbps, rate, layer) + padding;
    info.mMaxFrameSize = FrameBytes(fpp, row[14], rate, layer) + padding;
    info.mBitRate = kbps * 1000;
    info.mKilobitRate = kbps;
    info.mFormat.mSampleRate = rate;
    info.mFormat.mFormatID = kMPEGFormatLayer1 + (layer - 1);
    info.mFormat.mFramesPerPacket = fpp;
    info.mFormat.mChannelsPerFrame = ((header >> 6) & 3) == 3 ? 1 : 2;
    return true;
}

void ReadMPEGAudioHeader(const void* bytes, UInt32 count, MPEGAudioHeaderRecord& record)
{
    std::memset(&record, 0, sizeof record);
    if (bytes == nullptr || count < 4)
        return;
    record.mValid = DecodeMPEGAudioHeader(ReadBE32(static_cast<const UInt8*>(bytes)), record.mInfo);
}

bool MPEGFramePairAt(const UInt8* p, size_t count)
{
    MPEGAudioHeaderInfo first, next;
    if (count < 4 || !HasMPEGSync(p) || !DecodeMPEGAudioHeader(ReadBE32(p), first))
        return false;
    const size_t at = first.mFrameSize;
    if (at == 0 || at + 4 > count || !DecodeMPEGAudioHeader(ReadBE32(p + at), next))
        return false;
    return next.mVersion == first.mVersion && next.mLayer == first.mLayer &&
           next.mFormat.mSampleRate == first.mFormat.mSampleRate;
}

UInt32 MPEGAudioFormatID(const MPEGAudioHeaderRecord& record)
{
    if (record.mInfo.mLayer < 1 || record.mInfo.mLayer > 3)
        return 0;
    return kMPEGFormatLayer1 + (record.mInfo.mLayer - 1);
}
