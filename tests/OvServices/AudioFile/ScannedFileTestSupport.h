// Helpers of the scanned-container tests (MPEG audio, ADTS, AMR, AC-3):
// files made by the oracle tools, ffprobe's packet list, reading every
// packet of a file through the AudioFile API.
#pragma once

#include <Tonivex/AudioFile.h>

#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"

#include <regex>
#include <string>
#include <vector>

namespace tvxtest {

// Gives the scanned-container tests two views of one audio file that can be compared: the packet
// positions and sizes ffprobe reports, and the packets read back through the AudioFile API. A test
// opens a path, reads the packets into owned copies and matches them by index against the probed
// list. The helpers share no state, and an opened file belongs to the caller, who has to close it.
struct ProbedPacket {
    int64_t pos;
    uint32_t size;
};

// ffprobe's packets of the first audio stream.
inline std::vector<ProbedPacket> ProbePackets(const std::string& path)
{
    std::string text = RunText("ffprobe -v error -select_streams a:0 -show_entries packet=size,pos -of default=nw=1 '" +
                               path + "'");
    std::vector<ProbedPacket> out;
    std::regex line(R"((size|pos)=(-?\d+))");
    ProbedPacket p{-1, 0};
    bool haveSize = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        std::string key = (*it)[1];
        long long v = std::stoll((*it)[2]);
        if (key == "size") {
            // A size line starts a new packet, so the one before it is complete and is stored
            // here; the last one is stored after the loop.
            if (haveSize)
                out.push_back(p);
            // The position stays -1 when no numeric pos line follows, since the pattern matches
            // digits only.
            p = ProbedPacket{-1, uint32_t(v)};
            haveSize = true;
        } else {
            p.pos = v;
        }
    }
    if (haveSize)
        out.push_back(p);
    return out;
}

// The value of "key=" in ffprobe's default output, or -1.
inline long long ProbeValue(const std::string& text, const std::string& key)
{
    std::smatch m;
    // Tying the key to a line start keeps it from matching the tail of a longer one: "rate" does
    // not find "sample_rate=44100".
    std::regex re("(^|\\n)" + key + "=(-?\\d+)");
    if (std::regex_search(text, m, re))
        return std::stoll(m[2]);
    return -1;
}

struct ReadPacket {
    std::vector<uint8_t> bytes;
    AudioStreamPacketDescription description;
};

// Every packet of an open file, read a few at a time.
inline OSStatus ReadAllPackets(AudioFileID file, std::vector<ReadPacket>& out, UInt32 perCall = 7)
{
    out.clear();
    SInt64 next = 0;
    for (;;) {
        std::vector<uint8_t> buffer(perCall * 8192);
        std::vector<AudioStreamPacketDescription> d(perCall);
        UInt32 bytes = UInt32(buffer.size());
        UInt32 packets = perCall;
        OSStatus status = AudioFileReadPacketData(file, false, &bytes, d.data(), next, &packets, buffer.data());
        if (status != 0 && status != kAudioFileEndOfFileError)
            return status;
        // Packets that arrive together with the end-of-file status are still kept; the loop ends
        // at the first read that gives none.
        if (packets == 0)
            return 0;
        for (UInt32 i = 0; i < packets; ++i) {
            ReadPacket p;
            p.description = d[i];
            p.bytes.assign(buffer.begin() + d[i].mStartOffset,
                           buffer.begin() + d[i].mStartOffset + d[i].mDataByteSize);
            out.push_back(std::move(p));
        }
        next += packets;
    }
}

inline AudioFileID OpenPath(const std::string& path, OSStatus* status = nullptr, AudioFileTypeID hint = 0)
{
    PlURLRef url = URLForPath(path);
    AudioFileID file = nullptr;
    OSStatus st = AudioFileOpenURL(url, 1, hint, &file);
    PlRelease(url);
    if (status != nullptr)
        *status = st;
    return st == 0 ? file : nullptr;
}

template <typename T>
T GetFileProperty(AudioFileID file, UInt32 property, OSStatus* status = nullptr)
{
    T value{};
    UInt32 size = sizeof(T);
    // A failed call that writes nothing leaves the zeroed value, so pass status where zero could
    // also be a real answer.
    OSStatus st = AudioFileGetProperty(file, property, &size, &value);
    if (status != nullptr)
        *status = st;
    return value;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace tvxtest
