// The exported AQOfflineMixer functions: the caller's mixer handle names a
// client object holding the mixer's server ID; each function checks its
// arguments and calls the server. A render runs the output callbacks of
// the buffers it completed on the caller's thread before it returns.
#include "AudioQueue/AQClientSupport.h"
#include "AudioQueue/AQMarshal.h"
#include "AudioQueue/AQOfflineMixer.h"
#include "Utility/OvLogging.h"
#include "Utility/OvMutex.h"
#include "Utility/RealtimeMessenger.h"

#include <Tonivex/AudioQueue.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr OSStatus kParamErr = -50;
constexpr UInt32 kClientScope = TVX_FOURCC('a', 'q', 'c', 'l');

CallerToken Token();

// The client's mixer. The handle's table entry holds one reference and
// every call in flight another; the server's mixer goes with the last
// release, so a render on one thread never runs on a mixer another thread
// has disposed.
class ClientAQOfflineMixer : public OpaqueObject {
public:
    static const char sClassTag;
    explicit ClientAQOfflineMixer(UInt32 serverID) : mServerID(serverID) {}
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }
    void Print(FILE* stream) const override
    {
        if (stream != nullptr)
            std::fprintf(stream, "<ClientAQOfflineMixer@%p>\n", static_cast<const void*>(this));
    }
    void Retain() { mRefCount.fetch_add(1); }
    // The server's status of disposing the mixer when this was the last
    // reference, else 0.
    OSStatus Release()
    {
        if (mRefCount.fetch_sub(1) != 1)
            return 0;
        const OSStatus status = AQServer::MixerDispose(0, Token(), mServerID);
        delete this;
        return status;
    }
    const UInt32 mServerID;

private:
    std::atomic<SInt32> mRefCount{1};
};
const char ClientAQOfflineMixer::sClassTag = 0;

// Resolving a handle and taking it out of the table happen under this lock.
OvMutex& HandleLock()
{
    static OvMutex* sLock = new OvMutex("ClientAQOfflineMixer.HandleLock");
    return *sLock;
}

// A counted hold on the mixer of a handle for as long as a call uses it.
class MixerHold : public aqclient::HandleHold<ClientAQOfflineMixer> {
public:
    explicit MixerHold(AQOfflineMixerRef handle) : HandleHold(HandleLock(), UInt32(uintptr_t(handle))) {}
    // The server ID; 0 (which the server refuses with -50) when the handle
    // did not resolve.
    UInt32 ServerID() const { return Get() != nullptr ? Get()->mServerID : 0; }
};

CallerToken Token()
{
    CallerToken t;
    std::memset(t.mBytes, 0xFF, sizeof(t.mBytes));
    return t;
}

template <typename Fn>
OSStatus Edge(Fn&& fn) noexcept
{
    return AQClientEdge(std::function<OSStatus()>(std::forward<Fn>(fn)));
}

OSStatus Connect(AQOfflineMixerRef mixer, AudioQueueRef queue, bool connect)
{
    return Edge([&]() -> OSStatus {
        if (mixer == nullptr)
            return kParamErr;
        UInt32 queueID = 0;
        const MixerHold hold(mixer);
        if (AQClientSetOfflineMixerConnection(queue, connect, queueID) != 0)
            return kParamErr;
        return AQServer::MixerConnectQueue(0, Token(), hold.ServerID(), queueID, connect);
    });
}

} // namespace

UInt32 AQOfflineMixerReceivePort()
{
    // Made once, by whichever thread gets here first, on its run loop; it
    // lives as long as the process.
    static XReceivePort* const sPort = new XReceivePort();
    return sPort->QueueID();
}

OSStatus AQOfflineMixerNew(const AudioStreamBasicDescription* inFormat, const AudioChannelLayout* inLayout,
                           UInt32 inLayoutSize, AQOfflineMixerRef* outMixer)
{
    return Edge([&]() -> OSStatus {
        if (inFormat == nullptr || outMixer == nullptr)
            return kParamErr;
        if (inLayoutSize != 0) {
            if (inLayout == nullptr || inLayoutSize < 12 ||
                UInt64(inLayoutSize) != 12 + 20 * UInt64(inLayout->mNumberChannelDescriptions))
                return kParamErr;
        } else if (inLayout != nullptr) {
            return kParamErr;
        }
        *outMixer = nullptr;
        RegisterLibraryLogScope(kClientScope);
        const UInt32 port = AQOfflineMixerReceivePort();
        UInt32 serverID = 0;
        const AudioStreamBasicDescription format = *inFormat;
        OSStatus status = AQServer::MixerNew(0, Token(), port, format, inLayout, inLayoutSize, serverID);
        if (status != 0)
            return status;
        ClientAQOfflineMixer* mixer = new (std::nothrow) ClientAQOfflineMixer(serverID);
        if (mixer == nullptr || mixer->GetOpaqueID() == 0) {
            delete mixer;
            AQServer::MixerDispose(0, Token(), serverID);
            return kTvxMemFullErr;
        }
        *outMixer = reinterpret_cast<AQOfflineMixerRef>(uintptr_t(mixer->GetOpaqueID()));
        return 0;
    });
}

OSStatus AQOfflineMixerDispose(AQOfflineMixerRef inMixer)
{
    return Edge([&]() -> OSStatus {
        ClientAQOfflineMixer* mixer = nullptr;
        {
            // The handle goes at once; the table's reference with it.
            OvMutexLocker lock(HandleLock());
            mixer = static_cast<ClientAQOfflineMixer*>(
                OpaqueObject::ResolveOpaqueRef(&ClientAQOfflineMixer::sClassTag, UInt32(uintptr_t(inMixer))));
            if (mixer == nullptr)
                return kParamErr;
            mixer->DestroyOpaqueRef();
        }
        // A call in flight disposes the server's mixer when it ends.
        return mixer->Release();
    });
}

OSStatus AQOfflineMixerConnectAudioQueue(AQOfflineMixerRef inMixer, AudioQueueRef inAQ)
{
    return Connect(inMixer, inAQ, true);
}

OSStatus AQOfflineMixerDisconnectAudioQueue(AQOfflineMixerRef inMixer, AudioQueueRef inAQ)
{
    return Connect(inMixer, inAQ, false);
}

OSStatus AQOfflineMixerGetPropertySize(AQOfflineMixerRef inMixer, AudioQueuePropertyID inID, UInt32* outDataSize)
{
    return Edge([&]() -> OSStatus {
        if (inMixer == nullptr || outDataSize == nullptr)
            return kParamErr;
        const MixerHold hold(inMixer);
        return AQServer::MixerGetPropertySize(0, Token(), hold.ServerID(), inID, *outDataSize);
    });
}

OSStatus AQOfflineMixerGetProperty(AQOfflineMixerRef inMixer, AudioQueuePropertyID inID, void* outData,
                                   UInt32* ioDataSize)
{
    return Edge([&]() -> OSStatus {
        if (inMixer == nullptr || outData == nullptr || ioDataSize == nullptr)
            return kParamErr;
        const MixerHold hold(inMixer);
        VariableLengthReply reply;
        OSStatus status = AQServer::MixerGetProperty(0, Token(), hold.ServerID(), inID, reply);
        if (status != 0)
            return status;
        AudioQueuePropertyMarshaller marshaller(reply.Data(), reply.Size());
        void* buffer = outData;
        status = marshaller.Unmarshal(inID, buffer, *ioDataSize, 0);
        return status;
    });
}

OSStatus AQOfflineMixerSetProperty(AQOfflineMixerRef inMixer, AudioQueuePropertyID inID, const void* inData,
                                   UInt32 inDataSize)
{
    return Edge([&]() -> OSStatus {
        if (inMixer == nullptr || inData == nullptr)
            return kParamErr;
        AudioQueuePropertyMarshaller marshaller;
        OSStatus status = marshaller.Marshal(inID, inData, inDataSize, 0);
        if (status != 0)
            return status;
        const std::vector<UInt8>& blob = marshaller.Blob();
        const bool inlineBlob = blob.size() <= VariableLengthReply::kInlineCapacity;
        const MixerHold hold(inMixer);
        status = AQServer::MixerSetProperty(0, Token(), hold.ServerID(), inID, inlineBlob ? blob.data() : nullptr,
                                            inlineBlob ? UInt32(blob.size()) : 0, inlineBlob ? nullptr : blob.data(),
                                            inlineBlob ? 0 : UInt32(blob.size()));
        return status;
    });
}

OSStatus AQOfflineMixerReset(AQOfflineMixerRef inMixer, SInt64 inValue)
{
    return Edge([&]() -> OSStatus {
        if (inMixer == nullptr)
            return kParamErr;
        const MixerHold hold(inMixer);
        return AQServer::MixerReset(0, Token(), hold.ServerID(), inValue);
    });
}

OSStatus AQOfflineMixerRender(AQOfflineMixerRef inMixer, UInt32 inNumberPacketsRequested,
                              UInt32* outNumberPacketsProduced, AudioBufferList* ioBufferList,
                              AudioStreamPacketDescription* outPacketDescriptions, Boolean* outEndOfStream)
{
    return Edge([&]() -> OSStatus {
        if (inMixer == nullptr || ioBufferList == nullptr || ioBufferList->mNumberBuffers == 0 ||
            ioBufferList->mBuffers[0].mDataByteSize == 0)
            return kParamErr;
        const MixerHold hold(inMixer);
        ClientAQOfflineMixer* mixer = hold.Get();
        if (mixer == nullptr)
            return kParamErr;
        const UInt32 byteSize = ioBufferList->mBuffers[0].mDataByteSize;
        for (;;) {
            for (UInt32 b = 0; b < ioBufferList->mNumberBuffers; ++b)
                ioBufferList->mBuffers[b].mDataByteSize = byteSize;
            UInt32 produced = 0;
            bool endOfStream = false;
            VariableLengthReply completions;
            const OSStatus status =
                AQServer::MixerRender(0, Token(), mixer->mServerID, byteSize, ioBufferList, outPacketDescriptions,
                                      inNumberPacketsRequested, produced, endOfStream, completions);
            if (status != 0) {
                OV_LOG(kLogLevelDetails, kClientScope, "<-%p %d", static_cast<void*>(inMixer), int(status));
                return status;
            }
            if (outNumberPacketsProduced != nullptr)
                *outNumberPacketsProduced = produced;
            if (outEndOfStream != nullptr)
                *outEndOfStream = endOfStream ? 1 : 0;
            const auto* list = static_cast<const UInt32*>(completions.Data());
            const UInt32 listed = AQPerformPendingCallbacks(list, list + completions.Size() / 4);
            // Nothing produced but callbacks ran: they may have enqueued
            // more, so the mixer renders again.
            if (produced != 0 || endOfStream || listed == 0)
                return 0;
        }
    });
}
