/* Version and system information, process and window queries, character
   conversion and virtual modules of the stand-in. Include <windows.h>, not
   this file.

   The version and processor the stand-in reports are a test setting
   (Win32SetTestVersion, Win32SetTestProcessorArchitecture); by default it is
   Windows NT 6.1, build 7601, a workstation, on x64. GetNativeSystemInfo is
   also found by name in the virtual module "kernel32.dll".

   Virtual modules stand in for system DLLs that have no Linux library:
   Win32RegisterVirtualModule makes LoadLibraryA, GetModuleHandleA and
   GetProcAddress answer for the name (compared without case) from a table of
   exports. Handles of virtual modules are distinct from image bases. */
#ifndef TVX_WIN32_WIN32SYSTEM_H
#define TVX_WIN32_WIN32SYSTEM_H

#include "Win32/Win32Types.h"
#include "Win32/Win32Library.h"

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 1u
#define VER_NT_DOMAIN_CONTROLLER 2u
#define VER_NT_SERVER 3u

#define PROCESSOR_ARCHITECTURE_INTEL 0u
#define PROCESSOR_ARCHITECTURE_ARM 5u
#define PROCESSOR_ARCHITECTURE_IA64 6u
#define PROCESSOR_ARCHITECTURE_AMD64 9u
#define PROCESSOR_ARCHITECTURE_ARM64 12u
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFFu
#define PROCESSOR_INTEL_PENTIUM 586u
#define PROCESSOR_AMD_X8664 8664u

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004u
#define SEM_NOOPENFILEERRORBOX 0x8000u

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

typedef struct _SYSTEM_INFO {
    /* Unnamed, as in the system's header: fields are reached as
       info.wProcessorArchitecture on either system. */
    union {
        DWORD dwOemId;
        struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        };
    };
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

typedef struct HWND__* HWND;
typedef void (*Win32DebugOutputHook)(const char* text, void* context);

/* One export of a virtual module. */
typedef struct Win32VirtualExport {
    const char* name;
    FARPROC address;
} Win32VirtualExport;

TVX_WIN32_BEGIN_DECLS

/* Accepts the 148-byte OSVERSIONINFOA and the 156-byte OSVERSIONINFOEXA;
   any other size fails with ERROR_INSUFFICIENT_BUFFER. */
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);
void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info);

UINT WINAPI SetErrorMode(UINT mode);
UINT WINAPI GetErrorMode(void);
DWORD WINAPI GetCurrentProcessId(void);

/* The active window may be set to null by a test; the desktop window never
   is. Both are opaque. */
HWND WINAPI GetActiveWindow(void);
HWND WINAPI GetDesktopWindow(void);

/* Code pages 0 (the ANSI page, UTF-8 here), 1 and 65001 are read as UTF-8;
   malformed sequences become U+FFFD (or fail with MB_ERR_INVALID_CHARS). */
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideLength);

/* Test settings. */
void Win32SetTestVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId, BYTE productType);
void Win32ResetTestVersion(void);
/* The architecture GetNativeSystemInfo reports; GetSystemInfo reports the
   process's own (x64, or x86 when the native one is set to x86). */
void Win32SetTestProcessorArchitecture(WORD architecture);
void Win32SetTestActiveWindow(HWND window);
HWND Win32DefaultActiveWindow(void);

/* Virtual modules. The table must outlive the registration; registering a
   name again replaces its table; a null table removes the module. */
void Win32RegisterVirtualModule(const char* name, const Win32VirtualExport* exports, size_t count);
HMODULE Win32VirtualModuleHandle(const char* name);
/* The export of a virtual module handle, or null with *isVirtual false when
   the handle is not one. */
FARPROC Win32VirtualModuleExport(HMODULE module, const char* name, BOOL* isVirtual);

/* The performance counter held by hand: while manual, it stands still
   except for Win32AdvancePerformanceCounter (ticks of 1 ns; FALSE when not
   manual); released, it runs on from the held value. */
void Win32SetManualPerformanceCounter(BOOL manual);
BOOL Win32AdvancePerformanceCounter(LONGLONG ticks);

/* Debug output goes to the hook while one is set, else to standard error. */
void Win32SetDebugOutputHook(Win32DebugOutputHook hook, void* context);

TVX_WIN32_END_DECLS

#endif /* TVX_WIN32_WIN32SYSTEM_H */
