/* tvconvert: converts an audio file to another file type, data format,
   sample rate and channel count through ExtAudioFile.

     tvconvert [-f type] [-d format] [-r rate] [-c channels] [--tempo R] [--pitch C] [-q]
               input output
     tvconvert --tone output        (writes a one-second test tone)
     tvconvert --help               (lists what this build can write)

   The file types and data formats it accepts are the ones the library's file
   and format services report (writable file types, encodable data formats),
   so a codec added to the library is usable here without changing the tool. */
#include <Tonivex/AudioFormat.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitProperties.h>
#include <Tonivex/ExtAudioFile.h>

#include <Pellan/Pellan.h>

#include "ExampleCodes.h"
#include "ExampleFiles.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

enum { kMaxTypes = 64, kMaxFormats = 64, kMaxExtensions = 8, kNameSize = 64 };

/* ---- what the library can write ---------------------------------------- */

typedef struct DataFormat {
    UInt32 mID;
    char mShortName[16]; /* the code in lower case, "0x..." when not printable */
    char mName[kNameSize]; /* asked of the format services when first shown */
    int mNameLoaded;
} DataFormat;

typedef struct FileType {
    UInt32 mID;
    char mName[kNameSize];
    char mExtensions[kMaxExtensions][16];
    int mExtensionCount;
    UInt32 mFormats[kMaxFormats]; /* the data formats the type holds */
    int mFormatCount;
} FileType;

static DataFormat gFormats[kMaxFormats]; /* encodable, as the library reports */
static int gFormatCount;
static FileType gTypes[kMaxTypes]; /* writable, as the library reports */
static int gTypeCount;

/* The linear PCM sample formats by name: integer or float, bits per sample. */
static const struct {
    const char* mName;
    UInt32 mBits;
    int mIsFloat;
} kPCMNames[] = {{"s8", 8, 0}, {"s16", 16, 0}, {"s24", 24, 0}, {"s32", 32, 0}, {"f32", 32, 1}, {"f64", 64, 1}};
enum { kPCMNameCount = sizeof kPCMNames / sizeof kPCMNames[0] };

static void CopyUTF8(PlStringRef string, char* out, size_t size)
{
    out[0] = '\0';
    if (string == NULL || !PlStringGetCString(string, out, (PlIndex)size, kPlStringEncodingUTF8))
        out[0] = '\0';
}

static void ShortName(UInt32 code, char out[16])
{
    if (!IsPrintableCode(code)) {
        snprintf(out, 16, "0x%08x", (unsigned)code);
        return;
    }
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
        out[n++] = (char)tolower((int)((code >> shift) & 0xFF));
    while (n > 0 && out[n - 1] == ' ')
        --n;
    out[n] = '\0';
}

/* A list of 32-bit codes asked of the file services (global info). */
static int FileCodes(UInt32 property, UInt32 specifierSize, void* specifier, UInt32* codes, int capacity)
{
    UInt32 size = 0;
    if (AudioFileGetGlobalInfoSize(property, specifierSize, specifier, &size) != 0)
        return 0;
    if (size > (UInt32)capacity * sizeof(UInt32))
        size = (UInt32)capacity * sizeof(UInt32);
    if (AudioFileGetGlobalInfo(property, specifierSize, specifier, &size, codes) != 0)
        return 0;
    return (int)(size / sizeof(UInt32));
}

/* A format's name can take opening its codec, so it is asked for only where
   it is shown (the help text and error lines), not on every conversion. */
static const char* DataFormatName(DataFormat* f)
{
    if (!f->mNameLoaded) {
        f->mNameLoaded = 1;
        AudioStreamBasicDescription d;
        memset(&d, 0, sizeof d);
        d.mFormatID = f->mID;
        PlStringRef name = NULL;
        UInt32 nameSize = sizeof name;
        if (AudioFormatGetProperty(kAudioFormatProperty_FormatName, sizeof d, &d, &nameSize, &name) == 0) {
            CopyUTF8(name, f->mName, sizeof f->mName);
            PlRelease(name);
        }
    }
    return f->mName;
}

static void LoadCapabilities(void)
{
    UInt32 ids[kMaxFormats];
    UInt32 size = sizeof ids;
    if (AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 0, NULL, &size) != 0)
        size = 0;
    if (size > sizeof ids)
        size = sizeof ids;
    if (size > 0 && AudioFormatGetProperty(kAudioFormatProperty_EncodeFormatIDs, 0, NULL, &size, ids) != 0)
        size = 0;
    for (UInt32 i = 0; i < size / sizeof(UInt32); ++i) {
        DataFormat* f = &gFormats[gFormatCount++];
        f->mID = ids[i];
        ShortName(ids[i], f->mShortName);
        f->mName[0] = '\0';
        f->mNameLoaded = 0;
    }

    UInt32 types[kMaxTypes];
    int typeCount = FileCodes(kAudioFileGlobalInfo_WritableTypes, 0, NULL, types, kMaxTypes);
    for (int i = 0; i < typeCount; ++i) {
        FileType* t = &gTypes[gTypeCount++];
        memset(t, 0, sizeof *t);
        t->mID = types[i];
        PlStringRef name = NULL;
        UInt32 nameSize = sizeof name;
        if (AudioFileGetGlobalInfo(kAudioFileGlobalInfo_FileTypeName, sizeof types[i], &types[i], &nameSize, &name) == 0) {
            CopyUTF8(name, t->mName, sizeof t->mName);
            PlRelease(name);
        }
        PlArrayRef extensions = NULL;
        UInt32 arraySize = sizeof extensions;
        if (AudioFileGetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, sizeof types[i], &types[i], &arraySize,
                                   &extensions) == 0 &&
            extensions != NULL) {
            for (PlIndex e = 0; e < PlArrayGetCount(extensions) && t->mExtensionCount < kMaxExtensions; ++e)
                CopyUTF8((PlStringRef)PlArrayGetValueAtIndex(extensions, e), t->mExtensions[t->mExtensionCount++],
                         sizeof t->mExtensions[0]);
            PlRelease(extensions);
        }
        t->mFormatCount = FileCodes(kAudioFileGlobalInfo_AvailableFormatIDs, sizeof types[i], &types[i], t->mFormats,
                                    kMaxFormats);
    }
}

static DataFormat* EncodableFormat(UInt32 id)
{
    for (int i = 0; i < gFormatCount; ++i)
        if (gFormats[i].mID == id)
            return &gFormats[i];
    return NULL;
}

static int TypeHolds(const FileType* type, UInt32 formatID)
{
    for (int i = 0; i < type->mFormatCount; ++i)
        if (type->mFormats[i] == formatID)
            return 1;
    return 0;
}

/* The linear PCM layout the type stores for (bits, float), as the file
   services describe it (byte order and signedness are the type's). */
static int TypePCMLayout(const FileType* type, UInt32 bits, int isFloat, AudioStreamBasicDescription* out)
{
    AudioFileTypeAndFormatID spec = {type->mID, kAudioFormatLinearPCM};
    AudioStreamBasicDescription list[32];
    UInt32 size = 0;
    if (AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof spec, &spec,
                                   &size) != 0)
        return 0;
    if (size > sizeof list)
        size = sizeof list;
    if (AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof spec, &spec, &size,
                               list) != 0)
        return 0;
    for (UInt32 i = 0; i < size / sizeof list[0]; ++i) {
        int listFloat = (list[i].mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        if (list[i].mBitsPerChannel == bits && listFloat == isFloat) {
            *out = list[i];
            return 1;
        }
    }
    return 0;
}

/* The names under which a type accepts data formats, into text. */
static void TypeFormatNames(const FileType* type, char* text, size_t size)
{
    text[0] = '\0';
    for (int i = 0; i < gFormatCount; ++i) {
        if (!TypeHolds(type, gFormats[i].mID))
            continue;
        if (gFormats[i].mID == kAudioFormatLinearPCM) {
            AudioStreamBasicDescription unused;
            for (int p = 0; p < kPCMNameCount; ++p)
                if (TypePCMLayout(type, kPCMNames[p].mBits, kPCMNames[p].mIsFloat, &unused))
                    snprintf(text + strlen(text), size - strlen(text), "%s%s", text[0] ? " " : "", kPCMNames[p].mName);
        } else {
            snprintf(text + strlen(text), size - strlen(text), "%s%s", text[0] ? " " : "", gFormats[i].mShortName);
        }
    }
}

/* The writable type named by a four-character code or an extension. An
   extension several types list goes to the type that lists it first. */
static const FileType* FindType(const char* name)
{
    const FileType* best = NULL;
    int bestIndex = kMaxExtensions;
    for (int i = 0; i < gTypeCount; ++i)
        for (int e = 0; e < gTypes[i].mExtensionCount && e < bestIndex; ++e)
            if (strcasecmp(gTypes[i].mExtensions[e], name) == 0) {
                best = &gTypes[i];
                bestIndex = e;
            }
    if (best != NULL || strlen(name) != 4)
        return best;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < gTypeCount; ++i) {
            char code[5] = {(char)(gTypes[i].mID >> 24), (char)(gTypes[i].mID >> 16), (char)(gTypes[i].mID >> 8),
                            (char)gTypes[i].mID, 0};
            if (pass == 0 ? strcmp(code, name) == 0 : strcasecmp(code, name) == 0)
                return &gTypes[i];
        }
    return NULL;
}

static const FileType* TypeFromPath(const char* path)
{
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(path, '.');
    if (dot == NULL || (slash != NULL && dot < slash))
        return NULL;
    return FindType(dot + 1);
}

/* A requested data format: a linear PCM name, or an encodable format by its
   short name, its four-character code or "0x" and eight hex digits. */
typedef struct FormatRequest {
    UInt32 mID;
    UInt32 mBits; /* linear PCM; for the lossless format, the source's bit depth */
    int mIsFloat;
    UInt32 mFramesPerPacket; /* 0, or a fixed packet length ("ilbc30": 240) */
} FormatRequest;

enum { kLosslessFormatID = 0x6E6C6C73 /* 'nlls' */, kILBCFormatID = 0x696C6263 /* 'ilbc' */ };

static int ParseFormat(const char* name, FormatRequest* out)
{
    memset(out, 0, sizeof *out);
    for (int p = 0; p < kPCMNameCount; ++p)
        if (strcasecmp(name, kPCMNames[p].mName) == 0) {
            out->mID = kAudioFormatLinearPCM;
            out->mBits = kPCMNames[p].mBits;
            out->mIsFloat = kPCMNames[p].mIsFloat;
            return 1;
        }
    if (strcasecmp(name, "lossless") == 0)
        name = "nlls";
    /* iLBC in 30 ms frames (240 samples per packet); "ilbc" is 20 ms. */
    if (strcasecmp(name, "ilbc30") == 0) {
        name = "ilbc";
        out->mFramesPerPacket = 240;
    }
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < gFormatCount; ++i) {
            const DataFormat* f = &gFormats[i];
            char code[5] = {(char)(f->mID >> 24), (char)(f->mID >> 16), (char)(f->mID >> 8), (char)f->mID, 0};
            int match = pass == 0 ? strlen(name) == 4 && memcmp(code, name, 4) == 0 : strcasecmp(f->mShortName, name) == 0;
            if (match) {
                out->mID = f->mID; /* 'lpcm' alone: its sample format is chosen later */
                return 1;
            }
        }
    return 0;
}

/* ---- messages ------------------------------------------------------------ */

/* The format services' name of a data format ID ("" when they have none). */
static void FormatIDName(UInt32 formatID, char* name, size_t size)
{
    AudioStreamBasicDescription d;
    memset(&d, 0, sizeof d);
    d.mFormatID = formatID;
    PlStringRef formatName = NULL;
    UInt32 nameSize = sizeof formatName;
    name[0] = '\0';
    if (AudioFormatGetProperty(kAudioFormatProperty_FormatName, sizeof d, &d, &nameSize, &formatName) == 0 &&
        formatName != NULL) {
        CopyUTF8(formatName, name, size);
        PlRelease(formatName);
    }
}

/* "this build has no decoder for <name> ('<code>')" for a data format that
   the format services list no decoder for; NULL when they do. */
static const char* NoDecoderText(const AudioStreamBasicDescription* format, char* text, size_t size)
{
    if (format->mFormatID == kAudioFormatLinearPCM)
        return NULL;
    UInt32 ids[kMaxFormats];
    UInt32 idSize = sizeof ids;
    if (AudioFormatGetPropertyInfo(kAudioFormatProperty_DecodeFormatIDs, 0, NULL, &idSize) != 0)
        return NULL;
    if (idSize > sizeof ids)
        idSize = sizeof ids;
    if (AudioFormatGetProperty(kAudioFormatProperty_DecodeFormatIDs, 0, NULL, &idSize, ids) != 0)
        return NULL;
    for (UInt32 i = 0; i < idSize / sizeof(UInt32); ++i)
        if (ids[i] == format->mFormatID)
            return NULL;
    char name[128], code[16];
    FormatIDName(format->mFormatID, name, sizeof name);
    CodeText(format->mFormatID, code);
    if (name[0] != '\0')
        snprintf(text, size, "this build has no decoder for %s (%s)", name, code);
    else
        snprintf(text, size, "this build has no decoder for the data format %s", code);
    return text;
}

/* Why a compressed format that this build decodes could not be read at the
   file's own rate and channels: the decoder takes no such stream (AAC at
   7,350 Hz). */
static const char* StreamNoDecoderText(const AudioStreamBasicDescription* format, char* text, size_t size)
{
    char name[128], code[16];
    FormatIDName(format->mFormatID, name, sizeof name);
    CodeText(format->mFormatID, code);
    snprintf(text, size, "this build has no decoder for this %s stream (%g Hz, %u channel%s)",
             name[0] != '\0' ? name : code, format->mSampleRate, (unsigned)format->mChannelsPerFrame,
             format->mChannelsPerFrame == 1 ? "" : "s");
    return text;
}

/* Why an output passed its type's 4 GiB: the types this build writes that
   hold more are named. */
static const char* LargeOutputText(const FileType* type, char* text, size_t size)
{
    char more[96] = "";
    for (int i = 0; i < gTypeCount; ++i) {
        const FileType* t = &gTypes[i];
        if ((t->mID != 0x52463634 /* RF64 */ && t->mID != 0x6F786666 /* oxff */) || t->mID == type->mID ||
            t->mExtensionCount == 0)
            continue;
        const size_t used = strlen(more);
        snprintf(more + used, sizeof more - used, "%s%s (-f %s)", used == 0 ? "" : " or ", t->mName, t->mExtensions[0]);
    }
    if (more[0] != '\0')
        snprintf(text, size, "%s files hold at most 4 GiB of audio data; write %s for more", type->mName, more);
    else
        snprintf(text, size, "%s files hold at most 4 GiB of audio data", type->mName);
    return text;
}

/* One line: "tvconvert: <file>: <step>: <text> (status <n> '<code>')". The
   text is the caller's when given, else the status's. */
static void Report(const char* file, const char* step, OSStatus status, const char* text)
{
    char code[40];
    if (text == NULL)
        text = StatusText(status);
    fprintf(stderr, "tvconvert: %s: %s: %s (%s)\n", file, step, text, StatusCodeText(status, code));
}

/* Why a raw AAC (ADTS) or AC-3 stream, which has no container header, did
   not open: the library looks for the first frame whose next frame confirms
   it within the first 64 KiB, and answers 'wht?' (ADTS) or 'dta?' (AC-3)
   when there is none; an ADTS stream whose first frames give the AAC
   decoder no format it takes is 'fmt?'. NULL for other files and statuses. */
static const char* StreamOpenFailureText(const char* path, OSStatus status)
{
    struct stat st;
    const int small = stat(path, &st) == 0 && st.st_size <= 65536;
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(path, '.');
    if (dot == NULL || (slash != NULL && dot < slash))
        return NULL;
    PlStringRef extension = PlStringCreateWithCString(NULL, dot + 1, kPlStringEncodingUTF8);
    if (extension == NULL)
        return NULL;
    UInt32 types[kMaxTypes];
    const int count = FileCodes(kAudioFileGlobalInfo_TypesForExtension, sizeof extension, &extension, types, kMaxTypes);
    PlRelease(extension);
    for (int i = 0; i < count; ++i) {
        if (types[i] == kAudioFileAAC_ADTSType && status == kAudioFileUnspecifiedError)
            return small ? "no ADTS frame header that the next one confirms in the file"
                         : "no ADTS frame header that the next one confirms in the first 64 KiB";
        if (types[i] == kAudioFileAAC_ADTSType && status == kAudioFileUnsupportedDataFormatError)
            return "this build has no decoder for this AAC stream (its first frames give no format the AAC "
                   "decoder takes)";
        if (types[i] == kAudioFileAC3Type && status == kAudioFileInvalidFileError)
            return small ? "no AC-3 sync frame that the next one confirms in the file"
                         : "no AC-3 sync frame that the next one confirms in the first 64 KiB";
    }
    return NULL;
}

/* Why an MPEG audio file whose first frame is Layer II at a bit rate its
   mode does not allow (one channel above 192 kbit/s, two at 32, 48, 56 or
   80 kbit/s) did not open: the library answers 'fmt?', as no decoder takes
   such frames. The frame is the first MPEG-1 Layer II header after the
   file's ID3v2 tags. NULL for other files and statuses. */
static const char* Layer2OpenFailureText(const char* path, OSStatus status)
{
    static char text[96];
    static const UInt32 kRates[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const char* const kModes[4] = {"stereo", "joint-stereo", "dual-channel", "single-channel"};
    if (status != kAudioFileUnsupportedDataFormatError)
        return NULL;
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return NULL;
    unsigned char b[65536];
    const size_t n = fread(b, 1, sizeof b, f);
    fclose(f);
    size_t at = 0;
    while (at + 10 <= n && memcmp(b + at, "ID3", 3) == 0)
        at += 10 + ((size_t)(b[at + 6] & 0x7F) << 21 | (size_t)(b[at + 7] & 0x7F) << 14 |
                    (size_t)(b[at + 8] & 0x7F) << 7 | (size_t)(b[at + 9] & 0x7F)) + ((b[at + 5] & 0x10) ? 10 : 0);
    for (; at + 4 <= n; ++at) {
        if (b[at] != 0xFF || (b[at + 1] & 0xFE) != 0xFC || (b[at + 2] >> 4) == 0 || (b[at + 2] >> 4) == 15 ||
            ((b[at + 2] >> 2) & 3) == 3)
            continue;
        const UInt32 kbps = kRates[b[at + 2] >> 4];
        const unsigned mode = b[at + 3] >> 6;
        if (mode == 3 ? kbps <= 192 : kbps != 32 && kbps != 48 && kbps != 56 && kbps != 80)
            return NULL;
        snprintf(text, sizeof text, "Layer II does not allow %u kbit/s in %s mode", (unsigned)kbps, kModes[mode]);
        return text;
    }
    return NULL;
}

/* Why a file did not open (forWriting 0) or could not be made (1): what
   the file system says, else what the type's reader says, else the
   status's meaning. */
static const char* OpenFailureText(const char* path, OSStatus status, int forWriting, char* text, size_t size)
{
    const char* reason = FileSystemReason(path, status, forWriting, text, size);
    if (reason == NULL && !forWriting)
        reason = StreamOpenFailureText(path, status);
    if (reason == NULL && !forWriting)
        reason = Layer2OpenFailureText(path, status);
    if (reason == NULL && !forWriting && status == kAudioFileUnsupportedDataFormatError)
        reason = "this build has no decoder for the data format of this file's audio";
    return reason != NULL ? reason : StatusText(status);
}

static const char kUsage[] =
    "usage: tvconvert [-f type] [-d format] [-r rate] [-Q quality] [-c channels] [-b bitrate] [--tempo R] [--pitch C] [-q]\n"
    "                 input output\n"
    "       tvconvert --tone output\n"
    "       tvconvert --help\n";

static void PrintHelp(void)
{
    printf("%s", kUsage);
    printf("\nConverts an audio file to another file type, data format, sample rate and\n"
           "channel count.\n\n"
           "  -f type      output file type: an extension or a four-character code\n"
           "               (default: the output's extension)\n"
           "  -d format    output data format (default: the input's, else 16-bit PCM)\n"
           "               (a name or code listed below; \"lossless\" names nlls)\n"
           "  -r rate      converts to that sample rate in Hz (default: the input's); a\n"
           "               fraction of a hertz only where the file type holds one\n"
           "               (aiff, aifc, oxf)\n"
           "  -Q quality   the sample-rate converter's algorithm and quality:\n"
           "               line, norm or bats, optionally followed by :min, :low,\n"
           "               :medium, :high, :max or :0 to :127 (default: bats:medium,\n"
           "               which keeps what lies past the new rate's band at least\n"
           "               100 dB down; an encoder that converts the rate itself\n"
           "               keeps its own filter)\n"
           "  -c channels  output channel count (default: the input's)\n"
           "  -b bitrate   target bit rate of an encoded output in bits per second\n"
           "               (default: the encoder's)\n"
           "  -q           no progress display and no summary\n"
           "  --tempo R    plays R times as fast, keeping the pitch (0.03125 to 32)\n"
           "  --pitch C    moves the pitch by C cents, keeping the tempo (-2400 to 2400)\n"
           "  --tone       write a one-second 440/660 Hz stereo test tone\n"
           "  -h, --help   this text\n\n"
           "File types this build writes:\n");
    char code[16];
    char formats[512];
    for (int i = 0; i < gTypeCount; ++i) {
        const FileType* t = &gTypes[i];
        TypeFormatNames(t, formats, sizeof formats);
        if (formats[0] == '\0')
            continue; /* no encoder for anything it holds */
        char extensions[128] = "";
        for (int e = 0; e < t->mExtensionCount; ++e)
            snprintf(extensions + strlen(extensions), sizeof extensions - strlen(extensions), "%s.%s", e ? " " : "",
                     t->mExtensions[e]);
        printf("  %-6s %-8s %-24s %-18s %s\n", t->mExtensionCount > 0 ? t->mExtensions[0] : "", CodeText(t->mID, code),
               t->mName, extensions, formats);
    }
    printf("\nData formats this build encodes (-d):\n");
    for (int i = 0; i < gFormatCount; ++i) {
        DataFormat* f = &gFormats[i];
        if (f->mID == kAudioFormatLinearPCM)
            printf("  %-24s %-10s %s (integer or floating-point samples)\n", "s8 s16 s24 s32 f32 f64",
                   CodeText(f->mID, code), DataFormatName(f));
        else if (f->mID == kLosslessFormatID)
            printf("  %-24s %-10s %s (also -d lossless)\n", f->mShortName, CodeText(f->mID, code), DataFormatName(f));
        else
            printf("  %-24s %-10s %s\n", f->mShortName, CodeText(f->mID, code), DataFormatName(f));
        if (f->mID == kILBCFormatID)
            printf("  %-24s %-10s %s in 30 ms frames\n", "ilbc30", CodeText(f->mID, code), DataFormatName(f));
    }
}

/* ---- progress ------------------------------------------------------------ */

typedef struct Progress {
    int mEnabled;
    int mShown;
    double mStart;
    double mLastShown;
} Progress;

static double Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

/* Percent of the input's frames on standard error, once the conversion has
   taken longer than a moment, at most ten times a second. */
static void ShowProgress(Progress* p, SInt64 done, SInt64 total)
{
    if (!p->mEnabled || total <= 0)
        return;
    double now = Now();
    if (now - p->mStart < 0.25 || (p->mShown && now - p->mLastShown < 0.1))
        return;
    int percent = done >= total ? 100 : (int)(done * 100 / total);
    fprintf(stderr, "\rtvconvert: %3d%%", percent);
    fflush(stderr);
    p->mShown = 1;
    p->mLastShown = now;
}

static void EndProgress(Progress* p, int finished)
{
    if (!p->mShown)
        return;
    if (finished)
        fprintf(stderr, "\rtvconvert: 100%%\n");
    else
        fprintf(stderr, "\n");
}

/* ---- conversion ---------------------------------------------------------- */

static PlURLRef URLFor(const char* path)
{
    return PlURLCreateFromFileSystemRepresentation(NULL, (const uint8_t*)path, (PlIndex)strlen(path), false);
}

static AudioStreamBasicDescription NativeFloat(double rate, UInt32 channels)
{
    AudioStreamBasicDescription f;
    memset(&f, 0, sizeof f);
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = f.mBytesPerPacket = channels * 4;
    return f;
}

/* The output's stream description for a request, or 0 with a message when
   the type cannot hold it. */
static int OutputFormat(const char* outPath, const FileType* type, const FormatRequest* request, double rate,
                        UInt32 channels, AudioStreamBasicDescription* out)
{
    char code[16];
    char holds[512];
    memset(out, 0, sizeof *out);
    if (request->mID == kAudioFormatLinearPCM) {
        if (!TypeHolds(type, kAudioFormatLinearPCM) ||
            !TypePCMLayout(type, request->mBits, request->mIsFloat, out)) {
            TypeFormatNames(type, holds, sizeof holds);
            fprintf(stderr, "tvconvert: %s: %s files cannot hold %u-bit %s samples (they hold: %s)\n", outPath,
                    type->mName, (unsigned)request->mBits, request->mIsFloat ? "floating-point" : "integer", holds);
            return 0;
        }
        out->mSampleRate = rate;
        out->mChannelsPerFrame = channels;
        out->mFramesPerPacket = 1;
        out->mBytesPerFrame = out->mBytesPerPacket = (request->mBits + 7) / 8 * channels;
        return 1;
    }
    if (!TypeHolds(type, request->mID)) {
        DataFormat* f = EncodableFormat(request->mID);
        TypeFormatNames(type, holds, sizeof holds);
        fprintf(stderr, "tvconvert: %s: %s files cannot hold %s %s (they hold: %s)\n", outPath, type->mName,
                f != NULL && DataFormatName(f)[0] ? f->mName : "the data format", CodeText(request->mID, code), holds);
        return 0;
    }
    out->mSampleRate = rate;
    out->mFormatID = request->mID;
    out->mChannelsPerFrame = channels;
    out->mFramesPerPacket = request->mFramesPerPacket;
    /* The lossless format's flags name the bit depth it keeps: 16, 20, 24 or
       32 bits. Integer samples of another depth are kept in the next one up
       (8 and 12 bits in 16, 18 in 20), so that every bit comes through; with
       no depth (floating-point input) the encoder takes that of the PCM it
       is given. */
    if (request->mID == kLosslessFormatID) {
        const UInt32 bits = request->mBits;
        out->mFormatFlags = bits == 0 ? 0 : bits <= 16 ? 1 : bits <= 20 ? 2 : bits <= 24 ? 3 : bits <= 32 ? 4 : 0;
    }
    /* The format services complete what the format fixes (packet sizes);
       what they cannot, the encoder fills in when the file is made. */
    AudioStreamBasicDescription filled = *out;
    UInt32 size = sizeof filled;
    /* No magic cookie: the description alone says what is asked. */
    if (AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, NULL, &size, &filled) == 0)
        *out = filled;
    return 1;
}

/* The integer depth of a format's samples: linear PCM's bits, the depth the
   lossless format's flags name; 0 for floating-point and other formats. */
static UInt32 IntegerDepth(const AudioStreamBasicDescription* f)
{
    if (f->mFormatID == kAudioFormatLinearPCM)
        return (f->mFormatFlags & kAudioFormatFlagIsFloat) != 0 ? 0 : f->mBitsPerChannel;
    if (f->mFormatID == kLosslessFormatID) {
        static const UInt32 kDepths[] = {0, 16, 20, 24, 32};
        return f->mFormatFlags < 5 ? kDepths[f->mFormatFlags] : 0;
    }
    return 0;
}

/* The PCM container width of a depth: 20 bits are kept in 24. */
static UInt32 ContainerBits(UInt32 depth)
{
    return depth == 20 ? 24 : depth;
}

/* The data format kept when -d is not given: the input's own when the output
   type holds it, else PCM of a lossless input's depth, else 16-bit integer
   PCM, else the first encodable format the type holds. */
static int DefaultRequest(const FileType* type, const AudioStreamBasicDescription* in, FormatRequest* out)
{
    AudioStreamBasicDescription unused;
    memset(out, 0, sizeof *out);
    if (in->mFormatID == kAudioFormatLinearPCM) {
        int isFloat = (in->mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        if (TypeHolds(type, kAudioFormatLinearPCM) && TypePCMLayout(type, in->mBitsPerChannel, isFloat, &unused)) {
            out->mID = kAudioFormatLinearPCM;
            out->mBits = in->mBitsPerChannel;
            out->mIsFloat = isFloat;
            return 1;
        }
    } else if (TypeHolds(type, in->mFormatID) && EncodableFormat(in->mFormatID) != NULL) {
        out->mID = in->mFormatID;
        if (in->mFormatID == kLosslessFormatID)
            out->mBits = IntegerDepth(in);
        return 1;
    } else if (in->mFormatID == kLosslessFormatID && IntegerDepth(in) != 0 && TypeHolds(type, kAudioFormatLinearPCM) &&
               TypePCMLayout(type, ContainerBits(IntegerDepth(in)), 0, &unused)) {
        out->mID = kAudioFormatLinearPCM;
        out->mBits = ContainerBits(IntegerDepth(in));
        return 1;
    }
    if (TypeHolds(type, kAudioFormatLinearPCM) && TypePCMLayout(type, 16, 0, &unused)) {
        out->mID = kAudioFormatLinearPCM;
        out->mBits = 16;
        return 1;
    }
    for (int i = 0; i < gFormatCount; ++i)
        if (gFormats[i].mID != kAudioFormatLinearPCM && TypeHolds(type, gFormats[i].mID)) {
            out->mID = gFormats[i].mID;
            return 1;
        }
    return 0;
}

/* ---- channel layouts ------------------------------------------------------ */

/* Speakers travel from the input to the output by layout: the writing side is
   told the input's layout as its client layout, so that its converter puts
   each channel where the output's layout has that speaker. Linear PCM files
   are written in the WAVE speaker order (the order of the channel mask's
   bits) and say so in their layout, which is what other programs assume. */

enum {
    kMaxLayoutChannels = 64,
    kLayoutTagUseDescriptions = 0,
    kLayoutTagUseBitmap = 0x10000,
    kLabelRearSurroundLeft = 33,
    kLabelRearSurroundRight = 34,
    kMaskBackLeft = 1u << 4,
    kMaskBackRight = 1u << 5,
    kMaskSideLeft = 1u << 9,
    kMaskSideRight = 1u << 10,
};

typedef union LayoutBuffer {
    AudioChannelLayout mLayout;
    unsigned char mBytes[offsetof(AudioChannelLayout, mChannelDescriptions) +
                         sizeof(AudioChannelDescription) * kMaxLayoutChannels];
} LayoutBuffer;

/* The channel descriptions that follow a layout's header in its buffer. */
static AudioChannelDescription* Descriptions(const AudioChannelLayout* layout)
{
    return (AudioChannelDescription*)((unsigned char*)layout + offsetof(AudioChannelLayout, mChannelDescriptions));
}

/* The bytes of a layout; a description count past what a LayoutBuffer holds
   counts as that many, so that no size runs past the buffer. */
static UInt32 LayoutSize(const AudioChannelLayout* layout)
{
    const UInt32 n = layout->mNumberChannelDescriptions < kMaxLayoutChannels ? layout->mNumberChannelDescriptions
                                                                             : kMaxLayoutChannels;
    return (UInt32)(offsetof(AudioChannelLayout, mChannelDescriptions) + sizeof(AudioChannelDescription) * n);
}

static void BitmapLayout(UInt32 bitmap, LayoutBuffer* out)
{
    memset(out, 0, sizeof *out);
    out->mLayout.mChannelLayoutTag = kLayoutTagUseBitmap;
    out->mLayout.mChannelBitmap = bitmap;
}

/* The mask that files without a layout of their own are taken to have: the
   WAVE speakers in mask order, L R C, quadraphonic L R Ls Rs, L R C Ls Rs,
   5.1, 6.1 (Cs behind) and 7.1 (side pair after the rear pair). */
static UInt32 DefaultMask(UInt32 channels)
{
    static const UInt32 kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels < sizeof kMasks / sizeof kMasks[0] ? kMasks[channels] : 0;
}

static UInt32 LayoutChannelCount(const AudioChannelLayout* layout)
{
    UInt32 channels = 0;
    UInt32 size = sizeof channels;
    if (AudioFormatGetProperty(kAudioFormatProperty_NumberOfChannelsForLayout, LayoutSize(layout), layout, &size,
                               &channels) != 0)
        return 0;
    return channels;
}

/* Whether the input's file says that its channels have no speakers (an
   unlabelled layout): then none are assumed for them either. */
static int NamesUnlabelledChannels(ExtAudioFileRef in)
{
    AudioFileID file = NULL;
    UInt32 size = sizeof file;
    LayoutBuffer layout;
    if (ExtAudioFileGetProperty(in, kExtAudioFileProperty_AudioFile, &size, &file) != 0 || file == NULL)
        return 0;
    UInt32 writable = 0;
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyChannelLayout, &size, &writable) != 0 ||
        size < offsetof(AudioChannelLayout, mChannelDescriptions) || size > sizeof layout)
        return 0;
    return AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, &layout) == 0 &&
           size >= offsetof(AudioChannelLayout, mChannelDescriptions) &&
           (layout.mLayout.mChannelLayoutTag & 0xFFFF0000u) == 0xFFFF0000u;
}

/* The input's speakers: its file's layout when it names as many channels as
   it holds (1), else the default mask for its channel count (2); 0 for one
   or two channels without a layout, a count with no default, or channels
   the file calls unlabelled. */
static int InputLayout(ExtAudioFileRef in, UInt32 channels, LayoutBuffer* out)
{
    UInt32 size = 0;
    Boolean writable = 0;
    memset(out, 0, sizeof *out);
    if (ExtAudioFileGetPropertyInfo(in, kExtAudioFileProperty_FileChannelLayout, &size, &writable) == 0 &&
        size >= offsetof(AudioChannelLayout, mChannelDescriptions) && size <= sizeof *out &&
        ExtAudioFileGetProperty(in, kExtAudioFileProperty_FileChannelLayout, &size, out) == 0 &&
        out->mLayout.mNumberChannelDescriptions <= kMaxLayoutChannels && size >= LayoutSize(&out->mLayout) &&
        LayoutChannelCount(&out->mLayout) == channels)
        return 1;
    if (channels <= 2 || DefaultMask(channels) == 0 || NamesUnlabelledChannels(in))
        return 0;
    BitmapLayout(DefaultMask(channels), out);
    return 2;
}

/* The layout's channels one by one, in its own order. */
static int ExpandLayout(const AudioChannelLayout* layout, UInt32 channels, LayoutBuffer* out)
{
    if (channels == 0 || channels > kMaxLayoutChannels)
        return 0;
    UInt32 size = sizeof *out;
    OSStatus status = 0;
    if (layout->mChannelLayoutTag == kLayoutTagUseDescriptions) {
        if (layout->mNumberChannelDescriptions != channels)
            return 0;
        memcpy(out, layout, LayoutSize(layout));
    } else if (layout->mChannelLayoutTag == kLayoutTagUseBitmap) {
        status = AudioFormatGetProperty(kAudioFormatProperty_ChannelLayoutForBitmap, sizeof layout->mChannelBitmap,
                                        &layout->mChannelBitmap, &size, out);
    } else {
        status = AudioFormatGetProperty(kAudioFormatProperty_ChannelLayoutForTag, sizeof layout->mChannelLayoutTag,
                                        &layout->mChannelLayoutTag, &size, out);
    }
    return status == 0 && out->mLayout.mNumberChannelDescriptions == channels;
}

/* The WAVE mask bit of each channel of a layout, or 0 when a channel has no
   bit of its own (an unlabelled, discrete or repeated speaker). Labels 1 to
   18 are the mask's bits 0 to 17; in a layout with a rear surround pair the
   surround pair is the side pair and the rear pair the back pair. */
static int WaveBits(const LayoutBuffer* expanded, UInt32 bits[kMaxLayoutChannels], UInt32* mask)
{
    const AudioChannelLayout* l = &expanded->mLayout;
    int rear = 0;
    for (UInt32 i = 0; i < l->mNumberChannelDescriptions; ++i)
        if (Descriptions(l)[i].mChannelLabel == kLabelRearSurroundLeft ||
            Descriptions(l)[i].mChannelLabel == kLabelRearSurroundRight)
            rear = 1;
    *mask = 0;
    for (UInt32 i = 0; i < l->mNumberChannelDescriptions; ++i) {
        UInt32 label = Descriptions(l)[i].mChannelLabel;
        UInt32 bit = label == kLabelRearSurroundLeft    ? kMaskBackLeft
                     : label == kLabelRearSurroundRight ? kMaskBackRight
                     : label >= 1 && label <= 18        ? 1u << (label - 1)
                                                        : 0;
        if (rear && bit == kMaskBackLeft && label != kLabelRearSurroundLeft)
            bit = kMaskSideLeft;
        else if (rear && bit == kMaskBackRight && label != kLabelRearSurroundRight)
            bit = kMaskSideRight;
        if (bit == 0 || (*mask & bit) != 0)
            return 0;
        bits[i] = bit;
        *mask |= bit;
    }
    return 1;
}

/* For a linear PCM output of the input's speakers: the same speakers in mask
   order for the converter (fileOrder) and the mask the file stores. 0 when
   the speakers have no mask. */
static int MaskOrderLayout(const AudioChannelLayout* input, UInt32 channels, LayoutBuffer* fileOrder, UInt32* mask)
{
    LayoutBuffer expanded;
    UInt32 bits[kMaxLayoutChannels];
    if (!ExpandLayout(input, channels, &expanded) || !WaveBits(&expanded, bits, mask))
        return 0;
    memset(fileOrder, 0, sizeof *fileOrder);
    fileOrder->mLayout.mChannelLayoutTag = kLayoutTagUseDescriptions;
    UInt32 n = 0;
    for (UInt32 bit = 1; bit != 0; bit <<= 1)
        for (UInt32 i = 0; i < channels; ++i)
            if (bits[i] == bit)
                Descriptions(&fileOrder->mLayout)[n++] = Descriptions(&expanded.mLayout)[i];
    fileOrder->mLayout.mNumberChannelDescriptions = n;
    return n == channels;
}

static int IsPCMLike(UInt32 formatID)
{
    return formatID == kAudioFormatLinearPCM || formatID == 0x756C6177 /* ulaw */ || formatID == 0x616C6177 /* alaw */;
}

/* Speakers under the names encoders give them. One surround pair is the
   surround pair, whether a file calls it the side or the back pair; with
   both, the back pair is the rear surround pair and the side pair the
   surround pair. */
static void EncoderSpeakerNames(LayoutBuffer* expanded)
{
    AudioChannelLayout* l = &expanded->mLayout;
    enum { kLeftSurround = 5, kRightSurround = 6, kLeftSide = 10, kRightSide = 11 };
    int surround = 0, side = 0;
    for (UInt32 i = 0; i < l->mNumberChannelDescriptions; ++i) {
        const UInt32 label = Descriptions(l)[i].mChannelLabel;
        surround |= label == kLeftSurround || label == kRightSurround;
        side |= label == kLeftSide || label == kRightSide;
    }
    for (UInt32 i = 0; i < l->mNumberChannelDescriptions && side; ++i) {
        UInt32* label = &Descriptions(l)[i].mChannelLabel;
        if (surround && (*label == kLeftSurround || *label == kRightSurround))
            *label = *label == kLeftSurround ? kLabelRearSurroundLeft : kLabelRearSurroundRight;
        else if (*label == kLeftSide || *label == kRightSide)
            *label = *label == kLeftSide ? kLeftSurround : kRightSurround;
    }
}

static int SameSpeakers(const LayoutBuffer* a, const LayoutBuffer* b)
{
    UInt32 n = a->mLayout.mNumberChannelDescriptions;
    if (n != b->mLayout.mNumberChannelDescriptions)
        return 0;
    for (UInt32 i = 0; i < n; ++i) {
        int found = 0;
        for (UInt32 k = 0; k < n && !found; ++k)
            found = Descriptions(&a->mLayout)[i].mChannelLabel == Descriptions(&b->mLayout)[k].mChannelLabel;
        if (!found)
            return 0;
    }
    return 1;
}

/* For an encoded output: the input's speakers as the encoder names them
   (client), and the first layout the encoder takes that has the same
   speakers (encoder), so that it does not drop a speaker it could keep.
   2 with both, 1 when the encoder has no layout of that channel count (it
   takes the channels as they come), -1 when it has layouts of that count
   but none with these speakers, 0 when the input's layout cannot be
   expanded. */
static int EncoderLayouts(const AudioStreamBasicDescription* outFormat, const AudioChannelLayout* input,
                          UInt32 channels, LayoutBuffer* client, LayoutBuffer* encoder)
{
    if (!ExpandLayout(input, channels, client))
        return 0;
    /* One channel is mono whatever speaker its file names (a WAVE mask of
       FL alone, say): the encoder takes it as its one channel. */
    if (channels == 1)
        return 1;
    EncoderSpeakerNames(client);
    UInt32 tags[64];
    UInt32 size = 0;
    if (AudioFormatGetPropertyInfo(kAudioFormatProperty_AvailableEncodeChannelLayoutTags, sizeof *outFormat,
                                   outFormat, &size) != 0)
        return 1;
    if (size > sizeof tags)
        size = sizeof tags;
    if (AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeChannelLayoutTags, sizeof *outFormat, outFormat,
                               &size, tags) != 0)
        return 1;
    int sameCount = 0;
    for (UInt32 i = 0; i < size / sizeof tags[0]; ++i) {
        sameCount |= (tags[i] & 0xFFFF) == channels;
        LayoutBuffer tagLayout, expanded;
        memset(&tagLayout, 0, sizeof tagLayout);
        tagLayout.mLayout.mChannelLayoutTag = tags[i];
        if ((tags[i] & 0xFFFF) == channels && ExpandLayout(&tagLayout.mLayout, channels, &expanded) &&
            SameSpeakers(&expanded, client)) {
            *encoder = tagLayout;
            return 2;
        }
    }
    return sameCount ? -1 : 1;
}

/* The name of the data format an encoder makes, for messages. */
static const char* EncoderName(const FormatRequest* request, char code[16])
{
    DataFormat* format = EncodableFormat(request->mID);
    return format != NULL && DataFormatName(format)[0] ? format->mName : CodeText(request->mID, code);
}

/* Whether an encoder keeps every speaker of the input's layout, its own or
   the one assumed for a file without one (assumed); 0 with one line when it
   has layouts of the channel count but none with these speakers, which
   would leave some of them silent or on the wrong speaker. */
static int SpeakersFit(const char* outPath, const FormatRequest* request, const AudioStreamBasicDescription* outFormat,
                       const AudioChannelLayout* input, UInt32 channels, int assumed)
{
    LayoutBuffer client, encoder;
    if (IsPCMLike(outFormat->mFormatID) || outFormat->mChannelsPerFrame != channels ||
        EncoderLayouts(outFormat, input, channels, &client, &encoder) != -1)
        return 1;
    char code[16];
    const char* name = EncoderName(request, code);
    if (assumed)
        fprintf(stderr, "tvconvert: %s: the input names no speakers, and %s has no %u-channel layout with the ones "
                        "assumed for %u channels (choose another count with -c)\n",
                outPath, name, (unsigned)channels, (unsigned)channels);
    else
        fprintf(stderr, "tvconvert: %s: %s has no %u-channel layout with the input's speakers (choose another count "
                        "with -c)\n",
                outPath, name, (unsigned)channels);
    return 0;
}

/* The speakers of the WAVE mask bits, as other programs name them. */
static void AppendSpeakerNames(UInt32 mask, char* text, size_t size)
{
    static const char* const kNames[] = {"FL",  "FR",  "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                         "SL",  "SR",  "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    for (UInt32 i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        if ((mask & (1u << i)) != 0) {
            size_t used = strlen(text);
            snprintf(text + used, size - used, "%s%s", used != 0 ? " " : "", kNames[i]);
        }
}

/* The output's layout for the kept speakers (the first channels of
   inOrder): see KeptSpeakers. */
static int NameKeptSpeakers(const AudioStreamBasicDescription* outFormat, const LayoutBuffer* inOrder,
                            UInt32 channels, UInt32 kept, LayoutBuffer* fileLayout, UInt32* mask)
{
    if (channels == 1 || (channels == 2 && kept == 0x3))
        return 1;
    memset(fileLayout, 0, sizeof *fileLayout);
    fileLayout->mLayout.mChannelLayoutTag = kLayoutTagUseDescriptions;
    fileLayout->mLayout.mNumberChannelDescriptions = channels;
    memcpy(Descriptions(&fileLayout->mLayout), Descriptions(&inOrder->mLayout),
           channels * sizeof(AudioChannelDescription));
    if (IsPCMLike(outFormat->mFormatID)) {
        *mask = kept;
        return 2;
    }
    LayoutBuffer client, encoder;
    switch (EncoderLayouts(outFormat, &fileLayout->mLayout, channels, &client, &encoder)) {
    case 2: *fileLayout = encoder; return 2;
    case -1: return -1;
    default: return 1;
    }
}

/* Fewer output channels than the input has: the output keeps the input's
   first speakers in mask order (FL FR FC LFE BL BR ..., whatever order its
   container holds them in) and names them. *inOrder gets the input's
   speakers in mask order (the client layout of both files), *fileLayout
   the output file's layout: the kept speakers for a PCM output, the
   encoder's layout with them for an encoded one; *mask the mask a PCM
   output stores. 2 with those, 1 when the kept channels need no names (one
   channel, the front pair, an encoder without layouts of that count: the
   first channels of *inOrder go out as they are), 0 when the input's
   speakers have no mask order (the first channels as the input holds
   them), -1 with one line when the encoder has no layout with the kept
   speakers. */
static int KeptSpeakers(const char* outPath, int quiet, const FormatRequest* request,
                        const AudioStreamBasicDescription* outFormat,
                        const AudioChannelLayout* input, UInt32 inputChannels, LayoutBuffer* inOrder,
                        LayoutBuffer* fileLayout, UInt32* mask)
{
    const UInt32 channels = outFormat->mChannelsPerFrame;
    UInt32 inputMask = 0;
    *mask = 0;
    if (!MaskOrderLayout(input, inputChannels, inOrder, &inputMask))
        return 0;
    UInt32 kept = 0, n = 0, dropped = 0;
    for (UInt32 bit = 1; bit != 0; bit <<= 1)
        if ((inputMask & bit) != 0)
            *(n++ < channels ? &kept : &dropped) |= bit;
    char keptNames[160] = "", droppedNames[160] = "";
    AppendSpeakerNames(kept, keptNames, sizeof keptNames);
    AppendSpeakerNames(dropped, droppedNames, sizeof droppedNames);
    const int named = NameKeptSpeakers(outFormat, inOrder, channels, kept, fileLayout, mask);
    if (named < 0) {
        char code[16];
        fprintf(stderr, "tvconvert: %s: -c %u keeps the input's first %u speakers (%s), and %s has no %u-channel "
                        "layout with them\n",
                outPath, (unsigned)channels, (unsigned)channels, keptNames, EncoderName(request, code),
                (unsigned)channels);
    } else if (!quiet) {
        fprintf(stderr, "tvconvert: %s: %u of the input's %u channels: keeps %s, leaves out %s\n", outPath,
                (unsigned)channels, (unsigned)inputChannels, keptNames, droppedNames);
    }
    return named;
}

/* Whether a PCM output of more channels than the input has takes the
   speakers of its channel count's layout: 3 to 8 channels of an input that
   names its speakers, or of one or two channels (mono, stereo). The input's
   speakers go onto theirs, as into an encoder's layout, and the others are
   silent. */
static int RaisesSpeakers(const AudioStreamBasicDescription* outFormat, int inputNamesSpeakers, UInt32 inputChannels)
{
    return IsPCMLike(outFormat->mFormatID) && outFormat->mChannelsPerFrame > inputChannels &&
           outFormat->mChannelsPerFrame > 2 && (inputNamesSpeakers || inputChannels <= 2);
}

/* Why a conversion to more channels was refused ('fmt?'): the output's
   layout has no speaker for one of the input's (quad has none for the
   centre of 3.0). NULL when the input's speakers have no mask order. */
static const char* NoPlaceText(const AudioChannelLayout* input, UInt32 inputChannels,
                               const AudioStreamBasicDescription* outFormat, char* text, size_t size)
{
    LayoutBuffer order;
    UInt32 inputMask = 0;
    char have[160] = "", wanted[160] = "";
    if (!MaskOrderLayout(input, inputChannels, &order, &inputMask))
        return NULL;
    AppendSpeakerNames(inputMask, have, sizeof have);
    const unsigned channels = (unsigned)outFormat->mChannelsPerFrame;
    if (IsPCMLike(outFormat->mFormatID)) {
        AppendSpeakerNames(DefaultMask(channels), wanted, sizeof wanted);
        snprintf(text, size, "-c %u adds channels, and the %u-channel layout (%s) has no place for every one of the "
                             "input's speakers (%s)",
                 channels, channels, wanted, have);
    } else {
        snprintf(text, size, "-c %u adds channels, and the encoder's %u-channel layout has no place for every one of "
                             "the input's speakers (%s)",
                 channels, channels, have);
    }
    return text;
}

/* The output's layouts before the client format is set: a PCM output takes
   the input's speakers in mask order (its converter reorders into it), or
   with more channels the layout that files of its channel count without
   one are taken to have (3.0, quad, 5.0, 5.1, 6.1 or 7.1; the AAC encoder's
   for 5 to 7 channels); an encoder takes the one of its layouts with the
   input's speakers, else keeps its own. *client is the layout to give as
   the client layout, *mask the mask to store in the file afterwards (0 for
   none). */
static OSStatus SetOutputFileLayout(ExtAudioFileRef out, const AudioStreamBasicDescription* outFormat,
                                    const AudioChannelLayout* input, UInt32 inputChannels,
                                    LayoutBuffer* client, UInt32* mask)
{
    LayoutBuffer fileOrder;
    *mask = 0;
    if (input != NULL && !IsPCMLike(outFormat->mFormatID) && outFormat->mChannelsPerFrame == inputChannels) {
        LayoutBuffer encoder;
        switch (EncoderLayouts(outFormat, input, inputChannels, client, &encoder)) {
        case 2: return ExtAudioFileSetProperty(out, kExtAudioFileProperty_FileChannelLayout,
                                               LayoutSize(&encoder.mLayout), &encoder);
        case 1: return 0;
        case -1:
            /* Speakers the encoder has no layout for were refused before
               (SpeakersFit); the channels would go in as they come. */
            memset(client, 0, sizeof *client);
            return 0;
        default: break;
        }
    }
    if (input != NULL)
        memcpy(client, input, LayoutSize(input));
    if (RaisesSpeakers(outFormat, input != NULL, inputChannels)) {
        LayoutBuffer raised;
        BitmapLayout(DefaultMask(outFormat->mChannelsPerFrame), &raised);
        if (!MaskOrderLayout(&raised.mLayout, outFormat->mChannelsPerFrame, &fileOrder, mask)) {
            *mask = 0;
            return 0;
        }
        return ExtAudioFileSetProperty(out, kExtAudioFileProperty_FileChannelLayout, LayoutSize(&fileOrder.mLayout),
                                       &fileOrder);
    }
    if (input == NULL || !IsPCMLike(outFormat->mFormatID) || outFormat->mChannelsPerFrame != inputChannels ||
        !MaskOrderLayout(input, inputChannels, &fileOrder, mask)) {
        *mask = 0;
        return 0;
    }
    return ExtAudioFileSetProperty(out, kExtAudioFileProperty_FileChannelLayout, LayoutSize(&fileOrder.mLayout),
                                   &fileOrder);
}

/* After every other setting of the output: the container's own layout record
   as a mask, the form that readers of WAVE, AIFF and OXF files all take. */
static void StoreMask(ExtAudioFileRef out, UInt32 mask)
{
    AudioFileID file = NULL;
    UInt32 size = sizeof file;
    if (mask == 0 || ExtAudioFileGetProperty(out, kExtAudioFileProperty_AudioFile, &size, &file) != 0 || file == NULL)
        return;
    LayoutBuffer layout;
    BitmapLayout(mask, &layout);
    AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, LayoutSize(&layout.mLayout), &layout);
}

/* A new output file, noted in *made for its removal after a failure; 0 with
   a message when it cannot be made. */
static int CreateOutput(const char* path, const FileType* type, const AudioStreamBasicDescription* format,
                        ExtAudioFileRef* out, MadeOutput* made)
{
    struct stat st;
    int existed = stat(path, &st) == 0;
    PlURLRef url = URLFor(path);
    OSStatus status = ExtAudioFileCreateWithURL(url, type->mID, format, NULL, kAudioFileFlags_EraseFile, out);
    PlRelease(url);
    if (status != 0) {
        if (!existed && stat(path, &st) == 0 && S_ISREG(st.st_mode))
            remove(path); /* what a failed create left behind */
        char text[160];
        Report(path, "cannot create the output", status, OpenFailureText(path, status, 1, text, sizeof text));
        return 0;
    }
    NoteMadeOutput(made, path);
    return 1;
}

static int WriteTone(const char* path, const FileType* type)
{
    FormatRequest s16 = {kAudioFormatLinearPCM, 16, 0, 0};
    AudioStreamBasicDescription fileFormat;
    if (!OutputFormat(path, type, &s16, 44100, 2, &fileFormat))
        return 1;
    AudioStreamBasicDescription client = NativeFloat(44100, 2);
    ExtAudioFileRef file = NULL;
    MadeOutput made;
    if (!CreateOutput(path, type, &fileFormat, &file, &made))
        return 1;
    OSStatus status = ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
    float samples[2 * 4410];
    for (int block = 0; status == 0 && block < 10; ++block) {
        for (int i = 0; i < 4410; ++i) {
            double t = (block * 4410 + i) / 44100.0;
            samples[2 * i] = (float)(0.5 * sin(2 * M_PI * 440 * t));
            samples[2 * i + 1] = (float)(0.5 * sin(2 * M_PI * 660 * t));
        }
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        list.mBuffers[0].mDataByteSize = sizeof samples;
        list.mBuffers[0].mData = samples;
        status = ExtAudioFileWrite(file, 4410, &list);
    }
    OSStatus closeStatus = ExtAudioFileDispose(file);
    if (status != 0 || closeStatus != 0) {
        char text[160];
        const OSStatus failed = status != 0 ? status : closeStatus;
        Report(path, "cannot write the tone", failed, FileSystemReason(path, failed, 1, text, sizeof text));
        RemoveMadeOutput(&made);
        return 1;
    }
    printf("tvconvert: wrote a one-second 440/660 Hz tone to %s\n", path);
    return 0;
}

/* Set by SIGINT, SIGTERM and SIGHUP: the conversion stops at the next block
   and removes its partial output. */
static volatile sig_atomic_t gInterrupted;

static void Interrupt(int signalNumber)
{
    (void)signalNumber;
    gInterrupted = 1;
}

#if defined(_WIN32)
static void CatchInterrupts(void)
{
    /* Ctrl+C and Ctrl+Break reach the C runtime as SIGINT and SIGBREAK. */
    signal(SIGINT, Interrupt);
    signal(SIGTERM, Interrupt);
    signal(SIGBREAK, Interrupt);
}
#else
static void CatchInterrupts(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
}
#endif

typedef struct Options {
    const char* mTypeName;
    const char* mFormatName;
    double mRate;
    long mChannels;
    int mQuiet;
    double mTempo; /* 0: not asked */
    double mPitch; /* cents */
    int mStretch;  /* --tempo or --pitch given */
    UInt32 mBitRate; /* 0: the encoder's */
    UInt32 mSrcAlgorithm; /* -Q: the sample-rate converter's algorithm */
    UInt32 mSrcQuality;   /* and quality, 0 to 127 */
    const char* mInput;
    const char* mOutput;
} Options;

/* ---- tempo and pitch through the time-pitch unit ------------------------- */

enum { kStretchFrames = 4096 };

/* ---- reading the input past damaged packets ---------------------------- */

/* The converter passes over packets its decoder refuses, fewer than four in
   a row, and the read names the frames they held (the input's lost-frames
   property). Four in a row it gives up with 'nope': such a read delivers
   nothing and leaves the input's position where the read began, so the
   reader goes on past the damage by seeking. */
enum { kDecoderRefused = 0x6E6F7065 /* 'nope' */ };

typedef struct InputReader {
    ExtAudioFileRef mFile;
    const char* mPath;
    UInt32 mBytesPerFrame; /* of the client format */
    UInt32 mPacketFrames;  /* frames a packet of the file holds */
    SInt64 mLength;        /* the input's frames; 0 when unknown */
    SInt64 mStepUntil;     /* up to this frame, read a packet at a time */
    SInt64 mDamageFrom;    /* the frames left out being gathered, from here; -1 none */
    SInt64 mDamageEnd;     /* to before here */
    OSStatus mDamageStatus; /* of a read that failed in them; 0 when only passed over */
} InputReader;

static void InputReaderOpen(InputReader* r, ExtAudioFileRef file, const char* path, UInt32 bytesPerFrame,
                            const AudioStreamBasicDescription* fileFormat, SInt64 length)
{
    memset(r, 0, sizeof *r);
    r->mFile = file;
    r->mPath = path;
    r->mBytesPerFrame = bytesPerFrame;
    r->mPacketFrames = fileFormat->mFramesPerPacket != 0 ? fileFormat->mFramesPerPacket : 1024;
    r->mLength = length;
    r->mStepUntil = -1;
    r->mDamageFrom = -1;
}

/* One warning line for the frames left out (none past the input's end). */
static void ReportDamage(InputReader* r)
{
    if (r->mDamageFrom < 0)
        return;
    SInt64 end = r->mDamageEnd;
    if (r->mLength > 0 && end > r->mLength)
        end = r->mLength;
    if (end > r->mDamageFrom) {
        char code[16], status[48] = "";
        if (r->mDamageStatus != 0)
            snprintf(status, sizeof status, " (status %d %s)", (int)r->mDamageStatus,
                     CodeText((UInt32)r->mDamageStatus, code));
        fprintf(stderr, "tvconvert: %s: warning: frames %lld to %lld (%lld frames) cannot be decoded%s; they are left out\n",
                r->mPath, (long long)r->mDamageFrom, (long long)end - 1, (long long)(end - r->mDamageFrom), status);
    }
    r->mDamageFrom = -1;
}

/* Adds the frames from..end to those left out; frames apart from the
   stretch being gathered end it (its line is printed). */
static void NoteDamage(InputReader* r, SInt64 from, SInt64 end, OSStatus status)
{
    if (r->mDamageFrom >= 0 && from > r->mDamageEnd)
        ReportDamage(r);
    if (r->mDamageFrom < 0) {
        r->mDamageFrom = from;
        r->mDamageEnd = end;
        r->mDamageStatus = status;
        return;
    }
    if (end > r->mDamageEnd)
        r->mDamageEnd = end;
    if (r->mDamageStatus == 0)
        r->mDamageStatus = status;
}

/* The frames a successful read left out; delivered frames after them end
   the stretch. */
static void NoteLostFrames(InputReader* r, UInt32 delivered)
{
    UInt32 size = 0;
    if (ExtAudioFileGetPropertyInfo(r->mFile, kExtAudioFileProperty_LostFrames, &size, NULL) == 0 && size != 0) {
        ExtAudioFileLostFrames* lost = malloc(size);
        if (lost != NULL && ExtAudioFileGetProperty(r->mFile, kExtAudioFileProperty_LostFrames, &size, lost) == 0)
            for (UInt32 i = 0; i < size / sizeof *lost; ++i)
                NoteDamage(r, lost[i].mStartFrame, lost[i].mStartFrame + lost[i].mFrameCount, 0);
        free(lost);
    }
    SInt64 now = 0;
    if (delivered == 0 || (ExtAudioFileTell(r->mFile, &now) == 0 && now > r->mDamageEnd))
        ReportDamage(r);
}

/* Reads up to *ioFrames frames into the list's one buffer. A read that meets
   four packets in a row that the decoder refuses is done again a packet at a
   time from where it began; the packet a read then fails at is passed by
   seeking one packet further. A warning names each stretch of frames left
   out. */
static OSStatus ReadInput(InputReader* r, UInt32* ioFrames, AudioBufferList* list)
{
    const UInt32 wanted = *ioFrames;
    const UInt32 capacity = list->mBuffers[0].mDataByteSize;
    *ioFrames = 0;
    for (;;) {
        SInt64 at = 0;
        const int located = ExtAudioFileTell(r->mFile, &at) == 0;
        UInt32 n = wanted;
        if (located && at < r->mStepUntil && n > r->mPacketFrames)
            n = r->mPacketFrames;
        list->mBuffers[0].mDataByteSize = (UInt64)n * r->mBytesPerFrame < capacity ? n * r->mBytesPerFrame : capacity;
        OSStatus status = ExtAudioFileRead(r->mFile, &n, list);
        if (status != kDecoderRefused || !located) {
            if (status == 0) {
                NoteLostFrames(r, n);
                *ioFrames = n;
            }
            return status;
        }
        if (at >= r->mStepUntil) {
            /* Somewhere in this read: read it again a packet at a time. */
            r->mStepUntil = at + wanted;
            continue;
        }
        NoteDamage(r, at, at + r->mPacketFrames, status);
        if (r->mStepUntil < at + 2 * (SInt64)r->mPacketFrames)
            r->mStepUntil = at + 2 * (SInt64)r->mPacketFrames;
        status = ExtAudioFileSeek(r->mFile, at + r->mPacketFrames);
        if (status != 0)
            return status;
    }
}

typedef struct Stretch {
    AudioUnit mUnit;
    ExtAudioFileRef mFile;
    InputReader* mReader; /* reads mFile */
    UInt32 mChannels;
    float* mInterleaved;   /* kStretchFrames frames read from the file */
    float* mPlanar;        /* kStretchFrames frames per channel: silence for a buffer the unit leaves out */
    AudioBufferList* mList; /* one buffer per channel, the unit's own after a render */
    int mEnded;
    SInt64 mSkip;          /* the unit's latency, in output frames */
    SInt64 mLeft;          /* output frames still to write; -1 unknown */
    SInt64 mPastEnd;       /* frames rendered after the input ended */
    double mTime;
} Stretch;

/* Four floats, and a shuffle of two of them, for the stereo copies. */
typedef float V4 __attribute__((vector_size(16)));
#if defined(__clang__)
#define Shuffle4(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
typedef int V4Index __attribute__((vector_size(16)));
#define Shuffle4(a, b, i, j, k, l) __builtin_shuffle(a, b, (V4Index){i, j, k, l})
#endif

/* The unit's input: the next frames of the file, silence past its end. */
static OSStatus StretchInput(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp,
                             UInt32 bus, UInt32 frames, AudioBufferList* data)
{
    Stretch* s = refCon;
    (void)flags;
    (void)stamp;
    (void)bus;
    if (frames > kStretchFrames)
        return -50;
    UInt32 got = 0;
    while (got < frames && !s->mEnded) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = s->mChannels;
        list.mBuffers[0].mDataByteSize = (UInt32)(sizeof(float) * (frames - got) * s->mChannels);
        list.mBuffers[0].mData = s->mInterleaved + (size_t)got * s->mChannels;
        UInt32 n = frames - got;
        OSStatus status = ReadInput(s->mReader, &n, &list);
        if (status != 0)
            return status;
        if (n == 0)
            s->mEnded = 1;
        got += n;
    }
    /* The frames read, split into the unit's buffers (a stereo pair in one
       pass), then silence past the end of the file. */
    const UInt32 channels = s->mChannels;
    const float* in = s->mInterleaved;
    if (channels == 2 && data->mNumberBuffers >= 2) {
        float* left = data->mBuffers[0].mData;
        float* right = data->mBuffers[1].mData;
        UInt32 i = 0;
        for (; i + 4 <= got; i += 4) {
            V4 a, b;
            memcpy(&a, in + 2 * (size_t)i, sizeof a);
            memcpy(&b, in + 2 * (size_t)i + 4, sizeof b);
            const V4 l = Shuffle4(a, b, 0, 2, 4, 6), r = Shuffle4(a, b, 1, 3, 5, 7);
            memcpy(left + i, &l, sizeof l);
            memcpy(right + i, &r, sizeof r);
        }
        for (; i < got; ++i) {
            left[i] = in[2 * (size_t)i];
            right[i] = in[2 * (size_t)i + 1];
        }
    } else {
        for (UInt32 c = 0; c < data->mNumberBuffers && c < channels; ++c) {
            float* out = data->mBuffers[c].mData;
            for (UInt32 i = 0; i < got; ++i)
                out[i] = in[(size_t)i * channels + c];
        }
    }
    for (UInt32 c = 0; c < data->mNumberBuffers && c < channels; ++c)
        if (got < frames)
            memset((float*)data->mBuffers[c].mData + got, 0, sizeof(float) * (frames - got));
    return 0;
}

static void StretchClose(Stretch* s)
{
    if (s->mUnit != NULL)
        AudioComponentInstanceDispose(s->mUnit);
    free(s->mInterleaved);
    free(s->mPlanar);
    free(s->mList);
    memset(s, 0, sizeof *s);
}

static OSStatus StretchOpen(Stretch* s, const Options* o, InputReader* reader, double rate, UInt32 channels,
                            SInt64 totalFrames)
{
    memset(s, 0, sizeof *s);
    s->mFile = reader->mFile;
    s->mReader = reader;
    s->mChannels = channels;
    AudioComponentDescription d = {0x61756663 /* aufc */, 0x6E757470 /* nutp */, 0x6E726C6F /* nrlo */, 0, 0};
    AudioComponent c = AudioComponentFindNext(NULL, &d);
    if (c == NULL)
        return kAudioUnitErr_InvalidElement;
    OSStatus status = AudioComponentInstanceNew(c, &s->mUnit);
    s->mInterleaved = malloc(sizeof(float) * kStretchFrames * channels);
    s->mPlanar = malloc(sizeof(float) * kStretchFrames * channels);
    s->mList = malloc(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * channels);
    if (status == 0 && (s->mInterleaved == NULL || s->mPlanar == NULL || s->mList == NULL))
        status = kTvxMemFullErr;
    AudioStreamBasicDescription f;
    memset(&f, 0, sizeof f);
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = f.mBytesPerFrame = 4;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    UInt32 maxFrames = kStretchFrames;
    AURenderCallbackStruct callback = {StretchInput, s};
    if (status == 0)
        status = AudioUnitSetProperty(s->mUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
    if (status == 0)
        status = AudioUnitSetProperty(s->mUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
    if (status == 0)
        status = AudioUnitSetProperty(s->mUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                      &maxFrames, sizeof maxFrames);
    if (status == 0)
        status = AudioUnitSetProperty(s->mUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                                      &callback, sizeof callback);
    if (status == 0)
        status = AudioUnitSetParameter(s->mUnit, 0, kAudioUnitScope_Global, 0, (Float32)o->mTempo, 0);
    if (status == 0)
        status = AudioUnitSetParameter(s->mUnit, 1, kAudioUnitScope_Global, 0, (Float32)o->mPitch, 0);
    if (status == 0)
        status = AudioUnitInitialize(s->mUnit);
    Float64 latency = 0.0;
    UInt32 size = sizeof latency;
    if (status == 0)
        status = AudioUnitGetProperty(s->mUnit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size);
    if (status != 0) {
        StretchClose(s);
        return status;
    }
    s->mSkip = (SInt64)floor(latency * rate + 0.5);
    s->mLeft = totalFrames > 0 ? (SInt64)floor((double)totalFrames / o->mTempo + 0.5) : -1;
    return 0;
}

/* Up to *ioFrames interleaved frames of the stretched input into buffer; 0
   at the end. */
static OSStatus StretchRead(Stretch* s, UInt32* ioFrames, float* buffer)
{
    UInt32 wanted = *ioFrames < kStretchFrames ? *ioFrames : kStretchFrames;
    *ioFrames = 0;
    for (;;) {
        if (s->mLeft == 0 || (s->mLeft < 0 && s->mEnded && s->mPastEnd > s->mSkip + kStretchFrames))
            return 0;
        UInt32 n = wanted;
        if (s->mLeft > 0 && s->mSkip == 0 && (SInt64)n > s->mLeft)
            n = (UInt32)s->mLeft;
        /* No buffers of our own: the unit hands over its own, which saves
           copying every frame into ours. */
        s->mList->mNumberBuffers = s->mChannels;
        for (UInt32 c = 0; c < s->mChannels; ++c) {
            s->mList->mBuffers[c].mNumberChannels = 1;
            s->mList->mBuffers[c].mDataByteSize = (UInt32)(sizeof(float) * n);
            s->mList->mBuffers[c].mData = NULL;
        }
        AudioTimeStamp stamp;
        memset(&stamp, 0, sizeof stamp);
        stamp.mSampleTime = s->mTime;
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        OSStatus status = AudioUnitRender(s->mUnit, &flags, &stamp, 0, n, s->mList);
        if (status != 0)
            return status;
        s->mTime += n;
        if (s->mEnded)
            s->mPastEnd += n;
        UInt32 first = 0;
        if (s->mSkip > 0) {
            first = s->mSkip < (SInt64)n ? (UInt32)s->mSkip : n;
            s->mSkip -= first;
        }
        if (first == n)
            continue;
        UInt32 count = n - first;
        if (s->mLeft > 0 && (SInt64)count > s->mLeft)
            count = (UInt32)s->mLeft;
        /* Each channel's rendered frames; a buffer the unit did not fill
           reads as silence. */
        for (UInt32 c = 0; c < s->mChannels; ++c) {
            const AudioBuffer* b = c < s->mList->mNumberBuffers ? &s->mList->mBuffers[c] : NULL;
            if (b == NULL || b->mData == NULL || b->mDataByteSize < sizeof(float) * n) {
                float* silence = s->mPlanar + (size_t)c * kStretchFrames;
                memset(silence, 0, sizeof(float) * n);
                s->mList->mBuffers[c].mData = silence;
            }
        }
        if (s->mChannels == 2) {
            const float* left = (const float*)s->mList->mBuffers[0].mData + first;
            const float* right = (const float*)s->mList->mBuffers[1].mData + first;
            UInt32 i = 0;
            for (; i + 4 <= count; i += 4) {
                V4 l, r;
                memcpy(&l, left + i, sizeof l);
                memcpy(&r, right + i, sizeof r);
                const V4 a = Shuffle4(l, r, 0, 4, 1, 5), b = Shuffle4(l, r, 2, 6, 3, 7);
                memcpy(buffer + 2 * (size_t)i, &a, sizeof a);
                memcpy(buffer + 2 * (size_t)i + 4, &b, sizeof b);
            }
            for (; i < count; ++i) {
                buffer[2 * (size_t)i] = left[i];
                buffer[2 * (size_t)i + 1] = right[i];
            }
        } else {
            for (UInt32 i = 0; i < count; ++i)
                for (UInt32 c = 0; c < s->mChannels; ++c)
                    buffer[(size_t)i * s->mChannels + c] = ((const float*)s->mList->mBuffers[c].mData)[first + i];
        }
        if (s->mLeft > 0)
            s->mLeft -= count;
        *ioFrames = count;
        return 0;
    }
}

/* Whether the library opens a file it wrote: a file type that cannot
   hold an empty stream (a bare run of frames with no header) leaves a file
   nothing can read. 0 when it opens, else the open's status. */
static OSStatus OutputOpenStatus(const char* path)
{
    PlURLRef url = URLFor(path);
    AudioFileID file = NULL;
    OSStatus status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    PlRelease(url);
    if (status == 0)
        AudioFileClose(file);
    return status;
}

/* The client format both sides meet in. Integer samples of the input's
   width when integer PCM or lossless audio goes to integer PCM or lossless
   audio of at least its depth at the same rate and channel count: nothing to
   round, every bit kept (fewer bits are rounded from float). A tempo or pitch change works in 32-bit float, the time-pitch unit's
   format; everything else in 64-bit float, which holds 32-bit samples
   exactly. */
static AudioStreamBasicDescription ClientFormat(const Options* o, const AudioStreamBasicDescription* in,
                                                const AudioStreamBasicDescription* out)
{
    if (o->mStretch)
        return NativeFloat(in->mSampleRate, in->mChannelsPerFrame);
    AudioStreamBasicDescription f;
    memset(&f, 0, sizeof f);
    f.mSampleRate = in->mSampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = in->mChannelsPerFrame;
    const UInt32 depth = IntegerDepth(in);
    if (depth != 0 && IntegerDepth(out) >= depth && in->mSampleRate == out->mSampleRate &&
        in->mChannelsPerFrame == out->mChannelsPerFrame) {
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        f.mBitsPerChannel = depth <= 16 ? 16 : 32;
    } else {
        f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        f.mBitsPerChannel = 64;
    }
    f.mBytesPerFrame = f.mBytesPerPacket = f.mChannelsPerFrame * f.mBitsPerChannel / 8;
    return f;
}

/* The values a codec's encoder answers for a question, as UInt32 channel
   counts or rate ranges; 0 when it answers nothing. */
static UInt32 EncoderRates(UInt32 formatID, AudioValueRange* ranges, UInt32 capacity)
{
    UInt32 size = 0;
    if (AudioFormatGetPropertyInfo(kAudioFormatProperty_AvailableEncodeSampleRates, sizeof formatID, &formatID,
                                   &size) != 0)
        return 0;
    if (size > capacity * sizeof *ranges)
        size = capacity * (UInt32)sizeof *ranges;
    if (AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeSampleRates, sizeof formatID, &formatID, &size,
                               ranges) != 0)
        return 0;
    return size / (UInt32)sizeof *ranges;
}

static UInt32 EncoderChannelCounts(UInt32 formatID, double rate, UInt32* counts, UInt32 capacity)
{
    AudioStreamBasicDescription d;
    memset(&d, 0, sizeof d);
    d.mFormatID = formatID;
    d.mSampleRate = rate;
    UInt32 size = 0;
    if (AudioFormatGetPropertyInfo(kAudioFormatProperty_AvailableEncodeNumberChannels, sizeof d, &d, &size) != 0)
        return 0;
    if (size > capacity * sizeof *counts)
        size = capacity * (UInt32)sizeof *counts;
    if (AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeNumberChannels, sizeof d, &d, &size, counts) != 0)
        return 0;
    return size / (UInt32)sizeof *counts;
}

/* A sample rate as the user wrote it: the fewest decimals that read back as
   the same number (8000, 8000.5, 44100.1), never rounded to a whole hertz. */
static const char* RateText(double rate, char text[40])
{
    for (int decimals = 0; decimals <= 17; ++decimals) {
        snprintf(text, 40, "%.*f", decimals, rate);
        if (strtod(text, NULL) == rate)
            return text;
    }
    snprintf(text, 40, "%.17g", rate);
    return text;
}

/* A codec that encodes only some sample rates or channel counts: what -r and
   -c did not fix becomes the codec's only rate or count (the converter
   resamples and mixes down); otherwise one line says what it takes. */
static int FitEncoder(const Options* o, const FormatRequest* request, double* rate, UInt32* channels)
{
    if (IsPCMLike(request->mID))
        return 1;
    DataFormat* format = EncodableFormat(request->mID);
    char code[16];
    const char* name = format != NULL && DataFormatName(format)[0] ? format->mName : CodeText(request->mID, code);
    char text[512] = "";
    AudioValueRange ranges[64];
    const UInt32 rangeCount = EncoderRates(request->mID, ranges, 64);
    int rateFits = rangeCount == 0;
    int oneRate = rangeCount > 0;
    for (UInt32 i = 0; i < rangeCount; ++i) {
        if (ranges[i].mMinimum <= 0 || (*rate >= ranges[i].mMinimum && *rate <= ranges[i].mMaximum))
            rateFits = 1;
        if (ranges[i].mMinimum != ranges[i].mMaximum || ranges[i].mMinimum != ranges[0].mMinimum)
            oneRate = 0;
        char low[40], high[40];
        if (ranges[i].mMinimum == ranges[i].mMaximum)
            snprintf(text + strlen(text), sizeof text - strlen(text), "%s%s", i ? ", " : "",
                     RateText(ranges[i].mMinimum, low));
        else
            snprintf(text + strlen(text), sizeof text - strlen(text), "%s%s to %s", i ? ", " : "",
                     RateText(ranges[i].mMinimum, low), RateText(ranges[i].mMaximum, high));
    }
    if (!rateFits && oneRate && o->mRate <= 0) {
        *rate = ranges[0].mMinimum;
    } else if (!rateFits) {
        char given[40];
        fprintf(stderr, "tvconvert: %s: %s encodes at %s Hz, not %s Hz (choose one with -r)\n", o->mOutput, name,
                text, RateText(*rate, given));
        return 0;
    }
    UInt32 counts[64];
    const UInt32 countCount = EncoderChannelCounts(request->mID, *rate, counts, 64);
    int countFits = countCount == 0;
    text[0] = '\0';
    for (UInt32 i = 0; i < countCount; ++i) {
        if (counts[i] == *channels)
            countFits = 1;
        snprintf(text + strlen(text), sizeof text - strlen(text), "%s%u", i ? ", " : "", (unsigned)counts[i]);
    }
    if (!countFits && countCount == 1 && o->mChannels <= 0) {
        *channels = counts[0];
    } else if (!countFits) {
        fprintf(stderr, "tvconvert: %s: %s encodes %s channel%s, not %u (choose a count with -c)\n", o->mOutput, name,
                text, countCount == 1 && counts[0] == 1 ? "" : "s", (unsigned)*channels);
        return 0;
    }
    return 1;
}

/* Why -r was refused: the sample-rate converter takes an input rate up to
   1950 times the output rate and down to 1/3000 of it, and tvconvert takes
   rates up to 10 MHz. */
static const char* RateRangeText(double inRate, double outRate, char* text, size_t size)
{
    char in[40], low[40], high[40], out[40];
    const double lowest = ceil(inRate / 1950.0 * 100.0) / 100.0;
    const double highest = inRate * 3000.0 < 1e7 ? floor(inRate * 3000.0) : 1e7;
    snprintf(text, size,
             "the sample-rate converter changes a rate by a factor of 1/1950 to 3000: from %s Hz, -r takes %s to "
             "%s Hz, not %s Hz",
             RateText(inRate, in), RateText(lowest, low), RateText(highest, high), RateText(outRate, out));
    return text;
}

/* Why -b was refused: the bit rates the encoder takes at the output's rate
   and channel count (those of the format's list that its converter
   accepts), or that the data format has no bit rate to choose. */
static const char* BitRateText(AudioConverterRef converter, const FormatRequest* request,
                               const AudioStreamBasicDescription* outFormat, UInt32 asked, char* text, size_t size)
{
    char code[16], rate[40];
    const char* name = IsPCMLike(request->mID) ? "linear PCM" : EncoderName(request, code);
    UInt32 id = request->mID;
    AudioValueRange ranges[64];
    UInt32 rangeSize = 0;
    UInt32 lowest = 0, highest = 0;
    if (converter != 0 && !IsPCMLike(id) &&
        AudioFormatGetPropertyInfo(kAudioFormatProperty_AvailableEncodeBitRates, sizeof id, &id, &rangeSize) == 0) {
        if (rangeSize > sizeof ranges)
            rangeSize = sizeof ranges;
        if (AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeBitRates, sizeof id, &id, &rangeSize,
                                   ranges) != 0)
            rangeSize = 0;
        for (UInt32 i = 0; i < rangeSize / sizeof ranges[0]; ++i)
            for (int end = 0; end < 2; ++end) {
                const double value = end == 0 ? ranges[i].mMinimum : ranges[i].mMaximum;
                UInt32 bits = value >= 1 && value <= 4e9 ? (UInt32)value : 0;
                if (bits == 0 ||
                    AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof bits, &bits) != 0)
                    continue;
                if (lowest == 0 || bits < lowest)
                    lowest = bits;
                if (bits > highest)
                    highest = bits;
            }
    }
    if (highest == 0)
        snprintf(text, size, "%s has no bit rate to choose (-b sets an encoder's target bit rate)", name);
    else
        snprintf(text, size, "%s at %s Hz and %u channel%s takes %u to %u bits per second, not %u", name,
                 RateText(outFormat->mSampleRate, rate), (unsigned)outFormat->mChannelsPerFrame,
                 outFormat->mChannelsPerFrame == 1 ? "" : "s", (unsigned)lowest, (unsigned)highest, (unsigned)asked);
    return text;
}

/* ---- sample-rate conversion quality -------------------------------------- */

/* The converter's algorithms by their codes' names, and its qualities by
   name or number. The default is the least costly setting that keeps every
   tone past 1.05 times the new Nyquist frequency 100 dB down at the rates
   from 8 to 192 kHz (docs/src-bench.md). */
enum {
    kDefaultSrcAlgorithm = TVX_FOURCC('b', 'a', 't', 's'),
    kDefaultSrcQuality = 0x40
};

static int ParseQuality(const char* text, UInt32* algorithm, UInt32* quality)
{
    static const struct {
        const char* mName;
        UInt32 mCode;
    } kAlgorithms[] = {{"line", TVX_FOURCC('l', 'i', 'n', 'e')},
                       {"norm", TVX_FOURCC('n', 'o', 'r', 'm')},
                       {"bats", TVX_FOURCC('b', 'a', 't', 's')}};
    static const struct {
        const char* mName;
        UInt32 mValue;
    } kQualities[] = {{"min", 0}, {"low", 0x20}, {"medium", 0x40}, {"high", 0x60}, {"max", 0x7F}};
    const char* colon = strchr(text, ':');
    const size_t nameLength = colon != NULL ? (size_t)(colon - text) : strlen(text);
    size_t i;
    for (i = 0; i < sizeof kAlgorithms / sizeof kAlgorithms[0]; ++i)
        if (strlen(kAlgorithms[i].mName) == nameLength && strncmp(text, kAlgorithms[i].mName, nameLength) == 0)
            break;
    if (i == sizeof kAlgorithms / sizeof kAlgorithms[0])
        return 0;
    *algorithm = kAlgorithms[i].mCode;
    if (colon == NULL)
        return 1;
    const char* q = colon + 1;
    for (size_t j = 0; j < sizeof kQualities / sizeof kQualities[0]; ++j)
        if (strcmp(q, kQualities[j].mName) == 0) {
            *quality = kQualities[j].mValue;
            return 1;
        }
    char* end = NULL;
    const long v = strtol(q, &end, 10);
    if (end == q || *end != '\0' || v < 0 || v > 127)
        return 0;
    *quality = (UInt32)v;
    return 1;
}

/* Whether the output type's header holds the rate as it is: most hold whole
   hertz, AIFF and AIFC an extended float, oxf a double. */
static int TypeHoldsRate(const FileType* type, double rate)
{
    if (rate == floor(rate))
        return 1;
    return type->mID == TVX_FOURCC('A', 'I', 'F', 'F') || type->mID == TVX_FOURCC('A', 'I', 'F', 'C') ||
           type->mID == TVX_FOURCC('o', 'x', 'f', 'f');
}

/* Sets the output's sample-rate converter to the chosen algorithm and
   quality; the file then takes the converter's new settings. A conversion
   without a rate stage (an encoder that takes the input's rate and
   converts it itself) keeps its own filter. */
static OSStatus SetConverterQuality(ExtAudioFileRef out, const Options* o)
{
    AudioConverterRef converter = 0;
    UInt32 size = sizeof converter;
    OSStatus status = ExtAudioFileGetProperty(out, kExtAudioFileProperty_AudioConverter, &size, &converter);
    if (status != 0 || converter == 0)
        return status;
    status = AudioConverterSetProperty(converter, kAudioConverterSampleRateConverterAlgorithm,
                                       sizeof o->mSrcAlgorithm, &o->mSrcAlgorithm);
    if (status == kAudioConverterErr_PropertyNotSupported)
        return 0;
    if (status == 0)
        status = AudioConverterSetProperty(converter, kAudioConverterSampleRateConverterQuality, sizeof o->mSrcQuality,
                                           &o->mSrcQuality);
    if (status == 0) {
        PlTypeRef none = NULL;
        status = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ConverterConfig, sizeof none, &none);
    }
    return status;
}

/* A WAVE file cut short (a copy or a download that stopped) reads as the
   frames it holds: one warning line names the frames its data chunk's
   header promises and the file lacks. The header's length is read from the
   file itself, 8 bytes before the audio data; a chunk of unknown length
   (0xFFFFFFFF, as a writer to a pipe leaves it) promises nothing. */
static void ReportShortWAVE(ExtAudioFileRef in, const char* path, const AudioStreamBasicDescription* format)
{
    AudioFileID file = NULL;
    UInt32 size = sizeof file;
    UInt32 type = 0;
    SInt64 offset = 0, packets = 0;
    UInt64 bytes = 0;
    if (format->mBytesPerPacket == 0 || format->mFramesPerPacket == 0 ||
        ExtAudioFileGetProperty(in, kExtAudioFileProperty_AudioFile, &size, &file) != 0 || file == NULL)
        return;
    size = sizeof type;
    if (AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type) != 0 || type != kAudioFileWAVEType)
        return;
    size = sizeof offset;
    if (AudioFileGetProperty(file, kAudioFilePropertyDataOffset, &size, &offset) != 0 || offset < 8)
        return;
    size = sizeof bytes;
    if (AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &bytes) != 0)
        return;
    size = sizeof packets;
    if (AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets) != 0)
        return;
    unsigned char header[8];
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return;
    const int read = fseek(f, (long)(offset - 8), SEEK_SET) == 0 && fread(header, 1, sizeof header, f) == sizeof header;
    fclose(f);
    if (!read || memcmp(header, "data", 4) != 0)
        return;
    const UInt32 promised = (UInt32)header[4] | (UInt32)header[5] << 8 | (UInt32)header[6] << 16 |
                            (UInt32)header[7] << 24;
    if (promised == 0xFFFFFFFFu || promised <= bytes)
        return;
    const SInt64 promisedFrames = (SInt64)(promised / format->mBytesPerPacket) * format->mFramesPerPacket;
    const SInt64 heldFrames = packets * format->mFramesPerPacket;
    if (promisedFrames > heldFrames)
        fprintf(stderr, "tvconvert: %s: warning: the file is cut short: it lacks %lld of the %lld frames its header "
                        "promises; the %lld it holds are converted\n",
                path, (long long)(promisedFrames - heldFrames), (long long)promisedFrames, (long long)heldFrames);
}

/* Reads the input through a client PCM format and writes it to the output,
   whose converter changes channels, rate, speaker order and data format. */
static int Convert(const Options* o, const FileType* outType, const FormatRequest* requested)
{
    PlURLRef url = URLFor(o->mInput);
    ExtAudioFileRef in = NULL;
    OSStatus status = ExtAudioFileOpenURL(url, &in);
    PlRelease(url);
    if (status != 0) {
        char text[160];
        Report(o->mInput, "cannot open the input", status, OpenFailureText(o->mInput, status, 0, text, sizeof text));
        return 1;
    }
    AudioStreamBasicDescription inFormat;
    UInt32 size = sizeof inFormat;
    status = ExtAudioFileGetProperty(in, kExtAudioFileProperty_FileDataFormat, &size, &inFormat);
    if (status == 0 && (inFormat.mChannelsPerFrame == 0 || !(inFormat.mSampleRate > 0)))
        status = kAudioFileUnsupportedDataFormatError;
    if (status != 0) {
        Report(o->mInput, "cannot read the input's format", status, NULL);
        ExtAudioFileDispose(in);
        return 1;
    }
    SInt64 totalFrames = 0;
    size = sizeof totalFrames;
    if (ExtAudioFileGetProperty(in, kExtAudioFileProperty_FileLengthFrames, &size, &totalFrames) != 0)
        totalFrames = 0;
    ReportShortWAVE(in, o->mInput, &inFormat);

    double outRate = o->mRate > 0 ? o->mRate : inFormat.mSampleRate;
    UInt32 outChannels = o->mChannels > 0 ? (UInt32)o->mChannels : inFormat.mChannelsPerFrame;
    FormatRequest request;
    FormatRequest fallback;
    if (requested != NULL && requested->mID == kAudioFormatLinearPCM && requested->mBits == 0) {
        /* Linear PCM of no named width: the input's, when it is PCM the type
           holds, else 16-bit. */
        request = (FormatRequest){kAudioFormatLinearPCM, 16, 0, 0};
        if (DefaultRequest(outType, &inFormat, &fallback) && fallback.mID == kAudioFormatLinearPCM)
            request = fallback;
    } else if (requested != NULL) {
        request = *requested;
    } else if (!DefaultRequest(outType, &inFormat, &request)) {
        fprintf(stderr, "tvconvert: %s: this build encodes no data format that %s files hold\n", o->mOutput,
                outType->mName);
        ExtAudioFileDispose(in);
        return 1;
    }
    if (request.mID == kLosslessFormatID && IntegerDepth(&inFormat) != 0)
        request.mBits = IntegerDepth(&inFormat); /* keep the input's depth, no more */
    if (!FitEncoder(o, &request, &outRate, &outChannels)) {
        ExtAudioFileDispose(in);
        return 1;
    }
    AudioStreamBasicDescription outFormat;
    if (!OutputFormat(o->mOutput, outType, &request, outRate, outChannels, &outFormat)) {
        ExtAudioFileDispose(in);
        return 1;
    }

    AudioStreamBasicDescription inClient = ClientFormat(o, &inFormat, &outFormat);
    AudioStreamBasicDescription outClient = inClient;
    LayoutBuffer inLayout;
    const int layoutKind = InputLayout(in, inFormat.mChannelsPerFrame, &inLayout);
    const int haveLayout = layoutKind != 0;
    status = ExtAudioFileSetProperty(in, kExtAudioFileProperty_ClientDataFormat, sizeof inClient, &inClient);
    if (status != 0) {
        char text[256];
        const char* why = NoDecoderText(&inFormat, text, sizeof text);
        if (why == NULL && status == kAudioFileUnsupportedDataFormatError && inFormat.mFormatID != kAudioFormatLinearPCM)
            why = StreamNoDecoderText(&inFormat, text, sizeof text);
        Report(o->mInput, "cannot decode the input", status, why);
        ExtAudioFileDispose(in);
        return 1;
    }

    if (layoutKind != 0 && !SpeakersFit(o->mOutput, &request, &outFormat, &inLayout.mLayout,
                                        inFormat.mChannelsPerFrame, layoutKind == 2)) {
        ExtAudioFileDispose(in);
        return 1;
    }
    /* Fewer channels: the input is read in mask order, and the output keeps
       and names its first speakers. */
    LayoutBuffer inOrder, keptLayout;
    UInt32 keptMask = 0;
    const int kept = layoutKind != 0 && outChannels < inFormat.mChannelsPerFrame
                         ? KeptSpeakers(o->mOutput, o->mQuiet, &request, &outFormat, &inLayout.mLayout, inFormat.mChannelsPerFrame,
                                        &inOrder, &keptLayout, &keptMask)
                         : 0;
    if (kept < 0) {
        ExtAudioFileDispose(in);
        return 1;
    }
    if (kept > 0 && layoutKind == 1 &&
        (status = ExtAudioFileSetProperty(in, kExtAudioFileProperty_ClientChannelLayout, LayoutSize(&inOrder.mLayout),
                                          &inOrder)) != 0) {
        Report(o->mInput, "cannot decode the input", status, NULL);
        ExtAudioFileDispose(in);
        return 1;
    }

    /* More channels than any layout of this tool's has: the added channels
       would have no speakers to be silent on, so the count is refused. */
    if (RaisesSpeakers(&outFormat, haveLayout, inFormat.mChannelsPerFrame) && DefaultMask(outChannels) == 0) {
        fprintf(stderr, "tvconvert: %s: -c %u adds channels, and there is no %u-channel speaker layout to place the "
                        "input's speakers in (at most 8 channels)\n",
                o->mOutput, (unsigned)outChannels, (unsigned)outChannels);
        ExtAudioFileDispose(in);
        return 1;
    }

    /* From the output's creation on, a failure, an interruption too, removes
       the partial output. */
    CatchInterrupts();
    ExtAudioFileRef out = NULL;
    MadeOutput made;
    if (!CreateOutput(o->mOutput, outType, &outFormat, &out, &made)) {
        ExtAudioFileDispose(in);
        return 1;
    }
    const char* failedStep = NULL;
    const char* failedFile = o->mOutput;
    const char* failedText = NULL;
    char largeText[192], bitRateText[256], rateRangeText[320], noPlaceText[512];
    UInt32 mask = 0;
    LayoutBuffer clientLayout;
    if (kept > 0) {
        /* The converter takes the kept speakers by name (the channels in
           mask order, the first ones when they need no names). */
        memset(&clientLayout, 0, sizeof clientLayout);
        status = 0;
        if (kept == 2) {
            clientLayout = inOrder;
            mask = keptMask;
            status = ExtAudioFileSetProperty(out, kExtAudioFileProperty_FileChannelLayout,
                                             LayoutSize(&keptLayout.mLayout), &keptLayout);
        }
    } else {
        status = SetOutputFileLayout(out, &outFormat, haveLayout ? &inLayout.mLayout : NULL,
                                     inFormat.mChannelsPerFrame, &clientLayout, &mask);
    }
    if (status == 0)
        status = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ClientDataFormat, sizeof outClient, &outClient);
    if (status == 0 && haveLayout && LayoutChannelCount(&clientLayout.mLayout) == inFormat.mChannelsPerFrame)
        status = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ClientChannelLayout,
                                         LayoutSize(&clientLayout.mLayout), &clientLayout);
    if (status != 0) {
        failedStep = outClient.mSampleRate != outFormat.mSampleRate || outClient.mChannelsPerFrame != outChannels
                         ? "cannot convert the channels or sample rate"
                         : "cannot encode the output's data format";
        if (status == kAudioConverterErr_FormatNotSupported && haveLayout && outChannels > inFormat.mChannelsPerFrame)
            failedText = NoPlaceText(&inLayout.mLayout, inFormat.mChannelsPerFrame, &outFormat, noPlaceText,
                                     sizeof noPlaceText);
        if (status == kAudioConverterErr_FormatNotSupported && failedText == NULL)
            failedText = "this build has no converter for it";
        else if (status == kAudioConverterErr_OutputSampleRateOutOfRange ||
                 status == kAudioConverterErr_InputSampleRateOutOfRange)
            failedText = RateRangeText(inFormat.mSampleRate, outRate, rateRangeText, sizeof rateRangeText);
    }

    if (failedStep == NULL && o->mBitRate != 0) {
        /* The encoder's target bit rate, then the file takes the converter's
           new settings. */
        AudioConverterRef converter = 0;
        size = sizeof converter;
        status = ExtAudioFileGetProperty(out, kExtAudioFileProperty_AudioConverter, &size, &converter);
        if (status == 0)
            status = AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof o->mBitRate,
                                               &o->mBitRate);
        if (status == 0) {
            PlTypeRef none = NULL;
            status = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ConverterConfig, sizeof none, &none);
        }
        if (status != 0) {
            failedStep = "cannot use that bit rate for the output's data format";
            failedText = BitRateText(converter, &request, &outFormat, o->mBitRate, bitRateText, sizeof bitRateText);
        }
    }
    if (failedStep == NULL && outRate != inFormat.mSampleRate && (status = SetConverterQuality(out, o)) != 0) {
        failedStep = "cannot set the sample-rate converter's quality";
        /* The bats filter grows with the ratio of the rates, and past a
           size the converter refuses to design it. */
        if (status == kTvxMemFullErr && o->mSrcAlgorithm == TVX_FOURCC('b', 'a', 't', 's'))
            failedText = "the bats filter for so large a change of rate is larger than the converter designs "
                         "(-Q norm or -Q line converts it)";
    }

    StoreMask(out, failedStep == NULL ? mask : 0);
    enum { kFrames = 4096 };
    void* buffer = NULL;
    if (failedStep == NULL) {
        buffer = malloc((size_t)inClient.mBytesPerFrame * kFrames);
        if (buffer == NULL) {
            status = kTvxMemFullErr;
            failedStep = "cannot convert";
        }
    }
    Stretch stretch;
    memset(&stretch, 0, sizeof stretch);
    const int stretching = o->mStretch;
    InputReader reader;
    InputReaderOpen(&reader, in, o->mInput, inClient.mBytesPerFrame, &inFormat, totalFrames);
    if (failedStep == NULL && stretching) {
        status = StretchOpen(&stretch, o, &reader, inFormat.mSampleRate, inFormat.mChannelsPerFrame, totalFrames);
        if (status != 0)
            failedStep = "cannot change the tempo or pitch";
        else if (totalFrames > 0)
            totalFrames = stretch.mLeft;
    }
    Progress progress = {!o->mQuiet && isatty(STDERR_FILENO), 0, Now(), 0};
    SInt64 total = 0;
    while (failedStep == NULL) {
        if (gInterrupted) {
            failedStep = "interrupted";
            break;
        }
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = inFormat.mChannelsPerFrame;
        list.mBuffers[0].mDataByteSize = inClient.mBytesPerFrame * kFrames;
        list.mBuffers[0].mData = buffer;
        UInt32 frames = kFrames;
        status = stretching ? StretchRead(&stretch, &frames, buffer) : ReadInput(&reader, &frames, &list);
        if (status != 0) {
            failedStep = "cannot read";
            failedFile = o->mInput;
            break;
        }
        if (frames == 0)
            break;
        status = ExtAudioFileWrite(out, frames, &list);
        if (status != 0) {
            failedStep = "cannot write";
            break;
        }
        total += frames;
        ShowProgress(&progress, total, totalFrames);
    }
    free(buffer);
    StretchClose(&stretch);
    ExtAudioFileDispose(in);
    OSStatus closeStatus = ExtAudioFileDispose(out);
    if (failedStep == NULL && closeStatus != 0) {
        status = closeStatus;
        failedStep = "cannot finish the output";
    }
    if (failedStep == NULL && total == 0 && (status = OutputOpenStatus(o->mOutput)) != 0) {
        failedStep = "no audio to write";
        failedText = "this file type cannot hold an empty stream";
    }
    EndProgress(&progress, failedStep == NULL);
    if (failedStep != NULL) {
        char systemText[160];
        if (failedText == NULL && status == kAudioFileDoesNotAllow64BitDataSizeError)
            failedText = LargeOutputText(outType, largeText, sizeof largeText);
        if (failedText == NULL)
            failedText = FileSystemReason(failedFile, status, failedFile == o->mOutput, systemText, sizeof systemText);
        /* The reason is found before the partial output goes (a full disk
           has room again after). */
        RemoveMadeOutput(&made);
        if (gInterrupted)
            fprintf(stderr, "tvconvert: %s: interrupted; the partial output is removed\n", o->mOutput);
        else
            Report(failedFile, failedStep, status, failedText);
        return 1;
    }
    if (!o->mQuiet) {
        char rateText[40];
        printf("tvconvert: %s -> %s: %lld frames, %u channel%s at %s Hz\n", o->mInput, o->mOutput, (long long)total,
               (unsigned)outChannels, outChannels == 1 ? "" : "s", RateText(outRate, rateText));
    }
    return 0;
}

static int UsageError(const char* text, const char* argument)
{
    fprintf(stderr, "tvconvert: %s%s%s\n%s", text, argument ? " " : "", argument ? argument : "", kUsage);
    return 2;
}

int main(int argc, char** argv)
{
    Options o;
    memset(&o, 0, sizeof o);
    o.mSrcAlgorithm = kDefaultSrcAlgorithm;
    o.mSrcQuality = kDefaultSrcQuality;
    o.mTempo = 1.0;
    const char* tonePath = NULL;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        const char* option = argv[arg];
        if (strcmp(option, "--") == 0) {
            ++arg;
            break;
        }
        if (strcmp(option, "-h") == 0 || strcmp(option, "--help") == 0) {
            LoadCapabilities();
            PrintHelp();
            return 0;
        }
        if (strcmp(option, "-q") == 0) {
            o.mQuiet = 1;
            continue;
        }
        if (strcmp(option, "--tone") != 0 && strcmp(option, "-f") != 0 && strcmp(option, "-d") != 0 &&
            strcmp(option, "-r") != 0 && strcmp(option, "-c") != 0 && strcmp(option, "--tempo") != 0 &&
            strcmp(option, "--pitch") != 0 && strcmp(option, "-b") != 0 && strcmp(option, "-Q") != 0)
            return UsageError("unknown option", option);
        if (arg + 1 >= argc)
            return UsageError("missing value after", option);
        const char* value = argv[++arg];
        char* end = NULL;
        if (strcmp(option, "--tone") == 0) {
            tonePath = value;
        } else if (strcmp(option, "-f") == 0) {
            o.mTypeName = value;
        } else if (strcmp(option, "-d") == 0) {
            o.mFormatName = value;
        } else if (strcmp(option, "--tempo") == 0) {
            o.mTempo = strtod(value, &end);
            o.mStretch = 1;
            if (end == value || *end != '\0' || !(o.mTempo >= 0.03125) || o.mTempo > 32)
                return UsageError("the tempo must be a factor from 0.03125 to 32, not", value);
        } else if (strcmp(option, "--pitch") == 0) {
            o.mPitch = strtod(value, &end);
            o.mStretch = 1;
            if (end == value || *end != '\0' || !(o.mPitch >= -2400) || o.mPitch > 2400)
                return UsageError("the pitch must be -2400 to 2400 cents, not", value);
        } else if (strcmp(option, "-b") == 0) {
            long bits = strtol(value, &end, 10);
            if (end == value || *end != '\0' || bits < 1 || bits > 10000000)
                return UsageError("the bit rate must be 1 to 10000000 bits per second, not", value);
            o.mBitRate = (UInt32)bits;
        } else if (strcmp(option, "-Q") == 0) {
            if (!ParseQuality(value, &o.mSrcAlgorithm, &o.mSrcQuality))
                return UsageError("the quality must be line, norm or bats, optionally with :min, :low, :medium, "
                                  ":high, :max or :0 to :127, not",
                                  value);
        } else if (strcmp(option, "-r") == 0) {
            o.mRate = strtod(value, &end);
            if (end == value || *end != '\0' || !(o.mRate > 0) || o.mRate > 1e7)
                return UsageError("the sample rate must be a positive number of Hz, not", value);
        } else {
            o.mChannels = strtol(value, &end, 10);
            if (end == value || *end != '\0' || o.mChannels < 1 || o.mChannels > 64)
                return UsageError("the channel count must be 1 to 64, not", value);
        }
    }
    if (tonePath != NULL && arg == argc) {
        o.mOutput = tonePath;
    } else if (tonePath == NULL && argc - arg == 2) {
        o.mInput = argv[arg];
        o.mOutput = argv[arg + 1];
    } else {
        return UsageError("expected an input and an output file", NULL);
    }

    LoadCapabilities();
    const FileType* outType = o.mTypeName != NULL ? FindType(o.mTypeName) : TypeFromPath(o.mOutput);
    if (outType == NULL && tonePath != NULL && o.mTypeName == NULL)
        outType = FindType("au");
    if (outType == NULL) {
        const char* dot = strrchr(o.mOutput, '.');
        const char* slash = strrchr(o.mOutput, '/');
        const char* name = o.mTypeName != NULL ? o.mTypeName : dot != NULL && (slash == NULL || dot > slash) ? dot : "";
        fprintf(stderr, "tvconvert: %s: unknown file type \"%s\" (tvconvert --help lists the types it writes)\n",
                o.mOutput, name);
        return 1;
    }
    if (tonePath != NULL)
        return WriteTone(tonePath, outType);
    if (o.mRate > 0 && !TypeHoldsRate(outType, o.mRate)) {
        char rateText[40];
        fprintf(stderr, "tvconvert: %s: %s files hold whole sample rates only, not %s Hz\n", o.mOutput,
                outType->mName, RateText(o.mRate, rateText));
        return 1;
    }

    FormatRequest request;
    if (o.mFormatName != NULL && !ParseFormat(o.mFormatName, &request)) {
        fprintf(stderr, "tvconvert: unknown data format \"%s\" (tvconvert --help lists the formats it encodes)\n",
                o.mFormatName);
        return 1;
    }
    if (SameFile(o.mInput, o.mOutput)) {
        fprintf(stderr, "tvconvert: %s: the output is the input file\n", o.mOutput);
        return 1;
    }
    return Convert(&o, outType, o.mFormatName != NULL ? &request : NULL);
}
