/*
 * Keeps the process-wide registry of audio components and creates and disposes their instances.
 * The manager holds the components in one sorted linked list under its mutex and runs the built-in
 * registrars on the first lookup that needs them. Creating an instance calls the component's
 * factory, builds the component's method table from the first record if there is none yet, and
 * then opens the record. A component removed while instances are alive stays listed as a zombie,
 * hidden from lookups, until the last instance is disposed.
 */
#include "OvServices/AudioComponents/AudioComponentPlugin.h"

#include "Utility/OvDebugOutput.h"
#include "Utility/OvException.h"
#include "Utility/OvLogging.h"

#include <Pellan/Pellan.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr UInt32 kScope = 'acmp';

std::string DescText(const AudioComponentDescription& d)
{
    return ComponentDescriptionText(d.componentType, d.componentSubType, d.componentManufacturer);
}

// Lists the types whose lookup triggers registration of the built-in units. It is narrower than
// the 'au' prefix test used for method tables.
bool IsUnitType(OSType type)
{
    switch (type) {
    case 'auou': case 'aumu': case 'aumf': case 'aufc': case 'aufx':
    case 'aumx': case 'aupn': case 'auol': case 'augn': case 'auax':
        return true;
    default:
        return false;
    }
}

bool IsCodecType(OSType type)
{
    return type == 'adec' || type == 'aenc' || type == 'acdc';
}

// Method table selectors, in table order.
const SInt16 kCodecSelectors[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// The position in each list is the entry number used by the exported calls, so these are not in
// numeric order and must not be sorted: entry 10 is selector 6.
const SInt16 kUnitSelectors[] = {1, 2, 3, 4, 5, 10, 11, 18, 15, 16, 6, 7, 17,
                                 9, 14, 19, 20, 21, 513, 514, 257, 258, 261, 262, 259, 260};
const SInt16 kFilterSelectors[] = {25, 26, 4, 5, 6, 7, 8, 9, 10, 28, 11, 12,
                                   13, 14, 20, 21, 22, 23, 24, 15, 27, 18, 19};

// Sorting order of the list: type, subtype, manufacturer ascending, then
// version descending.
int CompareComponents(const APComponent& a, const APComponent& b)
{
    const AudioComponentDescription& x = a.mDescription;
    const AudioComponentDescription& y = b.mDescription;
    if (x.componentType != y.componentType)
        return x.componentType < y.componentType ? -1 : 1;
    if (x.componentSubType != y.componentSubType)
        return x.componentSubType < y.componentSubType ? -1 : 1;
    if (x.componentManufacturer != y.componentManufacturer)
        return x.componentManufacturer < y.componentManufacturer ? -1 : 1;
    // The newer version sorts first, so a lookup that leaves the version open meets version 2
    // before version 1.
    if (a.mVersion != b.mVersion)
        return a.mVersion > b.mVersion ? -1 : 1;
    return 0;
}

BuiltInRegistrar sUnitRegistrar = nullptr;
BuiltInRegistrar sCodecRegistrar = nullptr;

std::atomic_flag sMgrSpin = ATOMIC_FLAG_INIT;
std::atomic<AudioComponentPluginMgr*> sMgr{nullptr};

} // namespace

// Only the address matters: it identifies the class in IsKindOf and Resolve, and the value is
// never read.
const char APComponentOrInstance::sClassTag = 0;

bool APComponentOrInstance::IsKindOf(const void* tag) const
{
    return tag == &sClassTag || OpaqueObject::IsKindOf(tag);
}

APComponentOrInstance* APComponentOrInstance::Resolve(const void* handle)
{
    if (!IsRegistryHandle(handle))
        return nullptr;
    // Handles are the opaque id with the marker bit set. Clearing the bit gives back the id, and
    // the tag makes the lookup accept only objects of this class, which the downcast relies on.
    const UInt32 id = static_cast<UInt32>(reinterpret_cast<uintptr_t>(handle)) & ~kRegistryHandleBit;
    return static_cast<APComponentOrInstance*>(OpaqueObject::ResolveOpaqueRef(&sClassTag, id));
}

// Takes its own reference to the name, which the destructor releases, so the caller may let go of
// its own.
APComponent::APComponent(const AudioComponentDescription& desc, PlStringRef name, UInt32 version,
                         AudioComponentFactoryFunction factory)
    : mDescription(desc), mName(static_cast<PlStringRef>(PlRetain(name))), mVersion(version), mFactory(factory)
{
}

APComponent::~APComponent()
{
    if (mName != nullptr)
        PlRelease(mName);
    delete[] mMethods;
}

void APComponent::Print(FILE* stream) const
{
    std::fprintf(stream, "APComponent: %s\n", DescText(mDescription).c_str());
}

bool APComponent::IsKindOf(const void* tag) const
{
    return APComponentOrInstance::IsKindOf(tag);
}

// Fills the method table once per component, from whichever record comes first; later instances
// share it. The methods must therefore not depend on that record, and callers pass each instance's
// own record to them. A type that is neither codec, 'au' nor 'afil' gets no table and so cannot be
// instantiated.
OSStatus APComponent::CreateDispatchTable(PlugInInterfaceRecord* record)
{
    OvMutexLocker lock(GetAudioComponentPluginMgr().Mutex());
    if (mMethods != nullptr)
        return 0;
    const SInt16* selectors = nullptr;
    size_t count = 0;
    MethodTableKind kind = MethodTableKind::None;
    const OSType type = mDescription.componentType;
    if (IsCodecType(type)) {
        selectors = kCodecSelectors;
        count = sizeof(kCodecSelectors) / sizeof(kCodecSelectors[0]);
        kind = MethodTableKind::Codec;
    } else if ((type >> 16) == ('au' & 0xFFFF)) {
        selectors = kUnitSelectors;
        count = sizeof(kUnitSelectors) / sizeof(kUnitSelectors[0]);
        kind = MethodTableKind::AudioUnit;
    } else if (type == 'afil') {
        selectors = kFilterSelectors;
        count = sizeof(kFilterSelectors) / sizeof(kFilterSelectors[0]);
        kind = MethodTableKind::Filter;
    } else {
        return kTvxMethodNotFoundErr;
    }
    auto* methods = new AudioComponentMethod[count];
    // A selector the plug-in does not know leaves a null entry, which Dispatch reports as a
    // missing method.
    for (size_t i = 0; i < count; ++i)
        methods[i] = record->mInterface.Lookup != nullptr ? record->mInterface.Lookup(selectors[i]) : nullptr;
    // Set only after the array is full, since a non-null mMethods is what marks the table as
    // built.
    mMethods = methods;
    mMethodCount = count;
    mTableKind = kind;
    return 0;
}

// The order matters: the table exists before Open runs, so a plug-in that uses its handle during
// Open already finds its methods.
OSStatus APComponent::NewInstance(AudioComponentInstance* outInstance)
{
    if (mZombie) {
        OV_LOG(kLogLevelError, kScope, "component is a zombie and cannot be instantiated");
        return kTvxGenericErr;
    }
    if (mFactory == nullptr)
        return NoFactoryStatus();
    auto* record = reinterpret_cast<PlugInInterfaceRecord*>(mFactory(&mDescription));
    if (record == nullptr) {
        OV_LOG(kLogLevelError, kScope, "null from factory proc");
        return kTvxGenericErr;
    }
    OSStatus status = OvComponentStatusLadder([&] { return CreateDispatchTable(record); });
    if (status != 0) {
        OV_LOG(kLogLevelError, kScope, "error %d returned from CreateDispatchTable", static_cast<int>(status));
        // The record never opened; its own close hands it back.
        if (record->mInterface.Close != nullptr)
            record->mInterface.Close(record);
        return status;
    }
    auto* instance = new APComponentInstance(this, record);
    auto handle = static_cast<AudioComponentInstance>(instance->Handle());
    status = record->mInterface.Open != nullptr ? record->mInterface.Open(record, handle) : kTvxGenericErr;
    if (status != 0) {
        // The instance count has not been raised yet, so the object is deleted directly; Dispose
        // would lower the count.
        delete instance;
        OV_LOG(kLogLevelError, kScope, "error %d returned from Open", static_cast<int>(status));
        return status;
    }
    mInstanceCount.fetch_add(1);
    *outInstance = handle;
    OV_LOG(kLogLevelMinutiae, kScope, "AudioComponentInstanceNew: component %p %s: %p (%d)", Handle(),
           DescText(mDescription).c_str(), static_cast<void*>(handle), static_cast<int>(mInstanceCount.load()));
    return 0;
}

void APComponentInstance::Print(FILE* stream) const
{
    std::fprintf(stream, "APComponentInstance 0x%x of component %s\n", GetOpaqueID() | kRegistryHandleBit,
                 DescText(mComponent->mDescription).c_str());
}

bool APComponentInstance::IsKindOf(const void* tag) const
{
    return APComponentOrInstance::IsKindOf(tag);
}

OSStatus APComponentInstance::Dispose()
{
    // Kept in a local because the instance is gone after delete this, while the component is still
    // needed.
    APComponent* component = mComponent;
    if (mRecord != nullptr && mRecord->mInterface.Close != nullptr)
        mRecord->mInterface.Close(mRecord);
    mRecord = nullptr;
    const SInt32 left = component->mInstanceCount.fetch_sub(1) - 1;
    delete this;
    // The last instance of a zombie finishes the delayed removal. With two instances alive, the
    // first Dispose leaves 1 and does nothing here; the second leaves 0 and the component is
    // unlinked and deleted.
    if (component->mZombie && left <= 0)
        GetAudioComponentPluginMgr().RemoveComponent(component, true);
    return 0;
}

AudioComponentPluginMgr::AudioComponentPluginMgr() : mMutex("AudioComponentPluginMgr")
{
    RegisterLibraryLogScope(kScope);
    // The variable only has to exist, and it is read once, so setting it later has no effect on
    // this manager.
    mNoPlugIns = std::getenv("OvNoAudioComponentPlugIns") != nullptr;
}

AudioComponentPluginMgr::~AudioComponentPluginMgr() = default;

// Called with the mutex held. Type 0 is a wildcard and brings in both groups, while 'aufx' brings
// in only the units.
void AudioComponentPluginMgr::CheckRegistration(OSType type)
{
    if (mNoPlugIns)
        return;
    bool registered = false;
    if (!mUnitsRegistered && (type == 0 || IsUnitType(type))) {
        // Set before the registrar runs, so a lookup made from inside it does not start it again.
        // It is set even when no registrar is installed, so one installed later is not run.
        mUnitsRegistered = true;
        RegisterBuiltInAudioUnits();
        registered = true;
    }
    if (!mCodecsRegistered && (type == 0 || IsCodecType(type))) {
        mCodecsRegistered = true;
        RegisterBuiltInCodecs();
        registered = true;
    }
    if (registered && LogLevelEnabled(kLogLevelDetails, kScope)) {
        static PlStringRef sLine = PLSTR("  %p: %-20.20s f%08x v%08x %@");
        LogFormatted(kLogLevelDetails, kScope, 0, __FILE__, __LINE__, __func__, "AudioComponents registered:");
        for (APComponent* c = mFirst; c != nullptr; c = c->mNext)
            LogToCategory(kLogLevelDetails, kScope, 0, __FILE__, __LINE__, __func__, sLine, c->Handle(),
                          DescText(c->mDescription).c_str(), c->mDescription.componentFlags, c->mVersion, c->mName);
    }
}

bool AudioComponentPluginMgr::Skips(const APComponent& c, const AudioComponentDescription& desc)
{
    const AudioComponentDescription& d = c.mDescription;
    // Such a component is found only by a caller who names type, subtype and manufacturer; a zero
    // in any of them hides it.
    if ((d.componentFlags & kAudioComponentFlag_FullDescriptionOnly) &&
        (desc.componentType == 0 || desc.componentSubType == 0 || desc.componentManufacturer == 0))
        return true;
    if (desc.componentType != 0 && desc.componentType != d.componentType)
        return true;
    if (desc.componentSubType != 0 && desc.componentSubType != d.componentSubType)
        return true;
    if (desc.componentManufacturer != 0 && desc.componentManufacturer != d.componentManufacturer)
        return true;
    if (!Admits(d))
        return true;
    return c.mZombie;
}

AudioComponent AudioComponentPluginMgr::FindNext(AudioComponent after, const AudioComponentDescription& desc)
{
    // A given handle that does not resolve to a component ends the search and does not restart it
    // from the head.
    APComponent* start = nullptr;
    if (after != nullptr) {
        APComponentOrInstance* object = APComponentOrInstance::Resolve(after);
        start = object != nullptr ? object->GetComponent() : nullptr;
        if (start == nullptr)
            return nullptr;
    }
    OvMutexLocker lock(mMutex);
    CheckRegistration(desc.componentType);
    for (APComponent* c = start != nullptr ? start->mNext : mFirst; c != nullptr; c = c->mNext)
        if (!Skips(*c, desc))
            return static_cast<AudioComponent>(c->Handle());
    return nullptr;
}

UInt32 AudioComponentPluginMgr::Count(const AudioComponentDescription& desc)
{
    OvMutexLocker lock(mMutex);
    CheckRegistration(desc.componentType);
    UInt32 count = 0;
    for (APComponent* c = mFirst; c != nullptr; c = c->mNext) {
        const AudioComponentDescription& d = c->mDescription;
        if ((desc.componentType == 0 || desc.componentType == d.componentType) &&
            (desc.componentSubType == 0 || desc.componentSubType == d.componentSubType) &&
            (desc.componentManufacturer == 0 || desc.componentManufacturer == d.componentManufacturer) &&
            Admits(d) && !c->mZombie)
            ++count;
    }
    return count;
}

bool AudioComponentPluginMgr::HasComponentWithDescription(const AudioComponentDescription& desc)
{
    // Does not trigger registration, so it sees only what has been registered so far. Zero fields
    // are compared literally here, not as wildcards.
    OvMutexLocker lock(mMutex);
    for (APComponent* c = mFirst; c != nullptr; c = c->mNext) {
        const AudioComponentDescription& d = c->mDescription;
        if (d.componentType == desc.componentType && d.componentSubType == desc.componentSubType &&
            d.componentManufacturer == desc.componentManufacturer && !c->mZombie)
            return true;
    }
    return false;
}

AudioComponent AudioComponentPluginMgr::AddComponent(APComponent* component)
{
    OvMutexLocker lock(mMutex);
    // Walks the links themselves, not the nodes, so inserting at the head needs no special case.
    APComponent** link = &mFirst;
    while (*link != nullptr) {
        const int order = CompareComponents(*component, **link);
        // Type, subtype, manufacturer and version are all equal. The newcomer is deleted here, so
        // the caller must not use it after a null result; a different version is kept as a
        // separate entry.
        if (order == 0) {
            delete component;
            return nullptr;
        }
        if (order < 0)
            break;
        link = &(*link)->mNext;
    }
    component->mNext = *link;
    *link = component;
    return static_cast<AudioComponent>(component->Handle());
}

// With live instances the component either stays untouched and gives -3001, or becomes a zombie
// with status 0. It is deleted only when the count is zero.
OSStatus AudioComponentPluginMgr::RemoveComponent(APComponent* component, bool allowZombie)
{
    OvMutexLocker lock(mMutex);
    if (!component->mRegistered)
        return kTvxGenericErr;
    if (component->mInstanceCount.load() > 0) {
        if (!allowZombie)
            return -3001;
        component->mZombie = true;
        return 0;
    }
    for (APComponent** link = &mFirst; *link != nullptr; link = &(*link)->mNext) {
        if (*link == component) {
            *link = component->mNext;
            break;
        }
    }
    delete component;
    return 0;
}

// The leading :: is needed because the member hides the free function of the same name; without it
// the method would call itself.
void ACPMgrWin::RegisterBuiltInAudioUnits()
{
    ::RegisterBuiltInAudioUnits();
}

void ACPMgrWin::RegisterBuiltInCodecs()
{
    ::RegisterBuiltInCodecs();
}

// Creates the manager on first use with double-checked locking: the acquire load serves later
// calls, and the spin flag lets one thread construct. The manager's constructor must not call back
// here, as it would wait on the flag forever.
AudioComponentPluginMgr& GetAudioComponentPluginMgr()
{
    AudioComponentPluginMgr* mgr = sMgr.load(std::memory_order_acquire);
    if (mgr != nullptr)
        return *mgr;
    while (sMgrSpin.test_and_set(std::memory_order_acquire))
        Sleep(1);
    // Another thread may have built the manager during the wait. A relaxed load is enough, since
    // taking the flag already synchronised with the thread that released it.
    mgr = sMgr.load(std::memory_order_relaxed);
    if (mgr == nullptr) {
        try {
            mgr = new ACPMgrWin();
        } catch (...) {
            // Without this, a failed construction would leave the flag set and block every later
            // caller; now the next call tries again.
            sMgrSpin.clear(std::memory_order_release);
            throw;
        }
        sMgr.store(mgr, std::memory_order_release);
    }
    sMgrSpin.clear(std::memory_order_release);
    return *mgr;
}

// Must be installed before the first lookup that covers units, because the manager tries each
// registrar only once.
void SetBuiltInAudioUnitRegistrar(BuiltInRegistrar registrar)
{
    sUnitRegistrar = registrar;
}

void SetBuiltInCodecRegistrar(BuiltInRegistrar registrar)
{
    sCodecRegistrar = registrar;
}

void RegisterBuiltInAudioUnits()
{
    if (sUnitRegistrar != nullptr)
        sUnitRegistrar();
}

void RegisterBuiltInCodecs()
{
    if (sCodecRegistrar != nullptr)
        sCodecRegistrar();
}
