#include "Utility/LocalizedStrings.h"

#include "Utility/LegacyComponentBridge.h"
#include "Utility/OvException.h"

#include <windows.h>

#include <mutex>

namespace {

constexpr SInt32 kStringBufferUnits = 1024;

PlDictionaryRef BuildTables()
{
    UInt32 bundleCount = 0;
    const LocalizedStringBundleDesc* bundles = LocalizedStringBundles(bundleCount);
    PlMutableDictionaryRef all =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    if (all == nullptr)
        return nullptr;
    for (UInt32 b = 0; b < bundleCount; ++b) {
        const LocalizedStringBundleDesc& bundle = bundles[b];
        PlMutableDictionaryRef tables =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        if (tables == nullptr)
            continue;
        for (UInt32 t = 0; t < bundle.mTableCount; ++t) {
            const LocalizedStringTableDesc& desc = bundle.mTables[t];
            PlMutableDictionaryRef table = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                                     &kPlTypeDictionaryValueCallBacks);
            if (table == nullptr)
                continue;
            for (UInt32 i = 0; i < desc.mCount; ++i) {
                if (desc.mKeys[i] == nullptr)
                    continue; // an ID the table leaves free
                PlStringRef key = PlStringCreateWithCString(nullptr, desc.mKeys[i], kPlStringEncodingUTF8);
                const SInt32 id = static_cast<SInt32>(desc.mBaseID + i);
                PlNumberRef number = PlNumberCreate(nullptr, kPlNumberSInt32Type, &id);
                if (key != nullptr && number != nullptr)
                    PlDictionarySetValue(table, key, number);
                PlRelease(key);
                PlRelease(number);
            }
            PlStringRef name = PlStringCreateWithCString(nullptr, desc.mName, kPlStringEncodingASCII);
            if (name != nullptr)
                PlDictionarySetValue(tables, name, table);
            PlRelease(name);
            PlRelease(table);
        }
        PlStringRef id = PlStringCreateWithCString(nullptr, bundle.mBundleIdentifier, kPlStringEncodingASCII);
        if (id != nullptr)
            PlDictionarySetValue(all, id, tables);
        PlRelease(id);
        PlRelease(tables);
    }
    return all;
}

// Built once, from whichever thread asks first; immutable afterwards.
PlDictionaryRef AllTables()
{
    static PlDictionaryRef sTables = BuildTables();
    return sTables;
}

} // namespace

PlDictionaryRef GetLocalizedStringTables(PlStringRef bundleIdentifier)
{
    PlDictionaryRef all = AllTables();
    if (all == nullptr || bundleIdentifier == nullptr)
        return nullptr;
    const void* tables = nullptr;
    if (!PlDictionaryGetValueIfPresent(all, bundleIdentifier, &tables))
        return nullptr;
    return static_cast<PlDictionaryRef>(tables);
}

PlDictionaryRef GetLocalizationTables()
{
    static PlDictionaryRef sTables = [] {
        PlStringRef id = PlStringCreateWithCString(nullptr, kLibraryBundleIdentifier, kPlStringEncodingASCII);
        PlDictionaryRef tables = GetLocalizedStringTables(id);
        PlRelease(id);
        return static_cast<PlDictionaryRef>(PlRetain(tables));
    }();
    return sTables;
}

PlStringRef CopyLocalizedStringFromTable(PlStringRef key, PlStringRef tableName, PlDictionaryRef tables,
                                         PlStringRef comment)
{
    (void)comment;
    if (key == nullptr)
        return nullptr;
    if (tableName != nullptr && tables != nullptr) {
        const void* table = nullptr;
        const void* number = nullptr;
        SInt32 id = 0;
        if (PlDictionaryGetValueIfPresent(tables, tableName, &table) && table != nullptr &&
            PlGetTypeID(table) == PlDictionaryGetTypeID() &&
            PlDictionaryGetValueIfPresent(static_cast<PlDictionaryRef>(table), key, &number) && number != nullptr &&
            PlGetTypeID(number) == PlNumberGetTypeID() &&
            PlNumberGetValue(static_cast<PlNumberRef>(number), kPlNumberSInt32Type, &id) && id != 0) {
            EnsureStringResourcesLoaded();
            PlUniChar buffer[kStringBufferUnits];
            SInt32 length = LegacyGetLocalizedString(static_cast<UInt32>(id), buffer, kStringBufferUnits);
            if (length == -1)
                length = LoadStringW(static_cast<HINSTANCE>(GetLibraryModuleHandle()), static_cast<UINT>(id),
                                     reinterpret_cast<LPWSTR>(buffer), kStringBufferUnits);
            if (length > 0) {
                if (length > kStringBufferUnits)
                    length = kStringBufferUnits;
                if (PlStringRef s = PlStringCreateWithCharacters(nullptr, buffer, length))
                    return s;
            }
        }
    }
    return PlStringCreateCopy(nullptr, key);
}
