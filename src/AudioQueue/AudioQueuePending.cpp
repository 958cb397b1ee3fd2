// Exported audio queue functions not built yet: each answers -4 (no such
// operation) and touches none of its arguments.
#include <Tonivex/AudioQueue.h>

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription*, AudioQueueOutputCallback, void*, PlRunLoopRef, PlStringRef, UInt32, AudioQueueRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription*, AudioQueueInputCallback, void*, PlRunLoopRef, PlStringRef, UInt32, AudioQueueRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueDispose(AudioQueueRef, Boolean)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef, UInt32, AudioQueueBufferRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueAllocateBufferWithMemory(AudioQueueRef, void*, UInt32, AudioQueueBufferRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueAllocateBufferWithPacketDescriptions(AudioQueueRef, UInt32, UInt32, AudioQueueBufferRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueAllocateBufferWithPacketDescriptionsWithMemory(AudioQueueRef, void*, UInt32, AudioStreamPacketDescription*, UInt32, AudioQueueBufferRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueFreeBuffer(AudioQueueRef, AudioQueueBufferRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef, AudioQueueBufferRef, UInt32, const AudioStreamPacketDescription*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueEnqueueBufferWithParameters(AudioQueueRef, AudioQueueBufferRef, UInt32, const AudioStreamPacketDescription*, UInt32, UInt32, UInt32, const AudioQueueParameterEvent*, const AudioTimeStamp*, AudioTimeStamp*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueEnqueueSilence(AudioQueueRef, UInt32, SInt64)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueStart(AudioQueueRef, const AudioTimeStamp*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueuePrime(AudioQueueRef, UInt32, UInt32*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueStop(AudioQueueRef, Boolean)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueuePause(AudioQueueRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueFlush(AudioQueueRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueReset(AudioQueueRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueGetCurrentTime(AudioQueueRef, AudioQueueTimelineRef, AudioTimeStamp*, Boolean*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueDeviceGetCurrentTime(AudioQueueRef, AudioTimeStamp*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueDeviceTranslateTime(AudioQueueRef, const AudioTimeStamp*, AudioTimeStamp*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueDeviceGetNearestStartTime(AudioQueueRef, AudioTimeStamp*, UInt32)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueCreateTimeline(AudioQueueRef, AudioQueueTimelineRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueDisposeTimeline(AudioQueueRef, AudioQueueTimelineRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueConvertToScaledSampleTime(AudioQueueRef, Float64, Float64*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueConvertToUnscaledSampleTime(AudioQueueRef, Float64, Float64*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueGetParameter(AudioQueueRef, AudioQueueParameterID, AudioQueueParameterValue*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueSetParameter(AudioQueueRef, AudioQueueParameterID, AudioQueueParameterValue)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueScheduleParameters(AudioQueueRef, const AudioTimeStamp*, UInt32, const AudioQueueParameterID*, const AudioQueueParameterValue*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueGetProperty(AudioQueueRef, AudioQueuePropertyID, void*, UInt32*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueSetProperty(AudioQueueRef, AudioQueuePropertyID, const void*, UInt32)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueGetPropertySize(AudioQueueRef, AudioQueuePropertyID, UInt32*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueAddPropertyListener(AudioQueueRef, AudioQueuePropertyID, AudioQueuePropertyListenerProc, void*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueRemovePropertyListener(AudioQueueRef, AudioQueuePropertyID, AudioQueuePropertyListenerProc, void*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueSetOfflineRenderFormat(AudioQueueRef, const AudioStreamBasicDescription*, const AudioChannelLayout*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueOfflineRender(AudioQueueRef, const AudioTimeStamp*, AudioQueueBufferRef, UInt32)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueProcessingTapNew(AudioQueueRef, AudioQueueProcessingTapCallback, void*, UInt32, UInt32*, AudioStreamBasicDescription*, AudioQueueProcessingTapRef*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueProcessingTapDispose(AudioQueueProcessingTapRef)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueProcessingTapGetSourceAudio(AudioQueueProcessingTapRef, UInt32, AudioTimeStamp*, UInt32*, UInt32*, AudioBufferList*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AudioQueueProcessingTapGetQueueTime(AudioQueueProcessingTapRef, Float64*, UInt32*)
{
    return kTvxMethodNotFoundErr;
}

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

OSStatus AQOfflineMixerRender(AQOfflineMixerRef, UInt32, UInt32*, AudioBufferList*, AudioStreamPacketDescription*, Boolean*)
{
    return kTvxMethodNotFoundErr;
}
