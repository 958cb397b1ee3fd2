// Module handles of the Windows stand-in over the dynamic loader. A handle is
// the load address of the module's image, found from any address inside it.
#include <windows.h>

#include <dlfcn.h>
#include <cstring>
#include <link.h>

namespace {

HMODULE BaseOfAddress(const void* address)
{
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr)
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

// The base of a module the loader already holds (null name: the program).
HMODULE BaseOfLoadedModule(const char* name)
{
    void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    HMODULE base = nullptr;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
        base = BaseOfAddress(map->l_ld);
    dlclose(handle);
    return base;
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameNameIgnoringCase(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Whether a Windows module name ("Name.dll", no directory) names the shared
// object at `path` as it is called here ("libName.so", perhaps with a
// version after ".so"): the library a program links as Name.dll on Windows
// is libName.so on this system.
bool WindowsNameOfSharedObject(const char* windowsName, const char* path)
{
    const char* file = std::strrchr(path, '/');
    file = file != nullptr ? file + 1 : path;
    if (std::strncmp(file, "lib", 3) == 0)
        file += 3;
    const char* so = std::strstr(file, ".so");
    if (so == nullptr || (so[3] != '\0' && so[3] != '.'))
        return false;
    const size_t stem = size_t(so - file);
    const size_t nameLength = std::strlen(windowsName);
    return stem != 0 && nameLength == stem + 4 && SameNameIgnoringCase(windowsName, file, stem) &&
           SameNameIgnoringCase(windowsName + stem, ".dll", 4);
}

// The module this code is linked into, when it is a shared object that the
// name calls by its Windows name: a library looking itself up under its
// DLL name finds itself.
HMODULE OwnModuleByWindowsName(const char* name)
{
    if (name == nullptr || std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr)
        return nullptr;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnModuleByWindowsName), &info) == 0 || info.dli_fbase == nullptr ||
        info.dli_fname == nullptr)
        return nullptr;
    if (!WindowsNameOfSharedObject(name, info.dli_fname))
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

} // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    if (HMODULE virtualModule = Win32VirtualModuleHandle(moduleName))
        return virtualModule;
    HMODULE base = BaseOfLoadedModule(moduleName);
    if (base == nullptr)
        base = OwnModuleByWindowsName(moduleName);
    if (base == nullptr)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return base;
}

BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module)
{
    const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (module == nullptr || (flags & ~known) != 0 ||
        (flags & (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ==
            (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        if (module != nullptr)
            *module = nullptr;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
        *module = BaseOfAddress(moduleName);
        if (*module == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        return TRUE;
    }
    *module = GetModuleHandleA(moduleName);
    return *module != nullptr ? TRUE : FALSE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    if (module == nullptr)
        module = GetModuleHandleA(nullptr);
    Dl_info info{};
    if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fbase != module ||
        info.dli_fname == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const size_t length = std::strlen(info.dli_fname);
    if (length >= size) {
        std::memcpy(fileName, info.dli_fname, size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, info.dli_fname, length + 1);
    return static_cast<DWORD>(length);
}
