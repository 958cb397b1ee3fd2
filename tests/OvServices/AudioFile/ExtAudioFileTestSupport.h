// Helpers of the extended audio file tests: client formats, buffer lists
// over vectors, files written from Float32 samples.
#pragma once

#include <Tonivex/ExtAudioFile.h>

#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

namespace tvxtest {

inline AudioStreamBasicDescription NativePCM(double rate, uint32_t channels, uint32_t bits, bool isFloat)
{
    return PCMFormat(rate, channels, bits, isFloat, false);
}

struct OneBuffer {
    AudioBufferList list;
    explicit OneBuffer(void* data, UInt32 bytes, UInt32 channels)
    {
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{channels, bytes, data};
    }
};

// Deterministic samples inside [-0.9, 0.9].
inline std::vector<float> TestSamples(size_t count, uint32_t seed)
{
    std::vector<float> out(count);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = float((double(x >> 8) / 16777216.0 * 1.8) - 0.9);
    }
    return out;
}

inline std::string TempPath(const char* suffix)
{
    TempFile t({}, suffix);
    std::string path = t.path;
    return path; // removed by TempFile; the test recreates it
}

} // namespace tvxtest
