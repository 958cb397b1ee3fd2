// Formats the queue tests use.
#pragma once

#include "Utility/OvStreamDescription.h"

namespace queuetest {

// Packed interleaved linear PCM: signed integers of 16 or 32 bits, or
// 32-bit float.
inline AudioStreamBasicDescription InterleavedPCM(Float64 rate, UInt32 channels, UInt32 bits, bool isFloat)
{
    const UInt32 bytes = bits / 8 * channels;
    return OvStreamDescription(rate, kAudioFormatLinearPCM, bytes, 1, bytes, channels, bits,
                               (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                                   kAudioFormatFlagIsPacked);
}

inline AudioStreamBasicDescription Int16(Float64 rate, UInt32 channels)
{
    return InterleavedPCM(rate, channels, 16, false);
}

} // namespace queuetest
