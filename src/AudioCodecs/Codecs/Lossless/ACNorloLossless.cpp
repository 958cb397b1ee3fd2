#include "AudioCodecs/Codecs/Lossless/ACNorloLossless.h"

#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"
#include "AudioCodecs/Codecs/Base/ACCodecProperties.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr UInt32 kLpcm = TVX_FOURCC('l', 'p', 'c', 'm');
constexpr UInt32 kIntFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked; // 12
constexpr UInt32 kHighFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh; // 20
constexpr UInt32 kFormatSize = sizeof(AudioStreamBasicDescription);
enum : UInt32 {
    kPropPaddedZeros = TVX_FOURCC('p', 'a', 'd', '0'),
    kPropQuality = TVX_FOURCC('s', 'r', 'c', 'q'),
    kPropFrameSize = TVX_FOURCC('a', 'f', 'r', 'm'),
    kPropInputRates = TVX_FOURCC('a', 'i', 's', 'r'),
    kPropOutputRates = TVX_FOURCC('a', 'o', 's', 'r'),
};

// The request of 'acfl': a cookie size at byte 0 and its address at byte 8.
struct FormatListRequest {
    UInt32 mCookieSize;
    const void* mCookie;
};
static_assert(sizeof(FormatListRequest) == 16 && sizeof(AudioFormatListItem) == 48, "format list records");

bool IsNLLS(UInt32 formatID)
{
    return formatID == kNLLSFormatID || formatID == kNLLSVariantFormatID;
}

UInt32 BytesForBits(UInt32 bits)
{
    return bits == 16 ? 2 : bits == 32 ? 4 : 3;
}

UInt32 TruncatedRate(Float64 rate)
{
    return rate > 0 && rate < 4294967296.0 ? UInt32(rate) : 0;
}

AudioStreamBasicDescription Description(Float64 rate, UInt32 formatID, UInt32 flags, UInt32 bytesPerPacket,
                                        UInt32 framesPerPacket, UInt32 bytesPerFrame, UInt32 channels, UInt32 bits)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = formatID;
    d.mFormatFlags = flags;
    d.mBytesPerPacket = bytesPerPacket;
    d.mFramesPerPacket = framesPerPacket;
    d.mBytesPerFrame = bytesPerFrame;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = bits;
    return d;
}

void AddPCMFormats(ACBaseCodec& codec, bool input)
{
    for (UInt32 bits : {16u, 32u, 24u}) {
        const AudioStreamBasicDescription d = Description(0, kLpcm, kIntFlags, 0, 1, 0, 0, bits);
        input ? codec.AddInputFormat(d) : codec.AddOutputFormat(d);
    }
    const AudioStreamBasicDescription d20 = Description(0, kLpcm, kHighFlags, 0, 1, 0, 0, 20);
    input ? codec.AddInputFormat(d20) : codec.AddOutputFormat(d20);
}

// The largest packet of a frame: every sample stored, 8 bytes for the
// headers of one element and END, and up to 7 bytes (a header with a frame
// count) for each further element, since with more than two channels a
// packet holds several elements.
UInt32 LargestPacketBytes(UInt32 frames, UInt32 channels, UInt32 bytesPerSample)
{
    return frames * channels * bytesPerSample + 8 + 7 * channels;
}

// The PCM flags of a sample width on the codecs' PCM side.
UInt32 PCMFlagsFor(UInt32 bits)
{
    return bits == 20 ? kHighFlags : kIntFlags;
}

} // namespace

// ACNorloLosslessCodec

ACNorloLosslessCodec::ACNorloLosslessCodec(AudioComponentInstance instance)
    : ACBaseCodec(instance), mConfig(NLLSDefaultConfig())
{
}

void ACNorloLosslessCodec::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    outWritable = false;
    switch (id) {
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
    case kACPropertyInputLayout:
    case kACPropertyOutputLayout:
        outSize = kACChannelLayoutSize;
        return;
    case kACPropertyInputRate:
        outSize = 8;
        outWritable = true;
        return;
    case kACPropertyOutputRate:
        outSize = 8;
        return;
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyRequiresPacketDescription:
    case kACPropertyVariablePackets:
        outSize = 4;
        return;
    case kACPropertyFormatInfo:
        outSize = sizeof(ACFormatInfo);
        return;
    default:
        ACBaseCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACNorloLosslessCodec::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kAudioCodecPropertyMagicCookie:
        if (ioSize < GetMagicCookieByteSize())
            ACThrow(kAudioCodecBadPropertySizeError);
        GetMagicCookie(outData, ioSize);
        mCookieSize = ioSize;
        return;
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
        if (ioSize < kACChannelLayoutSize)
            ACThrow(kAudioCodecBadPropertySizeError);
        std::memcpy(outData, kNLLSLayoutTags, kACChannelLayoutSize);
        ioSize = kACChannelLayoutSize;
        return;
    case kACPropertyInputRate:
    case kACPropertyOutputRate: {
        ACRequirePropertySize(ioSize, 8);
        const Float64 rate = id == kACPropertyInputRate ? mInputFormat.mSampleRate : mOutputFormat.mSampleRate;
        std::memcpy(outData, &rate, 8);
        return;
    }
    case kACPropertyInputLayout:
    case kACPropertyOutputLayout: {
        ACRequirePropertySize(ioSize, kACChannelLayoutSize);
        AudioChannelLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.mChannelLayoutTag = NLLSLayoutTag(mInputFormat.mChannelsPerFrame);
        std::memcpy(outData, &layout, sizeof(layout));
        return;
    }
    case kAudioCodecPropertyFormatName:
        ACPutStringProperty(ioSize, outData, "Norlo Lossless");
        return;
    case kAudioCodecPropertyRequiresPacketDescription:
    case kACPropertyVariablePackets:
        ACPutUInt32Property(ioSize, outData, 1);
        return;
    default:
        ACBaseCodec::GetProperty(id, ioSize, outData);
    }
}

void ACNorloLosslessCodec::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    switch (id) {
    case kACPropertyInputRate: {
        ACRequirePropertySize(size, 8);
        Float64 rate;
        std::memcpy(&rate, data, 8);
        mInputFormat.mSampleRate = rate;
        return;
    }
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
    case kACPropertyOutputRate:
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kACPropertyVariablePackets:
    case kACPropertyFormatInfo:
        ACThrow(kAudioCodecIllegalOperationError);
    default:
        ACBaseCodec::SetProperty(id, size, data);
    }
}

void ACNorloLosslessCodec::Uninitialize()
{
    mTotalPacketBytes = 0;
    mPacketCount = 0;
    ACBaseCodec::Uninitialize();
}

void ACNorloLosslessCodec::Reset()
{
    mTotalPacketBytes = 0;
    mPacketCount = 0;
}

UInt32 ACNorloLosslessCodec::GetMagicCookieByteSize() const
{
    return mCookieSize != 0 ? mCookieSize : kMaxCookieSize;
}

void ACNorloLosslessCodec::GetMagicCookie(void* outData, UInt32& ioSize) const
{
    const NLLSSpecificConfig config = CookieConfig();
    const UInt32 needed = NLLSCookieSize(config.channelCount);
    if (ioSize < needed || outData == nullptr)
        ACThrow(kAudioCodecBadPropertySizeError);
    ioSize = NLLSWriteCookie(config, static_cast<UInt8*>(outData));
}

void ACNorloLosslessCodec::SetMagicCookie(const void* data, UInt32 size)
{
    RequireUninitialized();
    if (size > kMaxCookieSize)
        ACThrow(kAudioCodecBadPropertySizeError);
    if (data == nullptr)
        size = 0;
    if (size > 0)
        std::memcpy(mCookie, data, size);
    mCookieSize = size;
    mCookieIsSet = 1;
    ParseMagicCookie(mCookie, size, mConfig);
    if (!NLLSConfigIsAcceptable(mConfig)) {
        mCookieIsSet = 0;
        std::memset(&mConfig, 0, sizeof(mConfig));
        ACThrow(kAudioCodecUnsupportedFormatError);
    }
}

void ACNorloLosslessCodec::ParseMagicCookie(const void* cookie, UInt32 size, NLLSSpecificConfig& out) const
{
    NLLSParseCookie(cookie, size, mOutputFormat.mChannelsPerFrame, mOutputFormat.mSampleRate, out);
}

void ACNorloLosslessCodec::ShareInputChannelsAndRate()
{
    if (mInputFormat.mChannelsPerFrame == 0)
        mInputFormat.mChannelsPerFrame = mOutputFormat.mChannelsPerFrame;
    else
        mOutputFormat.mChannelsPerFrame = mInputFormat.mChannelsPerFrame;
    if (mInputFormat.mSampleRate == 0)
        mInputFormat.mSampleRate = mOutputFormat.mSampleRate;
    else
        mOutputFormat.mSampleRate = mInputFormat.mSampleRate;
}

void ACNorloLosslessCodec::TakeMissingOutputFromInput()
{
    if (mOutputFormat.mSampleRate == 0)
        mOutputFormat.mSampleRate = mInputFormat.mSampleRate;
    if (mOutputFormat.mChannelsPerFrame == 0)
        mOutputFormat.mChannelsPerFrame = mInputFormat.mChannelsPerFrame;
}

void ACNorloLosslessCodec::InitializeFormats(const AudioStreamBasicDescription* inputFormat,
                                             const AudioStreamBasicDescription* outputFormat, const void* cookie,
                                             UInt32 cookieSize)
{
    if (inputFormat != nullptr)
        SetCurrentInputFormat(*inputFormat);
    if (outputFormat != nullptr)
        SetCurrentOutputFormat(*outputFormat);
    if (mInputFormat.mSampleRate != mOutputFormat.mSampleRate ||
        mInputFormat.mChannelsPerFrame != mOutputFormat.mChannelsPerFrame)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (cookie != nullptr)
        SetMagicCookie(cookie, cookieSize);
}

void ACNorloLosslessCodec::FillFormatInfo(void* record, const std::vector<AudioStreamBasicDescription>& list,
                                          bool limitChannels)
{
    ACFormatInfo info;
    std::memcpy(&info, record, sizeof(info));
    if (info.mCookie != nullptr && info.mCookieSize != 0) {
        NLLSSpecificConfig config = mConfig;
        ParseMagicCookie(info.mCookie, info.mCookieSize, config);
        if (!NLLSConfigIsAcceptable(config))
            ACThrow(kAudioCodecUnsupportedFormatError);
        info.mFormat.mChannelsPerFrame = config.channelCount;
        info.mFormat.mFramesPerPacket = config.packetFrames;
        info.mFormat.mBytesPerPacket = 0;
        info.mFormat.mSampleRate = config.sampleRateHz;
        info.mFormat.mFormatFlags = NLLSBitDepthCode(config.sampleBits);
        std::memcpy(record, &info.mFormat, kFormatSize);
        return;
    }
    if (limitChannels && info.mFormat.mChannelsPerFrame > kNLLSMaxChannels)
        ACThrow(kAudioCodecUnsupportedFormatError);
    const UInt32 flags = info.mFormat.mFormatFlags;
    if (!ACCompleteFromFormatList(list, info.mFormat))
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (flags == 0)
        info.mFormat.mFormatFlags = 0;
    std::memcpy(record, &info.mFormat, kFormatSize);
}

// ACNorloLosslessDecoder

ACNorloLosslessDecoder::ACNorloLosslessDecoder(AudioComponentInstance instance) : ACNorloLosslessCodec(instance)
{
    for (UInt32 code : {1u, 3u, 4u, 2u})
        AddInputFormat(Description(0, kNLLSFormatID, code, 0, kNLLSDefaultPacketFrames, 0, 0, 0));
    AddPCMFormats(*this, false);
    mInputFormat = Description(44100, kNLLSFormatID, 1, 0, kNLLSDefaultPacketFrames, 0, 2, 0);
    mOutputFormat = Description(44100, kLpcm, kIntFlags, 4, 1, 4, 2, 16);
}

UInt32 ACNorloLosslessDecoder::OutputBytesPerFrame() const
{
    return mOutputFormat.mChannelsPerFrame * BytesForBits(mOutputFormat.mBitsPerChannel);
}

void ACNorloLosslessDecoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    outWritable = false;
    switch (id) {
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyPacketFrameSize:
        outSize = 4;
        return;
    case kAudioCodecPropertyCodecName:
        outSize = 8;
        return;
    case kACPropertyFormatList:
        outSize = sizeof(AudioFormatListItem);
        return;
    case kAudioCodecPropertyOutputFormatsForInputFormat:
        outSize = kFormatSize;
        return;
    default:
        ACNorloLosslessCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACNorloLosslessDecoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kAudioCodecPropertyMaximumPacketByteSize:
        ACPutUInt32Property(ioSize, outData, mInputFormat.mChannelsPerFrame * mInputFormat.mFramesPerPacket * 5 + 1);
        return;
    case kAudioCodecPropertyPacketFrameSize:
        ACPutUInt32Property(ioSize, outData, mInputFormat.mFramesPerPacket);
        return;
    case kAudioCodecPropertyCodecName:
        ACPutStringProperty(ioSize, outData, "Norlo Lossless Decoder");
        return;
    case kACPropertyFormatInfo:
        ACRequirePropertySize(ioSize, sizeof(ACFormatInfo));
        FillFormatInfo(outData, InputFormats(), true);
        return;
    case kACPropertyFormatList: {
        ACRequirePropertySize(ioSize, sizeof(AudioFormatListItem));
        FormatListRequest request;
        std::memcpy(&request, outData, sizeof(request));
        AudioFormatListItem item;
        std::memset(&item, 0, sizeof(item));
        item.mASBD.mFormatID = GetComponentSubType();
        item.mChannelLayoutTag = kNLLSUnknownLayoutTag;
        if (request.mCookieSize != 0) {
            NLLSSpecificConfig config = mConfig;
            ParseMagicCookie(request.mCookie, request.mCookie != nullptr ? request.mCookieSize : 0, config);
            if (!NLLSConfigIsAcceptable(config))
                ACThrow(kAudioCodecUnsupportedFormatError);
            item.mASBD.mSampleRate = config.sampleRateHz;
            item.mASBD.mFormatFlags = NLLSBitDepthCode(config.sampleBits);
            item.mASBD.mFramesPerPacket = config.packetFrames;
            item.mASBD.mChannelsPerFrame = config.channelCount;
            item.mChannelLayoutTag = NLLSLayoutTag(config.channelCount);
        }
        std::memcpy(outData, &item, sizeof(item));
        ioSize = sizeof(item);
        return;
    }
    case kAudioCodecPropertyOutputFormatsForInputFormat: {
        if (ioSize < kFormatSize)
            return;
        AudioStreamBasicDescription given;
        std::memcpy(&given, outData, kFormatSize);
        UInt32 bits = 0;
        if (mCookieIsSet != 0)
            bits = mConfig.sampleBits;
        else if (NLLSBitsForCode(given.mFormatFlags) != 0)
            bits = NLLSBitsForCode(given.mFormatFlags);
        else
            bits = NLLSBitsForCode(mInputFormat.mFormatFlags);
        if (bits == 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
        const AudioStreamBasicDescription out = Description(0, kLpcm, PCMFlagsFor(bits), 0, 1, 0, 0, bits);
        std::memcpy(outData, &out, kFormatSize);
        ioSize = kFormatSize;
        return;
    }
    default:
        ACNorloLosslessCodec::GetProperty(id, ioSize, outData);
    }
}

void ACNorloLosslessDecoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    switch (id) {
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyPacketFrameSize:
    case kACPropertyFormatList:
        ACThrow(kAudioCodecIllegalOperationError);
    default:
        ACNorloLosslessCodec::SetProperty(id, size, data);
    }
}

void ACNorloLosslessDecoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    if (!IsNLLS(format.mFormatID) || format.mChannelsPerFrame > kNLLSMaxChannels ||
        format.mFramesPerPacket > kNLLSMaxPacketFrames || !(format.mSampleRate >= 0) ||
        format.mSampleRate > kNLLSMaxSampleRate || format.mFormatFlags >= 5)
        ACThrow(kAudioCodecUnsupportedFormatError);
    AudioStreamBasicDescription stored = format;
    if (stored.mFramesPerPacket == 0)
        stored.mFramesPerPacket = mInputFormat.mFramesPerPacket;
    ACNorloLosslessCodec::SetCurrentInputFormat(stored);
    ShareInputChannelsAndRate();
    const UInt32 bits = NLLSBitsForCode(mInputFormat.mFormatFlags);
    if (bits != 0) {
        mOutputFormat.mBitsPerChannel = bits;
        mOutputFormat.mFormatFlags = PCMFlagsFor(bits);
    }
    // The output's frame size follows its width and channels.
    mOutputFormat.mBytesPerFrame = mOutputFormat.mBytesPerPacket = OutputBytesPerFrame();
    if (mCookieIsSet == 0) {
        mConfig.channelCount = UInt8(mInputFormat.mChannelsPerFrame);
        mConfig.sampleRateHz = TruncatedRate(mInputFormat.mSampleRate);
        mConfig.sampleBits = UInt8(mOutputFormat.mBitsPerChannel);
        mConfig.packetFrames = mInputFormat.mFramesPerPacket;
    }
    mInputFormat.mBytesPerPacket = 0;
    mInputFormat.mBytesPerFrame = 0;
    mInputFormat.mBitsPerChannel = 0;
}

void ACNorloLosslessDecoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    const bool integer = format.mFormatFlags == kIntFlags &&
                         (format.mBitsPerChannel == 16 || format.mBitsPerChannel == 24 || format.mBitsPerChannel == 32);
    const bool high = format.mFormatFlags == kHighFlags && format.mBitsPerChannel == 20;
    if (format.mFormatID != kLpcm || !(integer || high) || format.mChannelsPerFrame > kNLLSMaxChannels ||
        !(format.mSampleRate >= 0))
        ACThrow(kAudioCodecUnsupportedFormatError);
    ACNorloLosslessCodec::SetCurrentOutputFormat(format);
    TakeMissingOutputFromInput();
    mOutputFormat.mBytesPerFrame = mOutputFormat.mBytesPerPacket = OutputBytesPerFrame();
    mOutputFormat.mFramesPerPacket = 1;
}

UInt32 ACNorloLosslessDecoder::GetInputBufferByteSize() const
{
    const UInt32 frames = mInputFormat.mFramesPerPacket != 0 ? mInputFormat.mFramesPerPacket : kNLLSDefaultPacketFrames;
    // Room for the element headers comes on top, as in the encoder's
    // packet buffer, so that packets of a few frames fit too.
    const UInt32 channels = mOutputFormat.mChannelsPerFrame;
    return (mOutputFormat.mBitsPerChannel + 10) / 8 * channels * frames + 1 + 8 * channels + 8;
}

void ACNorloLosslessDecoder::Initialize(const AudioStreamBasicDescription* inputFormat,
                                        const AudioStreamBasicDescription* outputFormat, const void* cookie,
                                        UInt32 cookieSize)
{
    RequireUninitialized();
    InitializeFormats(inputFormat, outputFormat, cookie, cookieSize);
    if (mCookieIsSet != 0 && inputFormat == nullptr && outputFormat == nullptr) {
        const UInt32 bits = mConfig.sampleBits;
        mInputFormat.mChannelsPerFrame = mOutputFormat.mChannelsPerFrame = mConfig.channelCount;
        mInputFormat.mSampleRate = mOutputFormat.mSampleRate = mConfig.sampleRateHz;
        mInputFormat.mFormatFlags = NLLSBitDepthCode(bits);
        mInputFormat.mFramesPerPacket = mConfig.packetFrames;
        mOutputFormat.mFormatFlags = PCMFlagsFor(bits);
        mOutputFormat.mBitsPerChannel = bits;
        mOutputFormat.mBytesPerFrame = mOutputFormat.mBytesPerPacket = OutputBytesPerFrame();
    }
    const UInt32 outBits = mOutputFormat.mBitsPerChannel;
    const UInt32 code = mInputFormat.mFormatFlags;
    const bool codeFits = code == 0 || (code == 1 && outBits == 16) || (code == 2 && (outBits == 20 || outBits == 24)) ||
                          (code == 3 && outBits == 24) || (code == 4 && outBits == 32);
    // Only the four stream widths have a sample layout.
    const UInt32 sampleBits = mConfig.sampleBits;
    const bool widthKnown = sampleBits == 16 || sampleBits == 20 || sampleBits == 24 || sampleBits == 32;
    if (!codeFits || !(outBits == sampleBits || outBits == 32) || !widthKnown)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (mConfig.packetFrames == 0 || GetComponentSubType() != kNLLSFormatID)
        ACThrow(kAudioCodecStateError);
    FreeBuffers();
    // Zero padding after the largest packet lets the entropy decoder read
    // without bound checks.
    mPacketBuffer.assign(size_t(GetInputBufferByteSize()) + kNLLSReadPadding, 0);
    mBuffers.Allocate(mConfig.packetFrames);
    mHeldBytes = 0;
    mHasPacket = false;
    ACBaseCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
}

void ACNorloLosslessDecoder::FreeBuffers()
{
    mPacketBuffer = std::vector<UInt8>();
    mBuffers = NLLSDecoderBuffers();
}

void ACNorloLosslessDecoder::Uninitialize()
{
    FreeBuffers();
    mHeldBytes = 0;
    mHasPacket = false;
    ACNorloLosslessCodec::Uninitialize();
}

void ACNorloLosslessDecoder::Reset()
{
    mHeldBytes = 0;
    mHasPacket = false;
    ACNorloLosslessCodec::Reset();
}

void ACNorloLosslessDecoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                             const AudioStreamPacketDescription* descriptions)
{
    if (!mIsInitialized || data == nullptr)
        ACThrow(kAudioCodecStateError);
    if (mCookieIsSet == 0)
        ACThrow(kAudioCodecUnsupportedFormatError);
    const UInt32 offeredBytes = ioByteSize;
    const UInt32 offeredPackets = ioPackets;
    ioByteSize = 0;
    ioPackets = 0;
    if (offeredPackets == 0 || offeredBytes == 0 || mHasPacket)
        return;
    UInt64 start = 0;
    UInt32 size = offeredBytes;
    if (descriptions != nullptr) {
        start = UInt64(descriptions[0].mStartOffset);
        size = descriptions[0].mDataByteSize;
        if (size == 0 || descriptions[0].mStartOffset < 0 || start + size > offeredBytes)
            return;
    }
    if (mPacketBuffer.size() < kNLLSReadPadding || size > mPacketBuffer.size() - kNLLSReadPadding)
        return;
    std::memcpy(mPacketBuffer.data(), static_cast<const UInt8*>(data) + start, size);
    std::memset(mPacketBuffer.data() + size, 0, kNLLSReadPadding);
    mHeldBytes = size;
    mHasPacket = true;
    if (descriptions != nullptr) {
        ioByteSize = UInt32(start + size);
        ioPackets = 1;
    } else {
        ioByteSize = offeredBytes;
        ioPackets = offeredPackets;
    }
}

UInt32 ACNorloLosslessDecoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                                    AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    if (ioPackets == 0 || !mHasPacket) {
        ioByteSize = 0;
        ioPackets = 0;
        return kAudioCodecProduceOutputPacketNeedsMoreInputData;
    }
    const UInt32 bytesPerFrame = OutputBytesPerFrame();
    if (ioByteSize < mConfig.packetFrames * bytesPerFrame || outData == nullptr)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    // The bit buffer spans the packet; its values are read in 64-bit
    // windows that may reach into the zero padding after it.
    NLLSBitBuffer bits;
    bits.AttachPadded(mPacketBuffer.data(), mHeldBytes);
    const NLLSDecodeResult result = NLLSDecodePacket(mConfig, mInputFormat.mChannelsPerFrame, bits, mBuffers,
                                                     outData, mOutputFormat.mBitsPerChannel);
    mActiveElements = result.activeElements;
    mHasPacket = false;
    mHeldBytes = 0;
    if (result.status != 0) {
        ioByteSize = 0;
        ioPackets = 0;
        return kAudioCodecProduceOutputPacketFailure;
    }
    ioByteSize = result.frames * bytesPerFrame;
    ioPackets = 1;
    return kAudioCodecProduceOutputPacketSuccess;
}

// ACNorloLosslessEncoder

ACNorloLosslessEncoder::ACNorloLosslessEncoder(AudioComponentInstance instance) : ACNorloLosslessCodec(instance)
{
    AddPCMFormats(*this, true);
    AddOutputFormat(Description(0, kNLLSFormatID, 0, 0, kNLLSDefaultPacketFrames, 0, 0, 0));
    mInputFormat = Description(44100, kLpcm, kIntFlags, 4, 1, 4, 2, 16);
    mOutputFormat = Description(44100, kNLLSFormatID, 1, 0, kNLLSDefaultPacketFrames, 0, 2, 0);
}

ACNorloLosslessEncoder::~ACNorloLosslessEncoder()
{
    FreeBuffers();
}

UInt32 ACNorloLosslessEncoder::InputBytesPerSample() const
{
    const UInt32 bits = mInputFormat.mBitsPerChannel;
    return bits == 16 ? 2 : (bits == 20 || bits == 24) ? 3 : 4;
}

UInt32 ACNorloLosslessEncoder::FrameSize() const
{
    return mOutputFormat.mFramesPerPacket != 0 ? mOutputFormat.mFramesPerPacket : kNLLSDefaultPacketFrames;
}

NLLSSpecificConfig ACNorloLosslessEncoder::CookieConfig() const
{
    NLLSSpecificConfig c = NLLSDefaultConfig();
    const UInt32 channels = mOutputFormat.mChannelsPerFrame;
    const UInt32 frames = mOutputFormat.mFramesPerPacket;
    c.packetFrames = frames;
    c.sampleBits = UInt8(mSampleBits);
    c.channelCount = UInt8(channels);
    c.largestPacketBytes = mPacketCount != 0 ? mLargestPacketBytes : channels * frames * 5 + 1;
    c.meanBitRate = 0;
    if (mPacketCount != 0 && frames != 0 && mInputFormat.mSampleRate > 0)
        c.meanBitRate = UInt32(std::min(4294967295.0, std::floor(Float64(mTotalPacketBytes) * 8 *
                                                                  mInputFormat.mSampleRate /
                                                                  (Float64(mPacketCount) * frames))));
    c.sampleRateHz = TruncatedRate(mOutputFormat.mSampleRate);
    return c;
}

void ACNorloLosslessEncoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    outWritable = false;
    switch (id) {
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyPacketFrameSize:
    case kPropPaddedZeros:
    case kAudioCodecPropertyPrimeMethod:
        outSize = 4;
        return;
    case kPropQuality:
    case kPropFrameSize:
        outSize = 4;
        outWritable = true;
        return;
    case kAudioCodecPropertyPrimeInfo:
        outSize = sizeof(AudioCodecPrimeInfo);
        return;
    case kAudioCodecPropertyCodecName:
        outSize = 8;
        return;
    case kAudioCodecPropertyAvailableChannelCounts:
        outSize = sizeof(mChannelCounts);
        return;
    case kPropInputRates:
    case kPropOutputRates:
        outSize = sizeof(AudioValueRange);
        return;
    case kAudioCodecPropertyInputFormatsForOutputFormat:
        outSize = 3 * kFormatSize;
        return;
    default:
        ACNorloLosslessCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACNorloLosslessEncoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kAudioCodecPropertyMaximumPacketByteSize:
        if (mMaxPacketBytes == 0) {
            const UInt32 frames = mOutputFormat.mFramesPerPacket;
            const UInt32 channels = mOutputFormat.mChannelsPerFrame;
            mMaxPacketBytes = LargestPacketBytes(
                frames, channels, mOutputFormat.mFormatFlags == 2 ? 3 : mInputFormat.mBitsPerChannel / 8);
        }
        ACPutUInt32Property(ioSize, outData, mMaxPacketBytes);
        return;
    case kAudioCodecPropertyPacketFrameSize:
        ACPutUInt32Property(ioSize, outData, mOutputFormat.mFramesPerPacket);
        return;
    case kPropPaddedZeros:
        ACPutUInt32Property(ioSize, outData, 0);
        return;
    case kAudioCodecPropertyPrimeInfo: {
        ACRequirePropertySize(ioSize, sizeof(AudioCodecPrimeInfo));
        const AudioCodecPrimeInfo info = {0, mTrailingFrames};
        std::memcpy(outData, &info, sizeof(info));
        return;
    }
    case kAudioCodecPropertyPrimeMethod:
        ACPutUInt32Property(ioSize, outData, 2);
        return;
    case kPropQuality:
        ACPutUInt32Property(ioSize, outData, mQuality);
        return;
    case kPropFrameSize:
        ACPutUInt32Property(ioSize, outData, mFramesPerPacket);
        return;
    case kAudioCodecPropertyCodecName:
        ACPutStringProperty(ioSize, outData, "Norlo Lossless Encoder");
        return;
    case kAudioCodecPropertyAvailableChannelCounts:
        ACRequirePropertySize(ioSize, sizeof(mChannelCounts));
        std::memcpy(outData, mChannelCounts, sizeof(mChannelCounts));
        return;
    case kPropInputRates:
    case kPropOutputRates: {
        ACRequirePropertySize(ioSize, sizeof(AudioValueRange));
        const AudioValueRange any = {0, 0};
        std::memcpy(outData, &any, sizeof(any));
        return;
    }
    case kAudioCodecPropertyInputFormatsForOutputFormat: {
        if (ioSize < kFormatSize || outData == nullptr)
            ACThrow(kAudioCodecBadPropertySizeError);
        AudioStreamBasicDescription given;
        std::memcpy(&given, outData, kFormatSize);
        if (given.mChannelsPerFrame > kNLLSMaxChannels) {
            ioSize = 0;
            return;
        }
        const UInt32 code = given.mFormatFlags;
        UInt32 widths[3] = {16, 24, 32};
        UInt32 count = 3;
        if (code >= 1 && code <= 4) {
            widths[0] = code == 1 ? 16 : code == 4 ? 32 : 24;
            count = 1;
        }
        if (ioSize < count * kFormatSize)
            ACThrow(kAudioCodecBadPropertySizeError);
        for (UInt32 i = 0; i < count; ++i) {
            const AudioStreamBasicDescription d = Description(0, kLpcm, kIntFlags, 0, 1, 0, 0, widths[i]);
            std::memcpy(static_cast<UInt8*>(outData) + i * kFormatSize, &d, kFormatSize);
        }
        ioSize = count * kFormatSize;
        return;
    }
    case kACPropertyFormatInfo:
        ACRequirePropertySize(ioSize, sizeof(ACFormatInfo));
        FillFormatInfo(outData, OutputFormats(), false);
        return;
    default:
        ACNorloLosslessCodec::GetProperty(id, ioSize, outData);
    }
}

void ACNorloLosslessEncoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    switch (id) {
    case kPropQuality: {
        ACRequirePropertySize(size, 4);
        UInt32 value;
        std::memcpy(&value, data, 4);
        mQuality = value <= 32 ? 32 : 64;
        mQuickMode = value <= 32 ? 1 : 0;
        return;
    }
    case kPropFrameSize: {
        ACRequirePropertySize(size, 4);
        UInt32 value;
        std::memcpy(&value, data, 4);
        // A packet holds 1 to 16384 frames; a decoder refuses any other
        // frame size.
        if (value == 0 || value > kNLLSMaxPacketFrames)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mFramesPerPacket = value;
        mOutputFormat.mFramesPerPacket = value;
        return;
    }
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyPacketFrameSize:
    case kPropPaddedZeros:
    case kPropInputRates:
    case kPropOutputRates:
        ACThrow(kAudioCodecIllegalOperationError);
    default:
        ACNorloLosslessCodec::SetProperty(id, size, data);
    }
}

void ACNorloLosslessEncoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    const UInt32 bits = format.mBitsPerChannel;
    if (format.mFormatID != kLpcm || (format.mFormatFlags != kIntFlags && format.mFormatFlags != kHighFlags) ||
        !(bits == 16 || bits == 20 || bits == 24 || bits == 32) || format.mChannelsPerFrame > kNLLSMaxChannels ||
        !(format.mSampleRate >= 0))
        ACThrow(kAudioCodecUnsupportedFormatError);
    ACNorloLosslessCodec::SetCurrentInputFormat(format);
    ShareInputChannelsAndRate();
    mOutputFormat.mFormatFlags = NLLSBitDepthCode(bits);
    mInputFormat.mBytesPerFrame = mInputFormat.mBytesPerPacket = mInputFormat.mChannelsPerFrame * InputBytesPerSample();
    mInputFormat.mFramesPerPacket = 1;
    ForgetMagicCookieSize();
}

void ACNorloLosslessEncoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    const UInt32 frames = format.mFramesPerPacket;
    if (!IsNLLS(format.mFormatID) || format.mChannelsPerFrame > kNLLSMaxChannels || !(format.mSampleRate >= 0) ||
        format.mFormatFlags >= 5 ||
        !(frames == kNLLSDefaultPacketFrames || frames == 352 || frames == 0 || frames == mFramesPerPacket))
        ACThrow(kAudioCodecUnsupportedFormatError);
    ACNorloLosslessCodec::SetCurrentOutputFormat(format);
    if (mOutputFormat.mFramesPerPacket == 0 && mOutputFormat.mFormatID == kNLLSFormatID)
        mOutputFormat.mFramesPerPacket = kNLLSDefaultPacketFrames;
    TakeMissingOutputFromInput();
    mOutputFormat.mBytesPerFrame = 0;
    mOutputFormat.mBytesPerPacket = 0;
    mOutputFormat.mBitsPerChannel = 0;
    mOutputFormat.mReserved = 0;
    ForgetMagicCookieSize();
}

UInt32 ACNorloLosslessEncoder::GetInputBufferByteSize() const
{
    return FrameSize() * mOutputFormat.mChannelsPerFrame * InputBytesPerSample();
}

void ACNorloLosslessEncoder::Initialize(const AudioStreamBasicDescription* inputFormat,
                                        const AudioStreamBasicDescription* outputFormat, const void* cookie,
                                        UInt32 cookieSize)
{
    RequireUninitialized();
    InitializeFormats(inputFormat, outputFormat, cookie, cookieSize);
    const UInt32 inBits = mInputFormat.mBitsPerChannel;
    const UInt32 code = mOutputFormat.mFormatFlags;
    const bool fits = code == 0 || (code == 1 && inBits == 16) ||
                      ((code == 2 || code == 3) && (inBits == 24 || inBits == 20)) || (code == 4 && inBits == 32);
    if (!fits)
        ACThrow(kAudioCodecUnsupportedFormatError);
    const UInt32 bytesPerSample = code == 0 ? (inBits + 4) / 8 : InputBytesPerSample();
    mInputFormat.mBytesPerFrame = mInputFormat.mBytesPerPacket = bytesPerSample * mInputFormat.mChannelsPerFrame;
    if (code == 0)
        mOutputFormat.mFormatFlags = NLLSBitDepthCode(inBits);
    const UInt32 channels = mOutputFormat.mChannelsPerFrame;
    const UInt32 frames = FrameSize();
    mMaxPacketBytes = LargestPacketBytes(mOutputFormat.mFramesPerPacket, channels, bytesPerSample);
    mSampleBits = SInt16(mOutputFormat.mFormatFlags == 2 ? 20 : inBits);
    FreeBuffers();
    mInputBuffer.assign(size_t(frames) * channels * bytesPerSample, 0);
    mCore.Allocate(frames, channels, UInt32(mSampleBits));
    mCore.SetQuick(mQuickMode != 0);
    mCore.ResetState(mInputFormat.mChannelsPerFrame);
    mHeldBytes = 0;
    mFrameReady = mInputEnded = mFinalPacketDone = false;
    mTrailingFrames = 0;
    ACBaseCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
}

void ACNorloLosslessEncoder::FreeBuffers()
{
    mInputBuffer = std::vector<UInt8>();
    mCore.Free();
}

void ACNorloLosslessEncoder::Uninitialize()
{
    FreeBuffers();
    mMaxPacketBytes = 0;
    ACNorloLosslessCodec::Uninitialize();
}

void ACNorloLosslessEncoder::Reset()
{
    // A new stream starts empty: no held samples, no frame ready, and its
    // own end of input and final packet to come.
    mInputEnded = false;
    mFinalPacketDone = false;
    mFrameReady = false;
    mHeldBytes = 0;
    mTrailingFrames = 0;
    mCore.ResetState(mInputFormat.mChannelsPerFrame);
    ACNorloLosslessCodec::Reset();
}

void ACNorloLosslessEncoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                             const AudioStreamPacketDescription*)
{
    if (!mIsInitialized || (data == nullptr && ioByteSize != 0))
        ACThrow(kAudioCodecStateError);
    const UInt32 offered = ioByteSize;
    const UInt32 frameBytes = mOutputFormat.mFramesPerPacket * mInputFormat.mChannelsPerFrame * InputBytesPerSample();
    const UInt32 missing = frameBytes > mHeldBytes ? frameBytes - mHeldBytes : 0;
    ioByteSize = 0;
    ioPackets = 0;
    if (missing == 0) {
        mFrameReady = true;
        return;
    }
    if (mFrameReady)
        ACThrow(kAudioCodecStateError);
    const UInt32 room = GetInputBufferByteSize() - std::min(GetInputBufferByteSize(), mHeldBytes);
    UInt32 consumed = 0;
    if (offered >= missing && missing <= room) {
        consumed = missing;
        mFrameReady = true;
    } else if (offered == 0) {
        mInputEnded = true;
    } else if (offered > room) {
        ACThrow(kAudioCodecStateError);
    } else {
        consumed = offered;
    }
    if (consumed != 0)
        std::memcpy(mInputBuffer.data() + mHeldBytes, data, consumed);
    mHeldBytes += consumed;
    ioByteSize = consumed;
    const UInt32 bytesPerFrame = mInputFormat.mBytesPerFrame;
    ioPackets = bytesPerFrame != 0 ? consumed / bytesPerFrame : 0;
}

UInt32 ACNorloLosslessEncoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                                    AudioStreamPacketDescription* descriptions)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    const UInt32 bytesPerFrame = mInputFormat.mBytesPerFrame;
    const UInt32 frameSize = FrameSize();
    UInt32 needed = mOutputFormat.mFramesPerPacket * bytesPerFrame;
    const UInt32 available = needed != 0 ? std::min<UInt32>(mHeldBytes / needed, 1) : 0;
    UInt32 status = kAudioCodecProduceOutputPacketSuccess;
    if (ioPackets > available) {
        ioPackets = available;
        status = kAudioCodecProduceOutputPacketNeedsMoreInputData;
    }
    UInt32 frames = frameSize;
    if (mInputEnded && !mFrameReady && !mFinalPacketDone) {
        mFrameReady = true;
        frames = bytesPerFrame != 0 ? mHeldBytes / bytesPerFrame : 0;
        if (frames > frameSize) {
            status = kAudioCodecProduceOutputPacketSuccessHasMore;
            frames = frameSize;
        } else {
            status = kAudioCodecProduceOutputPacketAtEOF;
            needed = mHeldBytes;
        }
        ioPackets = 1;
    } else if (ioPackets == 0 || !mFrameReady) {
        ioByteSize = 0;
        ioPackets = 0;
        if (descriptions != nullptr)
            std::memset(descriptions, 0, sizeof(*descriptions));
        return kAudioCodecProduceOutputPacketNeedsMoreInputData;
    }
    const OSStatus encoded = mCore.EncodeFrame(mInputBuffer.data(), frames, mInputFormat.mChannelsPerFrame);
    if (encoded != 0) {
        ioByteSize = 0;
        ioPackets = 0;
        return kAudioCodecProduceOutputPacketFailure;
    }
    mTrailingFrames = frameSize - frames;
    const UInt32 packetBytes = mCore.PacketBytes();
    mTotalPacketBytes += packetBytes;
    mLargestPacketBytes = std::max(mLargestPacketBytes, packetBytes);
    ++mPacketCount;
    if (packetBytes > ioByteSize || outData == nullptr)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    std::memcpy(outData, mCore.Packet(), packetBytes);
    ioByteSize = packetBytes;
    if (descriptions != nullptr) {
        descriptions->mStartOffset = 0;
        descriptions->mVariableFramesInPacket = bytesPerFrame != 0 ? needed / bytesPerFrame : 0;
        descriptions->mDataByteSize = packetBytes;
    }
    // The frame leaves the buffer; what follows it moves to the front.
    const UInt32 taken = std::min(needed, mHeldBytes);
    if (taken < mHeldBytes)
        std::memmove(mInputBuffer.data(), mInputBuffer.data() + taken, mHeldBytes - taken);
    mHeldBytes -= taken;
    mFrameReady = false;
    if (mInputEnded && status == kAudioCodecProduceOutputPacketAtEOF)
        mFinalPacketDone = true;
    if (status == kAudioCodecProduceOutputPacketSuccess && mHeldBytes >= needed && needed != 0 &&
        GetComponentSubType() != kNLLSVariantFormatID)
        status = kAudioCodecProduceOutputPacketSuccessHasMore;
    return status;
}

AudioComponentPlugInInterface* ACNorloLosslessDecoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACNorloLosslessDecoder>(desc);
}

AudioComponentPlugInInterface* ACNorloLosslessEncoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACNorloLosslessEncoder>(desc);
}

OSStatus ACNorloLosslessDecoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACNorloLosslessDecoder>(params, storage);
}

OSStatus ACNorloLosslessEncoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACNorloLosslessEncoder>(params, storage);
}
