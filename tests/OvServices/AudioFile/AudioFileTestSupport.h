// Fixtures shared by the audio file tests: a file in memory reached through
// the callback interface, and temporary files on disk.
#pragma once

#include <Tonivex/AudioFile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tvxtest {

// Bytes in memory with the four callbacks of the callback forms; it logs the
// reads it serves.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    // Position and requested count of each read, in call order.
    std::vector<std::pair<int64_t, uint32_t>> reads;
    SInt64 reportedSize = -1; // when not -1, what the size callback answers

    static OSStatus Read(void* client, SInt64 position, UInt32 count, void* buffer, UInt32* actual)
    {
        auto* f = static_cast<MemoryFile*>(client);
        // Logged before the range checks and with the requested count, so failed and shortened
        // reads appear in the log too.
        f->reads.emplace_back(position, count);
        *actual = 0;
        if (position < 0)
            return kAudioFilePositionError;
        // A read starting exactly at the end fails as well; negative positions were turned away
        // above, so the cast keeps the value.
        if (static_cast<uint64_t>(position) >= f->bytes.size())
            return kAudioFileEndOfFileError;
        // A read that crosses the end is cut short and still succeeds: with 10 bytes, 4 requested
        // at position 8 deliver 2.
        size_t n = std::min<size_t>(count, f->bytes.size() - static_cast<size_t>(position));
        std::memcpy(buffer, f->bytes.data() + position, n);
        *actual = static_cast<UInt32>(n);
        return 0;
    }
    static OSStatus Write(void* client, SInt64 position, UInt32 count, const void* buffer, UInt32* actual)
    {
        auto* f = static_cast<MemoryFile*>(client);
        // Writing past the end grows the file and zeroes any gap: 2 bytes written at 6 into a
        // 4-byte file make it 8 long, with bytes 4 and 5 zero.
        if (f->bytes.size() < static_cast<size_t>(position) + count)
            f->bytes.resize(static_cast<size_t>(position) + count, 0);
        std::memcpy(f->bytes.data() + position, buffer, count);
        *actual = count;
        return 0;
    }
    static SInt64 GetSize(void* client)
    {
        auto* f = static_cast<MemoryFile*>(client);
        return f->reportedSize >= 0 ? f->reportedSize : static_cast<SInt64>(f->bytes.size());
    }
    static OSStatus SetSize(void* client, SInt64 size)
    {
        static_cast<MemoryFile*>(client)->bytes.resize(static_cast<size_t>(size), 0);
        return 0;
    }
};

// A temporary file removed at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::vector<uint8_t>& contents = {}, const char* suffix = "")
    {
        std::string pattern = std::string("/tmp/tvx_audiofile_XXXXXX") + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        // mkstemps replaces the X's in place, so it needs a writable, terminated copy of the
        // pattern.
        name.push_back('\0');
        // The suffix length tells mkstemps where the X's end, 4 for ".ac3".
        int fd = mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
        path = name.data();
        if (fd >= 0) {
            if (!contents.empty() && ::write(fd, contents.data(), contents.size()) < 0)
                path.clear();
            ::close(fd);
        }
    }
    ~TempFile()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
    // Reads the disk on each call, so it sees what other code has written to the path since
    // construction.
    std::vector<uint8_t> Read() const { return ReadPath(path); }
    static std::vector<uint8_t> ReadPath(const std::string& path)
    {
        // Stays empty when the file can't be opened, which looks the same as an empty file.
        std::vector<uint8_t> out;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            // An int keeps EOF distinct from the byte 0xFF.
            int c;
            while ((c = std::fgetc(f)) != EOF)
                out.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
        }
        return out;
    }
};

// Repeatable pseudo-random bytes: the same seed gives the same sequence, and a shorter result is a
// prefix of a longer one.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator, modulo 2^32, repeat after
        // short periods.
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

} // namespace tvxtest
