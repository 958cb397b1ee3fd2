// POSIX calls the tests use that the Windows C runtime spells otherwise or
// lacks: temporary directories and files with a pattern, and environment
// changes. Force-included into every test of the Windows build.
#pragma once

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace tvx_test_shims {

// Replaces the six X's that end at `end` with random letters and digits.
inline bool FillTemplate(char* path, size_t end)
{
    static thread_local std::mt19937 rng(std::random_device{}());
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (end < 6 || std::strncmp(path + end - 6, "XXXXXX", 6) != 0)
        return false;
    for (size_t i = end - 6; i < end; ++i)
        path[i] = kChars[rng() % (sizeof kChars - 1)];
    return true;
}

} // namespace tvx_test_shims

inline char* mkdtemp(char* path)
{
    const size_t n = std::strlen(path);
    char saved[6];
    std::memcpy(saved, path + (n >= 6 ? n - 6 : 0), n >= 6 ? 6 : 0);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!tvx_test_shims::FillTemplate(path, n))
            return nullptr;
        if (_mkdir(path) == 0)
            return path;
        if (errno != EEXIST)
            return nullptr;
        std::memcpy(path + n - 6, saved, 6);
    }
    return nullptr;
}

inline int mkstemps(char* path, int suffixLength)
{
    const size_t n = std::strlen(path);
    if (suffixLength < 0 || static_cast<size_t>(suffixLength) > n)
        return -1;
    const size_t end = n - static_cast<size_t>(suffixLength);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!tvx_test_shims::FillTemplate(path, end))
            return -1;
        const int fd = _open(path, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        std::memcpy(path + end - 6, "XXXXXX", 6);
    }
    return -1;
}

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// The two system settings the tests ask for: the page size of the virtual
// memory functions (4096 bytes on x86-64 Windows) and the processor count.
#define _SC_PAGESIZE 30
#define _SC_NPROCESSORS_ONLN 84
inline long sysconf(int name)
{
    if (name == _SC_PAGESIZE)
        return 4096;
    if (name == _SC_NPROCESSORS_ONLN)
        return static_cast<long>(std::thread::hardware_concurrency());
    return -1;
}
#endif
