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

} // namespace fuzztest
