#include "AudioUnits/Output/AUWASAPI.h"

#include <Pellan/PlString.h>
#include <Tonivex/AudioFormat.h>
#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUOutputVolume.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr OSStatus kFailedInitialization = -10875;

template <typename... Args>
OSStatus AnswerUnavailable(void*, Args...)
{
    return kFailedInitialization;
}

template <typename F>
AudioComponentMethod Method(F f)
{
    return reinterpret_cast<AudioComponentMethod>(f);
}

// The selectors a unit without its engine refuses, also where the base
// would answer by itself (stream formats, callbacks, parameter lists).
bool RefusedWithoutEngine(SInt32 selector)
{
    switch (selector) {
    case kAudioUnitInitializeSelect:
    case kAudioUnitGetPropertyInfoSelect:
    case kAudioUnitGetPropertySelect:
    case kAudioUnitSetPropertySelect:
    case kAudioUnitGetParameterSelect:
    case kAudioUnitSetParameterSelect:
    case kAudioUnitResetSelect:
    case kAudioOutputUnitStartSelect:
    case kAudioOutputUnitStopSelect:
        return true;
    default:
        return false;
    }
}

AudioComponentMethod AUWASAPIMethodLookup(SInt16 selector)
{
    if (AUWASAPIEngineAvailable() || !RefusedWithoutEngine(selector))
        return AUOutputMethodLookup(selector);
    switch (selector) {
    case kAudioUnitGetPropertyInfoSelect:
        return Method(&AnswerUnavailable<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32*, Boolean*>);
    case kAudioUnitGetPropertySelect:
        return Method(&AnswerUnavailable<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*, UInt32*>);
    case kAudioUnitSetPropertySelect:
        return Method(&AnswerUnavailable<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*, UInt32>);
    case kAudioUnitGetParameterSelect:
        return Method(&AnswerUnavailable<AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                         AudioUnitParameterValue*>);
    case kAudioUnitSetParameterSelect:
        return Method(&AnswerUnavailable<AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                         AudioUnitParameterValue, UInt32>);
    case kAudioUnitResetSelect:
        return Method(&AnswerUnavailable<AudioUnitScope, AudioUnitElement>);
    default:
        return Method(&AnswerUnavailable<>);
    }
}

} // namespace

bool AUWASAPIEngineAvailable()
{
    static const bool available = [] {
        OSVERSIONINFOEXA info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)))
            return false;
        return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
    }();
    return available;
}

AUWASAPI::AUWASAPI(AudioComponentInstance instance)
    : AUDeviceOutput<OvWASAPIEngine>(instance), mEngineAvailable(AUWASAPIEngineAvailable())
{
    if (mEngineAvailable)
        AttachEngine("OvWASAPIEngine::Initialize", "AUWASAPI", [&] { mEngine.Initialize(this, nullptr, false); });
}

AUWASAPI::~AUWASAPI()
{
    if (mEngineAvailable)
        DetachEngine();
}

OSStatus AUWASAPI::Initialize()
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    return AUConverterBase::Initialize();
}

void AUWASAPI::Cleanup()
{
    if (!mEngineAvailable)
        return;
    AUGenericOutput::Cleanup();
}

OSStatus AUWASAPI::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    return AUConverterBase::Reset(scope, element);
}

OSStatus AUWASAPI::RemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    const OSStatus status = AUConverterBase::RemovePropertyValue(id, scope, element);
    if (status == 0 && id == kAUConverterProperty_ChannelMap)
        PropertyChanged(id, scope, element);
    return status;
}

OSStatus AUWASAPI::Start()
{
    return mEngineAvailable ? AUDeviceOutput::Start() : kFailedInitialization;
}

OSStatus AUWASAPI::Stop()
{
    return mEngineAvailable ? AUDeviceOutput::Stop() : kFailedInitialization;
}

AudioStreamBasicDescription AUWASAPI::DeviceFormat() const
{
    if (mAC3Report)
        return AudioStreamBasicDescription{mAC3ReportRate, TVX_FOURCC('c', 'a', 'c', '3'), 12, 6144, 1536, 0, 2, 16, 0};
    return mEngine.StreamFormat();
}

OSStatus AUWASAPI::SwitchDevice(const GUID* guid)
{
    GUID copy{};
    if (guid != nullptr)
        copy = *guid;
    bool wasRunning = false;
    OSStatus status = AUDeviceEngineCall([&] {
        wasRunning = mEngine.SetRunning(false);
        mEngine.Uninitialize();
        mEngine.InitializeForDeviceGUID(this, guid != nullptr ? &copy : nullptr, false);
        if (wasRunning)
            mEngine.SetRunning(true);
    });
    if (status != 0)
        return status;
    PropertyChanged(kAUWASAPIProperty_DeviceGUID, kAudioUnitScope_Global, 0);
    return 0;
}

OSStatus AUWASAPI::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   UInt32& size, bool& writable)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    if (id == kAUWASAPIProperty_PassThrough) {
        size = 1;
        writable = true;
        return 0;
    }
    return AUDeviceOutput::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus AUWASAPI::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    if (id == kAUWASAPIProperty_PassThrough) {
        const UInt8 v = PassThroughWithGUID() ? 1 : 0;
        std::memcpy(data, &v, 1);
        return 0;
    }
    return AUDeviceOutput::GetProperty(id, scope, element, data);
}

OSStatus AUWASAPI::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                               const void* data, UInt32 size)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    switch (id) {
    case kAUWASAPIProperty_DeviceGUID: {
        if (size < sizeof(void*))
            return kStatusInvalidPropertyValue;
        const GUID* guid = nullptr;
        std::memcpy(&guid, data, sizeof(guid));
        return SwitchDevice(guid);
    }
    case kAUWASAPIProperty_DeviceGUIDString: {
        if (size < sizeof(PlStringRef))
            return kStatusInvalidProperty;
        PlStringRef text = nullptr;
        std::memcpy(&text, data, sizeof(text));
        if (text == nullptr)
            return kStatusInvalidProperty;
        const PlIndex length = PlStringGetLength(text);
        if (length <= 0 || length > 64)
            return kStatusInvalidProperty;
        std::vector<OLECHAR> wide(static_cast<size_t>(length) + 1, 0);
        for (PlIndex i = 0; i < length; ++i)
            wide[static_cast<size_t>(i)] = static_cast<OLECHAR>(PlStringGetCharacterAtIndex(text, i));
        GUID guid{};
        if (FAILED(CLSIDFromString(wide.data(), &guid)))
            return kStatusInvalidProperty;
        return SwitchDevice(&guid);
    }
    case kAUOutputProperty_NominalSampleRate: {
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        if (size < 8)
            return kStatusInvalidPropertyValue;
        Float64 rate;
        std::memcpy(&rate, data, 8);
        if (rate == mEngine.StreamFormat().mSampleRate)
            return 0;
        if (!PassThroughWithGUID())
            return kStatusInvalidPropertyValue;
        AudioStreamBasicDescription f = mEngine.StreamFormat();
        f.mSampleRate = rate;
        const OSStatus status = ChangeDeviceFormat([&] { mEngine.SetStreamFormat(f); }, true);
        if (status != 0)
            return status;
        PropertyChanged(id, scope, element);
        return 0;
    }
    case kAUWASAPIProperty_PassThrough: {
        if (size < 1)
            return kStatusInvalidPropertyValue;
        const bool want = *static_cast<const UInt8*>(data) != 0;
        if (want == PassThroughWithGUID())
            return AUConverterBase::SetProperty(id, scope, element, data, size);
        const OSStatus status = AUDeviceEngineCall([&] {
            OvDeviceEngineWhileStopped(mEngine, [&] {
                mEngine.SetPassThrough(want);
                TakeEngineFormat(PassThroughWithGUID());
            });
        });
        if (status != 0)
            return status;
        PropertyChanged(kAUOutputProperty_NominalSampleRate, scope, element);
        return 0;
    }
    case kAUWASAPIProperty_AC3Report: {
        if (size < 8)
            return kStatusInvalidPropertyValue;
        Float64 rate;
        std::memcpy(&rate, data, 8);
        mAC3Report = rate != 0.0;
        mAC3ReportRate = rate;
        return 0;
    }
    default:
        return AUDeviceOutput::SetProperty(id, scope, element, data, size);
    }
}

OSStatus AUWASAPI::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                Float32& value)
{
    return mEngineAvailable ? AUDeviceOutput::GetParameter(id, scope, element, value) : kFailedInitialization;
}

OSStatus AUWASAPI::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                Float32 value, UInt32 bufferOffset)
{
    return mEngineAvailable ? AUDeviceOutput::SetParameter(id, scope, element, value, bufferOffset)
                            : kFailedInitialization;
}

OSStatus AUWASAPI::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    return mEngineAvailable ? AUDeviceOutput::GetParameterList(scope, list, count) : kFailedInitialization;
}

OSStatus AUWASAPI::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    return mEngineAvailable ? AUDeviceOutput::GetParameterInfo(scope, id, info) : kFailedInitialization;
}

void AUWASAPI::PostRender(const AudioTimeStamp&, UInt32, AudioBufferList& data)
{
    for (UInt32 i = 0; i < data.mNumberBuffers; ++i) {
        AudioBuffer& b = data.mBuffers[i];
        if (b.mNumberChannels == 0)
            continue;
        const UInt32 frames = b.mDataByteSize / (b.mNumberChannels * 4);
        Float64 current = mVolumeParameter.mCurrentGain;
        AUApplyOutputVolumeFloat(static_cast<Float32*>(b.mData), b.mNumberChannels, frames, current, mVolumeParameter.mTargetGain);
        if (i + 1 == data.mNumberBuffers)
            mVolumeParameter.mCurrentGain = current;
    }
}

void AUWASAPI::Render(UInt32 frames, void* data, AudioTimeStamp* timeStamp)
{
    if (frames == 0)
        frames = mEngine.BufferFrames();
    if (!PassThroughWithGUID() && GetMaxFramesPerSlice() < mEngine.BufferFrames())
        ConfigureAllConverters(false, mEngine.BufferFrames());
    const AudioStreamBasicDescription& f = mEngine.StreamFormat();
    RenderDeviceBuffer(*timeStamp, frames, f.mChannelsPerFrame, f.mBytesPerFrame, data);
}

void AUWASAPI::Notify(UInt32 code)
{
    if (code != kWASAPINotifyStreamFormat)
        return;
    TakeEngineFormat(false);
    PropertyChanged(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
}

AudioComponentPlugInInterface* AUWASAPIFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUWASAPI>(AUWASAPIMethodLookup);
}

OSStatus AUWASAPIEntry(void* params, void* storage)
{
    return AULegacyEntry<AUWASAPI>(params, storage, [](const LegacyParamBlock* block, AUWASAPI* unit) {
        if (!AUWASAPIEngineAvailable() && RefusedWithoutEngine(block->mWhat))
            return kFailedInitialization;
        return DispatchOutputUnitSelector(block, unit);
    });
}
