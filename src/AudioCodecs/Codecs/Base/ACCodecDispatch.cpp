#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"

#include "Utility/OvException.h"
#include "Utility/OvMutex.h"

#include <memory>
#include <type_traits>

namespace {

ACCodec* RecordCodec(void* self)
{
    return self != nullptr ? static_cast<ACCodec*>(PlugInObject(self)) : nullptr;
}

// Runs fn on the codec of a plug-in record under the status ladder.
template <typename Fn>
OSStatus OnCodec(void* self, Fn&& fn)
{
    ACCodec* codec = RecordCodec(self);
    if (codec == nullptr)
        return kTvxParamErr;
    return OvComponentStatusLadder([&]() -> OSStatus { return fn(*codec); });
}

OSStatus CallGetPropertyInfo(ACCodec& codec, AudioCodecPropertyID id, UInt32* outSize, Boolean* outWritable)
{
    UInt32 size = 0;
    bool writable = false;
    codec.GetPropertyInfo(id, size, writable);
    if (outSize != nullptr)
        *outSize = size;
    if (outWritable != nullptr)
        *outWritable = writable ? 1 : 0;
    return 0;
}

OSStatus CallAppendInputData(ACCodec& codec, const void* data, UInt32* ioByteSize, UInt32* ioPackets,
                             const AudioStreamPacketDescription* descriptions)
{
    UInt32 packets = ioPackets != nullptr ? *ioPackets : 0;
    codec.AppendInputData(data, *ioByteSize, packets, descriptions);
    if (ioPackets != nullptr)
        *ioPackets = packets;
    return 0;
}

OSStatus CallProduceOutputPackets(ACCodec& codec, void* data, UInt32* ioByteSize, UInt32* ioPackets,
                                  AudioStreamPacketDescription* descriptions, UInt32* outStatus)
{
    const UInt32 status = codec.ProduceOutputPackets(data, *ioByteSize, *ioPackets, descriptions);
    *outStatus = status;
    return status == kAudioCodecProduceOutputPacketFailure ? kTvxParamErr : 0;
}

// The per-selector functions of the plug-in record.

OSStatus RecordGetPropertyInfo(void* self, AudioCodecPropertyID id, UInt32* outSize, Boolean* outWritable)
{
    return OnCodec(self, [&](ACCodec& c) { return CallGetPropertyInfo(c, id, outSize, outWritable); });
}

OSStatus RecordGetProperty(void* self, AudioCodecPropertyID id, UInt32* ioSize, void* outData)
{
    if (ioSize == nullptr || outData == nullptr)
        return kTvxParamErr;
    return OnCodec(self, [&](ACCodec& c) {
        c.GetProperty(id, *ioSize, outData);
        return OSStatus(0);
    });
}

OSStatus RecordSetProperty(void* self, AudioCodecPropertyID id, UInt32 size, const void* data)
{
    if (data == nullptr)
        return kTvxParamErr;
    return OnCodec(self, [&](ACCodec& c) {
        c.SetProperty(id, size, data);
        return OSStatus(0);
    });
}

OSStatus RecordInitialize(void* self, const AudioStreamBasicDescription* inputFormat,
                          const AudioStreamBasicDescription* outputFormat, const void* cookie, UInt32 cookieSize)
{
    return OnCodec(self, [&](ACCodec& c) {
        c.Initialize(inputFormat, outputFormat, cookie, cookieSize);
        return OSStatus(0);
    });
}

OSStatus RecordUninitialize(void* self)
{
    return OnCodec(self, [&](ACCodec& c) {
        c.Uninitialize();
        return OSStatus(0);
    });
}

OSStatus RecordAppendInputData(void* self, const void* data, UInt32* ioByteSize, UInt32* ioPackets,
                               const AudioStreamPacketDescription* descriptions)
{
    if (data == nullptr || ioByteSize == nullptr)
        return kTvxParamErr;
    return OnCodec(self, [&](ACCodec& c) { return CallAppendInputData(c, data, ioByteSize, ioPackets, descriptions); });
}

OSStatus RecordProduceOutputPackets(void* self, void* data, UInt32* ioByteSize, UInt32* ioPackets,
                                    AudioStreamPacketDescription* descriptions, UInt32* outStatus)
{
    if (data == nullptr || ioByteSize == nullptr || ioPackets == nullptr || outStatus == nullptr)
        return kTvxParamErr;
    return OnCodec(self, [&](ACCodec& c) {
        return CallProduceOutputPackets(c, data, ioByteSize, ioPackets, descriptions, outStatus);
    });
}

OSStatus RecordReset(void* self)
{
    return OnCodec(self, [&](ACCodec& c) {
        c.Reset();
        return OSStatus(0);
    });
}

// Methods are stored under the generic method type and called with their own.
template <typename T>
AudioComponentMethod AsMethod(T function)
{
    return reinterpret_cast<AudioComponentMethod>(function);
}

// Parameter slots of a block.
template <typename T>
T Param(const LegacyParamBlock* block, int index)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(block->mParams[index]);
    else
        return static_cast<T>(block->mParams[index]);
}

} // namespace

AudioComponentMethod LookupCodecSelector(SInt16 selector)
{
    switch (selector) {
    case kAudioCodecGetPropertyInfoSelect:
        return AsMethod(&RecordGetPropertyInfo);
    case kAudioCodecGetPropertySelect:
        return AsMethod(&RecordGetProperty);
    case kAudioCodecSetPropertySelect:
        return AsMethod(&RecordSetProperty);
    case kAudioCodecInitializeSelect:
        return AsMethod(&RecordInitialize);
    case kAudioCodecUninitializeSelect:
        return AsMethod(&RecordUninitialize);
    case kAudioCodecAppendInputDataSelect:
        return AsMethod(&RecordAppendInputData);
    case kAudioCodecProduceOutputDataSelect:
        return AsMethod(&RecordProduceOutputPackets);
    case kAudioCodecResetSelect:
        return AsMethod(&RecordReset);
    default:
        return nullptr;
    }
}

OSStatus DispatchCodecSelector(const LegacyParamBlock* block, ACCodec* codec)
{
    if (block == nullptr)
        return kTvxParamErr;
    const SInt16 selector = block->mWhat;
    if (selector == kLegacyCanDoSelect) {
        const SInt16 asked = static_cast<SInt16>(ComponentBase::CanDoSelector(block));
        const bool codecCall = asked >= kAudioCodecGetPropertyInfoSelect && asked <= kAudioCodecResetSelect;
        const bool componentCall = asked >= kLegacyVersionSelect && asked <= kLegacyOpenSelect;
        return codecCall || componentCall ? 1 : 0;
    }
    if (selector == kLegacyCloseSelect || selector == kLegacyOpenSelect)
        return ComponentBase::ComponentEntryDispatch(block, codec);
    if (codec == nullptr)
        return kTvxParamErr;

    switch (selector) {
    case kAudioCodecGetPropertyInfoSelect:
        return CallGetPropertyInfo(*codec, Param<AudioCodecPropertyID>(block, 0), Param<UInt32*>(block, 1),
                                   Param<Boolean*>(block, 2));
    case kAudioCodecGetPropertySelect: {
        auto* ioSize = Param<UInt32*>(block, 1);
        void* data = Param<void*>(block, 2);
        if (ioSize == nullptr || data == nullptr)
            return kTvxParamErr;
        codec->GetProperty(Param<AudioCodecPropertyID>(block, 0), *ioSize, data);
        return 0;
    }
    case kAudioCodecSetPropertySelect: {
        const void* data = Param<const void*>(block, 2);
        if (data == nullptr)
            return kTvxParamErr;
        codec->SetProperty(Param<AudioCodecPropertyID>(block, 0), Param<UInt32>(block, 1), data);
        return 0;
    }
    case kAudioCodecInitializeSelect:
        codec->Initialize(Param<const AudioStreamBasicDescription*>(block, 0),
                          Param<const AudioStreamBasicDescription*>(block, 1), Param<const void*>(block, 2),
                          Param<UInt32>(block, 3));
        return 0;
    case kAudioCodecUninitializeSelect:
        codec->Uninitialize();
        return 0;
    case kAudioCodecAppendInputDataSelect: {
        const void* data = Param<const void*>(block, 0);
        auto* ioSize = Param<UInt32*>(block, 1);
        if (data == nullptr || ioSize == nullptr)
            return kTvxParamErr;
        return CallAppendInputData(*codec, data, ioSize, Param<UInt32*>(block, 2),
                                   Param<const AudioStreamPacketDescription*>(block, 3));
    }
    case kAudioCodecProduceOutputDataSelect: {
        void* data = Param<void*>(block, 0);
        auto* ioSize = Param<UInt32*>(block, 1);
        auto* ioPackets = Param<UInt32*>(block, 2);
        auto* outStatus = Param<UInt32*>(block, 4);
        if (data == nullptr || ioSize == nullptr || ioPackets == nullptr || outStatus == nullptr)
            return kTvxParamErr;
        return CallProduceOutputPackets(*codec, data, ioSize, ioPackets,
                                        Param<AudioStreamPacketDescription*>(block, 3), outStatus);
    }
    case kAudioCodecResetSelect:
        codec->Reset();
        return 0;
    case kLegacyVersionSelect:
        return codec->Version();
    default:
        return kACUnknownSelectorStatus;
    }
}

OSStatus ACCodecComponentEntry(void* params, void* storage, ACCodecMaker make)
{
    auto* block = static_cast<LegacyParamBlock*>(params);
    if (block == nullptr)
        return kTvxParamErr;
    if (block->mWhat != kLegacyOpenSelect) {
        auto* codec = static_cast<ACCodec*>(static_cast<ComponentBase*>(storage));
        return OvComponentStatusLadder([&]() -> OSStatus { return DispatchCodecSelector(block, codec); });
    }
    return OvComponentStatusLadder([&]() -> OSStatus {
        OvMutexLocker lock(ComponentOpenGuard());
        sOpenedThroughRegistry = 0;
        // The legacy services' instances are pointers on a 64-bit target, so
        // the instance travels whole in the first pointer-wide slot rather
        // than as a 32-bit value right after the header.
        auto instance = reinterpret_cast<AudioComponentInstance>(block->mParams[0]);
        std::unique_ptr<ACCodec> codec(make(instance));
        codec->PostConstructor();
        ComponentBase* object = codec.release();
        LegacySetComponentInstanceStorage(instance, object);
        return 0;
    });
}

// There is no AMR encoder: its entry refuses every selector and touches
// nothing.
OSStatus ACAMREncoderEntry(void*, void*)
{
    return kAudioCodecUnimplementedError;
}
