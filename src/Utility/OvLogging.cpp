/*
 * Builds log lines and decides where they go, scope by scope. LogFormatted and LogToCategory hand
 * their arguments to WriteLogMessage, which finds the scope by its code, puts the parts its
 * options ask for before the message, and writes to the scope's file, the logger's file, or stdout
 * and the debugger. Scopes are created on demand and shared by all threads, and preferences can
 * change their level through a listener. WriteLogMessage does not compare the level with the
 * scope's; that is answered separately by LogLevelEnabled.
 */
#include "Utility/OvLogging.h"

#include "Utility/PreferenceWatcher.h"

#include <Pellan/Pellan.h>
#include <vantor/vantor.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The position gives the level, "error" being 1 and "spew" 7, so the order here must stay in step
// with the level constants and with kLevelTexts.
const char* const kLevelNames[7] = {"error", "warning", "note", "info", "details", "minutiae", "spew"};
const char* const kLevelTexts[7] = {"ERROR:    ", "WARNING:  ", "NOTE:     ", "info:     ",
                                    "details:  ", "minutiae: ", "          "};
// Indexed by the negated level: 0 picks the first text and -4 the last.
const char* const kFailureTexts[5] = {"ASSERTION FAILURE: ", "FAILIF FAILURE: ", "INVARIANT FAILURE: ",
                                      "PRECONDITION FAILURE: ", "EXCEPTION: "};

constexpr size_t kLineSize = 1024;
// Messages of this many bytes or more are cut to the line and not given a heap buffer.
constexpr size_t kLongMessageLimit = 16383;

// The scope table: (code, scope) pairs in order of creation. Scopes are never
// freed, so a pointer handed out stays valid; the table grows under a spin
// flag, and lookups walk the published part without it.
struct ScopeEntry {
    // The code and the scope are set before the entry is published and not changed afterwards,
    // which lets FindScope read them without the flag.
    UInt32 mCode;
    LogScope* mScope;
    std::atomic<ScopeEntry*> mNext{nullptr};
};

std::atomic<ScopeEntry*> sScopeHead{nullptr};
std::atomic_flag sScopeSpin = ATOMIC_FLAG_INIT;

// Holds the flag for the life of the object, sleeping 1 ms between tries. It is not recursive: a
// thread that takes the same flag twice waits forever.
class SpinLocker {
public:
    explicit SpinLocker(std::atomic_flag& flag) : mFlag(flag)
    {
        while (mFlag.test_and_set(std::memory_order_acquire))
            Sleep(1);
    }
    ~SpinLocker() { mFlag.clear(std::memory_order_release); }
    SpinLocker(const SpinLocker&) = delete;
    SpinLocker& operator=(const SpinLocker&) = delete;

private:
    std::atomic_flag& mFlag;
};

LogScope* FindScope(UInt32 code)
{
    // These acquire loads pair with the release stores in AppendScope, so an entry that can be
    // seen is also fully built.
    for (ScopeEntry* e = sScopeHead.load(std::memory_order_acquire); e != nullptr;
         e = e->mNext.load(std::memory_order_acquire))
        if (e->mCode == code)
            return e->mScope;
    return nullptr;
}

// Appends at the end so that the list keeps the order of creation.
LogScope* AppendScope(UInt32 code)
{
    // The caller must hold sScopeSpin. Without it two threads could find the same tail, and one of
    // the new entries would be lost.
    auto* scope = new LogScope();
    auto* entry = new ScopeEntry{code, scope};
    ScopeEntry* tail = sScopeHead.load(std::memory_order_relaxed);
    if (tail == nullptr) {
        sScopeHead.store(entry, std::memory_order_release);
    } else {
        while (ScopeEntry* next = tail->mNext.load(std::memory_order_relaxed))
            tail = next;
        // Linking comes last, with release order, because lookups may follow the pointer at once.
        tail->mNext.store(entry, std::memory_order_release);
    }
    return scope;
}

// Appends text to a fixed buffer, cutting at its end.
class LineBuffer {
public:
    // The size must be at least 1, as the terminator is written straight away.
    LineBuffer(char* data, size_t size) : mData(data), mSize(size) { mData[0] = '\0'; }

    void Append(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        va_list args;
        va_start(args, format);
        AppendV(format, args);
        va_end(args);
    }

    void AppendV(const char* format, va_list args)
    {
        if (mUsed + 1 >= mSize)
            return;
        const int n = std::vsnprintf(mData + mUsed, mSize - mUsed, format, args);
        if (n < 0)
            return;
        // vsnprintf reports the length it wanted, not what it wrote. With 1000 of 1024 bytes used
        // and 100 more wanted, the sum 1100 is pulled back to 1023, the place of the terminator.
        mUsed += static_cast<size_t>(n);
        if (mUsed > mSize - 1)
            mUsed = mSize - 1;
    }

    size_t Used() const { return mUsed; }
    char* Data() { return mData; }

private:
    char* mData;
    size_t mSize;
    size_t mUsed = 0;
};

// Accepts both separators on any platform: "src/Utility/a.cpp" gives "a.cpp", and a path without a
// separator is returned whole. The result points into the argument.
const char* AfterLastSeparator(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    return base;
}

void AppendLocalTime(LineBuffer& line)
{
    using namespace std::chrono;
    // Seconds and milliseconds come from one reading of the clock, so they cannot disagree around
    // a full second.
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#if defined(_WIN32)
    // The Windows function takes the result first, the POSIX one takes it last.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    line.Append("%.2d:%.2d:%.2d.%.3d ", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
}

void WriteTo(FILE* file, const char* text)
{
    std::fprintf(file, "%s\n", text);
    // Flushed line by line, so what was logged has left the process's buffer if it later crashes.
    std::fflush(file);
}

} // namespace

LogScope::LogScope()
{
    // memset fills bytes, so this sets the note level only as long as the array's elements are one
    // byte wide.
    std::memset(mSubcategoryLevels, kLogLevelNote, sizeof(mSubcategoryLevels));
}

// Numbers count from the note level, so 3 is added: 0 gives 3 (note), 4 gives 7 (spew), and -3
// gives 0, which counts as off. Strings may hold a level name, "info" giving 4, or such a number,
// "2" giving 5. Other types and unreadable strings keep -1 and also count as off.
SInt32 LogScope::ParseLevel(PlTypeRef value, bool& on)
{
    SInt32 level = -1;
    if (value != nullptr && PlGetTypeID(value) == PlNumberGetTypeID()) {
        SInt32 n = 0;
        if (PlNumberGetValue(static_cast<PlNumberRef>(value), kPlNumberSInt32Type, &n))
            level = n + 3;
    } else if (value != nullptr && PlGetTypeID(value) == PlStringGetTypeID()) {
        char text[64];
        if (PlStringGetCString(static_cast<PlStringRef>(value), text, sizeof(text), kPlStringEncodingUTF8)) {
            bool named = false;
            for (int i = 0; i < 7; ++i) {
                if (std::strcmp(text, kLevelNames[i]) == 0) {
                    level = i + 1;
                    named = true;
                    break;
                }
            }
            int n = 0;
            if (!named && std::sscanf(text, "%d", &n) == 1)
                level = n + 3;
        }
    }
    if (level < 1) {
        on = false;
        return 0;
    }
    on = true;
    return level;
}

void LogScope::SetLevelFromPreference(PlTypeRef value)
{
    bool on = false;
    SInt32 level = ParseLevel(value, on);
    // Without a usable level the scope keeps the one it has.
    if (!on)
        return;
    // With this option "spew" and "minutiae" are lowered to "details".
    if ((mOptions & kLogOptionCapAtDetails) && level > kLogLevelDetails)
        level = kLogLevelDetails;
    mLevel = level;
}

LogScope* GetLogScope(UInt32 code, bool create)
{
    if (LogScope* scope = FindScope(code))
        return scope;
    if (!create)
        return nullptr;
    SpinLocker lock(sScopeSpin);
    // Looked up again under the flag, because another thread may have added the code since the
    // first search; otherwise the table could hold it twice.
    if (LogScope* scope = FindScope(code))
        return scope;
    return AppendScope(code);
}

LogScope* RegisterLogScope(UInt32 code, const char* name, PlStringRef domain, PlStringRef key)
{
    LogScope* scope = nullptr;
    bool existed = false;
    {
        // The flag is held just for finding or adding the scope. It is free again when the
        // listener is added below, so code run from there can create scopes without waiting on
        // this thread.
        SpinLocker lock(sScopeSpin);
        scope = FindScope(code);
        existed = scope != nullptr;
        if (!existed)
            scope = AppendScope(code);
    }
    // The pointer is kept, not the characters, so the name must live as long as the scope.
    scope->mName = name;
    // Scopes live as long as the process, so a replaced domain or key is
    // simply released.
    PlStringRef oldDomain = scope->mDomain;
    PlStringRef oldKey = scope->mKey;
    // The new values are retained before the old ones are released, since both may be the same
    // object and its last reference must not go in between.
    scope->mDomain = static_cast<PlStringRef>(PlRetain(domain));
    scope->mKey = static_cast<PlStringRef>(PlRetain(key));
    PlRelease(oldDomain);
    PlRelease(oldKey);
    // Limited to the call that creates the scope, so registering again does not add a second
    // listener. The lambda may hold a bare pointer because scopes are never freed.
    if (domain != nullptr && key != nullptr && !existed)
        PreferenceWatcher::AddListener(key, domain, [scope](PlTypeRef value) { scope->SetLevelFromPreference(value); });
    return scope;
}

bool LogLevelEnabled(SInt32 level, LogScopeArg scopeArg)
{
    const LogScope* scope = FindScope(static_cast<UInt32>(scopeArg));
    // An unknown scope lets through levels more severe than info, failures at 0 and below
    // included.
    if (scope == nullptr)
        return level < kLogLevelInfo;
    // The low half of the argument is the scope's code and the high half a set of subcategory
    // bits.
    const UInt32 asked = static_cast<UInt32>(scopeArg >> 32);
    const UInt32 configured = static_cast<UInt32>(scope->mSubcategoryMask >> 32);
    // One configured subcategory that admits the level is enough. If all those asked for are
    // configured and none admits it, the answer is no, even where the scope's own level would
    // allow it. Asked 0b101 with 0b001 configured, a refusal by bit 0 still falls back to the
    // scope's level, because bit 2 has no setting.
    if (asked != 0 && configured != 0) {
        bool allConfigured = true;
        for (int i = 0; i < 32; ++i) {
            if (!(asked & (1u << i)))
                continue;
            if (configured & (1u << i)) {
                if (level <= scope->mSubcategoryLevels[i])
                    return true;
            } else {
                allConfigured = false;
            }
        }
        if (allConfigured)
            return false;
    }
    return level <= scope->mLevel;
}

PlStringRef LogPreferencesDomain()
{
    return PLSTR("org.tonivex");
}

LogScope* RegisterLibraryLogScope(UInt32 code)
{
    struct Known {
        UInt32 code;
        const char* name;
        const char* key;
    };
    // Codes listed here get a name and a preference key: 'aqcl' becomes "AQClient", controlled by
    // "aqclient_verbose". Other codes get a scope without either.
    static const Known kKnown[] = {
        {'acmp', "audiocomp", "audiocomp_verbose"},  {'afmt', "AudioFormat", "audioformat_verbose"},
        {'aqc3', "AQAC3", "aqac3_verbose"},          {'aqcl', "AQClient", "aqclient_verbose"},
        {'aqit', "aqiotime", "aqiotime_verbose"},    {'aqme', "aqme", "aqme_verbose"},
        {'aqom', "aqom", "aqofflinemixer_verbose"}, {'aqsv', "aqsrv", "aqserver_verbose"},
        {'aqaq', "aq", "aq_verbose"},
    };
    for (const Known& k : kKnown)
        if (k.code == code)
            return RegisterLogScope(code, k.name, LogPreferencesDomain(), __PlStringMakeConstantString(k.key));
    return GetLogScope(code, true);
}

Logger* LogFile::Open(const char* path)
{
    // A logger is returned even when the path is null or the file does not open; the caller ends
    // it with LogFile::Close.
    auto* logger = new Logger();
    if (path != nullptr)
        logger->mFile = std::fopen(path, "a");
    return logger;
}

void LogFile::Close(Logger* logger)
{
    if (logger == nullptr)
        return;
    if (logger->mFile != nullptr)
        std::fclose(logger->mFile);
    delete logger;
}

void DefaultLogger::WriteLine(const Logger* logger, const char* text)
{
    if (logger != nullptr && logger->mFile != nullptr) {
        WriteTo(logger->mFile, text);
        return;
    }
    WriteTo(stdout, text);
    OutputDebugStringA(text);
    // OutputDebugStringA adds no line break of its own, unlike WriteTo.
    OutputDebugStringA("\n");
}

namespace {
vantor_once_t sDefaultLoggerOnce = 0;
Logger* sDefaultLogger = nullptr;
void MakeDefaultLogger(void*)
{
    // Opened without a path, so its lines go to stdout and the debugger.
    sDefaultLogger = LogFile::Open(nullptr);
}
} // namespace

Logger* GetDefaultLogger()
{
    vantor_once_f(&sDefaultLoggerOnce, nullptr, MakeDefaultLogger);
    return sDefaultLogger;
}

void WriteLogMessage(const Logger* logger, SInt32 level, LogScopeArg scopeArg, UInt32 flags, const char* file,
                     int line, const char* function, const char* format, PlStringRef plFormat, va_list args)
{
    (void)flags;
    const LogScope* scope = FindScope(static_cast<UInt32>(scopeArg));
    const UInt32 options = scope != nullptr ? scope->mOptions : static_cast<UInt32>(kLogOptionsDefault);

    char stackLine[kLineSize];
    LineBuffer out(stackLine, sizeof(stackLine));
    if (options & kLogOptionTime)
        AppendLocalTime(out);
    // Levels of 0 and below are failures. Their text is chosen first, and then the level becomes
    // error, so level 0 yields "ASSERTION FAILURE: " followed by the error text. The inner test
    // keeps the index inside the table.
    if (level <= 0) {
        if (level >= static_cast<SInt32>(kLogLevelException))
            out.Append("%s ", kFailureTexts[-level]);
        level = kLogLevelError;
    }
    if ((options & kLogOptionLevel) && level >= 1 && level <= 7)
        out.Append("%s ", kLevelTexts[level - 1]);
    // The first bracket marks severity: ">name> " for warnings and errors, "<name> " for the rest.
    if (scope != nullptr && scope->mName != nullptr && scope->mName[0] != '\0')
        out.Append(level <= kLogLevelWarning ? ">%s> " : "<%s> ", scope->mName);
    if (options & kLogOptionSourcePosition) {
        if (file != nullptr)
            out.Append("%s:%d: ", AfterLastSeparator(file), line);
        else
            out.Append("%d: ", line);
    }
    if ((options & kLogOptionFunction) && function != nullptr)
        out.Append("%s: ", function);

    // Declared out here because text may point into it until the line is written at the end.
    std::unique_ptr<char[]> longLine;
    char* text = out.Data();
    if (plFormat != nullptr) {
        // The arguments are consumed once, here; a long message is converted again from this
        // string, as the va_list cannot be read a second time.
        PlStringRef message = PlStringCreateWithFormatAndArguments(nullptr, nullptr, plFormat, args);
        if (message != nullptr) {
            const size_t prefix = out.Used();
            const PlRange whole = PlRangeMake(0, PlStringGetLength(message));
            PlIndex used = 0;
            // One byte stays free for the terminator: a prefix of 23 bytes leaves room for 1000.
            const PlIndex room = static_cast<PlIndex>(kLineSize - 1 - prefix);
            const PlIndex converted = PlStringGetBytes(message, whole, kPlStringEncodingUTF8, '?', false,
                                                       reinterpret_cast<uint8_t*>(stackLine + prefix), room, &used);
            stackLine[prefix + static_cast<size_t>(used)] = '\0';
            // The result counts characters while used counts bytes, so the comparison is with the
            // message's length in characters.
            if (converted < whole.length) {
                // Too long for the line: measure it and, when it is not huge,
                // write the whole message from a heap buffer; otherwise the
                // part that fits is written.
                PlIndex length = 0;
                // Called without a buffer, this gives the number of bytes needed.
                PlStringGetBytes(message, whole, kPlStringEncodingUTF8, '?', false, nullptr, 0, &length);
                if (static_cast<size_t>(length) < kLongMessageLimit) {
                    longLine.reset(new char[prefix + static_cast<size_t>(length) + 1]);
                    std::memcpy(longLine.get(), stackLine, prefix);
                    PlStringGetBytes(message, whole, kPlStringEncodingUTF8, '?', false,
                                     reinterpret_cast<uint8_t*>(longLine.get() + prefix), length, &used);
                    longLine[prefix + static_cast<size_t>(used)] = '\0';
                    text = longLine.get();
                }
            }
            PlRelease(message);
        }
    } else if (format != nullptr) {
        // A C format has no heap path and is cut at the end of the line buffer.
        out.AppendV(format, args);
    }

    if (scope != nullptr && scope->mFile != nullptr) {
        WriteTo(scope->mFile, text);
        // An exclusive scope's lines stay in its own file; otherwise the line also goes to the
        // logger.
        if (scope->mExclusive)
            return;
    }
    DefaultLogger::WriteLine(logger, text);
}

void LogFormatted(SInt32 level, UInt32 scope, UInt32 flags, const char* file, int line, const char* function,
                  const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The 32-bit scope widens with an upper half of 0, so it names no subcategories.
    WriteLogMessage(GetDefaultLogger(), level, scope, flags, file, line, function, format, nullptr, args);
    va_end(args);
}

void LogToCategory(SInt32 level, LogScopeArg scope, UInt32 flags, const char* file, int line,
                   const char* function, PlStringRef format, ...)
{
    va_list args;
    va_start(args, format);
    // The format goes in as plFormat, so these messages can grow past the line buffer.
    WriteLogMessage(GetDefaultLogger(), level, scope, flags, file, line, function, nullptr, format, args);
    va_end(args);
}
