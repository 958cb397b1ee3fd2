// Localized strings: user-visible names looked up by their English key in a
// named table, loaded from the library's string-table resources in the
// user's language.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <Pellan/Pellan.h>

#include <string>
#include <vector>

// Bundle identifiers of the library, its codec components and its audio-unit
// components.
extern const char* const kLibraryBundleIdentifier;
extern const char* const kCodecComponentsBundleIdentifier;
extern const char* const kAudioUnitComponentsBundleIdentifier;

// The table dictionary of a bundle (table name -> key -> resource ID as a
// Pellan number), built once for all three bundles; null for an unknown
// bundle or when it could not be made. Not retained for the caller.
PlDictionaryRef GetLocalizedStringTables(PlStringRef bundleIdentifier);

// The library's own tables (looked up once and kept); null when they could
// not be made.
PlDictionaryRef GetLocalizationTables();

// A new string that the caller releases: the resource text of the key in
// the named table, or a copy of the key when the tables, the table, the key
// or the resource is missing. Null only for a null key.
PlStringRef CopyLocalizedStringFromTable(PlStringRef key, PlStringRef tableName, PlDictionaryRef tables,
                                         PlStringRef comment = nullptr);

// How the key lists of the string tables are described.
struct LocalizedStringTableDesc {
    const char* mName;
    UInt32 mBaseID;
    const char* const* mKeys; // UTF-8; resource ID = base + index
    UInt32 mCount;
};

struct LocalizedStringBundleDesc {
    const char* mBundleIdentifier;
    const LocalizedStringTableDesc* mTables;
    UInt32 mTableCount;
};

// The three bundles' descriptions.
const LocalizedStringBundleDesc* LocalizedStringBundles(UInt32& count);

// A text of another language than English (whose texts are the keys).
struct LocalizedStringText {
    UInt32 mID;
    const char16_t* mText;
};

constexpr UInt16 kLocalizedStringEnglish = 1033;
constexpr UInt16 kLocalizedStringGerman = 1031;

// The English texts: each key's own text at its table's base + offset. The
// entries point into texts, which must outlive them.
void LocalizedStringEnglishTexts(std::vector<std::u16string>& texts, std::vector<LocalizedStringText>& entries);

// The texts carried for a language (German only), null and 0 for another.
const LocalizedStringText* LocalizedStringTranslations(UInt16 language, UInt32& count);

// Makes sure the string-table resources are available to the resource
// loader (on Windows they are part of the module's image).
void EnsureStringResourcesLoaded();
