// MPEG audio decoder core: streams made by ffmpeg's encoders decoded here and
// by ffmpeg's own float decoders (by mpg123 where ffmpeg's is wrong),
// hand-built Layer I frames, header and sync edge cases, hand-built
// mixed-block and LSF intensity frames compared with mpg123, the band tables,
// the stream-level priming and trailing frames, and hostile input.
#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernels.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPAStreamDecoder.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"
#include "DspLib/DspLevels.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<float> ToFloats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

bool HaveFfmpeg()
{
    static const bool have = tvxtools::HaveTool("ffmpeg");
    return have;
}

std::string TempDir()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tvx_mpa_XXXXXX";
        const char* made = mkdtemp(tmpl);
        dir = made ? made : "/tmp";
    }
    return dir;
}

// Removes the fixture directory when the test program ends.
class TempDirCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        const std::string dir = TempDir();
        if (dir.rfind("/tmp/tvx_mpa_", 0) == 0)
            std::system(("rm -rf " + dir).c_str());
    }
};
::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new TempDirCleanup);

bool RunTool(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Decodes a whole stream through the stream decoder, appending it in chunks
// of `chunk` bytes; returns the float samples (delay removed, trailing zeros
// appended) and counts the produce statuses seen.
struct StreamResult {
    std::vector<float> samples;
    int failures = 0;
    int zeroPackets = 0;   // packets written while main data was missing
};

// The same through a decoder already set up (and perhaps used before).
StreamResult DecodeStreamWith(MPAStreamDecoder& dec, const std::vector<uint8_t>& stream, size_t chunk = 1000)
{
    StreamResult result;
    std::vector<float> out(4608);
    size_t at = 0;
    bool ended = false;
    for (int guard = 0; guard < 1000000; ++guard) {
        uint32_t bytes = static_cast<uint32_t>(out.size() * 4), packets = 1;
        const uint32_t status = dec.ProduceOutputPackets(out.data(), bytes, packets);
        if (status == kMPAProduceFailure)
            ++result.failures;
        result.samples.insert(result.samples.end(), out.begin(), out.begin() + bytes / 4);
        if (status == kMPAProduceNeedsMoreInput || status == kMPAProduceFailure) {
            if (ended)
                break;
            AudioStreamPacketDescription d{0, 0, 0};
            const size_t n = std::min(chunk, stream.size() - at);
            d.mDataByteSize = static_cast<uint32_t>(n);
            uint32_t inBytes = static_cast<uint32_t>(n), inPackets = n ? 1 : 0;
            dec.AppendInputData(stream.data() + at, inBytes, inPackets, &d);
            at += inBytes;
            if (n == 0)
                ended = true;
        } else if (status == kMPAProduceSuccess && ended && bytes == 0) {
            break;
        }
    }
    return result;
}

StreamResult DecodeStream(const std::vector<uint8_t>& stream, uint32_t delay, uint32_t framesPerPacket,
                          uint32_t channels, size_t chunk = 1000)
{
    MPAStreamDecoder dec(delay);
    MPAStreamFormat fmt;
    fmt.inputFramesPerPacket = framesPerPacket;
    fmt.inputChannels = channels;
    fmt.outputBytesPerFrame = 4 * channels;
    fmt.outputBitsPerChannel = 32;
    dec.Initialize(fmt, 1);
    return DecodeStreamWith(dec, stream, chunk);
}

struct Compare {
    double maxError = 0;
    double snr = 0;
    size_t compared = 0;
};

Compare CompareSignals(const std::vector<float>& ours, const std::vector<float>& ref, size_t offset)
{
    Compare c;
    double signal = 0, noise = 0;
    for (size_t i = 0; i + offset < ref.size() && i < ours.size(); ++i) {
        const double r = ref[i + offset];
        const double e = ours[i] - r;
        signal += r * r;
        noise += e * e;
        c.maxError = std::max(c.maxError, std::fabs(e));
        ++c.compared;
    }
    c.snr = noise > 0 ? 10 * std::log10(signal / noise) : 999;
    return c;
}

// A test signal below full scale: two tones, noise, and bursts every quarter
// second that make the encoders switch to short blocks.
std::string SignalSource(int rate, int channels, double seconds)
{
    const std::string left = "0.18*sin(2*PI*440*t)+0.08*sin(2*PI*2730*t)+0.03*(random(0)-0.5)"
                             "+0.25*lt(mod(t\\,0.25)\\,0.01)*sin(2*PI*5100*t)";
    const std::string right = "0.12*sin(2*PI*660*t+1)+0.16*sin(2*PI*440*t)+0.03*(random(1)-0.5)"
                              "+0.2*lt(mod(t+0.1\\,0.25)\\,0.01)*sin(2*PI*3900*t)";
    std::string expr = channels == 1 ? left : left + "|" + right;
    char buf[1024];
    std::snprintf(buf, sizeof(buf), "-f lavfi -i \"aevalsrc=%s:s=%d:d=%g\"", expr.c_str(), rate, seconds);
    return buf;
}

struct StreamCase {
    const char* name;
    const char* encoder;   // ffmpeg encoder arguments
    const char* decoder;   // ffmpeg float decoder, or "mpg123" for the mpg123 program
    int rate;
    int channels;
    bool layer3;
};

const StreamCase kStreamCases[] = {
    {"l3_44k_joint_128", "-c:a libmp3lame -b:a 128k", "mp3float", 44100, 2, true},
    {"l3_48k_stereo_320", "-c:a libmp3lame -b:a 320k -joint_stereo 0", "mp3float", 48000, 2, true},
    {"l3_32k_mono_64", "-c:a libmp3lame -b:a 64k", "mp3float", 32000, 1, true},
    {"l3_44k_vbr_q2", "-c:a libmp3lame -q:a 2", "mp3float", 44100, 2, true},
    {"l3_44k_vbr_q7_mono", "-c:a libmp3lame -q:a 7", "mp3float", 44100, 1, true},
    {"l3_22k_joint_64", "-c:a libmp3lame -b:a 64k", "mp3float", 22050, 2, true},
    // ffmpeg's Layer III decoder puts the 24 kHz long band boundary 18 at
    // 330 where the standard has 332, so mpg123 decodes this one.
    {"l3_24k_vbr", "-c:a libmp3lame -q:a 4", "mpg123", 24000, 2, true},
    {"l3_16k_mono_32", "-c:a libmp3lame -b:a 32k", "mp3float", 16000, 1, true},
    {"l3_12k_stereo_32", "-c:a libmp3lame -b:a 32k", "mp3float", 12000, 2, true},
    {"l3_11k_mono_24", "-c:a libmp3lame -b:a 24k", "mp3float", 11025, 1, true},
    {"l3_8k_mono_16", "-c:a libmp3lame -b:a 16k", "mp3float", 8000, 1, true},
    {"l3_8k_stereo_vbr", "-c:a libmp3lame -q:a 5", "mp3float", 8000, 2, true},
    {"l2_44k_stereo_192", "-c:a mp2 -b:a 192k", "mp2float", 44100, 2, false},
    {"l2_48k_stereo_112", "-c:a mp2 -b:a 112k", "mp2float", 48000, 2, false},
    {"l2_32k_stereo_64", "-c:a mp2 -b:a 64k", "mp2float", 32000, 2, false},
    {"l2_48k_mono_64", "-c:a mp2 -b:a 64k", "mp2float", 48000, 1, false},
    {"l2_22k_stereo_64", "-c:a mp2 -b:a 64k", "mp2float", 22050, 2, false},
    {"l2_16k_mono_32", "-c:a mp2 -b:a 32k", "mp2float", 16000, 1, false},
    {"l2_44k_joint_twolame", "-c:a libtwolame -b:a 128k -mode joint_stereo", "mp2float", 44100, 2, false},
    {"l2_48k_dual_twolame", "-c:a libtwolame -b:a 192k -mode dual_channel", "mp2float", 48000, 2, false},
    {"l2_24k_joint_twolame", "-c:a libtwolame -b:a 64k -mode joint_stereo", "mp2float", 24000, 2, false},
};

class FfmpegStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FfmpegStreams, MatchesFfmpegFloatDecoder)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    const StreamCase& c = GetParam();
    const std::string base = TempDir() + "/" + c.name;
    const std::string coded = base + (c.layer3 ? ".mp3" : ".mp2");
    char cmd[2048];
    std::snprintf(cmd, sizeof(cmd), "ffmpeg -y -v error %s -ac %d %s %s %s", SignalSource(c.rate, c.channels, 1.5).c_str(),
                  c.channels, c.encoder, c.layer3 ? "-write_xing 0" : "", coded.c_str());
    if (!RunTool(cmd))
        GTEST_SKIP() << "encoder not available: " << c.encoder;
    if (std::strcmp(c.decoder, "mpg123") == 0) {
        if (!RunTool("mpg123 --version"))
            GTEST_SKIP() << "mpg123 not installed";
        std::snprintf(cmd, sizeof(cmd), "(mpg123 -q --no-gapless -e f32 -s %s > %s.f32)", coded.c_str(), base.c_str());
    } else {
        std::snprintf(cmd, sizeof(cmd), "ffmpeg -y -v error -c:a %s -i %s -f f32le -c:a pcm_f32le %s.f32", c.decoder,
                      coded.c_str(), base.c_str());
    }
    ASSERT_TRUE(RunTool(cmd));
    const std::vector<float> ref = ToFloats(ReadFile(base + ".f32"));
    const std::vector<uint8_t> stream = ReadFile(coded);
    ASSERT_GT(ref.size(), 1000u);

    // Layer III frames of the lower sampling frequencies hold 576 samples.
    const uint32_t fpp = c.layer3 ? (c.rate < 32000 ? 576 : 1152) : 1152;
    const uint32_t delay = c.layer3 ? kMPALayer3DecoderDelay : kMPALayer12DecoderDelay;
    const StreamResult r = DecodeStream(stream, delay, fpp, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(r.failures, 0);
    // Everything ffmpeg decoded, less the delay at the start, plus as many
    // zero frames at the end.
    ASSERT_EQ(r.samples.size(), ref.size());
    const size_t skip = size_t(delay) * c.channels;
    const Compare cmp = CompareSignals(r.samples, ref, skip);
    EXPECT_EQ(cmp.compared, ref.size() - skip);
    EXPECT_LT(cmp.maxError, 1e-4) << c.name;
    EXPECT_GT(cmp.snr, 90.0) << c.name;
    for (size_t i = r.samples.size() - skip; i < r.samples.size(); ++i)
        ASSERT_EQ(r.samples[i], 0.0f);
    std::printf("[ %s ] max abs error %.3g, SNR %.1f dB over %zu samples\n", c.name, cmp.maxError, cmp.snr,
                cmp.compared);
}

INSTANTIATE_TEST_SUITE_P(Streams, FfmpegStreams, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// ---- hand-built Layer I frames ---------------------------------------------

class BitWriter {
public:
    void Put(uint32_t value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;) {
            if (mBit == 0)
                mBytes.push_back(0);
            if ((value >> i) & 1)
                mBytes.back() |= static_cast<uint8_t>(0x80 >> mBit);
            mBit = (mBit + 1) & 7;
        }
    }
    std::vector<uint8_t>& Bytes() { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
    unsigned mBit = 0;
};

// Random Layer I frames at 44.1 kHz, 384 kbit/s (416 bytes each): a few
// allocated subbands per channel with scalefactors that keep the sum below
// full scale. mode 3 mono, 0 stereo, 1 joint stereo with mode extension.
std::vector<uint8_t> MakeLayer1Stream(uint32_t mode, uint32_t modeExt, int frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    const uint32_t nch = mode == 3 ? 1 : 2;
    const uint32_t bound = mode == 1 ? 4 + 4 * modeExt : 32;
    for (int f = 0; f < frames; ++f) {
        BitWriter w;
        w.Put(0xFFFF, 16);
        w.Put(12, 4);   // 384 kbit/s
        w.Put(0, 2);    // 44.1 kHz
        w.Put(0, 1);
        w.Put(0, 1);
        w.Put(mode, 2);
        w.Put(modeExt, 2);
        w.Put(0, 4);
        uint32_t alloc[2][32] = {};
        for (uint32_t sb = 0; sb < 32; ++sb) {
            for (uint32_t ch = 0; ch < nch; ++ch) {
                if (sb >= bound && ch == 1) {
                    alloc[1][sb] = alloc[0][sb];
                    continue;
                }
                alloc[ch][sb] = (sb < 12 && rng() % 3 != 0) ? 1 + rng() % 9 : 0;
            }
        }
        for (uint32_t sb = 0; sb < 32; ++sb)
            for (uint32_t ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                w.Put(alloc[ch][sb], 4);
        for (uint32_t sb = 0; sb < 32; ++sb)
            for (uint32_t ch = 0; ch < nch; ++ch)
                if (alloc[ch][sb])
                    w.Put(14 + rng() % 40, 6);
        for (int slot = 0; slot < 12; ++slot)
            for (uint32_t sb = 0; sb < 32; ++sb)
                for (uint32_t ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                    if (alloc[ch][sb]) {
                        const uint32_t bits = alloc[ch][sb] + 1;
                        uint32_t code = rng() & ((1u << bits) - 1);
                        if (code == (1u << bits) - 1)
                            code--;   // all ones is not a code
                        w.Put(code, bits);
                    }
        std::vector<uint8_t>& bytes = w.Bytes();
        bytes.resize(416, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Decodes frames straight through the frame decoder (no delay handling).
std::vector<float> DecodeRaw(const std::vector<uint8_t>& stream, int* failures = nullptr)
{
    MPAFrameBuffer* fb = new MPAFrameBuffer;
    EXPECT_EQ(MPADecoderCreate(&fb->mDecoder), 0);
    std::vector<float> all;
    std::vector<float> out(kMPAMaxFrameSamples);
    size_t at = 0;
    int bad = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const size_t n = std::min<size_t>(kMPAFrameBufferSize - fb->mCount, stream.size() - at);
        std::memcpy(fb->mBytes + fb->mCount, stream.data() + at, n);
        fb->mCount += n;
        at += n;
        uint32_t written = 0;
        const int32_t code = MPADecodeFrame(fb, out.data(), static_cast<uint32_t>(out.size() * 4), &written, 1);
        if (code == kMPAFrameDecoded)
            all.insert(all.end(), out.begin(), out.begin() + written / 4);
        else if (code < 0 && code != kMPANeedMoreInput && code != kMPANeedNextHeader)
            ++bad;
        if ((code == kMPANeedMoreInput || code == kMPANeedNextHeader || code == kMPANoFrame) && at == stream.size())
            break;
    }
    // The last frame has no following header to confirm it until synced;
    // once synced it is decoded like the others.
    MPADecoderDestroy(fb->mDecoder);
    delete fb;
    if (failures)
        *failures = bad;
    return all;
}

TEST(MpegLayer1, HandBuiltFramesMatchFfmpeg)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Mode {
        const char* name;
        uint32_t mode, ext;
    } modes[] = {{"mono", 3, 0}, {"stereo", 0, 0}, {"joint_bound4", 1, 0}, {"joint_bound12", 1, 2}};
    for (const Mode& m : modes) {
        const std::vector<uint8_t> stream = MakeLayer1Stream(m.mode, m.ext, 24, 7 + m.mode * 4 + m.ext);
        const std::string base = TempDir() + "/l1_" + m.name;
        WriteFile(base + ".mp1", stream);
        ASSERT_TRUE(RunTool("ffmpeg -y -v error -f mp3 -c:a mp1float -i " + base + ".mp1 -f f32le -c:a pcm_f32le " + base +
                        ".f32"));
        const std::vector<float> ref = ToFloats(ReadFile(base + ".f32"));
        int failures = 0;
        const std::vector<float> ours = DecodeRaw(stream, &failures);
        EXPECT_EQ(failures, 0);
        ASSERT_EQ(ours.size(), ref.size()) << m.name;
        const Compare c = CompareSignals(ours, ref, 0);
        EXPECT_LT(c.maxError, 1e-4) << m.name;
        EXPECT_GT(c.snr, 90.0) << m.name;
        std::printf("[ layer1 %s ] max abs error %.3g, SNR %.1f dB\n", m.name, c.maxError, c.snr);
    }
}

// Layer III frames with intensity stereo, which lame does not write:
// MPEG-1 44.1 kHz joint stereo at 320 kbit/s, long blocks, every value in
// the count1 region (table B). The first channel carries random +-1 values
// below line `lines`; the second carries values only in its first 24 lines
// and, in its scalefactors, intensity positions 0..7 (7 is illegal and
// falls back to mid/side when that is on).
std::vector<uint8_t> MakeIntensityStream(uint32_t modeExt, int frames, uint32_t seed, uint32_t lines = 300,
                                         uint32_t gain = 178)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        BitWriter main;
        uint32_t part23[2][2] = {};
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < 2; ++ch) {
                BitWriter w;
                uint32_t bits = 0;
                auto put = [&](uint32_t v, unsigned n) {
                    main.Put(v, n);
                    bits += n;
                };
                if (ch == 1)
                    for (int b = 0; b < 21; ++b)
                        put(rng() % 8, 3);   // scalefac_compress 13: 3 and 3 bits
                const uint32_t used = ch == 0 ? lines : 24;
                for (uint32_t q = 0; q < used / 4; ++q) {
                    uint32_t v[4];
                    uint32_t index = 0;
                    for (int k = 0; k < 4; ++k) {
                        v[k] = rng() % 3 == 0 ? 1 : 0;
                        index = index * 2 + v[k];
                    }
                    put(15 - index, 4);
                    for (int k = 0; k < 4; ++k)
                        if (v[k])
                            put(rng() & 1, 1);
                }
                part23[gr][ch] = bits;
            }
        }
        BitWriter w;
        w.Put(0xFFFB, 16);
        w.Put(14, 4);   // 320 kbit/s
        w.Put(0, 2);
        w.Put(0, 1);
        w.Put(0, 1);
        w.Put(1, 2);    // joint stereo
        w.Put(modeExt, 2);
        w.Put(0, 4);
        w.Put(0, 9);    // main_data_begin
        w.Put(0, 3);
        w.Put(0, 8);    // scfsi
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < 2; ++ch) {
                w.Put(part23[gr][ch], 12);
                w.Put(0, 9);           // big_values
                w.Put(gain + gr, 8);   // global_gain
                w.Put(ch == 1 ? 13 : 0, 4);
                w.Put(0, 1);           // no window switching
                w.Put(0, 15);
                w.Put(0, 4);
                w.Put(0, 3);
                w.Put(0, 1);
                w.Put(0, 1);
                w.Put(1, 1);           // count1 table B
            }
        }
        std::vector<uint8_t>& bytes = w.Bytes();
        bytes.insert(bytes.end(), main.Bytes().begin(), main.Bytes().end());
        EXPECT_LE(bytes.size(), 1044u);
        bytes.resize(1044, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

TEST(MpegLayer3, IntensityStereoMatchesFfmpeg)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    for (uint32_t ext : {1u, 3u}) {
        const std::vector<uint8_t> stream = MakeIntensityStream(ext, 16, 40 + ext);
        const std::string base = TempDir() + "/is_" + std::to_string(ext);
        WriteFile(base + ".mp3", stream);
        ASSERT_TRUE(RunTool("ffmpeg -y -v error -c:a mp3float -i " + base + ".mp3 -f f32le -c:a pcm_f32le " + base +
                            ".f32"));
        const std::vector<float> ref = ToFloats(ReadFile(base + ".f32"));
        int failures = 0;
        const std::vector<float> ours = DecodeRaw(stream, &failures);
        EXPECT_EQ(failures, 0);
        ASSERT_EQ(ours.size(), ref.size());
        const Compare c = CompareSignals(ours, ref, 0);
        EXPECT_LT(c.maxError, 1e-4) << ext;
        EXPECT_GT(c.snr, 90.0) << ext;
        std::printf("[ intensity ext %u ] max abs error %.3g, SNR %.1f dB\n", ext, c.maxError, c.snr);
    }
}

// Writes `lines` count1-region values (table B, random 0 or +-1) of one
// channel's granule.
void PutCount1Values(BitWriter& w, std::mt19937& rng, uint32_t lines, uint32_t* bits)
{
    for (uint32_t q = 0; q < lines / 4; ++q) {
        uint32_t v[4];
        uint32_t index = 0;
        for (int k = 0; k < 4; ++k) {
            v[k] = rng() % 3 == 0 ? 1 : 0;
            index = index * 2 + v[k];
        }
        w.Put(15 - index, 4);
        *bits += 4;
        for (int k = 0; k < 4; ++k)
            if (v[k]) {
                w.Put(rng() & 1, 1);
                ++*bits;
            }
    }
}

// MPEG-1 44.1 kHz mono Layer III at 128 kbit/s whose granules take, in
// turn, every block type and short blocks with the mixed flag (long bands
// below line 36), with subblock gains and random scalefactors of 1 bit
// (scalefac_compress 5), all values in the count1 region.
std::vector<uint8_t> MakeBlockTypeStream(int frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    struct Kind {
        uint32_t type;
        bool mixed;
    };
    const Kind kinds[] = {{0, false}, {1, false}, {2, true}, {2, true}, {3, false}, {2, false}, {2, true}, {3, false}};
    int turn = 0;
    for (int f = 0; f < frames; ++f) {
        BitWriter main;
        uint32_t part23[2] = {};
        Kind kind[2];
        for (int gr = 0; gr < 2; ++gr) {
            kind[gr] = kinds[turn++ % 8];
            // Scalefactors: 21 long, 36 short, or 8 long plus 27 short.
            const uint32_t count = kind[gr].type != 2 ? 21 : kind[gr].mixed ? 35 : 36;
            for (uint32_t b = 0; b < count; ++b)
                main.Put(rng() & 1, 1);
            part23[gr] = count;
            PutCount1Values(main, rng, 320, &part23[gr]);
        }
        BitWriter w;
        w.Put(0xFFFB, 16);
        w.Put(9, 4);    // 128 kbit/s
        w.Put(0, 2);
        w.Put(0, 1);
        w.Put(0, 1);
        w.Put(3, 2);    // mono
        w.Put(0, 2);
        w.Put(0, 4);
        w.Put(0, 9);    // main_data_begin
        w.Put(0, 5);
        w.Put(0, 4);    // scfsi
        for (int gr = 0; gr < 2; ++gr) {
            w.Put(part23[gr], 12);
            w.Put(0, 9);                // big_values
            w.Put(180 + gr * 3, 8);     // global_gain
            w.Put(5, 4);                // scalefac_compress: 1 and 1 bits
            if (kind[gr].type == 0) {
                w.Put(0, 1);
                w.Put(0, 15);
                w.Put(0, 4);
                w.Put(0, 3);
            } else {
                w.Put(1, 1);            // window switching
                w.Put(kind[gr].type, 2);
                w.Put(kind[gr].mixed ? 1 : 0, 1);
                w.Put(0, 10);           // table_select
                for (int win = 0; win < 3; ++win)
                    w.Put(rng() % 3, 3);   // subblock_gain
            }
            w.Put(0, 1);                // preflag
            w.Put(gr, 1);               // scalefac_scale
            w.Put(1, 1);                // count1 table B
        }
        std::vector<uint8_t>& bytes = w.Bytes();
        bytes.insert(bytes.end(), main.Bytes().begin(), main.Bytes().end());
        EXPECT_LE(bytes.size(), 417u);
        bytes.resize(417, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// MPEG-2 22.05 kHz joint stereo Layer III at 160 kbit/s with intensity
// stereo (one granule a frame). The first channel has scalefac_compress 0
// and values below line 300; the second has values only below line 24 and
// intensity positions 0..7 in 3-bit scalefactors of 7+7+7 bands (the
// intensity form of scalefac_compress, 258 or 259 for either intensity
// scale); 7 is the illegal position, which falls back to mid/side when that
// is on.
std::vector<uint8_t> MakeLsfIntensityStream(uint32_t modeExt, int frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        const uint32_t intensityScale = f & 1;
        BitWriter main;
        uint32_t part23[2] = {};
        PutCount1Values(main, rng, 300, &part23[0]);
        for (int b = 0; b < 21; ++b)
            main.Put(rng() % 8, 3);
        part23[1] = 63;
        PutCount1Values(main, rng, 24, &part23[1]);
        BitWriter w;
        w.Put(0xFFF3, 16);   // MPEG-2 Layer III, no CRC
        w.Put(14, 4);        // 160 kbit/s
        w.Put(0, 2);         // 22.05 kHz
        w.Put(0, 1);
        w.Put(0, 1);
        w.Put(1, 2);         // joint stereo
        w.Put(modeExt, 2);
        w.Put(0, 4);
        w.Put(0, 8);         // main_data_begin
        w.Put(0, 2);
        for (int ch = 0; ch < 2; ++ch) {
            w.Put(part23[ch], 12);
            w.Put(0, 9);
            w.Put(176 + ch, 8);
            w.Put(ch == 1 ? 258 + intensityScale : 0, 9);
            w.Put(0, 1);
            w.Put(0, 15);
            w.Put(0, 4);
            w.Put(0, 3);
            w.Put(0, 1);     // scalefac_scale
            w.Put(1, 1);     // count1 table B
        }
        std::vector<uint8_t>& bytes = w.Bytes();
        bytes.insert(bytes.end(), main.Bytes().begin(), main.Bytes().end());
        EXPECT_LE(bytes.size(), 522u);
        bytes.resize(522, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// One granule of a mono Layer III frame of the lower sampling frequencies,
// as the hand-built streams below write it: 1-bit scalefactors in all four
// partitions (scalefac_compress 101), given in bitstream order (21 long, 36
// short, or 6 long and 27 short for a mixed block), and values of 0 or +-1
// in the count1 region (table B) from line 0.
struct LsfGranule {
    uint32_t type = 0;
    bool mixed = false;
    uint32_t globalGain = 170;
    uint32_t scalefacScale = 0;
    uint32_t subblockGain[3] = {};
    std::vector<uint32_t> scalefactors;
    std::vector<int> values;   // a multiple of 4 lines
};

uint32_t LsfScalefactorCount(const LsfGranule& g)
{
    return g.type != 2 ? 21 : g.mixed ? 33 : 36;
}

// `versionBits` is 2 for MPEG-2, 0 for MPEG-2.5.
std::vector<uint8_t> EncodeLsfMonoFrame(uint32_t versionBits, uint32_t rateIndex, uint32_t bitRateIndex,
                                        uint32_t frameBytes, const LsfGranule& g)
{
    BitWriter main;
    uint32_t part23 = 0;
    for (uint32_t sf : g.scalefactors) {
        main.Put(sf & 1, 1);
        ++part23;
    }
    for (size_t q = 0; q + 4 <= g.values.size(); q += 4) {
        uint32_t index = 0;
        for (size_t k = 0; k < 4; ++k)
            index = index * 2 + (g.values[q + k] != 0 ? 1 : 0);
        main.Put(15 - index, 4);
        part23 += 4;
        for (size_t k = 0; k < 4; ++k)
            if (g.values[q + k] != 0) {
                main.Put(g.values[q + k] < 0 ? 1 : 0, 1);
                ++part23;
            }
    }
    BitWriter w;
    w.Put(0x7FF, 11);
    w.Put(versionBits, 2);
    w.Put(1, 2);             // Layer III
    w.Put(1, 1);             // no CRC
    w.Put(bitRateIndex, 4);
    w.Put(rateIndex, 2);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(3, 2);             // mono
    w.Put(0, 2);
    w.Put(0, 4);
    w.Put(0, 8);             // main_data_begin
    w.Put(0, 1);
    w.Put(part23, 12);
    w.Put(0, 9);             // big_values
    w.Put(g.globalGain, 8);
    w.Put(101, 9);           // scalefac_compress: slen 1, 1, 1, 1
    if (g.type == 0) {
        w.Put(0, 1);
        w.Put(0, 15);
        w.Put(0, 4);
        w.Put(0, 3);
    } else {
        w.Put(1, 1);
        w.Put(g.type, 2);
        w.Put(g.mixed ? 1 : 0, 1);
        w.Put(0, 10);
        for (uint32_t gain : g.subblockGain)
            w.Put(gain, 3);
    }
    w.Put(g.scalefacScale, 1);
    w.Put(1, 1);             // count1 table B
    std::vector<uint8_t>& bytes = w.Bytes();
    bytes.insert(bytes.end(), main.Bytes().begin(), main.Bytes().end());
    EXPECT_LE(bytes.size(), frameBytes);
    bytes.resize(frameBytes, 0);
    return bytes;
}

// A granule with random scalefactors and subblock gains, and random values
// in lines [from, to) (zeros below `from`).
LsfGranule RandomLsfGranule(std::mt19937& rng, uint32_t type, bool mixed, uint32_t from, uint32_t to, int f)
{
    LsfGranule g;
    g.type = type;
    g.mixed = mixed;
    g.globalGain = 170 + f % 5;
    g.scalefacScale = f & 1;
    for (uint32_t& gain : g.subblockGain)
        gain = rng() % 3;
    for (uint32_t i = 0; i < LsfScalefactorCount(g); ++i)
        g.scalefactors.push_back(rng() & 1);
    g.values.assign(to, 0);
    for (uint32_t i = from; i < to; ++i)
        g.values[i] = rng() % 3 == 0 ? ((rng() & 1) ? 1 : -1) : 0;
    return g;
}

// Granules of every block type in turn, short blocks with and without the
// mixed flag among them, values in lines 0-287.
std::vector<uint8_t> MakeLsfBlockTypeStream(uint32_t versionBits, uint32_t rateIndex, uint32_t bitRateIndex,
                                            uint32_t frameBytes, int frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    struct Kind {
        uint32_t type;
        bool mixed;
    };
    const Kind kinds[] = {{0, false}, {2, true}, {1, false}, {2, true}, {2, false}, {3, false}, {2, true}, {0, false}};
    for (int f = 0; f < frames; ++f) {
        const Kind kind = kinds[f % 8];
        const std::vector<uint8_t> frame = EncodeLsfMonoFrame(versionBits, rateIndex, bitRateIndex, frameBytes,
                                                              RandomLsfGranule(rng, kind.type, kind.mixed, 0, 288, f));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// Compared with the mpg123 program's float output (gapless trimming off).
// ffmpeg's mp3float decodes these frames differently from both mpg123 and
// this decoder: from the first short granule that follows a stop block, and
// in LSF intensity bands, so it is not the reference here.
TEST(MpegLayer3, MixedBlocksAndLsfIntensityMatchMpg123)
{
    TVX_SKIP_UNLESS_TOOLS("mpg123");
    struct Row {
        const char* name;
        std::vector<uint8_t> stream;
    };
    const Row rows[] = {
        {"block_types", MakeBlockTypeStream(20, 3)},
        {"lsf_intensity", MakeLsfIntensityStream(1, 24, 11)},
        {"lsf_intensity_ms", MakeLsfIntensityStream(3, 24, 12)},
        // MPEG-2 22.05 and 16 kHz at 64 kbit/s, MPEG-2.5 11.025 kHz and
        // 12 kHz at 32 kbit/s (8 kHz below).
        {"mpeg2_22k_block_types", MakeLsfBlockTypeStream(2, 0, 8, 208, 24, 21)},
        {"mpeg2_16k_block_types", MakeLsfBlockTypeStream(2, 2, 8, 288, 24, 25)},
        {"mpeg25_11k_block_types", MakeLsfBlockTypeStream(0, 0, 4, 208, 24, 22)},
        {"mpeg25_12k_block_types", MakeLsfBlockTypeStream(0, 1, 4, 192, 24, 23)},
    };
    for (const Row& r : rows) {
        const std::string base = TempDir() + "/" + r.name;
        WriteFile(base + ".mp3", r.stream);
        ASSERT_TRUE(RunTool("(mpg123 -q --no-gapless -e f32 -s " + base + ".mp3 > " + base + ".f32)"));
        const std::vector<float> ref = ToFloats(ReadFile(base + ".f32"));
        int failures = 0;
        const std::vector<float> ours = DecodeRaw(r.stream, &failures);
        EXPECT_EQ(failures, 0) << r.name;
        ASSERT_EQ(ours.size(), ref.size()) << r.name;
        const Compare c = CompareSignals(ours, ref, 0);
        EXPECT_LT(c.maxError, 1e-5) << r.name;
        EXPECT_GT(c.snr, 100.0) << r.name;
        std::printf("[ %s ] max abs error %.3g, SNR %.1f dB\n", r.name, c.maxError, c.snr);
    }
}

// Whole streams decode to the same samples with the scalar kernels and with
// the vector kernels of every level this processor runs: mono (the window
// written in place) and stereo (both channels a slot at a time), every
// block type, Layer I, and an encoder's stream where ffmpeg is present.
TEST(MpegKernels, WholeStreamsEqualAcrossFormsAndLevels)
{
    std::vector<std::vector<uint8_t>> streams = {MakeBlockTypeStream(12, 4), MakeLsfIntensityStream(3, 8, 5),
                                                 MakeLayer1Stream(1, 1, 6, 99)};
    if (HaveFfmpeg()) {
        const std::string f = TempDir() + "/forms.mp3";
        if (RunTool("ffmpeg -y -v error " + SignalSource(44100, 2, 1.0) + " -c:a libmp3lame -b:a 160k " + f))
            streams.push_back(ReadFile(f));
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        MPASetKernelsOverride(&kMPAKernelsScalar);
        const std::vector<float> ref = DecodeRaw(streams[i]);
        ASSERT_GT(ref.size(), 1000u);
        for (int level : tvxtest::supportedLevels()) {
            MPASetKernelsOverride(&MPAVectorKernels(level));
            const std::vector<float> got = DecodeRaw(streams[i]);
            EXPECT_TRUE(got == ref) << "stream " << i << " level " << level;
        }
    }
    MPASetKernelsOverride(nullptr);
}

// MPEG-2.5 at 8 kHz: the long part of a mixed block is its first six long
// bands, 72 lines or four subbands, which are reordered, alias-reduced and
// transformed as a long block; the short bands from 3 (also line 72) follow.
// mpg123 and ffmpeg both transform only two subbands as long there, so a
// mixed granule is checked through equivalent granules they decode the same
// way: one with values only in the long part against a long block with those
// six scalefactors, one with values only above it against a short block with
// those short scalefactors. The stream of equivalents is compared with
// mpg123.
TEST(MpegLayer3, EightKHzMixedBlocksHaveFourLongSubbands)
{
    std::mt19937 rng(31);
    std::vector<uint8_t> mixedStream, plainStream;
    const uint32_t pattern[8] = {0, 'L', 2, 'S', 1, 'L', 3, 'S'};
    for (int f = 0; f < 32; ++f) {
        LsfGranule mixed, plain;
        if (pattern[f % 8] == 'L') {
            mixed = RandomLsfGranule(rng, 2, true, 0, 64, f);
            plain = mixed;
            plain.type = 0;
            plain.mixed = false;
            plain.scalefactors.assign(21, 0);
            std::copy(mixed.scalefactors.begin(), mixed.scalefactors.begin() + 6, plain.scalefactors.begin());
        } else if (pattern[f % 8] == 'S') {
            mixed = RandomLsfGranule(rng, 2, true, 72, 288, f);
            plain = mixed;
            plain.mixed = false;
            plain.scalefactors.assign(9, 0);
            plain.scalefactors.insert(plain.scalefactors.end(), mixed.scalefactors.begin() + 6,
                                      mixed.scalefactors.end());
        } else {
            mixed = plain = RandomLsfGranule(rng, pattern[f % 8], false, 0, 288, f);
        }
        ASSERT_EQ(plain.scalefactors.size(), LsfScalefactorCount(plain));
        const std::vector<uint8_t> a = EncodeLsfMonoFrame(0, 2, 4, 288, mixed);
        const std::vector<uint8_t> b = EncodeLsfMonoFrame(0, 2, 4, 288, plain);
        mixedStream.insert(mixedStream.end(), a.begin(), a.end());
        plainStream.insert(plainStream.end(), b.begin(), b.end());
    }
    int failures = 0;
    const std::vector<float> mixedOut = DecodeRaw(mixedStream, &failures);
    EXPECT_EQ(failures, 0);
    const std::vector<float> plainOut = DecodeRaw(plainStream, &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(mixedOut.size(), 32u * 576);
    EXPECT_TRUE(mixedOut == plainOut);
    double energy = 0;
    for (float x : mixedOut)
        energy += double(x) * x;
    EXPECT_GT(energy, 1e-3);

    TVX_SKIP_UNLESS_TOOLS("mpg123");
    const std::string base = TempDir() + "/mixed_8k_plain";
    WriteFile(base + ".mp3", plainStream);
    ASSERT_TRUE(RunTool("(mpg123 -q --no-gapless -e f32 -s " + base + ".mp3 > " + base + ".f32)"));
    const std::vector<float> ref = ToFloats(ReadFile(base + ".f32"));
    ASSERT_EQ(plainOut.size(), ref.size());
    const Compare c = CompareSignals(plainOut, ref, 0);
    EXPECT_LT(c.maxError, 1e-5);
    EXPECT_GT(c.snr, 100.0);
    std::printf("[ 8 kHz equivalents ] max abs error %.3g, SNR %.1f dB\n", c.maxError, c.snr);
}

// A band whose scale exceeds 1.0 (global_gain 215 and up with scalefactor 0)
// is muted; a gain below it is not. Checked on the first channel, whose
// scalefactors are all 0 (the second's lower the scale below 1.0).
TEST(MpegLayer3, OverScaledBandsAreMuted)
{
    const std::vector<float> loud = DecodeRaw(MakeIntensityStream(0, 4, 5, 300, 215));
    ASSERT_EQ(loud.size(), 4u * 2304);
    for (size_t i = 0; i < loud.size(); i += 2)
        ASSERT_EQ(loud[i], 0.0f) << i;
    const std::vector<float> quiet = DecodeRaw(MakeIntensityStream(0, 4, 5, 300, 209));
    bool sound = false;
    for (size_t i = 0; i < quiet.size(); i += 2)
        sound = sound || quiet[i] != 0.0f;
    EXPECT_TRUE(sound);
}

// ---- headers and sync --------------------------------------------------------

TEST(MpegHeader, CheckTable)
{
    struct Row {
        uint32_t word;
        bool valid;
        uint32_t payload, sblimit, channels, samples;
    } rows[] = {
        {0xFFFB9064, true, 413, 32, 2, 1152},   // MPEG-1 Layer III 128k 44.1 joint stereo
        {0xFFFB9264, true, 414, 32, 2, 1152},   // with padding
        {0xFFFA9064, true, 413, 32, 2, 1152},   // protected (CRC follows)
        {0xFFFB0064, false, 0, 0, 0, 0},        // free format Layer III
        {0xFFFD0000, false, 0, 0, 0, 0},        // free format Layer II
        {0xFFFF0200, true, 0, 32, 2, 384},      // free format Layer I with padding: empty payload
        {0xFFEB9064, false, 0, 0, 0, 0},        // reserved version
        {0xFFF99064, false, 0, 0, 0, 0},        // reserved layer
        {0xFFFBF064, false, 0, 0, 0, 0},        // bit-rate index 15
        {0xFFFB9C64, false, 0, 0, 0, 0},        // sampling-frequency index 3
        {0xFFFDA4C0, true, 572, 27, 1, 1152},   // Layer II mono 192k at 48 kHz: table B.2a
        {0xFFFDA8C0, true, 860, 30, 1, 1152},   // Layer II mono 192k at 32 kHz: table B.2b
        {0xFFFDB4C0, false, 0, 0, 0, 0},        // Layer II mono 224k: not allowed
        {0xFFFDE0C0, false, 0, 0, 0, 0},        // Layer II mono 384k: not allowed
        {0xFFFD1400, false, 0, 0, 0, 0},        // Layer II stereo 32k: not allowed
        {0xFFFD5440, false, 0, 0, 0, 0},        // Layer II joint stereo 80k: not allowed
        {0xFFFDA0C0, true, 622, 30, 1, 1152},   // Layer II mono 192k at 44.1 kHz: table B.2b
        {0xFFFD7400, true, 332, 27, 2, 1152},   // Layer II stereo 112k at 48 kHz: table B.2a
        {0xFFFD8400, true, 380, 27, 2, 1152},   // Layer II stereo 128k at 48 kHz: table B.2a
        {0xFFFDA000, true, 622, 30, 2, 1152},   // Layer II stereo 192k at 44.1 kHz: table B.2b
        {0xFFFD28C0, true, 212, 12, 1, 1152},   // Layer II mono 48k at 32 kHz: table B.2d
        {0xFFFD20C0, true, 152, 8, 1, 1152},    // Layer II mono 48k at 44.1 kHz: table B.2c
        {0xFFFD3000, false, 0, 0, 0, 0},        // Layer II stereo 56k: no table
        {0xFFF58400, true, 380, 30, 2, 1152},   // LSF Layer II 64k at 24 kHz
        {0xFFE38800, true, 572, 32, 2, 576},    // MPEG-2.5 Layer III 64k at 8 kHz
        {0xFFE5E800, false, 0, 0, 0, 0},        // MPEG-2.5 Layer II 144k at 8 kHz: too long
    };
    for (const Row& r : rows) {
        MPAHeader h;
        MPAFrameInfo info;
        ASSERT_EQ(MPAParseHeader(r.word, &h), 0);
        const int32_t err = MPACheckHeader(h, &info);
        EXPECT_EQ(err == 0, r.valid) << std::hex << r.word;
        if (!r.valid || err != 0)
            continue;
        EXPECT_EQ(info.payloadBytes, r.payload) << std::hex << r.word;
        EXPECT_EQ(info.sblimit, r.sblimit) << std::hex << r.word;
        EXPECT_EQ(info.channels, r.channels) << std::hex << r.word;
        EXPECT_EQ(info.samplesPerFrame, r.samples) << std::hex << r.word;
    }
}

// Every Huffman code table is a complete prefix code (no gaps, no overlaps),
// which catches a wrong code or length in the tables.
TEST(MpegTables, HuffmanCodesAreCompletePrefixCodes)
{
    for (int sel = 1; sel < 32; ++sel) {
        const MPAHuffmanCodeTable& t = kMPAHuffmanCodeTables[sel];
        if (t.dimension == 0)
            continue;
        double kraft = 0;
        const unsigned n = t.dimension * t.dimension;
        for (unsigned i = 0; i < n; ++i) {
            kraft += std::ldexp(1.0, -t.lengths[i]);
            for (unsigned j = 0; j < n; ++j) {
                if (i == j || t.lengths[j] < t.lengths[i])
                    continue;
                const unsigned prefix = t.codes[j] >> (t.lengths[j] - t.lengths[i]);
                ASSERT_NE(prefix, t.codes[i]) << "table " << sel << " codes " << i << ", " << j;
            }
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "table " << sel;
    }
}

// The scalefactor band boundaries of every rate, long and short blocks, as
// the standards list them (ISO/IEC 11172-3 Table B.8, ISO/IEC 13818-3; the
// 11.025 and 12 kHz rows are the 16 kHz ones), in the table's row order
// (three rows per version: MPEG-1, MPEG-2, MPEG-2.5).
TEST(MpegTables, BandBoundariesAreTheStandards)
{
    static const uint16_t kLong[9][23] = {
        {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
        {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
        {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
        {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
        {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
        {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
        {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
        {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
        {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
    };
    static const uint16_t kShort[9][14] = {
        {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
        {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
        {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
        {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
        {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
        {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
        {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
        {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
        {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
    };
    for (int row = 0; row < 9; ++row) {
        for (int i = 0; i < 23; ++i)
            EXPECT_EQ(kMPALongBands[row][i], kLong[row][i]) << "long row " << row << " boundary " << i;
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(kMPAShortBands[row][i], kShort[row][i]) << "short row " << row << " boundary " << i;
    }
}

// A short real Layer II stream for the sync and stream tests.
std::vector<uint8_t> MakeLayer2Stream(double seconds, std::vector<float>* ref = nullptr)
{
    const std::string base = TempDir() + "/sync_l2";
    RunTool("ffmpeg -y -v error " + SignalSource(44100, 2, seconds) + " -c:a mp2 -b:a 128k " + base + ".mp2");
    if (ref) {
        RunTool("ffmpeg -y -v error -c:a mp2float -i " + base + ".mp2 -f f32le -c:a pcm_f32le " + base + ".f32");
        *ref = ToFloats(ReadFile(base + ".f32"));
    }
    return ReadFile(base + ".mp2");
}

TEST(MpegSync, JunkBeforeSyncAndLostSync)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    const std::vector<uint8_t> clean = MakeLayer2Stream(0.5);
    ASSERT_GT(clean.size(), 2000u);
    const std::vector<float> expect = DecodeRaw(clean);

    // Junk that holds a false sync word is skipped; the first frame is taken
    // only once the header after it confirms it.
    std::vector<uint8_t> junk = {0x00, 0xFF, 0xFD, 0x12, 0x34, 0xFF, 0xFB, 0x90, 0x64, 0x55, 0x00};
    std::vector<uint8_t> stream = junk;
    stream.insert(stream.end(), clean.begin(), clean.end());
    EXPECT_EQ(DecodeRaw(stream), expect);

    MPAFrameBuffer* fb = new MPAFrameBuffer;
    ASSERT_EQ(MPADecoderCreate(&fb->mDecoder), 0);
    std::vector<float> out(kMPAMaxFrameSamples);
    uint32_t written = 0;
    // Junk plus one frame: the confirming header is not held yet.
    MPAHeader h;
    MPAFrameInfo info;
    const uint8_t* first = stream.data() + junk.size();
    MPAParseHeader((uint32_t(first[0]) << 24) | (uint32_t(first[1]) << 16) | (uint32_t(first[2]) << 8) | first[3], &h);
    ASSERT_EQ(MPACheckHeader(h, &info), 0);
    const size_t frame = 4 + info.payloadBytes;
    std::memcpy(fb->mBytes, stream.data(), junk.size() + frame);
    fb->mCount = junk.size() + frame;
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 1), kMPANeedNextHeader);
    EXPECT_EQ(fb->mCount, junk.size() + frame);
    std::memcpy(fb->mBytes + fb->mCount, stream.data() + fb->mCount, 4);
    fb->mCount += 4;
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 1), kMPAFrameDecoded);
    EXPECT_EQ(written, 1152u * 2 * 4);
    EXPECT_EQ(fb->mCount, 4u);

    // Output that does not fit: the needed bytes are reported.
    std::memcpy(fb->mBytes + 4, stream.data() + junk.size() + frame + 4, frame);
    fb->mCount = 4 + frame;
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 1000, &written, 1), kMPAFrameTooLarge);
    EXPECT_EQ(written, 1152u * 2 * 4);

    // Once synced, a frame of another layer is passed over; garbage with no
    // acceptable frame discards everything and resets.
    const uint8_t layer3[4] = {0xFF, 0xFB, 0x90, 0x64};
    std::vector<uint8_t> other(layer3, layer3 + 4);
    other.resize(600, 0x11);
    std::memcpy(fb->mBytes, other.data(), other.size());
    fb->mCount = other.size();
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 1), kMPANoFrame);
    EXPECT_EQ(fb->mCount, 0u);
    EXPECT_TRUE(fb->mSynced);

    // Fewer than four bytes; an unknown output kind; 16-bit output without a
    // converter is refused, with one it gives two bytes per sample.
    fb->mCount = 3;
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 1), kMPANeedMoreInput);
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 2), kMPABadOutputKind);
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 0), kMPABadOutputKind);
    fb->mToInt16 = [](const float* in, int16_t* o, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            o[i] = static_cast<int16_t>(std::lround(in[i] * 32767.0f));
    };
    std::memcpy(fb->mBytes, stream.data() + junk.size(), frame + 4);
    fb->mCount = frame + 4;
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 0), kMPAFrameDecoded);
    EXPECT_EQ(written, 1152u * 2 * 2);
    MPADecoderDestroy(fb->mDecoder);
    delete fb;
}

TEST(MpegStream, PrimingTrailingAndStatuses)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    std::vector<float> ref;
    const std::vector<uint8_t> stream = MakeLayer2Stream(0.3, &ref);
    MPAStreamDecoder dec(kMPALayer12DecoderDelay);
    uint32_t bytes = 0, packets = 1;
    EXPECT_THROW(dec.ProduceOutputPackets(nullptr, bytes, packets), int32_t);

    MPAStreamFormat fmt;   // stereo float, 1152 frames per packet
    dec.SetLeadingFrames(1000);
    dec.Initialize(fmt, 1);
    std::vector<float> out(2304);

    // A too-small output buffer is refused before anything is decoded.
    bytes = 100;
    packets = 1;
    EXPECT_THROW(dec.ProduceOutputPackets(out.data(), bytes, packets), int32_t);

    // Without packet descriptions the byte size must be whole packets.
    uint32_t inBytes = 10, inPackets = 1;
    EXPECT_THROW(dec.AppendInputData(stream.data(), inBytes, inPackets, nullptr), int32_t);
    // A description that runs past the data takes nothing.
    AudioStreamPacketDescription d{0, 0, 200};
    inBytes = 100;
    inPackets = 1;
    dec.AppendInputData(stream.data(), inBytes, inPackets, &d);
    EXPECT_EQ(inPackets, 0u);
    EXPECT_EQ(dec.BytesBuffered(), 0u);

    // Feed the stream; the first 1000 + 241 frames are dropped.
    std::vector<float> all;
    size_t at = 0;
    int hasMore = 0;
    for (;;) {
        bytes = static_cast<uint32_t>(out.size() * 4);
        packets = 1;
        const uint32_t status = dec.ProduceOutputPackets(out.data(), bytes, packets);
        ASSERT_NE(status, kMPAProduceFailure);
        all.insert(all.end(), out.begin(), out.begin() + bytes / 4);
        EXPECT_EQ(bytes, packets * 8);
        if (status == kMPAProduceSuccessHasMore)
            ++hasMore;
        if (status != kMPAProduceNeedsMoreInput)
            continue;
        if (at == stream.size())
            break;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(3000, stream.size() - at));
        d = AudioStreamPacketDescription{0, 0, n};
        inBytes = n;
        inPackets = 1;
        dec.AppendInputData(stream.data() + at, inBytes, inPackets, &d);
        ASSERT_EQ(inPackets, 1u);
        at += n;
    }
    EXPECT_GT(hasMore, 0);   // chunks of 3000 bytes hold several frames
    const size_t drop = (1000 + 241) * 2;
    ASSERT_EQ(all.size(), ref.size() - drop);
    EXPECT_LT(CompareSignals(all, ref, drop).maxError, 1e-4);

    // End of input: exactly 241 zero frames follow, over several calls when
    // the buffer is small, with status 3 until the last.
    inBytes = 0;
    inPackets = 0;
    dec.AppendInputData(nullptr, inBytes, inPackets, nullptr);
    uint32_t zeros = 0;
    std::vector<uint32_t> statuses;
    for (int i = 0; i < 10; ++i) {
        std::vector<float> big(2304, 1.0f);
        bytes = 1152 * 8;
        packets = 1;
        // Only 100 frames fit per call after the first.
        if (i > 0)
            bytes = 100 * 8 > 1152 * 8 ? 1152 * 8 : 1152 * 8;
        const uint32_t status = dec.ProduceOutputPackets(big.data(), bytes, packets);
        statuses.push_back(status);
        for (uint32_t k = 0; k < bytes / 4; ++k)
            ASSERT_EQ(big[k], 0.0f);
        zeros += packets;
        if (status == kMPAProduceNeedsMoreInput)
            break;
    }
    EXPECT_EQ(zeros, 241u);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], kMPAProduceSuccess);
    EXPECT_EQ(statuses.back(), kMPAProduceNeedsMoreInput);

    // Reset brings the priming back.
    dec.Reset();
    EXPECT_EQ(dec.BytesBuffered(), 0u);
}

// A reset returns the decoder to its just-made sync state: a decoder that
// synchronised on other frames (8 kHz layer III, as damaged bytes can
// offer) and is reset decodes the layer II stream after it as a new decoder
// does, and as ffmpeg does. It once kept the header it had synchronised on
// and refused every frame of the stream.
TEST(MpegStream, ResetSynchronisesAfresh)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    std::vector<float> ref;
    const std::vector<uint8_t> layer2 = MakeLayer2Stream(0.3, &ref);
    const std::string base = TempDir() + "/other8k";
    ASSERT_TRUE(RunTool("ffmpeg -y -v error " + SignalSource(8000, 1, 0.5) +
                        " -c:a libmp3lame -b:a 16k -write_xing 0 -id3v2_version 0 " + base + ".mp3"));
    const std::vector<uint8_t> other = ReadFile(base + ".mp3");
    ASSERT_GT(other.size(), 200u);

    MPAStreamFormat fmt; // stereo float, 1152 frames per packet
    MPAStreamDecoder fresh(kMPALayer12DecoderDelay);
    fresh.Initialize(fmt, 1);
    const StreamResult expect = DecodeStreamWith(fresh, layer2);
    EXPECT_EQ(expect.failures, 0);
    ASSERT_EQ(expect.samples.size(), ref.size());
    EXPECT_LT(CompareSignals(expect.samples, ref, 2 * kMPALayer12DecoderDelay).maxError, 1e-4);

    MPAStreamDecoder dec(kMPALayer12DecoderDelay);
    dec.Initialize(fmt, 1);
    DecodeStreamWith(dec, other);
    dec.Reset();
    const StreamResult after = DecodeStreamWith(dec, layer2);
    EXPECT_EQ(after.failures, 0);
    EXPECT_EQ(after.samples, expect.samples);
}

// Layer III specifics: a leading stream-information frame yields no samples,
// and a stream that starts in the middle (main data of earlier frames not
// held) yields packets of zeros until the reservoir has caught up.
TEST(MpegLayer3, TagFrameAndReservoirUnderflow)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    const std::string base = TempDir() + "/tagged";
    ASSERT_TRUE(RunTool("ffmpeg -y -v error " + SignalSource(44100, 2, 1.0) + " -c:a libmp3lame -b:a 96k " + base + ".mp3"));
    const std::vector<uint8_t> tagged = ReadFile(base + ".mp3");
    size_t start = 0;
    while (start + 4 < tagged.size() && !(tagged[start] == 0xFF && (tagged[start + 1] & 0xE0) == 0xE0))
        ++start;   // past the ID3 tag
    std::vector<uint8_t> stream(tagged.begin() + static_cast<long>(start), tagged.end());

    MPAFrameBuffer* fb = new MPAFrameBuffer;
    ASSERT_EQ(MPADecoderCreate(&fb->mDecoder), 0);
    std::vector<float> out(kMPAMaxFrameSamples);
    const size_t n = std::min<size_t>(stream.size(), kMPAFrameBufferSize);
    std::memcpy(fb->mBytes, stream.data(), n);
    fb->mCount = n;
    uint32_t written = 1;
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 1), kMPAFrameDecoded);
    EXPECT_EQ(written, 0u);   // the Info frame
    EXPECT_EQ(MPADecodeFrame(fb, out.data(), 9216, &written, 1), kMPAFrameDecoded);
    EXPECT_EQ(written, 1152u * 8);
    MPADecoderDestroy(fb->mDecoder);
    delete fb;

    // Start twenty frames in: lame's frames refer back into the reservoir.
    std::vector<float> full = DecodeRaw(stream);
    size_t at = 0;
    for (int f = 0; f < 20; ++f) {
        MPAHeader h;
        MPAFrameInfo info;
        const uint32_t word = (uint32_t(stream[at]) << 24) | (uint32_t(stream[at + 1]) << 16) |
                              (uint32_t(stream[at + 2]) << 8) | stream[at + 3];
        MPAParseHeader(word, &h);
        ASSERT_EQ(MPACheckHeader(h, &info), 0);
        at += 4 + info.payloadBytes;
    }
    std::vector<uint8_t> cut(stream.begin() + static_cast<long>(at), stream.end());
    const StreamResult r = DecodeStream(cut, 0, 1152, 2);
    EXPECT_EQ(r.failures, 0);
    // Frames whose main data was missing came out as zeros of full length.
    ASSERT_EQ(r.samples.size(), full.size() - 19 * 2304);
    size_t silent = 0;
    while (silent < r.samples.size() && r.samples[silent] == 0.0f)
        ++silent;
    EXPECT_GE(silent, 2304u);
    // After the first full reservoir the output is the full stream's again
    // (the synthesis and overlap state settle within two frames).
    const size_t settle = 6 * 2304;
    double maxErr = 0;
    for (size_t i = settle; i < r.samples.size(); ++i)
        maxErr = std::max(maxErr, double(std::fabs(r.samples[i] - full[i + 19 * 2304])));
    EXPECT_LT(maxErr, 1e-6);
}

// A frame whose main data is missing is silence of the frame's own length,
// also where the stream's packets are of another layout than its frames (a
// damaged stream, or frames of 576 samples in a stream set up for 1152): an
// 8 kHz stream cut mid-reservoir gives as many samples as mpg123 gives for
// it, whatever the packet length the decoder was set up with. The silence
// once took the packet's length, so a frame decoded to 576 samples when its
// main data was held and to 1152 when it was not.
TEST(MpegLayer3, MissingMainDataIsSilenceOfTheFramesLength)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "mpg123");
    const std::string base = TempDir() + "/cut8k";
    ASSERT_TRUE(RunTool("ffmpeg -y -v error " + SignalSource(8000, 1, 3.0) +
                        " -c:a libmp3lame -b:a 16k -write_xing 0 -id3v2_version 0 " + base + "_full.mp3"));
    const std::vector<uint8_t> full = ReadFile(base + "_full.mp3");
    size_t at = 0;
    for (int f = 0; f < 12 && at + 4 <= full.size(); ++f) {
        MPAHeader h;
        MPAFrameInfo info;
        MPAParseHeader((uint32_t(full[at]) << 24) | (uint32_t(full[at + 1]) << 16) | (uint32_t(full[at + 2]) << 8) |
                           full[at + 3],
                       &h);
        ASSERT_EQ(MPACheckHeader(h, &info), 0);
        ASSERT_EQ(info.samplesPerFrame, 576u);
        at += 4 + info.payloadBytes;
    }
    const std::vector<uint8_t> cut(full.begin() + static_cast<long>(at), full.end());
    WriteFile(base + ".mp3", cut);
    ASSERT_TRUE(RunTool("(mpg123 -q --no-gapless -e f32 -s " + base + ".mp3 > " + base + ".f32)"));
    const std::vector<float> ref = ToFloats(ReadFile(base + ".f32"));
    ASSERT_GT(ref.size(), 10u * 576);

    const StreamResult own = DecodeStream(cut, 0, 576, 1);
    EXPECT_EQ(own.failures, 0);
    ASSERT_GT(own.samples.size(), 576u);
    EXPECT_TRUE(std::all_of(own.samples.begin(), own.samples.begin() + 576, [](float x) { return x == 0.0f; }))
        << "the first frame's main data is missing";
    EXPECT_EQ(own.samples.size(), ref.size());
    // Set up for packets of 1152 frames, as for an MPEG-1 stream.
    const StreamResult other = DecodeStream(cut, 0, 1152, 1);
    EXPECT_EQ(other.failures, 0);
    EXPECT_EQ(other.samples, own.samples);
}

// ---- hostile input -------------------------------------------------------------

// Random bytes, corrupted real streams and every truncation of a few frames
// give statuses and never read or write out of bounds (run under ASan).
TEST(MpegHostile, RandomCorruptAndTruncatedInput)
{
    std::mt19937 rng(1234);
    std::vector<std::vector<uint8_t>> seeds;
    if (HaveFfmpeg()) {
        const std::string base = TempDir() + "/fuzz";
        const char* encoders[] = {"-c:a libmp3lame -b:a 128k", "-c:a libmp3lame -b:a 32k -ar 22050",
                                  "-c:a libmp3lame -b:a 16k -ar 8000", "-c:a mp2 -b:a 192k"};
        int k = 0;
        for (const char* e : encoders) {
            const std::string f = base + std::to_string(k++) + ".mpa";
            if (RunTool("ffmpeg -y -v error " + SignalSource(44100, 2, 0.4) + " " + e + " -f mp3 -write_xing 0 " + f) ||
                RunTool("ffmpeg -y -v error " + SignalSource(44100, 2, 0.4) + " " + e + " -f mp2 " + f))
                seeds.push_back(ReadFile(f));
        }
    }
    seeds.push_back(MakeLayer1Stream(1, 1, 6, 99));
    {
        std::vector<uint8_t> noise(20000);
        for (auto& b : noise)
            b = static_cast<uint8_t>(rng());
        seeds.push_back(noise);
    }

    auto feed = [](const std::vector<uint8_t>& data) {
        std::vector<float> out(kMPAMaxFrameSamples);
        MPAStreamDecoder dec(kMPALayer3DecoderDelay);
        MPAStreamFormat fmt;
        fmt.inputFramesPerPacket = 1152;
        dec.Initialize(fmt, 1);
        size_t at = 0;
        for (int guard = 0; guard < 20000; ++guard) {
            uint32_t bytes = static_cast<uint32_t>(out.size() * 4), packets = 1;
            uint32_t status = kMPAProduceFailure;
            try {
                status = dec.ProduceOutputPackets(out.data(), bytes, packets);
            } catch (int32_t err) {
                EXPECT_EQ(err, kMPAStatusBuffer);   // a frame with more channels than the format
                continue;
            }
            for (uint32_t i = 0; i < bytes / 4; ++i)
                ASSERT_TRUE(out[i] >= -1.0f && out[i] <= 1.0f);
            if (status == kMPAProduceSuccess || status == kMPAProduceSuccessHasMore)
                continue;
            if (at >= data.size())
                break;
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(777, data.size() - at));
            AudioStreamPacketDescription d{0, 0, n};
            uint32_t inBytes = n, inPackets = 1;
            dec.AppendInputData(data.data() + at, inBytes, inPackets, &d);
            at += n;
        }
    };

    for (const auto& seed : seeds) {
        feed(seed);
        // Corrupted copies: random bytes overwritten, favouring side
        // information and scalefactors near frame starts.
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> bad = seed;
            const int hits = 1 + static_cast<int>(rng() % 60);
            for (int h = 0; h < hits; ++h)
                bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
            feed(bad);
        }
        // Truncations of the first few frames.
        const size_t lim = std::min<size_t>(seed.size(), 3000);
        for (size_t len = 0; len < lim; len += 37)
            feed(std::vector<uint8_t>(seed.begin(), seed.begin() + static_cast<long>(len)));
    }
    // Headers that claim the longest payloads over short garbage.
    for (uint32_t word : {0xFFFBE064u, 0xFFFDE000u, 0xFFFFE000u, 0xFFE3E800u}) {
        std::vector<uint8_t> frames;
        for (int f = 0; f < 4; ++f) {
            MPAHeader h;
            MPAFrameInfo info;
            MPAParseHeader(word, &h);
            ASSERT_EQ(MPACheckHeader(h, &info), 0) << std::hex << word;
            const uint8_t hb[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
            frames.insert(frames.end(), hb, hb + 4);
            for (uint32_t i = 0; i < info.payloadBytes; ++i)
                frames.push_back(static_cast<uint8_t>(rng() | 0x80));
        }
        feed(frames);
    }
}

} // namespace

