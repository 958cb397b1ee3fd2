// The MPEG audio decoder component: one codec class opened as '.mp1',
// '.mp2' or '.mp3'. It keeps the formats, the magic cookie and the
// properties, and drives the stream decoder for packets and output.
#pragma once

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPAStreamDecoder.h"

// What the MPEG audio codecs share: the cookie and the format properties.
class ACMPACodec : public ACBaseCodec {
public:
    static constexpr UInt32 kMaxCookieSize = 256;

    explicit ACMPACodec(AudioComponentInstance instance) : ACBaseCodec(instance) {}

    void GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable) override;
    void GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData) override;
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override;
    void Initialize(const AudioStreamBasicDescription* inputFormat, const AudioStreamBasicDescription* outputFormat,
                    const void* cookie, UInt32 cookieSize) override;

    UInt32 GetMagicCookieByteSize() const override;
    void GetMagicCookie(void* outData, UInt32& ioSize) const override;
    void SetMagicCookie(const void* data, UInt32 size) override;

protected:
    UInt8 mCookie[kMaxCookieSize] = {};
    UInt32 mCookieSize = 0;
    UInt32 mFramesPerBlock = 1;
};

class ACMP3Decoder : public ACMPACodec {
public:
    static constexpr UInt32 kInputBufferSize = 8192;
    // Set (with any value, also while initialized) by the library's
    // converter when the packets it appends next do not follow those it
    // appended before: the reader of their file passed over part of the
    // stream.
    static constexpr AudioCodecPropertyID kPropertyInputBreak = TVX_FOURCC('i', 'g', 'a', 'p');

    explicit ACMP3Decoder(AudioComponentInstance instance);

    OSStatus Version() override { return 0x10101; }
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

    UInt32 GetInputBufferByteSize() const override { return kInputBufferSize; }
    UInt32 GetUsedInputBufferByteSize() const override { return mStream.BytesBuffered(); }
    void ReallocateInputBuffer(UInt32) override {}
    void SetCurrentInputFormat(const AudioStreamBasicDescription& format) override;
    void SetCurrentOutputFormat(const AudioStreamBasicDescription& format) override;

    UInt32 DecoderDelay() const { return mStream.DecoderDelay(); }

private:
    MPAStreamDecoder mStream;
};
