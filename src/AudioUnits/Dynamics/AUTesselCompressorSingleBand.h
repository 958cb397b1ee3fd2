// The single-band compressor unit ('aufx' 'tsbc'): the compressor engine
// over 1 to 8 non-interleaved float channels processed in place, 17 of its
// parameters, four factory presets, the meter record (6600) and the two
// display curves (6601).
#pragma once

#include "AudioUnits/Base/AUEffectBase.h"
#include "AudioUnits/DspAlgorithms/DspLibTesselCompressor.h"
#include "AudioUnits/Dynamics/DynamicsUnitSupport.h"
#include "Utility/OvMutex.h"

#include <Tonivex/AudioUnitEntries.h>

#include <atomic>

// Connects a compressor engine to the effect base class: the base's calls arrive through the
// overrides, and the parameter values sit in the base's global element, from which GlobalValue
// reads them. The engine is reached through a pointer with a mutex beside it, and both are open to
// inspection. Meters and curves have published records of their own, whose readers need no mutex,
// and the fallback gain, an atomic, can be read without it too.
enum : AudioUnitParameterID {
    kTesselUnitParamCount = 17
};

enum : AudioUnitPropertyID {
    kTesselProperty_View = 31,
    kTesselProperty_Meters = 6600,
    kTesselProperty_Curves = 6601
};

class AUTesselCompressorSingleBand : public AUEffectBase {
public:
    // Points in one curve; mCurves holds two curves, so 2 * 101 = 202 floats.
    static constexpr UInt32 kCurvePoints = 101;

    explicit AUTesselCompressorSingleBand(AudioComponentInstance instance);
    ~AUTesselCompressorSingleBand() override;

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
    // In seconds: 0.001 is 48 frames at 48 kHz.
    Float64 GetTailTime() override { return 0.001; }
    bool SupportsTail() override { return true; }
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;

    // For inspection.
    DspLibTesselCompressor* Engine() const { return mEngine; }
    OvMutex& EngineLock() { return mMutex; }
    float FallbackGain() const { return mFallbackGain.load(std::memory_order_relaxed); }

private:
    void ReleaseEngine();
    // Reads the value stored in the base, not the one the engine holds.
    Float32 GlobalValue(AudioUnitParameterID id) { return Globals().GetElement(0)->GetParameter(id); }

    bool mReady = false;
    DspLibTesselCompressor* mEngine = nullptr;
    UInt32 mChannels = 0;
    UInt32 mMaxFrames = 0;
    UInt32 mSampleRate = 0;
    UInt32 mMeterFrames = 0;
    std::atomic<float> mFallbackGain{1.0f};
    // Publish must stay on one thread, since it advances the sequence by a separate load and
    // store.
    DynamicsPublishedRecord<DspLibTesselCompressor::kMeterCount> mMeters;
    // Both curves share one record, so a reader gets the two from the same Publish.
    DynamicsPublishedRecord<2 * kCurvePoints> mCurves;
    OvMutex mMutex;
};
