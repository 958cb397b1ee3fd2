/*
 * Carries out client requests on queues and processing taps that are named by ID. A request runs
 * inside Guarded, which turns exceptions into a status, and usually holds an OwnerLocker, which
 * finds the queue's owner and keeps its lock while the queue works. NewQueue ties owner, queue and
 * client record together; DisposeQueue takes them apart and leaves the owner on a deferred list
 * for 60 seconds, so that late requests still find a lock and learn that the queue is gone. Where
 * two locks nest, the server lock comes before the deferred list's lock, and the taps' lifetime
 * lock before an owner's.
 */
#include "AudioQueue/AQServer.h"
#include "AudioQueue/AQProcessingTap.h"
#include "Utility/OvMemory.h"

#include "AudioQueue/AQMarshal.h"
#include "AudioQueue/AQOfflineMixer.h"
#include "AudioQueue/AudioQueueObject.h"
#include "Utility/OpaqueObject.h"
#include "Utility/OvException.h"
#include "Utility/OvLogging.h"
#include "Utility/OvMutex.h"

#include <vantor/vantor.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

// Copies the bytes, so the caller may drop its own at once. They go inline when the reply offers
// that and they fit, else into a block aligned to 16 bytes that the reply owns until Free. A
// failed allocation throws and leaves the reply empty, because the former content is freed first.
void VariableLengthReply::Set(const void* bytes, size_t size)
{
    Free();
    if (mOffersInline && size <= kInlineCapacity) {
        // An empty vector may hand over a null pointer, and memcpy does not allow null even for
        // zero bytes.
        if (size != 0)
            std::memcpy(mInline, bytes, size);
        mInlineSize = UInt32(size);
        return;
    }
    void* block = OvAlignedAlloc(16, size);
    if (block == nullptr)
        throw std::bad_alloc();
    if (size != 0)
        std::memcpy(block, bytes, size);
    mOutOfLine = block;
    mOutOfLineSize = UInt32(size);
    mInlineSize = 0;
}

void VariableLengthReply::Free()
{
    // Pointer and sizes are cleared together, so a reply whose next allocation fails holds no
    // stale block.
    OvAlignedFree(mOutOfLine);
    mOutOfLine = nullptr;
    mOutOfLineSize = 0;
    mInlineSize = 0;
}

namespace {

constexpr OSStatus kParamErr = -50;
constexpr OSStatus kQueueGone = kAudioQueueErr_QueueInvalidated; // -66671
constexpr OSStatus kNoRemoteClient = -66625;

class AQRemoteClient;

// The server side of one queue: its lock serialises every request on the
// queue; the queue pointer is cleared at disposal while the owner itself
// lives on for a while.
class AudioQueueOwner : public OpaqueObject {
public:
    // The address identifies the class, not the value: IsKindOf compares pointers.
    static const char sClassTag;
    AudioQueueOwner() : mLock("") {}
    void Print(FILE*) const override {}
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }

    // Stays 0 until DeferRelease sets it; PurgeLocked reads it only for owners on the deferred
    // list.
    vantor_time_t mExpiry = 0;
    // Null means disposal has begun. It is cleared under mLock, so it has to be tested with that
    // lock held.
    AudioQueueObject* mQueue = nullptr;
    OvMutex mLock;
    AQRemoteClient* mClient = nullptr;
};
const char AudioQueueOwner::sClassTag = 0;

// One record for a client port, with the IDs of the queues made from it. The first NewQueue of a
// port creates it, and QueueDisposed deletes it when its last ID goes.
class AQRemoteClient {
public:
    explicit AQRemoteClient(UInt32 port) : mPort(port) {}
    UInt32 mPort;
    // Guarded by the server lock, as is the list that holds the record.
    std::vector<UInt32> mQueueIDs;
};

// mServerLock guards the client records and their ID lists, mDeferredLock the owners waiting to be
// deleted. QueueDisposed and NewQueue take the second while holding the first, so code that holds
// the deferred lock must not ask for the server lock.
struct Server {
    OvMutex mServerLock{"AQServer.mServerLock"};
    std::vector<AQRemoteClient*> mClients;
    OvMutex mDeferredLock{""};
    // In order of expiry: every owner expires the same time after it
    // joins, so it joins at the back, and a purge stops at the first owner
    // still due to live.
    std::deque<AudioQueueOwner*> mDeferred;
};

Server& S()
{
    // Made on first use and not deleted, so the locks stay valid for task-queue work still running
    // while the process exits.
    static Server* s = new Server;
    return *s;
}

// Under the deferred list's lock: owners whose time has come are deleted,
// from the front.
void PurgeLocked(Server& s)
{
    const vantor_time_t now = vantor_time(VANTOR_TIME_NOW, 0);
    while (!s.mDeferred.empty() && s.mDeferred.front()->mExpiry <= now) {
        delete s.mDeferred.front();
        s.mDeferred.pop_front();
    }
}

void Purge()
{
    Server& s = S();
    OvMutexLocker lock(s.mDeferredLock);
    PurgeLocked(s);
}

void DeferRelease(AudioQueueOwner* owner)
{
    Server& s = S();
    OvMutexLocker lock(s.mDeferredLock);
    // The expiry is read with the list's lock held, so threads that dispose queues at the same
    // time join in the order of their expiry.
    owner->mExpiry = vantor_time(VANTOR_TIME_NOW, 60 * VANTOR_NSEC_PER_SEC);
    PurgeLocked(s);
    // At the back, unless the clock has stepped back (a test's virtual
    // clock let go): then before the owners that expire later.
    auto at = s.mDeferred.end();
    // With expiries 100 and 160 in the list, a new 130 steps back once and goes in between. Equal
    // expiries do not step back, so the newcomer stays behind them.
    while (at != s.mDeferred.begin() && (*(at - 1))->mExpiry > owner->mExpiry)
        --at;
    s.mDeferred.insert(at, owner);
}

// The owner of a queue ID, locked, holding a queue; else -66671.
class OwnerLocker {
public:
    explicit OwnerLocker(UInt32 queueID)
    {
        // The ID is resolved without a lock, so the owner found may be losing its queue at this
        // moment. That is why mQueue is tested only after the owner's lock is held: DisposeQueue
        // clears it under the same lock. An unknown ID and an owner without a queue end in the
        // same status.
        mOwner = static_cast<AudioQueueOwner*>(OpaqueObject::ResolveOpaqueRef(&AudioQueueOwner::sClassTag, queueID));
        if (mOwner != nullptr) {
            // From inside a tap callback the lock's holder may be waiting
            // for that callback (a stop or dispose of its queue or tap):
            // then the request gives up.
            if (!AQProcessingTap::LockForRequest(mOwner->mLock, mTook))
                throw OvXException("tapw", kAudioQueueErr_InvalidTapContext);
            if (mOwner->mQueue != nullptr)
                return;
            // The destructor does not run for an object whose constructor throws, so the lock has
            // to be given back here.
            Release();
        }
        throw OvXException("qacc", kQueueGone);
    }
    ~OwnerLocker() { Release(); }
    OwnerLocker(const OwnerLocker&) = delete;
    OwnerLocker& operator=(const OwnerLocker&) = delete;

    // Good only while the lock is held: after Release another thread may dispose the queue.
    AudioQueueObject& Queue() { return *mOwner->mQueue; }
    AudioQueueOwner* Owner() { return mOwner; }
    void Release()
    {
        // Unlocks just what the constructor took. Clearing mTook makes a second call harmless, as
        // when the destructor runs after an early Release.
        if (mTook)
            mOwner->mLock.Unlock();
        mTook = false;
    }

private:
    AudioQueueOwner* mOwner = nullptr;
    bool mTook = false;
};

OSStatus APIException(OSStatus status, const char* name, bool serious)
{
    // The status text is built only when the level is enabled. Logging changes nothing in the
    // result: the status comes back as it was, so a catch clause can return it directly.
    if (LogLevelEnabled(serious ? kLogLevelError : kLogLevelInfo, 0)) {
        char text[16];
        LogFormatted(serious ? kLogLevelError : kLogLevelInfo, 0, 0, __FILE__, __LINE__, name,
                     "Exception caught in %s - error %s", name, AQMEStatusText(status, text));
    }
    return status;
}

// Every request: whatever the work throws becomes its status.
template <typename Fn>
OSStatus Guarded(const char* name, Fn&& fn, bool serious = true) noexcept
{
    try {
        // A status that the work returns passes through without a log entry; just a thrown one is
        // logged.
        return fn();
    } catch (const OvXException& e) {
        return APIException(e.Status(), name, serious);
    } catch (const OvException& e) {
        return APIException(e.Status(), name, serious);
    } catch (int status) {
        return APIException(status, name, serious);
    } catch (const std::bad_alloc&) {
        // Lack of memory and unknown exceptions are logged as errors even for requests that pass
        // serious as false.
        return APIException(kTvxMemFullErr, name, true);
    } catch (...) {
        return APIException(-1, name, true);
    }
}

void QueueDisposed(AQRemoteClient* client, AudioQueueOwner* owner)
{
    // Last step of a disposal: the queue's ID leaves its client, an empty client record goes, and
    // the owner joins the deferred list. The server lock is held throughout, so NewQueue cannot
    // pick up the record between the test for an empty list and the delete. The owner must still
    // exist here because its ID is read.
    Server& s = S();
    OvMutexLocker lock(s.mServerLock);
    if (client != nullptr) {
        auto& ids = client->mQueueIDs;
        ids.erase(std::remove(ids.begin(), ids.end(), owner->GetOpaqueID()), ids.end());
        if (ids.empty()) {
            s.mClients.erase(std::remove(s.mClients.begin(), s.mClients.end(), client), s.mClients.end());
            delete client;
        }
    }
    DeferRelease(owner);
}

void InternalDispose(void* context)
{
    // Task-queue end of InternalDisposeAsync: the context is the queue itself, and this call owns
    // it. The purge afterwards also clears owners whose time ran out meanwhile.
    delete static_cast<AudioQueueObject*>(context);
    Purge();
}

} // namespace

namespace AQServer {

OSStatus NewQueue(UInt32, const CallerToken&, UInt32 clientPort, bool isInput,
                  const AudioStreamBasicDescription& format, UInt32 flags, UInt32& outServerQueueID,
                  AudioQueueObject*& outQueue)
{
    // The outputs are cleared before the guarded work and set again only after the last step that
    // can fail, so a failed call hands out neither an ID nor a pointer.
    outServerQueueID = 0;
    outQueue = nullptr;
    return Guarded("AQServer_NewQueue", [&]() -> OSStatus {
        Server& s = S();
        AQRemoteClient* client = nullptr;
        {
            OvMutexLocker lock(s.mServerLock);
            for (AQRemoteClient* c : s.mClients)
                if (c->mPort == clientPort)
                    client = c;
            if (client == nullptr) {
                // Without an exception here, a record that cannot be allocated is reported as
                // kNoRemoteClient rather than as the general out-of-memory status.
                client = new (std::nothrow) AQRemoteClient(clientPort);
                if (client != nullptr)
                    s.mClients.push_back(client);
            }
            Purge();
        }
        if (client == nullptr)
            return kNoRemoteClient;
        // Both objects stay in unique_ptrs until everything is linked. A throw on the way deletes
        // them at once, without the 60 seconds on the deferred list.
        std::unique_ptr<AudioQueueOwner> owner(new AudioQueueOwner);
        std::unique_ptr<AudioQueueObject> queue;
        try {
            // Runs without the server lock, so a slow construction does not hold up requests of
            // other clients.
            queue.reset(isInput ? new AudioQueueObject(AudioQueueObject::InputQueueTag{}, format, flags)
                                : new AudioQueueObject(format, flags));
        } catch (...) {
            // A client record made for this queue alone goes again.
            OvMutexLocker lock(s.mServerLock);
            // An empty ID list means no finished queue uses the record. One that already serves
            // other queues stays.
            if (client->mQueueIDs.empty()) {
                s.mClients.erase(std::remove(s.mClients.begin(), s.mClients.end(), client), s.mClients.end());
                delete client;
            }
            throw;
        }
        // The queue learns its own ID, by which later work such as InternalStopAsync finds it
        // again through its owner.
        queue->SetServerIDs(owner->GetOpaqueID(), clientPort);
        owner->mQueue = queue.get();
        owner->mClient = client;
        {
            OvMutexLocker lock(s.mServerLock);
            client->mQueueIDs.push_back(owner->GetOpaqueID());
            Purge();
        }
        outServerQueueID = owner->GetOpaqueID();
        // From here on the queue belongs to its owner through mQueue, and the owner lives until
        // DisposeQueue passes it to the deferred list. The pointer handed out does not own the
        // queue.
        outQueue = queue.release();
        owner.release();
        return 0;
    });
}

OSStatus DisposeQueue(UInt32, const CallerToken&, UInt32 queueID, bool immediate)
{
    // Works in two halves. Under the owner's lock the queue leaves its mixer and is cut off from
    // its ID; after the lock is released the queue is deleted or left to play out, the mixer's
    // list is updated and the owner is deferred. The pointers are copied first because the owner's
    // fields are cleared in between.
    return Guarded("AQServer_DisposeQueue", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        AudioQueueOwner* owner = locker.Owner();
        AudioQueueObject* queue = owner->mQueue;
        AQRemoteClient* client = owner->mClient;
        // The queue leaves its offline mixer's engine before it goes. The
        // mixer is held past the queue's lock, for its own list: a mixer
        // disposed meanwhile on another thread goes when this ends.
        const AQOfflineMixerHold mixer(queue->OfflineMixer());
        if (queue->OfflineMixer() != nullptr)
            queue->ConnectToOfflineMixer(nullptr);
        // Requests already waiting for the lock find null when they get it and end with
        // kQueueGone, so none of them can reach the queue while it is torn down.
        owner->mQueue = nullptr;
        owner->mClient = nullptr;
        // Released before the teardown, so waiting requests fail at once instead of sitting out
        // the deletion. From here on this call works with its local copies.
        locker.Release();
        // Not immediate: a running queue plays what it holds first (no more
        // callbacks), then goes on a task queue; any other goes now.
        if (immediate || !queue->ScheduleDisposal())
            delete queue;
        // By now the queue may be gone, so the mixer gets the ID and no pointer.
        if (mixer.Get() != nullptr)
            mixer.Get()->ConnectQueue(queueID, false);
        // The owner goes last: its ID is still needed to find the entry in the client's list.
        QueueDisposed(client, owner);
        return 0;
    });
}

OSStatus AllocateBuffer(UInt32, const CallerToken&, UInt32 queueID, void* memory, UInt32 byteSize,
                        AudioStreamPacketDescription* descriptionMemory, UInt32 descriptionCount,
                        UInt32& outBufferID, void*& outData, AudioStreamPacketDescription*& outDescriptions,
                        UInt32& outTokenValue)
{
    // A failed call leaves a zero ID and null pointers. The token value stays 0 on success too.
    outBufferID = 0;
    outData = nullptr;
    outDescriptions = nullptr;
    outTokenValue = 0;
    return Guarded("AQServer_AllocateBuffer", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        AQBuffer* buffer = locker.Queue().AllocateBuffer(byteSize, memory, descriptionMemory, descriptionCount);
        outBufferID = buffer->mBufferID;
        outData = buffer->mAudioData;
        outDescriptions = buffer->mPacketDescriptions;
        return 0;
    });
}

OSStatus FreeBuffer(UInt32, const CallerToken&, UInt32 queueID, UInt32 bufferID)
{
    return Guarded("AQServer_FreeBuffer", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().FreeBuffer(bufferID);
    });
}

OSStatus EnqueueBuffer(UInt32, const CallerToken&, UInt32 queueID, UInt32 bufferID, UInt32 byteSize,
                       UInt32 descriptionCount, UInt32 copiedDescriptionCount, UInt32 trimAtStart, UInt32 trimAtEnd,
                       UInt32 eventCount, const QueueTimeStamp& start, const void* inlineBlock, UInt32 inlineSize,
                       const void* outOfLineBlock, UInt32 outOfLineSize, bool wantActualStart,
                       QueueTimeStamp* outActualStart)
{
    // The request's block holds packet descriptions of 16 bytes each, followed by parameter events
    // of 8 bytes each. Two descriptions and three events, for example, take 32 + 24 = 56 bytes.
    // Counts and sizes are checked before the buffer is changed, so a refused request leaves it as
    // it was.
    return Guarded("AQServer_EnqueueBuffer", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        AudioQueueObject& queue = locker.Queue();
        AQBuffer* buffer = queue.FindBuffer(bufferID);
        if (buffer == nullptr)
            return kParamErr;
        // An inline block wins over an out-of-line one. With neither, the size is 0 and just a
        // request without copied descriptions and events passes.
        const auto* block = static_cast<const UInt8*>(inlineBlock != nullptr ? inlineBlock : outOfLineBlock);
        const UInt64 blockSize = inlineBlock != nullptr ? inlineSize : (outOfLineBlock != nullptr ? outOfLineSize : 0);
        // The counts must fit the block: descriptions first, events after.
        if (block == nullptr && (copiedDescriptionCount != 0 || eventCount != 0))
            return kParamErr;
        // This test must come before the next: it ensures that the subtraction there cannot fall
        // below zero. For a block of 56 bytes, up to 56 / 16 = 3 descriptions pass; with two of
        // them, (56 - 32) / 8 = 3 events still fit.
        if (UInt64(copiedDescriptionCount) > blockSize / 16)
            return kParamErr;
        if (UInt64(eventCount) > (blockSize - UInt64(copiedDescriptionCount) * 16) / 8)
            return kParamErr;
        // The sizes the request names must lie within the buffer.
        if (byteSize > buffer->mAudioDataBytesCapacity)
            return kParamErr;
        // Without copied descriptions the count refers to those in the buffer's own description
        // memory, so that memory's capacity is the limit.
        if (copiedDescriptionCount == 0 && descriptionCount > buffer->mPacketDescriptionCapacity)
            return kParamErr;
        // Serves only as a sign that descriptions came with the request; their values are read
        // from the vector below, which is properly aligned whatever the block's address is.
        const auto* copied =
            copiedDescriptionCount != 0 ? reinterpret_cast<const AudioStreamPacketDescription*>(block) : nullptr;
        std::vector<AudioStreamPacketDescription> descriptions;
        if (copied != nullptr) {
            descriptions.resize(copiedDescriptionCount);
            std::memcpy(descriptions.data(), block, size_t(copiedDescriptionCount) * 16);
        }
        // A recording buffer's sizes are the queue's: one still being filled
        // keeps them when the client enqueues it again (refused, -66666).
        if (queue.IsInputQueue())
            return queue.EnqueueBuffer(buffer, 0, nullptr, 0, 0);
        // Set before the enqueue, because the queue receives the buffer object and no separate
        // byte size.
        buffer->mAudioDataByteSize = byteSize;
        if (copied == nullptr)
            buffer->mPacketDescriptionCount = descriptionCount;
        // Parameter events ride with the buffer: to the node at its start
        // time when it has one, else when the converter thread reaches it.
        std::vector<AQParameterEvent> events(eventCount);
        // Null only when there is no block. The checks above then ensure an event count of 0, so
        // the loop does not use it.
        const UInt8* eventBytes = block != nullptr ? block + size_t(copiedDescriptionCount) * 16 : nullptr;
        for (UInt32 i = 0; i < eventCount; ++i) {
            // An event is a 4-byte ID followed by a 4-byte value. Copying bytes avoids any demand
            // on the block's alignment.
            std::memcpy(&events[i].mID, eventBytes + size_t(i) * 8, 4);
            std::memcpy(&events[i].mValue, eventBytes + size_t(i) * 8 + 4, 4);
        }
        // Descriptions come from the request's copy when it brought them, else from the buffer's
        // own memory; with a count of 0 the pointer is null. The actual start time is asked for
        // only when the client wants it.
        const OSStatus status =
            queue.EnqueueBuffer(buffer, copied != nullptr ? copiedDescriptionCount : descriptionCount,
                                copied != nullptr ? descriptions.data()
                                                  : (descriptionCount != 0 ? buffer->mPacketDescriptions : nullptr),
                                trimAtStart, trimAtEnd, &start, eventCount, events.data(),
                                wantActualStart ? outActualStart : nullptr);
        return status;
    });
}

OSStatus EnqueueSilence(UInt32, const CallerToken&, UInt32 queueID, UInt32 flags, SInt64 value)
{
    return Guarded("AQServer_EnqueueSilence", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().EnqueueSilence(flags, value);
    });
}

OSStatus Start(UInt32, const CallerToken&, UInt32 queueID, const QueueTimeStamp& start)
{
    // A start without flags, or on a queue without an offline mixer, goes straight to the queue.
    // Flag 2 marks a valid host time; without it a recording queue that is not yet started gets 0.
    return Guarded("AQServer_Start", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        // A recording queue keeps what is captured from the start host time
        // on.
        if (locker.Queue().IsInputQueue() && !locker.Queue().IsStarted())
            locker.Queue().SetInputStartHostTime((start.mFlags & 2) != 0 ? start.mHostTime : 0);
        // On an offline mixer a start at a time waits for the mixer's cursor
        // (the mixer held past the queue's lock, as in DisposeQueue).
        if (start.mFlags != 0 && locker.Queue().OfflineMixer() != nullptr) {
            // The hold is taken while the owner's lock still protects the queue, since the mixer
            // pointer comes from it. After Release the queue must not be used here, only its ID.
            const AQOfflineMixerHold mixer(locker.Queue().OfflineMixer());
            locker.Release();
            // The mixer is being deleted: the queue loses its engine.
            if (mixer.Get() == nullptr)
                return kAudioQueueErr_InvalidDevice;
            // The owner's lock is free at this point, so a start made through
            // InternalScheduledStart, which takes that lock itself, does not have to wait for this
            // request.
            return mixer.Get()->ScheduleQueueStart(queueID, start);
        }
        return locker.Queue().Start();
    });
}

OSStatus Prime(UInt32, const CallerToken&, UInt32 queueID, UInt32 frames, UInt32& outPrepared)
{
    outPrepared = 0;
    return Guarded("AQServer_Prime", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().Prime(frames, outPrepared);
    });
}

OSStatus Stop(UInt32, const CallerToken&, UInt32 queueID, bool immediate)
{
    return Guarded("AQServer_Stop", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().Stop(immediate);
    });
}

OSStatus Pause(UInt32, const CallerToken&, UInt32 queueID, SInt64& outPauseSampleTime)
{
    // The sample time stays invalid when the pause fails or the current time cannot be read. The
    // second case does not fail the request: the status is that of the pause alone. Both steps run
    // under one lock, so no other request gets between the pause and the reading.
    outPauseSampleTime = kInvalidSampleTime;
    return Guarded("AQServer_Pause", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        const OSStatus status = locker.Queue().Pause();
        QueueTimeStamp t{};
        if (status == 0 && locker.Queue().GetCurrentTime(t) == 0)
            outPauseSampleTime = t.mSampleTime;
        return status;
    });
}

OSStatus Flush(UInt32, const CallerToken&, UInt32 queueID, UInt32)
{
    return Guarded("AQServer_Flush", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().ScheduleFlush();
    });
}

OSStatus Reset(UInt32, const CallerToken&, UInt32 queueID)
{
    return Guarded("AQServer_Reset", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        locker.Queue().Reset();
        return 0;
    });
}

OSStatus QueueGetCurrentTime(UInt32, const CallerToken&, UInt32 queueID, SInt32 timeline, QueueTimeStamp& outTime,
                             bool& outDiscontinuity)
{
    outDiscontinuity = false;
    return Guarded("AQServer_QueueGetCurrentTime", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().GetCurrentTime(timeline, outTime, outDiscontinuity);
    });
}

// The current, translate and nearest-start requests share the queue's DeviceTime and differ in the
// query they pass. This one has no input time, so it hands in an empty one.
OSStatus DeviceGetCurrentTime(UInt32, const CallerToken&, UInt32 queueID, QueueTimeStamp& outTime)
{
    return Guarded("AQServer_DeviceGetCurrentTime", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().DeviceTime(AudioQueueObject::DeviceTimeQuery::kCurrent, QueueTimeStamp{}, 0, outTime);
    });
}

OSStatus DeviceTranslateTime(UInt32, const CallerToken&, UInt32 queueID, const QueueTimeStamp& in,
                             QueueTimeStamp& outTime)
{
    return Guarded("AQServer_DeviceTranslateTime", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().DeviceTime(AudioQueueObject::DeviceTimeQuery::kTranslate, in, 0, outTime);
    });
}

OSStatus DeviceGetNearestStartTime(UInt32, const CallerToken&, UInt32 queueID, QueueTimeStamp& ioTime, UInt32 flags)
{
    return Guarded("AQServer_DeviceGetNearestStartTime", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        // The caller's time is both input and output, so the answer goes to a local first and
        // replaces it only on success.
        QueueTimeStamp out{};
        const OSStatus status =
            locker.Queue().DeviceTime(AudioQueueObject::DeviceTimeQuery::kNearestStart, ioTime, flags, out);
        if (status == 0)
            ioTime = out;
        return status;
    });
}

OSStatus CreateTimeline(UInt32, const CallerToken&, UInt32 queueID, SInt32& outTimeline)
{
    return Guarded("AQServer_CreateTimeline", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        outTimeline = locker.Queue().CreateTimeline();
        return 0;
    });
}

OSStatus DisposeTimeline(UInt32, const CallerToken&, UInt32 queueID, SInt32 timeline)
{
    return Guarded("AQServer_DisposeTimeline", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().DisposeTimeline(timeline);
    });
}

OSStatus GetParameter(UInt32, const CallerToken&, UInt32 queueID, UInt32 parameterID, Float32& outValue)
{
    return Guarded("AQServer_GetParameter", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().GetParameter(parameterID, outValue);
    });
}

OSStatus SetParameter(UInt32, const CallerToken&, UInt32 queueID, UInt32 parameterID, Float32 value)
{
    return Guarded("AQServer_SetParameter", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().SetParameter(parameterID, value);
    });
}

OSStatus ScheduleParameters(UInt32, const CallerToken&, UInt32 queueID, const QueueTimeStamp& start,
                            const UInt32* ids, UInt32 idCount, const Float32* values, UInt32 valueCount)
{
    // Checked before the queue is looked up. IDs and values are parallel arrays, so their counts
    // must agree; null arrays are accepted when both counts are 0.
    if (idCount != valueCount || (idCount != 0 && (ids == nullptr || values == nullptr)))
        return kParamErr;
    return Guarded("AQServer_ScheduleParameters", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().ScheduleParameters(start, idCount, ids, values);
    });
}

OSStatus GetPropertySize(UInt32, const CallerToken&, UInt32 queueID, UInt32 propertyID, UInt32& outSize)
{
    return Guarded("AQServer_GetPropertySize", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().GetPropertySize(propertyID, outSize);
    });
}

OSStatus GetProperty(UInt32, const CallerToken&, UInt32 queueID, UInt32 propertyID, VariableLengthReply& reply)
{
    return Guarded("AQServer_GetProperty", [&]() -> OSStatus {
        // Size and value are read under one hold of the lock, so another request cannot change the
        // property between the two calls.
        OwnerLocker locker(queueID);
        UInt32 size = 0;
        OSStatus status = locker.Queue().GetPropertySize(propertyID, size);
        if (status != 0)
            return status;
        // At least one byte, so that the pointer passed on is not null for a property of size 0.
        std::vector<UInt8> value(size == 0 ? 1 : size);
        status = locker.Queue().GetProperty(propertyID, value.data(), size);
        if (status != 0)
            return status;
        // Strings and property lists come as new references: the writer
        // releases them once written.
        AudioQueuePropertyMarshaller marshaller;
        status = marshaller.Marshal(propertyID, value.data(), size, 1);
        if (status != 0)
            return status;
        // The reply copies the blob, which lives only as long as the marshaller in this scope.
        reply.Set(marshaller.Blob().data(), marshaller.Blob().size());
        return 0;
    });
}

OSStatus SetProperty(UInt32, const CallerToken&, UInt32 queueID, UInt32 propertyID, const void* inlineBlob,
                     UInt32 inlineSize, const void* outOfLineBlob, UInt32 outOfLineSize)
{
    return Guarded("AQServer_SetProperty", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        const void* bytes = inlineBlob != nullptr ? inlineBlob : outOfLineBlob;
        const UInt32 size = inlineBlob != nullptr ? inlineSize : outOfLineSize;
        // A missing blob becomes a valid address with size 0, so the marshaller gets a non-null
        // pointer in that case as well.
        static const UInt8 kEmpty = 0;
        AudioQueuePropertyMarshaller marshaller(bytes != nullptr ? bytes : &kEmpty, bytes != nullptr ? size : 0);
        void* value = nullptr;
        UInt32 valueSize = 0;
        // The marshaller stays in scope until SetProperty has returned, so whatever it holds for
        // the value outlasts the call.
        const OSStatus status = marshaller.Unmarshal(propertyID, value, valueSize, 1);
        if (status != 0)
            return status;
        return locker.Queue().SetProperty(propertyID, value, valueSize);
    });
}

OSStatus AddPropertyListener(UInt32, const CallerToken&, UInt32 queueID, UInt32 propertyID)
{
    return Guarded("AQServer_AddPropertyListener", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        locker.Queue().AddPropertyListener(propertyID);
        return 0;
    });
}

OSStatus RemovePropertyListener(UInt32, const CallerToken&, UInt32 queueID, UInt32 propertyID)
{
    return Guarded("AQServer_RemovePropertyListener", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        locker.Queue().RemovePropertyListener(propertyID);
        return 0;
    });
}

OSStatus GetPendingCallbackMessages(UInt32, const CallerToken&, UInt32 queueID, VariableLengthReply& reply)
{
    // Passing false at the end logs a thrown status at info level. A client that still asks for
    // callbacks after its queue was disposed thus leaves no error in the log.
    return Guarded(
        "AQServer_GetPendingCallbackMessages",
        [&]() -> OSStatus {
            OwnerLocker locker(queueID);
            const std::vector<UInt8> batch = locker.Queue().TakePendingCallbacks();
            reply.Set(batch.data(), batch.size());
            return 0;
        },
        false);
}

OSStatus OfflineRender(UInt32, const CallerToken&, UInt32 queueID, const QueueTimeStamp& start, UInt32 bufferID,
                       UInt32 frames, UInt32& outByteSize, VariableLengthReply& reply)
{
    // Stays 0 unless the render succeeds, so a failed call does not show the size of an earlier
    // one.
    outByteSize = 0;
    return Guarded("AQServer_OfflineRender", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        AQBuffer* buffer = locker.Queue().FindBuffer(bufferID);
        if (buffer == nullptr)
            return kParamErr;
        std::vector<UInt32> completed;
        const OSStatus status = locker.Queue().OfflineRender(start, buffer, frames, completed);
        if (status != 0)
            return status;
        outByteSize = buffer->mAudioDataByteSize;
        // Each completed entry takes 4 bytes, so three entries make a reply of 12. With none, the
        // reply is empty but still successful.
        reply.Set(completed.data(), completed.size() * 4);
        return 0;
    });
}

OSStatus SetOfflineRenderFormat(UInt32, const CallerToken&, UInt32 queueID, bool enable,
                                const AudioStreamBasicDescription& format, const AudioChannelLayout* layout,
                                UInt32 layoutSize)
{
    // A layout takes 12 bytes plus 20 for each description: two descriptions need 52. The size is
    // compared with 12 first, so the count is read only when it lies within the data. The product
    // is formed in 64 bits, since a large count would wrap around in 32 and pass.
    return Guarded("AQServer_SetOfflineRenderFormat", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        // A layout must hold the descriptions it counts.
        if (layout != nullptr && layoutSize != 0 &&
            (layoutSize < 12 || UInt64(layoutSize) < 12 + 20 * UInt64(layout->mNumberChannelDescriptions)))
            return kParamErr;
        // A null format tells the queue that the setting is switched off. A layout of size 0
        // counts as no layout, even when a pointer was given.
        return locker.Queue().SetOfflineRenderFormat(enable ? &format : nullptr, layoutSize != 0 ? layout : nullptr);
    });
}

OSStatus ScaleOrUnscaleSampleTime(UInt32, const CallerToken&, UInt32 queueID, UInt32 direction, Float64 sampleTime,
                                  Float64& outSampleTime)
{
    return Guarded("AQServer_ScaleOrUnscaleSampleTime", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        outSampleTime = locker.Queue().ConvertSampleTime(direction != 0, sampleTime);
        return 0;
    });
}

OSStatus Show(UInt32, const CallerToken&, UInt32 queueID, FILE* stream)
{
    return Guarded("AQServer_Show", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        locker.Queue().Print(stream);
        return 0;
    });
}

// Hands the queue itself to the task, not an ID: after DisposeQueue the owner no longer leads to
// it. The task deletes the queue, so the caller must not use the pointer after this call.
void InternalDisposeAsync(AudioQueueObject* queue)
{
    vantor_async_f(vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_DEFAULT, 0), queue, InternalDispose);
}

// The ID travels inside the context pointer and is looked up again when the task runs. A queue
// disposed in between therefore gives kQueueGone instead of a dangling pointer. Nobody receives
// the status; a thrown one ends up in the log.
void InternalStopAsync(UInt32 queueID)
{
    vantor_async_f(vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_DEFAULT, 0),
                   reinterpret_cast<void*>(uintptr_t(queueID)), [](void* context) {
                       const UInt32 id = UInt32(reinterpret_cast<uintptr_t>(context));
                       Guarded("AudioQueueInternalStop_Sync", [&]() -> OSStatus {
                           OwnerLocker locker(id);
                           return locker.Queue().Stop(true);
                       });
                   });
}

// Lets the queue finish a format change on a task queue, under its owner's lock. The caller need
// not hold that lock and does not wait. When the queue has gone by then, this is logged at info
// level only.
void CheckConnectionAndIOFormatsAsync(UInt32 queueID)
{
    vantor_async_f(vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_DEFAULT, 0),
                   reinterpret_cast<void*>(uintptr_t(queueID)), [](void* context) {
                       const UInt32 id = UInt32(reinterpret_cast<uintptr_t>(context));
                       Guarded(
                           "AQServer_CheckConnectionAndIOFormats",
                           [&]() -> OSStatus {
                               OwnerLocker locker(id);
                               locker.Queue().FinishFormatChange();
                               return 0;
                           },
                           false);
                   });
}

void CheckStopFromPauseAfter(UInt32 queueID, SInt64 delayNanos)
{
    // Nothing here cancels the task, so the queue may have been resumed, stopped or disposed when
    // the delay ends. The lookup covers the disposed case; CheckStopFromPause has to judge the
    // others from the state it finds.
    vantor_after_f(vantor_time(VANTOR_TIME_NOW, delayNanos), vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_DEFAULT, 0),
                   reinterpret_cast<void*>(uintptr_t(queueID)), [](void* context) {
                       const UInt32 id = UInt32(reinterpret_cast<uintptr_t>(context));
                       Guarded(
                           "AQServer_CheckStopFromPause",
                           [&]() -> OSStatus {
                               OwnerLocker locker(id);
                               locker.Queue().CheckStopFromPause();
                               return 0;
                           },
                           false);
                   });
}

size_t RemoteClientCount()
{
    Server& s = S();
    OvMutexLocker lock(s.mServerLock);
    return s.mClients.size();
}

size_t DeferredReleaseCount()
{
    Server& s = S();
    OvMutexLocker lock(s.mDeferredLock);
    // Purging first keeps owners whose time has run out from being counted.
    PurgeLocked(s);
    return s.mDeferred.size();
}

bool OwnerExists(UInt32 queueID)
{
    // Also true for a disposed queue whose owner still waits on the deferred list, so it does not
    // tell whether the queue itself is alive.
    return OpaqueObject::ResolveOpaqueRef(&AudioQueueOwner::sClassTag, queueID) != nullptr;
}

OSStatus GuardedCall(const char* name, const std::function<OSStatus()>& fn)
{
    // Gives callers outside this source the same mapping from exceptions to statuses, logged as
    // errors. An empty function throws when called and so comes back as -1.
    return Guarded(name, fn);
}

OSStatus InternalConnectToOfflineMixer(UInt32 queueID, AQOfflineMixerBase* mixer)
{
    // A queue disposed while connected has already left: no error then.
    return Guarded(
        "AQInternalConnectToOfflineMixer",
        [&]() -> OSStatus {
            OwnerLocker locker(queueID);
            OV_LOG(kLogLevelDetails, 0, "aq@%p: ConnectToOfflineMixer %p", static_cast<void*>(&locker.Queue()),
                   static_cast<void*>(mixer));
            return locker.Queue().ConnectToOfflineMixer(mixer);
        },
        mixer != nullptr);
}

OSStatus InternalScheduledStart(UInt32 queueID, const QueueTimeStamp&)
{
    // The time is not used: the queue starts as soon as its lock is free, so the call itself has
    // to come when the start is due.
    return Guarded("AQInternalScheduledStart", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().Start();
    });
}

OSStatus InternalPreflightOfflineRender(UInt32 queueID, Float64 sampleRate, SInt64 sampleTime, UInt32 frames,
                                        UInt32& outAvailable, bool& outRunning, bool& outEndOfStream)
{
    // When the lookup throws, the outputs are not written, so the caller has to check the status
    // before it reads them.
    return Guarded(
        "AQInternalPreflightOfflineRender",
        [&]() -> OSStatus {
            OwnerLocker locker(queueID);
            return locker.Queue().PreflightOfflineRender(sampleRate, sampleTime, frames, outAvailable, outRunning,
                                                         outEndOfStream);
        },
        false);
}

OSStatus InternalGetOfflineBufferCompletions(UInt32 queueID, std::vector<UInt32>& out)
{
    return Guarded(
        "AQInternalGetOfflineBufferCompletions",
        [&]() -> OSStatus {
            OwnerLocker locker(queueID);
            // Replaces what the vector held rather than adding to it. If the queue is gone, the
            // vector keeps its old content.
            out = locker.Queue().TakeCompletedBufferIDs();
            return 0;
        },
        false);
}

void InternalFinishPlayedOutStop(UInt32 queueID)
{
    // There is no status to return: a queue disposed before its stop could be finished needs no
    // more work, and this appears at info level only.
    Guarded(
        "AQInternalFinishPlayedOutStop",
        [&]() -> OSStatus {
            OwnerLocker locker(queueID);
            locker.Queue().FinishPlayedOutStop();
            return 0;
        },
        false);
}

// ---- processing taps ----

namespace {
AQProcessingTap* ResolveTap(UInt32 tapID)
{
    // Null when the ID leads to no tap. The class tag is what makes the cast valid, since IDs of
    // owners and taps go through the same lookup.
    return static_cast<AQProcessingTap*>(OpaqueObject::ResolveOpaqueRef(&AQProcessingTap::sClassTag, tapID));
}

AudioQueueOwner* ResolveOwner(UInt32 queueID)
{
    // Unlike OwnerLocker this takes no lock and does not throw. The owner found may already have
    // lost its queue, so a result other than null only means that a lock attempt is worthwhile.
    return static_cast<AudioQueueOwner*>(OpaqueObject::ResolveOpaqueRef(&AudioQueueOwner::sClassTag, queueID));
}
} // namespace

OSStatus ProcessingTapNew(UInt32, const CallerToken&, UInt32 queueID, UInt32 flags, UInt32 processID,
                          UInt32& outTapID, UInt32& outMaximumFrames, AudioStreamBasicDescription& outFormat)
{
    outTapID = 0;
    outMaximumFrames = 0;
    // The tap's ID, frame limit and format are filled in by the queue, under its owner's lock. The
    // ID and the limit are 0 when the request fails before that.
    return Guarded("AQServer_ProcessingTapNew", [&]() -> OSStatus {
        OwnerLocker locker(queueID);
        return locker.Queue().ProcessingTapNew(flags, processID, &outTapID, &outMaximumFrames, &outFormat);
    });
}

// Holds the taps' lifetime lock for a request (given up, as the owner's
// lock is, from inside a tap callback that is waited for).
class LifetimeLocker {
public:
    LifetimeLocker()
    {
        // Init and dispose take this lock before the owner's; any other code that needs both must
        // keep that order, or two threads could wait for each other. As in OwnerLocker, mTook
        // tells the destructor whether there is anything to unlock.
        if (!AQProcessingTap::LockForRequest(AQProcessingTap::LifetimeLock(), mTook))
            throw OvXException("tapw", kAudioQueueErr_InvalidTapContext);
    }
    ~LifetimeLocker()
    {
        if (mTook)
            AQProcessingTap::LifetimeLock().Unlock();
    }
    LifetimeLocker(const LifetimeLocker&) = delete;
    LifetimeLocker& operator=(const LifetimeLocker&) = delete;

private:
    bool mTook = false;
};

OSStatus ProcessingTapInit(UInt32, const CallerToken&, UInt32 tapID, AQTapClient* client, UInt32 reserved,
                           UInt32& ioFlags, UInt32& ioMaximumFrames, AudioStreamBasicDescription& outFormat)
{
    return Guarded("AQServer_ProcessingTapInit", [&]() -> OSStatus {
        const LifetimeLocker taps;
        AQProcessingTap* tap = ResolveTap(tapID);
        if (tap == nullptr)
            return kTvxParamErr;
        // A queue whose owner has been deleted is answered with a plain return, which leaves no
        // error in the log. When the owner is still there without its queue, the OwnerLocker below
        // throws the same status.
        if (ResolveOwner(tap->QueueID()) == nullptr)
            return kAudioQueueErr_QueueInvalidated;
        OwnerLocker locker(tap->QueueID());
        // Takes an output of the queue's method that this request does not pass on.
        UInt32 unused = 0;
        return locker.Queue().ProcessingTapInit(tap, client, reserved, &ioFlags, &ioMaximumFrames, &outFormat,
                                                &unused);
    });
}

OSStatus ProcessingTapDispose(UInt32, const CallerToken&, UInt32 tapID)
{
    return Guarded("AQServer_ProcessingTapDispose", [&]() -> OSStatus {
        // Under the lock the tap found stays until this ends, also when its
        // queue goes meanwhile.
        const LifetimeLocker taps;
        AQProcessingTap* tap = ResolveTap(tapID);
        if (tap == nullptr)
            return kTvxParamErr;
        // Three cases: with a live queue, that queue disposes of the tap and its status is
        // returned. With an owner that has lost its queue, OwnerLocker throws kQueueGone, which is
        // caught. With no owner left the block is skipped. The last two both go on to detach the
        // client below.
        if (ResolveOwner(tap->QueueID()) != nullptr) {
            try {
                OwnerLocker locker(tap->QueueID());
                return locker.Queue().ProcessingTapDispose(tap);
            } catch (const OvXException& e) {
                // Other statuses go on to Guarded, above all the one thrown when a tap callback
                // may not wait for the lock: the queue still exists then, and detaching the client
                // would be premature.
                if (e.Status() != kQueueGone)
                    throw;
            }
        }
        // The queue's disposal is under way: it plays out what it holds and
        // goes with its tap. The caller's callback is let go now, so that
        // the client tap may go.
        tap->DetachClient();
        // The caller still learns that the queue was gone, although its callback has been let go.
        return kQueueGone;
    });
}

OSStatus ProcessingTapGetSourceAudio(UInt32, const CallerToken&, UInt32 tapID, UInt32 frames, QueueTimeStamp& ioTime,
                                     UInt32* ioFlags, UInt32* outFrames, AudioBufferList* data,
                                     OSStatus* outQueueTimeStatus, Float64* outSampleTime, UInt32* outQueueFrames,
                                     Float64* outScaledSampleTime, UInt32* outScaledFrames)
{
    return Guarded("AQServer_ProcessingTapGetSourceAudio", [&]() -> OSStatus {
        // Only the tap's own callback fetches its source: there the tap and
        // its queue live until the callback returns, also while the queue
        // plays out a disposal. Anywhere else the tap is not in a callback.
        AQProcessingTap* tap = AQProcessingTap::InClientCallOnThisThread(tapID);
        if (tap == nullptr)
            return kAudioQueueErr_InvalidTapContext;
        // No owner's lock is taken: a stop or dispose may hold it while waiting for this very
        // callback, and the two would block each other.
        AudioQueueObject& queue = *tap->Queue();
        const OSStatus status = queue.ProcessingTapGetSourceAudio(tap, frames, &ioTime, ioFlags, outFrames, data);
        // The queue time is asked for even when fetching the audio failed, and its status is
        // reported apart, so a missing time does not turn a good fetch into an error.
        const OSStatus timeStatus =
            queue.ProcessingTapGetQueueTime(tap, outSampleTime, outQueueFrames, outScaledSampleTime, outScaledFrames);
        if (outQueueTimeStatus != nullptr)
            *outQueueTimeStatus = timeStatus;
        // A sample time of exactly 0 marks the start of the stream. The flag can be added only
        // when the caller asked for the sample time.
        if (outSampleTime != nullptr && *outSampleTime == 0.0)
            *ioFlags |= kAQTapFlag_StartOfStream;
        return status;
    });
}

bool InTapCallbackOfQueue(UInt32 queueID)
{
    AQProcessingTap* tap = AQProcessingTap::AnyInClientCallOnThisThread();
    // An ID of 0 does not match, because QueueOfTapCallback uses 0 for a thread that is in no tap
    // callback.
    return tap != nullptr && queueID != 0 && tap->QueueID() == queueID;
}

UInt32 QueueOfTapCallback()
{
    AQProcessingTap* tap = AQProcessingTap::AnyInClientCallOnThisThread();
    return tap != nullptr ? tap->QueueID() : 0;
}

bool InTapCallbackOfTap(UInt32 tapID)
{
    // Asks about one particular tap, whereas InTapCallbackOfQueue accepts a callback of whichever
    // tap belongs to the queue.
    return AQProcessingTap::InClientCallOnThisThread(tapID) != nullptr;
}

void EndOfflineRenderFromTapCallback()
{
    // Does nothing on a thread that is in no tap callback. Inside one, the queue can be used
    // without a lock because it lives until the callback returns.
    if (AQProcessingTap* tap = AQProcessingTap::AnyInClientCallOnThisThread())
        tap->Queue()->EndOfflineRenderEarly();
}

AudioQueueObject* QueueForTesting(UInt32 queueID)
{
    AudioQueueOwner* owner = ResolveOwner(queueID);
    // Null for an unknown ID and for a queue whose disposal has begun. The pointer is read without
    // the owner's lock, so it holds only while no other thread disposes the queue.
    return owner != nullptr ? owner->mQueue : nullptr;
}

} // namespace AQServer
