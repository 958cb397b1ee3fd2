// The input ring of a recording queue: frames of the queue's I/O format
// addressed by node sample time. The I/O thread stores; the encoder reads
// through pointers into the storage, one block at a time.
#pragma once

#include "AudioQueue/AudioQueueObject.h"
#include "Utility/AudioRingBuffer.h"

#include <atomic>
#include <memory>

class AudioQueueObject::InputRingBuffer : public AudioRingBuffer {
public:
    static constexpr UInt32 kCapacityFrames = 32768;

    // One channel buffer per channel of a non-interleaved format, else one
    // buffer of whole frames.
    explicit InputRingBuffer(const AudioStreamBasicDescription& format, UInt32 capacityFrames = kCapacityFrames);
    ~InputRingBuffer() override = default;

    // Points the list's buffers at up to frames frames from the read
    // position on (at the ring's start when none is set yet), and moves the
    // read position past them. Answers the frames supplied: 0 when not
    // enough is stored (unless flushing, when the remainder is given), a
    // read that would wrap stops at the end of the storage. When the writer
    // has overwritten unread frames, silence (at most 1024 frames) stands in
    // for them and overrun is set.
    UInt32 FetchPtrs(bool flushing, UInt32 frames, AudioBufferList* list, SInt64& outTime, bool& outOverrun);
    // Stores frames at a sample time; an empty ring starts there.
    void StoreInput(const AudioBufferList* list, UInt32 frames, SInt64 sampleTime);
    // Frames stored beyond the read position (or in all, before reading).
    SInt64 FramesAvailable() const;
    // Empties the ring and forgets the read position (the reader's side).
    void Empty();

    bool IsReading() const { return mReading; }
    SInt64 ReadPosition() const { return mReadPosition; }
    const AudioStreamBasicDescription& Format() const { return mFormat; }

private:
    UInt32 ReadAt(SInt64 p, UInt32 frames, AudioBufferList* list, SInt64& outTime);

    AudioStreamBasicDescription mFormat;
    UInt32 mChannelsPerBuffer;
    // The reader's; atomic because the I/O thread asks how much is waiting.
    std::atomic<bool> mReading{false};
    std::atomic<SInt64> mReadPosition{0};
    std::unique_ptr<UInt8[]> mSilence;
    UInt32 mSilenceBytesPerFrame = 0;
};
