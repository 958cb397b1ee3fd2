// The iLBC encoder component: 16-bit mono PCM at 8000 Hz collected into
// frames, each encoded by the per-mode core into one packet, with a zero
// fill at the end of the stream that flushes the decoder's delay.
#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"
#include "AudioCodecs/Codecs/Base/ACCodecProperties.h"
#include "AudioCodecs/Codecs/iLBC/ACILBCCodec.h"

#include "Utility/OvStreamDescription.h"

#include <algorithm>
#include <cstring>

namespace {

enum : UInt32 {
    kPacketFrames = TVX_FOURCC('p', 'a', 'k', 'f'),
    kMaximumPacketSize = TVX_FOURCC('p', 'a', 'k', 'b'),
    kPrimeInfo = TVX_FOURCC('p', 'r', 'i', 'm'),
    kPrimeMethod = TVX_FOURCC('p', 'r', 'm', 'm'),
    kQuality = TVX_FOURCC('s', 'r', 'c', 'q'),
    kAvailableBitRates = TVX_FOURCC('a', 'b', 'r', 't'),
    kApplicableBitRates = TVX_FOURCC('b', 'r', 't', 'a'),
    kBitRate = TVX_FOURCC('b', 'r', 'a', 't'),
    kSettings = TVX_FOURCC('a', 'c', 's', ' '),
    kCodecName = TVX_FOURCC('l', 'n', 'a', 'm'),
    kPacketDescriptions = TVX_FOURCC('p', 'a', 'k', 'd'),
};

PlStringRef Text(const char* text)
{
    return PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8);
}

// Sets key to value and releases the value; false when either is missing.
bool Put(PlMutableDictionaryRef dictionary, const char* key, PlTypeRef value)
{
    if (dictionary == nullptr || value == nullptr) {
        if (value != nullptr)
            PlRelease(value);
        return false;
    }
    PlStringRef k = Text(key);
    PlDictionarySetValue(dictionary, k, value);
    PlRelease(k);
    PlRelease(value);
    return true;
}

PlNumberRef Number(SInt32 value)
{
    return PlNumberCreate(kPlAllocatorDefault, kPlNumberSInt32Type, &value);
}

PlMutableDictionaryRef NewDictionary()
{
    return PlDictionaryCreateMutable(kPlAllocatorDefault, 0, &kPlTypeDictionaryKeyCallBacks,
                                     &kPlTypeDictionaryValueCallBacks);
}

} // namespace

ACILBCEncoder::ACILBCEncoder(AudioComponentInstance instance) : ACILBCCodec(instance)
{
    AudioStreamBasicDescription pcm{};
    pcm.mSampleRate = 8000.0;
    pcm.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    pcm.mFormatFlags = 0xC;
    pcm.mBytesPerPacket = 2;
    pcm.mFramesPerPacket = 1;
    pcm.mBytesPerFrame = 2;
    pcm.mChannelsPerFrame = 1;
    pcm.mBitsPerChannel = 16;
    mInputFormats.push_back(pcm);
    mOutputFormats.push_back(PacketEntry(38, 160));
    mOutputFormats.push_back(PacketEntry(50, 240));
    mInputFormat = mInputFormats[0];
    mOutputFormat = mOutputFormats[0];
    const UInt32 subtype = instance != nullptr ? GetComponentSubType() : kILBCFormatID;
    if (subtype != kILBCFormatID)
        ACThrow(kAudioCodecUnsupportedFormatError);
    mComponentSubType = subtype;
    mBitRates = {15200, 13333};
}

ACILBCEncoder::~ACILBCEncoder()
{
    if (mIsInitialized) {
        mEncoder.reset();
        ACBaseCodec::Uninitialize();
    }
    mEncoder.reset();
    if (mHolds20msTables)
        ReleaseILBCTables(1);
    if (mHolds30msTables)
        ReleaseILBCTables(0);
}

void ACILBCEncoder::SelectMode(UInt32 mode)
{
    const AudioStreamBasicDescription& entry = mOutputFormats[mode == 20 ? 0 : 1];
    mOutputFormat.mFramesPerPacket = entry.mFramesPerPacket;
    mOutputFormat.mBytesPerPacket = entry.mBytesPerPacket;
    mMode = UInt16(mode);
    mModeIndex = mode == 20 ? 0 : 1;
}

void ACILBCEncoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    switch (id) {
    case kPacketFrames:
        outSize = 4;
        outWritable = true;
        return;
    case kPrimeInfo:
        outSize = 8;
        outWritable = false;
        return;
    case kPrimeMethod:
        outSize = 4;
        outWritable = false;
        return;
    case kQuality:
        outSize = 4;
        outWritable = true;
        return;
    case kAvailableBitRates:
        outSize = UInt32(16 * mBitRates.size());
        outWritable = false;
        return;
    case kApplicableBitRates:
        outSize = 16;
        outWritable = false;
        return;
    case kSettings:
        outSize = 8;
        outWritable = true;
        return;
    default:
        ACILBCCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACILBCEncoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kPacketFrames:
        ACPutUInt32Property(ioSize, outData, mOutputFormat.mFramesPerPacket);
        return;
    case kMaximumPacketSize:
        ACPutUInt32Property(ioSize, outData, mOutputFormat.mBytesPerPacket);
        return;
    case kPrimeInfo: {
        ACRequirePropertySize(ioSize, 8);
        const UInt32 v[2] = {mLeadingPriming, mTrailingPriming};
        std::memcpy(outData, v, 8);
        return;
    }
    case kPrimeMethod:
        ACPutUInt32Property(ioSize, outData, 1);
        return;
    case kQuality:
        ACPutUInt32Property(ioSize, outData, 64);
        return;
    case kAvailableBitRates: {
        const UInt32 need = UInt32(16 * mBitRates.size());
        if (ioSize < need)
            ACThrow(kAudioCodecBadPropertySizeError);
        for (size_t i = 0; i < mBitRates.size(); ++i) {
            const double r[2] = {double(mBitRates[i]), double(mBitRates[i])};
            std::memcpy(static_cast<UInt8*>(outData) + 16 * i, r, 16);
        }
        ioSize = need;
        return;
    }
    case kApplicableBitRates: {
        if (ioSize < 16)
            ACThrow(kAudioCodecBadPropertySizeError);
        const double rate = double(mBitRates[mModeIndex]);
        const double r[2] = {rate, rate};
        std::memcpy(outData, r, 16);
        ioSize = 16;
        return;
    }
    case kACPropertyFormatInfo:
        AnswerFormatInfo(mOutputFormats, ioSize, outData);
        return;
    case kSettings: {
        ACRequirePropertySize(ioSize, 8);
        PlDictionaryRef settings = nullptr;
        if (GetSettings(&settings) != 0)
            ACThrow(kAudioCodecUnspecifiedError);
        std::memcpy(outData, &settings, sizeof(settings));
        return;
    }
    case kCodecName:
        ACPutStringProperty(ioSize, outData, "iLBC Encoder");
        return;
    default:
        ACILBCCodec::GetProperty(id, ioSize, outData);
    }
}

void ACILBCEncoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    switch (id) {
    case kPacketFrames: {
        ACRequirePropertySize(size, 4);
        UInt32 frames;
        std::memcpy(&frames, data, 4);
        if (frames != 160 && frames != 240)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mOutputFormat.mFramesPerPacket = frames;
        return;
    }
    case kQuality:
        return;
    case kSettings:
        if (size == 8) {
            PlDictionaryRef settings;
            std::memcpy(&settings, data, sizeof(settings));
            ApplySettings(settings);
        }
        return;
    case kMaximumPacketSize:
    case kPrimeInfo:
    case kPrimeMethod:
    case kAvailableBitRates:
    case kApplicableBitRates:
    case kBitRate:
    case kACPropertyInputRate:
    case kACPropertyOutputRate:
    case kPacketDescriptions:
    case kACPropertyVariablePackets:
        ACThrow(kAudioCodecIllegalOperationError);
    default:
        ACILBCCodec::SetProperty(id, size, data);
    }
}

OSStatus ACILBCEncoder::GetSettings(PlDictionaryRef* outSettings)
{
    PlMutableDictionaryRef settings = NewDictionary();
    PlMutableDictionaryRef parameter = NewDictionary();
    PlMutableArrayRef parameters = PlArrayCreateMutable(kPlAllocatorDefault, 0, &kPlTypeArrayCallBacks);
    PlMutableArrayRef values = PlArrayCreateMutable(kPlAllocatorDefault, 0, &kPlTypeArrayCallBacks);
    bool ok = settings != nullptr && parameter != nullptr && parameters != nullptr && values != nullptr;
    if (ok) {
        for (SInt32 rate : {13333, 15200}) {
            PlNumberRef n = Number(rate);
            ok = ok && n != nullptr;
            if (n != nullptr) {
                PlArrayAppendValue(values, n);
                PlRelease(n);
            }
        }
        ok = ok && Put(settings, "name", CopyCodecLocalizedString("iLBC Encoder"));
        ok = ok && Put(parameter, "key", Text("Bit Rate"));
        ok = ok && Put(parameter, "name", CopyCodecLocalizedString("Bit Rate"));
        ok = ok && Put(parameter, "value type", Number(SInt32(PlNumberGetTypeID())));
        PlRetain(values);
        ok = ok && Put(parameter, "available values", values);
        ok = ok && Put(parameter, "current value", Number(mMode == 20 ? 1 : 0));
        ok = ok && Put(parameter, "hint", Number(0));
        ok = ok && Put(parameter, "summary", CopyCodecLocalizedString("The bit rate of the iLBC produced by the encoder"));
        ok = ok && Put(parameter, "unit", CopyCodecLocalizedString("bps"));
        if (ok) {
            PlArrayAppendValue(parameters, parameter);
            PlRetain(parameters);
            ok = Put(settings, "parameters", parameters);
        }
    }
    if (parameter != nullptr)
        PlRelease(parameter);
    if (parameters != nullptr)
        PlRelease(parameters);
    if (values != nullptr)
        PlRelease(values);
    if (!ok) {
        if (settings != nullptr)
            PlRelease(settings);
        return -1;
    }
    *outSettings = settings;
    return 0;
}

OSStatus ACILBCEncoder::ApplySettings(PlDictionaryRef settings)
{
    if (settings == nullptr || PlGetTypeID(settings) != PlDictionaryGetTypeID())
        return -1;
    const void* array = PlDictionaryGetValue(settings, PLSTR("parameters"));
    if (array == nullptr || PlGetTypeID(array) != PlArrayGetTypeID())
        return -1;
    const PlArrayRef parameters = static_cast<PlArrayRef>(array);
    const PlIndex count = PlArrayGetCount(parameters);
    for (PlIndex i = 0; i < count; ++i) {
        const void* element = PlArrayGetValueAtIndex(parameters, i);
        if (element == nullptr || PlGetTypeID(element) != PlDictionaryGetTypeID())
            continue;
        const PlDictionaryRef parameter = static_cast<PlDictionaryRef>(element);
        const void* key = PlDictionaryGetValue(parameter, PLSTR("key"));
        if (key == nullptr || PlGetTypeID(key) != PlStringGetTypeID())
            continue;
        if (PlEqual(key, PLSTR("Channel Configuration")) || PlEqual(key, PLSTR("Sample Rate")))
            continue;
        if (!PlEqual(key, PLSTR("Bit Rate")))
            continue;
        const void* current = PlDictionaryGetValue(parameter, PLSTR("current value"));
        if (current == nullptr || PlGetTypeID(current) != PlNumberGetTypeID())
            return -1;
        SInt32 value = 0;
        PlNumberGetValue(static_cast<PlNumberRef>(current), kPlNumberSInt32Type, &value);
        SelectMode(value == 1 ? 20 : 30);
    }
    return 0;
}

void ACILBCEncoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    AudioStreamBasicDescription d = format;
    if (d.mSampleRate == 0)
        d.mSampleRate = mInputFormats[0].mSampleRate;
    if (!FormatListContains(mInputFormats, d))
        ACThrow(kAudioCodecUnsupportedFormatError);
    mInputFormat = d;
}

void ACILBCEncoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    AudioStreamBasicDescription d = format;
    if (d.mFramesPerPacket == 0)
        d.mFramesPerPacket = mOutputFormat.mFramesPerPacket;
    if (d.mBytesPerPacket == 0) {
        if (d.mFramesPerPacket == 160)
            d.mBytesPerPacket = 38;
        else if (d.mFramesPerPacket == 240)
            d.mBytesPerPacket = 50;
        else
            ACThrow(kAudioCodecUnsupportedFormatError);
    }
    if (d.mChannelsPerFrame == 0)
        d.mChannelsPerFrame = 1;
    if (d.mChannelsPerFrame != 1)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (d.mSampleRate == 0)
        d.mSampleRate = mOutputFormats[0].mSampleRate;
    if (d.mBytesPerPacket > 50 || !FormatListContains(mOutputFormats, d))
        ACThrow(kAudioCodecUnsupportedFormatError);
    mOutputFormat = d;
}

void ACILBCEncoder::GetMagicCookie(void* outData, UInt32& ioSize) const
{
    if (ioSize < 8)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    WriteCookie(outData, mOutputFormat.mFramesPerPacket);
}

void ACILBCEncoder::SetMagicCookie(const void* data, UInt32 size)
{
    RequireUninitialized();
    if (size < 8)
        ACThrow(kAudioCodecBadPropertySizeError);
    UInt32 record[2];
    ReadCookieMode(data, size, record);
    if (record[0] == 160)
        SelectMode(20);
    else if (record[0] == 240)
        SelectMode(30);
    else
        ACThrow(kAudioCodecUnsupportedFormatError);
}

void ACILBCEncoder::Initialize(const AudioStreamBasicDescription* inputFormat,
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
            mOutputFormat.mChannelsPerFrame = mInputFormat.mChannelsPerFrame;
            if (mOutputFormat.mSampleRate > mInputFormat.mSampleRate)
                mOutputFormat.mSampleRate = mInputFormat.mSampleRate;
        }
    }
    UInt16 mode;
    if (mOutputFormat.mFramesPerPacket == 160)
        mode = 20;
    else if (mOutputFormat.mFramesPerPacket == 240)
        mode = 30;
    else
        ACThrow(kAudioCodecBadPropertySizeError);
    mMode = mode;
    mModeIndex = mode == 20 ? 0 : 1;
    mPacketBytes = mOutputFormat.mBytesPerPacket;
    mEncoder.reset();
    mEncoder = CreateILBCEncoderCore(mode);
    mLeadingPriming = 40 * mEncoder->LsfVectors();
    if (mode == 20 && !mHolds20msTables) {
        mHolds20msTables = true;
        IncrementILBCInstanceCount(1);
    } else if (mode == 30 && !mHolds30msTables) {
        mHolds30msTables = true;
        IncrementILBCInstanceCount(0);
    }
    ACILBCCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
}

void ACILBCEncoder::Uninitialize()
{
    if (!mIsInitialized)
        return;
    mMode = 20;
    mHeldBytes = 0;
    mZeroFill = 0;
    mFrameReady = false;
    mEndOfData = false;
    mModeIndex = 0;
    mEncoder.reset();
    ACBaseCodec::Uninitialize();
}

void ACILBCEncoder::Reset()
{
    mHeldBytes = 0;
    mZeroFill = 0;
    mFrameReady = false;
    mEndOfData = false;
    // A new stream starts from a fresh encoder; the codec stays initialized.
    if (mIsInitialized) {
        mTrailingPriming = 0;
        mEncoder = CreateILBCEncoderCore(mMode);
    }
}

void ACILBCEncoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                    const AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    const UInt32 frameBytes = std::min<UInt32>(mInputFormat.mBytesPerPacket * mOutputFormat.mFramesPerPacket,
                                               sizeof(mInput));
    if (mHeldBytes >= frameBytes) {
        ioByteSize = ioPackets = 0;
        mFrameReady = true;
        return;
    }
    const UInt32 room = frameBytes - mHeldBytes;
    const UInt32 n = data != nullptr ? std::min(room, ioByteSize) : 0;
    if (n > 0) {
        std::memcpy(reinterpret_cast<UInt8*>(mInput) + mHeldBytes, data, n);
        mHeldBytes += n;
        ioByteSize = n;
        ioPackets = n / 2;
        mFrameReady = mHeldBytes == frameBytes;
        return;
    }
    std::memset(reinterpret_cast<UInt8*>(mInput) + mHeldBytes, 0, room);
    mHeldBytes = frameBytes;
    mFrameReady = true;
    mZeroFill += room / 2;
    if (mZeroFill >= mLeadingPriming) {
        mEndOfData = true;
        mTrailingPriming = mZeroFill - mLeadingPriming;
    }
}

UInt32 ACILBCEncoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                           AudioStreamPacketDescription* packetDescriptions)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    const UInt32 frames = mOutputFormat.mFramesPerPacket;
    const UInt32 frameBytes = mInputFormat.mBytesPerPacket * frames;
    if (mFrameReady && mHeldBytes == frameBytes) {
        if (ioByteSize < mPacketBytes)
            ACThrow(kAudioCodecNotEnoughBufferSpaceError);
        if (outData == nullptr)
            ACThrow(-50);
        if (mEncoder == nullptr || mEncoder->PacketBytes() != mOutputFormat.mBytesPerPacket ||
            mEncoder->FrameLength() != frames)
            ACThrow(kAudioCodecStateError);
        float samples[240];
        for (UInt32 i = 0; i < frames; ++i)
            samples[i] = float(mInput[i]);
        ILBCEncodeFrame(*mEncoder, static_cast<UInt8*>(outData), samples);
        ioByteSize = mPacketBytes;
        ioPackets = 1;
        if (packetDescriptions != nullptr) {
            packetDescriptions->mStartOffset = 0;
            packetDescriptions->mVariableFramesInPacket = 0;
            packetDescriptions->mDataByteSize = mPacketBytes;
        }
        mHeldBytes = 0;
        mFrameReady = false;
        return mEndOfData ? kAudioCodecProduceOutputPacketAtEOF : kAudioCodecProduceOutputPacketSuccess;
    }
    ioByteSize = ioPackets = 0;
    return mEndOfData ? kAudioCodecProduceOutputPacketAtEOF : kAudioCodecProduceOutputPacketNeedsMoreInputData;
}

AudioComponentPlugInInterface* ACILBCEncoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACILBCEncoder>(desc);
}

OSStatus ACILBCEncoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACILBCEncoder>(params, storage);
}
