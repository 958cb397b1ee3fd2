#include "Utility/RealtimeMessenger.h"

#include "Utility/OvLogging.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace {

void PerformCallback(void* info)
{
    static_cast<MessageQueue*>(info)->PerformMessages();
}

void CancelCallback(void* info, PlRunLoopRef, PlStringRef)
{
    static_cast<MessageQueue*>(info)->Cancelled();
}

} // namespace

const char MessageQueue::sClassTag = 0;

MessageQueue::MessageQueue()
    : mRunLoop(static_cast<PlRunLoopRef>(const_cast<void*>(PlRetain(PlRunLoopGetCurrent())))),
      mMutex("MessageQueue.mMutex")
{
    PlRunLoopSourceContext context{};
    context.info = this;
    context.cancel = CancelCallback;
    context.perform = PerformCallback;
    mSource = PlRunLoopSourceCreate(nullptr, 0, &context);
}

MessageQueue::MessageQueue(PlRunLoopRef runLoop, PlRunLoopSourceContext* context)
    : mRunLoop(static_cast<PlRunLoopRef>(const_cast<void*>(PlRetain(runLoop)))), mMutex("MessageQueue.mMutex")
{
    mSource = PlRunLoopSourceCreate(nullptr, 0, context);
}

MessageQueue::~MessageQueue()
{
    if (mSource != nullptr) {
        PlRunLoopSourceInvalidate(mSource);
        PlRelease(mSource);
    }
    PlRelease(mRunLoop);
}

void MessageQueue::Print(FILE* stream) const
{
    std::fprintf(stream, "MessageQueue %u\n", GetOpaqueID());
}

bool MessageQueue::IsKindOf(const void* tag) const
{
    return tag == &sClassTag || OpaqueObject::IsKindOf(tag);
}

const char AQClientMessageQueue::sClassTag = 0;

namespace {

struct WeakQueueHolder {
    std::weak_ptr<AQClientMessageQueue> mQueue;
};

std::atomic<AQClientMessageQueue::NotificationHandler> sNotificationHandler{nullptr};

// The queues made by Create, by opaque ID: a poster on another thread takes
// a counted reference under this lock, so that the owner's last release
// cannot free the queue while the poster uses it.
struct HeldQueues {
    std::mutex mLock;
    std::unordered_map<UInt32, std::weak_ptr<AQClientMessageQueue>> mQueues;
};

HeldQueues& Held()
{
    // Never destroyed: queues may go during the static destructors.
    static HeldQueues* sHeld = new HeldQueues;
    return *sHeld;
}

} // namespace

std::shared_ptr<AQClientMessageQueue> AQClientMessageQueue::Create(PlRunLoopRef runLoop)
{
    auto* holder = new WeakQueueHolder;
    PlRunLoopSourceContext context{};
    context.info = holder;
    context.release = [](const void* info) { delete static_cast<const WeakQueueHolder*>(info); };
    context.perform = [](void* info) {
        std::shared_ptr<AQClientMessageQueue> queue = static_cast<WeakQueueHolder*>(info)->mQueue.lock();
        if (queue != nullptr)
            queue->PerformMessages();
    };
    std::shared_ptr<AQClientMessageQueue> queue(new AQClientMessageQueue(runLoop, &context));
    holder->mQueue = queue;
    if (const UInt32 id = queue->GetOpaqueID()) {
        HeldQueues& held = Held();
        std::lock_guard<std::mutex> lock(held.mLock);
        held.mQueues[id] = queue;
    }
    return queue;
}

AQClientMessageQueue::~AQClientMessageQueue()
{
    // The ID is this queue's until the opaque object goes, after this body.
    if (const UInt32 id = GetOpaqueID()) {
        HeldQueues& held = Held();
        std::lock_guard<std::mutex> lock(held.mLock);
        held.mQueues.erase(id);
    }
}

std::shared_ptr<AQClientMessageQueue> AQClientMessageQueue::Hold(UInt32 id)
{
    HeldQueues& held = Held();
    std::lock_guard<std::mutex> lock(held.mLock);
    const auto it = held.mQueues.find(id);
    return it != held.mQueues.end() ? it->second.lock() : nullptr;
}

bool AQClientMessageQueue::IsKindOf(const void* tag) const
{
    return tag == &sClassTag || MessageQueue::IsKindOf(tag);
}

void AQClientMessageQueue::SetNotificationHandler(NotificationHandler handler)
{
    sNotificationHandler.store(handler);
}

void AQClientMessageQueue::PostCallbackNotification(UInt32 serverQueueID)
{
    {
        OvMutexLocker lock(Mutex());
        mNotifications.push_back(serverQueueID);
    }
    if (Source() != nullptr)
        PlRunLoopSourceSignal(Source());
    PlRunLoopWakeUp(RunLoop());
}

void AQClientMessageQueue::PerformMessages()
{
    // Each message is handled with the lock released, so that a poster is
    // never held up by a slow callback.
    Mutex().Lock();
    while (!mNotifications.empty()) {
        const UInt32 id = mNotifications.front();
        mNotifications.pop_front();
        Mutex().Unlock();
        NotificationHandler handler = sNotificationHandler.load();
        if (handler != nullptr)
            handler(id);
        Mutex().Lock();
    }
    Mutex().Unlock();
}

XReceivePort::XReceivePort() : mQueueID(0), mQueue(new AQClientMessageQueue())
{
    mQueueID = mQueue->GetOpaqueID();
    if (mQueue->Source() != nullptr)
        PlRunLoopAddSource(mQueue->RunLoop(), mQueue->Source(), kPlRunLoopCommonModes);
}

XReceivePort::~XReceivePort()
{
    // The source is removed from the current thread's run loop; a port
    // destroyed on another thread leaves its own loop's source to the
    // queue's destructor, which invalidates it.
    if (mQueue->Source() != nullptr)
        PlRunLoopRemoveSource(PlRunLoopGetCurrent(), mQueue->Source(), kPlRunLoopCommonModes);
    delete mQueue;
}

RealtimeMessenger::RealtimeMessenger()
    : mPerformLock("RealtimeMessenger.mPerformLock"), mPerformer([this] { PerformerLoop(); })
{
}

RealtimeMessenger::~RealtimeMessenger()
{
    {
        std::lock_guard<std::mutex> lock(mStopLock);
        mStop.store(true, std::memory_order_release);
    }
    mStopWake.notify_all();
    if (mPerformer.joinable())
        mPerformer.join();
    PerformQueued();
    if (mVantorObject != nullptr)
        vantor_release(mVantorObject);
}

// The performer polls: a real-time sender must not take the lock that a
// wake-up through a condition would need. Only the stop wakes it early.
void RealtimeMessenger::PerformerLoop()
{
    std::unique_lock<std::mutex> lock(mStopLock);
    while (!mStop.load(std::memory_order_acquire)) {
        lock.unlock();
        PerformQueued();
        lock.lock();
        mStopWake.wait_for(lock, std::chrono::milliseconds(5),
                           [this] { return mStop.load(std::memory_order_acquire); });
    }
}

void RealtimeMessenger::PerformQueued()
{
    OvMutexLocker lock(mPerformLock);
    Message* list = mQueue.exchange(nullptr, std::memory_order_acquire);
    // Pushed newest first: perform in the order sent.
    Message* ordered = nullptr;
    while (list != nullptr) {
        Message* next = list->mNextQueued;
        list->mNextQueued = ordered;
        ordered = list;
        list = next;
    }
    while (ordered != nullptr) {
        Message* message = ordered;
        ordered = ordered->mNextQueued;
        message->mNextQueued = nullptr;
        message->mQueued = false;
        message->Perform(); // may delete the message
    }
}

void RealtimeMessenger::PerformAsync(Message* message)
{
    if (message == nullptr)
        return;
    if (message->mQueued) {
        if (LogLevelEnabled(kLogLevelError, 0))
            LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "RealtimeMessenger::PerformAsync",
                         "RealtimeMessenger: trying to enqueue duplicate invocation on message %p",
                         static_cast<void*>(message));
        return;
    }
    message->mQueued = true;
    Message* head = mQueue.load(std::memory_order_relaxed);
    do {
        message->mNextQueued = head;
    } while (!mQueue.compare_exchange_weak(head, message, std::memory_order_release, std::memory_order_relaxed));
}
