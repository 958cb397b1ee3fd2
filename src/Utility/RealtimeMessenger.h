// A message port bound to the run loop of the thread that made it, and the
// messenger that real-time threads hand work to.
#pragma once

#include "Utility/OpaqueObject.h"
#include "Utility/OvMutex.h"

#include <Pellan/Pellan.h>
#include <vantor/vantor.h>

#include <deque>

// A queue of messages whose run-loop source lives on the run loop of the
// thread that made it. What a message means belongs to the queue's kind.
class MessageQueue : public OpaqueObject {
public:
    MessageQueue();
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

// The message queue of the audio-queue client's kind; its handling belongs
// to the audio queue service.
class AQClientMessageQueue : public MessageQueue {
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
    };

    RealtimeMessenger();
    ~RealtimeMessenger() override;

    // Meant for real-time threads: takes no lock. On this platform a message
    // is neither queued nor performed; a message already marked as queued is
    // logged as a duplicate.
    void PerformAsync(Message* message);

protected:
    std::deque<Message*> mPending; // empty: nothing is queued on this platform
    vantor_object_t mVantorObject = nullptr;
};
