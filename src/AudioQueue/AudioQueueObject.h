// The server-side object of one output audio queue: its buffers, the
// enqueued buffers waiting to play, and the feed through which an I/O node
// (a device's mix engine or the offline engine) pulls the audio.
//
// Enqueued buffers become commands on the queue's work queue. The converter
// thread (or, rendering offline, the rendering thread) turns them into
// slices for the queue's slice player: linear PCM plays from the client's
// buffers (converted to the I/O format as it plays), other formats are
// decoded into the slice allocator's ring in 32-bit float at the client's
// rate and channels. The node converts the rate and the channels. Buffers
// that have played (PCM), that the decoder has consumed, or that Reset
// returned are handed back as callback records for the client; offline
// renders collect them as completed buffer IDs.
#pragma once

#include "AQME/AQIONode.h"
#include "AQME/AQMixEngine.h"
#include "AudioQueue/AQBuffer.h"
#include "AudioQueue/AQCallbackRecords.h"
#include "AudioQueue/AQCommands.h"
#include "AudioQueue/AQRetainedRef.h"
#include "AudioQueue/AQSlicePlayer.h"

#include <Tonivex/AudioConverter.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class AQOfflineMixerBase;
class AQProcessingTap;
class AQTapClient;
class AQInputChunker;
struct AQInputChunk;
struct AQTapCallValues;

class AudioQueueObject : public AQIONodeClient, public ScheduledSlicePlayer::Owner {
public:
    // Throws OvException: -50 for linear PCM that the queue cannot play, the
    // converter's status for another format it cannot decode.
    AudioQueueObject(const AudioStreamBasicDescription& clientFormat, UInt32 creationFlags);
    ~AudioQueueObject() override;

    const AudioStreamBasicDescription& ClientFormat() const { return mClientFormat; }

    // Buffers. Allocation throws OvException (-50, -108).
    AQBuffer* AllocateBuffer(UInt32 capacity, void* memory, AudioStreamPacketDescription* descriptionMemory,
                             UInt32 descriptionCount);
    AQBuffer* FindBuffer(UInt32 bufferID);
    // -50 for an unknown ID, -66679 while the buffer is enqueued.
    OSStatus FreeBuffer(UInt32 bufferID);

    // Queues the buffer's valid bytes to play, less the trimmed frames.
    // -66686 for an empty buffer, -50 for descriptions that do not fit it.
    // When the trims together exceed the buffer's frames the whole buffer
    // plays.
    // With a start time (sample or host time) the buffer plays then, else
    // right after the one before. Parameter events go with it: without a
    // start time they apply when the converter thread reaches the buffer,
    // with one they go to the node at once for that time.
    OSStatus EnqueueBuffer(AQBuffer* buffer, UInt32 descriptionCount, const AudioStreamPacketDescription* descriptions,
                           UInt32 trimAtStart, UInt32 trimAtEnd, const QueueTimeStamp* startTime = nullptr,
                           UInt32 eventCount = 0, const AQParameterEvent* events = nullptr,
                           QueueTimeStamp* outActualStart = nullptr);
    // Silence: flag bit 0 makes the value a frame count (else a start
    // sample time, and no frames); bit 1 ends the stream after it.
    OSStatus EnqueueSilence(UInt32 flags, SInt64 value);
    // Decodes ahead until the frames (a quarter second for 0) are ready or
    // the enqueued audio is used up; reports the frames ready.
    OSStatus Prime(UInt32 frames, UInt32& outPrepared);
    // Makes the decoder give out what it still holds once the buffers
    // enqueued so far are decoded.
    OSStatus ScheduleFlush();
    // Returns every enqueued buffer as completed, unplayed.
    void Reset();

    // Where the callback records go: the server's ID of the queue and the
    // client's message port.
    void SetServerIDs(UInt32 serverQueueID, UInt32 clientPort);
    UInt32 ServerQueueID() const { return mServerQueueID; }
    std::vector<UInt8> TakePendingCallbacks() { return mCallbacks.Take(); }
    // No more callback records once disposal is under way.
    void SetDisposalPending() { mDisposalPending.store(true); }

    // Property listeners: a change of a listened property becomes a record.
    void AddPropertyListener(UInt32 id);
    void RemovePropertyListener(UInt32 id);
    void PropertyChanged(UInt32 id);

    // One step of the converter thread: hands back played buffers, turns
    // the head command into a slice (decoding into the ring while it has
    // room), performs the other commands (flush, stop, disposal,
    // parameters). True when it did work.
    bool RunConverter(UInt32 maxFrames = 0);

    // Play states over the device named by the UID (retained; the node
    // manager's shared engine of that device plays the queue).
    void SetDeviceUID(PlStringRef uid);
    // Connects when needed and runs the queue on the node; a paused queue
    // resumes where it paused. -66680 when no node could be had.
    OSStatus Start();
    // Holds playback; the queue time stands still until Start. A pause
    // longer than the pause timeout ('ptmo', ms) lets the device go; Start
    // brings it back.
    OSStatus Pause();
    // The server's delayed check after a pause: past the deadline the
    // queue leaves its device.
    void CheckStopFromPause();
    bool IsReleasedForPause() const { return mReleasedForPause; }
    // Immediate: stops at once, returning every enqueued buffer. Otherwise
    // a running queue plays what it holds and then stops (the server does
    // it for the converter thread); a queue not running stops at once.
    OSStatus Stop(bool immediate);
    bool IsStopPending() { return mWorkQueue.Contains(kQueueCommand_Stop) || mOfflineStopPending; }
    bool IsStarted() const { return mStarted.load(); }
    bool IsPaused() const { return mPaused.load(); }
    // The queue's sample time: frames the node has played of the queue
    // since Start, less the paused time. -66678 and kInvalidSampleTime while
    // stopped or before the first render.
    OSStatus GetCurrentTime(QueueTimeStamp& out);
    // With a timeline (1..count; 0 none, else -50): whether a render cycle
    // came at another time than the last one ended, since the timeline was
    // last asked.
    OSStatus GetCurrentTime(SInt32 timeline, QueueTimeStamp& out, bool& outDiscontinuity);
    // Timelines: the lowest disposed one is used again.
    SInt32 CreateTimeline();
    OSStatus DisposeTimeline(SInt32 timeline);

    // The device's time, through the node's I/O unit (connecting when
    // needed; -66680 without a node): 0 its current time, 1 the nearest
    // start time to the given one (with the flags), 2 the given time
    // translated.
    enum class DeviceTimeQuery { kCurrent, kNearestStart, kTranslate };
    OSStatus DeviceTime(DeviceTimeQuery query, const QueueTimeStamp& in, UInt32 flags, QueueTimeStamp& out);

    // Parameters 1 to 21 (else -66682): stored, and handed to the node when
    // connected. LoudnessAdj (19) answers 'nt4u' and Rate2 (21) 'nor2' when
    // set directly.
    OSStatus GetParameter(UInt32 id, Float32& out);
    OSStatus SetParameter(UInt32 id, Float32 value);
    // -66682, 'nt4u' or '!ra2' for an event the queue does not schedule.
    OSStatus CheckParameterEvents(UInt32 count, const UInt32* ids) const;
    // Parameter events at a time (none: now), through the node.
    OSStatus ScheduleParameters(const QueueTimeStamp& start, UInt32 count, const UInt32* ids, const Float32* values);

    // The properties the queue answers itself: 'aqrn', 'aqft', 'ptmo',
    // 'qcve' (read and cleared), 'qsr2', 'qpid', 'aqcd' (a new reference
    // to the device UID; set while stopped, not offline), 'cman' and the
    // decode sizes 'dcbf', 'dcbl', 'dmfc' (set while stopped). Others, and
    // the magic cookie 'aqmc', are the decoder's; a queue without one
    // answers -66684. A value of the wrong size gives -66683.
    OSStatus GetPropertySize(UInt32 id, UInt32& outSize);
    OSStatus GetProperty(UInt32 id, void* data, UInt32& ioSize);
    OSStatus SetProperty(UInt32 id, const void* data, UInt32 size);

    // Offline mode: with a format (linear PCM, interleaved when it has more
    // than one channel; else 'fmt?') the queue leaves its device, stopped,
    // for a private offline engine rendering that format; without one it
    // leaves offline mode, its gathered completions kept for the client.
    OSStatus SetOfflineRenderFormat(const AudioStreamBasicDescription* format, const AudioChannelLayout* layout);
    bool IsOfflineRender() const { return mOfflineRender; }
    // Renders frames from the start time's sample time into the buffer
    // (its byte size becomes the bytes rendered) and hands over the
    // buffers completed meanwhile. -66626 outside offline mode; -50 for a
    // buffer too small for the frames or a start without a sample time.
    OSStatus OfflineRender(const QueueTimeStamp& start, AQBuffer* buffer, UInt32 frames,
                           std::vector<UInt32>& completed);
    // The completed buffer IDs in completion order, taken.
    std::vector<UInt32> TakeCompletedBufferIDs();
    // Frames queued and not played yet.
    UInt64 FramesPending();

    // Offline mode on an offline mixer's engine (none: offline mode ends,
    // as SetOfflineRenderFormat without a format).
    OSStatus ConnectToOfflineMixer(AQOfflineMixerBase* mixer);
    AQOfflineMixerBase* OfflineMixer() const { return mOfflineMixer; }
    // How much of the mix the queue can supply from the mixer's sample
    // time: frames ready at the mixer's rate, whether it runs and whether
    // its stream ends with them.
    OSStatus PreflightOfflineRender(Float64 mixerRate, SInt64 sampleTime, UInt32 frames, UInt32& outAvailable,
                                    bool& outRunning, bool& outEndOfStream);
    // On a mixer: a stop that plays out completes once all has played.
    void FinishPlayedOutStop();

    // Time-pitch processing: 'q_tp' (on or off) and 'qtpa' (the algorithm),
    // 4 bytes each, and the rate observer 'qrco' (16 bytes, set only),
    // kept and handed to the node's channel.
    static bool IsTimePitchProperty(UInt32 id);
    OSStatus GetTimePitchProperty(UInt32 id, void* data, UInt32& ioSize);
    OSStatus SetTimePitchProperty(UInt32 id, const void* data, UInt32 size);
    // The channel's time-pitch unit as the queue's settings ask (opened,
    // closed, its algorithm).
    OSStatus ApplyTimePitch(AQIONode* node);
    // The input frames the channel's time-pitch unit pulls for its next
    // output of so many frames (0 without a unit).
    UInt32 TimePitchInputForOutput(UInt32 frames);
    // The same, false when the channel has no time-pitch unit to ask.
    bool AskTimePitchInputForOutput(UInt32 frames, UInt32& outInput);

    // AQIONodeClient.
    void GetProposedIOFormat(AudioStreamBasicDescription& ioFormat, UInt32 formatTag) override;
    const OvAudioChannelLayout& GetIOChannelLayout() override { return mIOLayout; }
    UInt32 GetCreationFlags() override { return mCreationFlags; }
    const UInt64* GetChannelAssignments() override { return &mChannelAssignments; }
    UInt32 DequeueOutput(const QueueTimeStamp& ioTime, UInt32 frames, AudioBufferList* data,
                         bool renderFlags) override;
    bool EnqueueInput(const QueueTimeStamp& ioTime, UInt32 frames, const AudioBufferList* data) override;
    // Node thread: the device's format changed (bits: 1 sample rate, 2/4
    // output/input channel count, 8/16 output/input format). The queue
    // adapts later, on a server task queue under its owner's lock.
    void HardwareFormatChanged(UInt32 generation, UInt32 changeFlags) override;
    // Takes the pending changes and adapts to them; reports 'aqsr' and
    // 'aqdc'.
    void CheckConnectionAndIOFormats() override;
    // The server's task after a format change: adapts, then the change no
    // longer counts as pending.
    void FinishFormatChange();
    UInt32 FormatChangesPending() const { return mFormatChangesPending.load(); }
    void RestoreParameters(AQIONode* node) override;
    // PauseFade at a queue sample time, or at once for kInvalidSampleTime.
    void SchedulePauseFade(SInt64 sampleTime, Float32 value);
    void GetDescription(char* buffer, size_t size) const override;

    // ---- recording (AQInputQueue.cpp) ----
    // An input queue: the node delivers PCM in its I/O format, which the
    // queue's encoder writes in the client's format (linear PCM, µ-law or
    // A-law) into the buffers the client enqueued. Throws OvException -50
    // for a format it cannot record into.
    struct InputQueueTag {};
    AudioQueueObject(InputQueueTag, const AudioStreamBasicDescription& clientFormat, UInt32 creationFlags);
    bool IsInputQueue() const { return mIsInput; }
    // Frames captured before this host time are not recorded (0: none).
    void SetInputStartHostTime(UInt64 hostTime) { mInputStartHostTime.store(hostTime); }
    class InputRingBuffer;
    // Stores a cycle of input in the ring (I/O thread, or the chunker).
    void EnqueueInput2(const QueueTimeStamp& ioTime, UInt32 frames, const AudioBufferList* data);
    // Returns every enqueued input buffer: the pending input first fills
    // the head buffers (with partial completion), the rest come back empty
    // with a zero time.
    void ResetInput();
    InputRingBuffer* GetInputRing() const { return mInputRing.get(); }
    // Stop(false) on a running input queue: what is captured up to now is
    // recorded, the last buffer completes, then the queue stops.
    OSStatus StopInputAsync();
    // The client data object ('cmti') for the queue's tap: -66684 without
    // a tap.
    OSStatus SetTapClientData(const void* data, UInt32 size);
    // After a connection: the tap's processor on the node's mixer channel
    // again.
    void ApplyTapProcessor();
    // Packets after which an input buffer is complete: three quarters of
    // its capacity, at least one.
    static UInt32 InputCompletionPackets(UInt32 packetCapacity)
    {
        return std::max<UInt32>(1, UInt32((UInt64(3) * packetCapacity) / 4));
    }

    // ---- processing taps (AQProcessingTap.cpp) ----
    // Makes the queue's tap on a stopped queue: -66678 started, -66670 a
    // tap exists, -50 bad flags, the node's statuses.
    OSStatus ProcessingTapNew(UInt32 flags, UInt32 processID, UInt32* outTapID, UInt32* outMaximumFrames,
                              AudioStreamBasicDescription* outFormat);
    OSStatus ProcessingTapInit(AQProcessingTap* tap, AQTapClient* client, UInt32 reserved,
                               UInt32* outFlags, UInt32* outMaximumFrames, AudioStreamBasicDescription* outFormat,
                               UInt32* outReserved);
    OSStatus ProcessingTapDispose(AQProcessingTap* tap);
    OSStatus ProcessTap(AQTapSourceProc source, void* context, const AudioTimeStamp* timeStamp, UInt32* ioFrames,
                        AudioBufferList* data, UInt32* outFlags) override;
    OSStatus ProcessingTapGetSourceAudio(AQProcessingTap* tap, UInt32 frames, QueueTimeStamp* time,
                                         UInt32* outFlags, UInt32* outFrames, AudioBufferList* data);
    OSStatus ProcessingTapGetQueueTime(AQProcessingTap* tap, Float64* outSampleTime, UInt32* outFrames,
                                       Float64* outScaledSampleTime, UInt32* outScaledFrames);
    // Runs the tap callback over one stretch (the caller has entered the
    // tap guard).
    OSStatus RunProcessingTap(AudioTimeStamp* ioTime, UInt32* ioFrames, UInt32* outFlags);
    // The chunker's work on one chunk (its task queue).
    void ProcessChunk(AQInputChunk* chunk);
    AQProcessingTap* ProcessingTap() const { return mTap.load(); }
    AQInputChunker* InputChunker() const { return mChunker.get(); }
    // The per-call values of the tap's callback.
    void TapCallValues(AQProcessingTap* tap, AQTapCallValues& values);

    // ---- queue time (AQQueueTime.cpp, AQRateChangeHistory.cpp) ----
    class AQRateChangeHistory;
    AQRateChangeHistory& RateHistory() { return *mRateHistory; }
    // The server's conversions through the rate-change history: toward
    // scaled from round(t), toward unscaled to a whole frame.
    Float64 ConvertSampleTime(bool toScaled, Float64 t);
    // Timed events: Rate2 events become Rate events on the history (when
    // Rate2 scheduling is on and the time has a sample time).
    void ExamineScheduledParams(const QueueTimeStamp& time, std::vector<AQParameterEvent>& events);
    // At start and resume, with the time-pitch processor and Rate2
    // scheduling on: the history's rates go to the node again.
    void SendRateHistoryToNode();
    void ClearRateHistory();
    // Node time to queue time: none while paused, before the restart of a
    // resume, or before the queue is anchored.
    SInt64 IONodeSampleTimeToClientSampleTime(SInt64 t) override;
    SInt64 IONodeSampleTimeToScaledClientSampleTime(SInt64 t) override;
    bool ResolveAnchorIOSampleTime(const AudioTimeStamp& stamp, UInt32 frames, SInt64& outAnchor) override;
    // A resume at the node time restart, the queue having paused at pause:
    // the pause stage opens there with the 16-frame fade-in (scheduled at
    // the paused queue time), and earlier node times have no queue time.
    void ScheduleResumeAt(SInt64 restart, SInt64 pause);
    // The node's Rate for the queue, 1 without a node.
    Float32 GetPlaybackRate();
    void ResetEnqueueAnchor(bool keepSampleTimeZero);
    // The actual start of a buffer enqueued with the start time: the time
    // itself, or where the frames enqueued since the anchor reach. A start
    // with a sample or host time becomes the new anchor. The caller holds
    // mAnchorMutex.
    QueueTimeStamp TakeEnqueueStart(const QueueTimeStamp& start);
    // When Prime gives up: 500 ms past the duration of the frames.
    std::chrono::steady_clock::time_point PrimeDeadline(UInt64 frames) const;
    // Two rates of frames: the client's, in which the caller counts queue
    // time, buffer and prime frames and the decode sizes; and the slices',
    // in which the node's time, the slice player and the rate-change
    // history count (a decoder may give a wider rate than it reads).
    // kInvalidSampleTime passes unchanged; results stay within ±2^62.
    Float64 SliceSampleRate() const;
    SInt64 ClientToSliceFrames(SInt64 frames) const;
    SInt64 SliceToClientFrames(SInt64 frames) const;
    // A time record's sample time in the slices' frames (host time kept).
    QueueTimeStamp ClientToSliceTime(const QueueTimeStamp& time) const;
    // The half of an actual start time the caller did not give (sample time
    // from host time or host time from sample time), from the node's
    // timestamp generator, on a started, unpaused, anchored queue.
    void CompleteActualStart(QueueTimeStamp& actual);
    // Rate set directly: refused ('!rse') once Rate2 is committed on a
    // history; else it becomes rate 1.
    OSStatus SetRate1(Float32 value);
    bool RateHistoryEmpty() const;

    // ---- level meters (AQQueueMetering.cpp) ----
    // One meter per client channel, read through 'aqmv' and 'aqmd'.
    static bool IsMeteringProperty(UInt32 id);
    OSStatus GetMeteringPropertySize(UInt32 id, UInt32& outSize);
    OSStatus GetMeteringProperty(UInt32 id, void* data, UInt32& ioSize);
    OSStatus SetMeteringProperty(UInt32 id, const void* data, UInt32 size);
    // The render thread's measure of what the queue handed on in the I/O
    // format (output) or of the captured cycle (input); without audio the
    // levels drop to 0. Skipped while the meters are being replaced.
    void UpdateLevelMeters(const AudioBufferList* data, UInt32 frames, bool rendered);

    // ---- device and processor properties (AQQueueProperties.cpp) ----
    // Properties this part answers for reading (set false) or writing; the
    // other direction takes the general path.
    static bool IsDeviceProperty(UInt32 id, bool set);
    // The loudness dictionary to the mixer channel: from the queue's
    // present time on, or, performed in order with the buffers (the
    // setLoudness command), from where the audio scheduled so far ends.
    void ApplyLoudness(bool fromScheduleEnd = false);
    OSStatus GetDevicePropertySize(UInt32 id, UInt32& outSize);
    OSStatus GetDeviceProperty(UInt32 id, void* data, UInt32& ioSize);
    OSStatus ReadConverterCookie(void* data, UInt32& ioSize);
    OSStatus SetDeviceProperty(UInt32 id, const void* data, UInt32 size);
    // Connects to a private engine of the device when the queue has a
    // channel map (the map goes to it).
    OSStatus ConnectWithChannelMap();
    // After any connection: the node's time-pitch, processor and tap
    // settings, then the recording encoder or the playback slice player.
    OSStatus FinishConnection();
    // Initialises an engine of the queue's own and joins it as its client.
    template <class Engine>
    OSStatus JoinNewEngine(Engine& engine)
    {
        const OSStatus status = engine.InitPhase2();
        return status != 0 ? status : engine.AddIOClient(this);
    }
    // After a connection: the EQ, bypass and loudness settings.
    void ApplyProcessorSettings(AQIONode* node);

    // ---- commands in stream order, disposal, output format changes
    // (AQQueueCommands.cpp) ----
    // The magic cookie ('aqmc'): kept, and handed to the decoder behind the
    // commands already waiting (at once when none wait, its status then
    // returned), so that it takes effect at the buffer enqueued after it.
    OSStatus SetMagicCookie(const void* data, UInt32 size);
    // The loudness dictionary ('qldn'): stored and applied when the
    // converter thread reaches it, in order with the buffers.
    OSStatus SetLoudness(PlTypeRef dictionary);
    // Disposal that lets a running queue play what it holds: true when the
    // converter thread finishes the queue's work and the server deletes it
    // afterwards; false when the caller deletes it now.
    bool ScheduleDisposal();

    // Whether the tap guard has a writer, which waits for the audio path to
    // leave the tap.
    bool TapWriterWaiting() const { return mTapWriters.load() != 0; }
    // Ends the offline render under way after the stretch it is rendering
    // (a call from its tap callback that takes effect once the render
    // returns).
    void EndOfflineRenderEarly() { mOfflineRenderEndEarly.store(true); }

private:
    // The decoder takes the cookie (its priming set to none again).
    OSStatus ApplyCookie(PlDataRef cookie);
    // A setCookie or setLoudness command reached at the head (converter
    // thread), or deleted by a reset (the latest value still applies).
    void PerformPayloadCommand(AQCommand* command);
    // An output queue's part of a device format change: joins the node
    // again with its formats, keeping what it holds, running as before.
    OSStatus ChangeOutputIOFormat();
    // A first slice after a start or reset places an unanchored enqueue
    // anchor at its start.
    void AnchorAtFirstSlice(SInt64 sampleTime);
    // Render thread: after a format change the queue's time goes on where
    // it stood (kInvalidSampleTime: nothing to resume).
    void ResumeAfterFormatChange(SInt64 ioSampleTime);
    std::atomic<SInt64> mResumeAfterFormatChange{kInvalidSampleTime};
    // ---- decode formats (AQDecodeFormats.cpp) ----
    // 32-bit float, packed, non-interleaved: what decoders produce.
    static AudioStreamBasicDescription DecodedFormat(Float64 rate, UInt32 channels);
    // The codec's output formats for the client's format and cookie.
    OSStatus GetCodecOutputFormats();
    // The rate and channels the queue asks its node for: the client's, or
    // the most the codec gives.
    void ProposeIOFormat(AudioStreamBasicDescription& ioFormat);
    // After the node set the I/O format: a decoder for its rate and
    // channels when the present one gives others.
    OSStatus AdaptDecoderToIOFormat();
    // Bits per channel of the device stream the queue plays on (0 unknown).
    UInt32 HardwareBitDepth();
    void RecordHardwareBitDepth();
    // Before the first frame is scheduled: a device whose bit depth changed
    // since the decoder was made gets the decoder's output set again.
    void CheckChangeDecodeFormat();
    // The decode sizes ('dcbf', 'dcbl', 'dmfc') count client frames; the
    // ring, its low-water mark and the decoder's calls count slice frames.
    UInt32 DecodeRingFrames() const;
    UInt32 DecodeLowWaterSliceFrames() const;
    UInt32 MaxSliceFramesToConvert() const;
    // The rate the decoder gives (0: the client's), kept beside mPCMFormat
    // for the render thread.
    std::atomic<Float64> mDecodedRate{0.0};
    // fn(the node's I/O unit) under the node manager's lock; `otherwise`
    // without a node or unit.
    template <class T, class Fn>
    T WithIOUnit(T otherwise, Fn fn)
    {
        if (mNode == nullptr)
            return otherwise;
        OvMutexLocker lock(AQIONodeManager::GetMutex());
        AQMEIO_Base* io = mNode->GetIOUnit(this);
        return io != nullptr ? fn(*io) : otherwise;
    }
    std::vector<AudioFormatListItem> mCodecOutputFormats;
    UInt32 mHardwareBitDepth = 0;
    AQRetainedRef mMagicCookie;
    // The enqueue anchor: caller threads and the converter thread.
    std::mutex mAnchorMutex;

    struct MeterState;
    struct HistoryDeleter {
        void operator()(AQRateChangeHistory* history) const;
    };
    struct MeterDeleter {
        void operator()(MeterState* meters) const;
    };
    static AQRateChangeHistory* NewRateHistory();
    std::unique_ptr<AQRateChangeHistory, HistoryDeleter> mRateHistory{NewRateHistory()};
    std::mutex mMeterMutex; // the meters' replacement; the render thread only tries it
    std::unique_ptr<MeterState, MeterDeleter> mMeters;
    std::atomic<bool> mResetMeters{false};
    AQRetainedRef mChannelMap; // PlData of 32-bit channel numbers, none by default
    std::unique_ptr<AQMixEngine> mPrivateEngine;
    AQRetainedRef mQueueName;
    AQRetainedRef mLoudness;
    UInt8 mClientToken[32] = {};
    bool mEQEnabled = false;
    bool mTimePitchBypass = false;
    bool mTimePitchBypassSet = false;

    // The tap guard's writer side: waits for the audio path to leave.
    void EnterTapWriter();
    void LeaveTapWriter() { mTapWriters.fetch_sub(1); }
    // At destruction: the chunker's work drained, the tap deleted.
    void ReleaseProcessingTap();

    // ---- playback (output queues) ----
    OSStatus Connect();
    void Disconnect();
    bool Decodes() const { return mDecoder != 0; }
    // The slice player and the slice allocator for the I/O format the node
    // gave (after AddIOClient); torn down with the connection.
    void MakeConverterConnection();
    void DestroyConverterConnection();
    ScheduledSliceAllocator* CurrentAllocator() const
    {
        return mSliceAllocators.empty() ? nullptr : mSliceAllocators.back().get();
    }
    // RunConverter with mConverterResetMutex held.
    bool RunConverterHeld(UInt32 maxFrames);
    enum ConvertResult : UInt32 { kConvertDidWork = 1, kConvertNoWork = 2, kConvertUsedUp = 3, kConvertNoSpace = 4 };
    ConvertResult ConvertOutput(AQBufferCommand* command, UInt32 maxFrames);
    // The commands at the head other than buffer and silence. True when
    // one was performed that counts as work.
    bool CheckAsyncCommand();
    void PerformFlush();
    static OSStatus DecoderInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                     AudioStreamPacketDescription** outDescriptions, void* context);
    // Drops the trimmed frames from a slice, in stream order.
    void PerformTrimming(AudioBufferList* list, UInt32& ioFrames, SInt32& ioRingStart, UInt32 bytesPerFrame);
    static void SlicePlayedProc(void* context, ScheduledSlice* slice);
    void SlicePlayed(ScheduledSlice* slice);
    // Played and consumed buffers become callback records.
    void DeliverPlayedBuffers();
    void DoBufferCallback(AQBuffer* buffer);
    // Frames of the buffer and silence commands not yet turned into slices.
    UInt64 CommandFramesPending();
    // Whether a command that can still produce audio waits.
    bool AudioCommandWaiting();
    void SSP_StartTimeResolved(SInt64 origin) override;
    // Where the first slice after a start or reset begins.
    SInt64 FirstSliceStart();
    UInt32 IOCycleFrames();
    OSStatus PrimeInternal(UInt32 frames, UInt32& outPrepared);
    void ResetOutput();

    AudioStreamBasicDescription mClientFormat;
    UInt32 mCreationFlags;
    UInt64 mChannelAssignments = 0;
    OvAudioChannelLayout mIOLayout;

    std::mutex mBuffersMutex; // the dictionary
    std::map<UInt32, std::unique_ptr<AQBuffer>> mBuffers;

    // Commands: their blocks, the work queue, and those whose last slice
    // has played.
    TAtomicAllocator<AQBufferCommand> mCommandAllocator;
    AQWorkQueue mWorkQueue;
    AQPlayedCommandList mPlayedCommands;
    std::mutex mTrimQueueMutex;
    std::deque<UInt32> mTrimQueue; // bit 31: drop, else keep
    std::mutex mCompletedMutex;
    std::vector<UInt32> mCompleted; // offline: completed buffer IDs

    // Decoding: the converter from the client format to the PCM format
    // (none when the client's PCM passes through), the slices and rings.
    AudioConverterRef mDecoder = 0;
    AudioStreamBasicDescription mPCMFormat{};
    std::unique_ptr<ScheduledSlicePlayer> mSlicePlayer;
    std::vector<std::unique_ptr<ScheduledSliceAllocator>> mSliceAllocators; // the last is current
    std::vector<AudioStreamPacketDescription> mHandedDescriptions;
    UInt32 mDecodeBufferFrames = 0;
    UInt32 mMaxFramesToConvert = 0;
    UInt32 mDecodeLowWaterFrames = 0;
    std::atomic<UInt32> mPrimeMaxFrames{0};
    std::atomic<bool> mPrimed{false};
    std::atomic<bool> mPrimeComplete{false};
    std::atomic<UInt32> mFramesScheduled{0};
    std::atomic<UInt32> mFramesScheduledSinceFlush{0};
    QueueTimeStamp mFirstPostFlushBufferTimestamp{};
    bool mFirstPostFlushTimeValid = false;
    QueueTimeStamp mEnqueueAnchorTime{0, 0, 0.0, 1, 0};
    SInt64 mFramesEnqueuedSinceAnchor = 0;
    std::atomic<SInt64> mOfflineEndOfStreamSampleTime{kInvalidSampleTime};
    std::atomic<SInt64> mLastIOSampleTime{kInvalidSampleTime};
    bool mOfflineStopPending = false;
    // The AC-3 pass-through queue's own play-out stop and resume (it plays
    // without the slice player).
    std::atomic<bool> mStopPending{false};
    std::atomic<bool> mResumePending{false};

    // Callback records and listeners.
    CallbackMessageBuffer mCallbacks;
    UInt32 mServerQueueID = 0;
    std::atomic<bool> mDisposalPending{false};
    std::mutex mListenerMutex;
    std::vector<UInt32> mListenedProperties;
    UInt64 mPauseReleaseDeadline = 0; // libvantor time, 0 when none
    // Timelines {disposed, discontinuity}; the render thread takes the lock
    // only on a discontinuity.
    std::mutex mTimelineMutex;
    std::vector<std::pair<bool, bool>> mTimelines;
    std::atomic<SInt64> mCheckIOSampleTime{kInvalidSampleTime}; // where the next cycle should start
    bool mReleasedForPause = false;
    std::atomic<bool> mOnConverterThread{false};

    // Play state (callers hold the server's lock; the render thread reads).
    PlStringRef mDeviceUID = nullptr;
    AQIONode* mNode = nullptr;
    AQMixEngine* mSharedEngine = nullptr; // mNode when it is the device's shared engine
    std::unique_ptr<AQMixEngine_Offline> mOfflineEngine; // mNode in offline mode
    bool mOfflineRender = false;
    AudioStreamBasicDescription mOfflineFormat{};
    OvAudioChannelLayout mOfflineLayout;
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mPaused{false};
    // I/O sample times: where the queue's time 0 lies, and the end of the
    // last render.
    std::atomic<SInt64> mAnchorIOSampleTime{kInvalidSampleTime};
    std::atomic<SInt64> mNextIOSampleTime{kInvalidSampleTime};
    std::atomic<SInt64> mPauseSampleTime{0};
    // Where the latest resume restarted (node time), kInvalidSampleTime
    // when the queue has not resumed since it started.
    std::atomic<SInt64> mRestartIOSampleTime{kInvalidSampleTime};

    // Parameters, by ID - 1.
    static constexpr UInt32 kParameterCount = 21;
    Float32 mParameterValues[kParameterCount];
    bool mParameterSet[kParameterCount] = {};
    UInt32 mPauseReleaseDelayMs = 5000;
    std::atomic<OSStatus> mConverterError{0};
    bool mRate2SchedulingEnabled = false;
    UInt32 mPreferredManufacturer = 0;
    UInt32 ConverterPropertyID(UInt32 id) const;
    AQOfflineMixerBase* mOfflineMixer = nullptr; // its engine is mNode; not owned
    UInt32 mTimePitchEnabled = 0;
    UInt32 mTimePitchAlgorithm = 0;
    UInt8 mRateObserver[16] = {}; // procedure and context
    bool mRateObserverSet = false;

    // ---- recording ----
    // A buffer to fill, or (no buffer) the stop that Stop(false) queued
    // behind the buffers.
    struct InputCommand {
        AQBuffer* mBuffer = nullptr;
        UInt32 mPacketsWritten = 0;
    };
    // The encoder and the ring made anew for the I/O format (the two reset
    // mutexes held).
    OSStatus PrepareInputLocked();
    // A format change of the device: pending input flushed, the encoder and
    // the ring rebuilt (reconnecting when there is no encoder).
    OSStatus Queue_ChangeIOFormat();
    void InitParameterDefaults();
    OSStatus EnqueueInputBuffer(AQBuffer* buffer);
    // Makes the encoder and the ring for the I/O format the node gave.
    OSStatus PrepareInput();
    void StartInput();
    bool RunInputConverter();
    bool InputConverterShouldRun();
    OSStatus ConvertInput(InputCommand& command, UInt32& produced, bool flushing, bool completePartial);
    static OSStatus EncoderInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                     AudioStreamPacketDescription** outDescriptions, void* context);
    void FlushPendingInput(bool completePartial);
    void CompleteInputBuffer(InputCommand& command, const QueueTimeStamp& time,
                             const AudioStreamPacketDescription* descriptions);
    void ReportConverterError(OSStatus status);
    UInt32 PacketCapacity(const AQBuffer* buffer) const;

    std::mutex mIOResetMutex;        // the I/O thread's side: only tried
    std::mutex mConverterResetMutex; // the encoder's side
    std::mutex mInputWorkMutex;      // the deque of input commands
    std::deque<InputCommand> mInputWork;
    std::unique_ptr<InputRingBuffer> mInputRing;
    AudioConverterRef mEncoder = 0;
    SInt64 mInputPosition = 0;
    bool mFlushingInput = false;
    std::vector<AudioStreamPacketDescription> mSpareDescriptions;
    std::atomic<UInt64> mInputStartHostTime{0};
    std::atomic<bool> mInputAnchored{false};
    // Queue frames already encoded when the anchor is next set: after a
    // format change the new time line continues the queue's time.
    SInt64 mInputReanchorFrames = 0;
    std::atomic<UInt32> mFormatChangeMask{0};
    std::atomic<UInt32> mFormatChangesPending{0};
    // The tap guard: writers (tap initialisation) and readers (the audio
    // path) announce themselves.
    std::atomic<bool> mOfflineRenderEndEarly{false};
    std::atomic<UInt32> mTapWriters{0};
    std::atomic<UInt32> mTapReaders{0};
    std::atomic<AQProcessingTap*> mTap{nullptr}; // owned
    std::unique_ptr<AQInputChunker> mChunker;

    // ---- AC-3 pass-through (AQAC3Passthrough.cpp) ----
    // With creation flag bit 0 an AC-3 client stream is not decoded: the
    // queue plays it on a node of its own (AQAC3IONode) as the device's
    // bursts, byte for byte.
    struct AC3Passthrough;
    struct AC3PassthroughDeleter {
        void operator()(AC3Passthrough* state) const;
    };
    std::unique_ptr<AC3Passthrough, AC3PassthroughDeleter> mAC3;
    static bool IsAC3PassthroughFormat(UInt32 creationFlags, const AudioStreamBasicDescription& format);
    void AC3Prepare();
    // Makes the node, claims the device and the burst codec: -66628 for a
    // stream the device cannot take at the client's rate and offline.
    OSStatus AC3Connect();
    void AC3ReleaseNode();
    OSStatus AC3EnqueueBuffer(AQBuffer* buffer, UInt32 descriptionCount,
                              const AudioStreamPacketDescription* descriptions, const QueueTimeStamp* startTime,
                              QueueTimeStamp* outActualStart);
    void AC3EnqueueSilence(UInt64 frames);
    bool AC3RunConverter();
    UInt32 AC3Render(UInt32 frames, AudioBufferList* data);
    void AC3Reset();
    OSStatus AC3Prime(UInt32 frames, UInt32& outPrepared);
    static OSStatus AC3InputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                 AudioStreamPacketDescription** outDescriptions, void* context);
};
