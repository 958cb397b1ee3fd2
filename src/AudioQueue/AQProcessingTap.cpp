// Processing taps: the server-side tap objects, the input chunker and the
// queue's tap operations.
#include "AudioQueue/AQProcessingTap.h"
#include "AudioQueue/AQRateChangeHistory.h"

#include "AudioQueue/AQInputQueue.h"
#include "AudioQueue/AQParameterCheck.h"
#include "AudioQueue/AudioQueueObject.h"

#include "Utility/OvHostTime.h"
#include "Utility/OvLogging.h"
#include "Utility/OvThreadStop.h"

#include <Tonivex/AudioQueue.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool NonInterleaved(const AudioStreamBasicDescription& f)
{
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}

// Non-interleaved audio takes one buffer per channel, so stereo gives 2 there and 1 when
// interleaved. A channel count of 0 still gives one buffer.
UInt32 BufferCount(const AudioStreamBasicDescription& f)
{
    return NonInterleaved(f) ? std::max<UInt32>(f.mChannelsPerFrame, 1) : 1;
}

std::unique_ptr<OvBufferList2> ListFor(const AudioStreamBasicDescription& f)
{
    return std::unique_ptr<OvBufferList2>(new OvBufferList2(BufferCount(f), NonInterleaved(f) ? 1 : f.mChannelsPerFrame));
}

// Copies count and buffers of one list into another that holds capacity
// buffers (its own count on entry).
void CopyList(const AudioBufferList& from, AudioBufferList& to)
{
    // Only the buffer records are copied, not the samples: afterwards both lists point at the same
    // memory, which must outlive the use of the second list.
    const UInt32 n = std::min(from.mNumberBuffers, to.mNumberBuffers);
    for (UInt32 i = 0; i < n; ++i)
        to.mBuffers[i] = from.mBuffers[i];
    to.mNumberBuffers = n;
}

// The processor selectors handed to the mixer node. ProcessingTapNew takes the first when the low
// two flag bits are 1 and the second when they are 2.
constexpr OSType kKindPre = TVX_FOURCC('t', 'a', 'p', '0');
constexpr OSType kKindPost = TVX_FOURCC('t', 'a', 'p', '1');

} // namespace

const char AQProcessingTap::sClassTag = 0;

// ---- taps ----

AQProcessingTap::AQProcessingTap(AudioQueueObject* queue, UInt32 queueID, UInt32 flags, UInt32 processID, UInt32 kind,
                                 const AudioStreamBasicDescription& format, UInt32 maximumFrames)
    : mQueue(queue), mQueueID(queueID), mFlags(flags), mProcessID(processID), mKind(kind), mFormat(format),
      mMaximumFrames(maximumFrames), mCallbackList(ListFor(format))
{
    // Silence for a callback that leaves buffers without data, made here so
    // that running the tap allocates nothing.
    mSilenceBytes = std::max<UInt32>(maximumFrames, 4096) * std::max<UInt32>(format.mBytesPerFrame, 1);
    // The trailing parentheses zero the block. Because of the floor of 4096 frames, a 512-frame
    // tap at 8 bytes per frame still gets 32768 bytes.
    mSilence.reset(new UInt8[mSilenceBytes]());
}

// The client goes first: DetachClient waits for counted calls on other threads, and those were
// given pointers into the client data that is released next.
AQProcessingTap::~AQProcessingTap()
{
    DetachClient();
    if (mClientData != nullptr)
        PlRelease(mClientData);
}

namespace {
// The tap whose client call runs on this thread (none outside a call).
thread_local AQProcessingTap* tTapInClientCall = nullptr;
} // namespace

// Guards the way from a tap's ID to the tap. ProcessingTapDispose and ReleaseProcessingTap hold it
// while they take the tap off the queue and destroy its reference, so a request that resolves an
// ID under it does not lose the tap halfway.
OvMutex& AQProcessingTap::LifetimeLock()
{
    // Never destroyed: a queue may go during the static destructors.
    static OvMutex* sLock = new OvMutex("AQProcessingTap.sLifetimeLock");
    return *sLock;
}

// Matches only the innermost tap whose callback runs on this thread, and only when the ID is its
// own. An ID of 0 gives null.
AQProcessingTap* AQProcessingTap::InClientCallOnThisThread(UInt32 tapID)
{
    AQProcessingTap* tap = tTapInClientCall;
    return tap != nullptr && tapID != 0 && tap->GetOpaqueID() == tapID ? tap : nullptr;
}

AQProcessingTap* AQProcessingTap::AnyInClientCallOnThisThread()
{
    return tTapInClientCall;
}

// True when another thread cannot go on until this callback returns, either a tap writer on the
// queue or a stop requested for this thread. Blocking in the callback at that moment could
// deadlock the two.
bool AQProcessingTap::ClientCallOnThisThreadIsWaitedFor()
{
    AQProcessingTap* tap = tTapInClientCall;
    if (tap == nullptr)
        return false;
    // The queue lives until the call returns: its teardown waits for it.
    return tap->mQueue->TapWriterWaiting() || OvThreadStop::RequestedOnThisThread();
}

// Outside a client call this is a plain wait for the lock. Inside one it tries for short spells
// and looks between them whether somebody waits for this very callback: a holder of the lock that
// waits for the callback would otherwise never release it. On false the lock has not been taken
// and the request has to be given up.
bool AQProcessingTap::LockForRequest(OvMutex& lock, bool& took)
{
    if (tTapInClientCall == nullptr) {
        took = lock.Lock();
        return true;
    }
    while (!lock.TryFor(2, took))
        if (ClientCallOnThisThreadIsWaitedFor())
            return false;
    return true;
}

void AQProcessingTap::AttachClient(AQTapClient* client)
{
    // The new client is held before the old one is let go, so attaching the same client again
    // cannot drop its last hold in between.
    if (client != nullptr)
        client->ServerHold();
    DetachClient();
    mClient.store(client);
}

void AQProcessingTap::DetachClient()
{
    // The exchange gives the pointer to one caller only, so the hold taken in AttachClient is let
    // go once even if two detaches meet.
    AQTapClient* client = mClient.exchange(nullptr);
    if (client == nullptr)
        return;
    // A call that counted itself before the exchange may still hold the
    // client; one that counts itself after finds none. A call from the
    // client's own callback on this thread is not waited for.
    const UInt32 own = tTapInClientCall == this ? 1 : 0;
    // Called from the tap's own callback, own is 1 and a count of 1 passes at once. A second call
    // on another thread makes the count 2, and the loop yields until that call has returned.
    while (mClientCalls.load() > own)
        Sleep(0);
    client->ServerLetGo();
}

void AQProcessingTap::Print(FILE* stream) const
{
    std::fprintf(stream, "AQProcessingTap@%p\n", static_cast<const void*>(this));
}

// The new object is retained before the old one is released, so setting the same object twice
// keeps it alive. The caller keeps the audio path out meanwhile, as SetTapClientData does with
// EnterTapWriter.
void AQProcessingTap::SetClientData(PlDataRef data)
{
    if (data != nullptr)
        PlRetain(data);
    if (mClientData != nullptr)
        PlRelease(mClientData);
    mClientData = data;
}

void AQProcessingTap::SupplySilence(UInt32 frames)
{
    AudioBufferList& list = CallbackList();
    const UInt64 bytes = std::min<UInt64>(UInt64(frames) * mFormat.mBytesPerFrame, mSilenceBytes);
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i)
        if (list.mBuffers[i].mData == nullptr) {
            // The block is cleared on each use because an earlier render handed it out, and
            // whoever received it may have written into it. All buffers left without data share
            // this one block.
            std::memset(mSilence.get(), 0, size_t(bytes));
            list.mBuffers[i].mData = mSilence.get();
            list.mBuffers[i].mDataByteSize = UInt32(bytes);
        }
}

OSStatus AQProcessingTap::CallClient(UInt32* ioFrames, AudioTimeStamp* time, UInt32* flags, AudioBufferList* list)
{
    AQTapCallValues values;
    if (mClientData != nullptr) {
        values.mDataBytes = PlDataGetBytePtr(mClientData);
        values.mDataLength = UInt32(PlDataGetLength(mClientData));
    }
    mQueue->TapCallValues(this, values);
    // The count goes up before the pointer is read. In the other order DetachClient could find no
    // call running and let the client go between the two steps.
    mClientCalls.fetch_add(1);
    if (AQTapClient* client = mClient.load()) {
        // The previous tap is kept and put back, so that a client call nested inside another on
        // the same thread leaves the outer call still recognised.
        AQProcessingTap* const outer = tTapInClientCall;
        tTapInClientCall = this;
        client->TapCallback(*ioFrames, time, flags, ioFrames, list, values);
        tTapInClientCall = outer;
    }
    mClientCalls.fetch_sub(1);
    return 0;
}

AQProcessingTap_Output::AQProcessingTap_Output(AudioQueueObject* queue, UInt32 queueID, UInt32 flags,
                                               UInt32 processID, UInt32 kind,
                                               const AudioStreamBasicDescription& format, UInt32 maximumFrames)
    : AQProcessingTap(queue, queueID, flags, processID, kind, format, maximumFrames), mSourceList(ListFor(format))
{
    mSourceList->AllocateBuffers(format.mBytesPerFrame * maximumFrames);
}

// Pulls through the source procedure that ProcessTap stored, into memory the tap owns. A new list
// is built on the stack for each call, so the procedure may change sizes and pointers without
// altering the records of mSourceList. The procedure also fills mSourceSampleTime and
// mSourceFrames, from which TapCallValues later works out the queue time. Without a procedure the
// result is -1.
OSStatus AQProcessingTap_Output::GetSourceAudio(UInt32* outFlags, QueueTimeStamp* ioTime, UInt32* ioFrames,
                                                AudioBufferList* outList)
{
    const AudioBufferList& source = mSourceList->List();
    // The stack storage below has room for 64 buffer records. The exception is turned into a
    // status by RunProcessingTap and ProcessingTapGetSourceAudio.
    if (source.mNumberBuffers < 1 || source.mNumberBuffers > 64)
        throw OvException(kTvxParamErr);
    // The frames are bounded by what the source list holds.
    *ioFrames = std::min(*ioFrames, mMaximumFrames);
    alignas(AudioBufferList) UInt8 storage[AudioBufferListRecordSize(64)];
    auto* built = reinterpret_cast<AudioBufferList*>(storage);
    built->mNumberBuffers = source.mNumberBuffers;
    for (UInt32 i = 0; i < source.mNumberBuffers; ++i) {
        built->mBuffers[i].mNumberChannels = source.mBuffers[i].mNumberChannels;
        built->mBuffers[i].mData = source.mBuffers[i].mData;
        built->mBuffers[i].mDataByteSize = mFormat.mBytesPerFrame * *ioFrames;
    }
    const AudioTimeStamp t = AQMEToAudioTimeStamp(*ioTime);
    OSStatus s = -1;
    if (mSourceProc != nullptr)
        s = mSourceProc(mSourceContext, outFlags, &t, *ioFrames, built, &mSourceSampleTime, &mSourceFrames);
    // The list is handed over whatever the status is, so its contents count only when the result
    // is 0.
    if (outList != nullptr)
        CopyList(*built, *outList);
    return s;
}

OSStatus AQProcessingTap_Input::GetSourceAudio(UInt32* outFlags, QueueTimeStamp* ioTime, UInt32* ioFrames,
                                               AudioBufferList* outList)
{
    // An input tap pulls nothing: it hands out the chunk that ProcessChunk is working on. The
    // frame count asked for is replaced by the chunk's own, and the pointers lead into the chunk,
    // which may be refilled once Work marks it free.
    AQInputChunk* chunk = mCurrentChunk;
    if (chunk == nullptr)
        return kAudioQueueErr_InvalidTapContext;
    *ioTime = chunk->mTime;
    // Only the bits for sample time, host time and rate scalar are passed on, the three that
    // AddInput sets.
    ioTime->mFlags &= 7;
    ioTime->mReserved = 0;
    *outFlags = 0;
    *ioFrames = chunk->mFrames;
    if (outList != nullptr)
        CopyList(chunk->mBuffers->List(), *outList);
    return 0;
}

// ---- the chunker ----

UInt32 AQInputChunker::ChunkFramesFor(Float64 sampleRate)
{
    // The result is the smallest power of two that covers 45 ms, at most 2^20. At 44100 Hz the
    // least is 1984 frames, giving 2048; at 48000 Hz it gives 4096. A rate of 0 gives 1.
    const Float64 least = std::trunc(0.045 * sampleRate);
    UInt32 frames = 1;
    while (Float64(frames) < least && frames < (1u << 20))
        frames <<= 1;
    return frames;
}

AQInputChunker::AQInputChunker(AudioQueueObject* queue, const AudioStreamBasicDescription& format)
    : mQueue(queue), mFormat(format), mChunkFrames(ChunkFramesFor(format.mSampleRate))
{
    mTaskQueue = vantor_queue_create("AQInputChunker", vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_HIGH, 0));
    for (AQInputChunk& c : mChunks) {
        c.mBuffers = ListFor(format);
        c.mBuffers->AllocateBuffers(mChunkFrames * format.mBytesPerFrame);
        c.mDiscard.store(1);
    }
}

AQInputChunker::~AQInputChunker()
{
    // Work already posted does nothing now; the queue drains before the
    // chunks go.
    mCancelled.store(true);
    for (AQInputChunk& c : mChunks)
        c.mDiscard.store(1);
    Drain();
    vantor_release(reinterpret_cast<vantor_object_t>(mTaskQueue));
}

void AQInputChunker::Drain()
{
    // An empty function is run behind the work already posted, and its return means that work is
    // over. This relies on the queue running its items one after another.
    vantor_sync_f(mTaskQueue, nullptr, [](void*) {});
}

void AQInputChunker::Reset()
{
    // Chunks posted but not yet begun are dropped; one that has passed the check in Work still
    // reaches the tap. mBusy is left alone, since Work clears it in both cases. The fill position
    // belongs to the input thread, so it is reset there through the flag.
    for (AQInputChunk& c : mChunks)
        c.mDiscard.store(1);
    // The I/O thread starts filling afresh at its next input.
    mResetPending.store(true);
}

// Cuts input of any length into chunks of mChunkFrames, filling one while the other may be at the
// tap. With chunks of 2048 frames and inputs of 1500, the second input puts 548 frames into the
// first chunk, posts it, and leaves 952 in the other. Frames that do not fill a chunk wait for the
// next input.
void AQInputChunker::AddInput(const QueueTimeStamp& time, UInt32 frames, const AudioBufferList* data)
{
    if (frames == 0 || data == nullptr || mCancelled.load())
        return;
    if (mResetPending.exchange(false)) {
        mCurrentChunk = 0;
        mFramesFilled = 0;
    }
    const UInt32 bpf = mFormat.mBytesPerFrame;
    UInt32 c = 0;
    while (c < frames) {
        AQInputChunk& K = mChunks[mCurrentChunk];
        if (mFramesFilled == 0) {
            if (K.mBusy.load() != 0) {
                // Its work has not finished: refilling it would corrupt the
                // chunk under the tap. The rest of this input is lost.
                mOverruns.fetch_add(1);
                OV_LOG(kLogLevelWarning, 0, "AQInputChunker: chunk still in use, dropping %u frames", frames - c);
                return;
            }
            K.mTime = QueueTimeStamp{0, 0, 0.0, 0, 0};
            // The stamp is that of the chunk's first frame, which lies c frames into this input. A
            // chunk begun at c = 548 gets the input's sample time plus 548.
            if (time.mFlags & 1) {
                K.mTime.mSampleTime = time.mSampleTime + c;
                K.mTime.mFlags |= 1;
            }
            if (time.mFlags & 2) {
                UInt64 host = time.mHostTime;
                if (c != 0) {
                    // The same offset in host ticks: 480 frames at 48000 Hz are 10 ms, or 100000
                    // ticks of a 10 MHz clock. A valid rate scalar stretches or shrinks that
                    // figure.
                    Float64 ticks = Float64(c) * HostTimeBase::GetFrequency() / mFormat.mSampleRate;
                    if ((time.mFlags & 4) && time.mRateScalar > 0.0)
                        ticks *= time.mRateScalar;
                    host += UInt64(ticks);
                }
                K.mTime.mHostTime = host;
                K.mTime.mFlags |= 2;
            }
            if (time.mFlags & 4) {
                K.mTime.mRateScalar = time.mRateScalar;
                K.mTime.mFlags |= 4;
            }
        }
        const UInt32 m = std::min(frames - c, mChunkFrames - mFramesFilled);
        AudioBufferList& to = K.mBuffers->List();
        const UInt32 n = std::min(to.mNumberBuffers, data->mNumberBuffers);
        for (UInt32 b = 0; b < n; ++b) {
            const AudioBuffer& from = data->mBuffers[b];
            const UInt64 offset = UInt64(c) * bpf;
            const UInt64 want = UInt64(m) * bpf;
            // Only the bytes the input buffer holds are read.
            const UInt64 have = from.mDataByteSize > offset ? from.mDataByteSize - offset : 0;
            auto* dst = static_cast<UInt8*>(to.mBuffers[b].mData) + UInt64(mFramesFilled) * bpf;
            if (from.mData != nullptr)
                std::memcpy(dst, static_cast<const UInt8*>(from.mData) + offset, size_t(std::min(want, have)));
            // An input buffer shorter than its frame count is filled up with zeros: when 4096
            // bytes are wanted and 1000 are there, the last 3096 are cleared.
            if (have < want)
                std::memset(dst + std::min(want, have), 0, size_t(want - std::min(want, have)));
        }
        c += m;
        mFramesFilled += m;
        if (mFramesFilled == mChunkFrames) {
            for (UInt32 b = 0; b < to.mNumberBuffers; ++b)
                to.mBuffers[b].mDataByteSize = mFramesFilled * bpf;
            K.mFrames = mFramesFilled;
            // Both marks are set before the chunk is posted, because Work may run at once. Marking
            // it busy afterwards could undo Work's own clearing, and the chunk would then stay in
            // use for good.
            K.mDiscard.store(0);
            K.mBusy.store(1);
            vantor_async_f(mTaskQueue, new Posted{this, &K}, Work);
            mFramesFilled = 0;
            mCurrentChunk ^= 1;
        }
    }
}

void AQInputChunker::Work(void* context)
{
    // Takes ownership of the record AddInput allocated, so it is freed for discarded chunks too.
    std::unique_ptr<Posted> posted(static_cast<Posted*>(context));
    AQInputChunk* chunk = posted->mChunk;
    if (chunk->mDiscard.load() == 0 && !posted->mChunker->mCancelled.load()) {
        // The chunker's destruction cancels, then waits for this work.
        const OvThreadStop::Scope stop(&posted->mChunker->mCancelled);
        posted->mChunker->mQueue->ProcessChunk(chunk);
    }
    // This comes last and also for a discarded chunk: once AddInput reads 0 it may overwrite the
    // samples.
    chunk->mBusy.store(0);
}

// ---- the queue's tap operations ----

void AudioQueueObject::EnterTapWriter()
{
    // The writer raises its count and then looks for readers, while ProcessTap and ProcessChunk
    // raise theirs and then look for writers, so at least one side sees the other. Readers back
    // out instead of waiting, which keeps the audio path from blocking. Entered from within a tap
    // callback, this would wait for its own thread. It does not keep two writers apart.
    mTapWriters.fetch_add(1);
    while (mTapReaders.load() != 0)
        Sleep(0);
}

OSStatus AudioQueueObject::ProcessingTapNew(UInt32 flags, UInt32 processID, UInt32* outTapID,
                                            UInt32* outMaximumFrames, AudioStreamBasicDescription* outFormat)
{
    if (mStarted.load())
        return kAudioQueueErr_InvalidRunState;
    if (mTap.load() != nullptr)
        return kAudioQueueErr_TooManyTaps;
    // Exactly one of the two low bits must be set, and bit 4 may be added: 1, 2, 5 and 6 pass,
    // while 0, 3, 4, 7 and anything with a higher bit are refused.
    if ((flags & ~7u) != 0 || ((flags & 3) != 1 && (flags & 3) != 2))
        return kTvxParamErr;
    const UInt32 kind = (flags & 3) == 1 ? kKindPre : kKindPost;
    if (mNode == nullptr) {
        const OSStatus status = Connect();
        if (status != 0)
            return status;
    }
    if (mNode == nullptr)
        return kAudioQueueErr_InvalidDevice;
    const AudioStreamBasicDescription format = mIOFormat;
    if (format.mBytesPerFrame == 0 || format.mChannelsPerFrame == 0)
        return kAudioQueueErr_InvalidDevice;
    std::unique_ptr<AQProcessingTap> tap;
    UInt32 maximum = 0;
    // An output tap is a processor on the mixer node, which sets the largest pull. An input tap
    // has no processor: the chunker feeds it, and the chunk size is its maximum.
    if (!mIsInput) {
        AudioStreamBasicDescription processing = format;
        OSStatus status = mNode->EnableProcessor(this, kind, true, &processing);
        if (status != 0)
            return status;
        UInt32 size = 4;
        status = mNode->AccessProcessorProperty(this, kind, 3320, false, &size, &maximum);
        // The maximum sizes the tap's source and silence memory, so 0 or more than 65536 frames is
        // refused before anything is allocated from it.
        if (status == 0 && (maximum == 0 || maximum > 65536))
            status = kTvxParamErr;
        if (status != 0) {
            // The processor enabled above is switched off again, so that a failed call leaves none
            // behind without a tap.
            mNode->EnableProcessor(this, kind, false, nullptr);
            return status;
        }
        tap.reset(new AQProcessingTap_Output(this, mServerQueueID, flags, processID, kind, format, maximum));
    } else {
        mChunker.reset(new AQInputChunker(this, format));
        maximum = mChunker->ChunkFrames();
        tap.reset(new AQProcessingTap_Input(this, mServerQueueID, flags, processID, kind, format, maximum));
    }
    AQProcessingTap* made = tap.release();
    // The tap is on the queue from here, but ProcessTap and ProcessChunk pass audio around it
    // until ProcessingTapInit has attached a client and set mInitialised.
    mTap.store(made);
    if (outFormat != nullptr)
        *outFormat = format;
    if (outTapID != nullptr)
        *outTapID = made->GetOpaqueID();
    if (outMaximumFrames != nullptr)
        *outMaximumFrames = maximum;
    return 0;
}

OSStatus AudioQueueObject::ProcessingTapInit(AQProcessingTap* tap, AQTapClient* client, UInt32, UInt32* outFlags,
                                             UInt32* outMaximumFrames, AudioStreamBasicDescription* outFormat,
                                             UInt32* outReserved)
{
    if (tap == nullptr || tap != mTap.load())
        return kTvxParamErr;
    tap->AttachClient(client);
    if (outFlags != nullptr)
        *outFlags = tap->Flags();
    if (outMaximumFrames != nullptr)
        *outMaximumFrames = tap->MaximumFrames();
    if (outFormat != nullptr)
        *outFormat = tap->Format();
    if (outReserved != nullptr)
        *outReserved = 0;
    // The history's lock and the flag change together while no reader is inside, so a render sees
    // either neither or both.
    EnterTapWriter();
    // The tap reads the rate-change history from the audio path: from now
    // on the history is locked.
    RateHistory().InstallLock();
    tap->mInitialised.store(1);
    LeaveTapWriter();
    return 0;
}

OSStatus AudioQueueObject::ProcessingTapDispose(AQProcessingTap* tap)
{
    if (tap == nullptr || tap != mTap.load())
        return kTvxParamErr;
    Stop(true);
    if (!mIsInput && mNode != nullptr)
        mNode->EnableProcessor(this, tap->Kind(), false, nullptr);
    const OvMutexLocker taps(AQProcessingTap::LifetimeLock());
    // No reader is in the audio path once the tap is gone from the queue.
    EnterTapWriter();
    mTap.store(nullptr);
    RateHistory().RemoveLock();
    LeaveTapWriter();
    // The chunker's destructor waits for posted chunks, and these no longer find a tap on the
    // queue. Only after that is the tap deleted.
    mChunker.reset();
    tap->DestroyOpaqueRef();
    delete tap;
    return 0;
}

void AudioQueueObject::ReleaseProcessingTap()
{
    // Unlike ProcessingTapDispose, this neither stops the queue nor touches the node, and it
    // accepts a queue without a tap. The waits in the destructors of the chunker and the tap come
    // after the lock is released, so they hold up no request that needs it.
    AQProcessingTap* tap = nullptr;
    {
        // A request that resolved the tap under the lock has finished with
        // it; later ones no longer find it.
        const OvMutexLocker taps(AQProcessingTap::LifetimeLock());
        EnterTapWriter();
        tap = mTap.exchange(nullptr);
        LeaveTapWriter();
        if (tap != nullptr)
            tap->DestroyOpaqueRef();
    }
    mChunker.reset();
    // Its client goes with it.
    delete tap;
}

OSStatus AudioQueueObject::ProcessTap(AQTapSourceProc source, void* context, const AudioTimeStamp* timeStamp,
                                      UInt32* ioFrames, AudioBufferList* data, UInt32* outFlags)
{
    mTapReaders.fetch_add(1);
    // While a writer is inside, the render gets -1 and no audio instead of waiting. The count has
    // to be raised before this test for EnterTapWriter to work.
    if (mTapWriters.load() != 0) {
        mTapReaders.fetch_sub(1);
        return -1;
    }
    OSStatus result;
    AQProcessingTap* tap = mTap.load();
    AQProcessingTap_Output* out = tap != nullptr ? tap->AsOutputTap() : nullptr;
    if (out != nullptr && out->HasClient() && out->mInitialised.load() != 0) {
        out->mInCallback.store(1);
        out->mSourceProc = source;
        out->mSourceContext = context;
        // Marks the source as not pulled yet. The procedure replaces the value when GetSourceAudio
        // runs, and TapCallValues tells the two cases apart by it.
        out->mSourceSampleTime = Float64(kInvalidSampleTime);
        out->mSourceFrames = 0;
        AudioTimeStamp t = *timeStamp;
        result = RunProcessingTap(&t, ioFrames, outFlags);
        if (result == 0)
            CopyList(out->CallbackList(), *data);
    } else {
        Float64 sampleTime = 0.0;
        UInt32 frames = 0;
        result = source(context, outFlags, timeStamp, *ioFrames, data, &sampleTime, &frames);
    }
    mTapReaders.fetch_sub(1);
    return result;
}

// Runs one client call in one of two ways. Without the siphon flag the client is called with empty
// buffers and pulls the source itself through ProcessingTapGetSourceAudio. With the flag the
// source is pulled here first and the client is shown the result.
OSStatus AudioQueueObject::RunProcessingTap(AudioTimeStamp* ioTime, UInt32* ioFrames, UInt32* outFlags)
{
    AQProcessingTap* tap = mTap.load();
    if (tap == nullptr)
        return kTvxParamErr;
    const UInt32 bpf = tap->Format().mBytesPerFrame;
    *outFlags = tap->Flags() & 7;
    AudioBufferList& list = tap->CallbackList();
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
        list.mBuffers[i].mDataByteSize = bpf * *ioFrames;
        // A null pointer marks a buffer the client has not supplied; SupplySilence looks for
        // exactly that after the call.
        list.mBuffers[i].mData = nullptr;
    }
    if ((tap->Flags() & kAQTapFlag_Siphon) == 0) {
        const UInt32 asked = *ioFrames;
        tap->CallClient(ioFrames, ioTime, outFlags, &list);
        tap->mInCallback.store(0);
        // A callback that supplied no buffers hands on silence.
        tap->SupplySilence(asked);
        // A short answer is filled up to what was asked: with 512 frames asked at 8 bytes each, a
        // buffer returned with 2400 bytes has the other 1696 zeroed.
        if (*ioFrames < asked) {
            const UInt64 want = UInt64(bpf) * asked;
            for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
                AudioBuffer& b = list.mBuffers[i];
                if (b.mData != nullptr && b.mDataByteSize < want) {
                    std::memset(static_cast<UInt8*>(b.mData) + b.mDataByteSize, 0, size_t(want - b.mDataByteSize));
                    b.mDataByteSize = UInt32(want);
                }
            }
            *ioFrames = asked;
        }
        return 0;
    }
    QueueTimeStamp q{SInt64(ioTime->mSampleTime), ioTime->mHostTime, ioTime->mRateScalar, ioTime->mFlags & 7, 0};
    if (tap->mInCallback.load() == 0)
        return kAudioQueueErr_InvalidTapContext;
    *outFlags = 0;
    *ioFrames = std::min(*ioFrames, tap->MaximumFrames());
    OSStatus s;
    // An exception leaving this method would skip the callers' decrement of mTapReaders, and the
    // next EnterTapWriter would wait for ever.
    try {
        s = tap->GetSourceAudio(outFlags, &q, ioFrames, &list);
    } catch (const OvException& e) {
        s = e.Status();
    }
    // Closed before the client is called, so a siphon callback that asks for source audio or queue
    // time gets kAudioQueueErr_InvalidTapContext.
    tap->mInCallback.store(0);
    if (s != 0)
        return s;
    *ioTime = AQMEToAudioTimeStamp(q);
    tap->CallClient(ioFrames, ioTime, outFlags, &list);
    tap->SupplySilence(*ioFrames);
    return 0;
}

void AudioQueueObject::TapCallValues(AQProcessingTap* tap, AQTapCallValues& v)
{
    AQProcessingTap_Output* out = tap->AsOutputTap();
    if (tap->mInCallback.load() == 0) {
        v.mStatus = kAudioQueueErr_InvalidTapContext;
    } else if (out == nullptr) {
        v.mStatus = kAudioQueueErr_InvalidTapType;
    } else if (!mStarted.load() || mAnchorIOSampleTime.load() == kInvalidSampleTime) {
        v.mStatus = kAudioQueueErr_InvalidRunState;
        v.mQueueSampleTime = v.mScaledSampleTime = -1.0;
    } else {
        v.mStatus = 0;
        SInt64 t;
        UInt32 frames = 0;
        if (mPaused.load()) {
            t = mPauseSampleTime.load();
        } else {
            const SInt64 q = SInt64(out->mSourceSampleTime);
            // CallClient works out its values before the callback has pulled, so they carry the
            // invalid time; a ProcessingTapGetQueueTime call after the pull gets a real one. A
            // source time of 49000 with the anchor at 48000 gives queue time 1000.
            if (q == kInvalidSampleTime) {
                t = q;
            } else {
                t = q - mAnchorIOSampleTime.load();
                frames = out->mSourceFrames;
            }
        }
        v.mQueueSampleTime = Float64(t);
        v.mFrames = frames;
        // Scaled time through the rate-change history, frames at its rate.
        Float64 rate = 1.0;
        v.mScaledSampleTime = RateHistory().ConvertToScaled(t, &rate);
        v.mScaledFrames = UInt32(std::llround(Float64(frames) * rate));
    }
}

OSStatus AudioQueueObject::ProcessingTapGetSourceAudio(AQProcessingTap* tap, UInt32 frames, QueueTimeStamp* time,
                                                       UInt32* outFlags, UInt32* outFrames, AudioBufferList* data)
{
    // Works only while mInCallback is set, that is, inside a callback that has to fetch its own
    // audio.
    if (tap == nullptr || tap->mInCallback.load() == 0)
        return kAudioQueueErr_InvalidTapContext;
    *outFlags = 0;
    *outFrames = std::min(tap->MaximumFrames(), frames);
    try {
        return tap->GetSourceAudio(outFlags, time, outFrames, data);
    } catch (const OvException& e) {
        return e.Status();
    }
}

OSStatus AudioQueueObject::ProcessingTapGetQueueTime(AQProcessingTap* tap, Float64* outSampleTime, UInt32* outFrames,
                                                     Float64* outScaledSampleTime, UInt32* outScaledFrames)
{
    if (tap == nullptr || tap->mInCallback.load() == 0)
        return kAudioQueueErr_InvalidTapContext;
    AQTapCallValues v;
    TapCallValues(tap, v);
    // For an input tap the outputs are left untouched, whereas a queue that is not running sets
    // them to -1 and 0 below.
    if (v.mStatus == kAudioQueueErr_InvalidTapType)
        return v.mStatus;
    if (v.mStatus == kAudioQueueErr_InvalidRunState) {
        *outSampleTime = -1.0;
        *outFrames = 0;
        *outScaledSampleTime = -1.0;
        *outScaledFrames = 0;
        return v.mStatus;
    }
    *outSampleTime = v.mQueueSampleTime;
    *outFrames = v.mFrames;
    *outScaledSampleTime = v.mScaledSampleTime;
    *outScaledFrames = v.mScaledFrames;
    return 0;
}

void AudioQueueObject::ProcessChunk(AQInputChunk* chunk)
{
    mTapReaders.fetch_add(1);
    if (mTapWriters.load() != 0) {
        mTapReaders.fetch_sub(1);
        return; // the tap is being initialised: the chunk is dropped
    }
    AQProcessingTap* tap = mTap.load();
    AQProcessingTap_Input* in = tap != nullptr ? tap->AsInputTap() : nullptr;
    if (in != nullptr && in->HasClient() && in->mInitialised.load() != 0) {
        in->mInCallback.store(1);
        in->mCurrentChunk = chunk;
        AudioTimeStamp t = AQMEToAudioTimeStamp(chunk->mTime);
        UInt32 frames = chunk->mFrames;
        UInt32 flags = 0;
        // When this fails nothing is enqueued, so the chunk is lost to the queue. On success the
        // client's buffers are enqueued in place of the chunk's.
        const OSStatus r = RunProcessingTap(&t, &frames, &flags);
        in->mInCallback.store(0);
        in->mCurrentChunk = nullptr;
        if (r == 0) {
            // The callback may have written the stamp: a sample time that
            // is not finite is not taken (the chunk keeps its own), another
            // is held as a caller's is.
            t.mSampleTime = std::isfinite(t.mSampleTime) ? Float64(AQSampleTimeFromCaller(t.mSampleTime))
                                                         : Float64(chunk->mTime.mSampleTime);
            QueueTimeStamp q = AQMEToQueueTimeStamp(t);
            q.mFlags &= 7;
            EnqueueInput2(q, frames, &in->CallbackList());
            mPulled.store(true);
        }
    } else {
        EnqueueInput2(chunk->mTime, chunk->mFrames, &chunk->mBuffers->List());
        mPulled.store(true);
    }
    mTapReaders.fetch_sub(1);
}

// ---- the tap's settings on the queue ----

OSStatus AudioQueueObject::SetTapClientData(const void* data, UInt32 size)
{
    AQProcessingTap* tap = mTap.load();
    if (tap == nullptr)
        return kAudioQueueErr_InvalidProperty;
    PlDataRef object = PlDataCreate(nullptr, static_cast<const uint8_t*>(data), PlIndex(size));
    if (object == nullptr)
        return kTvxMemFullErr;
    // The audio path reads the object's bytes in the callback: the old one
    // goes only once no reader is inside.
    EnterTapWriter();
    tap->SetClientData(object);
    LeaveTapWriter();
    // Drops the reference from the creation; the tap keeps the one SetClientData took.
    PlRelease(object);
    return 0;
}

// Enables the existing tap's processor on the node the queue has now and passes it the channel
// count. Input taps are skipped because they have no processor there.
void AudioQueueObject::ApplyTapProcessor()
{
    AQProcessingTap* tap = mTap.load();
    if (tap == nullptr || mIsInput || mNode == nullptr)
        return;
    AudioStreamBasicDescription format = tap->Format();
    if (mNode->EnableProcessor(this, tap->Kind(), true, &format) != 0)
        return;
    UInt32 channels = tap->Format().mChannelsPerFrame;
    UInt32 size = sizeof(channels);
    mNode->AccessProcessorProperty(this, tap->Kind(), TVX_FOURCC('_', 't', 'n', 'c'), true, &size, &channels);
}
