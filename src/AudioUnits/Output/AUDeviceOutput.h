// What the two device output units share over their engines: the generic
// output with the engine's start and stop, the properties both answer alike
// (device GUID, running state, times, buffer sizes, safety offset, latency,
// nominal rate, device format and surround layout) and parameter 14
// "Volume". Each unit adds its own properties in front and hands the rest
// down here.
#pragma once

#include <Tonivex/AudioFormat.h>

#include "AudioUnits/Output/AUGenericOutput.h"
#include "AudioUnits/Output/AUOutputVolume.h"
#include "AudioUnits/Output/OvDeviceTime.h"

#include <cstring>
#include <functional>

enum : AudioUnitPropertyID {
    kAUWASAPIProperty_DeviceGUID = 2000,
    kAUOutputProperty_BufferFrames = TVX_FOURCC('f', 's', 'i', 'z'),
    kAUOutputProperty_PeriodMultiplier = TVX_FOURCC('f', 's', 'z', '$'),
    kAUOutputProperty_SafetyOffset = TVX_FOURCC('s', 'a', 'f', 't'),
    kAUOutputProperty_Latency = TVX_FOURCC('l', 't', 'n', 'c'),
    kAUOutputProperty_NominalSampleRate = TVX_FOURCC('n', 's', 'r', 't'),
    kAUOutputProperty_DeviceStreamFormat = TVX_FOURCC('s', 'f', 'm', 't'),
    kAUOutputProperty_SurroundLayout = TVX_FOURCC('s', 'r', 'n', 'd'),
};

enum : AudioUnitParameterID { kAUOutputParam_Volume = 14 };

// Parameter 14 "Volume" of the device output units.
OSStatus AUOutputVolumeParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info);

// Runs an engine operation with its failures as statuses.
OSStatus AUDeviceEngineCall(const std::function<void()>& fn);

// Engine: the device engine, with DeviceGUID, IsStarted, IsRunning,
// SetRunning (answering the old state), BufferFrames, SetBufferFrames,
// StreamFormat, SetStreamFormat, ChannelMask, SetChannelMask and the three
// time operations.
template <typename Engine>
class AUDeviceOutput : public AUGenericOutput {
public:
    explicit AUDeviceOutput(AudioComponentInstance instance) : AUGenericOutput(instance, 1, 1) {}

    OSStatus Start() override
    {
        if (!IsInitialized())
            return kStatusUninitialized;
        if (IsRunning())
            return 0;
        mVolumeParameter.mCurrentGain = mVolumeParameter.mTargetGain;
        const OSStatus status = AUDeviceEngineCall([&] { mEngine.SetRunning(true); });
        if (status != 0)
            return status;
        return AUGenericOutput::Start();
    }
    OSStatus Stop() override
    {
        if (IsRunning()) {
            AUDeviceEngineCall([&] { mEngine.SetRunning(false); });
            AUGenericOutput::Stop();
        }
        return 0;
    }

    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override
    {
        writable = false;
        switch (id) {
        case kAUWASAPIProperty_DeviceGUID:
        case kAUOutputProperty_NominalSampleRate:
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
        case kAUOutputProperty_DeviceStreamFormat:
        case kAUOutputProperty_SurroundLayout:
            if (scope != kAudioUnitScope_Output)
                return kStatusInvalidScope;
            size = id == kAUOutputProperty_DeviceStreamFormat ? UInt32(sizeof(AudioStreamBasicDescription))
                                                              : LayoutSize();
            writable = true;
            return 0;
        default:
            return AUGenericOutput::GetPropertyInfo(id, scope, element, size, writable);
        }
    }

    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override
    {
        auto put = [&](const auto& value) {
            std::memcpy(data, &value, sizeof(value));
            return OSStatus(0);
        };
        switch (id) {
        case kAUWASAPIProperty_DeviceGUID:
            return put(mEngine.DeviceGUID());
        case kAudioOutputUnitProperty_IsRunning:
            if (scope != kAudioUnitScope_Global)
                return kStatusInvalidScope;
            return put(UInt32(mEngine.IsStarted() ? 1 : 0));
        case 2003:
        case 2005:
            return kStatusInvalidProperty;
        case 2006:
            if (scope != kAudioUnitScope_Output || element != 0)
                return kStatusInvalidElement;
            return put(UInt32(1));
        case kAUOutputProperty_CurrentMicroseconds:
        case kAUOutputProperty_CurrentTime:
        case kAUOutputProperty_TranslateTime:
        case kAUOutputProperty_CopyTimeStamp:
            return OvDeviceTimeProperty(mEngine, id, data, MicrosecondsRate(id, GetOutputElement(0)),
                                        [](auto&& fn) { return AUDeviceEngineCall(fn); });
        case kAUOutputProperty_BufferFrames:
            return put(UInt32(mEngine.BufferFrames()));
        case kAUOutputProperty_PeriodMultiplier:
            return put(Periods());
        case kAUOutputProperty_SafetyOffset:
            return put(UInt32((Periods() - 1) * mEngine.BufferFrames()));
        case kAUOutputProperty_Latency:
            return put(LatencyFrames());
        case kAUOutputProperty_NominalSampleRate:
            return put(Float64(mEngine.StreamFormat().mSampleRate));
        case kAUOutputProperty_DeviceStreamFormat:
            if (scope != kAudioUnitScope_Output)
                return kStatusInvalidScope;
            return put(DeviceFormat());
        case kAUOutputProperty_SurroundLayout: {
            if (scope != kAudioUnitScope_Output)
                return kStatusInvalidScope;
            UInt32 mask = mEngine.ChannelMask();
            UInt32 size = LayoutSize();
            return AudioFormatGetProperty(kAudioFormatProperty_ChannelLayoutForBitmap, sizeof(mask), &mask, &size,
                                          data);
        }
        default:
            return AUGenericOutput::GetProperty(id, scope, element, data);
        }
    }

    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override
    {
        switch (id) {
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
                    SetPeriods(v);
            });
            if (status == 0 && id == kAUOutputProperty_BufferFrames)
                PropertyChanged(id, scope, element);
            return status;
        }
        case kAUOutputProperty_DeviceStreamFormat: {
            if (scope != kAudioUnitScope_Output)
                return kStatusInvalidScope;
            if (size < sizeof(AudioStreamBasicDescription))
                return kStatusInvalidPropertyValue;
            AudioStreamBasicDescription f;
            std::memcpy(&f, data, sizeof(f));
            const OSStatus status = ChangeDeviceFormat([&] { mEngine.SetStreamFormat(f); }, false);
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
                const OSStatus status = AudioFormatGetProperty(kAudioFormatProperty_BitmapForLayoutTag, sizeof(tag),
                                                               &tag, &maskSize, &mask);
                if (status != 0)
                    return status;
            }
            if (mask == 0)
                return 0;
            return AUDeviceEngineCall([&] {
                OvDeviceEngineWhileStopped(mEngine, [&] {
                    mEngine.SetChannelMask(mask);
                    ConfigureAllConverters(false, mEngine.BufferFrames());
                });
            });
        }
        default:
            return AUGenericOutput::SetProperty(id, scope, element, data, size);
        }
    }

    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, Float32& value) override
    {
        return mVolumeParameter.Get(id, value);
    }
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, Float32 value, UInt32) override
    {
        return mVolumeParameter.Set(id, value);
    }
    OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count) override
    {
        return AUOutputVolumeParameter::List(scope, list, count);
    }
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override
    {
        return AUOutputVolumeParameterInfo(scope, id, info);
    }

    Engine& GetEngine() { return mEngine; }

protected:
    // Creates the elements, initialises the engine with init() and gives
    // output element 0 the engine's stream format.
    template <typename Init>
    void AttachEngine(const char* engineName, const char* unitName, Init&& init)
    {
        CreateElements();
        try {
            init();
        } catch (const OvException& e) {
            // The registry's open turns only status-and-text carriers into
            // their status.
            throw OvXException(engineName, e.Status());
        }
        AUOutputElement* output = GetOutputElement(0);
        if (output == nullptr)
            throw OvXException(unitName, kStatusInvalidElement);
        output->SetStreamFormat(mEngine.StreamFormat());
    }
    // For the destructor: Cleanup, then the engine's Uninitialize.
    void DetachEngine()
    {
        Cleanup();
        AUDeviceEngineCall([&] { mEngine.Uninitialize(); });
    }

    // Renders one device buffer of `frames` frames at data. A render that
    // fails (the unit being reconfigured, say) leaves the buffer silent:
    // the device would otherwise play again whatever its memory held.
    void RenderDeviceBuffer(const AudioTimeStamp& timeStamp, UInt32 frames, UInt32 channels, UInt32 bytesPerFrame,
                            void* data)
    {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = channels;
        list.mBuffers[0].mDataByteSize = bytesPerFrame * frames;
        list.mBuffers[0].mData = data;
        AudioUnitRenderActionFlags flags = 0;
        if (DoRender(flags, timeStamp, 0, frames, list) != 0 && data != nullptr)
            std::memset(data, 0, size_t(bytesPerFrame) * frames);
    }

    // 'fsz$' (the period multiplier or count), 'ltnc' and the 'sfmt' value.
    virtual UInt32 Periods() const = 0;
    virtual void SetPeriods(UInt32 n) = 0;
    virtual UInt32 LatencyFrames() const = 0;
    virtual AudioStreamBasicDescription DeviceFormat() const { return mEngine.StreamFormat(); }

    // Output element 0 takes the engine's stream format (as linear PCM when
    // asked) and the converters are set up for the engine's buffer.
    void TakeEngineFormat(bool linearPCM)
    {
        AudioStreamBasicDescription format = mEngine.StreamFormat();
        if (linearPCM)
            format.mFormatID = kAudioFormatLinearPCM;
        if (AUOutputElement* output = GetOutputElement(0))
            output->SetStreamFormat(format);
        ConfigureAllConverters(false, mEngine.BufferFrames());
    }
    // A change of the engine's format, taken by the unit while nothing
    // renders.
    template <typename Change>
    OSStatus ChangeDeviceFormat(Change&& change, bool linearPCM)
    {
        return AUDeviceEngineCall([&] {
            OvDeviceEngineWhileStopped(mEngine, [&] {
                change();
                TakeEngineFormat(linearPCM);
            });
        });
    }
    UInt32 LayoutSize() const { return 20 * mEngine.StreamFormat().mChannelsPerFrame + 12; }

    Engine mEngine;
    AUOutputVolumeParameter mVolumeParameter;
};
