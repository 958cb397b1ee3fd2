// The base of every codec and audio-unit object, the plug-in interface
// record that component factories hand out, and the open and close
// functions that every such record uses.
#pragma once

#include <Tonivex/AudioComponent.h>

#include "Utility/LegacyComponentBridge.h"

#include <cstddef>
#include <new>

class OvGuard;
class ComponentBase;

typedef ComponentBase* (*PlugInConstructProc)(void* storage, AudioComponentInstance instance);
typedef void (*PlugInDestructProc)(void* storage);

// What a factory returns: the public interface, the construct and destroy
// functions of the component object, then room for that object.
struct PlugInInterfaceRecord {
    AudioComponentPlugInInterface mInterface;
    PlugInConstructProc mConstruct;
    PlugInDestructProc mDestruct;
    ComponentBase* mObject; // set by the open
    void* mReserved;

    void* Storage() { return reinterpret_cast<unsigned char*>(this) + sizeof(PlugInInterfaceRecord); }
};
static_assert(sizeof(PlugInInterfaceRecord) % alignof(std::max_align_t) == 0,
              "the object storage after the record must be aligned");

// The guard that serialises component construction, and the open-mode flag
// that a component constructor copies (1 through the registry, 0 through
// the legacy services).
OvGuard& ComponentOpenGuard();
extern UInt32 sOpenedThroughRegistry;

OSStatus PlugInInstanceOpen(void* record, AudioComponentInstance instance);
OSStatus PlugInInstanceClose(void* record);

// Allocates a record with storage for objectSize bytes (freed by the close,
// or by a failed open). Returns null when memory is short.
PlugInInterfaceRecord* NewPlugInInterfaceRecord(size_t objectSize, AudioComponentLookupProc lookup,
                                                PlugInConstructProc construct, PlugInDestructProc destruct);

// The object of a record that a method receives as its first argument.
inline ComponentBase* PlugInObject(void* self)
{
    return static_cast<PlugInInterfaceRecord*>(self)->mObject;
}

class ComponentBase {
public:
    explicit ComponentBase(AudioComponentInstance instance);
    virtual ~ComponentBase();
    virtual void PostConstructor() {}
    virtual void PreDestructor() {}
    virtual OSStatus Version() { return 1; }

    AudioComponentInstance GetComponentInstance() const { return mComponentInstance; }
    UInt32 OpenMode() const { return mOpenMode; }

    // The instance's description; all zero when it cannot be read.
    AudioComponentDescription GetComponentDescription() const;

    // The common answer of the legacy entries for close, can-do and version.
    static OSStatus ComponentEntryDispatch(const LegacyParamBlock* block, ComponentBase* object);
    // The selector asked about by a can-do block, else 0.
    static UInt16 CanDoSelector(const LegacyParamBlock* block);

private:
    AudioComponentInstance mComponentInstance;
    UInt32 mOpenMode;
};

// A factory for component class T (constructed from the instance handle):
// the record with T's construct and destroy functions and the given lookup.
template <typename T>
PlugInInterfaceRecord* MakePlugInInterfaceRecord(AudioComponentLookupProc lookup)
{
    return NewPlugInInterfaceRecord(
        sizeof(T), lookup,
        [](void* storage, AudioComponentInstance instance) -> ComponentBase* { return new (storage) T(instance); },
        [](void* storage) { static_cast<T*>(storage)->~T(); });
}
