/* Writes a short NeXT/Sun file through the AudioFile API, reads it back and
   prints what the file says about itself. The file goes through the
   callback forms over a stdio stream, so nothing but the public API is
   used. Usage: tvx_au_info [path] */
#include <Tonivex/AudioFile.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Seeks before each read, so the result never depends on where the stream was left; C also
   requires a reposition between writing and reading one update stream. A short read succeeds: with
   100 bytes left and 4096 asked for, *actual is 100 and the status 0. Only a nonzero request that
   yields nothing reports the end of the file. */
static OSStatus ReadProc(void* client, SInt64 position, UInt32 count, void* buffer, UInt32* actual)
{
    FILE* f = (FILE*)client;
    *actual = 0;
    if (fseek(f, (long)position, SEEK_SET) != 0)
        return kAudioFilePositionError;
    *actual = (UInt32)fread(buffer, 1, count, f);
    return (*actual == 0 && count != 0) ? kAudioFileEndOfFileError : 0;
}

static OSStatus WriteProc(void* client, SInt64 position, UInt32 count, const void* buffer, UInt32* actual)
{
    FILE* f = (FILE*)client;
    if (fseek(f, (long)position, SEEK_SET) != 0)
        return kAudioFilePositionError;
    *actual = (UInt32)fwrite(buffer, 1, count, f);
    /* Unlike a read, a short write is a failure, though *actual still tells how much went out. */
    return *actual == count ? 0 : kAudioFilePositionError;
}

static SInt64 GetSizeProc(void* client)
{
    FILE* f = (FILE*)client;
    /* Moves the stream to its end, which is harmless because both other callbacks seek first. */
    fseek(f, 0, SEEK_END);
    return (SInt64)ftell(f);
}

enum { kFrames = 8000, kChannels = 2 };

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "/tmp/tvx_au_info.au";
    static unsigned char samples[kFrames * kChannels * 2];
    for (int i = 0; i < kFrames; ++i) {
        /* One second of 440 Hz at 8000 Hz. The peak of 12000 fits a short, so negating it for the
           right channel cannot overflow. */
        short left = (short)lrint(12000.0 * sin(2.0 * M_PI * 440.0 * i / 8000.0));
        short right = (short)-left;
        unsigned char* p = samples + i * 4;
        /* Shifts put the high byte first whatever the host's byte order, to match the big-endian
           flag below: -2 is stored as FF FE. */
        p[0] = (unsigned char)((unsigned short)left >> 8);
        p[1] = (unsigned char)left;
        p[2] = (unsigned char)((unsigned short)right >> 8);
        p[3] = (unsigned char)right;
    }

    AudioStreamBasicDescription format;
    memset(&format, 0, sizeof format);
    format.mSampleRate = 8000;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked;
    /* With one frame in each packet, packet counts here are frame counts, and a packet is 2
       channels of 2 bytes. */
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = kChannels;
    format.mBitsPerChannel = 16;
    format.mBytesPerFrame = format.mBytesPerPacket = kChannels * 2;

    /* Empties an existing file and allows reading too, as the same stream serves both passes. */
    FILE* f = fopen(path, "w+b");
    if (f == NULL) {
        fprintf(stderr, "cannot create %s\n", path);
        return 1;
    }
    AudioFileID file = NULL;
    OSStatus status = AudioFileInitializeWithCallbacks(f, ReadProc, WriteProc, GetSizeProc, NULL, kAudioFileNextType,
                                                       &format, 0, &file);
    UInt32 packets = kFrames;
    if (status == 0)
        status = AudioFileWritePackets(file, 0, sizeof samples, NULL, 0, &packets, samples);
    /* This ends the AudioFile object only; the stream stays open and is opened again below. */
    if (status == 0)
        status = AudioFileClose(file);
    if (status != 0) {
        fprintf(stderr, "writing failed: %d\n", (int)status);
        fclose(f);
        return 1;
    }

    status = AudioFileOpenWithCallbacks(f, ReadProc, NULL, GetSizeProc, NULL, 0, &file);
    if (status != 0) {
        fprintf(stderr, "opening failed: %d\n", (int)status);
        fclose(f);
        return 1;
    }
    /* The size is both input and output, so it is set afresh before each property. */
    UInt32 type = 0, size = sizeof type;
    AudioStreamBasicDescription read;
    SInt64 packetCount = 0, offset = 0;
    Float64 seconds = 0;
    UInt32 bitRate = 0;
    AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type);
    size = sizeof read;
    AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &read);
    size = sizeof packetCount;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packetCount);
    size = sizeof offset;
    AudioFileGetProperty(file, kAudioFilePropertyDataOffset, &size, &offset);
    size = sizeof seconds;
    AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &size, &seconds);
    size = sizeof bitRate;
    AudioFileGetProperty(file, kAudioFilePropertyBitRate, &size, &bitRate);

    static unsigned char back[sizeof samples];
    UInt32 bytes = 0;
    packets = kFrames;
    status = AudioFileReadPackets(file, 0, &bytes, NULL, 0, &packets, back);
    /* The byte count must be the full 32000 before the contents are compared. */
    int same = status == 0 && bytes == sizeof samples && memcmp(back, samples, sizeof samples) == 0;
    AudioFileClose(file);
    /* Closed after the AudioFile object, whose callbacks use this stream. */
    fclose(f);

    printf("%s: type '%c%c%c%c', %.0f Hz, %u channels, %u bits, %lld packets from byte %lld, %.3f s, %u bit/s\n",
           path, (char)(type >> 24), (char)(type >> 16), (char)(type >> 8), (char)type, read.mSampleRate,
           (unsigned)read.mChannelsPerFrame, (unsigned)read.mBitsPerChannel, (long long)packetCount,
           (long long)offset, seconds, (unsigned)bitRate);
    printf("samples read back %s\n", same ? "unchanged" : "DIFFERENT");
    /* The exit status rests on the samples alone, not on the printed properties. */
    return same ? 0 : 1;
}
