/*
 * Takes a plug-in object from the record a factory makes to its destruction. One zeroed block
 * holds the record and the object's storage; the open constructs the object inside it, and the
 * close destroys the object and frees the block. The open-mode flag is shared state that
 * constructors copy, and the copy later decides whether an object reads its description from the
 * registry or the legacy services.
 */
#include "OvServices/AudioComponents/ComponentBase.h"

#include "Utility/OvException.h"
#include "Utility/OvMutex.h"

#include <cstdlib>
#include <cstring>

UInt32 sOpenedThroughRegistry = 0;

// The static is built on the first call, so the guard is usable even from another source file's
// static initialisers.
OvGuard& ComponentOpenGuard()
{
    static OvGuard sComponentOpenGuard("sComponentOpenGuard");
    return sComponentOpenGuard;
}

PlugInInterfaceRecord* NewPlugInInterfaceRecord(size_t objectSize, AudioComponentLookupProc lookup,
                                                PlugInConstructProc construct, PlugInDestructProc destruct)
{
    // Zeroing matters: mObject must be null until the open sets it, because the failure path and
    // the close test it.
    void* block = std::calloc(1, sizeof(PlugInInterfaceRecord) + objectSize);
    if (block == nullptr)
        return nullptr;
    auto* record = static_cast<PlugInInterfaceRecord*>(block);
    record->mInterface.Open = PlugInInstanceOpen;
    record->mInterface.Close = PlugInInstanceClose;
    record->mInterface.Lookup = lookup;
    record->mConstruct = construct;
    record->mDestruct = destruct;
    return record;
}

OSStatus PlugInInstanceOpen(void* self, AudioComponentInstance instance)
{
    auto* record = static_cast<PlugInInterfaceRecord*>(self);
    if (record == nullptr)
        return kTvxParamErr;
    const OSStatus status = OvComponentStatusLadder([&]() -> OSStatus {
        // Held across both the flag write and the constructor that copies it, so no other holder
        // of the guard can change the flag in between.
        OvMutexLocker lock(ComponentOpenGuard());
        sOpenedThroughRegistry = 1;
        if (record->mConstruct == nullptr)
            return kTvxGenericErr;
        // mObject is assigned only after the constructor returns, so one that throws leaves it
        // null and no destructor runs on a half-built object.
        record->mObject = record->mConstruct(record->Storage(), instance);
        record->mObject->PostConstructor();
        return 0;
    });
    if (status != 0) {
        // An object that was made and then failed in PostConstructor is
        // destroyed before its storage goes.
        if (record->mObject != nullptr && record->mDestruct != nullptr) {
            ComponentBase* object = record->mObject;
            record->mObject = nullptr;
            OvComponentStatusLadder([&]() -> OSStatus {
                (void)object;
                record->mDestruct(record->Storage());
                return 0;
            });
        }
        // A failed open consumes the record; the caller must not close or free it afterwards.
        std::free(record);
    }
    return status;
}

OSStatus PlugInInstanceClose(void* self)
{
    auto* record = static_cast<PlugInInterfaceRecord*>(self);
    if (record == nullptr)
        return kTvxParamErr;
    // This runs before destruction starts, while virtual calls still reach the derived class.
    OSStatus status = OvComponentStatusLadder([&]() -> OSStatus {
        if (record->mObject != nullptr)
            record->mObject->PreDestructor();
        return 0;
    });
    if (status != 0)
        return status;
    status = OvComponentStatusLadder([&]() -> OSStatus {
        if (record->mObject != nullptr && record->mDestruct != nullptr)
            record->mDestruct(record->Storage());
        record->mObject = nullptr;
        return 0;
    });
    if (status != 0)
        return status;
    std::free(record);
    return 0;
}

ComponentBase::ComponentBase(AudioComponentInstance instance)
    : mComponentInstance(instance), mOpenMode(sOpenedThroughRegistry)
{
}

ComponentBase::~ComponentBase() = default;

AudioComponentDescription ComponentBase::GetComponentDescription() const
{
    AudioComponentDescription desc{};
    OSStatus status;
    if (mOpenMode == 1) {
        AudioComponent component = AudioComponentInstanceGetComponent(mComponentInstance);
        status = component != nullptr ? AudioComponentGetDescription(component, &desc) : kTvxParamErr;
    } else {
        status = LegacyComponentInfo(mComponentInstance, &desc, nullptr);
    }
    if (status != 0)
        std::memset(&desc, 0, sizeof(desc));
    return desc;
}

OSStatus ComponentBase::ComponentEntryDispatch(const LegacyParamBlock* block, ComponentBase* object)
{
    if (object == nullptr || block == nullptr)
        return kTvxParamErr;
    switch (block->mWhat) {
    case kLegacyVersionSelect:
        return object->Version();
    case kLegacyCloseSelect:
        object->PreDestructor();
        // Objects closed here must come from plain new, unlike those living inside a record.
        delete object;
        return 0;
    case kLegacyCanDoSelect: {
        // The selector is compared as a signed value: 0xFFFF becomes -1.
        const SInt16 asked = static_cast<SInt16>(CanDoSelector(block));
        return (asked >= kLegacyVersionSelect && asked <= kLegacyOpenSelect) ? 1 : 0;
    }
    default:
        return static_cast<OSStatus>(0x80008002u);
    }
}

UInt16 ComponentBase::CanDoSelector(const LegacyParamBlock* block)
{
    if (block == nullptr || block->mWhat != kLegacyCanDoSelect)
        return 0;
    return static_cast<UInt16>(block->mParams[0] & 0xFFFF);
}
