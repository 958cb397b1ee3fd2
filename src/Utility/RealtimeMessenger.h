// A message port bound to the run loop of the thread that made it, and the
// messenger that real-time threads hand work to.
#pragma once

#include "Utility/OpaqueObject.h"
#include "Utility/OvMutex.h"

#include <Pellan/Pellan.h>
#include <vantor/vantor.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// A queue of messages whose run-loop source lives on the run loop of the
// thread that made it. What a message means belongs to the queue's kind.
class MessageQueue : public OpaqueObject {
public:
    MessageQueue();
    // Bound to the given run loop; the source is made with the given
    // context (its info belongs to the context's release).
    MessageQueue(PlRunLoopRef runLoop, PlRunLoopSourceContext* context);
    ~MessageQueue() override;

    void Print(FILE* stream) const override;
    bool IsKindOf(const void* tag) const override;
    static const char sClassTag;

    PlRunLoopRef RunLoop() const { return mRunLoop; }
    PlRunLoopSourceRef Source() const { return mSource; }
    OvMutex& Mutex() { return mMutex; }

    // Called on the run loop's thread when the source is signalled, and when
    // it is removed from a run loop.
    virtual void PerformMessages() {}
    virtual void Cancelled() {}

protected:
    std::deque<void*> mPending; // guarded by mMutex; filled by the queue's kind

private:
    PlRunLoopRef mRunLoop;
    PlRunLoopSourceRef mSource = nullptr;
    OvMutex mMutex;
};

// The message queue of the audio-queue client's kind: it carries the
// notifications that a queue's callback records are waiting, and hands
// each to the handler that the audio queue service installs.
class AQClientMessageQueue : public MessageQueue {
public:
    AQClientMessageQueue() = default;
    // A queue bound to the run loop whose source holds only a weak
    // reference: a perform keeps the queue alive while it runs, and one
    // that comes after the owner let go does nothing.
    static std::shared_ptr<AQClientMessageQueue> Create(PlRunLoopRef runLoop);
    ~AQClientMessageQueue() override;

    // The queue made by Create with this opaque ID, held for as long as the
    // caller keeps the pointer; null once its owner has let it go.
    static std::shared_ptr<AQClientMessageQueue> Hold(UInt32 id);

    bool IsKindOf(const void* tag) const override;
    static const char sClassTag;

    // Any thread: queues the notification and wakes the run loop.
    void PostCallbackNotification(UInt32 serverQueueID);
    void PerformMessages() override;

    typedef void (*NotificationHandler)(UInt32 serverQueueID);
    static void SetNotificationHandler(NotificationHandler handler);

private:
    AQClientMessageQueue(PlRunLoopRef runLoop, PlRunLoopSourceContext* context) : MessageQueue(runLoop, context) {}
    std::deque<UInt32> mNotifications; // guarded by Mutex()
};

class XReceivePort {
public:
    XReceivePort();
    virtual ~XReceivePort();

    UInt32 QueueID() const { return mQueueID; }
    MessageQueue* Queue() const { return mQueue; }

private:
    XReceivePort(const XReceivePort&) = delete;
    XReceivePort& operator=(const XReceivePort&) = delete;

    UInt32 mQueueID;
    MessageQueue* mQueue;
};

class RealtimeMessenger : public XReceivePort {
public:
    class Message {
    public:
        virtual ~Message() = default;
        virtual void Perform() = 0;
        bool mQueued = false;
        Message* mNextQueued = nullptr;
    };

    RealtimeMessenger();
    ~RealtimeMessenger() override;

    // Meant for real-time threads: takes no lock and never waits. The
    // message is queued and performed soon on the messenger's own thread; a
    // message already marked as queued is logged as a duplicate and left
    // alone.
    void PerformAsync(Message* message);

    // Performs every message queued so far on the calling thread.
    void PerformQueued();

protected:
    vantor_object_t mVantorObject = nullptr;

private:
    void PerformerLoop();

    std::atomic<Message*> mQueue{nullptr};
    std::atomic<bool> mStop{false};
    // Only the performer and the destructor take these: the destructor wakes
    // the performer out of its pause instead of waiting the pause out.
    std::mutex mStopLock;
    std::condition_variable mStopWake;
    OvMutex mPerformLock; // one thread performs at a time
    std::thread mPerformer;
};
