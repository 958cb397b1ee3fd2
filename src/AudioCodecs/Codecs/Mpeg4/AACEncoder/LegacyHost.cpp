/*
 * Compares the main bundle's identifier and version number with the header's constants on the
 * first call and caches the result in an atomic; a missing bundle or identifier, or a failed
 * string creation, counts as not legacy.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/LegacyHost.h"

#include <Pellan/PlBundle.h>

#include <atomic>

namespace {

bool AskHost()
{
    PlBundleRef bundle = PlBundleGetMainBundle();
    if (bundle == nullptr)
        return false;
    PlStringRef identifier = PlBundleGetIdentifier(bundle);
    if (identifier == nullptr)
        return false;
    PlStringRef player = PlStringCreateWithCString(nullptr, kLegacyJukonBundleIdentifier, kPlStringEncodingUTF8);
    if (player == nullptr)
        return false;
    const bool same = PlStringCompare(identifier, player, 0) == kPlCompareEqualTo;
    PlRelease(player);
    return same && PlBundleGetVersionNumber(bundle) < kLegacyJukonFixedVersion;
}

// -1 unknown, else the answer. Racing first calls ask the same host and
// store the same answer.
std::atomic<int> sLegacyJukonHost{-1};

} // namespace

bool IsLegacyJukonHost()
{
    int answer = sLegacyJukonHost.load(std::memory_order_acquire);
    if (answer < 0) {
        answer = AskHost() ? 1 : 0;
        // When another thread has stored first, the exchange fails and loads the stored value into
        // expected, so both callers return the same answer.
        int expected = -1;
        if (!sLegacyJukonHost.compare_exchange_strong(expected, answer, std::memory_order_acq_rel))
            answer = expected;
    }
    return answer != 0;
}
