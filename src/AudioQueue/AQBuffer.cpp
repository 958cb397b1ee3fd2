#include "AudioQueue/AQBuffer.h"

#include "Utility/OvException.h"

#include <cstdlib>
#include <new>

namespace {
// Process-wide buffer IDs: the first is 1 and none repeats.
std::atomic<UInt32> sLastBufferID{0};

constexpr OSStatus kParamErr = -50;
constexpr OSStatus kMemFullErr = -108;
} // namespace

AQBuffer::~AQBuffer()
{
    std::free(mOwnedMemory);
}

UInt64 AQBuffer::BlockSize(UInt32 capacity, UInt32 descriptionCount)
{
    return (UInt64(descriptionCount) + (UInt64(capacity) + 15) / 16) * 16;
}

AQBuffer* AQBuffer::Create(UInt32 capacity, void* memory, AudioStreamPacketDescription* descriptionMemory,
                           UInt32 descriptionCount)
{
    AQBuffer* buffer = new (std::nothrow) AQBuffer;
    if (buffer == nullptr)
        throw OvException(kMemFullErr);
    buffer->mAudioDataBytesCapacity = capacity;
    buffer->mPacketDescriptionCapacity = descriptionCount;
    if (memory != nullptr) {
        if (descriptionCount != 0 && descriptionMemory == nullptr) {
            delete buffer;
            throw OvException(kParamErr);
        }
        buffer->mAudioData = memory;
        buffer->mPacketDescriptions = descriptionCount != 0 ? descriptionMemory : nullptr;
    } else {
        const UInt64 size = BlockSize(capacity, descriptionCount);
        void* block = size <= SIZE_MAX ? std::calloc(1, size_t(size == 0 ? 16 : size)) : nullptr;
        if (block == nullptr) {
            delete buffer;
            throw OvException(kMemFullErr);
        }
        buffer->mOwnedMemory = block;
        buffer->mMemorySize = size;
        buffer->mAudioData = block;
        if (descriptionCount != 0)
            buffer->mPacketDescriptions = reinterpret_cast<AudioStreamPacketDescription*>(
                static_cast<UInt8*>(block) + (UInt64(capacity) + 15) / 16 * 16);
    }
    buffer->mBufferID = sLastBufferID.fetch_add(1) + 1;
    return buffer;
}

OSStatus AQBuffer::CheckDescriptions(UInt32 count, const AudioStreamPacketDescription* descriptions) const
{
    if (count == 0)
        return 0;
    if (descriptions == nullptr)
        return kParamErr;
    if (descriptions == mPacketDescriptions && count > mPacketDescriptionCapacity)
        return kParamErr;
    for (UInt32 i = 0; i < count; ++i) {
        const AudioStreamPacketDescription& d = descriptions[i];
        if (d.mStartOffset < 0 || UInt64(d.mStartOffset) + d.mDataByteSize > mAudioDataByteSize)
            return kParamErr;
    }
    return 0;
}
