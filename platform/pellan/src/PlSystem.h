// The few system calls Pellan needs whose spelling differs between POSIX
// systems and Windows: broken-down UTC and local time, UTC's inverse, and
// the directory of the running program.
#pragma once

#include <ctime>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace pellan {

inline bool UtcParts(time_t t, std::tm* parts) {
#if defined(_WIN32)
  return gmtime_s(parts, &t) == 0;
#else
  return gmtime_r(&t, parts) != nullptr;
#endif
}

inline bool LocalParts(time_t t, std::tm* parts) {
#if defined(_WIN32)
  return localtime_s(parts, &t) == 0;
#else
  return localtime_r(&t, parts) != nullptr;
#endif
}

inline time_t UtcSeconds(std::tm* parts) {
#if defined(_WIN32)
  return _mkgmtime(parts);
#else
  return timegm(parts);
#endif
}

#if defined(_WIN32)
// A system path of n wide characters in UTF-8 (empty when it cannot be
// converted).
inline std::string Utf8FromWide(const wchar_t* wide, DWORD n) {
  std::string out;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (bytes > 0) {
    out.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), &out[0], bytes, nullptr, nullptr);
  }
  return out;
}
#endif

// The current directory in the system's path style, UTF-8 (empty when it
// cannot be found).
inline std::string CurrentDirectoryPath() {
#if defined(_WIN32)
  wchar_t wide[32768];
  const DWORD n = GetCurrentDirectoryW(sizeof wide / sizeof wide[0], wide);
  return n > 0 && n < sizeof wide / sizeof wide[0] ? Utf8FromWide(wide, n) : std::string();
#else
  char path[PATH_MAX];
  return getcwd(path, sizeof path) ? std::string(path) : std::string();
#endif
}

// The running program's directory with a trailing separator ("/" when it
// cannot be found). On Windows the path is UTF-8 with '/' separators.
inline std::string ExecutableDirectory() {
  std::string exe;
#if defined(_WIN32)
  wchar_t wide[32768];
  const DWORD n = GetModuleFileNameW(nullptr, wide, sizeof wide / sizeof wide[0]);
  if (n > 0 && n < sizeof wide / sizeof wide[0]) {
    exe = Utf8FromWide(wide, n);
    for (char& c : exe)
      if (c == '\\') c = '/';
  }
#else
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) exe.assign(path, static_cast<size_t>(n));
#endif
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("/") : exe.substr(0, slash + 1);
}

}  // namespace pellan
