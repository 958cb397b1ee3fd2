/* Four-character codes in the example programs' messages: format IDs, file
   types and statuses shown as 'WAVE' when all four bytes are printable,
   else as numbers; and what the statuses users meet mean. */
#ifndef TVX_EXAMPLE_CODES_H
#define TVX_EXAMPLE_CODES_H

#include <Tonivex/AudioFormat.h>
#include <Tonivex/ExtAudioFile.h>
#include <Tonivex/TonivexBase.h>

#include <ctype.h>
#include <stdio.h>

static inline int IsPrintableCode(UInt32 code)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!isprint((int)((code >> shift) & 0xFF)))
            return 0;
    return 1;
}

/* "'WAVE'" for a printable code, "0x6d730002" otherwise. */
static inline const char* CodeText(UInt32 code, char out[16])
{
    if (IsPrintableCode(code))
        snprintf(out, 16, "'%c%c%c%c'", (char)(code >> 24), (char)(code >> 16), (char)(code >> 8), (char)code);
    else
        snprintf(out, 16, "0x%08x", (unsigned)code);
    return out;
}

/* "status 2003334207 'wht?'" for a status that is a printable code,
   "status -50" otherwise. */
static inline const char* StatusCodeText(OSStatus status, char out[40])
{
    char code[16];
    if (IsPrintableCode((UInt32)status))
        snprintf(out, 40, "status %d %s", (int)status, CodeText((UInt32)status, code));
    else
        snprintf(out, 40, "status %d", (int)status);
    return out;
}

/* What a status of the file, format and converter services means, for a
   failure line. */
static inline const char* StatusText(OSStatus status)
{
    switch (status) {
    case kAudioFileFileNotFoundError: return "no such file or directory";
    case kAudioFilePermissionDeniedError:
    case kAudioFilePermissionsError: return "permission denied";
    case kAudioFileTooManyFilesOpenError: return "too many open files";
    case kAudioFileUnsupportedFileTypeError: return "not an audio file of a type this build reads";
    case kAudioFileInvalidFileError: return "not a valid audio file";
    case kAudioFileUnsupportedDataFormatError: return "the file type cannot hold this data format";
    case kAudioFileEndOfFileError: return "unexpected end of file";
    case kAudioFileInvalidChunkError: return "damaged file";
    case kExtAudioFileError_NonPCMClientFormat: return "client format is not linear PCM";
    case kExtAudioFileError_InvalidDataFormat: return "unusable data format";
    case kAudioFormatNoCodecError:
    case kTvxMethodNotFoundErr: return "no codec for this data format in this build";
    case kTvxParamErr: return "invalid argument";
    case kTvxMemFullErr: return "out of memory";
    case kAudioFileDoesNotAllow64BitDataSizeError: return "the file type holds at most 4 GiB of audio data";
    default: return "failed";
    }
}

#endif
