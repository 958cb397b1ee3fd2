// The exported AudioComponent functions: the registry first, the legacy
// component bridge for handles the registry does not issue.
#include <Tonivex/AudioComponent.h>

#include "OvServices/AudioComponents/AudioComponentPlugin.h"
#include "Utility/LegacyComponentBridge.h"
#include "Utility/OvDebugOutput.h"
#include "Utility/OvException.h"
#include "Utility/OvLogging.h"

#include <Pellan/Pellan.h>

namespace {

constexpr UInt32 kScope = 'acmp';

// Null and Stale both end in a parameter error, a null or a false in the calls below; only Legacy
// reaches the bridge.
enum class HandleKind { Null, Registry, Stale, Legacy };

// A registry handle that no longer resolves (a disposed instance, a removed
// component) is refused rather than handed to the legacy services, which
// would answer it with a neutral success.
HandleKind Classify(const void* handle, APComponentOrInstance*& object)
{
    // Cleared first, so that object is non-null exactly when the result is Registry.
    object = nullptr;
    if (handle == nullptr)
        return HandleKind::Null;
    // The handle value itself tells its origin, so a registry handle whose object is gone is still
    // known as one and comes out as Stale.
    if (!IsRegistryHandle(handle))
        return HandleKind::Legacy;
    object = APComponentOrInstance::Resolve(handle);
    return object != nullptr ? HandleKind::Registry : HandleKind::Stale;
}

// Runs fn and turns any C++ exception into the given failure value, so none leaves the exported
// function. The failure parameter is not deduced, so nullptr or 0u converts to whatever type fn
// returns.
template <typename Fn>
auto Guarded(Fn&& fn, decltype(fn()) failure) noexcept -> decltype(fn())
{
    try {
        return fn();
    } catch (...) {
        return failure;
    }
}

} // namespace

// Walks the registry list and then the legacy list as one sequence. With registry components A and
// B and legacy ones B and C, null gives A, A gives B, B gives C (the legacy B is hidden by the
// registry's), and C gives null.
AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* desc)
{
    if (desc == nullptr)
        return nullptr;
    return Guarded([&]() -> AudioComponent {
        AudioComponentPluginMgr& mgr = GetAudioComponentPluginMgr();
        // A legacy handle does not resolve in the registry, so the manager returns null for it and
        // the walk carries on in the legacy list below.
        if (AudioComponent found = mgr.FindNext(after, *desc)) {
            OV_LOG(kLogLevelMinutiae, kScope, "AudioComponentFindNext (AC): %p", static_cast<void*>(found));
            return found;
        }
        // A stale handle ends the walk here. Without this test it would pass as a registry handle
        // and start the legacy list from the beginning.
        if (IsRegistryHandle(after) && APComponentOrInstance::Resolve(after) == nullptr)
            return nullptr;
        // The legacy services continue after the given handle (from the
        // start when it is a registry handle).
        void* legacy = IsRegistryHandle(after) ? nullptr : static_cast<void*>(after);
        // The cursor advances in the loop condition, so both continue statements move on to the
        // next legacy component.
        while ((legacy = LegacyFindNextComponent(legacy, desc)) != nullptr) {
            AudioComponentDescription d{};
            if (LegacyComponentInfo(legacy, &d, nullptr) != 0)
                continue;
            // Compares type, subtype and manufacturer but not version, so a registry component
            // hides a legacy one of any version.
            if (mgr.HasComponentWithDescription(d))
                continue;
            OV_LOG(kLogLevelMinutiae, kScope, "AudioComponentFindNext (TX): %p", legacy);
            return static_cast<AudioComponent>(legacy);
        }
        return nullptr;
    }, nullptr);
}

// Adds the legacy matches to the registry's own count. An exception part way gives 0, not the
// partial count.
UInt32 AudioComponentCount(const AudioComponentDescription* desc)
{
    if (desc == nullptr)
        return 0;
    return Guarded([&]() -> UInt32 {
        AudioComponentPluginMgr& mgr = GetAudioComponentPluginMgr();
        UInt32 count = mgr.Count(*desc);
        void* legacy = nullptr;
        while ((legacy = LegacyFindNextComponent(legacy, desc)) != nullptr) {
            AudioComponentDescription d{};
            // Uses the same exclusion as AudioComponentFindNext, so a component found in both
            // lists is counted once. A legacy component whose description cannot be read is left
            // out.
            if (LegacyComponentInfo(legacy, &d, nullptr) == 0 && !mgr.HasComponentWithDescription(d))
                ++count;
        }
        return count;
    }, 0u);
}

// A registry name is returned with an extra reference, which the caller must release. A component
// without a name gives null with status 0.
OSStatus AudioComponentCopyName(AudioComponent component, PlStringRef* outName)
{
    if (outName == nullptr)
        return kTvxParamErr;
    APComponentOrInstance* object = nullptr;
    switch (Classify(component, object)) {
    case HandleKind::Registry: {
        APComponent* c = object->GetComponent();
        *outName = c->mName != nullptr ? static_cast<PlStringRef>(PlRetain(c->mName)) : nullptr;
        return 0;
    }
    case HandleKind::Legacy:
        return LegacyComponentInfo(component, nullptr, outName);
    default:
        return kTvxParamErr;
    }
}

OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* outDesc)
{
    if (outDesc == nullptr)
        return kTvxParamErr;
    APComponentOrInstance* object = nullptr;
    switch (Classify(component, object)) {
    case HandleKind::Registry:
        *outDesc = object->GetComponent()->mDescription;
        return 0;
    case HandleKind::Legacy:
        return LegacyComponentInfo(component, outDesc, nullptr);
    default:
        return kTvxParamErr;
    }
}

OSStatus AudioComponentGetVersion(AudioComponent component, UInt32* outVersion)
{
    if (outVersion == nullptr)
        return kTvxParamErr;
    APComponentOrInstance* object = nullptr;
    switch (Classify(component, object)) {
    case HandleKind::Registry:
        *outVersion = object->GetComponent()->mVersion;
        return 0;
    case HandleKind::Legacy:
        return LegacyComponentVersion(component, outVersion);
    default:
        return kTvxParamErr;
    }
}

// Every refusal looks the same to the caller, a null handle: a missing argument, a description
// that is not admitted, no opaque id, a duplicate or an exception.
AudioComponent AudioComponentRegister(const AudioComponentDescription* desc, PlStringRef name, UInt32 version,
                                      AudioComponentFactoryFunction factory)
{
    if (desc == nullptr || name == nullptr || factory == nullptr)
        return nullptr;
    return Guarded([&]() -> AudioComponent {
        AudioComponentPluginMgr& mgr = GetAudioComponentPluginMgr();
        // Asked before the allocation, so a refused description leaves nothing to free.
        if (!mgr.Admits(*desc))
            return nullptr;
        auto* component = new APComponent(*desc, name, version, factory);
        // RemoveComponent refuses a component without this flag, so it is set before the list can
        // hand the component out.
        component->mRegistered = true;
        if (component->GetOpaqueID() == 0) {
            delete component;
            return nullptr;
        }
        OV_LOG(kLogLevelMinutiae, kScope, "RegisterAudioComponent %p %s", component->Handle(),
               ComponentDescriptionText(desc->componentType, desc->componentSubType, desc->componentManufacturer)
                   .c_str());
        // Ownership passes to the manager, which deletes the component if an equal one is already
        // listed. It must not be touched after this call, which is why the log line comes first.
        return mgr.AddComponent(component);
    }, nullptr);
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* outInstance)
{
    if (outInstance == nullptr)
        return kTvxParamErr;
    *outInstance = nullptr;
    APComponentOrInstance* object = nullptr;
    switch (Classify(component, object)) {
    case HandleKind::Registry: {
        APComponent* c = object->GetComponent();
        // NewInstance writes the handle only on success, so the null stored above stands after a
        // failure.
        const OSStatus status = OvComponentStatusLadder([&] { return c->NewInstance(outInstance); });
        if (status == 0)
            OV_LOG(kLogLevelMinutiae, kScope, "AudioComponentInstanceNew (AC): %p - %p", static_cast<void*>(component),
                   static_cast<void*>(*outInstance));
        return status;
    }
    case HandleKind::Legacy: {
        void* instance = nullptr;
        const OSStatus status = LegacyOpenComponent(component, &instance);
        *outInstance = static_cast<AudioComponentInstance>(instance);
        if (status == 0 && instance != nullptr)
            OV_LOG(kLogLevelMinutiae, kScope, "AudioComponentInstanceNew (TX): %p - %p", static_cast<void*>(component),
                   instance);
        return status;
    }
    default:
        return kTvxParamErr;
    }
}

// A successful call ends the life of a registry handle: the instance deletes itself, and a second
// call finds the handle Stale and returns the parameter error.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance)
{
    APComponentOrInstance* object = nullptr;
    switch (Classify(instance, object)) {
    case HandleKind::Registry: {
        APComponentInstance* i = object->GetInstance();
        // Registry handles name components as well as instances, and only an instance can be
        // disposed.
        if (i == nullptr)
            return kTvxParamErr;
        OV_LOG(kLogLevelMinutiae, kScope, "AudioComponentInstanceDispose (AC): %p", static_cast<void*>(instance));
        return OvComponentStatusLadder([&] { return i->Dispose(); });
    }
    case HandleKind::Legacy:
        OV_LOG(kLogLevelMinutiae, kScope, "AudioComponentInstanceDispose (TX): %p", static_cast<void*>(instance));
        return LegacyCloseComponent(instance);
    default:
        return kTvxParamErr;
    }
}

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance)
{
    APComponentOrInstance* object = nullptr;
    switch (Classify(instance, object)) {
    case HandleKind::Registry: {
        APComponentInstance* i = object->GetInstance();
        return i != nullptr ? static_cast<AudioComponent>(i->GetComponent()->Handle()) : nullptr;
    }
    case HandleKind::Legacy: {
        // The legacy services name an instance's component by the instance
        // itself; their information calls accept either.
        return reinterpret_cast<AudioComponent>(instance);
    }
    default:
        return nullptr;
    }
}

// Asks the plug-in's own Lookup instead of the component's method table, so the answer is not
// limited to the selectors listed for that table.
Boolean AudioComponentInstanceCanDo(AudioComponentInstance instance, SInt16 selector)
{
    APComponentOrInstance* object = nullptr;
    switch (Classify(instance, object)) {
    case HandleKind::Registry: {
        APComponentInstance* i = object->GetInstance();
        if (i == nullptr || i->mRecord == nullptr || i->mRecord->mInterface.Lookup == nullptr)
            return false;
        // Lookup is plug-in code; if it throws, the selector counts as unsupported.
        return Guarded([&]() -> Boolean { return i->mRecord->mInterface.Lookup(selector) != nullptr; },
                       static_cast<Boolean>(false));
    }
    case HandleKind::Legacy:
        return LegacyComponentCanDo(instance, selector);
    default:
        return false;
    }
}
