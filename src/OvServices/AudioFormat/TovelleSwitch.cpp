// The process-wide loudness-normalisation switch. The mix engine reads it for
// its mixer channels and installs a notifier that tells its devices when it
// changes.
#include "OvServices/AudioFormat/AudioFormatInternal.h"

#include <atomic>

namespace {
std::atomic<UInt8> sEnabled{0};
std::atomic<TovelleChangeNotifier> sNotifier{nullptr};
} // namespace

void SetTovelleEnabled(UInt8 enabled)
{
    sEnabled.store(enabled);
    if (TovelleChangeNotifier notify = sNotifier.load())
        notify(enabled);
}

UInt8 IsTovelleEnabled() { return sEnabled.load(); }

void SetTovelleChangeNotifier(TovelleChangeNotifier notifier) { sNotifier.store(notifier); }
