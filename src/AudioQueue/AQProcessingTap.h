// Processing taps: a client callback in the audio path of one queue. An
// output queue's tap runs in its mixer channel's tap processor, before or
// after the effects; an input queue's tap runs on chunks that the input
// chunker collects from the device and processes on a serial task queue,
// before the queue records them.
#pragma once

#include "AQME/AQIONode.h"
#include "Utility/OpaqueObject.h"
#include "Utility/OvBufferList.h"
#include "Utility/OvMutex.h"

#include <Tonivex/AudioQueue.h>

#include <Pellan/Pellan.h>
#include <vantor/vantor.h>

#include <atomic>
#include <memory>

class AudioQueueObject;
class AQProcessingTap_Output;
class AQProcessingTap_Input;

// Tap flags: pre-effects (kind 'tap0'), post-effects ('tap1'), siphoning;
// 0x100 marks the start of the stream; 0x307 is what crosses to the client.
enum : UInt32 {
    kAQTapFlag_PreEffects = 1,
    kAQTapFlag_PostEffects = 2,
    kAQTapFlag_Siphon = 4,
    kAQTapFlag_StartOfStream = 0x100,
    kAQTapFlag_ClientMask = 0x307
};

// The values that accompany every tap callback.
struct AQTapCallValues {
    OSStatus mStatus = 0;
    Float64 mQueueSampleTime = 0.0;
    UInt32 mFrames = 0;
    Float64 mScaledSampleTime = 0.0;
    UInt32 mScaledFrames = 0;
    const void* mDataBytes = nullptr;
    UInt32 mDataLength = 0;
};

// The client side of a tap, which the server tap calls from the audio path.
// The server tap holds a reference to its client from its initialisation
// until it lets the client go.
class AQTapClient {
public:
    virtual ~AQTapClient() = default;
    virtual void TapCallback(UInt32 frames, AudioTimeStamp* time, UInt32* flags, UInt32* outFrames,
                             AudioBufferList* data, const AQTapCallValues& values) = 0;
    virtual void ServerHold() = 0;
    virtual void ServerLetGo() = 0;
};

class AQProcessingTap : public OpaqueObject {
public:
    static const char sClassTag;
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }
    void Print(FILE* stream) const override;

    AQProcessingTap(AudioQueueObject* queue, UInt32 queueID, UInt32 flags, UInt32 processID, UInt32 kind,
                    const AudioStreamBasicDescription& format, UInt32 maximumFrames);
    ~AQProcessingTap() override;

    virtual AQProcessingTap_Output* AsOutputTap() { return nullptr; }
    virtual AQProcessingTap_Input* AsInputTap() { return nullptr; }
    virtual OSStatus GetSourceAudio(UInt32* outFlags, QueueTimeStamp* ioTime, UInt32* ioFrames,
                                    AudioBufferList* outList) = 0;
    // Calls the client with the per-call values. Always 0.
    OSStatus CallClient(UInt32* ioFrames, AudioTimeStamp* time, UInt32* flags, AudioBufferList* list);
    // The tap whose client call is running on this thread, when its ID is
    // tapID: the source and queue-time requests come from there, and the
    // tap lives until the call returns. Null elsewhere.
    static AQProcessingTap* InClientCallOnThisThread(UInt32 tapID);
    // The tap whose client call runs on this thread, whatever its ID; null
    // outside one.
    static AQProcessingTap* AnyInClientCallOnThisThread();
    // Whether the client call running on this thread is being waited for:
    // its queue's tap guard has a writer waiting for the audio path to
    // leave, or the thread's owner (the renderer's worker, the chunker's
    // task queue) has been asked to stop and is waited for.
    static bool ClientCallOnThisThreadIsWaitedFor();
    // Takes a lock for a request. Outside a tap's client call it waits as
    // long as it takes. Inside one it waits in short slices and gives up,
    // answering false, once that call is waited for: the lock's holder may
    // be the one waiting, and the call must not wait for it in turn.
    static bool LockForRequest(OvMutex& lock, bool& took);
    // Holds the client (the previous one let go).
    void AttachClient(AQTapClient* client);
    // Lets the client go: once this returns, no call reaches it (a call in
    // flight on another thread is waited for).
    void DetachClient();
    bool HasClient() const { return mClient.load() != nullptr; }
    // Held while a tap leaves its queue and while a request resolves a tap
    // by its ID and uses it: a tap found under this lock lives until the
    // lock is let go. Taken before a queue owner's lock.
    static OvMutex& LifetimeLock();
    // Points every callback buffer without data at silence of frames frames
    // (bounded by the silence block), so that nothing downstream reads a
    // missing pointer.
    void SupplySilence(UInt32 frames);

    AudioQueueObject* Queue() const { return mQueue; }
    UInt32 QueueID() const { return mQueueID; }
    UInt32 Flags() const { return mFlags; }
    UInt32 Kind() const { return mKind; }
    const AudioStreamBasicDescription& Format() const { return mFormat; }
    UInt32 MaximumFrames() const { return mMaximumFrames; }
    AudioBufferList& CallbackList() { return mCallbackList->List(); }
    // The client data object ('cmti'): retained; the previous one released.
    void SetClientData(PlDataRef data);
    PlDataRef ClientData() const { return mClientData; }

    std::atomic<UInt8> mInitialised{0};
    std::atomic<UInt8> mInCallback{0};

protected:
    std::atomic<AQTapClient*> mClient{nullptr};
    // Calls into the client in flight.
    std::atomic<UInt32> mClientCalls{0};
    AudioQueueObject* mQueue;
    UInt32 mQueueID;
    UInt32 mFlags;
    UInt32 mProcessID;
    UInt32 mKind;
    AudioStreamBasicDescription mFormat;
    UInt32 mMaximumFrames;
    std::unique_ptr<OvBufferList2> mCallbackList;
    std::unique_ptr<UInt8[]> mSilence;
    UInt32 mSilenceBytes = 0;
    PlDataRef mClientData = nullptr;
};

class AQProcessingTap_Output : public AQProcessingTap {
public:
    AQProcessingTap_Output(AudioQueueObject* queue, UInt32 queueID, UInt32 flags, UInt32 processID, UInt32 kind,
                           const AudioStreamBasicDescription& format, UInt32 maximumFrames);
    AQProcessingTap_Output* AsOutputTap() override { return this; }
    OSStatus GetSourceAudio(UInt32* outFlags, QueueTimeStamp* ioTime, UInt32* ioFrames,
                            AudioBufferList* outList) override;

    AQTapSourceProc mSourceProc = nullptr;
    void* mSourceContext = nullptr;
    Float64 mSourceSampleTime = 0.0;
    UInt32 mSourceFrames = 0;

private:
    std::unique_ptr<OvBufferList2> mSourceList;
};

struct AQInputChunk {
    std::atomic<UInt8> mDiscard{1};
    // 1 from posting until the posted work has finished with the chunk.
    std::atomic<UInt8> mBusy{0};
    QueueTimeStamp mTime{0, 0, 0.0, 0, 0};
    UInt32 mFrames = 0;
    std::unique_ptr<OvBufferList2> mBuffers;
};

class AQProcessingTap_Input : public AQProcessingTap {
public:
    using AQProcessingTap::AQProcessingTap;
    AQProcessingTap_Input* AsInputTap() override { return this; }
    OSStatus GetSourceAudio(UInt32* outFlags, QueueTimeStamp* ioTime, UInt32* ioFrames,
                            AudioBufferList* outList) override;

    AQInputChunk* mCurrentChunk = nullptr;
};

// Regroups an input queue's arriving input into chunks of a fixed
// power-of-two length and processes each on a serial task queue. A chunk is
// refilled only once its work has finished: input that finds the chunk
// still busy is dropped and counted as an overrun. Destruction cancels the
// work posted and waits for the task queue to drain.
class AQInputChunker {
public:
    AQInputChunker(AudioQueueObject* queue, const AudioStreamBasicDescription& format);
    ~AQInputChunker();
    AQInputChunker(const AQInputChunker&) = delete;
    AQInputChunker& operator=(const AQInputChunker&) = delete;

    // The smallest power of two of at least 45 ms at the rate.
    static UInt32 ChunkFramesFor(Float64 sampleRate);

    // I/O thread.
    void AddInput(const QueueTimeStamp& time, UInt32 frames, const AudioBufferList* data);
    // Marks the chunks' posted work void and starts filling afresh.
    void Reset();
    UInt32 ChunkFrames() const { return mChunkFrames; }
    UInt64 Overruns() const { return mOverruns.load(); }
    // Waits until the work posted so far has run.
    void Drain();
    vantor_queue_t TaskQueue() const { return mTaskQueue; }

private:
    struct Posted {
        AQInputChunker* mChunker;
        AQInputChunk* mChunk;
    };
    static void Work(void* context);

    AudioQueueObject* mQueue;
    vantor_queue_t mTaskQueue;
    AudioStreamBasicDescription mFormat;
    UInt32 mChunkFrames;
    UInt32 mCurrentChunk = 0;
    UInt32 mFramesFilled = 0;
    AQInputChunk mChunks[2];
    std::atomic<UInt64> mOverruns{0};
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mResetPending{false};
};

// The server's ID of a client queue handle: -50 when the handle names no
// queue, -66671 when the queue is being destroyed.
OSStatus AQClientServerQueueID(AudioQueueRef queue, UInt32& outServerQueueID);
