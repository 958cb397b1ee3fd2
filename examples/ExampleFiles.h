/* The example programs' files: an output that is the input is refused
   before anything is written, an output that a failed run wrote is
   removed, and a failure on a file says what the file system says (no such
   file, an empty file, a path too long for the library, a full disk). */
#ifndef TVX_EXAMPLE_FILES_H
#define TVX_EXAMPLE_FILES_H

#include <Tonivex/AudioFile.h>

#include "ExampleCodes.h"

#include <Pellan/Pellan.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

/* ---- which file a path names ------------------------------------------- */

/* The identity of the file a path names (links followed): its volume and
   its number on the volume, and whether it is a regular file. */
typedef struct FileIdentity {
    unsigned long long mVolume;
    unsigned long long mIndex;
    int mRegular;
} FileIdentity;

#if defined(_WIN32)
/* stat gives no file numbers on Windows: the volume serial number and the
   file index of an open handle do. */
static inline int GetFileIdentity(const char* path, FileIdentity* id)
{
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    const DWORD kind = GetFileType(h);
    CloseHandle(h);
    if (!ok)
        return 0;
    id->mVolume = info.dwVolumeSerialNumber;
    id->mIndex = ((unsigned long long)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    id->mRegular = kind == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return 1;
}
#else
static inline int GetFileIdentity(const char* path, FileIdentity* id)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    id->mVolume = (unsigned long long)st.st_dev;
    id->mIndex = (unsigned long long)st.st_ino;
    id->mRegular = S_ISREG(st.st_mode);
    return 1;
}
#endif

/* Whether two paths name one file, however they are spelt: the same name,
   "./" before it, an absolute path, a link to it. */
static inline int SameFile(const char* a, const char* b)
{
    FileIdentity ia, ib;
    return GetFileIdentity(a, &ia) && GetFileIdentity(b, &ib) && ia.mVolume == ib.mVolume && ia.mIndex == ib.mIndex;
}

/* ---- an output's name ------------------------------------------------------ */

/* The path's last directory separator ('/', and on Windows '\\'); NULL when
   it has none. */
static inline const char* LastSeparator(const char* path)
{
    const char* slash = strrchr(path, '/');
#if defined(_WIN32)
    const char* backslash = strrchr(path, '\\');
    if (backslash != NULL && (slash == NULL || backslash > slash))
        slash = backslash;
#endif
    return slash;
}

/* Whether the path's name ends in an extension that the library lists for
   WAVE files (".wav"), in any case. */
static inline int HasWAVEExtension(const char* path)
{
    const char* slash = LastSeparator(path);
    const char* dot = strrchr(path, '.');
    if (dot == NULL || (slash != NULL && dot < slash))
        return 0;
    UInt32 type = kAudioFileWAVEType;
    PlArrayRef extensions = NULL;
    UInt32 size = sizeof extensions;
    if (AudioFileGetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, sizeof type, &type, &size, &extensions) != 0 ||
        extensions == NULL)
        return strcasecmp(dot + 1, "wav") == 0;
    int found = 0;
    for (PlIndex i = 0; i < PlArrayGetCount(extensions) && !found; ++i) {
        char text[16];
        PlStringRef extension = (PlStringRef)PlArrayGetValueAtIndex(extensions, i);
        found = extension != NULL && PlStringGetCString(extension, text, sizeof text, kPlStringEncodingUTF8) &&
                strcasecmp(text, dot + 1) == 0;
    }
    PlRelease(extensions);
    return found;
}

/* ---- an output a failed run removes -------------------------------------- */

/* The output as it was made: a failure removes the regular file that was
   made there, never what else the path may name by then (a device, a file
   put in its place). */
typedef struct MadeOutput {
    const char* mPath;
    int mKnown;
    FileIdentity mIdentity;
} MadeOutput;

/* Called once the output has been created. */
static inline void NoteMadeOutput(MadeOutput* output, const char* path)
{
    output->mPath = path;
    output->mKnown = GetFileIdentity(path, &output->mIdentity) && output->mIdentity.mRegular;
}

/* Removes the output after a failure (its file closed before). */
static inline void RemoveMadeOutput(const MadeOutput* output)
{
    FileIdentity now;
    if (output->mKnown && GetFileIdentity(output->mPath, &now) && now.mRegular &&
        now.mVolume == output->mIdentity.mVolume && now.mIndex == output->mIdentity.mIndex)
        remove(output->mPath);
}

/* ---- why a file failed ---------------------------------------------------- */

/* The longest path the library's file functions take, counted once the
   path is absolute: in UTF-16 units when a file is opened, in bytes when
   one is created. */
enum { kLongestPath = 259 };

/* The length of the path once made absolute against the current
   directory, as the library makes it; 0 when unknown. */
static inline size_t AbsolutePathLength(const char* path, int bytes)
{
    char cwd[4096];
    size_t base = 0;
#if defined(_WIN32)
    const int absolute = (path[0] != '\0' && path[1] == ':') || path[0] == '\\' || path[0] == '/';
    if (!absolute && _getcwd(cwd, sizeof cwd) != NULL)
        base = strlen(cwd) + 1;
#else
    const int absolute = path[0] == '/';
    if (!absolute && getcwd(cwd, sizeof cwd) != NULL)
        base = strlen(cwd) + 1;
#endif
    if (!absolute && base == 0)
        return 0;
    /* A leading "./" is dropped on the way. */
#if defined(_WIN32)
    while (!absolute && path[0] == '.' && (path[1] == '/' || path[1] == '\\'))
        path += 2;
#else
    while (!absolute && path[0] == '.' && path[1] == '/')
        path += 2;
#endif
    size_t n = base;
    for (const unsigned char* p = (const unsigned char*)path; *p != '\0'; ++p) {
        if (bytes)
            ++n;
        else if ((*p & 0xC0) != 0x80)
            n += *p >= 0xF0 ? 2 : 1; /* past the basic plane: a surrogate pair */
    }
    return n;
}

/* Whether the file system that holds the path (or would hold it) has no
   room left. */
static inline int NoSpaceLeft(const char* path)
{
    char directory[4096];
    const char* slash = LastSeparator(path);
    if (slash == NULL)
        snprintf(directory, sizeof directory, ".");
    else
        snprintf(directory, sizeof directory, "%.*s", (int)(slash == path ? 1 : slash - path + 1), path);
#if defined(_WIN32)
    ULARGE_INTEGER available;
    return GetDiskFreeSpaceExA(directory, &available, NULL, NULL) && available.QuadPart == 0;
#else
    struct statvfs fs;
    return statvfs(directory, &fs) == 0 && fs.f_bavail == 0;
#endif
}

/* Why the system would refuse to read a file, or to make one in its
   directory; NULL when it would not. */
static inline const char* SystemReason(const char* path, int forWriting)
{
    struct stat st;
    if (!forWriting) {
        if (stat(path, &st) != 0 || access(path, R_OK) != 0)
            return strerror(errno);
        return S_ISDIR(st.st_mode) ? strerror(EISDIR) : NULL;
    }
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return strerror(EISDIR);
    char directory[4096];
    const char* slash = strrchr(path, '/');
    if (slash == NULL)
        snprintf(directory, sizeof directory, ".");
    else
        snprintf(directory, sizeof directory, "%.*s", (int)(slash == path ? 1 : slash - path), path);
    if (stat(directory, &st) != 0 || access(directory, W_OK) != 0)
        return strerror(errno);
    return S_ISDIR(st.st_mode) ? NULL : strerror(ENOTDIR);
}

/* What the file system says about a file that the library failed to open
   (forWriting 0), create or write (1) with this status; NULL when it says
   nothing more than the status. The library answers a path past its limit
   as a missing file, an empty file as of no type it reads, and a write the
   disk has no room for as a failed write (the system's own word for that,
   in errno, is taken too: a device that is full, such as /dev/full, leaves
   the free space of its file system as it was). Call it before anything
   else touches errno. */
static inline const char* FileSystemReason(const char* path, OSStatus status, int forWriting, char* text,
                                           size_t size)
{
    const int noSpace = errno == ENOSPC;
    const size_t length = AbsolutePathLength(path, forWriting);
    if (status == kAudioFileFileNotFoundError && length > kLongestPath) {
        snprintf(text, size, "the path is longer than %d characters (%lu as an absolute path), the most the "
                             "library takes", (int)kLongestPath, (unsigned long)length);
        return text;
    }
    if (forWriting && status == kAudioFilePositionError && (noSpace || NoSpaceLeft(path)))
        return "no space left on the device";
    struct stat st;
    if (!forWriting && status != kAudioFileFileNotFoundError && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0)
        return "the file is empty";
    if (status == kAudioFileUnspecifiedError || status == kAudioFileFileNotFoundError ||
        status == kAudioFilePermissionDeniedError || status == kAudioFilePermissionsError)
        return SystemReason(path, forWriting);
    return NULL;
}


/* One line on standard error: "<program>: <what> <file>: <reason> (status
   <n> '<code>')", the reason being what the file system says about the file
   (forWriting: the output) when it says more than the status; no file when
   path is NULL. */
static inline void ReportFileFailure(const char* program, const char* what, const char* path, OSStatus status,
                                     int forWriting)
{
    char code[40], text[160];
    const char* reason = path != NULL ? FileSystemReason(path, status, forWriting, text, sizeof text) : NULL;
    fprintf(stderr, "%s: %s%s%s: %s (%s)\n", program, what, path != NULL ? " " : "", path != NULL ? path : "",
            reason != NULL ? reason : StatusText(status), StatusCodeText(status, code));
}

#endif
