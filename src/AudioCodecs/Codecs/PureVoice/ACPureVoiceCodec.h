// The PureVoice codec components: the shared base (variants, cookie,
// bit rate, coder configuration and state lifecycle), the decoder of
// packets to 16-bit PCM and the variable-rate encoder.
#pragma once

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/PureVoice/PureVoiceCore.h"

constexpr UInt32 kPureVoiceFormatID = TVX_FOURCC('Q', 'c', 'l', 'p');

bool IsValidPureVoiceRate(UInt16 rate);
UInt32 PureVoicePacketSizeForFlags(UInt8 flags);
// The packet size by rate byte, 255 for a rate that does not exist.
UInt32 PureVoicePacketSize(UInt32 rate);
bool IsPureVoiceID(UInt32 formatID);
// Decoder output: -32768 at or below -8192, 32764 at or above 8191, else the
// sample truncated toward zero times 4.
SInt16 PureVoiceSampleToPCM(float x);
// Encoder input: the sample divided by 4, truncated toward zero.
float PureVoicePCMToSample(SInt16 s);

class ACPureVoiceCodec : public ACBaseCodec {
public:
    struct CookieRecord {
        UInt32 mAtomSize;
        UInt32 mAtomType;
        UInt32 mVersion;
        UInt32 mFormatID;
        UInt32 mFlags;
    };

    ACPureVoiceCodec(UInt32 inputBufferSize, AudioComponentInstance instance);
    ~ACPureVoiceCodec() override;

    void GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable) override;
    void GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData) override;
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override;
    void Initialize(const AudioStreamBasicDescription* inputFormat, const AudioStreamBasicDescription* outputFormat,
                    const void* cookie, UInt32 cookieSize) override;
    UInt32 GetMagicCookieByteSize() const override { return 40; }
    void GetMagicCookie(void* outData, UInt32& ioSize) const override;
    void SetMagicCookie(const void* data, UInt32 size) override;

    virtual bool ApplyCookieFormat(const CookieRecord& record, UInt32& formatID);
    virtual void SetEncoderMode(SInt16 mode);
    virtual void SetFixedRate(SInt16 rate);
    virtual void ResetCoder() { ResetCoder(nullptr, nullptr); }
    virtual void OpenCoder() { OpenCoderState(nullptr, nullptr); }

    static void ParsePureVoiceCookie(const void* cookie, UInt32 size, CookieRecord& record);

    UInt32 FormatID() const { return mFormatID; }
    const PureVoice::PureVoiceCoderConfig& Config() const { return mConfig; }

protected:
    void SelectRateVariant(UInt32 formatID);
    void ResetConfiguration(PureVoice::PureVoiceDecoderState* decoder, PureVoice::PureVoiceEncoderState* encoder);
    void OpenCoderState(PureVoice::PureVoiceDecoderState* decoder, PureVoice::PureVoiceEncoderState* encoder);
    void CloseCoderState(PureVoice::PureVoiceDecoderState* decoder, PureVoice::PureVoiceEncoderState* encoder);
    void ResetCoder(PureVoice::PureVoiceDecoderState* decoder, PureVoice::PureVoiceEncoderState* encoder);
    // 'acfi' and 'acfl' resolution of a cookie to a variant (0 when none).
    UInt32 FormatOfCookie(const void* cookie, UInt32 size);

    float mSamples[PureVoice::kFrameSamples] = {};
    UInt32 mBitRate = 13000;
    UInt32 mFormatID = TVX_FOURCC('F', 'c', 'l', 'p');
    UInt32 mPacketBytes = 35;
    UInt32 mVariablePackets = 0;
    UInt32 mVariantFlags = 0;
    UInt32 mRateIndex = 1;
    UInt32 mRates[2] = {7000, 13000};
    PureVoice::PureVoiceFrameRecord mFrame = {};
    PureVoice::PureVoiceCoderConfig mConfig = {};
    UInt16 mKeepConfig = 0;
    UInt16 mCoderState = 0;
    CookieRecord mCookieRecord = {};
};

class ACPureVoiceDecoder : public ACPureVoiceCodec {
public:
    static constexpr UInt32 kBufferSize = 8192;

    explicit ACPureVoiceDecoder(AudioComponentInstance instance);
    ~ACPureVoiceDecoder() override;

    OSStatus Version() override { return 0x10100; }
    void GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable) override;
    void GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData) override;
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override;
    void Initialize(const AudioStreamBasicDescription* inputFormat, const AudioStreamBasicDescription* outputFormat,
                    const void* cookie, UInt32 cookieSize) override;
    void Uninitialize() override;
    void Reset() override;
    void AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                         const AudioStreamPacketDescription* packetDescriptions) override;
    UInt32 ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                AudioStreamPacketDescription* packetDescriptions) override;
    UInt32 GetInputBufferByteSize() const override { return kBufferSize; }
    UInt32 GetUsedInputBufferByteSize() const override { return mBufferBytes; }
    void ReallocateInputBuffer(UInt32) override {}
    void SetCurrentInputFormat(const AudioStreamBasicDescription& format) override;
    void SetCurrentOutputFormat(const AudioStreamBasicDescription& format) override;
    void ResetCoder() override { ACPureVoiceCodec::ResetCoder(&mState, nullptr); }
    void OpenCoder() override { OpenCoderState(&mState, nullptr); }

    PureVoice::PureVoiceDecoderState& State() { return mState; }

private:
    UInt8 mBuffer[kBufferSize] = {};
    UInt32 mBufferBytes = 0;
    bool mHaveInput = false;
    bool mEndOfStream = false;
    UInt32 mLeadingFrames = 0xFFFFFFFFu;
    UInt32 mTrailingFrames = 0;
    UInt32 mDefaultLeadingFrames = 60;
    UInt32 mFramesToSkip = 0;
    PureVoice::PureVoiceDecoderState mState = {};
};

class ACPureVoiceEncoder : public ACPureVoiceCodec {
public:
    static constexpr UInt32 kBufferSize = 16000;

    explicit ACPureVoiceEncoder(AudioComponentInstance instance);
    ~ACPureVoiceEncoder() override;

    OSStatus Version() override { return 0x10100; }
    void GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable) override;
    void GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData) override;
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override;
    void Initialize(const AudioStreamBasicDescription* inputFormat, const AudioStreamBasicDescription* outputFormat,
                    const void* cookie, UInt32 cookieSize) override;
    void Uninitialize() override;
    void Reset() override;
    void AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                         const AudioStreamPacketDescription* packetDescriptions) override;
    UInt32 ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                AudioStreamPacketDescription* packetDescriptions) override;
    UInt32 GetInputBufferByteSize() const override { return kBufferSize; }
    UInt32 GetUsedInputBufferByteSize() const override { return mBufferBytes; }
    void ReallocateInputBuffer(UInt32) override {}
    void SetCurrentInputFormat(const AudioStreamBasicDescription& format) override;
    void SetCurrentOutputFormat(const AudioStreamBasicDescription& format) override;
    void ResetCoder() override;
    void OpenCoder() override { OpenCoderState(nullptr, &mState); }
    void SetEncoderMode(SInt16 mode) override;
    void SetFixedRate(SInt16 rate) override;

    virtual UInt32 GetSampleRateCount() { return 1; }
    virtual int CopySettings(PlDictionaryRef& outSettings);
    virtual int ApplySettings(PlDictionaryRef settings);

    // The local decoder's reconstruction of the last coded frame.
    const float* LocalOutput() const { return mSamples; }
    PureVoice::PureVoiceEncoderState& State() { return mState; }

private:
    void SetVariablePackets(UInt32 value);

    UInt32 mPadding = 0;
    UInt32 mLeadingFrames = 60;
    bool mHaveInput = false;
    UInt8 mBuffer[kBufferSize] = {};
    UInt32 mBufferBytes = 0;
    bool mEndOfStreamReached = false;
    bool mCallerCall = true;
    PureVoice::PureVoiceEncoderState mState = {};
    float mInput[PureVoice::kLookAhead + PureVoice::kFrameSamples] = {};
};
