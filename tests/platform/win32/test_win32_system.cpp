// Threads, priorities, the performance counter, sleeping, module handles,
// debug output and the last-error value of the Windows stand-in.
#include <windows.h>

#include "Win32/Win32Diagnostics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct ThreadProbe {
    std::atomic<DWORD> id{0};
    std::atomic<int> niceness{-100};
    std::atomic<bool> ran{false};
    DWORD exitCode = 0;
};

DWORD WINAPI ProbeThread(LPVOID p)
{
    auto* probe = static_cast<ThreadProbe*>(p);
    probe->id = GetCurrentThreadId();
    errno = 0;
    probe->niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    probe->ran = true;
    return probe->exitCode;
}

} // namespace

// The rest of the thread tests run against Windows too, in
// test_win32_services.cpp.
TEST(Win32Thread, ResumingAnEndedThreadAndBadArguments)
{
    ThreadProbe probe;
    HANDLE h = CreateThread(nullptr, 64 * 1024, ProbeThread, &probe, 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(h), 0u);
    CloseHandle(h);

    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateThread(nullptr, 0, ProbeThread, &probe, 0x8, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// How priorities are kept and checked is tested against Windows too
// (test_win32_services.cpp); here, how the stand-in maps them onto the
// system's niceness.
TEST(Win32Thread, PrioritiesAreAppliedWherePermitted)
{
    ThreadProbe probe;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, ProbeThread, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_LOWEST));

    // Lowering needs no privilege, so the system sees it (niceness 10).
    errno = 0;
    const int ownNiceness = getpriority(PRIO_PROCESS, 0);
    ResumeThread(h);
    ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    if (ownNiceness <= 10) {
        EXPECT_EQ(probe.niceness.load(), 10);
    }
    CloseHandle(h);
    EXPECT_EQ(OpenThread(THREAD_ALL_ACCESS, FALSE, id), nullptr); // it has ended
}

// A thread's record (made by its first call that needs one) is listed while
// the thread lives and leaves the list, freed, when it ends; a mutex it held
// is then abandoned. Threads of both kinds: the system's, whose record the
// first call makes, and CreateThread's, which get theirs at their start.
TEST(Win32Thread, RecordsAreListedWhileTheirThreadsLiveAndFreedWhenTheyEnd)
{
    std::mutex lock;
    std::condition_variable changed;
    size_t started = 0;
    bool release = false;
    std::vector<HANDLE> held(3);
    std::vector<DWORD> ids(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < held.size(); ++i) {
        threads.emplace_back([&, i] {
            ids[i] = GetCurrentThreadId();
            held[i] = CreateMutexA(nullptr, TRUE, nullptr);
            std::unique_lock<std::mutex> l(lock);
            ++started;
            changed.notify_all();
            changed.wait(l, [&] { return release; });
        });
    }
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD waiterId = 0;
    HANDLE waiter = CreateThread(
        nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); }, event, 0,
        &waiterId);
    ASSERT_NE(waiter, nullptr);
    {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return started == threads.size(); });
    }
    for (DWORD id : ids)
        EXPECT_TRUE(tvxwin32::ThreadRecordIsListed(id));
    {
        std::lock_guard<std::mutex> l(lock);
        release = true;
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
    for (DWORD id : ids)
        EXPECT_FALSE(tvxwin32::ThreadRecordIsListed(id));
    // The waiter's record is made when the thread first runs (CreateThread
    // may return before it does) and is there until it ends.
    for (int i = 0; i < 5000 && !tvxwin32::ThreadRecordIsListed(waiterId); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(tvxwin32::ThreadRecordIsListed(waiterId));
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(waiter, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(tvxwin32::ThreadRecordIsListed(waiterId));
    for (HANDLE mutex : held) {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(mutex));
        CloseHandle(mutex);
    }
    CloseHandle(waiter);
    CloseHandle(event);
}

TEST(Win32Clock, CounterIsTheMonotonicClockInNanoseconds)
{
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000LL);

    for (int i = 0; i < 100; ++i) {
        timespec before, after;
        LARGE_INTEGER counter{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        ASSERT_TRUE(QueryPerformanceCounter(&counter));
        clock_gettime(CLOCK_MONOTONIC, &after);
        EXPECT_LE(before.tv_sec * 1000000000LL + before.tv_nsec, counter.QuadPart);
        EXPECT_GE(after.tv_sec * 1000000000LL + after.tv_nsec, counter.QuadPart);
    }
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

// The program's module and the general rules are tested against Windows too
// (test_win32_services.cpp); here, the handles of the system's loader.
TEST(Win32Module, HandlesAreImageBases)
{
    // The C library, by name and by the address of one of its functions as
    // the loader resolves it.
    void* inLibc = dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
    ASSERT_NE(inLibc, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(inLibc, &info), 0);
    HMODULE libc = GetModuleHandleA("libc.so.6");
    EXPECT_EQ(static_cast<void*>(libc), info.dli_fbase);
    HMODULE libcFromAddress = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(inLibc), &libcFromAddress));
    EXPECT_EQ(libcFromAddress, libc);
    EXPECT_NE(libc, GetModuleHandleA(nullptr));

    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("libNoSuchModule.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// Without a debugger nothing shows; WIN32_DEBUG_OUTPUT asks for a copy on
// standard error, unchanged ("0" or empty: none).
TEST(Win32Debug, OutputGoesToStandardErrorUnchangedOnlyWhenAsked)
{
    struct Case {
        const char* mValue; // null: unset
        const char* mExpected;
    };
    const Case cases[] = {{nullptr, ""}, {"0", ""}, {"", ""}, {"1", "first line\nno newline"}};
    for (const Case& c : cases) {
        if (c.mValue != nullptr)
            setenv("WIN32_DEBUG_OUTPUT", c.mValue, 1);
        else
            unsetenv("WIN32_DEBUG_OUTPUT");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        OutputDebugStringA("first line\n");
        OutputDebugStringA("no newline");
        OutputDebugStringA(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.mExpected) << (c.mValue ? c.mValue : "(unset)");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    unsetenv("WIN32_DEBUG_OUTPUT");
}

TEST(Win32Module, FileNameIsTheLoadersPathAndIsCutToTheBuffer)
{
    void* inLibc = dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
    ASSERT_NE(inLibc, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(inLibc, &info), 0);
    HMODULE libc = GetModuleHandleA("libc.so.6");
    ASSERT_NE(libc, nullptr);

    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(libc, path, MAX_PATH);
    EXPECT_EQ(n, std::strlen(info.dli_fname));
    EXPECT_STREQ(path, info.dli_fname);

    // Too small: cut and terminated, the size returned, the error set.
    char small[4];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(libc, small, sizeof small), DWORD(sizeof small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), std::string(info.dli_fname, 3));

    // An address that is not a module's base names no module.
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(static_cast<char*>(inLibc) + 1), path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}
