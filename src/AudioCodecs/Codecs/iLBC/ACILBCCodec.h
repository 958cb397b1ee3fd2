// The iLBC codec components: the base they share (bit rates and mode, the
// common property answers, the cookie reader and the format-list matcher),
// the decoder (iLBC packets to 16-bit PCM) and the encoder.
#pragma once

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/iLBC/ILBCDecoderCore.h"
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"

#include <memory>
#include <vector>

constexpr UInt32 kILBCFormatID = TVX_FOURCC('i', 'l', 'b', 'c');

class ACILBCCodec : public ACBaseCodec {
public:
    explicit ACILBCCodec(AudioComponentInstance instance) : ACBaseCodec(instance) {}

    OSStatus Version() override { return 0x10101; }
    void GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable) override;
    void GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData) override;
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override;
    void Initialize(const AudioStreamBasicDescription* inputFormat, const AudioStreamBasicDescription* outputFormat,
                    const void* cookie, UInt32 cookieSize) override;
    void Uninitialize() override;
    UInt32 GetMagicCookieByteSize() const override { return 8; }
    virtual UInt32 NumberOfSampleRateRanges() const { return 1; }

    static bool FormatListContains(const std::vector<AudioStreamBasicDescription>& list,
                                   const AudioStreamBasicDescription& d);
    // The cookie's first big-endian word (frames per packet) and a zero word.
    static void ReadCookieMode(const void* cookie, UInt32 size, UInt32* record);
    static void WriteCookie(void* out, UInt32 framesPerPacket);
    // The packet description of one mode: 8000 Hz mono 'ilbc'.
    static AudioStreamBasicDescription PacketEntry(UInt32 bytes, UInt32 frames);
    // 'acfi': with a cookie (at least its four mode bytes, else '!siz') the
    // mode's description; without, the first equivalent entry of list
    // completes the given one ('!dat' when none is).
    static void AnswerFormatInfo(const std::vector<AudioStreamBasicDescription>& list, UInt32& ioSize,
                                 void* ioData);

protected:
    std::vector<UInt32> mBitRates;
    UInt32 mModeIndex = 0;
};

class ACILBCDecoder : public ACILBCCodec {
public:
    explicit ACILBCDecoder(AudioComponentInstance instance);
    ~ACILBCDecoder() override;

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
    UInt32 GetInputBufferByteSize() const override { return 50; }
    UInt32 GetUsedInputBufferByteSize() const override { return mBytesHeld; }
    void ReallocateInputBuffer(UInt32) override {}
    void SetCurrentInputFormat(const AudioStreamBasicDescription& format) override;
    void SetCurrentOutputFormat(const AudioStreamBasicDescription& format) override;
    void GetMagicCookie(void* outData, UInt32& ioSize) const override;
    void SetMagicCookie(const void* data, UInt32 size) override;

    ILBCDecoderCore* Core() const { return mDecoderCore.get(); }

private:
    std::unique_ptr<ILBCDecoderCore> mDecoderCore;
    UInt8 mPacket[52] = {};
    UInt32 mBytesHeld = 0;
    std::vector<float> mFloatSamples;
    UInt16 mMode = 20;
    bool mHolds20msTables = false;
    bool mHolds30msTables = false;
    UInt32 mLeadingFrames = 0xFFFFFFFF;
    UInt32 mTrailingFrames = 0;
    UInt32 mFramesToDrop = 0;
};

class ACILBCEncoder : public ACILBCCodec {
public:
    explicit ACILBCEncoder(AudioComponentInstance instance);
    ~ACILBCEncoder() override;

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
    UInt32 GetInputBufferByteSize() const override { return 480; }
    UInt32 GetUsedInputBufferByteSize() const override { return mHeldBytes; }
    void ReallocateInputBuffer(UInt32) override {}
    void SetCurrentInputFormat(const AudioStreamBasicDescription& format) override;
    void SetCurrentOutputFormat(const AudioStreamBasicDescription& format) override;
    void GetMagicCookie(void* outData, UInt32& ioSize) const override;
    void SetMagicCookie(const void* data, UInt32 size) override;

    // 0 on success, -1 when a container cannot be filled.
    virtual OSStatus GetSettings(PlDictionaryRef* outSettings);
    virtual OSStatus ApplySettings(PlDictionaryRef settings);

    ILBCEncoderCore* Core() const { return mEncoder.get(); }

private:
    void SelectMode(UInt32 mode);

    SInt16 mInput[240] = {};
    UInt32 mHeldBytes = 0;
    std::unique_ptr<ILBCEncoderCore> mEncoder;
    UInt16 mMode = 20;
    UInt32 mPacketBytes = 50;
    UInt32 mZeroFill = 0;
    UInt32 mLeadingPriming = 40;
    UInt32 mTrailingPriming = 0;
    bool mFrameReady = false;
    bool mEndOfData = false;
    bool mHolds20msTables = false;
    bool mHolds30msTables = false;
};
