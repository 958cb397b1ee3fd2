/* Extended audio files: an audio file joined with a converter, so that a
   caller reads and writes any file in a linear PCM format of its own. */
#ifndef TONIVEX_EXTAUDIOFILE_H
#define TONIVEX_EXTAUDIOFILE_H

#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioFile.h>

TVX_BEGIN_DECLS

typedef struct OpaqueExtAudioFile* ExtAudioFileRef;
typedef UInt32 ExtAudioFilePropertyID;

enum {
    kExtAudioFileProperty_FileDataFormat = TVX_FOURCC('f', 'f', 'm', 't'),
    kExtAudioFileProperty_FileChannelLayout = TVX_FOURCC('f', 'c', 'l', 'o'),
    kExtAudioFileProperty_ClientDataFormat = TVX_FOURCC('c', 'f', 'm', 't'),
    kExtAudioFileProperty_ClientChannelLayout = TVX_FOURCC('c', 'c', 'l', 'o'),
    kExtAudioFileProperty_CodecManufacturer = TVX_FOURCC('c', 'm', 'a', 'n'),
    kExtAudioFileProperty_AudioConverter = TVX_FOURCC('a', 'c', 'n', 'v'),
    kExtAudioFileProperty_AudioFile = TVX_FOURCC('a', 'f', 'i', 'l'),
    kExtAudioFileProperty_FileMaxPacketSize = TVX_FOURCC('f', 'm', 'p', 's'),
    kExtAudioFileProperty_ClientMaxPacketSize = TVX_FOURCC('c', 'm', 'p', 's'),
    kExtAudioFileProperty_FileLengthFrames = TVX_FOURCC('#', 'f', 'r', 'm'),
    kExtAudioFileProperty_ConverterConfig = TVX_FOURCC('a', 'c', 'c', 'f'),
    kExtAudioFileProperty_IOBufferSizeBytes = TVX_FOURCC('i', 'o', 'b', 's'),
    kExtAudioFileProperty_IOBuffer = TVX_FOURCC('i', 'o', 'b', 'f'),
    kExtAudioFileProperty_PacketTable = TVX_FOURCC('x', 'p', 't', 'i'),
    /* Instrumentation: set only (4 bytes, non-zero on); the data is a new
       dictionary with "ms in I/O" and, when the converter keeps them, its
       figures under "converter". */
    kExtAudioFileProperty_InstrumentationOn = TVX_FOURCC('$', 'i', 'n', 's'),
    kExtAudioFileProperty_InstrumentationData = TVX_FOURCC('$', 'i', 'n', 'd'),
    /* Read-only: the frames the last successful read left out because the
       decoder refused their packets (damaged or cut audio data), which the
       converter passed over; an array of ExtAudioFileLostFrames in client
       frames, in order, of size 0 when the read lost nothing. The positions
       count them: the frames after a loss come where the file has them.
       An MPEG audio file also names the frames its reader passed over (a
       damaged frame), which it has no packets for: the read closes up over
       them, and the positions do not count them. */
    kExtAudioFileProperty_LostFrames = TVX_FOURCC('l', 'o', 's', 't')
};

typedef struct ExtAudioFileLostFrames {
    SInt64 mStartFrame;
    SInt64 mFrameCount;
} ExtAudioFileLostFrames;

enum {
    kExtAudioFileError_InvalidProperty = -66561,
    kExtAudioFileError_InvalidPropertySize = -66562,
    kExtAudioFileError_NonPCMClientFormat = -66563,
    kExtAudioFileError_InvalidChannelMap = -66564,
    kExtAudioFileError_InvalidOperationOrder = -66565,
    kExtAudioFileError_InvalidDataFormat = -66566,
    kExtAudioFileError_MaxPacketSizeUnknown = -66567,
    kExtAudioFileError_InvalidSeek = -66568,
    kExtAudioFileError_AsyncWriteTooLarge = -66569,
    kExtAudioFileError_AsyncWriteBufferOverflow = -66570
};

TVX_API OSStatus ExtAudioFileOpenURL(PlURLRef inURL, ExtAudioFileRef* outExtAudioFile);
TVX_API OSStatus ExtAudioFileWrapAudioFileID(AudioFileID inFileID, Boolean inForWriting,
                                             ExtAudioFileRef* outExtAudioFile);
TVX_API OSStatus ExtAudioFileCreateWithURL(PlURLRef inURL, AudioFileTypeID inFileType,
                                           const AudioStreamBasicDescription* inStreamDesc,
                                           const AudioChannelLayout* inChannelLayout, UInt32 inFlags,
                                           ExtAudioFileRef* outExtAudioFile);
TVX_API OSStatus ExtAudioFileDispose(ExtAudioFileRef inExtAudioFile);
TVX_API OSStatus ExtAudioFileRead(ExtAudioFileRef inExtAudioFile, UInt32* ioNumberFrames, AudioBufferList* ioData);
TVX_API OSStatus ExtAudioFileWrite(ExtAudioFileRef inExtAudioFile, UInt32 inNumberFrames,
                                   const AudioBufferList* ioData);
TVX_API OSStatus ExtAudioFileWriteAsync(ExtAudioFileRef inExtAudioFile, UInt32 inNumberFrames,
                                        const AudioBufferList* ioData);
TVX_API OSStatus ExtAudioFileSeek(ExtAudioFileRef inExtAudioFile, SInt64 inFrameOffset);
TVX_API OSStatus RefExtAudioFileSeek(OSStatus* outStatus, ExtAudioFileRef* inExtAudioFile, SInt64* inFrameOffset);
TVX_API OSStatus ExtAudioFileTell(ExtAudioFileRef inExtAudioFile, SInt64* outFrameOffset);
TVX_API OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
                                             UInt32* outSize, Boolean* outWritable);
TVX_API OSStatus ExtAudioFileGetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
                                         UInt32* ioPropertyDataSize, void* outPropertyData);
TVX_API OSStatus ExtAudioFileSetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
                                         UInt32 inPropertyDataSize, const void* inPropertyData);

TVX_END_DECLS

#endif
