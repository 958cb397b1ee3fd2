// Logging entry points of the library. Callers test LogLevelEnabled before
// they format anything, then write the line with LogFormatted.
//
// This first form knows no log scopes yet: levels below 4 (errors, warnings,
// notes and the failure levels) are enabled, and each line goes to standard
// error with its level text and function. Scopes, preferences and the full
// line format come with the rest of the logging facility; the entry points
// keep their signatures.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstdarg>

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

// The scope argument of the logging calls: the low 32 bits are the scope's
// four-character code (0 = none), bit 32 + i selects sub-category i.
typedef UInt64 LogScopeArg;

bool LogLevelEnabled(SInt32 level, LogScopeArg scope);

// Writes one line for the scope code (0 for none) through the default
// logger; the caller has already tested the level.
void LogFormatted(SInt32 level, UInt32 scope, UInt32 flags, const char* file, int line, const char* function,
                  const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;
