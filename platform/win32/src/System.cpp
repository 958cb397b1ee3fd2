// Version and system information, process and window queries, character
// conversion and the virtual modules of the stand-in.
#include <windows.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct VersionSetting {
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    BYTE productType = VER_NT_WORKSTATION;
};

std::mutex sSettingsMutex;
VersionSetting sVersion;
WORD sNativeArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
std::atomic<UINT> sErrorMode{0};

// Two distinct objects whose addresses serve as window handles.
char sActiveWindowObject;
char sDesktopWindowObject;
std::atomic<HWND> sActiveWindow{reinterpret_cast<HWND>(&sActiveWindowObject)};

void FillSystemInfo(LPSYSTEM_INFO info, WORD architecture)
{
    std::memset(info, 0, sizeof(*info));
    info->wProcessorArchitecture = architecture;
    long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096u;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress =
        reinterpret_cast<LPVOID>(architecture == PROCESSOR_ARCHITECTURE_INTEL ? static_cast<uintptr_t>(0x7FFEFFFFu)
                                                                               : static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    DWORD count = cpus > 0 ? static_cast<DWORD>(std::min<long>(cpus, 64)) : 1u;
    info->dwNumberOfProcessors = count;
    info->dwActiveProcessorMask = count >= 64 ? ~static_cast<DWORD_PTR>(0) : ((static_cast<DWORD_PTR>(1) << count) - 1);
    info->dwProcessorType = architecture == PROCESSOR_ARCHITECTURE_INTEL ? PROCESSOR_INTEL_PENTIUM : PROCESSOR_AMD_X8664;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

// Virtual modules: names compared without case, each with a slot whose
// address is its handle.
constexpr size_t kVirtualModuleSlots = 32;
char sVirtualHandles[kVirtualModuleSlots];

struct VirtualModule {
    std::string name;
    const Win32VirtualExport* exports = nullptr;
    size_t count = 0;
};

std::string Lowered(const char* text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

template <typename Function>
FARPROC AsProc(Function* function)
{
    // Through the generic function type, which converts to any other.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

const Win32VirtualExport kKernel32Exports[] = {
    {"GetNativeSystemInfo", AsProc(&GetNativeSystemInfo)},
    {"GetSystemInfo", AsProc(&GetSystemInfo)},
    {"GetVersionExA", AsProc(&GetVersionExA)},
};

struct VirtualModules {
    std::mutex mutex;
    VirtualModule slots[kVirtualModuleSlots];
    VirtualModules()
    {
        slots[0].name = "kernel32.dll";
        slots[0].exports = kKernel32Exports;
        slots[0].count = sizeof(kKernel32Exports) / sizeof(kKernel32Exports[0]);
    }
};

VirtualModules& Modules()
{
    static VirtualModules modules;
    return modules;
}

// Index of the slot of a handle, or -1.
long SlotOfHandle(HMODULE module)
{
    const char* p = reinterpret_cast<const char*>(module);
    if (p < sVirtualHandles || p >= sVirtualHandles + kVirtualModuleSlots)
        return -1;
    return p - sVirtualHandles;
}

} // namespace

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info)
{
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    VersionSetting v;
    {
        std::lock_guard<std::mutex> lock(sSettingsMutex);
        v = sVersion;
    }
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platformId;
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
        ex->wProductType = v.productType;
    }
    return TRUE;
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info)
{
    if (info == nullptr)
        return;
    WORD architecture;
    {
        std::lock_guard<std::mutex> lock(sSettingsMutex);
        architecture = sNativeArchitecture;
    }
    FillSystemInfo(info, architecture);
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info)
{
    if (info == nullptr)
        return;
    WORD architecture;
    {
        std::lock_guard<std::mutex> lock(sSettingsMutex);
        architecture = sNativeArchitecture;
    }
    // A 64-bit process sees its own architecture; only an x86 machine makes
    // the process an x86 one too.
    FillSystemInfo(info, architecture == PROCESSOR_ARCHITECTURE_INTEL ? PROCESSOR_ARCHITECTURE_INTEL
                                                                      : PROCESSOR_ARCHITECTURE_AMD64);
}

UINT WINAPI SetErrorMode(UINT mode)
{
    return sErrorMode.exchange(mode);
}

UINT WINAPI GetErrorMode(void)
{
    return sErrorMode.load();
}

DWORD WINAPI GetCurrentProcessId(void)
{
    return static_cast<DWORD>(getpid());
}

HWND WINAPI GetActiveWindow(void)
{
    return sActiveWindow.load();
}

HWND WINAPI GetDesktopWindow(void)
{
    return reinterpret_cast<HWND>(&sDesktopWindowObject);
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideLength)
{
    if (text == nullptr || length == 0 || length < -1 || wideLength < 0 || (wideLength > 0 && wide == nullptr) ||
        (codePage != CP_ACP && codePage != CP_OEMCP && codePage != CP_UTF8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const size_t n = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    std::vector<char16_t> out;
    out.reserve(n);
    bool invalid = false;
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        unsigned need = 0;
        uint32_t cp = 0;
        uint32_t minimum = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1, cp = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, cp = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, cp = c & 0x07, minimum = 0x10000;
        } else {
            invalid = true;
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= n || (s[i + j] & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= need || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            invalid = true;
            out.push_back(0xFFFD);
            i += j > 1 ? j : 1;
            continue;
        }
        i += need + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    if (invalid && (flags & MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (wideLength == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(wideLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(out.begin(), out.end(), wide);
    return static_cast<int>(out.size());
}

void Win32SetTestVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId, BYTE productType)
{
    std::lock_guard<std::mutex> lock(sSettingsMutex);
    sVersion.major = major;
    sVersion.minor = minor;
    sVersion.build = build;
    sVersion.platformId = platformId;
    sVersion.productType = productType;
}

void Win32ResetTestVersion(void)
{
    std::lock_guard<std::mutex> lock(sSettingsMutex);
    sVersion = VersionSetting();
    sNativeArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
}

void Win32SetTestProcessorArchitecture(WORD architecture)
{
    std::lock_guard<std::mutex> lock(sSettingsMutex);
    sNativeArchitecture = architecture;
}

void Win32SetTestActiveWindow(HWND window)
{
    sActiveWindow.store(window);
}

HWND Win32DefaultActiveWindow(void)
{
    return reinterpret_cast<HWND>(&sActiveWindowObject);
}

void Win32RegisterVirtualModule(const char* name, const Win32VirtualExport* exports, size_t count)
{
    if (name == nullptr)
        return;
    const std::string key = Lowered(name);
    VirtualModules& modules = Modules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    VirtualModule* freeSlot = nullptr;
    for (VirtualModule& m : modules.slots) {
        if (m.name == key) {
            m.exports = exports;
            m.count = exports != nullptr ? count : 0;
            return;
        }
        if (freeSlot == nullptr && m.name.empty())
            freeSlot = &m;
    }
    if (freeSlot != nullptr && exports != nullptr) {
        freeSlot->name = key;
        freeSlot->exports = exports;
        freeSlot->count = count;
    }
}

HMODULE Win32VirtualModuleHandle(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const std::string key = Lowered(name);
    VirtualModules& modules = Modules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    for (size_t i = 0; i < kVirtualModuleSlots; ++i) {
        if (modules.slots[i].name == key && modules.slots[i].exports != nullptr)
            return reinterpret_cast<HMODULE>(&sVirtualHandles[i]);
    }
    return nullptr;
}

FARPROC Win32VirtualModuleExport(HMODULE module, const char* name, BOOL* isVirtual)
{
    const long slot = SlotOfHandle(module);
    if (isVirtual != nullptr)
        *isVirtual = slot >= 0 ? TRUE : FALSE;
    if (slot < 0 || name == nullptr)
        return nullptr;
    VirtualModules& modules = Modules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    const VirtualModule& m = modules.slots[slot];
    for (size_t i = 0; i < m.count; ++i) {
        if (std::strcmp(m.exports[i].name, name) == 0)
            return m.exports[i].address;
    }
    return nullptr;
}
