/* Tonivex AudioFile: types, callbacks and status codes of the audio file
   family. */
#ifndef TONIVEX_AUDIOFILE_H
#define TONIVEX_AUDIOFILE_H

#include <Tonivex/TonivexBase.h>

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

TVX_END_DECLS

#endif /* TONIVEX_AUDIOFILE_H */
