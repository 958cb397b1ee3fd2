// Exported audio queue functions not built yet: processing taps and
// offline mixers. Each answers -4 (no such operation)
// and touches none of its arguments.
#include <Tonivex/AudioQueue.h>

// Nine entry points share one constant error return and keep no state, so programs that use them
// still link. The refusal already comes at creation, and since the handle pointer is not written,
// a caller has to test the status before it uses the handle.
OSStatus AQOfflineMixerNew(const AudioStreamBasicDescription*, const AudioChannelLayout*, UInt32, AQOfflineMixerRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQOfflineMixerDispose(AQOfflineMixerRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQOfflineMixerConnectAudioQueue(AQOfflineMixerRef, AudioQueueRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQOfflineMixerDisconnectAudioQueue(AQOfflineMixerRef, AudioQueueRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQOfflineMixerGetProperty(AQOfflineMixerRef, AudioQueuePropertyID, void*, UInt32*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQOfflineMixerGetPropertySize(AQOfflineMixerRef, AudioQueuePropertyID, UInt32*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQOfflineMixerSetProperty(AQOfflineMixerRef, AudioQueuePropertyID, const void*, UInt32)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQOfflineMixerReset(AQOfflineMixerRef, SInt64)
{
    return kTvxMethodNotFoundErr;
}

// The frame count, buffer list and flag behind the pointers keep whatever the caller put there, so
// the status is the sole result.
OSStatus AQOfflineMixerRender(AQOfflineMixerRef, UInt32, UInt32*, AudioBufferList*, AudioStreamPacketDescription*, Boolean*)
{
    return kTvxMethodNotFoundErr;
}
