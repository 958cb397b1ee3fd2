// The client half of every audio queue and the exported AudioQueue
// functions. A client queue holds what belongs to the caller (callback,
// run loop, listeners, the buffer records the caller sees) and the ID under
// which the server knows the queue; every function resolves the caller's
// handle, checks its arguments and calls the server with plain values.
// Results that come later arrive as callback records, fetched and
// dispatched on the client's run loop.
#include "AudioQueue/AQCallbackRecords.h"
#include "AudioQueue/AQClientSupport.h"
#include "AudioQueue/AQMarshal.h"
#include "AudioQueue/AQOfflineMixer.h"
#include "AudioQueue/AQServer.h"
#include "Utility/OpaqueObject.h"
#include "Utility/OvLogging.h"
#include "AudioQueue/AQParameterCheck.h"
#include "AudioQueue/AQParameterTrace.h"
#include "AQME/ParameterSchedule.h"
#include "Utility/OvMutex.h"
#include "Utility/OvPThread.h"
#include "Utility/RealtimeMessenger.h"

#include <Tonivex/AudioQueue.h>

#include <vantor/vantor.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr OSStatus kParamErr = -50;
// The log scope of the queue's client side, "AQClient", whose level the
// preference "aqclient_verbose" sets.
constexpr UInt32 kClientScope = TVX_FOURCC('a', 'q', 'c', 'l');

// The caller-visible buffer record and the client's bookkeeping after it.
struct ClientBufferRecord {
    UInt32 mAudioDataBytesCapacity;
    void* mAudioData;
    UInt32 mAudioDataByteSize;
    void* mUserData;
    UInt32 mPacketDescriptionCapacity;
    AudioStreamPacketDescription* mPacketDescriptions;
    UInt32 mPacketDescriptionCount;
    // The data area is the server's: the client only records where it is.
    bool mOwnsMemory;
    UInt64 mMemorySize;
    void* mMemoryAddress;
    UInt32 mBufferID;
};
static_assert(offsetof(ClientBufferRecord, mPacketDescriptionCount) ==
                  offsetof(AudioQueueBuffer, mPacketDescriptionCount),
              "public buffer layout");

using aqclient::Token;

QueueTimeStamp ToQueueTime(const AudioTimeStamp* t)
{
    QueueTimeStamp q{0, 0, 0.0, 0, 0};
    if (t == nullptr)
        return q;
    q.mSampleTime = AQSampleTimeFromCaller(t->mSampleTime);
    q.mHostTime = t->mHostTime;
    q.mRateScalar = t->mRateScalar;
    q.mFlags = t->mFlags & 7;
    return q;
}

void FromQueueTime(const QueueTimeStamp& q, AudioTimeStamp& t)
{
    t = AudioTimeStamp{};
    t.mSampleTime = Float64(q.mSampleTime);
    t.mHostTime = q.mHostTime;
    t.mRateScalar = q.mRateScalar;
    t.mFlags = q.mFlags & 7;
}

PlStringRef PrivateMode()
{
    static PlStringRef mode = PlStringCreateWithCString(nullptr, "AQClientPrivateMode", kPlStringEncodingUTF8);
    return mode;
}

// A thread whose only job is to run a run loop for a queue created without
// one. Its stop flag is shared with the thread: a queue destroyed on this
// very thread (the last reference dropped in a callback) lets the thread
// run out on its own.
class GenericRunLoopThread {
public:
    GenericRunLoopThread()
    {
        std::promise<PlRunLoopRef> published;
        std::future<PlRunLoopRef> future = published.get_future();
        std::shared_ptr<std::atomic<bool>> stop = mStop;
        mThread = std::thread([stop, &published] { Run(*stop, published); });
        mRunLoop = future.get();
    }
    ~GenericRunLoopThread()
    {
        mStop->store(true);
        PlRunLoopStop(mRunLoop);
        PlRunLoopWakeUp(mRunLoop);
        if (std::this_thread::get_id() == mThread.get_id())
            mThread.detach();
        else
            mThread.join();
        PlRelease(mRunLoop);
    }
    PlRunLoopRef RunLoop() const { return mRunLoop; }

private:
    static void Run(const std::atomic<bool>& stop, std::promise<PlRunLoopRef>& published)
    {
        OvSetCurrentThreadName("AQClient");
        // A source that does nothing keeps the run loop from running dry.
        PlRunLoopSourceContext context{};
        context.perform = [](void*) {};
        PlRunLoopSourceRef keepAlive = PlRunLoopSourceCreate(nullptr, 0, &context);
        PlRunLoopRef loop = PlRunLoopGetCurrent();
        PlRunLoopAddSource(loop, keepAlive, kPlRunLoopDefaultMode);
        published.set_value(static_cast<PlRunLoopRef>(const_cast<void*>(PlRetain(loop))));
        while (!stop.load())
            PlRunLoopRunInMode(kPlRunLoopDefaultMode, 504911233.0, true);
        PlRunLoopSourceInvalidate(keepAlive);
        PlRelease(keepAlive);
    }

    std::thread mThread;
    PlRunLoopRef mRunLoop = nullptr;
    std::shared_ptr<std::atomic<bool>> mStop = std::make_shared<std::atomic<bool>>(false);
};

class ClientAudioQueue;

struct Registry {
    OvMutex mGlobalLock{"mGlobalLock"};
    std::vector<std::pair<UInt32, ClientAudioQueue*>> mQueues;
};

Registry& R()
{
    static Registry* r = new Registry;
    return *r;
}

struct Listener {
    UInt32 mID;
    AudioQueuePropertyListenerProc mProc;
    void* mUserData;
};

class ClientAudioQueue : public OpaqueObject {
public:
    static const char sClassTag;
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }
    void Print(FILE* stream) const override
    {
        if (!mDestroyed.load())
            AQServer::Show(0, Token(), mServerQueueID, stream);
    }

    ClientAudioQueue(AudioQueueOutputCallback callback, void* userData) : mCallback(callback), mUserData(userData) {}
    ~ClientAudioQueue() override
    {
        OV_LOG(kLogLevelNote, kClientScope, "ClientAudioQueue %p 0x%x: destructing", static_cast<void*>(this),
               mServerQueueID);
        for (ClientBufferRecord* b : mBuffers)
            delete b;
        if (mMessageQueue != nullptr && mMessageQueue->Source() != nullptr) {
            PlRunLoopRemoveSource(mRunLoop, mMessageQueue->Source(), mMode);
            PlRunLoopRemoveSource(mRunLoop, mMessageQueue->Source(), PrivateMode());
        }
        mMessageQueue.reset();
        mThread.reset();
        if (mRunLoop != nullptr)
            PlRelease(mRunLoop);
        if (mMode != nullptr)
            PlRelease(mMode);
    }

    void Retain() { mRefCount.fetch_add(1); }
    void Release()
    {
        if (mRefCount.fetch_sub(1) == 1)
            delete this;
    }

    UInt32 AdjustEnqueueCount(int delta)
    {
        OvMutexLocker lock(mCallbackGuard);
        const UInt32 count = UInt32(SInt32(mEnqueueCount.fetch_add(delta)) + delta);
        if (count == 0)
            mCallbackGuard.NotifyAll();
        return count;
    }

    ClientBufferRecord* FindBuffer(UInt32 id)
    {
        OvMutexLocker lock(R().mGlobalLock);
        for (ClientBufferRecord* b : mBuffers)
            if (b->mBufferID == id)
                return b;
        return nullptr;
    }

    // Whether the record is one of this queue's, found by its address
    // alone: a pointer the caller made up is never read.
    bool OwnsBuffer(const ClientBufferRecord* record)
    {
        OvMutexLocker lock(R().mGlobalLock);
        return std::find(mBuffers.begin(), mBuffers.end(), record) != mBuffers.end();
    }

    AudioQueueRef Handle() const { return reinterpret_cast<AudioQueueRef>(uintptr_t(GetOpaqueID())); }

    // A buffer callback may begin until the queue's disposal has begun; a
    // callback that began is counted until it returns (and listed for its
    // thread, whose own disposal of the queue does not wait for it).
    bool EnterBufferCallback()
    {
        {
            OvMutexLocker lock(mCallbackGuard);
            if (mCallbacksBlocked)
                return false;
            ++mCallbacksRunning;
        }
        tCallbacksOnThisThread.push_back(this);
        return true;
    }
    void LeaveBufferCallback()
    {
        tCallbacksOnThisThread.erase(
            std::find(tCallbacksOnThisThread.rbegin(), tCallbacksOnThisThread.rend(), this).base() - 1);
        OvMutexLocker lock(mCallbackGuard);
        if (--mCallbacksRunning == 0)
            mCallbackGuard.NotifyAll();
    }
    // Before the server frees the buffers: no buffer callback begins from
    // now on, and those running on other threads have returned.
    void BlockBufferCallbacks()
    {
        const UInt32 own = UInt32(
            std::count(tCallbacksOnThisThread.begin(), tCallbacksOnThisThread.end(), this));
        OvMutexLocker lock(mCallbackGuard);
        mCallbacksBlocked = true;
        while (mCallbacksRunning > own)
            mCallbackGuard.WaitFor(10000000ull);
    }

    void CallOutputCallback(ClientBufferRecord* buffer)
    {
        if (buffer == nullptr)
            return;
        if (mDestroyed.load() || !EnterBufferCallback()) {
            OV_LOG(kLogLevelNote, kClientScope, "0x%x: destroyed, skipping %d buffer callbacks, buffer@%p",
                   mServerQueueID, int(mEnqueueCount.load()), static_cast<void*>(buffer));
            AdjustEnqueueCount(-1);
            return;
        }
        mInCallback.store(true);
        OV_LOG(kLogLevelMinutiae, kClientScope, "->0x%x: buffer %d", mServerQueueID, int(buffer->mBufferID));
        mCallback(mUserData, Handle(), reinterpret_cast<AudioQueueBufferRef>(buffer));
        const UInt32 count = AdjustEnqueueCount(-1);
        OV_LOG(kLogLevelMinutiae, kClientScope, "<-buffer %d; enqueue count=%d", int(buffer->mBufferID), int(count));
        mInCallback.store(false);
        LeaveBufferCallback();
    }

    // A filled input buffer: the record takes the sizes the server
    // reported and the caller's input callback receives it.
    void CallInputCallback(ClientBufferRecord* buffer, UInt32 byteSize, const QueueTimeStamp& time, UInt32 count,
                           const AudioStreamPacketDescription* carried)
    {
        if (buffer == nullptr)
            return;
        if (mDestroyed.load() || !EnterBufferCallback()) {
            AdjustEnqueueCount(-1);
            return;
        }
        buffer->mAudioDataByteSize = std::min(byteSize, buffer->mAudioDataBytesCapacity);
        const AudioStreamPacketDescription* descriptions = carried;
        if (carried == nullptr && count != 0) {
            count = std::min(count, buffer->mPacketDescriptionCapacity);
            buffer->mPacketDescriptionCount = count;
            descriptions = buffer->mPacketDescriptions;
        }
        AudioTimeStamp start;
        FromQueueTime(time, start);
        mInCallback.store(true);
        mInputCallback(mUserData, Handle(), reinterpret_cast<AudioQueueBufferRef>(buffer), &start, count,
                       count != 0 ? descriptions : nullptr);
        AdjustEnqueueCount(-1);
        mInCallback.store(false);
        LeaveBufferCallback();
    }

    void PropertyChanged(UInt32 id)
    {
        std::vector<Listener> copy;
        {
            OvMutexLocker lock(R().mGlobalLock);
            copy = mListeners;
        }
        for (const Listener& l : copy) {
            if (l.mID != id)
                continue;
            bool live = false;
            {
                OvMutexLocker lock(R().mGlobalLock);
                for (const Listener& m : mListeners)
                    live = live || (m.mID == l.mID && m.mProc == l.mProc && m.mUserData == l.mUserData);
            }
            if (!live)
                continue;
            mListenerInFlight.store(true);
            l.mProc(l.mUserData, Handle(), id);
            mListenerInFlight.store(false);
        }
    }

    void FetchAndDispatch();
    void AwaitAllPendingCallbacks();

    // Raises the in-immediate-stop-or-reset flag, then waits for the
    // enqueues that checked the flag before it was raised to finish their
    // server call. Their buffers so reach the server before the stop or
    // reset does, which hands them back; an enqueue that arrived after it
    // would leave its buffer in the stopped queue, whose callback the wait
    // for pending callbacks would then never see.
    void BeginImmediateStopOrReset()
    {
        mInImmediateStopOrReset.store(true);
        // Offline, buffers complete during the renders on the rendering
        // thread, and nothing waits for their callbacks.
        if (mOfflineRenderFormatSet.load() || mConnectedToOfflineMixer.load() || mEnqueuesInFlight.load() == 0)
            return;
        OvMutexLocker lock(mCallbackGuard);
        while (mEnqueuesInFlight.load() != 0)
            mCallbackGuard.WaitFor(10000000ull);
    }

    // Counts an enqueue from before its check of the flag to the end of its
    // server call (seen by BeginImmediateStopOrReset).
    class EnqueueInFlight {
    public:
        explicit EnqueueInFlight(ClientAudioQueue& queue) : mQueue(queue) { mQueue.mEnqueuesInFlight.fetch_add(1); }
        ~EnqueueInFlight()
        {
            if (mQueue.mEnqueuesInFlight.fetch_sub(1) == 1 && mQueue.mInImmediateStopOrReset.load()) {
                OvMutexLocker lock(mQueue.mCallbackGuard);
                mQueue.mCallbackGuard.NotifyAll();
            }
        }
        EnqueueInFlight(const EnqueueInFlight&) = delete;
        EnqueueInFlight& operator=(const EnqueueInFlight&) = delete;

    private:
        ClientAudioQueue& mQueue;
    };

    std::atomic<SInt32> mRefCount{1};
    AudioQueueOutputCallback mCallback;
    void* mUserData;
    AudioQueueInputCallback mInputCallback = nullptr; // recording queues
    PlRunLoopRef mRunLoop = nullptr;
    PlStringRef mMode = nullptr;
    std::unique_ptr<GenericRunLoopThread> mThread;
    std::shared_ptr<AQClientMessageQueue> mMessageQueue;
    UInt32 mServerQueueID = 0;
    OvGuard mCallbackGuard{"mCallbackGuard"};
    std::atomic<UInt32> mEnqueueCount{0};
    std::atomic<bool> mInCallback{false};
    std::atomic<bool> mDestroyed{false};
    std::atomic<bool> mInImmediateStopOrReset{false};
    // A disposal asked for from the queue's tap callback, not yet made.
    std::atomic<bool> mDisposeDeferred{false};
    std::atomic<UInt32> mEnqueuesInFlight{0};
    std::atomic<bool> mOfflineRenderFormatSet{false};
    std::atomic<bool> mConnectedToOfflineMixer{false};
    std::atomic<bool> mListenerInFlight{false};
    bool mCallbacksBlocked = false; // under mCallbackGuard
    UInt32 mCallbacksRunning = 0;   // under mCallbackGuard
    static thread_local std::vector<ClientAudioQueue*> tCallbacksOnThisThread;
    std::vector<ClientBufferRecord*> mBuffers; // under mGlobalLock
    std::vector<Listener> mListeners;          // under mGlobalLock
};
const char ClientAudioQueue::sClassTag = 0;
thread_local std::vector<ClientAudioQueue*> ClientAudioQueue::tCallbacksOnThisThread;

class ClientMessageHandler : public AQClientCallbackMessageReader {
public:
    explicit ClientMessageHandler(ClientAudioQueue& queue) : mQueue(queue) {}
    void OutputBufferDone(UInt32 id) override { mQueue.CallOutputCallback(mQueue.FindBuffer(id)); }
    void InputBufferFilled(UInt32 id, UInt32 byteSize, const QueueTimeStamp& time, UInt32 count,
                           const AudioStreamPacketDescription* carried) override
    {
        if (mQueue.mInputCallback != nullptr)
            mQueue.CallInputCallback(mQueue.FindBuffer(id), byteSize, time, count, carried);
    }
    void PropertyChanged(UInt32 id) override { mQueue.PropertyChanged(id); }

private:
    ClientAudioQueue& mQueue;
};

void ClientAudioQueue::FetchAndDispatch()
{
    VariableLengthReply reply;
    if (AQServer::GetPendingCallbackMessages(0, Token(), mServerQueueID, reply) != 0)
        return;
    ClientMessageHandler handler(*this);
    handler.Read(reply.Data(), reply.Size());
    OvMutexLocker lock(mCallbackGuard);
    mCallbackGuard.NotifyAll();
}

void ClientAudioQueue::AwaitAllPendingCallbacks()
{
    if (mOfflineRenderFormatSet.load() || mConnectedToOfflineMixer.load())
        return;
    if (mDestroyed.load()) {
        OV_LOG(kLogLevelNote, kClientScope, "0x%x: destroyed, not waiting for %d buffer callbacks", mServerQueueID,
               int(mEnqueueCount.load()));
        return;
    }
    if (PlRunLoopGetCurrent() == mRunLoop) {
        if (mInCallback.load()) {
            OV_LOG(kLogLevelDetails, kClientScope, "already in a callback on the client run loop");
            return;
        }
        FetchAndDispatch();
        OV_LOG(kLogLevelDetails, kClientScope, "we are on the client run loop, running it");
        while (PlRunLoopRunInMode(PrivateMode(), 0.02, true) == kPlRunLoopRunHandledSource)
            OV_LOG(kLogLevelDetails, kClientScope, "...run loop handled a source");
        return;
    }
    OvMutexLocker lock(mCallbackGuard);
    int rounds = 0;
    while (mEnqueueCount.load() > 0) {
        if (mDestroyed.load()) {
            OV_LOG(kLogLevelNote, kClientScope, "0x%x: destroyed, not waiting for %d buffer callbacks", mServerQueueID,
                   int(mEnqueueCount.load()));
            break;
        }
        if (++rounds == 10) {
            OV_LOG(kLogLevelNote, kClientScope, "timed out!");
            break;
        }
        OV_LOG(kLogLevelNote, kClientScope, "waiting for %d callbacks", int(mEnqueueCount.load()));
        mCallbackGuard.WaitFor(500000000ull);
    }
    OV_LOG(kLogLevelNote, kClientScope, "%p: done", static_cast<void*>(this));
}

// The notification of a message queue: the named queue's batch waits.
void ClientFetch(UInt32 serverQueueID)
{
    ClientAudioQueue* queue = nullptr;
    {
        OvMutexLocker lock(R().mGlobalLock);
        for (auto& entry : R().mQueues)
            if (entry.first == serverQueueID) {
                queue = entry.second;
                queue->Retain();
                break;
            }
    }
    if (queue == nullptr)
        return;
    queue->FetchAndDispatch();
    queue->Release();
}

// A counted hold on the queue of a handle, under the registry's lock (the
// lock under which AudioQueueDispose takes the handle out of the table). The
// last release (the disposer's or a call's) destroys the queue.
class QueueHold : public aqclient::HandleHold<ClientAudioQueue> {
public:
    explicit QueueHold(AudioQueueRef handle) : HandleHold(R().mGlobalLock, UInt32(uintptr_t(handle))) {}
};

using aqclient::Edge;

OSStatus AllocateBuffer(AudioQueueRef handle, void* memory, UInt32 byteSize,
                        AudioStreamPacketDescription* descriptionMemory, UInt32 descriptionCount,
                        AudioQueueBufferRef* outBuffer)
{
    return Edge([&]() -> OSStatus {
        if (outBuffer == nullptr)
            return kParamErr;
        const QueueHold hold(handle);
        ClientAudioQueue* q = hold.Get();
        if (q == nullptr)
            return kParamErr;
        OV_LOG(kLogLevelMinutiae, kClientScope, "->0x%x %u bytes, %u packets", q->mServerQueueID, byteSize,
               descriptionCount);
        if (q->mDestroyed.load())
            return kAudioQueueErr_QueueInvalidated;
        UInt32 id = 0, token = 0;
        void* data = nullptr;
        AudioStreamPacketDescription* descriptions = nullptr;
        const OSStatus status = AQServer::AllocateBuffer(0, Token(), q->mServerQueueID, memory, byteSize,
                                                         descriptionMemory, descriptionCount, id, data, descriptions,
                                                         token);
        if (status == 0) {
            auto* record = new ClientBufferRecord{byteSize, data, 0, nullptr, descriptionCount, descriptions, 0,
                                                  false, byteSize, data, id};
            OvMutexLocker lock(R().mGlobalLock);
            q->mBuffers.push_back(record);
            *outBuffer = reinterpret_cast<AudioQueueBufferRef>(record);
        }
        OV_LOG(kLogLevelMinutiae, kClientScope, "<-err=%d, buffer=%d", int(status), int(id));
        return status;
    });
}

OSStatus NewQueue(bool isInput, const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                  void* userData, PlRunLoopRef runLoop, PlStringRef mode, UInt32 flags, AudioQueueRef* outQueue,
                  AudioQueueInputCallback inputCallback = nullptr)
{
    return Edge([&]() -> OSStatus {
        if ((callback == nullptr && inputCallback == nullptr) || format == nullptr || outQueue == nullptr)
            return kParamErr;
        *outQueue = nullptr;
        static std::once_flag once;
        std::call_once(once, [] {
            RegisterLibraryLogScope(kClientScope);
            AQClientMessageQueue::SetNotificationHandler(ClientFetch);
        });
        OvMutexLocker lock(R().mGlobalLock);
        std::unique_ptr<ClientAudioQueue, void (*)(ClientAudioQueue*)> q(new ClientAudioQueue(callback, userData),
                                                                         [](ClientAudioQueue* c) { c->Release(); });
        q->mInputCallback = inputCallback;
        if (runLoop == nullptr) {
            q->mThread.reset(new GenericRunLoopThread);
            OV_LOG(kLogLevelNote, kClientScope, "new thread %p for AQClient %p", static_cast<void*>(q->mThread.get()),
                   static_cast<void*>(q.get()));
            runLoop = q->mThread->RunLoop();
        }
        q->mRunLoop = static_cast<PlRunLoopRef>(const_cast<void*>(PlRetain(runLoop)));
        q->mMode = static_cast<PlStringRef>(PlRetain(mode != nullptr ? mode : kPlRunLoopCommonModes));
        q->mMessageQueue = AQClientMessageQueue::Create(q->mRunLoop);
        PlRunLoopAddSource(q->mRunLoop, q->mMessageQueue->Source(), q->mMode);
        PlRunLoopAddSource(q->mRunLoop, q->mMessageQueue->Source(), PrivateMode());
        UInt32 serverID = 0;
        AudioQueueObject* object = nullptr;
        const OSStatus status = AQServer::NewQueue(0, Token(), q->mMessageQueue->GetOpaqueID(), isInput, *format,
                                                   flags, serverID, object);
        if (status != 0) {
            OV_LOG(kLogLevelDetails, kClientScope, "<-AudioQueueNew failed %d", int(status));
            return status;
        }
        q->mServerQueueID = serverID;
        R().mQueues.emplace_back(serverID, q.get());
        *outQueue = q->Handle();
        q.release();
        return 0;
    });
}

} // namespace

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* inFormat, AudioQueueOutputCallback inCallbackProc,
                             void* inUserData, PlRunLoopRef inCallbackRunLoop, PlStringRef inCallbackRunLoopMode,
                             UInt32 inFlags, AudioQueueRef* outAQ)
{
    return NewQueue(false, inFormat, inCallbackProc, inUserData, inCallbackRunLoop, inCallbackRunLoopMode, inFlags,
                    outAQ);
}

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* inFormat, AudioQueueInputCallback inCallbackProc,
                            void* inUserData, PlRunLoopRef inCallbackRunLoop, PlStringRef inCallbackRunLoopMode,
                            UInt32 inFlags, AudioQueueRef* outAQ)
{
    if (inCallbackProc == nullptr)
        return kParamErr;
    return NewQueue(true, inFormat, nullptr, inUserData, inCallbackRunLoop, inCallbackRunLoopMode, inFlags, outAQ,
                    inCallbackProc);
}

namespace {

// An AudioQueueOfflineRender under way on this thread, with the calls its
// queue's tap callback left for when it returns.
struct OfflineRenderFrame {
    UInt32 mServerQueueID;
    std::vector<std::function<void()>> mDeferred;
    OfflineRenderFrame* mOuter;
};
thread_local OfflineRenderFrame* tOfflineRender = nullptr;

void RunDeferred(void* context)
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
    (*work)();
}

} // namespace

namespace aqclient {

bool InOfflineRenderOf(UInt32 serverQueueID)
{
    for (OfflineRenderFrame* f = tOfflineRender; f != nullptr; f = f->mOuter)
        if (f->mServerQueueID == serverQueueID)
            return true;
    return false;
}

void DeferFromTapCallback(UInt32 serverQueueID, std::function<void()> work)
{
    if (tOfflineRender != nullptr && tOfflineRender->mServerQueueID == serverQueueID) {
        tOfflineRender->mDeferred.push_back(std::move(work));
        AQServer::EndOfflineRenderFromTapCallback();
        return;
    }
    vantor_async_f(vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_DEFAULT, 0),
                   new std::function<void()>(std::move(work)), RunDeferred);
}

} // namespace aqclient

namespace {

using aqclient::DeferFromTapCallback;

// The common frame of the simple stubs: resolve, refuse a disposed queue,
// call the server with the queue's ID.
template <typename Fn>
OSStatus QueueCall(AudioQueueRef handle, Fn&& fn, bool destroyedCheck = true)
{
    return Edge([&]() -> OSStatus {
        const QueueHold hold(handle);
        ClientAudioQueue* q = hold.Get();
        if (q == nullptr)
            return kParamErr;
        if (destroyedCheck && q->mDestroyed.load())
            return kAudioQueueErr_QueueInvalidated;
        return fn(*q);
    });
}

} // namespace

OSStatus AudioQueueStop(AudioQueueRef inAQ, Boolean inImmediate)
{
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        OV_LOG(kLogLevelNote, kClientScope, "AudioQueueStop ->0x%x %s", q.mServerQueueID,
               inImmediate ? "immediate" : "async");
        if (inImmediate && AQServer::InTapCallbackOfQueue(q.mServerQueueID)) {
            // From the queue's own tap callback: the stop waits for the
            // audio path that runs the callback, so it is made once the
            // callback has returned. Enqueues meanwhile are refused as
            // during any immediate stop; the stop itself clears the flag.
            q.mInImmediateStopOrReset.store(true);
            DeferFromTapCallback(q.mServerQueueID, [inAQ] { AudioQueueStop(inAQ, true); });
            return OSStatus(0);
        }
        q.Retain();
        if (inImmediate)
            q.BeginImmediateStopOrReset();
        const OSStatus status = AQServer::Stop(0, Token(), q.mServerQueueID, inImmediate != 0);
        if (inImmediate) {
            q.AwaitAllPendingCallbacks();
            q.mInImmediateStopOrReset.store(false);
        }
        q.Release();
        return status;
    });
}

OSStatus AudioQueueDispose(AudioQueueRef inAQ, Boolean inImmediate)
{
    return Edge([&]() -> OSStatus {
        const QueueHold hold(inAQ);
        ClientAudioQueue* q = hold.Get();
        if (q == nullptr)
            return kParamErr;
        OV_LOG(kLogLevelNote, kClientScope, "->%s serverQueue=0x%x, clientQueue=%p",
               inImmediate ? "immediate" : "async", q->mServerQueueID, static_cast<void*>(q));
        OSStatus status = kAudioQueueErr_QueueInvalidated;
        if (!q->mDestroyed.load() && AQServer::InTapCallbackOfQueue(q->mServerQueueID)) {
            // From the queue's own tap callback: the disposal stops the
            // audio path that runs the callback, so it is made once the
            // callback has returned (a second one meanwhile answers that
            // the queue is being disposed).
            if (q->mDisposeDeferred.exchange(true))
                return status;
            const bool immediate = inImmediate != 0;
            DeferFromTapCallback(q->mServerQueueID, [inAQ, immediate] { AudioQueueDispose(inAQ, immediate); });
            return OSStatus(0);
        }
        if (!q->mDestroyed.load()) {
            {
                OvMutexLocker lock(R().mGlobalLock);
                q->mListeners.clear();
            }
            if (inImmediate) {
                AudioQueueStop(inAQ, true);
                q->BeginImmediateStopOrReset();
            }
            // The buffers may go with the queue now, whatever was disposed
            // before it (an offline mixer gone hands the buffers back
            // through callbacks on the run loop): none of the caller's
            // callbacks touches them from here on.
            q->BlockBufferCallbacks();
            status = AQServer::DisposeQueue(0, Token(), q->mServerQueueID, inImmediate != 0);
            q->mInImmediateStopOrReset.store(false);
        }
        bool release = false;
        {
            OvMutexLocker lock(R().mGlobalLock);
            q->DestroyOpaqueRef();
            auto& queues = R().mQueues;
            queues.erase(std::remove_if(queues.begin(), queues.end(), [&](const auto& e) { return e.second == q; }),
                         queues.end());
            if (q->mRefCount.load() > 1 && q->mListenerInFlight.load()) {
                OV_LOG(kLogLevelWarning, kClientScope,
                       "Client has called AudioQueueDispose while a property listener is in flight. Sleeping briefly.");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            release = !q->mDestroyed.exchange(true);
        }
        // Outside the registry's lock: the last release joins the queue's
        // run-loop thread, which may be waiting for that lock to fetch a
        // batch of callbacks.
        if (release)
            q->Release();
        return status;
    });
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, UInt32 inBufferByteSize, AudioQueueBufferRef* outBuffer)
{
    return AllocateBuffer(inAQ, nullptr, inBufferByteSize, nullptr, 0, outBuffer);
}

OSStatus AudioQueueAllocateBufferWithMemory(AudioQueueRef inAQ, void* inMemory, UInt32 inBufferByteSize,
                                            AudioQueueBufferRef* outBuffer)
{
    if (inMemory == nullptr)
        return kParamErr;
    return AllocateBuffer(inAQ, inMemory, inBufferByteSize, nullptr, 0, outBuffer);
}

OSStatus AudioQueueAllocateBufferWithPacketDescriptions(AudioQueueRef inAQ, UInt32 inBufferByteSize,
                                                        UInt32 inNumberPacketDescriptions,
                                                        AudioQueueBufferRef* outBuffer)
{
    return AllocateBuffer(inAQ, nullptr, inBufferByteSize, nullptr, inNumberPacketDescriptions, outBuffer);
}

OSStatus AudioQueueAllocateBufferWithPacketDescriptionsWithMemory(AudioQueueRef inAQ, void* inMemory,
                                                                  UInt32 inBufferByteSize,
                                                                  AudioStreamPacketDescription* inDescriptionMemory,
                                                                  UInt32 inNumberPacketDescriptions,
                                                                  AudioQueueBufferRef* outBuffer)
{
    if (outBuffer == nullptr || inMemory == nullptr || inDescriptionMemory == nullptr)
        return kParamErr;
    return AllocateBuffer(inAQ, inMemory, inBufferByteSize, inDescriptionMemory, inNumberPacketDescriptions,
                          outBuffer);
}

OSStatus AudioQueueFreeBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer)
{
    if (inBuffer == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) -> OSStatus {
        auto* record = reinterpret_cast<ClientBufferRecord*>(inBuffer);
        OvMutexLocker lock(R().mGlobalLock);
        auto it = std::find(q.mBuffers.begin(), q.mBuffers.end(), record);
        if (it == q.mBuffers.end())
            return kParamErr; // not one of this queue's buffers: nothing is touched
        const OSStatus status = AQServer::FreeBuffer(0, Token(), q.mServerQueueID, record->mBufferID);
        OV_LOG(kLogLevelMinutiae, kClientScope, "<->0x%x buffer %d", q.mServerQueueID, int(record->mBufferID));
        // A buffer still enqueued stays: the server keeps its memory, so the
        // record must keep pointing at it.
        if (status == kAudioQueueErr_BufferInQueue)
            return status;
        q.mBuffers.erase(it);
        delete record;
        return status;
    });
}

OSStatus AudioQueueEnqueueBufferWithParameters(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer,
                                               UInt32 inNumPacketDescs,
                                               const AudioStreamPacketDescription* inPacketDescs,
                                               UInt32 inTrimFramesAtStart, UInt32 inTrimFramesAtEnd,
                                               UInt32 inNumParamValues, const AudioQueueParameterEvent* inParamValues,
                                               const AudioTimeStamp* inStartTime, AudioTimeStamp* outActualStartTime)
{
    return Edge([&]() -> OSStatus {
        if (inBuffer == nullptr)
            return kParamErr;
        const QueueHold hold(inAQ);
        ClientAudioQueue* q = hold.Get();
        if (q == nullptr)
            return kParamErr;
        if (q->mInImmediateStopOrReset.load())
            return kAudioQueueErr_EnqueueDuringReset;
        auto* record = reinterpret_cast<ClientBufferRecord*>(inBuffer);
        if (!q->OwnsBuffer(record))
            return kParamErr;
        if (inNumPacketDescs != 0 && inPacketDescs == nullptr)
            return kParamErr;
        if (inNumParamValues != 0 && inParamValues == nullptr)
            return kParamErr;
        if (inNumParamValues != 0 && AQCheckParameterValues(&inParamValues[0].mValue, inNumParamValues,
                                                            sizeof(AudioQueueParameterEvent)) != 0)
            return kParamErr;
        UInt32 copied = 0;
        if (inNumPacketDescs != 0 && inPacketDescs == record->mPacketDescriptions)
            record->mPacketDescriptionCount = inNumPacketDescs;
        else
            copied = inNumPacketDescs;
        // Descriptions then events, sized in 64 bits.
        const UInt64 blockSize = UInt64(copied) * 16 + UInt64(inNumParamValues) * 8;
        if (blockSize > 0xFFFFFFFFull)
            return kParamErr;
        std::vector<UInt8> block;
        if (blockSize != 0) {
            block.resize(size_t(blockSize));
            if (copied != 0)
                std::memcpy(block.data(), inPacketDescs, size_t(copied) * 16);
            if (inNumParamValues != 0)
                std::memcpy(block.data() + size_t(copied) * 16, inParamValues, size_t(inNumParamValues) * 8);
        }
        // From here to the end of the server call the enqueue is one that
        // an immediate stop or reset waits for, or sees the flag and is
        // refused.
        const ClientAudioQueue::EnqueueInFlight inFlight(*q);
        if (q->mInImmediateStopOrReset.load())
            return kAudioQueueErr_EnqueueDuringReset;
        const UInt32 count = q->AdjustEnqueueCount(1);
        OV_LOG(kLogLevelMinutiae, kClientScope,
               "->0x%x buffer %d; %d bytes, %d packets; trim %d/%d; new enqueue count=%d", q->mServerQueueID,
               int(record->mBufferID), int(record->mAudioDataByteSize),
               int(std::max(copied, record->mPacketDescriptionCount)), int(inTrimFramesAtStart),
               int(inTrimFramesAtEnd), int(count));
        AQWriteParameterEventTrace(kLogLevelMinutiae, inParamValues, inNumParamValues);
        if (q->mDestroyed.load()) {
            q->AdjustEnqueueCount(-1);
            return kAudioQueueErr_QueueInvalidated;
        }
        const bool inlineBlock = blockSize <= 3072;
        QueueTimeStamp actual{};
        const OSStatus status = AQServer::EnqueueBuffer(
            0, Token(), q->mServerQueueID, record->mBufferID, record->mAudioDataByteSize,
            copied != 0 ? copied : record->mPacketDescriptionCount, copied, inTrimFramesAtStart, inTrimFramesAtEnd,
            inNumParamValues, ToQueueTime(inStartTime), inlineBlock && blockSize != 0 ? block.data() : nullptr,
            inlineBlock ? UInt32(blockSize) : 0, !inlineBlock ? block.data() : nullptr,
            !inlineBlock ? UInt32(blockSize) : 0, outActualStartTime != nullptr, &actual);
        if (outActualStartTime != nullptr)
            FromQueueTime(actual, *outActualStartTime);
        if (status != 0) {
            const UInt32 left = q->AdjustEnqueueCount(-1);
            OV_LOG(kLogLevelDetails, kClientScope, "<-failed (%d); enqueue count=%d", int(status), int(left));
        }
        return status;
    });
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, UInt32 inNumPacketDescs,
                                 const AudioStreamPacketDescription* inPacketDescs)
{
    return AudioQueueEnqueueBufferWithParameters(inAQ, inBuffer, inNumPacketDescs, inPacketDescs, 0, 0, 0, nullptr,
                                                 nullptr, nullptr);
}


OSStatus AudioQueueEnqueueSilence(AudioQueueRef inAQ, UInt32 inFlags, SInt64 inValue)
{
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        return AQServer::EnqueueSilence(0, Token(), q.mServerQueueID, inFlags, inValue);
    });
}

OSStatus AudioQueueStart(AudioQueueRef inAQ, const AudioTimeStamp* inStartTime)
{
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        return AQServer::Start(0, Token(), q.mServerQueueID, ToQueueTime(inStartTime));
    });
}

OSStatus AudioQueuePrime(AudioQueueRef inAQ, UInt32 inNumberOfFramesToPrepare, UInt32* outNumberOfFramesPrepared)
{
    if (outNumberOfFramesPrepared != nullptr)
        *outNumberOfFramesPrepared = 0;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        UInt32 prepared = 0;
        const OSStatus status = AQServer::Prime(0, Token(), q.mServerQueueID, inNumberOfFramesToPrepare, prepared);
        if (outNumberOfFramesPrepared != nullptr)
            *outNumberOfFramesPrepared = prepared;
        return status;
    });
}

OSStatus AudioQueuePause(AudioQueueRef inAQ)
{
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        SInt64 pauseTime = kInvalidSampleTime;
        const OSStatus status = AQServer::Pause(0, Token(), q.mServerQueueID, pauseTime);
        OV_LOG(kLogLevelDetails, kClientScope, "<- pauseSampleTime %lld", static_cast<long long>(pauseTime));
        return status;
    });
}

OSStatus AudioQueueFlush(AudioQueueRef inAQ)
{
    return QueueCall(inAQ, [&](ClientAudioQueue& q) { return AQServer::Flush(0, Token(), q.mServerQueueID, 0); });
}

OSStatus AudioQueueReset(AudioQueueRef inAQ)
{
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        const bool fromTap = AQServer::InTapCallbackOfQueue(q.mServerQueueID);
        if (fromTap && aqclient::InOfflineRenderOf(q.mServerQueueID)) {
            // The offline render that runs the tap callback holds what a
            // reset takes: the reset is made when the render returns.
            q.mInImmediateStopOrReset.store(true);
            DeferFromTapCallback(q.mServerQueueID, [inAQ] { AudioQueueReset(inAQ); });
            return OSStatus(0);
        }
        q.Retain();
        q.BeginImmediateStopOrReset();
        const OSStatus status = AQServer::Reset(0, Token(), q.mServerQueueID);
        // From a tap callback the buffers' callbacks come once it returns.
        if (!fromTap)
            q.AwaitAllPendingCallbacks();
        q.mInImmediateStopOrReset.store(false);
        q.Release();
        return status;
    });
}

OSStatus AudioQueueGetCurrentTime(AudioQueueRef inAQ, AudioQueueTimelineRef inTimeline, AudioTimeStamp* outTimeStamp,
                                  Boolean* outTimelineDiscontinuity)
{
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        QueueTimeStamp t{};
        bool discontinuity = false;
        const OSStatus status = AQServer::QueueGetCurrentTime(0, Token(), q.mServerQueueID,
                                                              SInt32(intptr_t(inTimeline)), t, discontinuity);
        if (status == 0) {
            if (outTimeStamp != nullptr)
                FromQueueTime(t, *outTimeStamp);
            if (outTimelineDiscontinuity != nullptr)
                *outTimelineDiscontinuity = discontinuity;
        }
        return status;
    });
}

OSStatus AudioQueueDeviceGetCurrentTime(AudioQueueRef inAQ, AudioTimeStamp* outTimeStamp)
{
    if (outTimeStamp == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        QueueTimeStamp t{};
        const OSStatus status = AQServer::DeviceGetCurrentTime(0, Token(), q.mServerQueueID, t);
        if (status == 0)
            FromQueueTime(t, *outTimeStamp);
        return status;
    });
}

OSStatus AudioQueueDeviceTranslateTime(AudioQueueRef inAQ, const AudioTimeStamp* inTime, AudioTimeStamp* outTime)
{
    if (inTime == nullptr || outTime == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        QueueTimeStamp t{};
        const OSStatus status = AQServer::DeviceTranslateTime(0, Token(), q.mServerQueueID, ToQueueTime(inTime), t);
        if (status == 0)
            FromQueueTime(t, *outTime);
        return status;
    });
}

OSStatus AudioQueueDeviceGetNearestStartTime(AudioQueueRef inAQ, AudioTimeStamp* ioRequestedStartTime, UInt32 inFlags)
{
    if (ioRequestedStartTime == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        QueueTimeStamp t = ToQueueTime(ioRequestedStartTime);
        const OSStatus status = AQServer::DeviceGetNearestStartTime(0, Token(), q.mServerQueueID, t, inFlags);
        if (status == 0)
            FromQueueTime(t, *ioRequestedStartTime);
        return status;
    });
}

OSStatus AudioQueueCreateTimeline(AudioQueueRef inAQ, AudioQueueTimelineRef* outTimeline)
{
    if (outTimeline == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        SInt32 id = 0;
        const OSStatus status = AQServer::CreateTimeline(0, Token(), q.mServerQueueID, id);
        if (status == 0)
            *outTimeline = reinterpret_cast<AudioQueueTimelineRef>(intptr_t(id));
        return status;
    });
}

OSStatus AudioQueueDisposeTimeline(AudioQueueRef inAQ, AudioQueueTimelineRef inTimeline)
{
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        return AQServer::DisposeTimeline(0, Token(), q.mServerQueueID, SInt32(intptr_t(inTimeline)));
    });
}

namespace {

// Both conversions: one server call, direction 1 toward the scaled time.
// They answer also while the queue is being disposed.
OSStatus ConvertSampleTime(AudioQueueRef handle, UInt32 direction, Float64 sampleTime, Float64* outSampleTime)
{
    if (outSampleTime == nullptr)
        return kParamErr;
    return QueueCall(
        handle,
        [&](ClientAudioQueue& q) {
            return AQServer::ScaleOrUnscaleSampleTime(0, Token(), q.mServerQueueID, direction, sampleTime,
                                                      *outSampleTime);
        },
        false);
}

} // namespace

OSStatus AudioQueueConvertToScaledSampleTime(AudioQueueRef inAQ, Float64 inSampleTime, Float64* outSampleTime)
{
    return ConvertSampleTime(inAQ, 1, inSampleTime, outSampleTime);
}

OSStatus AudioQueueConvertToUnscaledSampleTime(AudioQueueRef inAQ, Float64 inSampleTime, Float64* outSampleTime)
{
    return ConvertSampleTime(inAQ, 0, inSampleTime, outSampleTime);
}

OSStatus AudioQueueGetParameter(AudioQueueRef inAQ, AudioQueueParameterID inParamID,
                                AudioQueueParameterValue* outValue)
{
    if (outValue == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        return AQServer::GetParameter(0, Token(), q.mServerQueueID, inParamID, *outValue);
    });
}

OSStatus AudioQueueSetParameter(AudioQueueRef inAQ, AudioQueueParameterID inParamID,
                                AudioQueueParameterValue inValue)
{
    if (AQCheckParameterValues(&inValue, 1, sizeof inValue) != 0)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        OV_LOG(kLogLevelDetails, kClientScope, "->0x%x %s", q.mServerQueueID,
               ParameterSchedule::ParameterName(inParamID));
        AQWriteParameterTrace(kLogLevelDetails, &inParamID, &inValue, 1);
        const OSStatus status = AQServer::SetParameter(0, Token(), q.mServerQueueID, inParamID, inValue);
        OV_LOG(kLogLevelDetails, kClientScope, "<-(%d)", int(status));
        return status;
    });
}

OSStatus AudioQueueScheduleParameters(AudioQueueRef inAQ, const AudioTimeStamp* inStartTime, UInt32 inCount,
                                      const AudioQueueParameterID* inIDs, const AudioQueueParameterValue* inValues)
{
    if (inIDs == nullptr || inValues == nullptr)
        return kParamErr;
    if (AQCheckParameterValues(inValues, inCount, sizeof *inValues) != 0)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) -> OSStatus {
        const QueueTimeStamp start = ToQueueTime(inStartTime);
        OV_LOG(kLogLevelDetails, kClientScope, "->0x%x %lld, %u events", q.mServerQueueID,
               static_cast<long long>(start.mSampleTime), inCount);
        AQWriteParameterTrace(kLogLevelDetails, inIDs, inValues, inCount);
        // Batches of at most 256 events, each one server call.
        for (UInt32 first = 0; first < inCount; first += 256) {
            if (q.mDestroyed.load())
                return kAudioQueueErr_QueueInvalidated;
            const UInt32 n = std::min<UInt32>(256, inCount - first);
            const OSStatus status = AQServer::ScheduleParameters(0, Token(), q.mServerQueueID, start, inIDs + first,
                                                                 n, inValues + first, n);
            if (status != 0)
                return status;
        }
        return 0;
    });
}

OSStatus AudioQueueGetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, void* outData, UInt32* ioDataSize)
{
    if (outData == nullptr || ioDataSize == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) -> OSStatus {
        VariableLengthReply reply;
        const OSStatus status = AQServer::GetProperty(0, Token(), q.mServerQueueID, inID, reply);
        if (status != 0)
            return status;
        AudioQueuePropertyMarshaller marshaller(reply.Data(), reply.Size());
        void* buffer = outData;
        return marshaller.Unmarshal(inID, buffer, *ioDataSize, 0);
    });
}

OSStatus AudioQueueSetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, const void* inData, UInt32 inDataSize)
{
    if (inData == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) -> OSStatus {
        // A layout (which stops the queue), time-pitch processing (which
        // rebuilds its chain) and the tap's client data (which waits for
        // the tap's audio path) all wait for the audio path that runs the
        // queue's own tap callback: they are refused from there.
        if ((inID == kAudioQueueProperty_ChannelLayout || inID == kAudioQueueProperty_EnableTimePitch ||
             inID == TVX_FOURCC('c', 'm', 't', 'i')) &&
            AQServer::InTapCallbackOfQueue(q.mServerQueueID))
            return OSStatus(kAudioQueueErr_InvalidTapContext);
        AudioQueuePropertyMarshaller marshaller;
        const OSStatus status = marshaller.Marshal(inID, inData, inDataSize, 0);
        if (status != 0)
            return status;
        const std::vector<UInt8>& blob = marshaller.Blob();
        static const UInt8 kEmpty = 0;
        const UInt8* bytes = blob.empty() ? &kEmpty : blob.data();
        const bool inlineBlob = blob.size() <= 1024;
        return AQServer::SetProperty(0, Token(), q.mServerQueueID, inID, inlineBlob ? bytes : nullptr,
                                     inlineBlob ? UInt32(blob.size()) : 0, inlineBlob ? nullptr : bytes,
                                     inlineBlob ? 0 : UInt32(blob.size()));
    });
}

OSStatus AudioQueueGetPropertySize(AudioQueueRef inAQ, AudioQueuePropertyID inID, UInt32* outDataSize)
{
    if (outDataSize == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) {
        return AQServer::GetPropertySize(0, Token(), q.mServerQueueID, inID, *outDataSize);
    });
}

OSStatus AudioQueueAddPropertyListener(AudioQueueRef inAQ, AudioQueuePropertyID inID,
                                       AudioQueuePropertyListenerProc inProc, void* inUserData)
{
    if (inProc == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) -> OSStatus {
        bool first = true;
        {
            OvMutexLocker lock(R().mGlobalLock);
            for (const Listener& l : q.mListeners)
                first = first && l.mID != inID;
            q.mListeners.push_back(Listener{inID, inProc, inUserData});
        }
        return first ? AQServer::AddPropertyListener(0, Token(), q.mServerQueueID, inID) : 0;
    });
}

OSStatus AudioQueueRemovePropertyListener(AudioQueueRef inAQ, AudioQueuePropertyID inID,
                                          AudioQueuePropertyListenerProc inProc, void* inUserData)
{
    if (inProc == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) -> OSStatus {
        bool othersLeft = false;
        {
            OvMutexLocker lock(R().mGlobalLock);
            auto& list = q.mListeners;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const Listener& l) {
                                          return l.mID == inID && l.mProc == inProc && l.mUserData == inUserData;
                                      }),
                       list.end());
            for (const Listener& l : list)
                othersLeft = othersLeft || l.mID == inID;
        }
        return othersLeft ? 0 : AQServer::RemovePropertyListener(0, Token(), q.mServerQueueID, inID);
    });
}

OSStatus AudioQueueSetOfflineRenderFormat(AudioQueueRef inAQ, const AudioStreamBasicDescription* inFormat,
                                          const AudioChannelLayout* inLayout)
{
    return Edge([&]() -> OSStatus {
        const QueueHold hold(inAQ);
        ClientAudioQueue* q = hold.Get();
        if (q == nullptr)
            return kParamErr;
        // It connects the queue anew, which waits for the audio path that
        // runs the queue's own tap callback: refused from there.
        if (AQServer::InTapCallbackOfQueue(q->mServerQueueID))
            return OSStatus(kAudioQueueErr_InvalidTapContext);
        q->mOfflineRenderFormatSet.store(inFormat != nullptr);
        if (q->mDestroyed.load())
            return kAudioQueueErr_QueueInvalidated;
        const AudioStreamBasicDescription format = inFormat != nullptr ? *inFormat : AudioStreamBasicDescription{};
        const UInt64 layoutSize = inLayout != nullptr ? 12 + 20 * UInt64(inLayout->mNumberChannelDescriptions) : 0;
        if (layoutSize > 12 + 20 * 256)
            return kParamErr;
        return AQServer::SetOfflineRenderFormat(0, Token(), q->mServerQueueID, inFormat != nullptr, format, inLayout,
                                                UInt32(layoutSize));
    });
}

OSStatus AudioQueueOfflineRender(AudioQueueRef inAQ, const AudioTimeStamp* inTimestamp, AudioQueueBufferRef ioBuffer,
                                 UInt32 inNumberFrames)
{
    if (inTimestamp == nullptr || ioBuffer == nullptr)
        return kParamErr;
    return QueueCall(inAQ, [&](ClientAudioQueue& q) -> OSStatus {
        auto* record = reinterpret_cast<ClientBufferRecord*>(ioBuffer);
        if (!q.OwnsBuffer(record))
            return kParamErr;
        UInt32 byteSize = 0;
        VariableLengthReply reply;
        // The calls the queue's tap callback left for the end of the render
        // are made last, whatever the render's outcome.
        OfflineRenderFrame frame{q.mServerQueueID, {}, tOfflineRender};
        struct FrameEnd {
            OfflineRenderFrame& mFrame;
            ~FrameEnd()
            {
                tOfflineRender = mFrame.mOuter;
                for (auto& work : mFrame.mDeferred)
                    work();
            }
        } frameEnd{frame};
        tOfflineRender = &frame;
        const OSStatus status = AQServer::OfflineRender(0, Token(), q.mServerQueueID, ToQueueTime(inTimestamp),
                                                        record->mBufferID, inNumberFrames, byteSize, reply);
        if (status != 0)
            return status;
        record->mAudioDataByteSize = byteSize;
        const UInt32 count = reply.Size() / 4;
        std::vector<UInt32> ids(count);
        if (count != 0)
            std::memcpy(ids.data(), reply.Data(), size_t(count) * 4);
        // Completed buffers' callbacks run here, on the rendering thread.
        OvMutexLocker lock(R().mGlobalLock);
        for (UInt32 id : ids) {
            ClientBufferRecord* buffer = q.FindBuffer(id);
            OV_LOG(kLogLevelDetails, kClientScope, "0x%x: complete buffer %d %p", q.mServerQueueID, int(id),
                   static_cast<void*>(buffer));
            q.CallOutputCallback(buffer);
        }
        return 0;
    });
}

// ---- for the offline mixer's client functions ----

OSStatus AQClientSetOfflineMixerConnection(AudioQueueRef queue, bool connected, UInt32& outServerQueueID)
{
    outServerQueueID = 0;
    const QueueHold hold(queue);
    ClientAudioQueue* q = hold.Get();
    if (q == nullptr)
        return kParamErr;
    q->mConnectedToOfflineMixer.store(connected);
    outServerQueueID = q->mServerQueueID;
    return 0;
}

UInt32 AQPerformPendingCallbacks(const UInt32* cursor, const UInt32* end)
{
    // The queues are let go after the registry's lock: a last release joins
    // the queue's run-loop thread, which may be waiting for that lock.
    std::vector<ClientAudioQueue*> held;
    struct ReleaseHeld {
        std::vector<ClientAudioQueue*>& mQueues;
        ~ReleaseHeld()
        {
            for (ClientAudioQueue* q : mQueues)
                q->Release();
        }
    } releaseHeld{held};
    OvMutexLocker lock(R().mGlobalLock);
    UInt32 total = 0;
    while (cursor != nullptr && end - cursor >= 2) {
        const UInt32 serverQueueID = *cursor++;
        if (serverQueueID == 0)
            break;
        // A count beyond the list's end is held to what the list holds.
        const UInt32 listedCount = *cursor++;
        const UInt32 count = UInt32(std::min<ptrdiff_t>(listedCount, end - cursor));
        total += count;
        ClientAudioQueue* queue = nullptr;
        for (auto& entry : R().mQueues)
            if (entry.first == serverQueueID) {
                queue = entry.second;
                held.push_back(queue);
                queue->Retain();
                break;
            }
        const UInt32* group = cursor;
        cursor += count;
        if (queue == nullptr)
            continue;
        for (UInt32 i = 0; i < count; ++i) {
            if (queue->mDestroyed.load()) {
                if (LogLevelEnabled(kLogLevelNote, 0))
                    LogFormatted(kLogLevelNote, 0, 0, __FILE__, __LINE__, "AQPerformPendingCallbacks",
                                 "0x%x: destroyed, skipping %d buffer callbacks", serverQueueID, int(count - i));
                break;
            }
            queue->CallOutputCallback(queue->FindBuffer(group[i]));
        }
    }
    return total;
}

OSStatus AQClientEdge(const std::function<OSStatus()>& fn) noexcept
{
    return Edge(fn);
}

OSStatus AQClientServerQueueID(AudioQueueRef queue, UInt32& outServerQueueID)
{
    outServerQueueID = 0;
    const QueueHold hold(queue);
    ClientAudioQueue* q = hold.Get();
    if (q == nullptr)
        return kParamErr;
    if (q->mDestroyed.load())
        return kAudioQueueErr_QueueInvalidated;
    outServerQueueID = q->mServerQueueID;
    return 0;
}
