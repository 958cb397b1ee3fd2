#include "AudioQueue/AQCodecConverter.h"

#include "AQME/AQIONode.h"
#include "Utility/OvBufferList.h"
#include "Utility/OvLogging.h"
#include "Utility/OvStreamDescription.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr OSStatus kNoCodec = -9405;
constexpr OSStatus kFormatNotOffered = OSStatus(TVX_FOURCC('f', 'm', 't', '?'));
constexpr OSStatus kUnexpectedProduceStatus = OSStatus(TVX_FOURCC('w', 'h', 'a', 't'));
constexpr OSStatus kCodecTakesNothing = OSStatus(TVX_FOURCC('n', 'o', 'p', 'e'));
constexpr UInt32 kPropSupportedOutputFormats = TVX_FOURCC('o', 'f', 'm', '#');
constexpr UInt32 kPropOutputFormatsForInput = TVX_FOURCC('o', 'f', '4', 'i');
constexpr UInt32 kPropCurrentOutputFormat = TVX_FOURCC('o', 'f', 'm', 't');
constexpr UInt32 kPropQueueMagicCookie = TVX_FOURCC('d', 'm', 'g', 'c');
constexpr UInt32 kPropMagicCookie = TVX_FOURCC('k', 'u', 'k', 'i');
constexpr UInt32 kPropPower = TVX_FOURCC('p', 'o', 'w', 'r');
constexpr UInt32 kPropBitDepthHint = TVX_FOURCC('a', 'b', 't', 'd');

UInt32 CodecPropertyID(UInt32 id)
{
    return id == kPropQueueMagicCookie ? kPropMagicCookie : id;
}

struct FourCCText {
    char mText[20];
    explicit FourCCText(UInt32 code) { OvStreamDescription::FormatIDToString(code, mText, sizeof mText); }
};

} // namespace

AQAudioCodec::AQAudioCodec(UInt32 framesPerRequest, const AudioStreamBasicDescription& input,
                           const AudioStreamBasicDescription& output, const AudioComponentDescription& component,
                           OSStatus& outStatus)
    : AQConverterOrCodec(framesPerRequest), mInputFormat(input), mOutputFormat(output)
{
    const AudioComponentDescription wanted{component.componentType, component.componentSubType,
                                           component.componentManufacturer, 0, 0};
    AudioComponent found = AudioComponentFindNext(nullptr, &wanted);
    if (found == nullptr) {
        OV_LOG(kLogLevelError, 0, "Cannot locate requested codec: %s/%s/%s", FourCCText(wanted.componentType).mText,
               FourCCText(wanted.componentSubType).mText, FourCCText(wanted.componentManufacturer).mText);
        outStatus = kNoCodec;
        return;
    }
    outStatus = AudioComponentInstanceNew(found, &mCodec);
    if (outStatus != 0) {
        mCodec = nullptr;
        char text[16];
        OV_LOG(kLogLevelError, 0, "Could not instantiate requested codec: %s/%s/%s; error %s",
               FourCCText(wanted.componentType).mText, FourCCText(wanted.componentSubType).mText,
               FourCCText(wanted.componentManufacturer).mText, AQMEStatusText(outStatus, text));
        return;
    }
    UInt32 size = 0;
    Boolean writable = 0;
    outStatus = AudioCodecGetPropertyInfo(mCodec, kPropSupportedOutputFormats, &size, &writable);
    if (outStatus != 0) {
        OV_LOG(kLogLevelError, 0, "kAudioCodecPropertySupportedOutputFormats getinfo failed");
        return;
    }
    // The query carries the input format in its first record; the codec
    // answers the output formats it makes of it.
    std::vector<AudioStreamBasicDescription> formats(std::max<size_t>(1, size / sizeof(AudioStreamBasicDescription)));
    formats[0] = mInputFormat;
    UInt32 answered = UInt32(formats.size() * sizeof(AudioStreamBasicDescription));
    outStatus = AudioCodecGetProperty(mCodec, kPropOutputFormatsForInput, &answered, formats.data());
    if (outStatus != 0)
        return;
    const size_t count = std::min<size_t>(formats.size(), answered / sizeof(AudioStreamBasicDescription));
    bool offered = false;
    for (size_t i = 0; i < count && !offered; ++i)
        offered = OvStreamDescription::IsEqual(formats[i], mOutputFormat, 0);
    if (!offered) {
        OV_LOG(kLogLevelError, 0, "no matching codec output format");
        outStatus = kFormatNotOffered;
        return;
    }
    outStatus = AudioCodecSetProperty(mCodec, kPropCurrentOutputFormat, sizeof mOutputFormat, &mOutputFormat);
    if (outStatus != 0) {
        char text[16], format[256];
        OV_LOG(kLogLevelError, 0, "error %s setting kAudioCodecPropertyCurrentOutputFormat to %s",
               AQMEStatusText(outStatus, text), OvStreamDescription(mOutputFormat).AsString(format, sizeof format));
        return;
    }
    // The input list: one buffer of all channels, or one per channel.
    const bool interleaved = (mInputFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    const UInt32 buffers = interleaved ? 1 : std::max<UInt32>(1, mInputFormat.mChannelsPerFrame);
    mInputListMemory.assign(AudioBufferListRecordSize(buffers), 0);
    mInputList = reinterpret_cast<AudioBufferList*>(mInputListMemory.data());
    mInputList->mNumberBuffers = buffers;
    for (UInt32 b = 0; b < buffers; ++b)
        mInputList->mBuffers[b].mNumberChannels = interleaved ? mInputFormat.mChannelsPerFrame : 1;
}

AQAudioCodec::~AQAudioCodec()
{
    if (mCodec != nullptr)
        AudioComponentInstanceDispose(mCodec);
}

void AQAudioCodec::Print(SInt32 level, const char* title) const
{
    if (!LogLevelEnabled(level, 0))
        return;
    char in[256], out[256];
    LogFormatted(level, 0, 0, __FILE__, __LINE__, __func__, "%s: AudioCodec %p\n  from %s\n  to   %s",
                 title != nullptr ? title : "", static_cast<void*>(mCodec),
                 OvStreamDescription(mInputFormat).AsString(in, sizeof in),
                 OvStreamDescription(mOutputFormat).AsString(out, sizeof out));
}

void AQAudioCodec::ClearPendingInput()
{
    mPendingPackets = 0;
    mPendingDescriptions = nullptr;
    mPendingBytes = 0;
}

OSStatus AQAudioCodec::Initialize()
{
    const OSStatus status = AudioCodecInitialize(mCodec, &mInputFormat, &mOutputFormat,
                                                 mMagicCookie.empty() ? nullptr : mMagicCookie.data(),
                                                 UInt32(mMagicCookie.size()));
    if (status != 0)
        return status;
    ClearPendingInput();
    mInitialized = true;
    mInputExhausted = false;
    return 0;
}

OSStatus AQAudioCodec::SetProperty(UInt32 id, UInt32 size, const void* data)
{
    if (mCodec == nullptr)
        return kNoCodec;
    id = CodecPropertyID(id);
    const bool keepsState = id == kPropPower || id == kPropBitDepthHint || (id >> 24) == 0x5E;
    if (!keepsState) {
        if (mInitialized) {
            AudioCodecUninitialize(mCodec);
            mInitialized = false;
        }
        if (id == kPropMagicCookie) {
            const auto* bytes = static_cast<const UInt8*>(data);
            mMagicCookie.assign(bytes, bytes != nullptr ? bytes + size : bytes);
        }
    }
    const OSStatus status = AudioCodecSetProperty(mCodec, id, size, data);
    if (mInitialized)
        return status;
    const OSStatus init = Initialize();
    return init != 0 ? init : status;
}

OSStatus AQAudioCodec::GetPropertyInfo(UInt32 id, UInt32* outSize, Boolean* outWritable)
{
    if (mCodec == nullptr)
        return kNoCodec;
    return AudioCodecGetPropertyInfo(mCodec, CodecPropertyID(id), outSize, outWritable);
}

OSStatus AQAudioCodec::GetProperty(UInt32 id, UInt32* ioSize, void* data)
{
    if (mCodec == nullptr)
        return kNoCodec;
    return AudioCodecGetProperty(mCodec, CodecPropertyID(id), ioSize, data);
}

OSStatus AQAudioCodec::Reset()
{
    ClearPendingInput();
    mInputExhausted = false;
    return mCodec != nullptr ? AudioCodecReset(mCodec) : kNoCodec;
}

OSStatus AQAudioCodec::FillComplexBuffer(AudioConverterComplexInputDataProc proc, void* context, UInt32* ioPackets,
                                         AudioBufferList* output, AudioStreamPacketDescription* descriptions)
{
    if (mCodec == nullptr || ioPackets == nullptr || proc == nullptr || mInputList == nullptr)
        return kNoCodec;
    if (!mInitialized) {
        const OSStatus status = Initialize();
        if (status != 0)
            return status;
    }
    if (output == nullptr || output->mNumberBuffers != 1 || mOutputFormat.mBytesPerPacket == 0)
        return -1;
    AudioBuffer& out = output->mBuffers[0];
    UInt32 wanted = std::min(*ioPackets, out.mDataByteSize / mOutputFormat.mBytesPerPacket);
    const UInt32 room = out.mDataByteSize;
    UInt32 produced = 0;
    UInt32 bytes = 0;
    *ioPackets = 0;
    out.mDataByteSize = 0;
    if (wanted == 0)
        return 0;
    for (;;) {
        UInt32 size = room - bytes;
        UInt32 packets = wanted;
        UInt32 produceStatus = 0;
        OSStatus status =
            AudioCodecProduceOutputPackets(mCodec, static_cast<UInt8*>(out.mData) + bytes, &size, &packets,
                                           descriptions != nullptr ? descriptions + produced : nullptr, &produceStatus);
        // A codec never hands back more than it was given room for.
        size = std::min(size, room - bytes);
        packets = std::min(packets, wanted);
        produced += packets;
        bytes += size;
        wanted -= packets;
        *ioPackets = produced;
        out.mDataByteSize = bytes;
        if (status != 0)
            return status;
        if (produceStatus == kAudioCodecProduceOutputPacketAtEOF)
            return 0;
        if (produceStatus == kAudioCodecProduceOutputPacketNeedsMoreInputData) {
            if (mPendingPackets == 0) {
                if (mInputExhausted)
                    return 0;
                for (UInt32 b = 0; b < mInputList->mNumberBuffers; ++b) {
                    mInputList->mBuffers[b].mDataByteSize = 0;
                    mInputList->mBuffers[b].mData = nullptr;
                }
                mPendingDescriptions = nullptr;
                UInt32 asked = FramesPerRequest();
                status = proc(0, &asked, mInputList, &mPendingDescriptions, context);
                if (status != 0)
                    return status;
                mPendingPackets = asked;
                mPendingBytes = mInputList->mBuffers[0].mDataByteSize;
                if (asked == 0)
                    mInputExhausted = true;
            }
            static const UInt8 kPlaceholder[4] = {};
            const void* data = mPendingBytes != 0 && mInputList->mBuffers[0].mData != nullptr
                                   ? mInputList->mBuffers[0].mData
                                   : kPlaceholder;
            UInt32 takenBytes = mPendingBytes;
            UInt32 takenPackets = mPendingPackets;
            status = AudioCodecAppendInputData(mCodec, data, &takenBytes, &takenPackets, mPendingDescriptions);
            if (status != 0) {
                char text[16];
                OV_LOG(kLogLevelError, 0, "GetCodecOutput: AudioCodecAppendInputData returned %s",
                       AQMEStatusText(status, text));
                return status;
            }
            // What the codec took, held to what it was offered.
            takenBytes = std::min(takenBytes, mPendingBytes);
            takenPackets = std::min(takenPackets, mPendingPackets);
            // A codec that asked for input and takes none of what it was
            // offered would be asked forever: the fill ends.
            if (takenBytes == 0 && takenPackets == 0 && mPendingPackets != 0) {
                OV_LOG(kLogLevelError, 0, "GetCodecOutput: the codec takes none of the input it asked for");
                return kCodecTakesNothing;
            }
            mPendingPackets -= takenPackets;
            if (mPendingPackets != 0 && mPendingDescriptions != nullptr) {
                mPendingDescriptions += takenPackets;
                for (UInt32 i = 0; i < mPendingPackets; ++i)
                    mPendingDescriptions[i].mStartOffset -= takenBytes;
            }
            mPendingBytes -= takenBytes;
            mInputList->mBuffers[0].mDataByteSize = mPendingBytes;
            if (mInputList->mBuffers[0].mData != nullptr)
                mInputList->mBuffers[0].mData = static_cast<UInt8*>(mInputList->mBuffers[0].mData) + takenBytes;
        } else if (produceStatus != kAudioCodecProduceOutputPacketSuccess &&
                   produceStatus != kAudioCodecProduceOutputPacketSuccessHasMore) {
            return kUnexpectedProduceStatus;
        }
        if (wanted == 0)
            return 0;
    }
}
