// Watches preference keys of the application preferences and calls a
// listener with each key's value, once when added and again on every reload.
#pragma once

#include "Utility/OvLogging.h"

#include <functional>

namespace PreferenceWatcher {

using Callback = std::function<void(PlTypeRef value)>;

// Adds a listener for (key, domain) unless one with an equal key and domain
// exists; calls it at once when the preferences hold a value.
void AddListener(PlStringRef key, PlStringRef domain, Callback callback);

// Synchronises every watched domain and calls each listener whose key has a
// value. Safe to call from any ordinary thread; never from a signal handler.
void Reload();

// A Pellan boolean, number, decimal string, or "yes", "no", "true", "false"
// in any case; recognised is cleared for anything else.
bool ParseBoolean(PlTypeRef value, bool& recognised);

} // namespace PreferenceWatcher
