// Helpers of the WAVE and AIFF tests: little-endian builders, whole-file
// reads through the AudioFile API, and files opened from paths or memory.
#pragma once

#include <Tonivex/AudioFile.h>

#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tvxtest {

inline void PutLE16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void PutLE32(std::vector<uint8_t>& v, uint32_t x)
{
    PutLE16(v, x);
    PutLE16(v, x >> 16);
}
inline void PutBE16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
inline void PutTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }
inline uint32_t GetLE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// A chunk: type, length in the given order, data and pad byte.
inline void PutChunk(std::vector<uint8_t>& v, const char* tag, const std::vector<uint8_t>& data, bool bigEndian)
{
    PutTag(v, tag);
    if (bigEndian)
        PutBE32(v, uint32_t(data.size()));
    else
        PutLE32(v, uint32_t(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    if (data.size() & 1)
        v.push_back(0);
}

inline AudioFileID OpenFile(const std::string& path, SInt8 permissions = kAudioFileReadPermission)
{
    PlURLRef url = URLForPath(path);
    AudioFileID file = nullptr;
    OSStatus status = AudioFileOpenURL(url, permissions, 0, &file);
    PlRelease(url);
    EXPECT_EQ(status, 0) << path;
    return status == 0 ? file : nullptr;
}

inline OSStatus OpenMemory(MemoryFile& m, AudioFileID* file, bool writable = false)
{
    return AudioFileOpenWithCallbacks(&m, MemoryFile::Read, writable ? MemoryFile::Write : nullptr,
                                      MemoryFile::GetSize, writable ? MemoryFile::SetSize : nullptr, 0, file);
}

inline AudioStreamBasicDescription DataFormatOf(AudioFileID file)
{
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &f), 0);
    return f;
}

inline SInt64 Int64Property(AudioFileID file, UInt32 property)
{
    SInt64 v = -1;
    UInt32 size = 8;
    EXPECT_EQ(AudioFileGetProperty(file, property, &size, &v), 0);
    return v;
}

inline std::vector<uint8_t> ReadAll(AudioFileID file)
{
    AudioStreamBasicDescription f = DataFormatOf(file);
    SInt64 packets = Int64Property(file, kAudioFilePropertyAudioDataPacketCount);
    std::vector<uint8_t> out;
    if (f.mBytesPerPacket == 0)
        return out;
    std::vector<uint8_t> buffer(size_t(1000) * f.mBytesPerPacket);
    for (SInt64 at = 0; at < packets;) {
        UInt32 n = 1000, bytes = 0;
        OSStatus status = AudioFileReadPackets(file, 0, &bytes, nullptr, at, &n, buffer.data());
        EXPECT_TRUE(status == 0 || status == kAudioFileEndOfFileError) << status;
        if (n == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + bytes);
        at += n;
    }
    return out;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// An AC-3 stream made by ffmpeg (a 440 Hz tone; pan is an ffmpeg pan filter
// that sets the channel layout): its IEC 61937 bursts from ffmpeg's spdif
// muxer (16-bit little-endian words) and the 11-byte 'dac3' box ffmpeg's MP4
// muxer writes for the same stream, the reference for the magic cookie.
struct AC3Fixture {
    std::vector<uint8_t> bursts;
    std::vector<uint8_t> dac3;
};
inline bool MakeAC3Fixture(const std::string& pan, const char* bitRate, AC3Fixture& out)
{
    TempFile ac3({}, ".ac3"), mp4({}, ".mp4");
    if (!RunTool("ffmpeg -v error -f lavfi -i sine=f=440:d=0.5:r=48000 -af " + Quote(pan) + " -c:a ac3 -b:a " +
                 bitRate + " -f ac3 -y " + ac3.path) ||
        !RunTool("ffmpeg -v error -i " + ac3.path + " -c copy -f spdif -", &out.bursts) ||
        !RunTool("ffmpeg -v error -i " + ac3.path + " -c copy -f mp4 -y " + mp4.path))
        return false;
    std::vector<uint8_t> movie = mp4.Read();
    static const uint8_t kType[4] = {'d', 'a', 'c', '3'};
    for (size_t i = 4; i + 7 <= movie.size(); ++i)
        if (std::memcmp(&movie[i], kType, 4) == 0) {
            out.dac3.assign(movie.begin() + SInt64(i) - 4, movie.begin() + SInt64(i) + 7);
            return true;
        }
    return false;
}

} // namespace tvxtest
