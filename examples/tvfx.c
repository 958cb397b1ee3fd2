/* tvfx: reads an audio file through ExtAudioFile, renders it through an
   effect unit with AudioUnitRender and writes a 32-bit float WAVE file.

     tvfx --limit IN OUT
     tvfx --compress PRESET IN OUT
     tvfx --eq G1,G2,...,GN IN OUT        (10 or 31 band gains in dB)
     tvfx --lowshelf FREQ GAIN IN OUT     (cutoff in Hz, gain in dB)
     tvfx --highshelf FREQ GAIN IN OUT
     tvfx --latenight IN OUT
     tvfx --rate R IN OUT                 (R times as fast, same pitch)
     tvfx --pitch CENTS IN OUT            (same tempo)
     tvfx --varispeed R IN OUT            (R times as fast and as high)

   The unit's latency is taken off the front of the output and rendered out
   at the end, so that the output lines up with the input; --rate and
   --varispeed write the input's length divided by R.

   The output is a WAVE file and must be named so (.wav): a name another
   type's programs would open is refused, as is an output that is the input
   file itself. A run that fails removes the output it made. */
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitEntries.h>
#include <Tonivex/AudioUnitProperties.h>
#include <Tonivex/ExtAudioFile.h>

#include <Pellan/Pellan.h>

#include "ExampleCodes.h"
#include "ExampleFiles.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Parses one effect option, then renders the input through one unit in slices of 512 frames, each
   channel in a buffer of its own. Control is pull-driven: main asks the unit for a slice, the unit
   calls Pull for its input, and Pull reads the file through the Source that main set up. One float
   format serves the file reader, both sides of the unit and the writer's client side, so samples
   pass between them without repacking here. The stages depend on their order: the unit is
   configured and initialised before the output is created, and failures after the unit is chosen
   leave through one cleanup label. */
enum { kSlice = 512, kMaxChannels = 8 };

/* What Pull needs between calls. It lives on main's stack and the unit holds its address, so it
   must outlive the unit. */
typedef struct Source {
    ExtAudioFileRef mFile;
    UInt32 mChannels;
    /* Set once and never cleared: later pulls leave the file alone and deliver only silence. */
    int mEnded;
    AudioBufferList* mPart; /* the file's part of one pull */
} Source;

/* A list of channels one-channel buffers (the declared array has one). */
static AudioBufferList* NewBufferList(UInt32 channels)
{
    /* The struct already counts one buffer, so the size is taken from where mBuffers starts: 2
       channels need the header plus two AudioBuffers. calloc leaves mNumberBuffers at 0, so each
       user fills in the list before passing it on. The result may be NULL, and main frees it. */
    return (AudioBufferList*)calloc(1, offsetof(AudioBufferList, mBuffers) + channels * sizeof(AudioBuffer));
}

/* The caller owns the result; main releases it straight after the open or create call. */
static PlURLRef URLFor(const char* path)
{
    return PlURLCreateFromFileSystemRepresentation(NULL, (const uint8_t*)path, (PlIndex)strlen(path), false);
}

/* Packed 32-bit float in either layout. Interleaved is the layout of the output file;
   non-interleaved is the one that Pull and the render loop work with. */
static AudioStreamBasicDescription FloatFormat(Float64 rate, UInt32 channels, int interleaved)
{
    AudioStreamBasicDescription f;
    memset(&f, 0, sizeof f);
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                     (interleaved ? 0u : (UInt32)kAudioFormatFlagIsNonInterleaved);
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    /* Byte counts describe one buffer. Interleaved stereo holds both samples in a frame, 4 * 2 = 8
       bytes, while a non-interleaved buffer holds one channel, so its frame stays at 4 bytes
       whatever the channel count. */
    f.mBytesPerFrame = f.mBytesPerPacket = interleaved ? 4 * channels : 4;
    return f;
}

/* The unit's input: the next frames of the file, silence after its end. */
static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32 bus,
                     UInt32 frames, AudioBufferList* data)
{
    Source* s = (Source*)refCon;
    UInt32 got = 0;
    (void)flags;
    (void)time;
    (void)bus;
    /* A read may deliver fewer frames than asked, so reading goes on until the slice is full or
       the file ends. With 512 frames wanted and 300 delivered, the next pass asks for 212. */
    while (!s->mEnded && got < frames) {
        AudioBufferList* part = s->mPart;
        /* n goes in as the frames still wanted and comes back as the frames delivered. */
        UInt32 n = frames - got, c;
        part->mNumberBuffers = s->mChannels;
        for (c = 0; c < s->mChannels; ++c) {
            part->mBuffers[c].mNumberChannels = 1;
            part->mBuffers[c].mDataByteSize = n * 4;
            /* Each pass aims the part list just behind the frames already delivered, so the file
               decodes straight into the unit's buffers. The caller's own list is left unchanged. */
            part->mBuffers[c].mData = (float*)data->mBuffers[c].mData + got;
        }
        if (ExtAudioFileRead(s->mFile, &n, part) != 0 || n == 0)
            s->mEnded = 1;
        got += n;
    }
    /* Fills whatever the file did not supply; when got equals frames the length is 0 and nothing
       is touched. This silence is what lets main go on rendering past the input's end to bring out
       the delayed tail. */
    for (UInt32 c = 0; c < s->mChannels; ++c)
        memset((float*)data->mBuffers[c].mData + got, 0, (size_t)(frames - got) * 4);
    return 0;
}

/* Registers a unit the library does not list itself (the late-night chain
   opens the limiter and the compressor by their descriptions). */
static void EnsureRegistered(OSType subtype, const char* name, AudioComponentFactoryFunction factory)
{
    AudioComponentDescription desc = {0x61756678 /* 'aufx' */, subtype, 0x6E726C6F /* 'nrlo' */, 0, 0};
    /* Looking first keeps a unit that is already known from being registered a second time. */
    if (AudioComponentFindNext(NULL, &desc) == NULL) {
        PlStringRef n = PlStringCreateWithCString(NULL, name, kPlStringEncodingUTF8);
        AudioComponentRegister(&desc, n, 1, factory);
        PlRelease(n);
    }
}

/* Returns NULL both when no component matches and when the instance cannot be made; main reports
   the two alike. A NULL factory means the unit is expected to be listed already, and name is then
   unused. EnsureRegistered always registers under 'aufx', so a factory is only of use here
   together with that type. */
static AudioUnit OpenUnit(OSType type, OSType subtype, const char* name, AudioComponentFactoryFunction factory)
{
    AudioComponentDescription desc = {type, subtype, 0x6E726C6F /* 'nrlo' */, 0, 0};
    if (factory != NULL)
        EnsureRegistered(subtype, name, factory);
    AudioComponent component = AudioComponentFindNext(NULL, &desc);
    AudioComponentInstance unit = NULL;
    if (component == NULL || AudioComponentInstanceNew(component, &unit) != 0)
        return NULL;
    return unit;
}

static AudioUnit OpenEffect(OSType subtype, const char* name, AudioComponentFactoryFunction factory)
{
    return OpenUnit(0x61756678 /* 'aufx' */, subtype, name, factory);
}

/* The stream is a parameter because the same text answers --help on stdout with exit code 0 and a
   wrong command line on stderr with exit code 2. */
static void Help(FILE* to)
{
    fprintf(to, "usage: tvfx --limit IN OUT\n       tvfx --compress PRESET IN OUT\n"
                "       tvfx --eq G1,G2,...,GN IN OUT   (10 or 31 gains in dB)\n"
                "       tvfx --lowshelf FREQ GAIN IN OUT\n       tvfx --highshelf FREQ GAIN IN OUT\n"
                "       tvfx --latenight IN OUT\n"
                "       tvfx --rate R IN OUT          (0.03125 to 32 times as fast, same pitch)\n"
                "       tvfx --pitch CENTS IN OUT     (-2400 to 2400 cents, same tempo)\n"
                "       tvfx --varispeed R IN OUT     (0.25 to 4 times as fast and as high)\n"
                "       tvfx --help\n"
                "\n"
                "Renders the audio file IN through one of the library's effect units and\n"
                "writes the result to OUT, a 32-bit float WAVE file (its name ends in .wav)\n"
                "at IN's sample rate and channel count (1 to 8 channels). The unit's latency\n"
                "is taken off the front, so that the output lines up with the input.\n"
                "\n"
                "  --limit       the limiter\n"
                "  --compress    the single-band compressor with factory preset 0 to 3\n"
                "  --eq          the graphic equaliser, 10 or 31 band gains in dB\n"
                "  --lowshelf    a low or high shelf filter: cutoff in Hz, gain in dB\n"
                "  --highshelf\n"
                "  --latenight   the late-night mode (a compressor and a limiter)\n"
                "  --rate        the time-pitch unit: R times as fast, same pitch\n"
                "  --pitch       the time-pitch unit: the pitch moved by CENTS, same tempo\n"
                "  --varispeed   R times as fast and as high\n"
                "  -h, --help    this text\n");
}

static int Usage(void)
{
    Help(stderr);
    return 2;
}

/* file is NULL when the failure belongs to the unit and not to a file. forWriting is 1 for
   failures on the output and 0 otherwise. */
static void Report(const char* what, const char* file, OSStatus status, int forWriting)
{
    ReportFileFailure("tvfx", what, file, status, forWriting);
}

/* kRate and kPitch open the same unit and differ only in the parameter that main sets on it. */
enum Effect { kLimit, kCompress, kEqualise, kLowShelf, kHighShelf, kLateNight, kRate, kPitch, kVarispeed };

/* A number that is the whole argument. */
static int ParseNumber(const char* text, double* value)
{
    char* end = NULL;
    *value = strtod(text, &end);
    /* Refuses text without a number, trailing characters as in "12x", and the "inf" and "nan" that
       strtod accepts. value is written even when the result is 0, so callers must test the result
       first. */
    return end != text && *end == '\0' && isfinite(*value);
}

/* Comma-separated gains: 10 or 31 of them. */
static int ParseGains(const char* text, float* gains, int* count)
{
    int n = 0;
    const char* p = text;
    for (;;) {
        char* end = NULL;
        double g = strtod(p, &end);
        /* The n == 31 test comes before the store, so a 32nd number is refused before it could be
           written past the array. end == p catches an empty entry: in "1,,2" the second pass
           starts at a comma and strtod consumes nothing. */
        if (end == p || !isfinite(g) || n == 31)
            return 0;
        gains[n++] = (float)g;
        if (*end == '\0')
            break;
        if (*end != ',')
            return 0;
        /* Steps over the comma. After a trailing comma, p points at the terminator and the next
           pass refuses the list. */
        p = end + 1;
    }
    *count = n;
    return n == 10 || n == 31;
}

/* Returns 0 on success, 2 for a wrong command line and 1 for every later failure. */
int main(int argc, char** argv)
{
    /* status starts as failure and becomes 0 only after the last frame is written, so a jump to
       done needs no assignment of its own. preset stays -1 unless --compress sets it, which is how
       the later code knows whether to select one. */
    int preset = -1, status = 1, bandCount = 0;
    enum Effect effect;
    float gains[31];
    /* A speed of 1.0 makes the output length equal the input length for every effect but --rate
       and --varispeed. */
    double cutoff = 0, shelfGain = 0, speed = 1.0, cents = 0.0;
    const char *inPath, *outPath;
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        Help(stdout);
        return 0;
    }
    /* Each branch also checks the exact argument count, so a known option with too few or too many
       arguments ends in the usage text. Every branch that does not return sets effect. */
    if (argc == 4 && strcmp(argv[1], "--limit") == 0) {
        effect = kLimit;
    } else if (argc == 4 && strcmp(argv[1], "--latenight") == 0) {
        effect = kLateNight;
    } else if (argc == 5 && strcmp(argv[1], "--compress") == 0) {
        char* end = NULL;
        long p = strtol(argv[2], &end, 10);
        /* Refuses an empty argument and trailing text such as "2x". A number too large for long
           comes back as LONG_MAX and fails the range test. */
        if (end == argv[2] || *end != '\0' || p < 0 || p > 3) {
            fprintf(stderr, "tvfx: PRESET is 0 to 3\n");
            return 2;
        }
        effect = kCompress;
        preset = (int)p;
    } else if (argc == 5 && strcmp(argv[1], "--eq") == 0) {
        if (!ParseGains(argv[2], gains, &bandCount)) {
            fprintf(stderr, "tvfx: --eq takes 10 or 31 comma-separated gains in dB\n");
            return 2;
        }
        effect = kEqualise;
    } else if (argc == 6 && (strcmp(argv[1], "--lowshelf") == 0 || strcmp(argv[1], "--highshelf") == 0)) {
        if (!ParseNumber(argv[2], &cutoff) || !ParseNumber(argv[3], &shelfGain)) {
            fprintf(stderr, "tvfx: %s takes a cutoff in Hz and a gain in dB\n", argv[1]);
            return 2;
        }
        /* The third character tells the two options apart: 'l' in --lowshelf, 'h' in --highshelf. */
        effect = argv[1][2] == 'l' ? kLowShelf : kHighShelf;
    } else if (argc == 5 && strcmp(argv[1], "--rate") == 0) {
        if (!ParseNumber(argv[2], &speed) || !(speed >= 0.03125 && speed <= 32.0)) {
            fprintf(stderr, "tvfx: --rate takes a factor from 0.03125 to 32\n");
            return 2;
        }
        effect = kRate;
    } else if (argc == 5 && strcmp(argv[1], "--pitch") == 0) {
        if (!ParseNumber(argv[2], &cents) || !(cents >= -2400.0 && cents <= 2400.0)) {
            fprintf(stderr, "tvfx: --pitch takes -2400 to 2400 cents\n");
            return 2;
        }
        effect = kPitch;
    } else if (argc == 5 && strcmp(argv[1], "--varispeed") == 0) {
        if (!ParseNumber(argv[2], &speed) || !(speed >= 0.25 && speed <= 4.0)) {
            fprintf(stderr, "tvfx: --varispeed takes a factor from 0.25 to 4\n");
            return 2;
        }
        effect = kVarispeed;
    } else {
        return Usage();
    }
    /* The paths are the last two arguments whatever the number of option values before them. */
    inPath = argv[argc - 2];
    outPath = argv[argc - 1];
    if (!HasWAVEExtension(outPath)) {
        fprintf(stderr, "tvfx: %s: tvfx writes 32-bit float WAVE files only: name the output .wav\n", outPath);
        return 1;
    }
    /* Before anything is opened: the output's creation would empty the
       input. */
    if (SameFile(inPath, outPath)) {
        fprintf(stderr, "tvfx: %s: the output is the input file\n", outPath);
        return 1;
    }

    Source source = {NULL, 0, 0, NULL};
    PlURLRef url = URLFor(inPath);
    OSStatus err = ExtAudioFileOpenURL(url, &source.mFile);
    PlRelease(url);
    if (err != 0) {
        Report("cannot open", inPath, err, 0);
        return 1;
    }
    AudioStreamBasicDescription fileFormat;
    UInt32 size = sizeof fileFormat;
    err = ExtAudioFileGetProperty(source.mFile, kExtAudioFileProperty_FileDataFormat, &size, &fileFormat);
    SInt64 length = 0;
    /* size is shared by both queries, so it is set again to fit the 64-bit length. */
    size = sizeof length;
    if (err == 0)
        err = ExtAudioFileGetProperty(source.mFile, kExtAudioFileProperty_FileLengthFrames, &size, &length);
    if (err != 0) {
        Report("cannot read the format of", inPath, err, 0);
        ExtAudioFileDispose(source.mFile);
        return 1;
    }
    /* The upper bound also protects the render loop, whose static buffers have kMaxChannels rows
       indexed by channel. */
    if (fileFormat.mChannelsPerFrame == 0 || fileFormat.mChannelsPerFrame > kMaxChannels) {
        fprintf(stderr, "tvfx: %s: %u channels; tvfx processes 1 to 8\n", inPath,
                (unsigned)fileFormat.mChannelsPerFrame);
        ExtAudioFileDispose(source.mFile);
        return 1;
    }
    const UInt32 channels = fileFormat.mChannelsPerFrame;
    const Float64 rate = fileFormat.mSampleRate;
    source.mChannels = channels;
    source.mPart = NewBufferList(channels);
    AudioBufferList* io = NewBufferList(channels);
    /* Either allocation may have failed alone; free accepts NULL, so both can be released without
       a test. */
    if (source.mPart == NULL || io == NULL) {
        fprintf(stderr, "tvfx: out of memory\n");
        free(source.mPart);
        free(io);
        ExtAudioFileDispose(source.mFile);
        return 1;
    }
    /* One buffer per channel at the file's own rate. The reader, both scopes of the unit and the
       writer all get this same description. */
    AudioStreamBasicDescription client = FloatFormat(rate, channels, 0);
    err = ExtAudioFileSetProperty(source.mFile, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);

    /* These three are set before the first jump to done, because the cleanup looks at them to see
       what exists. */
    AudioUnit unit = NULL;
    ExtAudioFileRef out = NULL;
    MadeOutput made = {NULL, 0, {0, 0, 0}};
    /* A failure to set the client format skips the opening of a unit and is reported below, ahead
       of the test for a missing unit. */
    if (err == 0) {
        switch (effect) {
        case kLimit:
            unit = OpenEffect(0x6366726B /* 'cfrk' */, "Norlo: AUVivozorAzedi", AUVivozorAzediFactory);
            break;
        case kCompress:
            unit = OpenEffect(0x74736263 /* 'tsbc' */, "Norlo: AUTesselCompressorSingleBand",
                              AUTesselCompressorSingleBandFactory);
            break;
        case kEqualise: /* the filter units are listed by the library itself */
            unit = OpenEffect(0x67726571 /* 'greq' */, "Norlo: AUGraphicEQ", NULL);
            break;
        case kLowShelf:
            unit = OpenEffect(0x6C736866 /* 'lshf' */, "Norlo: AULowShelfFilter", NULL);
            break;
        case kHighShelf:
            unit = OpenEffect(0x68736866 /* 'hshf' */, "Norlo: AUHighShelfFilter", NULL);
            break;
        case kLateNight:
            EnsureRegistered(0x6366726B /* 'cfrk' */, "Norlo: AUVivozorAzedi", AUVivozorAzediFactory);
            EnsureRegistered(0x74736263 /* 'tsbc' */, "Norlo: AUTesselCompressorSingleBand",
                             AUTesselCompressorSingleBandFactory);
            unit = OpenEffect(0x6C6C6E6D /* 'llnm' */, "Norlo: AULittleLateNightMode", AULittleLateNightModeFactory);
            break;
        case kRate:
        case kPitch: /* the new time-pitch unit, listed by the library */
            unit = OpenUnit(0x61756663 /* 'aufc' */, 0x6E757470 /* 'nutp' */, NULL, NULL);
            break;
        case kVarispeed:
            unit = OpenUnit(0x61756663 /* 'aufc' */, 0x76617269 /* 'vari' */, NULL, NULL);
            break;
        }
    }
    if (err != 0) {
        Report("cannot decode", inPath, err, 0);
        goto done;
    }
    if (unit == NULL) {
        fprintf(stderr, "tvfx: this build has no unit for the effect\n");
        goto done;
    }
    {
        /* Matches the frame count that the render loop asks for in each call; raise the two
           together, through kSlice. */
        UInt32 slice = kSlice;
        AURenderCallbackStruct cb = {Pull, &source};
        /* The || chain stops at the first call that fails and leaves its code in err for the
           report. Formats, slice size, callback and band count are set before AudioUnitInitialize,
           which comes last. For effects other than the equaliser the band-count step is false at
           once and makes no call. */
        if ((err = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &client,
                                        sizeof client)) != 0 ||
            (err = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &client,
                                        sizeof client)) != 0 ||
            (err = AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                        &slice, sizeof slice)) != 0 ||
            (err = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                        sizeof cb)) != 0 ||
            /* The band-count parameter is an index: 0 selects 10 bands, 1 the 31. */
            (effect == kEqualise &&
             (err = AudioUnitSetParameter(unit, 10000 /* number of bands */, kAudioUnitScope_Global, 0,
                                          bandCount == 10 ? 0.0f : 1.0f, 0)) != 0) ||
            (err = AudioUnitInitialize(unit)) != 0) {
            Report("the effect refuses the format of", inPath, err, 0);
            goto done;
        }
        /* Band gains, or the shelf's cutoff (0) and gain (1). */
        for (int b = 0; effect == kEqualise && b < bandCount && err == 0; ++b)
            err = AudioUnitSetParameter(unit, (AudioUnitParameterID)b, kAudioUnitScope_Global, 0, gains[b], 0);
        /* The time-pitch unit's rate (0) and pitch (1), the varispeed's
           rate (0). */
        if (err == 0 && (effect == kRate || effect == kVarispeed))
            err = AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, (float)speed, 0);
        if (err == 0 && effect == kPitch)
            err = AudioUnitSetParameter(unit, 1, kAudioUnitScope_Global, 0, (float)cents, 0);
        if (err == 0 && (effect == kLowShelf || effect == kHighShelf)) {
            err = AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, (float)cutoff, 0);
            if (err == 0)
                err = AudioUnitSetParameter(unit, 1, kAudioUnitScope_Global, 0, (float)shelfGain, 0);
        }
        if (err != 0) {
            Report("the effect refuses a parameter", NULL, err, 0);
            goto done;
        }
        /* Only --compress gets here with a preset of 0 or more; the preset is selected by its
           number, with no name given. */
        if (preset >= 0) {
            AUPreset p = {preset, NULL};
            if ((err = AudioUnitSetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &p,
                                            sizeof p)) != 0) {
                Report("the effect refuses the preset", NULL, err, 0);
                goto done;
            }
        }
    }
    {
        /* The file itself is interleaved, unlike the buffers; the client format set on it below
           lets the loop hand over one buffer per channel. */
        AudioStreamBasicDescription wave = FloatFormat(rate, channels, 1);
        PlURLRef outURL = URLFor(outPath);
        /* The flag lets an existing file be overwritten. Creating it only now means that a refused
           format, parameter or preset leaves an older file at that path as it was. */
        err = ExtAudioFileCreateWithURL(outURL, kAudioFileWAVEType, &wave, NULL, kAudioFileFlags_EraseFile, &out);
        PlRelease(outURL);
        if (err == 0) {
            /* Noted only once creation has succeeded, so a failure to create leaves made in its
               empty initial state. */
            NoteMadeOutput(&made, outPath);
            err = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
        }
        if (err != 0) {
            Report("cannot create", outPath, err, 1);
            goto done;
        }
    }
    {
        Float64 latencySeconds = 0;
        size = sizeof latencySeconds;
        AudioUnitGetProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latencySeconds, &size);
        /* The latency is rounded to the nearest frame: 0.0105 s at 44100 Hz is 463.05, so 463
           frames are dropped. skip counts the frames still to drop, written those already in the
           file. */
        SInt64 skip = (SInt64)floor(latencySeconds * rate + 0.5), written = 0;
        /* At another speed the output runs length / speed frames. */
        const SInt64 total = (SInt64)floor((double)length / speed + 0.5);
        /* Static, so these 8 * 512 * 4 = 16384 bytes stay off the stack. */
        static float buffers[kMaxChannels][kSlice];
        /* Counts rendered frames, dropped ones included, so the unit sees an unbroken timeline in
           steps of 512. */
        Float64 t = 0;
        /* An empty input gives a total of 0: nothing is rendered, and the run succeeds with an
           output without frames. Otherwise rendering lasts until total frames are written, however
           many were dropped first. */
        while (written < total) {
            AudioUnitRenderActionFlags flags = 0;
            AudioTimeStamp ts;
            memset(&ts, 0, sizeof ts);
            ts.mSampleTime = t;
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            /* The list is filled in again for every slice, because the code after the render moves
               its pointers and shortens its sizes. */
            io->mNumberBuffers = channels;
            for (UInt32 c = 0; c < channels; ++c) {
                io->mBuffers[c].mNumberChannels = 1;
                io->mBuffers[c].mDataByteSize = kSlice * 4;
                io->mBuffers[c].mData = buffers[c];
            }
            if ((err = AudioUnitRender(unit, &flags, &ts, 0, kSlice, io)) != 0) {
                Report("the effect cannot render", NULL, err, 0);
                goto done;
            }
            t += kSlice;
            /* Takes the latency off across as many slices as it needs. With skip at 960, the first
               slice is dropped whole, the second loses 448 frames and gives 64, and later slices
               are kept entire. */
            UInt32 first = skip > kSlice ? kSlice : (UInt32)skip;
            skip -= first;
            UInt32 n = kSlice - first;
            /* Cuts the last slice so that the file ends at exactly total frames: with 1000 to
               write and no latency, 512 are followed by 488. */
            if ((SInt64)n > total - written)
                n = (UInt32)(total - written);
            /* Happens only while whole slices are being dropped, since the loop condition
               guarantees that at least one frame is still wanted. */
            if (n == 0)
                continue;
            for (UInt32 c = 0; c < channels; ++c) {
                /* Moves on from the pointer that the render left in the list, past the dropped
                   frames, so that the write starts at the first kept one. */
                io->mBuffers[c].mData = (float*)io->mBuffers[c].mData + first;
                io->mBuffers[c].mDataByteSize = n * 4;
            }
            if ((err = ExtAudioFileWrite(out, n, io)) != 0) {
                Report("cannot write", outPath, err, 1);
                goto done;
            }
            written += n;
        }
        status = 0;
    }
done:
    /* Closing can fail too, and a file that was not finished properly must not count as success.
       The report is made only if all went well until then, since an earlier failure has already
       printed its own message. */
    if (out != NULL && (err = ExtAudioFileDispose(out)) != 0 && status == 0) {
        Report("cannot finish", outPath, err, 1);
        status = 1;
    }
    /* Comes after the output is closed and also covers a failed close, which has just set status
       to 1. */
    if (status != 0)
        RemoveMadeOutput(&made);
    /* The unit goes first, as its callback refers to source, whose file and buffer list are
       released next. */
    if (unit != NULL)
        AudioComponentInstanceDispose(unit);
    ExtAudioFileDispose(source.mFile);
    free(source.mPart);
    free(io);
    return status;
}
