// Helpers of the format-service tests: running the reference tools, temporary
// files, a tiny MP4 box walker, and byte helpers.
#pragma once

#include <Tonivex/AudioFormat.h>

#include <Pellan/Pellan.h>

#include "ToolSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace aftest {

// Gives the tests an independent reference: it runs ffprobe through the shell and turns the
// printed text into maps, bytes and packet sizes. The probe functions put the path into the
// command without quoting, which suits the plain names that TempPath makes. For MP4 files,
// FirstSampleEntry walks the boxes itself with BE32 and returns an empty vector when a box is
// absent or has a bad size. Bits, Code and CodeText build or read big-endian values by hand.
typedef std::vector<uint8_t> Bytes;

inline std::string Shell(const std::string& command) { return tvxtools::Output(command); }
using tvxtools::HaveFFmpeg;
using tvxtools::HaveTool;
using tvxtools::ReadFile;

// Owns one temporary file: the constructor creates it, so the name is taken, and the destructor
// deletes it. Copying is disabled because two owners would remove the same path.
struct TempPath {
    std::string path;
    explicit TempPath(const char* suffix)
    {
        std::string pattern = std::string("/tmp/tvx_audioformat_XXXXXX") + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // The suffix length tells mkstemps where the XXXXXX ends; the name buffer is rewritten in
        // place and therefore must be writable.
        int fd = mkstemps(name.data(), int(std::strlen(suffix)));
        if (fd >= 0)
            ::close(fd);
        path = name.data();
    }
    ~TempPath() { std::remove(path.c_str()); }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
};

// "key=value" lines of ffprobe -show_streams for the first audio stream.
inline std::map<std::string, std::string> ProbeStream(const std::string& path)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(Shell("ffprobe -v error -select_streams a:0 -show_streams " + path));
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        // Section markers such as [STREAM] have no '=' and are skipped. Only the first '=' splits,
        // so a value may contain more of them.
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// The codec's extradata as ffprobe prints it with -show_data.
inline Bytes ProbeExtradata(const std::string& path)
{
    std::istringstream in(Shell("ffprobe -v error -select_streams a:0 -show_streams -show_data " + path));
    Bytes out;
    bool inData = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("extradata=", 0) == 0) {
            inData = true;
            continue;
        }
        if (!inData)
            continue;
        // The dump ends at the first line without a colon after its eight offset digits. The
        // length test comes first so that line[8] exists and substr(10) cannot throw.
        if (line.size() < 10 || line[8] != ':')
            break;
        // "00000000: 1210 56e5 00   ..V.."
        const std::string hex = line.substr(10, 40);
        // Forty columns hold eight groups of four digits and a space, that is 16 bytes, which
        // leaves out the text column. Padding spaces on a short last line are stepped over.
        for (size_t i = 0; i + 1 < hex.size();) {
            if (hex[i] == ' ') {
                ++i;
                continue;
            }
            out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// Packet sizes that ffprobe reports.
inline std::vector<uint32_t> ProbePacketSizes(const std::string& path)
{
    std::vector<uint32_t> sizes;
    std::istringstream in(Shell("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 " + path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            sizes.push_back(uint32_t(std::stoul(line)));
    return sizes;
}

inline uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The first sample description entry of the first track: walks
// moov/trak/mdia/minf/stbl/stsd.
inline Bytes FirstSampleEntry(const Bytes& file)
{
    auto find = [&](size_t begin, size_t end, const char* type, size_t& boxBegin, size_t& boxEnd) {
        for (size_t p = begin; p + 8 <= end;) {
            const uint32_t size = BE32(&file[p]);
            // A size below 8 cannot cover the box header, and a size of 0 would keep the loop on
            // the same box for ever.
            if (size < 8 || p + size > end)
                return false;
            if (std::memcmp(&file[p + 4], type, 4) == 0) {
                boxBegin = p;
                boxEnd = p + size;
                return true;
            }
            p += size;
        }
        return false;
    };
    size_t b = 0, e = file.size();
    for (const char* t : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
        size_t nb, ne;
        // From the second level on, the search starts 8 bytes into the parent, past its size and
        // type, and stops at the parent's end.
        if (!find(b + (std::strcmp(t, "moov") == 0 ? 0 : 8), e, t, nb, ne))
            return {};
        b = nb;
        e = ne;
    }
    const size_t entry = b + 16; // stsd header, version and flags, entry count
    if (entry + 8 > e)
        return {};
    const uint32_t size = BE32(&file[entry]);
    if (entry + size > e)
        return {};
    // The entry keeps its own header, so callers find its type at offset 4.
    return Bytes(file.begin() + long(entry), file.begin() + long(entry + size));
}

// Assembles bit fields most significant first.
struct Bits {
    Bytes bytes;
    uint32_t count = 0;
    // Appends the low n bits of value, for n up to 32, and opens a zero byte whenever count
    // reaches a multiple of 8. Put(5, 3) on an empty object gives the byte 0xA0 and a count of 3.
    Bits& Put(uint32_t value, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0; ++count) {
            if (count % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (count % 8));
        }
        return *this;
    }
};

// Reads exactly four characters, so Code("ac-3") is 0x61632D33. The uint8_t casts stop characters
// above 0x7F from sign-extending over the other bytes.
inline UInt32 Code(const char* s) { return (UInt32(uint8_t(s[0])) << 24) | (UInt32(uint8_t(s[1])) << 16) | (UInt32(uint8_t(s[2])) << 8) | uint8_t(s[3]); }

inline std::string CodeText(UInt32 c)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((c >> shift) & 0xFF);
    return s;
}

} // namespace aftest
