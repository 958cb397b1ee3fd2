// AUVarispeed: a format-converter unit that plays its input faster or slower
// by resampling, pitch and speed together. The rate comes from the "playback
// rate" parameter (or "playback pitch" in cents) or from a schedule of
// linear rate ramps set through property 3803. Its offline form ('auol')
// renders a latency pre-roll and ends at the offline output size.
#pragma once

#include "AudioUnits/Base/AUBase.h"
#include "AudioUnits/Varispeed/RateRampSchedule.h"
#include "AudioUnits/Varispeed/TimePitchShared.h"
#include "OvServices/SampleRateConversion/Resampler2.h"
#include "OvServices/SampleRateConversion/SRCKernel.h"
#include "Utility/OvMutex.h"
#include "Utility/TimeStampHelpers.h"

#include <atomic>
#include <memory>
#include <vector>

// The values double as indexes into the two parameter slots reserved by the constructor, so they
// must stay 0 and 1.
enum : AudioUnitParameterID { kVarispeedParam_PlaybackRate = 0, kVarispeedParam_PlaybackCents = 1 };

// Holds the resamplers, the ramp schedule and the timing state that lasts between renders.
// Resamplers exist only between Initialize and Cleanup; parameters, quality and ramps can be set
// before that and are taken up by Initialize.
class AUVarispeed : public AUBase {
public:
    explicit AUVarispeed(AudioComponentInstance instance);
    ~AUVarispeed() override;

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
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    // Parameter changes are not split within a slice. RenderFixed reads the rate once at its
    // start; rates that move during a slice come from the ramp schedule.
    bool CanScheduleParameters() const override { return false; }
    OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;
    Float64 GetLatency() override;
    Float64 GetTailTime() override;
    bool SupportsTail() override { return true; }
    // Formats are locked while initialized, because the channel layout of the resamplers and the
    // scaling of the ramps were derived from them, and Cleanup needs the same rates to undo that
    // scaling.
    bool StreamFormatWritable(AudioUnitScope, AudioUnitElement) override { return !IsInitialized(); }
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;
    bool ValidFormat(AudioUnitScope scope, AudioUnitElement element,
                     const AudioStreamBasicDescription& format) override;
    void ReallocateIOBuffers() override;

    // The state the tests look at.
    size_t ResamplerCount() const { return mResamplers.size(); }
    // The pointer is borrowed and dies with the next rebuild or Cleanup.
    const Resampler2* FirstResampler() const { return mResamplers.empty() ? nullptr : mResamplers[0].get(); }
    SInt32 HeldFilterQuality() const { return mHeldFilterQuality; }
    UInt32 ResamplerBuilds() const { return mResamplerBuilds; }
    bool PrerollPending() const { return mPrerollPending; }
    RateRampSchedule& Schedule() { return mSchedule; }

private:
    // Static because the resampler calls it through a plain function pointer; the context argument
    // carries the unit.
    static void MonoInput(float* destination, UInt32 frames, void* context);
    static void StereoInput(float* a, float* b, UInt32 frames, void* context);
    void CopyInputChannel(UInt32 channel, float* destination, UInt32 frames) const;

    Float64 EffectiveRate();
    // Takes a playback rate and returns input frames per output frame, which also includes the
    // sample rate conversion.
    Float64 Ratio(Float64 rate);
    void BuildResamplers();
    void RenderReset();
    void PrepareResamplers(const AudioTimeStamp& ts);
    void WriteChannels(AudioBufferList& out, UInt32 offset, UInt32 frames);
    OSStatus RenderFixed(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames, bool preroll);
    OSStatus RenderRamps(const AudioTimeStamp& ts, UInt32 frames);
    void AdvanceInputTime(UInt32 frames, Float64 rate);
    Float64 ProcessingLatency();
    UInt32 PrerollFrames();
    UInt32 InputFramesForOutput(UInt32 frames);
    Float64 OfflineRate();
    bool InputWindow(UInt32& before, UInt32& after, Float64& inRate);

    RateRampSchedule mSchedule;
    // True from construction or Reset until a ramp render meets its first scheduled segment and
    // stores the two values below.
    bool mRampOriginPending = true;
    Float64 mRampOriginTime = 0.0;
    Float64 mRampOriginPosition = 0.0;
    // One entry for mono or stereo, otherwise one per channel. Replaced or cleared under
    // mRenderGuard while the unit is alive.
    std::vector<std::unique_ptr<Resampler2>> mResamplers;
    RenderTimeStampGenerator mTimeStamps;
    UInt32 mRenderQuality = 127;
    // The quality whose filter this unit currently holds, or -1 for none. It can differ from
    // mRenderQuality until the next build.
    SInt32 mHeldFilterQuality = -1;
    UInt32 mResamplerBuilds = 0;
    // Property 21, set from caller threads while the render reads it: each
    // render reads it once.
    std::atomic<UInt32> mBypass{0};
    bool mOffline = false;
    // Set by each render reset and consumed by the first offline fixed-rate render, which runs the
    // pre-roll.
    bool mPrerollPending = true;
    bool mPrerollDone = false;
    bool mFirstRampRender = false;
    // Sample time of the first input pulled since the last reset, or negative before that.
    Float64 mFirstInputSampleTime = -1.0;
    Float64 mInputFramesThisRender = 0.0;
    // The channel and the frame offset within the pulled slice that the input callbacks read next.
    // WriteChannels sets both before it runs a resampler, so they mean nothing outside that call.
    UInt32 mCurrentChannel = 0;
    UInt32 mReadPosition = 0;
    // Time stamp handed to the next input pull. RenderFixed advances it chunk by chunk, while
    // RenderRamps generates it afresh for each segment.
    AudioTimeStamp mInputTimeStamp{};
    TPCommonProperties mCommon;
    // Held for the whole of a render and while the resamplers are replaced or cleared. The render
    // only tries it; the other side waits.
    OvMutex mRenderGuard{"Set Render Quality Guard"};
};
