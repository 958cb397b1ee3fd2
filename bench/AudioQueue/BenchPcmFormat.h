// Packed interleaved linear PCM for the timing programs over the public
// headers: signed integers or float.
#pragma once

#include <Tonivex/AudioQueue.h>

#include <cstring>

inline AudioStreamBasicDescription BenchPcmFormat(Float64 rate, UInt32 channels, UInt32 bits, bool isFloat)
{
    AudioStreamBasicDescription f;
    std::memset(&f, 0, sizeof f);
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket = bits / 8 * channels;
    return f;
}
