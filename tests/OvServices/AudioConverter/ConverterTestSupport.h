// Shared helpers of the converter tests: PCM descriptions, driving a
// converter through each exported conversion function, and reading a
// converter's stages.
#pragma once

#include <Tonivex/AudioConverter.h>

#include "OvServices/AudioConverter/AudioConverterChain.h"
#include "OvServices/AudioConverter/AudioConverterInternal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace convtest {

using Bytes = std::vector<uint8_t>;

constexpr UInt32 kFloat = kAudioFormatFlagIsFloat;
constexpr UInt32 kBig = kAudioFormatFlagIsBigEndian;
constexpr UInt32 kSigned = kAudioFormatFlagIsSignedInteger;
constexpr UInt32 kPacked = kAudioFormatFlagIsPacked;
constexpr UInt32 kHigh = kAudioFormatFlagIsAlignedHigh;
constexpr UInt32 kNonInter = kAudioFormatFlagIsNonInterleaved;
constexpr UInt32 Frac(UInt32 shift) { return shift << kLinearPCMFormatFlagsSampleFractionShift; }

// Interleaved linear PCM with samples of `bytes` bytes.
inline AudioStreamBasicDescription Pcm(UInt32 flags, UInt32 bits, UInt32 bytes, UInt32 channels = 2,
                                       Float64 rate = 44100.0)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = flags;
    d.mBitsPerChannel = bits;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = (flags & kNonInter) ? bytes : bytes * channels;
    d.mBytesPerPacket = d.mBytesPerFrame;
    return d;
}

inline AudioStreamBasicDescription NonInterleaved(AudioStreamBasicDescription d)
{
    const UInt32 size = d.mBytesPerFrame / d.mChannelsPerFrame;
    d.mFormatFlags |= kNonInter;
    d.mBytesPerFrame = d.mBytesPerPacket = size;
    return d;
}

inline AudioStreamBasicDescription Nonlinear(UInt32 formatID, UInt32 channels, Float64 rate = 8000.0)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = formatID;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = channels;
    d.mBitsPerChannel = 8;
    return d;
}

inline AudioStreamBasicDescription F32(UInt32 channels = 2, Float64 rate = 44100.0)
{
    return Pcm(kFloat | kPacked, 32, 4, channels, rate);
}
inline AudioStreamBasicDescription I16(UInt32 channels = 2, Float64 rate = 44100.0)
{
    return Pcm(kSigned | kPacked, 16, 2, channels, rate);
}

// Planes of an interleaved buffer of `channels` samples of `size` bytes.
std::vector<Bytes> Deinterleave(const Bytes& in, UInt32 channels, UInt32 size);
Bytes Interleave(const std::vector<Bytes>& planes, UInt32 size);

// A converter made for the test and disposed with it.
class Converter {
public:
    Converter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out)
    {
        mStatus = AudioConverterNew(&in, &out, &mRef);
    }
    ~Converter()
    {
        if (mRef != 0)
            AudioConverterDispose(mRef);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    OSStatus Status() const { return mStatus; }
    AudioConverterRef Ref() const { return mRef; }
    AudioConverterChain* Chain() const;
    // The text of the chain's Print.
    std::string Printed() const;
    // The class names of the stages in order ("PCMConverter2 Reinterleaver").
    std::string StageNames() const;
    AudioStreamBasicDescription InputFormat() const;
    AudioStreamBasicDescription OutputFormat() const;

private:
    AudioConverterRef mRef = 0;
    OSStatus mStatus;
};

// The way a test drives the conversion.
enum class Drive { FillComplex, FillComplexPlanar, FillBuffer, ConvertBuffer, BufferLists, BufferListsPlanar };
const char* DriveName(Drive d);

// Converts all of `in` (interleaved bytes) into interleaved bytes, driving
// the converter the given way; planar drives hand one buffer per channel on
// both sides (the converter must have been made for non-interleaved
// formats). The input procedures hand out at most `chunkFrames` frames per
// call. Returns the status of the last call.
OSStatus Convert(Converter& c, Drive drive, const Bytes& in, Bytes& out, UInt32 chunkFrames = 1000);

} // namespace convtest
