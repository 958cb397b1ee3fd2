/* aqplay: plays a WAVE, AIFF or MP3 file through an audio queue on the
   default output device, or renders it to a WAVE file offline.

     aqplay input                    (plays, returns when it has played)
     aqplay --offline out.wav input  (renders to 32-bit float WAVE)

   The file's packets go to the queue as they are: the queue decodes what is
   not linear PCM. The output callback refills each buffer from the file; at
   the end of the file the queue is stopped so that it plays out. */
#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioQueue.h>

#include <Pellan/Pellan.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kBufferCount = 3, kBufferBytes = 32768, kMaxPackets = 512, kRenderFrames = 4096 };

typedef struct Player {
    AudioFileID mFile;
    AudioStreamBasicDescription mFormat;
    SInt64 mNextPacket;
    int mAtEnd;
    int mStarted;
    int mStopped;
    int mFailed;
} Player;

/* Fills the buffer with the next packets of the file and enqueues it; at the
   end of the file asks the queue to play out and stop. */
static void FillBuffer(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    Player* p = (Player*)user;
    if (p->mAtEnd)
        return;
    UInt32 bytes = buffer->mAudioDataBytesCapacity;
    UInt32 packets = buffer->mPacketDescriptionCapacity != 0 ? buffer->mPacketDescriptionCapacity
                                                              : bytes / (p->mFormat.mBytesPerPacket ? p->mFormat.mBytesPerPacket : 1);
    if (packets > kMaxPackets && buffer->mPacketDescriptionCapacity != 0)
        packets = kMaxPackets;
    OSStatus status = AudioFileReadPacketData(p->mFile, 0, &bytes, buffer->mPacketDescriptions, p->mNextPacket,
                                              &packets, buffer->mAudioData);
    if ((status != 0 && status != kAudioFileEndOfFileError) || packets == 0 || bytes == 0) {
        p->mAtEnd = 1;
        /* A queue not started yet would stop at once: it is asked after
           its start instead. */
        if (p->mStarted)
            AudioQueueStop(queue, 0);
        return;
    }
    p->mNextPacket += packets;
    buffer->mAudioDataByteSize = bytes;
    status = AudioQueueEnqueueBuffer(queue, buffer, buffer->mPacketDescriptionCapacity != 0 ? packets : 0,
                                     buffer->mPacketDescriptionCapacity != 0 ? buffer->mPacketDescriptions : NULL);
    if (status != 0) {
        fprintf(stderr, "aqplay: enqueue failed (%d)\n", (int)status);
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

static int Usage(void)
{
    fprintf(stderr, "usage: aqplay [--offline out.wav] input\n");
    return 2;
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
        fprintf(stderr, "aqplay: cannot create %s (%d)\n", outPath, (int)status);
        return 1;
    }
    AudioQueueBufferRef target = NULL;
    status = AudioQueueAllocateBuffer(queue, kRenderFrames * out.mBytesPerFrame, &target);
    if (status == 0)
        status = StartQueue(queue, p);
    /* However the stream ends, no more than its length and 10 s. */
    SInt64 packets = 0;
    UInt32 size = sizeof(packets);
    AudioFileGetProperty(p->mFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
    const SInt64 limit = packets * (p->mFormat.mFramesPerPacket ? p->mFormat.mFramesPerPacket : 1) +
                         (SInt64)(out.mSampleRate * 10);
    AudioTimeStamp t;
    memset(&t, 0, sizeof(t));
    t.mFlags = kAudioTimeStampSampleTimeValid;
    SInt64 written = 0;
    while (status == 0 && !p->mFailed && t.mSampleTime < limit) {
        status = AudioQueueOfflineRender(queue, &t, target, kRenderFrames);
        if (status != 0)
            break;
        UInt32 bytes = target->mAudioDataByteSize;
        status = AudioFileWriteBytes(file, 0, written, &bytes, target->mAudioData);
        written += bytes;
        t.mSampleTime += kRenderFrames;
        UInt32 running = 1;
        size = sizeof(running);
        if (p->mAtEnd && AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &running, &size) == 0 &&
            running == 0)
            break;
    }
    AudioFileClose(file);
    if (status != 0) {
        fprintf(stderr, "aqplay: offline render failed (%d)\n", (int)status);
        return 1;
    }
    printf("aqplay: %lld frames rendered to %s\n", (long long)(written / out.mBytesPerFrame), outPath);
    return 0;
}

int main(int argc, char** argv)
{
    const char* offline = NULL;
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--offline") == 0) {
        if (arg + 2 >= argc)
            return Usage();
        offline = argv[arg + 1];
        arg += 2;
    }
    if (arg + 1 != argc)
        return Usage();

    Player player;
    memset(&player, 0, sizeof(player));
    PlURLRef url = PathURL(argv[arg]);
    OSStatus status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &player.mFile);
    PlRelease(url);
    if (status != 0) {
        fprintf(stderr, "aqplay: cannot open %s (%d)\n", argv[arg], (int)status);
        return 1;
    }
    UInt32 size = sizeof(player.mFormat);
    AudioFileGetProperty(player.mFile, kAudioFilePropertyDataFormat, &size, &player.mFormat);

    AudioQueueRef queue = NULL;
    /* The callbacks run on this thread's run loop. */
    status = AudioQueueNewOutput(&player.mFormat, FillBuffer, &player, PlRunLoopGetCurrent(), NULL, 0, &queue);
    if (status != 0) {
        fprintf(stderr, "aqplay: cannot make a queue for this format (%d)\n", (int)status);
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
            fprintf(stderr, "aqplay: offline format refused (%d)\n", (int)status);
            AudioQueueDispose(queue, 1);
            AudioFileClose(player.mFile);
            return 1;
        }
    }

    /* Variable-size packets need descriptions. */
    const int variable = player.mFormat.mBytesPerPacket == 0 || player.mFormat.mFramesPerPacket == 0;
    for (int i = 0; i < kBufferCount && !player.mAtEnd; ++i) {
        AudioQueueBufferRef buffer = NULL;
        status = variable ? AudioQueueAllocateBufferWithPacketDescriptions(queue, kBufferBytes, kMaxPackets, &buffer)
                          : AudioQueueAllocateBuffer(queue, kBufferBytes, &buffer);
        if (status != 0)
            break;
        FillBuffer(&player, queue, buffer);
    }

    int result = 0;
    if (offline != NULL) {
        result = RenderOffline(queue, &player, &out, offline);
    } else {
        status = StartQueue(queue, &player);
        if (status != 0) {
            fprintf(stderr, "aqplay: cannot start (%d)\n", (int)status);
            result = 1;
        }
        while (result == 0 && !player.mStopped && !player.mFailed)
            PlRunLoopRunInMode(kPlRunLoopDefaultMode, 0.25, false);
    }
    AudioQueueDispose(queue, 1);
    AudioFileClose(player.mFile);
    return result != 0 || player.mFailed;
}
