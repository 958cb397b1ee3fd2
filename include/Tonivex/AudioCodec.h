/* Tonivex: calls on open codec components. */
#ifndef TONIVEX_AUDIOCODEC_H
#define TONIVEX_AUDIOCODEC_H

#include <Tonivex/AudioComponent.h>

/* Declares the calling surface for audio codecs, which are opened and disposed as ordinary
   component instances. A codec's plug-in record returns untyped methods from its Lookup function
   by selector, and the Proc types give the signatures those pointers must be cast to. The public
   functions repeat the same argument lists with an instance handle in place of the plug-in record.
   Data goes in through the append calls and comes out through the produce calls, which report
   progress through a status word separate from their OSStatus result. The component entries and
   two factories at the end name individual codecs. */
TVX_BEGIN_DECLS

typedef AudioComponentInstance AudioCodec;
/* Four-character codes packed in 32 bits, taken from the property enum below. */
typedef UInt32 AudioCodecPropertyID;

/* Method selectors of a codec's lookup function. */
enum {
    /* Selectors are the contract between callers and plug-ins, so a number must keep its meaning
       once components are built against it. They have to fit the SInt16 that
       AudioComponentLookupProc takes. */
    kAudioCodecGetPropertyInfoSelect = 1,
    kAudioCodecGetPropertySelect = 2,
    kAudioCodecSetPropertySelect = 3,
    kAudioCodecInitializeSelect = 4,
    kAudioCodecUninitializeSelect = 5,
    kAudioCodecAppendInputDataSelect = 6,
    /* Pairs with AudioCodecProduceOutputPacketsProc; the selector says Data where the method type
       says Packets. */
    kAudioCodecProduceOutputDataSelect = 7,
    kAudioCodecResetSelect = 8,
    kAudioCodecAppendInputBufferListSelect = 9,
    kAudioCodecProduceOutputBufferListSelect = 10
};

/* Component types of codecs. */
enum {
    /* The first character sits in the top byte: 0x61, 0x64, 0x65, 0x63 spell 'adec'. The value
       goes into the type field of a component description, so a decoder and an encoder of one
       format are told apart by type. */
    kAudioDecoderComponentType = 0x61646563, /* 'adec' */
    kAudioEncoderComponentType = 0x61656e63, /* 'aenc' */
    kAudioUnityCodecComponentType = 0x61636463 /* 'acdc' */
};

/* What ProduceOutputPackets and ProduceOutputBufferList report. */
enum {
    /* These values travel through outStatus, not the returned OSStatus, so a caller has to look at
       both. Numbering starts at 1, which leaves a zeroed status variable equal to none of them. */
    kAudioCodecProduceOutputPacketFailure = 1,
    kAudioCodecProduceOutputPacketSuccess = 2,
    kAudioCodecProduceOutputPacketSuccessHasMore = 3,
    /* A request for another append call rather than an error; it is distinct from the end of the
       stream, which has its own value. */
    kAudioCodecProduceOutputPacketNeedsMoreInputData = 4,
    kAudioCodecProduceOutputPacketAtEOF = 5
};

/* Method types that a codec's lookup function hands out; each takes the
   plug-in interface record first. */
typedef OSStatus (*AudioCodecGetPropertyInfoProc)(void* self, AudioCodecPropertyID id, UInt32* outSize,
                                                  Boolean* outWritable);
typedef OSStatus (*AudioCodecGetPropertyProc)(void* self, AudioCodecPropertyID id, UInt32* ioSize,
                                              void* outData);
/* Here the size is passed by value and the data is const, so nothing comes back except the status;
   the getter takes its size by pointer because it can change. */
typedef OSStatus (*AudioCodecSetPropertyProc)(void* self, AudioCodecPropertyID id, UInt32 size,
                                              const void* data);
/* Both formats are const, so the codec cannot hand adjusted fields back through them; the current
   input and output formats are separate properties. The cookie is raw bytes, and its length
   travels beside it. */
typedef OSStatus (*AudioCodecInitializeProc)(void* self, const AudioStreamBasicDescription* inputFormat,
                                             const AudioStreamBasicDescription* outputFormat,
                                             const void* magicCookie, UInt32 magicCookieSize);
typedef OSStatus (*AudioCodecUninitializeProc)(void* self);
/* Both counts are passed by pointer and can differ after the call, so read them again before
   advancing through the input. */
typedef OSStatus (*AudioCodecAppendInputDataProc)(void* self, const void* data, UInt32* ioByteSize,
                                                  UInt32* ioPacketCount,
                                                  const AudioStreamPacketDescription* packetDescriptions);
typedef OSStatus (*AudioCodecProduceOutputPacketsProc)(void* self, void* outData, UInt32* ioByteSize,
                                                       UInt32* ioPacketCount,
                                                       AudioStreamPacketDescription* packetDescriptions,
                                                       UInt32* outStatus);
typedef OSStatus (*AudioCodecResetProc)(void* self);
/* The buffer list is const, so the amount taken cannot be written into it; outBytesConsumed
   carries it instead. */
typedef OSStatus (*AudioCodecAppendInputBufferListProc)(void* self, const AudioBufferList* bufferList,
                                                        UInt32* ioPacketCount,
                                                        const AudioStreamPacketDescription* packetDescriptions,
                                                        UInt32* outBytesConsumed);
/* There is no separate byte count in this form; the list is writable, unlike the one for input. */
typedef OSStatus (*AudioCodecProduceOutputBufferListProc)(void* self, AudioBufferList* bufferList,
                                                          UInt32* ioPacketCount,
                                                          AudioStreamPacketDescription* packetDescriptions,
                                                          UInt32* outStatus);

/* Properties that every codec answers (the codec framework's common set),
   and a few that many codecs add. */
enum {
    kAudioCodecPropertyAvailableChannelCounts = TVX_FOURCC('c', 'm', 'n', 'c'),
    kAudioCodecPropertySupportedInputFormats = TVX_FOURCC('i', 'f', 'm', '#'),
    /* Mirror of 'of4i': this one starts from an output format and asks for inputs, the other
       starts from an input format and asks for outputs. */
    kAudioCodecPropertyInputFormatsForOutputFormat = TVX_FOURCC('i', 'f', '4', 'o'),
    kAudioCodecPropertyCurrentInputFormat = TVX_FOURCC('i', 'f', 'm', 't'),
    kAudioCodecPropertyIsInitialized = TVX_FOURCC('i', 'n', 'i', 't'),
    kAudioCodecPropertyMagicCookie = TVX_FOURCC('k', 'u', 'k', 'i'),
    kAudioCodecPropertyFormatName = TVX_FOURCC('l', 'f', 'o', 'r'),
    kAudioCodecPropertyManufacturerName = TVX_FOURCC('l', 'm', 'a', 'k'),
    kAudioCodecPropertyDoesSampleRateConversion = TVX_FOURCC('l', 'm', 'r', 'c'),
    kAudioCodecPropertyCodecName = TVX_FOURCC('l', 'n', 'a', 'm'),
    kAudioCodecPropertyMinimumInputPackets = TVX_FOURCC('m', 'n', 'i', 'p'),
    kAudioCodecPropertyMinimumOutputPackets = TVX_FOURCC('m', 'n', 'o', 'p'),
    kAudioCodecPropertyOutputFormatsForInputFormat = TVX_FOURCC('o', 'f', '4', 'i'),
    kAudioCodecPropertySupportedOutputFormats = TVX_FOURCC('o', 'f', 'm', '#'),
    kAudioCodecPropertyCurrentOutputFormat = TVX_FOURCC('o', 'f', 'm', 't'),
    kAudioCodecPropertyRequiresPacketDescription = TVX_FOURCC('p', 'a', 'k', 'd'),
    /* The value is an AudioCodecPrimeInfo, two UInt32 fields and so 8 bytes. The converter uses
       the same code for its own record of the same shape. */
    kAudioCodecPropertyPrimeInfo = TVX_FOURCC('p', 'r', 'i', 'm'),
    kAudioCodecPropertyPrimeMethod = TVX_FOURCC('p', 'r', 'm', 'm'),
    kAudioCodecPropertyInputBufferSize = TVX_FOURCC('t', 'b', 'u', 'f'),
    kAudioCodecPropertyUsedInputBufferSize = TVX_FOURCC('u', 'b', 'u', 'f'),
    kAudioCodecPropertyPacketFrameSize = TVX_FOURCC('p', 'a', 'k', 'f'),
    kAudioCodecPropertyMaximumPacketByteSize = TVX_FOURCC('p', 'a', 'k', 'b')
};

/* Statuses of codec calls. */
enum {
    /* The character codes are positive numbers, as their top byte is ASCII (0x21 for '!'), while
       kAudioCodecUnimplementedError is negative. Test for failure by comparing with zero, not by
       sign. */
    kAudioCodecBadPropertySizeError = TVX_FOURCC('!', 's', 'i', 'z'),
    kAudioCodecStateError = TVX_FOURCC('!', 's', 't', 't'),
    kAudioCodecUnsupportedFormatError = TVX_FOURCC('!', 'd', 'a', 't'),
    kAudioCodecNotEnoughBufferSpaceError = TVX_FOURCC('!', 'b', 'u', 'f'),
    kAudioCodecUnknownPropertyError = TVX_FOURCC('w', 'h', 'o', '?'),
    kAudioCodecIllegalOperationError = TVX_FOURCC('n', 'o', 'p', 'e'),
    kAudioCodecUnspecifiedError = TVX_FOURCC('w', 'h', 'a', 't'),
    kAudioCodecUnimplementedError = -4
};

/* The leading and trailing frames of 'prim'. */
typedef struct AudioCodecPrimeInfo {
    /* Field order and width match AudioConverterPrimeInfo; keep the two records alike if either
       changes. */
    UInt32 leadingFrames;
    UInt32 trailingFrames;
} AudioCodecPrimeInfo;

/* Exported entries of the codec components, in the older component call
   form: a parameter block and the instance storage. */
typedef OSStatus (*AudioCodecComponentEntryProc)(void* params, void* storage);
TVX_API OSStatus ACAMREncoderEntry(void* params, void* storage);
/* The MPEG audio decoder ('.mp1', '.mp2', '.mp3'): three names of one entry. */
TVX_API OSStatus ACMP3DecoderEntry(void* params, void* storage);
/* A separate exported symbol, so programs linked against this name need it to stay even though it
   shares its entry with the others. */
TVX_API OSStatus ACMPADecoderEntry(void* params, void* storage);
TVX_API OSStatus MPADecoderEntry(void* params, void* storage);
/* The IMA ADPCM decoder ('ima4', 'dvi8', MS DVI), the IMA4 encoder and the
   MS ADPCM decoder. */
TVX_API OSStatus ACNorloIMA4DecoderEntry(void* params, void* storage);
TVX_API OSStatus ACNorloIMA4EncoderEntry(void* params, void* storage);
TVX_API OSStatus ACMSADPCMDecoderEntry(void* params, void* storage);
/* The AAC LC ('aac ') and HE-AAC ('aach') decoders. */
TVX_API OSStatus ACMP4AACLowComplexityDecoderEntry(void* params, void* storage);
TVX_API OSStatus ACMP4AACHighEfficiencyDecoderEntry(void* params, void* storage);
/* The AAC LC ('aac ') and HE-AAC ('aach') encoders; the HE factory is
   exported too. */
TVX_API OSStatus ACMP4AACLowComplexityEncoderEntry(void* params, void* storage);
TVX_API OSStatus ACMP4AACHighEfficiencyEncoderEntry(void* params, void* storage);
/* Has the exact type AudioComponentFactoryFunction, so it can be passed straight to
   AudioComponentRegister; the Entry functions have a different signature and cannot. */
TVX_API AudioComponentPlugInInterface* ACMP4AACHighEfficiencyEncoderFactory(const AudioComponentDescription* desc);
/* The lossless codec ('nlls'). */
TVX_API OSStatus ACNorloLosslessDecoderEntry(void* params, void* storage);
TVX_API OSStatus ACNorloLosslessEncoderEntry(void* params, void* storage);
/* AC-3 pass-through ('acdc' 'ac-3'), whose factory is exported too. */
TVX_API OSStatus ACAC3DecoderEntry(void* params, void* storage);
TVX_API AudioComponentPlugInInterface* ACAC3DecoderFactory(const AudioComponentDescription* desc);
/* The AMR-NB ('samr'), GSM 06.10 (WAVE format 0x0031) and QDesign Music
   ('QDMC', 'QDM2') decoders. */
TVX_API OSStatus ACAMRDecoderEntry(void* params, void* storage);
TVX_API OSStatus ACGSMDecoderEntry(void* params, void* storage);
TVX_API OSStatus ACPureVoiceDecoderEntry(void* params, void* storage);
TVX_API OSStatus ACPureVoiceEncoderEntry(void* params, void* storage);
TVX_API OSStatus ACQDesignDecoderEntry(void* params, void* storage);
/* The iLBC speech decoder and encoder ('ilbc', 20 and 30 ms frames). */
TVX_API OSStatus ACILBCDecoderEntry(void* params, void* storage);
TVX_API OSStatus ACILBCEncoderEntry(void* params, void* storage);

/* The arguments after the codec match AudioCodecGetPropertyInfoProc one for one. Lookup returns an
   untyped method, so the compiler will not notice if the two lists drift apart; change them
   together. */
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
/* A zero return does not by itself mean packets were produced; outStatus tells success, more
   output waiting, need for input and end of stream apart. */
TVX_API OSStatus AudioCodecProduceOutputPackets(AudioCodec codec, void* outData, UInt32* ioByteSize,
                                                UInt32* ioPacketCount,
                                                AudioStreamPacketDescription* packetDescriptions,
                                                UInt32* outStatus);
TVX_API OSStatus AudioCodecReset(AudioCodec codec);
TVX_API OSStatus AudioCodecAppendInputBufferList(AudioCodec codec, const AudioBufferList* bufferList,
                                                 UInt32* ioPacketCount,
                                                 const AudioStreamPacketDescription* packetDescriptions,
                                                 UInt32* outBytesConsumed);
/* The same outStatus values apply here as for AudioCodecProduceOutputPackets. */
TVX_API OSStatus AudioCodecProduceOutputBufferList(AudioCodec codec, AudioBufferList* bufferList,
                                                   UInt32* ioPacketCount,
                                                   AudioStreamPacketDescription* packetDescriptions,
                                                   UInt32* outStatus);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOCODEC_H */
