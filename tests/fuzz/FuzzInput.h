// Fuzz input held in memory and handed to AudioFileOpenWithCallbacks: the
// read and size callbacks over the bytes a fuzz entry was given.
#pragma once

#include <Tonivex/AudioFile.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzztest {

struct Input {
    const uint8_t* data;
    size_t size;
};

// Reads up to count bytes at position; a position at or past the end (or
// before the start) is the end of the file.
inline OSStatus ReadInput(void* client, SInt64 position, UInt32 count, void* buffer, UInt32* actual)
{
    auto* in = static_cast<Input*>(client);
    *actual = 0;
    if (position < 0 || uint64_t(position) >= in->size)
        return kAudioFileEndOfFileError;
    size_t n = in->size - size_t(position);
    if (n > count)
        n = count;
    std::memcpy(buffer, in->data + position, n);
    *actual = UInt32(n);
    return 0;
}

inline SInt64 InputSize(void* client) { return SInt64(static_cast<Input*>(client)->size); }

// Draws seeded from an entry's control bytes (read sizes, seek positions).
struct Draws {
    uint64_t state;
    UInt32 Below(UInt32 n)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return n == 0 ? 0 : UInt32((state >> 33) % n);
    }
};

// The input read front to back as the values of a request; zeros once it is
// used up.
struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Done() const { return at >= size; }
    size_t Left() const { return at < size ? size - at : 0; }
    uint8_t U8() { return at < size ? data[at++] : 0; }
    UInt32 U32()
    {
        UInt32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | U8();
        return v;
    }
    // Up to n bytes of the input, in place; got says how many.
    const uint8_t* Take(size_t n, size_t& got)
    {
        got = n < Left() ? n : Left();
        const uint8_t* p = data + (at < size ? at : size);
        at += got;
        return p;
    }
};

} // namespace fuzztest
