// Fixtures of the MP4 file and stream tests: files made once per run by
// ffmpeg (AAC in M4A and MP4, AC-3 in MP4, AMR in 3GP, a fragmented MP4,
// metadata, two sound tracks), and the packets read through the AudioFile
// API or told by ffprobe.
#pragma once

#include "MP4TestSupport.h"

#include <Tonivex/AudioFile.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mp4test {

inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string ToneInput(uint32_t rate, uint32_t channels, double seconds, double freq = 440)
{
    char text[256];
    std::snprintf(text, sizeof(text), "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*%g*t):s=%u:d=%.6f\" -ac %u", freq, rate,
                  seconds, channels);
    return text;
}

struct Fixture {
    std::string path;
    UInt32 fileType;
};

// The fixtures, made on first use; a name maps to an empty path when the tool
// could not make it.
class FixtureSet {
public:
    static FixtureSet& Get()
    {
        static FixtureSet set;
        return set;
    }
    std::string Path(const std::string& name)
    {
        if (mDone.count(name) != 0)
            return mDone[name];
        std::string out;
        if (HaveFFmpeg())
            out = Make(name);
        mDone[name] = out;
        return out;
    }
    const std::string& Dir() const { return mDir.path; }

private:
    std::string Make(const std::string& name)
    {
        const std::string p = mDir.File(name.c_str());
        std::string cmd;
        if (name == "aac.m4a")
            cmd = ToneInput(44100, 2, 1.3) + " -c:a aac -b:a 96k";
        else if (name == "aac.mp4")
            cmd = ToneInput(48000, 1, 0.9) + " -c:a aac -b:a 64k";
        else if (name == "ac3.mp4")
            cmd = ToneInput(48000, 2, 0.7) + " -c:a ac3 -b:a 192k";
        else if (name == "amr.3gp") {
            if (!HaveEncoder("libopencore_amrnb"))
                return "";
            cmd = ToneInput(8000, 1, 1.0) + " -c:a libopencore_amrnb -b:a 12.2k";
        } else if (name == "frag.mp4")
            cmd = ToneInput(44100, 2, 2.5) + " -c:a aac -movflags frag_keyframe+empty_moov -frag_duration 500000";
        else if (name == "meta.m4a")
            cmd = ToneInput(44100, 2, 0.5) +
                  " -c:a aac -metadata title=Tonetitle -metadata artist=Someone -metadata album=Record";
        else if (name == "two.m4a")
            cmd = ToneInput(44100, 2, 0.6) + " " + ToneInput(22050, 1, 0.8, 660) +
                  " -map 0:a -map 1:a -c:a aac -b:a 64k";
        else if (name.find("-fast") != std::string::npos) {
            // The same file with its movie in front, as streams need it.
            const std::string base = name.substr(0, name.find("-fast")) + name.substr(name.find("-fast") + 5);
            const std::string from = Path(base);
            if (from.empty())
                return "";
            cmd = "-i '" + from + "' -map 0 -c copy -movflags +faststart";
        } else
            return "";
        if (!Run("ffmpeg -v error -y " + cmd + " '" + p + "'"))
            return "";
        return p;
    }
    TempDir mDir;
    std::map<std::string, std::string> mDone;
};

inline PlURLRef NewURL(const std::string& path)
{
    return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.c_str()),
                                                   PlIndex(path.size()), false);
}

struct OpenFile {
    AudioFileID id = nullptr;
    OSStatus status = -1;
    OpenFile(const std::string& path, UInt32 hint = 0)
    {
        PlURLRef url = NewURL(path);
        status = AudioFileOpenURL(url, kAudioFileReadPermission, hint, &id);
        PlRelease(url);
    }
    ~OpenFile()
    {
        if (id != nullptr)
            AudioFileClose(id);
    }
    template <typename T>
    T Get(UInt32 property, OSStatus* st = nullptr)
    {
        T v{};
        UInt32 size = sizeof v;
        OSStatus s = AudioFileGetProperty(id, property, &size, &v);
        if (st != nullptr)
            *st = s;
        return v;
    }
};

struct PacketData {
    std::vector<UInt32> sizes;
    std::vector<uint8_t> bytes;
};

// Every packet of an open file through AudioFileReadPacketData, in pieces of
// a few packets.
inline PacketData ReadAllPackets(AudioFileID id)
{
    PacketData out;
    SInt64 count = 0;
    UInt32 size = 8;
    AudioFileGetProperty(id, kAudioFilePropertyAudioDataPacketCount, &size, &count);
    std::vector<uint8_t> buffer(1 << 16);
    std::vector<AudioStreamPacketDescription> d(7);
    for (SInt64 p = 0; p < count;) {
        UInt32 n = 7, bytes = UInt32(buffer.size());
        const OSStatus st = AudioFileReadPacketData(id, false, &bytes, d.data(), p, &n, buffer.data());
        EXPECT_EQ(st, 0) << p;
        if (st != 0 || n == 0)
            break;
        for (UInt32 i = 0; i < n; ++i) {
            out.sizes.push_back(d[i].mDataByteSize);
            out.bytes.insert(out.bytes.end(), buffer.begin() + d[i].mStartOffset,
                             buffer.begin() + d[i].mStartOffset + d[i].mDataByteSize);
        }
        p += n;
    }
    return out;
}

// The packets ffprobe tells: sizes and the bytes at its positions.
inline PacketData ProbeAllPackets(const std::string& path)
{
    PacketData out;
    const Bytes file = ReadFile(path);
    for (const ProbePacket& p : ProbePackets(path)) {
        out.sizes.push_back(p.size);
        if (p.pos + p.size <= file.size())
            out.bytes.insert(out.bytes.end(), file.begin() + long(p.pos), file.begin() + long(p.pos + p.size));
    }
    return out;
}

} // namespace mp4test
