// The device output unit over the Windows audio-session interfaces: a
// generic output unit whose engine's render thread renders it into the
// device buffer, with a software volume.
#pragma once

#include "AudioUnits/Output/AUDeviceOutput.h"
#include "AudioUnits/Output/OvWASAPIEngine.h"

enum : AudioUnitPropertyID {
    kAUWASAPIProperty_DeviceGUIDString = TVX_FOURCC('c', 'd', 's', 't'),
    kAUWASAPIProperty_PassThrough = TVX_FOURCC('o', 'i', 'n', 'k'),
    kAUWASAPIProperty_AC3Report = TVX_FOURCC('a', 'c', '3', 'm'),
};

class AUWASAPI : public AUDeviceOutput<OvWASAPIEngine>, public OvWASAPIEngineClient {
public:
    explicit AUWASAPI(AudioComponentInstance instance);
    ~AUWASAPI() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus RemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus Start() override;
    OSStatus Stop() override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          Float32& value) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                          UInt32 bufferOffset) override;
    OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    void PostRender(const AudioTimeStamp& timeStamp, UInt32 bus, AudioBufferList& data) override;

    // Engine client.
    void Render(UInt32 frames, void* data, AudioTimeStamp* timeStamp) override;
    void Notify(UInt32 code) override;

    OvWASAPIEngine& Engine() { return mEngine; }

protected:
    UInt32 Periods() const override { return mEngine.PeriodMultiplier(); }
    void SetPeriods(UInt32 n) override { mEngine.SetPeriodMultiplier(n); }
    UInt32 LatencyFrames() const override { return mEngine.LatencyFrames(); }
    AudioStreamBasicDescription DeviceFormat() const override;

private:
    bool PassThroughWithGUID() const { return mEngine.PassThrough() && mEngine.DeviceGUID() != nullptr; }
    OSStatus SwitchDevice(const GUID* guid);

    bool mEngineAvailable;
    bool mAC3Report = false;
    Float64 mAC3ReportRate = 0.0;
};

// Whether the platform carries the engine: Windows NT 6 or later (read once
// per process).
bool AUWASAPIEngineAvailable();
