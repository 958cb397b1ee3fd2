// AUNewTimePitch: a format-converter unit that changes rate without pitch and
// pitch without rate through the phase vocoder PhaseVocoderTwo. The mix
// engine drives it through private properties: the pull size (3802), rate
// ramps (3803) and their origins (3804), and reads back which input each
// render consumed through the input-range callback (49).
#pragma once

#include "AudioUnits/Base/AUBase.h"
#include "AudioUnits/NewTimePitch/PhaseVocoderTwo.h"
#include "AudioUnits/Varispeed/RateRampSchedule.h"
#include "AudioUnits/Varispeed/TimePitchShared.h"
#include "Utility/OvAudioChannelLayout.h"
#include "Utility/OvMutex.h"
#include "Utility/TimeStampHelpers.h"

#include <atomic>
#include <memory>

enum : AudioUnitParameterID {
    kNewTimePitchParam_Rate = 0,
    kNewTimePitchParam_Pitch = 1,
    kNewTimePitchParam_Overlap = 4,
    kNewTimePitchParam_PeakLocking = 6,
};

class AUNewTimePitch : public AUBase {
public:
    explicit AUNewTimePitch(AudioComponentInstance instance);
    ~AUNewTimePitch() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    bool CanScheduleParameters() const override { return false; }
    OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;
    OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    Float64 GetLatency() override;
    bool StreamFormatWritable(AudioUnitScope, AudioUnitElement) override { return !IsInitialized(); }
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;
    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                const AudioStreamBasicDescription& oldFormat,
                                const AudioStreamBasicDescription& newFormat) override;
    UInt32 GetChannelLayoutTags(AudioUnitScope scope, AudioUnitElement element, UInt32* tags) override;
    UInt32 GetAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element, AudioChannelLayout* layout,
                                 bool& writable) override;
    OSStatus SetAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element,
                                   const AudioChannelLayout* layout) override;
    OSStatus RemoveAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element) override;

    // For the tests.
    PhaseVocoderTwo* Engine() { return mEngine.get(); }
    UInt32 FrameSize() const { return mFrameSize; }
    Float64 ExpectedRenderTime() const { return mExpectedRenderTime; }
    RateRampSchedule& Schedule() { return mSchedule; }
    // Called with every OffsetTimes delta the render applies.
    void (*mOffsetHook)(void* context, Float64 delta) = nullptr;
    void* mOffsetHookContext = nullptr;

private:
    Float32 Param(AudioUnitParameterID id) { return Globals().GetElement(0)->GetParameter(id); }
    // Rate, pitch and peak locking into the engine; 0 or a read's status.
    OSStatus ApplyParameters(Float64* outRate = nullptr);
    UInt32 LayoutChannels() const { return OvAudioChannelLayout::NumberChannels(mLayout.Layout()); }
    void ResetTiming();
    static OSStatus PullInput(UInt32 frames, AudioBufferList** ioList, void* context, Float64* ioSampleTime);

    bool mOffline = false;
    std::unique_ptr<PhaseVocoderTwo> mEngine;
    AudioUnitRenderActionFlags mRenderFlags = 0;
    RenderTimeStampGenerator mTimeStamps;
    bool mGeneratorResync = true;
    OvAudioChannelLayout mLayout;
    std::atomic<UInt32> mRenderQuality{128};
    std::atomic<UInt32> mBypass{0};
    bool mFirstReportPending = true;
    Float64 mLastReportedInput = -1.0;
    TPInputSamplesCallback mInputRange{nullptr, nullptr};
    UInt32 mFrameSize = 0;
    RateRampSchedule mSchedule;
    bool mRampsNotYetRendered = true;
    Float64 mExpectedRenderTime = 0.0;
    // Held by the calls that free or rebuild what the render walks (Reset,
    // Cleanup, the ramps and their origins, the pull-size query that reads
    // the engine, the input-range callback); the render only tries it and
    // renders silence while another thread holds it.
    OvMutex mRenderGuard{"AUNewTimePitch render"};
};
