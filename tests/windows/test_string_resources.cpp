// The string-table resources of the Windows build: every English text (the
// key) and every German text of the library's tables is in the image of
// Tonivex.dll and of a program that links the library's code, in its
// language's table; and the library's own lookup answers in the user's
// interface language (run once as is and once with LC_ALL=de_DE.UTF-8, from
// which Wine takes the language).
#include "Utility/LocalizedStrings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The text of string resource id in a language, read from the module's
// table blocks (16 counted strings per block, block id / 16 + 1); null
// with found false when the module has no such string.
std::u16string ResourceText(HMODULE module, UINT id, LANGID language, bool& found)
{
    found = false;
    HRSRC block = FindResourceExW(module, MAKEINTRESOURCEW(6) /* RT_STRING */,
                                  MAKEINTRESOURCEW(id / 16 + 1), language);
    if (block == nullptr)
        return {};
    HGLOBAL loaded = LoadResource(module, block);
    const DWORD size = SizeofResource(module, block);
    const auto* p = static_cast<const WCHAR*>(LockResource(loaded));
    const WCHAR* end = p + size / sizeof(WCHAR);
    for (UINT i = 0; p < end; ++i) {
        const UINT length = *p++;
        if (length > static_cast<UINT>(end - p))
            return {};
        if (i == id % 16) {
            found = length > 0;
            return std::u16string(reinterpret_cast<const char16_t*>(p), length);
        }
        p += length;
    }
    return {};
}

std::string Utf8(PlStringRef s)
{
    char buffer[1024];
    if (s == nullptr || !PlStringGetCString(s, buffer, sizeof buffer, kPlStringEncodingUTF8))
        return "<none>";
    return buffer;
}

std::string Lookup(const char* key, const char* table)
{
    PlStringRef k = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
    PlStringRef t = PlStringCreateWithCString(nullptr, table, kPlStringEncodingUTF8);
    PlStringRef result = CopyLocalizedStringFromTable(k, t, GetLocalizationTables());
    std::string text = Utf8(result);
    PlRelease(result);
    PlRelease(k);
    PlRelease(t);
    return text;
}

} // namespace

TEST(StringResources, EveryTableTextIsInTheImages)
{
    std::vector<std::u16string> texts;
    std::vector<LocalizedStringText> english;
    LocalizedStringEnglishTexts(texts, english);
    ASSERT_FALSE(english.empty());
    UInt32 germanCount = 0;
    const LocalizedStringText* german = LocalizedStringTranslations(kLocalizedStringGerman, germanCount);
    ASSERT_GT(germanCount, 0u);

    HMODULE library = LoadLibraryExW(L"Tonivex.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library, nullptr) << GetLastError();
    const struct {
        const char* name;
        HMODULE module;
    } images[] = {{"Tonivex.dll", library}, {"the program", GetModuleHandleW(nullptr)}};
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        bool found = false;
        for (const LocalizedStringText& e : english) {
            EXPECT_EQ(ResourceText(image.module, e.mID, kLocalizedStringEnglish, found), e.mText) << e.mID;
            EXPECT_TRUE(found) << e.mID;
        }
        for (UInt32 i = 0; i < germanCount; ++i) {
            EXPECT_EQ(ResourceText(image.module, german[i].mID, kLocalizedStringGerman, found), german[i].mText)
                << german[i].mID;
            EXPECT_TRUE(found) << german[i].mID;
        }
        // A free ID of a table has no string.
        ResourceText(image.module, 20000, kLocalizedStringEnglish, found);
        EXPECT_FALSE(found);
    }
    FreeLibrary(library);
}

// TVX_EXPECT_UI_LANGUAGE names the language the run was started in (the
// German run sets it), so that a run that should be German and is not fails.
TEST(StringResources, LibraryLookupAnswersInTheUserLanguage)
{
    const char* expected = std::getenv("TVX_EXPECT_UI_LANGUAGE");
    const LANGID language = GetUserDefaultUILanguage();
    if (expected != nullptr) {
        ASSERT_EQ(language, static_cast<LANGID>(std::atoi(expected)));
    }
    const bool inGerman = PRIMARYLANGID(language) == LANG_GERMAN;
    EXPECT_EQ(Lookup("Left", "AudioChannelLabels"), inGerman ? "Links" : "Left");
    EXPECT_EQ(Lookup("Quality", "ConverterSettings"), inGerman ? "Qualit\u00E4t" : "Quality");
    // Keys the language has no text for come in English, which is the key.
    EXPECT_EQ(Lookup("MPEG Layer 3", "FileTypeNames"), "MPEG Layer 3");
    EXPECT_EQ(Lookup("%@ (%g\u00B0, %g\u00B0, %gm)", "AudioChannelLabels"), "%@ (%g\u00B0, %g\u00B0, %gm)");
    EXPECT_EQ(Lookup("Not a key", "FileTypeNames"), "Not a key");
}
