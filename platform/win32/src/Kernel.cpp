// Kernel objects of the Windows stand-in over POSIX threads.
//
// Every object's state is guarded by one process-wide lock. That keeps the
// waits on several objects at once simple and atomic (bWaitAll takes all of
// them together or none); each waiting thread has its own condition variable,
// registered with the objects it waits on, so a state change wakes only the
// threads that wait on that object.
#include <windows.h>

#include "Win32/Win32Diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <limits.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct WaitBlock {
    std::condition_variable wake;
    DWORD tid = 0;
    bool waitAll = false; // such a waiter may be unable to take a free mutex
};

enum class ObjectKind { kMutex, kEvent, kThread };

struct KernelObject {
    explicit KernelObject(ObjectKind k) : kind(k) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Whether a wait by thread `tid` would be satisfied now.
    virtual bool IsSignalledFor(DWORD tid) const = 0;
    // Takes the object for thread `tid`; true when it was an abandoned mutex.
    virtual bool Acquire(DWORD tid) = 0;

    void WakeWaiters()
    {
        for (WaitBlock* w : waiters)
            w->wake.notify_one();
    }

    const ObjectKind kind;
    int refs = 1;                    // handles, running thread, owner list
    std::vector<WaitBlock*> waiters; // threads blocked on this object
};

struct ThreadContext;
ThreadContext* CurrentContext();

struct MutexObject final : KernelObject {
    MutexObject() : KernelObject(ObjectKind::kMutex) {}
    // A released mutex goes to a thread that was waiting for it, not back
    // to the thread that released it, as on Windows, where the release
    // itself satisfies a waiter.
    bool IsSignalledFor(DWORD tid) const override
    {
        if (owner == tid && count > 0)
            return true;
        if (count != 0)
            return false;
        if (tid == releasedBy) {
            for (const WaitBlock* w : waiters) {
                if (w->tid != tid && !w->waitAll)
                    return false;
            }
        }
        return true;
    }
    bool Acquire(DWORD tid) override;

    DWORD owner = 0;
    DWORD releasedBy = 0; // yields to other waiters until one takes it
    uint32_t count = 0;
    bool abandoned = false;
};

struct EventObject final : KernelObject {
    EventObject(bool manual, bool initial) : KernelObject(ObjectKind::kEvent), manualReset(manual), signalled(initial)
    {
    }
    bool IsSignalledFor(DWORD) const override { return signalled; }
    bool Acquire(DWORD) override
    {
        if (!manualReset)
            signalled = false;
        return false;
    }

    const bool manualReset;
    bool signalled;
};

struct ThreadObject final : KernelObject {
    explicit ThreadObject(DWORD threadId) : KernelObject(ObjectKind::kThread), id(threadId) {}
    bool IsSignalledFor(DWORD) const override { return exited; }
    bool Acquire(DWORD) override { return false; }

    const DWORD id;
    pid_t systemId = 0; // 0 until the thread runs
    int priority = THREAD_PRIORITY_NORMAL;
    bool exited = false;
    DWORD exitCode = STILL_ACTIVE;
    uint32_t suspendCount = 0;
    std::condition_variable resumed;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
};

struct KernelState {
    std::mutex lock;
    std::unordered_map<uintptr_t, KernelObject*> handles;
    uintptr_t nextHandle = 0x1000;
    std::unordered_map<DWORD, ThreadObject*> threads; // live threads by ID
    std::unordered_set<ThreadContext*> records;        // every live thread's record
    pthread_key_t contextKey;
};

void DestroyContext(void* context);

KernelState& State()
{
    // Never destroyed: threads may still end (and tidy up) during exit.
    static KernelState* state = [] {
        auto* s = new KernelState;
        pthread_key_create(&s->contextKey, DestroyContext);
        return s;
    }();
    return *state;
}

// Per-thread record: the thread's ID, its kernel object and the mutexes it
// owns (each holding a reference). Freed by the thread-specific-data
// destructor, which runs after the thread's C++ thread_local destructors.
// While its thread lives the record is also listed in the state's registry:
// otherwise the thread's own storage would be its only reference, and a leak
// checker that loses sight of a live thread's storage (LeakSanitizer does
// once the process has made more threads than the system has thread IDs)
// would report every running thread's record as lost.
struct ThreadContext {
    DWORD id = 0;
    ThreadObject* self = nullptr;
    std::vector<MutexObject*> owned;
    DWORD exitCode = 0;
};

thread_local ThreadContext* tContext = nullptr;
thread_local DWORD tLastError = 0;

std::atomic<DWORD> sNextThreadId{0};

DWORD NewThreadId()
{
    return sNextThreadId.fetch_add(4, std::memory_order_relaxed) + 0x104;
}

void Unref(KernelObject* object)
{
    if (--object->refs == 0)
        delete object;
}

HANDLE AddHandle(KernelObject* object)
{
    KernelState& s = State();
    uintptr_t value = s.nextHandle;
    s.nextHandle += 4;
    s.handles.emplace(value, object);
    return reinterpret_cast<HANDLE>(value);
}

constexpr uintptr_t kCurrentThreadPseudoHandle = static_cast<uintptr_t>(-2);

// Under the state lock.
KernelObject* Lookup(HANDLE handle)
{
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == kCurrentThreadPseudoHandle)
        return CurrentContext()->self;
    auto it = State().handles.find(value);
    return it == State().handles.end() ? nullptr : it->second;
}

ThreadObject* LookupThread(HANDLE handle)
{
    KernelObject* object = Lookup(handle);
    if (object == nullptr || object->kind != ObjectKind::kThread)
        return nullptr;
    return static_cast<ThreadObject*>(object);
}

int NicenessFor(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
    }
}

bool IsValidPriority(int priority)
{
    return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
           (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

// Under the state lock. The system refuses a raise without privileges; the
// recorded priority stands either way.
void ApplyPriority(const ThreadObject* thread)
{
    if (thread->systemId != 0 && !thread->exited)
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread->systemId), NicenessFor(thread->priority));
}

// Under the state lock: makes the calling thread's record.
ThreadContext* MakeContext(ThreadObject* self)
{
    auto* context = new ThreadContext;
    if (self == nullptr) {
        self = new ThreadObject(NewThreadId());
        State().threads.emplace(self->id, self);
    }
    context->id = self->id;
    context->self = self;
    self->systemId = static_cast<pid_t>(syscall(SYS_gettid));
    State().records.insert(context);
    tContext = context;
    pthread_setspecific(State().contextKey, context);
    return context;
}

ThreadContext* CurrentContext()
{
    if (tContext == nullptr)
        MakeContext(nullptr);
    return tContext;
}

ThreadContext* CurrentContextLocked()
{
    if (tContext == nullptr) {
        std::lock_guard<std::mutex> lock(State().lock);
        MakeContext(nullptr);
    }
    return tContext;
}

// The thread ends: its mutexes are abandoned and its handle is signalled.
void DestroyContext(void* p)
{
    auto* context = static_cast<ThreadContext*>(p);
    {
        std::lock_guard<std::mutex> lock(State().lock);
        for (MutexObject* mutex : context->owned) {
            mutex->owner = 0;
            mutex->count = 0;
            mutex->abandoned = true;
            mutex->WakeWaiters();
            Unref(mutex);
        }
        ThreadObject* self = context->self;
        self->exited = true;
        self->exitCode = context->exitCode;
        self->WakeWaiters();
        State().threads.erase(self->id);
        Unref(self);
        State().records.erase(context);
    }
    if (tContext == context)
        tContext = nullptr;
    delete context;
}

bool MutexObject::Acquire(DWORD tid)
{
    releasedBy = 0;
    if (owner == tid) {
        ++count;
    } else {
        owner = tid;
        count = 1;
        ++refs;
        CurrentContext()->owned.push_back(this);
    }
    bool wasAbandoned = abandoned;
    abandoned = false;
    return wasAbandoned;
}

DWORD Fail(DWORD error, DWORD result)
{
    tLastError = error;
    return result;
}

DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);

    std::unique_lock<std::mutex> lock(State().lock);
    ThreadContext* context = CurrentContext();
    const DWORD tid = context->id;

    KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = Lookup(handles[i]);
        if (objects[i] == nullptr)
            return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i)
            return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    }
    for (DWORD i = 0; i < count; ++i)
        ++objects[i]->refs;

    const bool forever = milliseconds == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    WaitBlock block;
    block.tid = tid;
    block.waitAll = waitAll;
    bool registered = false;
    DWORD result = WAIT_TIMEOUT;

    for (;;) {
        bool done = false;
        if (waitAll) {
            done = std::all_of(objects, objects + count, [tid](KernelObject* o) { return o->IsSignalledFor(tid); });
            if (done) {
                result = WAIT_OBJECT_0;
                bool anyAbandoned = false;
                for (DWORD i = 0; i < count; ++i) {
                    if (objects[i]->Acquire(tid) && !anyAbandoned) {
                        anyAbandoned = true;
                        result = WAIT_ABANDONED_0 + i;
                    }
                }
            }
        } else {
            for (DWORD i = 0; i < count && !done; ++i) {
                if (objects[i]->IsSignalledFor(tid)) {
                    done = true;
                    result = (objects[i]->Acquire(tid) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                }
            }
        }
        if (done)
            break;
        if (!forever && Clock::now() >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (!registered) {
            for (DWORD i = 0; i < count; ++i)
                objects[i]->waiters.push_back(&block);
            registered = true;
        }
        if (forever)
            block.wake.wait(lock);
        else
            block.wake.wait_until(lock, deadline);
    }

    for (DWORD i = 0; i < count; ++i) {
        if (registered) {
            auto& w = objects[i]->waiters;
            w.erase(std::remove(w.begin(), w.end(), &block), w.end());
            // A free mutex that this waiter was to take may now be free
            // for the thread that released it.
            if (objects[i]->kind == ObjectKind::kMutex && static_cast<MutexObject*>(objects[i])->count == 0)
                objects[i]->WakeWaiters();
        }
        Unref(objects[i]);
    }
    return result;
}

void* ThreadEntry(void* p)
{
    auto* self = static_cast<ThreadObject*>(p);
    ThreadContext* context;
    {
        std::unique_lock<std::mutex> lock(State().lock);
        context = MakeContext(self);
        while (self->suspendCount > 0)
            self->resumed.wait(lock);
        ApplyPriority(self);
    }
    context->exitCode = self->start(self->parameter);
    // DestroyContext signals the handle once the thread's own thread_local
    // objects are gone.
    return nullptr;
}

} // namespace

DWORD WINAPI GetLastError(void)
{
    return tLastError;
}

void WINAPI SetLastError(DWORD error)
{
    tLastError = error;
}

BOOL WINAPI CloseHandle(HANDLE object)
{
    auto value = reinterpret_cast<uintptr_t>(object);
    if (value == kCurrentThreadPseudoHandle)
        return TRUE;
    std::lock_guard<std::mutex> lock(State().lock);
    auto it = State().handles.find(value);
    if (it == State().handles.end())
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    KernelObject* target = it->second;
    State().handles.erase(it);
    Unref(target);
    return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    if (name != nullptr) {
        tLastError = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(State().lock);
    auto* mutex = new MutexObject;
    if (initialOwner)
        mutex->Acquire(CurrentContext()->id);
    tLastError = ERROR_SUCCESS;
    return AddHandle(mutex);
}

BOOL WINAPI ReleaseMutex(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(State().lock);
    KernelObject* object = Lookup(handle);
    if (object == nullptr || object->kind != ObjectKind::kMutex)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    auto* mutex = static_cast<MutexObject*>(object);
    ThreadContext* context = CurrentContext();
    if (mutex->count == 0 || mutex->owner != context->id)
        return Fail(ERROR_NOT_OWNER, FALSE);
    if (--mutex->count == 0) {
        mutex->owner = 0;
        mutex->releasedBy = context->id;
        auto& owned = context->owned;
        owned.erase(std::find(owned.begin(), owned.end(), mutex));
        mutex->WakeWaiters();
        Unref(mutex);
    }
    return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name != nullptr) {
        tLastError = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(State().lock);
    tLastError = ERROR_SUCCESS;
    return AddHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

namespace {
BOOL SetEventState(HANDLE handle, bool signalled)
{
    std::lock_guard<std::mutex> lock(State().lock);
    KernelObject* object = Lookup(handle);
    if (object == nullptr || object->kind != ObjectKind::kEvent)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    auto* event = static_cast<EventObject*>(object);
    event->signalled = signalled;
    if (signalled)
        event->WakeWaiters();
    return TRUE;
}
} // namespace

BOOL WINAPI SetEvent(HANDLE event)
{
    return SetEventState(event, true);
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    return SetEventState(event, false);
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    return WaitForObjects(1, &object, false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds)
{
    return WaitForObjects(count, objects, waitAll != FALSE, milliseconds);
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId)
{
    if (start == nullptr || (flags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)) != 0) {
        tLastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, size);
    }

    std::unique_lock<std::mutex> lock(State().lock);
    auto* thread = new ThreadObject(NewThreadId());
    thread->start = start;
    thread->parameter = parameter;
    thread->suspendCount = (flags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    thread->refs = 2; // the handle and the running thread
    if (threadId != nullptr)
        *threadId = thread->id;

    pthread_t unused;
    if (pthread_create(&unused, &attributes, ThreadEntry, thread) != 0) {
        pthread_attr_destroy(&attributes);
        delete thread;
        tLastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    pthread_attr_destroy(&attributes);
    State().threads.emplace(thread->id, thread);
    return AddHandle(thread);
}

DWORD WINAPI ResumeThread(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(State().lock);
    ThreadObject* thread = LookupThread(handle);
    if (thread == nullptr)
        return Fail(ERROR_INVALID_HANDLE, static_cast<DWORD>(-1));
    DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0)
        thread->resumed.notify_all();
    return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    std::lock_guard<std::mutex> lock(State().lock);
    ThreadObject* thread = LookupThread(handle);
    if (thread == nullptr)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (exitCode == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    *exitCode = thread->exited ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

HANDLE WINAPI OpenThread(DWORD, BOOL, DWORD threadId)
{
    std::lock_guard<std::mutex> lock(State().lock);
    auto it = State().threads.find(threadId);
    if (it == State().threads.end()) {
        tLastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    ++it->second->refs;
    return AddHandle(it->second);
}

HANDLE WINAPI GetCurrentThread(void)
{
    return reinterpret_cast<HANDLE>(kCurrentThreadPseudoHandle);
}

DWORD WINAPI GetCurrentThreadId(void)
{
    return CurrentContextLocked()->id;
}

DWORD WINAPI GetThreadId(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(State().lock);
    ThreadObject* thread = LookupThread(handle);
    if (thread == nullptr)
        return Fail(ERROR_INVALID_HANDLE, 0);
    return thread->id;
}

BOOL WINAPI SetThreadPriority(HANDLE handle, int priority)
{
    std::lock_guard<std::mutex> lock(State().lock);
    ThreadObject* thread = LookupThread(handle);
    if (thread == nullptr)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!IsValidPriority(priority))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    thread->priority = priority;
    ApplyPriority(thread);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(State().lock);
    ThreadObject* thread = LookupThread(handle);
    if (thread == nullptr)
        return static_cast<int>(Fail(ERROR_INVALID_HANDLE, THREAD_PRIORITY_ERROR_RETURN));
    return thread->priority;
}

void WINAPI Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;)
            pause();
    }
    timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

bool tvxwin32::ThreadRecordIsListed(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(State().lock);
    for (const ThreadContext* record : State().records) {
        if (record->id == threadId)
            return true;
    }
    return false;
}
