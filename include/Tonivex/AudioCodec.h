/* Tonivex: calls on open codec components. */
#ifndef TONIVEX_AUDIOCODEC_H
#define TONIVEX_AUDIOCODEC_H

#include <Tonivex/AudioComponent.h>

TVX_BEGIN_DECLS

typedef AudioComponentInstance AudioCodec;
typedef UInt32 AudioCodecPropertyID;

/* Method selectors of a codec's lookup function. */
enum {
    kAudioCodecGetPropertyInfoSelect = 1,
    kAudioCodecGetPropertySelect = 2,
    kAudioCodecSetPropertySelect = 3,
    kAudioCodecInitializeSelect = 4,
    kAudioCodecUninitializeSelect = 5,
    kAudioCodecAppendInputDataSelect = 6,
    kAudioCodecProduceOutputDataSelect = 7,
    kAudioCodecResetSelect = 8,
    kAudioCodecAppendInputBufferListSelect = 9,
    kAudioCodecProduceOutputBufferListSelect = 10
};

/* Component types of codecs. */
enum {
    kAudioDecoderComponentType = 0x61646563, /* 'adec' */
    kAudioEncoderComponentType = 0x61656e63, /* 'aenc' */
    kAudioUnityCodecComponentType = 0x61636463 /* 'acdc' */
};

/* What ProduceOutputPackets and ProduceOutputBufferList report. */
enum {
    kAudioCodecProduceOutputPacketFailure = 1,
    kAudioCodecProduceOutputPacketSuccess = 2,
    kAudioCodecProduceOutputPacketSuccessHasMore = 3,
    kAudioCodecProduceOutputPacketNeedsMoreInputData = 4,
    kAudioCodecProduceOutputPacketAtEOF = 5
};

/* Method types that a codec's lookup function hands out; each takes the
   plug-in interface record first. */
typedef OSStatus (*AudioCodecGetPropertyInfoProc)(void* self, AudioCodecPropertyID id, UInt32* outSize,
                                                  Boolean* outWritable);
typedef OSStatus (*AudioCodecGetPropertyProc)(void* self, AudioCodecPropertyID id, UInt32* ioSize,
                                              void* outData);
typedef OSStatus (*AudioCodecSetPropertyProc)(void* self, AudioCodecPropertyID id, UInt32 size,
                                              const void* data);
typedef OSStatus (*AudioCodecInitializeProc)(void* self, const AudioStreamBasicDescription* inputFormat,
                                             const AudioStreamBasicDescription* outputFormat,
                                             const void* magicCookie, UInt32 magicCookieSize);
typedef OSStatus (*AudioCodecUninitializeProc)(void* self);
typedef OSStatus (*AudioCodecAppendInputDataProc)(void* self, const void* data, UInt32* ioByteSize,
                                                  UInt32* ioPacketCount,
                                                  const AudioStreamPacketDescription* packetDescriptions);
typedef OSStatus (*AudioCodecProduceOutputPacketsProc)(void* self, void* outData, UInt32* ioByteSize,
                                                       UInt32* ioPacketCount,
                                                       AudioStreamPacketDescription* packetDescriptions,
                                                       UInt32* outStatus);
typedef OSStatus (*AudioCodecResetProc)(void* self);
typedef OSStatus (*AudioCodecAppendInputBufferListProc)(void* self, const AudioBufferList* bufferList,
                                                        UInt32* ioPacketCount,
                                                        const AudioStreamPacketDescription* packetDescriptions,
                                                        UInt32* outBytesConsumed);
typedef OSStatus (*AudioCodecProduceOutputBufferListProc)(void* self, AudioBufferList* bufferList,
                                                          UInt32* ioPacketCount,
                                                          AudioStreamPacketDescription* packetDescriptions,
                                                          UInt32* outStatus);

TVX_API OSStatus AudioCodecGetPropertyInfo(AudioCodec codec, AudioCodecPropertyID id, UInt32* outSize,
                                           Boolean* outWritable);
TVX_API OSStatus AudioCodecGetProperty(AudioCodec codec, AudioCodecPropertyID id, UInt32* ioSize, void* outData);
TVX_API OSStatus AudioCodecSetProperty(AudioCodec codec, AudioCodecPropertyID id, UInt32 size, const void* data);
TVX_API OSStatus AudioCodecInitialize(AudioCodec codec, const AudioStreamBasicDescription* inputFormat,
                                      const AudioStreamBasicDescription* outputFormat, const void* magicCookie,
                                      UInt32 magicCookieSize);
TVX_API OSStatus AudioCodecUninitialize(AudioCodec codec);
TVX_API OSStatus AudioCodecAppendInputData(AudioCodec codec, const void* data, UInt32* ioByteSize,
                                           UInt32* ioPacketCount,
                                           const AudioStreamPacketDescription* packetDescriptions);
TVX_API OSStatus AudioCodecProduceOutputPackets(AudioCodec codec, void* outData, UInt32* ioByteSize,
                                                UInt32* ioPacketCount,
                                                AudioStreamPacketDescription* packetDescriptions,
                                                UInt32* outStatus);
TVX_API OSStatus AudioCodecReset(AudioCodec codec);
TVX_API OSStatus AudioCodecAppendInputBufferList(AudioCodec codec, const AudioBufferList* bufferList,
                                                 UInt32* ioPacketCount,
                                                 const AudioStreamPacketDescription* packetDescriptions,
                                                 UInt32* outBytesConsumed);
TVX_API OSStatus AudioCodecProduceOutputBufferList(AudioCodec codec, AudioBufferList* bufferList,
                                                   UInt32* ioPacketCount,
                                                   AudioStreamPacketDescription* packetDescriptions,
                                                   UInt32* outStatus);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOCODEC_H */
