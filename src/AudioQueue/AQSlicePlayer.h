// The hand-over between an output queue's converter thread and its I/O
// node's render thread. The converter thread decodes buffers into slices
// (runs of PCM frames, each with an optional start time) and schedules them
// without locking; every render cycle the player places the slices on the
// queue's time line, copies or converts what falls into the cycle, fills
// gaps with silence and completes the slices it has finished.
#pragma once

#include "AQME/AQIONode.h"

#include <Tonivex/AudioConverter.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AQBufferCommand;
class ScheduledSliceAllocator;
class XAtomicAllocator;

// Completion flags the player sets on a slice.
enum : UInt32 {
    kScheduledSliceFlag_Complete = 1,
    kScheduledSliceFlag_BegunPlaying = 2,
    kScheduledSliceFlag_BeganLate = 4,
    kScheduledSliceFlag_EndOfStream = 8,
    kScheduledSliceFlag_Cleared = 0x40000000
};

// Render results.
enum : UInt32 { kSlicePlayer_EndOfStream = 0x200, kSlicePlayer_Silence = 0x400 };

struct ScheduledSlice {
    ScheduledSliceAllocator* mAllocator = nullptr;
    // Schedule time of the first frame (time flag bit 0), host time (bit 1).
    SInt64 mStartSampleTime = 0;
    UInt64 mStartHostTime = 0;
    Float64 mRateScalar = 0.0;
    UInt32 mTimeFlags = 0;
    void (*mPlayedCallback)(void* context, ScheduledSlice* slice) = nullptr;
    void* mCallbackContext = nullptr;
    UInt32 mCompletionFlags = 0;
    // Frames inserted ahead of the audio so that it lies 16-byte aligned.
    UInt32 mAlignmentFrames = 0;
    ScheduledSlice* mNext = nullptr;
    UInt32 mFrames = 0;
    // The audio; a first buffer without data is silence.
    AudioBufferList* mBufferList = nullptr;
    // The queue's: the decode-ring range the audio lies in (start -1 when
    // the slice plays a buffer's own memory) and the command of that buffer.
    SInt32 mRingStart = -1;
    UInt32 mRingLength = 0;
    AQBufferCommand* mCommand = nullptr;
};

// Decoded frames of one slice format: one block holding a buffer per
// channel (non-interleaved) or one buffer, each 16-byte aligned. The
// converter thread writes from the write position on, wrapping to 0; the
// render thread moves the read position when a slice has played.
class DecodeRing {
public:
    DecodeRing(UInt32 bytesPerFrame, UInt32 bufferCount, UInt32 capacityFrames);
    ~DecodeRing();
    DecodeRing(const DecodeRing&) = delete;
    DecodeRing& operator=(const DecodeRing&) = delete;

    // The free range to decode into (converter thread): the whole ring
    // from 0 when it is empty; [w, r) when r > w; when r < w, [w, capacity)
    // if that holds minFrames, else [0, r); a full ring, or a range shorter
    // than minFrames, has none.
    bool FreeRange(UInt32 minFrames, UInt32& outStart, UInt32& outLength);
    // A slice of the range [start, start + frames) was scheduled / played.
    void Wrote(UInt32 start, UInt32 frames);
    void Played(UInt32 start, UInt32 frames);
    void Clear();
    UInt8* BufferAt(UInt32 buffer, UInt32 frame) const { return mBuffers[buffer] + UInt64(frame) * mBytesPerFrame; }

    UInt32 BytesPerFrame() const { return mBytesPerFrame; }
    UInt32 BufferCount() const { return mBufferCount; }
    UInt32 Capacity() const { return mCapacity; }
    UInt32 ReadPosition() const { return mRead.load(std::memory_order_acquire); }
    UInt32 WritePosition() const { return mWrite.load(std::memory_order_acquire); }
    UInt32 FramesInUse() const { return mInUse.load(std::memory_order_acquire); }

private:
    UInt32 mBytesPerFrame;
    UInt32 mBufferCount;
    UInt32 mCapacity;
    UInt8* mBlock = nullptr;
    std::vector<UInt8*> mBuffers;
    std::atomic<UInt32> mWrite{0};
    std::atomic<UInt32> mRead{0};
    std::atomic<UInt32> mInUse{0};
};

// Slices of one format: a lock-free pool of slice records (each followed by
// its buffer list), the decode ring when the queue decodes, and the
// converter to the I/O format for slices of an older format.
class ScheduledSliceAllocator {
public:
    // ringFrames 0: no ring (slices play the buffers' own memory).
    ScheduledSliceAllocator(const AudioStreamBasicDescription& sliceFormat, UInt32 ringFrames);
    ~ScheduledSliceAllocator();
    ScheduledSliceAllocator(const ScheduledSliceAllocator&) = delete;
    ScheduledSliceAllocator& operator=(const ScheduledSliceAllocator&) = delete;

    // A cleared slice whose list has the format's buffers (no data yet).
    ScheduledSlice* TakeSlice();
    void GiveBack(ScheduledSlice* slice);
    // A new ring of the given frames in place of the old one (none for 0).
    void ReplaceRing(UInt32 frames);
    // Gives the allocator a converter from its slice format to the I/O
    // format when they differ; disposes the old one.
    OSStatus AdaptToIOFormat(const AudioStreamBasicDescription& ioFormat);

    const AudioStreamBasicDescription& SliceFormat() const { return mSliceFormat; }
    UInt32 BuffersPerFrame() const { return mBuffersPerFrame; }
    AudioConverterRef Converter() const { return mConverter; }
    DecodeRing* Ring() const { return mRing.get(); }
    SInt32 Outstanding() const { return mOutstanding.load(); }
    bool mCurrent = true;

private:
    AudioStreamBasicDescription mSliceFormat;
    UInt32 mBuffersPerFrame;
    AudioConverterRef mConverter = 0;
    std::unique_ptr<DecodeRing> mRing;
    std::unique_ptr<XAtomicAllocator> mSlices;
    std::atomic<SInt32> mOutstanding{0};
};

class ScheduledSlicePlayer {
public:
    static constexpr SInt64 kInvalid = -2147483648LL;

    class Owner {
    public:
        virtual ~Owner() = default;
        virtual void SSP_StartTimeResolved(SInt64 origin) = 0;
        virtual SInt64 ConvertToUnscaled(SInt64 frames) { return frames; }
    };

    ScheduledSlicePlayer(Owner* owner, const AudioStreamBasicDescription& outputFormat);
    virtual ~ScheduledSlicePlayer();
    ScheduledSlicePlayer(const ScheduledSlicePlayer&) = delete;
    ScheduledSlicePlayer& operator=(const ScheduledSlicePlayer&) = delete;

    void SetOutputFormat(const AudioStreamBasicDescription& format);
    const AudioStreamBasicDescription& OutputFormat() const { return mOutputFormat; }

    // Converter thread; lock-free.
    void ScheduleSlice(ScheduledSlice* slice);
    // Render thread: n frames at the device time into the list. Result
    // bits: 0x400 nothing audible written, 0x200 end of stream reached.
    UInt32 Render(const QueueTimeStamp& time, UInt32 frames, AudioBufferList* list, bool zeroCopyAllowed);
    // Completes every slice unplayed (flag 0x40000000); not on the render
    // thread.
    void ClearSchedule();
    // Playback starts: the origin is resolved from the request at the next
    // render (or ResolveStartIfEnabled); before notBefore (schedule time,
    // kInvalid none) only silence plays.
    void Start(const QueueTimeStamp& startRequest, SInt64 notBefore);
    // Back to the state before the first start.
    void Rewind();
    void ResolveStartIfEnabled(const QueueTimeStamp& time);

    // Frames scheduled and not yet played.
    SInt64 FramesToPlay() const { return SInt64(mFrameBalance.load()) - mPositionInCurrentSlice.load(); }
    SInt64 RenderEnd() const { return mRenderEnd.load(std::memory_order_acquire); }
    SInt64 Origin() const { return mOrigin.load(std::memory_order_acquire); }
    bool IsEmpty() const { return mEmpty.load(std::memory_order_acquire); }
    bool IsEnabled() const { return mEnabled.load(std::memory_order_acquire); }
    // The schedule time at which the scheduled audio runs out.
    SInt64 GetScheduleEndTime();
    // Frames the converter thread inserts ahead of its next slice so that
    // its audio can be passed by pointer.
    UInt32 AlignmentFramesNeeded() const;
    void MarkEndOfStream() { mEndOfStreamMarked.store(true, std::memory_order_release); }
    bool EndOfStreamMarked() const { return mEndOfStreamMarked.load(std::memory_order_acquire); }

protected:
    virtual void OutputSilence(AudioBufferList* list, UInt32 startFrame, UInt32 frames);
    virtual OSStatus CopySlice(SInt64 time, ScheduledSlice* slice, UInt32 offsetInSlice, AudioBufferList* list,
                               UInt32 outputOffset, UInt32 frames, bool zeroCopy, bool& outPassedByPointer);

private:
    bool TakeNewSlices();
    void ResolveStartTime(const QueueTimeStamp& time);
    // The head slice is finished (or lay wholly in the past).
    void BufferComplete(ScheduledSlice* slice, UInt32 flags);
    void Complete(ScheduledSlice* slice, UInt32 flags);

    Owner* mOwner;
    AudioStreamBasicDescription mOutputFormat;
    std::mutex mResetLock; // "reset"
    ScheduledSlice* mHead = nullptr;
    ScheduledSlice* mTail = nullptr;
    std::atomic<ScheduledSlice*> mIncoming{nullptr};
    std::atomic<SInt32> mFrameBalance{0};
    std::atomic<UInt32> mPositionInCurrentSlice{0};
    std::atomic<SInt64> mRenderEnd{kInvalid};
    SInt64 mPlayedTo = 0;
    QueueTimeStamp mStartRequest{};
    std::atomic<SInt64> mOrigin{kInvalid};
    SInt64 mLastSliceEnd = kInvalid;
    SInt64 mNotBefore = kInvalid;
    std::atomic<bool> mResolved{false};
    std::atomic<bool> mEnabled{false};
    std::atomic<bool> mEmpty{true};
    std::atomic<bool> mEndOfStreamMarked{false};
    std::atomic<UInt32> mMisalignment{0};
    SInt64 mMisalignmentTime = kInvalid;
    std::atomic<SInt32> mAlignedSlicesPending{0};
};
