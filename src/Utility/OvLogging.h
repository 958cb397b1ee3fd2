// Logging: scopes with levels set from the application preferences, one
// line per message with time, level, scope, source position and function.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

typedef const void* PlTypeRef;
typedef const struct PlOpaqueString* PlStringRef;

// Message classes; 0 and below are failure reports.
enum {
    kLogLevelError = 1,
    kLogLevelWarning = 2,
    kLogLevelNote = 3,
    kLogLevelInfo = 4,
    kLogLevelDetails = 5,
    kLogLevelMinutiae = 6,
    kLogLevelSpew = 7,
    kLogLevelAssertion = 0,
    kLogLevelFailIf = -1,
    kLogLevelInvariant = -2,
    kLogLevelPrecondition = -3,
    kLogLevelException = -4
};

// Option bits of a scope.
enum {
    kLogOptionTime = 0x1,
    kLogOptionLevel = 0x2,
    kLogOptionSourcePosition = 0x8,
    kLogOptionFunction = 0x10,
    kLogOptionCapAtDetails = 0x20,
    kLogOptionsDefault = 0x1 | 0x2 | 0x8 | 0x10
};

// The scope argument of the logging calls: the low 32 bits are the scope's
// four-character code (0 = none), bit 32 + i selects sub-category i.
typedef UInt64 LogScopeArg;

// One log scope, made on first use and never freed.
struct LogScope {
    SInt32 mLevel = kLogLevelNote;
    UInt64 mSubcategoryMask = 0;
    const char* mName = nullptr;
    PlStringRef mDomain = nullptr;
    PlStringRef mKey = nullptr;
    UInt32 mOptions = kLogOptionsDefault;
    FILE* mFile = nullptr;
    bool mExclusive = false;
    UInt8 mSubcategoryLevels[32];

    LogScope();
    // Level from a preference value: a number n gives n + 3, a level name
    // its level, a decimal string n gives n + 3; anything else -1. A result
    // below 1 gives 0 with on false.
    static SInt32 ParseLevel(PlTypeRef value, bool& on);
    // Applies a preference value to the level (nothing when it is not on).
    void SetLevelFromPreference(PlTypeRef value);
};

LogScope* GetLogScope(UInt32 code, bool create);
// Fetches or makes the scope and stores name, domain and key. A new scope
// with a domain gets a preference listener that sets its level.
LogScope* RegisterLogScope(UInt32 code, const char* name, PlStringRef domain, PlStringRef key);
bool LogLevelEnabled(SInt32 level, LogScopeArg scope);

// The family's preferences domain of the library's scopes.
PlStringRef LogPreferencesDomain();

// Registers one of the library's own scopes ('acmp', 'afmt', 'aqc3', 'aqcl',
// 'aqit', 'aqme', 'aqom', 'aqsv', 'aqaq') with its name and preference key in
// the family's domain; an unknown code gives a scope without name.
LogScope* RegisterLibraryLogScope(UInt32 code);

// A logger writes to its file or, without one, to standard output and the
// debugger.
struct Logger {
    FILE* mFile = nullptr;
};

namespace LogFile {
// A logger appending to path; a null path gives a logger without file. The
// caller owns the logger; CloseLogger closes the file and frees it.
Logger* Open(const char* path);
void Close(Logger* logger);
} // namespace LogFile

namespace DefaultLogger {
void WriteLine(const Logger* logger, const char* text);
}

// The process-wide default logger (no file).
Logger* GetDefaultLogger();

// Formats and writes one line. Exactly one of format (printf style) and
// plFormat (Pellan format with "%@") is used: plFormat when given.
void WriteLogMessage(const Logger* logger, SInt32 level, LogScopeArg scope, UInt32 flags, const char* file,
                     int line, const char* function, const char* format, PlStringRef plFormat, va_list args);

// The default logger with a printf-style format; the scope argument is the
// four-character code (0 for none).
void LogFormatted(SInt32 level, UInt32 scope, UInt32 flags, const char* file, int line, const char* function,
                  const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;

// The default logger with a Pellan format.
void LogToCategory(SInt32 level, LogScopeArg scope, UInt32 flags, const char* file, int line,
                   const char* function, PlStringRef format, ...);

// Tests the level, then logs with the call's source position.
#define OV_LOG(level, scope, ...)                                                                      \
    do {                                                                                               \
        if (LogLevelEnabled((level), (scope)))                                                         \
            LogFormatted((level), static_cast<UInt32>(scope), 0, __FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
