// The late-night mode: a fixed chain of effect units (low shelf, single-band
// compressor, look-ahead limiter) run in place between an input and an
// output gain. The unit republishes every processor's parameters as its own,
// one clump per processor, and carries four factory presets (mono, stereo,
// 5.1, 7.1) as embedded property lists that name the chain and hold every
// parameter value.
#pragma once

#include "AudioUnits/Base/AUEffectBase.h"
#include "OvServices/AudioComponents/OvAudioUnitWrappers.h"

#include <atomic>

enum : AudioUnitPropertyID { kLateNightProperty_ViewLocation = 31, kLateNightProperty_ChainHandle = 6600 };

struct UnitParameterAddress;

class AULittleLateNightMode : public AUEffectBase {
public:
    struct ProcessorNode {
        ProcessorNode* mNext = nullptr;
        bool mLoaded = false;
        OSType mSubtype = 0;
        OvAudioUnit mUnit;
        UInt32 mParameterCount = 0;
        PlStringRef mName = nullptr;
    };

    explicit AULittleLateNightMode(AudioComponentInstance instance);
    ~AULittleLateNightMode() override;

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
    OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count) override;
    OSStatus SaveState(PlDictionaryRef* outState) override;
    OSStatus RestoreState(PlTypeRef state) override;
    OSStatus GetParameterGroupName(AudioUnitScope scope, UInt32 group, SInt32 desiredLength,
                                   PlStringRef* outName) override;
    OSStatus GetPresets(PlArrayRef* outPresets) const override;
    OSStatus SetFactoryPreset(const AUPreset& preset) override;
    Float64 GetLatency() override;
    Float64 GetTailTime() override;
    bool SupportsTail() override { return true; }
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;

    UInt32 ProcessorCount() const { return mProcessorCount; }
    UInt32 ParameterCount() const { return mParameterCount; }

private:
    // Opens the first registered 'aufx' unit of the subtype from 'nrlo' and
    // appends it to the chain; false (with a message on standard output)
    // when there is none or it cannot be opened.
    bool LoadProcessor(OSType subtype);
    ProcessorNode* NodeAt(UInt32 index) const;
    // The processor holding this unit's parameter id, its ordinal and the
    // processor's own id; null when the id lies outside the chain.
    ProcessorNode* FindParameter(AudioUnitParameterID id, UInt32& ordinal, AudioUnitParameterID& ownID) const;
    OSStatus ApplyStateText(UInt32 configuration);
    void DestroyChain();

    bool mStateRestored = false;
    UInt32 mParameterCount = 2;
    ProcessorNode* mChain = nullptr;
    UInt32 mProcessorCount = 0;
    UInt32 mChannelCount = 0;
    std::atomic<Float32> mInputGain{1.0f};
    std::atomic<Float32> mOutputGain{1.0f};
};

// Sets a parameter of a hosted unit and tells the process-wide parameter
// listeners of the change; -50 for a null parameter.
OSStatus SetParameterAndNotify(void* sendingListener, void* sendingObject, const UnitParameterAddress* parameter,
                               Float32 value, UInt32 bufferOffset);
