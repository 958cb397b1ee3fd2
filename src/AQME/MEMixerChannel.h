// The path of one output client through its device's mix engine: a source
// insert that pulls the client, optional processors (equaliser, processing
// tap), a converter insert while a tap needs one, and the parameter side
// that turns the client's volume stages into mixer parameter events.
#pragma once

#include "AQME/ParameterSchedule.h"
#include "AQME/XAudioUnit.h"
#include "Utility/OvMutex.h"

#include <atomic>
#include <vector>

class SubgraphBase;
class AQMEDevice;
class MERateObserver;

// A volume stage: a gain that can ramp to a target.
struct VolumeStage {
    UInt8 mRamping = 0;
    UInt8 mStarted = 0;
    Float32 mGain = 1.0f;
    Float32 mRampTime = 0.0f;
    SInt64 mRampStart = 0;
    UInt32 mRampLength = 0;
    Float32 mRampStartGain = 1.0f;
    Float32 mRampTarget = 1.0f;
    UInt32 mCurve = 0;
};

// A parameter change due within a render slice.
struct MixerParameterRecord {
    UInt16 mSequence;
    UInt32 mKind; // 0 value, 1 ramp time, 2 ramp end
    SInt32 mPosition;
    UInt32 mStage;
    Float32 mValue;
};

enum : UInt32 {
    kMEProcessor_EQ = TVX_FOURCC('p', '_', 'e', 'q'),
    kMEProcessor_TapPre = TVX_FOURCC('t', 'a', 'p', '0'),
    kMEProcessor_TapPost = TVX_FOURCC('t', 'a', 'p', '1'),
    kMEProcessor_TimePitch = TVX_FOURCC('t', 'm', 'p', 't'),
    kMEProcessor_Channel = TVX_FOURCC('m', 'c', 'h', 'n')
};

// The value of the channel's 'loud' property.
struct MELoudnessRecord {
    QueueTimeStamp mTime;
    PlDictionaryRef mDictionary;
    UInt8 mForceOn;
};

class MEMixerChannel : public ParameterSchedule::Owner, public MEConnector {
public:
    explicit MEMixerChannel(AQIONodeClient* client);
    ~MEMixerChannel() override;

    // MEConnector.
    OSStatus SetParameters(const QueueTimeStamp* when, SInt32 count, const void* entries) override;
    OSStatus ClearScheduledParameters() override;
    OSStatus GetParameters(SInt32 count, const UInt32* ids, Float32* values) override;
    OSStatus IsProcessorEnabled(UInt32 type, UInt32* outEnabled) override;
    OSStatus EnableProcessor(UInt32 type, bool enable, AudioStreamBasicDescription* outFormat) override;
    OSStatus AccessProcessorProperty(UInt32 type, UInt32 property, bool set, UInt32* ioSize, void* data) override;
    OSStatus ResetProcessors(bool startingTimeline) override;
    MEDeviceStreamClient* GetStreamClient() override;

    // ParameterSchedule::Owner.
    void Scheduler_SetParameter(const QueueTimeStamp* slice, const QueueTimeStamp* eventTime, UInt32 bufferPosition,
                                UInt32 id, Float32 value) override;

    void ResetChain();
    MCAudioUnit* ProcessorForType(UInt32 type, AudioComponentDescription* outDesc);
    std::vector<MCAudioUnit*> ActiveProcessors();
    OSStatus RebuildMixerChannelChain(UInt32 type);
    void Initialize();
    void Uninitialize();
    void Reset();
    void PropagateEndOfStream(UInt32 stage, UInt64 hostTime);
    void Print(FILE* stream);

    // Render thread.
    static OSStatus MixInputProc(void* channel, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                 UInt32 bus, UInt32 frames, AudioBufferList* data);
    static OSStatus TapDownstream(void* channel, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                  UInt32 bus, UInt32 frames, AudioBufferList* data);
    static OSStatus TapSourceAudio(void* channel, UInt32* outFlags, const AudioTimeStamp* timeStamp, UInt32 frames,
                                   AudioBufferList* data, Float64* outSampleTime, UInt32* outFrames);
    void UpdateParameters(const QueueTimeStamp* slice, UInt32 frames);
    // Post-render notification of the tap unit: on a device the tap's worker
    // thread pulls the source, so the channel's parameters are updated here,
    // on the render thread that pulls the tap unit for the mixer.
    static OSStatus TapRenderNotify(void* channel, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                    UInt32 bus, UInt32 frames, AudioBufferList* data);
    Float32 EvaluateVolumeStages(SInt64 sampleTime, bool* ramping);
    // Scales the float samples of a slice at node time sliceStart (from the
    // source, or from a tap's renderer) by the resume fade where the fade's
    // client frames fall into it, and asks the next parameter update to step
    // the pause stage back to full. A silent slice does not begin the fade;
    // fromFirstSound begins it on the first frame at or after the resumed
    // samples' time that is not silence.
    void ApplyResumeFade(SInt64 sliceStart, UInt32 frames, AudioBufferList* data, bool silent,
                         bool fromFirstSound = false);
    void ApplyLoudness(const QueueTimeStamp* when);

    static UInt32 VolumeStageForParameter(UInt32 id);

    // Time-pitch processing: the unit in the time-pitch slot between an
    // upstream insert that pulls the client at the unit's pace and a
    // downstream insert that the chain pulls at the device's pace.
    struct TimePitchState {
        UInt32 mAlgorithm = 0; // 0 or 'spec': 'nutp'; 'vspd': 'vari'
        UInt8 mSchedulable = 0;
        UInt32 mSchedulingState = 0; // 0 none, 1 waiting for its anchor, 2 anchored
        SInt64 mUpstreamInputSample = kInvalidSampleTime;
        UInt32 mUpstreamInputCount = 0;
        SInt64 mExpectedNextUpstreamSample = kInvalidSampleTime;
        UInt32 mUpstreamPulls = 0;
        AudioTimeStamp mLastUpstreamTimeStamp{};
        const AudioTimeStamp* mDownstreamTimeStamp = nullptr;
        Float64 mExpectedNextUpstreamTime = 1e63;
        UInt32 mUnflushedSamples = 0;
        Float64 mLastDownstreamSampleTime = -2147483648.0;
        Float64 mUpstreamOffset = 0.0;
        UInt8 mRateDirty = 0;
        std::vector<UInt8> mSavedRateRamps;
    };
    struct TimePitchRateRamp {
        Float64 mStartRate, mEndRate, mStartUpstream, mEndUpstream, mStartOutputTime, mEndOutputTime;
    };
    static OSStatus TimePitchUpstream(void* channel, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                      UInt32 bus, UInt32 frames, AudioBufferList* data);
    static OSStatus TimePitchDownstream(void* channel, AudioUnitRenderActionFlags* flags,
                                        const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames,
                                        AudioBufferList* data);
    static void TimePitchSampleTimes(void* channel, const AudioTimeStamp* outputTime, Float64 inputSample,
                                     Float64 inputCount);
    const TimePitchState& TimePitch() const { return mTP; }
    // The form of a rate observer ('tpro': this procedure and its context).
    typedef void (*RateObserverProc)(void* context, const AudioTimeStamp* time, Float32 rate);
    // Destroys the channel's rate observer (messages under way find none).
    void DestroyRateObserver();
    MCAudioUnit& TimePitchUnit() { return mTimePitch; }
    // Whether a queue's time-pitch algorithm has a unit here: 0 or 'spec'
    // (the new time-pitch unit) and 'vspd' (the varispeed).
    static bool IsTimePitchAlgorithmServed(UInt32 algorithm);

    AQIONodeClient* Client() const { return mClient; }
    const std::vector<XProcessingBase*>& Chain() const { return mChain.mNodes; }
    const VolumeStage& Stage(UInt32 i) const { return mStages[i]; }
    // The events of the last parameter update (render-side scratch).
    const std::vector<AudioUnitParameterEvent>& LastEvents() const;

    // Fields the submix graph and the stream client maintain.
    SubgraphBase* mSubgraph = nullptr;
    UInt32 mMixerBus = 0xFFFFFFFFu;
    Float32 mDuckLevel = 1.0f;
    Float32 mDuckOthers = 0.0f;
    UInt8 mInitialized = 0;
    UInt8 mConnected = 0;
    UInt8 mStartingTimeline = 0;
    UInt8 mVolumeDirty = 0;
    // The resume fade: a PauseFade of 0 at a sample time (a resume's, with
    // 1.0 sixteen frames later) fades the client's samples in linearly over
    // kResumeFadeFrames from that client frame (0 at its first frame) where
    // the source pulls them, or behind a tap's renderer (which pulls ahead on
    // its worker and may start over past the first resumed frames) where the
    // renderer hands them to the mixer; the pause stage steps back to full at
    // once in the parameter update after that (past the mixer's smoothing).
    // The fade so lands on the output frames that carry those samples however
    // far a time-pitch unit pulls ahead of the output. Until the resumed
    // samples come out of the chain the output is silent: the processors
    // were reset and the paused source gave silence.
    static constexpr UInt32 kResumeFadeFrames = 16;
    std::atomic<SInt64> mResumeFadeClientStart{kInvalidSampleTime};
    std::atomic<UInt32> mResumeFadeGeneration{0}; // one more for each resume
    std::atomic<bool> mResumeStepPending{false};
    SInt32 mEndOfStreamStage = 0;
    std::atomic<Float32> mRate{1.0f};
    Float64 mTapEndSampleTime = kUnsetTime;
    Float64 mTimePitchEndOfStreamSampleTime = kUnsetTime;

private:
    AQMEDevice* Device() const;
    AQMEIO_Base* DeviceIO() const;
    bool DeviceIsOffline() const;
    void AdvanceStages(SInt64 t, bool* ramping);
    OSStatus SetProcessorFormats(MCAudioUnit& unit, const AudioStreamBasicDescription& format, bool required);

    AQIONodeClient* mClient;
    MCAudioUnit mEQ{kMEProcessor_EQ};
    MCAudioUnit mTap{kMEProcessor_TapPre};
    MCAudioUnit mTimePitch{kMEProcessor_TimePitch};
    XProcessingChain mChain;
    XProcessingInsert* mSourceInsert = nullptr;
    XConverterInsert* mConverterInsert = nullptr;
    XProcessingInsert* mTapDownstreamInsert = nullptr;
    UInt8 mTapIsPreEffects = 0;
    // Set while a tap unit with its own worker sits in the chain and no
    // time-pitch unit updates the parameters: the source pull then leaves
    // the parameter update to TapRenderNotify.
    std::atomic<bool> mParametersAtTapRender{false};
    // Set while a post-effects tap with its own worker follows an open
    // time-pitch unit: the worker's time-pitch pull records, for each slice
    // it renders, the unit's input time, and TapRenderNotify updates the
    // parameters on the render thread at the input time of the slice the
    // mixer renders.
    std::atomic<bool> mParametersAtTapRenderAfterTimePitch{false};
    struct TapSliceTime {
        std::atomic<UInt32> mSequence{0}; // odd while being written
        std::atomic<Float64> mDownstream{-1.0};
        std::atomic<UInt32> mFrames{0};
        std::atomic<SInt64> mUpstream{0};
        std::atomic<Float32> mRate{1.0f};
    };
    static constexpr UInt32 kTapSliceTimes = 16;
    TapSliceTime mTapSliceTimes[kTapSliceTimes];
    UInt32 mTapSliceNext = 0; // the worker's
    // The worker's side (one writer).
    void RecordTapSliceTime(Float64 downstream, UInt32 frames, SInt64 upstream, Float32 rate);
    // The render thread's side: the unit's input time of the downstream
    // time, false when no recorded slice holds it.
    bool TapSliceUpstreamTime(Float64 downstream, SInt64& outUpstream) const;
    UInt32 mTapChannels = 0;
    // The source side's resume fade: the resume it belongs to and the node
    // time of its first frame in the source's time line.
    UInt32 mResumeFadeBegun = 0;
    SInt64 mResumeFadeNodeStart = 0;
    VolumeStage mStages[7];
    ParameterSchedule mSchedule;
    ParameterSchedule mRateSchedule;
    PlDictionaryRef mLoudnessDict = nullptr;
    UInt8 mForceTovelle = 0;

    // Time-pitch processing (MEChannelTimePitch.cpp).
    OSStatus OpenTimePitch();
    // The channel's own properties of the time-pitch slot; -1 for the
    // unit's.
    OSStatus TimePitchProperty(UInt32 property, bool set, UInt32* ioSize, void* data);
    // A rate change from SetParameters: true when handled here.
    bool TimePitchSetRate(const QueueTimeStamp* when, Float32 value);
    void TimePitchRebuilt();
    void TimePitchReset();
    void TimePitchUninitialize();
    void TimePitchInitialize();
    AudioTimeStamp UpstreamTimeStamp(Float64 clientRate, const AudioTimeStamp& unitTime, bool force);
    // The subgraph's rate mutex (a channel of its own while unattached).
    OvMutex& TimePitchRateMutex();
    OvMutex mUnattachedRateMutex{""};
    // Tells the rate observer (on the messenger's thread) of a rate.
    void NotifyRateObserver(const AudioTimeStamp& when, Float32 rate);
    TimePitchState mTP;
    MERateObserver* mRateObserver = nullptr; // owned; the control side's
    std::atomic<UInt32> mRateObserverID{0};  // what the render thread reads
    XProcessingInsert* mTPUpstreamInsert = nullptr;
    XProcessingInsert* mTPDownstreamInsert = nullptr;
};
