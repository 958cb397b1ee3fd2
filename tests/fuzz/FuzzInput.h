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

// Draws seeded from four control bytes, the first the most significant.
inline Draws DrawsFromSeed(const uint8_t* seed)
{
    return Draws{(uint64_t(seed[0]) << 24 | uint64_t(seed[1]) << 16 | uint64_t(seed[2]) << 8 | seed[3]) + 1};
}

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

// The input read front to back as the values of a call sequence, numbers
// little-endian; zeros once it is used up.
struct CallReader {
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
    bool Done() const { return mAt >= mSize; }
    uint8_t U8() { return mAt < mSize ? mData[mAt++] : 0; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(U8()) << (8 * i);
        return v;
    }
    Float32 F32()
    {
        const uint32_t bits = U32();
        Float32 v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    Float64 F64()
    {
        const uint64_t bits = uint64_t(U32()) | uint64_t(U32()) << 32;
        Float64 v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    void Bytes(void* out, size_t n)
    {
        auto* p = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n; ++i)
            p[i] = U8();
    }
};

} // namespace fuzztest
