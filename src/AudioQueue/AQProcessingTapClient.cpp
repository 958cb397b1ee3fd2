// The client side of processing taps and the four exported tap functions.
// A client tap holds the caller's callback and the values that accompany
// each callback; the server tap calls it from the queue's audio path.
#include "AudioQueue/AQClientSupport.h"
#include "AudioQueue/AQParameterCheck.h"
#include "AudioQueue/AQProcessingTap.h"
#include "AudioQueue/AQServer.h"

#include "Utility/OvLogging.h"
#include "Utility/OvMutex.h"

#include <Tonivex/AudioQueue.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <windows.h>

namespace {

using aqclient::DeferFromTapCallback;
using aqclient::Edge;
using aqclient::Token;

class ClientProcessingTapBase : public AQTapClient {
};

// Under this lock a handle is resolved and its tap retained, and a tap's
// handle is taken out of the table: a call either holds a tap that lives
// until the hold ends, or finds none.
OvMutex& HandleLock()
{
    static OvMutex* sLock = new OvMutex("ClientProcessingTap.sHandleLock");
    return *sLock;
}

// A client tap is counted: one reference for its handle (from its creation
// until its disposal, or until its server tap has gone, whichever comes
// first), one for the server tap that calls it, one for every call that
// holds it. The last one deletes it.
class ClientProcessingTap : public ClientProcessingTapBase, public OpaqueObject {
public:
    static const char sClassTag;
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }
    void Print(FILE*) const override {}

    ClientProcessingTap(UInt32 serverTapID, UInt32 flags, UInt32 maximumFrames, AudioQueueProcessingTapCallback callback,
                        void* clientData)
        : mServerTapID(serverTapID), mFlags(flags), mMaximumFrames(maximumFrames), mCallback(callback),
          mClientData(clientData)
    {
    }

    AudioQueueProcessingTapRef Handle() const
    {
        return reinterpret_cast<AudioQueueProcessingTapRef>(uintptr_t(GetOpaqueID()));
    }

    void TapCallback(UInt32 frames, AudioTimeStamp* time, UInt32* flags, UInt32* outFrames, AudioBufferList* data,
                     const AQTapCallValues& values) override
    {
        StoreCallValues(values.mStatus, values.mQueueSampleTime, values.mFrames, values.mScaledSampleTime,
                        values.mScaledFrames);
        *flags &= kAQTapFlag_ClientMask;
        // Once the callback has disposed of its tap it is not called again
        // (the tap hands on silence until the disposal is made).
        if (mDisposeDeferred.load())
            return;
        mCallback(mClientData, Handle(), frames, time, flags, outFrames, data);
    }

    // The server tap's reference: when the server lets go, the tap is gone
    // and its handle with it.
    void ServerHold() override { Retain(); }
    void ServerLetGo() override
    {
        RetireHandle();
        Release();
    }

    void Retain() { mRefCount.fetch_add(1); }
    void Release()
    {
        if (mRefCount.fetch_sub(1) == 1)
            delete this;
    }

    // Takes the handle out of the table and drops its reference, once.
    void RetireHandle()
    {
        {
            const OvMutexLocker lock(HandleLock());
            if (mHandleRetired)
                return;
            mHandleRetired = true;
            DestroyOpaqueRef();
        }
        Release();
    }

    // The values of the current callback; another thread may read them
    // meanwhile (the queue time is the caller's to ask for anywhere).
    void StoreCallValues(OSStatus status, Float64 sampleTime, UInt32 frames, Float64 scaledTime, UInt32 scaledFrames)
    {
        mLastStatus.store(status, std::memory_order_relaxed);
        mQueueSampleTime.store(sampleTime, std::memory_order_relaxed);
        mFrameCount.store(frames, std::memory_order_relaxed);
        mSecondTime.store(scaledTime, std::memory_order_relaxed);
        mScaledFrames.store(scaledFrames, std::memory_order_relaxed);
    }

    UInt32 mServerTapID;
    UInt32 mFlags;
    UInt32 mMaximumFrames;
    AudioQueueProcessingTapCallback mCallback;
    void* mClientData;
    // Per call, overwritten by every callback and source request.
    std::atomic<OSStatus> mLastStatus{0};
    std::atomic<Float64> mQueueSampleTime{0.0};
    std::atomic<UInt32> mFrameCount{0};
    std::atomic<Float64> mSecondTime{0.0};
    std::atomic<UInt32> mScaledFrames{0};
    // Disposed of from its own callback, the disposal not yet made.
    std::atomic<bool> mDisposeDeferred{false};

private:
    ~ClientProcessingTap() override = default;
    std::atomic<SInt32> mRefCount{1};
    bool mHandleRetired = false; // under HandleLock
};
const char ClientProcessingTap::sClassTag = 0;

// A counted hold on the tap of a handle for as long as a call uses it.
class TapHold : public aqclient::HandleHold<ClientProcessingTap> {
public:
    explicit TapHold(AudioQueueProcessingTapRef handle) : HandleHold(HandleLock(), UInt32(uintptr_t(handle))) {}
};

} // namespace

OSStatus AudioQueueProcessingTapNew(AudioQueueRef inAQ, AudioQueueProcessingTapCallback inCallback, void* inClientData,
                                    UInt32 inFlags, UInt32* outMaxFrames,
                                    AudioStreamBasicDescription* outProcessingFormat,
                                    AudioQueueProcessingTapRef* outAQTap)
{
    return Edge([&]() -> OSStatus {
        if (inCallback == nullptr || outProcessingFormat == nullptr || outAQTap == nullptr)
            return kTvxParamErr;
        OV_LOG(kLogLevelDetails, 0, "->");
        if (outMaxFrames != nullptr)
            *outMaxFrames = 0;
        *outAQTap = nullptr;
        UInt32 serverQueueID = 0;
        const OSStatus resolved = AQClientServerQueueID(inAQ, serverQueueID);
        if (resolved != 0)
            return resolved;
        UInt32 serverTapID = 0, maximum = 0;
        OSStatus status = AQServer::ProcessingTapNew(0, Token(), serverQueueID, inFlags, GetCurrentProcessId(),
                                                     serverTapID, maximum, *outProcessingFormat);
        if (status != 0)
            return status;
        auto* tap = new ClientProcessingTap(serverTapID, inFlags, maximum, inCallback, inClientData);
        status = AQServer::ProcessingTapInit(0, Token(), serverTapID, tap, 0, tap->mFlags, tap->mMaximumFrames,
                                             *outProcessingFormat);
        if (status == 0) {
            *outAQTap = tap->Handle();
            if (outMaxFrames != nullptr)
                *outMaxFrames = tap->mMaximumFrames;
        } else {
            tap->RetireHandle();
        }
        char text[16];
        OV_LOG(kLogLevelDetails, 0, "<-%p (%s)", static_cast<void*>(*outAQTap), AQMEStatusText(status, text));
        return status;
    });
}

OSStatus AudioQueueProcessingTapDispose(AudioQueueProcessingTapRef inAQTap)
{
    return Edge([&]() -> OSStatus {
        if (inAQTap == nullptr)
            return kTvxParamErr;
        const TapHold hold(inAQTap);
        ClientProcessingTap* tap = hold.Get();
        OV_LOG(kLogLevelDetails, 0, "->%p %p", static_cast<void*>(inAQTap), static_cast<void*>(tap));
        const UInt32 serverID = tap != nullptr ? tap->mServerTapID : UInt32(uintptr_t(inAQTap));
        if (tap != nullptr && AQServer::InTapCallbackOfTap(serverID)) {
            // From the tap's own callback: the disposal stops the audio path
            // that runs the callback, so it is made once the callback has
            // returned; the callback is not called again meanwhile.
            if (tap->mDisposeDeferred.exchange(true))
                return OSStatus(kTvxParamErr);
            DeferFromTapCallback(AQServer::QueueOfTapCallback(),
                                 [inAQTap] { AudioQueueProcessingTapDispose(inAQTap); });
            return OSStatus(0);
        }
        // Once this returns, the server no longer calls the client tap.
        const OSStatus status = AQServer::ProcessingTapDispose(0, Token(), serverID);
        OV_LOG(kLogLevelDetails, 0, "<-");
        if (tap != nullptr)
            tap->RetireHandle();
        return status;
    });
}

OSStatus AudioQueueProcessingTapGetSourceAudio(AudioQueueProcessingTapRef inAQTap, UInt32 inNumberFrames,
                                               AudioTimeStamp* ioTimeStamp, UInt32* outFlags,
                                               UInt32* outNumberFrames, AudioBufferList* ioData)
{
    return Edge([&]() -> OSStatus {
        if (inAQTap == nullptr || ioTimeStamp == nullptr || outFlags == nullptr || outNumberFrames == nullptr ||
            ioData == nullptr)
            return kTvxParamErr;
        // A sample time that is not finite names no source frame: refused.
        // Another is held within +-2^62, as the queue holds every one it is
        // given, before it becomes an integer.
        if ((ioTimeStamp->mFlags & kAudioTimeStampSampleTimeValid) != 0 && !std::isfinite(ioTimeStamp->mSampleTime))
            return kTvxParamErr;
        AudioTimeStamp given = *ioTimeStamp;
        given.mSampleTime = Float64(AQSampleTimeFromCaller(given.mSampleTime));
        QueueTimeStamp time = AQMEToQueueTimeStamp(given);
        const TapHold hold(inAQTap);
        ClientProcessingTap* tap = hold.Get();
        if (tap == nullptr)
            return kTvxParamErr;
        OSStatus timeStatus = tap->mLastStatus.load();
        Float64 sampleTime = tap->mQueueSampleTime.load(), scaledTime = tap->mSecondTime.load();
        UInt32 frames = tap->mFrameCount.load(), scaledFrames = tap->mScaledFrames.load();
        const OSStatus status = AQServer::ProcessingTapGetSourceAudio(
            0, Token(), tap->mServerTapID, inNumberFrames, time, outFlags, outNumberFrames, ioData, &timeStatus,
            &sampleTime, &frames, &scaledTime, &scaledFrames);
        tap->StoreCallValues(timeStatus, sampleTime, frames, scaledTime, scaledFrames);
        *ioTimeStamp = AQMEToAudioTimeStamp(time);
        *outFlags &= kAQTapFlag_ClientMask;
        return status;
    });
}

OSStatus AudioQueueProcessingTapGetQueueTime(AudioQueueProcessingTapRef inAQTap, Float64* outQueueSampleTime,
                                             UInt32* outQueueFrameCount)
{
    return Edge([&]() -> OSStatus {
        if (inAQTap == nullptr || outQueueSampleTime == nullptr || outQueueFrameCount == nullptr)
            return kTvxParamErr;
        const TapHold hold(inAQTap);
        ClientProcessingTap* tap = hold.Get();
        if (tap == nullptr)
            return kTvxParamErr;
        *outQueueSampleTime = tap->mQueueSampleTime.load(std::memory_order_relaxed);
        *outQueueFrameCount = tap->mFrameCount.load(std::memory_order_relaxed);
        OV_LOG(kLogLevelMinutiae, 0, "t=%.f, n=%d", *outQueueSampleTime, int(*outQueueFrameCount));
        return tap->mLastStatus.load(std::memory_order_relaxed);
    });
}
