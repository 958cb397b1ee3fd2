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

// The running program's directory with a trailing separator ("/" when it
// cannot be found). On Windows the path is UTF-8 with '/' separators.
inline std::string ExecutableDirectory() {
  std::string exe;
#if defined(_WIN32)
  wchar_t wide[32768];
  const DWORD n = GetModuleFileNameW(nullptr, wide, sizeof wide / sizeof wide[0]);
  if (n > 0 && n < sizeof wide / sizeof wide[0]) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      exe.resize(static_cast<size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), &exe[0], bytes, nullptr, nullptr);
      for (char& c : exe)
        if (c == '\\') c = '/';
    }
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
