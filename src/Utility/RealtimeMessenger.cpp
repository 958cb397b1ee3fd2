#include "Utility/RealtimeMessenger.h"

#include "Utility/OvLogging.h"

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

RealtimeMessenger::RealtimeMessenger() = default;

RealtimeMessenger::~RealtimeMessenger()
{
    if (mVantorObject != nullptr)
        vantor_release(mVantorObject);
}

void RealtimeMessenger::PerformAsync(Message* message)
{
    if (message != nullptr && message->mQueued && LogLevelEnabled(kLogLevelError, 0))
        LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "RealtimeMessenger::PerformAsync",
                     "RealtimeMessenger: trying to enqueue duplicate invocation on message %p",
                     static_cast<void*>(message));
}
