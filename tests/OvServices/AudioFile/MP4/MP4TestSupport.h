// Helpers of the MP4 box-parser tests: a byte builder for hand-made boxes,
// the reference tools (ffmpeg, ffprobe, python3 with mutagen) and temporary
// files.
#pragma once

#include "OvServices/AudioFile/DataSource.h"
#include "ToolSupport.h"

#include <Pellan/Pellan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace mp4test {

// Gives the MP4 tests their raw material: byte vectors joined into big-endian boxes, a data source
// over such bytes, and files in a temporary directory. Boxes are built by nesting calls, since
// each builder returns a new vector that the next takes as payload. The rest asks outside programs
// through the shell, turning ffprobe's text into packet records to compare with, and converts
// Pellan strings to std::string with fixed texts for absent values.
typedef std::vector<uint8_t> Bytes;

// The two vectors must be different objects, as insert may not take its range from the vector it
// grows.
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes U8(uint8_t v) { return {v}; }
inline Bytes U16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes U64(uint64_t v)
{
    Bytes b = U32(uint32_t(v >> 32));
    Append(b, U32(uint32_t(v)));
    return b;
}
// The terminating zero is left out; a box that needs one must add it.
inline Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        Append(b, p);
    return b;
}
// A box: 32-bit size, the four-character type, the payload.
inline Bytes Box(const char* type, const Bytes& payload)
{
    // The size counts its own 8-byte header: a payload of 4 bytes gives 12. There is no 64-bit
    // size form, so the total must fit in 32 bits.
    const uint32_t size = uint32_t(payload.size() + 8);
    Bytes b;
    b.reserve(size);
    Append(b, U32(size));
    // Exactly four characters are taken, so the type must have at least that many.
    b.insert(b.end(), type, type + 4);
    Append(b, payload);
    return b;
}
inline Bytes FullBox(const char* type, uint8_t version, uint32_t flags, const Bytes& payload)
{
    // The mask keeps flags out of the version byte: version 1 with flags 1 gives 01 00 00 01.
    Bytes p = U32((uint32_t(version) << 24) | (flags & 0xFFFFFF));
    Append(p, payload);
    return Box(type, p);
}
// The reverse of U32. The casts come before the shifts because a byte would otherwise be shifted
// as a signed int.
inline uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// A read-only source over a copy of the bytes.
struct MemorySource {
    // Must stay declared before source: members are initialised in this order, and source is given
    // a pointer into these bytes.
    Bytes bytes;
    Buffer_DataSource source;
    explicit MemorySource(Bytes b) : bytes(std::move(b)), source(bytes.data(), uint32_t(bytes.size()), 0) {}
};

inline std::string Shell(const std::string& command) { return tvxtools::Output(command); }
using tvxtools::HaveFFmpeg;
using tvxtools::HaveTool;
using tvxtools::ReadFile;
inline bool HaveEncoder(const char* name)
{
    // The -w keeps a name from matching inside a longer one. Without ffmpeg the output is empty
    // and the answer is false.
    return Shell(std::string("ffmpeg -hide_banner -encoders 2>/dev/null | grep -w ") + name).find(name) !=
           std::string::npos;
}
// The system's python3 (Debian's python3-mutagen lives there).
inline std::string Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}
inline bool HaveMutagen() { return std::system((Python() + " -c 'import mutagen' 2>/dev/null").c_str()) == 0; }

// Owns its directory: the files in it last only as long as this object.
struct TempDir {
    std::string path;
    TempDir()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/tvx_mp4_XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    ~TempDir()
    {
        // The path is empty when the directory could not be made, and then there is nothing to
        // remove.
        if (!path.empty())
            std::system(("rm -rf " + path).c_str());
    }
    std::string File(const char* name) const { return path + "/" + name; }
};

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    // Replaces an existing file; if the path cannot be opened, nothing is written and the caller
    // is not told.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

struct ProbePacket {
    uint64_t pos;
    uint32_t size;
    bool operator==(const ProbePacket& o) const { return pos == o.pos && size == o.size; }
};

// ffprobe's packets of the first audio stream: position and size per row.
inline std::vector<ProbePacket> ProbePackets(const std::string& path)
{
    std::vector<ProbePacket> out;
    std::istringstream in(
        Shell("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.find(',');
        // Skips blank lines and others without two fields.
        if (comma == std::string::npos)
            continue;
        // The entries come in the order the tool prints them (size, pos).
        const uint64_t a = std::stoull(line.substr(0, comma));
        // The row "371,44" gives size 371 at position 44. stoull stops at the first character that
        // is no digit, so a trailing comma does not matter.
        const uint64_t b = std::stoull(line.substr(comma + 1));
        out.push_back({b, uint32_t(a)});
    }
    return out;
}

inline std::string CString(PlStringRef s)
{
    if (s == nullptr)
        return "(null)";
    // Zero-filled, so the text is terminated even if the conversion writes nothing.
    char buf[1024] = {};
    PlStringGetCString(s, buf, sizeof(buf), kPlStringEncodingUTF8);
    return buf;
}

inline std::string DictString(PlDictionaryRef d, const char* key)
{
    PlStringRef k = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
    const void* v = d != nullptr ? PlDictionaryGetValue(d, k) : nullptr;
    // The key was created here and serves only the lookup; the value found is not released.
    PlRelease(k);
    // A null dictionary, a missing key and a value that is no string all give the same text.
    if (v == nullptr || PlGetTypeID(v) != PlStringGetTypeID())
        return "(none)";
    return CString(static_cast<PlStringRef>(v));
}

} // namespace mp4test
