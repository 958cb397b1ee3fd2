// AUPitch, the time-pitch unit: one PitchShifter3 per channel (one for a
// stereo pair), input pulled through generated time stamps when the rate is
// not 1, a latency-compensated bypass with a crossfade back, a per-channel
// exclusion mask, and three forms told apart by the component type: the
// converter form ('aufc': rate and pitch), the effect form ('aufx': pitch
// and effect blend, as many frames out as in) and the offline form ('auol':
// the converter form with a pre-roll and the offline render actions).
#pragma once

#include "AudioUnits/Base/AUBase.h"
#include "AudioUnits/TimePitch/PitchShifter3.h"
#include "AudioUnits/Varispeed/TimePitchShared.h"
#include "Utility/TimeStampHelpers.h"

#include <atomic>
#include <memory>
#include <vector>

enum : AudioUnitParameterID {
    kPitchParam_Rate = 0,
    kPitchParam_Pitch = 1,
    kPitchParam_EffectBlend = 2,
    kPitchParam_Smoothness = 3,
    kPitchParam_Tightness = 4,
    kPitchParam_AnalysisSize = 5,
    kPitchParam_ResynthWindow = 7,
    kPitchParam_Overlap = 8,
    kPitchParam_FullFrequency = 24,
    kPitchParamCount = 25
};

class AUPitch : public AUBase {
public:
    explicit AUPitch(AudioComponentInstance instance);
    ~AUPitch() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                          UInt32 bufferOffset) override;
    OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;
    OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus RestoreState(PlTypeRef state) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, PlArrayRef* outStrings) override;
    OSStatus GetPresets(PlArrayRef* outPresets) const override;
    OSStatus SetFactoryPreset(const AUPreset& preset) override;
    Float64 GetLatency() override;
    Float64 GetTailTime() override { return 0.0; }
    bool SupportsTail() override { return true; }
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;
    bool CanScheduleParameters() const override { return false; }
    bool StreamFormatWritable(AudioUnitScope, AudioUnitElement) override { return !IsInitialized(); }

    // The state the tests look at.
    size_t ShifterCount() const { return mShifters.size(); }
    const PitchShifter3* Shifter(size_t i) const { return i < mShifters.size() ? mShifters[i].get() : nullptr; }
    UInt32 EffectiveQuality() const { return mEffectiveQuality.load(); }
    const std::vector<UInt8>& ExclusionMask() const { return mMask; }
    UInt32 RingCapacity() const { return mRingCapacity; }
    bool PrerollPending() const { return mPrerollPending; }

private:
    Float32 Param(AudioUnitParameterID id) { return Globals().GetElement(0)->GetParameter(id); }
    void StoreParam(AudioUnitParameterID id, Float32 v) { Globals().GetElement(0)->SetParameter(id, v); }
    void Defaults(bool includeMain);
    OSStatus SetRenderQuality(UInt32 value);
    void ConfigureChannels();
    // The shifters that run and the channels each one serves.
    void RunningShifters();
    Float64 ProcessingLatency(Float64 cents);
    Float64 Rate();
    Float64 OfflineRate();
    Float64 PlayedCents();

    OSStatus Pull(UInt32 frames, const AudioTimeStamp& stamp);
    UInt32 RingRead(AudioBufferList& out, UInt32 n);
    UInt32 RingBlend(AudioBufferList& out, UInt32 offset, UInt32 n, UInt32 a);
    UInt32 RingFilled() const;
    Float64 RingPosition() const { return mRingNextInputTime - RingFilled(); }
    void AdvanceStamp(AudioTimeStamp& stamp, UInt32 frames);
    float* OutputChannel(AudioBufferList& out, UInt32 channel, UInt32 offset);
    const float* InputChannel(UInt32 channel);

    std::vector<std::unique_ptr<PitchShifter3>> mShifters;
    // Bypass ring: input copied as it is pulled, per channel.
    UInt32 mRingRead = 0;
    UInt32 mRingWrite = 0;
    Float64 mRingNextInputTime = 0.0;
    UInt32 mRingCapacity = 0;
    std::vector<std::vector<float>> mRing;

    RenderTimeStampGenerator mTimeStamps;
    AudioTimeStamp mInputTimeStamp{};
    Float64 mInputPosition = -1.0;
    Float64 mFirstInputTime = -1.0;
    TPCommonProperties mCommon;
    bool mEffectForm = false;
    bool mOfflineForm = false;
    UInt32 mBypass = 0;
    UInt32 mRequestedQuality = 0;
    std::atomic<UInt32> mEffectiveQuality{0};
    bool mPrerollPending = true;
    UInt32 mCrossfadeRemaining = 0;
    bool mWasBypassed = false;
    std::vector<UInt8> mMask;
    UInt32 mPrimingDisabled = 1;

    // Filled by RunningShifters: per running shifter, its two channels (the
    // second only for a pair, else ~0).
    struct Running {
        PitchShifter3* mShifter;
        UInt32 mFirst;
        UInt32 mSecond;
    };
    std::vector<Running> mRunning;
    std::vector<bool> mIncluded;
};
