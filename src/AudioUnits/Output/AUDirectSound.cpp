#include "AudioUnits/Output/AUDirectSound.h"

#include <Tonivex/AudioFormat.h>
#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUOutputVolume.h"

#include <cstring>

AUDirectSound::AUDirectSound(AudioComponentInstance instance) : AUDeviceOutput<OvDirectSoundEngine>(instance)
{
    AttachEngine("OvDirectSoundEngine::Initialize", "AUDirectSound",
                 [&] { mEngine.Initialize(this, nullptr, nullptr); });
}

AUDirectSound::~AUDirectSound()
{
    DetachEngine();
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

OSStatus AUDirectSound::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                        UInt32& size, bool& writable)
{
    if (id == kAUDirectSoundProperty_Window) {
        size = 8;
        writable = true;
        return 0;
    }
    return AUDeviceOutput::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus AUDirectSound::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    if (id == kAUDirectSoundProperty_Window) {
        const HWND w = mEngine.Window();
        std::memcpy(data, &w, sizeof(w));
        return 0;
    }
    return AUDeviceOutput::GetProperty(id, scope, element, data);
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
    case kAUDirectSoundProperty_Window: {
        if (size < sizeof(HWND))
            return kStatusInvalidPropertyValue;
        HWND w;
        std::memcpy(&w, data, sizeof(w));
        return AUDeviceEngineCall([&] { mEngine.SetWindow(w); });
    }
    case kAUOutputProperty_NominalSampleRate:
        return scope == kAudioUnitScope_Output ? kStatusInvalidPropertyValue : kStatusInvalidScope;
    default:
        return AUDeviceOutput::SetProperty(id, scope, element, data, size);
    }
}

void AUDirectSound::PostRender(const AudioTimeStamp&, UInt32, AudioBufferList& data)
{
    // The buffers are in the output element's format: the engine's while the
    // engine renders, the caller's when a caller renders the unit itself.
    const AudioStreamBasicDescription format = GetOutputElement(0)->GetStreamFormat();
    for (UInt32 i = 0; i < data.mNumberBuffers; ++i) {
        AudioBuffer& b = data.mBuffers[i];
        Float64 current = mVolumeParameter.mCurrentGain;
        if (AUApplyOutputVolume(format, b.mData, b.mDataByteSize, b.mNumberChannels, current,
                                mVolumeParameter.mTargetGain) &&
            i + 1 == data.mNumberBuffers)
            mVolumeParameter.mCurrentGain = current;
    }
}

void AUDirectSound::Render(void* data, AudioTimeStamp* timeStamp)
{
    const AudioStreamBasicDescription& f = mEngine.StreamFormat();
    const UInt32 frames = mEngine.BufferFrames();
    if (GetMaxFramesPerSlice() < frames)
        ConfigureAllConverters(false, frames);
    RenderDeviceBuffer(*timeStamp, frames, f.mChannelsPerFrame, f.mBytesPerFrame, data);
}

AudioComponentPlugInInterface* AUDirectSoundFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUDirectSound>(AUOutputMethodLookup);
}

OSStatus AUDirectSoundEntry(void* params, void* storage)
{
    return AULegacyEntry<AUDirectSound>(params, storage, DispatchOutputUnitSelector);
}
