/* Kernel objects of the stand-in: handles, mutexes, events, waits, threads,
   sleeping, the performance counter, the last-error value and debug output.
   Include <windows.h>, not this file.

   Semantics kept from Windows:
   - A mutex is owned by one thread and is recursive: each successful wait by
     the owner adds one to its count and each ReleaseMutex takes one off.
     ReleaseMutex by another thread fails with ERROR_NOT_OWNER. A thread that
     ends while it owns mutexes abandons them: the next wait that takes such a
     mutex returns WAIT_ABANDONED_0 + index and owns it.
   - An event is manual-reset (stays signalled until ResetEvent) or
     auto-reset (a wait that is satisfied by it resets it).
   - WaitForMultipleObjects with bWaitAll takes every object at once or none;
     without it, it takes the first signalled object in array order.
   - A thread handle is signalled when the thread has ended.
   Objects are process-local: named objects are not provided (a name gives
   NULL with ERROR_NOT_SUPPORTED). Handles are checked: a handle that is not
   open fails with ERROR_INVALID_HANDLE instead of crashing. */
#ifndef TVX_WIN32_WIN32KERNEL_H
#define TVX_WIN32_WIN32KERNEL_H

#include "Win32/Win32Types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_ABANDONED WAIT_ABANDONED_0
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

/* Thread priorities. SetThreadPriority accepts these values only. */
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

/* Access rights of OpenThread (recorded, not enforced). */
#define SYNCHRONIZE 0x00100000u
#define THREAD_QUERY_INFORMATION 0x0040u
#define THREAD_SET_INFORMATION 0x0020u
#define THREAD_ALL_ACCESS 0x001FFFFFu

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

TVX_WIN32_BEGIN_DECLS

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);

BOOL WINAPI CloseHandle(HANDLE object);

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL WINAPI ReleaseMutex(HANDLE mutex);

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

/* Threads. The stack size is rounded up to what the system needs; flags may
   hold CREATE_SUSPENDED and STACK_SIZE_PARAM_IS_A_RESERVATION. */
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId);
DWORD WINAPI ResumeThread(HANDLE thread);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
HANDLE WINAPI OpenThread(DWORD access, BOOL inheritHandle, DWORD threadId);
HANDLE WINAPI GetCurrentThread(void); /* a pseudo-handle; closing it does nothing */
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetThreadId(HANDLE thread);
/* The priority is recorded and read back by GetThreadPriority; it is also
   mapped onto the thread's scheduling niceness where the system permits
   (raising it above normal usually needs privileges and is then only
   recorded). */
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
int WINAPI GetThreadPriority(HANDLE thread);

/* Sleep(0) yields the processor; INFINITE never returns. */
void WINAPI Sleep(DWORD milliseconds);

/* The monotonic clock in nanoseconds: the frequency is 1,000,000,000. */
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

/* Hands the text to the debugger output hook when one is set. Without a
   hook nothing is written, as on a system without a debugger attached,
   unless the environment variable WIN32_DEBUG_OUTPUT is set to a value
   other than "0": then the text goes as it stands to standard error. */
void WINAPI OutputDebugStringA(LPCSTR text);

TVX_WIN32_END_DECLS

#endif /* TVX_WIN32_WIN32KERNEL_H */
