/* Converts a generated stereo tone from 32-bit float PCM to 16-bit
   big-endian integer PCM with the public AudioConverter functions, pulling
   the input through an input procedure, and prints what it did. */
#include <Tonivex/AudioConverter.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* One second of interleaved stereo sine samples is built in memory, and SupplyTone hands it out by
   pointer while the ToneSource cursor moves forward. main calls AudioConverterFillComplexBuffer
   until kFrames frames have come out, each call writing behind the previous output. The big-endian
   result is then decoded by hand to find its peak. The exit code is 0 only if status, frame count
   and peak all hold. */
enum { kFrames = 44100, kChunk = 1000 };

typedef struct {
    const float* samples;
    UInt32 frames;
    UInt32 position;
    UInt32 calls;
} ToneSource;

static OSStatus SupplyTone(AudioConverterRef converter, UInt32* ioPackets, AudioBufferList* ioData,
                           AudioStreamPacketDescription** outDescriptions, void* userData)
{
    ToneSource* source = (ToneSource*)userData;
    UInt32 n = *ioPackets;
    (void)converter;
    (void)outDescriptions;
    /* position never passes frames, so this unsigned subtraction cannot wrap; at the end of the
       tone it gives 0. */
    if (n > source->frames - source->position)
        n = source->frames - source->position;
    /* The cap forces several calls: if 1000 or more are always asked for, 44100 frames go out as
       44 full chunks and one of 100. */
    if (n > kChunk)
        n = kChunk;
    /* No samples are copied, so the tone must stay allocated until the conversion is over. A frame
       is two floats: position 1000 starts at float 2000. */
    ioData->mBuffers[0].mData = (void*)(source->samples + 2 * (size_t)source->position);
    ioData->mBuffers[0].mDataByteSize = n * 8;
    source->position += n;
    source->calls++;
    *ioPackets = n; /* 0 ends the input */
    return 0;
}

static AudioStreamBasicDescription Describe(UInt32 flags, UInt32 bits)
{
    AudioStreamBasicDescription d = {0};
    d.mSampleRate = 44100.0;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = flags;
    d.mBitsPerChannel = bits;
    d.mChannelsPerFrame = 2;
    d.mFramesPerPacket = 1;
    /* Interleaved data keeps both channels in one frame, so 32 bits give 8 bytes and 16 bits give
       4. */
    d.mBytesPerFrame = d.mBytesPerPacket = bits / 8 * 2;
    return d;
}

int main(void)
{
    const AudioStreamBasicDescription from =
        Describe(kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 32);
    const AudioStreamBasicDescription to =
        Describe(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian, 16);
    float* tone = malloc(sizeof(float) * 2 * kFrames);
    unsigned char* pcm = malloc(2 * 2 * kFrames);
    AudioConverterRef converter = 0;
    ToneSource source = {0};
    AudioBufferList output;
    UInt32 produced = 0, peak = 0, f;
    OSStatus status;

    if (tone == NULL || pcm == NULL)
        return 1;
    for (f = 0; f < kFrames; ++f) {
        tone[2 * f] = (float)(0.5 * sin(2.0 * 3.14159265358979 * 440.0 * f / 44100.0));
        tone[2 * f + 1] = (float)(0.25 * sin(2.0 * 3.14159265358979 * 660.0 * f / 44100.0));
    }
    source.samples = tone;
    source.frames = kFrames;

    status = AudioConverterNew(&from, &to, &converter);
    if (status != 0) {
        fprintf(stderr, "AudioConverterNew failed: %d\n", (int)status);
        return 1;
    }
    while (produced < kFrames) {
        /* Goes in as the room left in pcm, in frames, and comes back as the number produced. */
        UInt32 packets = kFrames - produced;
        output.mNumberBuffers = 1;
        output.mBuffers[0].mNumberChannels = 2;
        output.mBuffers[0].mDataByteSize = packets * 4;
        output.mBuffers[0].mData = pcm + (size_t)produced * 4;
        status = AudioConverterFillComplexBuffer(converter, SupplyTone, &source, &packets, &output, NULL);
        /* Without the zero check, input that ends early would leave this loop running forever. */
        if (status != 0 || packets == 0)
            break;
        produced += packets;
    }
    AudioConverterDispose(converter);

    for (f = 0; f < produced * 2; ++f) {
        /* The cast to short restores the sign: bytes C0 00 form 49152, which becomes -16384. */
        const int v = (short)((pcm[2 * f] << 8) | pcm[2 * f + 1]);
        const UInt32 m = (UInt32)(v < 0 ? -v : v);
        if (m > peak)
            peak = m;
    }
    printf("converted %u frames of 2-channel 44100 Hz audio\n", (unsigned)produced);
    printf("  from: 32-bit float, interleaved (%u bytes)\n", (unsigned)(kFrames * from.mBytesPerFrame));
    printf("  to:   16-bit signed big-endian integer, interleaved (%u bytes)\n",
           (unsigned)(produced * to.mBytesPerFrame));
    printf("  input procedure calls: %u, status: %d\n", (unsigned)source.calls, (int)status);
    printf("  first frames (left, right): ");
    for (f = 0; f < 4; ++f)
        printf("(%d, %d) ", (short)((pcm[4 * f] << 8) | pcm[4 * f + 1]),
               (short)((pcm[4 * f + 2] << 8) | pcm[4 * f + 3]));
    printf("\n  peak: %u of 32767 (the louder channel is at half scale)\n", (unsigned)peak);
    free(tone);
    free(pcm);
    /* The left channel's amplitude of 0.5 scales to at most 16384 (0.5 * 32768); a peak of 16000
       or less means the tone came out too quiet. */
    return status == 0 && produced == kFrames && peak > 16000 && peak <= 16384 ? 0 : 1;
}
