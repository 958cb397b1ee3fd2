// The look-ahead limiter unit ('aufx' 'cfrk'): the limiter engine over all
// channels of one input and one output, eight of its parameters, five
// factory presets, a view property and the meter record (property 6603).
#pragma once

#include "AudioUnits/Base/AUEffectBase.h"
#include "AudioUnits/DspAlgorithms/DspLibVivozorAzedi.h"
#include "AudioUnits/Dynamics/DynamicsUnitSupport.h"
#include "Utility/OvMutex.h"

#include <Tonivex/AudioUnitEntries.h>

// Wraps a limiter engine as an effect unit and numbers the parameters and properties by which a
// host addresses it. Host calls reach the overrides, which pass parameter values on to both the
// base and the engine. The engine lives from Initialize until the next release and is guarded by
// mLock, while mMeters carries meter values from the render thread to readers without a lock.
enum : AudioUnitParameterID {
    kVivozorAzediParam_Bypass = 0,
    kVivozorAzediParam_Display = 1,
    kVivozorAzediParam_InputGain = 2,
    kVivozorAzediParam_Threshold = 3,
    kVivozorAzediParam_Drive = 4,
    kVivozorAzediParam_PeakDetectorWindow = 5,
    kVivozorAzediParam_TruePeak = 6,
    kVivozorAzediParam_Lookahead = 7,
    kVivozorAzediParamCount = 8
};

// Both are answered in the global scope and reported as not writable.
enum : AudioUnitPropertyID {
    kVivozorAzediProperty_View = 31,
    kVivozorAzediProperty_Meters = 6603
};

class AUVivozorAzedi : public AUEffectBase {
public:
    explicit AUVivozorAzedi(AudioComponentInstance instance);
    ~AUVivozorAzedi() override;

    // The major version sits in the upper 16 bits: 0x10000 stands for 1.0.0.
    OSStatus Version() override { return 0x10000; }
    OSStatus Initialize() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                          UInt32 bufferOffset) override;
    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                AudioBufferList& output, UInt32 frames) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus RestoreState(PlTypeRef state) override;
    OSStatus GetPresets(PlArrayRef* outPresets) const override;
    OSStatus SetFactoryPreset(const AUPreset& preset) override;
    Float64 GetLatency() override;
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;

    // For inspection: the engine (null before initialisation).
    DspLibVivozorAzedi* Engine() const { return mEngine; }
    // Hold this while using the pointer from Engine(): a new Initialize deletes that engine under
    // the same lock.
    OvMutex& EngineLock() { return mLock; }

private:
    void ReleaseEngine();
    Float32 GlobalValue(AudioUnitParameterID id) { return Globals().GetElement(0)->GetParameter(id); }

    // Owned: made in Initialize, deleted in ReleaseEngine.
    DspLibVivozorAzedi* mEngine = nullptr;
    // True once the engine has the stored parameters.
    bool mEngineReady = false;
    UInt32 mChannels = 0;
    UInt32 mMaxFrames = 0;
    // The output rate rounded to a whole number.
    UInt32 mSampleRate = 0;
    // Frames rendered since the last published record, counted while Display is on.
    UInt32 mMeterFrames = 0;
    DynamicsPublishedRecord<6> mMeters;
    OvMutex mLock;
};
