// Worker threads: OvPThread runs a procedure on a Win32 thread with a
// priority; XThread runs its own Run until asked to stop.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <atomic>

typedef void* (*OvThreadProcedure)(void* argument);

// Names the calling thread in the system's thread lists and in debuggers:
// on Linux its first 15 characters (the most the kernel keeps). An empty or
// null name changes nothing; elsewhere nothing is done.
void OvSetCurrentThreadName(const char* name);

class OvPThread {
public:
    // Starts nothing. A null name gives an empty name; a longer one than 255
    // characters is cut. The running thread carries the name (see
    // OvSetCurrentThreadName).
    OvPThread(OvThreadProcedure procedure, void* argument, SInt32 priority, bool fixedPriority, bool autoDelete,
              const char* name);
    virtual ~OvPThread();
    OvPThread(const OvPThread&) = delete;
    OvPThread& operator=(const OvPThread&) = delete;

    // Starts the thread unless one is running; the object can be started
    // again once the procedure has returned. Throws OvException with the
    // system's error when no thread can be made.
    virtual void Start();

    // Records the priority, ends the time-constraint mode and applies the
    // priority to the running thread, if any.
    void SetPriority(SInt32 priority, bool fixedPriority);
    // The running thread's Win32 priority, 0 when no thread runs.
    SInt32 GetPriority() const;
    // Records the three time-constraint values and runs the thread at the
    // time-critical priority (15) from now on, whatever its stored priority.
    void SetTimeConstraints(UInt32 period, UInt32 computation, UInt32 constraint);
    void SetName(const char* name);
    const char* GetName() const { return mName; }
    // The running thread's ID, 0 when none runs.
    UInt32 GetThreadID() const { return mThreadID.load(std::memory_order_acquire); }
    bool IsRunning() const { return GetThreadID() != 0; }

    // Applies a Win32 priority to any thread by ID (nothing for ID 0).
    static void SetThreadPriority(UInt32 threadID, SInt32 priority);

    // A share of an auto-delete object, for whoever keeps its pointer while
    // its thread may end: the object lives until its thread has ended and
    // every share is released.
    void Retain() { mShares.fetch_add(1, std::memory_order_relaxed); }
    void Release() { ReleaseShares(1); }

protected:
    // Set on the thread's own exit path; the thread no longer touches the
    // object once the ID reads 0.
    std::atomic<void*> mThreadHandle{nullptr};
    std::atomic<UInt32> mThreadID{0};
    OvThreadProcedure mProcedure;
    void* mArgument;
    char mName[256];
    std::atomic<SInt32> mPriority;
    UInt32 mPeriod = 0;
    UInt32 mComputation = 0;
    UInt32 mConstraint = 0;
    bool mSetAtConstruction = true; // stored, never read on this platform
    std::atomic<bool> mTimeConstraint{false};
    bool mFixedPriority;
    std::atomic<bool> mAutoDelete;
    // Shares of an auto-delete object: its running thread's (kThreadShare),
    // and one for each holder and each StopAndWait in progress; the last one
    // released deletes the object.
    static constexpr int kThreadShare = 1 << 16;
    std::atomic<int> mShares{0};
    void ReleaseShares(int count)
    {
        if (mShares.fetch_sub(count, std::memory_order_acq_rel) == count)
            delete this;
    }
    bool ThreadHoldsShare() const { return mShares.load(std::memory_order_acquire) >= kThreadShare; }

private:
    friend struct OvPThreadStarter;
    static UInt32 Entry(void* self);
};

// A thread object whose body is Run. Stop asks Run to end (Run polls
// IsStopRequested); StopAndWait also waits until the thread has ended.
class XThread : public OvPThread {
public:
    XThread(SInt32 priority, bool fixedPriority, bool autoDelete, const char* name);
    ~XThread() override;

    // Clears an earlier stop request, then starts as OvPThread::Start.
    void Start() override;
    virtual void Stop();
    virtual void Run() = 0;

    // Stops and sleeps 5 ms at a time until the thread has ended; an object
    // made with auto-delete is then deleted here (and not by its thread).
    // The call holds a share of the object while it waits, so a thread that
    // ends on its own meanwhile does not free it under the caller.
    void StopAndWait();
    bool IsStopRequested() const { return mStopRequested.load(std::memory_order_acquire); }

private:
    static void* RunEntry(void* self);
    std::atomic<bool> mStopRequested{false};
};
