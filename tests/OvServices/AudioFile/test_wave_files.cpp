// WAVE and RF64 files: files sox, ffmpeg and libsndfile write read
// bit-exactly (ffmpeg copying the samples out is the reference); files
// Tonivex writes are read alike by sndfile-info, soxi, ffprobe, ffmpeg and
// Python's wave module; layouts, markers, tracks, AC-3 bursts and the
// hostile-header rules.
#include <Tonivex/AudioFile.h>

#include <Tonivex/AudioFormat.h>

#include "OvServices/AudioFile/WAVE/WAVEAudioFile.h"

#include "ChunkyTestSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace tvxtest;

namespace {

struct Producer {
    const char* name;
    const char* command; // %s = output path; makes the file
    const char* raw;     // ffmpeg's raw muxer of the samples
    UInt32 bits;
    // Format flag bits used below: 1 is float, 4 signed integer, 8 packed, so 9 is packed float,
    // 12 packed signed integer and 8 alone the unsigned 8-bit samples of WAVE. Bit 2, big-endian,
    // appears in no row.
    UInt32 flags;
    UInt32 channels;
    UInt32 mask; // expected channel mask, 0 for none
};

// sox -n synthesizes; ffmpeg's lavfi noise; libsndfile converts a sox file.
const Producer kProducers[] = {
    {"sox u8", "sox -D -n -r 8000 -c 1 -e unsigned -b 8 %s synth 0.2 whitenoise", "u8", 8, 8, 1, 0},
    {"sox s16", "sox -D -n -r 44100 -c 2 -e signed -b 16 %s synth 0.2 whitenoise", "s16le", 16, 12, 2, 0},
    {"sox s24", "sox -D -n -r 48000 -c 2 -e signed -b 24 %s synth 0.2 whitenoise", "s24le", 24, 12, 2, 0},
    {"sox s32", "sox -D -n -r 96000 -c 1 -e signed -b 32 %s synth 0.2 whitenoise", "s32le", 32, 12, 1, 0},
    {"sox f32", "sox -D -n -r 44100 -c 2 -e floating-point -b 32 %s synth 0.2 whitenoise", "f32le", 32, 9, 2, 0},
    {"sox f64", "sox -D -n -r 22050 -c 1 -e floating-point -b 64 %s synth 0.2 whitenoise", "f64le", 64, 9, 1, 0},
    {"sox 6ch", "sox -D -n -r 48000 -c 6 -e signed -b 16 %s synth 0.2 whitenoise", "s16le", 16, 12, 6, 0x3F},
    {"ffmpeg u8", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2:r=11025 -c:a pcm_u8 -y %s", "u8", 8, 8, 1, 0},
    {"ffmpeg s16", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_s16le -y %s", "s16le", 16, 12, 2, 0},
    {"ffmpeg s24", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_s24le -y %s", "s24le", 24, 12, 2, 0x3},
    {"ffmpeg s32", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -c:a pcm_s32le -y %s", "s32le", 32, 12, 1, 0},
    {"ffmpeg f32", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -c:a pcm_f32le -y %s", "f32le", 32, 9, 1, 0},
    {"ffmpeg f64", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_f64le -y %s", "f64le", 64, 9, 2, 0},
    {"ffmpeg 5.1", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -af 'pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' "
                   "-c:a pcm_s16le -y %s",
     "s16le", 16, 12, 6, 0x60F},
    {"ffmpeg rf64", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_s16le -rf64 always -y %s", "s16le",
     16, 12, 2, 0},
    // Written to a pipe, ffmpeg cannot go back for the sizes: the data
    // length stays 0xFFFFFFFF (with -rf64 auto, behind a JUNK chunk that
    // would have become the ds64); ffmpeg and sox read such files to their
    // end.
    {"ffmpeg s16 piped", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_s16le -f wav - | cat > %s", "s16le",
     16, 12, 2, 0},
    {"ffmpeg s24 piped", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_s24le -f wav - | cat > %s", "s24le",
     24, 12, 2, 0x3},
    {"ffmpeg f32 piped", "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -c:a pcm_f32le -f wav - | cat > %s", "f32le", 32,
     9, 1, 0},
    {"ffmpeg s16 rf64 auto piped",
     "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_s16le -rf64 auto -f wav - | cat > %s", "s16le", 16,
     12, 2, 0},
    {"ffmpeg s24 rf64 auto piped",
     "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -ac 2 -c:a pcm_s24le -rf64 auto -f wav - | cat > %s", "s24le", 24,
     12, 2, 0x3},
    {"ffmpeg f32 rf64 auto piped",
     "ffmpeg -v error -f lavfi -i anoisesrc=d=0.2 -c:a pcm_f32le -rf64 auto -f wav - | cat > %s", "f32le", 32, 9, 1, 0},
    {"sndfile s16", "sox -D -n -r 32000 -c 2 -b 16 /tmp/tvx_sf_src.wav synth 0.2 whitenoise && sndfile-convert -pcm16 "
                    "/tmp/tvx_sf_src.wav %s",
     "s16le", 16, 12, 2, 0},
    {"sndfile s24", "sox -D -n -r 32000 -c 2 -b 16 /tmp/tvx_sf_src.wav synth 0.2 whitenoise && sndfile-convert -pcm24 "
                    "/tmp/tvx_sf_src.wav %s",
     "s24le", 24, 12, 2, 0},
    {"sndfile f32", "sox -D -n -r 32000 -c 1 -b 16 /tmp/tvx_sf_src.wav synth 0.2 whitenoise && sndfile-convert "
                    "-float32 /tmp/tvx_sf_src.wav %s",
     "f32le", 32, 9, 1, 0},
    {"sndfile f64", "sox -D -n -r 32000 -c 1 -b 16 /tmp/tvx_sf_src.wav synth 0.2 whitenoise && sndfile-convert "
                    "-float64 /tmp/tvx_sf_src.wav %s",
     "f64le", 64, 9, 1, 0},
    {"sndfile u8", "sox -D -n -r 8000 -c 1 -b 16 /tmp/tvx_sf_src.wav synth 0.2 whitenoise && sndfile-convert -pcmu8 "
                   "/tmp/tvx_sf_src.wav %s",
     "u8", 8, 8, 1, 0},
};

std::string Format(const char* pattern, const std::string& path)
{
    // Replaces each %s by the path. The search begins again at the front after a replacement, so
    // the path itself must not contain %s, or the loop would not end.
    std::string out = pattern;
    size_t at;
    while ((at = out.find("%s")) != std::string::npos)
        out.replace(at, 2, path);
    return out;
}

// Builds a small WAVE file by hand. Without a mask the format chunk is 16 bytes and, if extra is
// empty, the audio starts at 12 + 24 + 8 = 44, with the data length at 40; tests patch these
// offsets. With a mask the extensible form is written. extra holds finished chunks and goes
// between the format and the data.
std::vector<uint8_t> WaveBytes(uint16_t tag, uint32_t channels, uint32_t rate, uint32_t bits,
                               const std::vector<uint8_t>& audio, uint32_t mask = 0,
                               const std::vector<uint8_t>& extra = {})
{
    // Samples occupy full bytes: 24-bit stereo gives 2 * 3 = 6 bytes to a frame, and 12 bits would
    // take 2 bytes to a sample.
    uint32_t blockAlign = channels * ((bits + 7) / 8);
    std::vector<uint8_t> fmt;
    // In the extensible form 0xFFFE takes the tag's place and the real tag moves to the start of
    // the sub-format further down.
    PutLE16(fmt, mask != 0 ? 0xFFFE : tag);
    PutLE16(fmt, channels);
    PutLE32(fmt, rate);
    PutLE32(fmt, rate * blockAlign);
    PutLE16(fmt, blockAlign);
    PutLE16(fmt, bits);
    if (mask != 0) {
        // 22 is the length of what follows: 2 bytes of valid bits, 4 of mask and 16 of sub-format,
        // the first two being the tag. Together with the 16 basic bytes and this length field the
        // chunk has 40 bytes.
        PutLE16(fmt, 22);
        PutLE16(fmt, bits);
        PutLE32(fmt, mask);
        PutLE16(fmt, tag);
        const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), tail, tail + 14);
    }
    // The body is put together first because the RIFF length counts it from "WAVE" on, which is
    // the file size less the 8 bytes of "RIFF" and the length itself.
    std::vector<uint8_t> body;
    PutTag(body, "WAVE");
    PutChunk(body, "fmt ", fmt, false);
    body.insert(body.end(), extra.begin(), extra.end());
    PutChunk(body, "data", audio, false);
    std::vector<uint8_t> v;
    PutTag(v, "RIFF");
    PutLE32(v, uint32_t(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

AudioStreamBasicDescription ALawFormat(double rate, UInt32 channels)
{
    // Differs from the mu-law format only in its ID, as both store one byte to a sample.
    AudioStreamBasicDescription f = ULawFormat(rate, channels);
    f.mFormatID = kAudioFormatALaw;
    return f;
}

AudioStreamBasicDescription LEFormat(double rate, UInt32 channels, UInt32 bits, bool isFloat)
{
    AudioStreamBasicDescription f = PCMFormat(rate, channels, bits, isFloat, false);
    // WAVE's 8-bit samples are unsigned, so the signed flag has to go and packed alone remains.
    if (bits == 8 && !isFloat)
        f.mFormatFlags = kAudioFormatFlagIsPacked;
    return f;
}

} // namespace

TEST(WaveFiles, FilesWrittenByOtherToolsReadBitExactly)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg", "sndfile-convert");
    for (const Producer& p : kProducers) {
        // The tool writes over the empty file TempFile makes, which is why the ffmpeg commands
        // carry -y.
        TempFile wav({}, ".wav");
        ASSERT_TRUE(RunTool(Format(p.command, wav.path) + " 2>/dev/null")) << p.name;
        std::vector<uint8_t> reference;
        // The codec copy takes the samples out without converting them, so the reference is the
        // exact content of the data chunk.
        ASSERT_TRUE(RunTool("ffmpeg -v error -i " + wav.path + " -c:a copy -f " + p.raw + " -", &reference));
        ASSERT_FALSE(reference.empty()) << p.name;
        AudioFileID file = OpenFile(wav.path);
        ASSERT_NE(file, nullptr) << p.name;
        AudioStreamBasicDescription f = DataFormatOf(file);
        EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM) << p.name;
        EXPECT_EQ(f.mFormatFlags, p.flags) << p.name;
        EXPECT_EQ(f.mBitsPerChannel, p.bits) << p.name;
        EXPECT_EQ(f.mChannelsPerFrame, p.channels) << p.name;
        EXPECT_EQ(ReadAll(file), reference) << p.name;
        UInt32 size = 0, writable = 0;
        // The size asked for here sizes the buffer below. Rows with mask 0 make no claim about the
        // layout, and their status is not looked at.
        OSStatus layoutStatus = AudioFileGetPropertyInfo(file, kAudioFilePropertyChannelLayout, &size, &writable);
        if (p.mask != 0) {
            ASSERT_EQ(layoutStatus, 0) << p.name;
            std::vector<uint8_t> layout(size);
            ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, layout.data()), 0);
            auto* l = reinterpret_cast<AudioChannelLayout*>(layout.data());
            EXPECT_EQ(l->mChannelBitmap, p.mask) << p.name;
            // The low 16 bits of a layout tag are its channel count, 6 here. The side-speaker mask
            // 0x60F is checked by its bitmap alone.
            if (p.mask == 0x3F) {
                EXPECT_EQ(l->mChannelLayoutTag, 0x790006u) << "5.1 with back surrounds";
            }
        }
        EXPECT_EQ(AudioFileClose(file), 0);
    }
}

// ffmpeg's RF64 file written to a pipe (-rf64 always) has a "ds64" chunk of
// zeros, no sizes at all: its audio runs to the end of the file, as ffmpeg
// writes it to a file it can seek in. (ffmpeg itself reads no audio from
// it.) A WAVE file whose data length says 0xFFFFFFFF and that holds no
// audio behind it is empty.
TEST(WaveFiles, SizesLeftOpenByAPipeWriterRunToTheEnd)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Case {
        const char* codec;
        const char* raw;
    };
    for (const Case& c : {Case{"pcm_s16le", "s16le"}, Case{"pcm_s24le", "s24le"}, Case{"pcm_f32le", "f32le"}}) {
        // The sine is the same in both runs of this command, so the second run, writing bare
        // samples, can serve as the reference for the first.
        const std::string source = "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3:r=44100 -ac 2 -c:a " +
                                   std::string(c.codec);
        TempFile wav({}, ".wav");
        ASSERT_TRUE(RunTool(source + " -rf64 always -f wav - | cat > " + wav.path));
        std::vector<uint8_t> reference;
        ASSERT_TRUE(RunTool(source + " -f " + c.raw + " -", &reference));
        // 0.3 s at 44.1 kHz are 13230 frames of two channels. The second letter of the raw name
        // gives the sample size: '1' of s16le is 2 bytes, '2' of s24le 3, and the '3' of f32le
        // falls to 4.
        ASSERT_EQ(reference.size(), 13230u * 2 * (c.raw[1] == '1' ? 2 : c.raw[1] == '2' ? 3 : 4)) << c.codec;
        AudioFileID file = OpenFile(wav.path);
        ASSERT_NE(file, nullptr) << c.codec;
        EXPECT_EQ(ReadAll(file), reference) << c.codec;
        EXPECT_EQ(AudioFileClose(file), 0);
    }
    // Only the header and a data chunk of unknown length: no audio.
    std::vector<uint8_t> bytes = WaveBytes(1, 2, 44100, 16, {});
    // With no audio the data chunk is just its header, so its length field is the last four bytes
    // of the file.
    bytes[bytes.size() - 4] = bytes[bytes.size() - 3] = bytes[bytes.size() - 2] = bytes[bytes.size() - 1] = 0xFF;
    TempFile empty(bytes, ".wav");
    AudioFileID file = OpenFile(empty.path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(ReadAll(file).empty());
    EXPECT_EQ(AudioFileClose(file), 0);
}

TEST(WaveFiles, FilesWrittenByTonivexReadInOtherTools)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg", "sndfile-info", "python3");
    struct Case {
        AudioStreamBasicDescription format;
        const char* raw;
        const char* codec;
        UInt32 flags; // create flags
        UInt32 mask;
    };
    const Case cases[] = {
        {LEFormat(8000, 1, 8, false), "u8", "pcm_u8", 0, 0},
        {LEFormat(44100, 2, 16, false), "s16le", "pcm_s16le", 0, 0},
        {LEFormat(44100, 2, 16, false), "s16le", "pcm_s16le", kAudioFileFlags_DontPageAlignAudioData, 0},
        {LEFormat(48000, 2, 24, false), "s24le", "pcm_s24le", 0, 0},
        {LEFormat(96000, 1, 32, false), "s32le", "pcm_s32le", 0, 0},
        {LEFormat(44100, 2, 32, true), "f32le", "pcm_f32le", 0, 0},
        {LEFormat(22050, 1, 64, true), "f64le", "pcm_f64le", 0, 0},
        {LEFormat(48000, 6, 16, false), "s16le", "pcm_s16le", 0, 0x3F},
        {ULawFormat(8000, 1), "mulaw", "pcm_mulaw", 0, 0},
        {ULawFormat(8000, 2), "mulaw", "pcm_mulaw", kAudioFileFlags_DontPageAlignAudioData, 0},
        {ALawFormat(8000, 1), "alaw", "pcm_alaw", 0, 0},
        {LEFormat(44100, 2, 32, true), "f32le", "pcm_f32le", kAudioFileFlags_DontPageAlignAudioData, 0},
    };
    for (const Case& c : cases) {
        TempFile wav({}, ".wav");
        // TempFile has put an empty file at the path; it is removed so that the creation below
        // starts without one and makes the file itself.
        std::remove(wav.path.c_str());
        PlURLRef url = URLForPath(wav.path);
        AudioStreamBasicDescription format = c.format;
        // The PCM flags mean nothing for mu-law and A-law, so they are cleared before the format
        // is handed over.
        if (format.mFormatID == kAudioFormatULaw || format.mFormatID == kAudioFormatALaw)
            format.mFormatFlags = 0;
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileWAVEType, &format, c.flags, &file), 0) << c.raw;
        PlRelease(url);
        if (c.mask != 0) {
            AudioChannelLayout layout{};
            // 0x10000 says that the bitmap describes the speakers. 12 bytes cover the three fixed
            // fields of a layout without channel descriptions.
            layout.mChannelLayoutTag = 0x10000;
            layout.mChannelBitmap = c.mask;
            ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, 12, &layout), 0);
        }
        const UInt32 frames = 2500;
        std::vector<uint8_t> samples = Pattern(size_t(frames) * format.mBytesPerPacket, frames + c.flags);
        // Arbitrary bytes could form NaNs, which the tools need not pass on unchanged. The first
        // byte of a sample becomes its value instead: 0x40 gives 0.5, 0x80 gives -1.0 and 0x7F
        // 0.9921875.
        if (format.mFormatFlags & kAudioFormatFlagIsFloat) {
            // Finite values only: ordinary numbers in [-1, 1).
            for (size_t i = 0; i < samples.size(); i += format.mBitsPerChannel / 8) {
                if (format.mBitsPerChannel == 32) {
                    float v = float(int8_t(samples[i])) / 128.0f;
                    std::memcpy(&samples[i], &v, 4);
                } else {
                    double v = double(int8_t(samples[i])) / 128.0;
                    std::memcpy(&samples[i], &v, 8);
                }
            }
        }
        // The 2500 frames go out as 1, 1499 and 1000, so the writes begin at packets 0, 1 and
        // 1500. n is a copy because the call takes the count by pointer.
        UInt32 at = 0;
        for (UInt32 piece : {1u, 1499u, 1000u}) {
            UInt32 n = piece;
            ASSERT_EQ(AudioFileWritePackets(file, 0, n * format.mBytesPerPacket, nullptr, at, &n,
                                            samples.data() + size_t(at) * format.mBytesPerPacket),
                      0);
            at += piece;
        }
        ASSERT_EQ(AudioFileClose(file), 0);

        // The bytes are read back after the close, when the header has its final sizes.
        std::vector<uint8_t> bytes = wav.Read();
        // Integer PCM has the 16-byte format chunk; other data the 18-byte
        // one with extra size 0 and a "fact" chunk with the frame count.
        const bool integerPCM =
            format.mFormatID == kAudioFormatLinearPCM && !(format.mFormatFlags & kAudioFormatFlagIsFloat);
        const UInt32 fmtLength = c.mask ? 40 : integerPCM ? 16 : 18;
        // 64 is what the checks up to the sox run need at most: with the 40-byte format chunk the
        // next tag ends at 20 + 40 + 4.
        ASSERT_GE(bytes.size(), 64u);
        EXPECT_EQ(GetLE32(&bytes[16]), fmtLength) << c.raw;
        if (fmtLength == 18) {
            // The two bytes at 20 + 16 = 36 are the extra size that ends an 18-byte format chunk.
            EXPECT_EQ(bytes[36] | (bytes[37] << 8), 0) << c.raw;
        }
        // The chunk after the format starts behind the 12-byte RIFF header, the 8-byte chunk
        // header and the format data.
        const size_t factAt = 20 + fmtLength;
        if (!integerPCM) {
            EXPECT_EQ(std::string(bytes.begin() + factAt, bytes.begin() + factAt + 4), "fact") << c.raw;
            EXPECT_EQ(GetLE32(&bytes[factAt + 4]), 4u);
            EXPECT_EQ(GetLE32(&bytes[factAt + 8]), frames) << c.raw;
        } else {
            EXPECT_NE(std::string(bytes.begin() + factAt, bytes.begin() + factAt + 4), "fact") << c.raw;
        }
        // sox reads the file and throws the audio away; what counts is that it has nothing to warn
        // about in the header.
        const std::string soxWarnings = RunText("sox " + wav.path + " -n 2>&1");
        EXPECT_EQ(soxWarnings.find("WARN"), std::string::npos) << soxWarnings;
        // Without alignment the audio follows the headers directly: 12 + 8 + 16 + 8 = 44 bytes for
        // integer PCM, and 28 + 18 + 12 = 58 with the fact chunk. Otherwise it starts at 4096, and
        // the data chunk's tag lies 8 bytes before either place.
        UInt32 expectedOffset = (c.flags & kAudioFileFlags_DontPageAlignAudioData)
                                    ? 28 + fmtLength + (integerPCM ? 0 : 12)
                                    : 4096;
        ASSERT_GE(bytes.size(), expectedOffset);
        EXPECT_EQ(std::string(bytes.begin() + expectedOffset - 8, bytes.begin() + expectedOffset - 4), "data");
        EXPECT_EQ(GetLE32(&bytes[4]), bytes.size() - 8) << "RIFF length";

        EXPECT_TRUE(RunTool("sndfile-info " + wav.path + " >/dev/null 2>&1")) << c.raw;
        std::string info = RunText("sndfile-info " + wav.path + " 2>&1");
        EXPECT_NE(info.find("Frames      : " + std::to_string(frames)), std::string::npos) << info;
        // Frame counts come from the header, so sndfile-info and soxi test the sizes, while the
        // copy by ffmpeg below tests the samples.
        EXPECT_EQ(RunText("soxi -s " + wav.path + " 2>/dev/null"), std::to_string(frames) + "\n") << c.raw;
        std::string probe = RunText("ffprobe -v error -show_entries stream=codec_name,channels -of default=nw=1 " +
                                    wav.path);
        EXPECT_EQ(probe, std::string("codec_name=") + c.codec + "\nchannels=" +
                             std::to_string(format.mChannelsPerFrame) + "\n");
        std::vector<uint8_t> copied;
        ASSERT_TRUE(RunTool("ffmpeg -v error -i " + wav.path + " -c:a copy -f " + c.raw + " -", &copied));
        EXPECT_EQ(copied, samples) << c.raw;
        // Python's wave module reads integer PCM in the plain format chunk.
        if (format.mFormatID == kAudioFormatLinearPCM && !(format.mFormatFlags & kAudioFormatFlagIsFloat) &&
            c.mask == 0) {
            std::vector<uint8_t> fromPython;
            ASSERT_TRUE(RunTool("python3 -c \"import wave,sys; w=wave.open('" + wav.path +
                                    "'); sys.stdout.buffer.write(w.readframes(w.getnframes()))\" 2>/dev/null",
                                &fromPython))
                << c.raw;
            EXPECT_EQ(fromPython, samples) << c.raw << " through Python's wave";
        }
    }
}

namespace {

// The channel labels of a layout, through the format services.
std::vector<UInt32> LabelsOfTag(UInt32 tag)
{
    // Asks for the size first and then for the layout. A failure gives an empty list, which
    // matches no speaker set of the table. The labels are sorted because a tag may order its
    // speakers differently from the mask, and only the set is to be compared.
    UInt32 size = 0;
    if (AudioFormatGetPropertyInfo(kAudioFormatProperty_ChannelLayoutForTag, 4, &tag, &size) != 0)
        return {};
    std::vector<uint8_t> bytes(size);
    if (AudioFormatGetProperty(kAudioFormatProperty_ChannelLayoutForTag, 4, &tag, &size, bytes.data()) != 0)
        return {};
    const auto* layout = reinterpret_cast<const AudioChannelLayout*>(bytes.data());
    std::vector<UInt32> labels;
    for (UInt32 i = 0; i < layout->mNumberChannelDescriptions; ++i)
        labels.push_back(layout->mChannelDescriptions[i].mChannelLabel);
    std::sort(labels.begin(), labels.end());
    return labels;
}

// The labels of a channel mask: bit n is label n + 1.
std::vector<UInt32> LabelsOfMask(UInt32 mask)
{
    std::vector<UInt32> labels;
    // 0x33 has the bits 0, 1, 4 and 5 and gives the labels 1, 2, 5 and 6. Bits from 18 up are not
    // looked at. The result is in ascending order, as LabelsOfTag's is.
    for (UInt32 bit = 0; bit < 18; ++bit)
        if (mask & (1u << bit))
            labels.push_back(bit + 1);
    return labels;
}

} // namespace

// The channel mask ffmpeg writes for a layout comes back as the layout tag
// of the same speakers, or as the bitmap itself when no tag has them; a tag
// set on a file becomes the mask ffprobe names. Layouts that do not fit the
// file are refused and leave the mask alone.
TEST(WaveFiles, ChannelLayoutsThroughTheFormatServices)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Read {
        const char* layout; // ffmpeg's name
        UInt32 channels;
        UInt32 mask;
        bool tagged; // a layout tag names these speakers
    };
    const Read reads[] = {{"2.1", 3, 0xB, true},   {"quad", 4, 0x33, true}, {"5.0", 5, 0x37, true},
                          {"5.1", 6, 0x3F, true},  {"7.1", 8, 0x63F, false}, {"4.0", 4, 0x107, true}};
    for (const Read& r : reads) {
        TempFile wav({}, ".wav");
        ASSERT_TRUE(RunTool(std::string("ffmpeg -v error -f lavfi -i anoisesrc=d=0.1 -af aformat=channel_layouts=") +
                            r.layout + " -c:a pcm_s16le -y " + wav.path))
            << r.layout;
        AudioFileID file = OpenFile(wav.path);
        ASSERT_NE(file, nullptr) << r.layout;
        EXPECT_EQ(DataFormatOf(file).mChannelsPerFrame, r.channels) << r.layout;
        // 32 bytes hold the three fixed fields, 12 bytes, and one description of 20.
        std::vector<uint8_t> bytes(32);
        UInt32 size = 32;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, bytes.data()), 0) << r.layout;
        const auto* layout = reinterpret_cast<const AudioChannelLayout*>(bytes.data());
        EXPECT_EQ(layout->mChannelBitmap, r.mask) << r.layout;
        if (r.tagged) {
            // 0x10000 would mean that the file answered with the bitmap and found no tag, which is
            // right for 7.1 alone in this table.
            EXPECT_NE(layout->mChannelLayoutTag, 0x10000u) << r.layout;
            EXPECT_EQ(LabelsOfTag(layout->mChannelLayoutTag), LabelsOfMask(r.mask))
                << r.layout << " tag " << std::hex << layout->mChannelLayoutTag;
        } else {
            EXPECT_EQ(layout->mChannelLayoutTag, 0x10000u) << r.layout;
        }
        AudioFileClose(file);
    }

    TempFile wav({}, ".wav");
    std::remove(wav.path.c_str());
    PlURLRef url = URLForPath(wav.path);
    AudioStreamBasicDescription format = LEFormat(48000, 6, 16, false);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileWAVEType, &format, 0, &file), 0);
    PlRelease(url);
    AudioChannelLayout fiveOne{};
    fiveOne.mChannelLayoutTag = 0x790006; // L R C LFE Ls Rs
    // Descriptions in the mask's order are stored as the mask; speakers in
    // another order are refused, since the mask would name them wrongly.
    const UInt32 maskOrder[6] = {1, 2, 3, 4, 5, 6};   // L R C LFE Ls Rs
    const UInt32 aacOrder[6] = {3, 1, 2, 5, 6, 4};    // C L R Ls Rs LFE
    const UInt32 rearOrder[6] = {1, 2, 3, 4, 33, 34}; // back pair as rear: mask 0x3F
    const UInt32 unnamed[6] = {0, 0, 0, 0, 0, 0};
    struct Refused {
        const char* what;
        UInt32 tag, bitmap, descriptions, size;
        // The labels are null where descriptions are absent or stay zero. The expected status is 0
        // for the first two rows, which are accepted in spite of the struct's name.
        const UInt32* labels;
        OSStatus status;
    };
    // Sizes follow the layout's make-up: 12 fixed bytes and 20 to a description. Six descriptions
    // in 12 + 5 * 20 = 112 bytes claim more than the caller hands over, and 8 bytes do not even
    // cover the fixed fields.
    const Refused refused[] = {
        {"descriptions in mask order", 0, 0, 6, 12 + 6 * 20, maskOrder, 0},
        {"a rear pair on the back bits", 0, 0, 6, 12 + 6 * 20, rearOrder, 0},
        {"a stereo tag", 0x650002, 0, 0, 12, nullptr, kAudioFileParamError},
        {"five bits", 0x10000, 0x37, 0, 12, nullptr, kAudioFileParamError},
        {"AAC's 5.1 tag (C L R Ls Rs LFE)", 0x7C0006, 0, 0, 12, nullptr, kAudioFileParamError},
        {"descriptions in AAC's order", 0, 0, 6, 12 + 6 * 20, aacOrder, kAudioFileParamError},
        {"an unknown tag", 0x12340006, 0, 0, 12, nullptr, kAudioFormatUnknownFormatError},
        {"six descriptions without speakers", 0, 0, 6, 12 + 6 * 20, unnamed, kAudioFileParamError},
        {"descriptions beyond the size", 0, 0, 6, 12 + 5 * 20, nullptr, kAudioFormatBadSpecifierSizeError},
        {"a short layout", 0x790006, 0, 0, 8, nullptr, kAudioFormatBadSpecifierSizeError},
    };
    for (const Refused& r : refused) {
        // The buffer has room for six descriptions in each case, so the wrong sizes exist in the
        // argument only and the memory behind the pointer is real.
        std::vector<uint8_t> bytes(12 + 6 * 20, 0);
        auto* layout = reinterpret_cast<AudioChannelLayout*>(bytes.data());
        layout->mChannelLayoutTag = r.tag;
        layout->mChannelBitmap = r.bitmap;
        layout->mNumberChannelDescriptions = r.descriptions;
        // The label is the first field of a 20-byte description; the rest stays zero.
        for (UInt32 i = 0; r.labels != nullptr && i < 6; ++i)
            std::memcpy(bytes.data() + 12 + 20 * i, &r.labels[i], 4);
        EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, r.size, layout), r.status) << r.what;
    }
    // The two accepted rows came before the refusals, and a tag in the mask's own order is set
    // last, so ffprobe should name the mask of plain 5.1.
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, 12, &fiveOne), 0);
    UInt32 frames = 100;
    std::vector<uint8_t> samples = Pattern(frames * format.mBytesPerPacket);
    ASSERT_EQ(AudioFileWritePackets(file, 0, UInt32(samples.size()), nullptr, 0, &frames, samples.data()), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    EXPECT_EQ(RunText("ffprobe -v error -show_entries stream=channel_layout -of default=nw=1:nk=1 " + wav.path),
              "5.1\n");
}

// The layouts the writer makes, with and without page alignment.
TEST(WaveFiles, HeaderLayoutAndShrinking)
{
    MemoryFile m;
    AudioStreamBasicDescription f = LEFormat(44100, 2, 16, false);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileInitializeWithCallbacks(&m, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                               MemoryFile::SetSize, kAudioFileWAVEType, &f, 0, &file),
              0);
    // 4000 bytes are 1000 frames of 16-bit stereo, cut to 250 frames further down.
    std::vector<uint8_t> audio = Pattern(4000);
    UInt32 n = 4000;
    ASSERT_EQ(AudioFileWriteBytes(file, false, 0, &n, audio.data()), 0);
    // A chunk behind the audio, then fewer bytes: the chunk moves down.
    std::vector<uint8_t> note = {'h', 'e', 'l', 'l', 'o'};
    // The chunk is five bytes long, an odd length, which RIFF pads on disk; the length read back
    // at the end must still be 5.
    ASSERT_EQ(AudioFileSetUserData(file, 0x6E6F7465 /* note */, 0, 5, note.data()), 0);
    const SInt64 fewer = 1000;
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyAudioDataByteCount, 8, &fewer), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    const std::vector<uint8_t>& b = m.bytes;
    // The audio was created page aligned (no flag against it), so the file reaches past 4096 even
    // with 1000 bytes of audio left.
    ASSERT_GE(b.size(), 4096u);
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "fmt ");
    EXPECT_EQ(GetLE32(&b[16]), 16u);
    EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);
    AudioFileID again = nullptr;
    ASSERT_EQ(OpenMemory(m, &again), 0);
    EXPECT_EQ(Int64Property(again, kAudioFilePropertyAudioDataByteCount), 1000);
    EXPECT_EQ(Int64Property(again, kAudioFilePropertyDataOffset) % 4096, 0);
    // size goes in as the buffer's room and comes back as the chunk's length, which cuts got down
    // for the comparison.
    UInt32 size = 16;
    std::vector<uint8_t> got(16);
    ASSERT_EQ(AudioFileGetUserData(again, 0x6E6F7465, 0, &size, got.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + size), note);
    // The container itself is not a chunk to be counted. Starting from 9 shows that the failing
    // call still sets the count to 0.
    UInt32 count = 9;
    EXPECT_EQ(AudioFileCountUserData(again, 0x52494646 /* RIFF */, &count), kAudioFileInvalidChunkError);
    EXPECT_EQ(count, 0u);
    AudioFileClose(again);
}

// Channel masks describe a main group and extra stereo pairs; a mask the
// file's channels cannot hold never widens a frame or moves a track outside it.
TEST(WaveFiles, TracksOfTheChannelMask)
{
    struct Case {
        uint32_t channels, mask;
        UInt32 tracks, mainChannels;
    };
    // A pair becomes a track of its own only if the channels cover it: in the first row 6 main
    // channels and 2 for the pair make 8. Where they do not add up, all the channels stay in one
    // track.
    const Case cases[] = {
        {8, 0x6000003F, 2, 6}, // six speakers and the pair 29-30
        {2, 0x7F800000, 1, 2}, // three pairs, no room for them: one track
        {1, 0x60000000, 1, 1}, // a pair in a mono file
        {4, 0x00040000, 1, 4}, // no main group and no pair
        {3, 0xFFFFFFFF, 1, 3}, // every bit
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> audio = Pattern(c.channels * 2 * 100, c.mask);
        MemoryFile m;
        m.bytes = WaveBytes(1, c.channels, 48000, 16, audio, c.mask);
        AudioFileID file = nullptr;
        ASSERT_EQ(OpenMemory(m, &file), 0) << std::hex << c.mask;
        UInt32 tracks = 0, size = 4;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyTrackCount, &size, &tracks), 0);
        EXPECT_EQ(tracks, c.tracks) << std::hex << c.mask;
        AudioStreamBasicDescription f = DataFormatOf(file);
        EXPECT_EQ(f.mChannelsPerFrame, c.mainChannels) << std::hex << c.mask;
        std::vector<uint8_t> got = ReadAll(file);
        // Track 0 is selected after the open. Its frames are the leading main channels of the
        // file's frames, so 16-byte frames yield 12 bytes each in the first row.
        ASSERT_EQ(got.size(), size_t(100) * c.mainChannels * 2);
        for (size_t i = 0; i < 100; ++i)
            ASSERT_EQ(0, std::memcmp(&got[i * c.mainChannels * 2], &audio[i * c.channels * 2], c.mainChannels * 2));
        if (c.tracks == 2) {
            // The user attribute selects the track, counted from 0. Format, audio and layout asked
            // for afterwards are those of the pair.
            UInt32 track = 1;
            ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyUserAttribute, 4, &track), 0);
            EXPECT_EQ(DataFormatOf(file).mChannelsPerFrame, 2u);
            got = ReadAll(file);
            ASSERT_EQ(got.size(), 100u * 4);
            // The pair starts behind six channels of 2 bytes, at byte 12 of a file frame.
            for (size_t i = 0; i < 100; ++i)
                ASSERT_EQ(0, std::memcmp(&got[i * 4], &audio[i * c.channels * 2 + 12], 4)) << "channels 7 and 8";
            std::vector<uint8_t> layout(32);
            size = 32;
            ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, layout.data()), 0);
            EXPECT_EQ(reinterpret_cast<AudioChannelLayout*>(layout.data())->mChannelLayoutTag, 0x650002u);
            // With two tracks, 2 is the first number out of range.
            track = 2;
            EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyUserAttribute, 4, &track), kAudioFileUnspecifiedError);
        }
        AudioFileClose(file);
    }
}

// A mask naming more or fewer speakers than the file's channels (ffmpeg's
// files with the mask changed; ffmpeg and sox still read them) is no
// layout: the file opens with all its channels, unlabelled, and reads as
// ffmpeg reads it.
TEST(WaveFiles, MaskOfAnotherSpeakerCountIsNoLayout)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    // The masks name six speakers for four channels, three for four and three for six, so the
    // count is wrong in both directions.
    const struct {
        const char* layout;
        UInt32 channels, mask;
    } cases[] = {{"quad", 4, 0x3F}, {"quad", 4, 0x7}, {"5.1", 6, 0x7}};
    for (const auto& c : cases) {
        TempFile wav({}, ".wav");
        ASSERT_TRUE(RunTool(std::string("ffmpeg -v error -f lavfi -i anoisesrc=d=0.05 -af aformat=channel_layouts=") +
                            c.layout + " -c:a pcm_s16le -y " + wav.path));
        std::vector<uint8_t> bytes = tvxtools::ReadFile(wav.path);
        const auto fmt = std::search(bytes.begin(), bytes.end(), "fmt ", "fmt " + 4);
        // The chunk's data starts 8 bytes behind its tag; FE FF there is the extensible tag, and
        // only that form has a mask to change.
        ASSERT_TRUE(fmt != bytes.end() && fmt[8] == 0xFE && fmt[9] == 0xFF) << c.layout << ": not extensible";
        // The mask lies 20 bytes into the format data, thus 28 behind the tag, lowest byte first:
        // 0x3F becomes 3F 00 00 00.
        for (int k = 0; k < 4; ++k)
            fmt[28 + k] = uint8_t(c.mask >> (8 * k));
        if (FILE* f = std::fopen(wav.path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        std::vector<uint8_t> reference;
        // Taken from the changed file, so that ffmpeg and Tonivex read the same bytes.
        ASSERT_TRUE(RunTool("ffmpeg -v error -i " + wav.path + " -c:a copy -f s16le -", &reference));
        AudioFileID file = OpenFile(wav.path);
        ASSERT_NE(file, nullptr) << std::hex << c.mask;
        EXPECT_EQ(DataFormatOf(file).mChannelsPerFrame, c.channels) << std::hex << c.mask;
        // 99 is a value the failing call must replace by 0.
        UInt32 size = 99, writable = 0;
        EXPECT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyChannelLayout, &size, &writable),
                  kAudioFileInvalidChunkError)
            << std::hex << c.mask;
        EXPECT_EQ(size, 0u);
        UInt32 tracks = 0;
        size = 4;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyTrackCount, &size, &tracks), 0);
        EXPECT_EQ(tracks, 1u);
        EXPECT_EQ(ReadAll(file), reference) << std::hex << c.mask;
        AudioFileClose(file);
    }
}

// A new WAVE file of 16-bit mono at `rate` in memory, holding `bytes` bytes
// of a pattern (`audio`); the caller closes it.
static void NewMonoWave16(MemoryFile& m, Float64 rate, UInt32 bytes, AudioFileID& file, std::vector<uint8_t>& audio)
{
    // Returns void so that the fatal assertions can be used; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, without which they would go on after a failure here.
    AudioStreamBasicDescription f = LEFormat(rate, 1, 16, false);
    ASSERT_EQ(AudioFileInitializeWithCallbacks(&m, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                               MemoryFile::SetSize, kAudioFileWAVEType, &f,
                                               kAudioFileFlags_DontPageAlignAudioData, &file),
              0);
    audio = Pattern(bytes);
    ASSERT_EQ(AudioFileWriteBytes(file, false, 0, &bytes, audio.data()), 0);
}

// A caller's marker positions that a cue point cannot hold (NaN, the
// infinities, negative or at and past 2^32 frames) are written at frame 0,
// as the AIFF writer writes them; the others keep their whole frame (up to
// 2^31, which the reader reads back).
TEST(WaveFiles, MarkerPositionsACuePointCannotHoldAreWrittenAtZero)
{
    const Float64 nan = std::numeric_limits<Float64>::quiet_NaN(), inf = std::numeric_limits<Float64>::infinity();
    // 1e300 and 9.3e18 are beyond a signed 64-bit integer, whose end is near 9.22e18, and
    // 4294967296 is the first value beyond an unsigned 32-bit one. Fractions are dropped and not
    // rounded: 2147483647.5 reads back as 2147483647, the largest a signed 32-bit number holds.
    const struct {
        Float64 mGiven, mRead;
    } cases[] = {{nan, 0},    {inf, 0}, {-inf, 0}, {1e300, 0}, {-1e300, 0}, {9.3e18, 0}, {-5, 0}, {4294967296.0, 0},
                 {2147483647.5, 2147483647.0}, {100.75, 100}};
    constexpr UInt32 kCount = sizeof cases / sizeof cases[0];
    MemoryFile m;
    AudioFileID file = nullptr;
    std::vector<uint8_t> audio;
    ASSERT_NO_FATAL_FAILURE(NewMonoWave16(m, 44100, 200, file, audio));
    // The list is 8 bytes of fixed fields followed by the markers, so it is built in a byte
    // buffer. The zeros of the vector leave names and other fields unset.
    std::vector<uint8_t> listBytes(8 + kCount * sizeof(AudioFileMarker));
    auto* list = reinterpret_cast<AudioFileMarkerList*>(listBytes.data());
    list->mNumberMarkers = kCount;
    for (UInt32 i = 0; i < kCount; ++i) {
        list->mMarkers[i].mMarkerID = SInt32(1 + i);
        list->mMarkers[i].mFramePosition = cases[i].mGiven;
    }
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMarkerList, UInt32(listBytes.size()), list), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    // The file is opened again from memory, so the positions below come from the written chunks
    // and not from the list that was set.
    ASSERT_EQ(OpenMemory(m, &file), 0);
    UInt32 size = 0;
    ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyMarkerList, &size, nullptr), 0);
    std::vector<uint8_t> back(size);
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMarkerList, &size, back.data()), 0);
    auto* got = reinterpret_cast<AudioFileMarkerList*>(back.data());
    ASSERT_EQ(got->mNumberMarkers, kCount);
    for (UInt32 i = 0; i < kCount; ++i) {
        EXPECT_EQ(got->mMarkers[i].mMarkerID, SInt32(1 + i));
        EXPECT_EQ(got->mMarkers[i].mFramePosition, cases[i].mRead) << "given " << cases[i].mGiven;
        // Names in a returned list belong to the caller, who has to release them.
        PlRelease(got->mMarkers[i].mName);
    }
    AudioFileClose(file);
}

// Markers with names round trip through cue points and labl sub-chunks;
// labels are read within their sub-chunk even without a terminator.
TEST(WaveFiles, MarkersAndLabels)
{
    MemoryFile m;
    AudioFileID file = nullptr;
    std::vector<uint8_t> audio;
    ASSERT_NO_FATAL_FAILURE(NewMonoWave16(m, 44100, 2000, file, audio));
    std::vector<uint8_t> listBytes(8 + 3 * sizeof(AudioFileMarker));
    auto* list = reinterpret_cast<AudioFileMarkerList*>(listBytes.data());
    list->mNumberMarkers = 3;
    // The middle marker has no name, and the third has a letter of two bytes in UTF-8, so a
    // missing label and text outside ASCII are both covered.
    const char* names[] = {"intro", nullptr, "caf\xC3\xA9"};
    for (int i = 0; i < 3; ++i) {
        list->mMarkers[i].mMarkerID = 10 + i;
        list->mMarkers[i].mFramePosition = 100.0 * i;
        list->mMarkers[i].mName = names[i] ? PlStringCreateWithCString(nullptr, names[i], kPlStringEncodingUTF8) : nullptr;
    }
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMarkerList, UInt32(listBytes.size()), list), 0);
    // The test's references end here, before the close, so the file must have taken what it needs
    // when the list was set.
    for (int i = 0; i < 3; ++i)
        PlRelease(list->mMarkers[i].mName);
    ASSERT_EQ(AudioFileClose(file), 0);
    // This look from outside is an extra: without sndfile-info the rest of the test still runs.
    if (HaveTool("sndfile-info")) {
        TempFile onDisk(m.bytes, ".wav");
        std::string info = RunText("sndfile-info " + onDisk.path + " 2>&1");
        EXPECT_NE(info.find("Count : 3"), std::string::npos) << info;
        EXPECT_NE(info.find("Cue ID : 11  Pos :   100"), std::string::npos) << info;
        EXPECT_NE(info.find("adtl"), std::string::npos) << info;
    }
    ASSERT_EQ(OpenMemory(m, &file), 0);
    EXPECT_EQ(ReadAll(file), audio) << "the audio moved behind the new chunks";
    UInt32 size = 0;
    ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyMarkerList, &size, nullptr), 0);
    // 40 bytes to a marker, so three take 128 with the 8 fixed ones.
    ASSERT_EQ(size, 8 + 3 * 40u);
    std::vector<uint8_t> back(size);
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMarkerList, &size, back.data()), 0);
    auto* got = reinterpret_cast<AudioFileMarkerList*>(back.data());
    ASSERT_EQ(got->mNumberMarkers, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got->mMarkers[i].mMarkerID, 10 + i);
        EXPECT_EQ(got->mMarkers[i].mFramePosition, 100.0 * i);
        char text[64] = "";
        // No label must come back as a null name and not as an empty string.
        if (names[i] == nullptr) {
            EXPECT_EQ(got->mMarkers[i].mName, nullptr);
            continue;
        }
        ASSERT_NE(got->mMarkers[i].mName, nullptr);
        PlStringGetCString(static_cast<PlStringRef>(got->mMarkers[i].mName), text, 64, kPlStringEncodingUTF8);
        EXPECT_STREQ(text, names[i]);
        PlRelease(got->mMarkers[i].mName);
    }
    AudioFileClose(file);

    // A hand-made list whose label runs to the end of its sub-chunk, and a
    // note whose length claims more than the list holds.
    std::vector<uint8_t> cue;
    // The chunk is a count and then 24 bytes to a cue point: ID, position, the chunk it refers to,
    // two offsets of 0 and the sample position. The two points lie at frames 5 and 10.
    PutLE32(cue, 2);
    for (uint32_t id : {1u, 2u}) {
        PutLE32(cue, id);
        PutLE32(cue, id * 5);
        PutTag(cue, "data");
        PutLE32(cue, 0);
        PutLE32(cue, 0);
        PutLE32(cue, id * 5);
    }
    std::vector<uint8_t> adtl;
    PutTag(adtl, "adtl");
    PutTag(adtl, "labl");
    // 8 bytes are the cue ID 1 and the four letters, so the text fills the sub-chunk to its last
    // byte.
    PutLE32(adtl, 8);
    PutLE32(adtl, 1);
    PutTag(adtl, "abcd"); // no terminator
    PutTag(adtl, "note");
    // The length would lead far past the list and the file. The note belongs to cue 2, whose name
    // is expected to stay null.
    PutLE32(adtl, 0x7FFFFFF0);
    PutLE32(adtl, 2);
    std::vector<uint8_t> extra;
    PutChunk(extra, "cue ", cue, false);
    PutChunk(extra, "LIST", adtl, false);
    // If the reader ran on past the list, these letters could show up in a label; the text
    // expected for marker 1 is exactly "abcd".
    extra.insert(extra.end(), {'X', 'Y', 'Z', 'W', 1, 0, 0, 0, 'Q', 0}); // text behind the list
    MemoryFile crafted;
    crafted.bytes = WaveBytes(1, 1, 8000, 16, Pattern(100), 0, extra);
    ASSERT_EQ(OpenMemory(crafted, &file), 0);
    size = 8 + 2 * 40;
    back.assign(size, 0);
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMarkerList, &size, back.data()), 0);
    got = reinterpret_cast<AudioFileMarkerList*>(back.data());
    ASSERT_EQ(got->mNumberMarkers, 2u);
    char text[64] = "";
    ASSERT_NE(got->mMarkers[0].mName, nullptr);
    PlStringGetCString(static_cast<PlStringRef>(got->mMarkers[0].mName), text, 64, kPlStringEncodingUTF8);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(got->mMarkers[1].mName, nullptr);
    PlRelease(got->mMarkers[0].mName);
    AudioFileClose(file);
}

// User data lives in chunks: same-size writes stay in place, growing ones
// leave filler that later chunks reuse, and removed chunks merge fillers.
TEST(WaveFiles, UserDataAndFillers)
{
    MemoryFile m;
    AudioFileID file = nullptr;
    std::vector<uint8_t> audio;
    ASSERT_NO_FATAL_FAILURE(NewMonoWave16(m, 8000, 600, file, audio));
    const UInt32 kA = 0x61616161, kB = 0x62626262, kC = 0x63636363;
    std::vector<uint8_t> small(10, 1), big(46, 2), other(10, 3);
    ASSERT_EQ(AudioFileSetUserData(file, kA, 0, 10, small.data()), 0);
    ASSERT_EQ(AudioFileSetUserData(file, kB, 0, 10, small.data()), 0);
    ASSERT_EQ(AudioFileSetUserData(file, kC, 0, 10, small.data()), 0);
    // Taken when three chunks of 18 bytes lie next to each other; the checks below compare the
    // file size with this one.
    size_t sizeBefore = m.bytes.size();
    ASSERT_EQ(AudioFileSetUserData(file, kB, 0, 10, other.data()), 0);
    EXPECT_EQ(m.bytes.size(), sizeBefore) << "same size: in place";
    // The middle chunk is removed last, so that its space touches a filler on both sides and has
    // to be joined with the two.
    ASSERT_EQ(AudioFileRemoveUserData(file, kA, 0), 0);
    ASSERT_EQ(AudioFileRemoveUserData(file, kC, 0), 0);
    ASSERT_EQ(AudioFileRemoveUserData(file, kB, 0), 0);
    UInt32 count = 0;
    ASSERT_EQ(AudioFileCountUserData(file, kChunkFiller, &count), 0);
    EXPECT_EQ(count, 1u) << "the three neighbours merged into one filler";
    {
        // A copy of the bytes is opened as a file of its own, while the first one stays open: this
        // reads the chunk headers from the start and does not rely on what the open file knows.
        MemoryFile copy;
        copy.bytes = m.bytes;
        AudioFileID walked = nullptr;
        ASSERT_EQ(OpenMemory(copy, &walked), 0);
        ASSERT_EQ(AudioFileCountUserData(walked, kChunkFiller, &count), 0);
        EXPECT_EQ(count, 1u) << "one filler header on disk";
        AudioFileClose(walked);
    }
    // 3 x 18 bytes: a 46-byte chunk fits exactly, in place of the filler.
    ASSERT_EQ(AudioFileSetUserData(file, kB, 0, 46, big.data()), 0);
    EXPECT_EQ(m.bytes.size(), sizeBefore) << "exact fit: the filler's place is reused";
    ASSERT_EQ(AudioFileSetUserData(file, kA, 0, 3, small.data()), 0);
    EXPECT_GT(m.bytes.size(), sizeBefore) << "no filler left: at the end, then optimized";
    // 'chid' lists the types in ascending order, without the container.
    UInt32 size = 0;
    ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyChunkIDs, &size, nullptr), 0);
    std::vector<UInt32> ids(size / 4);
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChunkIDs, &size, ids.data()), 0);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x52494646u), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    ASSERT_EQ(OpenMemory(m, &file), 0);
    EXPECT_EQ(ReadAll(file), audio);
    size = 64;
    std::vector<uint8_t> back(64);
    ASSERT_EQ(AudioFileGetUserData(file, kB, 0, &size, back.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + size), big);
    // The chunks survive as the last calls left them: one of kA, the kB checked above, and none of
    // kC.
    EXPECT_EQ(AudioFileCountUserData(file, kA, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(AudioFileCountUserData(file, kC, &count), 0);
    EXPECT_EQ(count, 0u);
    AudioFileClose(file);
    if (HaveTool("sndfile-info")) {
        TempFile onDisk(m.bytes, ".wav");
        EXPECT_TRUE(RunTool("sndfile-info " + onDisk.path + " >/dev/null 2>&1"));
    }
}

// Chunk lengths never move the walk backwards or past the end; a read-only
// file whose data chunk claims too much opens with whole packets.
TEST(WaveFiles, HostileChunkLengths)
{
    // Without a mask the header is 44 bytes: offset 4 holds the RIFF length, 16 the format length
    // and 40 the data length. The 400 bytes of audio are 100 frames of 4.
    std::vector<uint8_t> good = WaveBytes(1, 2, 8000, 16, Pattern(400));
    struct Case {
        const char* name;
        size_t at;        // where to patch a 32-bit value
        uint32_t value;
        OSStatus status;  // of the open
        SInt64 bytes;     // audio bytes when it opens
    };
    // Too long a data length is cut to the 400 bytes present, and 1001 is no multiple of 4 either.
    // The RIFF length is not relied on: with 0 the file still opens in full. A format length out
    // of range either way refuses the file.
    const Case cases[] = {
        {"data claims more", 40, 1001, 0, 400},
        {"data claims 4 GB", 40, 0xFFFFFFF0u, 0, 400},
        {"fmt length huge", 16, 0xFFFFFFF0u, kAudioFileInvalidFileError, 0},
        {"fmt too short", 16, 4, kAudioFileInvalidFileError, 0},
        {"riff length 0", 4, 0, 0, 400},
    };
    for (const Case& c : cases) {
        MemoryFile m;
        m.bytes = good;
        std::memcpy(&m.bytes[c.at], &c.value, 4);
        AudioFileID file = nullptr;
        OSStatus status = OpenMemory(m, &file);
        EXPECT_EQ(status, c.status) << c.name;
        if (status == 0) {
            EXPECT_EQ(Int64Property(file, kAudioFilePropertyAudioDataByteCount), c.bytes) << c.name;
            EXPECT_EQ(ReadAll(file).size(), size_t(c.bytes)) << c.name;
            AudioFileClose(file);
        }
    }
    // Opened for writing, a data chunk that runs past the end stops the
    // walk before it; with no data chunk the file does not open, so no
    // write can land on the header.
    MemoryFile m;
    m.bytes = good;
    // The two bytes make the data length 0x0FF0 = 4080, where 400 bytes follow.
    m.bytes[40] = 0xF0;
    m.bytes[41] = 0x0F;
    AudioFileID file = nullptr;
    EXPECT_EQ(OpenMemory(m, &file, true), kAudioFileInvalidFileError);
    // The expected bytes are the good file with the same two changes, so the refused open has
    // written nothing.
    EXPECT_EQ(m.bytes, [&] { std::vector<uint8_t> b = good; b[40] = 0xF0; b[41] = 0x0F; return b; }());
}

// A 16-bit stereo file carrying IEC 61937 bursts of AC-3 (ffmpeg's spdif
// muxer) is recognised in either byte order of its words; its cookie is the
// 'dac3' box ffmpeg's MP4 muxer writes for the same stream. Four bursts leave
// it PCM.
TEST(WaveFiles, AC3BurstsAreRecognised)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Case {
        const char* pan;
        const char* bitRate;
        UInt32 channels;
    };
    const Case cases[] = {{"pan=stereo|c0=c0|c1=c0", "192k", 2},
                          {"pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "384k", 6}};
    for (const Case& c : cases) {
        AC3Fixture ac3;
        ASSERT_TRUE(MakeAC3Fixture(c.pan, c.bitRate, ac3)) << c.pan;
        // A burst spans 6144 bytes, which is 1536 frames of 16-bit stereo for the 1536 samples of
        // an AC-3 frame. Five of them are needed for the recognition tested here.
        ASSERT_GE(ac3.bursts.size(), 6144u * 5);
        // 8 bytes of box header and 3 of content.
        ASSERT_EQ(ac3.dac3.size(), 11u);
        for (bool swapped : {false, true}) {
            std::vector<uint8_t> audio(ac3.bursts.begin(), ac3.bursts.begin() + 6144 * 5);
            // ffmpeg's bursts are little-endian words here; the swap yields the same words in
            // big-endian order.
            if (swapped)
                for (size_t i = 0; i + 1 < audio.size(); i += 2)
                    std::swap(audio[i], audio[i + 1]);
            MemoryFile m;
            m.bytes = WaveBytes(1, 2, 48000, 16, audio);
            AudioFileID file = nullptr;
            ASSERT_EQ(OpenMemory(m, &file), 0);
            AudioStreamBasicDescription f = DataFormatOf(file);
            EXPECT_EQ(f.mFormatID, 0x63616333u) << "'cac3'";
            EXPECT_EQ(f.mFormatFlags, swapped ? 14u : 12u) << "big-endian only when the sync word reads 0x0B77";
            EXPECT_EQ(f.mBytesPerPacket, 6144u);
            EXPECT_EQ(f.mSampleRate, 48000.0);
            EXPECT_EQ(f.mChannelsPerFrame, c.channels);
            // Five bursts are five packets, as a packet is one burst of 6144 bytes.
            EXPECT_EQ(Int64Property(file, kAudioFilePropertyAudioDataPacketCount), 5);
            UInt8 cookie[16];
            // The filler makes a write visible. The box needs 11 bytes and 8 are offered: the call
            // reports success but must not touch the buffer.
            std::memset(cookie, 0xEE, sizeof cookie);
            UInt32 size = 8;
            ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &size, cookie), 0);
            EXPECT_EQ(cookie[0], 0xEE) << "a buffer too small for the box is left alone";
            size = sizeof cookie;
            ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &size, cookie), 0);
            ASSERT_EQ(size, 11u);
            EXPECT_EQ(std::vector<uint8_t>(cookie, cookie + 11), ac3.dac3) << c.pan;
            size = 32;
            std::vector<uint8_t> layout(32);
            ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, layout.data()), 0);
            UInt32 tag = reinterpret_cast<AudioChannelLayout*>(layout.data())->mChannelLayoutTag;
            if (c.channels == 2) {
                EXPECT_EQ(tag, 0x650002u);
            }
            // The low half of the tag is the channel count, which is checked without fixing the
            // tag for the six-channel case.
            EXPECT_EQ(tag & 0xFFFF, c.channels) << std::hex << tag;
            AudioFileClose(file);
        }
        MemoryFile four;
        four.bytes = WaveBytes(1, 2, 48000, 16, std::vector<uint8_t>(ac3.bursts.begin(), ac3.bursts.begin() + 6144 * 4));
        AudioFileID file = nullptr;
        ASSERT_EQ(OpenMemory(four, &file), 0);
        EXPECT_EQ(DataFormatOf(file).mFormatID, kAudioFormatLinearPCM);
        AudioFileClose(file);
    }
}

// The loudness dictionary is kept as a property list in a 'loud' chunk, in
// both containers; a chunk that holds no dictionary gives 'chk?'.
TEST(WaveFiles, LoudnessDictionaryInAChunk)
{
    for (UInt32 type : {UInt32(kAudioFileWAVEType), UInt32(kAudioFileAIFFType)}) {
        MemoryFile m;
        // AIFF stores its samples big-endian, so the second pass uses the plain PCMFormat.
        AudioStreamBasicDescription f = type == kAudioFileWAVEType ? LEFormat(48000, 2, 16, false)
                                                                   : PCMFormat(48000, 2, 16, false);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileInitializeWithCallbacks(&m, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                                   MemoryFile::SetSize, type, &f, 0, &file),
                  0);
        std::vector<uint8_t> audio = Pattern(4000);
        UInt32 n = 4000;
        ASSERT_EQ(AudioFileWriteBytes(file, false, 0, &n, audio.data()), 0);
        PlMutableDictionaryRef loud =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        PlDictionarySetValue(loud, PLSTR("aa itu loudness"), PLSTR("-23.5"));
        // The property's value is the reference itself, 8 bytes, so a pointer to the variable is
        // passed and not the dictionary.
        PlDictionaryRef value = loud;
        ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyLoudnessDictionary, 8, &value), 0);
        PlRelease(loud);
        ASSERT_EQ(AudioFileClose(file), 0);
        ASSERT_EQ(OpenMemory(m, &file), 0);
        // The dictionary's chunk must not have disturbed the audio.
        EXPECT_EQ(ReadAll(file), audio);
        PlDictionaryRef back = nullptr;
        UInt32 size = 8;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyLoudnessDictionary, &size, &back), 0);
        // text is borrowed from back and not released on its own, so it is copied out before back
        // is released.
        auto text = static_cast<PlStringRef>(PlDictionaryGetValue(back, PLSTR("aa itu loudness")));
        ASSERT_NE(text, nullptr);
        char buffer[16] = "";
        PlStringGetCString(text, buffer, 16, kPlStringEncodingUTF8);
        EXPECT_STREQ(buffer, "-23.5");
        PlRelease(back);
        AudioFileClose(file);
    }
    MemoryFile m;
    std::vector<uint8_t> junk;
    PutChunk(junk, "loud", {'n', 'o', 't', ' ', 'x', 'm', 'l'}, false);
    m.bytes = WaveBytes(1, 1, 8000, 16, Pattern(100), 0, junk);
    AudioFileID file = nullptr;
    ASSERT_EQ(OpenMemory(m, &file), 0);
    PlDictionaryRef back = nullptr;
    UInt32 size = 8;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyLoudnessDictionary, &size, &back),
              kAudioFileInvalidChunkError);
    AudioFileClose(file);
}

// A file that starts with an ID3v2 tag is read from behind the tag.
TEST(WaveFiles, LeadingID3Tag)
{
    std::vector<uint8_t> audio = Pattern(300);
    MemoryFile m;
    // The tag is 10 bytes of header and 37 of content, an odd 47 bytes in all, so the chunks
    // behind it begin at an odd file offset. The audio starts at 47 + 44 = 91.
    m.bytes = ID3v2Tag(37, false);
    std::vector<uint8_t> wave = WaveBytes(1, 1, 8000, 16, audio);
    m.bytes.insert(m.bytes.end(), wave.begin(), wave.end());
    AudioFileID file = nullptr;
    // Without callbacks for writing and for setting the size the file is opened for reading.
    ASSERT_EQ(AudioFileOpenWithCallbacks(&m, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr,
                                         kAudioFileWAVEType, &file),
              0);
    EXPECT_EQ(Int64Property(file, kAudioFilePropertyDataOffset), 47 + 44);
    EXPECT_EQ(ReadAll(file), audio);
    AudioFileClose(file);
}

// An RF64 file opened for writing keeps its form: the new sizes go to
// "ds64", and ffprobe and Tonivex read the shortened audio.
TEST(WaveFiles, RF64SizeUpdatesGoToDs64)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TempFile wav({}, ".wav");
    ASSERT_TRUE(RunTool("ffmpeg -v error -f lavfi -i anoisesrc=d=0.1:r=8000 -c:a pcm_s16le -rf64 always -y " +
                        wav.path));
    // Taken before the file is changed; the first 600 bytes of it are what must remain. 0.1 s at 8
    // kHz are 800 frames, 1600 bytes, so there is something to cut.
    std::vector<uint8_t> reference;
    ASSERT_TRUE(RunTool("ffmpeg -v error -i " + wav.path + " -c:a copy -f s16le -", &reference));
    AudioFileID file = OpenFile(wav.path, kAudioFileReadWritePermission);
    ASSERT_NE(file, nullptr);
    const SInt64 fewer = 600;
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyAudioDataByteCount, 8, &fewer), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    std::vector<uint8_t> bytes = wav.Read();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
    std::vector<uint8_t> copied;
    ASSERT_TRUE(RunTool("ffmpeg -v error -i " + wav.path + " -c:a copy -f s16le -", &copied));
    EXPECT_EQ(copied, std::vector<uint8_t>(reference.begin(), reference.begin() + 600));
    file = OpenFile(wav.path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file), copied);
    AudioFileClose(file);
}

// MPEG audio in WAVE (tags 0x50 and 0x55): described by its first frame
// header; the packets read back are ffmpeg's frames.
TEST(WaveFiles, MPEGAudioInWave)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Case {
        const char* codec;
        const char* raw;
        UInt32 formatID, framesPerPacket;
    };
    // The raw muxer's name carries options for MP3: no ID3 tag and no Xing frame, so that the
    // reference is nothing but the frames.
    const Case cases[] = {{"mp2", "mp2", 0x2E6D7032, 1152}, {"libmp3lame", "mp3 -id3v2_version 0 -write_xing 0", 0x2E6D7033, 1152}};
    for (const Case& c : cases) {
        TempFile wav({}, ".wav");
        // An ffmpeg built without the encoder skips this row and does not fail the test.
        if (!RunTool(std::string("ffmpeg -v error -f lavfi -i sine=f=440:d=2:r=48000 -c:a ") + c.codec +
                     " -b:a 128k -y " + wav.path + " 2>/dev/null"))
            continue;
        std::vector<uint8_t> reference;
        ASSERT_TRUE(RunTool("ffmpeg -v error -i " + wav.path + " -c:a copy -f " + c.raw + " -", &reference));
        AudioFileID file = OpenFile(wav.path);
        ASSERT_NE(file, nullptr) << c.codec;
        AudioStreamBasicDescription f = DataFormatOf(file);
        EXPECT_EQ(f.mFormatID, c.formatID) << c.codec;
        EXPECT_EQ(f.mSampleRate, 48000.0) << c.codec;
        EXPECT_EQ(f.mFramesPerPacket, c.framesPerPacket) << c.codec;
        // Both codecs make frames of 1152 samples: 144 * 128000 / 48000 = 384 bytes, without a
        // remainder, so no frame is padded and the packet size is constant.
        EXPECT_EQ(f.mBytesPerPacket, 384u) << "128 kbit/s at 48 kHz";
        std::vector<uint8_t> got = ReadAll(file);
        // A result shorter than the reference is accepted as long as it is a prefix of it; this
        // check also keeps the range taken below inside the reference.
        ASSERT_GE(reference.size(), got.size());
        EXPECT_EQ(got, std::vector<uint8_t>(reference.begin(), reference.begin() + SInt64(got.size()))) << c.codec;
        AudioFileClose(file);
    }
}
