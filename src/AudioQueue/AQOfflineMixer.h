// The offline mixer: output queues connect to its private offline engine,
// and each render pulls the mix of all of them, converted into the caller's
// format, faster than real time. Before every stretch of the mix the mixer
// asks each queue how much it can deliver, so that the mix never runs ahead
// of a queue that is still being fed; it starts queues whose start was
// scheduled at a sample time when its cursor reaches that time, and it
// reports the end of the stream once every queue has ended.
#pragma once

#include "AQME/AQMixEngine.h"
#include "AudioQueue/AQServer.h"
#include "Utility/OpaqueObject.h"
#include "Utility/OvMutex.h"

#include <Tonivex/AudioConverter.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AQOfflineMixerBase;

// What the mixer asks of the queues it mixes, by server queue ID. The
// server's entry points serve by default; tests put their own in place.
class AQOfflineMixerQueues {
public:
    virtual ~AQOfflineMixerQueues() = default;
    // Makes the queue use the mixer's engine (a mixer) or leave it (none).
    virtual OSStatus Connect(UInt32 queueID, AQOfflineMixerBase* mixer);
    virtual OSStatus ScheduledStart(UInt32 queueID, const QueueTimeStamp& start);
    virtual OSStatus Preflight(UInt32 queueID, Float64 sampleRate, SInt64 sampleTime, UInt32 frames,
                               UInt32& outAvailable, bool& outRunning, bool& outEndOfStream);
    // The buffers the queue completed while rendering offline, taken.
    virtual OSStatus TakeCompletions(UInt32 queueID, std::vector<UInt32>& out);
    // Stops the queue immediately, later, on a global task queue.
    virtual void StopAsync(UInt32 queueID);
    // Completes a stop the queue is playing out once it has played all.
    virtual void FinishPlayedOutStop(UInt32 queueID);
};

class AQOfflineMixerBase {
public:
    static constexpr UInt32 kBlockFrames = 512;
    static constexpr UInt32 kRenderLimit = 16384;
    // Between RenderPCM and Render only: the mix waits for a queue.
    static constexpr OSStatus kNeedMoreInput = 9;

    // The status of the construction goes to outStatus; a mixer with a
    // non-zero status is to be deleted.
    AQOfflineMixerBase(const AudioStreamBasicDescription& outputFormat, const OvAudioChannelLayout& layout,
                       OSStatus& outStatus, AQOfflineMixerQueues* queues = nullptr);
    virtual ~AQOfflineMixerBase();
    AQOfflineMixerBase(const AQOfflineMixerBase&) = delete;
    AQOfflineMixerBase& operator=(const AQOfflineMixerBase&) = delete;

    // -50 when connecting a queue that is connected.
    OSStatus ConnectQueue(UInt32 queueID, bool connect);
    // The time must be a pure sample time (flags 1), else -50.
    OSStatus ScheduleQueueStart(UInt32 queueID, const QueueTimeStamp& start);
    OSStatus Reset(SInt64 sampleTime);
    // 'qost' (the cursor) is the mixer's; every other ID the converter's.
    OSStatus GetPropertySize(UInt32 id, UInt32& outSize);
    OSStatus GetProperty(UInt32 id, VariableLengthReply& reply);
    OSStatus SetProperty(UInt32 id, const void* blob, UInt32 size);
    // Converts the mix into the list (each buffer byteSize bytes) and lists
    // the completed buffers: {queue ID, count, IDs...} per queue, then 0.
    OSStatus Render(UInt32 byteSize, AudioBufferList* list, AudioStreamPacketDescription* descriptions,
                    UInt32 packetsRequested, UInt32& outPacketsProduced, std::vector<UInt32>& outCompletions,
                    bool& outEndOfStream);

    AQMixEngine_Offline* Engine() { return mEngine.get(); }
    SInt64 CurrentSampleTime() const { return mCurrentSampleTime; }

    // Counted holds on the mixer. The server's table keeps the first; a
    // request that found the mixer through a queue, under the queue's lock,
    // takes another before it lets go of that lock and uses the mixer
    // after. TryRetain fails once the last hold has gone (the mixer is then
    // being deleted, and leaves the queue through the queue's lock); the
    // last Release deletes the mixer.
    bool TryRetain();
    void Release();

private:
    struct QueueEntry {
        UInt32 mQueueID;
        bool mStarted;
        bool mEnded;
        SInt64 mEndSampleTime;
    };
    struct StartEntry {
        UInt32 mQueueID;
        SInt64 mSampleTime;
    };

    OSStatus RenderPCM(UInt32& ioFrames, AudioBufferList* list);
    static OSStatus RenderInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                    AudioStreamPacketDescription** outDescriptions, void* context);

    OvMutex mMutex{"AQOfflineMixer.mMutex"};
    AudioStreamBasicDescription mOutputFormat;
    AudioStreamBasicDescription mMixFormat{};
    std::vector<std::vector<Float32>> mRenderMemory; // one channel each, 16384 frames
    AudioConverterRef mConverter = 0;
    UInt32 mMaxOutputPacketSize = 0;
    std::unique_ptr<AQMixEngine_Offline> mEngine;
    std::vector<QueueEntry> mQueues;
    SInt64 mCurrentSampleTime = 0;
    bool mEndOfStream = false;
    std::vector<StartEntry> mScheduledStarts;
    std::unique_ptr<AQOfflineMixerQueues> mOwnQueues;
    AQOfflineMixerQueues* mQueueOps;
    std::vector<UInt8> mPointerListMemory; // an AudioBufferList aimed into the render memory
    std::atomic<SInt32> mHolds{1};
};

// A hold on the mixer a queue is connected to, taken under the queue's lock;
// Get is null when the queue had none or the mixer is being deleted.
class AQOfflineMixerHold {
public:
    explicit AQOfflineMixerHold(AQOfflineMixerBase* mixer)
        : mMixer(mixer != nullptr && mixer->TryRetain() ? mixer : nullptr)
    {
    }
    ~AQOfflineMixerHold()
    {
        if (mMixer != nullptr)
            mMixer->Release();
    }
    AQOfflineMixerHold(const AQOfflineMixerHold&) = delete;
    AQOfflineMixerHold& operator=(const AQOfflineMixerHold&) = delete;
    AQOfflineMixerBase* Get() const { return mMixer; }

private:
    AQOfflineMixerBase* mMixer;
};

// The server's mixer: the mixer with the client's port; its opaque ID is
// the mixer's server ID.
class AQOfflineMixer : public AQOfflineMixerBase, public OpaqueObject {
public:
    static const char sClassTag;
    AQOfflineMixer(const AudioStreamBasicDescription& outputFormat, const OvAudioChannelLayout& layout,
                   UInt32 clientPort, OSStatus& outStatus)
        : AQOfflineMixerBase(outputFormat, layout, outStatus), mClientPort(clientPort)
    {
    }
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }
    void Print(FILE* stream) const override;
    static AQOfflineMixer* Resolve(UInt32 serverID)
    {
        return static_cast<AQOfflineMixer*>(OpaqueObject::ResolveOpaqueRef(&sClassTag, serverID));
    }

private:
    UInt32 mClientPort;
};

// The message-queue ID of the process's one receive port for the offline
// mixers' clients, made by the first call on that thread's run loop.
UInt32 AQOfflineMixerReceivePort();

namespace AQServer {

OSStatus MixerNew(UInt32 port, const CallerToken& token, UInt32 clientPort, const AudioStreamBasicDescription& format,
                  const AudioChannelLayout* layout, UInt32 layoutSize, UInt32& outServerID);
OSStatus MixerDispose(UInt32 port, const CallerToken& token, UInt32 serverID);
OSStatus MixerConnectQueue(UInt32 port, const CallerToken& token, UInt32 serverID, UInt32 queueID, bool connect);
OSStatus MixerGetPropertySize(UInt32 port, const CallerToken& token, UInt32 serverID, UInt32 propertyID,
                              UInt32& outSize);
OSStatus MixerGetProperty(UInt32 port, const CallerToken& token, UInt32 serverID, UInt32 propertyID,
                          VariableLengthReply& reply);
OSStatus MixerSetProperty(UInt32 port, const CallerToken& token, UInt32 serverID, UInt32 propertyID,
                          const void* inlineBlob, UInt32 inlineSize, const void* outOfLineBlob, UInt32 outOfLineSize);
OSStatus MixerReset(UInt32 port, const CallerToken& token, UInt32 serverID, SInt64 value);
// The completion list comes back in the reply (always out of line).
OSStatus MixerRender(UInt32 port, const CallerToken& token, UInt32 serverID, UInt32 byteSize, AudioBufferList* list,
                     AudioStreamPacketDescription* descriptions, UInt32 packetsRequested, UInt32& outPacketsProduced,
                     bool& outEndOfStream, VariableLengthReply& completions);

// The queue side of the mixer (each under the queue owner's lock; -66671
// when the queue is gone).
OSStatus InternalConnectToOfflineMixer(UInt32 queueID, AQOfflineMixerBase* mixer);
OSStatus InternalScheduledStart(UInt32 queueID, const QueueTimeStamp& start);
OSStatus InternalPreflightOfflineRender(UInt32 queueID, Float64 sampleRate, SInt64 sampleTime, UInt32 frames,
                                        UInt32& outAvailable, bool& outRunning, bool& outEndOfStream);
OSStatus InternalGetOfflineBufferCompletions(UInt32 queueID, std::vector<UInt32>& out);
void InternalFinishPlayedOutStop(UInt32 queueID);

} // namespace AQServer

// The client side (the client queues live with the exported queue
// functions): marks a client queue connected to a mixer (it then waits for
// no pending callbacks) and gives its server ID; -50 for an unknown handle.
OSStatus AQClientSetOfflineMixerConnection(AudioQueueRef queue, bool connected, UInt32& outServerQueueID);
// Runs the output callbacks a mixer render lists (groups {server queue ID,
// count, IDs}, ended by 0) on this thread; answers the IDs listed.
UInt32 AQPerformPendingCallbacks(const UInt32* begin, const UInt32* end);
// The edge of an exported function: whatever the work throws becomes a
// status (-108 for memory, else -1).
OSStatus AQClientEdge(const std::function<OSStatus()>& fn) noexcept;
