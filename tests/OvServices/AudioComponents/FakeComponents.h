// Fake audio units and codecs for the registry tests: every method records
// its selector, its object and its first arguments and answers 100 plus its
// selector, so a test can see which method a call reached.
#pragma once

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioUnit.h>

#include "OvServices/AudioComponents/ComponentBase.h"
#include "Utility/OvException.h"

#include <Pellan/Pellan.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace fake {

struct Record {
    int selector = 0;
    AudioComponentInstance instance = nullptr;
    uintptr_t args[6] = {};
};
inline thread_local Record gLast;

inline OSStatus Note(void* self, int selector, std::initializer_list<uintptr_t> args)
{
    gLast = Record{};
    gLast.selector = selector;
    gLast.instance = PlugInObject(self)->GetComponentInstance();
    int i = 0;
    for (uintptr_t a : args)
        gLast.args[i++] = a;
    return 100 + selector;
}

template <typename T>
uintptr_t U(T v)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(v);
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<uintptr_t>(v * 1000);
    else
        return static_cast<uintptr_t>(v);
}

// What a component's constructor throws (0: nothing).
enum class Throw { Nothing, OvX, Memory, Int32, Int16, Unknown, InPostConstructor };
inline std::atomic<Throw> gThrowOnConstruct{Throw::Nothing};
inline std::atomic<int> gLiveObjects{0};

class Object : public ComponentBase {
public:
    explicit Object(AudioComponentInstance instance) : ComponentBase(instance)
    {
        switch (gThrowOnConstruct.load()) {
        case Throw::Nothing: break;
        case Throw::OvX: throw OvXException("construct", 'fail');
        case Throw::Memory: throw std::bad_alloc();
        case Throw::Int32: throw int32_t(-10875);
        case Throw::Int16: throw int16_t(-50);
        case Throw::Unknown: throw 3.5;
        case Throw::InPostConstructor: break;
        }
        ++gLiveObjects;
    }
    void PostConstructor() override
    {
        if (gThrowOnConstruct == Throw::InPostConstructor)
            throw OvXException("post", -10868);
    }
    ~Object() override { --gLiveObjects; }
};


// Codec methods.
inline OSStatus CodecGetPropertyInfo(void* s, AudioCodecPropertyID id, UInt32* size, Boolean* w) { return Note(s, 1, {U(id), U(size), U(w)}); }
inline OSStatus CodecGetProperty(void* s, AudioCodecPropertyID id, UInt32* size, void* d) { return Note(s, 2, {U(id), U(size), U(d)}); }
inline OSStatus CodecSetProperty(void* s, AudioCodecPropertyID id, UInt32 size, const void* d) { return Note(s, 3, {U(id), U(size), U(d)}); }
inline OSStatus CodecInitialize(void* s, const AudioStreamBasicDescription* i, const AudioStreamBasicDescription* o, const void* c, UInt32 n) { return Note(s, 4, {U(i), U(o), U(c), U(n)}); }
inline OSStatus CodecUninitialize(void* s) { return Note(s, 5, {}); }
inline OSStatus CodecAppendInputData(void* s, const void* d, UInt32* b, UInt32* p, const AudioStreamPacketDescription* pd) { return Note(s, 6, {U(d), U(b), U(p), U(pd)}); }
inline OSStatus CodecProduceOutputPackets(void* s, void* d, UInt32* b, UInt32* p, AudioStreamPacketDescription* pd, UInt32* st) { return Note(s, 7, {U(d), U(b), U(p), U(pd), U(st)}); }
inline OSStatus CodecReset(void* s) { return Note(s, 8, {}); }
inline OSStatus CodecAppendInputBufferList(void* s, const AudioBufferList* l, UInt32* p, const AudioStreamPacketDescription* pd, UInt32* c) { return Note(s, 9, {U(l), U(p), U(pd), U(c)}); }
inline OSStatus CodecProduceOutputBufferList(void* s, AudioBufferList* l, UInt32* p, AudioStreamPacketDescription* pd, UInt32* st) { return Note(s, 10, {U(l), U(p), U(pd), U(st)}); }

template <typename F>
AudioComponentMethod M(F f)
{
    return reinterpret_cast<AudioComponentMethod>(reinterpret_cast<void (*)(void)>(f));
}

inline AudioComponentMethod CodecLookup(SInt16 selector)
{
    switch (selector) {
    case 1: return M(CodecGetPropertyInfo);
    case 2: return M(CodecGetProperty);
    case 3: return M(CodecSetProperty);
    case 4: return M(CodecInitialize);
    case 5: return M(CodecUninitialize);
    case 6: return M(CodecAppendInputData);
    case 7: return M(CodecProduceOutputPackets);
    case 8: return M(CodecReset);
    case 9: return M(CodecAppendInputBufferList);
    case 10: return M(CodecProduceOutputBufferList);
    default: return nullptr;
    }
}

// A codec that has only GetProperty.
inline AudioComponentMethod SparseCodecLookup(SInt16 selector)
{
    return selector == 2 ? M(CodecGetProperty) : nullptr;
}

// Unit state the unit methods answer from.
struct UnitState {
    std::vector<SInt16> channelPairs; // property 13; empty: no such property
    bool elementCountWritable = false;
    std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>> propertiesSet;
    UInt32 maxFrames = 1156;
    AURenderCallbackStruct inputCallback{};
    bool offerDirectGetParameter = false;
    bool setupSucceeds = false; // Initialize and SetProperty answer 0
};
inline UnitState gUnit;

inline OSStatus DirectGetParameter(void* s, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue* v)
{
    *v = 0.25f;
    return Note(s, 1006, {U(id)});
}

inline OSStatus UnitInitialize(void* s)
{
    const OSStatus status = Note(s, 1, {});
    return gUnit.setupSucceeds ? 0 : status;
}
inline OSStatus UnitUninitialize(void* s) { return Note(s, 2, {}); }
inline OSStatus UnitGetPropertyInfo(void* s, AudioUnitPropertyID id, AudioUnitScope sc, AudioUnitElement e, UInt32* size, Boolean* w)
{
    Note(s, 3, {U(id), U(sc), U(e), U(size), U(w)});
    if (id == 13) {
        if (gUnit.channelPairs.empty())
            return kAudioUnitErr_InvalidProperty;
        *size = static_cast<UInt32>(gUnit.channelPairs.size() * sizeof(SInt16));
        *w = 0;
        return 0;
    }
    if (id == 11) {
        *size = 4;
        *w = gUnit.elementCountWritable;
        return 0;
    }
    return 103;
}
inline OSStatus UnitGetProperty(void* s, AudioUnitPropertyID id, AudioUnitScope sc, AudioUnitElement e, void* d, UInt32* size)
{
    Note(s, 4, {U(id), U(sc), U(e), U(d), U(size)});
    if (id == 13 && !gUnit.channelPairs.empty()) {
        const UInt32 bytes = static_cast<UInt32>(gUnit.channelPairs.size() * sizeof(SInt16));
        std::memcpy(d, gUnit.channelPairs.data(), bytes < *size ? bytes : *size);
        return 0;
    }
    if (id == 14 && *size == 4) {
        std::memcpy(d, &gUnit.maxFrames, 4);
        return 0;
    }
    if (id == 5 && e == 6 && gUnit.offerDirectGetParameter) {
        void* method = reinterpret_cast<void*>(DirectGetParameter);
        std::memcpy(d, &method, sizeof(method));
        *size = sizeof(method);
        return 0;
    }
    return 104;
}
inline OSStatus UnitSetProperty(void* s, AudioUnitPropertyID id, AudioUnitScope sc, AudioUnitElement e, const void* d, UInt32 size)
{
    gUnit.propertiesSet.emplace_back(id, sc);
    if (id == 14 && size == 4)
        std::memcpy(&gUnit.maxFrames, d, 4);
    if (id == 23 && size == sizeof(AURenderCallbackStruct))
        std::memcpy(&gUnit.inputCallback, d, size);
    const OSStatus status = Note(s, 5, {U(id), U(sc), U(e), U(d), U(size)});
    return gUnit.setupSucceeds ? 0 : status;
}
inline OSStatus UnitAddPropertyListener(void* s, AudioUnitPropertyID id, AudioUnitPropertyListenerProc p, void* u) { return Note(s, 10, {U(id), U(p), U(u)}); }
inline OSStatus UnitRemovePropertyListener(void* s, AudioUnitPropertyID id, AudioUnitPropertyListenerProc p) { return Note(s, 11, {U(id), U(p)}); }
inline OSStatus UnitRemovePropertyListenerWithUserData(void* s, AudioUnitPropertyID id, AudioUnitPropertyListenerProc p, void* u) { return Note(s, 18, {U(id), U(p), U(u)}); }
inline OSStatus UnitAddRenderNotify(void* s, AURenderCallback p, void* u) { return Note(s, 15, {U(p), U(u)}); }
inline OSStatus UnitRemoveRenderNotify(void* s, AURenderCallback p, void* u) { return Note(s, 16, {U(p), U(u)}); }
inline OSStatus UnitGetParameter(void* s, AudioUnitParameterID id, AudioUnitScope sc, AudioUnitElement e, AudioUnitParameterValue* v) { *v = 0.5f; return Note(s, 6, {U(id), U(sc), U(e), U(v)}); }
inline OSStatus UnitSetParameter(void* s, AudioUnitParameterID id, AudioUnitScope sc, AudioUnitElement e, AudioUnitParameterValue v, UInt32 o) { return Note(s, 7, {U(id), U(sc), U(e), U(v), U(o)}); }
inline OSStatus UnitScheduleParameters(void* s, const AudioUnitParameterEvent* ev, UInt32 n) { return Note(s, 17, {U(ev), U(n)}); }
inline OSStatus UnitReset(void* s, AudioUnitScope sc, AudioUnitElement e) { return Note(s, 9, {U(sc), U(e)}); }
inline OSStatus UnitRender(void* s, AudioUnitRenderActionFlags* f, const AudioTimeStamp* t, UInt32 b, UInt32 n, AudioBufferList* l) { return Note(s, 14, {U(f), U(t), U(b), U(n), U(l)}); }
inline OSStatus UnitSelector20(void* s, UInt32* f, const AudioTimeStamp* t, UInt32 n, AudioBufferList* l) { return Note(s, 20, {U(f), U(t), U(n), U(l)}); }
inline OSStatus OutputUnitStart(void* s) { return Note(s, 513, {}); }
inline OSStatus OutputUnitStop(void* s) { return Note(s, 514, {}); }

inline AudioComponentMethod UnitLookup(SInt16 selector)
{
    switch (selector) {
    case 1: return M(UnitInitialize);
    case 2: return M(UnitUninitialize);
    case 3: return M(UnitGetPropertyInfo);
    case 4: return M(UnitGetProperty);
    case 5: return M(UnitSetProperty);
    case 6: return M(UnitGetParameter);
    case 7: return M(UnitSetParameter);
    case 9: return M(UnitReset);
    case 10: return M(UnitAddPropertyListener);
    case 11: return M(UnitRemovePropertyListener);
    case 14: return M(UnitRender);
    case 15: return M(UnitAddRenderNotify);
    case 16: return M(UnitRemoveRenderNotify);
    case 17: return M(UnitScheduleParameters);
    case 18: return M(UnitRemovePropertyListenerWithUserData);
    case 20: return M(UnitSelector20);
    case 513: return M(OutputUnitStart);
    case 514: return M(OutputUnitStop);
    default: return nullptr;
    }
}

// A unit without Render or the output-unit methods.
inline AudioComponentMethod SparseUnitLookup(SInt16 selector)
{
    return (selector == 14 || selector == 513 || selector == 514) ? nullptr : UnitLookup(selector);
}

// A codec without any method.
inline AudioComponentMethod EmptyLookup(SInt16)
{
    return nullptr;
}

inline AudioComponentPlugInInterface* EmptyCodecFactory(const AudioComponentDescription*)
{
    return &MakePlugInInterfaceRecord<Object>(EmptyLookup)->mInterface;
}

inline AudioComponentPlugInInterface* CodecFactory(const AudioComponentDescription*)
{
    return &MakePlugInInterfaceRecord<Object>(CodecLookup)->mInterface;
}
inline AudioComponentPlugInInterface* SparseCodecFactory(const AudioComponentDescription*)
{
    return &MakePlugInInterfaceRecord<Object>(SparseCodecLookup)->mInterface;
}
inline AudioComponentPlugInInterface* UnitFactory(const AudioComponentDescription*)
{
    return &MakePlugInInterfaceRecord<Object>(UnitLookup)->mInterface;
}
inline AudioComponentPlugInInterface* SparseUnitFactory(const AudioComponentDescription*)
{
    return &MakePlugInInterfaceRecord<Object>(SparseUnitLookup)->mInterface;
}
inline AudioComponentPlugInInterface* NullFactory(const AudioComponentDescription*)
{
    return nullptr;
}

inline PlStringRef Name(const char* text)
{
    return PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8);
}

// Registers a component and answers its handle.
inline AudioComponent Register(OSType type, OSType subtype, OSType manufacturer, UInt32 version,
                               AudioComponentFactoryFunction factory, UInt32 flags = 0, const char* name = "Fake")
{
    const AudioComponentDescription desc{type, subtype, manufacturer, flags, 0};
    PlStringRef n = Name(name);
    AudioComponent c = AudioComponentRegister(&desc, n, version, factory);
    PlRelease(n);
    return c;
}

inline AudioComponentInstance Open(AudioComponent component)
{
    AudioComponentInstance instance = nullptr;
    return AudioComponentInstanceNew(component, &instance) == 0 ? instance : nullptr;
}

} // namespace fake
