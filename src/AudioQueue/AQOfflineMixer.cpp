/*
 * Renders connected audio queues on demand into a caller's buffers instead of to a device. Render
 * asks a converter for packets in the output format, and the converter pulls float PCM back
 * through RenderInputProc and RenderPCM. RenderPCM hands over the starts that are due, asks each
 * queue that has not ended how far it can go, and lets the engine mix that many frames. One mutex
 * guards the queue list, the scheduled starts and the current sample time; RenderPCM relies on
 * Render holding it. The AQServer functions at the end find a mixer by its ID and forward to it.
 */
#include "AudioQueue/AQOfflineMixer.h"

#include "AudioQueue/AQMarshal.h"
#include "AudioQueue/AQParameterCheck.h"
#include "Utility/OvBufferList.h"
#include "Utility/OvException.h"
#include "Utility/OvLogging.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr OSStatus kParamErr = -50;
constexpr OSStatus kQueueGone = kAudioQueueErr_QueueInvalidated; // -66671
// The mixer answers for this property itself; other IDs go to its converter.
constexpr UInt32 kPropCurrentSampleTime = TVX_FOURCC('q', 'o', 's', 't');
constexpr UInt32 kPropMaxOutputPacketSize = TVX_FOURCC('x', 'o', 'p', 's');
constexpr UInt32 kScope = TVX_FOURCC('a', 'q', 'o', 'm');
} // namespace

// ---- the queue operations through the server ----

OSStatus AQOfflineMixerQueues::Connect(UInt32 queueID, AQOfflineMixerBase* mixer)
{
    // A null mixer disconnects the queue. The mixer makes its queue calls through this class, and
    // the constructor can be given another instance to use.
    return AQServer::InternalConnectToOfflineMixer(queueID, mixer);
}

OSStatus AQOfflineMixerQueues::ScheduledStart(UInt32 queueID, const QueueTimeStamp& start)
{
    return AQServer::InternalScheduledStart(queueID, start);
}

OSStatus AQOfflineMixerQueues::Preflight(UInt32 queueID, Float64 sampleRate, SInt64 sampleTime, UInt32 frames,
                                         UInt32& outAvailable, bool& outRunning, bool& outEndOfStream)
{
    return AQServer::InternalPreflightOfflineRender(queueID, sampleRate, sampleTime, frames, outAvailable, outRunning,
                                                    outEndOfStream);
}

OSStatus AQOfflineMixerQueues::TakeCompletions(UInt32 queueID, std::vector<UInt32>& out)
{
    return AQServer::InternalGetOfflineBufferCompletions(queueID, out);
}

void AQOfflineMixerQueues::StopAsync(UInt32 queueID)
{
    AQServer::InternalStopAsync(queueID);
}

void AQOfflineMixerQueues::FinishPlayedOutStop(UInt32 queueID)
{
    AQServer::InternalFinishPlayedOutStop(queueID);
}

// ---- the mixer ----

AQOfflineMixerBase::AQOfflineMixerBase(const AudioStreamBasicDescription& outputFormat,
                                       const OvAudioChannelLayout& layout, OSStatus& outStatus,
                                       AQOfflineMixerQueues* queues)
    : mOutputFormat(outputFormat), mQueueOps(queues)
{
    // Only an object made here is owned. One passed in stays the caller's and must outlive the
    // mixer, whose destructor still disconnects queues through it.
    if (mQueueOps == nullptr) {
        mOwnQueues.reset(new AQOfflineMixerQueues);
        mQueueOps = mOwnQueues.get();
    }
    RegisterLibraryLogScope(kScope);
    OV_LOG(kLogLevelDetails, kScope, "AQOfflineMixer(%p): ->construct", static_cast<void*>(this));
    outStatus = 0;
    const UInt32 channels = outputFormat.mChannelsPerFrame;
    // Written as a negated comparison so that a NaN rate is refused as well. Failures are reported
    // through outStatus, and a mixer with a nonzero status is only fit to be destroyed.
    if (channels == 0 || channels > 256 || !(outputFormat.mSampleRate > 0.0)) {
        outStatus = kParamErr;
        return;
    }
    // The mix: packed non-interleaved 32-bit float in the output's rate and
    // channels.
    mMixFormat = AudioStreamBasicDescription{outputFormat.mSampleRate,
                                             kAudioFormatLinearPCM,
                                             kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                                                 kAudioFormatFlagIsNonInterleaved,
                                             4,
                                             1,
                                             4,
                                             channels,
                                             32,
                                             0};
    // One buffer per channel, sized once for the longest render. RenderPCM starts its limit at
    // kRenderLimit and only lowers it, so its blocks stay within this memory.
    mRenderMemory.assign(channels, std::vector<Float32>(kRenderLimit, 0.0f));
    // An AudioBufferList has a variable length, so the record for this many channels lives in
    // plain bytes that RenderPCM views as a list.
    mPointerListMemory.assign(AudioBufferListRecordSize(channels), 0);
    OSStatus status = AudioConverterNew(&mMixFormat, &mOutputFormat, &mConverter);
    if (status != 0) {
        // Zero tells the destructor that there is no converter to dispose of.
        mConverter = 0;
        outStatus = status;
        return;
    }
    UInt32 size = 4;
    // Render divides the caller's byte size by this value to learn how many packets surely fit.
    status = AudioConverterGetProperty(mConverter, kPropMaxOutputPacketSize, &size, &mMaxOutputPacketSize);
    if (status != 0) {
        outStatus = status;
        return;
    }
    // The engine works in the mix format; the converter alone deals with the output format.
    mEngine.reset(new AQMixEngine_Offline(mMixFormat, layout));
    outStatus = mEngine->InitPhase2();
    if (outStatus == 0)
        OV_LOG(kLogLevelDetails, kScope, "AQOfflineMixer(%p): <-construct", static_cast<void*>(this));
}

// Also runs for a mixer whose construction stopped early, so the converter and the engine may be
// missing here.
AQOfflineMixerBase::~AQOfflineMixerBase()
{
    {
        OvMutexLocker lock(mMutex);
        // Every queue leaves the engine before it goes.
        for (const QueueEntry& entry : mQueues)
            mQueueOps->Connect(entry.mQueueID, nullptr);
        mQueues.clear();
    }
    if (mConverter != 0)
        AudioConverterDispose(mConverter);
    mEngine.reset();
}

bool AQOfflineMixerBase::TryRetain()
{
    // The count is raised only while it is above zero, so a mixer already on its way to deletion
    // cannot be revived. A failed exchange reloads the count and the loop tests it again.
    SInt32 holds = mHolds.load();
    while (holds > 0)
        if (mHolds.compare_exchange_weak(holds, holds + 1))
            return true;
    return false;
}

void AQOfflineMixerBase::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last hold. The
    // caller must not touch the mixer afterwards.
    if (mHolds.fetch_sub(1) == 1)
        delete this;
}

OSStatus AQOfflineMixerBase::ConnectQueue(UInt32 queueID, bool connect)
{
    OvMutexLocker lock(mMutex);
    // Connecting a listed queue again is an error, whereas disconnecting an unlisted one is still
    // passed on to the queue.
    auto it = std::find_if(mQueues.begin(), mQueues.end(),
                           [queueID](const QueueEntry& e) { return e.mQueueID == queueID; });
    if (it != mQueues.end()) {
        if (connect)
            return kParamErr;
        // The entry goes before the call, so the mixer forgets the queue whatever status comes
        // back.
        mQueues.erase(it);
        return mQueueOps->Connect(queueID, nullptr);
    }
    if (!connect)
        return mQueueOps->Connect(queueID, nullptr);
    const OSStatus status = mQueueOps->Connect(queueID, this);
    // The queue is listed only once it has accepted the mixer, so a failed connect leaves no entry
    // for RenderPCM to ask about.
    if (status == 0)
        mQueues.push_back(QueueEntry{queueID, false, false, 0});
    return status;
}

OSStatus AQOfflineMixerBase::ScheduleQueueStart(UInt32 queueID, const QueueTimeStamp& start)
{
    OvMutexLocker lock(mMutex);
    // The start is only noted here; RenderPCM passes it to the queue when its time comes.
    if (start.mFlags != 1)
        return kParamErr;
    // Before the first entry that is not earlier: of two starts at one
    // time the later scheduled runs first.
    auto it = std::find_if(mScheduledStarts.begin(), mScheduledStarts.end(),
                           [&](const StartEntry& e) { return !(e.mSampleTime < start.mSampleTime); });
    // The list stays sorted by time, so RenderPCM need look only at its front. With starts at 100,
    // 200 and 300, a new one at 200 goes in before the old 200.
    mScheduledStarts.insert(it, StartEntry{queueID, start.mSampleTime});
    OV_LOG(kLogLevelDetails, kScope, "AQOfflineMixer::ScheduleQueueStart: aq 0x%x, t=0x%llx", queueID,
           static_cast<unsigned long long>(start.mSampleTime));
    return 0;
}

OSStatus AQOfflineMixerBase::Reset(SInt64 sampleTime)
{
    OvMutexLocker lock(mMutex);
    OV_LOG(kLogLevelDetails, kScope, "->AQOfflineMixer::Reset t=0x%llx", static_cast<unsigned long long>(sampleTime));
    // The queues stay connected and can be started again. Their old end times may remain, since an
    // end time is read only while mEnded is set, and both are set together.
    for (QueueEntry& entry : mQueues) {
        mQueueOps->StopAsync(entry.mQueueID);
        entry.mStarted = false;
        entry.mEnded = false;
    }
    if (mEngine)
        mEngine->GetDevice().ResetOutputGraphs();
    // Drops what the converter still holds from before the reset, so it does not run into the new
    // output.
    if (mConverter != 0)
        AudioConverterReset(mConverter);
    mScheduledStarts.clear();
    mEndOfStream = false;
    mCurrentSampleTime = AQSampleTimeFromCaller(sampleTime); // its renders' ends stay within 64 bits
    OV_LOG(kLogLevelDetails, kScope, "<-AQOfflineMixer::Reset");
    return 0;
}

OSStatus AQOfflineMixerBase::GetPropertySize(UInt32 id, UInt32& outSize)
{
    OvMutexLocker lock(mMutex);
    if (id == kPropCurrentSampleTime) {
        // The current sample time is a 64-bit integer and travels as 8 bytes.
        outSize = 8;
        return 0;
    }
    Boolean writable = 0;
    return AudioConverterGetPropertyInfo(mConverter, id, &outSize, &writable);
}

OSStatus AQOfflineMixerBase::GetProperty(UInt32 id, VariableLengthReply& reply)
{
    OvMutexLocker lock(mMutex);
    if (id == kPropCurrentSampleTime) {
        // Written by hand because the converter's property table does not list this ID; the
        // marshaller used below would report it as unknown.
        AQBlobWriter blob;
        blob.Align(8);
        blob.Raw(&mCurrentSampleTime, 8);
        reply.Set(blob.Blob().data(), blob.Blob().size());
        return 0;
    }
    UInt32 size = 0;
    Boolean writable = 0;
    OSStatus status = AudioConverterGetPropertyInfo(mConverter, id, &size, &writable);
    if (status != 0)
        return status;
    // At least one byte, so that data() is not null for an empty value. The true size is still
    // what the converter is given.
    std::vector<UInt8> value(size == 0 ? 1 : size);
    status = AudioConverterGetProperty(mConverter, id, &size, value.data());
    if (status != 0)
        return status;
    AudioConverterPropertyMarshaller marshaller;
    // Mode 1 gives up the reference to a property list that the converter returned, once the list
    // is in the blob.
    status = marshaller.Marshal(id, value.data(), size, 1);
    if (status != 0)
        return status;
    reply.Set(marshaller.Blob().data(), marshaller.Blob().size());
    return 0;
}

OSStatus AQOfflineMixerBase::SetProperty(UInt32 id, const void* blob, UInt32 size)
{
    OvMutexLocker lock(mMutex);
    // Stands in for a null blob. With a real address and size 0 the reader exists and runs short,
    // so a fixed-size property gives a size error rather than the reused-marshaller status.
    static const UInt8 kEmpty = 0;
    if (id == kPropCurrentSampleTime) {
        AQBlobReader reader(blob != nullptr ? blob : &kEmpty, blob != nullptr ? size : 0);
        SInt64 t = 0;
        if (!reader.Bytes(&t, 8, 8))
            return kAudioQueueErr_InvalidPropertySize; // -66683
        mCurrentSampleTime = AQSampleTimeFromCaller(t);
        OV_LOG(kLogLevelDetails, kScope, "AQOfflineMixer: set current sample time t=0x%llx",
               static_cast<unsigned long long>(t));
        if (AQMEIO_Offline* io = mEngine->GetOfflineIO())
            io->SetAlwaysRederiveTime(true);
        return 0;
    }
    AudioConverterPropertyMarshaller marshaller(blob != nullptr ? blob : &kEmpty, blob != nullptr ? size : 0);
    void* value = nullptr;
    UInt32 valueSize = 0;
    // Null with size 0 lets the marshaller supply the buffer. Keep 1 leaves any objects with it
    // too, so both last through the converter call below and go when this function returns.
    const OSStatus status = marshaller.Unmarshal(id, value, valueSize, 1);
    if (status != 0)
        return status;
    return AudioConverterSetProperty(mConverter, id, valueSize, value);
}

OSStatus AQOfflineMixerBase::Render(UInt32 byteSize, AudioBufferList* list, AudioStreamPacketDescription* descriptions,
                                    UInt32 packetsRequested, UInt32& outPacketsProduced,
                                    std::vector<UInt32>& outCompletions, bool& outEndOfStream)
{
    OvMutexLocker lock(mMutex);
    outCompletions.clear();
    outPacketsProduced = 0;
    // Counts only packets that fit at their largest: 4096 bytes with a maximum of 1000 give 4,
    // even if real packets turn out smaller. An unknown maximum of 0 gives 0 and is refused below.
    UInt32 packets = mMaxOutputPacketSize != 0 ? byteSize / mMaxOutputPacketSize : 0;
    if (packets == 0) {
        OV_LOG(kLogLevelError, 0, "Error: requested %u packets in %u bytes, but need %u bytes for 1 packet",
               packetsRequested, byteSize, mMaxOutputPacketSize);
        return kParamErr;
    }
    packets = std::min(packets, packetsRequested);
    OV_LOG(kLogLevelDetails, kScope, "AQOfflineMixer::Render: req %u bytes, %u packets", byteSize, packets);
    // The packet count goes in as the wish and comes back as what was produced. The mutex stays
    // held throughout, because the converter calls RenderInputProc from inside this call.
    OSStatus status = AudioConverterFillComplexBuffer(mConverter, RenderInputProc, this, &packets, list, descriptions);
    outPacketsProduced = packets;
    OV_LOG(kLogLevelDetails, kScope, "AQOfflineMixer::Render: produced %u bytes, %u packets",
           list->mNumberBuffers != 0 ? list->mBuffers[0].mDataByteSize : 0, packets);
    std::vector<UInt32> ids;
    // Runs even when the conversion failed, so finished buffers are still reported. The stop call
    // repeats on each render for as long as the queue's mEnded flag stays set.
    for (const QueueEntry& entry : mQueues) {
        // A queue playing out its stop stops once everything has played.
        if (entry.mEnded)
            mQueueOps->FinishPlayedOutStop(entry.mQueueID);
        ids.clear();
        if (mQueueOps->TakeCompletions(entry.mQueueID, ids) != 0 || ids.empty())
            continue;
        // The reply is a flat list: queue ID, count, then that many buffer IDs, with a single 0 at
        // the end. If queue 7 finished buffers 2 and 3 and queue 9 none, it reads 7, 2, 2, 3, 0.
        outCompletions.push_back(entry.mQueueID);
        outCompletions.push_back(UInt32(ids.size()));
        outCompletions.insert(outCompletions.end(), ids.begin(), ids.end());
    }
    outCompletions.push_back(0);
    // Read after the conversion, so the call that reaches the end can return its last packets and
    // the end together.
    outEndOfStream = mEndOfStream;
    // Queues that have run dry for now are no error: the caller gets the packets made so far,
    // possibly none, and may call again after supplying more.
    return status == kNeedMoreInput ? 0 : status;
}

OSStatus AQOfflineMixerBase::RenderInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                             AudioStreamPacketDescription** outDescriptions, void* context)
{
    // The mix is PCM with one frame per packet, so it needs no packet descriptions and the packet
    // count doubles as a frame count.
    if (outDescriptions != nullptr)
        *outDescriptions = nullptr;
    return static_cast<AQOfflineMixerBase*>(context)->RenderPCM(*ioPackets, ioData);
}

OSStatus AQOfflineMixerBase::RenderPCM(UInt32& ioFrames, AudioBufferList* list)
{
    // The member advances only after a block has been rendered, so a call that ends early leaves
    // the time where it was and the next one resumes there.
    SInt64 t = mCurrentSampleTime;
    OV_LOG(kLogLevelDetails, kScope, "->AQOfflineMixer::RenderPCM t=%lld", static_cast<long long>(t));
    // Starts that are due.
    while (!mScheduledStarts.empty() && mScheduledStarts.front().mSampleTime <= t) {
        // Copied because the erase destroys the element. It is erased before the call, so a start
        // that fails is not tried again on the next render.
        const StartEntry start = mScheduledStarts.front();
        mScheduledStarts.erase(mScheduledStarts.begin());
        const OSStatus status =
            mQueueOps->ScheduledStart(start.mQueueID, QueueTimeStamp{start.mSampleTime, 0, 0.0, 1, 0});
        if (status != 0) {
            ioFrames = 0;
            return status;
        }
    }
    // The loop above has taken all starts up to t, so a remaining start lies strictly after it.
    const SInt64 nextStart = mScheduledStarts.empty() ? kInvalidSampleTime : mScheduledStarts.front().mSampleTime;

    // How far every queue can go.
    UInt32 limit = kRenderLimit;
    // Stays true when no queue is connected. lastEnd is then 0, and from time 0 onwards the render
    // comes out as end of stream.
    bool allEnded = true;
    SInt64 lastEnd = 0;
    for (QueueEntry& entry : mQueues) {
        // A queue that has ended is not asked again; it only adds its end time.
        if (entry.mEnded) {
            lastEnd = std::max(lastEnd, entry.mEndSampleTime);
            continue;
        }
        UInt32 available = 0;
        bool running = false;
        bool endOfStream = false;
        const OSStatus status = mQueueOps->Preflight(entry.mQueueID, mMixFormat.mSampleRate, t, ioFrames, available,
                                                     running, endOfStream);
        OV_LOG(kLogLevelDetails, kScope,
               "AQInternalPreflightOfflineRender(0x%x): t=%lld, %u fr req, %u fr avail, running %d, EOS %d, err %d",
               entry.mQueueID, static_cast<long long>(t), ioFrames, available, int(running), int(endOfStream),
               int(status));
        // Only this status is absorbed, so one vanished queue does not stop the others. Other
        // errors end the render.
        if (status == kQueueGone) {
            // The queue went: it has ended here, with nothing more to give.
            entry.mEnded = true;
            entry.mEndSampleTime = t;
            lastEnd = std::max(lastEnd, t);
            continue;
        }
        if (status != 0) {
            ioFrames = 0;
            return status;
        }
        if (running) {
            entry.mStarted = true;
            // A queue's last frames do not lower the limit, so the others can be mixed past its
            // end. With 300 frames left at t = 1000 its end is noted as 1300.
            if (endOfStream) {
                entry.mEndSampleTime = t + SInt64(available);
                entry.mEnded = true;
                lastEnd = std::max(lastEnd, entry.mEndSampleTime);
            } else {
                allEnded = false;
                // The queue with the least data sets the pace for all, since frames rendered past
                // its data would leave a gap in it.
                limit = std::min(limit, available);
            }
        } else if (entry.mStarted) {
            // It ran before and has stopped, so it counts as ended. The end time 0 keeps it from
            // extending lastEnd.
            entry.mEnded = true;
            entry.mEndSampleTime = 0;
        } else {
            // A queue that has not started yet adds no frames and no limit, but it keeps the mix
            // from being declared finished.
            allEnded = false;
        }
    }
    OV_LOG(kLogLevelDetails, kScope, "AQOfflineMixer::RenderPCM: t=%lld, %d frames to render", static_cast<long long>(t),
           int(limit));
    // Some running queue has nothing ready. The separate status lets Render tell this pause from
    // the end, which returns 0 frames with status 0.
    if (limit == 0) {
        ioFrames = 0;
        OV_LOG(kLogLevelDetails, kScope, "<-AQOfflineMixer::RenderPCM: kNeedMoreInput");
        return kNeedMoreInput;
    }
    UInt32 n = limit;
    // Cuts the render at the last queue's end or at the next start, whichever comes first. With t
    // = 1000 and a limit of 512, ends at 1100 and 1300 give 300 frames; with a queue still active
    // and a start due at 1200 it is 200, and the next call hands that start over.
    if (allEnded || nextStart != kInvalidSampleTime) {
        SInt64 end = t + SInt64(limit);
        if (allEnded)
            end = std::min(end, lastEnd);
        if (nextStart != kInvalidSampleTime)
            end = std::min(end, nextStart);
        // Tested before the subtraction because the end may lie before t, and a negative
        // difference would become a huge unsigned count.
        n = end > t ? UInt32(end - t) : 0;
        if (n < limit)
            OV_LOG(kLogLevelDetails, kScope,
                   "AQOfflineMixer::RenderPCM: reduced to %d frames to render (end=%lld, nextStart=%lld)", int(n),
                   static_cast<long long>(lastEnd), static_cast<long long>(nextStart));
    }
    // Reached when all queues have ended at or before t. The flag set here lasts until Reset
    // clears it.
    if (n == 0) {
        ioFrames = 0;
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            list->mBuffers[b].mDataByteSize = 0;
        mEndOfStream = true;
        OV_LOG(kLogLevelDetails, kScope, "<-AQOfflineMixer::RenderPCM: 0 frames, end-of-stream");
        return 0;
    }

    // The mix, in engine blocks, into the render memory.
    auto* pointers = reinterpret_cast<AudioBufferList*>(mPointerListMemory.data());
    const UInt32 channels = UInt32(mRenderMemory.size());
    pointers->mNumberBuffers = channels;
    AQMEIO_Offline* io = mEngine->GetOfflineIO();
    // Without an offline IO the loop is skipped, and the call returns -1 with 0 frames.
    OSStatus status = io != nullptr ? 0 : -1;
    UInt32 done = 0;
    while (status == 0 && done < n) {
        // If kBlockFrames were 512, 1200 frames would go as 512, 512 and 176.
        const UInt32 block = std::min(kBlockFrames, n - done);
        // The list is filled anew for each block, with the data pointers moved on by the frames
        // already done, so the blocks join up in the render memory.
        for (UInt32 c = 0; c < channels; ++c) {
            pointers->mBuffers[c].mNumberChannels = 1;
            pointers->mBuffers[c].mDataByteSize = 4 * block;
            pointers->mBuffers[c].mData = mRenderMemory[c].data() + done;
        }
        status = io->Render(block, Float64(t), pointers);
        // A failed block is not counted: done and the current time cover the finished blocks,
        // which are returned along with the error.
        if (status != 0)
            break;
        done += block;
        t += block;
        mCurrentSampleTime = t;
    }
    // Hands the converter pointers into the render memory without copying. The samples stay valid
    // until the next RenderPCM overwrites them.
    const UInt32 listed = std::min(list->mNumberBuffers, channels);
    for (UInt32 c = 0; c < listed; ++c) {
        list->mBuffers[c].mNumberChannels = 1;
        list->mBuffers[c].mData = mRenderMemory[c].data();
        list->mBuffers[c].mDataByteSize = 4 * done;
    }
    ioFrames = done;
    OV_LOG(kLogLevelDetails, kScope, "<-AQOfflineMixer::RenderPCM: %d frames, err %d", int(done), int(status));
    return status;
}

// ---- the server's mixer ----

const char AQOfflineMixer::sClassTag = 0;

void AQOfflineMixer::Print(FILE* stream) const
{
    if (stream != nullptr)
        std::fprintf(stream, "AQOfflineMixer@%p (client port 0x%x)\n", static_cast<const void*>(this), mClientPort);
}

namespace AQServer {

namespace {
AQOfflineMixer& ResolveMixer(UInt32 serverID)
{
    AQOfflineMixer* mixer = AQOfflineMixer::Resolve(serverID);
    // Throws instead of returning null, so the callers below resolve inside their GuardedCall
    // body.
    if (mixer == nullptr)
        throw OvException(kParamErr);
    return *mixer;
}
} // namespace

OSStatus MixerNew(UInt32, const CallerToken&, UInt32 clientPort, const AudioStreamBasicDescription& format,
                  const AudioChannelLayout* layout, UInt32 layoutSize, UInt32& outServerID)
{
    outServerID = 0;
    return GuardedCall("AQServer_MixerNew", [&]() -> OSStatus {
        // The size must fit the description count exactly, 52 bytes for two descriptions. The
        // first test makes sure the count can be read at all, and a null or empty layout skips
        // both.
        if (layout != nullptr && layoutSize != 0 &&
            (layoutSize < 12 || UInt64(layoutSize) != 12 + 20 * UInt64(layout->mNumberChannelDescriptions)))
            return kParamErr;
        const OvAudioChannelLayout holder =
            layout != nullptr && layoutSize != 0 ? OvAudioChannelLayout(layout) : OvAudioChannelLayout();
        OSStatus status = 0;
        // The constructor reports failure by status, so the unique_ptr is what deletes a
        // half-built mixer on the early return.
        std::unique_ptr<AQOfflineMixer> mixer(new AQOfflineMixer(format, holder, clientPort, status));
        if (status != 0)
            return status;
        outServerID = mixer->GetOpaqueID();
        // From here the ID keeps the mixer alive, until MixerDispose ends that hold.
        mixer.release();
        return 0;
    });
}

OSStatus MixerDispose(UInt32, const CallerToken&, UInt32 serverID)
{
    return GuardedCall("AQServer_MixerDispose", [&]() -> OSStatus {
        AQOfflineMixer* mixer = &ResolveMixer(serverID);
        // The ID goes first, so no new request can find the mixer while its hold is being dropped.
        mixer->DestroyOpaqueRef();
        // The table's hold; a queue's request still using the mixer deletes
        // it when that request ends.
        mixer->Release();
        return 0;
    });
}

OSStatus MixerConnectQueue(UInt32, const CallerToken&, UInt32 serverID, UInt32 queueID, bool connect)
{
    return GuardedCall("AQServer_MixerConnectQueue",
                       [&]() -> OSStatus { return ResolveMixer(serverID).ConnectQueue(queueID, connect); });
}

OSStatus MixerGetPropertySize(UInt32, const CallerToken&, UInt32 serverID, UInt32 propertyID, UInt32& outSize)
{
    return GuardedCall("AQServer_MixerGetPropertySize",
                       [&]() -> OSStatus { return ResolveMixer(serverID).GetPropertySize(propertyID, outSize); });
}

OSStatus MixerGetProperty(UInt32, const CallerToken&, UInt32 serverID, UInt32 propertyID, VariableLengthReply& reply)
{
    return GuardedCall("AQServer_MixerGetProperty",
                       [&]() -> OSStatus { return ResolveMixer(serverID).GetProperty(propertyID, reply); });
}

OSStatus MixerSetProperty(UInt32, const CallerToken&, UInt32 serverID, UInt32 propertyID, const void* inlineBlob,
                          UInt32 inlineSize, const void* outOfLineBlob, UInt32 outOfLineSize)
{
    return GuardedCall("AQServer_MixerSetProperty", [&]() -> OSStatus {
        // Inline bytes win when both are given. With neither, SetProperty receives null and treats
        // it as an empty value.
        const void* bytes = inlineBlob != nullptr ? inlineBlob : outOfLineBlob;
        const UInt32 size = inlineBlob != nullptr ? inlineSize : outOfLineSize;
        return ResolveMixer(serverID).SetProperty(propertyID, bytes, size);
    });
}

OSStatus MixerReset(UInt32, const CallerToken&, UInt32 serverID, SInt64 value)
{
    return GuardedCall("AQServer_MixerReset", [&]() -> OSStatus { return ResolveMixer(serverID).Reset(value); });
}

OSStatus MixerRender(UInt32, const CallerToken&, UInt32 serverID, UInt32 byteSize, AudioBufferList* list,
                     AudioStreamPacketDescription* descriptions, UInt32 packetsRequested, UInt32& outPacketsProduced,
                     bool& outEndOfStream, VariableLengthReply& completions)
{
    // Set up front because a bad ID throws before Render runs, and Render itself leaves the end
    // flag alone when the buffer is too small for a packet.
    outPacketsProduced = 0;
    outEndOfStream = false;
    return GuardedCall("AQServer_MixerRender", [&]() -> OSStatus {
        // Render reads the list without a check of its own, so null has to stop here.
        if (list == nullptr)
            return kParamErr;
        std::vector<UInt32> ids;
        const OSStatus status = ResolveMixer(serverID).Render(byteSize, list, descriptions, packetsRequested,
                                                              outPacketsProduced, ids, outEndOfStream);
        completions.mOffersInline = false;
        // Empty only if Render refused the request early; otherwise the closing 0 at least is
        // sent, at 4 bytes an entry.
        if (!ids.empty())
            completions.Set(ids.data(), ids.size() * 4);
        return status;
    });
}

} // namespace AQServer
