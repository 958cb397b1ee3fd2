/* Tonivex AudioQueue: plays (and records) audio in buffers that the caller
   fills and the queue hands back through a callback on the caller's run
   loop. A queue, a processing tap and an offline mixer are each named by a
   pointer-sized handle holding a 32-bit ID. */
#ifndef TONIVEX_AUDIOQUEUE_H
#define TONIVEX_AUDIOQUEUE_H

#include <Tonivex/TonivexBase.h>

/* The Pellan objects the API passes (PlStringRef, PlRunLoopRef; reference
   counted, see the Pellan headers). */
#include <Pellan/PlOpaqueRefs.h>

TVX_BEGIN_DECLS

typedef struct OpaqueAudioQueue* AudioQueueRef;
typedef struct OpaqueAudioQueueTimeline* AudioQueueTimelineRef;
typedef struct OpaqueAudioQueueProcessingTap* AudioQueueProcessingTapRef;
typedef struct OpaqueAQOfflineMixer* AQOfflineMixerRef;

typedef UInt32 AudioQueuePropertyID;
typedef UInt32 AudioQueueParameterID;
typedef Float32 AudioQueueParameterValue;

/* A buffer as the caller sees it. The first two fields and the description
   capacity are fixed at allocation; the caller sets the byte size, the user
   data and the description count before enqueueing. */
typedef struct AudioQueueBuffer {
    const UInt32 mAudioDataBytesCapacity;
    void* const mAudioData;
    UInt32 mAudioDataByteSize;
    void* mUserData;
    const UInt32 mPacketDescriptionCapacity;
    AudioStreamPacketDescription* const mPacketDescriptions;
    UInt32 mPacketDescriptionCount;
} AudioQueueBuffer;

typedef AudioQueueBuffer* AudioQueueBufferRef;

/* One parameter change carried by an enqueue or a schedule. */
typedef struct AudioQueueParameterEvent {
    AudioQueueParameterID mID;
    AudioQueueParameterValue mValue;
} AudioQueueParameterEvent;

/* One channel's meter values ('aqmv', 'aqmd'). */
typedef struct AudioQueueLevelMeterState {
    Float32 mAveragePower;
    Float32 mPeakPower;
} AudioQueueLevelMeterState;

typedef void (*AudioQueueOutputCallback)(void* inUserData, AudioQueueRef inAQ, AudioQueueBufferRef inBuffer);
typedef void (*AudioQueueInputCallback)(void* inUserData, AudioQueueRef inAQ, AudioQueueBufferRef inBuffer,
                                        const AudioTimeStamp* inStartTime, UInt32 inNumberPacketDescriptions,
                                        const AudioStreamPacketDescription* inPacketDescs);
typedef void (*AudioQueuePropertyListenerProc)(void* inUserData, AudioQueueRef inAQ, AudioQueuePropertyID inID);
typedef void (*AudioQueueProcessingTapCallback)(void* inClientData, AudioQueueProcessingTapRef inAQTap,
                                                UInt32 inNumberFrames, AudioTimeStamp* ioTimeStamp,
                                                UInt32* ioFlags, UInt32* outNumberFrames, AudioBufferList* ioData);

/* Flags of AudioQueueEnqueueSilence: bit 0 the value is a frame count (else
   the sample time at which the silence starts); bit 1 the silence ends the
   stream. */
enum {
    kAudioQueueSilenceFlag_FrameCount = 1u << 0,
    kAudioQueueSilenceFlag_EndOfStream = 1u << 1
};

/* Parameters. */
enum {
    kAudioQueueParam_Volume = 1,
    kAudioQueueParam_PlayRate = 2,
    kAudioQueueParam_Pitch = 3,
    kAudioQueueParam_VolumeRampTime = 4,
    kAudioQueueParam_Pan = 13
};

/* Properties of a queue (AudioQueueGetProperty, AudioQueueSetProperty). */
enum {
    kAudioQueueProperty_IsRunning = TVX_FOURCC('a', 'q', 'r', 'n'),
    kAudioQueueDeviceProperty_SampleRate = TVX_FOURCC('a', 'q', 's', 'r'),
    kAudioQueueDeviceProperty_NumberChannels = TVX_FOURCC('a', 'q', 'd', 'c'),
    kAudioQueueProperty_CurrentDevice = TVX_FOURCC('a', 'q', 'c', 'd'),
    kAudioQueueProperty_MagicCookie = TVX_FOURCC('a', 'q', 'm', 'c'),
    kAudioQueueProperty_MaximumOutputPacketSize = TVX_FOURCC('x', 'o', 'p', 's'),
    kAudioQueueProperty_StreamDescription = TVX_FOURCC('a', 'q', 'f', 't'),
    kAudioQueueProperty_ChannelLayout = TVX_FOURCC('a', 'q', 'c', 'l'),
    kAudioQueueProperty_EnableLevelMetering = TVX_FOURCC('a', 'q', 'm', 'e'),
    kAudioQueueProperty_CurrentLevelMeter = TVX_FOURCC('a', 'q', 'm', 'v'),
    kAudioQueueProperty_CurrentLevelMeterDB = TVX_FOURCC('a', 'q', 'm', 'd'),
    kAudioQueueProperty_DecodeBufferSizeFrames = TVX_FOURCC('d', 'c', 'b', 'f'),
    kAudioQueueProperty_ConverterError = TVX_FOURCC('q', 'c', 'v', 'e'),
    kAudioQueueProperty_EnableTimePitch = TVX_FOURCC('q', '_', 't', 'p'),
    kAudioQueueProperty_TimePitchAlgorithm = TVX_FOURCC('q', 't', 'p', 'a'),
    kAudioQueueProperty_TimePitchBypass = TVX_FOURCC('q', 't', 'p', 'b'),
    kAudioQueueProperty_PauseTimeout = TVX_FOURCC('p', 't', 'm', 'o'),
    /* the device channels the queue's channels play on (u32 each) */
    kAudioQueueProperty_ChannelAssignments = TVX_FOURCC('a', 'q', 'c', 'm'),
    /* 1: the WASAPI output, else the default output */
    kAudioQueueProperty_UseWASAPI = TVX_FOURCC('q', 'w', 'a', 's'),
    /* level meters without smoothing */
    kAudioQueueProperty_LevelMeteringNoSmoothing = TVX_FOURCC('q', 'i', 'n', 'm'),
    /* the string naming the queue in its description */
    kAudioQueueProperty_Identifier = TVX_FOURCC('c', 'u', 'i', 'd'),
    /* 32 bytes: the queue's client token */
    kAudioQueueProperty_ClientToken = TVX_FOURCC('c', 't', 'o', 'k'),
    /* the manufacturer of the codec chosen next */
    kAudioQueueProperty_CodecManufacturer = TVX_FOURCC('c', 'm', 'a', 'n'),
    /* an object handed to the queue's processing tap */
    kAudioQueueProperty_TapClientData = TVX_FOURCC('c', 'm', 't', 'i'),
    kAudioQueueProperty_DecodeLowWaterFrames = TVX_FOURCC('d', 'c', 'b', 'l'),
    kAudioQueueProperty_MaximumFramesToConvert = TVX_FOURCC('d', 'm', 'f', 'c'),
    kAudioQueueDeviceProperty_BufferFrames = TVX_FOURCC('d', 'v', 'b', 'f'),
    kAudioQueueDeviceProperty_Latency = TVX_FOURCC('q', 'd', 't', 'l'),
    kAudioQueueProperty_EnableEQ = TVX_FOURCC('q', '_', 'e', 'q'),
    /* 16 bytes handed to the time-pitch unit */
    kAudioQueueProperty_TimePitchRecord = TVX_FOURCC('q', 'r', 'c', 'o'),
    /* 16 bytes: the time-pitch unit's rate range */
    kAudioQueueProperty_TimePitchRateRange = TVX_FOURCC('t', 'c', 'r', 'g'),
    kAudioQueueProperty_EnableRate2Scheduling = TVX_FOURCC('q', 's', 'r', '2'),
    /* the process-wide dynamics mode: 0 bypassed, 1 the late-night chain,
       0xFFFFFFFF none */
    kAudioQueueProperty_DynamicsMode = TVX_FOURCC('q', 'd', 'y', 'n'),
    /* a property-list dictionary of loudness settings */
    kAudioQueueProperty_Loudness = TVX_FOURCC('q', 'l', 'd', 'n'),
    kAudioQueueProperty_ProcessID = TVX_FOURCC('q', 'p', 'i', 'd'),
    /* not 0: acquire the play resources; 0: release them */
    kAudioQueueProperty_AcquirePlayResources = TVX_FOURCC('q', 'a', 'c', 'q'),
    kAudioQueueProperty_SampleRateConverterComplexity = TVX_FOURCC('s', 'r', 'c', 'a'),
    kAudioQueueProperty_SampleRateConverterQuality = TVX_FOURCC('s', 'r', 'c', 'q'),
    /* handed to the queue's converter as they stand */
    kAudioQueueProperty_ConverterQbti = TVX_FOURCC('q', 'b', 't', 'i'),
    kAudioQueueProperty_ConverterQmer = TVX_FOURCC('q', 'm', 'e', 'r'),
    kAudioQueueProperty_ConverterQoap = TVX_FOURCC('q', 'o', 'a', 'p')
};

/* The offline mixer's own property: its cursor, the sample time of the next
   render (SInt64). Every other ID is its output converter's. */
enum { kAQOfflineMixerProperty_CurrentSampleTime = TVX_FOURCC('q', 'o', 's', 't') };

/* Values of kAudioQueueProperty_TimePitchAlgorithm. */
enum {
    kAudioQueueTimePitchAlgorithm_Spectral = TVX_FOURCC('s', 'p', 'e', 'c'),
    kAudioQueueTimePitchAlgorithm_TimeDomain = TVX_FOURCC('t', 'i', 'd', 'o'),
    kAudioQueueTimePitchAlgorithm_Varispeed = TVX_FOURCC('v', 's', 'p', 'd')
};

/* Processing tap flags: exactly one of pre-effects and post-effects when
   the tap is made, optionally siphoning (the tap takes the source audio
   itself; the callback cannot fetch it). The callback's flags also carry
   the stream's start and end. */
enum {
    kAudioQueueProcessingTap_PreEffects = 1u << 0,
    kAudioQueueProcessingTap_PostEffects = 1u << 1,
    kAudioQueueProcessingTap_Siphon = 1u << 2,
    kAudioQueueProcessingTap_StartOfStream = 1u << 8,
    kAudioQueueProcessingTap_EndOfStream = 1u << 9
};

/* Status codes. */
enum {
    kAudioQueueErr_InvalidBuffer = -66687,
    kAudioQueueErr_BufferEmpty = -66686,
    kAudioQueueErr_DisposalPending = -66685,
    kAudioQueueErr_InvalidProperty = -66684,
    kAudioQueueErr_InvalidPropertySize = -66683,
    kAudioQueueErr_InvalidParameter = -66682,
    kAudioQueueErr_CannotStart = -66681,
    kAudioQueueErr_InvalidDevice = -66680,
    kAudioQueueErr_BufferInQueue = -66679,
    kAudioQueueErr_InvalidRunState = -66678,
    kAudioQueueErr_InvalidQueueType = -66677,
    kAudioQueueErr_Permissions = -66676,
    kAudioQueueErr_InvalidPropertyValue = -66675,
    kAudioQueueErr_PrimeTimedOut = -66674,
    kAudioQueueErr_CodecNotFound = -66673,
    kAudioQueueErr_InvalidCodecAccess = -66672,
    kAudioQueueErr_QueueInvalidated = -66671,
    kAudioQueueErr_TooManyTaps = -66670,
    kAudioQueueErr_InvalidTapContext = -66669,
    kAudioQueueErr_RecordUnderrun = -66668,
    kAudioQueueErr_InvalidTapType = -66667,
    kAudioQueueErr_BufferEnqueuedTwice = -66666,
    kAudioQueueErr_EnqueueDuringReset = -66632
};

/* Creation and disposal. */
TVX_API OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* inFormat, AudioQueueOutputCallback inCallbackProc,
                                     void* inUserData, PlRunLoopRef inCallbackRunLoop, PlStringRef inCallbackRunLoopMode,
                                     UInt32 inFlags, AudioQueueRef* outAQ);
TVX_API OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* inFormat, AudioQueueInputCallback inCallbackProc,
                                    void* inUserData, PlRunLoopRef inCallbackRunLoop, PlStringRef inCallbackRunLoopMode,
                                    UInt32 inFlags, AudioQueueRef* outAQ);
TVX_API OSStatus AudioQueueDispose(AudioQueueRef inAQ, Boolean inImmediate);

/* Buffers. */
TVX_API OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, UInt32 inBufferByteSize, AudioQueueBufferRef* outBuffer);
TVX_API OSStatus AudioQueueAllocateBufferWithMemory(AudioQueueRef inAQ, void* inMemory, UInt32 inBufferByteSize,
                                                    AudioQueueBufferRef* outBuffer);
TVX_API OSStatus AudioQueueAllocateBufferWithPacketDescriptions(AudioQueueRef inAQ, UInt32 inBufferByteSize,
                                                                UInt32 inNumberPacketDescriptions,
                                                                AudioQueueBufferRef* outBuffer);
TVX_API OSStatus AudioQueueAllocateBufferWithPacketDescriptionsWithMemory(
    AudioQueueRef inAQ, void* inMemory, UInt32 inBufferByteSize, AudioStreamPacketDescription* inDescriptionMemory,
    UInt32 inNumberPacketDescriptions, AudioQueueBufferRef* outBuffer);
TVX_API OSStatus AudioQueueFreeBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer);
TVX_API OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, UInt32 inNumPacketDescs,
                                         const AudioStreamPacketDescription* inPacketDescs);
TVX_API OSStatus AudioQueueEnqueueBufferWithParameters(
    AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, UInt32 inNumPacketDescs,
    const AudioStreamPacketDescription* inPacketDescs, UInt32 inTrimFramesAtStart, UInt32 inTrimFramesAtEnd,
    UInt32 inNumParamValues, const AudioQueueParameterEvent* inParamValues, const AudioTimeStamp* inStartTime,
    AudioTimeStamp* outActualStartTime);
TVX_API OSStatus AudioQueueEnqueueSilence(AudioQueueRef inAQ, UInt32 inFlags, SInt64 inValue);

/* Running. */
TVX_API OSStatus AudioQueueStart(AudioQueueRef inAQ, const AudioTimeStamp* inStartTime);
TVX_API OSStatus AudioQueuePrime(AudioQueueRef inAQ, UInt32 inNumberOfFramesToPrepare, UInt32* outNumberOfFramesPrepared);
TVX_API OSStatus AudioQueueStop(AudioQueueRef inAQ, Boolean inImmediate);
TVX_API OSStatus AudioQueuePause(AudioQueueRef inAQ);
TVX_API OSStatus AudioQueueFlush(AudioQueueRef inAQ);
TVX_API OSStatus AudioQueueReset(AudioQueueRef inAQ);

/* Time. */
TVX_API OSStatus AudioQueueGetCurrentTime(AudioQueueRef inAQ, AudioQueueTimelineRef inTimeline,
                                          AudioTimeStamp* outTimeStamp, Boolean* outTimelineDiscontinuity);
TVX_API OSStatus AudioQueueDeviceGetCurrentTime(AudioQueueRef inAQ, AudioTimeStamp* outTimeStamp);
TVX_API OSStatus AudioQueueDeviceTranslateTime(AudioQueueRef inAQ, const AudioTimeStamp* inTime,
                                               AudioTimeStamp* outTime);
TVX_API OSStatus AudioQueueDeviceGetNearestStartTime(AudioQueueRef inAQ, AudioTimeStamp* ioRequestedStartTime,
                                                     UInt32 inFlags);
TVX_API OSStatus AudioQueueCreateTimeline(AudioQueueRef inAQ, AudioQueueTimelineRef* outTimeline);
TVX_API OSStatus AudioQueueDisposeTimeline(AudioQueueRef inAQ, AudioQueueTimelineRef inTimeline);
TVX_API OSStatus AudioQueueConvertToScaledSampleTime(AudioQueueRef inAQ, Float64 inSampleTime,
                                                     Float64* outScaledSampleTime);
TVX_API OSStatus AudioQueueConvertToUnscaledSampleTime(AudioQueueRef inAQ, Float64 inScaledSampleTime,
                                                       Float64* outSampleTime);

/* Parameters and properties. */
TVX_API OSStatus AudioQueueGetParameter(AudioQueueRef inAQ, AudioQueueParameterID inParamID,
                                        AudioQueueParameterValue* outValue);
TVX_API OSStatus AudioQueueSetParameter(AudioQueueRef inAQ, AudioQueueParameterID inParamID,
                                        AudioQueueParameterValue inValue);
TVX_API OSStatus AudioQueueScheduleParameters(AudioQueueRef inAQ, const AudioTimeStamp* inStartTime, UInt32 inCount,
                                              const AudioQueueParameterID* inParamIDs,
                                              const AudioQueueParameterValue* inValues);
TVX_API OSStatus AudioQueueGetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, void* outData,
                                       UInt32* ioDataSize);
TVX_API OSStatus AudioQueueSetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, const void* inData,
                                       UInt32 inDataSize);
TVX_API OSStatus AudioQueueGetPropertySize(AudioQueueRef inAQ, AudioQueuePropertyID inID, UInt32* outDataSize);
TVX_API OSStatus AudioQueueAddPropertyListener(AudioQueueRef inAQ, AudioQueuePropertyID inID,
                                               AudioQueuePropertyListenerProc inProc, void* inUserData);
TVX_API OSStatus AudioQueueRemovePropertyListener(AudioQueueRef inAQ, AudioQueuePropertyID inID,
                                                  AudioQueuePropertyListenerProc inProc, void* inUserData);

/* Offline rendering. */
TVX_API OSStatus AudioQueueSetOfflineRenderFormat(AudioQueueRef inAQ, const AudioStreamBasicDescription* inFormat,
                                                  const AudioChannelLayout* inLayout);
TVX_API OSStatus AudioQueueOfflineRender(AudioQueueRef inAQ, const AudioTimeStamp* inTimestamp,
                                         AudioQueueBufferRef ioBuffer, UInt32 inNumberFrames);

/* Processing taps. */
TVX_API OSStatus AudioQueueProcessingTapNew(AudioQueueRef inAQ, AudioQueueProcessingTapCallback inCallback,
                                            void* inClientData, UInt32 inFlags, UInt32* outMaxFrames,
                                            AudioStreamBasicDescription* outProcessingFormat,
                                            AudioQueueProcessingTapRef* outAQTap);
TVX_API OSStatus AudioQueueProcessingTapDispose(AudioQueueProcessingTapRef inAQTap);
TVX_API OSStatus AudioQueueProcessingTapGetSourceAudio(AudioQueueProcessingTapRef inAQTap, UInt32 inNumberFrames,
                                                       AudioTimeStamp* ioTimeStamp, UInt32* outFlags,
                                                       UInt32* outNumberFrames, AudioBufferList* ioData);
TVX_API OSStatus AudioQueueProcessingTapGetQueueTime(AudioQueueProcessingTapRef inAQTap, Float64* outQueueSampleTime,
                                                     UInt32* outQueueFrameCount);

/* Offline mixers: several queues mixed and rendered on demand. */
TVX_API OSStatus AQOfflineMixerNew(const AudioStreamBasicDescription* inFormat, const AudioChannelLayout* inLayout,
                                   UInt32 inLayoutSize, AQOfflineMixerRef* outMixer);
TVX_API OSStatus AQOfflineMixerDispose(AQOfflineMixerRef inMixer);
TVX_API OSStatus AQOfflineMixerConnectAudioQueue(AQOfflineMixerRef inMixer, AudioQueueRef inAQ);
TVX_API OSStatus AQOfflineMixerDisconnectAudioQueue(AQOfflineMixerRef inMixer, AudioQueueRef inAQ);
TVX_API OSStatus AQOfflineMixerGetProperty(AQOfflineMixerRef inMixer, AudioQueuePropertyID inID, void* outData,
                                           UInt32* ioDataSize);
TVX_API OSStatus AQOfflineMixerGetPropertySize(AQOfflineMixerRef inMixer, AudioQueuePropertyID inID,
                                               UInt32* outDataSize);
TVX_API OSStatus AQOfflineMixerSetProperty(AQOfflineMixerRef inMixer, AudioQueuePropertyID inID, const void* inData,
                                           UInt32 inDataSize);
TVX_API OSStatus AQOfflineMixerReset(AQOfflineMixerRef inMixer, SInt64 inValue);
TVX_API OSStatus AQOfflineMixerRender(AQOfflineMixerRef inMixer, UInt32 inNumberPacketsRequested,
                                      UInt32* outNumberPacketsProduced, AudioBufferList* ioData,
                                      AudioStreamPacketDescription* outPacketDescriptions, Boolean* outEndOfStream);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOQUEUE_H */
