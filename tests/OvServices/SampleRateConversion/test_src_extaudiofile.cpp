// Extended audio files read and written at a client rate other than the
// file's: the converter's rate stage between them, checked by tone fits of
// what comes out (and, for written files, of sox's reading of them).
#include "SrcPeers.h"
#include "SrcTestSupport.h"

#include "OvServices/AudioFile/ExtAudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

using namespace srctest;

namespace {

const std::vector<Tone> kLeft = {{1000, 0.4, 0.2}, {7000, 0.2, 1.0}};
const std::vector<Tone> kRight = {{2500, 0.3, 0.5}, {12000, 0.2, 2.0}};

std::vector<float> Stereo(double rate, size_t frames)
{
    const std::vector<float> l = Tones(kLeft, rate, frames), r = Tones(kRight, rate, frames);
    std::vector<float> x(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        x[2 * i] = l[i];
        x[2 * i + 1] = r[i];
    }
    return x;
}

void ExpectTones(const std::vector<float>& interleaved, double rate, double tolerance, double residual)
{
    for (UInt32 c = 0; c < 2; ++c) {
        const std::vector<Tone>& tones = c == 0 ? kLeft : kRight;
        const std::vector<float> y = ChannelOf(interleaved, 2, c);
        ASSERT_GT(y.size(), 2000u);
        const Fit fit = FitTones(y, rate, {tones[0].frequency, tones[1].frequency}, 500, y.size() - 500);
        for (size_t t = 0; t < tones.size(); ++t)
            EXPECT_NEAR(Db(fit.amplitudes[t] / tones[t].amplitude), 0.0, tolerance) << "channel " << c;
        EXPECT_LT(fit.ResidualDb(), residual) << "channel " << c;
    }
}

// Writes 16-bit samples at the file's rate from a Float32 client at the
// client's rate.
void WriteWave(const std::string& path, double fileRate, double clientRate, const std::vector<float>& samples)
{
    PlURLRef url = tvxtest::URLForPath(path);
    AudioStreamBasicDescription fileFormat = tvxtest::PCMFormat(fileRate, 2, 16, false, false);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileWAVEType, &fileFormat, nullptr, kAudioFileFlags_EraseFile,
                                        &file),
              0);
    PlRelease(url);
    AudioStreamBasicDescription client = tvxtest::NativePCM(clientRate, 2, 32, true);
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    const size_t frames = samples.size() / 2;
    for (size_t done = 0; done < frames;) {
        const UInt32 n = static_cast<UInt32>(std::min<size_t>(3001, frames - done));
        tvxtest::OneBuffer b(const_cast<float*>(samples.data() + 2 * done), n * 8, 2);
        ASSERT_EQ(ExtAudioFileWrite(file, n, &b.list), 0);
        done += n;
    }
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

// Writes the samples at the rate into a file of the type in the format
// (a compressed one, or 16-bit PCM when format is null), from a Float32 client.
void WriteCoded(const std::string& path, UInt32 type, const AudioStreamBasicDescription* format, double rate,
                const std::vector<float>& samples)
{
    if (format == nullptr) {
        WriteWave(path, rate, rate, samples);
        return;
    }
    PlURLRef url = tvxtest::URLForPath(path);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(url, type, format, nullptr, kAudioFileFlags_EraseFile, &file), 0);
    PlRelease(url);
    AudioStreamBasicDescription client = tvxtest::NativePCM(rate, 2, 32, true);
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    tvxtest::OneBuffer b(const_cast<float*>(samples.data()), UInt32(samples.size() * 4), 2);
    ASSERT_EQ(ExtAudioFileWrite(file, UInt32(samples.size() / 2), &b.list), 0);
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

// Reads to the end in reads of readSize frames, from frame seekTo; the
// file's length ('#frm') and sample rate out.
std::vector<float> ReadAll(const std::string& path, double clientRate, UInt32 readSize = 4096,
                           SInt64 seekTo = 0, SInt64* fileFrames = nullptr, double* fileRate = nullptr)
{
    PlURLRef url = tvxtest::URLForPath(path);
    ExtAudioFileRef file = nullptr;
    EXPECT_EQ(ExtAudioFileOpenURL(url, &file), 0);
    PlRelease(url);
    std::vector<float> out;
    if (file == nullptr)
        return out;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &format), 0);
    if (fileRate != nullptr)
        *fileRate = format.mSampleRate;
    if (fileFrames != nullptr) {
        size = 8;
        EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, fileFrames), 0);
    }
    AudioStreamBasicDescription client = tvxtest::NativePCM(clientRate, 2, 32, true);
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    if (seekTo != 0) {
        EXPECT_EQ(ExtAudioFileSeek(file, seekTo), 0);
    }
    std::vector<float> buffer(2 * readSize);
    for (int guard = 0; guard < 1000000; ++guard) {
        tvxtest::OneBuffer b(buffer.data(), static_cast<UInt32>(buffer.size() * 4), 2);
        UInt32 frames = readSize;
        const OSStatus status = ExtAudioFileRead(file, &frames, &b.list);
        EXPECT_EQ(status, 0);
        if (status != 0 || frames == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * frames);
    }
    ExtAudioFileDispose(file);
    return out;
}

// Gaussian pulses (0.25 ms wide, inside the band of every rate tested) at
// these times in seconds, the last 2 ms before the end.
const double kPulseWidth = 0.25e-3;
std::vector<double> PulseTimes(double seconds) { return {0.0015, 0.1234567, 0.5, 0.77777, seconds - 0.002}; }

std::vector<float> Pulses(double rate, size_t frames)
{
    std::vector<float> x(frames);
    for (double t : PulseTimes(frames / rate))
        for (size_t i = 0; i < frames; ++i)
            x[i] += float(0.8 * std::exp(-0.5 * std::pow((i / rate - t) / kPulseWidth, 2)));
    return x;
}

std::vector<float> Duplicated(const std::vector<float>& mono)
{
    std::vector<float> x(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        x[2 * i] = x[2 * i + 1] = mono[i];
    return x;
}

// Where each pulse lies, in frames at the rate: the vertex of a parabola
// fitted to the logarithm of its samples (a Gaussian's is one). NaN for a
// pulse that is not there.
std::vector<double> PulsePositions(const std::vector<float>& x, double rate, double seconds)
{
    std::vector<double> out;
    const SInt64 half = std::max<SInt64>(2, SInt64(std::lround(1.5 * kPulseWidth * rate)));
    for (double t : PulseTimes(seconds)) {
        const SInt64 expected = SInt64(std::lround(t * rate));
        SInt64 peak = -1;
        for (SInt64 i = std::max<SInt64>(0, expected - 60); i < std::min<SInt64>(SInt64(x.size()), expected + 60); ++i)
            if (peak < 0 || x[size_t(i)] > x[size_t(peak)])
                peak = i;
        if (peak < 0 || x[size_t(peak)] < 0.3f) {
            out.push_back(NAN);
            continue;
        }
        // Least squares of log x = a + b u + c u^2, u = i - peak.
        double m[3][4] = {};
        for (SInt64 i = std::max<SInt64>(0, peak - half); i <= std::min<SInt64>(SInt64(x.size()) - 1, peak + half); ++i) {
            if (x[size_t(i)] < 0.05f * x[size_t(peak)])
                continue;
            const double u = double(i - peak), v = std::log(double(x[size_t(i)]));
            const double p[3] = {1.0, u, u * u};
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    m[r][c] += p[r] * p[c];
                m[r][3] += p[r] * v;
            }
        }
        for (int r = 0; r < 3; ++r)
            for (int k = r + 1; k < 3; ++k) {
                const double f = m[k][r] / m[r][r];
                for (int c = r; c < 4; ++c)
                    m[k][c] -= f * m[r][c];
            }
        double coef[3];
        for (int r = 2; r >= 0; --r) {
            double v = m[r][3];
            for (int c = r + 1; c < 3; ++c)
                v -= m[r][c] * coef[c];
            coef[r] = v / m[r][r];
        }
        out.push_back(double(peak) - coef[1] / (2.0 * coef[2]));
    }
    return out;
}

std::string WriteFile(const std::string& path, const std::vector<float>& samples, double rate)
{
    WriteWave(path, rate, rate, samples);
    return path;
}

} // namespace

// A read at another client rate delivers the file's length at that rate
// (the length property times the rate ratio, rounded) with every frame in
// its place: pulses at known times land within 0.1 client frame of them,
// from the first frame to the last, whatever the read size; sox's rate
// effect puts them there too. An AAC file (ffmpeg's) puts them where a read
// at its own rate does, times the ratio. A seek delivers what the read from
// the start delivers from there on.
TEST(SrcExtAudioFile, ReadsAtAnotherClientRateInPlace)
{
    struct Case {
        double file, client;
    };
    const bool haveFFmpeg = tvxtools::HaveFFmpeg();
    if (!haveFFmpeg)
        std::printf("ffmpeg not found: the AAC files are left out\n");
    for (const Case& c : {Case{22050, 48000}, Case{44100, 48000}, Case{48000, 44100}, Case{8000, 48000},
                          Case{48000, 8000}, Case{16000, 44100}}) {
        SCOPED_TRACE(std::to_string(int(c.file)) + " -> " + std::to_string(int(c.client)));
        const double ratio = c.client / c.file;
        const size_t frames = size_t(c.file * 1.3) + 7;
        const double seconds = frames / c.file;
        tvxtest::TempFile wav({}, ".wav");
        const std::vector<float> mono = Pulses(c.file, frames);
        WriteFile(wav.path, Duplicated(mono), c.file);
        const SInt64 expectedLength = SInt64(std::floor(frames * ratio + 0.5));
        std::vector<float> whole;
        for (UInt32 readSize : {333u, 4097u}) {
            SInt64 length = 0;
            const std::vector<float> y = ReadAll(wav.path, c.client, readSize, 0, &length);
            EXPECT_EQ(length, SInt64(frames));
            EXPECT_EQ(SInt64(y.size() / 2), expectedLength) << "read size " << readSize;
            const std::vector<double> at = PulsePositions(ChannelOf(y, 2, 0), c.client, seconds);
            const std::vector<double> times = PulseTimes(seconds);
            for (size_t i = 0; i < at.size(); ++i)
                EXPECT_NEAR(at[i], times[i] * c.client, 0.1) << "pulse " << i << ", read size " << readSize;
            whole = y;
        }
        std::vector<float> sox;
        if (srcpeer::SoxRateVeryHigh(mono, c.file, c.client, sox)) {
            const std::vector<double> at = PulsePositions(sox, c.client, seconds);
            const std::vector<double> times = PulseTimes(seconds);
            for (size_t i = 0; i < at.size(); ++i)
                EXPECT_NEAR(at[i], times[i] * c.client, 0.1) << "sox's pulse " << i;
        }
        for (SInt64 seek : {SInt64(1), SInt64(frames / 3 + 1), SInt64(frames - 5)}) {
            const std::vector<float> y = ReadAll(wav.path, c.client, 1001, seek);
            const size_t from = 2 * size_t(std::floor(seek * ratio + 0.5));
            ASSERT_EQ(y.size(), whole.size() - from) << "seek to " << seek;
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_NEAR(y[i], whole[from + i], 1e-6) << "seek to " << seek << ", sample " << i;
        }
        if (!haveFFmpeg)
            continue;
        tvxtest::TempFile m4a({}, ".m4a");
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -y -i '" + wav.path + "' -c:a aac -b:a 160k '" + m4a.path +
                                      "'"));
        SInt64 valid = 0;
        double aacRate = 0;
        const std::vector<float> own = ReadAll(m4a.path, c.file, 4096, 0, &valid, &aacRate);
        ASSERT_EQ(aacRate, c.file);
        const std::vector<float> y = ReadAll(m4a.path, c.client, 1001);
        EXPECT_EQ(SInt64(y.size() / 2), SInt64(std::floor(valid * ratio + 0.5)));
        const std::vector<double> there = PulsePositions(ChannelOf(own, 2, 0), c.file, seconds);
        const std::vector<double> at = PulsePositions(ChannelOf(y, 2, 0), c.client, seconds);
        for (size_t i = 0; i + 1 < at.size(); ++i)
            EXPECT_NEAR(at[i], there[i] * ratio, 0.1) << "AAC pulse " << i;
        const SInt64 seek = SInt64(frames / 2 + 3);
        const std::vector<float> after = ReadAll(m4a.path, c.client, 1001, seek);
        const size_t from = 2 * size_t(std::floor(seek * ratio + 0.5));
        ASSERT_EQ(after.size(), y.size() - from);
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_NEAR(after[i], y[from + i], 1e-6) << "AAC seek, sample " << i;
    }
}

TEST(SrcExtAudioFile, ReadsAtAnotherClientRate)
{
    tvxtest::TempFile temp({}, ".wav");
    const size_t frames = 30000;
    WriteWave(temp.path, 44100, 44100, Stereo(44100, frames));
    for (double rate : {48000.0, 88200.0, 96000.0}) {
        const std::vector<float> y = ReadAll(temp.path, rate);
        const double expected = frames * rate / 44100;
        EXPECT_NEAR(y.size() / 2.0, expected, 80) << rate;
        ExpectTones(y, rate, 0.02, -80.0);
    }
}

TEST(SrcExtAudioFile, WritesAtAnotherClientRate)
{
    struct Case {
        double client, file;
    };
    for (const Case& c : {Case{44100, 48000}, Case{48000, 44100}}) {
        tvxtest::TempFile temp({}, ".wav");
        const size_t frames = 40000;
        WriteWave(temp.path, c.file, c.client, Stereo(c.client, frames));
        // Read back by sox, independently of the library.
        std::vector<uint8_t> raw;
        ASSERT_TRUE(tvxtools::RunTool("sox -D -V1 '" + temp.path + "' -t raw -e floating-point -b 32 -", &raw));
        const std::vector<float> y = AsFloats(raw);
        // Every frame written comes out at the new rate, with the filter's tail.
        const double expected = std::floor(frames * c.file / c.client);
        EXPECT_GE(y.size() / 2.0, expected);
        EXPECT_LE(y.size() / 2.0, expected + 40);
        ExpectTones(y, c.file, 0.02, -80.0);
    }
}

// MPEG files without an encoder header (ffmpeg's Layer II, lame's MP3
// written with -t) have no priming stated: the decoder trims its own delay.
// A seek at a client rate delivers what the read from the start delivers
// from the client frame the target lies on, at every rate.
TEST(SrcExtAudioFile, SeeksAtAnotherClientRateInTaglessMPEGFiles)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "lame");
    const double fileRate = 48000;
    const size_t frames = 96000;
    tvxtest::TempFile wav({}, ".wav");
    WriteFile(wav.path, Stereo(fileRate, frames), fileRate);
    tvxtest::TempFile mp2({}, ".mp2"), mp3({}, ".mp3");
    ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -y -i '" + wav.path + "' -c:a mp2 -b:a 128k '" + mp2.path + "'"));
    ASSERT_TRUE(tvxtools::RunTool("lame --quiet -t -V 4 '" + wav.path + "' '" + mp3.path + "'"));
    uint32_t random = 12345;
    for (const std::string* path : {&mp2.path, &mp3.path}) {
        for (double client : {48000.0, 22050.0, 11025.0, 19200.0, 12345.0, 16000.0, 24000.0, 32000.0, 8000.0}) {
            SCOPED_TRACE(*path + " at " + std::to_string(int(client)));
            const double ratio = client / fileRate;
            const std::vector<float> whole = ReadAll(*path, client, 4096);
            ASSERT_GT(whole.size(), 2 * size_t(frames * ratio * 0.9));
            std::vector<SInt64> seeks = {50001};
            for (int i = 0; i < 3; ++i) {
                random = random * 1664525u + 1013904223u;
                seeks.push_back(1 + SInt64(random >> 8) % SInt64(frames - 2000));
            }
            for (SInt64 seek : seeks) {
                const std::vector<float> y = ReadAll(*path, client, 1001, seek);
                const size_t from = 2 * size_t(std::floor(seek * ratio + 0.5));
                ASSERT_EQ(y.size(), whole.size() - from) << "seek to " << seek;
                for (size_t i = 0; i < y.size(); ++i)
                    ASSERT_NEAR(y[i], whole[from + i], 1e-6) << "seek to " << seek << ", sample " << i;
            }
        }
    }
}

// The library's own lossless .m4a, whose last packet holds only the file's
// last frames, read at another client rate: as long as the WAVE file of the
// same samples, round(frames x ratio) (it ended one frame short where the
// fraction is above one half: 3,764 frames at 44.1 kHz gave 4,096 at 48 kHz,
// not 4,097), and sample for sample what the WAVE file gives.
TEST(SrcExtAudioFile, LosslessFilesReadAtAnotherRateAsLongAsTheirPCM)
{
    struct Case {
        double file, client;
        size_t frames;
    };
    for (const Case& c : {Case{44100, 48000, 3764}, Case{44100, 96000, 3764}, Case{44100, 8000, 3764},
                          Case{48000, 44100, 4001}, Case{22050, 48000, 9000}}) {
        SCOPED_TRACE(std::to_string(int(c.file)) + " -> " + std::to_string(int(c.client)) + ", " +
                     std::to_string(c.frames) + " frames");
        const std::vector<float> x = Stereo(c.file, c.frames);
        tvxtest::TempFile wav({}, ".wav"), m4a({}, ".m4a");
        WriteCoded(wav.path, kAudioFileWAVEType, nullptr, c.file, x);
        AudioStreamBasicDescription lossless{};
        lossless.mSampleRate = c.file;
        lossless.mFormatID = TVX_FOURCC('n', 'l', 'l', 's');
        lossless.mFormatFlags = 1; // from 16-bit samples
        lossless.mFramesPerPacket = 4096;
        lossless.mChannelsPerFrame = 2;
        WriteCoded(m4a.path, kAudioFileM4AType, &lossless, c.file, x);
        SInt64 length = 0;
        const std::vector<float> fromWave = ReadAll(wav.path, c.client, 1001);
        const std::vector<float> fromLossless = ReadAll(m4a.path, c.client, 1001, 0, &length);
        EXPECT_EQ(length, SInt64(c.frames));
        const size_t expected = size_t(std::floor(double(c.frames) * c.client / c.file + 0.5));
        EXPECT_EQ(fromWave.size() / 2, expected);
        ASSERT_EQ(fromLossless.size() / 2, expected);
        for (size_t i = 0; i < fromLossless.size(); ++i)
            ASSERT_EQ(fromLossless[i], fromWave[i]) << "sample " << i;
    }
}
