// Damaged sample-size entries in MP4 files: the AAC files the damage tests
// make (the library's encoder and ffmpeg, LC and HE, an .mp4 whose audio
// chunks lie between video chunks), the sample-table boxes of their sound
// track, and the file with one 'stsz' entry set to 0, given its top bit or
// grown by 100,000.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace mp4test {

enum class SizeDamage { kZero, kTopBit, kOversize };

inline uint32_t BE32At(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Offset and size of a top-level box of an MP4 file (0, 0 when absent).
inline std::pair<size_t, size_t> TopLevelBox(const std::vector<uint8_t>& file, const char* type)
{
    size_t at = 0;
    while (at + 8 <= file.size()) {
        const size_t size = BE32At(file, at);
        if (std::memcmp(file.data() + at + 4, type, 4) == 0)
            return {at, size};
        if (size < 8)
            break;
        at += size;
    }
    return {0, 0};
}

// Where a sample-table box of the sound track (the first after its handler
// type) has its payload past version and flags; 0 when it has none.
inline size_t SampleTableBox(const std::vector<uint8_t>& file, const char* type)
{
    const auto moov = TopLevelBox(file, "moov");
    size_t at = moov.first;
    while (at + 4 <= moov.first + moov.second && std::memcmp(file.data() + at, "soun", 4) != 0)
        ++at;
    for (; at + 12 <= moov.first + moov.second; ++at)
        if (std::memcmp(file.data() + at, type, 4) == 0)
            return at + 8;
    return 0;
}

// The packets of the chunk that holds the given packet, from the file's
// sample-to-chunk and chunk-offset tables.
inline uint32_t PacketsInChunkOf(const std::vector<uint8_t>& file, uint32_t packet)
{
    const size_t stsc = SampleTableBox(file, "stsc"), stco = SampleTableBox(file, "stco");
    if (stsc == 0 || stco == 0)
        return 0;
    const uint32_t entries = BE32At(file, stsc), chunks = BE32At(file, stco);
    uint32_t first = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t from = BE32At(file, stsc + 4 + 12 * e) - 1, per = BE32At(file, stsc + 8 + 12 * e);
        const uint32_t to = e + 1 < entries ? BE32At(file, stsc + 16 + 12 * e) - 1 : chunks;
        for (uint32_t c = from; c < to; ++c, first += per)
            if (packet < first + per)
                return per;
    }
    return 0;
}

// The file with the size entry of one packet in its 'stsz' damaged: set to
// 0, its top bit set, or 100,000 bytes too large.
inline std::vector<uint8_t> WithDamagedSize(const std::vector<uint8_t>& file, uint32_t packet, SizeDamage kind)
{
    std::vector<uint8_t> out = file;
    const size_t at = SampleTableBox(file, "stsz") + 8 + 4 * size_t(packet);
    uint32_t size = BE32At(file, at);
    size = kind == SizeDamage::kZero ? 0 : kind == SizeDamage::kTopBit ? size | 0x80000000u : size + 100000;
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(size >> (24 - 8 * i));
    return out;
}

struct SizeDamageFile {
    const char* name;
    std::string make; // the shell command that makes dir + name
    uint32_t packetFrames;
    bool backToBack = true; // the track's chunks
};

// The AAC files of the damage tests, made in dir (ending in '/') by tool
// (tvconvert) and ffmpeg from sox's sweeps: the library's LC (and, with
// he, HE) .m4a, whose movie box comes first; ffmpeg's LC .m4a and its .mp4
// with video chunks between the audio chunks; with he, the library's HE
// stream put in an .m4a by ffmpeg. With fastStart ffmpeg puts its movie box
// first too.
inline std::vector<SizeDamageFile> SizeDamageFiles(const std::string& dir, const std::string& tool, bool he,
                                                   bool fastStart)
{
    const std::string& d = dir;
    const std::string tone = "sox -n -r 48000 -c 2 -b 16 ";
    const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error ";
    const std::string layout = fastStart ? " -movflags +faststart -y " : " -y ";
    std::vector<SizeDamageFile> files = {
        {"own_lc.m4a", tone + d + "lc.wav synth 9 sine 300-5000 sine 3000-200 gain -6 && '" + tool + "' -q -d aac " +
                           d + "lc.wav " + d + "own_lc.m4a",
         1024},
        {"ffmpeg_lc.m4a", ffmpeg + "-i " + d + "lc.wav -c:a aac -b:a 128k" + layout + d + "ffmpeg_lc.m4a", 1024},
        {"ffmpeg_av.mp4", ffmpeg + "-f lavfi -i testsrc=size=160x120:rate=25 -i " + d +
                              "lc.wav -c:v mpeg4 -b:v 200k -c:a aac -b:a 128k -shortest" + layout + d + "ffmpeg_av.mp4",
         1024, false},
    };
    if (he) {
        files.push_back({"own_he.m4a", tone + d + "he.wav synth 18 sine 300-5000 sine 3000-200 gain -6 && '" + tool +
                                           "' -q -d aach " + d + "he.wav " + d + "own_he.m4a",
                         2048});
        files.push_back({"ffmpeg_he.m4a", "'" + tool + "' -q -d aach " + d + "he.wav " + d + "he.aac && " + ffmpeg +
                                              "-i " + d + "he.aac -c copy" + layout + d + "ffmpeg_he.m4a",
                         2048});
    }
    return files;
}

} // namespace mp4test
