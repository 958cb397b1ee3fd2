// Stream formats the unit benchmarks set on the units they time.
#pragma once

#include <Tonivex/TonivexBase.h>

// Two channels of 32-bit float, one buffer a channel, at rate.
inline AudioStreamBasicDescription StereoFloat(Float64 rate)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = f.mBytesPerPacket = 4;
    return f;
}
