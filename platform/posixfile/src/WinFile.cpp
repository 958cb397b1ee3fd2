// Descriptor-level files over the Windows file API. Paths are UTF-8 (or
// UTF-16 through PfOpenExistingW) and are opened as wide-character paths;
// each open handle is wrapped in a C runtime descriptor, so callers hold the
// same int descriptors as on other systems.
#include <PosixFile/PosixFile.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <string>

namespace {

PfResult ResultFromError(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return kPfOK;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
        return kPfNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kPfAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return kPfExists;
    case ERROR_TOO_MANY_OPEN_FILES:
        return kPfTooManyFiles;
    case ERROR_INVALID_HANDLE:
        return kPfBadDescriptor;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return kPfInvalid;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return kPfNoSpace;
    default:
        return kPfOther;
    }
}

DWORD DesiredAccess(PfAccess access)
{
    switch (access) {
    case kPfAccessWrite:
        return GENERIC_WRITE;
    case kPfAccessReadWrite:
        return GENERIC_READ | GENERIC_WRITE;
    case kPfAccessRead:
    default:
        return GENERIC_READ;
    }
}

// The UTF-16 form of a UTF-8 path; false for malformed UTF-8.
bool Utf8ToWide(const char* path, std::wstring& out)
{
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &out[0], n) != n)
        return false;
    out.resize(static_cast<size_t>(n - 1));
    return true;
}

PfResult OpenWide(const wchar_t* path, DWORD access, DWORD disposition, int* outDescriptor)
{
    if (path == nullptr || outDescriptor == nullptr)
        return kPfInvalid;
    *outDescriptor = -1;
    // Other processes may read, write, rename and delete the file meanwhile,
    // as on other systems.
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ResultFromError(GetLastError());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return kPfTooManyFiles;
    }
    *outDescriptor = fd;
    return kPfOK;
}

PfResult OpenUtf8(const char* path, DWORD access, DWORD disposition, int* outDescriptor)
{
    if (path == nullptr || outDescriptor == nullptr)
        return kPfInvalid;
    *outDescriptor = -1;
    std::wstring wide;
    if (!Utf8ToWide(path, wide))
        return kPfNotFound;
    return OpenWide(wide.c_str(), access, disposition, outDescriptor);
}

HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

} // namespace

extern "C" {

PfResult PfOpenExisting(const char* path, PfAccess access, int* outDescriptor)
{
    return OpenUtf8(path, DesiredAccess(access), OPEN_EXISTING, outDescriptor);
}

PfResult PfOpenExistingW(const wchar_t* path, PfAccess access, int* outDescriptor)
{
    return OpenWide(path, DesiredAccess(access), OPEN_EXISTING, outDescriptor);
}

PfResult PfCreateExclusive(const char* path, int* outDescriptor)
{
    return OpenUtf8(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, outDescriptor);
}

PfResult PfCreateErasing(const char* path, int* outDescriptor)
{
    return OpenUtf8(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, outDescriptor);
}

int PfPathExists(const char* path)
{
    std::wstring wide;
    return path != nullptr && Utf8ToWide(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

PfResult PfReadAt(int descriptor, int64_t position, void* buffer, size_t count, size_t* outCount)
{
    if (outCount != nullptr)
        *outCount = 0;
    if (position < 0 || (buffer == nullptr && count != 0))
        return kPfInvalid;
    HANDLE h = HandleOf(descriptor);
    if (h == INVALID_HANDLE_VALUE)
        return kPfBadDescriptor;
    size_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < count) {
        const DWORD chunk = static_cast<DWORD>(count - done > 0x40000000u ? 0x40000000u : count - done);
        const uint64_t at = static_cast<uint64_t>(position) + done;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!ReadFile(h, bytes + done, chunk, &n, &where)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            if (outCount != nullptr)
                *outCount = done;
            return ResultFromError(error);
        }
        if (n == 0)
            break;
        done += n;
    }
    if (outCount != nullptr)
        *outCount = done;
    return kPfOK;
}

PfResult PfWriteAt(int descriptor, int64_t position, const void* buffer, size_t count, size_t* outCount)
{
    if (outCount != nullptr)
        *outCount = 0;
    if (position < 0 || (buffer == nullptr && count != 0))
        return kPfInvalid;
    HANDLE h = HandleOf(descriptor);
    if (h == INVALID_HANDLE_VALUE)
        return kPfBadDescriptor;
    size_t done = 0;
    auto* bytes = static_cast<const unsigned char*>(buffer);
    while (done < count) {
        const DWORD chunk = static_cast<DWORD>(count - done > 0x40000000u ? 0x40000000u : count - done);
        const uint64_t at = static_cast<uint64_t>(position) + done;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!WriteFile(h, bytes + done, chunk, &n, &where)) {
            if (outCount != nullptr)
                *outCount = done;
            return ResultFromError(GetLastError());
        }
        done += n;
    }
    if (outCount != nullptr)
        *outCount = done;
    return kPfOK;
}

PfResult PfGetSize(int descriptor, int64_t* outSize)
{
    if (outSize == nullptr)
        return kPfInvalid;
    HANDLE h = HandleOf(descriptor);
    if (h == INVALID_HANDLE_VALUE)
        return kPfBadDescriptor;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size))
        return ResultFromError(GetLastError());
    *outSize = size.QuadPart;
    return kPfOK;
}

PfResult PfSetSize(int descriptor, int64_t size)
{
    if (size < 0)
        return kPfInvalid;
    HANDLE h = HandleOf(descriptor);
    if (h == INVALID_HANDLE_VALUE)
        return kPfBadDescriptor;
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end))
        return ResultFromError(GetLastError());
    return kPfOK;
}

PfResult PfClose(int descriptor)
{
    // _close closes the handle the descriptor wraps.
    if (HandleOf(descriptor) == INVALID_HANDLE_VALUE)
        return kPfBadDescriptor;
    return _close(descriptor) == 0 ? kPfOK : kPfOther;
}

} // extern "C"
