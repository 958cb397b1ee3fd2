// The client side of processing taps and the four exported tap functions.
// A client tap holds the caller's callback and the values that accompany
// each callback; the server tap calls it from the queue's audio path.
#include "AudioQueue/AQClientSupport.h"
#include "AudioQueue/AQProcessingTap.h"
#include "AudioQueue/AQServer.h"

#include "Utility/OvLogging.h"

#include <Tonivex/AudioQueue.h>

#include <cstring>
#include <new>
#include <windows.h>

namespace {

using aqclient::Edge;
using aqclient::Token;

class ClientProcessingTapBase : public AQTapClient {
};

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
        mLastStatus = values.mStatus;
        mQueueSampleTime = values.mQueueSampleTime;
        mSecondTime = values.mScaledSampleTime;
        mFrameCount = values.mFrames;
        mScaledFrames = values.mScaledFrames;
        *flags &= kAQTapFlag_ClientMask;
        mCallback(mClientData, Handle(), frames, time, flags, outFrames, data);
    }

    UInt32 mServerTapID;
    UInt32 mFlags;
    UInt32 mMaximumFrames;
    AudioQueueProcessingTapCallback mCallback;
    void* mClientData;
    // Per call, overwritten by every callback and source request.
    OSStatus mLastStatus = 0;
    Float64 mQueueSampleTime = 0.0;
    Float64 mSecondTime = 0.0;
    UInt32 mFrameCount = 0;
    UInt32 mScaledFrames = 0;
};
const char ClientProcessingTap::sClassTag = 0;

ClientProcessingTap* Resolve(AudioQueueProcessingTapRef tap)
{
    return static_cast<ClientProcessingTap*>(
        OpaqueObject::ResolveOpaqueRef(&ClientProcessingTap::sClassTag, UInt32(uintptr_t(tap))));
}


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
            delete tap;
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
        ClientProcessingTap* tap = Resolve(inAQTap);
        OV_LOG(kLogLevelDetails, 0, "->%p %p", static_cast<void*>(inAQTap), static_cast<void*>(tap));
        const UInt32 serverID = tap != nullptr ? tap->mServerTapID : UInt32(uintptr_t(inAQTap));
        const OSStatus status = AQServer::ProcessingTapDispose(0, Token(), serverID);
        OV_LOG(kLogLevelDetails, 0, "<-");
        delete tap;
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
        QueueTimeStamp time = AQMEToQueueTimeStamp(*ioTimeStamp);
        ClientProcessingTap* tap = Resolve(inAQTap);
        if (tap == nullptr)
            return kTvxParamErr;
        const OSStatus status = AQServer::ProcessingTapGetSourceAudio(
            0, Token(), tap->mServerTapID, inNumberFrames, time, outFlags, outNumberFrames, ioData,
            &tap->mLastStatus, &tap->mQueueSampleTime, &tap->mFrameCount, &tap->mSecondTime, &tap->mScaledFrames);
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
        ClientProcessingTap* tap = Resolve(inAQTap);
        if (tap == nullptr)
            return kTvxParamErr;
        *outQueueSampleTime = tap->mQueueSampleTime;
        *outQueueFrameCount = tap->mFrameCount;
        OV_LOG(kLogLevelMinutiae, 0, "t=%.f, n=%d", *outQueueSampleTime, int(*outQueueFrameCount));
        return tap->mLastStatus;
    });
}
