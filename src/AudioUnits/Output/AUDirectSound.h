// The device output unit over DirectSound, for systems without the audio
// session interfaces: a generic output unit whose engine thread renders it
// one period at a time, with a software volume for integer formats too.
#pragma once

#include "AudioUnits/Output/AUDeviceOutput.h"
#include "AudioUnits/Output/OvDirectSoundEngine.h"

enum : AudioUnitPropertyID { kAUDirectSoundProperty_Window = TVX_FOURCC('h', 'w', 'n', 'd') };

class AUDirectSound : public AUDeviceOutput<OvDirectSoundEngine>, public OvDirectSoundEngineClient {
public:
    explicit AUDirectSound(AudioComponentInstance instance);
    ~AUDirectSound() override;

    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus RemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    void PostRender(const AudioTimeStamp& timeStamp, UInt32 bus, AudioBufferList& data) override;

    void Render(void* data, AudioTimeStamp* timeStamp) override;

protected:
    UInt32 Periods() const override { return mEngine.PeriodCount(); }
    void SetPeriods(UInt32 n) override { mEngine.SetPeriodCount(n); }
    UInt32 LatencyFrames() const override { return 0; }
};
