#include "Utility/OvMutex.h"

#include "Utility/OvException.h"
#include "Utility/OvHostTime.h"

#include <windows.h>

namespace {

bool Took(DWORD waitResult)
{
    return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED_0;
}

// Each thread waits on a guard through an auto-reset event of its own, made
// on its first wait and closed when the thread ends.
HANDLE MakeThreadWaitEvent()
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr)
        throw OvException(static_cast<OSStatus>(GetLastError()));
    return event;
}

#if defined(_WIN32)
// With mingw a thread_local object lives in emulated thread storage, which
// the ending thread may free before the object's destructor runs (it would
// close whatever handle the freed memory then holds). The event is kept in a
// fiber-local slot instead, whose callback is handed the handle itself.
void WINAPI CloseThreadWaitEvent(void* event)
{
    if (event != nullptr)
        CloseHandle(static_cast<HANDLE>(event));
}

HANDLE ThreadWaitEvent()
{
    static const DWORD slot = FlsAlloc(CloseThreadWaitEvent);
    HANDLE event = static_cast<HANDLE>(FlsGetValue(slot));
    if (event == nullptr) {
        event = MakeThreadWaitEvent();
        FlsSetValue(slot, event);
    }
    return event;
}
#else
struct ThreadWaitEventHolder {
    ~ThreadWaitEventHolder()
    {
        if (mEvent != nullptr)
            CloseHandle(mEvent);
    }
    HANDLE mEvent = nullptr;
};

thread_local ThreadWaitEventHolder tWaitEvent;

HANDLE ThreadWaitEvent()
{
    if (tWaitEvent.mEvent == nullptr)
        tWaitEvent.mEvent = MakeThreadWaitEvent();
    return tWaitEvent.mEvent;
}
#endif

} // namespace

// --- OvMutex

OvMutex::OvMutex(const char* name) : mName(name ? name : "")
{
    mMutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (mMutex == nullptr)
        throw OvException(static_cast<OSStatus>(GetLastError()));
}

OvMutex::~OvMutex()
{
    CloseHandle(mMutex);
}

bool OvMutex::Lock()
{
    const DWORD self = GetCurrentThreadId();
    if (mOwner.load(std::memory_order_relaxed) == self)
        return false;
    DWORD result = WaitForSingleObject(mMutex, INFINITE);
    if (!Took(result))
        throw OvException(static_cast<OSStatus>(result));
    mOwner.store(self, std::memory_order_relaxed);
    return true;
}

void OvMutex::Unlock()
{
    if (mOwner.load(std::memory_order_relaxed) != GetCurrentThreadId())
        return;
    mOwner.store(0, std::memory_order_relaxed);
    if (!ReleaseMutex(mMutex))
        throw OvException(static_cast<OSStatus>(GetLastError()));
}

bool OvMutex::Try(bool& took)
{
    return TryFor(0, took);
}

bool OvMutex::TryFor(UInt32 milliseconds, bool& took)
{
    took = false;
    const DWORD self = GetCurrentThreadId();
    if (mOwner.load(std::memory_order_relaxed) == self)
        return true;
    DWORD result = WaitForSingleObject(mMutex, milliseconds);
    if (Took(result)) {
        mOwner.store(self, std::memory_order_relaxed);
        took = true;
        return true;
    }
    if (result == WAIT_TIMEOUT)
        return false;
    throw OvException(static_cast<OSStatus>(GetLastError()));
}

bool OvMutex::IsFree() const
{
    return mOwner.load(std::memory_order_relaxed) == 0;
}

bool OvMutex::IsOwnedByCurrentThread() const
{
    return mOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

// --- OvGuard
//
// A waiter queues a record with its own event, releases the mutex and waits
// for the mutex and its event together, so a notification between the
// release and the wait is not lost. Notify sets the event of the first
// queued record, NotifyAll those of all of them; with no record queued the
// guard's own event holds the notification for the next wait.

struct OvGuard::WaitRecord {
    HANDLE event;
    bool notified = false;
    WaitRecord* next = nullptr;
    WaitRecord* previous = nullptr;
};

OvGuard::OvGuard(const char* name) : OvMutex(name)
{
    mEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (mEvent == nullptr)
        throw OvException(static_cast<OSStatus>(GetLastError()));
}

OvGuard::~OvGuard()
{
    CloseHandle(mEvent);
}

void OvGuard::Unlink(WaitRecord* record)
{
    (record->previous ? record->previous->next : mFirstWaiter) = record->next;
    (record->next ? record->next->previous : mLastWaiter) = record->previous;
    record->next = record->previous = nullptr;
}

bool OvGuard::Block(UInt32 milliseconds)
{
    if (!IsOwnedByCurrentThread())
        throw OvException(1);

    WaitRecord record{ThreadWaitEvent()};
    {
        std::lock_guard<std::mutex> lock(mWaitersLock);
        if (WaitForSingleObject(mEvent, 0) == WAIT_OBJECT_0) {
            // A notification is pending: it is this wait's.
            ResetEvent(mEvent);
            return false;
        }
        record.previous = mLastWaiter;
        (mLastWaiter ? mLastWaiter->next : mFirstWaiter) = &record;
        mLastWaiter = &record;
    }

    mOwner.store(0, std::memory_order_relaxed);
    if (!ReleaseMutex(mMutex)) {
        DWORD error = GetLastError();
        mOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mWaitersLock);
        if (!record.notified)
            Unlink(&record);
        else
            WaitForSingleObject(record.event, 0);
        throw OvException(static_cast<OSStatus>(error));
    }

    HANDLE both[2] = {mMutex, record.event};
    DWORD result = WaitForMultipleObjects(2, both, TRUE, milliseconds);
    if (Took(result)) {
        mOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        return false;
    }
    DWORD error = GetLastError();
    bool timedOut = result == WAIT_TIMEOUT;
    if (timedOut) {
        DWORD retake = WaitForSingleObject(mMutex, INFINITE);
        if (Took(retake))
            mOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        else
            error = GetLastError();
    }
    {
        std::lock_guard<std::mutex> lock(mWaitersLock);
        if (record.notified) {
            // Woken just as the wait ended: the wake is taken, not lost.
            WaitForSingleObject(record.event, 0);
            timedOut = false;
        } else {
            Unlink(&record);
        }
    }
    if (!IsOwnedByCurrentThread() || (result != WAIT_TIMEOUT))
        throw OvException(static_cast<OSStatus>(error));
    return timedOut;
}

void OvGuard::Wait()
{
    Block(INFINITE);
}

bool OvGuard::WaitFor(UInt64 nanoseconds)
{
    UInt64 milliseconds = nanoseconds / 1000000u;
    if (milliseconds >= INFINITE)
        milliseconds = INFINITE - 1;
    return Block(static_cast<UInt32>(milliseconds));
}

bool OvGuard::WaitTill(UInt64 deadlineNanos)
{
    UInt64 now = HostTimeBase::GetCurrentTimeInNanos();
    if (deadlineNanos > now)
        return WaitFor(deadlineNanos - now);
    return true;
}

void OvGuard::Notify()
{
    std::lock_guard<std::mutex> lock(mWaitersLock);
    if (WaitRecord* first = mFirstWaiter) {
        Unlink(first);
        first->notified = true;
        SetEvent(first->event);
    } else {
        SetEvent(mEvent);
    }
}

void OvGuard::NotifyAll()
{
    std::lock_guard<std::mutex> lock(mWaitersLock);
    if (mFirstWaiter == nullptr) {
        SetEvent(mEvent);
        return;
    }
    while (WaitRecord* first = mFirstWaiter) {
        Unlink(first);
        first->notified = true;
        SetEvent(first->event);
    }
}

// --- Waiter

Waiter::Waiter(const char* name) : OvGuard(name) {}

Waiter::~Waiter() = default;
