#include "OvServices/AudioFile/FormatServicesLink.h"

#include <atomic>

namespace {

constexpr OSStatus kNoFormatServices = TVX_FOURCC('p', 'r', 'o', 'p');

// Constant-initialised, so an installer that runs during static
// initialisation of another file always finds it ready.
std::atomic<const FormatServicesCalls*> sCalls{nullptr};

} // namespace

void SetFormatServicesCalls(const FormatServicesCalls* calls) { sCalls.store(calls); }

bool HaveFormatServices() { return sCalls.load() != nullptr; }

OSStatus FormatServicesGetPropertyInfo(UInt32 propertyID, UInt32 specifierSize, const void* specifier,
                                       UInt32* outSize)
{
    const FormatServicesCalls* calls = sCalls.load();
    if (calls == nullptr || calls->getPropertyInfo == nullptr)
        return kNoFormatServices;
    return calls->getPropertyInfo(propertyID, specifierSize, specifier, outSize);
}

OSStatus FormatServicesGetProperty(UInt32 propertyID, UInt32 specifierSize, const void* specifier, UInt32* ioSize,
                                   void* data)
{
    const FormatServicesCalls* calls = sCalls.load();
    if (calls == nullptr || calls->getProperty == nullptr)
        return kNoFormatServices;
    return calls->getProperty(propertyID, specifierSize, specifier, ioSize, data);
}
