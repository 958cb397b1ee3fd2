#include "AudioCodecs/Codecs/AACDecoder/Components/ACMP4AACDecoders.h"
#include "Utility/OvSaturate.h"

#include "AudioCodecs/Codecs/AACDecoder/Components/AACHECoreLink.h"
#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACLCDecoder.h"
#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"
#include "OvServices/AudioFormat/ESDescriptorWriter.h"

#include <cstring>

namespace {

constexpr UInt32 kLCFormat = TVX_FOURCC('a', 'a', 'c', ' ');
constexpr UInt32 kHEFormat = TVX_FOURCC('a', 'a', 'c', 'h');
constexpr UInt32 kHEV2Format = TVX_FOURCC('a', 'a', 'c', 'p');
constexpr UInt32 kSBRObjectType = 5;
constexpr UInt32 kPCEElementType = 5;

const UInt32 kLCLayoutTags[] = {0x00640001, 0x00650002, 0x00720003, 0x006C0004, 0x00740004,
                                0x00780005, 0x007C0006, 0x008D0006, 0x008E0007, 0x008F0007,
                                0x007F0008, 0x00B70008, 0x00B80008, 0x00900008};
const UInt32 kHELayoutTags[] = {0x00640001, 0x00650002, 0x006C0004, 0x007C0006,
                                0x008E0007, 0x007F0008, 0x00B70008, 0x00B80008};
const UInt32 kHEV2LayoutTags[] = {kAACMonoTag, kAACStereoTag};

AudioStreamBasicDescription InputEntry(Float64 rate, UInt32 format, UInt32 frames, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = format;
    d.mFramesPerPacket = frames;
    d.mChannelsPerFrame = channels;
    return d;
}

// The SBR rate over the core rate, 1 when the core rate is not known.
UInt32 SBRRateRatio(const AACDecoderConfig& c)
{
    const UInt32 rate = c.samplingFrequency.Get();
    return rate == 0 ? 1 : c.extensionSamplingFrequency.Get() / rate;
}

// The SBR items of a list: its entries of the SBR packet size, the tag's
// channel count and the extension rate (or no rate), at the extension rate.
void AppendSBRItems(const std::vector<AudioStreamBasicDescription>& list, const AACDecoderConfig& c, UInt32 tag,
                    AACFormatListBuilder& items)
{
    const UInt32 extensionRate = c.extensionSamplingFrequency.Get();
    const UInt32 frames = extensionRate == c.samplingFrequency.Get() ? 1024 : 2048;
    for (AudioStreamBasicDescription entry : list) {
        if (entry.mFramesPerPacket != frames || entry.mChannelsPerFrame != (tag & 0xFFFF))
            continue;
        if (entry.mSampleRate != 0 && entry.mSampleRate != extensionRate)
            continue;
        entry.mSampleRate = extensionRate;
        items.Append(entry, tag);
    }
}

void RequireSBRConfig(const AACDecoderConfig& c)
{
    if (c.extensionObjectType.Get() != kSBRObjectType)
        ACThrow(kAudioCodecUnsupportedFormatError);
}

} // namespace

// ---- AAC LC ----

ACMP4AACLowComplexityDecoder::ACMP4AACLowComplexityDecoder(AudioComponentInstance instance)
    : ACMP4AACBaseDecoder(instance, kLCLayoutTags, sizeof(kLCLayoutTags) / sizeof(UInt32),
                          {InputEntry(0, kLCFormat, 1024, 0)}, InputEntry(44100, kLCFormat, 1024, 2))
{
    mDecoderCore = std::make_unique<AACLCDecoder>();
}

void ACMP4AACLowComplexityDecoder::SetDefaultCodecConfig()
{
    ACMP4AACBaseDecoder::SetDefaultCodecConfig();
    mCodecConfig.d.config.audioObjectType = MP4AudioObjectType(2);
}

void ACMP4AACLowComplexityDecoder::AppendFormatListItems(const AACDecoderConfig& c, UInt32 tag,
                                                         AACFormatListBuilder& items)
{
    if (c.audioObjectType.Get() != 2)
        ACThrow(kAudioCodecUnsupportedFormatError);
    const UInt32 rate = c.samplingFrequency.Get();
    const UInt32 extensionRate = c.extensionSamplingFrequency.Get();
    const UInt32 sbrFrames = rate == 0 || extensionRate == 0 ? 2048 : 1024 * (extensionRate / rate);
    if (AACPSSignalled(c)) {
        if (tag != kAACMonoTag)
            ACThrow(kAudioCodecUnsupportedFormatError);
        AudioStreamBasicDescription ps = InputEntry(extensionRate, kHEV2Format, sbrFrames, 2);
        items.Append(ps, kAACStereoTag);
    }
    if (AACSBRSignalled(c))
        items.Append(InputEntry(extensionRate, kHEFormat, sbrFrames, tag & 0xFFFF), tag);
    AppendBaseFormatListItems(c, tag, items);
}

void ACMP4AACLowComplexityDecoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    if (id == kAACPropertyADTSToCookie) {
        outSize = sizeof(AACADTSCookieRequest);
        outWritable = false;
        return;
    }
    ACMP4AACBaseDecoder::GetPropertyInfo(id, outSize, outWritable);
}

void ACMP4AACLowComplexityDecoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    if (id == kAACPropertyADTSToCookie) {
        ConvertADTSToCookie(ioSize, outData);
        return;
    }
    ACMP4AACBaseDecoder::GetProperty(id, ioSize, outData);
}

void ACMP4AACLowComplexityDecoder::ConvertADTSToCookie(UInt32& ioSize, void* ioData)
{
    ACRequirePropertySize(ioSize, sizeof(AACADTSCookieRequest));
    if (ioData == nullptr)
        ACThrow(kTvxParamErr);
    AACADTSCookieRequest request;
    std::memcpy(&request, ioData, sizeof(request));
    if (request.mADTS == nullptr && !mCookieParsed)
        ACThrow(kTvxParamErr);

    if (!mCookieParsed) {
        const UInt8* frame = static_cast<const UInt8*>(request.mADTS);
        AACCodecConfig& record = mCodecConfig.d;
        ReleaseDecoderConfig(record.config);
        record.Clear();
        AACDecoderConfig& c = record.config;
        UInt32 headerSize = 0;
        const UInt32 payload = ADTSHeaderToDecoderConfig(frame, request.mADTSSize, headerSize, c);
        c.objectTypeIndication = 64;
        c.streamType = 5;
        c.bufferSize = 6144;
        // One whole frame.
        if (payload == 0 || uint64_t(headerSize) + payload != request.mADTSSize)
            ACThrow(kAudioCodecUnsupportedFormatError);
        const UInt8* raw = frame + headerSize;
        UInt32 pceBits = 0;
        if (c.channelConfiguration == 0) {
            BitStreamReader reader(raw, payload);
            if (reader.ReadBits(3) != kPCEElementType)
                ACThrow(kAudioCodecUnsupportedFormatError);
            try {
                pceBits = 3 + ParseProgramConfigElement(reader, c.pce);
            } catch (const MP4ValueError&) {
                ACThrow(kAudioCodecUnsupportedFormatError);
            }
        }
        WordBitReader words(raw, payload);
        words.SkipBits(pceBits);
        if (ProbeAACFrameExtensions(words, c) != 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mCookieParsed = true;
    }

    const UInt32 needed = GetMagicCookieByteSize();
    if (request.mCookieRoom >= needed) {
        if (request.mCookie == nullptr)
            ACThrow(kTvxParamErr);
        WriteMagicCookie(request.mCookie, request.mCookieRoom);
        mCookieParsed = false;
    }
    request.mCookieRoom = needed;
    std::memcpy(ioData, &request, sizeof(request));
}

void ACMP4AACLowComplexityDecoder::WriteMagicCookie(void* buffer, UInt32 room)
{
    ESDescriptorWriter layout;
    InitESDescriptorLayout(layout);
    UInt8* cookie = nullptr;
    UInt32 size = 0;
    const OSStatus status = WriteAudioSpecificConfig(layout, &cookie, &mCodecConfig.d.config, &size);
    std::unique_ptr<UInt8[]> owned(cookie);
    if (status != 0 || size > room)
        ACThrow(kAudioCodecIllegalOperationError);
    std::memcpy(buffer, cookie, size);
}

// ---- HE-AAC ----

ACMP4AACHighEfficiencyDecoder::ACMP4AACHighEfficiencyDecoder(AudioComponentInstance instance)
    : ACMP4AACHighEfficiencyDecoder(instance, kHELayoutTags, sizeof(kHELayoutTags) / sizeof(UInt32),
                                    {InputEntry(0, kHEFormat, 2048, 0), InputEntry(0, kHEFormat, 1024, 0)},
                                    InputEntry(44100, kHEFormat, 2048, 2))
{
}

ACMP4AACHighEfficiencyDecoder::ACMP4AACHighEfficiencyDecoder(
    AudioComponentInstance instance, const UInt32* layoutTags, UInt32 tagCount,
    const std::vector<AudioStreamBasicDescription>& inputTemplates, const AudioStreamBasicDescription& startingInput)
    : ACMP4AACBaseDecoder(instance, layoutTags, tagCount, inputTemplates, startingInput)
{
    mDecoderCore = NewAACHEDecoderCore();
}

void ACMP4AACHighEfficiencyDecoder::SetMagicCookie(const void* data, UInt32 size)
{
    ACMP4AACBaseDecoder::SetMagicCookie(data, size);
    const Float64 rate = mCodecConfig.d.config.extensionSamplingFrequency.Get();
    mInputFormat.mSampleRate = rate;
    mOutputFormat.mSampleRate = rate;
}

void ACMP4AACHighEfficiencyDecoder::SetDefaultCodecConfig()
{
    ACMP4AACBaseDecoder::SetDefaultCodecConfig();
    AACDecoderConfig& c = mCodecConfig.d.config;
    c.audioObjectType = MP4AudioObjectType(2);
    try {
        c.samplingFrequency = MP4SampleRate(SaturatingCast<UInt32>(mInputFormat.mSampleRate / 2), false);
        c.extensionSamplingFrequency = MP4SampleRate(SaturatingCast<UInt32>(mInputFormat.mSampleRate), false);
    } catch (const MP4ValueError&) {
        ACThrow(kAudioCodecUnsupportedFormatError);
    }
    c.extensionObjectType = MP4AudioObjectType(kSBRObjectType);
    c.pce.samplingFrequency = c.samplingFrequency;
    c.sbrPresent = 1;
}

void ACMP4AACHighEfficiencyDecoder::AppendHEFormatListItems(const AACDecoderConfig& c, UInt32 tag,
                                                            AACFormatListBuilder& items)
{
    AppendSBRItems(mInputFormats, c, tag, items);
    ACMP4AACLowComplexityDecoder lc(nullptr);
    lc.AppendBaseFormatListItems(c, tag, items);
}

void ACMP4AACHighEfficiencyDecoder::AppendFormatListItems(const AACDecoderConfig& c, UInt32 tag,
                                                          AACFormatListBuilder& items)
{
    RequireSBRConfig(c);
    AppendHEFormatListItems(c, tag, items);
}

UInt32 ACMP4AACHighEfficiencyDecoder::GetDecoderDelayFrames() const
{
    return 481 * SBRRateRatio(mCodecConfig.d.config);
}

void ACMP4AACHighEfficiencyDecoder::AdjustConfigForCore()
{
    mCodecConfig.d.config.psPresent = 0;
}

UInt32 ACMP4AACHighEfficiencyDecoder::GetCoreFramesPerPacket() const
{
    // SBR doubles the frames unless it runs at the core rate.
    const AACDecoderConfig& c = mCodecConfig.d.config;
    const UInt32 rate = c.samplingFrequency.Get();
    const bool singleRate = rate > 0 && rate == c.extensionSamplingFrequency.Get();
    return AACSBRSignalled(c) && !singleRate ? 2 * kAACFrameLength : kAACFrameLength;
}

// ---- HE-AAC V2 ----

ACMP4AACHighEfficiencyV2Decoder::ACMP4AACHighEfficiencyV2Decoder(AudioComponentInstance instance)
    : ACMP4AACHighEfficiencyDecoder(instance, kHEV2LayoutTags, 2, {InputEntry(0, kHEV2Format, 2048, 0)},
                                    InputEntry(0, kHEV2Format, 2048, 2))
{
}

void ACMP4AACHighEfficiencyV2Decoder::SetDefaultCodecConfig()
{
    ACMP4AACHighEfficiencyDecoder::SetDefaultCodecConfig();
    mCodecConfig.d.config.channelConfiguration = 1;
    mCodecConfig.d.config.psPresent = 1;
}

void ACMP4AACHighEfficiencyV2Decoder::AppendFormatListItems(const AACDecoderConfig& c, UInt32 tag,
                                                            AACFormatListBuilder& items)
{
    RequireSBRConfig(c);
    if (!mInputFormats.empty())
        AppendSBRItems(mInputFormats, c, tag, items);
    ACMP4AACHighEfficiencyDecoder::AppendFormatListItems(c, kAACMonoTag, items);
}

// ---- factories and entries ----

AudioComponentPlugInInterface* ACMP4AACLowComplexityDecoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACMP4AACLowComplexityDecoder>(desc);
}

AudioComponentPlugInInterface* ACMP4AACHighEfficiencyDecoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACMP4AACHighEfficiencyDecoder>(desc);
}

AudioComponentPlugInInterface* ACMP4AACHighEfficiencyV2DecoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACMP4AACHighEfficiencyV2Decoder>(desc);
}

OSStatus ACMP4AACLowComplexityDecoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACMP4AACLowComplexityDecoder>(params, storage);
}

OSStatus ACMP4AACHighEfficiencyDecoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACMP4AACHighEfficiencyDecoder>(params, storage);
}
