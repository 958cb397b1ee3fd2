// The exported AudioUnit, AudioOutputUnit and AudioCodec calls: a registry
// instance's method comes from its component's method table; any other
// handle goes to the legacy component services as a parameter block.
#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioUnit.h>

#include "OvServices/AudioComponents/AudioComponentPlugin.h"
#include "Utility/LegacyComponentBridge.h"

#include <cstring>
#include <type_traits>

namespace {

// Entries of the codec and unit tables.
enum CodecEntry {
    // Entry n holds selector n + 1, since kCodecSelectors lists 1 to 10 in order. These numbers
    // index the table filled by CreateDispatchTable, so the enum and that list must change
    // together.
    kCodecGetPropertyInfo = 0,
    kCodecGetProperty = 1,
    kCodecSetProperty = 2,
    kCodecInitialize = 3,
    kCodecUninitialize = 4,
    kCodecAppendInputData = 5,
    kCodecProduceOutputPackets = 6,
    kCodecReset = 7,
    kCodecAppendInputBufferList = 8,
    kCodecProduceOutputBufferList = 9
};

// Positions in the table built from kUnitSelectors, not selectors: entry 5 holds selector 10,
// entry 8 selector 15 and entry 13 selector 9. If the list shifted without this enum, a method
// would be called through the wrong function type. Entries 15 and 17, which hold selectors 19 and
// 21, have no name here, hence the gaps.
enum UnitEntry {
    kUnitInitialize = 0,
    kUnitUninitialize = 1,
    kUnitGetPropertyInfo = 2,
    kUnitGetProperty = 3,
    kUnitSetProperty = 4,
    kUnitAddPropertyListener = 5,
    kUnitRemovePropertyListener = 6,
    kUnitRemovePropertyListenerWithUserData = 7,
    kUnitAddRenderNotify = 8,
    kUnitRemoveRenderNotify = 9,
    kUnitGetParameter = 10,
    kUnitSetParameter = 11,
    kUnitScheduleParameters = 12,
    kUnitReset = 13,
    kUnitRender = 14,
    kUnitSelector20 = 16,
    // Entries 18 and 19 hold selectors 513 and 514. The table has six more entries after them that
    // no call here uses.
    kOutputUnitStart = 18,
    kOutputUnitStop = 19
};

// Chosen by each exported call to tell Dispatch which component type and table kind to insist on.
enum class Family { Codec, Unit };

// Turns one call argument into a pointer-sized integer for the legacy parameter block. The branch
// is picked at compile time, so each argument type compiles only the conversion that is valid for
// it.
template <typename T>
uintptr_t Slot(T value)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        // A float travels as its bit pattern, because a numeric cast would drop the fraction: 0.5
        // goes out as 0x3F000000, not as 0. A wider floating type is narrowed to Float32 first, so
        // the pattern always fits in 32 bits.
        UInt32 bits = 0;
        const Float32 f = static_cast<Float32>(value);
        std::memcpy(&bits, &f, sizeof(bits));
        return bits;
    } else {
        return static_cast<uintptr_t>(value);
    }
}

// Packs the arguments in call order behind the selector and hands the block to the bridge. The
// instance goes separately and takes no slot.
template <typename... Args>
OSStatus SendLegacy(void* instance, SInt16 selector, Args... args)
{
    LegacyParamBlock block;
    block.mWhat = selector;
    // Counts four bytes per argument whatever the width of a slot, so five arguments give 20 and a
    // call with none gives 0. The UInt8 holds this for up to 63 arguments (252).
    block.mParamSize = static_cast<UInt8>(4 * sizeof...(Args));
    // The comma fold below runs from left to right, so the first argument lands in mParams[0].
    // With no arguments it expands to nothing, and the cast to void keeps i from being reported as
    // unused.
    size_t i = 0;
    ((block.mParams[i++] = Slot(args)), ...);
    (void)i;
    return CallLegacyComponent(instance, &block);
}

// The entry skeleton: -50 for a null handle; a registry instance's method
// from its table (-3000 for a unit call on a component that is not an
// audio unit, -4 for a missing method or a table of the other family); a
// registry handle that does not resolve gives -50; other handles go to the
// legacy services.
template <typename Proc, typename... Args>
OSStatus Dispatch(Family family, AudioComponentInstance handle, size_t entry, SInt16 selector, Args... args)
{
    if (handle == nullptr)
        return kTvxParamErr;
    // Decided before any lookup, because Resolve returns null both for a legacy handle and for a
    // stale registry one, and the two need different answers.
    if (!IsRegistryHandle(handle))
        return SendLegacy(handle, selector, args...);
    // Resolved anew on each call, so a handle whose instance has been disposed is refused here
    // instead of being followed.
    APComponentOrInstance* object = APComponentOrInstance::Resolve(handle);
    APComponentInstance* instance = object != nullptr ? object->GetInstance() : nullptr;
    if (instance == nullptr)
        return kTvxParamErr;
    APComponent* component = instance->GetComponent();
    if (family == Family::Unit) {
        // The upper half of the four-character type must be 'au': 'aufx' is 0x61756678, and
        // shifted right by 16 it gives 0x6175. A filter of type 'afil' gives 0x6166 and is refused
        // with -3000, while a codec call on it fails the kind test below with -4.
        if ((component->mDescription.componentType >> 16) != ('au' & 0xFFFF))
            return kTvxNotAudioUnitErr;
        if (component->TableKind() != MethodTableKind::AudioUnit)
            return kTvxMethodNotFoundErr;
    } else if (component->TableKind() != MethodTableKind::Codec) {
        return kTvxMethodNotFoundErr;
    }
    // The kind has to be settled before indexing, as the same number means different methods in
    // different tables: entry 5 is selector 6 for a codec but selector 10 for a unit.
    AudioComponentMethod method = component->Method(entry);
    if (method == nullptr)
        return kTvxMethodNotFoundErr;
    // The table holds each method under the generic method type; it is called
    // with the type of its call.
    return reinterpret_cast<Proc>(method)(instance->mRecord, args...);
}

} // namespace

// Codec calls.

OSStatus AudioCodecGetPropertyInfo(AudioCodec codec, AudioCodecPropertyID id, UInt32* outSize, Boolean* outWritable)
{
    // Each wrapper names its method three times, by function type, table entry and legacy
    // selector. Dispatch casts the method to the given type, so the compiler cannot notice if the
    // three disagree.
    return Dispatch<AudioCodecGetPropertyInfoProc>(Family::Codec, codec, kCodecGetPropertyInfo,
                                                   kAudioCodecGetPropertyInfoSelect, id, outSize, outWritable);
}

// The size pointer comes before the data here, while AudioUnitGetProperty has the data first. Both
// orders are passed on as they stand.
OSStatus AudioCodecGetProperty(AudioCodec codec, AudioCodecPropertyID id, UInt32* ioSize, void* outData)
{
    return Dispatch<AudioCodecGetPropertyProc>(Family::Codec, codec, kCodecGetProperty, kAudioCodecGetPropertySelect,
                                               id, ioSize, outData);
}

// The size goes by value, unlike in AudioCodecGetProperty, so nothing is reported back through it.
OSStatus AudioCodecSetProperty(AudioCodec codec, AudioCodecPropertyID id, UInt32 size, const void* data)
{
    return Dispatch<AudioCodecSetPropertyProc>(Family::Codec, codec, kCodecSetProperty, kAudioCodecSetPropertySelect,
                                               id, size, data);
}

// The formats and the cookie are forwarded without being looked at, null pointers included;
// judging them is left to the codec. On the legacy path the four arguments make a 16-byte block.
OSStatus AudioCodecInitialize(AudioCodec codec, const AudioStreamBasicDescription* inputFormat,
                              const AudioStreamBasicDescription* outputFormat, const void* magicCookie,
                              UInt32 magicCookieSize)
{
    return Dispatch<AudioCodecInitializeProc>(Family::Codec, codec, kCodecInitialize, kAudioCodecInitializeSelect,
                                              inputFormat, outputFormat, magicCookie, magicCookieSize);
}

// The method receives only the component's record, and on the legacy path the block has a
// parameter size of 0.
OSStatus AudioCodecUninitialize(AudioCodec codec)
{
    return Dispatch<AudioCodecUninitializeProc>(Family::Codec, codec, kCodecUninitialize,
                                                kAudioCodecUninitializeSelect);
}

// Both counts are pointers handed straight through, so what they hold afterwards is the codec's
// doing alone.
OSStatus AudioCodecAppendInputData(AudioCodec codec, const void* data, UInt32* ioByteSize, UInt32* ioPacketCount,
                                   const AudioStreamPacketDescription* packetDescriptions)
{
    return Dispatch<AudioCodecAppendInputDataProc>(Family::Codec, codec, kCodecAppendInputData,
                                                   kAudioCodecAppendInputDataSelect, data, ioByteSize, ioPacketCount,
                                                   packetDescriptions);
}

// The legacy selector speaks of output data where the entry speaks of packets; both stand for this
// one call. Its five arguments give the largest block size used here, 20 bytes.
OSStatus AudioCodecProduceOutputPackets(AudioCodec codec, void* outData, UInt32* ioByteSize, UInt32* ioPacketCount,
                                        AudioStreamPacketDescription* packetDescriptions, UInt32* outStatus)
{
    return Dispatch<AudioCodecProduceOutputPacketsProc>(Family::Codec, codec, kCodecProduceOutputPackets,
                                                        kAudioCodecProduceOutputDataSelect, outData, ioByteSize,
                                                        ioPacketCount, packetDescriptions, outStatus);
}

OSStatus AudioCodecReset(AudioCodec codec)
{
    return Dispatch<AudioCodecResetProc>(Family::Codec, codec, kCodecReset, kAudioCodecResetSelect);
}

// Sizes are not updated in place as in AudioCodecAppendInputData; the byte count has a pointer of
// its own, which goes last.
OSStatus AudioCodecAppendInputBufferList(AudioCodec codec, const AudioBufferList* bufferList, UInt32* ioPacketCount,
                                         const AudioStreamPacketDescription* packetDescriptions,
                                         UInt32* outBytesConsumed)
{
    return Dispatch<AudioCodecAppendInputBufferListProc>(Family::Codec, codec, kCodecAppendInputBufferList,
                                                         kAudioCodecAppendInputBufferListSelect, bufferList,
                                                         ioPacketCount, packetDescriptions, outBytesConsumed);
}

// Takes one argument fewer than AudioCodecProduceOutputPackets, as there is no separate byte size
// beside the buffer list.
OSStatus AudioCodecProduceOutputBufferList(AudioCodec codec, AudioBufferList* bufferList, UInt32* ioPacketCount,
                                           AudioStreamPacketDescription* packetDescriptions, UInt32* outStatus)
{
    return Dispatch<AudioCodecProduceOutputBufferListProc>(Family::Codec, codec, kCodecProduceOutputBufferList,
                                                           kAudioCodecProduceOutputBufferListSelect, bufferList,
                                                           ioPacketCount, packetDescriptions, outStatus);
}

// Unit calls.

OSStatus AudioUnitInitialize(AudioUnit unit)
{
    // An audio unit that supplies no such method gives -4 here, not success, and the same holds
    // for the other unit calls.
    return Dispatch<AudioUnitInitializeProc>(Family::Unit, unit, kUnitInitialize, kAudioUnitInitializeSelect);
}

OSStatus AudioUnitUninitialize(AudioUnit unit)
{
    return Dispatch<AudioUnitUninitializeProc>(Family::Unit, unit, kUnitUninitialize, kAudioUnitUninitializeSelect);
}

// The property calls share the leading order id, scope, element; only what follows differs between
// them.
OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable)
{
    return Dispatch<AudioUnitGetPropertyInfoProc>(Family::Unit, unit, kUnitGetPropertyInfo,
                                                  kAudioUnitGetPropertyInfoSelect, id, scope, element, outDataSize,
                                                  outWritable);
}

// The data pointer precedes the size pointer, the reverse of the codec call.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, UInt32* ioDataSize)
{
    return Dispatch<AudioUnitGetPropertyProc>(Family::Unit, unit, kUnitGetProperty, kAudioUnitGetPropertySelect, id,
                                              scope, element, outData, ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* inData, UInt32 inDataSize)
{
    return Dispatch<AudioUnitSetPropertyProc>(Family::Unit, unit, kUnitSetProperty, kAudioUnitSetPropertySelect, id,
                                              scope, element, inData, inDataSize);
}

// The callback and its user data are passed through untouched, and no record of them is kept here,
// so matching a later removal is up to the unit.
OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                      void* userData)
{
    return Dispatch<AudioUnitAddPropertyListenerProc>(Family::Unit, unit, kUnitAddPropertyListener,
                                                      kAudioUnitAddPropertyListenerSelect, id, proc, userData);
}

// Names the listener by property and callback alone. To tell apart registrations that differ only
// in user data, use AudioUnitRemovePropertyListenerWithUserData, a separate method in entry 7.
OSStatus AudioUnitRemovePropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc)
{
    return Dispatch<AudioUnitRemovePropertyListenerProc>(Family::Unit, unit, kUnitRemovePropertyListener,
                                                         kAudioUnitRemovePropertyListenerSelect, id, proc);
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc, void* userData)
{
    return Dispatch<AudioUnitRemovePropertyListenerWithUserDataProc>(
        Family::Unit, unit, kUnitRemovePropertyListenerWithUserData,
        kAudioUnitRemovePropertyListenerWithUserDataSelect, id, proc, userData);
}

// Adding and removing share one function type, so only the entry and the selector tell them apart;
// a mix-up would still compile.
OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* userData)
{
    return Dispatch<AudioUnitRenderNotifyProc>(Family::Unit, unit, kUnitAddRenderNotify,
                                               kAudioUnitAddRenderNotifySelect, proc, userData);
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc, void* userData)
{
    return Dispatch<AudioUnitRenderNotifyProc>(Family::Unit, unit, kUnitRemoveRenderNotify,
                                               kAudioUnitRemoveRenderNotifySelect, proc, userData);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue)
{
    return Dispatch<AudioUnitGetParameterProc>(Family::Unit, unit, kUnitGetParameter, kAudioUnitGetParameterSelect,
                                               id, scope, element, outValue);
}

// A registry unit gets the value as a real floating-point argument through its function type. A
// legacy one gets its bits from Slot, so 1.0 becomes 0x3F800000.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffsetInFrames)
{
    return Dispatch<AudioUnitSetParameterProc>(Family::Unit, unit, kUnitSetParameter, kAudioUnitSetParameterSelect,
                                               id, scope, element, value, bufferOffsetInFrames);
}

// The event count is not checked against the pointer, and a count of zero is still sent to the
// unit.
OSStatus AudioUnitScheduleParameters(AudioUnit unit, const AudioUnitParameterEvent* events, UInt32 numEvents)
{
    return Dispatch<AudioUnitScheduleParametersProc>(Family::Unit, unit, kUnitScheduleParameters,
                                                     kAudioUnitScheduleParametersSelect, events, numEvents);
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element)
{
    return Dispatch<AudioUnitResetProc>(Family::Unit, unit, kUnitReset, kAudioUnitResetSelect, scope, element);
}

// Takes the full path through Dispatch on every call; neither the handle nor the method is cached
// between renders.
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData)
{
    return Dispatch<AudioUnitRenderProc>(Family::Unit, unit, kUnitRender, kAudioUnitRenderSelect, ioActionFlags,
                                         inTimeStamp, inOutputBusNumber, inNumberFrames, ioData);
}

// Starting and stopping go through the general unit table, so any 'au' component passes the type
// check, and one without the method answers -4.
OSStatus AudioOutputUnitStart(AudioUnit unit)
{
    return Dispatch<AudioOutputUnitStartProc>(Family::Unit, unit, kOutputUnitStart, kAudioOutputUnitStartSelect);
}

OSStatus AudioOutputUnitStop(AudioUnit unit)
{
    return Dispatch<AudioOutputUnitStopProc>(Family::Unit, unit, kOutputUnitStop, kAudioOutputUnitStopSelect);
}

// The first parameter receives the component's record, which Dispatch puts in front of the
// arguments. The others must stay in the order used by AudioUnitCallSelector20, since the cast
// hides a mismatch.
typedef OSStatus (*Selector20Proc)(void* self, UInt32* ioActionFlags, const AudioTimeStamp* timeStamp,
                                   UInt32 frames, AudioBufferList* data);

OSStatus AudioUnitCallSelector20(AudioComponentInstance instance, UInt32* ioActionFlags,
                                 const AudioTimeStamp* timeStamp, UInt32 frames, AudioBufferList* data)
{
    if (instance == nullptr)
        return kTvxParamErr;
    // A legacy handle gets status 0 without any call being made, in contrast to the other unit
    // calls, which would forward it.
    if (!IsRegistryHandle(instance))
        return 0;
    APComponentOrInstance* object = APComponentOrInstance::Resolve(instance);
    APComponentInstance* i = object != nullptr ? object->GetInstance() : nullptr;
    if (i == nullptr)
        return kTvxParamErr;
    // The 20 fills the legacy selector parameter and plays no part here, since only registry
    // handles get this far; the entry picks the method.
    return Dispatch<Selector20Proc>(Family::Unit, instance, kUnitSelector20, 20, ioActionFlags, timeStamp, frames,
                                    data);
}
