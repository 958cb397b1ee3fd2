// OvMutex, OvGuard and their lockers, run under ThreadSanitizer as well.
#include "Utility/OvException.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvMutex.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename Fn>
auto OnOtherThread(Fn fn) -> decltype(fn())
{
    decltype(fn()) result{};
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

// Polls until pred holds or two seconds have passed.
template <typename Pred>
bool Eventually(Pred pred)
{
    auto until = Clock::now() + std::chrono::seconds(2);
    while (!pred()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool TryOnOtherThread(OvMutex& m, bool& took)
{
    bool tookThere = false;
    bool result = OnOtherThread([&] {
        bool r = m.Try(tookThere);
        if (tookThere)
            m.Unlock();
        return r;
    });
    took = tookThere;
    return result;
}

} // namespace

TEST(OvMutex, NestedLockIsNotCountedAndOnlyTheOuterRegionReleases)
{
    OvMutex m("test");
    EXPECT_STREQ(m.Name(), "test");
    EXPECT_TRUE(m.IsFree());
    EXPECT_TRUE(m.Lock());
    EXPECT_FALSE(m.Lock());
    EXPECT_TRUE(m.IsOwnedByCurrentThread());
    m.Unlock();
    EXPECT_TRUE(m.IsFree());
    bool took = false;
    EXPECT_TRUE(TryOnOtherThread(m, took));
    EXPECT_TRUE(took);

    {
        OvMutexLocker outer(m);
        {
            OvMutexLocker inner(m);
        }
        EXPECT_TRUE(m.IsOwnedByCurrentThread()); // the inner region did not release
        EXPECT_FALSE(TryOnOtherThread(m, took));
    }
    EXPECT_TRUE(m.IsFree());
}

TEST(OvMutex, UnlockByAnotherThreadIsIgnored)
{
    OvMutex m("test");
    m.Lock();
    OnOtherThread([&] {
        EXPECT_FALSE(m.IsOwnedByCurrentThread());
        m.Unlock();
        return 0;
    });
    EXPECT_TRUE(m.IsOwnedByCurrentThread());
    bool took = false;
    EXPECT_FALSE(TryOnOtherThread(m, took));
    m.Unlock();
}

TEST(OvMutex, TryAnswersForEachState)
{
    OvMutex m("test");
    bool took = true;
    // Free: taken by this call.
    EXPECT_TRUE(m.Try(took));
    EXPECT_TRUE(took);
    // Owned by the caller: true, not taken again.
    EXPECT_TRUE(m.Try(took));
    EXPECT_FALSE(took);
    // Owned by another thread: false.
    EXPECT_FALSE(TryOnOtherThread(m, took));
    EXPECT_FALSE(took);
    m.Unlock();
    {
        OvMutexTryLocker locker(m);
        EXPECT_TRUE(locker.IsLocked());
        OvMutexTryLocker nested(m);
        EXPECT_TRUE(nested.IsLocked());
    }
    EXPECT_TRUE(m.IsFree());
}

TEST(OvMutex, LockerSerialisesThreads)
{
    OvMutex m("counter");
    long counter = 0; // plain: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                OvMutexLocker lock(m);
                ++counter;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 20000);
}

TEST(OvGuard, WaitingWithoutOwningThrowsStatus1)
{
    OvGuard g("guard");
    for (int form = 0; form < 3; ++form) {
        try {
            if (form == 0)
                g.Wait();
            else if (form == 1)
                g.WaitFor(5000000);
            else
                g.WaitTill(HostTimeBase::GetCurrentTimeInNanos() + 5000000);
            ADD_FAILURE() << "no exception, form " << form;
        } catch (const OvException& e) {
            EXPECT_EQ(e.Status(), 1) << form;
        }
    }
}

TEST(OvGuard, TimedWaitsReturnWithTheGuardHeld)
{
    OvGuard g("guard");
    std::atomic<bool> otherGotIn{false};
    std::thread other;
    {
        OvMutexLocker lock(g);

        // Under one millisecond does not wait for a notification.
        EXPECT_TRUE(g.WaitFor(999999));
        EXPECT_TRUE(g.IsOwnedByCurrentThread());

        auto start = Clock::now();
        EXPECT_TRUE(g.WaitFor(30000000));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
        EXPECT_TRUE(g.IsOwnedByCurrentThread());

        // A deadline in the past: at once, and the guard is never released.
        other = std::thread([&] {
            OvMutexLocker l(g);
            otherGotIn = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(g.WaitTill(HostTimeBase::GetCurrentTimeInNanos() - 1));
        EXPECT_TRUE(g.WaitTill(0));
        EXPECT_FALSE(otherGotIn.load());
        EXPECT_TRUE(g.IsOwnedByCurrentThread());

        // A deadline ahead waits until then.
        start = Clock::now();
        EXPECT_TRUE(g.WaitTill(HostTimeBase::GetCurrentTimeInNanos() + 20000000));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(19));
        EXPECT_TRUE(g.IsOwnedByCurrentThread());
    }
    other.join();
    EXPECT_TRUE(otherGotIn.load());
}

TEST(OvGuard, NotificationWithoutWaiterStaysPending)
{
    OvGuard g("guard");
    g.Notify(); // nobody waits, and the caller need not own the guard
    OvMutexLocker lock(g);
    auto start = Clock::now();
    g.Wait(); // returns at once
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(g.IsOwnedByCurrentThread());
    // Taken: the next timed wait times out.
    EXPECT_TRUE(g.WaitFor(10000000));

    g.NotifyAll();
    EXPECT_FALSE(g.WaitFor(10000000));
    EXPECT_TRUE(g.WaitFor(0));
}

TEST(OvGuard, WaitEndsOnNotifyAndSeesTheCondition)
{
    OvGuard g("guard");
    bool ready = false; // guarded by g
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        OvMutexLocker lock(g);
        while (!ready)
            g.Wait();
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        OvMutexLocker lock(g);
        ready = true;
        g.Notify();
    }
    waiter.join();
    EXPECT_TRUE(finished.load());

    // A timed waiter that is notified reports no time-out.
    std::atomic<bool> inWait{false};
    std::atomic<int> result{-1};
    std::thread timed([&] {
        OvMutexLocker lock(g);
        inWait = true;
        result = g.WaitFor(5000000000ull) ? 1 : 0;
    });
    ASSERT_TRUE(Eventually([&] { return inWait.load() && g.IsFree(); }));
    g.Notify();
    timed.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(OvGuard, NotifyWakesOneWaiterNotifyAllEvery)
{
    OvGuard g("guard");
    std::atomic<int> waiting{0};
    std::atomic<int> woken{0};
    auto waitOnce = [&] {
        OvMutexLocker lock(g);
        ++waiting;
        g.Wait();
        ++woken;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(waitOnce);
    ASSERT_TRUE(Eventually([&] { return waiting.load() == 3 && g.IsFree(); }));

    g.Notify();
    ASSERT_TRUE(Eventually([&] { return woken.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(woken.load(), 1);

    g.NotifyAll();
    EXPECT_TRUE(Eventually([&] { return woken.load() == 3; }));
    while (woken.load() != 3) // end the threads whatever happened
        g.Notify();
    for (std::thread& t : threads)
        t.join();
}

// Two threads wait on one guard for different conditions. One NotifyAll
// must wake both: each re-checks its own condition.
TEST(OvGuard, NotifyAllWakesWaitersOfDifferentConditions)
{
    OvGuard g("AudioFileGuard");
    bool conditionA = false, conditionB = false; // guarded by g
    int wakeupsA = 0, wakeupsB = 0;              // guarded by g
    std::atomic<int> waiting{0};
    std::atomic<bool> doneA{false}, doneB{false};
    auto waiter = [&](bool& condition, int& wakeups, std::atomic<bool>& done) {
        OvMutexLocker lock(g);
        ++waiting;
        while (!condition) {
            g.Wait();
            ++wakeups;
        }
        done = true;
    };
    std::thread a(waiter, std::ref(conditionA), std::ref(wakeupsA), std::ref(doneA));
    std::thread b(waiter, std::ref(conditionB), std::ref(wakeupsB), std::ref(doneB));
    ASSERT_TRUE(Eventually([&] { return waiting.load() == 2 && g.IsFree(); }));

    {
        OvMutexLocker lock(g);
        conditionB = true; // only B's condition holds
        g.NotifyAll();
    }
    EXPECT_TRUE(Eventually([&] { return doneB.load(); }));
    EXPECT_TRUE(Eventually([&] {
        OvMutexLocker lock(g);
        return wakeupsA == 1;
    }));
    EXPECT_FALSE(doneA.load());

    // End both, whatever happened above.
    {
        OvMutexLocker lock(g);
        conditionA = conditionB = true;
    }
    while (!doneA.load() || !doneB.load()) {
        g.NotifyAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    a.join();
    b.join();
    EXPECT_EQ(wakeupsB, 1);
    EXPECT_EQ(wakeupsA, 2);
}

// Threads that waited on a guard end, each closing its own wait event, while
// another thread keeps allocating memory filled with a handle the test
// holds (so that storage an ending thread frees is reused at once): only
// the ended threads' events are closed, the test's handle stays open.
TEST(OvGuard, AnEndedThreadClosesOnlyItsOwnWaitEvent)
{
    HANDLE kept = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(kept, nullptr);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            std::vector<HANDLE*> blocks;
            for (size_t i = 0; i < 64; ++i) {
                const size_t count = 1 + i % 16;
                auto* p = static_cast<HANDLE*>(std::malloc(count * sizeof(HANDLE)));
                for (size_t k = 0; k < count; ++k)
                    p[k] = kept;
                blocks.push_back(p);
            }
            for (HANDLE* p : blocks)
                std::free(p);
        }
    });
    for (int t = 0; t < 200; ++t) {
        std::thread([] {
            OvGuard guard("ended thread's guard");
            guard.Lock();
            guard.WaitFor(1000);
            guard.Unlock();
        }).join();
        ASSERT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0) << "the test's event was closed after thread " << t;
    }
    stop.store(true);
    churn.join();
    CloseHandle(kept);
}
