// Whole streams through the public API: AudioConverterNew from float and
// 16-bit PCM to 'aac ' (raw packets with a cookie, and ADTS with 'absf' 2),
// and a WAVE file written to M4A through ExtAudioFile; ffmpeg and ffprobe
// read the results.
#include "ConverterFeed.h"
#include "ToolSupport.h"

#include <Tonivex/AudioConverter.h>
#include <Tonivex/ExtAudioFile.h>

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr UInt32 kLpcm = TVX_FOURCC('l', 'p', 'c', 'm');
constexpr UInt32 kAAC = TVX_FOURCC('a', 'a', 'c', ' ');

AudioStreamBasicDescription PCMFormat(UInt32 channels, bool isFloat)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = kLpcm;
    f.mFormatFlags = isFloat ? (kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked)
                             : (kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = isFloat ? 32 : 16;
    f.mBytesPerFrame = f.mBytesPerPacket = f.mBitsPerChannel / 8 * channels;
    return f;
}

AudioStreamBasicDescription AACFormat(UInt32 channels, UInt32 format = kAAC)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = format;
    f.mFramesPerPacket = format == kAAC ? 1024 : 2048;
    f.mChannelsPerFrame = channels;
    return f;
}

// Two tones and a little noise, interleaved stereo on the 16-bit scale.
std::vector<int16_t> Music(UInt32 frames, double noiseLevel = 400.0)
{
    std::vector<int16_t> pcm(size_t(frames) * 2);
    uint32_t seed = 1;
    for (UInt32 i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * noiseLevel;
        const double t = double(i) / 44100.0;
        pcm[2 * i] = int16_t(8000 * std::sin(2 * M_PI * 440 * t) + noise);
        pcm[2 * i + 1] = int16_t(6000 * std::sin(2 * M_PI * 1250 * t) + noise);
    }
    return pcm;
}

std::vector<uint8_t> Bytes(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// Signal-to-noise ratio of b against a in dB, over their common length.
double SNR(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        signal += double(a[i]) * a[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

std::vector<int16_t> DecodeWithFFmpeg(const std::string& path, const std::string& demuxer = "")
{
    std::vector<uint8_t> out;
    tvxtools::RunTool("ffmpeg -nostdin -v error " + (demuxer.empty() ? "" : "-f " + demuxer + " ") + "-i '" + path +
                          "' -f s16le -",
                      &out);
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

struct Encoded {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> cookie;
    AudioConverterPrimeInfo prime{};
};

OSStatus EncodeThroughConverter(const std::vector<uint8_t>& pcm, const AudioStreamBasicDescription& from,
                                UInt32 bitstreamFormat, Encoded& out)
{
    const AudioStreamBasicDescription to = AACFormat(from.mChannelsPerFrame);
    AudioConverterRef enc = 0;
    OSStatus st = AudioConverterNew(&from, &to, &enc);
    if (st != 0)
        return st;
    if (bitstreamFormat != 0)
        st = AudioConverterSetProperty(enc, TVX_FOURCC('a', 'b', 's', 'f'), 4, &bitstreamFormat);
    UInt32 maxPacket = 0, size = 4;
    if (st == 0)
        st = AudioConverterGetProperty(enc, kAudioConverterPropertyMaximumOutputPacketSize, &size, &maxPacket);
    tvxtest::MemoryPCMSource source{&pcm, from.mBytesPerFrame};
    std::vector<uint8_t> buffer(size_t(maxPacket) * 4 + 1);
    for (int guard = 0; st == 0 && guard < 10000; ++guard) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = from.mChannelsPerFrame;
        list.mBuffers[0].mDataByteSize = UInt32(buffer.size());
        list.mBuffers[0].mData = buffer.data();
        UInt32 count = 4;
        AudioStreamPacketDescription descs[4];
        st = AudioConverterFillComplexBuffer(enc, tvxtest::MemoryPCMInput, &source, &count, &list, descs);
        if (st != 0 || count == 0)
            break;
        for (UInt32 i = 0; i < count; ++i)
            out.packets.push_back(Bytes(buffer.data() + descs[i].mStartOffset, descs[i].mDataByteSize));
    }
    UInt32 cookieSize = 0;
    Boolean writable = false;
    if (st == 0 && AudioConverterGetPropertyInfo(enc, kAudioConverterCompressionMagicCookie, &cookieSize, &writable) == 0) {
        out.cookie.resize(cookieSize);
        if (AudioConverterGetProperty(enc, kAudioConverterCompressionMagicCookie, &cookieSize, out.cookie.data()) == 0)
            out.cookie.resize(cookieSize);
    }
    size = sizeof(out.prime);
    if (st == 0)
        st = AudioConverterGetProperty(enc, kAudioConverterPrimeInfo, &size, &out.prime);
    AudioConverterDispose(enc);
    return st;
}

// Reads in by 4096-frame blocks of 16-bit stereo and hands each block (its
// list and frame count) to take, until the end, a read error, or a status
// from take; answers that status (0 at the end).
template <typename Take>
OSStatus ForEachStereoBlock(ExtAudioFileRef in, Take take)
{
    std::vector<int16_t> buffer(4096 * 2);
    for (;;) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        list.mBuffers[0].mDataByteSize = UInt32(buffer.size() * 2);
        list.mBuffers[0].mData = buffer.data();
        UInt32 n = 4096;
        OSStatus st = ExtAudioFileRead(in, &n, &list);
        if (st != 0 || n == 0)
            return st;
        st = take(list, n, buffer);
        if (st != 0)
            return st;
    }
}

PlURLRef URLFor(const std::string& path)
{
    return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.c_str()),
                                                   PlIndex(path.size()), false);
}

// Copies a WAVE file through ExtAudioFile with a 16-bit client into an M4A
// file of AAC.
OSStatus WriteM4A(const std::string& from, const std::string& to, AudioFileTypeID type, UInt32 bitRate,
                  SInt64* frames, UInt32 controlMode = 1, UInt32 format = kAAC)
{
    PlURLRef url = URLFor(from);
    ExtAudioFileRef in = nullptr;
    OSStatus st = ExtAudioFileOpenURL(url, &in);
    PlRelease(url);
    if (st != 0)
        return st;
    const AudioStreamBasicDescription client = PCMFormat(2, false);
    st = ExtAudioFileSetProperty(in, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    url = URLFor(to);
    ExtAudioFileRef out = nullptr;
    const AudioStreamBasicDescription aac = AACFormat(2, format);
    if (st == 0)
        st = ExtAudioFileCreateWithURL(url, type, &aac, nullptr, kAudioFileFlags_EraseFile, &out);
    PlRelease(url);
    if (st == 0)
        st = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    if (st == 0 && bitRate != 0) {
        AudioConverterRef converter = 0;
        UInt32 size = sizeof(converter);
        st = ExtAudioFileGetProperty(out, kExtAudioFileProperty_AudioConverter, &size, &converter);
        if (st == 0)
            st = AudioConverterSetProperty(converter, TVX_FOURCC('a', 'c', 'b', 'f'), 4, &controlMode);
        if (st == 0)
            st = AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, 4, &bitRate);
        PlTypeRef none = nullptr;
        if (st == 0)
            st = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ConverterConfig, sizeof(none), &none);
    }
    *frames = 0;
    if (st == 0)
        st = ForEachStereoBlock(in, [&](const AudioBufferList& list, UInt32 n, const std::vector<int16_t>&) {
            const OSStatus written = ExtAudioFileWrite(out, n, &list);
            *frames += n;
            return written;
        });
    ExtAudioFileDispose(in);
    if (out != nullptr) {
        const OSStatus closed = ExtAudioFileDispose(out);
        if (st == 0)
            st = closed;
    }
    return st;
}

struct Scratch {
    std::string base = std::string(::testing::TempDir()) + "tvx_aacenc_m4a_" + std::to_string(getpid());
    std::vector<std::string> files;
    std::string Name(const std::string& suffix)
    {
        files.push_back(base + suffix);
        return files.back();
    }
    ~Scratch()
    {
        for (const std::string& f : files)
            std::remove(f.c_str());
    }
};

TEST(AACEncoderComponentStreams, ConverterPacketsFromFloatAndInteger)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const UInt32 frames = 44100 + 777;
    const std::vector<int16_t> music = Music(frames);
    std::vector<float> asFloat(music.size());
    for (size_t i = 0; i < music.size(); ++i)
        asFloat[i] = float(music[i]) / 32768.0f;
    Encoded fromInt, fromFloat;
    ASSERT_EQ(EncodeThroughConverter(Bytes(music.data(), music.size() * 2), PCMFormat(2, false), 0, fromInt), 0);
    ASSERT_EQ(EncodeThroughConverter(Bytes(asFloat.data(), asFloat.size() * 4), PCMFormat(2, true), 0, fromFloat), 0);
    // The same samples make the same stream.
    EXPECT_EQ(fromInt.packets, fromFloat.packets);
    EXPECT_EQ(fromInt.cookie, fromFloat.cookie);
    ASSERT_EQ(fromInt.cookie.size(), 39u);
    EXPECT_EQ(fromInt.cookie[0], 0x03);
    EXPECT_EQ(fromInt.packets.size() * 1024,
              size_t(fromInt.prime.leadingFrames) + frames + fromInt.prime.trailingFrames);
    EXPECT_EQ(fromInt.prime.leadingFrames, 2112u);

    // ADTS through 'absf' 2: ffprobe counts the frames, ffmpeg decodes them.
    Encoded adts;
    ASSERT_EQ(EncodeThroughConverter(Bytes(music.data(), music.size() * 2), PCMFormat(2, false), 2, adts), 0);
    ASSERT_FALSE(adts.packets.empty());
    Scratch scratch;
    const std::string path = scratch.Name(".aac");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const auto& p : adts.packets) {
        ASSERT_GE(p.size(), 7u);
        EXPECT_EQ(p[0], 0xFF);
        EXPECT_EQ(p[1] & 0xF6, 0xF0);
        EXPECT_EQ(size_t(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5)), p.size());
        std::fwrite(p.data(), 1, p.size(), f);
    }
    std::fclose(f);
    const std::string count = tvxtools::Output("ffprobe -v error -f aac -count_frames -select_streams a:0 "
                                               "-show_entries stream=nb_read_frames,channels,sample_rate -of csv=p=0 '" +
                                               path + "'");
    EXPECT_NE(count.find(std::to_string(adts.packets.size())), std::string::npos) << count;
    EXPECT_NE(count.find("44100"), std::string::npos) << count;
    const std::vector<int16_t> decoded = DecodeWithFFmpeg(path, "aac");
    ASSERT_EQ(decoded.size(), adts.packets.size() * 1024 * 2);
    const std::vector<int16_t> aligned(decoded.begin() + 2 * 2112, decoded.end());
    EXPECT_GT(SNR(music, aligned), 14.0);
}

// Reads a file back through ExtAudioFile: its length in frames.
SInt64 FramesOf(const std::string& path)
{
    PlURLRef url = URLFor(path);
    ExtAudioFileRef in = nullptr;
    const OSStatus st = ExtAudioFileOpenURL(url, &in);
    PlRelease(url);
    if (st != 0)
        return -1;
    SInt64 frames = -1;
    UInt32 size = sizeof(frames);
    ExtAudioFileGetProperty(in, kExtAudioFileProperty_FileLengthFrames, &size, &frames);
    ExtAudioFileDispose(in);
    return frames;
}

void WriteWave(Scratch& scratch, const std::vector<int16_t>& music, const std::string& wave)
{
    const std::string raw = scratch.Name(".s16");
    FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(music.data(), 2, music.size(), f);
    std::fclose(f);
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -nostdin -y -v error -f s16le -ar 44100 -ac 2 -i '" + raw +
                                  "' -c:a pcm_s16le '" + wave + "'"));
}

TEST(AACEncoderComponentStreams, WaveToMP4AndM4AThroughExtAudioFile)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    Scratch scratch;
    const std::string wave = scratch.Name(".wav"), mp4 = scratch.Name(".mp4"), m4a = scratch.Name(".m4a");
    const UInt32 frames = 2 * 44100 + 123;
    const std::vector<int16_t> music = Music(frames);
    WriteWave(scratch, music, wave);

    // MPEG-4 file: the edit list takes off the priming and the remainder;
    // ffprobe gives the input's length and ffmpeg's decode starts with the
    // input (ffmpeg keeps the last packet whole).
    SInt64 written = 0;
    ASSERT_EQ(WriteM4A(wave, mp4, kAudioFileMPEG4Type, 0, &written), 0);
    EXPECT_EQ(written, SInt64(frames));
    const std::string length = tvxtools::Output("ffprobe -v error -select_streams a:0 -show_entries "
                                                "stream=duration_ts -of csv=p=0 '" + mp4 + "'");
    EXPECT_EQ(std::atol(length.c_str()), long(frames)) << length;
    const std::vector<int16_t> decoded = DecodeWithFFmpeg(mp4);
    EXPECT_GE(decoded.size(), music.size());
    EXPECT_LT(decoded.size(), music.size() + 2 * 1024);
    EXPECT_GT(SNR(music, decoded), 14.0);
    EXPECT_EQ(FramesOf(mp4), SInt64(frames));

    // M4A file: the player's gapless record carries the same; ffmpeg
    // decodes every packet, the priming ahead of the input.
    ASSERT_EQ(WriteM4A(wave, m4a, kAudioFileM4AType, 0, &written), 0);
    EXPECT_EQ(FramesOf(m4a), SInt64(frames));
    const std::vector<int16_t> whole = DecodeWithFFmpeg(m4a);
    ASSERT_GT(whole.size(), size_t(2 * 2112));
    EXPECT_EQ(whole.size() % 2048, 0u);
    EXPECT_GT(SNR(music, std::vector<int16_t>(whole.begin() + 2 * 2112, whole.end())), 14.0);
}

TEST(AACEncoderComponentStreams, BitRateThroughTheConverter)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    Scratch scratch;
    const std::string wave = scratch.Name(".wav"), mp4 = scratch.Name(".mp4");
    const std::vector<int16_t> noisy = Music(3 * 44100, 12000.0);
    WriteWave(scratch, noisy, wave);
    for (UInt32 bitRate : {64000u, 160000u}) {
        SCOPED_TRACE(bitRate);
        SInt64 written = 0;
        // Constant bit rate through the converter's codec properties.
        ASSERT_EQ(WriteM4A(wave, mp4, kAudioFileMPEG4Type, bitRate, &written, 0), 0);
        const std::string rate = tvxtools::Output("ffprobe -v error -select_streams a:0 -show_entries "
                                                  "stream=bit_rate -of csv=p=0 '" + mp4 + "'");
        EXPECT_NEAR(std::atof(rate.c_str()), double(bitRate), double(bitRate) * 0.05) << rate;
    }
}

// Average bit rate ('acbf' 1) over 10 s of material made by sox: noise
// the model finds cheap, where the step alone cannot reach the target in
// the first seconds, must still come out at the asked mean (the loop's
// minimum wins the deficit back), and the streams decode strictly.
TEST(AACEncoderComponentStreams, AverageBitRateMeetsTheTargetOnNoiseAndTones)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    Scratch scratch;
    const std::string mp4 = scratch.Name(".mp4"), noise = scratch.Name("_n.wav"), tones = scratch.Name("_t.wav");
    const std::string made = " -r 44100 -c 2 -b 16 ";
    ASSERT_TRUE(tvxtools::RunTool("sox -n" + made + "'" + noise + "' synth 10 pinknoise vol 0.1"));
    ASSERT_TRUE(tvxtools::RunTool("sox -n" + made + "'" + tones + "' synth 10 sine 330 sine 990 vol 0.4"));
    struct Input {
        const char* name;
        std::string sox;
    };
    const Input inputs[] = {
        {"pink", "sox -n" + made + "'%s' synth 10 pinknoise vol 0.5"},
        {"white", "sox -n" + made + "'%s' synth 10 whitenoise vol 0.5"},
        {"tones", "sox -n" + made + "'%s' synth 10 sine 440 sine 1250 vol 0.5"},
        {"music", "sox -m '" + noise + "' '" + tones + "'" + made + "'%s'"},
    };
    for (const Input& input : inputs) {
        const std::string wave = scratch.Name(std::string("_") + input.name + ".wav");
        std::string command = input.sox;
        command.replace(command.find("%s"), 2, wave);
        ASSERT_TRUE(tvxtools::RunTool(command)) << command;
        for (UInt32 bitRate : {64000u, 128000u}) {
            SCOPED_TRACE(std::string(input.name) + " " + std::to_string(bitRate));
            SInt64 written = 0;
            ASSERT_EQ(WriteM4A(wave, mp4, kAudioFileMPEG4Type, bitRate, &written, 1), 0);
            EXPECT_EQ(written, SInt64(10 * 44100));
            const std::string rate = tvxtools::Output("ffprobe -v error -select_streams a:0 -show_entries "
                                                      "stream=bit_rate -of csv=p=0 '" + mp4 + "'");
            EXPECT_NEAR(std::atof(rate.c_str()), double(bitRate), double(bitRate) * 0.02) << rate;
            EXPECT_TRUE(tvxtools::RunTool("ffmpeg -nostdin -v error -err_detect explode -xerror -i '" + mp4 +
                                          "' -f null -"));
        }
    }
}

// HE-AAC through ExtAudioFile into ADTS (implicit SBR: the headers carry
// the core's rate) and M4A: ffmpeg decodes both strictly as HE-AAC at the
// input's rate.
TEST(AACEncoderComponentStreams, HighEfficiencyToADTSAndM4AThroughExtAudioFile)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    Scratch scratch;
    const std::string wave = scratch.Name(".wav");
    const UInt32 frames = 2 * 44100;
    WriteWave(scratch, Music(frames), wave);
    for (AudioFileTypeID type : {kAudioFileAAC_ADTSType, kAudioFileM4AType}) {
        SCOPED_TRACE(type);
        const std::string out = scratch.Name(type == kAudioFileM4AType ? ".m4a" : ".aac");
        SInt64 written = 0;
        ASSERT_EQ(WriteM4A(wave, out, type, 0, &written, 1, TVX_FOURCC('a', 'a', 'c', 'h')), 0);
        EXPECT_EQ(written, SInt64(frames));
        const std::string info = tvxtools::Output("ffprobe -v error -select_streams a:0 -show_entries "
                                                  "stream=profile,sample_rate -of csv=p=0 '" + out + "'");
        EXPECT_NE(info.find("HE-AAC"), std::string::npos) << info;
        EXPECT_NE(info.find("44100"), std::string::npos) << info;
        EXPECT_TRUE(tvxtools::RunTool("ffmpeg -nostdin -v error -err_detect explode -xerror -i '" + out +
                                      "' -f null -"));
    }
}

} // namespace

namespace {

// A file decoded through ExtAudioFile to 16-bit stereo.
std::vector<int16_t> ReadBack(const std::string& path)
{
    std::vector<int16_t> pcm;
    PlURLRef url = URLFor(path);
    ExtAudioFileRef in = nullptr;
    OSStatus st = ExtAudioFileOpenURL(url, &in);
    PlRelease(url);
    if (st != 0)
        return pcm;
    const AudioStreamBasicDescription client = PCMFormat(2, false);
    st = ExtAudioFileSetProperty(in, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    if (st == 0)
        ForEachStereoBlock(in, [&](const AudioBufferList&, UInt32 n, const std::vector<int16_t>& buffer) {
            pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + 2 * n);
            return OSStatus(0);
        });
    ExtAudioFileDispose(in);
    return pcm;
}

// SNR in dB of frames [from, from + count) of the input against the decoded
// stream where it holds them lag frames later (both stereo).
double SNRAt(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, long lag, size_t from,
             size_t count)
{
    double signal = 0, noise = 0;
    for (size_t i = 2 * from; i < 2 * (from + count) && i < input.size(); ++i) {
        const long j = long(i) + 2 * lag;
        const double d = j >= 0 && size_t(j) < decoded.size() ? decoded[size_t(j)] : 0.0;
        signal += double(input[i]) * input[i];
        noise += (input[i] - d) * (input[i] - d);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// The lag within expected +- span at which the decoded stream matches a
// stretch from the middle of the input best.
long BestLag(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, long expected, long span)
{
    const size_t from = input.size() / 4;
    long best = expected;
    double bestSNR = -1e9;
    for (long lag = expected - span; lag <= expected + span; ++lag) {
        const double s = SNRAt(input, decoded, lag, from, 4096);
        if (s > bestSNR) {
            bestSNR = s;
            best = lag;
        }
    }
    return best;
}

// Two opposite sweeps over the whole length: nothing repeats, so the lag at
// which a decode matches is unambiguous.
std::vector<int16_t> Sweeps(UInt32 frames)
{
    std::vector<int16_t> pcm(size_t(frames) * 2);
    const double seconds = double(frames) / 44100.0, k = std::log(3000.0 / 100.0);
    for (UInt32 i = 0; i < frames; ++i) {
        const double t = double(i) / 44100.0;
        const double up = 100.0 * seconds / k * (std::exp(k * t / seconds) - 1.0);
        const double down = 3000.0 * seconds / -k * (std::exp(-k * t / seconds) - 1.0);
        pcm[2 * i] = int16_t(9000 * std::sin(2 * M_PI * up));
        pcm[2 * i + 1] = int16_t(7000 * std::sin(2 * M_PI * down));
    }
    return pcm;
}

} // namespace

// Every decoder reaches the input's last sample. An HE decoder holds the
// SBR filterbank's 962 frames back behind the coded signal; the stream must
// carry enough padding packets for it, or the end of the input stays inside
// the decoder (this library's decoder then fills its delay with silence).
// 48510 frames is a length where the padding for the priming alone ends 476
// frames short. The library reads .mp4 and .m4a back at exactly the input's
// length; ffmpeg (the .mp4 without its edit list for HE, whose skip it
// counts at the core's rate) and faad (which leaves out its first frame)
// find the input at the priming (plus 962 for HE) and keep it to its end.
TEST(AACEncoderComponentStreams, StreamsEndWhereTheInputEnds)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "faad");
    Scratch scratch;
    const std::string wave = scratch.Name(".wav");
    const UInt32 frames = 48510;
    const std::vector<int16_t> input = Sweeps(frames);
    WriteWave(scratch, input, wave);
    const UInt32 he = TVX_FOURCC('a', 'a', 'c', 'h');
    struct Case {
        const char* name;
        UInt32 format;
        long sbrDelay;
        long packetFrames;
    };
    const Case cases[] = {{"LC", kAAC, 0, 1024}, {"HE", he, 962, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mp4 = scratch.Name(std::string(c.name) + ".mp4");
        const std::string m4a = scratch.Name(std::string(c.name) + ".m4a");
        const std::string adts = scratch.Name(std::string(c.name) + ".aac");
        SInt64 written = 0;
        ASSERT_EQ(WriteM4A(wave, mp4, kAudioFileMPEG4Type, 0, &written, 1, c.format), 0);
        ASSERT_EQ(WriteM4A(wave, m4a, kAudioFileM4AType, 0, &written, 1, c.format), 0);
        ASSERT_EQ(WriteM4A(wave, adts, kAudioFileAAC_ADTSType, 0, &written, 1, c.format), 0);
        const long priming =
            std::atol(tvxtools::Output("ffprobe -v error -select_streams a:0 -show_entries "
                                       "packet_side_data=skip_samples -read_intervals %+#1 -of csv=p=0 '" +
                                       mp4 + "'")
                          .c_str());
        EXPECT_EQ(priming, c.format == kAAC ? 2112 : 4252);

        // The library: the two MPEG-4 files at exactly the input's length
        // and in step with it; ADTS, which records no priming, at the
        // decoder's default priming (28 frames late for HE); each to the
        // input's last frame.
        for (const std::string& path : {mp4, m4a, adts}) {
            SCOPED_TRACE(path);
            const std::vector<int16_t> back = ReadBack(path);
            const long lag = BestLag(input, back, 0, 64);
            if (path != adts) {
                EXPECT_EQ(back.size(), input.size());
                EXPECT_EQ(lag, 0);
            }
            EXPECT_GE(long(back.size() / 2), lag + long(frames));
            EXPECT_GT(SNRAt(input, back, lag, frames - 1024, 1024), 10.0);
        }

        struct Peer {
            const char* name;
            std::vector<int16_t> decoded;
            long lag;
        };
        std::vector<uint8_t> faad;
        ASSERT_TRUE(tvxtools::RunTool("faad -q -f 2 -w '" + m4a + "' 2>/dev/null", &faad));
        std::vector<int16_t> faadPCM(faad.size() / 2);
        std::memcpy(faadPCM.data(), faad.data(), faadPCM.size() * 2);
        std::vector<uint8_t> raw;
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -nostdin -v error -ignore_editlist 1 -i '" + mp4 + "' -f s16le -", &raw));
        std::vector<int16_t> rawPCM(raw.size() / 2);
        std::memcpy(rawPCM.data(), raw.data(), rawPCM.size() * 2);
        std::vector<Peer> peers;
        peers.push_back({"ffmpeg, no edit list", rawPCM, priming + c.sbrDelay});
        peers.push_back({"faad", faadPCM, priming + c.sbrDelay - c.packetFrames});
        if (c.format == kAAC)
            peers.push_back({"ffmpeg", DecodeWithFFmpeg(mp4), 0});
        for (const Peer& p : peers) {
            SCOPED_TRACE(p.name);
            const long lag = BestLag(input, p.decoded, p.lag, 64);
            EXPECT_LE(std::labs(lag - p.lag), 2);
            EXPECT_GE(long(p.decoded.size() / 2), lag + long(frames));
            EXPECT_GT(SNRAt(input, p.decoded, lag, frames - 1024, 1024), 10.0);
        }
    }
}
