// Version and system information, virtual modules, character conversion and
// the window and process queries of the Windows stand-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

class Win32VersionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Win32ResetTestVersion();
        Win32SetTestActiveWindow(Win32DefaultActiveWindow());
    }
};

TEST_F(Win32VersionTest, RecordLayoutsAreWindowsSizes)
{
    EXPECT_EQ(sizeof(OSVERSIONINFOA), 148u);
    EXPECT_EQ(sizeof(OSVERSIONINFOEXA), 156u);
    EXPECT_EQ(offsetof(OSVERSIONINFOEXA, wProductType), 154u);
    EXPECT_EQ(sizeof(SYSTEM_INFO), 48u);
    EXPECT_EQ(offsetof(SYSTEM_INFO, dwNumberOfProcessors), 32u);
}

TEST_F(Win32VersionTest, DefaultIsNt61WorkstationAndTestSettingApplies)
{
    OSVERSIONINFOEXA ex;
    std::memset(&ex, 0xAB, sizeof(ex));
    ex.dwOSVersionInfoSize = sizeof(ex);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 6u);
    EXPECT_EQ(ex.dwMinorVersion, 1u);
    EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    EXPECT_EQ(ex.szCSDVersion[0], 0);

    Win32SetTestVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT, VER_NT_SERVER);
    OSVERSIONINFOA plain{};
    plain.dwOSVersionInfoSize = sizeof(plain);
    ASSERT_TRUE(GetVersionExA(&plain));
    EXPECT_EQ(plain.dwMajorVersion, 5u);
    EXPECT_EQ(plain.dwBuildNumber, 2600u);

    OSVERSIONINFOA bad{};
    bad.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&bad));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST_F(Win32VersionTest, NativeSystemInfoIsFoundByNameInKernel32)
{
    HMODULE kernel = LoadLibraryA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"), kernel);
    using Fn = void(WINAPI*)(LPSYSTEM_INFO);
    auto native = reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "GetNativeSystemInfo")));
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    SYSTEM_INFO info{};
    native(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));

    Win32SetTestProcessorArchitecture(PROCESSOR_ARCHITECTURE_INTEL);
    native(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
    Win32SetTestProcessorArchitecture(PROCESSOR_ARCHITECTURE_IA64);
    native(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_IA64);
    GetSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_TRUE(FreeLibrary(kernel));
}

LONG_PTR WINAPI FortyTwo(void)
{
    return 42;
}

TEST_F(Win32VersionTest, VirtualModuleRegistrationAndRemoval)
{
    static const Win32VirtualExport exports[] = {{"FortyTwo", &FortyTwo}};
    EXPECT_EQ(LoadLibraryA("virtualtest.dll"), nullptr);
    Win32RegisterVirtualModule("VirtualTest.dll", exports, 1);
    HMODULE m = LoadLibraryA("virtualtest.dll");
    ASSERT_NE(m, nullptr);
    FARPROC f = GetProcAddress(m, "FortyTwo");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(), 42);
    Win32RegisterVirtualModule("virtualtest.dll", nullptr, 0);
    EXPECT_EQ(LoadLibraryA("virtualtest.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "FortyTwo"), nullptr);
}

TEST_F(Win32VersionTest, MultiByteToWideCharUtf8)
{
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"; // a, e-acute, euro, a note beyond the BMP
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 6);
    WCHAR out[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, out, 8), 6);
    EXPECT_EQ(std::u16string(out), std::u16string(u"a\u00e9\u20ac\U0001F3B5"));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, out, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Without the terminator when a length is given.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 8), 3);

    const char bad[] = {'x', '\xC3', '\x28', '\xFF', 0};
    WCHAR fixed[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, -1, fixed, 8), 5);
    EXPECT_EQ(fixed[1], 0xFFFD);
    EXPECT_EQ(fixed[2], u'(');
    EXPECT_EQ(fixed[3], 0xFFFD);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, fixed, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", -1, fixed, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, fixed, 8), 0);
}

TEST_F(Win32VersionTest, ErrorModeProcessAndWindows)
{
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(SetErrorMode(old), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_NE(GetActiveWindow(), nullptr);
    EXPECT_NE(GetDesktopWindow(), nullptr);
    EXPECT_NE(GetActiveWindow(), GetDesktopWindow());
    Win32SetTestActiveWindow(nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

} // namespace

namespace {

TEST(Win32ClockHooks, ManualCounterHoldsAdvancesAndNeverRunsBack)
{
    EXPECT_FALSE(Win32AdvancePerformanceCounter(5));
    Win32SetManualPerformanceCounter(TRUE);
    LARGE_INTEGER a{}, b{};
    QueryPerformanceCounter(&a);
    Sleep(2);
    QueryPerformanceCounter(&b);
    EXPECT_EQ(a.QuadPart, b.QuadPart);
    EXPECT_TRUE(Win32AdvancePerformanceCounter(10000000));
    QueryPerformanceCounter(&b);
    EXPECT_EQ(b.QuadPart, a.QuadPart + 10000000);
    Win32SetManualPerformanceCounter(FALSE);
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    EXPECT_GE(c.QuadPart, b.QuadPart);
}

void Collect(const char* text, void* context)
{
    static_cast<std::string*>(context)->append(text);
}

TEST(Win32ClockHooks, DebugOutputReachesTheHook)
{
    std::string seen;
    Win32SetDebugOutputHook(&Collect, &seen);
    OutputDebugStringA("one ");
    OutputDebugStringA("two");
    Win32SetDebugOutputHook(nullptr, nullptr);
    EXPECT_EQ(seen, "one two");
}

} // namespace
