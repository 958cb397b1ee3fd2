// A multichannel ring of frames addressed by 64-bit sample time. One thread
// stores while others fetch, without a lock: the valid range of sample times
// is published through 32 slots and an update counter, and a reader accepts
// a slot only when it carries the counter it read.
#pragma once

#include "Utility/OvBufferList.h"

#include <Tonivex/TonivexBase.h>

#include <atomic>
#include <memory>

// Results of Store, Fetch and the bounds checks.
enum : SInt32 {
    kAudioRingBufferOK = 0,
    kAudioRingBufferWhollyBefore = -2, // the range lies wholly before the bounds
    kAudioRingBufferStartsBefore = -1, // starts before the bounds and reaches into them
    kAudioRingBufferEndsAfter = 1,     // starts inside the bounds and ends after them
    kAudioRingBufferWhollyAfter = 2,   // the range lies wholly after the bounds
    kAudioRingBufferSpansBounds = 3,   // starts before and ends after them, or a store above the capacity
    kAudioRingBufferInconsistent = 4   // no consistent reading of the bounds was obtained
};

// How stored audio passes through a converter. The ring does not link the
// converter: the converter library installs these calls the first time it
// makes a converter, so a converter attached to a ring can always be used.
typedef UInt32 AudioRingBufferConverterRef;
struct AudioRingBufferConverterCalls {
    // Converts exactly frames frames of the input list into the output list.
    OSStatus (*mConvert)(AudioRingBufferConverterRef converter, UInt32 frames, const AudioBufferListRecord* input,
                         AudioBufferListRecord* output);
    OSStatus (*mDispose)(AudioRingBufferConverterRef converter);
};
void SetAudioRingBufferConverterCalls(const AudioRingBufferConverterCalls& calls);

class AudioRingBuffer {
public:
    AudioRingBuffer();
    virtual ~AudioRingBuffer();

    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    // Zeroed storage for capacity frames of bytesPerFrame bytes in each of
    // channels channels; the bounds become [0, 0]. Deallocates first.
    void Allocate(UInt32 channels, UInt32 bytesPerFrame, UInt32 capacityFrames);
    void Deallocate();

    // Stores frames from buffer i into channel i at sample time start. A
    // store that begins before the current end drops the older contents; a
    // gap after the end is zero-filled; at most the capacity is kept. A list
    // with fewer buffers than channels, or a buffer without data or with
    // fewer than frames x bytes per frame bytes, gives -50 and stores
    // nothing, as do sample times beyond +-2^62.
    SInt32 Store(const AudioBufferListRecord* list, UInt32 frames, SInt64 start);

    // Copies [start, start + frames) into buffer i of the list and sets each
    // buffer's size to the bytes copied. A range not wholly inside the bounds
    // returns CheckTimeBounds' answer at once; after the copy the bounds are
    // checked again, so that a store that overwrote the range is reported. A
    // short list (as for Store, with room for the frames) gives -50.
    SInt32 Fetch(AudioBufferListRecord* list, UInt32 frames, SInt64 start);

    SInt32 GetTimeBounds(SInt64& start, SInt64& end) const;
    SInt32 CheckTimeBounds(SInt64 start, SInt64 end) const;
    void ClearTimeBounds();
    // Publishes [start, end) as the bounds. Only the storing thread calls it.
    void SetTimeBounds(SInt64 start, SInt64 end);

    // Stored audio then passes through the converter, from mSourceFormat
    // (the format of the lists given to Store) into mStoredFormat (which
    // must match the channels and bytes per frame of the storage). The ring
    // owns the converter and disposes it on Deallocate; 0 detaches.
    void AttachConverter(AudioRingBufferConverterRef converter);
    AudioRingBufferConverterRef AttachedConverter() const { return mConverter; }

    UInt32 NumberChannels() const { return mNumberChannels; }
    UInt32 BytesPerFrame() const { return mBytesPerFrame; }
    UInt32 CapacityFrames() const { return mCapacityFrames; }
    UInt32 CapacityBytes() const { return mCapacityBytes; }
    // The storage of one channel (capacity bytes), for readers that take
    // pointers into the ring instead of copies; null past the channels.
    unsigned char* ChannelData(UInt32 channel) const
    {
        return channel < mNumberChannels && mChannels != nullptr ? mChannels[channel] : nullptr;
    }

    // Formats of the stored audio, kept for the owner; zero until it sets
    // them and after Deallocate.
    AudioStreamBasicDescription mSourceFormat;
    AudioStreamBasicDescription mStoredFormat;

private:
    static constexpr UInt32 kSlots = 32;
    static constexpr UInt32 kReadTries = 8;

    struct TimeBounds {
        std::atomic<SInt64> mStart{0};
        std::atomic<SInt64> mEnd{0};
        std::atomic<UInt32> mCounter{0}; // the update counter value that wrote the slot
    };

    // Reads a consistent pair of bounds; false after kReadTries failures.
    bool ReadBounds(SInt64& start, SInt64& end) const;
    UInt32 ByteOffset(SInt64 sampleTime) const;
    void ZeroRange(SInt64 start, SInt64 end);
    void StoreRange(const AudioBufferListRecord& list, SInt64 start, UInt32 frames);
    void FetchRange(AudioBufferListRecord& list, SInt64 start, UInt32 frames) const;
    bool ListHolds(const AudioBufferListRecord* list, UInt32 frames) const;
    bool SourceListHolds(const AudioBufferListRecord* list, UInt32 frames) const;
    OSStatus ConvertRange(const AudioBufferListRecord& list, SInt64 start, UInt32 frames);
    void DisposeConverter();

    std::unique_ptr<unsigned char[]> mMemory; // channel pointers, then every channel's buffer
    unsigned char** mChannels = nullptr;
    UInt32 mNumberChannels = 0;
    UInt32 mBytesPerFrame = 0;
    UInt32 mCapacityFrames = 0;
    UInt32 mCapacityBytes = 0;
    TimeBounds mTimeBounds[kSlots];
    std::atomic<UInt32> mUpdateCounter{0};
    AudioRingBufferConverterRef mConverter = 0;
};
