#include "Utility/OvPThread.h"

#include "Utility/OvException.h"

#include <windows.h>

#include <cstring>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace {
constexpr SInt32 kTimeCriticalPriority = 15;
}

void OvSetCurrentThreadName(const char* name)
{
#if defined(__linux__)
    if (name == nullptr || name[0] == '\0')
        return;
    char shortName[16];
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
#else
    (void)name;
#endif
}

struct OvPThreadStarter {
    static DWORD WINAPI Start(LPVOID self) { return OvPThread::Entry(self); }
};

OvPThread::OvPThread(OvThreadProcedure procedure, void* argument, SInt32 priority, bool fixedPriority,
                     bool autoDelete, const char* name)
    : mProcedure(procedure), mArgument(argument), mPriority(priority), mFixedPriority(fixedPriority),
      mAutoDelete(autoDelete)
{
    SetName(name);
}

OvPThread::~OvPThread()
{
    if (void* handle = mThreadHandle.exchange(nullptr))
        CloseHandle(handle);
}

void OvPThread::SetName(const char* name)
{
    size_t n = name ? std::strlen(name) : 0;
    if (n > sizeof(mName) - 1)
        n = sizeof(mName) - 1;
    if (n != 0)
        std::memcpy(mName, name, n);
    mName[n] = '\0';
}

void OvPThread::Start()
{
    if (mThreadID.load(std::memory_order_acquire) != 0)
        return;
    if (void* old = mThreadHandle.exchange(nullptr))
        CloseHandle(old);
    // The thread is made suspended so that its handle and ID are stored
    // before it can run, and end, and clear them.
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, OvPThreadStarter::Start, this, CREATE_SUSPENDED, &id);
    if (handle == nullptr)
        throw OvException(static_cast<OSStatus>(GetLastError()));
    mThreadHandle.store(handle, std::memory_order_relaxed);
    mThreadID.store(id, std::memory_order_release);
    const bool autoDelete = mAutoDelete.load(std::memory_order_acquire);
    if (autoDelete)
        mShares.fetch_add(kThreadShare, std::memory_order_relaxed);
    if (ResumeThread(handle) == static_cast<DWORD>(-1)) {
        OSStatus error = static_cast<OSStatus>(GetLastError());
        mThreadID.store(0, std::memory_order_release);
        if (autoDelete)
            mShares.fetch_sub(kThreadShare, std::memory_order_acq_rel);
        throw OvException(error);
    }
}

UInt32 OvPThread::Entry(void* p)
{
    auto* self = static_cast<OvPThread*>(p);
    OvSetCurrentThreadName(self->mName);
    HANDLE handle = self->mThreadHandle.load(std::memory_order_relaxed);
    if (self->mTimeConstraint.load(std::memory_order_acquire))
        ::SetThreadPriority(handle, kTimeCriticalPriority);
    else
        ::SetThreadPriority(handle, self->mPriority.load(std::memory_order_relaxed));

    void* result = nullptr;
    try {
        result = self->mProcedure(self->mArgument);
    } catch (...) {
        result = nullptr;
    }
    const auto exitCode = static_cast<UInt32>(reinterpret_cast<uintptr_t>(result));

    if (void* own = self->mThreadHandle.exchange(nullptr))
        CloseHandle(own);
    const bool autoDelete = self->mAutoDelete.load(std::memory_order_acquire);
    self->mThreadID.store(0, std::memory_order_release);
    // The thread's share of an auto-delete object: the last share deletes
    // it, here or in a StopAndWait that holds one.
    if (autoDelete)
        self->ReleaseShares(kThreadShare);
    return exitCode;
}

void OvPThread::SetPriority(SInt32 priority, bool fixedPriority)
{
    mPriority.store(priority, std::memory_order_relaxed);
    mFixedPriority = fixedPriority;
    mTimeConstraint.store(false, std::memory_order_release);
    SetThreadPriority(GetThreadID(), priority);
}

SInt32 OvPThread::GetPriority() const
{
    HANDLE handle = OpenThread(THREAD_QUERY_INFORMATION, FALSE, GetThreadID());
    if (handle == nullptr)
        return 0;
    int priority = GetThreadPriority(handle);
    CloseHandle(handle);
    return priority == THREAD_PRIORITY_ERROR_RETURN ? 0 : priority;
}

void OvPThread::SetTimeConstraints(UInt32 period, UInt32 computation, UInt32 constraint)
{
    mPeriod = period;
    mComputation = computation;
    mConstraint = constraint;
    mTimeConstraint.store(true, std::memory_order_release);
    SetThreadPriority(GetThreadID(), kTimeCriticalPriority);
}

void OvPThread::SetThreadPriority(UInt32 threadID, SInt32 priority)
{
    if (threadID == 0)
        return;
    HANDLE handle = OpenThread(THREAD_SET_INFORMATION, FALSE, threadID);
    if (handle == nullptr)
        return;
    ::SetThreadPriority(handle, priority);
    CloseHandle(handle);
}

// --- XThread

XThread::XThread(SInt32 priority, bool fixedPriority, bool autoDelete, const char* name)
    : OvPThread(RunEntry, this, priority, fixedPriority, autoDelete, name)
{
}

XThread::~XThread() = default;

void* XThread::RunEntry(void* self)
{
    static_cast<XThread*>(self)->Run();
    return nullptr;
}

void XThread::Start()
{
    if (IsRunning())
        return;
    mStopRequested.store(false, std::memory_order_release);
    OvPThread::Start();
}

void XThread::Stop()
{
    mStopRequested.store(true, std::memory_order_release);
}

void XThread::StopAndWait()
{
    const bool autoDelete = mAutoDelete.load(std::memory_order_acquire);
    if (autoDelete)
        Retain();
    Stop();
    // An auto-delete object waits until its thread has let go of it too, so
    // that it is deleted here unless someone else still holds a share.
    while (IsRunning() || (autoDelete && ThreadHoldsShare()))
        Sleep(5);
    if (autoDelete)
        Release();
}
