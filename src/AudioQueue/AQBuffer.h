// A queue's buffer: the record the client reads and writes (its first seven
// fields), the data area behind it and the queue's bookkeeping.
#pragma once

#include <Tonivex/AudioQueue.h>

#include <atomic>
#include <cstddef>

class AudioQueueObject;

struct AQBuffer {
    // The caller-visible record (same layout as AudioQueueBuffer).
    UInt32 mAudioDataBytesCapacity = 0;
    void* mAudioData = nullptr;
    UInt32 mAudioDataByteSize = 0;
    void* mUserData = nullptr;
    UInt32 mPacketDescriptionCapacity = 0;
    AudioStreamPacketDescription* mPacketDescriptions = nullptr;
    UInt32 mPacketDescriptionCount = 0;

    AudioQueueObject* mQueue = nullptr;
    UInt32 mChannels = 0;
    UInt32 mPacketCapacity = 0;
    UInt32 mFrameCapacity = 0;
    // The block this record allocated (none with caller memory).
    void* mOwnedMemory = nullptr;
    UInt64 mMemorySize = 0;
    UInt32 mBufferID = 0;
    std::atomic<SInt32> mEnqueueCount{0};

    AQBuffer() = default;
    AQBuffer(const AQBuffer&) = delete;
    AQBuffer& operator=(const AQBuffer&) = delete;
    ~AQBuffer();

    AudioQueueBufferRef AsPublic() { return reinterpret_cast<AudioQueueBufferRef>(this); }
    static AQBuffer* FromPublic(AudioQueueBufferRef buffer) { return reinterpret_cast<AQBuffer*>(buffer); }

    // A new buffer of capacity bytes with room for descriptionCount
    // descriptions. Without caller memory one block holds the data and,
    // after it rounded up to 16 bytes, the descriptions; with caller memory
    // (data, and descriptions when any are asked for) the record points at
    // it. Throws OvException: -50 for caller memory missing, -108 when the
    // block cannot be had.
    static AQBuffer* Create(UInt32 capacity, void* memory, AudioStreamPacketDescription* descriptionMemory,
                            UInt32 descriptionCount);

    // Bytes of the one block holding both: (descriptions + ceil(capacity /
    // 16)) x 16, formed in 64 bits.
    static UInt64 BlockSize(UInt32 capacity, UInt32 descriptionCount);

    // Checks what an enqueue says about this buffer: a count above the
    // buffer's description capacity when its own array is named, and any
    // description not lying within the buffer's valid bytes, give -50.
    OSStatus CheckDescriptions(UInt32 count, const AudioStreamPacketDescription* descriptions) const;
};

static_assert(offsetof(AQBuffer, mPacketDescriptionCount) == offsetof(AudioQueueBuffer, mPacketDescriptionCount),
              "public buffer layout");
