// NeXT/Sun files: files sox writes read bit-exactly (ffmpeg copying the
// samples out is the reference), files Tonivex writes read bit-exactly in
// sox and ffmpeg and are described alike by ffprobe, the header rules.
#include <Tonivex/AudioFile.h>

#include "OvServices/AudioFile/NeXT/NextAudioFile.h"

#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tvxtest;

namespace {

// One row of the table below: the same sample layout named for sox, ffmpeg and ffprobe and given
// as Tonivex format fields, so a test can compare all of them. A row whose strings and numbers
// disagree fails as a mismatch between tools, not as a table error.
struct Encoding {
    const char* name;
    const char* soxArgs;    // sox's encoding options
    const char* ffmpegRaw;  // ffmpeg's raw muxer of the same samples
    // Compared as text with ffprobe's codec_name line, so the spelling must be ffprobe's own.
    const char* ffprobeCodec;
    UInt32 formatID;
    // Size of one channel's sample in the file; 8 for mu-law, whose samples are stored companded.
    // Packet sizes are computed from it, as in 2 channels * 24 / 8 = 6 bytes.
    UInt32 bits;
    bool isFloat;
};

// The PCM rows name the big-endian raw muxers because NeXT audio is stored big-endian; ffmpeg then
// has no bytes to swap and its output can be compared directly with the file's audio.
const Encoding kEncodings[] = {
    {"ulaw", "-e u-law -b 8", "mulaw", "pcm_mulaw", kAudioFormatULaw, 8, false},
    {"s8", "-e signed-integer -b 8", "s8", "pcm_s8", kAudioFormatLinearPCM, 8, false},
    {"s16", "-e signed-integer -b 16", "s16be", "pcm_s16be", kAudioFormatLinearPCM, 16, false},
    {"s24", "-e signed-integer -b 24", "s24be", "pcm_s24be", kAudioFormatLinearPCM, 24, false},
    {"s32", "-e signed-integer -b 32", "s32be", "pcm_s32be", kAudioFormatLinearPCM, 32, false},
    {"f32", "-e floating-point -b 32", "f32be", "pcm_f32be", kAudioFormatLinearPCM, 32, true},
    {"f64", "-e floating-point -b 64", "f64be", "pcm_f64be", kAudioFormatLinearPCM, 64, true},
};

// Mu-law has its own format ID, so bits and isFloat are used for linear PCM only. PCMFormat is
// called without its byte order argument, which gives big-endian samples.
AudioStreamBasicDescription FormatOf(const Encoding& e, double rate, UInt32 channels)
{
    return e.formatID == kAudioFormatULaw ? ULawFormat(rate, channels) : PCMFormat(rate, channels, e.bits, e.isFloat);
}

// Samples that survive sox's 32-bit integer path exactly: random integers,
// and floats that are whole multiples of 2^-23 inside [-1, 1).
std::vector<uint8_t> SampleBytes(const Encoding& e, size_t frames, UInt32 channels, uint32_t seed)
{
    size_t count = frames * channels;
    std::vector<uint8_t> raw = Pattern(count * e.bits / 8, seed);
    // Random bytes serve as integer or mu-law samples as they are, but as floats they could be
    // NaN, infinite or far outside [-1, 1), which sox's integer path cannot carry.
    if (!e.isFloat)
        return raw;
    std::vector<uint8_t> out;
    uint32_t x = seed * 7919u + 3;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every run.
        x = x * 1664525u + 1013904223u;
        // The shift leaves a signed 24-bit integer, from -8388608 to 8388607, so v runs from -1 to
        // just under 1. For example 4194304 becomes 0.5. Such a value fits the 24-bit significand
        // of a float, so the narrowing to float below loses nothing.
        double v = (double(int32_t(x) >> 8)) / 8388608.0; // k / 2^23
        if (e.bits == 32) {
            float f = float(v);
            uint32_t u;
            // Copies the bit pattern without breaking the aliasing rules; PutBE32 then stores it
            // big-endian whatever the host's byte order.
            std::memcpy(&u, &f, 4);
            PutBE32(out, u);
        } else {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            // High word first, which makes the two 32-bit writes one big-endian 64-bit value.
            PutBE32(out, uint32_t(u >> 32));
            PutBE32(out, uint32_t(u));
        }
    }
    return out;
}

// Reads the audio in blocks of up to 4096 packets until the file's own packet count is reached.
// The format must be that of the file, since its packet size sets the buffer size. The checks are
// EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
// that returns one.
std::vector<uint8_t> ReadAllPackets(AudioFileID file, const AudioStreamBasicDescription& format)
{
    SInt64 packets = 0;
    UInt32 size = 8;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(4096 * format.mBytesPerPacket);
    for (SInt64 at = 0; at < packets;) {
        // n goes in as the number of packets wanted and comes back as the number read, so it is
        // set again for each block; bytes tells how much of the buffer to keep.
        UInt32 n = 4096, bytes = 0;
        EXPECT_EQ(AudioFileReadPackets(file, 0, &bytes, nullptr, at, &n, buffer.data()), 0);
        // Without this, a read that returns no packets would leave the position unchanged and the
        // loop would never end.
        if (n == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + bytes);
        at += n;
    }
    return out;
}

// The caller closes the returned file. A failed open is recorded here but does not stop the test,
// so callers check for nullptr before they use the result.
AudioFileID OpenPath(const std::string& path)
{
    PlURLRef url = URLForPath(path);
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0) << path;
    PlRelease(url);
    return file;
}

} // namespace

TEST(NextFiles, FilesWrittenBySoxReadBitExactly)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg");
    for (const Encoding& e : kEncodings) {
        for (UInt32 channels : {1u, 2u}) {
            const double rate = channels == 1 ? 8000 : 44100;
            TempFile au({}, ".au");
            // The noise need not be known in advance: the reference is taken from this same file
            // below. sox picks the NeXT/Sun format from the .au suffix.
            std::string make = "sox -D -n -r " + std::to_string(int(rate)) + " -c " + std::to_string(channels) + " " +
                               e.soxArgs + " " + au.path + " synth 0.1 whitenoise vol 0.9 2>/dev/null";
            ASSERT_TRUE(RunTool(make)) << make;
            std::vector<uint8_t> reference;
            // With -c:a copy ffmpeg strips the header and passes the sample bytes on undecoded, so
            // the comparison is of stored bytes, not of converted values.
            ASSERT_TRUE(RunTool(std::string("ffmpeg -v error -i ") + au.path + " -c:a copy -f " + e.ffmpegRaw + " -",
                            &reference));
            ASSERT_FALSE(reference.empty());

            AudioFileID file = OpenPath(au.path);
            ASSERT_NE(file, nullptr) << e.name;
            AudioStreamBasicDescription format{};
            UInt32 size = sizeof format;
            ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format), 0);
            AudioStreamBasicDescription expected = FormatOf(e, rate, channels);
            EXPECT_EQ(format.mFormatID, expected.mFormatID) << e.name;
            EXPECT_EQ(format.mFormatFlags, expected.mFormatFlags) << e.name;
            EXPECT_EQ(format.mBitsPerChannel, e.bits) << e.name;
            EXPECT_EQ(format.mChannelsPerFrame, channels) << e.name;
            EXPECT_EQ(format.mBytesPerPacket, channels * e.bits / 8) << e.name;
            EXPECT_EQ(format.mSampleRate, rate) << e.name;
            SInt64 offset = 0;
            size = 8;
            ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataOffset, &size, &offset), 0);
            // The six header words take 24 bytes, so sox's annotation takes the other 20.
            // Tonivex's own files start their audio at 28, so a reader with a fixed offset would
            // fail here.
            EXPECT_EQ(offset, 44) << "sox writes its annotation";
            EXPECT_EQ(ReadAllPackets(file, format), reference) << e.name << " " << channels;
            EXPECT_EQ(AudioFileClose(file), 0);
        }
    }
}

TEST(NextFiles, FilesWrittenByTonivexReadInSoxAndFfmpeg)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg", "ffprobe");
    for (const Encoding& e : kEncodings) {
        const UInt32 channels = 2;
        const double rate = 22050;
        TempFile au({}, ".au");
        // The create call below gets flags 0, so the path is cleared first and the library makes
        // the file itself.
        std::remove(au.path.c_str());
        PlURLRef url = URLForPath(au.path);
        AudioStreamBasicDescription format = FormatOf(e, rate, channels);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileNextType, &format, 0, &file), 0) << e.name;
        PlRelease(url);
        const size_t frames = 3000;
        std::vector<uint8_t> samples = SampleBytes(e, frames, channels, 11);
        // Written in uneven pieces of packets.
        size_t at = 0;
        // The pieces add up to 3000 frames and start at packets 0, 1, 1000 and 2000. The position
        // is passed in packets, while the source pointer moves in bytes, hence the factor
        // mBytesPerPacket.
        for (UInt32 piece : {1u, 999u, 1000u, 1000u}) {
            UInt32 n = piece;
            ASSERT_EQ(AudioFileWritePackets(file, 0, n * format.mBytesPerPacket, nullptr, SInt64(at), &n,
                                            samples.data() + at * format.mBytesPerPacket),
                      0);
            ASSERT_EQ(n, piece);
            at += piece;
        }
        ASSERT_EQ(AudioFileClose(file), 0);
        std::vector<uint8_t> bytes = au.Read();
        // 24 bytes of header words and 4 of annotation, then the audio with no padding. For s24
        // that is 28 + 3000 * 2 * 3 = 18028 bytes.
        ASSERT_EQ(bytes.size(), 28 + samples.size());
        EXPECT_EQ(GetBE32(bytes.data() + 8), samples.size()) << "data size in the header";

        std::string probe = RunText("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                                    "-of default=nw=1 " +
                                    au.path);
        EXPECT_EQ(probe, std::string("codec_name=") + e.ffprobeCodec + "\nsample_rate=22050\nchannels=2\n") << e.name;
        std::vector<uint8_t> copied;
        ASSERT_TRUE(RunTool("ffmpeg -v error -i " + au.path + " -c:a copy -f " + e.ffmpegRaw + " -", &copied));
        EXPECT_EQ(copied, samples) << e.name << " through ffmpeg";

        // soxi counts samples per channel, so stereo gives 3000 and not 6000.
        EXPECT_EQ(RunText("soxi -s " + au.path), std::to_string(frames) + "\n") << e.name;
        // Mu-law is left to the ffmpeg copy above. sox decodes and encodes again, and mu-law has
        // two codes for zero, so random mu-law bytes need not come back unchanged.
        if (e.formatID == kAudioFormatLinearPCM) {
            std::vector<uint8_t> soxed;
            // -D turns off dither, which could change samples, and -B asks for big-endian raw
            // output to match the bytes written.
            ASSERT_TRUE(RunTool("sox -D " + au.path + " -t raw " + e.soxArgs + " -B -", &soxed));
            EXPECT_EQ(soxed, samples) << e.name << " through sox";
        }
    }
}

// The data size 0xFFFFFFFF: the audio runs to the end of the file.
TEST(NextFiles, UnknownDataSizeReadsToTheEnd)
{
    std::vector<uint8_t> audio = Pattern(1234 * 4);
    TempFile own(NextFileBytes(3, 16000, 2, audio, 0xFFFFFFFFu), ".au");
    AudioFileID file = OpenPath(own.path);
    ASSERT_NE(file, nullptr);
    SInt64 bytes = 0;
    UInt32 size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &bytes), 0);
    EXPECT_EQ(bytes, SInt64(audio.size()));
    EXPECT_EQ(ReadAllPackets(file, PCMFormat(16000, 2, 16, false)), audio);
    AudioFileClose(file);

    // Stands after the hand-built file, so that half is checked even where sox is not installed.
    TVX_SKIP_UNLESS_TOOLS("sox");
    std::vector<uint8_t> piped;
    // sox cannot seek back in a pipe to fill in the size, so it leaves the unknown marker in the
    // header, which the next check confirms. 0.25 s at 8000 Hz gives the 2000 packets expected
    // below.
    ASSERT_TRUE(RunTool("sox -D -n -r 8000 -c 1 -e signed-integer -b 16 -t au - synth 0.25 whitenoise 2>/dev/null", &piped));
    ASSERT_EQ(GetBE32(piped.data() + 8), 0xFFFFFFFFu);
    TempFile fromPipe(piped, ".au");
    file = OpenPath(fromPipe.path);
    ASSERT_NE(file, nullptr);
    SInt64 packets = 0;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
    EXPECT_EQ(packets, 2000);
    EXPECT_EQ(ReadAllPackets(file, PCMFormat(8000, 1, 16, false)),
              std::vector<uint8_t>(piped.begin() + 44, piped.end()));
    AudioFileClose(file);
}

// Header fields read from a file are checked against what the file holds.
TEST(NextFiles, HostileAndOddHeaders)
{
    // audioBytes and rate are compared only when open is 0; rows that must be refused leave them
    // 0.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        OSStatus open;
        SInt64 audioBytes;
        double rate;
    };
    std::vector<uint8_t> audio = Pattern(400);
    std::vector<uint8_t> shortHeader = NextFileBytes(3, 8000, 1, {}, 0);
    // Cuts the header off before the channel count, which sits at bytes 20 to 23.
    shortHeader.resize(20);
    std::vector<uint8_t> farOffset = NextFileBytes(3, 8000, 1, audio, 0xFFFFFFFFu);
    // The offset field is bytes 4 to 7, big-endian, so this adds 16 * 256 to 28 and gives 4124 in
    // a file of 428 bytes. The file must still open, with an audio size of 0 and not a negative or
    // wrapped one.
    farOffset[6] = 0x10; // data offset 0x101C, past the end of the file
    // Sizes and offsets beyond the file are cut to what it holds, while formats that cannot be
    // described are refused. The rate 0xFFFF1F40 is read by its low half, 0x1F40 = 8000. That is
    // no general mask: 3000001 is 0x2DC6C1, whose low half would be an acceptable 50881, yet it
    // must be refused. With 2^32-1 channels a frame size would overflow 32 bits.
    const Case cases[] = {
        {"size larger than the file", NextFileBytes(3, 8000, 1, audio, 100000), 0, 400, 8000},
        {"offset past the end", farOffset, 0, 0, 8000},
        {"rate with the upper 16 bits set", NextFileBytes(3, 0xFFFF1F40u, 1, audio, 400), 0, 400, 8000},
        {"encoding 8", NextFileBytes(8, 8000, 1, audio, 400), kAudioFileUnsupportedDataFormatError, 0, 0},
        {"no channels", NextFileBytes(3, 8000, 0, audio, 400), kAudioFileUnsupportedDataFormatError, 0, 0},
        {"2^32-1 channels", NextFileBytes(7, 8000, 0xFFFFFFFFu, audio, 400), kAudioFileUnsupportedDataFormatError, 0,
         0},
        {"rate above 3 MHz", NextFileBytes(3, 3000001, 1, audio, 400), kAudioFileUnsupportedDataFormatError, 0, 0},
        {"a 20-byte header", shortHeader, kAudioFileInvalidFileError, 0, 0},
        {"annotation left out", NextFileBytes(2, 8000, 1, audio, 400, 24), 0, 400, 8000},
    };
    for (const Case& c : cases) {
        MemoryFile memory;
        memory.bytes = c.bytes;
        AudioFileID file = nullptr;
        // The write and set-size callbacks are null, which makes the file read-only, and the type
        // hint is 0, so the format has to be found from the content.
        ASSERT_EQ(AudioFileOpenWithCallbacks(&memory, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr, 0,
                                             &file),
                  c.open)
            << c.what;
        if (c.open != 0)
            continue;
        // Starts at -1 so that a value left unset cannot pass for the expected 0.
        SInt64 bytes = -1;
        UInt32 size = 8;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &bytes), 0);
        EXPECT_EQ(bytes, c.audioBytes) << c.what;
        AudioStreamBasicDescription format{};
        size = sizeof format;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format), 0);
        EXPECT_EQ(format.mSampleRate, c.rate) << c.what;
        std::vector<uint8_t> buffer(1000);
        // More than the 400 bytes any row holds, so the read runs into the end of the audio.
        // Either status is accepted there; the count in n must be exact.
        UInt32 n = 1000;
        OSStatus status = AudioFileReadBytes(file, 0, 0, &n, buffer.data());
        EXPECT_TRUE(status == 0 || status == kAudioFileEndOfFileError) << c.what;
        EXPECT_EQ(SInt64(n), c.audioBytes) << c.what;
        EXPECT_EQ(AudioFileClose(file), 0);
    }
}

TEST(NextFiles, CreateAndUpdateTheHeader)
{
    TempFile au({}, ".au");
    std::remove(au.path.c_str());
    PlURLRef url = URLForPath(au.path);
    AudioStreamBasicDescription format = PCMFormat(44100, 2, 16, false);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileNextType, &format, 0, &file), 0);
    // Read while the file is still open: the whole header is on disk as soon as the file is
    // created, with a data size of 0 until audio is written.
    std::vector<uint8_t> header = au.Read();
    ASSERT_EQ(header.size(), 28u);
    EXPECT_EQ(GetBE32(header.data() + 0), 0x2E736E64u);
    EXPECT_EQ(GetBE32(header.data() + 4), 28u);
    EXPECT_EQ(GetBE32(header.data() + 8), 0u);
    EXPECT_EQ(GetBE32(header.data() + 12), 3u);
    EXPECT_EQ(GetBE32(header.data() + 16), 44100u);
    EXPECT_EQ(GetBE32(header.data() + 20), 2u);
    EXPECT_EQ(GetBE32(header.data() + 24), 0u);
    std::vector<uint8_t> audio = Pattern(4000);
    UInt32 n = 4000;
    ASSERT_EQ(AudioFileWriteBytes(file, 0, 0, &n, audio.data()), 0);
    UInt32 psize = 0, size = 4;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMaximumPacketSize, &size, &psize), 0);
    EXPECT_EQ(psize, 4u);
    ASSERT_EQ(AudioFileClose(file), 0);
    // Read again after the close, when the header must hold the final data size.
    std::vector<uint8_t> bytes = au.Read();
    ASSERT_EQ(bytes.size(), 4028u);
    EXPECT_EQ(GetBE32(bytes.data() + 8), 4000u);

    // A format change rewrites the encoding, rate and channels in place.
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadWritePermission, 0, &file), 0);
    AudioStreamBasicDescription mono32 = PCMFormat(48000, 1, 32, false);
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyDataFormat, sizeof mono32, &mono32), 0);
    SInt64 packets = 0;
    size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
    // Only the description changes, not the audio. Stereo 16-bit and mono 32-bit both use 4-byte
    // packets, so 4000 bytes remain 1000 packets.
    EXPECT_EQ(packets, 1000);
    // The container has no little-endian encoding, so this change must be refused.
    AudioStreamBasicDescription little = PCMFormat(48000, 1, 16, false, false);
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyDataFormat, sizeof little, &little),
              kAudioFileUnsupportedDataFormatError);
    ASSERT_EQ(AudioFileClose(file), 0);
    bytes = au.Read();
    // 5 is the 32-bit encoding set first. The refused 16-bit format would have left 3, so this
    // also shows that a failed change does not touch the header.
    EXPECT_EQ(GetBE32(bytes.data() + 12), 5u);
    EXPECT_EQ(GetBE32(bytes.data() + 16), 48000u);
    EXPECT_EQ(GetBE32(bytes.data() + 20), 1u);
    EXPECT_EQ(GetBE32(bytes.data() + 8), 4000u);
    PlRelease(url);
}

// Checks the format rules directly on the class and the two header conversions, without opening a
// file.
TEST(NextFiles, WhatTheContainerHolds)
{
    NextAudioFile file;
    AudioStreamBasicDescription padded = PCMFormat(8000, 2, 16, false);
    // Two channels of 4 bytes each, while the bits per channel stay 16: the padding alone is what
    // must be refused.
    padded.mBytesPerFrame = padded.mBytesPerPacket = 8;
    AudioStreamBasicDescription nonInterleaved = PCMFormat(8000, 2, 16, false);
    nonInterleaved.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    // In a non-interleaved format the frame size counts one channel only, so 2 bytes is correct
    // for 16-bit stereo.
    nonInterleaved.mBytesPerFrame = nonInterleaved.mBytesPerPacket = 2;
    AudioStreamBasicDescription alaw = ULawFormat(8000, 1);
    alaw.mFormatID = kAudioFormatALaw;
    struct Case {
        const char* what;
        AudioStreamBasicDescription format;
        bool supported;
    };
    // Byte order decides support only for samples wider than a byte, so 8-bit passes with either
    // flag while 16-bit and float 32 must be big-endian.
    const Case cases[] = {
        {"16-bit big-endian", PCMFormat(8000, 2, 16, false), true},
        {"16-bit little-endian", PCMFormat(8000, 2, 16, false, false), false},
        {"8-bit big-endian", PCMFormat(8000, 1, 8, false), true},
        {"8-bit little-endian", PCMFormat(8000, 1, 8, false, false), true},
        {"24-bit", PCMFormat(8000, 1, 24, false), true},
        {"float 32", PCMFormat(8000, 1, 32, true), true},
        {"float 64", PCMFormat(8000, 1, 64, true), true},
        {"float 16", PCMFormat(8000, 1, 16, true), false},
        {"float 32 little-endian", PCMFormat(8000, 1, 32, true, false), false},
        {"12-bit", PCMFormat(8000, 1, 12, false), false},
        {"mu-law", ULawFormat(8000, 2), true},
        {"a-law", alaw, false},
        {"16 bits in 4-byte samples", padded, false},
        {"non-interleaved stereo", nonInterleaved, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.IsDataFormatSupported(c.format), c.supported) << c.what;

    NextHeader header;
    AudioStreamBasicDescription back{};
    // Encodings 1 to 7 must survive the way to a stream description and back, and that description
    // must be one the container accepts. If the two conversions drift apart, a file could be read
    // but not written again in its own format.
    for (UInt32 encoding = 1; encoding <= 7; ++encoding) {
        header.mEncoding = encoding;
        header.mSampleRate = 11025;
        header.mChannels = 3;
        ASSERT_EQ(NextHeaderToStreamDescription(header, back), 0);
        // A fresh header each time, so its values can only come from the conversion and not from
        // an earlier round.
        NextHeader again;
        ASSERT_EQ(StreamDescriptionToNextHeader(back, again), 0);
        EXPECT_EQ(again.mEncoding, encoding);
        EXPECT_EQ(again.mSampleRate, 11025u);
        EXPECT_TRUE(file.IsDataFormatSupported(back)) << encoding;
    }
    // Rate and channels are still valid from the loop, so the encoding alone causes the refusal. 0
    // is just below the range; 8, just above it, is covered by the header cases.
    header.mEncoding = 0;
    EXPECT_EQ(NextHeaderToStreamDescription(header, back), kAudioFileUnsupportedDataFormatError);
}
