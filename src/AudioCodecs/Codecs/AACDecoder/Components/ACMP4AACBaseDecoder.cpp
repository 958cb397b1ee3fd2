#include "AudioCodecs/Codecs/AACDecoder/Components/ACMP4AACBaseDecoder.h"
#include "Utility/OvSaturate.h"

#include "AudioCodecs/Codecs/ADPCM/ADPCMProperties.h"
#include "AudioCodecs/Codecs/Base/ACMP4CodecHelpers.h"
#include "OvServices/AudioFormat/ESDescriptorWriter.h"
#include "Utility/OvStreamDescription.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using ADPCMProperties::PutLocalizedString;
using ADPCMProperties::PutUInt32;

namespace {

constexpr UInt32 kFormatBytes = sizeof(AudioStreamBasicDescription);
constexpr UInt32 kFloatFlags = 9;  // float, packed
constexpr UInt32 kInt16Flags = 12; // signed integer, packed
constexpr UInt32 kSignedIntegerFlag = 4;
constexpr UInt32 kNonInterleavedFlag = 0x20;
constexpr float kFloatScale = 1.0f / 32768.0f;

bool IsPowerOfTwo(UInt32 v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

UInt32 BytesPerFrame(const AudioStreamBasicDescription& d)
{
    const UInt32 sampleBytes = d.mBitsPerChannel / 8;
    return (d.mFormatFlags & kNonInterleavedFlag) != 0 ? sampleBytes : sampleBytes * d.mChannelsPerFrame;
}

// Sets the channel count of a PCM description and the sizes that follow.
void SetPCMChannels(AudioStreamBasicDescription& d, UInt32 channels)
{
    d.mChannelsPerFrame = channels;
    d.mBytesPerFrame = BytesPerFrame(d);
    d.mBytesPerPacket = d.mFramesPerPacket * d.mBytesPerFrame;
}

AudioStreamBasicDescription PCMTemplate(UInt32 flags, UInt32 bits)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = flags;
    d.mFramesPerPacket = 1;
    d.mBitsPerChannel = bits;
    return d;
}

template <typename T>
T ReadRecord(UInt32 size, const void* data)
{
    ACRequirePropertySize(size, sizeof(T));
    if (data == nullptr)
        ACThrow(kTvxParamErr);
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

} // namespace

void AACFormatListBuilder::Append(const AudioStreamBasicDescription& format, UInt32 tag)
{
    if (mCount >= mCapacity)
        return;
    AudioFormatListItem& item = mItems[mCount++];
    item.mASBD = format;
    item.mChannelLayoutTag = tag;
    item.mReserved = 0;
}

ACMP4AACBaseDecoder::ACMP4AACBaseDecoder(AudioComponentInstance instance, const UInt32* layoutTags, UInt32 tagCount,
                                         const std::vector<AudioStreamBasicDescription>& inputTemplates,
                                         const AudioStreamBasicDescription& startingInput)
    : ACBaseCodec(instance), mLayoutTags(layoutTags, layoutTags + tagCount)
{
    BuildFormatLists(inputTemplates);
    mInputFormat = startingInput;
    mOutputFormat = PCMTemplate(kFloatFlags, 32);
    mOutputFormat.mSampleRate = 44100;
    SetPCMChannels(mOutputFormat, 2);
}

ACMP4AACBaseDecoder::~ACMP4AACBaseDecoder()
{
    ClearPacket();
    ACBaseCodec::Uninitialize();
}

void ACMP4AACBaseDecoder::BuildFormatLists(const std::vector<AudioStreamBasicDescription>& inputTemplates)
{
    for (UInt32 tag : mLayoutTags)
        mChannelCounts.push_back(tag & 0xFFFF);
    std::sort(mChannelCounts.begin(), mChannelCounts.end());
    mChannelCounts.erase(std::unique(mChannelCounts.begin(), mChannelCounts.end()), mChannelCounts.end());

    // Listed in this order, not sorted: the format-list items follow it.
    const UInt32 subtype = GetComponentSubType();
    const AudioStreamBasicDescription outputTemplates[] = {PCMTemplate(kFloatFlags, 32), PCMTemplate(kInt16Flags, 16)};
    for (UInt32 channels : mChannelCounts) {
        for (AudioStreamBasicDescription input : inputTemplates) {
            if (subtype != 0 && subtype != input.mFormatID)
                continue;
            input.mChannelsPerFrame = channels;
            mInputFormats.push_back(input);
        }
        for (AudioStreamBasicDescription output : outputTemplates) {
            SetPCMChannels(output, channels);
            mOutputFormats.push_back(output);
        }
    }
}

bool ACMP4AACBaseDecoder::HasLayoutTag(UInt32 tag) const
{
    return std::find(mLayoutTags.begin(), mLayoutTags.end(), tag) != mLayoutTags.end();
}

UInt32 ACMP4AACBaseDecoder::OutputBytesPerFrame() const
{
    return BytesPerFrame(mOutputFormat);
}

void ACMP4AACBaseDecoder::ClearPacket()
{
    mPacketBytes = 0;
    mHasPacket = false;
}

// ---- formats ----

void ACMP4AACBaseDecoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    AudioStreamBasicDescription d = format;
    if (d.mFramesPerPacket == 0 && !mInputFormats.empty())
        d.mFramesPerPacket = mInputFormats.front().mFramesPerPacket;
    if (!IsFormatInList(mInputFormats, d))
        ACThrow(kAudioCodecUnsupportedFormatError);
    mInputFormat = d;
}

void ACMP4AACBaseDecoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    if (!IsFormatInList(mOutputFormats, format))
        ACThrow(kAudioCodecUnsupportedFormatError);
    mOutputFormat = format;
    mOutputFormat.mReserved = 0;
}

UInt32 ACMP4AACBaseDecoder::GetDefaultLeadingFrames() const
{
    const UInt32 frames = mInputFormat.mFramesPerPacket;
    return frames / 16 + 2 * frames;
}

// ---- cookie ----

void ACMP4AACBaseDecoder::ParseDescriptor(const UInt8* descriptor, UInt32 size, AACCodecConfig& record,
                                          UInt32* consumedBytes)
{
    ReleaseDecoderConfig(record.config);
    BitStreamReader reader(descriptor, size);
    OSStatus status;
    try {
        status = ParseESDescriptor(reader, record, nullptr);
    } catch (const MP4ValueError&) {
        status = kMP4DescriptorError;
    }
    if (status != 0) {
        ReleaseDecoderConfig(record.config);
        record.Clear();
        ACThrow(kAudioCodecUnsupportedFormatError);
    }
    if (consumedBytes != nullptr)
        *consumedBytes = std::min((reader.Position() + 7) / 8, size);
}

UInt32 ACMP4AACBaseDecoder::GetLayoutTagForConfig(const AACDecoderConfig& config)
{
    UInt32 tag = 0;
    if (ChannelConfigToLayoutTag(config, tag) != 0)
        ACThrow(kAudioCodecUnsupportedFormatError);
    return tag;
}

void ACMP4AACBaseDecoder::SetMagicCookie(const void* data, UInt32 size)
{
    RequireUninitialized();
    if (data == nullptr && size != 0)
        ACThrow(kTvxParamErr);
    UInt32 descriptorSize = std::min(size, kAACMaxCookieBytes);
    const UInt8* descriptor = FindESDescriptorInCookie(data, descriptorSize);
    UInt32 consumed = 0;
    ParseDescriptor(descriptor, descriptorSize, mCodecConfig.d, &consumed);
    const AACDecoderConfig& config = mCodecConfig.d.config;

    const UInt32 tag = GetLayoutTagForConfig(config);
    const UInt32 tagChannels = tag & 0xFFFF;
    mInputLayout.mChannelLayoutTag = tag;
    if (tagChannels == mOutputFormat.mChannelsPerFrame && HasLayoutTag(tag))
        mOutputLayout.mChannelLayoutTag = tag;

    const UInt32 rate = config.samplingFrequency.Get();
    AudioStreamBasicDescription output = mOutputFormat;
    output.mSampleRate = rate;
    SetPCMChannels(output, mInputFormat.mChannelsPerFrame <= mOutputFormat.mChannelsPerFrame
                               ? tagChannels
                               : mOutputFormat.mChannelsPerFrame);

    mInputFormat.mSampleRate = rate;
    mInputFormat.mChannelsPerFrame = tagChannels;
    UInt32 frames = AudioSpecificConfigFramesPerPacket(config);
    if (AACSBRSignalled(config) && config.extensionSamplingFrequency.Get() > rate &&
        GetComponentSubType() == TVX_FOURCC('a', 'a', 'c', ' '))
        frames /= 2;
    mInputFormat.mFramesPerPacket = frames;
    SetCurrentOutputFormat(output);

    std::memcpy(mCookieBytes, descriptor, consumed);
    mCookieSize = consumed;
    mCookieParsed = true;
}

UInt32 ACMP4AACBaseDecoder::GetMagicCookieByteSize() const
{
    if (!mCookieParsed)
        return kAACMaxCookieBytes;
    // The stored descriptor may be larger than a freshly written one.
    ESDescriptorWriter layout;
    InitESDescriptorLayout(layout);
    return std::max(GetESDescriptorSize(layout, mCodecConfig.d.config), mCookieSize);
}

void ACMP4AACBaseDecoder::GetMagicCookie(void* outData, UInt32& ioSize) const
{
    if (!mCookieParsed) {
        ioSize = 0;
        return;
    }
    const UInt32 copied = std::min(ioSize, mCookieSize);
    if (copied > 0)
        std::memcpy(outData, mCookieBytes, copied);
    ioSize = copied;
}

void ACMP4AACBaseDecoder::SetDefaultCodecConfig()
{
    AACCodecConfig& record = mCodecConfig.d;
    ReleaseDecoderConfig(record.config);
    record.Clear();
    record.size = 128;
    AACDecoderConfig& c = record.config;
    c.objectTypeIndication = 64;
    c.streamType = 5;
    c.bufferSize = 6144;
    c.frameLengthFlag = IsPowerOfTwo(mInputFormat.mFramesPerPacket) ? 0 : 1;
    try {
        c.samplingFrequency = MP4SampleRate(SaturatingRound<UInt32>(mInputFormat.mSampleRate), false);
    } catch (const MP4ValueError&) {
        ACThrow(kAudioCodecUnsupportedFormatError);
    }
    c.channelConfiguration = LayoutTagToChannelConfig(mInputLayout.mChannelLayoutTag);
    if (c.channelConfiguration == 0)
        ProgramConfigFromLayoutTag(c.pce, mInputLayout.mChannelLayoutTag);
    c.pce.objectType = 1;
    c.pce.samplingFrequency = c.samplingFrequency;
}

// ---- format lists ----

void ACMP4AACBaseDecoder::AppendBaseFormatListItems(const AACDecoderConfig& config, UInt32 tag,
                                                    AACFormatListBuilder& items)
{
    const UInt32 rate = config.samplingFrequency.Get();
    for (const AudioStreamBasicDescription& entry : mInputFormats) {
        if (!IsPowerOfTwo(entry.mFramesPerPacket) != (config.frameLengthFlag != 0))
            continue;
        if (entry.mChannelsPerFrame != (tag & 0xFFFF))
            continue;
        if (entry.mSampleRate != 0 && entry.mSampleRate != rate)
            continue;
        AudioStreamBasicDescription item = entry;
        item.mSampleRate = rate;
        items.Append(item, tag);
    }
}

void ACMP4AACBaseDecoder::AppendFormatListItems(const AACDecoderConfig& config, UInt32 tag,
                                                AACFormatListBuilder& items)
{
    AppendBaseFormatListItems(config, tag, items);
}

void ACMP4AACBaseDecoder::GetFormatInfo(UInt32& ioSize, void* ioData)
{
    ACRequirePropertySize(ioSize, sizeof(ACFormatInfo));
    ACFormatInfo info;
    std::memcpy(&info, ioData, sizeof(info));
    if (info.mCookie != nullptr && info.mCookieSize != 0) {
        UInt32 size = info.mCookieSize;
        const UInt8* descriptor = FindESDescriptorInCookie(info.mCookie, size);
        ScopedESDescriptor record;
        ParseDescriptor(descriptor, size, record.d, nullptr);
        if (AACConfigToStreamDescription(record.d.config, info.mFormat) != 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
    } else {
        const AudioStreamBasicDescription asked = info.mFormat;
        auto match = std::find_if(mInputFormats.begin(), mInputFormats.end(), [&](const auto& entry) {
            return OvStreamDescription::IsEquivalent(entry, asked);
        });
        if (match == mInputFormats.end())
            ACThrow(kAudioCodecUnsupportedFormatError);
        OvStreamDescription filled(asked);
        filled.FillUnspecifiedFields(*match);
        if (filled.mSampleRate == 0)
            filled.mSampleRate = asked.mSampleRate;
        if (filled.mChannelsPerFrame == 0)
            filled.mChannelsPerFrame = asked.mChannelsPerFrame;
        info.mFormat = filled;
    }
    std::memcpy(ioData, &info, sizeof(info));
}

void ACMP4AACBaseDecoder::GetFormatList(UInt32& ioSize, void* ioData)
{
    if (ioSize < kAACFormatListRoom)
        ACThrow(kAudioCodecBadPropertySizeError);
    AACFormatListRequest request;
    std::memcpy(&request, ioData, sizeof(request));
    if (request.mCookieSize == 0) {
        ioSize = 0;
        return;
    }
    if (request.mCookie == nullptr)
        ACThrow(kTvxParamErr);
    UInt32 size = request.mCookieSize;
    const UInt8* descriptor = FindESDescriptorInCookie(request.mCookie, size);
    ScopedESDescriptor record;
    ParseDescriptor(descriptor, size, record.d, nullptr);
    const UInt32 tag = GetLayoutTagForConfig(record.d.config);

    AudioFormatListItem items[kAACFormatListItems];
    std::memset(static_cast<void*>(items), 0, sizeof(items));
    AACFormatListBuilder builder{items, 0, kAACFormatListItems};
    AppendFormatListItems(record.d.config, tag, builder);
    if (builder.mCount == 0)
        ACThrow(kAudioCodecUnsupportedFormatError);
    std::memset(ioData, 0, kAACFormatListRoom);
    std::memcpy(ioData, items, builder.mCount * sizeof(AudioFormatListItem));
    ioSize = builder.mCount * sizeof(AudioFormatListItem);
}

void ACMP4AACBaseDecoder::GetOutputFormatsForInput(UInt32& ioSize, void* ioData)
{
    if (ioSize < kFormatBytes * GetNumberOfOutputFormats())
        ACThrow(kAudioCodecBadPropertySizeError);
    AudioStreamBasicDescription asked;
    std::memcpy(&asked, ioData, kFormatBytes);
    AudioStreamBasicDescription check = asked;
    check.mFormatFlags = 0;
    if (!IsFormatInList(mInputFormats, check))
        ACThrow(kAudioCodecUnsupportedFormatError);
    std::vector<AudioStreamBasicDescription> answer;
    for (AudioStreamBasicDescription entry : mOutputFormats) {
        const UInt32 channels = entry.mChannelsPerFrame;
        if (asked.mChannelsPerFrame == 0 || channels == asked.mChannelsPerFrame ||
            (asked.mChannelsPerFrame > 2 && channels == 2)) {
            entry.mSampleRate = asked.mSampleRate;
            answer.push_back(entry);
        }
    }
    if (answer.empty())
        ACThrow(kAudioCodecUnsupportedFormatError);
    std::memcpy(ioData, answer.data(), answer.size() * kFormatBytes);
    ioSize = UInt32(answer.size() * kFormatBytes);
}

// ---- properties ----

void ACMP4AACBaseDecoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    outWritable = false;
    switch (id) {
    case kACPropertyFormatInfo:
        outSize = sizeof(ACFormatInfo);
        return;
    case kAACPropertyFormatList:
        outSize = kAACFormatListRoom;
        return;
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
        outSize = UInt32(4 * mLayoutTags.size());
        return;
    case kAACPropertyBitRate:
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyRequiresPacketDescription:
    case kAudioCodecPropertyPrimeMethod:
    case kACPropertyVariablePackets:
        outSize = 4;
        return;
    case kACPropertyInputRate:
        outSize = 8;
        outWritable = true;
        return;
    case kAudioCodecPropertyAvailableChannelCounts:
        outSize = UInt32(4 * mChannelCounts.size());
        return;
    case kACPropertyOutputRate:
    case kAudioCodecPropertyFormatName:
    case kAudioCodecPropertyCodecName:
        outSize = 8;
        return;
    case kACPropertyInputLayout:
    case kACPropertyOutputLayout:
        outSize = sizeof(AACChannelLayout);
        outWritable = true;
        return;
    case kAudioCodecPropertyOutputFormatsForInputFormat:
        outSize = kFormatBytes * GetNumberOfOutputFormats();
        return;
    case kAudioCodecPropertyPacketFrameSize:
        outSize = 4;
        outWritable = true;
        return;
    case kAudioCodecPropertyPrimeInfo:
        outSize = sizeof(AudioCodecPrimeInfo);
        outWritable = true;
        return;
    default:
        ACBaseCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACMP4AACBaseDecoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    if (outData == nullptr)
        ACThrow(kTvxParamErr);
    switch (id) {
    case kACPropertyFormatInfo:
        GetFormatInfo(ioSize, outData);
        return;
    case kAACPropertyFormatList:
        GetFormatList(ioSize, outData);
        return;
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
        CopyUInt32ArrayProperty(ioSize, outData, mLayoutTags.data(), UInt32(mLayoutTags.size()));
        return;
    case kAACPropertyBitRate:
        PutUInt32(ioSize, outData, mCodecConfig.d.config.avgBitRate);
        return;
    case kACPropertyInputRate:
    case kACPropertyOutputRate: {
        ACRequirePropertySize(ioSize, sizeof(Float64));
        const Float64 rate = id == kACPropertyInputRate ? mInputFormat.mSampleRate : mOutputFormat.mSampleRate;
        std::memcpy(outData, &rate, sizeof(rate));
        return;
    }
    case kAudioCodecPropertyAvailableChannelCounts:
        CopyUInt32ArrayProperty(ioSize, outData, mChannelCounts.data(), UInt32(mChannelCounts.size()));
        return;
    case kACPropertyInputLayout:
    case kACPropertyOutputLayout:
        ACRequirePropertySize(ioSize, sizeof(AACChannelLayout));
        std::memcpy(outData, id == kACPropertyInputLayout ? &mInputLayout : &mOutputLayout, sizeof(AACChannelLayout));
        return;
    case kAudioCodecPropertyFormatName:
        PutLocalizedString(ioSize, outData, GetFormatNameKey());
        return;
    case kAudioCodecPropertyCodecName:
        PutLocalizedString(ioSize, outData, GetCodecNameKey());
        return;
    case kAudioCodecPropertyOutputFormatsForInputFormat:
        GetOutputFormatsForInput(ioSize, outData);
        return;
    case kAudioCodecPropertyMaximumPacketByteSize:
        PutUInt32(ioSize, outData, GetInputBufferByteSize());
        return;
    case kAudioCodecPropertyRequiresPacketDescription:
    case kACPropertyVariablePackets:
        PutUInt32(ioSize, outData, 1);
        return;
    case kAudioCodecPropertyPacketFrameSize:
        PutUInt32(ioSize, outData, mInputFormat.mFramesPerPacket);
        return;
    case kAudioCodecPropertyPrimeInfo: {
        ACRequirePropertySize(ioSize, sizeof(AudioCodecPrimeInfo));
        if (mLeadingFrames == 0xFFFFFFFFu) {
            mLeadingFrames = GetDefaultLeadingFrames();
            mTrailingFrames = 0;
        }
        const AudioCodecPrimeInfo info = {mLeadingFrames, mTrailingFrames};
        std::memcpy(outData, &info, sizeof(info));
        return;
    }
    case kAudioCodecPropertyPrimeMethod:
        PutUInt32(ioSize, outData, 0);
        return;
    default:
        ACBaseCodec::GetProperty(id, ioSize, outData);
    }
}

void ACMP4AACBaseDecoder::SetLayoutProperty(AACChannelLayout& layout, UInt32 size, const void* data, bool input)
{
    if (size < 12)
        ACThrow(kAudioCodecBadPropertySizeError);
    if (data == nullptr)
        ACThrow(kTvxParamErr);
    AACChannelLayout given{};
    std::memcpy(&given, data, std::min<UInt32>(size, sizeof(given)));
    if (!HasLayoutTag(given.mChannelLayoutTag))
        ACThrow(kAudioCodecUnsupportedFormatError);
    layout = given;
    const UInt32 channels = given.mChannelLayoutTag & 0xFFFF;
    if (input)
        mInputFormat.mChannelsPerFrame = channels;
    else
        SetPCMChannels(mOutputFormat, channels);
}

void ACMP4AACBaseDecoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    switch (id) {
    case kACPropertyInputRate: {
        const Float64 rate = ReadRecord<Float64>(size, data);
        mInputFormat.mSampleRate = rate;
        mOutputFormat.mSampleRate = rate;
        return;
    }
    case kACPropertyInputLayout:
        SetLayoutProperty(mInputLayout, size, data, true);
        return;
    case kACPropertyOutputLayout:
        SetLayoutProperty(mOutputLayout, size, data, false);
        return;
    case kAudioCodecPropertyPacketFrameSize: {
        const UInt32 frames = ReadRecord<UInt32>(size, data);
        if (std::none_of(mInputFormats.begin(), mInputFormats.end(),
                         [&](const auto& entry) { return entry.mFramesPerPacket == frames; }))
            ACThrow(kAudioCodecUnsupportedFormatError);
        mInputFormat.mFramesPerPacket = frames;
        return;
    }
    case kAudioCodecPropertyPrimeInfo: {
        const AudioCodecPrimeInfo info = ReadRecord<AudioCodecPrimeInfo>(size, data);
        mLeadingFrames = info.leadingFrames;
        mTrailingFrames = info.trailingFrames;
        return;
    }
    case kACPropertyFormatInfo:
    case kAACPropertyFormatList:
    case kACPropertyInputLayoutTags:
    case kACPropertyOutputLayoutTags:
    case kAACPropertyBitRate:
    case kAudioCodecPropertyAvailableChannelCounts:
    case kACPropertyOutputRate:
    case kAudioCodecPropertyFormatName:
    case kAudioCodecPropertyCodecName:
    case kAudioCodecPropertyOutputFormatsForInputFormat:
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyRequiresPacketDescription:
    case kAudioCodecPropertyPrimeMethod:
    case kACPropertyVariablePackets:
        ACThrow(kAudioCodecIllegalOperationError);
    default:
        ACBaseCodec::SetProperty(id, size, data);
    }
}

// ---- life cycle ----

void ACMP4AACBaseDecoder::Initialize(const AudioStreamBasicDescription* inputFormat,
                                     const AudioStreamBasicDescription* outputFormat, const void* cookie,
                                     UInt32 cookieSize)
{
    RequireUninitialized();
    if (cookie != nullptr && cookieSize != 0) {
        SetMagicCookie(cookie, cookieSize);
    } else {
        if (inputFormat != nullptr)
            SetCurrentInputFormat(*inputFormat);
        if (outputFormat != nullptr) {
            SetCurrentOutputFormat(*outputFormat);
        } else {
            AudioStreamBasicDescription output = mOutputFormat;
            output.mSampleRate = mInputFormat.mSampleRate;
            const UInt32 in = mInputFormat.mChannelsPerFrame;
            SetPCMChannels(output, in <= 2 || in <= mOutputFormat.mChannelsPerFrame ? in : mOutputFormat.mChannelsPerFrame);
            SetCurrentOutputFormat(output);
        }
        const UInt32 in = mInputFormat.mChannelsPerFrame;
        const UInt32 out = mOutputFormat.mChannelsPerFrame;
        if (mInputFormat.mSampleRate != mOutputFormat.mSampleRate)
            ACThrow(kAudioCodecUnsupportedFormatError);
        if (in <= 2 ? out != in : (out != 2 && out != in))
            ACThrow(kAudioCodecUnsupportedFormatError);
        if (!mCookieParsed) {
            if (mCookieSize != 0)
                ACThrow(kAudioCodecUnsupportedFormatError);
            const UInt32* tags = mLayoutTags.data();
            const UInt32 count = UInt32(mLayoutTags.size());
            for (auto [layout, channels] : {std::pair<AACChannelLayout*, UInt32>{&mInputLayout, in},
                                            std::pair<AACChannelLayout*, UInt32>{&mOutputLayout, out}}) {
                if ((layout->mChannelLayoutTag & 0xFFFF) == channels)
                    continue;
                const UInt32 tag = FindLayoutTagForChannelCount(tags, count, channels);
                if (tag == 0)
                    ACThrow(kAudioCodecUnsupportedFormatError);
                layout->mChannelLayoutTag = tag;
            }
            SetDefaultCodecConfig();
        }
    }
    if (mLeadingFrames == 0xFFFFFFFFu) {
        mLeadingFrames = GetDefaultLeadingFrames();
        mTrailingFrames = 0;
    }
    mFramesToDiscard = GetDecoderDelayFrames() + mLeadingFrames;

    AdjustConfigForCore();
    if (mDecoderCore == nullptr || mDecoderCore->Configure(mCodecConfig.d.config) != 0)
        ACThrow(kAudioCodecUnsupportedFormatError);

    mInputBuffer.assign(GetInputBufferByteSize(), 0);
    ClearPacket();
    mSilenceDone = false;
    // An output smaller than what one packet decodes to would be written
    // past its end: the room asked for covers both.
    mRoomFramesPerPacket = std::max(mInputFormat.mFramesPerPacket, GetCoreFramesPerPacket());

    std::memset(static_cast<void*>(&mOutputBlock), 0, sizeof(mOutputBlock));
    mOutputBlock.formatFlags = mOutputFormat.mFormatFlags;
    mOutputBlock.gain = (mOutputFormat.mFormatFlags & kSignedIntegerFlag) != 0 ? 1.0f : kFloatScale;
    mOutputBlock.downmixToStereo = mOutputFormat.mChannelsPerFrame < mInputFormat.mChannelsPerFrame ? 1 : 0;
    ACBaseCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
}

void ACMP4AACBaseDecoder::Uninitialize()
{
    ClearPacket();
    mSilenceDone = false;
    ACBaseCodec::Uninitialize();
}

void ACMP4AACBaseDecoder::Reset()
{
    if (!mIsInitialized)
        return;
    mFramesToDiscard = GetDecoderDelayFrames() + mLeadingFrames;
    mDecoderCore->Reset();
    ClearPacket();
    mSilenceDone = false;
}

// ---- data ----

UInt32 ACMP4AACBaseDecoder::TakeInputPacket(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                            const AudioStreamPacketDescription* descriptions)
{
    UInt32 looked = 0;
    for (; looked < ioPackets; ++looked) {
        const AudioStreamPacketDescription& d = descriptions[looked];
        if (d.mDataByteSize == 0)
            continue;
        const uint64_t end = uint64_t(d.mStartOffset < 0 ? UINT64_MAX : uint64_t(d.mStartOffset)) + d.mDataByteSize;
        if (d.mStartOffset < 0 || end > ioByteSize)
            ACThrow(kAudioCodecNotEnoughBufferSpaceError);
        // The buffer's size (6144 bits a channel and some) is the most an
        // encoder may write; streams hold larger packets, which decode
        // whole when their bytes are all there.
        if (d.mDataByteSize > mInputBuffer.size())
            mInputBuffer.resize(d.mDataByteSize);
        std::memcpy(mInputBuffer.data(), static_cast<const UInt8*>(data) + d.mStartOffset, d.mDataByteSize);
        ioPackets = looked + 1;
        ioByteSize = UInt32(end);
        return d.mDataByteSize;
    }
    ioPackets = looked;
    ioByteSize = 0;
    return 0;
}

void ACMP4AACBaseDecoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                          const AudioStreamPacketDescription* descriptions)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    if (data == nullptr)
        ACThrow(kTvxParamErr);
    if (mPacketBytes != 0) {
        ioByteSize = 0;
        ioPackets = 0;
        return;
    }
    if (ioPackets == 0) {
        mHasPacket = false;
        ioByteSize = 0;
        return;
    }
    if (descriptions == nullptr)
        ACThrow(kTvxParamErr);
    mPacketBytes = TakeInputPacket(data, ioByteSize, ioPackets, descriptions);
    mHasPacket = true;
}

UInt32 ACMP4AACBaseDecoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                                 AudioStreamPacketDescription* descriptions)
{
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = mOutputFormat.mChannelsPerFrame;
    list.mBuffers[0].mDataByteSize = ioByteSize;
    list.mBuffers[0].mData = outData;
    const UInt32 status = ProduceOutputBufferList(&list, ioPackets, descriptions);
    ioByteSize = list.mBuffers[0].mDataByteSize;
    return status;
}

UInt32 ACMP4AACBaseDecoder::ProduceOutputBufferList(AudioBufferList* list, UInt32& ioPackets,
                                                    AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    // The output block has room for twelve buffers: a longer list is refused
    // before anything is written.
    if (list == nullptr || list->mNumberBuffers == 0 || list->mNumberBuffers > kAACMaxOutputBuffers)
        ACThrow(kTvxParamErr);
    const UInt32 buffers = list->mNumberBuffers;
    const UInt32 bytesPerFrame = OutputBytesPerFrame();
    const uint64_t packetBytes = uint64_t(mRoomFramesPerPacket) * bytesPerFrame;
    bool room = true;
    uint64_t capacity = UINT64_MAX;
    for (UInt32 i = 0; i < buffers; ++i) {
        AudioBuffer& b = list->mBuffers[i];
        mOutputBlock.buffers[i] = b.mData;
        if (b.mData == nullptr || b.mDataByteSize < packetBytes)
            room = false;
        capacity = std::min<uint64_t>(capacity, b.mDataByteSize);
    }
    // The decoder refuses a frame larger than the caller's buffers.
    mOutputBlock.capacityBytes = std::max<uint64_t>(capacity, 1);
    for (UInt32 i = buffers; i < kAACMaxOutputBuffers; ++i)
        mOutputBlock.buffers[i] = nullptr;

    UInt32 bytes = 0;
    UInt32 status;
    if (!mHasPacket || !room || ioPackets == 0) {
        ioPackets = 0;
        status = kAudioCodecProduceOutputPacketNeedsMoreInputData;
        if (!mSilenceDone) {
            mSilenceDone = true;
            const UInt32 delay = GetDecoderDelayFrames();
            if (delay != 0) {
                // As many whole frames of silence as every buffer holds.
                UInt32 frames = delay;
                for (UInt32 i = 0; i < buffers; ++i)
                    frames = std::min(frames, list->mBuffers[i].mData != nullptr
                                                  ? list->mBuffers[i].mDataByteSize / bytesPerFrame
                                                  : 0);
                bytes = frames * bytesPerFrame;
                for (UInt32 i = 0; i < buffers && bytes != 0; ++i)
                    std::memset(list->mBuffers[i].mData, 0, bytes);
                ioPackets = 1;
                status = kAudioCodecProduceOutputPacketSuccess;
            }
        }
    } else if (mDecoderCore->DecodeAccessUnit(mInputBuffer.data(), mPacketBytes, mOutputBlock) != 0) {
        // The decoder starts again at the next packet, whose output then
        // stands where the refused packet's would have: the leading frames
        // still owed (a refused first packet) are discarded from it, later
        // ones are not discarded again.
        const UInt32 owed = mFramesToDiscard;
        Reset();
        mFramesToDiscard = owed;
        ioPackets = 0;
        status = kAudioCodecProduceOutputPacketFailure;
    } else {
        const UInt32 produced = std::min(mOutputBlock.frames, mRoomFramesPerPacket);
        ClearPacket();
        if (mFramesToDiscard == 0) {
            bytes = produced * bytesPerFrame;
            ioPackets = 1;
            status = kAudioCodecProduceOutputPacketSuccess;
        } else {
            mFramesToDiscard += GetAddedDelayFrames();
            if (mFramesToDiscard < produced) {
                bytes = (produced - mFramesToDiscard) * bytesPerFrame;
                const UInt32 skipped = mFramesToDiscard * bytesPerFrame;
                for (UInt32 i = 0; i < buffers; ++i) {
                    UInt8* data = static_cast<UInt8*>(list->mBuffers[i].mData);
                    std::memmove(data, data + skipped, bytes);
                }
                mFramesToDiscard = 0;
                ioPackets = 1;
                status = kAudioCodecProduceOutputPacketSuccess;
            } else {
                mFramesToDiscard -= produced;
                ioPackets = 0;
                status = kAudioCodecProduceOutputPacketNeedsMoreInputData;
            }
        }
    }
    for (UInt32 i = 0; i < buffers; ++i)
        list->mBuffers[i].mDataByteSize = bytes;
    return status;
}
