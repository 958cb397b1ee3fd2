// The iLBC decoder component: one packet held at a time, decoded by the
// per-mode core, the enhancer's leading frames dropped, 16-bit output.
#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"
#include "AudioCodecs/Codecs/Base/ACCodecProperties.h"
#include "AudioCodecs/Codecs/iLBC/ACILBCCodec.h"

#include "OvServices/AudioConverter/PCMKernels.h"
#include "Utility/OvStreamDescription.h"

#include <cstring>

namespace {

enum : UInt32 {
    kPacketFrames = TVX_FOURCC('p', 'a', 'k', 'f'),
    kMaximumPacketSize = TVX_FOURCC('p', 'a', 'k', 'b'),
    kPrimeInfo = TVX_FOURCC('p', 'r', 'i', 'm'),
    kCodecName = TVX_FOURCC('l', 'n', 'a', 'm'),
};

AudioStreamBasicDescription PCMEntry()
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = 8000.0;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = 12;
    d.mBytesPerPacket = 2;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 2;
    d.mChannelsPerFrame = 1;
    d.mBitsPerChannel = 16;
    return d;
}

UInt32 BytesForFrames(UInt32 frames)
{
    return frames == 160 ? 38 : (frames == 240 ? 50 : 0);
}

} // namespace

ACILBCDecoder::ACILBCDecoder(AudioComponentInstance instance) : ACILBCCodec(instance)
{
    const UInt32 subtype = instance != nullptr ? GetComponentSubType() : kILBCFormatID;
    if (subtype != kILBCFormatID)
        ACThrow(kAudioCodecUnsupportedFormatError);
    mComponentSubType = subtype;
    mInputFormats.push_back(PacketEntry(38, 160));
    mInputFormats.push_back(PacketEntry(50, 240));
    mOutputFormats.push_back(PCMEntry());
    mInputFormat = mInputFormats[0];
    mOutputFormat = mOutputFormats[0];
    mBitRates = {15200, 13333};
}

ACILBCDecoder::~ACILBCDecoder()
{
    if (mIsInitialized) {
        mBytesHeld = 0;
        mDecoderCore.reset();
        ACBaseCodec::Uninitialize();
    }
    if (mHolds20msTables)
        ReleaseILBCTables(1);
    if (mHolds30msTables)
        ReleaseILBCTables(0);
}

void ACILBCDecoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    if (id == kPacketFrames) {
        outSize = 4;
        outWritable = false;
    } else if (id == kPrimeInfo) {
        outSize = 8;
        outWritable = true;
    } else {
        ACILBCCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACILBCDecoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kACPropertyFormatInfo:
        AnswerFormatInfo(mInputFormats, ioSize, outData);
        return;
    case kCodecName:
        ACPutStringProperty(ioSize, outData, "iLBC Decoder");
        return;
    case kMaximumPacketSize:
        ACPutUInt32Property(ioSize, outData, mMode == 20 ? 38 : 50);
        return;
    case kPacketFrames:
        ACPutUInt32Property(ioSize, outData, mInputFormat.mFramesPerPacket);
        return;
    default:
        ACILBCCodec::GetProperty(id, ioSize, outData);
    }
}

void ACILBCDecoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    if (id == kPacketFrames)
        ACThrow(kAudioCodecIllegalOperationError);
    if (id == kPrimeInfo) {
        ACRequirePropertySize(size, 8);
        std::memcpy(&mLeadingFrames, data, 4);
        std::memcpy(&mTrailingFrames, static_cast<const UInt8*>(data) + 4, 4);
        return;
    }
    ACILBCCodec::SetProperty(id, size, data);
}

void ACILBCDecoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    AudioStreamBasicDescription d = format;
    d.mReserved = 0;
    if (d.mSampleRate == 0)
        d.mSampleRate = 8000.0;
    if (d.mFramesPerPacket == 0) {
        if (d.mBytesPerPacket == 0 || d.mBytesPerPacket == 38) {
            d.mBytesPerPacket = 38;
            d.mFramesPerPacket = 160;
        } else if (d.mBytesPerPacket == 50) {
            d.mFramesPerPacket = 240;
        }
    } else if (d.mBytesPerPacket == 0) {
        d.mBytesPerPacket = BytesForFrames(d.mFramesPerPacket);
    }
    if (!FormatListContains(mInputFormats, d))
        ACThrow(kAudioCodecUnsupportedFormatError);
    d.mBytesPerPacket = BytesForFrames(d.mFramesPerPacket);
    mInputFormat = d;
}

void ACILBCDecoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    AudioStreamBasicDescription d = format;
    d.mReserved = 0;
    if (d.mSampleRate == 0)
        d.mSampleRate = 8000.0;
    if (!FormatListContains(mOutputFormats, d))
        ACThrow(kAudioCodecUnsupportedFormatError);
}

void ACILBCDecoder::GetMagicCookie(void* outData, UInt32& ioSize) const
{
    if (ioSize < 8)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    WriteCookie(outData, mInputFormat.mFramesPerPacket);
}

void ACILBCDecoder::SetMagicCookie(const void* data, UInt32 size)
{
    RequireUninitialized();
    if (size < 8)
        ACThrow(kAudioCodecBadPropertySizeError);
    UInt32 record[2];
    ReadCookieMode(data, size, record);
    if (record[0] == 160) {
        mInputFormat.mFramesPerPacket = 160;
        mInputFormat.mBytesPerPacket = 38;
        mMode = 20;
    } else if (record[0] == 240) {
        mInputFormat.mFramesPerPacket = 240;
        mInputFormat.mBytesPerPacket = 50;
        mMode = 30;
    } else {
        ACThrow(kAudioCodecUnsupportedFormatError);
    }
    mModeIndex = mMode == 20 ? 0 : 1;
}

void ACILBCDecoder::Initialize(const AudioStreamBasicDescription* inputFormat,
                               const AudioStreamBasicDescription* outputFormat, const void* cookie,
                               UInt32 cookieSize)
{
    RequireUninitialized();
    if (cookie != nullptr && cookieSize != 0)
        SetMagicCookie(cookie, cookieSize);
    else if (inputFormat != nullptr)
        SetCurrentInputFormat(*inputFormat);
    if (outputFormat != nullptr)
        SetCurrentOutputFormat(*outputFormat);
    if (mOutputFormat.mSampleRate != mInputFormat.mSampleRate ||
        mOutputFormat.mChannelsPerFrame != mInputFormat.mChannelsPerFrame)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (mInputFormat.mFramesPerPacket == 160)
        mMode = 20;
    else if (mInputFormat.mFramesPerPacket == 240)
        mMode = 30;
    else
        ACThrow(kAudioCodecBadPropertySizeError);
    mModeIndex = mMode == 20 ? 0 : 1;
    mDecoderCore.reset();
    mDecoderCore = CreateILBCDecoderCore(mMode);
    if (mLeadingFrames == 0xFFFFFFFF) {
        mLeadingFrames = 40 * mDecoderCore->LsfSets();
        mTrailingFrames = 0;
    }
    mFramesToDrop = mLeadingFrames;
    if (mMode == 20 && !mHolds20msTables) {
        mHolds20msTables = true;
        IncrementILBCInstanceCount(1);
    } else if (mMode == 30 && !mHolds30msTables) {
        mHolds30msTables = true;
        IncrementILBCInstanceCount(0);
    }
    mBytesHeld = 0;
    mFloatSamples.assign(mOutputFormat.mChannelsPerFrame * mInputFormat.mFramesPerPacket, 0.0f);
    ACILBCCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
}

void ACILBCDecoder::Uninitialize()
{
    if (!mIsInitialized)
        return;
    mBytesHeld = 0;
    mDecoderCore.reset();
    ACBaseCodec::Uninitialize();
}

void ACILBCDecoder::Reset()
{
    if (mIsInitialized) {
        mBytesHeld = 0;
        mFramesToDrop = 0;
    }
}

void ACILBCDecoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                    const AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    if (data == nullptr)
        ACThrow(-50);
    if (ioPackets == 0) {
        ioByteSize = 0;
        return;
    }
    const UInt32 packetBytes = mInputFormat.mBytesPerPacket;
    if (ioByteSize >= packetBytes && mBytesHeld == 0 && packetBytes <= sizeof(mPacket)) {
        std::memcpy(mPacket, data, packetBytes);
        mBytesHeld = packetBytes;
        ioByteSize = packetBytes;
        ioPackets = 1;
        return;
    }
    if (ioByteSize == 0)
        return;
    ioByteSize = ioPackets = 0;
}

UInt32 ACILBCDecoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                           AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    if (outData == nullptr)
        ACThrow(-50);
    const UInt32 F = mInputFormat.mFramesPerPacket;
    const UInt32 frameBytes = mOutputFormat.mBytesPerFrame;
    if (mBytesHeld == 0 || ioByteSize < F * frameBytes || ioPackets == 0) {
        ioByteSize = ioPackets = 0;
        return kAudioCodecProduceOutputPacketNeedsMoreInputData;
    }
    if (mDecoderCore == nullptr || mDecoderCore->BytesPerFrame() != mInputFormat.mBytesPerPacket ||
        mDecoderCore->SamplesPerFrame() != F)
        ACThrow(kAudioCodecStateError);
    ILBCDecodeFrame(*mDecoderCore, mFloatSamples.data(), mPacket);
    mBytesHeld = 0;
    UInt32 frames = F;
    const float* first = mFloatSamples.data();
    UInt32 status = kAudioCodecProduceOutputPacketSuccess;
    if (mFramesToDrop != 0) {
        if (mFramesToDrop >= F) {
            mFramesToDrop -= F;
            frames = 0;
            status = kAudioCodecProduceOutputPacketNeedsMoreInputData;
        } else {
            first += mFramesToDrop;
            frames = F - mFramesToDrop;
            mFramesToDrop = 0;
        }
    }
    if (frames > 0)
        ConvertFloat32ToInt16Scaled(first, outData, 1.0f, frames);
    ioPackets = frames;
    ioByteSize = frames * frameBytes;
    return status;
}

AudioComponentPlugInInterface* ACILBCDecoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACILBCDecoder>(desc);
}

OSStatus ACILBCDecoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACILBCDecoder>(params, storage);
}
