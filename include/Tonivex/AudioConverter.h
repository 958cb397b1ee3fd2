/* Tonivex AudioConverter: converts audio between data formats (PCM sample
   formats and layouts, channel maps, A-law and mu-law, sample rates and
   codecs). A converter is named by a 32-bit ID; it lives from
   AudioConverterNew until AudioConverterDispose. One converter must not be
   called from two threads at once. */
#ifndef TONIVEX_AUDIOCONVERTER_H
#define TONIVEX_AUDIOCONVERTER_H

#include <Tonivex/TonivexBase.h>

TVX_BEGIN_DECLS

typedef UInt32 AudioConverterRef;

/* Identity of a converter implementation: type, subtype, manufacturer. */
typedef struct AudioClassDescription {
    OSType mType;
    OSType mSubType;
    OSType mManufacturer;
} AudioClassDescription;

/* Frames a codec adds before and after the audio ('prim'). */
typedef struct AudioConverterPrimeInfo {
    UInt32 leadingFrames;
    UInt32 trailingFrames;
} AudioConverterPrimeInfo;

/* Property IDs. */
enum {
    kAudioConverterPropertyMinimumInputBufferSize = TVX_FOURCC('m', 'i', 'b', 's'),
    kAudioConverterPropertyMinimumOutputBufferSize = TVX_FOURCC('m', 'o', 'b', 's'),
    kAudioConverterPropertyMaximumInputBufferSize = TVX_FOURCC('x', 'i', 'b', 's'),
    kAudioConverterPropertyMaximumInputPacketSize = TVX_FOURCC('x', 'i', 'p', 's'),
    kAudioConverterPropertyMaximumOutputPacketSize = TVX_FOURCC('x', 'o', 'p', 's'),
    kAudioConverterPropertyCalculateInputBufferSize = TVX_FOURCC('c', 'i', 'b', 's'),
    kAudioConverterPropertyCalculateOutputBufferSize = TVX_FOURCC('c', 'o', 'b', 's'),
    kAudioConverterCurrentInputStreamDescription = TVX_FOURCC('a', 'c', 'i', 'd'),
    kAudioConverterCurrentOutputStreamDescription = TVX_FOURCC('a', 'c', 'o', 'd'),
    kAudioConverterInputChannelLayout = TVX_FOURCC('i', 'c', 'l', ' '),
    kAudioConverterOutputChannelLayout = TVX_FOURCC('o', 'c', 'l', ' '),
    kAudioConverterPrimeInfo = TVX_FOURCC('p', 'r', 'i', 'm'),
    kAudioConverterChannelMap = TVX_FOURCC('c', 'h', 'm', 'p'),
    kAudioConverterPropertySettings = TVX_FOURCC('a', 'c', 'p', 's'),
    kAudioConverterPropertyBitDepthHint = TVX_FOURCC('a', 'c', 'b', 'd'),
    kAudioConverterPropertyStatisticsEnable = TVX_FOURCC('$', 'i', 'n', 's'),
    kAudioConverterPropertyStatistics = TVX_FOURCC('$', 'i', 'n', 'd'),
    kAudioConverterSampleRateConverterAlgorithm = TVX_FOURCC('s', 'r', 'c', 'a'),
    kAudioConverterSampleRateConverterInitialPhase = TVX_FOURCC('s', 'r', 'c', 'i'),
    kAudioConverterSampleRateConverterParameter = TVX_FOURCC('s', 'r', 'c', 'p'),
    kAudioConverterSampleRateConverterQuality = TVX_FOURCC('s', 'r', 'c', 'q'),
    kAudioConverterSampleRateConverterMinimumPhase = TVX_FOURCC('m', 'i', 'n', 'p'),
    kAudioConverterPrimeMethod = TVX_FOURCC('p', 'r', 'm', 'm'),
    kAudioConverterDecompressionMagicCookie = TVX_FOURCC('d', 'm', 'g', 'c'),
    kAudioConverterCompressionMagicCookie = TVX_FOURCC('c', 'm', 'g', 'c'),
    kAudioConverterEncodeBitRate = TVX_FOURCC('b', 'r', 'a', 't'),
    kAudioConverterCodecQuality = TVX_FOURCC('c', 'd', 'q', 'u')
};

/* Status codes of the converter. */
enum {
    kAudioConverterErr_FormatNotSupported = TVX_FOURCC('f', 'm', 't', '?'),
    kAudioConverterErr_OperationNotSupported = TVX_FOURCC('o', 'p', '?', '?'),
    kAudioConverterErr_PropertyNotSupported = TVX_FOURCC('p', 'r', 'o', 'p'),
    kAudioConverterErr_InvalidInputSize = TVX_FOURCC('i', 'n', 's', 'z'),
    kAudioConverterErr_InvalidOutputSize = TVX_FOURCC('o', 't', 's', 'z'),
    kAudioConverterErr_UnspecifiedError = TVX_FOURCC('w', 'h', 'a', 't'),
    kAudioConverterErr_BadPropertySizeError = TVX_FOURCC('!', 's', 'i', 'z'),
    kAudioConverterErr_InputSampleRateOutOfRange = TVX_FOURCC('!', 'i', 's', 'r'),
    kAudioConverterErr_OutputSampleRateOutOfRange = TVX_FOURCC('!', 'o', 's', 'r')
};

/* Input procedure of AudioConverterFillBuffer. On entry *ioDataSize is the
   number of bytes wanted; the procedure points *outData at its data and sets
   *ioDataSize to the bytes there. The data must stay valid until the next
   call of the procedure or the end of the fill call. */
typedef OSStatus (*AudioConverterInputDataProc)(AudioConverterRef inAudioConverter, UInt32* ioDataSize,
                                                void** outData, void* inUserData);

/* Input procedure of AudioConverterFillComplexBuffer. On entry
   *ioNumberDataPackets is the number of packets wanted (at least 1) and ioData
   holds one buffer per input buffer (one per channel when the input is
   non-interleaved), each with no data and size 0. The procedure sets the
   count to the packets it supplies and points the buffers at its data.
   Status 0 with a count of 0 ends the input; any other status stops the fill
   call, which returns it with the packets already produced. */
typedef OSStatus (*AudioConverterComplexInputDataProc)(AudioConverterRef inAudioConverter,
                                                       UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                                       AudioStreamPacketDescription** outDataPacketDescription,
                                                       void* inUserData);

TVX_API OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                                   const AudioStreamBasicDescription* inDestinationFormat,
                                   AudioConverterRef* outAudioConverter);

TVX_API OSStatus AudioConverterNewSpecific(const AudioStreamBasicDescription* inSourceFormat,
                                           const AudioStreamBasicDescription* inDestinationFormat,
                                           UInt32 inNumberClassDescriptions,
                                           const AudioClassDescription* inClassDescriptions,
                                           AudioConverterRef* outAudioConverter);

TVX_API OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter);

TVX_API OSStatus AudioConverterReset(AudioConverterRef inAudioConverter);

TVX_API OSStatus AudioConverterGetPropertyInfo(AudioConverterRef inAudioConverter, UInt32 inPropertyID,
                                               UInt32* outSize, Boolean* outWritable);

TVX_API OSStatus AudioConverterGetProperty(AudioConverterRef inAudioConverter, UInt32 inPropertyID,
                                           UInt32* ioPropertyDataSize, void* outPropertyData);

TVX_API OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter, UInt32 inPropertyID,
                                           UInt32 inPropertyDataSize, const void* inPropertyData);

/* Converts one buffer of interleaved input into one buffer of output; both
   formats need constant packet sizes. */
TVX_API OSStatus AudioConverterConvertBuffer(AudioConverterRef inAudioConverter, UInt32 inInputDataSize,
                                             const void* inInputData, UInt32* ioOutputDataSize,
                                             void* outOutputData);

TVX_API OSStatus AudioConverterFillBuffer(AudioConverterRef inAudioConverter,
                                          AudioConverterInputDataProc inInputDataProc, void* inInputDataProcUserData,
                                          UInt32* ioOutputDataSize, void* outOutputData);

TVX_API OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
                                                 AudioConverterComplexInputDataProc inInputDataProc,
                                                 void* inInputDataProcUserData, UInt32* ioOutputDataPacketSize,
                                                 AudioBufferList* outOutputData,
                                                 AudioStreamPacketDescription* outPacketDescription);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOCONVERTER_H */
