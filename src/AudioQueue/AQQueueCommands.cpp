// What travels to the converter thread in order with the buffers besides
// audio (the magic cookie, the loudness dictionary, the disposal), where an
// unanchored enqueue anchor is placed, and an output queue's reaction to a
// change of its device's format.
#include "AudioQueue/AudioQueueObject.h"

#include "AQME/MEMixerChannel.h"
#include "AudioQueue/AQConverterThread.h"
#include "AudioQueue/AQServer.h"
#include "Utility/OvLogging.h"

namespace {
constexpr UInt32 kConverterDecompressionCookie = TVX_FOURCC('d', 'm', 'g', 'c');
constexpr UInt32 kConverterPrimeInfo = TVX_FOURCC('p', 'r', 'i', 'm');
} // namespace

OSStatus AudioQueueObject::SetMagicCookie(const void* data, UInt32 size)
{
    if (!Decodes())
        return (mCreationFlags & 1) != 0 ? 0 : kAudioQueueErr_InvalidProperty;
    OSStatus status = Connect();
    if (status != 0)
        return status;
    PlDataRef cookie = PlDataCreate(nullptr, static_cast<const UInt8*>(data), size);
    if (cookie == nullptr)
        throw std::bad_alloc();
    std::lock_guard<std::mutex> lock(mConverterResetMutex);
    mMagicCookie.Set(cookie);
    if (!mWorkQueue.Empty()) {
        // Behind the buffers already waiting: they decode with the cookie
        // they were made with.
        mWorkQueue.Push(new (mCommandAllocator) AQCommandWithPayload(kQueueCommand_SetCookie, cookie));
        PlRelease(cookie);
        if (!mOfflineRender)
            AQConverterManager::Wake();
        return 0;
    }
    status = ApplyCookie(cookie);
    PlRelease(cookie);
    return status;
}

OSStatus AudioQueueObject::ApplyCookie(PlDataRef cookie)
{
    if (mDecoder == 0 || cookie == nullptr)
        return 0;
    const UInt32 size = UInt32(PlDataGetLength(cookie));
    OSStatus status = AudioConverterSetProperty(mDecoder, kConverterDecompressionCookie, size, PlDataGetBytePtr(cookie));
    OV_LOG(kLogLevelDetails, 0, "(%d bytes @ %p), err=%d", int(size), static_cast<const void*>(PlDataGetBytePtr(cookie)),
           int(status));
    // The queue trims nothing itself: no priming frames are dropped.
    const AudioConverterPrimeInfo none{0, 0};
    AudioConverterSetProperty(mDecoder, kConverterPrimeInfo, sizeof none, &none);
    return status;
}

OSStatus AudioQueueObject::SetLoudness(PlTypeRef dictionary)
{
    mWorkQueue.Push(new (mCommandAllocator) AQCommandWithPayload(kQueueCommand_SetLoudness, dictionary));
    if (!mOfflineRender)
        AQConverterManager::Wake();
    return 0;
}

void AudioQueueObject::PerformPayloadCommand(AQCommand* command)
{
    AQCommand* payload = command->AsPayloadCommand();
    if (payload == nullptr)
        return;
    PlTypeRef object = static_cast<AQCommandWithPayload*>(payload)->Payload();
    if (command->mType == kQueueCommand_SetCookie) {
        const OSStatus status = ApplyCookie(static_cast<PlDataRef>(object));
        if (status != 0)
            OV_LOG(kLogLevelError, 0, "aq@%p: the decoder refused the magic cookie (%d)", static_cast<void*>(this),
                   int(status));
    } else if (command->mType == kQueueCommand_SetLoudness) {
        mLoudness.Set(object);
        ApplyLoudness(true);
    }
}

bool AudioQueueObject::ScheduleDisposal()
{
    OV_LOG(kLogLevelDetails, 0, "aq@%p", static_cast<void*>(this));
    mDisposalPending.store(true);
    // Only a running output queue has audio still to play; a stopped,
    // primed or paused one would wait for ever, and goes at once.
    if (mIsInput || mAC3 || mOfflineRender || !mStarted.load() || mPaused.load() || mSlicePlayer == nullptr)
        return false;
    // The stream ends as a stop that is not immediate ends it, so that the
    // queue goes once its end has played through the device's latency, not
    // once its last slice was rendered: the device still holds the cycles
    // it rendered last, and they would be dropped with its stream.
    EnqueueSilence(kAudioQueueSilenceFlag_FrameCount | kAudioQueueSilenceFlag_EndOfStream, 0);
    mWorkQueue.Push(new (mCommandAllocator) AQCommand(kQueueCommand_Dispose));
    AQConverterManager::Wake();
    return true;
}

void AudioQueueObject::AnchorAtFirstSlice(SInt64 sampleTime)
{
    std::lock_guard<std::mutex> lock(mAnchorMutex);
    if ((mEnqueueAnchorTime.mFlags & 3) != 0)
        return;
    // The frames enqueued since the reset all play from this slice on (the
    // anchor counts client frames, the slice's start slice frames).
    mEnqueueAnchorTime = QueueTimeStamp{SliceToClientFrames(sampleTime), 0, 0.0, 1, 0};
    OV_LOG(kLogLevelDetails, 0, "set mEnqueueAnchorTime.mSampleTime to 0x%x", unsigned(sampleTime));
}

OSStatus AudioQueueObject::ChangeOutputIOFormat()
{
    OV_LOG(kLogLevelDetails, 0, "aq@%p", static_cast<void*>(this));
    if (mNode == nullptr || mOfflineRender || mAC3)
        return 0;
    // The node keeps the queue's mixer channel across the reconnection; the
    // slices waiting stay scheduled, and those made for an older I/O format
    // are converted as they play. Nothing has played since the change was
    // reported: the queue's time stands where the last render ended.
    const bool running = mIsRunning.load();
    const bool playing = mStarted.load() && !mPaused.load() && mSlicePlayer != nullptr;
    const SInt64 anchor = mAnchorIOSampleTime.load(), next = mNextIOSampleTime.load();
    const SInt64 held = anchor != kInvalidSampleTime && next != kInvalidSampleTime ? next - anchor : kInvalidSampleTime;
    OSStatus status = mNode->ReconnectIOClient(this);
    if (status == 0)
        status = FinishConnection();
    if (status == 0 && running && mNode != nullptr)
        status = mNode->AddRunningClient(this, true);
    if (status != 0) {
        OV_LOG(kLogLevelError, 0, "aq@%p: error %d", static_cast<void*>(this), int(status));
        return status;
    }
    // The queue goes on from there at the next render, as after a pause:
    // what the device played meanwhile was silence, not the queue's audio,
    // so none of it is skipped.
    if (playing && held != kInvalidSampleTime)
        mResumeAfterFormatChange.store(held);
    return 0;
}

void AudioQueueObject::ResumeAfterFormatChange(SInt64 ioSampleTime)
{
    const SInt64 held = mResumeAfterFormatChange.exchange(kInvalidSampleTime);
    if (held == kInvalidSampleTime || mSlicePlayer == nullptr)
        return;
    mSlicePlayer->Start(QueueTimeStamp{ioSampleTime - held, 0, 0.0, 1, 0}, held);
    mAnchorIOSampleTime.store(ioSampleTime - held);
    OV_LOG(kLogLevelDetails, 0, "aq@%p: queue time %lld goes on at I/O time %lld", static_cast<void*>(this),
           static_cast<long long>(held), static_cast<long long>(ioSampleTime));
}
