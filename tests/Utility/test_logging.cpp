/*
 * Sends messages through loggers that write to temporary files and compares the text, then checks
 * how a message's level is allowed or refused by its scope, its sub-categories and the user's
 * preferences. Scopes are found by a four-character code, so a change made through a LogScope
 * pointer affects later messages that name the same code; tests that alter a registered scope use
 * a code of their own. The last tests cover PreferenceWatcher, whose Reload carries preference
 * values changed from outside to the scopes and other listeners.
 */
#include "Utility/OvLogging.h"
#include "Utility/PreferenceWatcher.h"

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// A file of this process and test: ctest runs tests in parallel processes.
std::string TempPath(const char* name)
{
    // There is no current test outside a running one, and the name then ends in "none".
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(::testing::TempDir()) + name + "_" + std::to_string(::getpid()) + "_" +
           (test != nullptr ? test->name() : "none") + ".txt";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes one message through a logger with its own file and answers the
// line as it was written.
std::string LogLine(SInt32 level, LogScopeArg scope, const char* file, int line, const char* function,
                    const char* format, ...)
{
    const std::string path = TempPath("tvx_log_line");
    // A file left by an earlier process with the same id must not add its text to this result.
    std::remove(path.c_str());
    Logger* logger = LogFile::Open(path.c_str());
    va_list args;
    va_start(args, format);
    WriteLogMessage(logger, level, scope, 0, file, line, function, format, nullptr, args);
    va_end(args);
    // The logger is closed before the file is read, so the line is complete on disk by then.
    LogFile::Close(logger);
    return ReadFile(path);
}

// Counterpart of LogLine for Pellan format strings: the C format is passed as null and the message
// comes from the Pellan format and the same kind of argument list.
std::string PlLogLine(PlStringRef format, ...)
{
    const std::string path = TempPath("tvx_log_pl");
    std::remove(path.c_str());
    Logger* logger = LogFile::Open(path.c_str());
    va_list args;
    va_start(args, format);
    WriteLogMessage(logger, kLogLevelError, 0, 0, "f.cpp", 1, "F", nullptr, format, args);
    va_end(args);
    LogFile::Close(logger);
    return ReadFile(path);
}

} // namespace

TEST(Logging, LineLayout)
{
    RegisterLogScope('aqme', "aqme", nullptr, nullptr);
    const std::string time = R"(\d\d:\d\d:\d\d\.\d\d\d )";
    struct Case {
        const char* name;
        SInt32 level;
        LogScopeArg scope;
        const char* file;
        const char* function;
        std::string pattern;
    };
    // Levels 0 to 2 put the scope name between ">" signs, while 3 and 7 use "<" and ">". The file
    // is cut to its last component after either kind of slash. Without scope, file or function,
    // those parts vanish but the line number stays, as in "info:      42: went wrong 7".
    const Case cases[] = {
        {"error in a named scope", 1, 'aqme', "C:\\src\\AQME\\AQMEDevice.cpp", "Render",
         time + "ERROR:     >aqme> AQMEDevice\\.cpp:42: Render: went wrong 7\n"},
        {"path with slashes", 2, 'aqme', "/src/AQME/AQMEIO.cpp", "Start",
         time + "WARNING:   >aqme> AQMEIO\\.cpp:42: Start: went wrong 7\n"},
        {"note uses angle brackets", 3, 'aqme', "a.cpp", "F", time + "NOTE:      <aqme> a\\.cpp:42: F: went wrong 7\n"},
        {"spew has a blank level", 7, 'aqme', "a.cpp", "F", time + " {10} <aqme> a\\.cpp:42: F: went wrong 7\n"},
        {"assertion continues as error", 0, 'aqme', "a.cpp", "F",
         time + "ASSERTION FAILURE:  ERROR:     >aqme> a\\.cpp:42: F: went wrong 7\n"},
        {"exception text", -4, 0, "a.cpp", "F", time + "EXCEPTION:  ERROR:     a\\.cpp:42: F: went wrong 7\n"},
        {"no scope, no file, no function", 4, 0, nullptr, nullptr, time + "info:      42: went wrong 7\n"},
    };
    for (const Case& c : cases) {
        const std::string line = LogLine(c.level, c.scope, c.file, 42, c.function, "went wrong %d", 7);
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << c.name << ": [" << line << "]";
    }

    // With no options set, the time, level, file and function all disappear. This scope is created
    // without a name, so no scope prefix remains either, unlike the named scope in the next test.
    LogScope* scope = GetLogScope('tst0', true);
    scope->mOptions = 0;
    EXPECT_EQ(LogLine(1, 'tst0', "a.cpp", 1, "F", "bare"), "bare\n");
}

TEST(Logging, ScopeFileAndExclusiveFlag)
{
    const std::string own = TempPath("tvx_log_scope");
    std::remove(own.c_str());
    LogScope* scope = RegisterLogScope('tst1', "tst1", nullptr, nullptr);
    scope->mOptions = 0;
    // While the scope has a file, its messages go there as well as to the logger's file.
    scope->mFile = std::fopen(own.c_str(), "a");
    EXPECT_EQ(LogLine(1, 'tst1', nullptr, 0, nullptr, "both"), ">tst1> both\n");
    // An exclusive scope writes to its own file alone, so the logger's file stays empty and
    // LogLine returns an empty string.
    scope->mExclusive = true;
    EXPECT_EQ(LogLine(1, 'tst1', nullptr, 0, nullptr, "only own"), "");
    // Closing flushes the text for the comparison below. The pointer is then cleared because the
    // scope stays registered, and a later message for this code would otherwise write to a closed
    // file.
    std::fclose(scope->mFile);
    scope->mFile = nullptr;
    EXPECT_EQ(ReadFile(own), ">tst1> both\n>tst1> only own\n");
}

TEST(Logging, PellanFormattedMessages)
{
    const std::string text5000(5000, 'a');
    const std::string text20000(20000, 'b');
    PlStringRef s5000 = PlStringCreateWithCString(nullptr, text5000.c_str(), kPlStringEncodingUTF8);
    PlStringRef s20000 = PlStringCreateWithCString(nullptr, text20000.c_str(), kPlStringEncodingUTF8);
    PlStringRef format = PlStringCreateWithCString(nullptr, "%@", kPlStringEncodingUTF8);
    const std::string prefix = "ERROR:     f.cpp:1: F: ";

    std::string line = PlLogLine(format, s5000);
    ASSERT_GT(line.size(), prefix.size());
    // Only the last 5001 characters are compared, 5000 of text and the newline, since the time at
    // the start of the line varies. A message of this length arrives whole.
    EXPECT_EQ(line.substr(line.size() - 5001), text5000 + "\n");

    // A message of 20000 characters is too long and gets cut. The limit of 1023 bytes covers the
    // whole line, prefix included, and the newline comes on top.
    line = PlLogLine(format, s20000);
    EXPECT_EQ(line.size(), 1024u); // 1023 bytes and the newline
    EXPECT_EQ(line.back(), '\n');
    EXPECT_NE(line.find("bbbb"), std::string::npos);
    PlRelease(s5000);
    PlRelease(s20000);
    PlRelease(format);
}

TEST(Logging, LevelTests)
{
    // No scope is registered under this code, so the default applies: levels -4 to 3 pass and 4 to
    // 7 do not.
    for (SInt32 level = -4; level <= 7; ++level)
        EXPECT_EQ(LogLevelEnabled(level, 'none'), level < 4) << level;

    LogScope* scope = GetLogScope('tst2', true);
    EXPECT_TRUE(LogLevelEnabled(3, 'tst2'));
    EXPECT_FALSE(LogLevelEnabled(4, 'tst2'));

    // Sub-category 2 configured at level 6; sub-category 5 not configured.
    scope->mSubcategoryMask = UInt64(1) << (32 + 2);
    // The index matches the mask bit: sub-category n uses bit 32 + n and level entry n.
    scope->mSubcategoryLevels[2] = 6;
    // The argument packs two things: the four-character code in the low 32 bits and one bit for
    // each named sub-category above them.
    const LogScopeArg sub2 = (UInt64(1) << (32 + 2)) | 'tst2';
    const LogScopeArg sub5 = (UInt64(1) << (32 + 5)) | 'tst2';
    EXPECT_TRUE(LogLevelEnabled(6, sub2));
    // Sub-category 5 has no level of its own, so the scope's default of 3 decides: 4 is refused
    // and 3 passes.
    EXPECT_FALSE(LogLevelEnabled(4, sub5));
    EXPECT_TRUE(LogLevelEnabled(3, sub5));
    // Only configured sub-categories named and none allows the level: no,
    // whatever the scope's level; an unconfigured one falls back to it.
    scope->mLevel = 7;
    EXPECT_FALSE(LogLevelEnabled(7, sub2));
    EXPECT_TRUE(LogLevelEnabled(7, sub2 | sub5));
    EXPECT_TRUE(LogLevelEnabled(7, 'tst2'));
}

TEST(Logging, LevelsFromPreferenceValues)
{
    // Both helpers return created objects, which the case table owns until the loop at the end of
    // the test releases them.
    auto number = [](SInt32 n) { return PlNumberCreate(nullptr, kPlNumberSInt32Type, &n); };
    auto text = [](const char* t) { return PlStringCreateWithCString(nullptr, t, kPlStringEncodingUTF8); };
    struct Case {
        const char* name;
        PlTypeRef value;
        bool on;
        SInt32 level;
    };
    // Numbers are offsets from level 3, so 2 gives 5 and -2 gives 1, while -3 would reach 0 and
    // means off. Decimal text follows the same rule, "1" giving 4. A boolean or a missing value
    // yields no level.
    const Case cases[] = {
        {"number 0", number(0), true, 3},   {"number 2", number(2), true, 5},
        {"number 4", number(4), true, 7},   {"number -3", number(-3), false, 0},
        {"number -2", number(-2), true, 1}, {"name info", text("info"), true, 4},
        {"name spew", text("spew"), true, 7}, {"name error", text("error"), true, 1},
        {"decimal text", text("1"), true, 4}, {"off", text("off"), false, 0},
        {"boolean", PlRetain(kPlBooleanTrue), false, 0}, {"null", nullptr, false, 0},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check fails if ParseLevel leaves
        // it unwritten.
        bool on = !c.on;
        EXPECT_EQ(LogScope::ParseLevel(c.value, on), c.level) << c.name;
        EXPECT_EQ(on, c.on) << c.name;
    }

    LogScope capped;
    capped.mOptions |= kLogOptionCapAtDetails;
    // Rows are picked by position: 6 is "spew", whose level 7 is capped to 5, and 9 is "off",
    // which leaves the level as it was. Reordering the table changes what is tested here.
    capped.SetLevelFromPreference(cases[6].value);
    EXPECT_EQ(capped.mLevel, 5);
    capped.SetLevelFromPreference(cases[9].value);
    EXPECT_EQ(capped.mLevel, 5);
    for (const Case& c : cases)
        PlRelease(c.value);
}

TEST(Logging, RegisteredScopeFollowsPreferencesOnReload)
{
    PlStringRef domain = PlStringCreateWithCString(nullptr, "org.tonivex.test.logging", kPlStringEncodingASCII);
    PlStringRef key = PlStringCreateWithCString(nullptr, "tst3_verbose", kPlStringEncodingASCII);
    PlStringRef info = PlStringCreateWithCString(nullptr, "info", kPlStringEncodingASCII);
    PlStringRef spew = PlStringCreateWithCString(nullptr, "spew", kPlStringEncodingASCII);
    // Must come before the registration, which reads the value to set the first level.
    PlPreferencesSetAppValue(key, info, domain);

    // A value present at registration applies at once.
    LogScope* scope = RegisterLogScope('tst3', "tst3", domain, key);
    EXPECT_EQ(scope->mLevel, 4);
    EXPECT_TRUE(LogLevelEnabled(4, 'tst3'));

    // A value written from outside is seen after an explicit reload.
    PlPreferencesWriteExternalValue(key, spew, domain);
    // The outside write alone changes nothing; the scope keeps its level until the reload.
    EXPECT_EQ(scope->mLevel, 4);
    PreferenceWatcher::Reload();
    EXPECT_EQ(scope->mLevel, 7);
    PlRelease(domain);
    PlRelease(key);
    PlRelease(info);
    PlRelease(spew);
}

TEST(PreferenceWatcher, OneListenerPerKeyAndDomain)
{
    PlStringRef domain = PlStringCreateWithCString(nullptr, "org.tonivex.test.watch", kPlStringEncodingASCII);
    PlStringRef key = PlStringCreateWithCString(nullptr, "flag", kPlStringEncodingASCII);
    PlPreferencesSetAppValue(key, kPlBooleanTrue, domain);
    int first = 0;
    int second = 0;
    // The value already exists, so adding the listener calls it at once. The second listener for
    // the same key and domain is dropped: it is called neither now nor on reload.
    PreferenceWatcher::AddListener(key, domain, [&](PlTypeRef) { ++first; });
    PreferenceWatcher::AddListener(key, domain, [&](PlTypeRef) { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    PreferenceWatcher::Reload();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    // A null value leaves nothing to report, so the next reload does not call the listener and its
    // count stays at 2.
    PlPreferencesSetAppValue(key, nullptr, domain);
    PreferenceWatcher::Reload();
    EXPECT_EQ(first, 2);
    PlRelease(domain);
    PlRelease(key);
}

TEST(PreferenceWatcher, ParseBoolean)
{
    auto text = [](const char* t) -> PlTypeRef { return PlStringCreateWithCString(nullptr, t, kPlStringEncodingUTF8); };
    SInt32 zero = 0;
    SInt32 three = 3;
    struct Case {
        PlTypeRef value;
        bool result;
        bool recognised;
    };
    // Any nonzero number counts as true, also as decimal text such as "12", and words match in any
    // letter case. "False" and "maybe" both return false; only the recognised flag tells them
    // apart.
    const Case cases[] = {
        {PlRetain(kPlBooleanTrue), true, true},
        {PlNumberCreate(nullptr, kPlNumberSInt32Type, &zero), false, true},
        {PlNumberCreate(nullptr, kPlNumberSInt32Type, &three), true, true},
        {text("12"), true, true},
        {text("0"), false, true},
        {text("YES"), true, true},
        {text("False"), false, true},
        {text("maybe"), false, false},
        {nullptr, false, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        bool recognised = !cases[i].recognised;
        EXPECT_EQ(PreferenceWatcher::ParseBoolean(cases[i].value, recognised), cases[i].result) << i;
        EXPECT_EQ(recognised, cases[i].recognised) << i;
        PlRelease(cases[i].value);
    }
}
