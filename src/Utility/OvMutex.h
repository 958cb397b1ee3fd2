// Named locks over Win32 mutexes that know their owner thread, the guard
// (a lock with waiting and notifying), and the scoped lockers every user
// takes them through.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <atomic>
#include <mutex>

// A lock over an unnamed Win32 mutex with owner tracking. A thread that
// already owns it does not take it again: Lock then answers false, and only
// the region whose Lock answered true releases it. Failing system calls throw
// OvException with the system's error.
class OvMutex {
public:
    explicit OvMutex(const char* name);
    virtual ~OvMutex();
    OvMutex(const OvMutex&) = delete;
    OvMutex& operator=(const OvMutex&) = delete;

    // True when this call took the mutex, false when the caller owned it.
    virtual bool Lock();
    // Releases when the caller owns the mutex; otherwise does nothing.
    virtual void Unlock();
    // Never waits: true when the caller owns the mutex afterwards; took tells
    // whether this call took it.
    virtual bool Try(bool& took);
    // Waits at most milliseconds: true when the caller owns the mutex
    // afterwards; took tells whether this call took it.
    bool TryFor(UInt32 milliseconds, bool& took);
    virtual bool IsFree() const;
    virtual bool IsOwnedByCurrentThread() const;

    const char* Name() const { return mName; }

protected:
    const char* mName;
    // Written by the thread that holds the Win32 mutex; read anywhere for
    // ownership checks only (it synchronises nothing).
    std::atomic<UInt32> mOwner{0};
    void* mMutex; // Win32 mutex handle
};

// An OvMutex with waiting and notifying. Wait and its timed forms need the
// caller to own the guard; they release it while they wait and own it again
// when they return, whatever the outcome. A notification made while no one
// waits stays pending and ends the next wait at once. Notify wakes the
// longest waiting thread; NotifyAll wakes every thread that is waiting. Both
// may be called without owning the guard and never wait for it.
class OvGuard : public OvMutex {
public:
    explicit OvGuard(const char* name);
    ~OvGuard() override;

    // Throws OvException(1) when the caller does not own the guard.
    virtual void Wait();
    // Waits at most nanoseconds / 1000000 whole milliseconds (less than one
    // does not wait); true when it timed out.
    virtual bool WaitFor(UInt64 nanoseconds);
    // Waits until a deadline in nanoseconds on the host clock; a deadline
    // that has passed answers true at once without releasing the guard.
    virtual bool WaitTill(UInt64 deadlineNanos);
    virtual void Notify();
    virtual void NotifyAll();

private:
    struct WaitRecord;
    bool Block(UInt32 milliseconds);
    void Unlink(WaitRecord* record);

    void* mEvent; // manual-reset: a notification that no waiter took yet
    std::mutex mWaitersLock; // guards the waiter list and mEvent's state
    WaitRecord* mFirstWaiter = nullptr;
    WaitRecord* mLastWaiter = nullptr;
};

// The guard the mix engine waits on.
class Waiter : public OvGuard {
public:
    explicit Waiter(const char* name);
    ~Waiter() override;
};

// Holds a lock for a scope; releases it at the end only when it took it.
class OvMutexLocker {
public:
    explicit OvMutexLocker(OvMutex& mutex) : mMutex(mutex), mTook(mutex.Lock()) {}
    ~OvMutexLocker()
    {
        if (mTook)
            mMutex.Unlock();
    }
    OvMutexLocker(const OvMutexLocker&) = delete;
    OvMutexLocker& operator=(const OvMutexLocker&) = delete;

private:
    OvMutex& mMutex;
    bool mTook;
};

// Tries a lock for a scope without waiting; IsLocked tells whether the scope
// holds it. Releases at the end only when it took it.
class OvMutexTryLocker {
public:
    explicit OvMutexTryLocker(OvMutex& mutex) : mMutex(mutex) { mLocked = mutex.Try(mTook); }
    ~OvMutexTryLocker()
    {
        if (mTook)
            mMutex.Unlock();
    }
    OvMutexTryLocker(const OvMutexTryLocker&) = delete;
    OvMutexTryLocker& operator=(const OvMutexTryLocker&) = delete;

    bool IsLocked() const { return mLocked; }

private:
    OvMutex& mMutex;
    bool mTook = false;
    bool mLocked = false;
};
