// Shared by the AAC encoder component tests: the LC component opened
// through the registry, one-call drivers and an HE stand-in object.
#pragma once

#include "AudioCodecs/KitCodecSupport.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ACMP4AACEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace aaccomp {

using kittest::Append;
using kittest::Get;
using kittest::ProduceOnce;
using kittest::Set;

constexpr UInt32 kEncoder = TVX_FOURCC('a', 'e', 'n', 'c');
constexpr UInt32 kLC = TVX_FOURCC('a', 'a', 'c', ' ');
constexpr UInt32 kHE = TVX_FOURCC('a', 'a', 'c', 'h');
constexpr OSStatus kSiz = kAudioCodecBadPropertySizeError;
constexpr OSStatus kStt = kAudioCodecStateError;
constexpr OSStatus kDat = kAudioCodecUnsupportedFormatError;
constexpr OSStatus kBuf = kAudioCodecNotEnoughBufferSpaceError;
constexpr OSStatus kWho = kAudioCodecUnknownPropertyError;
constexpr OSStatus kNope = kAudioCodecIllegalOperationError;

inline AudioStreamBasicDescription PCM(double rate, UInt32 channels, bool isFloat)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = isFloat ? 9 : 12;
    d.mBitsPerChannel = isFloat ? 32 : 16;
    d.mChannelsPerFrame = channels;
    d.mBytesPerFrame = d.mBitsPerChannel / 8 * channels;
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mFramesPerPacket = 1;
    return d;
}

inline AudioStreamBasicDescription AAC(double rate, UInt32 channels, UInt32 format = kLC, UInt32 frames = 1024)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = format;
    d.mFramesPerPacket = frames;
    d.mChannelsPerFrame = channels;
    return d;
}

// The LC component through the registry.
struct LCCodec : kittest::Codec {
    LCCodec() : kittest::Codec(kEncoder, kLC) {}
    AudioCodec get() const { return *this; }
};

// An encoder object answering the HE operations over the LC object: rate
// ratio 2 until 1024 frames per packet, SBR rates 16000 to 48000, rates
// 16000 to 96000, one frame of extra delay.
class HEStandInEncoder : public AACLowComplexityEncoder {
public:
    uint32_t GetRateRatio() override { return mRatio; }
    uint32_t SetFramesPerPacket(uint32_t frames) override
    {
        mRatio = frames == 1024 ? 1 : 2;
        return 0;
    }
    AACBitRateRange* GetSBRSampleRateRange(AACBitRateRange* range) override
    {
        *range = {16000, 48000};
        return range;
    }
    AACBitRateRange* GetSampleRateRange(AACBitRateRange* range) override
    {
        *range = {16000, 96000};
        return range;
    }
    void GetSampleRates(std::vector<double>* rates) override
    {
        *rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
    }
    uint32_t GetExtraDelayFrames() override { return 482; }
    bool GetERMDFlag() override { return mErmd; }
    bool SetERMDFlag(uint32_t v) override
    {
        mErmd = v != 0;
        return true;
    }

private:
    uint32_t mRatio = 2;
    bool mErmd = false;
};

} // namespace aaccomp
