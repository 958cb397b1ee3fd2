/* Tonivex AudioFile: types, callbacks and status codes of the audio file
   family. */
#ifndef TONIVEX_AUDIOFILE_H
#define TONIVEX_AUDIOFILE_H

#include <Tonivex/TonivexBase.h>

/* The Pellan objects the API passes (PlURLRef, PlStringRef; reference
   counted, see the Pellan headers). */
#include <Pellan/PlOpaqueRefs.h>

TVX_BEGIN_DECLS

/* Status codes of the family. */
enum {
    kAudioFileEndOfFileError = -39,
    kAudioFilePositionError = -40,
    kAudioFileTooManyFilesOpenError = -42,
    kAudioFileFileNotFoundError = -43,
    kAudioFileExistsError = -48,
    kAudioFilePermissionDeniedError = -54,
    kAudioFileUnspecifiedError = 0x7768743F,         /* 'wht?' */
    kAudioFileUnsupportedFileTypeError = 0x7479703F, /* 'typ?' */
    kAudioFileUnsupportedDataFormatError = 0x666D743F, /* 'fmt?' */
    kAudioFileUnsupportedPropertyError = 0x7074793F, /* 'pty?' */
    kAudioFileBadPropertySizeError = 0x2173697A,     /* '!siz' */
    kAudioFilePermissionsError = 0x70726D3F,         /* 'prm?' */
    kAudioFileOperationNotSupportedError = 0x6F703F3F, /* 'op??' */
    kAudioFileInvalidFileError = 0x6474613F,         /* 'dta?' */
    kAudioFileInvalidPacketOffsetError = 0x70636B3F, /* 'pck?' */
    kAudioFileNotOptimizedError = 0x6F70746D,        /* 'optm' */
    kAudioFileInvalidChunkError = 0x63686B3F,        /* 'chk?' */
    kAudioFileDoesNotAllow64BitDataSizeError = 0x6F66663F, /* 'off?' */
    kAudioFileStreamMoreDataNeeded = 0x6D6F7265      /* 'more' */
};

/* Value of the packet-table-info property ('pnfo'), 16 bytes. */
typedef struct AudioFilePacketTableInfo {
    SInt64 mNumberValidFrames;
    UInt32 mPrimingFrames;
    UInt32 mRemainderFrames;
} AudioFilePacketTableInfo;

/* Callbacks of the callback forms; each receives the client data first. */
typedef OSStatus (*AudioFile_ReadProc)(void* inClientData, SInt64 inPosition, UInt32 requestCount,
                                       void* buffer, UInt32* actualCount);
typedef OSStatus (*AudioFile_WriteProc)(void* inClientData, SInt64 inPosition, UInt32 requestCount,
                                        const void* buffer, UInt32* actualCount);
typedef SInt64 (*AudioFile_GetSizeProc)(void* inClientData);
typedef OSStatus (*AudioFile_SetSizeProc)(void* inClientData, SInt64 inSize);

/* An open file: a pointer-sized value holding the file's 32-bit ID. */
typedef struct OpaqueAudioFileID* AudioFileID;
typedef UInt32 AudioFileTypeID;
typedef UInt32 AudioFilePropertyID;

/* File types. */
enum {
    kAudioFileOXFType = 0x6F786666,     /* 'oxff' */
    kAudioFileAIFFType = 0x41494646,    /* 'AIFF' */
    kAudioFileAIFCType = 0x41494643,    /* 'AIFC' */
    kAudioFileNextType = 0x4E655854,    /* 'NeXT' */
    kAudioFileAMRType = 0x616D7266,     /* 'amrf' */
    kAudioFileAAC_ADTSType = 0x61647473, /* 'adts' */
    kAudioFileMPEG4Type = 0x6D703466,   /* 'mp4f' */
    kAudioFileM4AType = 0x6D346166,     /* 'm4af' */
    kAudioFileM4BType = 0x6D346266,     /* 'm4bf' */
    kAudioFile3GPType = 0x33677070,     /* '3gpp' */
    kAudioFile3GP2Type = 0x33677032,    /* '3gp2' */
    kAudioFileMP1Type = 0x4D504731,     /* 'MPG1' */
    kAudioFileMP2Type = 0x4D504732,     /* 'MPG2' */
    kAudioFileMP3Type = 0x4D504733,     /* 'MPG3' */
    kAudioFileWAVEType = 0x57415645,    /* 'WAVE' */
    kAudioFileAC3Type = 0x61632D33      /* 'ac-3' */
};


/* The value of the marker-list property ('mkls'): a header and 40-byte
   markers. The name is a Pellan string reference (none when 0). */
typedef struct AudioFile_SMPTETime {
    SInt8 mHours;
    UInt8 mMinutes;
    UInt8 mSeconds;
    UInt8 mFrames;
    UInt32 mSubFrameSampleOffset;
} AudioFile_SMPTETime;
typedef struct AudioFileMarker {
    Float64 mFramePosition;
    const void* mName;
    SInt32 mMarkerID;
    AudioFile_SMPTETime mSMPTETime;
    UInt32 mType;
    UInt16 mReserved;
    UInt16 mChannel;
} AudioFileMarker;
typedef struct AudioFileMarkerList {
    UInt32 mSMPTE_TimeType;
    UInt32 mNumberMarkers;
    AudioFileMarker mMarkers[1];
} AudioFileMarkerList;
/* Property IDs of the chunk containers: the chunk types present, a 20-byte
   hash chunk, and the track count of a multi-track WAVE file. */
enum {
    kAudioFilePropertyChunkIDs = 0x63686964,  /* 'chid' */
    kAudioFilePropertyHash = 0x68617368,      /* 'hash' */
    kAudioFilePropertyTrackCount = 0x61746374 /* 'atct' */
};

/* Regions ('rgls'): a header, then regions of 24 bytes plus their markers;
   names as in markers. */
typedef struct AudioFileRegion {
    UInt32 mRegionID;
    const void* mName;
    UInt32 mFlags;
    UInt32 mNumberMarkers;
    AudioFileMarker mMarkers[1];
} AudioFileRegion;

typedef struct AudioFileRegionList {
    UInt32 mSMPTE_TimeType;
    UInt32 mNumberRegions;
    AudioFileRegion mRegions[1];
} AudioFileRegionList;

/* Open permissions. */
enum { kAudioFileReadPermission = 1, kAudioFileWritePermission = 2, kAudioFileReadWritePermission = 3 };

/* Create flags. */
enum { kAudioFileFlags_EraseFile = 1, kAudioFileFlags_DontPageAlignAudioData = 2 };

/* Further statuses: the ID names no open file (or the file is closing), a
   missing or out-of-range argument. */
enum { kAudioFileNotOpenError = -38, kAudioFileParamError = -50, kAudioFileMemFullError = -108 };

/* File properties. */
enum {
    kAudioFilePropertyFileFormat = 0x66666D74,           /* 'ffmt' */
    kAudioFilePropertyDataFormat = 0x64666D74,           /* 'dfmt' */
    kAudioFilePropertyIsOptimized = 0x6F70746D,          /* 'optm' */
    kAudioFilePropertyMagicCookieData = 0x6D676963,      /* 'mgic' */
    kAudioFilePropertyAudioDataByteCount = 0x62636E74,   /* 'bcnt' */
    kAudioFilePropertyAudioDataPacketCount = 0x70636E74, /* 'pcnt' */
    kAudioFilePropertyMaximumPacketSize = 0x70737A65,    /* 'psze' */
    kAudioFilePropertyDataOffset = 0x646F6666,           /* 'doff' */
    kAudioFilePropertyChannelLayout = 0x636D6170,        /* 'cmap' */
    kAudioFilePropertyDeferSizeUpdates = 0x64737A75,     /* 'dszu' */
    kAudioFilePropertyMarkerList = 0x6D6B6C73,           /* 'mkls' */
    kAudioFilePropertyRegionList = 0x72676C73,           /* 'rgls' */
    kAudioFilePropertyPacketToFrame = 0x706B6672,        /* 'pkfr' */
    kAudioFilePropertyFrameToPacket = 0x6672706B,        /* 'frpk' */
    kAudioFilePropertyPacketToByte = 0x706B6279,         /* 'pkby' */
    kAudioFilePropertyByteToPacket = 0x6279706B,         /* 'bypk' */
    kAudioFilePropertyPacketTableInfo = 0x706E666F,      /* 'pnfo' */
    kAudioFilePropertyPacketSizeUpperBound = 0x706B7562, /* 'pkub' */
    kAudioFilePropertyInfoDictionary = 0x696E666F,       /* 'info' */
    kAudioFilePropertyFormatList = 0x666C7374,           /* 'flst' */
    kAudioFilePropertyEstimatedDuration = 0x65647572,    /* 'edur' */
    kAudioFilePropertyBitRate = 0x62726174,              /* 'brat' */
    kAudioFilePropertySourceBitDepth = 0x73627464,       /* 'sbtd' */
    kAudioFilePropertyAtEndOfData = 0x656F663F,          /* 'eof?' */
    kAudioFilePropertyNormalizationDictionary = 0x73636463, /* 'scdc' */
    kAudioFilePropertyLoudnessDictionary = 0x6C6F7564,   /* 'loud' */
    kAudioFilePropertyGlobalLoudnessDictionary = 0x676C6F75, /* 'glou' */
    kAudioFilePropertyLyrics = 0x4C595243,               /* 'LYRC' */
    kAudioFilePropertyUserAttribute = 0x7561746B         /* 'uatk': set on read-only files too */
};

/* Global-info properties (no file needed). */
enum {
    kAudioFileGlobalInfo_ReadableTypes = 0x61667266,          /* 'afrf' */
    kAudioFileGlobalInfo_WritableTypes = 0x61667766,          /* 'afwf' */
    kAudioFileGlobalInfo_FileTypeName = 0x66746E6D,           /* 'ftnm' */
    kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat = 0x73646964, /* 'sdid' */
    kAudioFileGlobalInfo_AvailableFormatIDs = 0x666D6964,     /* 'fmid' */
    kAudioFileGlobalInfo_AllExtensions = 0x616C7874,          /* 'alxt' */
    kAudioFileGlobalInfo_AllUTIs = 0x61757469,                /* 'auti' */
    kAudioFileGlobalInfo_AllMIMETypes = 0x616D696D,           /* 'amim' */
    kAudioFileGlobalInfo_AllFileTypeCodes = 0x61667463,       /* 'aftc' */
    kAudioFileGlobalInfo_ExtensionsForType = 0x66657874,      /* 'fext' */
    kAudioFileGlobalInfo_UTIsForType = 0x66757469,            /* 'futi' */
    kAudioFileGlobalInfo_MIMETypesForType = 0x666D696D,       /* 'fmim' */
    kAudioFileGlobalInfo_FileTypeCodesForType = 0x66667463,   /* 'fftc' */
    kAudioFileGlobalInfo_TypesForExtension = 0x74657874,      /* 'text' */
    kAudioFileGlobalInfo_TypesForUTI = 0x74757469,            /* 'tuti' */
    kAudioFileGlobalInfo_TypesForMIMEType = 0x746D696D,       /* 'tmim' */
    kAudioFileGlobalInfo_TypesForFileTypeCode = 0x74667463    /* 'tftc' */
};

/* Specifier of 'sdid'. */
typedef struct AudioFileTypeAndFormatID {
    AudioFileTypeID mFileType;
    UInt32 mFormatID;
} AudioFileTypeAndFormatID;

/* Values of 'pkfr' and 'frpk' (24 bytes). */
typedef struct AudioFramePacketTranslation {
    SInt64 mFrame;
    SInt64 mPacket;
    UInt32 mFrameOffsetInPacket;
    UInt32 mReserved;
} AudioFramePacketTranslation;

/* Values of 'pkby' and 'bypk' (24 bytes). */
enum { kBytePacketTranslationFlag_IsEstimate = 1 };
typedef struct AudioBytePacketTranslation {
    SInt64 mByte;
    SInt64 mPacket;
    UInt32 mByteOffsetInPacket;
    UInt32 mFlags;
} AudioBytePacketTranslation;

/* Opening, creating and closing. */
TVX_API OSStatus AudioFileOpenURL(PlURLRef inURL, SInt8 inPermissions, AudioFileTypeID inFileTypeHint,
                                  AudioFileID* outAudioFile);
TVX_API OSStatus AudioFileCreateWithURL(PlURLRef inURL, AudioFileTypeID inFileType,
                                        const AudioStreamBasicDescription* inFormat, UInt32 inFlags,
                                        AudioFileID* outAudioFile);
TVX_API OSStatus AudioFileOpenWithCallbacks(void* inClientData, AudioFile_ReadProc inReadFunc,
                                            AudioFile_WriteProc inWriteFunc, AudioFile_GetSizeProc inGetSizeFunc,
                                            AudioFile_SetSizeProc inSetSizeFunc, AudioFileTypeID inFileTypeHint,
                                            AudioFileID* outAudioFile);
TVX_API OSStatus AudioFileInitializeWithCallbacks(void* inClientData, AudioFile_ReadProc inReadFunc,
                                                  AudioFile_WriteProc inWriteFunc,
                                                  AudioFile_GetSizeProc inGetSizeFunc,
                                                  AudioFile_SetSizeProc inSetSizeFunc, AudioFileTypeID inFileType,
                                                  const AudioStreamBasicDescription* inFormat, UInt32 inFlags,
                                                  AudioFileID* outAudioFile);
TVX_API OSStatus AudioFileClose(AudioFileID inAudioFile);
TVX_API OSStatus AudioFileOptimize(AudioFileID inAudioFile);

/* Bytes and packets. */
TVX_API OSStatus AudioFileReadBytes(AudioFileID inAudioFile, Boolean inUseCache, SInt64 inStartingByte,
                                    UInt32* ioNumBytes, void* outBuffer);
TVX_API OSStatus AudioFileWriteBytes(AudioFileID inAudioFile, Boolean inUseCache, SInt64 inStartingByte,
                                     UInt32* ioNumBytes, const void* inBuffer);
TVX_API OSStatus AudioFileReadPackets(AudioFileID inAudioFile, Boolean inUseCache, UInt32* outNumBytes,
                                      AudioStreamPacketDescription* outPacketDescriptions, SInt64 inStartingPacket,
                                      UInt32* ioNumPackets, void* outBuffer);
TVX_API OSStatus AudioFileReadPacketData(AudioFileID inAudioFile, Boolean inUseCache, UInt32* ioNumBytes,
                                         AudioStreamPacketDescription* outPacketDescriptions,
                                         SInt64 inStartingPacket, UInt32* ioNumPackets, void* outBuffer);
TVX_API OSStatus AudioFileWritePackets(AudioFileID inAudioFile, Boolean inUseCache, UInt32 inNumBytes,
                                       const AudioStreamPacketDescription* inPacketDescriptions,
                                       SInt64 inStartingPacket, UInt32* ioNumPackets, const void* inBuffer);

/* Properties. */
TVX_API OSStatus AudioFileGetPropertyInfo(AudioFileID inAudioFile, AudioFilePropertyID inPropertyID,
                                          UInt32* outDataSize, UInt32* isWritable);
TVX_API OSStatus AudioFileGetProperty(AudioFileID inAudioFile, AudioFilePropertyID inPropertyID, UInt32* ioDataSize,
                                      void* outPropertyData);
TVX_API OSStatus AudioFileSetProperty(AudioFileID inAudioFile, AudioFilePropertyID inPropertyID, UInt32 inDataSize,
                                      const void* inPropertyData);

/* User data. */
TVX_API OSStatus AudioFileCountUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32* outNumberItems);
TVX_API OSStatus AudioFileGetUserDataSize(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex,
                                          UInt32* outUserDataSize);
TVX_API OSStatus AudioFileGetUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex,
                                      UInt32* ioUserDataSize, void* outUserData);
TVX_API OSStatus AudioFileSetUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex,
                                      UInt32 inUserDataSize, const void* inUserData);
TVX_API OSStatus AudioFileRemoveUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex);

/* Questions about the file types, answered without a file. */
TVX_API OSStatus AudioFileGetGlobalInfoSize(AudioFilePropertyID inPropertyID, UInt32 inSpecifierSize,
                                            const void* inSpecifier, UInt32* outDataSize);
TVX_API OSStatus AudioFileGetGlobalInfo(AudioFilePropertyID inPropertyID, UInt32 inSpecifierSize,
                                        const void* inSpecifier, UInt32* ioDataSize, void* outPropertyData);

/* Forms that take every argument by pointer, in the plain function's order,
   after a pointer to the status to store. Each also returns the status. */
TVX_API OSStatus RefAudioFileReadBytes(OSStatus* outStatus, AudioFileID* inAudioFile, Boolean* inUseCache,
                                       SInt64* inStartingByte, UInt32** ioNumBytes, void** outBuffer);
TVX_API OSStatus RefAudioFileWriteBytes(OSStatus* outStatus, AudioFileID* inAudioFile, Boolean* inUseCache,
                                        SInt64* inStartingByte, UInt32** ioNumBytes, const void** inBuffer);
TVX_API OSStatus RefAudioFileReadPackets(OSStatus* outStatus, AudioFileID* inAudioFile, Boolean* inUseCache,
                                         UInt32** outNumBytes, AudioStreamPacketDescription** outPacketDescriptions,
                                         SInt64* inStartingPacket, UInt32** ioNumPackets, void** outBuffer);
TVX_API OSStatus RefAudioFileWritePackets(OSStatus* outStatus, AudioFileID* inAudioFile, Boolean* inUseCache,
                                          UInt32* inNumBytes,
                                          const AudioStreamPacketDescription** inPacketDescriptions,
                                          SInt64* inStartingPacket, UInt32** ioNumPackets, const void** inBuffer);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOFILE_H */
