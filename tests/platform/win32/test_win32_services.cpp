// Threads and priorities, the last-error value, the performance counter and
// sleeping, module handles and string resources with the same expectations
// for the system's services (the Windows build, under Wine) and for our
// stand-ins (other systems). The mutex, event and wait tests of
// test_win32_sync.cpp run in the same program.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

struct ThreadProbe {
    std::atomic<DWORD> id{0};
    std::atomic<bool> ran{false};
    DWORD exitCode = 0;
};

DWORD WINAPI ProbeThread(LPVOID p)
{
    auto* probe = static_cast<ThreadProbe*>(p);
    probe->id = GetCurrentThreadId();
    probe->ran = true;
    return probe->exitCode;
}

LONGLONG Counter()
{
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

LONGLONG Frequency()
{
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

// The program's string tables: ServicesStrings.rc on Windows, registered
// here elsewhere. Block 256 (IDs 4096 to 4111) has English and German
// strings, German lacking 4097; block 257 has English only.
struct StringRow {
    UINT id;
    const char16_t* english;
    const char16_t* german; // null: the German block lacks it
};
const StringRow kStrings[] = {
    {4096, u"Left", u"Links"},
    {4097, u"Right", nullptr},
    {4098, u"Center channel", u"Mittenkanal"},
    {4112, u"Only in English", nullptr},
};
constexpr LANGID kGerman = 1031;

#if !defined(_WIN32)
const bool sRegistered = [] {
    Win32StringResource english[4], german[2];
    size_t g = 0;
    for (size_t i = 0; i < 4; ++i) {
        english[i] = {kStrings[i].id, kStrings[i].english};
        if (kStrings[i].german != nullptr)
            german[g++] = {kStrings[i].id, kStrings[i].german};
    }
    Win32RegisterStringResources(LANG_ENGLISH_US, english, 4);
    Win32RegisterStringResources(kGerman, german, g);
    return true;
}();
#endif

std::u16string Load(UINT id, int bufferMax = 64)
{
    WCHAR buffer[64];
    const int n = LoadStringW(GetModuleHandleA(nullptr), id, buffer, bufferMax);
    return n > 0 ? std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n)) : u"";
}

} // namespace

TEST(Win32Services, ThreadRunsReportsItsIdAndExitCode)
{
    ThreadProbe probe;
    probe.exitCode = 0xC0FFEE;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, ProbeThread, &probe, 0, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(h), id);
    ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(probe.id.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 0xC0FFEEu);
    EXPECT_TRUE(CloseHandle(h));

    // IDs are unique, also for threads made by the C++ library.
    std::set<DWORD> ids{GetCurrentThreadId(), id};
    for (int i = 0; i < 3; ++i) {
        DWORD other = 0;
        std::thread([&] { other = GetCurrentThreadId(); }).join();
        EXPECT_NE(other, 0u);
        EXPECT_NE(other, GetCurrentThreadId());
        ids.insert(other);
    }
    EXPECT_GE(ids.size(), 3u); // the system may give an ended thread's ID again
}

TEST(Win32Services, SuspendedThreadWaitsForResumeAndIsStillActive)
{
    ThreadProbe probe;
    HANDLE h = CreateThread(nullptr, 64 * 1024, ProbeThread, &probe, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT);
    EXPECT_FALSE(probe.ran.load());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(ResumeThread(h), 1u); // the previous suspend count
    ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(probe.ran.load());
    CloseHandle(h);
}

TEST(Win32Services, PrioritiesAreKeptPerThreadAndCheckedOnSet)
{
    ThreadProbe probe;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, ProbeThread, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
    const int accepted[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                            THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                            THREAD_PRIORITY_TIME_CRITICAL};
    for (int p : accepted) {
        EXPECT_TRUE(SetThreadPriority(h, p)) << p;
        EXPECT_EQ(GetThreadPriority(h), p);
    }
    // Outside the normal priority class's values: refused, nothing changed.
    for (int p : {3, -3, 14, 16, 29, 60}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(h, p)) << p;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << p;
        EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_TIME_CRITICAL) << p;
    }
    // A second handle opened from the ID reaches the same thread.
    HANDLE byId = OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, id);
    ASSERT_NE(byId, nullptr);
    EXPECT_TRUE(SetThreadPriority(byId, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_LOWEST);
    ResumeThread(h);
    ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    CloseHandle(byId);
    CloseHandle(h);

    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(uintptr_t{0x7777})), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(Win32Services, LastErrorIsPerThread)
{
    // Read before the join: making and joining a thread may set this
    // thread's value on Windows.
    std::atomic<int> step{0};
    DWORD seen = 99;
    std::thread other([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        seen = GetLastError();
        SetLastError(5);
        step = 2;
    });
    SetLastError(1234);
    step = 1;
    while (step.load() != 2)
        std::this_thread::yield();
    EXPECT_EQ(GetLastError(), 1234u);
    other.join();
    EXPECT_EQ(seen, 0u);
}

TEST(Win32Services, CounterRunsForwardAndSleepWaitsAtLeastTheTimeAsked)
{
    const LONGLONG frequency = Frequency();
    ASSERT_GT(frequency, 0);
    LONGLONG last = Counter();
    for (int i = 0; i < 1000; ++i) {
        const LONGLONG now = Counter();
        EXPECT_GE(now, last);
        last = now;
    }
    for (DWORD ms : {0u, 1u, 25u}) {
        const LONGLONG start = Counter();
        Sleep(ms);
        // Whole ticks may fall either side of the wait's edges: one tick of
        // slack.
        EXPECT_GE(Counter() - start + 1, static_cast<LONGLONG>(ms) * frequency / 1000) << ms;
    }
}

TEST(Win32Services, ModuleHandlesNamesAndExports)
{
    // The program's module, by null name and by an address inside it.
    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    HMODULE fromAddress = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(&ProbeThread), &fromAddress));
    EXPECT_EQ(fromAddress, program);

    // Its file name holds the program's name; a small buffer gets as much as
    // fits, the size as the answer and the error (whether the last unit is
    // the terminator differs between Windows versions).
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, DWORD{MAX_PATH});
    EXPECT_EQ(std::strlen(path), n);
    EXPECT_NE(std::string(path).find("tvx_win32_services_tests"), std::string::npos) << path;
    char small[4];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), DWORD{sizeof small});
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small, 3), std::string(path, 3));

    // The system's kernel module: loaded already, its exports found by name.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(kernel, program);
    EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), kernel);
    HMODULE loaded = LoadLibraryA("kernel32.dll");
    EXPECT_EQ(loaded, kernel);
    using NativeSystemInfoProc = void(WINAPI*)(SYSTEM_INFO*);
    auto nativeInfo = reinterpret_cast<NativeSystemInfoProc>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "GetNativeSystemInfo")));
    ASSERT_NE(nativeInfo, nullptr);
    SYSTEM_INFO info{};
    nativeInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(loaded));

    // Modules that are not there.
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("NoSuchModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("NoSuchModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Pinning and leaving the count unchanged exclude each other.
    HMODULE out = program;
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    nullptr, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Run once as is and once with LC_ALL=de_DE.UTF-8 (both the stand-in and
// Wine take the interface language from it); TVX_EXPECT_UI_LANGUAGE names
// the language the run must have.
TEST(Win32Services, StringResourcesInTheUserLanguage)
{
    const LANGID language = GetUserDefaultUILanguage();
    if (const char* expected = std::getenv("TVX_EXPECT_UI_LANGUAGE")) {
        ASSERT_EQ(language, static_cast<LANGID>(std::atoi(expected)));
    }
    const bool german = language == kGerman;
    for (const StringRow& row : kStrings) {
        SCOPED_TRACE(row.id);
        // A block of the user's language is taken whole: a string it lacks
        // is missing, although English has it.
        const bool germanBlock = german && row.id < 4112;
        const char16_t* expected = germanBlock ? row.german : row.english;
        EXPECT_EQ(Load(row.id), expected != nullptr ? expected : u"");
    }
    const char16_t* first = german ? u"Links" : u"Left";
    const size_t firstLength = std::char_traits<char16_t>::length(first);
    // Cut to the buffer and terminated.
    WCHAR buffer[4];
    EXPECT_EQ(LoadStringW(GetModuleHandleA(nullptr), 4096, buffer, 4), 3);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), std::u16string(first, 3));
    // With no buffer size: a pointer to the string in place and its length.
    const WCHAR* direct = nullptr;
    EXPECT_EQ(LoadStringW(GetModuleHandleA(nullptr), 4096, reinterpret_cast<LPWSTR>(&direct), 0),
              static_cast<int>(firstLength));
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(direct), firstLength), first);
    // An ID in no block of any language.
    SetLastError(0);
    EXPECT_EQ(Load(9000), u"");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}
