#include "Utility/PreferenceWatcher.h"

#include "Utility/OvMutex.h"

#include <Pellan/Pellan.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Listener {
    PlStringRef mKey;
    PlStringRef mDomain;
    PreferenceWatcher::Callback mCallback;
};

// Made once, never freed: the watcher outlives every scope that registered
// a listener.
struct Watcher {
    OvMutex mMutex{""};
    PlMutableSetRef mDomains = PlSetCreateMutable(nullptr, 0, &kPlTypeSetCallBacks);
    std::vector<Listener> mListeners;
};

Watcher& GetWatcher()
{
    static Watcher* sWatcher = new Watcher();
    return *sWatcher;
}

void SynchronizeDomain(const void* value, void*)
{
    PlPreferencesSynchronize(static_cast<PlStringRef>(value), kPlPreferencesCurrentUser, kPlPreferencesCurrentHost);
}

} // namespace

void PreferenceWatcher::AddListener(PlStringRef key, PlStringRef domain, Callback callback)
{
    if (key == nullptr || domain == nullptr || !callback)
        return;
    Watcher& watcher = GetWatcher();
    OvMutexLocker lock(watcher.mMutex);
    for (const Listener& l : watcher.mListeners)
        if (PlEqual(l.mKey, key) && PlEqual(l.mDomain, domain))
            return;
    watcher.mListeners.push_back(Listener{static_cast<PlStringRef>(PlRetain(key)),
                                          static_cast<PlStringRef>(PlRetain(domain)), std::move(callback)});
    PlSetAddValue(watcher.mDomains, domain);
    if (PlTypeRef value = PlPreferencesCopyAppValue(key, domain)) {
        watcher.mListeners.back().mCallback(value);
        PlRelease(value);
    }
}

void PreferenceWatcher::Reload()
{
    Watcher& watcher = GetWatcher();
    OvMutexLocker lock(watcher.mMutex);
    PlSetApplyFunction(watcher.mDomains, SynchronizeDomain, nullptr);
    for (const Listener& l : watcher.mListeners) {
        if (PlTypeRef value = PlPreferencesCopyAppValue(l.mKey, l.mDomain)) {
            l.mCallback(value);
            PlRelease(value);
        }
    }
}

bool PreferenceWatcher::ParseBoolean(PlTypeRef value, bool& recognised)
{
    recognised = false;
    if (value == nullptr)
        return false;
    const PlTypeID type = PlGetTypeID(value);
    if (type == PlBooleanGetTypeID()) {
        recognised = true;
        return PlBooleanGetValue(static_cast<PlBooleanRef>(value));
    }
    if (type == PlNumberGetTypeID()) {
        double n = 0.0;
        PlNumberGetValue(static_cast<PlNumberRef>(value), kPlNumberFloat64Type, &n);
        recognised = true;
        return n != 0.0;
    }
    if (type != PlStringGetTypeID())
        return false;
    char text[64];
    if (!PlStringGetCString(static_cast<PlStringRef>(value), text, sizeof(text), kPlStringEncodingUTF8))
        return false;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0') {
        recognised = true;
        return n != 0;
    }
    for (char* p = text; *p != '\0'; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (std::strcmp(text, "no") == 0 || std::strcmp(text, "false") == 0) {
        recognised = true;
        return false;
    }
    if (std::strcmp(text, "yes") == 0 || std::strcmp(text, "true") == 0) {
        recognised = true;
        return true;
    }
    return false;
}
