// Helpers of the AudioFile API tests: oracle tools run through the shell,
// big-endian byte builders, file URLs for paths.
#pragma once

#include <Tonivex/AudioFile.h>

#include <Pellan/Pellan.h>

#include "ToolSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tvxtest {

using tvxtools::HaveTool;
// Runs a command; its standard output as bytes, and whether it succeeded.
using tvxtools::RunTool;
inline std::string RunText(const std::string& command) { return tvxtools::Output(command); }

inline void PutBE32(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

inline uint32_t GetBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A NeXT/Sun header followed by the audio bytes.
inline std::vector<uint8_t> NextFileBytes(uint32_t encoding, uint32_t rate, uint32_t channels,
                                          const std::vector<uint8_t>& audio, uint32_t dataSize,
                                          uint32_t dataOffset = 28)
{
    std::vector<uint8_t> v;
    PutBE32(v, 0x2E736E64);
    PutBE32(v, dataOffset);
    PutBE32(v, dataSize);
    PutBE32(v, encoding);
    PutBE32(v, rate);
    PutBE32(v, channels);
    v.resize(dataOffset, 0);
    v.insert(v.end(), audio.begin(), audio.end());
    return v;
}

// An ID3v2.4 tag of the given body size, with or without a footer.
inline std::vector<uint8_t> ID3v2Tag(uint32_t bodySize, bool footer)
{
    std::vector<uint8_t> v = {'I', 'D', '3', 4, 0, uint8_t(footer ? 0x10 : 0)};
    v.push_back(uint8_t((bodySize >> 21) & 0x7F));
    v.push_back(uint8_t((bodySize >> 14) & 0x7F));
    v.push_back(uint8_t((bodySize >> 7) & 0x7F));
    v.push_back(uint8_t(bodySize & 0x7F));
    v.resize(10 + bodySize, 0);
    if (footer) {
        std::vector<uint8_t> f(v.begin(), v.begin() + 10);
        f[0] = '3';
        f[1] = 'D';
        f[2] = 'I';
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

// A file URL for a path (released by the caller).
inline PlURLRef URLForPath(const std::string& path)
{
    return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.c_str()),
                                                   PlIndex(path.size()), false);
}

inline AudioStreamBasicDescription PCMFormat(double rate, uint32_t channels, uint32_t bits, bool isFloat,
                                             bool bigEndian = true)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked |
                     (bigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : 0u);
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket = channels * bits / 8;
    return f;
}

inline AudioStreamBasicDescription ULawFormat(double rate, uint32_t channels)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatULaw;
    f.mFormatFlags = 10;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 8;
    f.mBytesPerFrame = f.mBytesPerPacket = channels;
    return f;
}

} // namespace tvxtest
