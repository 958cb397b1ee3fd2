// AIFF and AIFC files: files sox, ffmpeg and libsndfile write (and AIFC
// files built around their samples) read bit-exactly; files Tonivex writes
// read alike in sndfile-info, soxi, ffprobe and ffmpeg; the 80-bit sample
// rate, header layouts, markers and the SSND offset rules.
#include <Tonivex/AudioFile.h>

#include <Tonivex/AudioFormat.h>

#include "OvServices/AudioFile/AIFF/AIFFAudioFile.h"

#include "ChunkyTestSupport.h"

#include <cmath>
#include <cstring>

using namespace tvxtest;

namespace {

// Tests AIFF and AIFC reading and writing against other audio tools and against files assembled in
// memory. The builders below lay out a FORM container with COMM before SSND, which puts the audio
// of a plain AIFF at byte 54; several tests patch or check fields by offsets derived from that
// layout. Files from other tools are opened and their samples compared byte for byte, while files
// written through the API are closed first, so that their headers are final, and then given to
// those tools. Tests that need no tool use a memory file, whose bytes can be changed and opened
// again.
std::vector<uint8_t> Extended(double rate)
{
    UInt8 b[10];
    DoubleToExtended80(rate, b);
    return std::vector<uint8_t>(b, b + 10);
}

// An AIFF or AIFC file: COMM (with the compression type for AIFC), extra
// chunks, SSND with the given offset field.
std::vector<uint8_t> AiffBytes(const char* compression, uint32_t channels, double rate, uint32_t bits,
                               const std::vector<uint8_t>& audio, uint32_t ssndOffset = 0,
                               const std::vector<uint8_t>& before = {}, const std::vector<uint8_t>& after = {})
{
    // Samples take whole bytes, so 12 bits use two: a stereo frame of 12-bit audio is 4 bytes, the
    // same as 16-bit.
    uint32_t frameBytes = channels * ((bits + 7) / 8);
    std::vector<uint8_t> comm;
    PutBE16(comm, channels);
    // The frame count follows from the audio size, and a partial frame at the end is not counted.
    // audio has to use the container size worked out above.
    PutBE32(comm, uint32_t(audio.size() / frameBytes));
    PutBE16(comm, bits);
    std::vector<uint8_t> r = Extended(rate);
    comm.insert(comm.end(), r.begin(), r.end());
    // An AIFC COMM also carries the compression type and a name. The two zero bytes are an empty
    // counted string and its pad, bringing the chunk from 18 to 24 bytes.
    if (compression != nullptr) {
        PutTag(comm, compression);
        comm.push_back(0);
        comm.push_back(0);
    }
    std::vector<uint8_t> ssnd;
    PutBE32(ssnd, ssndOffset);
    PutBE32(ssnd, 0);
    // The gap before the audio is filled with a value other than zero, so a reader that ignores
    // the offset field returns bytes that visibly differ.
    ssnd.resize(ssnd.size() + ssndOffset, 0xEE);
    ssnd.insert(ssnd.end(), audio.begin(), audio.end());
    std::vector<uint8_t> body;
    PutTag(body, compression ? "AIFC" : "AIFF");
    PutChunk(body, "COMM", comm, true);
    body.insert(body.end(), before.begin(), before.end());
    PutChunk(body, "SSND", ssnd, true);
    body.insert(body.end(), after.begin(), after.end());
    std::vector<uint8_t> v;
    PutTag(v, "FORM");
    // The body begins with the form type, so its size is already the FORM length: everything after
    // the first 8 bytes.
    PutBE32(v, uint32_t(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::string Format(const char* pattern, const std::string& path)
{
    std::string out = pattern;
    size_t at;
    // Each pass looks from the start of the string again, so path must not contain "%s" itself or
    // the loop would not end.
    while ((at = out.find("%s")) != std::string::npos)
        out.replace(at, 2, path);
    return out;
}

} // namespace

// Every rate the formats use, and a few odd ones, against the x87 extended
// format of long double.
TEST(AiffFiles, ExtendedConversionsAgreeWithLongDouble)
{
#if defined(__x86_64__) || defined(__i386__)
    const double rates[] = {1,     2000,  5512.5, 8000,   11025,  12000,  16000,  22050,  24000,  32000,
                            37800, 44056, 44100,  47952,  48000,  64000,  88200,  96000,  176400, 192000,
                            352800, 384000, 705600, 768000, 0.5, 44100.5, 1e-300, 1e300, -48000, 1.0 / 3};
    for (double rate : rates) {
        // On x86 a long double holds the 80-bit value in its first 10 bytes, lowest byte first.
        // Reversing them gives the big-endian form stored in AIFF, a reference that does not
        // depend on the conversion being tested.
        long double x = rate;
        UInt8 le[16] = {};
        std::memcpy(le, &x, 10);
        UInt8 expected[10];
        for (int i = 0; i < 10; ++i)
            expected[i] = le[9 - i];
        UInt8 got[10];
        DoubleToExtended80(rate, got);
        EXPECT_EQ(std::memcmp(got, expected, 10), 0) << rate;
        // Each double fits exactly in the wider format, so the way back has to return the same
        // value without rounding.
        EXPECT_EQ(Extended80ToDouble(expected), rate) << rate;
    }
#endif
    // A check for platforms without the x87 format as well. 44100 is 0xAC44, whose top bit stands
    // for 2^15, so the exponent field is 16383 + 15 = 0x400E and the digits fill the highest
    // mantissa bytes.
    const UInt8 k44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Extended(44100), std::vector<uint8_t>(k44100, k44100 + 10));
    // An exponent of all ones reads as infinity here although the mantissa is not zero.
    const UInt8 inf[10] = {0x7F, 0xFF, 0x12, 0x34, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(std::isinf(Extended80ToDouble(inf)));
    EXPECT_EQ(Extended(0.0), std::vector<uint8_t>(10, 0));
}

TEST(AiffFiles, FilesWrittenByOtherToolsReadBitExactly)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg", "sndfile-convert");
    struct Producer {
        const char* name;
        const char* command;
        const char* raw;
        UInt32 formatID, flags, bits, bytesPerFrame;
    };
    // The raw column names the ffmpeg sample format that has the file's own byte order, so the
    // copy made below changes nothing. The expected flags of the little-endian row are 12 against
    // 14 for the big-endian integer rows; they differ only in the big-endian bit.
    const Producer producers[] = {
        {"sox 8", "sox -D -n -r 8000 -c 1 -b 8 -e signed %s synth 0.2 whitenoise", "s8", 'lpcm', 14, 8, 1},
        {"sox 16", "sox -D -n -r 44100 -c 2 -b 16 %s synth 0.2 whitenoise", "s16be", 'lpcm', 14, 16, 4},
        {"sox 24", "sox -D -n -r 48000 -c 2 -b 24 %s synth 0.2 whitenoise", "s24be", 'lpcm', 14, 24, 6},
        {"sox 32", "sox -D -n -r 96000 -c 1 -b 32 %s synth 0.2 whitenoise", "s32be", 'lpcm', 14, 32, 4},
        {"ffmpeg 24", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -c:a pcm_s24be -f aiff -y %s", "s24be", 'lpcm', 14,
         24, 3},
        {"ffmpeg sowt", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_s16le -f aiff -y %s", "s16le",
         'lpcm', 12, 16, 4},
        {"ffmpeg fl32", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -c:a pcm_f32be -f aiff -y %s", "f32be", 'lpcm',
         11, 32, 4},
        {"ffmpeg fl64", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_f64be -f aiff -y %s", "f64be",
         'lpcm', 11, 64, 16},
        {"ffmpeg ulaw", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2:r=8000 -c:a pcm_mulaw -f aiff -y %s", "mulaw",
         'ulaw', 0, 8, 1},
        {"ffmpeg alaw", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2:r=8000 -c:a pcm_alaw -f aiff -y %s", "alaw",
         'alaw', 0, 8, 1},
        {"sndfile 16", "sox -D -n -r 32000 -c 2 -b 16 /tmp/tvx_sfa.wav synth 0.2 whitenoise && sndfile-convert -pcm16 "
                       "/tmp/tvx_sfa.wav %s",
         "s16be", 'lpcm', 14, 16, 4},
        {"sndfile FL32", "sox -D -n -r 32000 -c 1 -b 16 /tmp/tvx_sfa.wav synth 0.2 whitenoise && sndfile-convert "
                         "-float32 /tmp/tvx_sfa.wav %s",
         "f32be", 'lpcm', 11, 32, 4},
    };
    for (const Producer& p : producers) {
        TempFile aif({}, ".aiff");
        ASSERT_TRUE(RunTool(Format(p.command, aif.path) + " 2>/dev/null")) << p.name;
        std::vector<uint8_t> reference;
        // The reference is taken from the very file under test with the stream copied and not
        // decoded, so it holds the stored sample bytes and no fixed noise data is needed.
        ASSERT_TRUE(RunTool("ffmpeg -v error -i " + aif.path + " -c:a copy -f " + p.raw + " -", &reference));
        AudioFileID file = OpenFile(aif.path);
        ASSERT_NE(file, nullptr) << p.name;
        AudioStreamBasicDescription f = DataFormatOf(file);
        EXPECT_EQ(f.mFormatID, p.formatID) << p.name;
        EXPECT_EQ(f.mFormatFlags, p.flags) << p.name;
        EXPECT_EQ(f.mBitsPerChannel, p.bits) << p.name;
        // For these formats a packet is one frame, so this is the sample size times the channels:
        // 3 bytes times 2 gives 6 for 24-bit stereo.
        EXPECT_EQ(f.mBytesPerPacket, p.bytesPerFrame) << p.name;
        EXPECT_EQ(ReadAll(file), reference) << p.name;
        AudioFileClose(file);
    }
}

// AIFC files around sox's samples for the types no tool here writes, and
// a 12-bit AIFF.
TEST(AiffFiles, CompressionTypesAndTwelveBits)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    struct Case {
        const char* compression; // null: AIFF
        const char* soxArgs;
        UInt32 bits, flags, bytesPerFrame;
        std::vector<uint8_t> cookie;
    };
    // Goes into a "wave" chunk ahead of the sound. With it the same "in24" type is expected to
    // read as little-endian (flags 12) where the row without it gives 14.
    std::vector<uint8_t> littleCookie(22, 0);
    littleCookie[21] = 1;
    // The last row declares 12 bits around 16-bit samples. They keep their 2-byte containers, so a
    // stereo frame is still 4 bytes, and the flags differ from those of a format that fills its
    // bytes.
    const Case cases[] = {
        {"twos", "-b 16 -e signed", 16, 14, 4, {}},
        {"in24", "-b 24 -e signed", 24, 14, 6, {}},
        {"in24", "-b 24 -e signed -L", 24, 12, 6, littleCookie},
        {"in32", "-b 32 -e signed", 32, 14, 8, {}},
        {"fl32", "-b 32 -e floating-point", 32, 11, 8, {}},
        {"fl64", "-b 64 -e floating-point", 64, 11, 16, {}},
        {"sowt", "-b 16 -e signed -L", 16, 12, 4, {}},
        {"raw ", "-b 8 -e unsigned", 8, 10, 2, {}},
        {nullptr, "-b 16 -e signed", 12, 22, 4, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> samples;
        // The samples are compared as plain bytes and never interpreted, so it is enough that sox
        // gives the right number of bytes for each sample.
        ASSERT_TRUE(RunTool(std::string("sox -D -n -r 44100 -c 2 -t raw ") + c.soxArgs +
                                " - synth 0.1 whitenoise 2>/dev/null",
                            &samples));
        std::vector<uint8_t> wave;
        // The chunk is passed as the part before SSND, so it is met before the audio; an empty
        // cookie adds no chunk.
        if (!c.cookie.empty())
            PutChunk(wave, "wave", c.cookie, true);
        MemoryFile m;
        m.bytes = AiffBytes(c.compression, 2, 44100, c.bits, samples, 0, wave);
        AudioFileID file = nullptr;
        ASSERT_EQ(OpenMemory(m, &file), 0) << (c.compression ? c.compression : "AIFF 12");
        AudioStreamBasicDescription f = DataFormatOf(file);
        EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(f.mFormatFlags, c.flags) << (c.compression ? c.compression : "AIFF 12");
        EXPECT_EQ(f.mBytesPerPacket, c.bytesPerFrame) << (c.compression ? c.compression : "AIFF 12");
        EXPECT_EQ(f.mSampleRate, 44100.0);
        EXPECT_EQ(ReadAll(file), samples) << (c.compression ? c.compression : "AIFF 12");
        AudioFileClose(file);
    }
    // 'sowt' is little-endian: not opened for writing.
    MemoryFile m;
    m.bytes = AiffBytes("sowt", 1, 8000, 16, Pattern(100));
    AudioFileID file = nullptr;
    EXPECT_EQ(OpenMemory(m, &file, true), kAudioFilePermissionsError);
}

TEST(AiffFiles, FilesWrittenByTonivexReadInOtherTools)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg", "sndfile-info");
    struct Case {
        UInt32 type;
        AudioStreamBasicDescription format;
        const char* raw;
        const char* codec;
        UInt32 flags;
    };
    AudioStreamBasicDescription ulaw = ULawFormat(8000, 1);
    ulaw.mFormatFlags = 0;
    // The first two rows differ only in the creation flag, which decides where the audio starts.
    // The other rows each cover another sample format.
    const Case cases[] = {
        {kAudioFileAIFFType, PCMFormat(44100, 2, 16, false), "s16be", "pcm_s16be", 0},
        {kAudioFileAIFFType, PCMFormat(44100, 2, 16, false), "s16be", "pcm_s16be", kAudioFileFlags_DontPageAlignAudioData},
        {kAudioFileAIFFType, PCMFormat(48000, 1, 24, false), "s24be", "pcm_s24be", 0},
        {kAudioFileAIFFType, PCMFormat(96000, 2, 32, false), "s32be", "pcm_s32be", 0},
        {kAudioFileAIFFType, PCMFormat(8000, 1, 8, false), "s8", "pcm_s8", 0},
        {kAudioFileAIFCType, PCMFormat(44100, 2, 16, false), "s16be", "pcm_s16be", 0},
        {kAudioFileAIFCType, PCMFormat(44100, 2, 32, true), "f32be", "pcm_f32be", 0},
        {kAudioFileAIFCType, PCMFormat(22050, 1, 64, true), "f64be", "pcm_f64be", 0},
        {kAudioFileAIFCType, ulaw, "mulaw", "pcm_mulaw", 0},
    };
    for (const Case& c : cases) {
        TempFile aif({}, c.type == kAudioFileAIFCType ? ".aifc" : ".aiff");
        // The create call is to make the file itself, so nothing may be left at the path.
        std::remove(aif.path.c_str());
        PlURLRef url = URLForPath(aif.path);
        AudioStreamBasicDescription format = c.format;
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, c.type, &format, c.flags, &file), 0) << c.raw;
        PlRelease(url);
        const UInt32 frames = 2001;
        // The seed includes the flags, so the two 16-bit AIFF rows do not write the same samples.
        std::vector<uint8_t> samples = Pattern(size_t(frames) * format.mBytesPerPacket, frames + c.flags);
        if (format.mFormatFlags & kAudioFormatFlagIsFloat) {
            // Steps by one sample and fixes its two highest bytes, which come first in big-endian
            // order. That rules out NaN and infinity, which arbitrary pattern bytes could form.
            for (size_t i = 0; i < samples.size(); i += format.mBitsPerChannel / 8) {
                samples[i] = 0x3F;     // a positive exponent below 1
                samples[i + 1] &= 0x7F;
            }
        }
        UInt32 n = frames;
        ASSERT_EQ(AudioFileWritePackets(file, 0, UInt32(samples.size()), nullptr, 0, &n, samples.data()), 0);
        // The file has to be closed before other programs read it, and the close itself has to
        // succeed.
        ASSERT_EQ(AudioFileClose(file), 0);
        std::vector<uint8_t> bytes = aif.Read();
        // 2001 frames are chosen odd on purpose for this: 8-bit mono gives 2001 bytes of audio and
        // 24-bit mono 6003, so a pad byte has to be added.
        EXPECT_EQ(bytes.size() % 2, 0u) << "even length";
        // The FORM length leaves out its own 8-byte header.
        EXPECT_EQ(GetBE32(&bytes[4]), bytes.size() - 8);
        if (c.flags == 0) {
            // By default the audio starts at byte 4096. The SSND tag sits 16 bytes earlier, before
            // its length, offset and block size fields of 4 bytes each.
            EXPECT_EQ(std::string(bytes.begin() + 4096 - 16, bytes.begin() + 4096 - 12), "SSND") << c.raw;
        } else {
            // Without alignment SSND follows directly on the 12-byte FORM header and the 26-byte
            // COMM chunk, at 38.
            EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "SSND") << "audio at 54";
        }
        std::string info = RunText("sndfile-info " + aif.path + " 2>&1");
        EXPECT_NE(info.find("Frames      : " + std::to_string(frames)), std::string::npos) << info;
        if (format.mFormatID == kAudioFormatLinearPCM) { // sox reads no AIFC mu-law
            EXPECT_EQ(RunText("soxi -s " + aif.path + " 2>/dev/null"), std::to_string(frames) + "\n") << c.raw;
        }
        std::string probe =
            RunText("ffprobe -v error -show_entries stream=codec_name,sample_rate -of default=nw=1 " + aif.path);
        EXPECT_EQ(probe, std::string("codec_name=") + c.codec + "\nsample_rate=" +
                             std::to_string(int(format.mSampleRate)) + "\n");
        // A stream copy keeps the stored bytes, so equality shows that the samples went to disk
        // unchanged and that ffmpeg finds where they begin and end.
        std::vector<uint8_t> copied;
        ASSERT_TRUE(RunTool("ffmpeg -v error -i " + aif.path + " -c:a copy -f " + c.raw + " -", &copied));
        EXPECT_EQ(copied, samples) << c.raw;
    }
}

// A layout set on a file must name as many channels as the file has; it is
// stored as given, and ffprobe names the speakers of the "CHAN" chunk.
TEST(AiffFiles, ChannelLayoutsSetAndReadByFFprobe)
{
    TVX_SKIP_UNLESS_TOOLS("ffprobe");
    struct Case {
        UInt32 channels, tag, bitmap;
        const char* name; // as ffprobe reports it
    };
    // ffmpeg names L R C LFE Ls Rs "5.1(side)".
    const Case cases[] = {{6, 0x790006, 0, "5.1(side)"}, {4, 0x6C0004, 0, "quad"}, {4, 0x10000, 0x33, "quad"}};
    for (const Case& c : cases) {
        TempFile aif({}, ".aiff");
        std::remove(aif.path.c_str());
        PlURLRef url = URLForPath(aif.path);
        AudioStreamBasicDescription format = PCMFormat(48000, c.channels, 16, false);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileAIFFType, &format, 0, &file), 0);
        PlRelease(url);
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = c.tag;
        layout.mChannelBitmap = c.bitmap;
        // The layout is set before any audio is written. Its 12 bytes are the three fixed fields,
        // with no channel descriptions behind them.
        ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, 12, &layout), 0) << c.name;
        struct Refused {
            const char* what;
            UInt32 tag, size;
            OSStatus status;
        };
        const Refused refused[] = {{"a stereo tag", 0x650002, 12, kAudioFileParamError},
                                   {"an unknown tag", 0x12340000 | c.channels, 12, kAudioFormatUnknownFormatError},
                                   {"a short layout", c.tag, 8, kAudioFormatBadSpecifierSizeError}};
        for (const Refused& r : refused) {
            AudioChannelLayout bad{};
            bad.mChannelLayoutTag = r.tag;
            // Each of these comes after the good layout was set. Reading it back below also shows
            // that a refused call leaves the stored one untouched.
            EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, r.size, &bad), r.status) << r.what;
        }
        AudioChannelLayout back{};
        UInt32 size = 0, writable = 0;
        ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyChannelLayout, &size, &writable), 0);
        ASSERT_EQ(size, 12u);
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, &back), 0);
        EXPECT_EQ(back.mChannelLayoutTag, c.tag);
        EXPECT_EQ(back.mChannelBitmap, c.bitmap);
        UInt32 frames = 100;
        std::vector<uint8_t> samples = Pattern(frames * format.mBytesPerPacket);
        ASSERT_EQ(AudioFileWritePackets(file, 0, UInt32(samples.size()), nullptr, 0, &frames, samples.data()), 0);
        ASSERT_EQ(AudioFileClose(file), 0);
        // Prints the bare value without its key, which leaves just the layout name and a newline.
        EXPECT_EQ(RunText("ffprobe -v error -show_entries stream=channel_layout -of default=nw=1:nk=1 " + aif.path),
                  std::string(c.name) + "\n");
    }
}

// IEC 61937 AC-3 bursts in 16-bit AIFF audio are recognised as in WAVE: big-
// endian when the sync word reads 0x0B77; the cookie is the 'dac3' box
// ffmpeg's MP4 muxer writes for the same stream.
TEST(AiffFiles, AC3BurstsAreRecognised)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    AC3Fixture ac3;
    ASSERT_TRUE(MakeAC3Fixture("pan=stereo|c0=c0|c1=c0", "256k", ac3));
    // An AC-3 burst repeats every 1536 frames; at 4 bytes for a 16-bit stereo frame that is 6144
    // bytes, and five of them are used.
    ASSERT_GE(ac3.bursts.size(), 6144u * 5);
    for (bool swapped : {true, false}) {
        std::vector<uint8_t> audio(ac3.bursts.begin(), ac3.bursts.begin() + 6144 * 5);
        if (swapped)
            for (size_t i = 0; i + 1 < audio.size(); i += 2)
                std::swap(audio[i], audio[i + 1]);
        MemoryFile m;
        m.bytes = AiffBytes(nullptr, 2, 48000, 16, audio);
        AudioFileID file = nullptr;
        ASSERT_EQ(OpenMemory(m, &file), 0);
        AudioStreamBasicDescription f = DataFormatOf(file);
        EXPECT_EQ(f.mFormatID, 0x63616333u) << "'cac3'";
        EXPECT_EQ(f.mFormatFlags, swapped ? 14u : 12u);
        // One packet is a whole burst including its padding, so the five bursts count as five
        // packets.
        EXPECT_EQ(f.mBytesPerPacket, 6144u);
        EXPECT_EQ(f.mChannelsPerFrame, 2u);
        EXPECT_EQ(Int64Property(file, kAudioFilePropertyAudioDataPacketCount), 5);
        // writable starts as 1, so the 0 expected below has to come from the call.
        UInt32 size = 0, writable = 1;
        ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &size, &writable), 0);
        // The 'dac3' box is an 8-byte box header with 3 bytes of content.
        EXPECT_EQ(size, 11u);
        EXPECT_EQ(writable, 0u);
        UInt8 cookie[16];
        // More room than needed is offered, and the call has to bring the size down to the 11
        // bytes it wrote.
        size = sizeof cookie;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &size, cookie), 0);
        ASSERT_EQ(size, 11u);
        EXPECT_EQ(std::vector<uint8_t>(cookie, cookie + 11), ac3.dac3);
        AudioChannelLayout layout{};
        size = 32;
        std::vector<uint8_t> bytes(32);
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, bytes.data()), 0);
        std::memcpy(&layout, bytes.data(), 12);
        EXPECT_EQ(layout.mChannelLayoutTag, 0x650002u);
        AudioFileClose(file);
    }
}

// The SSND offset field: audio behind it reads, a field beyond the chunk
// is refused, and shrinking a file with an offset keeps the chunks behind
// the audio intact.
TEST(AiffFiles, SoundChunkOffsetField)
{
    std::vector<uint8_t> audio = Pattern(800);
    std::vector<uint8_t> anno;
    PutChunk(anno, "ANNO", {'n', 'o', 't', 'e', 's', '!'}, true);
    MemoryFile m;
    // 12 filler bytes stand before the audio, and the ANNO chunk stands behind it, where shrinking
    // the audio could damage it.
    m.bytes = AiffBytes(nullptr, 2, 8000, 16, audio, 12, {}, anno);
    AudioFileID file = nullptr;
    ASSERT_EQ(OpenMemory(m, &file, true), 0);
    // FORM header, COMM chunk, SSND header and the 12 filler bytes: the audio starts at 66.
    EXPECT_EQ(Int64Property(file, kAudioFilePropertyDataOffset), 12 + 26 + 16 + 12);
    EXPECT_EQ(ReadAll(file), audio);
    // 400 of the 800 bytes, which is 100 frames of 16-bit stereo, the number sndfile-info has to
    // report further down.
    const SInt64 fewer = 400;
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyAudioDataByteCount, 8, &fewer), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    // Opens the changed bytes again, so the checks that follow see what was stored and not what
    // the first file object remembered.
    ASSERT_EQ(OpenMemory(m, &file), 0);
    EXPECT_EQ(Int64Property(file, kAudioFilePropertyAudioDataByteCount), 400);
    EXPECT_EQ(ReadAll(file), std::vector<uint8_t>(audio.begin(), audio.begin() + 400));
    PlMutableDictionaryRef info = nullptr;
    UInt32 size = sizeof info;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info), 0);
    // The string belongs to the dictionary and is used only until the dictionary is released, so
    // it is not released itself.
    PlStringRef comments = static_cast<PlStringRef>(PlDictionaryGetValue(info, kAFInfoDictionary_Comments));
    char text[32] = "";
    ASSERT_NE(comments, nullptr) << "the ANNO chunk behind the audio survived";
    PlStringGetCString(comments, text, 32, kPlStringEncodingUTF8);
    EXPECT_STREQ(text, "notes!");
    PlRelease(info);
    AudioFileClose(file);
    if (HaveTool("sndfile-info")) {
        TempFile onDisk(m.bytes, ".aiff");
        std::string out = RunText("sndfile-info " + onDisk.path + " 2>&1");
        EXPECT_NE(out.find("Frames      : 100"), std::string::npos) << out;
    }

    // An offset field beyond the chunk's audio.
    MemoryFile bad;
    bad.bytes = AiffBytes(nullptr, 2, 8000, 16, audio, 0);
    // Start of the SSND chunk. The offset field is 8 bytes further on, after the tag and the
    // length.
    size_t ssnd = 12 + 26;
    bad.bytes[ssnd + 8] = 0x00;
    bad.bytes[ssnd + 9] = 0x00;
    // The lowest byte of the field is already 0, so the field reads 0x00000400.
    bad.bytes[ssnd + 10] = 0x04; // 1024 > 800
    EXPECT_EQ(OpenMemory(bad, &file), kAudioFileInvalidFileError);
}

// Walk rules: a missing pad byte, an SSND that claims too much, a chunk
// length past the end.
TEST(AiffFiles, HostileAndSloppyChunks)
{
    std::vector<uint8_t> audio = Pattern(400);
    // An odd-length NAME chunk written without its pad byte.
    std::vector<uint8_t> name;
    // Written by hand because an odd chunk without a pad is wanted: it takes 8 + 3 = 11 bytes, and
    // SSND begins at the odd position right behind it. The reader has to find it there and not one
    // byte later.
    PutTag(name, "NAME");
    PutBE32(name, 3);
    name.insert(name.end(), {'a', 'b', 'c'});
    MemoryFile m;
    m.bytes = AiffBytes(nullptr, 1, 8000, 16, audio, 0, name);
    AudioFileID file = nullptr;
    ASSERT_EQ(OpenMemory(m, &file), 0);
    EXPECT_EQ(ReadAll(file), audio);
    AudioFileClose(file);

    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        OSStatus status;
        SInt64 bytes;
    };
    // Offsets are counted from the start of the file: COMM's length is at 16 and SSND's at 42. An
    // SSND length that is too large is cut to the 400 audio bytes present, while a wrong COMM
    // length makes the file unusable. A FORM length of 20 ends the form at byte 28, inside COMM
    // and before any sound.
    const Case cases[] = {
        {"SSND claims more", 12 + 26 + 4, 0x7FFFFFF0, 0, 400},
        {"SSND claims 1 byte more", 12 + 26 + 4, 409 + 8, 0, 400},
        {"COMM length huge", 12 + 4, 0xFFFFFFF0u, kAudioFileInvalidFileError, 0},
        {"COMM too short", 12 + 4, 2, kAudioFileInvalidFileError, 0},
        {"FORM length short", 4, 20, kAudioFileInvalidFileError, 0},
    };
    for (const Case& c : cases) {
        MemoryFile h;
        h.bytes = AiffBytes(nullptr, 1, 8000, 16, audio);
        std::vector<uint8_t> be;
        PutBE32(be, c.value);
        // Overwrites one length field in an otherwise valid file, so each case differs from a good
        // file by these four bytes alone.
        std::memcpy(&h.bytes[c.at], be.data(), 4);
        OSStatus status = OpenMemory(h, &file);
        EXPECT_EQ(status, c.status) << c.name;
        // Only a successful open gives a file to inspect and close.
        if (status == 0) {
            EXPECT_EQ(Int64Property(file, kAudioFilePropertyAudioDataByteCount), c.bytes) << c.name;
            EXPECT_EQ(ReadAll(file).size(), size_t(c.bytes)) << c.name;
            AudioFileClose(file);
        }
    }
}

// Markers: no name reads back as "?", positions round to the nearest frame,
// a short buffer takes only whole markers.
TEST(AiffFiles, Markers)
{
    MemoryFile m;
    AudioStreamBasicDescription f = PCMFormat(44100, 1, 16, false);
    AudioFileID file = nullptr;
    // The file works on m through these callbacks, so m has to outlive it; the finished bytes can
    // be read from m after the close.
    ASSERT_EQ(AudioFileInitializeWithCallbacks(&m, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                               MemoryFile::SetSize, kAudioFileAIFFType, &f, 0, &file),
              0);
    std::vector<uint8_t> audio = Pattern(2000);
    // 2000 bytes of 16-bit mono are 1000 frames, so all marker positions below lie within the
    // audio.
    UInt32 n = 2000;
    ASSERT_EQ(AudioFileWriteBytes(file, false, 0, &n, audio.data()), 0);
    // A marker list is an 8-byte header followed by 40 bytes a marker. The vector starts zeroed,
    // which leaves the names of the second and third markers null.
    std::vector<uint8_t> listBytes(8 + 3 * 40);
    auto* list = reinterpret_cast<AudioFileMarkerList*>(listBytes.data());
    list->mNumberMarkers = 3;
    // 10.4 rounds down to 10 and 20.5, exactly halfway, goes up to 21.
    const double positions[] = {10.4, 20.5, 999.0};
    for (int i = 0; i < 3; ++i) {
        list->mMarkers[i].mMarkerID = i + 1;
        list->mMarkers[i].mFramePosition = positions[i];
    }
    list->mMarkers[0].mName = PlStringCreateWithCString(nullptr, "verse", kPlStringEncodingUTF8);
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMarkerList, UInt32(listBytes.size()), list), 0);
    // Released before the file is closed, so the file cannot rely on the caller's reference to
    // write the name.
    PlRelease(list->mMarkers[0].mName);
    ASSERT_EQ(AudioFileClose(file), 0);
    if (HaveTool("sndfile-info")) {
        TempFile onDisk(m.bytes, ".aiff");
        std::string out = RunText("sndfile-info " + onDisk.path + " 2>&1");
        EXPECT_NE(out.find("verse"), std::string::npos) << out;
        EXPECT_NE(out.find("Frames      : 1000"), std::string::npos) << out;
    }
    ASSERT_EQ(OpenMemory(m, &file), 0);
    EXPECT_EQ(ReadAll(file), audio);
    // Room for two of the three markers. The call has to succeed with a count of 2 and a size of
    // 88, not fail and not cut a marker in half.
    std::vector<uint8_t> back(8 + 2 * 40);
    UInt32 size = UInt32(back.size());
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMarkerList, &size, back.data()), 0);
    auto* got = reinterpret_cast<AudioFileMarkerList*>(back.data());
    ASSERT_EQ(got->mNumberMarkers, 2u);
    EXPECT_EQ(size, 8 + 2 * 40u);
    EXPECT_EQ(got->mMarkers[0].mFramePosition, 10.0);
    EXPECT_EQ(got->mMarkers[1].mFramePosition, 21.0);
    const char* names[] = {"verse", "?"};
    for (int i = 0; i < 2; ++i) {
        char text[16] = "";
        ASSERT_NE(got->mMarkers[i].mName, nullptr);
        PlStringGetCString(static_cast<PlStringRef>(got->mMarkers[i].mName), text, 16, kPlStringEncodingUTF8);
        EXPECT_STREQ(text, names[i]);
        // The names read back are the caller's to release, unlike the strings that belong to an
        // info dictionary.
        PlRelease(got->mMarkers[i].mName);
    }
    AudioFileClose(file);
}

// Texts: an ID3 chunk written by ffmpeg, NAME and ANNO chunks.
TEST(AiffFiles, InfoDictionaryFromTextChunksAndID3)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    TempFile aif({}, ".aiff");
    ASSERT_TRUE(RunTool("ffmpeg -v error -f lavfi -i anoisesrc=d=0.1 -c:a pcm_s16be -write_id3v2 1 -metadata "
                        "title=Hello -metadata artist=Someone -f aiff -y " +
                        aif.path));
    std::vector<uint8_t> bytes = aif.Read();
    std::vector<uint8_t> anno;
    PutChunk(anno, "ANNO", {'a', 'n', 'n', 'o'}, true);
    // The chunk goes at the very end, behind whatever ffmpeg wrote, and so lies outside the FORM
    // until the length is corrected.
    bytes.insert(bytes.end(), anno.begin(), anno.end());
    std::vector<uint8_t> be;
    // The new FORM length is the whole size less the 8-byte header. It is stored at byte 4, so
    // that the added chunk counts as part of the form.
    PutBE32(be, uint32_t(bytes.size() - 8));
    std::memcpy(&bytes[4], be.data(), 4);
    MemoryFile m;
    m.bytes = bytes;
    AudioFileID file = nullptr;
    ASSERT_EQ(OpenMemory(m, &file), 0);
    PlMutableDictionaryRef info = nullptr;
    UInt32 size = sizeof info;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info), 0);
    const struct {
        PlStringRef key;
        const char* text;
    } expected[] = {{kAFInfoDictionary_Title, "Hello"}, {kAFInfoDictionary_Artist, "Someone"},
                    {kAFInfoDictionary_Comments, "anno"}};
    for (const auto& e : expected) {
        auto value = static_cast<PlStringRef>(PlDictionaryGetValue(info, e.key));
        char text[64] = "";
        // Stops the test when a key is missing, as the string call below would otherwise be given
        // a null string.
        ASSERT_NE(value, nullptr) << e.text;
        PlStringGetCString(value, text, 64, kPlStringEncodingUTF8);
        EXPECT_STREQ(text, e.text);
    }
    PlRelease(info);
    AudioFileClose(file);
}
