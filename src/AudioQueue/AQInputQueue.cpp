// Recording queues: the input ring, storing captured cycles, the encoder
// that writes the client's buffers, buffer completion and the flush at
// reset.
#include "AudioQueue/AQInputQueue.h"

#include "AudioQueue/AQConverterThread.h"
#include "AudioQueue/AQProcessingTap.h"
#include "AudioQueue/AQServer.h"

#include "Utility/OvHostTime.h"
#include "Utility/OvLogging.h"

#include <Tonivex/AudioQueue.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr OSStatus kNoRingBuffer = OSStatus(TVX_FOURCC('!', 'r', 'b', 'f'));
constexpr UInt32 kSilenceFrames = 1024;

bool NonInterleaved(const AudioStreamBasicDescription& f)
{
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}

// Whether the queue can record into the format: linear PCM of whole frames,
// µ-law or A-law of one byte per sample.
bool RecordableFormat(const AudioStreamBasicDescription& f)
{
    if (!(f.mSampleRate > 0.0) || f.mSampleRate > 1e7 || f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > 64)
        return false;
    if (f.mFormatID == kAudioFormatULaw || f.mFormatID == kAudioFormatALaw)
        return f.mFramesPerPacket == 1 && f.mBytesPerPacket == f.mChannelsPerFrame &&
               f.mBytesPerFrame == f.mChannelsPerFrame;
    if (f.mFormatID != kAudioFormatLinearPCM)
        return false;
    const UInt64 sampleBytes = (UInt64(f.mBitsPerChannel) + 7) / 8;
    return f.mFramesPerPacket == 1 && f.mBytesPerPacket == f.mBytesPerFrame && f.mBitsPerChannel != 0 &&
           f.mBitsPerChannel <= 64 && (!NonInterleaved(f) || f.mChannelsPerFrame == 1) &&
           UInt64(f.mBytesPerFrame) >= sampleBytes * f.mChannelsPerFrame;
}

} // namespace

// ---- the ring ----

AudioQueueObject::InputRingBuffer::InputRingBuffer(const AudioStreamBasicDescription& format, UInt32 capacityFrames)
    : mFormat(format), mChannelsPerBuffer(NonInterleaved(format) ? 1 : format.mChannelsPerFrame)
{
    const UInt32 buffers = NonInterleaved(format) ? format.mChannelsPerFrame : 1;
    Allocate(buffers, format.mBytesPerFrame, capacityFrames);
}

void AudioQueueObject::InputRingBuffer::StoreInput(const AudioBufferList* list, UInt32 frames, SInt64 sampleTime)
{
    SInt64 start = 0, end = 0;
    GetTimeBounds(start, end);
    if (start == end)
        SetTimeBounds(sampleTime, sampleTime);
    Store(list, frames, sampleTime);
}

SInt64 AudioQueueObject::InputRingBuffer::FramesAvailable() const
{
    SInt64 start = 0, end = 0;
    GetTimeBounds(start, end);
    return mReading ? end - mReadPosition : end - start;
}

void AudioQueueObject::InputRingBuffer::Empty()
{
    ClearTimeBounds();
    mReading = false;
}

UInt32 AudioQueueObject::InputRingBuffer::ReadAt(SInt64 p, UInt32 n, AudioBufferList* list, SInt64& outTime)
{
    const SInt64 capacity = CapacityFrames();
    const UInt32 bpf = BytesPerFrame();
    const SInt64 f1 = ((p % capacity) + capacity) % capacity;
    const SInt64 f2 = (((p + n) % capacity) + capacity) % capacity;
    const UInt64 o1 = UInt64(f1) * bpf;
    const UInt64 o2 = UInt64(f2) * bpf;
    UInt64 bytes;
    if (o1 < o2) {
        bytes = o2 - o1;
    } else {
        // The range wraps (or covers the whole ring): it stops at the end of
        // the storage and the next fetch continues at its beginning.
        bytes = UInt64(CapacityBytes()) - o1;
        n = UInt32(bytes / bpf);
    }
    const UInt32 buffers = std::min(list->mNumberBuffers, NumberChannels());
    for (UInt32 i = 0; i < buffers; ++i) {
        list->mBuffers[i].mNumberChannels = mChannelsPerBuffer;
        list->mBuffers[i].mDataByteSize = UInt32(bytes);
        list->mBuffers[i].mData = ChannelData(i) + o1;
    }
    outTime = p;
    mReading = true;
    mReadPosition = p + n;
    OV_LOG(kLogLevelDetails, 0, "Input ring buffer returning 0x%x frames, t: 0x%x - 0x%x", n, unsigned(p),
           unsigned(p + n));
    return n;
}

UInt32 AudioQueueObject::InputRingBuffer::FetchPtrs(bool flushing, UInt32 n, AudioBufferList* list, SInt64& outTime,
                                                    bool& outOverrun)
{
    outOverrun = false;
    SInt64 start = 0, end = 0;
    if (mReading) {
        const SInt64 p = mReadPosition;
        GetTimeBounds(start, end);
        if (p < start) {
            // The writer lapped the reader: silence stands in for the lost
            // frames until the read position reaches the ring's start.
            outOverrun = true;
            const SInt64 m = std::min<SInt64>(start - p, kSilenceFrames);
            OV_LOG(kLogLevelWarning, 0,
                   "Input ring buffer returning 0x%x frames of silence (trying to read: 0x%x - 0x%x; current bounds "
                   "0x%x - 0x%x)",
                   unsigned(m), unsigned(p), unsigned(p + n), unsigned(start), unsigned(end));
            const UInt32 bpf = BytesPerFrame();
            if (!mSilence || mSilenceBytesPerFrame != bpf) {
                mSilence.reset(new UInt8[size_t(kSilenceFrames) * bpf]());
                mSilenceBytesPerFrame = bpf;
            }
            const UInt32 buffers = std::min(list->mNumberBuffers, NumberChannels());
            for (UInt32 i = 0; i < buffers; ++i) {
                list->mBuffers[i].mNumberChannels = mChannelsPerBuffer;
                list->mBuffers[i].mDataByteSize = UInt32(m) * bpf;
                list->mBuffers[i].mData = mSilence.get();
            }
            outTime = p;
            mReadPosition = p + m;
            OV_LOG(kLogLevelMinutiae, 0, "%u silentFrames", unsigned(m));
            return UInt32(m);
        }
        if (p + SInt64(n) > end) {
            if (!flushing) {
                OV_LOG(kLogLevelMinutiae, 0, "too far ahead");
                return 0;
            }
            n = UInt32(std::max(end, p) - p);
            OV_LOG(kLogLevelMinutiae, 0, "flushing; reducing read");
            if (n == 0)
                return 0;
        }
        return ReadAt(p, n, list, outTime);
    }
    GetTimeBounds(start, end);
    if (start == end) {
        OV_LOG(kLogLevelMinutiae, 0, "no samples");
        return 0;
    }
    if (start + SInt64(n) > end) {
        if (!flushing) {
            OV_LOG(kLogLevelMinutiae, 0, "too far ahead");
            return 0;
        }
        n = UInt32(end - start);
    }
    return ReadAt(start, n, list, outTime);
}

// ---- the queue ----

AudioQueueObject::AudioQueueObject(InputQueueTag, const AudioStreamBasicDescription& clientFormat,
                                   UInt32 creationFlags)
    : mClientFormat(clientFormat), mCreationFlags(creationFlags)
{
    InitParameterDefaults();
    mIsInput = true;
    if (!RecordableFormat(clientFormat))
        throw OvException(kTvxParamErr);
    mDeviceUID = PlStringCreateWithCString(nullptr, "AQDefaultInput", kPlStringEncodingUTF8);
}

UInt32 AudioQueueObject::PacketCapacity(const AQBuffer* buffer) const
{
    if (mClientFormat.mBytesPerPacket != 0)
        return buffer->mAudioDataBytesCapacity / mClientFormat.mBytesPerPacket;
    return buffer->mPacketDescriptionCapacity;
}

OSStatus AudioQueueObject::PrepareInput()
{
    std::lock_guard<std::mutex> converterLock(mConverterResetMutex);
    std::lock_guard<std::mutex> ioLock(mIOResetMutex);
    return PrepareInputLocked();
}

OSStatus AudioQueueObject::PrepareInputLocked()
{
    if (mEncoder != 0) {
        AudioConverterDispose(mEncoder);
        mEncoder = 0;
    }
    mInputRing.reset();
    if (mIOFormat.mBytesPerFrame == 0 || mIOFormat.mChannelsPerFrame == 0)
        return kAudioQueueErr_InvalidDevice;
    AudioConverterRef encoder = 0;
    const OSStatus status = AudioConverterNew(&mIOFormat, &mClientFormat, &encoder);
    if (status != 0)
        return status;
    mEncoder = encoder;
    mInputRing.reset(new InputRingBuffer(mIOFormat));
    return 0;
}

void AudioQueueObject::StartInput()
{
    std::lock_guard<std::mutex> converterLock(mConverterResetMutex);
    std::lock_guard<std::mutex> ioLock(mIOResetMutex);
    // A failed format change left the queue without an encoder: the start
    // makes it again.
    if ((!mInputRing || mEncoder == 0) && mNode != nullptr)
        PrepareInputLocked();
    if (mInputRing)
        mInputRing->Empty();
    mInputPosition = 0;
    mInputReanchorFrames = 0;
    mInputAnchored.store(false);
    if (mEncoder != 0)
        AudioConverterReset(mEncoder);
}

OSStatus AudioQueueObject::EnqueueInputBuffer(AQBuffer* buffer)
{
    if (buffer->mEnqueueCount.load() != 0)
        return kAudioQueueErr_BufferEnqueuedTwice;
    buffer->mAudioDataByteSize = 0;
    buffer->mPacketDescriptionCount = 0;
    buffer->mEnqueueCount.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(mInputWorkMutex);
        mInputWork.push_back(InputCommand{buffer, 0});
    }
    if (mStarted.load())
        AQConverterManager::Wake();
    return 0;
}

bool AudioQueueObject::EnqueueInput(const QueueTimeStamp& ioTime, UInt32 frames, const AudioBufferList* data)
{
    mTapReaders.fetch_add(1);
    if (mTapWriters.load() != 0) {
        mTapReaders.fetch_sub(1);
        return false;
    }
    if (mTap.load() != nullptr && mChunker) {
        // A tap processes the input in chunks first.
        mChunker->AddInput(ioTime, frames, data);
        mTapReaders.fetch_sub(1);
        return false;
    }
    mTapReaders.fetch_sub(1);
    EnqueueInput2(ioTime, frames, data);
    return true;
}

void AudioQueueObject::EnqueueInput2(const QueueTimeStamp& ioTime, UInt32 frames, const AudioBufferList* data)
{
    if (!mInputRing || mEncoder == 0 || data == nullptr)
        return;
    {
        std::unique_lock<std::mutex> ioLock(mIOResetMutex, std::try_to_lock);
        if (!ioLock.owns_lock())
            return; // a flush or a start holds the ring: this cycle is lost
        const UInt32 bpf = mIOFormat.mBytesPerFrame;
        UInt32 k = 0;
        // While a format change is pending nothing is stored: the ring and
        // the encoder are about to be made for the new format.
        const bool changing = mFormatChangesPending.load() != 0;
        if (changing)
            return;
        if (mStarted.load() && !mPaused.load()) {
            const UInt64 H = mInputStartHostTime.load();
            const UInt64 h = ioTime.mHostTime;
            if (H != 0 && (ioTime.mFlags & 2) != 0 && h < H) {
                const Float64 skipped =
                    std::trunc(Float64(H - h) * HostTimeBase::GetInverseFrequency() * mIOFormat.mSampleRate);
                k = skipped >= Float64(UINT32_MAX) ? UINT32_MAX : UInt32(skipped);
            }
            if (k != 0) {
                OV_LOG(kLogLevelMinutiae, 0, "incoming buffer is %.3f seconds / %d samples in the past",
                       Float64(H - h) * HostTimeBase::GetInverseFrequency(), int(k));
                // The meters hold nothing from before the start time: they
                // start over with this cycle.
                mResetMeters.store(true);
                if (k < frames) {
                    // The frames from the start time on, through shifted
                    // pointers into the node's buffers (a list on the stack).
                    alignas(AudioBufferList) UInt8 storage[AudioBufferListRecordSize(64)];
                    auto* use = reinterpret_cast<AudioBufferList*>(storage);
                    use->mNumberBuffers = std::min<UInt32>(data->mNumberBuffers, 64);
                    const UInt64 skip = UInt64(k) * bpf;
                    for (UInt32 i = 0; i < use->mNumberBuffers; ++i) {
                        const AudioBuffer& b = data->mBuffers[i];
                        use->mBuffers[i].mNumberChannels = b.mNumberChannels;
                        use->mBuffers[i].mDataByteSize = b.mDataByteSize > skip ? UInt32(b.mDataByteSize - skip) : 0;
                        use->mBuffers[i].mData = b.mData != nullptr ? static_cast<UInt8*>(b.mData) + skip : nullptr;
                    }
                    mInputRing->StoreInput(use, frames - k, ioTime.mSampleTime + k);
                }
            } else {
                mInputRing->StoreInput(data, frames, ioTime.mSampleTime);
            }
        }
        // The first cycle anchors the queue's time on the first frame kept.
        if (!mInputAnchored.load()) {
            mAnchorIOSampleTime.store(ioTime.mSampleTime + k - mInputReanchorFrames);
            mInputAnchored.store(true);
        }
        mNextIOSampleTime.store(ioTime.mSampleTime + frames);
        UpdateLevelMeters(data, frames, true);
    }
    if (!mOfflineRender && InputConverterShouldRun())
        AQConverterManager::Wake();
}

bool AudioQueueObject::InputConverterShouldRun()
{
    std::unique_lock<std::mutex> lock(mInputWorkMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return true;
    if (mInputWork.empty())
        return false;
    const AQBuffer* b = mInputWork.front().mBuffer;
    if (b == nullptr)
        return true; // a stop: always
    if (!mInputRing)
        return false;
    const UInt64 capacity = UInt64(PacketCapacity(b)) * std::max<UInt32>(mClientFormat.mFramesPerPacket, 1);
    const SInt64 need = capacity == 0 ? 8192 : SInt64(std::min<UInt64>(capacity, 16384));
    return mInputRing->FramesAvailable() >= need;
}

void AudioQueueObject::ReportConverterError(OSStatus status)
{
    OSStatus expected = 0;
    if (mConverterError.compare_exchange_strong(expected, status))
        PropertyChanged(kAudioQueueProperty_ConverterError);
}

OSStatus AudioQueueObject::EncoderInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                            AudioStreamPacketDescription**, void* context)
{
    auto* self = static_cast<AudioQueueObject*>(context);
    InputRingBuffer* ring = self->mInputRing.get();
    const UInt32 want = std::max<UInt32>(ring->CapacityFrames() / 8, 1024);
    SInt64 time = 0;
    bool overrun = false;
    const UInt32 frames = ring->FetchPtrs(self->mFlushingInput, want, ioData, time, overrun);
    if (overrun && self->mConverterError.load() == 0)
        self->ReportConverterError(kAudioQueueErr_RecordUnderrun);
    if (frames > 0) {
        OV_LOG(kLogLevelDetails, 0, "->%d fr, %d bytes @ t=%lld fr", int(frames), int(ioData->mBuffers[0].mDataByteSize),
               static_cast<long long>(time));
        *ioPackets = frames;
        return 0;
    }
    *ioPackets = 0;
    if (!self->mFlushingInput)
        return 3;
    OV_LOG(kLogLevelDetails, 0, "end of flushing input");
    return 0;
}

OSStatus AudioQueueObject::ConvertInput(InputCommand& command, UInt32& produced, bool flushing, bool completePartial)
{
    produced = 0;
    mFlushingInput = flushing;
    for (;;) {
        AQBuffer* B = command.mBuffer;
        AudioBufferList out;
        out.mNumberBuffers = 1;
        out.mBuffers[0].mNumberChannels = mClientFormat.mChannelsPerFrame;
        out.mBuffers[0].mDataByteSize = B->mAudioDataBytesCapacity - B->mAudioDataByteSize;
        out.mBuffers[0].mData = static_cast<UInt8*>(B->mAudioData) + B->mAudioDataByteSize;
        const UInt32 fpp = mClientFormat.mFramesPerPacket;
        UInt32 limit = INT_MAX;
        if (fpp > 0) {
            limit = std::max<UInt32>(1, UInt32(mClientFormat.mSampleRate / (2.0 * fpp)));
            OV_LOG(kLogLevelMinutiae, 0, "maxProducePackets = sr %.f / %d frames per packet = %d packets",
                   mClientFormat.mSampleRate, int(fpp), int(limit));
        }
        const UInt32 capacity = PacketCapacity(B);
        UInt32 n = std::min(capacity - std::min(capacity, command.mPacketsWritten), limit);
        OV_LOG(kLogLevelDetails, 0, "bufid %d 0x%x/0x%x bytes, %d/%d packets, mNumPacketDescriptions=%d",
               int(B->mBufferID), B->mAudioDataByteSize, B->mAudioDataBytesCapacity, int(command.mPacketsWritten),
               int(capacity), int(mSpareDescriptions.size()));
        AudioStreamPacketDescription* descriptions = nullptr;
        if (mClientFormat.mBytesPerPacket == 0 || fpp == 0) {
            if (B->mPacketDescriptionCapacity != 0 && B->mPacketDescriptions != nullptr) {
                descriptions = B->mPacketDescriptions + command.mPacketsWritten;
            } else {
                if (capacity > mSpareDescriptions.size())
                    mSpareDescriptions.assign(capacity, AudioStreamPacketDescription{});
                descriptions = mSpareDescriptions.data() + command.mPacketsWritten;
            }
        }
        OSStatus status;
        if (!mInputRing || mEncoder == 0) {
            status = kNoRingBuffer;
            n = 0;
        } else {
            status = AudioConverterFillComplexBuffer(mEncoder, EncoderInputProc, this, &n, &out, descriptions);
        }
        if (status != 0 && status != 3) {
            if (mConverterError.load() == 0)
                OV_LOG(kLogLevelError, 0, "aq@%p: AudioConverterFillComplexBuffer returned %d, packetCount %d",
                       static_cast<void*>(this), int(status), int(n));
            ReportConverterError(status);
            n = 0;
        }
        if (n > 0) {
            OV_LOG(kLogLevelDetails, 0, "<-0x%x/0x%x packets, 0x%x/0x%x bytes%s [buffer %d]", n, n,
                   out.mBuffers[0].mDataByteSize, B->mAudioDataBytesCapacity - B->mAudioDataByteSize,
                   status == 3 ? " (end of input)" : "", int(B->mBufferID));
            if (descriptions != nullptr)
                for (UInt32 i = 0; i < n; ++i)
                    descriptions[i].mStartOffset += B->mAudioDataByteSize;
            B->mAudioDataByteSize += std::min(out.mBuffers[0].mDataByteSize,
                                              B->mAudioDataBytesCapacity - B->mAudioDataByteSize);
            command.mPacketsWritten += n;
        }
        const UInt32 complete = InputCompletionPackets(capacity);
        if (command.mPacketsWritten < complete) {
            if (!completePartial) {
                produced += n;
                mFlushingInput = false;
                return status;
            }
            if (n > 0 && status == 0) {
                produced += n;
                continue;
            }
        }
        // Completion: the buffer's time is the queue time of its first
        // frame.
        QueueTimeStamp time{0, 0, 0.0, 0, 0};
        UInt64 frames = 0;
        bool known = true;
        const UInt32 written = command.mPacketsWritten;
        const AudioStreamPacketDescription* used =
            descriptions != nullptr ? descriptions - (written - n) : nullptr;
        if (fpp != 0)
            frames = UInt64(written) * fpp;
        else if (used != nullptr)
            for (UInt32 i = 0; i < written; ++i)
                frames += used[i].mVariableFramesInPacket;
        else
            known = false;
        if (known) {
            const SInt64 anchor = mAnchorIOSampleTime.load();
            if (anchor == kInvalidSampleTime)
                OV_LOG(kLogLevelWarning, 0, "aq@%p: %s using invalid anchor time", static_cast<void*>(this),
                       "ConvertInput");
            time.mSampleTime = anchor + mInputPosition;
            time.mFlags = 1;
            if (frames > 0)
                mTimestampGenerator.CompleteIONodeTimeStamp(time, 1.0f);
            time.mSampleTime = mInputPosition;
            mInputPosition += SInt64(frames);
        }
        produced += n;
        mFlushingInput = false;
        CompleteInputBuffer(command, time, used);
        return status;
    }
}

void AudioQueueObject::CompleteInputBuffer(InputCommand& command, const QueueTimeStamp& time,
                                           const AudioStreamPacketDescription* descriptions)
{
    AQBuffer* B = command.mBuffer;
    const UInt32 packets = command.mPacketsWritten;
    {
        std::lock_guard<std::mutex> lock(mInputWorkMutex);
        if (!mInputWork.empty() && &mInputWork.front() == &command)
            mInputWork.pop_front();
    }
    const bool own = descriptions != nullptr && descriptions == B->mPacketDescriptions;
    const UInt32 count = descriptions != nullptr ? packets : 0;
    if (own)
        B->mPacketDescriptionCount = count;
    B->mEnqueueCount.fetch_sub(1);
    if (mDisposalPending.load())
        return;
    mCallbacks.AppendInputBufferFilled(B->mBufferID, B->mAudioDataByteSize, time, count,
                                       own ? nullptr : descriptions, count);
}

bool AudioQueueObject::RunInputConverter()
{
    std::unique_lock<std::mutex> converterLock(mConverterResetMutex, std::try_to_lock);
    if (!converterLock.owns_lock())
        return false;
    bool worked = false;
    for (int pass = 0; pass < 64 && InputConverterShouldRun(); ++pass) {
        InputCommand* head;
        {
            std::lock_guard<std::mutex> lock(mInputWorkMutex);
            if (mInputWork.empty())
                break;
            head = &mInputWork.front();
            if (head->mBuffer == nullptr) {
                // The stop that Stop(false) queued: every buffer before it
                // is complete. The server stops the queue, whose reset
                // records the remainder into the next buffer.
                mInputWork.pop_front();
                OV_LOG(kLogLevelDetails, 0, "aq@%p: input stop reached", static_cast<void*>(this));
                if (mServerQueueID != 0)
                    AQServer::InternalStopAsync(mServerQueueID);
                return true;
            }
        }
        UInt32 produced = 0;
        ConvertInput(*head, produced, false, false);
        if (produced == 0)
            break;
        worked = true;
    }
    return worked;
}

void AudioQueueObject::FlushPendingInput(bool completePartial)
{
    OV_LOG(kLogLevelDetails, 0, "  ->flushing pending input");
    for (;;) {
        InputCommand* head = nullptr;
        {
            std::lock_guard<std::mutex> lock(mInputWorkMutex);
            if (!mInputWork.empty() && mInputWork.front().mBuffer != nullptr)
                head = &mInputWork.front();
        }
        if (head == nullptr) {
            OV_LOG(kLogLevelDetails, 0, "  <-done flushing pending input: no more buffers (%d frames in ring buffer)",
                   mInputRing ? int(mInputRing->FramesAvailable()) : -1);
            break;
        }
        if (!mInputRing)
            return;
        UInt32 produced = 0;
        const OSStatus status = ConvertInput(*head, produced, true, completePartial);
        if (status != 0) {
            char text[16];
            OV_LOG(kLogLevelError, 0, "  flushing pending input terminated - error %s", AQMEStatusText(status, text));
            break;
        }
        if (produced == 0) {
            OV_LOG(kLogLevelDetails, 0, "  <-done flushing pending input: 0 packets produced");
            break;
        }
        OV_LOG(kLogLevelDetails, 0, "  flushing input: %d packets produced", int(produced));
    }
    if (mInputRing)
        mInputRing->Empty();
}

void AudioQueueObject::ResetInput()
{
    // Chunks posted before the reset are not recorded.
    if (mChunker)
        mChunker->Reset();
    std::vector<InputCommand> rest;
    {
        std::lock_guard<std::mutex> converterLock(mConverterResetMutex);
        std::lock_guard<std::mutex> ioLock(mIOResetMutex);
        FlushPendingInput(true);
        std::lock_guard<std::mutex> lock(mInputWorkMutex);
        rest.assign(mInputWork.begin(), mInputWork.end());
        mInputWork.clear();
        if (mEncoder != 0)
            AudioConverterReset(mEncoder);
    }
    const QueueTimeStamp zero{0, 0, 0.0, 0, 0};
    for (InputCommand& command : rest) {
        if (command.mBuffer == nullptr) {
            mStopPending.store(false); // a stop not reached: the reset drops it
            continue;
        }
        command.mBuffer->mEnqueueCount.fetch_sub(1);
        if (!mDisposalPending.load())
            mCallbacks.AppendInputBufferFilled(command.mBuffer->mBufferID, command.mBuffer->mAudioDataByteSize, zero,
                                               0, nullptr, 0);
    }
}

OSStatus AudioQueueObject::StopInputAsync()
{
    OV_LOG(kLogLevelDetails, 0, "aq@%p: stop after the enqueued buffers", static_cast<void*>(this));
    {
        std::lock_guard<std::mutex> lock(mInputWorkMutex);
        mInputWork.push_back(InputCommand{nullptr, 0});
    }
    mStopPending.store(true);
    AQConverterManager::Wake();
    return 0;
}

// ---- device format changes ----

void AudioQueueObject::HardwareFormatChanged(UInt32, UInt32 changeFlags)
{
    mFormatChangeMask.fetch_or(changeFlags);
    mFormatChangesPending.fetch_add(1);
    OV_LOG(kLogLevelDetails, 0, "aq@%p: 0x%x", static_cast<void*>(this), changeFlags);
    if (mServerQueueID != 0)
        AQServer::CheckConnectionAndIOFormatsAsync(mServerQueueID);
    else
        mFormatChangesPending.fetch_sub(1); // adapted at the next start
}

void AudioQueueObject::FinishFormatChange()
{
    CheckConnectionAndIOFormats();
    mFormatChangesPending.fetch_sub(1);
}

void AudioQueueObject::CheckConnectionAndIOFormats()
{
    for (;;) {
        const UInt32 v = mFormatChangeMask.exchange(0);
        if (v == 0)
            break;
        OV_LOG(kLogLevelDetails, 0, "aq@%p: 0x%x", static_cast<void*>(this), v);
        if ((v & 1) != 0)
            PropertyChanged(kAudioQueueDeviceProperty_SampleRate);
        if (mIsInput && (v & 21) != 0)
            Queue_ChangeIOFormat();
        else if (!mIsInput && (v & 11) != 0)
            ChangeOutputIOFormat();
        if ((v & (mIsInput ? 4 : 2)) != 0)
            PropertyChanged(kAudioQueueDeviceProperty_NumberChannels);
    }
}

OSStatus AudioQueueObject::Queue_ChangeIOFormat()
{
    OV_LOG(kLogLevelDetails, 0, "aq@%p", static_cast<void*>(this));
    std::lock_guard<std::mutex> converterLock(mConverterResetMutex);
    std::lock_guard<std::mutex> ioLock(mIOResetMutex);
    // What the old format brought is encoded first; a partly filled buffer
    // stays at the head and is filled further in the new format.
    FlushPendingInput(false);
    if (mInputAnchored.load()) {
        // The new format may bring a new time line: the next cycle anchors
        // the queue's time again, continuing from the frames encoded.
        SInt64 encoded = mInputPosition;
        {
            std::lock_guard<std::mutex> lock(mInputWorkMutex);
            if (!mInputWork.empty() && mInputWork.front().mBuffer != nullptr)
                encoded += SInt64(mInputWork.front().mPacketsWritten) *
                           std::max<UInt32>(mClientFormat.mFramesPerPacket, 1);
        }
        mInputReanchorFrames = encoded;
        mInputAnchored.store(false);
    }
    if (mNode == nullptr)
        return 0;
    OSStatus status;
    if (mEncoder == 0) {
        const bool running = mIsRunning.load();
        status = mNode->ReconnectIOClient(this);
        if (status == 0)
            status = PrepareInputLocked();
        if (status == 0 && running)
            status = mNode->AddRunningClient(this, false);
    } else {
        status = PrepareInputLocked();
    }
    if (status != 0) {
        char text[16];
        OV_LOG(kLogLevelError, 0, "failed (%s)", AQMEStatusText(status, text));
    }
    return status;
}
