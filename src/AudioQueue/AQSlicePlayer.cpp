/*
 * Plays scheduled slices of audio on a timeline that starts at an origin fixed by the first render
 * after a start. Memory for the audio comes from a ring with one writer and one reader, and slice
 * records come from an allocator that may also hold a format converter. New slices are pushed onto
 * a lock-free stack; the render moves them to its own list in play order, copies, converts or
 * passes them by pointer, and reports each one through its callback. One mutex guards that list
 * and the timeline: control calls wait for it, while the render merely tries it and outputs
 * silence if it is taken.
 */
#include "AudioQueue/AQSlicePlayer.h"

#include "AudioQueue/AQCommands.h"
#include "OvServices/AudioConverter/AudioConverterInternal.h"
#include "Utility/OvException.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvLogging.h"
#include "Utility/OvMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

UInt32 BuffersFor(const AudioStreamBasicDescription& f)
{
    // Non-interleaved audio has one buffer per channel, interleaved audio a single buffer for all
    // channels: stereo gives 2 or 1. The max keeps a zero channel count from yielding no buffer.
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 ? std::max<UInt32>(f.mChannelsPerFrame, 1) : 1;
}

size_t ListBytes(UInt32 buffers)
{
    // AudioBufferList ends in an array declared with one element, so its real size is the offset
    // of that array plus the entries in use.
    return offsetof(AudioBufferList, mBuffers) + size_t(std::max<UInt32>(buffers, 1)) * sizeof(AudioBuffer);
}

// The slice record's buffer list follows it, 16-byte aligned.
constexpr size_t kSliceRecordBytes = (sizeof(ScheduledSlice) + 15) / 16 * 16;

} // namespace

// ---- DecodeRing

DecodeRing::DecodeRing(UInt32 bytesPerFrame, UInt32 bufferCount, UInt32 capacityFrames)
    : mBytesPerFrame(bytesPerFrame), mBufferCount(std::max<UInt32>(bufferCount, 1)), mCapacity(capacityFrames)
{
    // Every buffer starts on a 16-byte boundary, so that a slice at a
    // 16-byte offset can be passed by pointer.
    const UInt64 stride = (UInt64(capacityFrames) * bytesPerFrame + 15) / 16 * 16;
    // The stride is one buffer's share of the block: 1001 frames of 2 bytes are 2002 bytes,
    // rounded up to 2016. The arithmetic is 64-bit, so that a large capacity is caught by the
    // limit below instead of wrapping around.
    const UInt64 total = stride * mBufferCount;
    if (total == 0 || total > (UInt64(1) << 34))
        throw OvException(-50);
    mBlock = static_cast<UInt8*>(OvAlignedAlloc(16, size_t(total)));
    if (mBlock == nullptr)
        throw std::bad_alloc();
    std::memset(mBlock, 0, size_t(total));
    for (UInt32 b = 0; b < mBufferCount; ++b)
        mBuffers.push_back(mBlock + stride * b);
}

DecodeRing::~DecodeRing()
{
    OvAlignedFree(mBlock);
}

// Finds one contiguous stretch for the decoder, since a slice cannot wrap around the end. With
// data in the ring, equal positions mean it is full; the in-use count is what tells full from
// empty. The start is set even when the result is false.
bool DecodeRing::FreeRange(UInt32 minFrames, UInt32& outStart, UInt32& outLength)
{
    if (mInUse.load(std::memory_order_acquire) == 0) {
        // Nothing in the ring: it is free from its start. (With both
        // positions left inside it, a ring smaller than twice the minimum
        // would otherwise offer no range at all and decoding would stall.)
        // No slice of the ring is out, so the render thread writes neither
        // position meanwhile.
        mRead.store(0, std::memory_order_relaxed);
        mWrite.store(0, std::memory_order_relaxed);
        outStart = 0;
        outLength = mCapacity;
        return outLength != 0 && outLength >= minFrames;
    }
    // The acquire pairs with the release in Played: whoever sees the new read position also sees
    // the reader finished with those frames. The write position belongs to the calling side, so a
    // relaxed load is enough.
    const UInt32 r = mRead.load(std::memory_order_acquire);
    const UInt32 w = mWrite.load(std::memory_order_relaxed);
    outStart = w;
    outLength = 0;
    if (r > w) {
        outLength = r - w;
    } else if (r < w) {
        // The tail is used if it is long enough, otherwise the stretch before the read position.
        // With capacity 100, read 30, write 80 and a minimum of 30, the tail has 20 frames, so the
        // result is start 0, length 30. The 20 skipped frames never enter the in-use count.
        if (mCapacity - w >= minFrames) {
            outLength = mCapacity - w;
        } else {
            outStart = 0;
            outLength = r;
        }
    }
    return outLength != 0 && outLength >= minFrames;
}

void DecodeRing::Wrote(UInt32 start, UInt32 frames)
{
    // The position is taken from the start passed in, not advanced from the old one, because
    // FreeRange may have skipped the tail. Reaching the capacity wraps to 0, so a stored position
    // is always below the capacity.
    const UInt32 end = start + frames;
    mWrite.store(end >= mCapacity ? 0 : end, std::memory_order_release);
    mInUse.fetch_add(frames, std::memory_order_acq_rel);
}

void DecodeRing::Played(UInt32 start, UInt32 frames)
{
    const UInt32 end = start + frames;
    // The position must be stored before the count drops. Once the count is 0, FreeRange resets
    // both positions, and a read position stored after that would overwrite the reset.
    mRead.store(end >= mCapacity ? 0 : end, std::memory_order_release);
    mInUse.fetch_sub(frames, std::memory_order_acq_rel);
}

// The three stores are not one atomic step, so neither side may be using the ring during this
// call.
void DecodeRing::Clear()
{
    mWrite.store(0);
    mRead.store(0);
    mInUse.store(0);
}

// ---- ScheduledSliceAllocator

ScheduledSliceAllocator::ScheduledSliceAllocator(const AudioStreamBasicDescription& sliceFormat, UInt32 ringFrames)
    : mSliceFormat(sliceFormat), mBuffersPerFrame(BuffersFor(sliceFormat))
{
    // One block holds both the slice record and its buffer list, so taking a slice needs a single
    // allocation and the list lives exactly as long as the record.
    mSlices.reset(new XAtomicAllocator(kSliceRecordBytes + ListBytes(mBuffersPerFrame)));
    mSlices->Preallocate(32);
    ReplaceRing(ringFrames);
}

ScheduledSliceAllocator::~ScheduledSliceAllocator()
{
    if (mConverter != 0)
        AudioConverterDispose(mConverter);
}

void ScheduledSliceAllocator::ReplaceRing(UInt32 frames)
{
    // The old ring is freed before the new one is made, so the two never take up memory together.
    // Pointers into the old ring are invalid from here on. With 0 frames, or a format without a
    // fixed frame size, there is no ring afterwards.
    mRing.reset();
    if (frames != 0 && mSliceFormat.mBytesPerFrame != 0)
        mRing.reset(new DecodeRing(mSliceFormat.mBytesPerFrame, mBuffersPerFrame, frames));
}

ScheduledSlice* ScheduledSliceAllocator::TakeSlice()
{
    void* block = mSlices->Take();
    // The block is raw memory, so the record is constructed in place; GiveBack runs the destructor
    // by hand to match.
    auto* slice = new (block) ScheduledSlice();
    slice->mAllocator = this;
    auto* list = reinterpret_cast<AudioBufferList*>(static_cast<UInt8*>(block) + kSliceRecordBytes);
    list->mNumberBuffers = mBuffersPerFrame;
    const UInt32 channels = mBuffersPerFrame > 1 ? 1 : mSliceFormat.mChannelsPerFrame;
    // The buffers start without data. Until someone fills in a pointer, the player treats the
    // slice as silence of its frame count.
    for (UInt32 b = 0; b < mBuffersPerFrame; ++b)
        list->mBuffers[b] = AudioBuffer{channels, 0, nullptr};
    slice->mBufferList = list;
    mOutstanding.fetch_add(1);
    return slice;
}

void ScheduledSliceAllocator::GiveBack(ScheduledSlice* slice)
{
    if (slice == nullptr)
        return;
    slice->~ScheduledSlice();
    mSlices->GiveBack(slice);
    mOutstanding.fetch_sub(1);
}

// Chooses how CopySlice treats this allocator's slices: with a converter of 0 they are copied or
// passed by pointer, otherwise each stretch goes through the converter. The old converter is
// disposed first, so this must not run while a render is using it.
OSStatus ScheduledSliceAllocator::AdaptToIOFormat(const AudioStreamBasicDescription& io)
{
    if (mConverter != 0)
        AudioConverterDispose(mConverter);
    mConverter = 0;
    const UInt32 mask = 0x1FA7;
    const AudioStreamBasicDescription& s = mSliceFormat;
    if (s.mChannelsPerFrame == io.mChannelsPerFrame && s.mBitsPerChannel == io.mBitsPerChannel &&
        (s.mFormatFlags & mask) == (io.mFormatFlags & mask))
        return 0;
    const OSStatus status = AudioConverterNew(&mSliceFormat, &io, &mConverter);
    if (status != 0) {
        OV_LOG(kLogLevelError, 0, "AudioConverterNew returned %d", int(status));
        mConverter = 0;
    }
    return status;
}

// ---- ScheduledSlicePlayer

ScheduledSlicePlayer::ScheduledSlicePlayer(Owner* owner, const AudioStreamBasicDescription& outputFormat)
    : mOwner(owner), mOutputFormat(outputFormat)
{
}

ScheduledSlicePlayer::~ScheduledSlicePlayer()
{
    // Slices still waiting get their callbacks before the player goes, so their owners can take
    // them back.
    ClearSchedule();
}

void ScheduledSlicePlayer::SetOutputFormat(const AudioStreamBasicDescription& format)
{
    std::lock_guard<std::mutex> lock(mResetLock);
    mOutputFormat = format;
}

// Hands a slice to the render without taking the lock. The slice and its audio must stay valid
// until its callback has run. Its frames are added to a balance that Complete reduces, which lets
// ClearSchedule notice a slice that was lost or completed twice.
void ScheduledSlicePlayer::ScheduleSlice(ScheduledSlice* slice)
{
    slice->mCompletionFlags = 0;
    if (slice->mAlignmentFrames != 0)
        mAlignedSlicesPending.fetch_add(1);
    mFrameBalance.fetch_add(SInt32(slice->mFrames));
    PushOnChain(mIncoming, slice, &ScheduledSlice::mNext);
    // After the push: a render finding the schedule run out meanwhile
    // cannot leave the player marked empty with this slice waiting.
    mEmpty.store(false, std::memory_order_release);
}

// Must be called with the reset lock held, because it changes the list the render walks. The whole
// stack is taken in one exchange, so producers can keep pushing meanwhile.
bool ScheduledSlicePlayer::TakeNewSlices()
{
    ScheduledSlice* taken = mIncoming.exchange(nullptr, std::memory_order_acquire);
    if (taken == nullptr)
        return false;
    // The stack holds the newest first: reverse it into play order.
    ScheduledSlice* last = taken;
    // After pushes of A, B and C the stack reads C, B, A. The node taken first, C, is therefore
    // the tail once the chain is reversed.
    ScheduledSlice* ordered = ReverseChain(taken, &ScheduledSlice::mNext);
    if (mTail != nullptr)
        mTail->mNext = ordered;
    else
        mHead = ordered;
    mTail = last;
    return true;
}

// Arms the player but fixes no origin yet; the next render or ResolveStartIfEnabled does that with
// its own time stamp. The earliest time counts from the origin, like slice times, and kInvalid
// means there is none.
void ScheduledSlicePlayer::Start(const QueueTimeStamp& startRequest, SInt64 notBefore)
{
    std::lock_guard<std::mutex> lock(mResetLock);
    mOrigin.store(kInvalid);
    mResolved.store(false);
    mStartRequest = startRequest;
    mStartRequest.mFlags &= 7;
    mNotBefore = notBefore;
    mEnabled.store(true, std::memory_order_seq_cst);
}

// Returns the timeline to its unstarted state but leaves the scheduled slices alone; ClearSchedule
// does the opposite. Until the next Start, renders output silence and take no slices.
void ScheduledSlicePlayer::Rewind()
{
    std::lock_guard<std::mutex> lock(mResetLock);
    mResolved.store(false);
    mEnabled.store(false);
    mOrigin.store(kInvalid);
    mStartRequest.mFlags = 0;
    mNotBefore = kInvalid;
    mRenderEnd.store(kInvalid);
    mPlayedTo = 0;
    mLastSliceEnd = kInvalid;
    mMisalignment.store(0);
    mMisalignmentTime = kInvalid;
}

void ScheduledSlicePlayer::ResolveStartIfEnabled(const QueueTimeStamp& time)
{
    // Trying the lock keeps this call from blocking. If it is held, nothing happens and a later
    // call or render resolves the start.
    std::unique_lock<std::mutex> lock(mResetLock, std::try_to_lock);
    if (lock.owns_lock() && mEnabled.load() && !mResolved.load())
        ResolveStartTime(time);
}

// Fixes the stream time that becomes player time 0; the caller holds the lock. A requested sample
// time wins, then a host time if both stamps have one, otherwise playback starts at this render.
// The owner's callback also runs under the lock, so it must not call back into a method that takes
// it.
void ScheduledSlicePlayer::ResolveStartTime(const QueueTimeStamp& ts)
{
    SInt64 origin;
    if ((mStartRequest.mFlags & 1) == 0) {
        if ((ts.mFlags & 2) != 0 && (mStartRequest.mFlags & 2) != 0) {
            // The unsigned difference is cast to signed, so a start still ahead gives a negative
            // count. At 48000 Hz, a render 10 ms after the requested host time gives 480 elapsed
            // frames; if the owner's conversion leaves 480 unchanged, the origin lies 480 frames
            // before this render.
            const Float64 ticks = Float64(SInt64(ts.mHostTime - mStartRequest.mHostTime));
            const SInt64 elapsed = SInt64(ticks / HostTimeBase::GetFrequency() * mOutputFormat.mSampleRate);
            origin = ts.mSampleTime - mOwner->ConvertToUnscaled(elapsed);
        } else {
            origin = ts.mSampleTime;
        }
        mStartRequest.mFlags |= 1;
        mStartRequest.mSampleTime = origin;
    } else {
        origin = mStartRequest.mSampleTime;
    }
    mOrigin.store(origin, std::memory_order_release);
    mResolved.store(true, std::memory_order_release);
    if (mOwner != nullptr)
        mOwner->SSP_StartTimeResolved(origin);
}

void ScheduledSlicePlayer::Complete(ScheduledSlice* slice, UInt32 flags)
{
    // A render that has begun the slice has already counted it off and zeroed this field, so the
    // pending count drops once per slice.
    if (slice->mAlignmentFrames != 0) {
        mAlignedSlicesPending.fetch_sub(1);
        slice->mAlignmentFrames = 0;
    }
    mFrameBalance.fetch_sub(SInt32(slice->mFrames));
    slice->mCompletionFlags |= flags;
    // The callback comes last and nothing here touches the slice afterwards, so it may recycle the
    // record. It runs with the reset lock held, often on the render thread, and must not call a
    // method that takes that lock.
    if (slice->mPlayedCallback != nullptr)
        slice->mPlayedCallback(slice->mCallbackContext, slice);
}

void ScheduledSlicePlayer::BufferComplete(ScheduledSlice* slice, UInt32)
{
    // Remembered so that a following slice without a time of its own joins on without a gap.
    mLastSliceEnd = slice->mStartSampleTime + SInt64(slice->mFrames);
    // The slice leaves the list before Complete, because its next pointer may be gone once the
    // callback has run.
    mHead = slice->mNext;
    if (mHead == nullptr) {
        mTail = nullptr;
        // Nothing left unless the converter thread has scheduled more.
        if (mIncoming.load(std::memory_order_acquire) == nullptr)
            mEmpty.store(true, std::memory_order_release);
    }
    const bool last = mHead == nullptr && mEndOfStreamMarked.load(std::memory_order_acquire);
    Complete(slice, last ? (kScheduledSliceFlag_Complete | kScheduledSliceFlag_EndOfStream)
                         : kScheduledSliceFlag_Complete);
}

// Fills n frames from the schedule. Throughout the loop, cur is the player time of the next frame,
// out its index in the block, and cur plus remaining equals t1. Gaps, missing audio and whatever
// is left at the end become silence; the silence flag is set when the whole block was silent.
UInt32 ScheduledSlicePlayer::Render(const QueueTimeStamp& ts, UInt32 n, AudioBufferList* list, bool zeroCopyAllowed)
{
    std::unique_lock<std::mutex> lock(mResetLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        OutputSilence(list, 0, n);
        return kSlicePlayer_Silence | kSlicePlayer_EndOfStream;
    }
    UInt32 remaining = n, silence = 0, out = 0;
    mPositionInCurrentSlice.store(0);
    if (mEnabled.load(std::memory_order_acquire)) {
        if (!mResolved.load())
            ResolveStartTime(ts);
        const SInt64 t0 = ts.mSampleTime - mOrigin.load();
        const SInt64 t1 = t0 + SInt64(n);
        mRenderEnd.store(t1, std::memory_order_release);
        TakeNewSlices();
        SInt64 cur = t0;
        // Frames before the earliest time are silent and leave the schedule untouched. With t0 at
        // -100, a limit of 0 and n of 512, the first 100 frames are silence and slices play from
        // index 100.
        if (mNotBefore != kInvalid && t0 < mNotBefore) {
            const UInt32 s = UInt32(std::min<SInt64>(n, mNotBefore - t0));
            OutputSilence(list, 0, s);
            remaining -= s;
            out = s;
            cur = t0 + s;
            silence = s;
        }
        while (mHead != nullptr && remaining > 0) {
            ScheduledSlice* slice = mHead;
            SInt64 start;
            if ((slice->mTimeFlags & 1) == 0) {
                // A slice without a time follows the previous one, or starts right here if nothing
                // has been completed since the last rewind.
                start = mLastSliceEnd != kInvalid ? mLastSliceEnd : cur;
                if ((ts.mFlags & 2) != 0 && (slice->mTimeFlags & 2) != 0) {
                    Float64 rate = mOutputFormat.mSampleRate;
                    // The rate scalar is the real length of a frame relative to the nominal one,
                    // so dividing gives the frames that really pass per second of host time.
                    if ((ts.mFlags & 4) != 0 && ts.mRateScalar > 0.0)
                        rate /= ts.mRateScalar;
                    const Float64 ticks = Float64(SInt64(slice->mStartHostTime - ts.mHostTime));
                    const SInt64 d = SInt64(std::llround(ticks / HostTimeBase::GetFrequency() * rate));
                    // Leaving before the time is stored means the next render works it out again
                    // from a fresher time stamp. Once the start falls inside the block it is
                    // fixed: 5 ms ahead at 48000 Hz and scalar 1 gives t0 + 240.
                    if (d >= SInt64(n))
                        break;
                    start = t0 + d;
                }
                slice->mStartSampleTime = start;
                slice->mTimeFlags |= 1;
            } else {
                start = slice->mStartSampleTime;
            }
            // The slice belongs to a later block and stays at the head. The slices behind it wait
            // too, since the list plays strictly in order.
            if (start >= t1)
                break;
            const SInt64 end = start + SInt64(slice->mFrames);
            // A slice that ended before cur is wholly late: it is completed below without being
            // played or marked as begun.
            if (end >= cur) {
                // With t0 1000, n 512 and a slice of 200 frames at 1100, 100 silent frames come
                // first, then the 200 frames at index 100, leaving 212 for the next slice or
                // silence.
                if (cur < start) {
                    const UInt32 gap = UInt32(start - cur);
                    OutputSilence(list, out, gap);
                    remaining -= gap;
                    out += gap;
                    silence += gap;
                    cur = start;
                }
                const UInt32 k = UInt32(std::min<SInt64>(end - cur, remaining));
                if ((slice->mCompletionFlags & kScheduledSliceFlag_BegunPlaying) == 0) {
                    // Starting past the slice's first frame means its beginning was missed; those
                    // frames are skipped, not played late.
                    slice->mCompletionFlags |= cur > start
                                                   ? (kScheduledSliceFlag_BegunPlaying | kScheduledSliceFlag_BeganLate)
                                                   : kScheduledSliceFlag_BegunPlaying;
                    if (slice->mAlignmentFrames != 0) {
                        mAlignedSlicesPending.fetch_sub(1);
                        slice->mAlignmentFrames = 0;
                    }
                }
                mPlayedTo = cur + k;
                bool byPointer = false;
                if (k > 0) {
                    const AudioBufferList* audio = slice->mBufferList;
                    if (audio == nullptr || audio->mNumberBuffers == 0 || audio->mBuffers[0].mData == nullptr) {
                        OutputSilence(list, out, k);
                        silence += k;
                    } else {
                        // Passing by pointer needs a slice that covers the whole block, because
                        // the output buffer can then be replaced outright. A failed copy is logged
                        // and the timeline still moves on.
                        const OSStatus status = CopySlice(cur, slice, UInt32(cur - start), list, out, k,
                                                          zeroCopyAllowed && k == n, byPointer);
                        if (status != 0)
                            OV_LOG(kLogLevelError, 0, "SSP::Render: CopySlice returned %d", int(status));
                    }
                }
                remaining -= k;
                cur += SInt64(k);
                if (remaining == 0) {
                    // A slice passed by pointer stays at the head even when it is used up, because
                    // the caller is still to read its memory. The next render finds cur equal to
                    // its end, copies 0 frames and completes it then.
                    if (cur < end || byPointer) {
                        mPositionInCurrentSlice.store(UInt32(std::min(end, t1) - start));
                    } else {
                        BufferComplete(slice, 0);
                    }
                    break;
                }
                out += k;
            }
            BufferComplete(slice, 0);
        }
    }
    if (remaining > 0) {
        OutputSilence(list, out, remaining);
        silence += remaining;
    }
    UInt32 result = silence >= n ? UInt32(kSlicePlayer_Silence) : 0u;
    if (mEndOfStreamMarked.load(std::memory_order_acquire) && mEmpty.load(std::memory_order_acquire))
        result |= kSlicePlayer_EndOfStream;
    return result;
}

// Empties the schedule and completes each slice as cleared, in play order, with the lock held.
// Origin and enabled state stay, so a running player continues in silence until new slices arrive.
void ScheduledSlicePlayer::ClearSchedule()
{
    std::lock_guard<std::mutex> lock(mResetLock);
    const bool eos = mEndOfStreamMarked.load();
    while (mHead != nullptr) {
        ScheduledSlice* slice = mHead;
        mHead = slice->mNext;
        const bool last = mHead == nullptr && mIncoming.load() == nullptr;
        Complete(slice, kScheduledSliceFlag_Cleared | kScheduledSliceFlag_Complete |
                            (last && eos ? UInt32(kScheduledSliceFlag_EndOfStream) : 0u));
    }
    mTail = nullptr;
    ScheduledSlice* ordered =
        ReverseChain(mIncoming.exchange(nullptr, std::memory_order_acquire), &ScheduledSlice::mNext);
    while (ordered != nullptr) {
        ScheduledSlice* next = ordered->mNext;
        Complete(ordered, kScheduledSliceFlag_Cleared | kScheduledSliceFlag_Complete |
                              (eos ? UInt32(kScheduledSliceFlag_EndOfStream) : 0u));
        ordered = next;
    }
    mEmpty.store(true);
    mEndOfStreamMarked.store(false);
    // Each slice added its frames when scheduled and removed them on completion, so the balance is
    // 0 unless a slice's frame count changed in between or the accounting went wrong.
    const SInt32 balance = mFrameBalance.exchange(0);
    if (balance != 0)
        OV_LOG(kLogLevelWarning, 0, "ScheduledSlicePlayer::ClearSchedule: %d frame imbalance", int(balance));
    mPositionInCurrentSlice.store(0);
    mAlignedSlicesPending.store(0);
}

// Tells where the schedule will run out, in player time. With nothing scheduled this is the end of
// the last render, or kInvalid if there was none since the last rewind. Waiting slices are moved
// to the list first so that they count.
SInt64 ScheduledSlicePlayer::GetScheduleEndTime()
{
    std::lock_guard<std::mutex> lock(mResetLock);
    TakeNewSlices();
    const SInt64 renderEnd = mRenderEnd.load();
    SInt64 t = renderEnd;
    for (ScheduledSlice* slice = mHead; slice != nullptr; slice = slice->mNext) {
        // A timed slice moves the end to its own start; an untimed one adds to the end so far.
        // After a last end of 1000, an untimed slice of 500 and a timed one of 300 at 2000 give
        // 1500, then 2300.
        if ((slice->mTimeFlags & 1) != 0)
            t = slice->mStartSampleTime;
        else if (slice == mHead)
            t = mLastSliceEnd != kInvalid ? mLastSliceEnd : 0;
        t += SInt64(slice->mFrames);
    }
    return t;
}

UInt32 ScheduledSlicePlayer::AlignmentFramesNeeded() const
{
    const UInt32 misalignment = mMisalignment.load(std::memory_order_acquire);
    if (misalignment == 0 || mAlignedSlicesPending.load() != 0 || mOutputFormat.mBytesPerFrame == 0)
        return 0;
    // Whole frames up to the next 16-byte boundary: data 8 bytes past one, at 4 bytes per frame,
    // needs 2. While a slice with alignment frames is still waiting to begin the answer is 0, so
    // the correction is not requested twice.
    return (16 - misalignment) / mOutputFormat.mBytesPerFrame;
}

void ScheduledSlicePlayer::OutputSilence(AudioBufferList* list, UInt32 start, UInt32 frames)
{
    if (frames == 0 || list == nullptr)
        return;
    const UInt64 bpf = mOutputFormat.mBytesPerFrame;
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        AudioBuffer& buffer = list->mBuffers[b];
        if (buffer.mData == nullptr)
            continue;
        std::memset(static_cast<UInt8*>(buffer.mData) + start * bpf, 0, size_t(frames * bpf));
        // The size covers everything from the start of the buffer, not just this stretch. That
        // works because Render fills the block from front to back.
        buffer.mDataByteSize = UInt32((UInt64(start) + frames) * bpf);
    }
}

OSStatus ScheduledSlicePlayer::CopySlice(SInt64 time, ScheduledSlice* slice, UInt32 offsetInSlice,
                                         AudioBufferList* list, UInt32 out, UInt32 k, bool zeroCopy,
                                         bool& outPassedByPointer)
{
    outPassedByPointer = false;
    const UInt64 outBpf = mOutputFormat.mBytesPerFrame;
    // Offsets into the output count in output frames and those into the slice in slice frames; the
    // two sizes can differ when a converter sits between them.
    const UInt64 destination = UInt64(out) * outBpf, length = UInt64(k) * outBpf;
    ScheduledSliceAllocator* allocator = slice->mAllocator;
    const UInt64 sliceBpf = allocator != nullptr ? allocator->SliceFormat().mBytesPerFrame : outBpf;
    const UInt64 source = UInt64(offsetInSlice) * sliceBpf;
    const AudioBufferList& in = *slice->mBufferList;
    AudioConverterRef converter = allocator != nullptr ? allocator->Converter() : 0;
    if (converter == 0) {
        if (in.mNumberBuffers != list->mNumberBuffers)
            return 1;
        // Passed by pointer only when every buffer is aligned.
        bool aligned = zeroCopy;
        for (UInt32 b = 0; b < in.mNumberBuffers && aligned; ++b)
            aligned = (reinterpret_cast<uintptr_t>(static_cast<const UInt8*>(in.mBuffers[b].mData) + source) & 15) == 0;
        for (UInt32 b = 0; b < in.mNumberBuffers; ++b) {
            const UInt8* from = static_cast<const UInt8*>(in.mBuffers[b].mData) + source;
            AudioBuffer& to = list->mBuffers[b];
            if (aligned) {
                to.mData = const_cast<UInt8*>(from);
                to.mDataByteSize = UInt32(length);
                continue;
            }
            if (zeroCopy) {
                // Records how far the source lies past a 16-byte boundary, from which
                // AlignmentFramesNeeded derives its answer. This happens when passing by pointer
                // was allowed but the address prevented it.
                mMisalignment.store(UInt32(reinterpret_cast<uintptr_t>(from) & 15), std::memory_order_release);
                mMisalignmentTime = time;
            }
            if (to.mData == nullptr)
                continue;
            std::memcpy(static_cast<UInt8*>(to.mData) + destination, from, size_t(length));
            to.mDataByteSize = UInt32(destination + length);
        }
        outPassedByPointer = aligned;
        return 0;
    }
    if (in.mNumberBuffers < 1 || in.mNumberBuffers > 64)
        throw OvException(-50);
    // The list is built on the stack, which avoids an allocation during a render; this is why the
    // buffer count is limited to 64. Working on a copy leaves the slice's own pointers at its
    // first frame for the next render.
    alignas(AudioBufferList) UInt8 storage[offsetof(AudioBufferList, mBuffers) + 64 * sizeof(AudioBuffer)];
    auto* copy = reinterpret_cast<AudioBufferList*>(storage);
    copy->mNumberBuffers = in.mNumberBuffers;
    for (UInt32 b = 0; b < in.mNumberBuffers; ++b) {
        copy->mBuffers[b] = in.mBuffers[b];
        copy->mBuffers[b].mData = static_cast<UInt8*>(in.mBuffers[b].mData) + source;
        copy->mBuffers[b].mDataByteSize = UInt32(sliceBpf * k);
    }
    // The converter writes from the start of the buffers it is given, so the output pointers are
    // moved past what the block already holds.
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        list->mBuffers[b].mData = static_cast<UInt8*>(list->mBuffers[b].mData) + destination;
        list->mBuffers[b].mDataByteSize = UInt32(length);
    }
    const OSStatus status = AudioConverterConvertBufferLists(converter, k, copy, list);
    // The pointers go back to the start of the block, because Render's later offsets count from
    // there. The sizes then cover the earlier frames as well as the new ones.
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        list->mBuffers[b].mData = static_cast<UInt8*>(list->mBuffers[b].mData) - destination;
        list->mBuffers[b].mDataByteSize = UInt32(destination + length);
    }
    return status;
}
