// The multichannel mixer: any number of input buses, each with its own
// channel count and sample rate, mixed through per-input channel matrices
// with ramped gains into one output bus. The render side (MCMRender.cpp)
// reads a state that the non-real-time side rebuilds (MCMState.cpp).
#pragma once

#include "AudioUnits/Base/AUBase.h"
#include "AudioUnits/Base/LevelMeter.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "Utility/OvAudioChannelLayout.h"
#include "Utility/RealtimeMessenger.h"
#include "Utility/TimeStampHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

class AUMultiChannelMixer;
class Resampler2;

enum : AudioUnitPropertyID {
    kMCMProperty_DeClickStart = 3005,
    kMCMProperty_MatrixLevels = 3006,
    kMCMProperty_MeteringMode = 3007
};

enum : AudioUnitParameterID {
    kMCMParam_Gain = 0,
    kMCMParam_Enable = 1,
    kMCMParam_Pan = 2,
    kMCMParam_MonoOutput = 100
};

// Memory that the non-real-time side hands to the render thread and takes
// back to free away from it.
class RealtimeDeallocator {
public:
    class Object : public RealtimeMessenger::Message {
    public:
        void Perform() override { delete this; }
    };
};

// Sample memory and a buffer-list header of a given number of buffers.
struct MCMPool {
    UInt32 mBytes = 0;
    UInt32 mBuffers = 0;
    UInt8* mMemory = nullptr;
    AudioBufferList* mList = nullptr;

    void Allocate(UInt32 bytes, UInt32 buffers);
    void Free();
    void Swap(MCMPool& other);
};

struct MCMInputEntry {
    UInt32 mBus;
    UInt8 mNeedsRateConversion;
    Float64 mSampleRate;
};

// One sample rate in use: the float format at that rate and at the output
// rate, the resamplers from one to the other and the group's time line.
struct MCMRateRecord {
    MCMRateRecord* mNext = nullptr;
    AudioStreamBasicDescription mInputRateFormat{};
    AudioStreamBasicDescription mOutputRateFormat{};
    std::vector<Resampler2*> mResamplers;
    SInt32 mSilenceCounter = 0;
    SInt32 mFramesPer25ms = 0;
    Float32 mInverse = 0.0f;
    TimeStampTracker mTracker;
    Float64 mRate = 0.0;

    void DeleteResamplers();
};

// Input frames one slice of output takes from an input at inRate: the
// slice scaled by the rates plus the converter's margin, in groups of 16.
// An input rate so far above the output's that this passes
// kMCMMaxConvertedFrames cannot be mixed (its buffers would pass any
// allocation and their byte counts their types): such an input is refused.
constexpr Float64 kMCMMaxConvertedFrames = Float64(1u << 22);
inline Float64 MCMConvertedFrames(UInt32 maxFrames, Float64 inRate, Float64 outRate)
{
    return Float64(maxFrames) * inRate / outRate + 20.0;
}
inline bool MCMRatesCanMix(UInt32 maxFrames, Float64 inRate, Float64 outRate)
{
    return inRate == outRate || !(outRate > 0.0) || MCMConvertedFrames(maxFrames, inRate, outRate) <= kMCMMaxConvertedFrames;
}

class MCM3DynamicStateAllocator {
public:
    enum : UInt32 { kInputPool = 1, kRateGroupPool = 4, kOffsetViews = 16, kInputList = 32, kTouched = 64 };

    class State : public RealtimeDeallocator::Object {
    public:
        ~State() override;
        UInt32 mChanged = 0;
        MCMPool mInputPool;
        MCMPool mRateGroupPool;
        MCMPool mOffsetViewA;
        MCMPool mOffsetViewB;
        std::vector<MCMInputEntry>* mInputList = nullptr;
        // Three touched vectors of the output channels: the output stage,
        // a rate group, and the copy saved while a slice is cut at events.
        MCMPool mTouched;
    };

    explicit MCM3DynamicStateAllocator(AUMultiChannelMixer& unit) : mUnit(unit) {}
    ~MCM3DynamicStateAllocator();

    void BuildState();
    bool TakeOverPending();
    static void MergeState(State& destination, State& source);
    void DeleteStates();
    // Deletes a pending state that nothing took over and empties the
    // current one (Cleanup).

    AUMultiChannelMixer& mUnit;
    std::atomic<UInt32> mWriterCount{0};
    std::atomic<UInt32> mReaderCount{0};
    State* mCurrent = nullptr;
    std::atomic<State*> mPending{nullptr};
};

// What the render plays of a product of gains and a pan: a finite product
// as it is, a NaN or infinite one as 0, the gain's default; a pan within
// -1..1, NaN as centre. The stored parameters keep the caller's values;
// only the matrices and the smoothing use these, so that no value leaves a
// NaN in the ramps that every later slice would carry on.
inline Float32 MCMPlayableGain(Float32 g)
{
    return std::isfinite(g) ? g : 0.0f;
}

// The most an input or output gain plays at: +40 dB, the most the mix
// engine's loudness stage raises a queue (its volumes are held within 0..1
// before they reach the mixer), so that the engine's boosts play and no
// caller's value, however large, makes the smoothing climb without end.
constexpr Float32 kMCMMostPlayedGain = 100.0f;

// A gain parameter as the render plays it: within 0..kMCMMostPlayedGain,
// NaN as the default 0. An enable within 0..1, NaN as the default 1.
inline Float32 MCMPlayedGainParameter(Float32 g)
{
    return g == g ? std::min(std::max(g, 0.0f), kMCMMostPlayedGain) : 0.0f;
}

inline Float32 MCMPlayedEnable(Float32 e)
{
    return e == e ? std::min(std::max(e, 0.0f), 1.0f) : 1.0f;
}

inline Float32 MCMPlayablePan(Float32 pan)
{
    return pan == pan ? std::min(std::max(pan, -1.0f), 1.0f) : 0.0f;
}

class AUMultiChannelMixerInputElement : public AUInputElement {
public:
    AUMultiChannelMixerInputElement(AUMultiChannelMixer& owner, UInt32 bus);
    ~AUMultiChannelMixerInputElement() override;

    UInt32 GetNumberOfParameters() override { return 8; }
    void GetParameterList(AudioUnitParameterID* list) override;
    OSStatus SetStreamFormat(const AudioStreamBasicDescription& format) override;
    UInt32 GetChannelLayoutTags(UInt32* tags) override;
    UInt32 GetAudioChannelLayout(AudioChannelLayout* layout, bool& writable) override;
    OSStatus SetAudioChannelLayout(const AudioChannelLayout& layout) override;

    void PrepareMatrices(bool reset);
    void RefreshGains(bool force);
    // The refresh of a parameter change from a client thread.
    void RefreshGainsFromClient();
    OSStatus ApplyLayouts(const AudioChannelLayout& outputLayout);
    void AllocateMeters();
    void ResetMeters();
    void PrepareForInitialize();
    // The input's gain times its enable, as played.
    Float32 PlayedGain()
    {
        return MCMPlayedGainParameter(GetParameter(kMCMParam_Gain)) * MCMPlayedEnable(GetParameter(kMCMParam_Enable));
    }

    AUMultiChannelMixer& mOwner;
    UInt32 mBus;
    std::vector<LevelMeter> mMeters;
    std::vector<Float32> mTarget;
    std::vector<Float32> mCurrent;
    UInt32 mMatrixEntries = 0;
    std::vector<Float32> mUnpanned;
    OvAudioChannelLayout mLayout;
    UInt32 mSampleKind = 0;
    std::atomic<UInt32> mNonRealtimeBusy{0};
    std::atomic<UInt32> mRenderBusy{0};
    UInt8 mMatrixResetPending = 1;
    std::atomic<UInt8> mGainsChanged{0};
    std::atomic<UInt8> mRenderedSinceReset{0};
    bool mStartedQuietly = false;
};

class AUMultiChannelMixerOutputElement : public AUOutputElement {
public:
    explicit AUMultiChannelMixerOutputElement(AUMultiChannelMixer& owner);

    OSStatus SetStreamFormat(const AudioStreamBasicDescription& format) override;
    UInt32 GetChannelLayoutTags(UInt32* tags) override;
    UInt32 GetAudioChannelLayout(AudioChannelLayout* layout, bool& writable) override;
    OSStatus SetAudioChannelLayout(const AudioChannelLayout& layout) override;
    void AllocateMeters();
    Float32 PlayedGain() { return MCMPlayedGainParameter(GetParameter(kMCMParam_Gain)); }

    AUMultiChannelMixer& mOwner;
    std::vector<LevelMeter> mMeters;
    OvAudioChannelLayout mLayout;
    std::vector<Float32> mPanningScratch;
    std::vector<Float32> mBalanceGains;
    UInt32 mSampleKind = 0;
    Float32 mOutputPan = 0.0f;
};

class AUMultiChannelMixer : public AUBase {
public:
    explicit AUMultiChannelMixer(AudioComponentInstance instance);
    ~AUMultiChannelMixer() override;

    OSStatus Version() override { return 0x10600; }
    void PostConstructor() override;
    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          Float32& value) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                          UInt32 bufferOffset) override;
    bool CanScheduleParameters() const override { return true; }
    OSStatus ScheduleParameter(const AudioUnitParameterEvent* events, UInt32 count) override;
    OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;
    bool ElementCountWritable(AudioUnitScope scope) override { return scope == kAudioUnitScope_Input; }
    OSStatus SetElementCount(AudioUnitScope scope, UInt32 count) override;
    OSStatus SetConnection(const AudioUnitConnection& connection) override;
    OSStatus SetInputCallback(AudioUnitPropertyID id, AudioUnitElement element, AURenderCallback proc,
                              void* userData) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    PlTypeRef CopyIconLocation() override;
    bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element) override;
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;
    bool ValidFormat(AudioUnitScope scope, AudioUnitElement element,
                     const AudioStreamBasicDescription& format) override;
    AUElement* CreateElement(AudioUnitScope scope, AudioUnitElement index) override;
    void SetMaxFramesPerSlice(UInt32 frames) override;

    // Helpers of the elements and the state.
    AUMultiChannelMixerOutputElement& MixerOutput();
    AUMultiChannelMixerInputElement* MixerInput(UInt32 bus);
    UInt32 InputCount() { return Inputs().GetNumberOfElements(); }
    // The output layout the matrices are built for.
    const AudioChannelLayout& EffectiveOutputLayout(OvAudioChannelLayout& holder);
    OSStatus SetInputPan(AUMultiChannelMixerInputElement& input, Float32 pan);
    OSStatus SetOutputBalance(Float32 pan);
    void OutputFormatChanged(UInt32 oldChannels, UInt32 newChannels);
    void RebuildStateIfInitialized();

    MCMRateRecord* FindOrMakeRateRecord(Float64 rate);
    void PrepareRateRecord(MCMRateRecord& record);
    MCM3DynamicStateAllocator& StateAllocator() { return mStateAllocator; }
    MCMRateRecord* RateRecords() const { return mRateRecords.load(std::memory_order_acquire); }
    bool InputMetering() const { return mInputMetering.load(std::memory_order_acquire) != 0; }
    bool OutputMetering() const { return mOutputMetering.load(std::memory_order_acquire) != 0; }
    UInt32 RenderQuality() const { return mRenderQuality; }
    const AudioStreamBasicDescription& MixFormat() const { return mMixFormat; }

    // The process-wide messenger to which the render thread hands retired
    // states.
    static RealtimeMessenger& Messenger();

    // True on the thread that is inside Render.
    bool IsRenderThread() const
    {
        return mRenderThread.load(std::memory_order_acquire) == std::this_thread::get_id();
    }

private:
    friend class MCMRenderCore;
    OSStatus GetMeter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32& value);

    MCM3DynamicStateAllocator mStateAllocator;
    std::atomic<MCMRateRecord*> mRateRecords{nullptr};
    std::atomic<UInt32> mInputMetering{0};
    std::atomic<UInt32> mOutputMetering{0};
    UInt8 mDeClickStart = 0;
    std::atomic<UInt8> mRendering{0};
    // The thread inside Render (none outside it).
    std::atomic<std::thread::id> mRenderThread{};
    AudioStreamBasicDescription mMixFormat{};
    struct ActiveRamp {
        const AudioUnitParameterEvent* mEvent;
        SInt32 mEnd;
    };
    std::vector<ActiveRamp> mActiveRamps;
    AUScopeDynamic mInputScope;
    UInt32 mRenderQuality = 64;
    // Cleanup waits for the render inside and turns new ones away until the
    // next Initialize.
    AURenderGate mRenderGate;
};
