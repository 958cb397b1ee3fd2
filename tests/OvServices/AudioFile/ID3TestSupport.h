// Tags in memory behind the parser's read callback, and texts of the
// parser's Pellan values, for the ID3 tests.
#pragma once

#include "AudioFileTestSupport.h"
#include "ToolSupport.h"

#include <OvServices/AudioFile/ID3Tag.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tvxtest {

// Exactly size bytes on the heap, so that a read past them is caught by the
// address sanitizer; counts the bytes lent and not yet released.
struct TagBytes {
    std::unique_ptr<uint8_t[]> data;
    uint32_t size = 0;
    int outstanding = 0;

    explicit TagBytes(const std::vector<uint8_t>& bytes, size_t n = SIZE_MAX)
    {
        size = static_cast<uint32_t>(std::min(n, bytes.size()));
        data.reset(new uint8_t[size == 0 ? 1 : size]);
        std::memcpy(data.get(), bytes.data(), size);
    }
    static OSStatus Read(void* client, UInt32 op, UInt32 offset, UInt32, const void** out, UInt32* available)
    {
        auto* t = static_cast<TagBytes*>(client);
        if (op == kID3ReleaseBytes) {
            --t->outstanding;
            return 0;
        }
        ++t->outstanding;
        if (offset > t->size)
            return -1;
        *out = t->data.get() + offset;
        *available = t->size - offset;
        return 0;
    }
};

inline std::string Hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::string Utf8(PlStringRef s)
{
    PlIndex used = 0;
    PlIndex n = PlStringGetLength(s);
    PlStringGetBytes(s, PlRangeMake(0, n), kPlStringEncodingUTF8, 0, false, nullptr, 0, &used);
    std::string out(static_cast<size_t>(used), '\0');
    PlStringGetBytes(s, PlRangeMake(0, n), kPlStringEncodingUTF8, 0, false, reinterpret_cast<uint8_t*>(&out[0]), used,
                     &used);
    return out;
}

// The hexadecimal form of a string, URL or data value.
inline std::string ValueHex(PlTypeRef v)
{
    if (v == nullptr)
        return "<null>";
    PlTypeID t = PlGetTypeID(v);
    if (t == PlStringGetTypeID()) {
        std::string s = Utf8(static_cast<PlStringRef>(v));
        return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    if (t == PlURLGetTypeID()) {
        std::string s = Utf8(PlURLGetString(static_cast<PlURLRef>(v)));
        return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    if (t == PlDataGetTypeID())
        return Hex(PlDataGetBytePtr(static_cast<PlDataRef>(v)),
                   static_cast<size_t>(PlDataGetLength(static_cast<PlDataRef>(v))));
    return "<type>";
}

inline std::string FrameIDText(UInt32 id)
{
    std::string s;
    for (int shift = id > 0xFFFFFF ? 24 : 16; shift >= 0; shift -= 8)
        s += static_cast<char>((id >> shift) & 0xFF);
    return s;
}

// "key=hex ..." of a frame's value, keys in order; the text key of a plain
// string, URL or data value is "text" or "data".
inline std::string DescribeValue(PlTypeRef v)
{
    std::map<std::string, std::string> fields;
    if (v != nullptr && PlGetTypeID(v) == PlDictionaryGetTypeID()) {
        auto d = static_cast<PlDictionaryRef>(v);
        PlIndex n = PlDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        PlDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (PlIndex i = 0; i < n; ++i)
            fields[Utf8(static_cast<PlStringRef>(keys[i]))] = ValueHex(values[i]);
    } else if (v != nullptr && PlGetTypeID(v) == PlDataGetTypeID()) {
        fields["data"] = ValueHex(v);
    } else {
        fields["text"] = ValueHex(v);
    }
    std::string out;
    for (const auto& f : fields)
        out += (out.empty() ? "" : " ") + f.first + "=" + f.second;
    return out;
}

// A command's standard output.
inline std::string RunCommand(const std::string& command) { return tvxtools::Output(command); }

inline bool HaveMutagen()
{
    return tvxtools::HaveTool("python3:mutagen.id3");
}

inline std::string OraclePath()
{
    return std::string(TVX_SOURCE_DIR) + "/tests/OvServices/AudioFile/id3_oracle.py";
}

// Lines of the oracle's description of a file.
inline std::vector<std::string> OracleDump(int version, const std::string& path)
{
    std::istringstream in(RunCommand("/usr/bin/python3 " + OraclePath() + " dump " + std::to_string(version) + " " +
                                     path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace tvxtest
