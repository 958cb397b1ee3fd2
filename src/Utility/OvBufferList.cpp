/*
 * Keeps the data of several audio buffers in one owned block, cut into equal stretches, with a
 * list of records pointing into it. AllocateBuffers and CopyFrom both size a stretch with
 * StretchFor, take a zeroed block from NewBlock, fill it and then let it replace the old one, so
 * data in the old block stays readable until the end. CopyFrom keeps the present block when it is
 * large enough and CanCopyInPlace finds no harmful overlap. The checksum function stands apart and
 * reads whatever list it is given.
 */
#include "Utility/OvBufferList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

OvBufferList2::OvBufferList2(UInt32 numberBuffers, UInt32 channelsPerBuffer)
    : mNumberBuffers(numberBuffers), mListStorage(new unsigned char[AudioBufferListRecordSize(numberBuffers)]())
{
    // The list is laid over raw bytes sized for all its records; their zero fill leaves each data
    // pointer null and each size 0.
    mList = reinterpret_cast<AudioBufferListRecord*>(mListStorage.get());
    mList->mNumberBuffers = numberBuffers;
    for (UInt32 i = 0; i < numberBuffers; ++i)
        mList->mBuffers[i].mNumberChannels = channelsPerBuffer;
}

OvBufferList2::~OvBufferList2() = default;

UInt32 OvBufferList2::StretchFor(UInt32 bytes, UInt32 numberBuffers)
{
    if (numberBuffers <= 1)
        return bytes;
    // Several buffers: whole 16-byte units with bit 4 set, so that the
    // stretches do not all start on one cache set.
    uint64_t stretch = ((static_cast<uint64_t>(bytes) + 15) & ~uint64_t(15)) | 16;
    // Rounding is done in 64 bits so that a wrap is caught: 0xFFFFFFF1 rounds up to 0x100000000
    // and throws. With two buffers, 100 bytes give 112 and 128 bytes give 144.
    if (stretch > UINT32_MAX)
        throw std::bad_alloc();
    return static_cast<UInt32>(stretch);
}

std::unique_ptr<unsigned char[]> OvBufferList2::NewBlock(UInt32 stretch) const
{
    const uint64_t total = static_cast<uint64_t>(stretch) * mNumberBuffers;
    if (total > SIZE_MAX)
        throw std::bad_alloc();
    return std::unique_ptr<unsigned char[]>(new unsigned char[static_cast<size_t>(total)]());
}

void OvBufferList2::AllocateBuffers(UInt32 bytes)
{
    bool enough = true;
    for (UInt32 i = 0; i < mNumberBuffers; ++i) {
        const AudioBufferRecord& b = mList->mBuffers[i];
        // A request for 0 bytes is met even by buffers without data, so it allocates nothing.
        if (b.mDataByteSize < bytes || (bytes != 0 && b.mData == nullptr))
            enough = false;
    }
    if (enough)
        return;

    const UInt32 stretch = StretchFor(bytes, mNumberBuffers);
    // This may throw, so it comes before any record changes and a failure leaves the list as it
    // was.
    std::unique_ptr<unsigned char[]> block = NewBlock(stretch);
    for (UInt32 i = 0; i < mNumberBuffers; ++i) {
        AudioBufferRecord& b = mList->mBuffers[i];
        unsigned char* place = block.get() + static_cast<size_t>(i) * stretch;
        // A buffer may claim more than the new stretch holds: keep what fits.
        if (b.mData != nullptr)
            std::memcpy(place, b.mData, std::min(b.mDataByteSize, stretch));
        b.mData = place;
        b.mDataByteSize = stretch;
    }
    // The old block is freed here, after the loop has read the contents that the records pointed
    // to.
    mMemory = std::move(block);
    mBytesPerBuffer = stretch;
}

bool OvBufferList2::CanCopyInPlace(const AudioBufferListRecord& source) const
{
    if (!mMemory)
        return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(mMemory.get());
    const uintptr_t blockEnd = base + static_cast<uintptr_t>(mBytesPerBuffer) * mNumberBuffers;
    for (UInt32 i = 0; i < mNumberBuffers; ++i) {
        const AudioBufferRecord& b = source.mBuffers[i];
        if (b.mData == nullptr || b.mDataByteSize == 0)
            continue;
        const uintptr_t p = reinterpret_cast<uintptr_t>(b.mData);
        const uintptr_t end = p + b.mDataByteSize;
        // Source bytes wholly outside the block cannot be hit by the copy. With base 1000 and two
        // stretches of 144 the block ends at 1288: a source at 1288 passes here, while source
        // buffer 1 at 1100 lies in stretch 0 and makes the answer false.
        if (end <= base || p >= blockEnd)
            continue;
        // Bytes already inside this list's memory may only move within their
        // own stretch; anything else would overwrite a source not yet read.
        const uintptr_t stretchStart = base + static_cast<uintptr_t>(i) * mBytesPerBuffer;
        if (p < stretchStart || end > stretchStart + mBytesPerBuffer)
            return false;
    }
    return true;
}

void OvBufferList2::CopyFrom(UInt32 bytes, AudioBufferListRecord& source, AudioBufferListRecord& destination)
{
    if (source.mNumberBuffers != mNumberBuffers || destination.mNumberBuffers != mNumberBuffers)
        return;

    // Each buffer copies its own bytes, so the room needed is the largest of
    // them (and at least what the caller asked for).
    // The sources' places and sizes, on the stack for lists of up to
    // kInlineBuffers buffers (the copy runs on the audio path).
    constexpr UInt32 kInlineBuffers = 32;
    const unsigned char* fromInline[kInlineBuffers];
    UInt32 copiedInline[kInlineBuffers];
    std::vector<const unsigned char*> fromHeap;
    std::vector<UInt32> copiedHeap;
    if (mNumberBuffers > kInlineBuffers) {
        fromHeap.resize(mNumberBuffers);
        copiedHeap.resize(mNumberBuffers);
    }
    const unsigned char** from = mNumberBuffers > kInlineBuffers ? fromHeap.data() : fromInline;
    UInt32* copied = mNumberBuffers > kInlineBuffers ? copiedHeap.data() : copiedInline;
    // Places and sizes are saved before any record is written, because source and destination may
    // be the same list.
    UInt32 needed = bytes;
    for (UInt32 i = 0; i < mNumberBuffers; ++i) {
        const AudioBufferRecord& b = source.mBuffers[i];
        from[i] = static_cast<const unsigned char*>(b.mData);
        copied[i] = b.mData != nullptr ? b.mDataByteSize : 0;
        needed = std::max(needed, copied[i]);
    }

    if (mMemory && needed <= mBytesPerBuffer && CanCopyInPlace(source)) {
        for (UInt32 i = 0; i < mNumberBuffers; ++i) {
            // A source may overlap its own stretch, which memmove allows and memcpy does not.
            if (copied[i] != 0)
                std::memmove(mMemory.get() + static_cast<size_t>(i) * mBytesPerBuffer, from[i], copied[i]);
        }
    } else {
        const UInt32 stretch = StretchFor(needed, mNumberBuffers);
        std::unique_ptr<unsigned char[]> block = NewBlock(stretch);
        for (UInt32 i = 0; i < mNumberBuffers; ++i) {
            if (copied[i] != 0)
                std::memcpy(block.get() + static_cast<size_t>(i) * stretch, from[i], copied[i]);
        }
        for (UInt32 i = 0; i < mNumberBuffers; ++i) {
            mList->mBuffers[i].mData = block.get() + static_cast<size_t>(i) * stretch;
            mList->mBuffers[i].mDataByteSize = stretch;
        }
        // The old block goes only now: a source may have pointed into it.
        mMemory = std::move(block);
        mBytesPerBuffer = stretch;
    }

    // The destination gets the copied size, not the stretch: 100 bytes in a stretch of 112 are
    // still reported as 100.
    for (UInt32 i = 0; i < mNumberBuffers; ++i) {
        destination.mBuffers[i].mData = mMemory.get() + static_cast<size_t>(i) * mBytesPerBuffer;
        destination.mBuffers[i].mDataByteSize = copied[i];
    }
    // If both are one list, its records already point at the copies, and advancing them would skip
    // that data.
    if (&source != &destination) {
        for (UInt32 i = 0; i < mNumberBuffers; ++i) {
            AudioBufferRecord& b = source.mBuffers[i];
            if (copied[i] == 0)
                continue;
            b.mData = const_cast<unsigned char*>(from[i]) + copied[i];
            b.mDataByteSize -= copied[i];
        }
    }
}

void OvBufferList2::Deallocate()
{
    // Records are cleared before the block goes, so none is left pointing at freed memory; the
    // channel count set by the constructor becomes 0 as well.
    for (UInt32 i = 0; i < mNumberBuffers; ++i)
        mList->mBuffers[i] = AudioBufferRecord{0, 0, nullptr};
    mMemory.reset();
    mBytesPerBuffer = 0;
}

UInt32 AudioBufferListQuickChecksum(const AudioBufferListRecord* list, bool skipEmptyBuffers)
{
    (void)skipEmptyBuffers; // a buffer without data adds nothing either way
    if (list == nullptr)
        return 0;
    UInt32 sum = 0;
    UInt32 emptyBit = 0;
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
        const AudioBufferRecord& b = list->mBuffers[i];
        if (b.mData == nullptr) {
            emptyBit = 1;
            continue;
        }
        if (b.mDataByteSize < 4)
            continue;
        const unsigned char* data = static_cast<const unsigned char*>(b.mData);
        UInt32 first;
        UInt32 last;
        std::memcpy(&first, data, 4);
        // Trailing bytes are left out: for 10 bytes the last whole word is bytes 4 to 7. A 4-byte
        // buffer adds its single word twice, and a change between the first and last word goes
        // unnoticed.
        std::memcpy(&last, data + (static_cast<size_t>(b.mDataByteSize / 4) - 1) * 4, 4);
        sum += first + last;
    }
    return (sum & ~UInt32(1)) | emptyBit;
}
