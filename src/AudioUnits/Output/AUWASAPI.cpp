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

template <typename Fn>
OSStatus EngineCall(Fn&& fn)
{
    return AUDeviceEngineCall(std::function<void()>(std::forward<Fn>(fn)));
}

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

PlStringRef VolumeName()
{
    static PlStringRef name = PlStringCreateWithCString(nullptr, "Volume", kPlStringEncodingUTF8);
    return name;
}


} // namespace

OSStatus AUDeviceEngineCall(const std::function<void()>& fn)
{
    try {
        fn();
        return 0;
    } catch (const OvException& e) {
        return e.Status();
    } catch (const OvXException& e) {
        return e.Status();
    } catch (const std::bad_alloc&) {
        return -108;
    } catch (OSStatus status) {
        return status;
    } catch (...) {
        return -1;
    }
}

OSStatus AUOutputVolumeParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kAudioUnitScope_Global || id != kAUOutputParam_Volume)
        return kStatusInvalidParameter;
    std::memset(&info, 0, sizeof(info));
    info.cfNameString = VolumeName();
    std::strncpy(info.name, "Volume", sizeof(info.name) - 1);
    info.unit = 14;
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    info.defaultValue = 1.0f;
    info.flags = 0xC8000000u;
    return 0;
}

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

AUWASAPI::AUWASAPI(AudioComponentInstance instance) : AUGenericOutput(instance, 1, 1), mEngineAvailable(AUWASAPIEngineAvailable())
{
    if (!mEngineAvailable)
        return;
    CreateElements();
    try {
        mEngine.Initialize(this, nullptr, false);
    } catch (const OvException& e) {
        // The registry's open turns only status-and-text carriers into
        // their status.
        throw OvXException("OvWASAPIEngine::Initialize", e.Status());
    }
    AUOutputElement* output = GetOutputElement(0);
    if (output == nullptr)
        throw OvXException("AUWASAPI", kStatusInvalidElement);
    output->SetStreamFormat(mEngine.StreamFormat());
}

AUWASAPI::~AUWASAPI()
{
    if (!mEngineAvailable)
        return;
    Cleanup();
    EngineCall([&] { mEngine.Uninitialize(); });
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
    if (!mEngineAvailable)
        return kFailedInitialization;
    if (!IsInitialized())
        return kStatusUninitialized;
    if (IsRunning())
        return 0;
    mVolumeParameter.mCurrentGain = mVolumeParameter.mVolume;
    const OSStatus status = EngineCall([&] { mEngine.SetRunning(true); });
    if (status != 0)
        return status;
    return AUGenericOutput::Start();
}

OSStatus AUWASAPI::Stop()
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    if (IsRunning()) {
        EngineCall([&] { mEngine.SetRunning(false); });
        AUGenericOutput::Stop();
    }
    return 0;
}

void AUWASAPI::TakeEngineFormat(bool forceLinearPCM)
{
    AudioStreamBasicDescription format = mEngine.StreamFormat();
    if (forceLinearPCM)
        format.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    if (AUOutputElement* output = GetOutputElement(0))
        output->SetStreamFormat(format);
    ConfigureAllConverters(false, mEngine.BufferFrames());
}

OSStatus AUWASAPI::SwitchDevice(const GUID* guid)
{
    GUID copy{};
    if (guid != nullptr)
        copy = *guid;
    bool wasRunning = false;
    OSStatus status = EngineCall([&] {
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
    switch (id) {
    case kAUWASAPIProperty_DeviceGUID:
        size = 8;
        writable = true;
        return 0;
    case kAudioOutputUnitProperty_IsRunning:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        size = 4;
        writable = false;
        return 0;
    case 2003:
    case 2005:
        return kStatusInvalidProperty;
    case 2006:
        if (scope != kAudioUnitScope_Output || element != 0)
            return kStatusInvalidElement;
        size = 4;
        writable = true;
        return 0;
    case kAUOutputProperty_CurrentMicroseconds:
        size = 8;
        writable = false;
        return 0;
    case kAUOutputProperty_CurrentTime:
        size = sizeof(AudioTimeStamp);
        writable = false;
        return 0;
    case kAUOutputProperty_TranslateTime:
    case kAUOutputProperty_CopyTimeStamp:
        size = sizeof(OvDeviceTimeRequest);
        writable = false;
        return 0;
    case kAUOutputProperty_BufferFrames:
    case kAUOutputProperty_PeriodMultiplier:
        size = 4;
        writable = true;
        return 0;
    case kAUOutputProperty_SafetyOffset:
    case kAUOutputProperty_Latency:
        size = 4;
        writable = false;
        return 0;
    case kAUOutputProperty_NominalSampleRate:
        size = 8;
        writable = true;
        return 0;
    case kAUWASAPIProperty_PassThrough:
        size = 1;
        writable = true;
        return 0;
    case kAUOutputProperty_DeviceStreamFormat:
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        size = sizeof(AudioStreamBasicDescription);
        writable = true;
        return 0;
    case kAUOutputProperty_SurroundLayout:
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        size = 20 * mEngine.StreamFormat().mChannelsPerFrame + 12;
        writable = true;
        return 0;
    default:
        return AUGenericOutput::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUWASAPI::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    switch (id) {
    case kAUWASAPIProperty_DeviceGUID: {
        const GUID* guid = mEngine.DeviceGUID();
        std::memcpy(data, &guid, sizeof(guid));
        return 0;
    }
    case kAudioOutputUnitProperty_IsRunning: {
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        const UInt32 value = mEngine.IsStarted() ? 1 : 0;
        std::memcpy(data, &value, 4);
        return 0;
    }
    case 2003:
    case 2005:
        return kStatusInvalidProperty;
    case 2006: {
        if (scope != kAudioUnitScope_Output || element != 0)
            return kStatusInvalidElement;
        const UInt32 one = 1;
        std::memcpy(data, &one, 4);
        return 0;
    }
    case kAUOutputProperty_CurrentMicroseconds:
    case kAUOutputProperty_CurrentTime:
    case kAUOutputProperty_TranslateTime:
    case kAUOutputProperty_CopyTimeStamp: {
        const AUOutputElement* output = GetOutputElement(0);
        return OvDeviceTimeProperty(mEngine, id, data, MicrosecondsRate(id, output),
                                    [](auto&& fn) { return EngineCall(fn); });
    }
    case kAUOutputProperty_BufferFrames: {
        const UInt32 v = mEngine.BufferFrames();
        std::memcpy(data, &v, 4);
        return 0;
    }
    case kAUOutputProperty_PeriodMultiplier: {
        const UInt32 v = mEngine.PeriodMultiplier();
        std::memcpy(data, &v, 4);
        return 0;
    }
    case kAUOutputProperty_SafetyOffset: {
        const UInt32 v = (mEngine.PeriodMultiplier() - 1) * mEngine.BufferFrames();
        std::memcpy(data, &v, 4);
        return 0;
    }
    case kAUOutputProperty_Latency: {
        const UInt32 v = mEngine.LatencyFrames();
        std::memcpy(data, &v, 4);
        return 0;
    }
    case kAUOutputProperty_NominalSampleRate: {
        const Float64 rate = mEngine.StreamFormat().mSampleRate;
        std::memcpy(data, &rate, 8);
        return 0;
    }
    case kAUWASAPIProperty_PassThrough: {
        const UInt8 v = PassThroughWithGUID() ? 1 : 0;
        std::memcpy(data, &v, 1);
        return 0;
    }
    case kAUOutputProperty_DeviceStreamFormat: {
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        AudioStreamBasicDescription f = mEngine.StreamFormat();
        if (mAC3Report)
            f = AudioStreamBasicDescription{mAC3ReportRate, TVX_FOURCC('c', 'a', 'c', '3'), 12, 6144, 1536, 0, 2, 16, 0};
        std::memcpy(data, &f, sizeof(f));
        return 0;
    }
    case kAUOutputProperty_SurroundLayout: {
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        UInt32 mask = mEngine.ChannelMask();
        UInt32 size = 20 * mEngine.StreamFormat().mChannelsPerFrame + 12;
        return AudioFormatGetProperty(kAudioFormatProperty_ChannelLayoutForBitmap, sizeof(mask), &mask, &size, data);
    }
    default:
        return AUGenericOutput::GetProperty(id, scope, element, data);
    }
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
    case 2003:
    case 2005:
    case 2006:
        return kStatusInvalidProperty;
    case kAUOutputProperty_BufferFrames: {
        if (size < 4)
            return kStatusInvalidPropertyValue;
        UInt32 v;
        std::memcpy(&v, data, 4);
        const OSStatus status = EngineCall([&] { mEngine.SetBufferFrames(v); });
        if (status == 0)
            PropertyChanged(id, scope, element);
        return status;
    }
    case kAUOutputProperty_PeriodMultiplier: {
        if (size < 4)
            return kStatusInvalidPropertyValue;
        UInt32 v;
        std::memcpy(&v, data, 4);
        return EngineCall([&] { mEngine.SetPeriodMultiplier(v); });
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
        const OSStatus status = EngineCall([&] {
            OvDeviceEngineWhileStopped(mEngine, [&] {
                mEngine.SetStreamFormat(f);
                TakeEngineFormat(true);
            });
        });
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
        const OSStatus status = EngineCall([&] {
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
    case kAUOutputProperty_DeviceStreamFormat: {
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        if (size < sizeof(AudioStreamBasicDescription))
            return kStatusInvalidPropertyValue;
        AudioStreamBasicDescription f;
        std::memcpy(&f, data, sizeof(f));
        const OSStatus status = EngineCall([&] {
            OvDeviceEngineWhileStopped(mEngine, [&] {
                mEngine.SetStreamFormat(f);
                TakeEngineFormat(false);
            });
        });
        if (status != 0)
            return status;
        PropertyChanged(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
        return 0;
    }
    case kAUOutputProperty_SurroundLayout: {
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        if (size < 12)
            return kStatusInvalidPropertyValue;
        const auto* layout = static_cast<const AudioChannelLayout*>(data);
        UInt32 mask = 0;
        if (layout->mChannelLayoutTag == 0)
            return kStatusInvalidPropertyValue;
        if (layout->mChannelLayoutTag == 0x10000) {
            mask = layout->mChannelBitmap;
        } else {
            UInt32 tag = layout->mChannelLayoutTag;
            UInt32 maskSize = 4;
            const OSStatus status =
                AudioFormatGetProperty(kAudioFormatProperty_BitmapForLayoutTag, sizeof(tag), &tag, &maskSize, &mask);
            if (status != 0)
                return status;
        }
        if (mask != 0) {
            const OSStatus status = EngineCall([&] {
                OvDeviceEngineWhileStopped(mEngine, [&] {
                    mEngine.SetChannelMask(mask);
                    ConfigureAllConverters(false, mEngine.BufferFrames());
                });
            });
            if (status != 0)
                return status;
        }
        return 0;
    }
    default:
        return AUGenericOutput::SetProperty(id, scope, element, data, size);
    }
}

OSStatus AUWASAPI::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                Float32& value)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    (void)scope;
    (void)element;
    return mVolumeParameter.Get(id, value);
}

OSStatus AUWASAPI::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                Float32 value, UInt32)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    (void)scope;
    (void)element;
    return mVolumeParameter.Set(id, value);
}

OSStatus AUWASAPI::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    return AUOutputVolumeParameter::List(scope, list, count);
}

OSStatus AUWASAPI::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (!mEngineAvailable)
        return kFailedInitialization;
    return AUOutputVolumeParameterInfo(scope, id, info);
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
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = f.mChannelsPerFrame;
    list.mBuffers[0].mDataByteSize = f.mBytesPerFrame * frames;
    list.mBuffers[0].mData = data;
    AudioUnitRenderActionFlags flags = 0;
    DoRender(flags, *timeStamp, 0, frames, list);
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
