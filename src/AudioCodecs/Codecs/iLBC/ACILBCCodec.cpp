// The base of the iLBC components.
#include "AudioCodecs/Codecs/iLBC/ACILBCCodec.h"

#include "AudioCodecs/Codecs/Base/ACCodecProperties.h"

#include <cstring>

namespace {

constexpr UInt32 kMonoLayoutTag = (100u << 16) + 1;

enum : UInt32 {
    kInputRates = TVX_FOURCC('a', 'i', 's', 'r'),
    kOutputRates = TVX_FOURCC('a', 'o', 's', 'r'),
    kApplicableInputRates = TVX_FOURCC('i', 's', 'r', 'a'),
    kApplicableOutputRates = TVX_FOURCC('o', 's', 'r', 'a'),
    kBitRate = TVX_FOURCC('b', 'r', 'a', 't'),
    kChannelCounts = TVX_FOURCC('c', 'm', 'n', 'c'),
    kPacketDescriptions = TVX_FOURCC('p', 'a', 'k', 'd'),
    kMaximumPacketSize = TVX_FOURCC('p', 'a', 'k', 'b'),
    kFormatName = TVX_FOURCC('l', 'f', 'o', 'r'),
};

} // namespace

void ACILBCCodec::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    switch (id) {
    case kACPropertyFormatInfo:
        outSize = 56;
        break;
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
    case kBitRate:
    case kChannelCounts:
    case kMaximumPacketSize:
    case kPacketDescriptions:
    case kACPropertyVariablePackets:
        outSize = 4;
        break;
    case kACPropertyInputRate:
    case kACPropertyOutputRate:
        outSize = 8;
        break;
    case kACPropertyInputLayout:
    case kACPropertyOutputLayout:
        outSize = 32;
        break;
    case kInputRates:
    case kOutputRates:
    case kApplicableInputRates:
    case kApplicableOutputRates:
        outSize = 16 * NumberOfSampleRateRanges();
        break;
    default:
        ACBaseCodec::GetPropertyInfo(id, outSize, outWritable);
        return;
    }
    outWritable = false;
}

void ACILBCCodec::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kACPropertyInputRate:
    case kACPropertyOutputRate: {
        const double rate = id == kACPropertyInputRate ? mInputFormat.mSampleRate : mOutputFormat.mSampleRate;
        if (ioSize == 4) {
            const UInt32 v = UInt32(rate);
            std::memcpy(outData, &v, 4);
        } else if (ioSize == 8) {
            std::memcpy(outData, &rate, 8);
        } else {
            ACThrow(kAudioCodecBadPropertySizeError);
        }
        return;
    }
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
        ACPutUInt32Property(ioSize, outData, kMonoLayoutTag);
        return;
    case kACPropertyInputLayout:
    case kACPropertyOutputLayout: {
        ACRequirePropertySize(ioSize, 32);
        std::memset(outData, 0, 32);
        std::memcpy(outData, &kMonoLayoutTag, 4);
        return;
    }
    case kInputRates:
    case kOutputRates:
    case kApplicableInputRates:
    case kApplicableOutputRates: {
        if (ioSize < 16 * NumberOfSampleRateRanges())
            ACThrow(kAudioCodecBadPropertySizeError);
        const double range[2] = {8000.0, 8000.0};
        std::memcpy(outData, range, 16);
        ioSize = 16;
        return;
    }
    case kBitRate:
        ACPutUInt32Property(ioSize, outData, mModeIndex < mBitRates.size() ? mBitRates[mModeIndex] : 0);
        return;
    case kChannelCounts:
        ACPutUInt32Property(ioSize, outData, 1);
        return;
    case kPacketDescriptions:
    case kACPropertyVariablePackets:
        ACPutUInt32Property(ioSize, outData, 0);
        return;
    case kFormatName:
        ACPutStringProperty(ioSize, outData, "iLBC");
        return;
    default:
        ACBaseCodec::GetProperty(id, ioSize, outData);
    }
}

void ACILBCCodec::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    switch (id) {
    case kChannelCounts:
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
    case kACPropertyFormatInfo:
        ACThrow(kAudioCodecIllegalOperationError);
    default:
        ACBaseCodec::SetProperty(id, size, data);
    }
}

void ACILBCCodec::Initialize(const AudioStreamBasicDescription* inputFormat,
                             const AudioStreamBasicDescription* outputFormat, const void* cookie, UInt32 cookieSize)
{
    RequireUninitialized();
    ACBaseCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
}

void ACILBCCodec::Uninitialize()
{
    if (mIsInitialized)
        ACBaseCodec::Uninitialize();
}

bool ACILBCCodec::FormatListContains(const std::vector<AudioStreamBasicDescription>& list,
                                     const AudioStreamBasicDescription& d)
{
    for (const AudioStreamBasicDescription& e : list) {
        if (e.mSampleRate == d.mSampleRate && e.mFormatID == d.mFormatID && e.mFormatFlags == d.mFormatFlags &&
            e.mBytesPerPacket == d.mBytesPerPacket && e.mBytesPerFrame == d.mBytesPerFrame &&
            e.mChannelsPerFrame == d.mChannelsPerFrame && e.mBitsPerChannel == d.mBitsPerChannel &&
            (d.mFramesPerPacket == 0 || e.mFramesPerPacket == d.mFramesPerPacket))
            return true;
    }
    return false;
}

void ACILBCCodec::ReadCookieMode(const void* cookie, UInt32, UInt32* record)
{
    const UInt8* b = static_cast<const UInt8*>(cookie);
    record[0] = (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | b[3];
    record[1] = 0;
}

void ACILBCCodec::WriteCookie(void* out, UInt32 framesPerPacket)
{
    UInt8* b = static_cast<UInt8*>(out);
    b[0] = UInt8(framesPerPacket >> 24);
    b[1] = UInt8(framesPerPacket >> 16);
    b[2] = UInt8(framesPerPacket >> 8);
    b[3] = UInt8(framesPerPacket);
    b[4] = b[5] = b[6] = b[7] = 0;
}

AudioStreamBasicDescription ACILBCCodec::PacketEntry(UInt32 bytes, UInt32 frames)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = 8000.0;
    d.mFormatID = kILBCFormatID;
    d.mBytesPerPacket = bytes;
    d.mFramesPerPacket = frames;
    d.mChannelsPerFrame = 1;
    return d;
}

void ACILBCCodec::AnswerFormatInfo(const std::vector<AudioStreamBasicDescription>& list, UInt32& ioSize,
                                   void* ioData)
{
    ACRequirePropertySize(ioSize, sizeof(ACFormatInfo));
    ACFormatInfo info;
    std::memcpy(&info, ioData, sizeof(info));
    if (info.mCookie != nullptr && info.mCookieSize != 0) {
        // The mode word is the cookie's first four bytes.
        if (info.mCookieSize < 4)
            ACThrow(kAudioCodecBadPropertySizeError);
        UInt32 record[2];
        ReadCookieMode(info.mCookie, info.mCookieSize, record);
        const UInt32 reserved = info.mFormat.mReserved;
        info.mFormat = record[0] == 160 ? PacketEntry(38, 160) : PacketEntry(50, 240);
        info.mFormat.mReserved = reserved;
    } else if (!ACCompleteFromFormatList(list, info.mFormat)) {
        ACThrow(kAudioCodecUnsupportedFormatError);
    }
    std::memcpy(ioData, &info.mFormat, sizeof(info.mFormat));
}
