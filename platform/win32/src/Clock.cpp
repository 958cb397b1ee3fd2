// Performance counter and debug output of the Windows stand-in. The counter
// follows the monotonic clock plus an offset; a test may hold it and move it
// by hand (a simulated device clock does), and on release it continues from
// where it was held, so that it never runs backwards.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

std::mutex sCounterMutex;
bool sCounterHeld = false;
LONGLONG sHeldValue = 0;
LONGLONG sOffset = 0;

std::mutex sDebugMutex;
Win32DebugOutputHook sDebugHook = nullptr;
void* sDebugContext = nullptr;

LONGLONG MonotonicNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(sCounterMutex);
    count->QuadPart = sCounterHeld ? sHeldValue : MonotonicNanos() + sOffset;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

void Win32SetManualPerformanceCounter(BOOL manual)
{
    std::lock_guard<std::mutex> lock(sCounterMutex);
    if ((manual != FALSE) == sCounterHeld)
        return;
    if (manual) {
        sHeldValue = MonotonicNanos() + sOffset;
        sCounterHeld = true;
    } else {
        sOffset = sHeldValue - MonotonicNanos();
        sCounterHeld = false;
    }
}

BOOL Win32AdvancePerformanceCounter(LONGLONG ticks)
{
    std::lock_guard<std::mutex> lock(sCounterMutex);
    if (!sCounterHeld || ticks < 0)
        return FALSE;
    sHeldValue += ticks;
    return TRUE;
}

void Win32SetDebugOutputHook(Win32DebugOutputHook hook, void* context)
{
    std::lock_guard<std::mutex> lock(sDebugMutex);
    sDebugHook = hook;
    sDebugContext = context;
}

void WINAPI OutputDebugStringA(LPCSTR text)
{
    if (text == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(sDebugMutex);
        if (sDebugHook != nullptr) {
            sDebugHook(text, sDebugContext);
            return;
        }
    }
    // No debugger here: the text is dropped unless the environment asks for
    // a copy on standard error.
    const char* copy = std::getenv("WIN32_DEBUG_OUTPUT");
    if (copy == nullptr || copy[0] == '\0' || std::strcmp(copy, "0") == 0)
        return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}
