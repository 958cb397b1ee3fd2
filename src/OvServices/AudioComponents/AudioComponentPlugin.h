// The component registry: registered components, their open instances and
// the process-wide plug-in manager that keeps them in a sorted list.
#pragma once

#include <Tonivex/AudioComponent.h>

#include "OvServices/AudioComponents/ComponentBase.h"
#include "Utility/OpaqueObject.h"
#include "Utility/OvMutex.h"

#include <atomic>
#include <cstdio>

class APComponent;
class APComponentInstance;

constexpr UInt32 kRegistryHandleBit = 0x80000000u;

// Registry handles are the opaque ID with bit 31 set. They are 32-bit values,
// so a pointer-sized handle with any of its upper bits set is a legacy one
// (a legacy handle is an address, which may have bit 31 set as well).
inline bool IsRegistryHandle(const void* handle)
{
    const auto value = static_cast<UInt64>(reinterpret_cast<uintptr_t>(handle));
    return (value >> 32) == 0 && static_cast<SInt32>(static_cast<UInt32>(value)) < 0;
}

// The base of components and instances; its class tag is accepted by both.
class APComponentOrInstance : public OpaqueObject {
public:
    static const char sClassTag;
    bool IsKindOf(const void* tag) const override;
    virtual APComponent* GetComponent() = 0;
    virtual APComponentInstance* GetInstance() = 0;

    void* Handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(GetOpaqueID() | kRegistryHandleBit)); }

    // The component or instance of a registry handle, or null.
    static APComponentOrInstance* Resolve(const void* handle);
};

// Which method table a component's type gets.
enum class MethodTableKind { None, Codec, AudioUnit, Filter };

class APComponent : public APComponentOrInstance {
public:
    APComponent(const AudioComponentDescription& desc, PlStringRef name, UInt32 version,
                AudioComponentFactoryFunction factory);
    ~APComponent() override;

    void Print(FILE* stream) const override;
    bool IsKindOf(const void* tag) const override;
    APComponent* GetComponent() override { return this; }
    APComponentInstance* GetInstance() override { return nullptr; }
    virtual void* Reserved6() { return nullptr; }
    // The status given when a component has no factory.
    virtual OSStatus NoFactoryStatus() { return kTvxMethodNotFoundErr; }

    OSStatus NewInstance(AudioComponentInstance* outInstance);

    // Builds the method table from the record's lookup on the first
    // instantiation (under the manager's mutex); -4 for a type that fits no
    // table.
    OSStatus CreateDispatchTable(PlugInInterfaceRecord* record);

    // The method at an entry of the table, or null.
    AudioComponentMethod Method(size_t entry) const
    {
        return entry < mMethodCount ? mMethods[entry] : nullptr;
    }
    MethodTableKind TableKind() const { return mTableKind; }

    APComponent* mNext = nullptr;
    AudioComponentDescription mDescription;
    PlStringRef mName;
    UInt32 mVersion;
    bool mRegistered = false;
    std::atomic<bool> mZombie{false};
    std::atomic<SInt32> mInstanceCount{0};
    AudioComponentFactoryFunction mFactory;

private:
    AudioComponentMethod* mMethods = nullptr;
    size_t mMethodCount = 0;
    MethodTableKind mTableKind = MethodTableKind::None;
};

class APComponentInstance : public APComponentOrInstance {
public:
    APComponentInstance(APComponent* component, PlugInInterfaceRecord* record)
        : mComponent(component), mRecord(record)
    {
    }

    void Print(FILE* stream) const override;
    bool IsKindOf(const void* tag) const override;
    APComponent* GetComponent() override { return mComponent; }
    APComponentInstance* GetInstance() override { return this; }

    // Closes the record, counts the instance off its component and destroys
    // this object.
    OSStatus Dispose();

    APComponent* mComponent;
    PlugInInterfaceRecord* mRecord;
};

class AudioComponentPluginMgr {
public:
    AudioComponentPluginMgr();
    virtual ~AudioComponentPluginMgr();
    virtual bool ManufacturerOrder(OSType, OSType) { return false; }
    virtual bool Admits(const AudioComponentDescription&) { return true; }
    virtual void RegisterBuiltInAudioUnits() {}
    virtual void RegisterBuiltInCodecs() {}

    // Registers the built-in units or codecs on the first call for their
    // types; call with the mutex held.
    void CheckRegistration(OSType type);
    AudioComponent FindNext(AudioComponent after, const AudioComponentDescription& desc);
    UInt32 Count(const AudioComponentDescription& desc);
    // Inserts in list order; null (and the component destroyed) when one
    // with the same type, subtype, manufacturer and version exists.
    AudioComponent AddComponent(APComponent* component);
    OSStatus RemoveComponent(APComponent* component, bool allowZombie);
    // Whether some registered component has exactly this type, subtype and
    // manufacturer.
    bool HasComponentWithDescription(const AudioComponentDescription& desc);

    OvMutex& Mutex() { return mMutex; }
    bool NoPlugIns() const { return mNoPlugIns; }

private:
    bool Skips(const APComponent& c, const AudioComponentDescription& desc);

    APComponent* mFirst = nullptr;
    OvMutex mMutex;
    bool mNoPlugIns = false;
    bool mUnitsRegistered = false;
    bool mCodecsRegistered = false;
};

// The manager the library makes: it registers the library's own units and
// codecs.
class ACPMgrWin : public AudioComponentPluginMgr {
public:
    void RegisterBuiltInAudioUnits() override;
    void RegisterBuiltInCodecs() override;
};

AudioComponentPluginMgr& GetAudioComponentPluginMgr();

// Registration points of the built-in components. The unit and codec
// libraries install their registration function here; each runs once, on
// the first search or registration that concerns its types.
typedef void (*BuiltInRegistrar)();
void SetBuiltInAudioUnitRegistrar(BuiltInRegistrar registrar);
void SetBuiltInCodecRegistrar(BuiltInRegistrar registrar);
void RegisterBuiltInAudioUnits();
void RegisterBuiltInCodecs();

// Internal call of entry 16 of a registry audio unit; 0 for other handles.
OSStatus AudioUnitCallSelector20(AudioComponentInstance instance, UInt32* ioActionFlags,
                                 const AudioTimeStamp* timeStamp, UInt32 frames, AudioBufferList* data);
