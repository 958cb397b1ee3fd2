// Mutexes, events and waits: the same expectations for the stand-in and for
// Windows itself (tvx_win32_services_tests).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn on another thread and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) -> decltype(fn())
{
    decltype(fn()) result{};
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct Handle {
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle()
    {
        if (h != nullptr)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator HANDLE() const { return h; }
    HANDLE h;
};

} // namespace

TEST(Win32Mutex, IsRecursiveAndKnowsItsOwner)
{
    Handle m(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_NE(m.h, nullptr);
    ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // the owner takes it again

    // Another thread can neither take nor release it.
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] {
                  BOOL released = ReleaseMutex(m);
                  return released ? 0u : GetLastError();
              }),
              ERROR_NOT_OWNER);

    // One release leaves it held; the second frees it.
    ASSERT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    // The other thread takes it and ends without releasing: abandoned.
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // reported once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Win32Mutex, InitialOwnerAndTimedWaitOnAHeldMutex)
{
    Handle m(CreateMutexA(nullptr, TRUE, nullptr));
    ASSERT_NE(m.h, nullptr);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 60); }), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 60);

    // A waiter blocked without limit gets it as soon as it is released.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        got = WaitForSingleObject(m, INFINITE) == WAIT_OBJECT_0;
        ReleaseMutex(m);
    });
    Sleep(20);
    EXPECT_FALSE(got.load());
    ASSERT_TRUE(ReleaseMutex(m));
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(Win32Event, ResetModes)
{
    struct Case {
        BOOL manual;
        BOOL initial;
        DWORD first, second; // results of two waits with no time
    };
    const Case cases[] = {
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        Handle e(CreateEventA(nullptr, c.manual, c.initial, nullptr));
        ASSERT_NE(e.h, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
        ASSERT_TRUE(SetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        ASSERT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    }
}

TEST(Win32Event, ManualResetWakesEveryWaiterAutoResetOne)
{
    for (BOOL manual : {TRUE, FALSE}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        Handle e(CreateEventA(nullptr, manual, FALSE, nullptr));
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(e, 2000) == WAIT_OBJECT_0)
                    ++woken;
            });
        Sleep(30);
        // A manual-reset event releases all three at once; an auto-reset one
        // releases one waiter per SetEvent.
        for (int expected = manual ? 3 : 1; expected <= 3; ++expected) {
            SetEvent(e);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (woken.load() < expected && std::chrono::steady_clock::now() < until)
                Sleep(1);
            Sleep(20);
            EXPECT_EQ(woken.load(), expected);
        }
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(woken.load(), 3);
    }
}

TEST(Win32Wait, MutexAndEventTogether)
{
    Handle m(CreateMutexA(nullptr, FALSE, nullptr));
    Handle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    HANDLE both[2] = {m, e};

    // The event is not set: the wait times out and takes nothing, although
    // the mutex alone was free.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 40), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 40);
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD r = WaitForSingleObject(m, 0);
                  ReleaseMutex(m);
                  return r;
              }),
              WAIT_OBJECT_0);

    // The event is set while another thread holds the mutex: still no take,
    // and the event is not consumed.
    std::atomic<int> step{0};
    std::thread holder([&] {
        WaitForSingleObject(m, INFINITE);
        step = 1;
        while (step.load() != 2)
            Sleep(1);
        ReleaseMutex(m);
    });
    while (step.load() != 1)
        Sleep(1);
    SetEvent(e);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30), WAIT_TIMEOUT);
    step = 2;
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 2000), WAIT_OBJECT_0);
    holder.join();
    // Both were taken: the auto-reset event is consumed and this thread owns
    // the mutex.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Win32Wait, AnyReturnsTheFirstSignalledIndex)
{
    Handle e0(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Handle e1(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    Handle m(CreateMutexA(nullptr, FALSE, nullptr));
    HANDLE list[3] = {e0, e1, m};
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_OBJECT_0 + 1);
    ResetEvent(e1);
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_TIMEOUT);

    // An abandoned mutex reports its own index.
    OnOtherThread([&] { return WaitForSingleObject(m, 0); });
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_ABANDONED_0 + 2);
    EXPECT_TRUE(ReleaseMutex(m));

    // A waiter blocked on several objects wakes for the one that is set.
    std::thread setter([&] {
        Sleep(20);
        SetEvent(e1);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 2000), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(Win32Wait, BadArgumentsAndHandles)
{
    Handle e(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE sixtyFive[65];
    for (HANDLE& h : sixtyFive)
        h = e;
    HANDLE twice[2] = {e, e};
    HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t{0x12345678});

    struct Case {
        const char* name;
        DWORD count;
        const HANDLE* list;
        BOOL all;
        DWORD result;
        DWORD error;
    };
    const Case cases[] = {
        {"no objects", 0, twice, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"65 objects", 65, sixtyFive, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
#if !defined(_WIN32)
        {"null list", 1, nullptr, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER}, // Windows reads through it
#endif
        {"closed handle", 1, &closed, FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
        {"never opened", 1, &bogus, FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
#if !defined(_WIN32)
        // Windows refuses a handle given twice to a wait for all (Wine takes
        // it and waits).
        {"one object twice, all", 2, twice, TRUE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
#endif
        {"one object twice, any", 2, twice, FALSE, WAIT_OBJECT_0, 0},
        {"64 objects", 64, sixtyFive, FALSE, WAIT_OBJECT_0, 0},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.list, c.all, 0), c.result) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }

    SetLastError(0);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(bogus));
    EXPECT_FALSE(ReleaseMutex(e)); // an event is not a mutex
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
#if !defined(_WIN32)
    // Named objects are not part of the stand-in.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "named"), nullptr);
#endif
}

TEST(Win32Interlocked, OperationsAreAtomicAndReturnTheDocumentedValue)
{
    LONG volatile value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 5);
    EXPECT_EQ(InterlockedExchange(&value, 3), 15);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 3); // no match: unchanged
    EXPECT_EQ(value, 3);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 3), 3);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedOr(&value, 0x10), 9);
    EXPECT_EQ(InterlockedAnd(&value, 0x18), 0x19);
    EXPECT_EQ(value, 0x18);

    LONG volatile bits = 0;
    EXPECT_FALSE(InterlockedBitTestAndSet(&bits, 31));
    EXPECT_TRUE(InterlockedBitTestAndSet(&bits, 31));
    EXPECT_EQ(static_cast<uint32_t>(bits), 0x80000000u);
    EXPECT_TRUE(InterlockedBitTestAndReset(&bits, 31));
    EXPECT_FALSE(InterlockedBitTestAndReset(&bits, 31));

    LONG64 volatile wide = 0x100000000LL;
    EXPECT_EQ(InterlockedIncrement64(&wide), 0x100000001LL);
    EXPECT_EQ(InterlockedCompareExchange64(&wide, 7, 0x100000001LL), 0x100000001LL);
    EXPECT_EQ(InterlockedExchange64(&wide, 1), 7);
    int a = 0, b = 0;
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &b), &a);
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);

    // Four threads adding at once lose nothing.
    LONG volatile counter = 0;
    LONG64 volatile counter64 = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd64(&counter64, 2);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(counter64, 160000);
}
