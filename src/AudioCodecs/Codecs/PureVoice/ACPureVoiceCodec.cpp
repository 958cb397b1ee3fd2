#include "AudioCodecs/Codecs/PureVoice/ACPureVoiceCodec.h"

#include "AudioCodecs/Codecs/ADPCM/ADPCMProperties.h"

#include <algorithm>
#include <cstring>

using namespace PureVoice;
using ADPCMProperties::PutLocalizedString;
using ADPCMProperties::PutUInt32;

namespace {

constexpr UInt32 FC(const char (&s)[5])
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt32(UInt8(s[3]));
}

constexpr UInt32 kMonoTag = 0x640001;
constexpr UInt32 kStereoTag = 0x650002;
constexpr UInt32 kPCMFlags = 12;

const UInt8 kPacketSizes[15] = {1, 4, 8, 17, 35, 255, 255, 255, 255, 255, 255, 255, 255, 255, 1};

UInt32 ReadBE(const UInt8* p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

void WriteBE(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

bool IsFixedVariant(UInt32 f)
{
    return f == FC("Fclp") || f == FC("Hclf") || f == FC("Hclp") || f == FC("Qclf") || f == FC("Qclv");
}

bool IsHalfVariant(UInt32 f)
{
    return f == FC("Hclp") || f == FC("Hclf");
}

AudioStreamBasicDescription PureVoiceDescription(Float64 rate, UInt32 formatID, UInt32 bytesPerPacket)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = formatID;
    d.mBytesPerPacket = bytesPerPacket;
    d.mFramesPerPacket = 160;
    d.mChannelsPerFrame = 1;
    return d;
}

AudioStreamBasicDescription PCMDescription(Float64 rate, bool sized)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = FC("lpcm");
    d.mFormatFlags = kPCMFlags;
    d.mBitsPerChannel = 16;
    d.mChannelsPerFrame = 1;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = sized ? 2 : 0;
    return d;
}

void PutFloat64Pair(UInt32& ioSize, void* outData, Float64 a, Float64 b)
{
    ACRequirePropertySize(ioSize, 16);
    const Float64 v[2] = {a, b};
    std::memcpy(outData, v, 16);
}

void PutLayout(UInt32& ioSize, void* outData, UInt32 tag)
{
    ACRequirePropertySize(ioSize, 32);
    UInt8 layout[32] = {};
    std::memcpy(layout, &tag, 4);
    std::memcpy(outData, layout, 32);
}

} // namespace

SInt16 PureVoiceSampleToPCM(float x)
{
    if (x <= -8192.0f)
        return -32768;
    if (x >= 8191.0f)
        return 32764;
    return SInt16(SInt32(x) * 4);
}

float PureVoicePCMToSample(SInt16 s)
{
    return float(s / 4);
}

bool IsValidPureVoiceRate(UInt16 rate)
{
    return rate < 15 && kPacketSizes[rate] != 255;
}

UInt32 PureVoicePacketSize(UInt32 rate)
{
    return rate < 15 ? kPacketSizes[rate] : 255;
}

UInt32 PureVoicePacketSizeForFlags(UInt8 flags)
{
    if ((flags & 1) == 0)
        return 0;
    const UInt32 size = (flags & 4) != 0 ? kPacketSizes[3] : kPacketSizes[4];
    if (size == 255)
        return 0;
    return size + ((flags & 2) != 0 ? 1 : 0);
}

bool IsPureVoiceID(UInt32 f)
{
    switch (f) {
    case FC("Qclp"): case FC("Qclh"): case FC("Qcls"): case FC("Qclv"): case FC("Qclf"):
    case FC("Fclp"): case FC("Hclp"): case FC("Hclf"): case FC("Qpkt"):
        return true;
    default:
        return f >= FC("Qcp0") && f <= FC("QcpS");
    }
}

// ---- Base ----

ACPureVoiceCodec::ACPureVoiceCodec(UInt32, AudioComponentInstance instance) : ACBaseCodec(instance)
{
    mKeepConfig = 0;
    ResetConfiguration(nullptr, nullptr);
}

ACPureVoiceCodec::~ACPureVoiceCodec()
{
    mCoderState = 0;
}

void ACPureVoiceCodec::ResetConfiguration(PureVoiceDecoderState* decoder, PureVoiceEncoderState* encoder)
{
    PureVoiceCoderConfig keep{1, 4, 14.4f, 10.0f, 0, 0, 0, 0};
    if (mKeepConfig != 0) {
        keep = mConfig;
        mKeepConfig = 0;
    }
    std::memset(&mConfig, 0, sizeof(mConfig));
    std::memset(&mFrame, 0, sizeof(mFrame));
    if (decoder != nullptr)
        std::memset(decoder, 0, sizeof(*decoder));
    if (encoder != nullptr)
        std::memset(encoder, 0, sizeof(*encoder));
    mConfig.minRate = keep.minRate;
    mConfig.maxRate = keep.maxRate;
    mConfig.targetRate = keep.targetRate;
    mConfig.snrThreshold = keep.snrThreshold;
    mConfig.encoderMode = keep.encoderMode;
    mConfig.weightingFactor = 0.78f;
    mConfig.postFilterOn = 1;
    mConfig.pitchPreFilterOn = 1;
    mCoderState = 1;
}

void ACPureVoiceCodec::OpenCoderState(PureVoiceDecoderState* decoder, PureVoiceEncoderState* encoder)
{
    if (mCoderState != 1)
        return;
    PvCreateCoderStates(encoder, decoder, mConfig);
    mCoderState = 2;
}

void ACPureVoiceCodec::CloseCoderState(PureVoiceDecoderState* decoder, PureVoiceEncoderState* encoder)
{
    if (mCoderState == 2)
        PvReleaseCoderStates(encoder, decoder);
    mCoderState = 0;
}

void ACPureVoiceCodec::ResetCoder(PureVoiceDecoderState* decoder, PureVoiceEncoderState* encoder)
{
    CloseCoderState(decoder, encoder);
    ResetConfiguration(decoder, encoder);
}

void ACPureVoiceCodec::SetEncoderMode(SInt16 mode)
{
    static const float kTargets[5] = {14.4f, 12.2f, 11.2f, 9.0f, 7.2f};
    if (UInt16(mode) > 4)
        return;
    mConfig.encoderMode = mode;
    mConfig.minRate = 1;
    mConfig.maxRate = 4;
    mConfig.targetRate = kTargets[mode];
    mConfig.snrThreshold = mode == 4 ? 7.0f : 10.0f;
}

void ACPureVoiceCodec::SetFixedRate(SInt16 rate)
{
    if (rate != 3 && rate != 4)
        return;
    mConfig.minRate = mConfig.maxRate = rate;
    mConfig.encoderMode = 0;
    mConfig.targetRate = rate == 3 ? 7.2f : 14.4f;
    mConfig.snrThreshold = rate == 3 ? 7.0f : 10.0f;
}

void ACPureVoiceCodec::SelectRateVariant(UInt32 f)
{
    mVariantFlags = 0;
    if (IsHalfVariant(f)) {
        SetFixedRate(3);
        mVariantFlags |= 4;
        mPacketBytes = 17;
        mRateIndex = 0;
    } else if (f == FC("Qclh")) {
        SetEncoderMode(0);
        mConfig.maxRate = 3;
        mPacketBytes = 17;
        mRateIndex = 0;
    } else if (f == FC("Qclp")) {
        SetEncoderMode(0);
        mConfig.maxRate = 4;
        mPacketBytes = 35;
        mRateIndex = 1;
    } else {
        SetFixedRate(4);
        mPacketBytes = 35;
        mRateIndex = 1;
    }
    if (f == FC("Qclv") || f == FC("Hclf") || f == FC("Fclp") || f == FC("Hclp") || f == FC("Qclf"))
        mVariantFlags |= 1;
    else if (f == FC("Qpkt"))
        mVariantFlags |= 3;
    mBitRate = mRates[mRateIndex & 1];
}

void ACPureVoiceCodec::Initialize(const AudioStreamBasicDescription* inputFormat,
                                  const AudioStreamBasicDescription* outputFormat, const void* cookie,
                                  UInt32 cookieSize)
{
    InitializeWithFormats(inputFormat, outputFormat, cookie, cookieSize);
}

void ACPureVoiceCodec::ParsePureVoiceCookie(const void* cookie, UInt32 size, CookieRecord& record)
{
    record = CookieRecord{};
    if (cookie == nullptr)
        return;
    const UInt8* p = static_cast<const UInt8*>(cookie);
    UInt32 at = 0;
    while (size - at >= 8) {
        const SInt32 s = SInt32(ReadBE(p + at));
        const UInt32 t = ReadBE(p + at + 4);
        if (s < 0 || UInt32(s) > size - at || t == 0)
            return;
        if (t == FC("Qclp")) {
            if (size - at >= 20) {
                record.mAtomSize = UInt32(s);
                record.mAtomType = t;
                record.mVersion = ReadBE(p + at + 8);
                record.mFormatID = ReadBE(p + at + 12);
                record.mFlags = ReadBE(p + at + 16);
            }
            return;
        }
        if (s == 0)
            return;
        at += UInt32(s);
    }
}

bool ACPureVoiceCodec::ApplyCookieFormat(const CookieRecord& record, UInt32& formatID)
{
    UInt32 f = record.mFormatID;
    const UInt32 g = record.mFlags;
    if (!IsPureVoiceID(f))
        return false;
    if ((g & 0x100) != 0) {
        if (f == FC("Fclp"))
            f = FC("Qclp");
        else if (f == FC("Hclp"))
            f = FC("Qclh");
    }
    if ((g & 0x200) == 0) {
        if (f == FC("Qclh"))
            f = FC("Hclf");
        else if (f == FC("Qclp"))
            f = FC("Qclf");
        else if (f == FC("Qcls"))
            f = FC("Qclv");
    }
    formatID = f;
    return true;
}

void ACPureVoiceCodec::GetMagicCookie(void* outData, UInt32& ioSize) const
{
    if (ioSize < 40)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    UInt32 id = mFormatID;
    UInt32 flags = 0;
    if (id == FC("Hclf")) {
        id = FC("Hclp");
        flags = 0x100;
    } else if (id == FC("Qclh")) {
        id = FC("Hclp");
        flags = 0x300;
    } else if (id == FC("Qclp") || id == FC("Qcls")) {
        flags = 0x200;
    } else if (!IsPureVoiceID(id)) {
        id = 0;
    }
    UInt8 c[40];
    const UInt32 words[10] = {12, FC("frma"), FC("Qclp"), 20, FC("Qclp"), 12, id, flags, 8, 0};
    for (int i = 0; i < 10; ++i)
        WriteBE(c + 4 * i, words[i]);
    std::memcpy(outData, c, 40);
    ioSize = 40;
}

void ACPureVoiceCodec::SetMagicCookie(const void* data, UInt32 size)
{
    RequireUninitialized();
    if (size < 40)
        ACThrow(kAudioCodecBadPropertySizeError);
    ParsePureVoiceCookie(data, size, mCookieRecord);
    ApplyCookieFormat(mCookieRecord, mFormatID);
}

UInt32 ACPureVoiceCodec::FormatOfCookie(const void* cookie, UInt32 size)
{
    CookieRecord r;
    ParsePureVoiceCookie(cookie, size, r);
    UInt32 f = 0;
    ApplyCookieFormat(r, f);
    return f;
}

void ACPureVoiceCodec::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    switch (id) {
    case FC("brat"):
        outSize = 4;
        outWritable = true;
        return;
    case FC("acbf"): case FC("aicl"): case FC("aocl"): case FC("cmnc"): case FC("lmrc"): case FC("pakf"):
    case FC("vpk?"):
        outSize = 4;
        outWritable = false;
        return;
    case FC("acfi"):
        outSize = 56;
        outWritable = false;
        return;
    default:
        ACBaseCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACPureVoiceCodec::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case FC("brat"): PutUInt32(ioSize, outData, mBitRate); return;
    case FC("aicl"): case FC("aocl"): PutUInt32(ioSize, outData, kMonoTag); return;
    case FC("acbf"): PutUInt32(ioSize, outData, mVariablePackets != 0 ? 3 : 0); return;
    case FC("cmnc"): PutUInt32(ioSize, outData, 1); return;
    case FC("lfor"):
        PutLocalizedString(ioSize, outData,
                           GetComponentSubType() == kPureVoiceFormatID ? "Qualcomm PureVoice" : "Qualcomm QCELP");
        return;
    case FC("pakf"): PutUInt32(ioSize, outData, 160); return;
    case FC("vpk?"): PutUInt32(ioSize, outData, mVariablePackets); return;
    default: ACBaseCodec::GetProperty(id, ioSize, outData);
    }
}

void ACPureVoiceCodec::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    switch (id) {
    case FC("brat"): {
        ACRequirePropertySize(size, 4);
        UInt32 v;
        std::memcpy(&v, data, 4);
        if (v != 7000 && v != 13000)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mBitRate = v;
        mRateIndex = v != 7000 ? 1 : 0;
        if (mVariablePackets == 0) {
            mFormatID = v == 7000 ? FC("Hclp") : FC("Fclp");
        } else {
            mVariablePackets = 1;
            mFormatID = v == 7000 ? FC("Qclh") : FC("Qclp");
        }
        return;
    }
    case FC("acbf"): case FC("acfi"): case FC("aicl"): case FC("aocl"): case FC("lmrc"): case FC("pakf"):
    case FC("vpk?"):
        ACThrow(kAudioCodecIllegalOperationError);
    default: ACBaseCodec::SetProperty(id, size, data);
    }
}

// ---- Decoder ----

ACPureVoiceDecoder::ACPureVoiceDecoder(AudioComponentInstance instance)
    : ACPureVoiceCodec(kBufferSize, instance)
{
    UInt32 subtype = instance != nullptr ? GetComponentSubType() : kPureVoiceFormatID;
    if (subtype == 0)
        subtype = kPureVoiceFormatID;
    mComponentSubType = subtype;
    mInputFormats.push_back(PureVoiceDescription(0, subtype, 0));
    mOutputFormats.push_back(PCMDescription(0, false));
    mInputFormat = PureVoiceDescription(8000, subtype, 35);
    mOutputFormat = PCMDescription(8000, true);
    mBitRate = 13000;
}

ACPureVoiceDecoder::~ACPureVoiceDecoder()
{
    CloseCoderState(&mState, nullptr);
}

void ACPureVoiceDecoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    const AudioStreamBasicDescription& d = format;
    if (d.mFormatID != mComponentSubType || d.mChannelsPerFrame != 1 || !(d.mSampleRate >= 0) ||
        d.mBytesPerPacket > 35 || d.mFramesPerPacket > 160)
        ACThrow(kAudioCodecUnsupportedFormatError);
    AudioStreamBasicDescription s = d;
    if (s.mSampleRate == 0)
        s.mSampleRate = mOutputFormat.mSampleRate;
    else
        mOutputFormat.mSampleRate = s.mSampleRate;
    if (s.mFramesPerPacket == 0)
        s.mFramesPerPacket = 160;
    if (s.mBytesPerPacket == 0) {
        if (IsHalfVariant(mFormatID))
            s.mBytesPerPacket = 17;
        else if (mFormatID == FC("Fclp") || mFormatID == FC("Qclf") || mFormatID == FC("Qclv"))
            s.mBytesPerPacket = 35;
    }
    s.mBytesPerFrame = s.mBitsPerChannel = s.mReserved = s.mFormatFlags = 0;
    mInputFormat = s;
}

void ACPureVoiceDecoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    const AudioStreamBasicDescription& d = format;
    if (d.mFormatID != FC("lpcm") || d.mFormatFlags != kPCMFlags || d.mBitsPerChannel != 16 ||
        !(d.mSampleRate >= 0) || d.mChannelsPerFrame > 1)
        ACThrow(kAudioCodecUnsupportedFormatError);
    AudioStreamBasicDescription s = d;
    if (mInputFormat.mSampleRate == 0)
        mInputFormat.mSampleRate = s.mSampleRate;
    if (s.mChannelsPerFrame == 0)
        s.mChannelsPerFrame = mInputFormat.mChannelsPerFrame;
    s.mBytesPerFrame = s.mBitsPerChannel / 8 * s.mChannelsPerFrame;
    s.mFramesPerPacket = 1;
    s.mReserved = 0;
    s.mBytesPerPacket = s.mBytesPerFrame;
    mOutputFormat = s;
}

void ACPureVoiceDecoder::Initialize(const AudioStreamBasicDescription* inputFormat,
                                    const AudioStreamBasicDescription* outputFormat, const void* cookie,
                                    UInt32 cookieSize)
{
    RequireUninitialized();
    if (mInputFormat.mFormatID != mComponentSubType)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (inputFormat == nullptr)
        SetCurrentInputFormat(mInputFormat);
    if (outputFormat == nullptr) {
        if (inputFormat != nullptr) {
            mOutputFormat.mSampleRate = inputFormat->mSampleRate;
            mOutputFormat.mChannelsPerFrame = inputFormat->mChannelsPerFrame;
        }
        SetCurrentOutputFormat(mOutputFormat);
    }
    const AudioStreamBasicDescription* in = inputFormat != nullptr ? inputFormat : &mInputFormat;
    const AudioStreamBasicDescription* out = outputFormat != nullptr ? outputFormat : &mOutputFormat;
    const SInt64 inRate = SInt64(in->mSampleRate);
    const SInt64 outRate = SInt64(out->mSampleRate);
    AudioStreamBasicDescription inCopy = *in;
    if (inRate != outRate) {
        if (inRate != 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
        inCopy.mSampleRate = out->mSampleRate;
    }
    ACPureVoiceCodec::Initialize(&inCopy, out, cookie, cookieSize);
    mIsInitialized = false;
    if (IsFixedVariant(mFormatID)) {
        mInputFormat.mBytesPerPacket = (IsHalfVariant(mFormatID) ? 17 : 35) * mInputFormat.mChannelsPerFrame;
        mVariablePackets = 0;
    } else {
        mInputFormat.mBytesPerPacket = 0;
        mVariablePackets = 1;
    }
    SelectRateVariant(mFormatID);
    OpenCoder();
    if (mLeadingFrames == 0xFFFFFFFFu) {
        mLeadingFrames = mDefaultLeadingFrames;
        mTrailingFrames = 0;
    }
    mFramesToSkip = mLeadingFrames;
    mBufferBytes = 0;
    mHaveInput = mEndOfStream = false;
    mIsInitialized = true;
}

void ACPureVoiceDecoder::Uninitialize()
{
    ACBaseCodec::Uninitialize();
    mBufferBytes = 0;
    mHaveInput = mEndOfStream = false;
}

void ACPureVoiceDecoder::Reset()
{
    mKeepConfig = 1;
    mBufferBytes = 0;
    mHaveInput = mEndOfStream = false;
    mFramesToSkip = mLeadingFrames == 0xFFFFFFFFu ? mDefaultLeadingFrames : mLeadingFrames;
    ResetCoder();
    SelectRateVariant(mFormatID);
    OpenCoder();
}

void ACPureVoiceDecoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                         const AudioStreamPacketDescription* descriptions)
{
    if (ioPackets == 0 || ioByteSize == 0) {
        ioPackets = ioByteSize = 0;
        return;
    }
    if (data == nullptr)
        ACThrow(-50);
    const UInt8* bytes = static_cast<const UInt8*>(data);
    if (descriptions != nullptr) {
        const AudioStreamPacketDescription& d = descriptions[0];
        const UInt64 s = d.mDataByteSize;
        const bool fits = s != 0 && d.mStartOffset >= 0 && UInt64(d.mStartOffset) + s <= ioByteSize &&
                          s <= kBufferSize - mBufferBytes;
        if (fits) {
            std::memcpy(mBuffer + mBufferBytes, bytes + d.mStartOffset, size_t(s));
            mBufferBytes += UInt32(s);
            ioByteSize = UInt32(UInt64(d.mStartOffset) + s);
            ioPackets = 1;
            mHaveInput = true;
        } else {
            ioByteSize = ioPackets = 0;
            if (mBufferBytes == 0)
                mEndOfStream = true;
            else
                mHaveInput = true;
        }
        return;
    }
    if (mVariablePackets != 0)
        ACThrow(kAudioCodecStateError);
    if (ioByteSize <= kBufferSize - mBufferBytes) {
        std::memcpy(mBuffer + mBufferBytes, bytes, ioByteSize);
        mBufferBytes += ioByteSize;
        mHaveInput = true;
        return;
    }
    // Whole packets only; a packet size of 0 cannot cut.
    const UInt32 packetBytes = mInputFormat.mBytesPerPacket;
    if (packetBytes == 0)
        ACThrow(kAudioCodecStateError);
    const UInt32 n = (kBufferSize - mBufferBytes) / packetBytes;
    ioByteSize = n * packetBytes;
    ioPackets = n;
    std::memcpy(mBuffer + mBufferBytes, bytes, ioByteSize);
    mBufferBytes += ioByteSize;
    mHaveInput = true;
}

UInt32 ACPureVoiceDecoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                                AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    if (ioPackets == 0 || !mHaveInput || mBufferBytes == 0) {
        ioByteSize = ioPackets = 0;
        return mEndOfStream ? kAudioCodecProduceOutputPacketAtEOF : kAudioCodecProduceOutputPacketNeedsMoreInputData;
    }
    if (ioByteSize < 320)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    if (outData == nullptr)
        ACThrow(-50);
    const UInt32 flags = mVariantFlags;
    const UInt8 r = mBuffer[0];
    const bool valid = IsValidPureVoiceRate(r);
    const UInt32 consumed = (flags & 1) != 0 ? PureVoicePacketSizeForFlags(UInt8(flags))
                                             : (valid ? PureVoicePacketSize(r) : 1);
    // A packet not wholly held is not decoded from stale bytes: nothing is
    // produced until the rest arrives.
    if (consumed > mBufferBytes) {
        mHaveInput = false;
        ioByteSize = ioPackets = 0;
        return kAudioCodecProduceOutputPacketNeedsMoreInputData;
    }
    if (valid) {
        mFrame.rateByte = r;
        const UInt32 count = PureVoicePacketSize(r) - 1;
        const bool swapped = (flags & 3) == 3;
        const UInt32 offset = swapped ? 2 : 1;
        std::memset(mFrame.payload, 0, sizeof(mFrame.payload));
        const UInt32 avail = consumed > offset ? consumed - offset : 0;
        const UInt32 n = std::min<UInt32>(std::min<UInt32>(count, avail), kPayloadBytes);
        std::memcpy(mFrame.payload, mBuffer + offset, n);
        if (swapped)
            for (UInt32 k = 0; k + 1 < kPayloadBytes; k += 2)
                std::swap(mFrame.payload[k], mFrame.payload[k + 1]);
    } else {
        mFrame.rateByte = kRateErasure;
    }
    PvDecodeFrame(mSamples, mFrame, mConfig, mState);
    const UInt32 k = std::min<UInt32>(mFramesToSkip, 160);
    SInt16* out = static_cast<SInt16*>(outData);
    for (UInt32 i = k; i < 160; ++i)
        out[i - k] = PureVoiceSampleToPCM(mSamples[i]);
    ioByteSize = 2 * (160 - k);
    mFramesToSkip -= k;
    std::memmove(mBuffer, mBuffer + consumed, mBufferBytes - consumed);
    mBufferBytes -= consumed;
    ioPackets = 160 - k;
    if (ioPackets == 0) {
        ioByteSize = 0;
        if (mBufferBytes == 0)
            mHaveInput = false;
        return kAudioCodecProduceOutputPacketNeedsMoreInputData;
    }
    if (mBufferBytes > 0 && consumed <= mBufferBytes)
        return kAudioCodecProduceOutputPacketSuccessHasMore;
    mHaveInput = false;
    return kAudioCodecProduceOutputPacketSuccess;
}

void ACPureVoiceDecoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    switch (id) {
    case FC("icl "): case FC("ocl "): outSize = 32; outWritable = false; return;
    case FC("acfl"): outSize = 48; outWritable = false; return;
    case FC("cisr"): case FC("cosr"): case FC("prim"): outSize = 8; outWritable = true; return;
    case FC("pakb"): case FC("pakd"): case FC("prmm"): outSize = 4; outWritable = false; return;
    default: ACPureVoiceCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACPureVoiceDecoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case FC("cisr"): ACRequirePropertySize(ioSize, 8); std::memcpy(outData, &mInputFormat.mSampleRate, 8); return;
    case FC("cosr"): ACRequirePropertySize(ioSize, 8); std::memcpy(outData, &mOutputFormat.mSampleRate, 8); return;
    case FC("acfl"): {
        if (ioSize < 48)
            ACThrow(kAudioCodecBadPropertySizeError);
        UInt32 cookieSize;
        const void* cookie;
        std::memcpy(&cookieSize, outData, 4);
        std::memcpy(&cookie, static_cast<UInt8*>(outData) + 8, sizeof(cookie));
        UInt32 bytes = 0;
        if (cookie != nullptr) {
            const UInt32 f = FormatOfCookie(cookie, cookieSize);
            if (IsHalfVariant(f))
                bytes = 17;
            else if (f == FC("Qclh") || f == FC("Qclp") || f == FC("Qcls"))
                bytes = 0;
            else
                bytes = 35;
        }
        UInt8 item[48] = {};
        const AudioStreamBasicDescription d = PureVoiceDescription(0, mComponentSubType, bytes);
        std::memcpy(item, &d, sizeof(d));
        std::memcpy(item + 40, &kMonoTag, 4);
        std::memcpy(outData, item, 48);
        ioSize = 48;
        return;
    }
    case FC("acfi"): {
        ACRequirePropertySize(ioSize, sizeof(ACFormatInfo));
        ACFormatInfo info;
        std::memcpy(&info, outData, sizeof(info));
        if (info.mCookie != nullptr) {
            const UInt32 f = FormatOfCookie(info.mCookie, info.mCookieSize);
            info.mFormat.mFramesPerPacket = 160;
            info.mFormat.mBytesPerPacket =
                IsFixedVariant(f) ? (IsHalfVariant(f) ? 17 : 35) * info.mFormat.mChannelsPerFrame : 0;
            std::memcpy(outData, &info, sizeof(info));
            return;
        }
        ADPCMProperties::CompleteFormatInfo(mInputFormats, mInputFormat, ioSize, outData);
        return;
    }
    case FC("icl "): case FC("ocl "):
        PutLayout(ioSize, outData, mOutputFormat.mChannelsPerFrame == 2 ? kStereoTag : kMonoTag);
        return;
    case FC("lmrc"): PutUInt32(ioSize, outData, 0); return;
    case FC("lnam"): PutLocalizedString(ioSize, outData, "PureVoice decoder"); return;
    case FC("pakb"): PutUInt32(ioSize, outData, mPacketBytes * mInputFormat.mChannelsPerFrame); return;
    case FC("pakd"): case FC("vpk?"): PutUInt32(ioSize, outData, mVariablePackets); return;
    case FC("prim"): {
        ACRequirePropertySize(ioSize, 8);
        const UInt32 v[2] = {mLeadingFrames, 0};
        std::memcpy(outData, v, 8);
        return;
    }
    case FC("prmm"): PutUInt32(ioSize, outData, 2); return;
    default: ACPureVoiceCodec::GetProperty(id, ioSize, outData);
    }
}

void ACPureVoiceDecoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    switch (id) {
    case FC("cisr"):
        if (size == 8)
            std::memcpy(&mInputFormat.mSampleRate, data, 8);
        return;
    case FC("cosr"):
        if (size == 8)
            std::memcpy(&mOutputFormat.mSampleRate, data, 8);
        return;
    case FC("prim"): {
        ACRequirePropertySize(size, 8);
        UInt32 v[2];
        std::memcpy(v, data, 8);
        mLeadingFrames = v[0];
        mTrailingFrames = v[1];
        return;
    }
    case FC("pakb"): case FC("acfl"): case FC("icl "): case FC("ocl "): case FC("pakd"): case FC("prmm"):
    case FC("vpk?"):
        ACThrow(kAudioCodecIllegalOperationError);
    default: ACPureVoiceCodec::SetProperty(id, size, data);
    }
}

// ---- Encoder ----

ACPureVoiceEncoder::ACPureVoiceEncoder(AudioComponentInstance instance) : ACPureVoiceCodec(kBufferSize, instance)
{
    mComponentSubType = kPureVoiceFormatID;
    AudioStreamBasicDescription pcm = PCMDescription(8000, false);
    mInputFormats.push_back(pcm);
    mOutputFormats.push_back(PureVoiceDescription(8000, kPureVoiceFormatID, 0));
    mInputFormat = PCMDescription(8000, true);
    mOutputFormat = PureVoiceDescription(8000, kPureVoiceFormatID, 35);
    mBitRate = 13000;
    mRateIndex = 1;
}

ACPureVoiceEncoder::~ACPureVoiceEncoder()
{
    CloseCoderState(nullptr, &mState);
}

void ACPureVoiceEncoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    const AudioStreamBasicDescription& d = format;
    if (d.mFormatID != FC("lpcm") || d.mFormatFlags != kPCMFlags || d.mBitsPerChannel != 16 ||
        d.mSampleRate != 8000 || d.mChannelsPerFrame != 1)
        ACThrow(kAudioCodecUnsupportedFormatError);
    AudioStreamBasicDescription s = d;
    s.mBytesPerFrame = s.mBitsPerChannel / 8 * s.mChannelsPerFrame;
    s.mFramesPerPacket = 1;
    s.mReserved = 0;
    s.mBytesPerPacket = s.mBytesPerFrame;
    mInputFormat = s;
}

void ACPureVoiceEncoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    AudioStreamBasicDescription s = format;
    if (s.mFormatID != kPureVoiceFormatID || s.mChannelsPerFrame > 1 || (s.mSampleRate != 0 && s.mSampleRate != 8000) ||
        s.mBytesPerPacket > 35)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (s.mChannelsPerFrame == 0)
        s.mChannelsPerFrame = 1;
    if (s.mSampleRate == 0)
        s.mSampleRate = 8000;
    s.mFramesPerPacket = 160;
    s.mBytesPerFrame = s.mBitsPerChannel = s.mReserved = s.mFormatFlags = 0;
    mOutputFormat = s;
}

void ACPureVoiceEncoder::Initialize(const AudioStreamBasicDescription* inputFormat,
                                    const AudioStreamBasicDescription* outputFormat, const void* cookie,
                                    UInt32 cookieSize)
{
    RequireUninitialized();
    if (mOutputFormat.mFormatID != kPureVoiceFormatID)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (inputFormat == nullptr)
        SetCurrentInputFormat(mInputFormat);
    if (outputFormat == nullptr)
        SetCurrentOutputFormat(mOutputFormat);
    const UInt32 framesPerPacket = mOutputFormat.mFramesPerPacket;
    ACPureVoiceCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
    mIsInitialized = false;
    // A frames-per-packet value set through 'pakf' survives the format.
    mOutputFormat.mFramesPerPacket = std::max<UInt32>(framesPerPacket, 160);
    if (IsHalfVariant(mFormatID))
        mOutputFormat.mBytesPerPacket = 17;
    else if (IsFixedVariant(mFormatID))
        mOutputFormat.mBytesPerPacket = 35;
    else
        mOutputFormat.mBytesPerPacket = 0;
    ResetCoder();
    SelectRateVariant(mFormatID);
    OpenCoder();
    mBufferBytes = 0;
    mHaveInput = mEndOfStreamReached = false;
    mPadding = 0;
    mIsInitialized = true;
}

void ACPureVoiceEncoder::Uninitialize()
{
    ACBaseCodec::Uninitialize();
    mBufferBytes = 0;
    mEndOfStreamReached = mHaveInput = false;
    mPadding = 0;
}

void ACPureVoiceEncoder::Reset()
{
    mBufferBytes = 0;
    mEndOfStreamReached = mHaveInput = false;
    mPadding = 0;
    mKeepConfig = 1;
    SelectRateVariant(mFormatID);
    OpenCoder();
}

void ACPureVoiceEncoder::ResetCoder()
{
    ACPureVoiceCodec::ResetCoder(nullptr, &mState);
    std::fill(mInput, mInput + kLookAhead, 0.0f);
}

void ACPureVoiceEncoder::SetEncoderMode(SInt16 mode)
{
    ACPureVoiceCodec::SetEncoderMode(mode);
    mKeepConfig = 1;
    ResetCoder();
}

void ACPureVoiceEncoder::SetFixedRate(SInt16 rate)
{
    ACPureVoiceCodec::SetFixedRate(rate);
    mKeepConfig = 1;
    ResetCoder();
}

void ACPureVoiceEncoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                         const AudioStreamPacketDescription*)
{
    const SInt64 need = 2 * SInt64(mOutputFormat.mFramesPerPacket);
    const SInt64 room = need - SInt64(mBufferBytes);
    if (room <= 0) {
        mHaveInput = true;
        ioByteSize = ioPackets = 0;
        return;
    }
    if (mHaveInput)
        ACThrow(kAudioCodecStateError);
    if (ioByteSize == 0) {
        ioPackets = 0;
        if (!mCallerCall)
            return;
        mHaveInput = true;
        if (!mEndOfStreamReached) {
            std::memset(mBuffer + mBufferBytes, 0, size_t(room));
            mBufferBytes = UInt32(need);
            mPadding += UInt32(room / 2);
            if (mPadding >= mLeadingFrames) {
                mEndOfStreamReached = true;
                mPadding -= mLeadingFrames;
            }
        }
        return;
    }
    if (data == nullptr)
        ACThrow(-50);
    if (SInt64(ioByteSize) >= room) {
        mHaveInput = true;
        ioByteSize = std::min<UInt32>(ioByteSize, kBufferSize - mBufferBytes);
    }
    std::memcpy(mBuffer + mBufferBytes, data, ioByteSize);
    mBufferBytes += ioByteSize;
    ioPackets = ioByteSize / 2;
}

UInt32 ACPureVoiceEncoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                                AudioStreamPacketDescription* description)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    if (!mHaveInput) {
        UInt32 bytes = 0, packets = 0;
        mCallerCall = false;
        AppendInputData(nullptr, bytes, packets, nullptr);
        mCallerCall = true;
    }
    if (ioPackets == 0 || !mHaveInput || mBufferBytes == 0) {
        ioByteSize = ioPackets = 0;
        return mEndOfStreamReached ? kAudioCodecProduceOutputPacketAtEOF
                                   : kAudioCodecProduceOutputPacketNeedsMoreInputData;
    }
    if (ioByteSize < mPacketBytes)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    if (outData == nullptr)
        ACThrow(-50);
    for (int k = 0; k < kFrameSamples; ++k) {
        SInt16 v = 0;
        if (UInt32(2 * k + 1) < mBufferBytes)
            std::memcpy(&v, mBuffer + 2 * k, 2);
        mInput[kLookAhead + k] = PureVoicePCMToSample(v);
    }
    const UInt32 consumed = std::min<UInt32>(320, mBufferBytes);
    PvEncodeFrame(mInput, mFrame, mConfig, mState, mSamples);
    mState.frameCount += 1;
    std::memmove(mInput, mInput + kFrameSamples, sizeof(float) * kLookAhead);

    UInt8* out = static_cast<UInt8*>(outData);
    const int r = mFrame.rate;
    UInt32 size = 0;
    if (r >= 0 && IsValidPureVoiceRate(UInt16(r))) {
        const bool swapped = (mVariantFlags & 3) == 3;
        const UInt32 count = PureVoicePacketSize(UInt32(r)) - 1;
        const UInt32 offset = swapped ? 2 : 1;
        UInt8 payload[kPayloadBytes + 1] = {};
        std::memcpy(payload, mFrame.payload, count);
        if (swapped)
            for (UInt32 k = 0; k + 1 < kPayloadBytes + 1; k += 2)
                std::swap(payload[k], payload[k + 1]);
        const UInt32 fixed = (mVariantFlags & 1) != 0 ? PureVoicePacketSizeForFlags(UInt8(mVariantFlags)) : 0;
        size = fixed != 0 ? fixed : count + offset;
        if (ioByteSize < size)
            ACThrow(kAudioCodecNotEnoughBufferSpaceError);
        std::memset(out, 0, size);
        out[0] = UInt8(r);
        const UInt32 copy = std::min<UInt32>(swapped ? count + (count & 1) : count, size - offset);
        std::memcpy(out + offset, payload, copy);
    }
    ioByteSize = size;
    ioPackets = 1;
    if (description != nullptr) {
        description->mStartOffset = 0;
        description->mVariableFramesInPacket = 0;
        description->mDataByteSize = size;
    }
    std::memmove(mBuffer, mBuffer + consumed, mBufferBytes - consumed);
    mBufferBytes -= consumed;
    if (size != 0 && mBufferBytes >= 2 * mOutputFormat.mFramesPerPacket)
        return kAudioCodecProduceOutputPacketSuccessHasMore;
    mHaveInput = false;
    return kAudioCodecProduceOutputPacketSuccess;
}

void ACPureVoiceEncoder::SetVariablePackets(UInt32 value)
{
    mVariablePackets = value;
    if (value == 0) {
        mFormatID = mBitRate == 7000 ? FC("Hclp") : FC("Fclp");
        mOutputFormat.mBytesPerPacket = mBitRate == 7000 ? 17 : 35;
    } else {
        mVariablePackets = 1;
        mFormatID = mBitRate == 7000 ? FC("Qclh") : kPureVoiceFormatID;
        mOutputFormat.mBytesPerPacket = 0;
    }
}

void ACPureVoiceEncoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    switch (id) {
    case FC("icl "): case FC("ocl "): case FC("abrt"): case FC("brta"): outSize = 32; outWritable = false; return;
    case FC("acs "): outSize = 8; outWritable = true; return;
    case FC("aisr"): case FC("aosr"): case FC("isra"): case FC("osra"): outSize = 16; outWritable = false; return;
    case FC("brt#"): case FC("cisr"): case FC("cosr"): case FC("prim"): outSize = 8; outWritable = false; return;
    case FC("pad0"): case FC("pakb"): case FC("pakd"): case FC("prmm"): outSize = 4; outWritable = false; return;
    case FC("pakf"): case FC("srcq"): case FC("vpk?"): outSize = 4; outWritable = true; return;
    default: ACPureVoiceCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACPureVoiceEncoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case FC("aisr"): case FC("aosr"): case FC("isra"): case FC("osra"): PutFloat64Pair(ioSize, outData, 8000, 8000); return;
    case FC("abrt"): case FC("brta"): {
        ACRequirePropertySize(ioSize, 32);
        const Float64 v[4] = {7000, 7000, 13000, 13000};
        std::memcpy(outData, v, 32);
        return;
    }
    case FC("brt#"): CopyUInt32ArrayProperty(ioSize, outData, mRates, 2); ACRequirePropertySize(ioSize, 8); return;
    case FC("acs "): {
        ACRequirePropertySize(ioSize, 8);
        PlDictionaryRef settings = nullptr;
        if (CopySettings(settings) != 0)
            ACThrow(kAudioCodecUnspecifiedError);
        std::memcpy(outData, &settings, sizeof(settings));
        return;
    }
    case FC("acfi"):
        ADPCMProperties::CompleteFormatInfo(mOutputFormats, mOutputFormat, ioSize, outData);
        return;
    case FC("cisr"): ACRequirePropertySize(ioSize, 8); std::memcpy(outData, &mInputFormat.mSampleRate, 8); return;
    case FC("cosr"): ACRequirePropertySize(ioSize, 8); std::memcpy(outData, &mOutputFormat.mSampleRate, 8); return;
    case FC("icl "): case FC("ocl "): PutLayout(ioSize, outData, kMonoTag); return;
    case FC("lmrc"): PutUInt32(ioSize, outData, 0); return;
    case FC("lnam"): PutLocalizedString(ioSize, outData, "PureVoice encoder"); return;
    case FC("pad0"): PutUInt32(ioSize, outData, mPadding); return;
    case FC("pakb"): PutUInt32(ioSize, outData, mPacketBytes != 0 ? mPacketBytes : 320); return;
    case FC("pakd"): case FC("vpk?"): PutUInt32(ioSize, outData, mVariablePackets); return;
    case FC("prim"): {
        ACRequirePropertySize(ioSize, 8);
        const UInt32 v[2] = {mLeadingFrames, mPadding};
        std::memcpy(outData, v, 8);
        return;
    }
    case FC("prmm"): PutUInt32(ioSize, outData, 1); return;
    case FC("srcq"): PutUInt32(ioSize, outData, 64); return;
    default: ACPureVoiceCodec::GetProperty(id, ioSize, outData);
    }
}

void ACPureVoiceEncoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    RequireUninitialized();
    UInt32 v = 0;
    switch (id) {
    case FC("acs "):
        if (size == 8) {
            PlDictionaryRef settings;
            std::memcpy(&settings, data, sizeof(settings));
            if (ApplySettings(settings) != 0)
                ACThrow(kAudioCodecUnsupportedFormatError);
        }
        return;
    case FC("acbf"):
        ACRequirePropertySize(size, 4);
        std::memcpy(&v, data, 4);
        if (v != 0 && v != 3)
            ACThrow(kAudioCodecUnsupportedFormatError);
        SetVariablePackets(v);
        return;
    case FC("vpk?"):
        ACRequirePropertySize(size, 4);
        std::memcpy(&v, data, 4);
        SetVariablePackets(v);
        return;
    case FC("pakf"):
        ACRequirePropertySize(size, 4);
        std::memcpy(&v, data, 4);
        // The buffer holds 8000 samples, and a frame codes 160 of them.
        if (v < 160 || v > 8000)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mOutputFormat.mFramesPerPacket = v;
        return;
    case FC("srcq"):
        return;
    case FC("isra"): case FC("brt#"): case FC("abrt"): case FC("aisr"): case FC("aosr"): case FC("brta"):
    case FC("cisr"): case FC("cosr"): case FC("icl "): case FC("ocl "): case FC("osra"): case FC("pad0"):
    case FC("pakb"): case FC("pakd"): case FC("prim"): case FC("prmm"):
        ACThrow(kAudioCodecIllegalOperationError);
    default: ACPureVoiceCodec::SetProperty(id, size, data);
    }
}

namespace {

PlNumberRef NewNumber(SInt32 v)
{
    return PlNumberCreate(kPlAllocatorDefault, kPlNumberSInt32Type, &v);
}

void Put(PlMutableDictionaryRef d, const char* key, PlTypeRef value)
{
    PlStringRef k = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
    PlDictionarySetValue(d, k, value);
    PlRelease(k);
    PlRelease(value);
}

PlMutableDictionaryRef NewDictionary()
{
    return PlDictionaryCreateMutable(kPlAllocatorDefault, 0, &kPlTypeDictionaryKeyCallBacks,
                                     &kPlTypeDictionaryValueCallBacks);
}

} // namespace

int ACPureVoiceEncoder::CopySettings(PlDictionaryRef& outSettings)
{
    outSettings = nullptr;
    PlMutableDictionaryRef top = NewDictionary();
    PlMutableDictionaryRef p = NewDictionary();
    PlMutableArrayRef params = PlArrayCreateMutable(kPlAllocatorDefault, 0, &kPlTypeArrayCallBacks);
    PlMutableArrayRef values = PlArrayCreateMutable(kPlAllocatorDefault, 0, &kPlTypeArrayCallBacks);
    if (top == nullptr || p == nullptr || params == nullptr || values == nullptr) {
        for (PlTypeRef o : {PlTypeRef(top), PlTypeRef(p), PlTypeRef(params), PlTypeRef(values)})
            if (o != nullptr)
                PlRelease(o);
        return -1;
    }
    Put(p, "key", PlStringCreateWithCString(nullptr, "Bit Rate", kPlStringEncodingUTF8));
    Put(p, "name", CopyCodecLocalizedString("Bit Rate"));
    Put(p, "value type", NewNumber(SInt32(PlNumberGetTypeID())));
    for (UInt32 rate : mRates) {
        PlNumberRef n = NewNumber(SInt32(rate));
        PlArrayAppendValue(values, n);
        PlRelease(n);
    }
    Put(p, "available values", values);
    Put(p, "current value", NewNumber(SInt32(mRateIndex)));
    Put(p, "hint", NewNumber(0));
    Put(p, "summary", CopyCodecLocalizedString("The bit rate of the PureVoice produced by the encoder"));
    Put(p, "unit", CopyCodecLocalizedString("bps"));
    PlArrayAppendValue(params, p);
    PlRelease(p);
    Put(top, "name", CopyCodecLocalizedString("PureVoice Encoder"));
    Put(top, "parameters", params);
    outSettings = top;
    return 0;
}

int ACPureVoiceEncoder::ApplySettings(PlDictionaryRef settings)
{
    if (settings == nullptr || PlGetTypeID(settings) != PlDictionaryGetTypeID())
        return -1;
    const void* params = PlDictionaryGetValue(settings, PLSTR("parameters"));
    if (params == nullptr || PlGetTypeID(params) != PlArrayGetTypeID())
        return -1;
    const PlArrayRef list = static_cast<PlArrayRef>(params);
    const PlIndex count = PlArrayGetCount(list);
    for (PlIndex i = 0; i < count; ++i) {
        const void* entry = PlArrayGetValueAtIndex(list, i);
        if (entry == nullptr || PlGetTypeID(entry) != PlDictionaryGetTypeID())
            continue;
        const PlDictionaryRef d = static_cast<PlDictionaryRef>(entry);
        const void* key = PlDictionaryGetValue(d, PLSTR("key"));
        if (key == nullptr || PlGetTypeID(key) != PlStringGetTypeID())
            continue;
        if (PlStringCompare(static_cast<PlStringRef>(key), PLSTR("Bit Rate"), 0) != kPlCompareEqualTo)
            continue;
        const void* value = PlDictionaryGetValue(d, PLSTR("current value"));
        if (value == nullptr || PlGetTypeID(value) != PlNumberGetTypeID())
            return -1;
        SInt32 index = 0;
        PlNumberGetValue(static_cast<PlNumberRef>(value), kPlNumberSInt32Type, &index);
        // Only the two listed rates exist.
        mRateIndex = index != 0 ? 1 : 0;
        mBitRate = mRates[mRateIndex];
        if (mRateIndex != 0) {
            mFormatID = FC("Fclp");
            mOutputFormat.mBytesPerPacket = 35;
            SetFixedRate(4);
        } else {
            mFormatID = FC("Hclp");
            mOutputFormat.mBytesPerPacket = 17;
            SetFixedRate(3);
        }
    }
    return 0;
}

// ---- Entries ----

#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"

AudioComponentPlugInInterface* ACPureVoiceDecoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACPureVoiceDecoder>(desc);
}

AudioComponentPlugInInterface* ACPureVoiceEncoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACPureVoiceEncoder>(desc);
}

OSStatus ACPureVoiceDecoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACPureVoiceDecoder>(params, storage);
}

OSStatus ACPureVoiceEncoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACPureVoiceEncoder>(params, storage);
}
