// Buffer lists: the records by which audio data passes between the APIs, a
// list that owns one block of memory for all its buffers, and a cheap
// fingerprint of a list's contents.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstddef>
#include <memory>

using AudioBufferRecord = AudioBuffer;
using AudioBufferListRecord = AudioBufferList;

static_assert(sizeof(AudioBufferRecord) == 16, "buffer record layout");
static_assert(offsetof(AudioBufferListRecord, mBuffers) == 8, "buffer list layout");

// Bytes of a buffer list record with room for the given number of buffers.
constexpr size_t AudioBufferListRecordSize(UInt32 numberBuffers)
{
    return offsetof(AudioBufferListRecord, mBuffers) + sizeof(AudioBufferRecord) * (numberBuffers ? numberBuffers : 1);
}

// A buffer list with a fixed number of buffers, chosen by the owner, whose
// data lie in one block that the object owns: one stretch of BytesPerBuffer()
// bytes per buffer.
class OvBufferList2 {
public:
    // A list of numberBuffers empty buffers (no data, size 0), each carrying
    // channelsPerBuffer interleaved channels.
    explicit OvBufferList2(UInt32 numberBuffers, UInt32 channelsPerBuffer = 1);
    virtual ~OvBufferList2();

    OvBufferList2(const OvBufferList2&) = delete;
    OvBufferList2& operator=(const OvBufferList2&) = delete;

    AudioBufferListRecord& List() { return *mList; }
    const AudioBufferListRecord& List() const { return *mList; }
    UInt32 NumberBuffers() const { return mNumberBuffers; }
    UInt32 BytesPerBuffer() const { return mBytesPerBuffer; }
    const void* Memory() const { return mMemory.get(); }

    // Makes sure every buffer can hold at least bytes bytes. With one buffer
    // the stretch is bytes; with more it is bytes rounded up to a multiple of
    // 16 and or-ed with 16. A new block is zero-filled, each buffer's
    // contents move to it and the buffers then span their whole stretch.
    void AllocateBuffers(UInt32 bytes);

    // Copies each source buffer into this list's memory (growing it as in
    // AllocateBuffers when bytes, or any source buffer, does not fit) and
    // points each destination buffer at its copy with the copied size. When
    // source and destination differ, each source buffer is then advanced past
    // the bytes copied from it. Nothing happens unless source and destination
    // have this list's number of buffers.
    void CopyFrom(UInt32 bytes, AudioBufferListRecord& source, AudioBufferListRecord& destination);

    // Clears every buffer record and frees the block.
    void Deallocate();

private:
    static UInt32 StretchFor(UInt32 bytes, UInt32 numberBuffers);
    std::unique_ptr<unsigned char[]> NewBlock(UInt32 stretch) const;
    bool CanCopyInPlace(const AudioBufferListRecord& source) const;

    std::unique_ptr<unsigned char[]> mMemory;
    UInt32 mBytesPerBuffer = 0;
    UInt32 mNumberBuffers;
    std::unique_ptr<unsigned char[]> mListStorage;
    AudioBufferListRecord* mList;
};

// A fingerprint of a list's contents, used to notice that a caller changed
// its buffers: the sum (modulo 2^32) of the first and the last whole 32-bit
// word of every buffer of at least 4 bytes, with bit 0 cleared, then bit 0
// set when some buffer has no data. Buffers without data add nothing whether
// or not skipEmptyBuffers is given.
UInt32 AudioBufferListQuickChecksum(const AudioBufferListRecord* list, bool skipEmptyBuffers);
