#include "AudioUnits/Output/AUDirectSound.h"

#include <Tonivex/AudioFormat.h>
#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUOutputVolume.h"

#include <cstring>

AUDirectSound::AUDirectSound(AudioComponentInstance instance) : AUGenericOutput(instance, 1, 1)
{
    CreateElements();
    try {
        mEngine.Initialize(this, nullptr, nullptr);
    } catch (const OvException& e) {
        throw OvXException("OvDirectSoundEngine::Initialize", e.Status());
    }
    AUOutputElement* output = GetOutputElement(0);
    if (output == nullptr)
        throw OvXException("AUDirectSound", kStatusInvalidElement);
    output->SetStreamFormat(mEngine.StreamFormat());
}

AUDirectSound::~AUDirectSound()
{
    Cleanup();
    AUDeviceEngineCall([&] { mEngine.Uninitialize(); });
}

OSStatus AUDirectSound::Initialize()
{
    return AUConverterBase::Initialize();
}

void AUDirectSound::Cleanup()
{
    AUGenericOutput::Cleanup();
}

OSStatus AUDirectSound::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    if (IsRunning())
        AUDeviceEngineCall([&] { mEngine.RequestSilence(); });
    return AUConverterBase::Reset(scope, element);
}

OSStatus AUDirectSound::RemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    if (id != kAUConverterProperty_ChannelMap)
        return kStatusInvalidPropertyValue;
    const OSStatus status = AUConverterBase::RemovePropertyValue(id, scope, element);
    if (status == 0)
        PropertyChanged(id, scope, element);
    return status;
}

OSStatus AUDirectSound::Start()
{
    if (!IsInitialized())
        return kStatusUninitialized;
    if (IsRunning())
        return 0;
    mVolumeParameter.mCurrentGain = mVolumeParameter.mVolume;
    const OSStatus status = AUDeviceEngineCall([&] { mEngine.SetRunning(true); });
    if (status != 0)
        return status;
    return AUGenericOutput::Start();
}

OSStatus AUDirectSound::Stop()
{
    if (IsRunning()) {
        AUDeviceEngineCall([&] { mEngine.SetRunning(false); });
        AUGenericOutput::Stop();
    }
    return 0;
}

void AUDirectSound::TakeEngineFormat()
{
    if (AUOutputElement* output = GetOutputElement(0))
        output->SetStreamFormat(mEngine.StreamFormat());
    ConfigureAllConverters(false, mEngine.PeriodFrames());
}

OSStatus AUDirectSound::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                        UInt32& size, bool& writable)
{
    writable = false;
    switch (id) {
    case kAUWASAPIProperty_DeviceGUID:
    case kAUDirectSoundProperty_Window:
        size = 8;
        writable = true;
        return 0;
    case kAudioOutputUnitProperty_IsRunning:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        size = 4;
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
        return 0;
    case kAUOutputProperty_CurrentTime:
        size = sizeof(AudioTimeStamp);
        return 0;
    case kAUOutputProperty_TranslateTime:
    case kAUOutputProperty_CopyTimeStamp:
        size = sizeof(OvDeviceTimeRequest);
        return 0;
    case kAUOutputProperty_BufferFrames:
    case kAUOutputProperty_PeriodMultiplier:
        size = 4;
        writable = true;
        return 0;
    case kAUOutputProperty_SafetyOffset:
    case kAUOutputProperty_Latency:
        size = 4;
        return 0;
    case kAUOutputProperty_NominalSampleRate:
        size = 8;
        writable = true;
        return 0;
    case kAUOutputProperty_DeviceStreamFormat:
    case kAUOutputProperty_SurroundLayout:
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        size = id == kAUOutputProperty_DeviceStreamFormat ? sizeof(AudioStreamBasicDescription)
                                                          : 20 * mEngine.StreamFormat().mChannelsPerFrame + 12;
        writable = true;
        return 0;
    default:
        return AUGenericOutput::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUDirectSound::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    auto put = [&](const void* value, size_t size) {
        std::memcpy(data, value, size);
        return OSStatus(0);
    };
    switch (id) {
    case kAUWASAPIProperty_DeviceGUID: {
        const GUID* guid = mEngine.DeviceGUID();
        return put(&guid, sizeof(guid));
    }
    case kAudioOutputUnitProperty_IsRunning: {
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        const UInt32 v = mEngine.IsStarted() ? 1 : 0;
        return put(&v, 4);
    }
    case 2003:
    case 2005:
        return kStatusInvalidProperty;
    case 2006: {
        if (scope != kAudioUnitScope_Output || element != 0)
            return kStatusInvalidElement;
        const UInt32 one = 1;
        return put(&one, 4);
    }
    case kAUOutputProperty_CurrentMicroseconds:
    case kAUOutputProperty_CurrentTime:
    case kAUOutputProperty_TranslateTime:
    case kAUOutputProperty_CopyTimeStamp: {
        const AUOutputElement* output = GetOutputElement(0);
        return OvDeviceTimeProperty(mEngine, id, data, MicrosecondsRate(id, output),
                                    [](auto&& fn) { return AUDeviceEngineCall(fn); });
    }
    case kAUOutputProperty_BufferFrames: {
        const UInt32 v = mEngine.PeriodFrames();
        return put(&v, 4);
    }
    case kAUOutputProperty_PeriodMultiplier: {
        const UInt32 v = mEngine.PeriodCount();
        return put(&v, 4);
    }
    case kAUOutputProperty_SafetyOffset: {
        const UInt32 v = (mEngine.PeriodCount() - 1) * mEngine.PeriodFrames();
        return put(&v, 4);
    }
    case kAUOutputProperty_Latency: {
        const UInt32 v = 0;
        return put(&v, 4);
    }
    case kAUDirectSoundProperty_Window: {
        const HWND w = mEngine.Window();
        return put(&w, sizeof(w));
    }
    case kAUOutputProperty_NominalSampleRate: {
        const Float64 rate = mEngine.StreamFormat().mSampleRate;
        return put(&rate, 8);
    }
    case kAUOutputProperty_DeviceStreamFormat:
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        return put(&mEngine.StreamFormat(), sizeof(AudioStreamBasicDescription));
    case kAUOutputProperty_SurroundLayout: {
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        UInt32 mask = mEngine.StreamFormat().mChannelsPerFrame == 2 ? 3u : 0u;
        UInt32 size = 20 * mEngine.StreamFormat().mChannelsPerFrame + 12;
        return AudioFormatGetProperty(kAudioFormatProperty_ChannelLayoutForBitmap, sizeof(mask), &mask, &size, data);
    }
    default:
        return AUGenericOutput::GetProperty(id, scope, element, data);
    }
}

OSStatus AUDirectSound::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    const void* data, UInt32 size)
{
    switch (id) {
    case kAUWASAPIProperty_DeviceGUID: {
        if (size < sizeof(void*))
            return kStatusInvalidPropertyValue;
        const GUID* guid = nullptr;
        std::memcpy(&guid, data, sizeof(guid));
        GUID copy{};
        if (guid != nullptr)
            copy = *guid;
        const bool was = mEngine.IsRunning();
        const OSStatus status = AUDeviceEngineCall([&] {
            mEngine.Uninitialize();
            mEngine.Initialize(this, guid != nullptr ? &copy : nullptr, nullptr);
            if (was)
                mEngine.SetRunning(true);
        });
        if (status != 0)
            return status;
        PropertyChanged(id, kAudioUnitScope_Global, 0);
        return 0;
    }
    case 2003:
    case 2005:
    case 2006:
        return kStatusInvalidProperty;
    case kAUOutputProperty_BufferFrames:
    case kAUOutputProperty_PeriodMultiplier: {
        if (size < 4)
            return kStatusInvalidPropertyValue;
        UInt32 v;
        std::memcpy(&v, data, 4);
        const OSStatus status = AUDeviceEngineCall([&] {
            if (id == kAUOutputProperty_BufferFrames)
                mEngine.SetBufferFrames(v);
            else
                mEngine.SetPeriodCount(v);
        });
        if (status == 0 && id == kAUOutputProperty_BufferFrames)
            PropertyChanged(id, scope, element);
        return status;
    }
    case kAUDirectSoundProperty_Window: {
        if (size < sizeof(HWND))
            return kStatusInvalidPropertyValue;
        HWND w;
        std::memcpy(&w, data, sizeof(w));
        return AUDeviceEngineCall([&] { mEngine.SetWindow(w); });
    }
    case kAUOutputProperty_NominalSampleRate:
        return scope == kAudioUnitScope_Output ? kStatusInvalidPropertyValue : kStatusInvalidScope;
    case kAUOutputProperty_DeviceStreamFormat: {
        if (scope != kAudioUnitScope_Output)
            return kStatusInvalidScope;
        if (size < sizeof(AudioStreamBasicDescription))
            return kStatusInvalidPropertyValue;
        AudioStreamBasicDescription f;
        std::memcpy(&f, data, sizeof(f));
        const OSStatus status = AUDeviceEngineCall([&] {
            OvDeviceEngineWhileStopped(mEngine, [&] {
                mEngine.SetStreamFormat(f);
                TakeEngineFormat();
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
        if (layout->mChannelLayoutTag == 0)
            return kStatusInvalidPropertyValue;
        UInt32 mask = layout->mChannelBitmap;
        if (layout->mChannelLayoutTag != 0x10000) {
            UInt32 tag = layout->mChannelLayoutTag, maskSize = 4;
            const OSStatus status =
                AudioFormatGetProperty(kAudioFormatProperty_BitmapForLayoutTag, sizeof(tag), &tag, &maskSize, &mask);
            if (status != 0)
                return status;
        }
        if (mask != 0) {
            const OSStatus status = AUDeviceEngineCall([&] {
                OvDeviceEngineWhileStopped(mEngine, [&] {
                    mEngine.SetChannelMask(mask);
                    ConfigureAllConverters(false, mEngine.PeriodFrames());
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

OSStatus AUDirectSound::GetParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, Float32& value)
{
    return mVolumeParameter.Get(id, value);
}

OSStatus AUDirectSound::SetParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, Float32 value, UInt32)
{
    return mVolumeParameter.Set(id, value);
}

OSStatus AUDirectSound::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    return AUOutputVolumeParameter::List(scope, list, count);
}

OSStatus AUDirectSound::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    return AUOutputVolumeParameterInfo(scope, id, info);
}

void AUDirectSound::PostRender(const AudioTimeStamp&, UInt32, AudioBufferList& data)
{
    for (UInt32 i = 0; i < data.mNumberBuffers; ++i) {
        AudioBuffer& b = data.mBuffers[i];
        Float64 current = mVolumeParameter.mCurrentGain;
        if (AUApplyOutputVolume(mEngine.StreamFormat(), b.mData, b.mDataByteSize, b.mNumberChannels, current,
                                mVolumeParameter.mTargetGain) &&
            i + 1 == data.mNumberBuffers)
            mVolumeParameter.mCurrentGain = current;
    }
}

void AUDirectSound::Render(void* data, AudioTimeStamp* timeStamp)
{
    const AudioStreamBasicDescription& f = mEngine.StreamFormat();
    const UInt32 frames = mEngine.PeriodFrames();
    if (GetMaxFramesPerSlice() < frames)
        ConfigureAllConverters(false, frames);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = f.mChannelsPerFrame;
    list.mBuffers[0].mDataByteSize = f.mBytesPerFrame * frames;
    list.mBuffers[0].mData = data;
    AudioUnitRenderActionFlags flags = 0;
    DoRender(flags, *timeStamp, 0, frames, list);
}

AudioComponentPlugInInterface* AUDirectSoundFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUDirectSound>(AUOutputMethodLookup);
}

OSStatus AUDirectSoundEntry(void* params, void* storage)
{
    return AULegacyEntry<AUDirectSound>(params, storage, DispatchOutputUnitSelector);
}
