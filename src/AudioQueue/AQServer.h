// The in-process queue server: every request of the exported queue
// functions arrives here on the caller's thread with plain values, time
// records and byte blobs. The server keeps which client port owns which
// queues, serialises the requests of one queue under its owner's lock,
// keeps disposed owners alive for a while (a late request then finds the
// owner without a queue) and turns every failure into a status.
#pragma once

#include "AQME/AQIONode.h"

#include <Tonivex/AudioQueue.h>

#include <cstdio>
#include <functional>

class AudioQueueObject;
class AQTapClient;

// The caller identity every request carries (the stubs fill it with 0xFF).
struct CallerToken {
    UInt8 mBytes[32];
};

// A reply of variable length: inline up to 1024 bytes, else in a block the
// server allocates (16-byte aligned) and the receiver frees.
struct VariableLengthReply {
    static constexpr UInt32 kInlineCapacity = 1024;
    alignas(16) UInt8 mInline[kInlineCapacity];
    UInt32 mInlineSize = 0;
    void* mOutOfLine = nullptr;
    UInt32 mOutOfLineSize = 0;
    bool mOffersInline = true;

    VariableLengthReply() = default;
    VariableLengthReply(const VariableLengthReply&) = delete;
    VariableLengthReply& operator=(const VariableLengthReply&) = delete;
    ~VariableLengthReply() { Free(); }

    const void* Data() const { return mOutOfLine != nullptr ? mOutOfLine : mInline; }
    UInt32 Size() const { return mOutOfLine != nullptr ? mOutOfLineSize : mInlineSize; }
    // Copies the bytes in (inline when they fit).
    void Set(const void* bytes, size_t size);
    void Free();
};

namespace AQServer {

OSStatus NewQueue(UInt32 port, const CallerToken& token, UInt32 clientPort, bool isInput,
                  const AudioStreamBasicDescription& format, UInt32 flags, UInt32& outServerQueueID,
                  AudioQueueObject*& outQueue);
OSStatus DisposeQueue(UInt32 port, const CallerToken& token, UInt32 queueID, bool immediate);
OSStatus AllocateBuffer(UInt32 port, const CallerToken& token, UInt32 queueID, void* memory, UInt32 byteSize,
                        AudioStreamPacketDescription* descriptionMemory, UInt32 descriptionCount,
                        UInt32& outBufferID, void*& outData, AudioStreamPacketDescription*& outDescriptions,
                        UInt32& outTokenValue);
OSStatus FreeBuffer(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 bufferID);
// The block holds the copied descriptions, then the events (8 bytes each);
// exactly one of the inline and the out-of-line pair is used.
OSStatus EnqueueBuffer(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 bufferID, UInt32 byteSize,
                       UInt32 descriptionCount, UInt32 copiedDescriptionCount, UInt32 trimAtStart, UInt32 trimAtEnd,
                       UInt32 eventCount, const QueueTimeStamp& start, const void* inlineBlock, UInt32 inlineSize,
                       const void* outOfLineBlock, UInt32 outOfLineSize, bool wantActualStart,
                       QueueTimeStamp* outActualStart);
OSStatus EnqueueSilence(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 flags, SInt64 value);
OSStatus Start(UInt32 port, const CallerToken& token, UInt32 queueID, const QueueTimeStamp& start);
OSStatus Prime(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 frames, UInt32& outPrepared);
OSStatus Stop(UInt32 port, const CallerToken& token, UInt32 queueID, bool immediate);
OSStatus Pause(UInt32 port, const CallerToken& token, UInt32 queueID, SInt64& outPauseSampleTime);
OSStatus Flush(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 mode);
OSStatus Reset(UInt32 port, const CallerToken& token, UInt32 queueID);
OSStatus QueueGetCurrentTime(UInt32 port, const CallerToken& token, UInt32 queueID, SInt32 timeline,
                             QueueTimeStamp& outTime, bool& outDiscontinuity);
OSStatus DeviceGetCurrentTime(UInt32 port, const CallerToken& token, UInt32 queueID, QueueTimeStamp& outTime);
OSStatus DeviceTranslateTime(UInt32 port, const CallerToken& token, UInt32 queueID, const QueueTimeStamp& in,
                             QueueTimeStamp& outTime);
OSStatus DeviceGetNearestStartTime(UInt32 port, const CallerToken& token, UInt32 queueID, QueueTimeStamp& ioTime,
                                   UInt32 flags);
OSStatus CreateTimeline(UInt32 port, const CallerToken& token, UInt32 queueID, SInt32& outTimeline);
OSStatus DisposeTimeline(UInt32 port, const CallerToken& token, UInt32 queueID, SInt32 timeline);
OSStatus GetParameter(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 parameterID, Float32& outValue);
OSStatus SetParameter(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 parameterID, Float32 value);
OSStatus ScheduleParameters(UInt32 port, const CallerToken& token, UInt32 queueID, const QueueTimeStamp& start,
                            const UInt32* ids, UInt32 idCount, const Float32* values, UInt32 valueCount);
OSStatus GetPropertySize(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 propertyID, UInt32& outSize);
// The reply is the property's value as a blob.
OSStatus GetProperty(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 propertyID,
                     VariableLengthReply& reply);
OSStatus SetProperty(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 propertyID, const void* inlineBlob,
                     UInt32 inlineSize, const void* outOfLineBlob, UInt32 outOfLineSize);
OSStatus AddPropertyListener(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 propertyID);
OSStatus RemovePropertyListener(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 propertyID);
OSStatus GetPendingCallbackMessages(UInt32 port, const CallerToken& token, UInt32 queueID, VariableLengthReply& reply);
// The reply lists the u32 IDs of the buffers completed during the render.
OSStatus OfflineRender(UInt32 port, const CallerToken& token, UInt32 queueID, const QueueTimeStamp& start,
                       UInt32 bufferID, UInt32 frames, UInt32& outByteSize, VariableLengthReply& reply);
OSStatus SetOfflineRenderFormat(UInt32 port, const CallerToken& token, UInt32 queueID, bool enable,
                                const AudioStreamBasicDescription& format, const AudioChannelLayout* layout,
                                UInt32 layoutSize);
// Direction 1 toward the scaled time, 0 toward the unscaled.
OSStatus ScaleOrUnscaleSampleTime(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 direction,
                                  Float64 sampleTime, Float64& outSampleTime);
OSStatus Show(UInt32 port, const CallerToken& token, UInt32 queueID, FILE* stream);

// For the queue object: the converter thread has performed a queue's
// disposal, and the object is deleted on a task queue.
void InternalDisposeAsync(AudioQueueObject* queue);
// For the queue object: stops the queue immediately on a global task
// queue, under its owner's lock.
void InternalStopAsync(UInt32 queueID);
// For the queue object: after a device format change, the queue adapts on
// a global task queue, under its owner's lock.
void CheckConnectionAndIOFormatsAsync(UInt32 queueID);
// For the queue object: after the delay (libvantor's clock), the queue's
// check whether a pause has lasted long enough to let the device go.
void CheckStopFromPauseAfter(UInt32 queueID, SInt64 delayNanos);

// Calls from inside a processing tap's callback. Whether this thread runs
// the tap callback of the queue with that server ID, or of the tap with that
// server tap ID: a call from there that would wait for the callback is
// carried out once it has returned.
bool InTapCallbackOfQueue(UInt32 queueID);
bool InTapCallbackOfTap(UInt32 tapID);
// The server ID of the queue whose tap callback runs on this thread; 0
// outside one.
UInt32 QueueOfTapCallback();
// From inside a tap callback: the offline render that called it ends after
// the stretch it is rendering.
void EndOfflineRenderFromTapCallback();

// Runs the work of a request: whatever it throws becomes its status.
OSStatus GuardedCall(const char* name, const std::function<OSStatus()>& fn);

// For tests: remote clients alive, owners waiting on the deferred-release
// list.
size_t RemoteClientCount();
size_t DeferredReleaseCount();
// Whether an owner (with or without its queue) still answers to the ID.
bool OwnerExists(UInt32 queueID);
// The queue object of an ID (none when gone); taken without the owner's
// lock.
AudioQueueObject* QueueForTesting(UInt32 queueID);


// Processing taps. New and Init arrive under the queue owner's lock;
// GetSourceAudio arrives from inside the tap callback and takes no lock.
OSStatus ProcessingTapNew(UInt32 port, const CallerToken& token, UInt32 queueID, UInt32 flags, UInt32 processID,
                          UInt32& outTapID, UInt32& outMaximumFrames, AudioStreamBasicDescription& outFormat);
OSStatus ProcessingTapInit(UInt32 port, const CallerToken& token, UInt32 tapID, AQTapClient* client,
                           UInt32 reserved, UInt32& ioFlags, UInt32& ioMaximumFrames,
                           AudioStreamBasicDescription& outFormat);
OSStatus ProcessingTapDispose(UInt32 port, const CallerToken& token, UInt32 tapID);
// The source audio, then the queue time for the tap into the outs.
OSStatus ProcessingTapGetSourceAudio(UInt32 port, const CallerToken& token, UInt32 tapID, UInt32 frames,
                                     QueueTimeStamp& ioTime, UInt32* ioFlags, UInt32* outFrames,
                                     AudioBufferList* data, OSStatus* outQueueTimeStatus, Float64* outSampleTime,
                                     UInt32* outQueueFrames, Float64* outScaledSampleTime, UInt32* outScaledFrames);

} // namespace AQServer
