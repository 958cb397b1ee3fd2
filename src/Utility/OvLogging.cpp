#include "Utility/OvLogging.h"

#include <cstdio>

namespace {

const char* LevelText(SInt32 level)
{
    static const char* const kLevelTexts[7] = {"ERROR:    ", "WARNING:  ", "NOTE:     ", "info:     ",
                                               "details:  ", "minutiae: ", "          "};
    static const char* const kFailureTexts[5] = {"ASSERTION FAILURE: ", "FAILIF FAILURE: ", "INVARIANT FAILURE: ",
                                                 "PRECONDITION FAILURE: ", "EXCEPTION: "};
    if (level >= 1 && level <= 7)
        return kLevelTexts[level - 1];
    if (level <= 0 && level >= -4)
        return kFailureTexts[-level];
    return "";
}

} // namespace

bool LogLevelEnabled(SInt32 level, LogScopeArg)
{
    return level < kLogLevelInfo;
}

void LogFormatted(SInt32 level, UInt32, UInt32, const char*, int, const char* function, const char* format, ...)
{
    char line[1024];
    int used = std::snprintf(line, sizeof(line), "%s %s%s", LevelText(level), function ? function : "",
                             function ? ": " : "");
    if (used < 0)
        used = 0;
    if (static_cast<size_t>(used) < sizeof(line) && format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(line + used, sizeof(line) - static_cast<size_t>(used), format, args);
        va_end(args);
    }
    std::fprintf(stderr, "%s\n", line);
}
