// HE-AAC end to end through the public calls: float PCM through
// AudioConverterNew to 'aach' framed as ADTS (implicit SBR), and through
// ExtAudioFile into M4A and MPEG-4 files (the configuration in the cookie).
// ffmpeg (aac and aac_fixed, every error fatal) and faad decode the ADTS
// streams; ffprobe names the profile and the output rate; the two decoders
// agree; below the crossover the decode follows the input; the files keep
// the input's length when read back, line up with it, and ffprobe's
// duration of the MPEG-4 file agrees.
#include <gtest/gtest.h>

#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <Pellan/Pellan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ConverterFeed.h"
#include "../AACEncoderObject/EncoderObjectSupport.h"

namespace {

constexpr UInt32 kHE = TVX_FOURCC('a', 'a', 'c', 'h');

AudioStreamBasicDescription FloatFormat(double rate, UInt32 channels)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = f.mBytesPerPacket = 4 * channels;
    return f;
}

AudioStreamBasicDescription HEFormat(double rate, UInt32 channels, UInt32 framesPerPacket)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kHE;
    f.mFramesPerPacket = framesPerPacket;
    f.mChannelsPerFrame = channels;
    return f;
}

// One stream of the table: client rate, output rate, channels, bit rate,
// frames per packet (2048 dual-rate, 1024 single-rate).
struct Row {
    double clientRate, outputRate;
    UInt32 channels, bitRate, framesPerPacket;
};

std::string Label(const Row& r)
{
    return std::to_string(int(r.clientRate)) + " -> " + std::to_string(int(r.outputRate)) + " Hz, " +
           std::to_string(r.channels) + " ch, " + std::to_string(r.bitRate) + " bit/s, packet " +
           std::to_string(r.framesPerPacket);
}

// Interleaved float PCM through the converter into ADTS ('absf' 2).
OSStatus EncodeADTS(const std::vector<float>& pcm, const Row& r, std::vector<uint8_t>* adts)
{
    const AudioStreamBasicDescription from = FloatFormat(r.clientRate, r.channels);
    const AudioStreamBasicDescription to = HEFormat(r.outputRate, r.channels, r.framesPerPacket);
    AudioConverterRef enc = 0;
    OSStatus st = AudioConverterNew(&from, &to, &enc);
    if (st != 0)
        return st;
    UInt32 bitstream = 2;
    st = AudioConverterSetProperty(enc, TVX_FOURCC('a', 'b', 's', 'f'), 4, &bitstream);
    UInt32 bitRate = r.bitRate;
    if (st == 0)
        st = AudioConverterSetProperty(enc, kAudioConverterEncodeBitRate, 4, &bitRate);
    UInt32 maxPacket = 0, size = 4;
    if (st == 0)
        st = AudioConverterGetProperty(enc, kAudioConverterPropertyMaximumOutputPacketSize, &size, &maxPacket);
    tvxtest::MemoryPCMSource feed{&pcm, r.channels};
    std::vector<uint8_t> buffer(size_t(maxPacket) * 8 + 1);
    for (int guard = 0; st == 0 && guard < 100000; ++guard) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = r.channels;
        list.mBuffers[0].mDataByteSize = UInt32(buffer.size());
        list.mBuffers[0].mData = buffer.data();
        UInt32 count = 8;
        AudioStreamPacketDescription descs[8];
        st = AudioConverterFillComplexBuffer(enc, tvxtest::MemoryPCMInput, &feed, &count, &list, descs);
        if (st != 0 || count == 0)
            break;
        for (UInt32 i = 0; i < count; ++i)
            adts->insert(adts->end(), buffer.begin() + ptrdiff_t(descs[i].mStartOffset),
                         buffer.begin() + ptrdiff_t(descs[i].mStartOffset + descs[i].mDataByteSize));
    }
    AudioConverterDispose(enc);
    return st;
}

PlURLRef URLFor(const std::string& path)
{
    return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.c_str()),
                                                   PlIndex(path.size()), false);
}

// Interleaved float PCM through ExtAudioFile (a float client at the client
// rate) into an HE-AAC file of the given type.
OSStatus WriteFile(const std::vector<float>& pcm, const Row& r, AudioFileTypeID type, const std::string& path)
{
    const AudioStreamBasicDescription client = FloatFormat(r.clientRate, r.channels);
    const AudioStreamBasicDescription he = HEFormat(r.outputRate, r.channels, r.framesPerPacket);
    PlURLRef url = URLFor(path);
    ExtAudioFileRef out = nullptr;
    OSStatus st = ExtAudioFileCreateWithURL(url, type, &he, nullptr, kAudioFileFlags_EraseFile, &out);
    PlRelease(url);
    if (st == 0)
        st = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    if (st == 0) {
        AudioConverterRef converter = 0;
        UInt32 size = sizeof(converter);
        st = ExtAudioFileGetProperty(out, kExtAudioFileProperty_AudioConverter, &size, &converter);
        UInt32 bitRate = r.bitRate;
        if (st == 0)
            st = AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, 4, &bitRate);
        PlTypeRef none = nullptr;
        if (st == 0)
            st = ExtAudioFileSetProperty(out, kExtAudioFileProperty_ConverterConfig, sizeof(none), &none);
    }
    const size_t frames = pcm.size() / r.channels;
    for (size_t at = 0; st == 0 && at < frames; at += 4096) {
        const UInt32 n = UInt32(std::min<size_t>(4096, frames - at));
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = r.channels;
        list.mBuffers[0].mDataByteSize = n * 4 * r.channels;
        list.mBuffers[0].mData = const_cast<float*>(pcm.data()) + at * r.channels;
        st = ExtAudioFileWrite(out, n, &list);
    }
    if (out != nullptr) {
        const OSStatus closed = ExtAudioFileDispose(out);
        if (st == 0)
            st = closed;
    }
    return st;
}

// A file read back through ExtAudioFile with a float client at the file's
// rate: its stated length and every frame it gives.
OSStatus ReadFile(const std::string& path, UInt32 channels, double rate, SInt64* length, std::vector<float>* pcm)
{
    PlURLRef url = URLFor(path);
    ExtAudioFileRef in = nullptr;
    OSStatus st = ExtAudioFileOpenURL(url, &in);
    PlRelease(url);
    if (st != 0)
        return st;
    const AudioStreamBasicDescription client = FloatFormat(rate, channels);
    st = ExtAudioFileSetProperty(in, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    UInt32 size = sizeof(*length);
    if (st == 0)
        st = ExtAudioFileGetProperty(in, kExtAudioFileProperty_FileLengthFrames, &size, length);
    std::vector<float> buffer(4096 * channels);
    while (st == 0) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = channels;
        list.mBuffers[0].mDataByteSize = UInt32(buffer.size() * 4);
        list.mBuffers[0].mData = buffer.data();
        UInt32 n = 4096;
        st = ExtAudioFileRead(in, &n, &list);
        if (st != 0 || n == 0)
            break;
        pcm->insert(pcm->end(), buffer.begin(), buffer.begin() + ptrdiff_t(n * channels));
    }
    ExtAudioFileDispose(in);
    return st;
}

std::string Probe(const std::string& path, const std::string& entries)
{
    std::string text = tvxtools::Output("ffprobe -v error -select_streams a:0 -show_entries stream=" + entries +
                                        " -of csv=p=0 '" + path + "'");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// ffmpeg with the given decoder and every error fatal: interleaved float
// PCM and its channel count; the error text when it fails.
std::string FFmpegPCM(const std::string& path, const char* decoder, std::vector<float>* pcm, int* channels)
{
    tvxtools::ScratchDir dir("tvx_heaac_e2e_ff");
    const std::string out = dir.Path() + "/s.f32";
    std::vector<uint8_t> text;
    const bool ok = tvxtools::RunTool(std::string("ffmpeg -nostdin -hide_banner -v error -err_detect explode -xerror "
                                                  "-c:a ") +
                                          decoder + " -i '" + path + "' -f f32le -acodec pcm_f32le '" + out + "' 2>&1",
                                      &text);
    const std::string message(text.begin(), text.end());
    if (!ok || !message.empty())
        return message.empty() ? "ffmpeg failed" : message;
    *channels = std::atoi(Probe(path, "channels").c_str());
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(out);
    pcm->resize(bytes.size() / 4);
    std::memcpy(pcm->data(), bytes.data(), pcm->size() * 4);
    return "";
}

// faad's 32-bit float output as raw interleaved PCM; empty when it fails.
std::vector<float> FaadPCM(const std::string& path)
{
    tvxtools::ScratchDir dir("tvx_heaac_e2e_faad");
    const std::string out = dir.Path() + "/s.raw";
    std::vector<float> pcm;
    std::vector<uint8_t> text;
    if (!tvxtools::RunTool("faad -q -b 4 -f 2 -o '" + out + "' '" + path + "' 2>&1", &text) ||
        std::string(text.begin(), text.end()).find("rror") != std::string::npos)
        return pcm;
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(out);
    pcm.resize(bytes.size() / 4);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 4);
    return pcm;
}

std::vector<float> Channel(const std::vector<float>& x, size_t channels, size_t c)
{
    std::vector<float> out(x.size() / std::max<size_t>(channels, 1));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = x[i * channels + c];
    return out;
}

// Six channels go in in the encoder's order (C, L, R, Ls, Rs, LFE); the
// decoders give L, R, C, LFE, Ls, Rs. The input channel of the first
// decoded one.
size_t InputChannelOfFirstOutput(UInt32 channels) { return channels == 6 ? 1 : 0; }

// Noise and a tone per channel (the LFE, the last of six, only a low
// tone), full scale 1, seeded.
std::vector<float> Signal(double rate, UInt32 channels, double seconds, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.05f);
    const size_t frames = size_t(rate * seconds);
    std::vector<float> x(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (UInt32 c = 0; c < channels; ++c) {
            const double t = double(i) / rate;
            x[i * channels + c] = channels == 6 && c == 5
                                      ? 0.3f * float(std::sin(2 * M_PI * 60.0 * t))
                                      : g(rng) + 0.3f * float(std::sin(2 * M_PI * (500.0 + 300 * c) * t));
        }
    return x;
}

// Interleaved float PCM resampled by sox to another rate.
std::vector<float> Resample(const std::vector<float>& x, UInt32 channels, double from, double to)
{
    if (from == to)
        return x;
    tvxtools::ScratchDir dir("tvx_heaac_e2e_sox");
    const std::string in = dir.Path() + "/in.f32", out = dir.Path() + "/out.f32";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr)
        return {};
    std::fwrite(x.data(), 4, x.size(), f);
    std::fclose(f);
    const std::string spec = " -t f32 -c " + std::to_string(channels) + " -r ";
    if (!tvxtools::RunTool("sox" + spec + std::to_string(int(from)) + " '" + in + "'" + spec +
                           std::to_string(int(to)) + " '" + out + "' rate -v"))
        return {};
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(out);
    std::vector<float> y(bytes.size() / 4);
    std::memcpy(y.data(), bytes.data(), y.size() * 4);
    return y;
}

// Windowed-sinc low-pass (Blackman, odd length), unit gain at DC.
std::vector<double> LowPass(double cutoff, double rate, int taps = 255)
{
    std::vector<double> h(static_cast<size_t>(taps));
    const int mid = taps / 2;
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double t = i - mid, fc = cutoff / rate;
        const double sinc = t == 0 ? 2 * fc : std::sin(2 * M_PI * fc * t) / (M_PI * t);
        const double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / (taps - 1)) + 0.08 * std::cos(4 * M_PI * i / (taps - 1));
        h[size_t(i)] = sinc * w;
        sum += h[size_t(i)];
    }
    for (double& v : h)
        v /= sum;
    return h;
}

std::vector<double> Filter(const std::vector<float>& x, const std::vector<double>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = h.size(); n < x.size(); ++n) {
        double acc = 0;
        for (size_t k = 0; k < h.size(); ++k)
            acc += h[k] * x[n - k];
        y[n] = acc;
    }
    return y;
}

// The lag of b against a (b[i + lag] ~ a[i]) within [lo, hi], by
// normalised cross-correlation over a window from the first quarter of a.
template <typename T>
long BestLag(const std::vector<T>& a, const std::vector<T>& b, long lo, long hi)
{
    const long len = std::min<long>(8192, long(a.size()) / 2), start = long(a.size()) / 4;
    long best = 0;
    double bestValue = -1e300;
    for (long lag = lo; lag <= hi; ++lag) {
        if (start + lag < 0 || start + lag + len > long(b.size()))
            continue;
        double acc = 0, eb = 0;
        for (long i = 0; i < len; ++i) {
            const double v = double(b[size_t(start + lag + i)]);
            acc += double(a[size_t(start + i)]) * v;
            eb += v * v;
        }
        acc /= std::sqrt(std::max(eb, 1e-30));
        if (acc > bestValue) {
            bestValue = acc;
            best = lag;
        }
    }
    return best;
}

// SNR in dB of b against a at the lag, over what both hold, leaving out
// `edge` samples at each end of a.
template <typename T>
double AlignedSNR(const std::vector<T>& a, const std::vector<T>& b, long lag, long edge)
{
    double signal = 0, noise = 0;
    for (long i = edge; i + edge < long(a.size()); ++i) {
        const long j = i + lag;
        if (j < 0 || j >= long(b.size()))
            continue;
        const double d = double(a[size_t(i)]) - double(b[size_t(j)]);
        signal += double(a[size_t(i)]) * double(a[size_t(i)]);
        noise += d * d;
    }
    return 10 * std::log10(std::max(signal, 1e-30) / std::max(noise, 1e-30));
}

// Dual-rate streams: mono, stereo and 5.1, 16 to 48 kHz and 96 kHz output,
// from 44.1, 48 and 96 kHz clients.
const Row kDualRate[] = {
    {44100, 44100, 1, 32000, 2048}, {44100, 44100, 2, 48000, 2048}, {48000, 48000, 2, 64000, 2048},
    {48000, 32000, 2, 40000, 2048}, {48000, 24000, 1, 20000, 2048}, {44100, 22050, 2, 32000, 2048},
    {48000, 16000, 1, 16000, 2048}, {48000, 48000, 6, 160000, 2048}, {96000, 48000, 2, 64000, 2048},
    {96000, 96000, 2, 96000, 2048},
};

// The lowest SNR (dB) below 3 kHz of ffmpeg's decode against the input,
// both through one low-pass, fixed from the first run less a margin; and
// of faad against ffmpeg over the whole band.
constexpr double kCoreBandFloorDb = 12.0;
constexpr double kDecodersAgreeDb = 50.0;

} // namespace

TEST(HEAACEndToEnd, DualRateADTSThroughTheConverter)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    const bool haveFaad = tvxtools::HaveTool("faad");
    uint32_t seed = 1;
    for (const Row& r : kDualRate) {
        SCOPED_TRACE(Label(r));
        const std::vector<float> x = Signal(r.clientRate, r.channels, 2.0, seed++);
        std::vector<uint8_t> adts;
        ASSERT_EQ(EncodeADTS(x, r, &adts), 0);
        ASSERT_GT(adts.size(), 1000u);
        tvxtools::ScratchDir dir("tvx_heaac_e2e");
        const std::string path = aacobj::WriteTemp(dir, "s.aac", adts);
        // Implicit mono HE-AAC may carry parametric stereo: ffmpeg names it
        // HE-AACv2 and gives two channels.
        const std::string profile = Probe(path, "profile");
        if (r.channels == 1) {
            EXPECT_TRUE(profile == "HE-AAC" || profile == "HE-AACv2") << profile;
        } else {
            EXPECT_EQ(profile, "HE-AAC");
        }
        EXPECT_EQ(Probe(path, "sample_rate"), std::to_string(int(r.outputRate)));
        std::vector<float> ff, ffFixed;
        int ffChannels = 0, fixedChannels = 0;
        ASSERT_EQ(FFmpegPCM(path, "aac", &ff, &ffChannels), "");
        EXPECT_EQ(FFmpegPCM(path, "aac_fixed", &ffFixed, &fixedChannels), "");
        ASSERT_GE(ffChannels, int(r.channels));
        const std::vector<float> ff0 = Channel(ff, size_t(ffChannels), 0);
        const std::vector<float> fa = haveFaad ? FaadPCM(path) : std::vector<float>();
        EXPECT_TRUE(!haveFaad || !fa.empty()) << "faad failed";
        // faad's SBR gives at most 48 kHz: a 96 kHz stream comes out at the
        // core's rate, nothing to compare sample by sample.
        if (!fa.empty() && r.outputRate <= 48000) {
            // faad leaves out the first frame; mono may come out as two
            // channels (parametric stereo).
            const size_t ffFrames = ff0.size() > 2048 ? ff0.size() - 2048 : 1;
            const size_t faChannels = std::max<size_t>(1, (fa.size() + ffFrames / 2) / ffFrames);
            const std::vector<float> fa0 = Channel(fa, faChannels, 0);
            const long lag = BestLag(ff0, fa0, -2048 - 64, 64);
            const double snr = AlignedSNR(ff0, fa0, lag, 4096);
            std::printf("%s: faad against ffmpeg %.1f dB at lag %ld\n", Label(r).c_str(), snr, lag);
            EXPECT_GT(snr, kDecodersAgreeDb) << "lag " << lag;
        }
        // Below the crossover: the input (at the output rate) and ffmpeg's
        // decode through one low-pass.
        const std::vector<float> in = Resample(x, r.channels, r.clientRate, r.outputRate);
        ASSERT_FALSE(in.empty());
        const std::vector<double> h = LowPass(3000, r.outputRate);
        const std::vector<double> a = Filter(Channel(in, r.channels, InputChannelOfFirstOutput(r.channels)), h),
                                  b = Filter(ff0, h);
        const long lag = BestLag(a, b, 0, 8192);
        const double snr = AlignedSNR(a, b, lag, 4096);
        std::printf("%s: core band %.1f dB at lag %ld\n", Label(r).c_str(), snr, lag);
        EXPECT_GT(snr, kCoreBandFloorDb) << "lag " << lag;
    }
}

// Single-rate streams (packet 1024, the core at the output rate): which
// independent decoders take them.
TEST(HEAACEndToEnd, SingleRateADTSDecoders)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const Row rows[] = {{24000, 24000, 2, 32000, 1024}, {32000, 32000, 1, 24000, 1024}};
    for (const Row& r : rows) {
        SCOPED_TRACE(Label(r));
        const std::vector<float> x = Signal(r.clientRate, r.channels, 2.0, 40);
        std::vector<uint8_t> adts;
        ASSERT_EQ(EncodeADTS(x, r, &adts), 0);
        ASSERT_GT(adts.size(), 1000u);
        tvxtools::ScratchDir dir("tvx_heaac_e2e_sr");
        const std::string path = aacobj::WriteTemp(dir, "s.aac", adts);
        std::vector<float> pcm;
        int channels = 0;
        const std::string ff = FFmpegPCM(path, "aac", &pcm, &channels);
        EXPECT_EQ(ff, "");
        const bool faad = !tvxtools::HaveTool("faad") || !FaadPCM(path).empty();
        EXPECT_TRUE(faad);
        std::printf("%s: ffmpeg %s (%s Hz), faad %s\n", Label(r).c_str(), ff.empty() ? "decodes" : "fails",
                    Probe(path, "sample_rate").c_str(), faad ? "decodes" : "fails");
    }
}

// Through ExtAudioFile into M4A (gapless record) and MPEG-4 (edit list):
// read back, each file gives the input's length at the output rate and
// lines up with the input within a few frames; ffprobe's duration of the
// MPEG-4 file is the input's; ffmpeg decodes both strictly. 22.05 and 32 kHz
// clients lost their length before (priming in core frames against a
// packet count in output frames).
TEST(HEAACEndToEnd, FilesKeepTheInputLength)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    const Row rows[] = {
        {22050, 22050, 2, 32000, 2048}, {32000, 32000, 2, 40000, 2048}, {44100, 44100, 1, 32000, 2048},
        {48000, 48000, 6, 160000, 2048}, {96000, 48000, 2, 64000, 2048},
    };
    uint32_t seed = 20;
    for (const Row& r : rows) {
        SCOPED_TRACE(Label(r));
        // Lengths that end inside a packet; all but the mono row even at the
        // output rate.
        const double extra = r.channels == 1 ? 777.0 : 778.0 * r.clientRate / r.outputRate;
        const std::vector<float> x = Signal(r.clientRate, r.channels, 3.0 + extra / r.clientRate, seed++);
        const std::vector<float> in = Resample(x, r.channels, r.clientRate, r.outputRate);
        ASSERT_FALSE(in.empty());
        const SInt64 expected = SInt64(std::llround(double(x.size() / r.channels) * r.outputRate / r.clientRate));
        tvxtools::ScratchDir dir("tvx_heaac_e2e_file");
        for (AudioFileTypeID type : {kAudioFileM4AType, kAudioFileMPEG4Type}) {
            const std::string path = dir.Path() + (type == kAudioFileM4AType ? "/s.m4a" : "/s.mp4");
            SCOPED_TRACE(path);
            ASSERT_EQ(WriteFile(x, r, type, path), 0);
            SInt64 length = -1;
            std::vector<float> back;
            ASSERT_EQ(ReadFile(path, r.channels, r.outputRate, &length, &back), 0);
            // The packet table counts the core's frames, half the output's:
            // an odd length at the output rate comes back within one frame.
            const SInt64 slack = expected % 2;
            EXPECT_NEAR(double(length), double(expected), double(slack));
            EXPECT_EQ(SInt64(back.size() / r.channels), length);
            const std::vector<double> h = LowPass(3000, r.outputRate);
            // Read back in the input's channel order.
            const std::vector<double> a = Filter(Channel(in, r.channels, 0), h);
            const std::vector<double> b = Filter(Channel(back, r.channels, 0), h);
            const long lag = BestLag(a, b, -256, 256);
            EXPECT_LE(std::labs(lag), 3L);
            EXPECT_GT(AlignedSNR(a, b, lag, 4096), kCoreBandFloorDb);
            EXPECT_TRUE(tvxtools::RunTool("ffmpeg -nostdin -v error -err_detect explode -xerror -i '" + path +
                                          "' -f null - 2>/dev/null"));
            if (type == kAudioFileMPEG4Type) {
                EXPECT_NEAR(double(std::atoll(Probe(path, "duration_ts").c_str())), double(expected), double(slack));
            }
        }
    }
}
