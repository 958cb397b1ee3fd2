/*
 * Runs one playback or recording queue between its client and an I/O node. For playback, client
 * buffers enter a work queue as commands, RunConverterHeld takes them from the head, and
 * ConvertOutput turns them into slices that the render thread pulls through DequeueOutput.
 * SlicePlayed puts finished commands on a played list, from which DeliverPlayedBuffers makes the
 * client's callbacks. Connect has to give the queue a node before anything plays. Code that needs
 * both reset locks takes mConverterResetMutex before mIOResetMutex. The anchor, the device time of
 * queue time 0, ties device times to queue times.
 */
#include "AudioQueue/AudioQueueObject.h"

#include "AQME/ParameterSchedule.h"
#include "AudioQueue/AQConverterThread.h"
#include "AudioQueue/AQOfflineMixer.h"
#include "AudioQueue/AQServer.h"
#include "AudioQueue/AQInputQueue.h"
#include "AudioQueue/AQProcessingTap.h"
#include "Utility/OvException.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvStreamDescription.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <vantor/vantor.h>

namespace {

// The pause stage of the queue's mixer channel.
constexpr UInt32 kParamPauseFade = 20;

constexpr OSStatus kParamErr = -50;
// The same bit as kSlicePlayer_Silence, so a cycle refused by DequeueOutput and one in which the
// player wrote nothing audible give the node the same answer.
constexpr UInt32 kRenderNothing = 0x400;


} // namespace

// Derives the decode sizes, refuses implausible formats, then takes one of three paths:
// pass-through, PCM played from the client's memory, or a decoder to float. C++ does not run the
// destructor of an object whose constructor throws, so the failure branches release mDeviceUID by
// hand before they throw.
AudioQueueObject::AudioQueueObject(const AudioStreamBasicDescription& clientFormat, UInt32 creationFlags)
    : mClientFormat(clientFormat), mCreationFlags(creationFlags)
{
    InitParameterDefaults();
    const AudioStreamBasicDescription& f = clientFormat;
    mDeviceUID = PlStringCreateWithCString(nullptr, "AQDefaultOutput", kPlStringEncodingUTF8);
    // 1.5 s of decode ring, 0.2 s per decoder call at most, refilled once
    // 1.3 s or less is left.
    const Float64 rate = f.mSampleRate > 0 && f.mSampleRate < 1e7 ? f.mSampleRate : 44100.0;
    // The rate used here is 44100 when the client's is zero, negative, NaN or 10 MHz and more; the
    // plausibility check comes later, and converting such a product to UInt32 would be undefined.
    // At 44100 Hz the three sizes are 66150 frames of reserve, 8820 per decoder call and a
    // low-water mark of 57330.
    mDecodeBufferFrames = UInt32(rate * 1.5);
    mMaxFramesToConvert = std::min<UInt32>(UInt32(rate * 0.2), mDecodeBufferFrames / 3);
    mDecodeLowWaterFrames = mDecodeBufferFrames - mMaxFramesToConvert;
    mCommandAllocator.Preallocate(32);
    static_assert(sizeof(AQParameterCommand) <= sizeof(AQBufferCommand), "commands share the buffer command's blocks");
    const bool pcm = f.mFormatID == kAudioFormatLinearPCM;
    const bool nonInterleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    // Rounded up to whole bytes: 16 bits give 2, 20 bits give 3. The sum is formed in 64 bits so
    // that a huge bit count cannot wrap to a small one.
    const UInt64 sampleBytes = (UInt64(f.mBitsPerChannel) + 7) / 8;
    // The frame size is tested as a minimum, so 16-bit stereo needs at least 4 bytes while 24-bit
    // samples in 4-byte containers pass too. Non-interleaved PCM is accepted with one channel,
    // where the layout makes no difference, because a client buffer is a single block of memory.
    const bool plausible =
        f.mSampleRate > 0 && f.mChannelsPerFrame != 0 && f.mChannelsPerFrame <= 64 &&
        (!pcm || (f.mFramesPerPacket == 1 && f.mBytesPerPacket == f.mBytesPerFrame && f.mBitsPerChannel != 0 &&
                  f.mBitsPerChannel <= 64 && (!nonInterleaved || f.mChannelsPerFrame == 1) &&
                  UInt64(f.mBytesPerFrame) >= sampleBytes * f.mChannelsPerFrame));
    if (!plausible) {
        PlRelease(mDeviceUID);
        mDeviceUID = nullptr;
        throw OvException(kParamErr);
    }
    if (IsAC3PassthroughFormat(creationFlags, f)) {
        // No converter checks the rate of a stream passed through: one no
        // device runs (infinite, say) is refused here, before the frame
        // counts taken from it.
        if (!(f.mSampleRate <= 1e7)) {
            PlRelease(mDeviceUID);
            mDeviceUID = nullptr;
            throw OvException(kParamErr);
        }
        AC3Prepare();
        return;
    }
    const AudioStreamBasicDescription decoded = DecodedFormat(f.mSampleRate, f.mChannelsPerFrame);
    if (pcm) {
        // The client's PCM plays from its buffers: the slices convert it to
        // the I/O format as they play. The check that a converter exists.
        AudioConverterRef test = 0;
        // Made and disposed at once: an unusable format then fails when the queue is created, not
        // when it first connects.
        const OSStatus status = AudioConverterNew(&f, &decoded, &test);
        if (status != 0) {
            PlRelease(mDeviceUID);
            mDeviceUID = nullptr;
            throw OvException(status);
        }
        AudioConverterDispose(test);
        // Slices of a PCM queue carry the client's own layout; AdaptToIOFormat gives their
        // allocator a converter when the I/O format differs.
        mPCMFormat = f;
        return;
    }
    // Other formats decode to float at the client's rate and channels.
    mPCMFormat = decoded;
    const OSStatus status = AudioConverterNew(&f, &mPCMFormat, &mDecoder);
    if (status != 0) {
        PlRelease(mDeviceUID);
        mDeviceUID = nullptr;
        mDecoder = 0;
        throw OvException(status);
    }
    // The queue trims nothing itself: no priming frames are dropped.
    const AudioConverterPrimeInfo none{0, 0};
    AudioConverterSetProperty(mDecoder, TVX_FOURCC('p', 'r', 'i', 'm'), sizeof none, &none);
}

// Parameter ids count from 1, so id n lies at index n - 1, here as in GetParameter, SetParameter
// and RestoreParameters. The defaults do not set mParameterSet, so RestoreParameters does not send
// them to a node.
void AudioQueueObject::InitParameterDefaults()
{
    // Volume, Rate, Volume2, Volume3, Volume4, VolumeProcessMute and Rate2
    // start at 1, the rest at 0.
    for (UInt32 id = 1; id <= kParameterCount; ++id)
        mParameterValues[id - 1] = (id == 1 || id == 2 || id == 5 || id == 9 || id == 11 || id == 14 || id == 21) ? 1.0f : 0.0f;
}

// The order matters. Callbacks are silenced first, then the converter manager and the node let go
// of the queue, and after that the player, the allocators and the commands are destroyed. Turned
// round, the converter or render thread could still be using what is being deleted.
AudioQueueObject::~AudioQueueObject()
{
    // DoBufferCallback and PropertyChanged look at this flag, so buffers handed back during the
    // teardown cause no callback to the client.
    mDisposalPending.store(true);
    AQConverterManager::RemoveClient(this);
    if (mNode != nullptr) {
        // A pause that outlasted its deadline has already taken the queue off the node's running
        // clients, which is what mReleasedForPause records; the removal must not be done twice.
        if (mStarted.load() && !mReleasedForPause)
            mNode->RemoveRunningClient(this, !mOfflineRender);
        Disconnect();
    }
    ReleaseProcessingTap();
    if (mDeviceUID != nullptr)
        PlRelease(mDeviceUID);
    mIsRunning.store(false);
    DestroyConverterConnection();
    // Commands still waiting let their buffers go before the buffers do.
    AQCommand* command = mWorkQueue.CloseAndTakeAll();
    while (command != nullptr) {
        // The link lives in the command itself, so it has to be read before the delete.
        AQCommand* next = command->mNext;
        delete command;
        command = next;
    }
    for (AQBufferCommand* played = mPlayedCommands.TakeAllInOrder(); played != nullptr;) {
        AQCommand* next = played->mNext;
        delete played;
        played = static_cast<AQBufferCommand*>(next);
    }
    if (mDecoder != 0)
        AudioConverterDispose(mDecoder);
    if (mEncoder != 0)
        AudioConverterDispose(mEncoder);
}

void AudioQueueObject::SetDeviceUID(PlStringRef uid)
{
    // The new string is retained before the old one is released; passing the string the queue
    // already holds would otherwise drop its last reference before it is stored again.
    if (uid != nullptr)
        PlRetain(uid);
    if (mDeviceUID != nullptr)
        PlRelease(mDeviceUID);
    mDeviceUID = uid;
}

// Chooses the node in this order: pass-through, channel map, offline mixer, an offline engine of
// the queue's own, the shared engine of the device. A connected queue returns at once, so Start,
// PrimeInternal, OfflineRender and others can call it freely. The members are set once AddIOClient
// has succeeded; until then a shared engine is given back by hand, and an owned one goes with its
// unique_ptr.
OSStatus AudioQueueObject::Connect()
{
    if (mNode != nullptr)
        return 0;
    if (mAC3)
        return AC3Connect();
    if (!mOfflineRender && mChannelMap.Get() != nullptr)
        return ConnectWithChannelMap();
    AQIONode* node = nullptr;
    AQMixEngine* shared = nullptr;
    std::unique_ptr<AQMixEngine_Offline> owned;
    if (mOfflineRender && mOfflineMixer != nullptr) {
        node = mOfflineMixer->Engine();
        if (node == nullptr)
            return kAudioQueueErr_InvalidDevice;
    } else if (mOfflineRender) {
        owned = std::make_unique<AQMixEngine_Offline>(mOfflineFormat, mOfflineLayout);
        const OSStatus status = owned->InitPhase2();
        if (status != 0)
            return status;
        node = owned.get();
    } else {
        shared = AQIONodeManager::FindOrCreateEngine(mDeviceUID);
        if (shared == nullptr)
            return kAudioQueueErr_InvalidDevice;
        node = shared;
    }
    const OSStatus status = node->AddIOClient(this);
    if (status != 0) {
        if (shared != nullptr)
            AQIONodeManager::ReleaseEngine(shared);
        return status;
    }
    mSharedEngine = shared;
    mOfflineEngine = std::move(owned);
    mNode = node;
    return FinishConnection();
}

// Needs mNode to be set. Failure at one of these steps goes through Disconnect, the thrown kind
// too, so the queue does not keep a node without the converter side that belongs to it.
OSStatus AudioQueueObject::FinishConnection()
{
    ApplyTimePitch(mNode);
    ApplyProcessorSettings(mNode);
    ApplyTapProcessor();
    if (mIsInput) {
        const OSStatus prepared = PrepareInput();
        if (prepared != 0) {
            Disconnect();
            return prepared;
        }
        return 0;
    }
    // Comes before MakeConverterConnection, which builds the slice allocator from mPCMFormat and
    // the ring size as they stand at that moment.
    const OSStatus adapted = AdaptDecoderToIOFormat();
    if (adapted != 0) {
        Disconnect();
        return adapted;
    }
    try {
        MakeConverterConnection();
    } catch (...) {
        Disconnect();
        throw;
    }
    return 0;
}

// Takes the queue off the node first, then gives up the engines. mNode is a plain pointer into one
// of them, so it is cleared as soon as they are gone. The player and the allocators follow last,
// when the node no longer has the queue as a client.
void AudioQueueObject::Disconnect()
{
    if (mNode == nullptr)
        return;
    mNode->RemoveIOClient(this);
    if (mSharedEngine != nullptr)
        AQIONodeManager::ReleaseEngine(mSharedEngine);
    mSharedEngine = nullptr;
    mOfflineEngine.reset();
    mPrivateEngine.reset();
    AC3ReleaseNode();
    mNode = nullptr;
    DestroyConverterConnection();
}

// Gives the queue a player for the current I/O format and an allocator for the current slice
// format. Both locks are held, so neither a conversion nor a render sees a half-made state. The
// new allocator is built before the old one loses mCurrent; if building it throws, the old one
// stays current.
void AudioQueueObject::MakeConverterConnection()
{
    std::lock_guard<std::mutex> converterLock(mConverterResetMutex);
    std::lock_guard<std::mutex> ioLock(mIOResetMutex);
    if (mSlicePlayer == nullptr)
        mSlicePlayer.reset(new ScheduledSlicePlayer(this, mIOFormat));
    else
        mSlicePlayer->SetOutputFormat(mIOFormat);
    ScheduledSliceAllocator* current = CurrentAllocator();
    // A cleared mCurrent forces a new allocator even when the format is equal; SetProperty uses
    // this to get a ring of another size.
    if (current == nullptr || !current->mCurrent ||
        !OvStreamDescription::IsEqual(current->SliceFormat(), mPCMFormat, 0)) {
        // A ring size of 0 means no ring: the slices of a queue that does not decode point into
        // the client's buffers.
        std::unique_ptr<ScheduledSliceAllocator> made(
            new ScheduledSliceAllocator(mPCMFormat, Decodes() ? DecodeRingFrames() : 0));
        if (current != nullptr)
            current->mCurrent = false;
        // Idle allocators of older formats go; one with slices out stays
        // until they have played.
        for (size_t i = mSliceAllocators.size(); i-- > 0;)
            if (!mSliceAllocators[i]->mCurrent && mSliceAllocators[i]->Outstanding() == 0)
                mSliceAllocators.erase(mSliceAllocators.begin() + SInt64(i));
        mSliceAllocators.push_back(std::move(made));
    }
    // Older allocators are adapted as well, since slices of theirs that are still out have to play
    // in the new I/O format too.
    for (auto& allocator : mSliceAllocators)
        allocator->AdaptToIOFormat(mIOFormat);
}

// Clearing the schedule completes the slices the player holds, and completing them runs
// SlicePlayed, which gives them back to their allocators; so the allocators go after it. The
// player is moved out and destroyed once the locks are released, and the buffers are reported
// last, also outside the locks.
void AudioQueueObject::DestroyConverterConnection()
{
    std::unique_ptr<ScheduledSlicePlayer> player;
    {
        std::lock_guard<std::mutex> converterLock(mConverterResetMutex);
        std::lock_guard<std::mutex> ioLock(mIOResetMutex);
        if (mSlicePlayer != nullptr)
            mSlicePlayer->ClearSchedule();
        player = std::move(mSlicePlayer);
        mSliceAllocators.clear();
    }
    player.reset();
    DeliverPlayedBuffers();
}

// Moves the queue between device and offline rendering. The old mode is left completely before the
// new one begins. A null format returns the queue to device mode without connecting it; the next
// Start or Prime does that. When the offline connection fails, the queue is left in device mode
// and unconnected.
OSStatus AudioQueueObject::SetOfflineRenderFormat(const AudioStreamBasicDescription* format,
                                                  const AudioChannelLayout* layout)
{
    // A format that cannot be rendered is refused before anything changes;
    // an implausible one (a rate of 0, say) would otherwise fail only at
    // Start.
    if (format != nullptr &&
        (format->mFormatID != kAudioFormatLinearPCM ||
         (format->mChannelsPerFrame > 1 && (format->mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0) ||
         format->mBytesPerFrame == 0 || format->mChannelsPerFrame == 0 || !(format->mSampleRate > 0.0) ||
         !OvStreamDescription(*format).IsPlausible()))
        return OSStatus(TVX_FOURCC('f', 'm', 't', '?'));
    if (mOfflineRender) {
        // Both calls run while mOfflineRender is still set, so buffers they hand back gather in
        // mCompleted and are picked up just below.
        Stop(true);
        Disconnect();
        mOfflineRender = false;
        mOfflineMixer = nullptr;
        // What completed while rendering offline goes to the client now.
        std::vector<UInt32> completed = TakeCompletedBufferIDs();
        if (!mDisposalPending.load())
            for (UInt32 id : completed)
                mCallbacks.AppendOutputBufferDone(id);
    }
    if (format == nullptr)
        return 0;
    // mOfflineRender is false here, so buffers returned by this stop go out as ordinary callbacks
    // instead of waiting for an offline render to report them.
    Stop(true);
    Disconnect();
    mOfflineRender = true;
    mOfflineFormat = *format;
    mOfflineLayout = layout != nullptr ? OvAudioChannelLayout(layout) : OvAudioChannelLayout();
    mOfflineEndOfStreamSampleTime.store(kInvalidSampleTime);
    const OSStatus status = Connect();
    if (status != 0)
        mOfflineRender = false;
    return status;
}

// Renders in chunks of at most 512 frames and decodes ahead of each chunk on the calling thread.
// It can return 0 with fewer frames than asked for: when input is held but yields nothing yet, or
// when mOfflineRenderEndEarly is set. mAudioDataByteSize then gives what was written.
OSStatus AudioQueueObject::OfflineRender(const QueueTimeStamp& start, AQBuffer* buffer, UInt32 frames,
                                         std::vector<UInt32>& completed)
{
    // Completions gathered before this call (an offline Prime's, say) are
    // reported with it: emptied here they would never reach the client.
    if (!mOfflineRender)
        return -66626;
    if (buffer == nullptr)
        return kParamErr;
    const UInt32 bytesPerFrame = mOfflineFormat.mBytesPerFrame;
    // The byte count is formed in 64 bits: a 32-bit product could wrap
    // below the capacity and let the render write past the buffer.
    if (UInt64(frames) * bytesPerFrame > buffer->mAudioDataBytesCapacity)
        return kParamErr;
    OSStatus status = Connect();
    if (status != 0)
        return status;
    AQMEIO_Offline* io = mNode->GetOfflineIO();
    if (io == nullptr)
        return -1;
    if ((start.mFlags & 1) == 0)
        return kParamErr;
    mOfflineRenderEndEarly.store(false);
    {
        // Decoding runs here, under the converter lock; the render takes the
        // I/O lock itself (the caller's owner lock keeps resets out).
        std::lock_guard<std::mutex> converterLock(mConverterResetMutex);
        // Starts at 0 and grows with each chunk, so a render that ends early reports just the
        // bytes it has written.
        buffer->mAudioDataByteSize = 0;
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = mOfflineFormat.mChannelsPerFrame;
        list.mBuffers[0].mData = buffer->mAudioData;
        list.mBuffers[0].mDataByteSize = buffer->mAudioDataBytesCapacity;
        Float64 t = Float64(start.mSampleTime);
        UInt32 rendered = 0;
        // The slices' frames per frame rendered (a decoder may give another
        // rate than the client's).
        const Float64 sliceRate = SliceSampleRate();
        // The rate as the time-pitch engines play it (1/32 to 32): a stored
        // rate past that asks for no more input than they take.
        const Float64 q = sliceRate / mOfflineFormat.mSampleRate *
                          std::min(std::max<Float64>(mParameterValues[1], 0.03125), 32.0);
        UInt32 c = std::min<UInt32>(frames, 512);
        while (c > 0) {
            // At q = 1 a chunk needs its own length; otherwise its input plus 64 frames to spare.
            // With q = 0.5, 512 frames ask for 512 * 0.5 + 64 = 320.
            SInt64 need = q == 1.0 ? SInt64(c) : SInt64(c * q + 64);
            // A time-pitch unit pulls in its own blocks, ahead of its output
            // (a whole analysis frame at first when it renders without
            // latency): what it will pull for this chunk is decoded first, or
            // its pull would find the player short and play silence in the
            // middle of the stream.
            const UInt32 unitFrames = UInt32(std::ceil(c * sliceRate / mOfflineFormat.mSampleRate));
            need = std::max(need, SInt64(TimePitchInputForOutput(unitFrames)));
            // Frames scheduled beyond the point rendered so far, in schedule time. Before the
            // first render there is no render end, and it counts as 0.
            auto ahead = [&] {
                if (mSlicePlayer == nullptr)
                    return SInt64(0);
                const SInt64 end = mSlicePlayer->RenderEnd();
                return mSlicePlayer->GetScheduleEndTime() - (end == kInvalidSampleTime ? 0 : end);
            };
            SInt64 a = ahead();
            // Converts until enough lies ahead. A pass that worked without adding frames, such as
            // a flush, is followed by another one; a pass with neither work nor gain ends the
            // loop, which would spin otherwise.
            while (a < need) {
                const bool worked = RunConverterHeld(0);
                const SInt64 again = ahead();
                if (again <= a && !worked)
                    break;
                a = again;
            }
            // Three outcomes when the player is short. With nothing ahead but input still held,
            // the render stops so that the caller can enqueue more. With some ahead, say 100
            // frames for a chunk of 512, the chunk shrinks to 100. With nothing ahead and nothing
            // waiting, the stream is over and the chunk is rendered at full size.
            if (a < need) {
                // Nothing ahead while audio still waits (or the decoder
                // still holds some): the render ends here.
                if (a < 1 && (AudioCommandWaiting() || (Decodes() && mFirstPostFlushTimeValid)))
                    break;
                if (a >= 1)
                    c = UInt32(std::min<SInt64>(c, a));
            }
            io->Render(c, t, &list);
            rendered += c;
            t += c;
            buffer->mAudioDataByteSize = rendered * bytesPerFrame;
            // The list is set up again behind the bytes already written. The remaining capacity
            // cannot wrap below 0, because the total was checked against the capacity on entry.
            list.mBuffers[0].mData = static_cast<UInt8*>(buffer->mAudioData) + UInt64(rendered) * bytesPerFrame;
            list.mBuffers[0].mDataByteSize = buffer->mAudioDataBytesCapacity - rendered * bytesPerFrame;
            c = std::min<UInt32>(frames - rendered, 512);
            // The tap's callback stopped, reset or disposed the queue or
            // its tap: that takes effect when this render returns, which it
            // does with what is rendered so far.
            if (mOfflineRenderEndEarly.exchange(false))
                break;
        }
        OV_LOG(kLogLevelDetails, 0, "aq@%p: t=%lld, reqFrames=%u, actualBytes=%d, actualFrames=%d",
               static_cast<void*>(this), static_cast<long long>(t), frames, int(buffer->mAudioDataByteSize),
               int(rendered));
        // What has played in this render is reported with it.
        DeliverPlayedBuffers();
    }
    completed = TakeCompletedBufferIDs();
    // A stop that waited for the stream to play out ends here.
    if (mOfflineStopPending) {
        // CheckAsyncCommand just notes the stop, because Stop resets the output and for that takes
        // mConverterResetMutex, which this function held until the scope above closed. Buffers
        // returned by this stop are reported by the next call, as completed has already been
        // filled.
        mOfflineStopPending = false;
        Stop(true);
    }
    return 0;
}

// Handles two cases. A paused queue is put back on its node if the pause had released it, and its
// time line is anchored so that queue time goes on from mPauseSampleTime. A stopped queue is
// primed unless that has been done, its time marks are cleared, and the first render places queue
// time 0.
OSStatus AudioQueueObject::Start()
{
    if (mStarted.load() && !mPaused.load())
        return 0;
    OSStatus status = Connect();
    if (status != 0)
        return status;
    if (mPaused.load()) {
        // Cancels a release still on order: CheckStopFromPause does nothing when the deadline is
        // 0.
        mPauseReleaseDeadline = 0;
        if (mReleasedForPause) {
            // The device went during the pause: the queue runs on it again.
            mLastIOSampleTime.store(kInvalidSampleTime);
            status = mNode->AddRunningClient(this, !mOfflineRender);
            if (status != 0)
                return status;
            mReleasedForPause = false;
        }
        // The processors start over: what a time-pitch unit or a tap still
        // holds from before the pause is not played after it.
        if (!mIsInput && mNode != nullptr)
            mNode->ResetProcessors(this, false);
        SendRateHistoryToNode();
        if (mAC3) {
            // The next render places the queue's time where it paused.
            mResumePending.store(true);
        } else if (!mIsInput && mSlicePlayer != nullptr) {
            // The queue's time goes on where it paused, two I/O cycles from
            // the last one (offline: where the last render, paused or not,
            // ended, so that the paused renders move the anchor too);
            // silence until then.
            const SInt64 pause = mPauseSampleTime.load();
            const SInt64 last = mLastIOSampleTime.load();
            // The end of the last cycle that was not paused; it is the fallback when neither of
            // the cycle times below is known.
            SInt64 restart = mNextIOSampleTime.load();
            if (mOfflineRender && mCheckIOSampleTime.load() != kInvalidSampleTime)
                restart = mCheckIOSampleTime.load();
            else if (!mOfflineRender && last != kInvalidSampleTime)
                restart = last + 2 * SInt64(IOCycleFrames());
            if (restart != kInvalidSampleTime) {
                // The device time of queue time 0. For a queue paused at 48000 that restarts at
                // device time 100000 the anchor is 52000, so device time 100000 reads as queue
                // time 48000 again.
                const SInt64 anchor = restart - pause;
                OV_LOG(kLogLevelDetails, 0, "***** unpausing after being paused %lld - %lld = %lld sample frames *****",
                       static_cast<long long>(restart), static_cast<long long>(pause),
                       static_cast<long long>(anchor));
                // The anchor goes in as the start request and the paused time as the earliest time
                // to play, so the player stays silent until queue time has caught up with the
                // pause.
                mSlicePlayer->Start(QueueTimeStamp{anchor, 0, 0.0, 1, 0}, pause);
                mAnchorIOSampleTime.store(anchor);
                ScheduleResumeAt(restart, pause);
            } else {
                // No cycle has been seen, so there is no device time to anchor to. The pause stage
                // is raised at once, and the empty start request leaves the origin to the next
                // render.
                SchedulePauseFade(kInvalidSampleTime, 1.0f);
                mSlicePlayer->Start(QueueTimeStamp{}, pause);
            }
        }
        // Cleared last: until then DequeueOutput gives out silence, so no render uses the player
        // while its start and the anchor are being changed.
        mPaused.store(false);
        return 0;
    }
    // The first render should find audio ready. A reset clears mPrimed, so a queue started again
    // after a stop is primed anew.
    if (!mIsInput && !mAC3 && !mPrimed.load()) {
        UInt32 prepared = 0;
        status = PrimeInternal(mDecodeBufferFrames, prepared);
        if (status != 0) {
            Stop(true);
            return status;
        }
    }
    // Times left from an earlier run would be measured against a device time line that may have
    // moved on, so they go back to unset.
    mAnchorIOSampleTime.store(kInvalidSampleTime);
    mRestartIOSampleTime.store(kInvalidSampleTime);
    mNextIOSampleTime.store(kInvalidSampleTime);
    mLastIOSampleTime.store(kInvalidSampleTime);
    mCheckIOSampleTime.store(kInvalidSampleTime);
    mOfflineEndOfStreamSampleTime.store(kInvalidSampleTime);
    mPauseSampleTime.store(0);
    if (mIsInput)
        StartInput();
    // Set before the node gets the queue as a running client: a render may arrive before that call
    // returns, and DequeueOutput gives out silence for a queue that is not started. A failure
    // below takes it back.
    mStarted.store(true);
    mStopPending.store(false);
    mResetMeters.store(true);
    SendRateHistoryToNode();
    if (mSlicePlayer != nullptr) {
        // The first render places the queue's time 0.
        mSlicePlayer->Rewind();
        mSlicePlayer->Start(QueueTimeStamp{}, kInvalidSampleTime);
    }
    // A recording queue is pulled by its first captured cycle, which may
    // come after Start returns.
    status = mNode->AddRunningClient(this, !mOfflineRender && !mIsInput);
    if (status != 0) {
        mStarted.store(false);
        if (mSlicePlayer != nullptr)
            mSlicePlayer->Rewind();
        return status;
    }
    // An offline queue does its converting inside OfflineRender and PrimeInternal, so the
    // converter thread is not given it.
    if (!mOfflineRender)
        AQConverterManager::AddClient(this);
    PropertyChanged(kAudioQueueProperty_IsRunning);
    return 0;
}

// An answer of 0 stands for an unknown size, be it a reported size that is not positive or an
// exception from the unit. The callers add twice this value to the last cycle's time, so an
// unknown size places them at that cycle itself.
UInt32 AudioQueueObject::IOCycleFrames()
{
    return WithIOUnit(UInt32(0), [](AQMEIO_Base& io) {
        try {
            const SInt32 frames = io.GetCurrentIOBufferFrameSize();
            return frames > 0 ? UInt32(frames) : UInt32(0);
        } catch (const OvException&) {
            return UInt32(0);
        }
    });
}

// The player reports here at which device time its schedule begins. Until then the anchor is
// unset, GetCurrentTime answers with an invalid run state, and the IsRunning property reads 0.
void AudioQueueObject::SSP_StartTimeResolved(SInt64 origin)
{
    OV_LOG(kLogLevelMinutiae, 0, "aq@%p: st=%d", static_cast<void*>(this), int(origin));
    mAnchorIOSampleTime.store(origin);
}

// The queue stays connected and keeps its slices; mPaused alone makes DequeueOutput silent. A
// queue playing to a device fades out first, so that the sound does not break off in the middle of
// a wave. An optional deadline later gives the device back.
OSStatus AudioQueueObject::Pause()
{
    if (!mStarted.load() || mPaused.load())
        return 0;
    if (!mIsInput && !mAC3 && !mOfflineRender && mNode != nullptr) {
        // The pause stage falls to 0 through the mixer's smoothing while
        // the queue still plays; then the queue goes silent.
        SchedulePauseFade(kInvalidSampleTime, 0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        mNode->WaitForIOCycle(true);
    }
    // Set before the second wait. A render that began without seeing the flag has ended after that
    // wait, and a paused render leaves mNextIOSampleTime alone, so the time read below stays put.
    mPaused.store(true);
    // A render under way finishes before the time is taken.
    if (mNode != nullptr && !mOfflineRender)
        mNode->WaitForIOCycle(true);
    const SInt64 anchor = mAnchorIOSampleTime.load();
    // The paused time is not allowed to go back. A queue resumed at 48000 with anchor 52000 and
    // paused again at device time 99000, before its restart at 100000, would get 47000; the
    // maximum keeps 48000.
    if (anchor != kInvalidSampleTime)
        mPauseSampleTime.store(std::max<SInt64>(mPauseSampleTime.load(), mNextIOSampleTime.load() - anchor));
    if (!mOfflineRender && mPauseReleaseDelayMs > 0) {
        const SInt64 delay = SInt64(mPauseReleaseDelayMs) * VANTOR_NSEC_PER_MSEC;
        mPauseReleaseDeadline = vantor_time(VANTOR_TIME_NOW, delay);
        // The extra millisecond lets the check fall after the deadline. Coming early, it would
        // find the deadline still ahead and leave the queue on the device.
        AQServer::CheckStopFromPauseAfter(mServerQueueID, delay + VANTOR_NSEC_PER_MSEC);
    }
    return 0;
}

// Gives the device back after a long pause. The state is tested again, since the queue may have
// been resumed or stopped after the check was ordered. If it was paused anew, the deadline has
// moved on and the older check finds it still ahead.
void AudioQueueObject::CheckStopFromPause()
{
    if (mPauseReleaseDeadline == 0 || vantor_time(VANTOR_TIME_NOW, 0) < mPauseReleaseDeadline)
        return;
    mPauseReleaseDeadline = 0;
    if (!mPaused.load() || mReleasedForPause || mNode == nullptr || !mStarted.load())
        return;
    OV_LOG(kLogLevelDetails, 0, "aq@%p: ionode %p", static_cast<void*>(this), static_cast<void*>(mNode));
    mNode->RemoveRunningClient(this, true);
    mReleasedForPause = true;
}

// Ends the queue at once or lets it play out. Playing out applies to a queue that is started and
// not paused; a paused one is stopped at once, as it would not reach the end of its stream. An
// immediate stop on a queue that was not started still resets it, but sends no IsRunning notice.
OSStatus AudioQueueObject::Stop(bool immediate)
{
    if (!immediate && mStarted.load() && !mPaused.load() && mIsInput)
        return StopInputAsync();
    if (!immediate && mStarted.load() && !mPaused.load() && mAC3) {
        // Plays out: the converter thread stops the queue once the last
        // burst has gone to the device.
        mStopPending.store(true);
        AQConverterManager::Wake();
        return 0;
    }
    if (!immediate && mStarted.load() && !mPaused.load() && !mIsInput) {
        // Plays out: silence that ends the stream (offline as long as the
        // time-pitch unit still holds audio), then a stop command, which
        // the converter thread (or the offline render) performs once the
        // last slice has played.
        UInt32 tail = 0;
        if (mOfflineRender && mTimePitchEnabled && mNode != nullptr) {
            UInt32 size = 4;
            if (mNode->AccessProcessorProperty(this, TVX_FOURCC('t', 'm', 'p', 't'), TVX_FOURCC('t', 'p', 's', 'a'),
                                               false, &size, &tail) != 0)
                tail = 0;
        }
        OV_LOG(kLogLevelDetails, 0, "aq@%p: ionode@%p, enqueueing %d samples of silence", static_cast<void*>(this),
               static_cast<void*>(mNode), int(tail));
        // EnqueueSilence puts a flush in front of the silence, so the decoder's last frames, the
        // silence that marks the end and the stop command follow each other in the work queue.
        EnqueueSilence(kAudioQueueSilenceFlag_FrameCount | kAudioQueueSilenceFlag_EndOfStream, SInt64(tail));
        mWorkQueue.Push(new (mCommandAllocator) AQCommand(kQueueCommand_Stop));
        if (!mOfflineRender)
            AQConverterManager::Wake();
        return 0;
    }
    OV_LOG(kLogLevelDetails, 0, "aq@%p: Stopping (wasStarted=%d)", static_cast<void*>(this), int(mStarted.load()));
    mOfflineStopPending = false;
    mStopPending.store(false);
    // Cleared before Reset: ResetOutput rewinds the player just for a queue that is not started,
    // and renders that come meanwhile give out silence.
    const bool wasStarted = mStarted.exchange(false);
    // Also cleared before Reset, which brings the pause stage back to 1 for a queue that is not
    // paused. Left set, a fade-out would still be in force at the next start.
    mPaused.store(false);
    mResumePending.store(false);
    Reset();
    mPauseReleaseDeadline = 0;
    if (wasStarted && mNode != nullptr && !mReleasedForPause)
        mNode->RemoveRunningClient(this, !mOfflineRender);
    mReleasedForPause = false;
    mAnchorIOSampleTime.store(kInvalidSampleTime);
    mRestartIOSampleTime.store(kInvalidSampleTime);
    mNextIOSampleTime.store(kInvalidSampleTime);
    ResetEnqueueAnchor(true);
    ClearRateHistory();
    AQConverterManager::RemoveClient(this);
    if (wasStarted)
        PropertyChanged(kAudioQueueProperty_IsRunning);
    return 0;
}

// Queue time as of the end of the last cycle rendered, or the time kept by the pause. With anchor
// 52000 and a next cycle at 100512 it is 48512 slice frames, which are then turned into client
// frames. On failure out holds no valid time, as its flags are 0.
OSStatus AudioQueueObject::GetCurrentTime(QueueTimeStamp& out)
{
    out = QueueTimeStamp{kInvalidSampleTime, 0, 0.0, 0, 0};
    const SInt64 anchor = mAnchorIOSampleTime.load();
    const SInt64 next = mNextIOSampleTime.load();
    if (!mStarted.load() || anchor == kInvalidSampleTime || next == kInvalidSampleTime)
        return kAudioQueueErr_InvalidRunState;
    // The node's time counts the slices' frames; the caller's the client's.
    out.mSampleTime =
        SliceToClientFrames(mPaused.load() ? mPauseSampleTime.load() : std::max<SInt64>(next - anchor, 0));
    out.mFlags = 1;
    return 0;
}

// The queue owns the buffer through mBuffers, where it is found by its id; the pointer handed out
// is good until FreeBuffer or the end of the queue. A PCM capacity below one frame throws instead
// of returning null.
AQBuffer* AudioQueueObject::AllocateBuffer(UInt32 capacity, void* memory,
                                           AudioStreamPacketDescription* descriptionMemory, UInt32 descriptionCount)
{
    // A PCM buffer holds at least one frame.
    if (!Decodes() && capacity < mClientFormat.mBytesPerFrame)
        throw OvException(kParamErr);
    std::unique_ptr<AQBuffer> buffer(AQBuffer::Create(capacity, memory, descriptionMemory, descriptionCount));
    buffer->mQueue = this;
    buffer->mChannels = mClientFormat.mChannelsPerFrame;
    AQBuffer* result = buffer.get();
    std::lock_guard<std::mutex> lock(mBuffersMutex);
    mBuffers.emplace(result->mBufferID, std::move(buffer));
    return result;
}

// The lock covers the lookup and not the use of the result, so the caller has to see to it that
// the buffer is not freed meanwhile.
AQBuffer* AudioQueueObject::FindBuffer(UInt32 bufferID)
{
    std::lock_guard<std::mutex> lock(mBuffersMutex);
    auto it = mBuffers.find(bufferID);
    return it == mBuffers.end() ? nullptr : it->second.get();
}

// A buffer that is still enqueued is refused, because a waiting command or a slice playing the
// client's memory goes on reading it. The erase destroys the buffer, as the map holds the owning
// pointer.
OSStatus AudioQueueObject::FreeBuffer(UInt32 bufferID)
{
    std::lock_guard<std::mutex> lock(mBuffersMutex);
    auto it = mBuffers.find(bufferID);
    if (it == mBuffers.end())
        return kParamErr;
    const SInt32 count = it->second->mEnqueueCount.load();
    if (count > 0) {
        OV_LOG(kLogLevelError, 0, "AQBuffer * %p has enqueue count of %d", static_cast<void*>(it->second.get()),
               int(count));
        return kAudioQueueErr_BufferInQueue;
    }
    mBuffers.erase(it);
    return 0;
}

// Checks the buffer, passes its parameter events on, works out where it will start, then queues
// its trims and its command. An error means that the buffer was not queued, except for the priming
// of a floating buffer further down, which comes after the push.
OSStatus AudioQueueObject::EnqueueBuffer(AQBuffer* buffer, UInt32 descriptionCount,
                                         const AudioStreamPacketDescription* descriptions, UInt32 trimAtStart,
                                         UInt32 trimAtEnd, const QueueTimeStamp* startTime, UInt32 eventCount,
                                         const AQParameterEvent* events, QueueTimeStamp* outActualStart)
{
    if (buffer == nullptr || buffer->mQueue != this)
        return kParamErr;
    if (mIsInput)
        return EnqueueInputBuffer(buffer);
    if (buffer->mAudioDataByteSize == 0)
        return kAudioQueueErr_BufferEmpty;
    // The valid bytes lie within the buffer.
    if (buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity)
        return kParamErr;
    const OSStatus checked = buffer->CheckDescriptions(descriptionCount, descriptions);
    if (checked != 0)
        return checked;
    // The descriptions already sit in the buffer's own array, so just their count has to be
    // recorded.
    if (descriptions != nullptr && descriptions == buffer->mPacketDescriptions)
        buffer->mPacketDescriptionCount = descriptionCount;
    if (mAC3)
        return AC3EnqueueBuffer(buffer, descriptionCount, descriptions, startTime, outActualStart);
    if (Decodes() && descriptions == nullptr && buffer->mPacketDescriptionCount != 0) {
        // The buffer's own descriptions are what the decoder gets.
        const OSStatus own = buffer->CheckDescriptions(buffer->mPacketDescriptionCount, buffer->mPacketDescriptions);
        if (own != 0)
            return own;
    }
    if (Decodes() && mClientFormat.mBytesPerPacket == 0 && descriptionCount == 0 &&
        buffer->mPacketDescriptionCount == 0)
        return kParamErr; // variable-size packets need their descriptions
    if (Decodes() && mFramesScheduled.load() == 0 && !mOfflineRender)
        CheckChangeDecodeFormat();

    QueueTimeStamp start = startTime != nullptr ? *startTime : QueueTimeStamp{};
    start.mFlags &= 7;
    start.mReserved = 0;
    // Bits 0 and 1 say that a sample time or a host time is given; bit 2 alone does not place a
    // buffer.
    const bool timed = (start.mFlags & 3) != 0;
    // Parameter events: without a start time they ride in the work queue
    // and apply when the converter thread reaches them; with one they go to
    // the node for that time.
    if (eventCount != 0 && events != nullptr) {
        std::vector<UInt32> ids(eventCount);
        std::vector<Float32> values(eventCount);
        for (UInt32 i = 0; i < eventCount; ++i) {
            ids[i] = events[i].mID;
            values[i] = events[i].mValue;
        }
        if (timed) {
            const OSStatus status = ScheduleParameters(start, eventCount, ids.data(), values.data());
            if (status != 0)
                return status;
        } else {
            // Checked now, while there is a caller to tell: the converter thread that applies the
            // events later has nobody to report a bad id to.
            const OSStatus status = CheckParameterEvents(eventCount, ids.data());
            if (status != 0)
                return status;
            // Pushed ahead of the buffer's own command, so the values take effect before this
            // buffer is converted.
            mWorkQueue.Push(new (mCommandAllocator) AQParameterCommand(start, eventCount, events));
        }
    }
    // The actual start: the given time, or where the enqueued frames reach
    // from the last anchor. A buffer without a time on a started queue
    // whose anchor is not known floats: its first slice places the anchor.
    std::unique_lock<std::mutex> anchorLock(mAnchorMutex);
    const bool floating = !timed && (mEnqueueAnchorTime.mFlags & 3) == 0 && mStarted.load();
    if (floating)
        OV_LOG(kLogLevelMinutiae, 0, "eqb: floatingFirstBuffer");
    QueueTimeStamp actual = TakeEnqueueStart(start);
    anchorLock.unlock();

    // The command places its slices in the slices' frames.
    auto* command = new (mCommandAllocator)
        AQBufferCommand(kQueueCommand_Buffer, buffer, mClientFormat, descriptions != nullptr ? descriptionCount : 0,
                        descriptions, ClientToSliceTime(start));
    const UInt32 frames = command->mFrameCount;
    OV_LOG(kLogLevelDetails, 0, "aq@%p: bufid %d, cmd %p, data %p: 0x%x bytes, 0x%x frames (trim 0x%x/0x%x), %d packets",
           static_cast<void*>(this), int(buffer->mBufferID), static_cast<void*>(command), buffer->mAudioData,
           buffer->mAudioDataByteSize, frames, trimAtStart, trimAtEnd, int(command->mPacketCount));
    // The trims add up in 64 bits; together more than the buffer holds,
    // they are ignored and the whole buffer plays.
    const UInt64 trims = UInt64(trimAtStart) + trimAtEnd;
    UInt64 kept = frames;
    {
        // The trim queue runs alongside the frames in stream order. An entry with the top bit set
        // drops frames, one without keeps them, and the low 31 bits hold the count. At equal rates
        // a buffer of 1000 frames trimmed by 100 and 50 adds drop 100, keep 850, drop 50.
        std::lock_guard<std::mutex> lock(mTrimQueueMutex);
        // Two counts are joined just while their sum fits 31 bits; beyond that it would run into
        // the top bit and turn a keep into a drop.
        auto add = [&](UInt32 entry) {
            // Entries of the same kind as the last one join it.
            if (!mTrimQueue.empty() && ((mTrimQueue.back() ^ entry) & 0x80000000u) == 0 &&
                UInt64(mTrimQueue.back() & 0x7FFFFFFFu) + (entry & 0x7FFFFFFFu) <= 0x7FFFFFFFu)
                mTrimQueue.back() += entry & 0x7FFFFFFFu;
            else
                mTrimQueue.push_back(entry);
        };
        // The entries count the slices' frames (the trims the client's).
        auto slices = [this](UInt64 n) {
            return UInt32(std::min<SInt64>(ClientToSliceFrames(SInt64(n)), 0x7FFFFFFF));
        };
        if (trims > frames) {
            OV_LOG(kLogLevelError, 0,
                   "AudioQueue: request to trim %u + %u = %llu frames from buffer containing %u frames", trimAtStart,
                   trimAtEnd, static_cast<unsigned long long>(trims), frames);
            add(slices(frames));
        } else {
            kept = frames - trims;
            const UInt32 dropStart = slices(trimAtStart), dropEnd = slices(trimAtEnd);
            const UInt32 all = slices(frames);
            if (dropStart != 0)
                add(0x80000000u | dropStart);
            // The three counts are converted to slice frames one by one, so rounding could make
            // the drops exceed the whole; the test avoids a subtraction that would wrap. A keep
            // entry of 0 does no harm, since PerformTrimming steps over it.
            add(all >= UInt64(dropStart) + dropEnd ? all - dropStart - dropEnd : 0);
            if (dropEnd != 0)
                add(0x80000000u | dropEnd);
        }
    }
    // From here on the converter thread may consume and delete the command, so the code below
    // works with copied counts. The trims are queued before it, as PerformTrimming has to find
    // them when the buffer's first frames are decoded.
    mWorkQueue.Push(command);
    // A queue neither primed nor started is left alone: its buffers wait in the work queue until
    // Prime or Start.
    if ((mPrimed.load() || mStarted.load()) && !mOfflineRender)
        AQConverterManager::Wake();
    if (floating && !mPrimed.load()) {
        // Decoded before the return: the anchor is then where it plays.
        UInt32 prepared = 0;
        const OSStatus status = PrimeInternal(UInt32(std::min<UInt64>(kept, 0x7FFFFFFF)), prepared);
        if (status != 0)
            return status;
        std::lock_guard<std::mutex> lock(mAnchorMutex);
        // Asked again without a time, now that the first slice may have placed the anchor. This
        // comes before the buffer's own frames are added below, so the answer is where the buffer
        // begins and not where it ends.
        actual = TakeEnqueueStart(QueueTimeStamp{kInvalidSampleTime, 0, 0.0, 0, 0});
        OV_LOG(kLogLevelMinutiae, 0, "eqb: after prime %lld", static_cast<long long>(actual.mSampleTime));
    }
    {
        std::lock_guard<std::mutex> lock(mAnchorMutex);
        // The next untimed buffer starts after these frames. Trimmed ones are left out, since they
        // take up no time on the time line.
        mFramesEnqueuedSinceAnchor += SInt64(kept);
    }
    if (outActualStart != nullptr) {
        CompleteActualStart(actual);
        actual.mFlags &= 7;
        actual.mReserved = 0;
        *outActualStart = actual;
    }
    return 0;
}

void AudioQueueObject::Reset()
{
    ResetEnqueueAnchor(false);
    ClearRateHistory();
    if (mIsInput) {
        ResetInput();
        return;
    }
    if (mAC3)
        AC3Reset();
    ResetOutput();
}

// Hands the held buffers back in stream order: those in the player first, by way of the played
// list, then those still waiting as commands. The callbacks are made after both reset locks are
// released. Counters and flags return to their state before priming, so the next Start primes
// again.
void AudioQueueObject::ResetOutput()
{
    std::vector<AQBuffer*> returned;
    {
        std::lock_guard<std::mutex> converterLock(mConverterResetMutex);
        std::lock_guard<std::mutex> ioLock(mIOResetMutex);
        // What the player holds goes back first (it is earlier in the
        // stream than what still waits), through the played list.
        if (mSlicePlayer != nullptr) {
            // Has to come before the rings are cleared: completing a slice reports its range to
            // the ring through Played, which would otherwise act on a ring already emptied.
            mSlicePlayer->ClearSchedule();
            // A running queue keeps its time line: the next slice is placed
            // on it explicitly.
            if (!mStarted.load())
                mSlicePlayer->Rewind();
        }
        for (auto& allocator : mSliceAllocators)
            if (allocator->Ring() != nullptr)
                allocator->Ring()->Clear();
        // Goes from the back, so that an erase does not shift the allocators still to be looked
        // at. One with slices out is kept, because those slices have to be given back to it.
        for (size_t i = mSliceAllocators.size(); i-- > 0;)
            if (!mSliceAllocators[i]->mCurrent && mSliceAllocators[i]->Outstanding() == 0)
                mSliceAllocators.erase(mSliceAllocators.begin() + SInt64(i));
        std::lock_guard<std::mutex> trimLock(mTrimQueueMutex);
        AQCommand* command = mWorkQueue.CloseAndTakeAll();
        while (command != nullptr) {
            AQCommand* next = command->mNext;
            // The buffer is taken out of its command before the command is deleted, and reported
            // once the locks are gone.
            if (AQBufferCommand* b = command->AsBufferCommand())
                if (AQBuffer* buffer = b->ReleaseBuffer())
                    returned.push_back(buffer);
            // A cookie or loudness set behind the buffers still holds for
            // what comes after the reset.
            PerformPayloadCommand(command);
            delete command;
            command = next;
        }
        mWorkQueue.Reopen();
        mTrimQueue.clear();
        // The decoder may still hold input from buffers that are being returned; without the reset
        // it would come out in front of the next stream.
        if (mDecoder != 0)
            AudioConverterReset(mDecoder);
        mFramesScheduledSinceFlush.store(0);
        mFirstPostFlushTimeValid = false;
        mFirstPostFlushBufferTimestamp = QueueTimeStamp{};
        mPrimed.store(false);
        mPrimeComplete.store(false);
        mPrimeMaxFrames.store(0);
        mFramesScheduled.store(0);
        mConverterError.store(0);
        mOfflineStopPending = false;
    }
    if (mNode != nullptr)
        mNode->ClearScheduledParameters(this);
    DeliverPlayedBuffers();
    // A pause's fade-out must not outlive it.
    if (!mPaused.load() && !mIsInput && !mAC3)
        SchedulePauseFade(kInvalidSampleTime, 1.0f);
    for (AQBuffer* buffer : returned)
        DoBufferCallback(buffer);
    if (!mOfflineRender)
        AQConverterManager::Wake();
}

// The list is swapped out under the lock and left empty, so an id handed out here is not reported
// a second time.
std::vector<UInt32> AudioQueueObject::TakeCompletedBufferIDs()
{
    // Offline, what has played so far counts as completed.
    if (mOfflineRender)
        DeliverPlayedBuffers();
    std::lock_guard<std::mutex> lock(mCompletedMutex);
    std::vector<UInt32> out;
    out.swap(mCompleted);
    return out;
}

// Adds what still waits as commands to what the player holds. The player's count comes from two
// atomics that are read one after the other, so a value below 0 is taken as 0.
UInt64 AudioQueueObject::FramesPending()
{
    SInt64 frames = SInt64(CommandFramesPending());
    if (mSlicePlayer != nullptr)
        frames += std::max<SInt64>(mSlicePlayer->FramesToPlay(), 0);
    return UInt64(std::max<SInt64>(frames, 0));
}

UInt64 AudioQueueObject::CommandFramesPending()
{
    // The frames of the commands still waiting, less the trims not yet
    // applied (they belong to those commands).
    UInt64 frames = 0;
    mWorkQueue.ForEach([&](AQCommand* command) {
        if (AQBufferCommand* b = command->AsBufferCommand())
            if (b->mFrameCount > b->mFramesConsumed)
                frames += b->mFrameCount - b->mFramesConsumed;
    });
    std::lock_guard<std::mutex> lock(mTrimQueueMutex);
    UInt64 dropped = 0;
    for (UInt32 entry : mTrimQueue)
        if ((entry & 0x80000000u) != 0)
            dropped += entry & 0x7FFFFFFFu;
    // A waiting buffer of 1000 frames with drops of 100 and 50 counts as 850. When the drops reach
    // or exceed the frames the answer is 0, not a wrapped difference.
    return frames > dropped ? frames - dropped : 0;
}

// Parameter, cookie and flush commands count as well; just a stop or a disposal does not.
// OfflineRender uses this to tell a shortfall in the middle of the stream from its end.
bool AudioQueueObject::AudioCommandWaiting()
{
    bool waiting = false;
    mWorkQueue.ForEach([&](AQCommand* command) {
        if (command->mType != kQueueCommand_Stop && command->mType != kQueueCommand_Dispose)
            waiting = true;
    });
    return waiting;
}

void AudioQueueObject::GetProposedIOFormat(AudioStreamBasicDescription& ioFormat, UInt32)
{
    ProposeIOFormat(ioFormat);
}

// The render thread's way in. It tries the I/O lock and does not wait for it, so a cycle that
// falls into a reset or a reconnection is silent instead of late. Time marks are updated first,
// then the pass-through queue or the slice player fills the list, and the converter thread is
// woken if it has something to do.
UInt32 AudioQueueObject::DequeueOutput(const QueueTimeStamp& ioTime, UInt32 frames, AudioBufferList* data,
                                       bool renderFlags)
{
    std::unique_lock<std::mutex> lock(mIOResetMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return kRenderNothing;
    if ((ioTime.mFlags & 1) != 0) {
        // A cycle that does not start where the last one ended marks every
        // timeline.
        const SInt64 expected = mCheckIOSampleTime.exchange(ioTime.mSampleTime + SInt64(frames));
        if (expected != kInvalidSampleTime && expected != ioTime.mSampleTime) {
            std::lock_guard<std::mutex> timelineLock(mTimelineMutex);
            for (auto& timeline : mTimelines)
                timeline.second = true;
        }
        mLastIOSampleTime.store(ioTime.mSampleTime);
    }
    const bool paused = mPaused.load();
    if (mAC3) {
        // The pass-through queue's time: its first render places 0, a
        // resume the paused time at the render's start.
        if ((ioTime.mFlags & 1) != 0 && mStarted.load()) {
            if (mAnchorIOSampleTime.load() == kInvalidSampleTime)
                mAnchorIOSampleTime.store(ioTime.mSampleTime);
            else if (mResumePending.exchange(false))
                mAnchorIOSampleTime.store(ioTime.mSampleTime - mPauseSampleTime.load());
            if (!paused)
                mNextIOSampleTime.store(ioTime.mSampleTime + SInt64(frames));
        }
        // mResumePending is still set when this cycle could not place the resume; the queue then
        // stays silent until one does.
        if (paused || !mStarted.load() || mResumePending.load())
            return kRenderNothing;
        return AC3Render(frames, data);
    }
    // Nothing plays while a device format change waits for the queue.
    if (paused || !mStarted.load() || mSlicePlayer == nullptr || mFormatChangesPending.load() != 0)
        return kRenderNothing;
    if ((ioTime.mFlags & 1) != 0) {
        ResumeAfterFormatChange(ioTime.mSampleTime);
        mNextIOSampleTime.store(ioTime.mSampleTime + SInt64(frames));
    }
    // Passing slices by pointer needs the node's consent and a queue playing to a device; offline
    // the player puts the audio into the memory the list came with.
    const UInt32 result = mSlicePlayer->Render(ioTime, frames, data, renderFlags && !mOfflineRender);
    UpdateLevelMeters(data, frames, (result & kRenderNothing) == 0);
    OV_LOG(kLogLevelMinutiae, 0, "aq@%p Play device %lld, queue %lld, %d fr, buffer %d", static_cast<void*>(this),
           static_cast<long long>(ioTime.mSampleTime),
           static_cast<long long>(ioTime.mSampleTime - mAnchorIOSampleTime.load()), int(frames),
           (result & kRenderNothing) != 0 ? 0 : 1);
    // Read while the lock still keeps the player from being replaced; after the unlock just these
    // two copies are used.
    const SInt64 toPlay = mSlicePlayer->FramesToPlay();
    const bool playedOut = mSlicePlayer->IsEmpty();
    lock.unlock();
    if (!mOfflineRender) {
        // The converter thread runs when the decoded reserve is down to the
        // low-water mark, when a command other than audio waits, or when a
        // stop or disposal waits for the end of what has played.
        const UInt32 head = mWorkQueue.HeadType();
        bool wake = false;
        // A flush is treated like audio here, because before it is performed the decoder's
        // remaining frames are decoded into the ring, which needs room.
        if (head == kQueueCommand_Buffer || head == kQueueCommand_Silence || head == kQueueCommand_Flush)
            wake = toPlay <= SInt64(DecodeLowWaterSliceFrames());
        else if (head == kQueueCommand_SetCookie || head == kQueueCommand_SetLoudness || head == kQueueCommand_Params)
            wake = true;
        else if (head == kQueueCommand_Stop || head == kQueueCommand_Dispose)
            wake = playedOut;
        if (wake)
            AQConverterManager::Wake();
    }
    return result;
}

namespace {
constexpr UInt32 kParamLoudnessAdj = 19;
constexpr UInt32 kParamRate2 = 21;
// Answers for two ids that SetParameter refuses. Parameter 19 is refused as an event too, while 21
// can come in as an event once mRate2SchedulingEnabled is set.
constexpr OSStatus kStatusNotForYou = OSStatus(TVX_FOURCC('n', 't', '4', 'u'));
constexpr OSStatus kStatusNoRate2 = OSStatus(TVX_FOURCC('n', 'o', 'r', '2'));

using ParameterEvent = AQParameterEvent;

enum : UInt32 {
    kPropIsRunning = TVX_FOURCC('a', 'q', 'r', 'n'),
    kPropStreamDescription = TVX_FOURCC('a', 'q', 'f', 't'),
    kPropPauseTimeout = TVX_FOURCC('p', 't', 'm', 'o'),
    kPropConverterError = TVX_FOURCC('q', 'c', 'v', 'e'),
    kPropRate2Scheduling = TVX_FOURCC('q', 's', 'r', '2'),
    kPropProcessID = TVX_FOURCC('q', 'p', 'i', 'd')
};
} // namespace

// The play rate of a connected queue is asked of the node. The other parameters, and the rate of a
// queue without a node, are answered from the stored values.
OSStatus AudioQueueObject::GetParameter(UInt32 id, Float32& out)
{
    if (id < 1 || id > kParameterCount)
        return kAudioQueueErr_InvalidParameter;
    if (id == kAudioQueueParam_PlayRate && mNode != nullptr) {
        Float32 value = 0;
        const OSStatus status = mNode->GetParameters(this, 1, &id, &value);
        if (status != 0)
            return status;
        out = value;
        return 0;
    }
    out = mParameterValues[id - 1];
    return 0;
}

// The value is stored whether or not there is a node, and marked as set, so that RestoreParameters
// can send it to a node later.
OSStatus AudioQueueObject::SetParameter(UInt32 id, Float32 value)
{
    if (id < 1 || id > kParameterCount)
        return kAudioQueueErr_InvalidParameter;
    if (id == kParamLoudnessAdj)
        return kStatusNotForYou;
    if (id == kParamRate2)
        return kStatusNoRate2;
    // Runs before the value is stored, so a refused rate leaves the old one in place.
    if (id == kAudioQueueParam_PlayRate) {
        const OSStatus rule = SetRate1(value);
        if (rule != 0)
            return rule;
    }
    OV_LOG(kLogLevelMinutiae, 0, "aq@%p: %s %d=%g", static_cast<void*>(this), ParameterSchedule::ParameterName(id),
           int(id), double(value));
    mParameterValues[id - 1] = value;
    mParameterSet[id - 1] = true;
    if (mNode == nullptr)
        return 0;
    const ParameterEvent event{id, value};
    return mNode->SetParameters(this, nullptr, 1, &event);
}

// Without a sample time the stage moves at once, otherwise at that time. The value goes to the
// node without being stored, so a pause leaves no trace in what GetParameter and RestoreParameters
// read.
void AudioQueueObject::SchedulePauseFade(SInt64 sampleTime, Float32 value)
{
    if (mNode == nullptr)
        return;
    const ParameterEvent event{kParamPauseFade, value};
    if (sampleTime == kInvalidSampleTime) {
        mNode->SetParameters(this, nullptr, 1, &event);
        return;
    }
    const QueueTimeStamp when{sampleTime, 0, 0.0, 1, 0};
    mNode->SetParameters(this, &when, 1, &event);
}

void AudioQueueObject::RestoreParameters(AQIONode* node)
{
    if (node == nullptr)
        return;
    // Ramp times and curves first, so that the values after them take
    // effect with them.
    auto first = [](UInt32 id) { return id == 4 || id == 6 || id == 10 || id == 12 || (id >= 15 && id <= 18); };
    for (int pass = 0; pass < 2; ++pass)
        for (UInt32 id = 1; id <= kParameterCount; ++id) {
            // A parameter whose mark is clear was not set or has been handed to the schedule by
            // ScheduleParameters, so its stored value is not sent. Pass 0 takes the ids picked by
            // the lambda above, pass 1 the others.
            if (!mParameterSet[id - 1] || id == kParamRate2 || first(id) != (pass == 0))
                continue;
            // With a rate history, which Start sends through SendRateHistoryToNode, the single
            // stored rate is left out.
            if (id == kAudioQueueParam_PlayRate && !RateHistoryEmpty())
                continue;
            const ParameterEvent event{id, mParameterValues[id - 1]};
            node->SetParameters(this, nullptr, 1, &event);
        }
}

namespace {
constexpr UInt32 kPropCurrentDevice = TVX_FOURCC('a', 'q', 'c', 'd');
constexpr UInt32 kPropMagicCookie = TVX_FOURCC('a', 'q', 'm', 'c');
constexpr UInt32 kPropDecodeBufferFrames = TVX_FOURCC('d', 'c', 'b', 'f');
constexpr UInt32 kPropDecodeLowWater = TVX_FOURCC('d', 'c', 'b', 'l');
constexpr UInt32 kPropMaxFramesToConvert = TVX_FOURCC('d', 'm', 'f', 'c');
constexpr UInt32 kPropCodecManufacturer = TVX_FOURCC('c', 'm', 'a', 'n');
constexpr UInt32 kConverterDecompressionCookie = TVX_FOURCC('d', 'm', 'g', 'c');

// Properties that are one 32-bit word and answered by the queue itself. GetPropertySize and
// GetProperty share this list; an id added here also needs a case in GetProperty's switch, or it
// reads as 0.
bool IsWordProperty(UInt32 id)
{
    switch (id) {
    case kPropIsRunning:
    case kPropPauseTimeout:
    case kPropConverterError:
    case kPropRate2Scheduling:
    case kPropProcessID:
    case kPropDecodeBufferFrames:
    case kPropDecodeLowWater:
    case kPropMaxFramesToConvert:
    case kPropCodecManufacturer:
        return true;
    default:
        return false;
    }
}
} // namespace

// Properties the queue does not answer itself are its converter's (the
// magic cookie is the decoder's): without a converter there are none.
UInt32 AudioQueueObject::ConverterPropertyID(UInt32 id) const
{
    return id == kPropMagicCookie ? kConverterDecompressionCookie : id;
}

// The order of the tests decides who answers for an id. The decoder comes last, for ids nothing
// else has claimed, and is asked under the converter lock because the converter thread uses it
// too. Its own error codes are reported as an invalid property.
OSStatus AudioQueueObject::GetPropertySize(UInt32 id, UInt32& outSize)
{
    if (IsMeteringProperty(id))
        return GetMeteringPropertySize(id, outSize);
    if (IsDeviceProperty(id, false))
        return GetDevicePropertySize(id, outSize);
    if (IsTimePitchProperty(id)) {
        outSize = id == TVX_FOURCC('q', 'r', 'c', 'o') ? 16 : 4;
        return 0;
    }
    if (id == kPropStreamDescription) {
        outSize = sizeof(AudioStreamBasicDescription);
        return 0;
    }
    if (IsWordProperty(id)) {
        outSize = 4;
        return 0;
    }
    if (id == kPropCurrentDevice) {
        outSize = sizeof(PlStringRef);
        return 0;
    }
    if (!Decodes())
        return kAudioQueueErr_InvalidProperty;
    std::lock_guard<std::mutex> lock(mConverterResetMutex);
    UInt32 size = 0;
    if (AudioConverterGetPropertyInfo(mDecoder, ConverterPropertyID(id), &size, nullptr) != 0)
        return kAudioQueueErr_InvalidProperty;
    outSize = size;
    return 0;
}

OSStatus AudioQueueObject::GetProperty(UInt32 id, void* data, UInt32& ioSize)
{
    UInt32 size = 0;
    const OSStatus status = GetPropertySize(id, size);
    if (status != 0)
        return status;
    if (data == nullptr)
        return kParamErr;
    if (ioSize < size)
        return kAudioQueueErr_InvalidPropertySize;
    if (IsTimePitchProperty(id))
        return GetTimePitchProperty(id, data, ioSize);
    if (IsMeteringProperty(id))
        return GetMeteringProperty(id, data, ioSize);
    if (IsDeviceProperty(id, false))
        return GetDeviceProperty(id, data, ioSize);
    if (id == kPropStreamDescription) {
        std::memcpy(data, &mClientFormat, sizeof(mClientFormat));
        ioSize = size;
        return 0;
    }
    if (id == kPropCurrentDevice) {
        // A new reference: the reply's writer releases it.
        PlStringRef uid = static_cast<PlStringRef>(PlRetain(mDeviceUID));
        std::memcpy(data, &uid, sizeof(uid));
        ioSize = size;
        return 0;
    }
    // Ids left over here belong to the decoder: GetPropertySize has already refused them for a
    // queue that does not decode.
    if (!IsWordProperty(id)) {
        std::lock_guard<std::mutex> lock(mConverterResetMutex);
        UInt32 got = size;
        if (AudioConverterGetProperty(mDecoder, ConverterPropertyID(id), &got, data) != 0)
            return kAudioQueueErr_InvalidProperty;
        ioSize = got;
        return 0;
    }
    UInt32 word = 0;
    switch (id) {
    case kPropIsRunning:
        // A started queue counts as running once its anchor is placed, which a render does.
        word = (mStarted.load() && mAnchorIOSampleTime.load() != kInvalidSampleTime) ? 1 : 0;
        break;
    case kPropPauseTimeout:
        word = mPauseReleaseDelayMs;
        break;
    case kPropConverterError:
        // Reading the error clears it. ConvertOutput stores a new one just over 0, so after this
        // the next failure is recorded and announced again.
        word = UInt32(mConverterError.exchange(0));
        break;
    case kPropRate2Scheduling:
        word = mRate2SchedulingEnabled ? 1 : 0;
        break;
    case kPropProcessID:
        word = UInt32(getpid());
        break;
    case kPropDecodeBufferFrames:
        word = mDecodeBufferFrames;
        break;
    case kPropDecodeLowWater:
        word = mDecodeLowWaterFrames;
        break;
    case kPropMaxFramesToConvert:
        word = mMaxFramesToConvert;
        break;
    case kPropCodecManufacturer:
        word = mPreferredManufacturer;
        break;
    default:
        break;
    }
    std::memcpy(data, &word, 4);
    ioSize = 4;
    return 0;
}

// Routes an id to whoever owns it: time pitch, metering, device, tap, cookie, the queue's own
// words, and at last the decoder. A null pointer gets past the first test with size 0 alone; the
// queue's own properties then fail their size tests before the data is read.
OSStatus AudioQueueObject::SetProperty(UInt32 id, const void* data, UInt32 size)
{
    if (data == nullptr && size != 0)
        return kParamErr;
    if (IsTimePitchProperty(id))
        return SetTimePitchProperty(id, data, size);
    if (IsMeteringProperty(id))
        return SetMeteringProperty(id, data, size);
    if (IsDeviceProperty(id, true))
        return SetDeviceProperty(id, data, size);
    if (id == TVX_FOURCC('c', 'm', 't', 'i') && mTap.load() != nullptr)
        return SetTapClientData(data, size);
    if (id == kPropMagicCookie)
        return SetMagicCookie(data, size);
    if (id == kPropCurrentDevice) {
        if (size != sizeof(PlStringRef))
            return kAudioQueueErr_InvalidPropertySize;
        if (mStarted.load())
            return kAudioQueueErr_InvalidRunState;
        if (mOfflineRender)
            return -66626;
        PlStringRef uid = nullptr;
        std::memcpy(&uid, data, sizeof(uid));
        // This reference keeps the string alive through Disconnect. SetDeviceUID takes one of its
        // own, and the release after it drops this one. A null string puts the queue back on the
        // default output.
        PlStringRef chosen =
            uid != nullptr ? static_cast<PlStringRef>(PlRetain(uid))
                           : PlStringCreateWithCString(nullptr, "AQDefaultOutput", kPlStringEncodingUTF8);
        Disconnect();
        SetDeviceUID(chosen);
        PlRelease(chosen);
        return 0;
    }
    const bool word = id == kPropPauseTimeout || id == kPropRate2Scheduling || id == kPropDecodeBufferFrames ||
                      id == kPropDecodeLowWater || id == kPropMaxFramesToConvert || id == kPropCodecManufacturer;
    if (!word) {
        // The general path: the converter's property, when there is one.
        if (!Decodes())
            return (mCreationFlags & 1) != 0 ? 0 : kAudioQueueErr_InvalidProperty;
        std::lock_guard<std::mutex> lock(mConverterResetMutex);
        return AudioConverterSetProperty(mDecoder, ConverterPropertyID(id), size, data);
    }
    if (size != 4)
        return kAudioQueueErr_InvalidPropertySize;
    UInt32 value = 0;
    std::memcpy(&value, data, 4);
    switch (id) {
    case kPropPauseTimeout:
        mPauseReleaseDelayMs = value;
        return 0;
    case kPropCodecManufacturer:
        mPreferredManufacturer = value;
        return 0;
    default:
        break;
    }
    // The pause timeout and the codec manufacturer were handled above and may change while the
    // queue runs. The properties below need a stopped queue.
    if (mStarted.load())
        return kAudioQueueErr_InvalidRunState;
    switch (id) {
    case kPropRate2Scheduling:
        mRate2SchedulingEnabled = value != 0;
        return 0;
    case kPropDecodeBufferFrames:
        // The reserve and the sizes derived from it; at least one frame.
        if (value == 0)
            return kAudioQueueErr_InvalidPropertyValue;
        {
            // Kept for the catch block, which puts the size and the old allocator back before the
            // exception goes on.
            const UInt32 oldFrames = mDecodeBufferFrames;
            mDecodeBufferFrames = value;
            ScheduledSliceAllocator* current = CurrentAllocator();
            if (Decodes() && current != nullptr && mSlicePlayer != nullptr) {
                // A new allocator with a ring of the new size; the old one
                // goes once its slices have played. A ring that cannot be
                // had leaves the old size.
                current->mCurrent = false;
                try {
                    MakeConverterConnection();
                } catch (...) {
                    current->mCurrent = true;
                    mDecodeBufferFrames = oldFrames;
                    throw;
                }
            }
        }
        // At 44100 Hz a reserve of 30000 frames gives 8820 per call and a low-water mark of 21180.
        // With 9000 frames the third is the smaller limit: 3000 per call and a mark of 6000.
        mMaxFramesToConvert = std::min<UInt32>(UInt32(mClientFormat.mSampleRate * 0.2), value / 3);
        mDecodeLowWaterFrames = value - mMaxFramesToConvert;
        return 0;
    case kPropDecodeLowWater:
        // Sets both sizes to the same value, at most two thirds of the reserve: 44100 for a
        // reserve of 66150. The doubling is done in 64 bits, where it cannot wrap.
        mDecodeLowWaterFrames = mMaxFramesToConvert = std::min<UInt32>(UInt32(UInt64(mDecodeBufferFrames) * 2 / 3), value);
        return 0;
    case kPropMaxFramesToConvert:
        // At most half the reserve, 33075 frames of 66150; the low-water mark is left as it is.
        mMaxFramesToConvert = std::min<UInt32>(mDecodeBufferFrames / 2, value);
        return 0;
    default:
        return kAudioQueueErr_InvalidProperty;
    }
}

// snprintf cuts the text to the given size and ends it with a zero. When there is no name, or it
// cannot be had as a C string, the kind of queue stands in for it.
void AudioQueueObject::GetDescription(char* buffer, size_t size) const
{
    if (size == 0)
        return;
    // The queue's name ('cuid') when it has one, at most 128 bytes of it.
    char name[129] = {};
    const auto named = static_cast<PlStringRef>(mQueueName.Get());
    if (named == nullptr || !PlStringGetCString(named, name, sizeof name, kPlStringEncodingUTF8))
        std::snprintf(name, sizeof name, "%s", mIsInput ? "rec" : "play");
    std::snprintf(buffer, size, "<AudioQueueObject@%p; %s>", static_cast<const void*>(this), name);
}

// ---- decoding ----

namespace {
// The input procedure's answer when the head buffer is used up: the decoder
// keeps what it holds and the call returns with what it produced.
constexpr OSStatus kHeadBufferUsedUp = 3;
// The fewest frames a decoder call is given room for.
constexpr UInt32 kMinimumDecodeFrames = 512;

// Text for ConvertOutput's log line; a status other than 0 takes precedence over the result
// number.
const char* ConverterResultText(OSStatus status, UInt32 result)
{
    if (status == kHeadBufferUsedUp)
        return "not enough input";
    if (status != 0)
        return "error";
    switch (result) {
    case 1:
        return "did work";
    case 2:
        return "no work done";
    case 3:
        return "not enough input data";
    case 4:
        return "not enough output space";
    default:
        return "fatal codec error";
    }
}
} // namespace

// Sends each kind of queue to its own converter code. It does not wait for the lock: if a reset,
// say, holds it, the answer is false as if there were nothing to do, and ResetOutput wakes the
// converter thread once it has finished.
bool AudioQueueObject::RunConverter(UInt32 maxFrames)
{
    if (mIsInput)
        return RunInputConverter();
    if (mAC3)
        return AC3RunConverter();
    std::unique_lock<std::mutex> lock(mConverterResetMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        OV_LOG(kLogLevelDetails, 0, "Couldn't get mConverterResetMutex");
        return false;
    }
    return RunConverterHeld(maxFrames);
}

// One pass over the head of the work queue; mConverterResetMutex must be held. Settings at the
// head come first, then at most one call of ConvertOutput, then a flush, stop or disposal. The
// result says whether something was done, and OfflineRender and PrimeInternal use it to decide on
// another pass.
bool AudioQueueObject::RunConverterHeld(UInt32 maxFrames)
{
    const UInt32 primeMax = mPrimeMaxFrames.load();
    if (primeMax > 0)
        maxFrames = primeMax;
    UInt32 head = mWorkQueue.HeadType();
    // CheckAsyncCommand answers true just after it has handed on a disposal, so the pass ends
    // there. A flush, stop or disposal found at the head is held back until ConvertOutput has had
    // its turn.
    if (head != kQueueCommand_Flush && head != kQueueCommand_Stop && head != kQueueCommand_Dispose &&
        CheckAsyncCommand())
        return true;
    bool worked = false, asyncAllowed = true;
    if (mSlicePlayer != nullptr) {
        DeliverPlayedBuffers();
        AQCommand* command = mWorkQueue.Head();
        // A flush is made as a buffer command too. ConvertOutput runs the decoder on it, pass
        // after pass, until no more frames come out and it answers that there was no work; then
        // the flush is performed below.
        AQBufferCommand* b = command != nullptr ? command->AsBufferCommand() : nullptr;
        if (b != nullptr) {
            const ConvertResult result = ConvertOutput(b, maxFrames);
            worked = result == kConvertDidWork || result == kConvertUsedUp;
            // When the ring had no room the decoder may still hold frames, so the commands behind
            // them have to wait.
            asyncAllowed = result == kConvertNoWork;
        }
    }
    if (worked || !asyncAllowed)
        return worked;
    head = mWorkQueue.HeadType();
    if (head != kQueueCommand_Flush && head != kQueueCommand_Stop && head != kQueueCommand_Dispose)
        return false;
    if (CheckAsyncCommand())
        return true;
    return head == kQueueCommand_Flush;
}

// Queue time for the first slice after a reset when the client gave none. Without a placed anchor
// it is 0, in a pause the paused time. On a running device queue it lies two cycles past the last
// one, so that it is not due before it is scheduled: last cycle 100000, anchor 52000 and 512
// frames per cycle give 49024.
SInt64 AudioQueueObject::FirstSliceStart()
{
    if (!mStarted.load())
        return 0;
    if (mPaused.load())
        return mPauseSampleTime.load();
    const SInt64 anchor = mAnchorIOSampleTime.load();
    if (anchor == kInvalidSampleTime)
        return 0;
    if (mOfflineRender) {
        // Offline the next render plays it.
        const SInt64 next = mNextIOSampleTime.load();
        return next != kInvalidSampleTime ? next - anchor : 0;
    }
    const SInt64 last = mLastIOSampleTime.load();
    if (last == kInvalidSampleTime)
        return 0;
    const SInt64 t = last - anchor + 2 * SInt64(IOCycleFrames());
    OV_LOG(kLogLevelDetails, 0, "aq@%p: First buffer, will start in 2 I/O cycles (t = 0x%x)", static_cast<void*>(this),
           unsigned(t));
    return t;
}

// Makes at most one slice from the head command: silence, the client's PCM by pointer, or one
// decoder call into the ring. It reserves ring space, fills the slice, trims it, places it in
// time, and then schedules it. kConvertUsedUp means the command has left the work queue,
// kConvertDidWork that it stays at the head with more to give.
AudioQueueObject::ConvertResult AudioQueueObject::ConvertOutput(AQBufferCommand* command, UInt32 maxFrames)
{
    ScheduledSliceAllocator* allocator = CurrentAllocator();
    if (allocator == nullptr)
        return kConvertNoWork;
    const bool silence = command->mType == kQueueCommand_Silence;
    const bool passThrough = !Decodes();
    UInt32 rangeStart = 0, rangeLength = 0;
    DecodeRing* ring = allocator->Ring();
    if (!silence) {
        if (passThrough) {
            if (command->mType == kQueueCommand_Flush)
                return kConvertNoWork;
        } else {
            if (ring == nullptr) {
                // A decoding queue without a ring cannot go on. A waiting prime is released, and
                // -1 is kept as the error unless an earlier one is still stored.
                mPrimeComplete.store(true);
                OSStatus expected = 0;
                mConverterError.compare_exchange_strong(expected, -1);
                return kConvertNoWork;
            }
            const UInt32 most = MaxSliceFramesToConvert();
            const UInt32 maximum = maxFrames == 0 ? most : std::min(maxFrames, most);
            OV_LOG(kLogLevelMinutiae, 0, "aq@%p: maxFramesToConvert=%d", static_cast<void*>(this), int(maximum));
            if (!ring->FreeRange(kMinimumDecodeFrames, rangeStart, rangeLength)) {
                OV_LOG(kLogLevelMinutiae, 0, "aq@%p: No ring buffer range available in sizes %d-%d",
                       static_cast<void*>(this), int(kMinimumDecodeFrames), int(maximum));
                // A prime that asks for more than the ring holds would otherwise wait until its
                // deadline.
                mPrimeComplete.store(true);
                return kConvertNoSpace;
            }
            // A limit under 512 frames is raised to 512: a free range of 5000 with a limit of 100
            // gives 512, with a limit of 2000 it gives 2000.
            if (maximum > 0)
                rangeLength = std::min(rangeLength, std::max(maximum, kMinimumDecodeFrames));
        }
    }

    // The slice taken here ends up either with the player or, when there is nothing to play, back
    // with the allocator.
    ScheduledSlice* slice = allocator->TakeSlice();
    slice->mPlayedCallback = SlicePlayedProc;
    slice->mCallbackContext = this;
    AudioBufferList* list = slice->mBufferList;
    UInt32 frames = 0;
    bool usedUp = false;
    OSStatus status = 0;
    QueueTimeStamp time{};
    SInt32 ringStart = -1;
    const char* verb = "Decoded";
    if (silence) {
        verb = "Silence";
        // Null data is how a slice says silence; the player needs no memory for it.
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
            list->mBuffers[b].mData = nullptr;
            list->mBuffers[b].mDataByteSize = 0;
        }
        frames = command->mFrameCount;
        usedUp = true;
        time = command->mStartTime;
    } else if (passThrough) {
        verb = "Passed";
        list->mNumberBuffers = 1;
        list->mBuffers[0] = AudioBuffer{command->mBuffer->mChannels, command->mBuffer->mAudioDataByteSize,
                                        command->mBuffer->mAudioData};
        frames = command->mFrameCount;
        usedUp = true;
        time = command->mStartTime;
        mFirstPostFlushBufferTimestamp = time;
        mFirstPostFlushTimeValid = true;
    } else {
        // Skips frames at the start of the free range so that the render thread can pass the audio
        // on by pointer instead of copying it. It is left out when it would use up the whole
        // range.
        const UInt32 alignment = mSlicePlayer->AlignmentFramesNeeded();
        if (alignment != 0 && alignment < rangeLength) {
            OV_LOG(kLogLevelDetails, 0, "aq@%p: *** inserting %d-frame alignment adjustment", static_cast<void*>(this),
                   int(alignment));
            rangeStart += alignment;
            rangeLength -= alignment;
            slice->mAlignmentFrames = alignment;
        }
        const UInt32 bpf = ring->BytesPerFrame();
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
            list->mBuffers[b].mData = ring->BufferAt(b, rangeStart);
            list->mBuffers[b].mDataByteSize = rangeLength * bpf;
        }
        // The output is PCM with one frame per packet, so the count goes in as the room in frames
        // and comes back as the frames decoded.
        UInt32 packets = rangeLength;
        status = AudioConverterFillComplexBuffer(mDecoder, DecoderInputProc, this, &packets, list, nullptr);
        frames = std::min(packets, rangeLength);
        // Not a failure: the input procedure had no more of this buffer to give. Frames decoded
        // before that are kept and scheduled below.
        if (status == kHeadBufferUsedUp) {
            usedUp = true;
        } else if (status != 0) {
            // The first failure is kept for 'qcve'. The buffer is done with:
            // a decoder that fails on it would otherwise hold the queue at
            // this command for good.
            OSStatus expected = 0;
            if (mConverterError.compare_exchange_strong(expected, status))
                PropertyChanged(TVX_FOURCC('q', 'c', 'v', 'e'));
            // A flush command is not popped here on an error. With no frames out, the answer is
            // that there was no work, and RunConverterHeld then performs the flush.
            usedUp = command->mType == kQueueCommand_Buffer;
        }
        // The client's start time goes to the first slice after a reset or flush; later slices
        // follow on without one. It is the time of the buffer the decoder was fed first, which
        // need not be the command now at the head.
        if (mFramesScheduledSinceFlush.load() == 0 && mFirstPostFlushTimeValid)
            time = mFirstPostFlushBufferTimestamp;
        ringStart = SInt32(rangeStart);
    }

    bool scheduled = false;
    // A silence of 0 frames is scheduled as well, since it can carry a start time or the end of
    // the stream. Frames are tested again after the trimming, which may have taken them all.
    if (frames != 0 || silence) {
        const UInt32 bytesPerFrame = passThrough ? mClientFormat.mBytesPerFrame : mPCMFormat.mBytesPerFrame;
        if (frames != 0)
            PerformTrimming(list, frames, ringStart, bytesPerFrame);
        if (frames != 0 || silence) {
            // The first slice after a reset gets an explicit place, and the enqueue anchor is set
            // to match. Later slices without a time are left untimed, to play where the one before
            // them ends.
            if ((time.mFlags & 3) == 0) {
                if (mFramesScheduled.load() == 0) {
                    time = QueueTimeStamp{FirstSliceStart(), 0, 0.0, 1, 0};
                    AnchorAtFirstSlice(time.mSampleTime);
                } else {
                    time = QueueTimeStamp{kInvalidSampleTime, 0, 0.0, 0, 0};
                }
            }
            slice->mStartSampleTime = time.mSampleTime;
            slice->mStartHostTime = time.mHostTime;
            slice->mRateScalar = time.mRateScalar;
            slice->mTimeFlags = time.mFlags & 3;
            mFramesScheduled.fetch_add(frames);
            mFramesScheduledSinceFlush.fetch_add(frames);
            slice->mFrames = frames;
            if (ringStart >= 0 && !silence) {
                slice->mRingStart = ringStart;
                slice->mRingLength = frames;
                // Recorded before the slice is scheduled. The other way round, the render thread
                // could play the slice and free the range before the ring knew it was in use.
                ring->Wrote(UInt32(ringStart), frames);
            } else if (passThrough && !silence) {
                // Ties the command, and with it the client's buffer, to the slice that points into
                // its memory; SlicePlayed hands it on once the slice is finished.
                slice->mCommand = command;
            }
            command->mFramesConsumed.fetch_add(frames);
            scheduled = true;
            OV_LOG(kLogLevelDetails, 0, "aq@%p / bcmd@%p: %s 0x%x of 0x%x frames (status=%d) to offset 0x%x, t=0x%x [%s]",
                   static_cast<void*>(this), static_cast<void*>(command), verb, frames, command->mFrameCount,
                   int(status), unsigned(ringStart), unsigned(time.mSampleTime),
                   ConverterResultText(status, usedUp ? 3 : 1));
        }
    }
    if (!scheduled) {
        OV_LOG(kLogLevelDetails, 0, "aq@%p / bcmd@%p: %s %s", static_cast<void*>(this), static_cast<void*>(command), verb,
               frames == 0 ? "zero frames" : "fully trimmed");
        allocator->GiveBack(slice);
        slice = nullptr;
    }
    if (!usedUp) {
        if (slice != nullptr)
            mSlicePlayer->ScheduleSlice(slice);
        return slice != nullptr ? kConvertDidWork : kConvertNoWork;
    }
    // Marked before the silence is scheduled, so the player knows of the end by the time it
    // reaches this slice.
    if (silence && command->mEndOfStream) {
        OV_LOG(kLogLevelDetails, 0, "ConvertOutput/SlicePlayer: MarkEndOfStream");
        mSlicePlayer->MarkEndOfStream();
    }
    AQBuffer* done = nullptr;
    // A command that travels with its slice is taken out of the work queue but kept alive; others
    // are destroyed, and their buffer comes back in done. This must come before ScheduleSlice:
    // afterwards the slice may play at once, and the command would be pushed on the played list
    // while still linked in the work queue.
    if (slice != nullptr && slice->mCommand == command)
        mWorkQueue.Pop(false);
    else
        mWorkQueue.Pop(true, &done);
    if (slice != nullptr)
        mSlicePlayer->ScheduleSlice(slice);
    // A decoded buffer goes back as soon as the decoder has consumed it; a
    // passed one once it has played.
    if (done != nullptr)
        DoBufferCallback(done);
    return kConvertUsedUp;
}

// Performs commands without audio from the head on, until it meets audio, an empty queue, or a
// stop or disposal whose time has not come. It answers true just when a disposal has been handed
// on.
bool AudioQueueObject::CheckAsyncCommand()
{
    for (;;) {
        AQCommand* head = mWorkQueue.Head();
        if (head == nullptr)
            return false;
        const UInt32 type = head->mType;
        if (type == kQueueCommand_Buffer || type == kQueueCommand_Silence)
            return false;
        if ((type == kQueueCommand_Stop || type == kQueueCommand_Dispose) && mSlicePlayer != nullptr) {
            // Waits for the stream to have played out.
            if (mOfflineRender) {
                // Offline there is no clock to wait for: the end that SlicePlayed stored is
                // compared with the schedule time rendered so far, and an unset value on either
                // side means not yet.
                const SInt64 end = mOfflineEndOfStreamSampleTime.load();
                const SInt64 now = mSlicePlayer->RenderEnd();
                if (end == kInvalidSampleTime || now == kInvalidSampleTime || now < end)
                    return false;
            } else {
                // An empty player is not enough on a device; the host time at which the stream
                // ends must also be known and have passed.
                const UInt64 eos = mEndOfStreamHostTime.load();
                const UInt64 now = HostTimeBase::GetTheCurrentTime();
                OV_LOG(kLogLevelDetails, 0, "Considering async stop: eos %lld, now %lld, delta %lld",
                       static_cast<long long>(eos), static_cast<long long>(now),
                       static_cast<long long>(SInt64(eos - now)));
                // A disposal ends the stream as a stop does (its silence
                // marks the end), and both wait for that end to have played.
                if (!mSlicePlayer->IsEmpty() || eos == 0 || now < eos)
                    return false;
            }
        }
        OV_LOG(kLogLevelDetails, 0, "aq@%p: About to perform async command: %s", static_cast<void*>(this),
               AQCommand::TypeName(type));
        switch (type) {
        case kQueueCommand_Params: {
            auto* p = static_cast<AQParameterCommand*>(head);
            QueueTimeStamp when = p->mStartTime;
            if ((when.mFlags & 3) == 0) {
                // Where the player has got to (queue time; the node maps its
                // own time to the queue's when it applies the schedule).
                const SInt64 now = mSlicePlayer != nullptr ? mSlicePlayer->RenderEnd() : kInvalidSampleTime;
                when = QueueTimeStamp{now != kInvalidSampleTime ? now : 0, 0, 0.0, 1, 0};
            }
            if (mNode != nullptr && !p->mEvents.empty())
                mNode->SetParameters(this, &when, UInt32(p->mEvents.size()), p->mEvents.data());
            // Popped after the node has been given the events, since the pop destroys the command
            // that holds them.
            mWorkQueue.Pop(true);
            continue;
        }
        case kQueueCommand_Flush:
            mWorkQueue.Pop(true);
            PerformFlush();
            continue;
        case kQueueCommand_Stop:
            mWorkQueue.Pop(true);
            if (mOfflineRender)
                mOfflineStopPending = true; // the render performs it once it returns
            else
                AQServer::InternalStopAsync(mServerQueueID);
            return false;
        case kQueueCommand_Dispose:
            mWorkQueue.Pop(true);
            // The command is popped first, and after this call both the loop here and
            // RunConverterHeld return without touching the queue again.
            AQServer::InternalDisposeAsync(this);
            return true;
        case kQueueCommand_SetCookie:
        case kQueueCommand_SetLoudness:
            PerformPayloadCommand(head);
            mWorkQueue.Pop(true);
            continue;
        default:
            mWorkQueue.Pop(true);
            continue;
        }
    }
}

// Clears the decoder and begins a new stretch of the stream: with the count at 0 and no timestamp
// kept, the start time of the next buffer is used for a slice again. Listeners are told through
// the property change.
void AudioQueueObject::PerformFlush()
{
    OV_LOG(kLogLevelDetails, 0, "aq@%p", static_cast<void*>(this));
    if (mDecoder != 0)
        AudioConverterReset(mDecoder);
    mFramesScheduledSinceFlush.store(0);
    mFirstPostFlushBufferTimestamp = QueueTimeStamp{};
    mFirstPostFlushTimeValid = false;
    PropertyChanged(TVX_FOURCC('f', 'l', 's', 'h'));
}

// Feeds the decoder from the head command during ConvertOutput's call. Packets with status 0 go on
// the normal way. No packets with status 0 mean the end of the input, so the decoder gives out its
// remainder. kHeadBufferUsedUp ends the call while the decoder keeps its state for the next
// buffer.
OSStatus AudioQueueObject::DecoderInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                            AudioStreamPacketDescription** outDescriptions, void* context)
{
    auto* self = static_cast<AudioQueueObject*>(context);
    const UInt32 wanted = *ioPackets;
    *ioPackets = 0;
    if (outDescriptions != nullptr)
        *outDescriptions = nullptr;
    AQCommand* command = self->mWorkQueue.Head();
    // An empty work queue is not the end of the stream, as more buffers may follow, so the decoder
    // is not told to finish.
    if (command == nullptr)
        return kHeadBufferUsedUp;
    if (command->mType == kQueueCommand_Flush || command->mType == kQueueCommand_Stop ||
        command->mType == kQueueCommand_Dispose)
        return 0; // end of input: the decoder gives out what it still holds
    AQBufferCommand* head = command->AsBufferCommand();
    if (head == nullptr || command->mType != kQueueCommand_Buffer || head->mBuffer == nullptr || head->mSupplied)
        return kHeadBufferUsedUp;
    // The first buffer after a reset or flush. Its start time is kept aside, because the first
    // slice may come out of a later call, when another command is at the head.
    if (!self->mFirstPostFlushTimeValid) {
        self->mFirstPostFlushBufferTimestamp = head->mStartTime;
        self->mFirstPostFlushTimeValid = true;
    }
    const AQBuffer& buffer = *head->mBuffer;
    if (head->mPacketsSupplied >= head->mPacketCount) {
        head->mSupplied = true;
        return kHeadBufferUsedUp;
    }
    // At least one packet even when none is asked for, and no more than are left: 10 wanted with
    // 46 of 50 already supplied give 4.
    const UInt32 n = std::min(std::max<UInt32>(wanted, 1), head->mPacketCount - head->mPacketsSupplied);
    ioData->mNumberBuffers = 1;
    ioData->mBuffers[0].mNumberChannels = self->mClientFormat.mChannelsPerFrame;
    if (head->mDescriptions != nullptr && head->mDescriptionCount != 0) {
        // The packets handed over and only their bytes: the descriptions
        // rebased to the first one's start (all lie within the buffer's
        // valid bytes, as the enqueue checked).
        const AudioStreamPacketDescription* given = head->mDescriptions + head->mPacketsSupplied;
        // The inner minimum keeps the subtraction from wrapping if more packets have been supplied
        // than there are descriptions.
        const UInt32 count = std::min(n, head->mDescriptionCount - std::min(head->mDescriptionCount, head->mPacketsSupplied));
        if (count == 0) {
            head->mSupplied = true;
            return kHeadBufferUsedUp;
        }
        // Offsets need not ascend, so the loop looks for the lowest start and the highest end.
        // Packets at 300 with 100 bytes and at 100 with 50 bytes give 100 and 400: 300 bytes are
        // handed over from offset 100, and the rebased offsets are 200 and 0.
        SInt64 first = given[0].mStartOffset, end = first;
        for (UInt32 i = 0; i < count; ++i) {
            first = std::min(first, given[i].mStartOffset);
            end = std::max(end, given[i].mStartOffset + SInt64(given[i].mDataByteSize));
        }
        // A copy, because the rebasing must not alter the command's own descriptions. It is a
        // member because the decoder reads it after this function has returned; the next call
        // overwrites it.
        self->mHandedDescriptions.assign(given, given + count);
        for (AudioStreamPacketDescription& d : self->mHandedDescriptions)
            d.mStartOffset -= first;
        ioData->mBuffers[0].mData = static_cast<UInt8*>(buffer.mAudioData) + first;
        ioData->mBuffers[0].mDataByteSize = UInt32(end - first);
        if (outDescriptions != nullptr)
            *outDescriptions = self->mHandedDescriptions.data();
        head->mPacketsSupplied += count;
        *ioPackets = count;
    } else {
        const UInt64 bpp = self->mClientFormat.mBytesPerPacket;
        ioData->mBuffers[0].mData = static_cast<UInt8*>(buffer.mAudioData) + head->mPacketsSupplied * bpp;
        ioData->mBuffers[0].mDataByteSize = UInt32(n * bpp);
        head->mPacketsSupplied += n;
        *ioPackets = n;
    }
    // Marked with the last packet. The decoder's next request for input then gets the used-up
    // answer, which is what makes ConvertOutput pop the command.
    if (head->mPacketsSupplied >= head->mPacketCount)
        head->mSupplied = true;
    OV_LOG(kLogLevelMinutiae, 0, "  aq@%p: supplied %d packets, 0x%x bytes @ %p", static_cast<void*>(self),
           int(*ioPackets), ioData->mBuffers[0].mDataByteSize, ioData->mBuffers[0].mData);
    return 0;
}

// Applies the front of the trim queue to one slice and may change the list, the frame count and
// the ring start. w counts the frames already passed as kept; an entry reaching past the slice is
// reduced and left for the next one. With drop 100, keep 850, drop 50 and slices of 512 and 488
// frames, the first keeps 412 and leaves keep 438, and the second keeps 438 and loses its last 50.
void AudioQueueObject::PerformTrimming(AudioBufferList* list, UInt32& frames, SInt32& ringStart,
                                       UInt32 bytesPerFrame)
{
    if (bytesPerFrame == 0)
        return;
    std::lock_guard<std::mutex> lock(mTrimQueueMutex);
    const bool hasData = list->mNumberBuffers != 0 && list->mBuffers[0].mData != nullptr;
    auto shrink = [&](UInt32 removed) {
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            list->mBuffers[b].mDataByteSize -= std::min(list->mBuffers[b].mDataByteSize, removed * bytesPerFrame);
    };
    // Drops frames at the front by moving the pointers, without copying. The ring start moves
    // along, so the range recorded afterwards begins at the first kept frame; it stays at -1 for
    // memory outside the ring.
    auto advance = [&](UInt32 by) {
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            list->mBuffers[b].mData = static_cast<UInt8*>(list->mBuffers[b].mData) + UInt64(by) * bytesPerFrame;
        if (ringStart >= 0)
            ringStart += SInt32(by);
    };
    UInt32 w = 0;
    while (!mTrimQueue.empty() && w < frames) {
        UInt32& entry = mTrimQueue.front();
        const UInt32 n = entry & 0x7FFFFFFFu;
        if ((entry & 0x80000000u) == 0) {
            if (n >= frames - w) {
                entry -= frames - w;
                if ((entry & 0x7FFFFFFFu) == 0)
                    mTrimQueue.pop_front();
                return;
            }
            w += n;
            mTrimQueue.pop_front();
            continue;
        }
        // A silence slice has no memory to cut from. The whole trim queue goes here, not just this
        // entry.
        if (!hasData) {
            OV_LOG(kLogLevelWarning, 0, "AudioQueue: cannot trim silence");
            mTrimQueue.clear();
            return;
        }
        if (w == 0) {
            // The drop covers the slice to its end. With frames at 0, ConvertOutput gives the
            // slice back, and the rest of the drop waits for the next one.
            if (n >= frames) {
                entry -= frames;
                if ((entry & 0x7FFFFFFFu) == 0)
                    mTrimQueue.pop_front();
                frames = 0;
                return;
            }
            advance(n);
            shrink(n);
            frames -= n;
            mTrimQueue.pop_front();
            continue;
        }
        if (n >= frames - w) {
            const UInt32 removed = frames - w;
            shrink(removed);
            frames = w;
            entry -= removed;
            if ((entry & 0x7FFFFFFFu) == 0)
                mTrimQueue.pop_front();
            return;
        }
        // A gap of n frames after the first w: the shorter side moves.
        const UInt32 g = frames - w - n;
        // A gap in the middle appears when one slice spans the end of a trimmed buffer and the
        // start of the next. With 100 frames before a gap of 50 and 300 after it, the 100 move up
        // by 50 and the slice starts 50 later; with the longer part in front, the tail moves down
        // instead. Source and target may overlap, hence memmove.
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
            auto* data = static_cast<UInt8*>(list->mBuffers[b].mData);
            if (w < g)
                std::memmove(data + UInt64(n) * bytesPerFrame, data, UInt64(w) * bytesPerFrame);
            else
                std::memmove(data + UInt64(w) * bytesPerFrame, data + UInt64(w + n) * bytesPerFrame,
                             UInt64(g) * bytesPerFrame);
        }
        if (w < g)
            advance(n);
        shrink(n);
        frames -= n;
        mTrimQueue.pop_front();
    }
}

void AudioQueueObject::SlicePlayedProc(void* context, ScheduledSlice* slice)
{
    static_cast<AudioQueueObject*>(context)->SlicePlayed(slice);
}

// Called for a completed slice, whether played or cleared, and possibly on the render thread. So
// it makes no client callback itself: it frees the ring range and puts the command on the played
// list, and DeliverPlayedBuffers does the rest elsewhere.
void AudioQueueObject::SlicePlayed(ScheduledSlice* slice)
{
    if ((slice->mCompletionFlags & kScheduledSliceFlag_EndOfStream) != 0 && (slice->mTimeFlags & 1) != 0) {
        const SInt64 end = slice->mStartSampleTime + SInt64(slice->mFrames);
        // CheckAsyncCommand compares this with the render position to decide when an offline stop
        // is due.
        mOfflineEndOfStreamSampleTime.store(end);
        OV_LOG(kLogLevelMinutiae, 0, "aq@%p: ***** end of stream at t=%lld *****", static_cast<void*>(this),
               static_cast<long long>(end));
    }
    ScheduledSliceAllocator* allocator = slice->mAllocator;
    if (slice->mRingStart >= 0 && allocator->Ring() != nullptr)
        allocator->Ring()->Played(UInt32(slice->mRingStart), slice->mRingLength);
    if (slice->mCommand != nullptr) {
        mPlayedCommands.Push(slice->mCommand);
        if (!mOfflineRender)
            AQConverterManager::Wake();
    }
    // Last, because the allocator may hand the record out again at once and its fields can then no
    // longer be read.
    allocator->GiveBack(slice);
}

// Reports played buffers in the order they finished. The buffer is released from its command
// before the callback, so the client can enqueue or free it as soon as it hears of it.
void AudioQueueObject::DeliverPlayedBuffers()
{
    AQBufferCommand* command = mPlayedCommands.TakeAllInOrder();
    while (command != nullptr) {
        auto* next = static_cast<AQBufferCommand*>(command->mNext);
        AQBuffer* buffer = command->ReleaseBuffer();
        delete command;
        DoBufferCallback(buffer);
        command = next;
    }
}

// Offline the id is gathered for the caller of the render; otherwise it goes to the client's
// callbacks. Nothing is reported once disposal has begun.
void AudioQueueObject::DoBufferCallback(AQBuffer* buffer)
{
    if (mDisposalPending.load() || buffer == nullptr)
        return;
    if (mOfflineRender) {
        std::lock_guard<std::mutex> lock(mCompletedMutex);
        mCompleted.push_back(buffer->mBufferID);
        return;
    }
    mCallbacks.AppendOutputBufferDone(buffer->mBufferID);
}

// ---- silence, prime, flush ----

OSStatus AudioQueueObject::EnqueueSilence(UInt32 flags, SInt64 value)
{
    if (mIsInput)
        return OSStatus(-66677);
    if (mAC3) {
        // A count of frames plays that much silence; a start time places
        // nothing (the bursts play in order).
        AC3EnqueueSilence((flags & kAudioQueueSilenceFlag_FrameCount) != 0 && value > 0 ? UInt64(value) : 0);
        if (mStarted.load() && !mOfflineRender)
            AQConverterManager::Wake();
        return 0;
    }
    // The flush in front makes the decoder give out what it holds first.
    mWorkQueue.Push(new (mCommandAllocator) AQBufferCommand(kQueueCommand_Flush, nullptr, mClientFormat, 0, nullptr,
                                                            QueueTimeStamp{}));
    // The value counts client frames; the silence plays in slice frames.
    const bool count = (flags & kAudioQueueSilenceFlag_FrameCount) != 0;
    // The value has two meanings: with the frame-count flag it is a length, without it the start
    // time of a silence of 0 frames.
    const QueueTimeStamp time = count ? QueueTimeStamp{} : QueueTimeStamp{ClientToSliceFrames(value), 0, 0.0, 1, 0};
    auto* silence = new (mCommandAllocator) AQBufferCommand(kQueueCommand_Silence, nullptr, mClientFormat, 0, nullptr, time);
    // A count of 0 or less gives an empty silence, which can still mark the end of the stream;
    // larger ones are held to what 32 bits can carry.
    silence->mFrameCount = count && value > 0 ? UInt32(std::min<SInt64>(ClientToSliceFrames(value), 0xFFFFFFFF)) : 0;
    silence->mEndOfStream = (flags & kAudioQueueSilenceFlag_EndOfStream) != 0;
    OV_LOG(kLogLevelDetails, 0, "aq@%p: cmd %p, flags=%d, t=%lld", static_cast<void*>(this), static_cast<void*>(silence),
           int(flags), static_cast<long long>(value));
    mWorkQueue.Push(silence);
    if (!mOfflineRender)
        AQConverterManager::Wake();
    return 0;
}

// Returns at once; the flush is performed when the converter side reaches it behind the buffers
// queued before it. On a recording queue it does nothing.
OSStatus AudioQueueObject::ScheduleFlush()
{
    OV_LOG(kLogLevelDetails, 0, "aq@%p", static_cast<void*>(this));
    if (mIsInput)
        return 0;
    mWorkQueue.Push(new (mCommandAllocator) AQBufferCommand(kQueueCommand_Flush, nullptr, mClientFormat, 0, nullptr,
                                                            QueueTimeStamp{}));
    if (mPrimed.load() && !mOfflineRender)
        AQConverterManager::Wake();
    return 0;
}

OSStatus AudioQueueObject::Prime(UInt32 frames, UInt32& outPrepared)
{
    return PrimeInternal(frames, outPrepared);
}

// Converts ahead until the target is scheduled, the ring is full, no more audio waits, or
// something fails. For a device queue the converter thread does the work while this thread wakes
// it and looks again after 5 ms; offline this thread converts itself. A failure stops the queue,
// so buffers already queued are returned to the client.
OSStatus AudioQueueObject::PrimeInternal(UInt32 frames, UInt32& outPrepared)
{
    outPrepared = 0;
    if (mIsInput)
        return -66677;
    if (mAC3) {
        OV_LOG(kLogLevelDetails, 0, "aq@%p: Entering (0x%x frames requested)", static_cast<void*>(this), frames);
        return AC3Prime(frames != 0 ? frames : UInt32(mClientFormat.mSampleRate / 4), outPrepared);
    }
    OSStatus status = Connect();
    if (status != 0)
        return status;
    if (mNode == nullptr)
        return kAudioQueueErr_InvalidDevice;
    // The caller counts client frames (0: a quarter second), the slices
    // may run at the decoder's wider rate.
    const Float64 rate = mClientFormat.mSampleRate;
    // Offline this target stays in force, and the loop ends when a pass finds nothing more to do
    // or another of its conditions is met.
    UInt32 target = 0x7FFFFFFF;
    UInt32 sliceTarget = target;
    if (!mOfflineRender) {
        target = frames != 0 ? frames : UInt32(rate * 0.25);
        // With a client rate of 22050 Hz and slices at 44100 Hz, the default quarter second is
        // 5512 client frames and 11024 slice frames. The loop below counts slice frames.
        sliceTarget = UInt32(std::max<SInt64>(0, std::min<SInt64>(ClientToSliceFrames(target), 0x7FFFFFFF)));
        mPrimeMaxFrames.store(sliceTarget);
        AQConverterManager::AddClient(this);
    }
    OV_LOG(kLogLevelDetails, 0, "aq@%p: Entering (0x%x frames requested)", static_cast<void*>(this), target);
    // Set before the loop, so buffers enqueued meanwhile wake the converter thread. If the prime
    // fails, the stop below resets it.
    mPrimed.store(true);
    // A converter thread that does not deliver the frames within half a
    // second more than they last has stalled.
    const auto deadline = PrimeDeadline(target);
    UInt32 head = kQueueCommand_Buffer;
    for (;;) {
        bool worked = false;
        if (mOfflineRender)
            worked = RunConverter(sliceTarget);
        else
            AQConverterManager::Wake();
        head = mWorkQueue.HeadType();
        if (mFramesScheduled.load() >= sliceTarget || mPrimeComplete.load() ||
            (head != kQueueCommand_Buffer && head != kQueueCommand_Silence))
            break;
        if (mConverterError.load() != 0) {
            status = mConverterError.load();
            break;
        }
        if (mOfflineRender) {
            if (!worked)
                break;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (std::chrono::steady_clock::now() > deadline) {
            status = kAudioQueueErr_PrimeTimedOut;
            break;
        }
    }
    // Left set, it would go on limiting the conversions after the prime.
    mPrimeMaxFrames.store(0);
    if (status != 0) {
        // A failed prime stops the queue.
        OV_LOG(kLogLevelError, 0, "failed (%d); will stop (%u/%u frames)", int(status),
               unsigned(mFramesScheduled.load()), unsigned(target));
        Stop(true);
        return status;
    }
    DeliverPlayedBuffers();
    outPrepared = UInt32(std::min<SInt64>(SliceToClientFrames(mFramesScheduled.load()), 0xFFFFFFFF));
    if (mFramesScheduled.load() >= sliceTarget)
        OV_LOG(kLogLevelDetails, 0, "Exiting because 0x%x frames were primed (0x%x were requested)", outPrepared,
               target);
    else
        OV_LOG(kLogLevelDetails, 0, "Prime: Exiting because the work queue has reached a %s command (0x%x req, 0x%x primed)",
               AQCommand::TypeName(head), target, outPrepared);
    return 0;
}

// ---- identity, listeners, parameters ----

void AudioQueueObject::SetServerIDs(UInt32 serverQueueID, UInt32 clientPort)
{
    mServerQueueID = serverQueueID;
    mCallbacks.SetIDs(serverQueueID, clientPort);
}

// An id already listened to is not added twice, so one removal is enough however often it was
// added.
void AudioQueueObject::AddPropertyListener(UInt32 id)
{
    std::lock_guard<std::mutex> lock(mListenerMutex);
    if (std::find(mListenedProperties.begin(), mListenedProperties.end(), id) == mListenedProperties.end())
        mListenedProperties.push_back(id);
}

void AudioQueueObject::RemovePropertyListener(UInt32 id)
{
    std::lock_guard<std::mutex> lock(mListenerMutex);
    mListenedProperties.erase(std::remove(mListenedProperties.begin(), mListenedProperties.end(), id),
                              mListenedProperties.end());
}

// Says nothing when no listener is registered for the id or disposal has begun. The listener lock
// is released before the callbacks are touched.
void AudioQueueObject::PropertyChanged(UInt32 id)
{
    OV_LOG(kLogLevelDetails, 0, "aq@%p: %u (mDisposalPending=%d)", static_cast<void*>(this), id,
           int(mDisposalPending.load()));
    {
        std::lock_guard<std::mutex> lock(mListenerMutex);
        if (std::find(mListenedProperties.begin(), mListenedProperties.end(), id) == mListenedProperties.end())
            return;
    }
    if (!mDisposalPending.load())
        mCallbacks.AppendPropertyChanged(id);
}

// Goes through the whole list before an event takes effect, so a bad id among several leaves none
// of them queued or scheduled.
OSStatus AudioQueueObject::CheckParameterEvents(UInt32 count, const UInt32* ids) const
{
    for (UInt32 i = 0; i < count; ++i) {
        if (ids[i] < 1 || ids[i] > kParameterCount)
            return kAudioQueueErr_InvalidParameter;
        if (ids[i] == kParamLoudnessAdj)
            return kStatusNotForYou;
        if (ids[i] == kParamRate2 && !mRate2SchedulingEnabled)
            return OSStatus(TVX_FOURCC('!', 'r', 'a', '2'));
    }
    return 0;
}

// Without a time the pairs go through SetParameter one by one, and a refusal leaves the earlier
// ones in force. With a time, the ids are checked first, then the events go to the node together,
// at a time converted to slice frames.
OSStatus AudioQueueObject::ScheduleParameters(const QueueTimeStamp& start, UInt32 count, const UInt32* ids,
                                              const Float32* values)
{
    const bool timed = (start.mFlags & 7) != 0;
    if (!timed) {
        // Without a time each pair is set at once, in order.
        for (UInt32 i = 0; i < count; ++i) {
            const OSStatus status = SetParameter(ids[i], values[i]);
            if (status != 0)
                return status;
        }
        return 0;
    }
    OSStatus status = Connect();
    if (status != 0)
        return status;
    status = CheckParameterEvents(count, ids);
    if (status != 0)
        return status;
    std::vector<ParameterEvent> events;
    events.reserve(count);
    for (UInt32 i = 0; i < count; ++i) {
        // The scheduled value replaces the stored one later.
        mParameterSet[ids[i] - 1] = false;
        events.push_back(ParameterEvent{ids[i], values[i]});
    }
    // The node and the rate-change history count slice frames.
    const QueueTimeStamp at = ClientToSliceTime(start);
    ExamineScheduledParams(at, events);
    return mNode->SetParameters(this, &at, count, events.data());
}

// The manager's mutex is held for as long as the I/O unit's pointer is in use. out is written on
// success alone, its sample time cut to whole frames.
OSStatus AudioQueueObject::DeviceTime(DeviceTimeQuery query, const QueueTimeStamp& in, UInt32 flags,
                                      QueueTimeStamp& out)
{
    OSStatus status = Connect();
    if (status != 0)
        return status;
    AudioTimeStamp request = AQMEToAudioTimeStamp(in);
    AudioTimeStamp answer{};
    {
        OvMutexLocker lock(AQIONodeManager::GetMutex());
        AQMEIO_Base* io = mNode->GetIOUnit(this);
        if (io == nullptr)
            return kAudioQueueErr_InvalidDevice;
        switch (query) {
        case DeviceTimeQuery::kCurrent:
            status = io->GetCurrentTime(answer);
            break;
        case DeviceTimeQuery::kNearestStart:
            // The nearest start is worked out in place, so the request is also the answer.
            status = io->GetNearestStartTime(request, flags);
            answer = request;
            break;
        case DeviceTimeQuery::kTranslate:
            status = io->TranslateTime(request, answer);
            break;
        }
    }
    if (status != 0)
        return status;
    out = QueueTimeStamp{SInt64(answer.mSampleTime), answer.mHostTime, answer.mRateScalar, answer.mFlags & 7, 0};
    return 0;
}

// Reading a timeline's discontinuity mark clears it, even when the time itself cannot be given, so
// a jump is reported once to each timeline. Timeline 0 asks for the time alone; the others count
// from 1.
OSStatus AudioQueueObject::GetCurrentTime(SInt32 timeline, QueueTimeStamp& out, bool& outDiscontinuity)
{
    OV_LOG(kLogLevelDetails, kAQMEScope_aqit, "->AudioQueueObject::GetCurrentQueueTime %p", static_cast<void*>(this));
    outDiscontinuity = false;
    if (timeline != 0) {
        std::lock_guard<std::mutex> lock(mTimelineMutex);
        if (timeline < 1 || size_t(timeline) > mTimelines.size())
            return kParamErr;
        outDiscontinuity = mTimelines[size_t(timeline) - 1].second;
        mTimelines[size_t(timeline) - 1].second = false;
    }
    const OSStatus status = GetCurrentTime(out);
    if (status == 0 && mPaused.load())
        OV_LOG(kLogLevelDetails, kAQMEScope_aqit,
               "<-AudioQueueObject::GetCurrentQueueTime - paused; result is mPauseSampleTime(%lld)",
               static_cast<long long>(out.mSampleTime));
    else if (status == 0)
        OV_LOG(kLogLevelDetails, kAQMEScope_aqit, "<-AudioQueueObject::GetCurrentQueueTime success");
    return status;
}

// In an entry, first says that it was disposed and second that a discontinuity is waiting. A
// disposed entry is used again before the list grows. The number handed out is the index plus 1,
// which keeps 0 free to mean no timeline.
SInt32 AudioQueueObject::CreateTimeline()
{
    std::lock_guard<std::mutex> lock(mTimelineMutex);
    for (size_t i = 0; i < mTimelines.size(); ++i)
        if (mTimelines[i].first) {
            mTimelines[i] = {false, false};
            return SInt32(i + 1);
        }
    mTimelines.push_back({false, false});
    return SInt32(mTimelines.size());
}

OSStatus AudioQueueObject::DisposeTimeline(SInt32 timeline)
{
    std::lock_guard<std::mutex> lock(mTimelineMutex);
    if (timeline < 1 || size_t(timeline) > mTimelines.size())
        return kParamErr;
    // Marked, not erased: erasing would shift the entries behind it and change the numbers their
    // owners hold.
    mTimelines[size_t(timeline) - 1].first = true;
    return 0;
}
