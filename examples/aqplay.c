/* aqplay: plays a WAVE, AIFF, MP3 or AAC file through an audio queue on the
   default output device, or renders it to a WAVE file offline.

     aqplay [-v] input                    (plays, returns when it has played)
     aqplay [-v] --offline out.wav input  (renders to 32-bit float WAVE)

   The offline output is a WAVE file and must be named so (.wav); an output
   that is the input file itself is refused, and a render that fails
   removes the output it made.

   The file's packets go to the queue as they are: the queue decodes what is
   not linear PCM, and drops the encoder's priming and remainder frames that
   the file lists. Each buffer holds kBufferFrames frames, so that what is
   queued always covers a render while one buffer is being refilled. The
   output callback refills each buffer from the file; at the end of the
   file the queue is stopped so that it plays out.

   On Linux the default output plays on the ALSA device that the
   environment variable TVX_AUDIO_OUTPUT names ("default" when unset); when
   that cannot be opened, or TVX_AUDIO_OUTPUT is "none", the file plays at
   real-time pace with the audio discarded.

   Standard output carries only aqplay's own result line: the library's
   diagnostic lines are sent to standard error. Of those, aqplay asks for
   warnings and errors only; -v leaves the library's own log levels, whose
   notes tell what the queue does. */
#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioQueue.h>

#include <Pellan/Pellan.h>

#include "ExampleCodes.h"
#include "ExampleFiles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

enum { kBufferCount = 3, kBufferFrames = 8192, kRenderFrames = 4096 };

typedef struct Player {
    AudioFileID mFile;
    AudioStreamBasicDescription mFormat;
    SInt64 mNextPacket;
    SInt64 mPacketCount;     /* -1: not known */
    UInt32 mPacketsPerBuffer;
    UInt32 mPrimingFrames;   /* trimmed from the start of the stream */
    UInt32 mRemainderFrames; /* trimmed from its end */
    int mAtEnd;
    int mStarted;
    int mStopped;
    int mFailed;
} Player;

static void Report(const char* what, const char* path, OSStatus status, int forWriting)
{
    ReportFileFailure("aqplay", what, path, status, forWriting);
}

static void ReportStatus(const char* what, OSStatus status)
{
    Report(what, NULL, status, 0);
}

/* Where aqplay's result line goes: the standard output it was started
   with. */
static FILE* sResult;

/* Fills the buffer with the next packets of the file and enqueues it, with
   the stream's priming trimmed from the first buffer and its remainder
   from the last; at the end of the file asks the queue to play out and
   stop. */
static void FillBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    Player* p = (Player*)user;
    if (p->mAtEnd)
        return;
    UInt32 bytes = buffer->mAudioDataBytesCapacity;
    UInt32 packets = p->mPacketsPerBuffer;
    const int described = buffer->mPacketDescriptionCapacity != 0;
    if (described && packets > buffer->mPacketDescriptionCapacity)
        packets = buffer->mPacketDescriptionCapacity;
    const SInt64 first = p->mNextPacket;
    OSStatus status = AudioFileReadPacketData(p->mFile, 0, &bytes, described ? buffer->mPacketDescriptions : NULL,
                                              first, &packets, buffer->mAudioData);
    if ((status != 0 && status != kAudioFileEndOfFileError) || packets == 0 || bytes == 0) {
        p->mAtEnd = 1;
        /* A queue not started yet would stop at once: it is asked after
           its start instead. */
        if (p->mStarted)
            AudioQueueStop(queue, 0);
        return;
    }
    p->mNextPacket += packets;
    const int last = p->mPacketCount >= 0 && p->mNextPacket >= p->mPacketCount;
    buffer->mAudioDataByteSize = bytes;
    status = AudioQueueEnqueueBufferWithParameters(queue, buffer, described ? packets : 0,
                                                   described ? buffer->mPacketDescriptions : NULL,
                                                   first == 0 ? p->mPrimingFrames : 0,
                                                   last ? p->mRemainderFrames : 0, 0, NULL, NULL, NULL);
    if (status != 0) {
        ReportStatus("enqueue failed", status);
        p->mFailed = 1;
        p->mAtEnd = 1;
    }
}

static void RunningChanged(void* user, AudioQueueRef queue, AudioQueuePropertyID id)
{
    Player* p = (Player*)user;
    UInt32 running = 1, size = sizeof(running);
    if (AudioQueueGetProperty(queue, id, &running, &size) == 0 && running == 0 && p->mAtEnd)
        p->mStopped = 1;
}

static OSStatus StartQueue(AudioQueueRef queue, Player* p)
{
    OSStatus status = AudioQueueStart(queue, NULL);
    p->mStarted = status == 0;
    if (p->mStarted && p->mAtEnd)
        AudioQueueStop(queue, 0); /* the whole file is already enqueued */
    return status;
}

static PlURLRef PathURL(const char* path)
{
    return PlURLCreateFromFileSystemRepresentation(NULL, (const uint8_t*)path, (PlIndex)strlen(path), false);
}

static void Help(FILE* to)
{
    fprintf(to,
            "usage: aqplay [-v] [--offline out.wav] input\n"
            "\n"
            "Plays a WAVE, AIFF, MP3 or AAC file on the default output, or with\n"
            "--offline renders it to a 32-bit float WAVE file as fast as it can\n"
            "(out.wav: its name ends in .wav, and it is not the input).\n"
            "\n"
            "  -v  also show the library's notes on standard error (without it\n"
            "      only its warnings and errors are shown)\n"
            "\n"
            "Environment:\n"
            "  TVX_AUDIO_OUTPUT  the ALSA playback device to play on (default:\n"
            "                    \"default\"); \"none\" plays at real-time pace with\n"
            "                    the audio discarded, as happens when the device\n"
            "                    cannot be opened.\n");
}

static int Usage(void)
{
    Help(stderr);
    return 2;
}

/* Sets the log level preference of each of the library's log scopes to
   warnings, before the library makes the scopes: its notes are not what
   the user asked for. */
static void LogWarningsOnly(void)
{
    static const char* const kKeys[] = {"audiocomp_verbose", "audioformat_verbose", "aqac3_verbose",
                                        "aqclient_verbose", "aqiotime_verbose", "aqme_verbose",
                                        "aqofflinemixer_verbose", "aqserver_verbose", "aq_verbose"};
    PlStringRef domain = PLSTR("org.tonivex");
    PlStringRef warning = PLSTR("warning");
    for (size_t i = 0; i < sizeof(kKeys) / sizeof(kKeys[0]); ++i) {
        PlStringRef key = PlStringCreateWithCString(NULL, kKeys[i], kPlStringEncodingUTF8);
        if (key == NULL)
            continue;
        PlPreferencesSetAppValue(key, warning, domain);
        PlRelease(key);
    }
}

/* Keeps the standard output the program was started with for the result
   line, and sends whatever else would be written there (the library's
   diagnostic lines) to standard error. */
static void KeepStandardOutputForTheResult(void)
{
    sResult = stdout;
    fflush(stdout);
#if defined(_WIN32)
    const int saved = _dup(_fileno(stdout));
    if (saved >= 0 && _dup2(_fileno(stderr), _fileno(stdout)) == 0)
        sResult = _fdopen(saved, "w");
#else
    const int saved = dup(STDOUT_FILENO);
    if (saved >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0)
        sResult = fdopen(saved, "w");
#endif
    if (sResult == NULL)
        sResult = stderr;
}

/* Frames per packet, packet count, trims and buffer sizes of the file. The
   buffer size in bytes (0 on failure). */
static UInt32 PlanBuffers(Player* p)
{
    UInt32 size = sizeof(p->mPacketCount);
    if (AudioFileGetProperty(p->mFile, kAudioFilePropertyAudioDataPacketCount, &size, &p->mPacketCount) != 0)
        p->mPacketCount = -1;
    AudioFilePacketTableInfo table;
    memset(&table, 0, sizeof(table));
    size = sizeof(table);
    if (AudioFileGetProperty(p->mFile, kAudioFilePropertyPacketTableInfo, &size, &table) == 0) {
        p->mPrimingFrames = table.mPrimingFrames;
        p->mRemainderFrames = table.mRemainderFrames;
    }
    const UInt32 framesPerPacket = p->mFormat.mFramesPerPacket != 0 ? p->mFormat.mFramesPerPacket : 1024;
    p->mPacketsPerBuffer = (kBufferFrames + framesPerPacket - 1) / framesPerPacket;
    UInt32 packetBytes = p->mFormat.mBytesPerPacket;
    if (packetBytes == 0) {
        size = sizeof(packetBytes);
        if (AudioFileGetProperty(p->mFile, kAudioFilePropertyMaximumPacketSize, &size, &packetBytes) != 0 ||
            packetBytes == 0) {
            size = sizeof(packetBytes);
            if (AudioFileGetProperty(p->mFile, kAudioFilePropertyPacketSizeUpperBound, &size, &packetBytes) != 0)
                packetBytes = 0;
        }
    }
    /* At most 64 MB a buffer, whatever the file says. */
    if (packetBytes == 0 || (UInt64)packetBytes * p->mPacketsPerBuffer > 64u * 1024 * 1024)
        return 0;
    return packetBytes * p->mPacketsPerBuffer;
}

/* The frames the stream plays after its trims, or -1 when not known. */
static SInt64 StreamFrames(const Player* p)
{
    AudioFilePacketTableInfo table;
    memset(&table, 0, sizeof(table));
    UInt32 size = sizeof(table);
    if (AudioFileGetProperty(p->mFile, kAudioFilePropertyPacketTableInfo, &size, &table) == 0 &&
        table.mNumberValidFrames > 0)
        return table.mNumberValidFrames;
    if (p->mPacketCount < 0 || p->mFormat.mFramesPerPacket == 0)
        return -1;
    const SInt64 frames = p->mPacketCount * p->mFormat.mFramesPerPacket - p->mPrimingFrames - p->mRemainderFrames;
    return frames > 0 ? frames : 0;
}

/* Renders the queue to a float WAVE file until it has stopped. */
static int RenderOffline(AudioQueueRef queue, Player* p, const AudioStreamBasicDescription* format,
                         const char* outPath)
{
    const AudioStreamBasicDescription out = *format;
    OSStatus status;
    PlURLRef url = PathURL(outPath);
    AudioFileID file = 0;
    status = AudioFileCreateWithURL(url, kAudioFileWAVEType, &out, kAudioFileFlags_EraseFile, &file);
    PlRelease(url);
    if (status != 0) {
        Report("cannot create", outPath, status, 1);
        return 1;
    }
    MadeOutput made;
    NoteMadeOutput(&made, outPath);
    AudioQueueBufferRef target = NULL;
    status = AudioQueueAllocateBuffer(queue, kRenderFrames * out.mBytesPerFrame, &target);
    if (status == 0)
        status = StartQueue(queue, p);
    /* The output is cut at the stream's end; a stream whose length is not
       known ends when the queue stops, and no later than 10 s on. */
    const SInt64 total = StreamFrames(p);
    const SInt64 limit = total >= 0 ? total : (SInt64)(out.mSampleRate * 10);
    AudioTimeStamp t;
    memset(&t, 0, sizeof(t));
    t.mFlags = kAudioTimeStampSampleTimeValid;
    SInt64 written = 0;
    const char* failed = status != 0 ? "offline render failed" : NULL;
    while (status == 0 && !p->mFailed && written < limit) {
        status = AudioQueueOfflineRender(queue, &t, target, kRenderFrames);
        if (status != 0) {
            failed = "offline render failed";
            break;
        }
        SInt64 frames = target->mAudioDataByteSize / out.mBytesPerFrame;
        if (frames > limit - written)
            frames = limit - written;
        UInt32 bytes = (UInt32)(frames * out.mBytesPerFrame);
        status = AudioFileWriteBytes(file, 0, written * out.mBytesPerFrame, &bytes, target->mAudioData);
        if (status != 0) {
            Report("cannot write", outPath, status, 1);
            break;
        }
        written += bytes / out.mBytesPerFrame;
        t.mSampleTime += kRenderFrames;
        UInt32 running = 1;
        UInt32 size = sizeof(running);
        if (p->mAtEnd && AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &running, &size) == 0 &&
            running == 0)
            break;
    }
    const OSStatus closed = AudioFileClose(file);
    if (failed != NULL)
        ReportStatus(failed, status);
    else if (status == 0 && closed != 0)
        Report("cannot finish", outPath, status = closed, 1);
    if (status != 0 || p->mFailed) {
        RemoveMadeOutput(&made);
        return 1;
    }
    fprintf(sResult, "aqplay: %lld frames rendered to %s\n", (long long)written, outPath);
    fflush(sResult);
    return 0;
}

int main(int argc, char** argv)
{
    KeepStandardOutputForTheResult();
    const char* offline = NULL;
    int verbose = 0;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (strcmp(argv[arg], "--help") == 0 || strcmp(argv[arg], "-h") == 0) {
            Help(sResult);
            return 0;
        }
        if (strcmp(argv[arg], "-v") == 0) {
            verbose = 1;
        } else if (strcmp(argv[arg], "--offline") == 0 && offline == NULL && arg + 1 < argc) {
            offline = argv[++arg];
        } else {
            return Usage();
        }
    }
    if (arg + 1 != argc)
        return Usage();
    if (offline != NULL && !HasWAVEExtension(offline)) {
        fprintf(stderr, "aqplay: %s: aqplay renders to 32-bit float WAVE files only: name the output .wav\n", offline);
        return 1;
    }
    /* Before anything is opened: the output's creation would empty the
       input. */
    if (offline != NULL && SameFile(argv[arg], offline)) {
        fprintf(stderr, "aqplay: %s: the output is the input file\n", offline);
        return 1;
    }
    if (!verbose)
        LogWarningsOnly();

    Player player;
    memset(&player, 0, sizeof(player));
    PlURLRef url = PathURL(argv[arg]);
    OSStatus status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &player.mFile);
    PlRelease(url);
    if (status != 0) {
        Report("cannot open", argv[arg], status, 0);
        return 1;
    }
    UInt32 size = sizeof(player.mFormat);
    AudioFileGetProperty(player.mFile, kAudioFilePropertyDataFormat, &size, &player.mFormat);

    AudioQueueRef queue = NULL;
    /* The callbacks run on this thread's run loop. */
    status = AudioQueueNewOutput(&player.mFormat, FillBuffer, &player, PlRunLoopGetCurrent(), NULL, 0, &queue);
    if (status != 0) {
        ReportStatus("cannot make a queue for this format", status);
        AudioFileClose(player.mFile);
        return 1;
    }
    AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, RunningChanged, &player);
    UInt32 cookieSize = 0;
    if (AudioFileGetPropertyInfo(player.mFile, kAudioFilePropertyMagicCookieData, &cookieSize, NULL) == 0 &&
        cookieSize != 0) {
        void* cookie = malloc(cookieSize);
        if (cookie != NULL && AudioFileGetProperty(player.mFile, kAudioFilePropertyMagicCookieData, &cookieSize, cookie) == 0)
            AudioQueueSetProperty(queue, kAudioQueueProperty_MagicCookie, cookie, cookieSize);
        free(cookie);
    }
    AudioStreamBasicDescription out;
    if (offline != NULL) {
        /* Offline from the start: the buffers' callbacks then come during
           the renders, on this thread. */
        memset(&out, 0, sizeof(out));
        out.mSampleRate = player.mFormat.mSampleRate;
        out.mFormatID = kAudioFormatLinearPCM;
        out.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        out.mBytesPerPacket = out.mBytesPerFrame = 4 * player.mFormat.mChannelsPerFrame;
        out.mFramesPerPacket = 1;
        out.mChannelsPerFrame = player.mFormat.mChannelsPerFrame;
        out.mBitsPerChannel = 32;
        status = AudioQueueSetOfflineRenderFormat(queue, &out, NULL);
        if (status != 0) {
            ReportStatus("offline format refused", status);
            AudioQueueDispose(queue, 1);
            AudioFileClose(player.mFile);
            return 1;
        }
    }

    /* Variable-size packets need descriptions. */
    const int variable = player.mFormat.mBytesPerPacket == 0 || player.mFormat.mFramesPerPacket == 0;
    const UInt32 bufferBytes = PlanBuffers(&player);
    if (bufferBytes == 0) {
        fprintf(stderr, "aqplay: the file's packet sizes are not known\n");
        AudioQueueDispose(queue, 1);
        AudioFileClose(player.mFile);
        return 1;
    }
    for (int i = 0; i < kBufferCount && !player.mAtEnd; ++i) {
        AudioQueueBufferRef buffer = NULL;
        status = variable ? AudioQueueAllocateBufferWithPacketDescriptions(queue, bufferBytes,
                                                                           player.mPacketsPerBuffer, &buffer)
                          : AudioQueueAllocateBuffer(queue, bufferBytes, &buffer);
        if (status != 0) {
            ReportStatus("cannot allocate a buffer", status);
            player.mFailed = 1;
            break;
        }
        FillBuffer(&player, queue, buffer);
    }

    int result = 0;
    if (offline != NULL) {
        result = RenderOffline(queue, &player, &out, offline);
    } else {
        status = StartQueue(queue, &player);
        if (status != 0) {
            ReportStatus("cannot start", status);
            result = 1;
        }
        while (result == 0 && !player.mStopped && !player.mFailed)
            PlRunLoopRunInMode(kPlRunLoopDefaultMode, 0.25, true);
    }
    AudioQueueDispose(queue, 1);
    AudioFileClose(player.mFile);
    return result != 0 || player.mFailed;
}
