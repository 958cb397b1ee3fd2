// Exported audio queue functions not built yet: processing taps. Each
// answers -4 (no such operation)
// and touches none of its arguments.
#include <Tonivex/AudioQueue.h>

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
