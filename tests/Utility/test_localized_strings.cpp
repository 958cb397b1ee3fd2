/*
 * Checks the path from a string key to display text: a table name selects a dictionary, the key
 * selects a number in it, and that number is a string resource loaded in the user's language. The
 * lookup test takes the whole path through CopyLocalizedStringFromTable, while the others examine
 * the dictionaries and the resource loader on their own. The language comes from environment
 * variables, which the whole process shares, so the fixture clears TVX_UI_LANGUAGE around each
 * test and the loader test restores LC_ALL itself.
 */
#include "Utility/LocalizedStrings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The caller owns the returned string and releases it with PlRelease.
PlStringRef Str(const char* text)
{
    return PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8);
}

std::string Utf8(PlStringRef s)
{
    char buffer[1024];
    if (s == nullptr || !PlStringGetCString(s, buffer, sizeof(buffer), kPlStringEncodingUTF8))
        return "<none>";
    return buffer;
}

// A null table name is passed on as a null reference, which is a case of its own. The text is
// copied into a std::string before the result is released.
std::string Lookup(const char* key, const char* table, PlDictionaryRef tables)
{
    PlStringRef k = Str(key);
    PlStringRef t = table != nullptr ? Str(table) : nullptr;
    PlStringRef result = CopyLocalizedStringFromTable(k, t, tables);
    std::string text = Utf8(result);
    PlRelease(result);
    PlRelease(k);
    PlRelease(t);
    return text;
}

class LocalizedStrings : public ::testing::Test {
protected:
    // A value inherited from the shell would change the language of the rows that expect the
    // default.
    void SetUp() override { ::unsetenv("TVX_UI_LANGUAGE"); }
    void TearDown() override { ::unsetenv("TVX_UI_LANGUAGE"); }
};

} // namespace

TEST_F(LocalizedStrings, TablesMapKeysToResourceIDs)
{
    PlDictionaryRef tables = GetLocalizationTables();
    ASSERT_NE(tables, nullptr);
    struct Case {
        const char* table;
        const char* key;
        SInt32 id;
    };
    const Case cases[] = {
        {"FileTypeNames", "AIFF", 12003},
        {"FileTypeNames", "MPEG4 Audio", 12014},
        {"ConverterNames", "Sample Rate Converter", 10001},
        {"ConverterSettings", "Quality setting for the sample rate converter.", 11010},
        {"AudioChannelLabels", "%@ (%g\u00B0, %g\u00B0, %gm)", 13002},
        {"AudioChannelLabels", "Y", 13050},
        {"AudioChannelLayouts", "X-Y", 14048},
        {"AudioChannelShortLabels", "Z", 15042},
        {"FormatNames", "\u03BC-Law 2:1", 16000},
        {"FormatNames", "Qualcomm PureVoice\u2122", 16069},
        {"FormatNames", "YAMAHA ADPCM", 16082},
    };
    for (const Case& c : cases) {
        PlStringRef t = Str(c.table);
        PlStringRef k = Str(c.key);
        // The table and the number are borrowed from their dictionaries and not released here,
        // unlike the two strings created above.
        auto table = static_cast<PlDictionaryRef>(PlDictionaryGetValue(tables, t));
        ASSERT_NE(table, nullptr) << c.table;
        auto number = static_cast<PlNumberRef>(PlDictionaryGetValue(table, k));
        ASSERT_NE(number, nullptr) << c.key;
        // No case expects 0, so a conversion that stores nothing fails the comparison.
        SInt32 id = 0;
        PlNumberGetValue(number, kPlNumberSInt32Type, &id);
        EXPECT_EQ(id, c.id) << c.key;
        PlRelease(t);
        PlRelease(k);
    }
    PlStringRef codecs = Str(kCodecComponentsBundleIdentifier);
    EXPECT_NE(GetLocalizedStringTables(codecs), nullptr);
    PlRelease(codecs);
    PlStringRef unknown = Str("org.example.unknown");
    EXPECT_EQ(GetLocalizedStringTables(unknown), nullptr);
    PlRelease(unknown);
}

TEST_F(LocalizedStrings, LoadsResourcesAndFallsBackToTheKey)
{
    PlDictionaryRef tables = GetLocalizationTables();
    struct Case {
        const char* language;
        const char* key;
        const char* table;
        bool useTables;
        const char* expected;
    };
    // 1031 is German, so "Left" gives "Links". The last row has the same key and language but no
    // tables, and gets the key back untranslated.
    const Case cases[] = {
        {nullptr, "AIFF", "FileTypeNames", true, "AIFF"},
        {nullptr, "Left", "AudioChannelLabels", true, "Left"},
        {"1031", "Left", "AudioChannelLabels", true, "Links"},
        {"1031", "Quality", "ConverterSettings", true, "Qualit\u00E4t"},
        // A string the language lacks comes in English.
        {"1031", "AIFF", "FileTypeNames", true, "AIFF"},
        {nullptr, "Not a key", "FileTypeNames", true, "Not a key"},
        {"1031", "Left", "FileTypeNames", true, "Left"},  // key of another table
        {nullptr, "AIFF", "NoSuchTable", true, "AIFF"},
        {nullptr, "AIFF", nullptr, true, "AIFF"},
        {"1031", "Left", "AudioChannelLabels", false, "Left"},
    };
    for (const Case& c : cases) {
        // Each row sets or clears the variable, since the value of the row before would otherwise
        // remain in force.
        if (c.language != nullptr)
            ::setenv("TVX_UI_LANGUAGE", c.language, 1);
        else
            ::unsetenv("TVX_UI_LANGUAGE");
        EXPECT_EQ(Lookup(c.key, c.table, c.useTables ? tables : nullptr), c.expected) << c.key << " " << c.table;
    }
    EXPECT_EQ(CopyLocalizedStringFromTable(nullptr, nullptr, tables), nullptr);
}

TEST_F(LocalizedStrings, StringResourceLoader)
{
    EnsureStringResourcesLoaded();
    WCHAR buffer[8];
    EXPECT_EQ(LoadStringW(nullptr, 12003, buffer, 8), 4);
    EXPECT_EQ(std::u16string(buffer), u"AIFF");
    // Cut to the buffer and terminated.
    EXPECT_EQ(LoadStringW(nullptr, 12005, buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"MPEG");
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself. That text
    // need not be terminated, so the returned length of 12 bounds the string built from it.
    const WCHAR* direct = nullptr;
    EXPECT_EQ(LoadStringW(nullptr, 12005, reinterpret_cast<LPWSTR>(&direct), 0), 12);
    EXPECT_EQ(std::u16string(direct, 12), u"MPEG Layer 3");
    EXPECT_EQ(LoadStringW(nullptr, 99999, buffer, 8), 0);

    struct Case {
        const char* variable;
        const char* value;
        LANGID language;
    };
    // The region matters for Portuguese: pt_BR gives 1046 and pt_PT 2070. "C" and an unknown
    // locale both give 1033, US English.
    const Case cases[] = {
        {"TVX_UI_LANGUAGE", "1036", 1036}, {"LC_ALL", "de_DE.UTF-8", 1031}, {"LC_ALL", "pt_BR", 1046},
        {"LC_ALL", "pt_PT", 2070},         {"LC_ALL", "C", 1033},           {"LC_ALL", "xx_YY", 1033},
    };
    const char* savedAll = std::getenv("LC_ALL");
    // Copied because the setenv and unsetenv calls below may invalidate the pointer from getenv.
    // Afterwards that pointer only tells whether the variable was set.
    const std::string saved = savedAll != nullptr ? savedAll : "";
    for (const Case& c : cases) {
        ::unsetenv("TVX_UI_LANGUAGE");
        ::unsetenv("LC_ALL");
        ::setenv(c.variable, c.value, 1);
        EXPECT_EQ(GetUserDefaultUILanguage(), c.language) << c.value;
    }
    ::unsetenv("TVX_UI_LANGUAGE");
    if (savedAll != nullptr)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}
