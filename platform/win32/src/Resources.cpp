// String-table resources: a process-wide map from (language, ID) to text,
// filled by the modules' registrations.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex& TableMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::pair<LANGID, UINT>, const WCHAR*>& Table()
{
    static auto* table = new std::map<std::pair<LANGID, UINT>, const WCHAR*>();
    return *table;
}

struct LocaleLanguage {
    const char* prefix;
    LANGID language;
};

// Languages of the library's resources by POSIX locale name.
const LocaleLanguage kLocales[] = {
    {"zh_TW", 1028}, {"da", 1030}, {"de", 1031}, {"en", 1033}, {"fi", 1035}, {"fr", 1036},
    {"it", 1040},    {"ja", 1041}, {"ko", 1042}, {"nl", 1043}, {"nb", 1044}, {"no", 1044},
    {"pl", 1045},    {"pt_BR", 1046}, {"ru", 1049}, {"sv", 1053}, {"zh", 2052}, {"pt", 2070},
    {"es", 3082},
};

size_t Length(const WCHAR* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

void Win32RegisterStringResources(LANGID language, const Win32StringResource* entries, size_t count)
{
    std::lock_guard<std::mutex> lock(TableMutex());
    for (size_t i = 0; i < count; ++i)
        if (entries[i].text != nullptr)
            Table()[{language, entries[i].id}] = entries[i].text;
}

LANGID WINAPI GetUserDefaultUILanguage(void)
{
    if (const char* value = std::getenv("TVX_UI_LANGUAGE")) {
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        if (end != value && *end == '\0' && n > 0 && n <= 0xFFFF)
            return static_cast<LANGID>(n);
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || value[0] == '\0')
            continue;
        // The first variable that is set decides, as for POSIX locales.
        for (const LocaleLanguage& l : kLocales)
            if (std::strncmp(value, l.prefix, std::strlen(l.prefix)) == 0)
                return l.language;
        break;
    }
    return LANG_ENGLISH_US;
}

namespace {

// Whether the language has a string in the block of 16 IDs that holds id
// (the unit in which Windows stores and finds string tables).
bool HasBlock(const std::map<std::pair<LANGID, UINT>, const WCHAR*>& table, LANGID language, UINT id)
{
    const UINT first = id & ~15u;
    auto it = table.lower_bound({language, first});
    return it != table.end() && it->first.first == language && it->first.second <= (first | 15u);
}

} // namespace

int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax)
{
    (void)instance;
    if (buffer == nullptr || bufferMax < 0)
        return 0;
    const WCHAR* text = nullptr;
    bool found = false;
    {
        // As on Windows the language is chosen per block: the user's when it
        // has a string in the block, else English; a string missing from the
        // chosen block is missing, even when English has one.
        std::lock_guard<std::mutex> lock(TableMutex());
        auto& table = Table();
        for (LANGID language : {GetUserDefaultUILanguage(), LANGID{LANG_ENGLISH_US}}) {
            if (!HasBlock(table, language, id))
                continue;
            found = true;
            auto it = table.find({language, id});
            if (it != table.end())
                text = it->second;
            break;
        }
    }
    if (!found)
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (text == nullptr) {
        if (bufferMax > 0)
            buffer[0] = 0;
        return 0;
    }
    const size_t length = Length(text);
    if (bufferMax == 0) {
        std::memcpy(buffer, &text, sizeof(text));
        return static_cast<int>(length);
    }
    const size_t n = length < static_cast<size_t>(bufferMax - 1) ? length : static_cast<size_t>(bufferMax - 1);
    std::memcpy(buffer, text, n * sizeof(WCHAR));
    buffer[n] = 0;
    return static_cast<int>(n);
}
