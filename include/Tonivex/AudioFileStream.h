/* Tonivex: parsing audio files whose bytes arrive in pieces. The caller
   hands over bytes as they come; the stream announces its properties through
   the property listener and delivers whole packets of audio through the
   packets procedure, both on the caller's thread during
   AudioFileStreamParseBytes. */
#ifndef TONIVEX_AUDIOFILESTREAM_H
#define TONIVEX_AUDIOFILESTREAM_H

#include <Tonivex/TonivexBase.h>

TVX_BEGIN_DECLS

typedef struct OpaqueAudioFileStreamID* AudioFileStreamID;
typedef UInt32 AudioFileStreamPropertyID;

/* Flags word handed to the property listener: 1 when the stream keeps the
   value for later queries, 0 when it lives only during the call. */
enum { kAudioFileStreamPropertyFlag_PropertyIsCached = 1, kAudioFileStreamPropertyFlag_CacheProperty = 2 };
/* Flags of AudioFileStreamParseBytes. */
enum { kAudioFileStreamParseFlag_Discontinuity = 1 };
/* Flags answered by AudioFileStreamSeek. */
enum { kAudioFileStreamSeekFlag_OffsetIsEstimated = 1 };

/* Statuses. */
enum {
    kAudioFileStreamError_UnsupportedFileType = 0x7479703F,     /* 'typ?' */
    kAudioFileStreamError_UnsupportedDataFormat = 0x666D743F,   /* 'fmt?' */
    kAudioFileStreamError_UnsupportedProperty = 0x7074793F,     /* 'pty?' */
    kAudioFileStreamError_BadPropertySize = 0x2173697A,         /* '!siz' */
    kAudioFileStreamError_NotOptimized = 0x6F70746D,            /* 'optm' */
    kAudioFileStreamError_InvalidPacketOffset = 0x70636B3F,     /* 'pck?' */
    kAudioFileStreamError_InvalidFile = 0x6474613F,             /* 'dta?' */
    kAudioFileStreamError_ValueUnknown = 0x756E6B3F,            /* 'unk?' */
    kAudioFileStreamError_DataUnavailable = 0x6D6F7265,         /* 'more' */
    kAudioFileStreamError_IllegalOperation = 0x6E6F7065,        /* 'nope' */
    kAudioFileStreamError_UnspecifiedError = 0x7768743F,        /* 'wht?' */
    kAudioFileStreamError_DiscontinuityCantRecover = 0x64736321, /* 'dsc!' */
    kAudioFileStreamError_InvalidChunk = 0x63686B3F,            /* 'chk?' */
    kAudioFileStreamError_EndOfFile = -39
};

/* Stream properties. */
enum {
    kAudioFileStreamProperty_ReadyToProducePackets = 0x72656479,   /* 'redy' */
    kAudioFileStreamProperty_FileFormat = 0x66666D74,              /* 'ffmt' */
    kAudioFileStreamProperty_DataFormat = 0x64666D74,              /* 'dfmt' */
    kAudioFileStreamProperty_FormatList = 0x666C7374,              /* 'flst' */
    kAudioFileStreamProperty_MagicCookieData = 0x6D676963,         /* 'mgic' */
    kAudioFileStreamProperty_AudioDataByteCount = 0x62636E74,      /* 'bcnt' */
    kAudioFileStreamProperty_AudioDataPacketCount = 0x70636E74,    /* 'pcnt' */
    kAudioFileStreamProperty_MaximumPacketSize = 0x70737A65,       /* 'psze' */
    kAudioFileStreamProperty_DataOffset = 0x646F6666,              /* 'doff' */
    kAudioFileStreamProperty_ChannelLayout = 0x636D6170,           /* 'cmap' */
    kAudioFileStreamProperty_PacketToFrame = 0x706B6672,           /* 'pkfr' */
    kAudioFileStreamProperty_FrameToPacket = 0x6672706B,           /* 'frpk' */
    kAudioFileStreamProperty_PacketToByte = 0x706B6279,            /* 'pkby' */
    kAudioFileStreamProperty_ByteToPacket = 0x6279706B,            /* 'bypk' */
    kAudioFileStreamProperty_PacketTableInfo = 0x706E666F,         /* 'pnfo' */
    kAudioFileStreamProperty_PacketSizeUpperBound = 0x706B7562,    /* 'pkub' */
    kAudioFileStreamProperty_AverageBytesPerPacket = 0x61627070,   /* 'abpp' */
    kAudioFileStreamProperty_BitRate = 0x62726174,                 /* 'brat' */
    kAudioFileStreamProperty_ClientOptions = 0x6F707470,           /* 'optp' */
    kAudioFileStreamProperty_ID3TagOffset = 0x69643365,            /* 'id3e' */
    kAudioFileStreamProperty_InfoDictionary = 0x696E666F,          /* 'info' */
    kAudioFileStreamProperty_Lyrics = 0x4C595243,                  /* 'LYRC' */
    kAudioFileStreamProperty_PrivateFrame = 0x50524956,            /* 'PRIV' */
    kAudioFileStreamProperty_NormalizationDictionary = 0x73636463, /* 'scdc' */
    kAudioFileStreamProperty_LoudnessDictionary = 0x6C6F7564,      /* 'loud' */
    kAudioFileStreamProperty_SourceBitDepth = 0x73627464           /* 'sbtd' */
};

/* Called once a property is known; fetch its value with
   AudioFileStreamGetProperty during the call. */
typedef void (*AudioFileStream_PropertyListenerProc)(void* inClientData, AudioFileStreamID inAudioFileStream,
                                                     AudioFileStreamPropertyID inPropertyID, UInt32* ioFlags);
/* Called with whole packets; the bytes and descriptions are valid only during
   the call. Descriptions are null for constant-size packets, else their start
   offsets are relative to inInputData. */
typedef void (*AudioFileStream_PacketsProc)(void* inClientData, UInt32 inNumberBytes, UInt32 inNumberPackets,
                                            const void* inInputData,
                                            AudioStreamPacketDescription* inPacketDescriptions);

TVX_API OSStatus AudioFileStreamOpen(void* inClientData, AudioFileStream_PropertyListenerProc inPropertyListenerProc,
                                     AudioFileStream_PacketsProc inPacketsProc, UInt32 inFileTypeHint,
                                     AudioFileStreamID* outAudioFileStream);
TVX_API OSStatus AudioFileStreamParseBytes(AudioFileStreamID inAudioFileStream, UInt32 inDataByteSize,
                                           const void* inData, UInt32 inFlags);
TVX_API OSStatus AudioFileStreamSeek(AudioFileStreamID inAudioFileStream, SInt64 inPacketOffset,
                                     SInt64* outDataByteOffset, UInt32* ioFlags);
TVX_API OSStatus AudioFileStreamGetPropertyInfo(AudioFileStreamID inAudioFileStream,
                                                AudioFileStreamPropertyID inPropertyID, UInt32* outPropertyDataSize,
                                                Boolean* outWritable);
TVX_API OSStatus AudioFileStreamGetProperty(AudioFileStreamID inAudioFileStream,
                                            AudioFileStreamPropertyID inPropertyID, UInt32* ioPropertyDataSize,
                                            void* outPropertyData);
TVX_API OSStatus AudioFileStreamSetProperty(AudioFileStreamID inAudioFileStream,
                                            AudioFileStreamPropertyID inPropertyID, UInt32 inPropertyDataSize,
                                            const void* inPropertyData);
TVX_API OSStatus AudioFileStreamClose(AudioFileStreamID inAudioFileStream);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOFILESTREAM_H */
