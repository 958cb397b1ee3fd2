// Streams made by lame (through ffmpeg's libmp3lame), twolame and ffmpeg's
// own Layer II encoder, decoded through the AudioCodec calls and compared
// with libmpg123's float output within the full-accuracy limits of the MPEG
// audio compliance test: RMS error below 2^-15 / sqrt(12) and peak error
// below 2^-14 of full scale. Streams of the lame program at every MPEG-2 and
// MPEG-2.5 rate, tones across the band, against libmpg123 and lame's own
// decoder.
#include <Tonivex/AudioCodec.h>

#include <gtest/gtest.h>

#include <mpg123.h>

#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernels.h"
#include "DspLib/DspLevels.h"
#include "MPEGLossSupport.h"
#include "ToolSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr UInt32 kLpcm = TVX_FOURCC('l', 'p', 'c', 'm');

bool RunTool(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// libmpg123 fed the whole stream, float output, no gapless trimming: the
// samples as the synthesis filterbank leaves them, decoder delay included.
std::vector<float> DecodeWithMpg123(const std::vector<uint8_t>& stream, long rate, int channels)
{
    std::vector<float> result;
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr)
        return result;
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, stream.data(), stream.size()) == MPG123_OK) {
        std::vector<float> buffer(8192);
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(mh, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size() * 4, &done);
            result.insert(result.end(), buffer.begin(), buffer.begin() + done / 4);
            if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done > 0))
                continue;
            if (r != MPG123_OK)
                break;
        }
    }
    mpg123_delete(mh);
    return result;
}

// The stream through the decoder component, float output, appended in
// chunks (of 777 bytes, or ending at the offsets given); the component drops
// the decoder delay at the start and pads as many zero frames at the end.
std::vector<float> DecodeWithCodec(UInt32 subtype, const std::vector<uint8_t>& stream, Float64 rate, UInt32 channels,
                                   int* failures, const std::vector<size_t>* chunkEnds = nullptr)
{
    std::vector<float> result;
    const AudioComponentDescription desc = {kAudioDecoderComponentType, subtype, TVX_FOURCC('n', 'r', 'l', 'o'), 0,
                                            0};
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    AudioCodec codec = nullptr;
    if (component == nullptr || AudioComponentInstanceNew(component, &codec) != 0)
        return result;
    AudioStreamBasicDescription in{};
    in.mFormatID = subtype;
    in.mSampleRate = rate;
    in.mChannelsPerFrame = channels;
    AudioStreamBasicDescription out{};
    out.mFormatID = kLpcm;
    out.mSampleRate = rate;
    out.mChannelsPerFrame = channels;
    out.mBitsPerChannel = 32;
    out.mFormatFlags = 9;
    out.mFramesPerPacket = 1;
    out.mBytesPerFrame = out.mBytesPerPacket = 4 * channels;
    if (AudioCodecInitialize(codec, &in, &out, nullptr, 0) == 0) {
        std::vector<float> buffer(1152 * channels);
        size_t at = 0;
        bool ended = false;
        for (int guard = 0; guard < 1000000; ++guard) {
            UInt32 bytes = static_cast<UInt32>(buffer.size() * 4), packets = 1, status = 0;
            AudioCodecProduceOutputPackets(codec, buffer.data(), &bytes, &packets, nullptr, &status);
            if (status == kAudioCodecProduceOutputPacketFailure)
                ++*failures;
            result.insert(result.end(), buffer.begin(), buffer.begin() + bytes / 4);
            if (status == kAudioCodecProduceOutputPacketNeedsMoreInputData ||
                status == kAudioCodecProduceOutputPacketFailure) {
                if (ended)
                    break;
                size_t n = std::min<size_t>(777, stream.size() - at);
                if (chunkEnds != nullptr) {
                    const auto end = std::upper_bound(chunkEnds->begin(), chunkEnds->end(), at);
                    n = (end != chunkEnds->end() ? *end : stream.size()) - at;
                }
                AudioStreamPacketDescription d{0, 0, static_cast<UInt32>(n)};
                UInt32 inBytes = static_cast<UInt32>(n), inPackets = n ? 1 : 0;
                const uint8_t dummy = 0;
                AudioCodecAppendInputData(codec, n ? stream.data() + at : &dummy, &inBytes, &inPackets, &d);
                at += inBytes;
                ended = n == 0;
            } else if (status == kAudioCodecProduceOutputPacketSuccess && ended && bytes == 0) {
                break;
            }
        }
    } else {
        ++*failures;
    }
    AudioComponentInstanceDispose(codec);
    return result;
}

struct Case {
    const char* name;
    const char* encoder;   // ffmpeg encoder arguments
    int rate;
    int channels;
    bool layer3;
};

const Case kCases[] = {
    {"l3_44k_joint_ms_128", "-c:a libmp3lame -b:a 128k -joint_stereo 1", 44100, 2, true},
    {"l3_44k_stereo_256", "-c:a libmp3lame -b:a 256k -joint_stereo 0", 44100, 2, true},
    {"l3_44k_mono_96", "-c:a libmp3lame -b:a 96k", 44100, 1, true},
    {"l3_44k_vbr_q0", "-c:a libmp3lame -q:a 0", 44100, 2, true},
    {"l3_44k_vbr_q6_mono", "-c:a libmp3lame -q:a 6", 44100, 1, true},
    {"l3_48k_joint_320", "-c:a libmp3lame -b:a 320k", 48000, 2, true},
    {"l3_22k_joint_64", "-c:a libmp3lame -b:a 64k", 22050, 2, true},
    {"l3_22k_vbr_mono", "-c:a libmp3lame -q:a 4", 22050, 1, true},
    {"l3_8k_mono_16", "-c:a libmp3lame -b:a 16k", 8000, 1, true},
    {"l3_8k_joint_vbr", "-c:a libmp3lame -q:a 5", 8000, 2, true},
    {"l2_44k_stereo_ffmpeg", "-c:a mp2 -b:a 192k", 44100, 2, false},
    {"l2_48k_mono_ffmpeg", "-c:a mp2 -b:a 96k", 48000, 1, false},
    // One channel at 160 and 192 kbit/s, Layer II's highest single-channel
    // rate, at every MPEG-1 rate (at 192 kbit/s a broadcast setting).
    {"l2_48k_mono_160", "-c:a mp2 -b:a 160k", 48000, 1, false},
    {"l2_48k_mono_192", "-c:a mp2 -b:a 192k", 48000, 1, false},
    {"l2_44k_mono_160", "-c:a mp2 -b:a 160k", 44100, 1, false},
    {"l2_44k_mono_192", "-c:a mp2 -b:a 192k", 44100, 1, false},
    {"l2_32k_mono_160", "-c:a mp2 -b:a 160k", 32000, 1, false},
    {"l2_32k_mono_192", "-c:a mp2 -b:a 192k", 32000, 1, false},
    {"l2_22k_stereo_ffmpeg", "-c:a mp2 -b:a 64k", 22050, 2, false},
    {"l2_44k_joint_twolame", "-c:a libtwolame -b:a 128k -mode joint_stereo", 44100, 2, false},
    {"l2_32k_mono_twolame", "-c:a libtwolame -b:a 64k -mode mono", 32000, 1, false},
    {"l2_16k_joint_twolame", "-c:a libtwolame -b:a 48k -mode joint_stereo", 16000, 2, false},
    {"l2_24k_stereo_twolame", "-c:a libtwolame -b:a 64k -mode stereo", 24000, 2, false},
};

// Two tones, a little noise, and bursts that make the Layer III encoder
// switch to short blocks; peaks stay near -6 dB of full scale.
std::string Source(int rate, int channels)
{
    const std::string left = "0.2*sin(2*PI*440*t)+0.1*sin(2*PI*2730*t)+0.04*(random(0)-0.5)"
                             "+0.2*lt(mod(t\\,0.3)\\,0.01)*sin(2*PI*5100*t)";
    const std::string right = "0.15*sin(2*PI*660*t+1)+0.15*sin(2*PI*440*t)+0.04*(random(1)-0.5)"
                              "+0.2*lt(mod(t+0.1\\,0.3)\\,0.01)*sin(2*PI*3900*t)";
    const std::string expr = channels == 1 ? left : left + "|" + right;
    return "-f lavfi -i \"aevalsrc=" + expr + ":s=" + std::to_string(rate) + ":d=2\"";
}

class Mpg123Streams : public ::testing::TestWithParam<Case> {};

TEST_P(Mpg123Streams, WithinFullAccuracyLimitsOfMpg123)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    const Case& c = GetParam();
    const std::string coded = std::string(::testing::TempDir()) + "tvx_mpg123_" + std::to_string(::getpid()) + "_" +
                              c.name + (c.layer3 ? ".mp3" : ".mp2");
    const std::string cmd = "ffmpeg -y -v error " + Source(c.rate, c.channels) + " -ac " +
                            std::to_string(c.channels) + " " + c.encoder + (c.layer3 ? " -write_xing 0 " : " ") +
                            coded;
    const bool made = RunTool(cmd);
    const std::vector<uint8_t> stream = ReadFile(coded);
    std::remove(coded.c_str());
    if (!made)
        GTEST_SKIP() << "encoder not available: " << c.encoder;
    ASSERT_GT(stream.size(), 1000u);

    const std::vector<float> ref = DecodeWithMpg123(stream, c.rate, c.channels);
    ASSERT_GT(ref.size(), size_t(c.rate));
    const UInt32 subtype = c.layer3 ? TVX_FOURCC('.', 'm', 'p', '3') : TVX_FOURCC('.', 'm', 'p', '2');
    // The decoder's own choice of kernel forms (the vector forms where the
    // DSP library reports vector support); the scalar forms and the vector
    // forms of every level this processor runs must give the same samples.
    int failures = 0;
    MPASetKernelsOverride(nullptr);
    const std::vector<float> ours = DecodeWithCodec(subtype, stream, c.rate, static_cast<UInt32>(c.channels), &failures);
    EXPECT_EQ(failures, 0);
    std::vector<int> levels = tvxtest::supportedLevels();
    levels.insert(levels.begin(), -1);   // -1: the scalar forms
    for (int level : levels) {
        MPASetKernelsOverride(level < 0 ? &kMPAKernelsScalar : &MPAVectorKernels(level));
        failures = 0;
        const std::vector<float> other =
            DecodeWithCodec(subtype, stream, c.rate, static_cast<UInt32>(c.channels), &failures);
        EXPECT_EQ(failures, 0);
        EXPECT_TRUE(other == ours) << c.name << ": the forms of level " << level << " (-1: scalar) differ";
    }
    MPASetKernelsOverride(nullptr);

    // The component's output starts the decoder delay later than the raw
    // synthesis output, and is as long.
    const size_t delay = size_t(c.layer3 ? 529 : 241) * c.channels;
    ASSERT_EQ(ours.size(), ref.size());
    double sum = 0, peak = 0;
    const size_t n = ref.size() - delay;
    for (size_t i = 0; i < n; ++i) {
        const double e = double(ours[i]) - ref[i + delay];
        sum += e * e;
        peak = std::max(peak, std::fabs(e));
    }
    const double rms = std::sqrt(sum / double(n));
    EXPECT_LT(rms, std::ldexp(1.0, -15) / std::sqrt(12.0)) << c.name;
    EXPECT_LT(peak, std::ldexp(1.0, -14)) << c.name;
    std::printf("[ %s ] RMS error %.3g, peak error %.3g over %zu samples\n", c.name, rms, peak, n);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpg123Streams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The lame program's own streams at the lower sampling frequencies, where
// every scalefactor band of the rate's table carries a tone: a wrong band
// boundary scales the lines past it with the neighbouring band's factor.
// ffmpeg's decoder shares such a fault at 24 kHz, so the references are
// libmpg123 and lame's decoder.
struct LameCase {
    const char* name;
    int rate;
    int channels;
    const char* mode;   // lame's bit-rate or quality arguments
    int inputRate = 0;  // where lame chooses the rate from another (else the rate)
};

const LameCase kLameCases[] = {
    {"r24k_mono_96", 24000, 1, "-b 96"},
    {"r24k_mono_32", 24000, 1, "-b 32"},
    {"r24k_mono_64", 24000, 1, "-b 64"},
    {"r24k_mono_160", 24000, 1, "-b 160"},
    {"r24k_joint_112", 24000, 2, "-b 112 -m j"},
    {"r24k_stereo_160", 24000, 2, "-b 160 -m s"},
    {"r24k_from_44k_joint_64", 24000, 2, "-b 64", 44100},
    {"r24k_joint_vbr2", 24000, 2, "-V 2"},
    {"r24k_mono_vbr6", 24000, 1, "-V 6"},
    {"r22k_mono_48", 22050, 1, "-b 48"},
    {"r22k_joint_96", 22050, 2, "-b 96 -m j"},
    {"r22k_joint_vbr2", 22050, 2, "-V 2"},
    {"r16k_mono_24", 16000, 1, "-b 24"},
    {"r16k_joint_64", 16000, 2, "-b 64 -m j"},
    {"r16k_mono_vbr4", 16000, 1, "-V 4"},
    {"r12k_mono_32", 12000, 1, "-b 32"},
    {"r12k_joint_48", 12000, 2, "-b 48 -m j"},
    {"r12k_mono_vbr2", 12000, 1, "-V 2"},
    {"r11k_mono_16", 11025, 1, "-b 16"},
    {"r11k_stereo_64", 11025, 2, "-b 64 -m s"},
    {"r8k_mono_8", 8000, 1, "-b 8"},
    {"r8k_mono_24", 8000, 1, "-b 24"},
    {"r8k_joint_vbr2", 8000, 2, "-V 2"},
};

// Eleven tones from 440 Hz to 0.89 of the band's top at 24 kHz, scaled to the
// stream's rate, in a file at the input's rate; in stereo the odd ones go
// left and the even ones right.
std::string ToneCommand(int inputRate, int rate, int channels, const std::string& path)
{
    static const double kTones[] = {440, 1330, 2710, 4150, 5570, 6930, 7390, 8270, 9110, 9970, 10710};
    std::string cmd = "sox -n -r " + std::to_string(inputRate) + " -c " + std::to_string(channels) + " -b 16 " +
                      path + " synth 2";
    for (double f : kTones)
        cmd += " sine " + std::to_string(f * rate / 24000.0);
    cmd += channels == 1 ? " remix -" : " remix 1,3,5,7,9,11 2,4,6,8,10";
    return cmd + " norm -3";
}

class LameStreams : public ::testing::TestWithParam<LameCase> {};

TEST_P(LameStreams, MatchMpg123AndLamesDecoder)
{
    for (const char* tool : {"sox", "lame"})
        if (!tvxtools::HaveTool(tool))
            GTEST_SKIP() << tool << " not installed";
    const LameCase& c = GetParam();
    tvxtools::ScratchDir dir("tvx_lame_rates");
    ASSERT_FALSE(dir.Path().empty());
    const std::string wav = dir.Path() + "/in.wav", mp3 = dir.Path() + "/in.mp3", pcm = dir.Path() + "/lame.s16";
    const std::string resample = c.inputRate ? "" : " --resample " + std::to_string(c.rate / 1000.0);
    ASSERT_TRUE(tvxtools::RunTool(ToneCommand(c.inputRate ? c.inputRate : c.rate, c.rate, c.channels, wav) + " 2>/dev/null"));
    ASSERT_TRUE(tvxtools::RunTool("lame --quiet " + std::string(c.mode) + resample + " " + wav + " " + mp3));
    ASSERT_TRUE(tvxtools::RunTool("lame --quiet --decode -t " + mp3 + " " + pcm));
    const std::vector<uint8_t> stream = tvxtools::ReadFile(mp3);
    ASSERT_GT(stream.size(), 1000u);
    // lame keeps the rate asked for, or picks the one expected (its first
    // header, the tag frame's, says which).
    static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    ASSERT_EQ(stream[0], 0xFF);
    ASSERT_LT((stream[2] >> 2) & 3, 3);
    ASSERT_EQ(kRates[(stream[1] >> 3) & 3][(stream[2] >> 2) & 3], c.rate);

    int failures = 0;
    const std::vector<float> ours =
        DecodeWithCodec(TVX_FOURCC('.', 'm', 'p', '3'), stream, c.rate, static_cast<UInt32>(c.channels), &failures);
    EXPECT_EQ(failures, 0);
    const std::vector<float> ref = DecodeWithMpg123(stream, c.rate, c.channels);
    ASSERT_GT(ref.size(), size_t(c.rate));
    ASSERT_EQ(ours.size(), ref.size());

    // libmpg123's raw output holds the decoder delay the component drops.
    const size_t delay = size_t(529) * c.channels;
    double signal = 0, error = 0;
    for (size_t i = 0; i + delay < ref.size(); ++i) {
        signal += double(ref[i + delay]) * ref[i + delay];
        const double e = double(ours[i]) - ref[i + delay];
        error += e * e;
    }
    const double snr = 10 * std::log10(signal / std::max(error, 1e-30));
    EXPECT_GE(snr, 90.0) << c.name;

    // lame's decoder writes 16-bit samples from the end of the encoder
    // delay its tag names (576 frames after the component's first sample),
    // or, where the tag frame is too short to hold the delay (the lowest bit
    // rates), from the component's first sample to the stream's end: ours
    // rounded the same way lie within one step of them.
    const std::vector<uint8_t> lameBytes = tvxtools::ReadFile(pcm);
    const size_t lameSamples = lameBytes.size() / 2;
    const size_t skip = lameSamples + delay == ours.size() ? 0 : size_t(576) * c.channels;
    ASSERT_GT(lameSamples, size_t(c.rate));
    ASSERT_LE(skip + lameSamples, ours.size());
    int worst = 0;
    size_t off = 0;
    for (size_t i = 0; i < lameSamples; ++i) {
        const int16_t theirs = static_cast<int16_t>(lameBytes[2 * i] | (lameBytes[2 * i + 1] << 8));
        const double x = std::clamp(double(ours[skip + i]) * 32768.0, -32768.0, 32767.0);
        const int mine = static_cast<int>(x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5));
        if (std::abs(mine - theirs) > worst) {
            worst = std::abs(mine - theirs);
            off = i;
        }
    }
    EXPECT_LE(worst, 1) << c.name << ": sample " << off;
    std::printf("[ %s ] SNR against libmpg123 %.1f dB, largest step from lame's decoder %d\n", c.name, snr, worst);
}

INSTANTIATE_TEST_SUITE_P(Rates, LameStreams, ::testing::ValuesIn(kLameCases),
                         [](const ::testing::TestParamInfo<LameCase>& info) { return info.param.name; });

// lame's streams with one frame in the middle damaged (its sync byte
// overwritten), appended a frame at a time with the damaged bytes in front
// of the next frame (as a packetiser that does not recognise them leaves
// them): the decoder passes over the damaged bytes, and the frames after
// them whose main data began in the lost frame take none from the frames
// before it (they once decoded those frames' bytes as theirs: garbage well
// above the signal's level). The reference is libmpg123 fed the intact
// stream (fed the damaged one, the mpg123 program and library may take the
// damaged bytes for frames of their own): its samples up to the frame before
// the loss, and from six frames after it those from the frame after the lost
// one on; no granule in between louder than the intact audio around it.
TEST(Mpg123DamagedStreams, TheFramesAfterALostOneTakeNoMainDataFromBeforeIt)
{
    for (const char* tool : {"sox", "lame"})
        if (!tvxtools::HaveTool(tool))
            GTEST_SKIP() << tool << " not installed";
    const LameCase cases[] = {
        {"r22k_joint_64", 22050, 2, "-b 64"},
        {"r22k_mono_vbr4", 22050, 1, "-V 4"},
    };
    tvxtools::ScratchDir dir("tvx_lame_damaged");
    ASSERT_FALSE(dir.Path().empty());
    for (const LameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.Path() + "/in.wav", mp3 = dir.Path() + "/in.mp3";
        ASSERT_TRUE(tvxtools::RunTool(ToneCommand(c.rate, c.rate, c.channels, wav) + " 2>/dev/null"));
        ASSERT_TRUE(tvxtools::RunTool("lame --quiet " + std::string(c.mode) + " --resample " +
                                      std::to_string(c.rate / 1000.0) + " " + wav + " " + mp3));
        const std::vector<uint8_t> stream = tvxtools::ReadFile(mp3);
        const std::vector<float> ref = DecodeWithMpg123(stream, c.rate, c.channels);
        std::vector<size_t> starts;
        for (size_t at = 0; at + 4 <= stream.size();) {
            MPAHeader header;
            MPAFrameInfo info;
            MPAParseHeader((uint32_t(stream[at]) << 24) | (uint32_t(stream[at + 1]) << 16) |
                               (uint32_t(stream[at + 2]) << 8) | stream[at + 3],
                           &header);
            if (MPACheckHeader(header, &info) != 0)
                break;
            starts.push_back(at);
            at += 4 + info.payloadBytes;
        }
        ASSERT_GT(starts.size(), 40u);
        // A few frames in a row, each lost alone.
        for (size_t k = starts.size() / 3; k < starts.size() / 3 + 6; ++k) {
            SCOPED_TRACE(testing::Message() << "frame " << k);
            std::vector<uint8_t> damaged = stream;
            damaged[starts[k]] = 0;
            std::vector<size_t> chunkEnds(starts.begin() + 1, starts.end());
            chunkEnds.erase(chunkEnds.begin() + long(k));

            int failures = 0;
            const std::vector<float> ours = DecodeWithCodec(TVX_FOURCC('.', 'm', 'p', '3'), damaged, c.rate,
                                                            static_cast<UInt32>(c.channels), &failures, &chunkEnds);
            EXPECT_EQ(failures, 0);
            // libmpg123's raw output holds the decoder delay the component
            // drops; the first frame is lame's tag, which yields nothing.
            const long ch = c.channels, fpp = 576, delay = 529 * ch;
            const long lostAt = long(k - 1) * fpp * ch - delay;
            const long from = lostAt - fpp * ch, to = lostAt + 6 * fpp * ch;
            ASSERT_GT(long(ours.size()), to + 8 * fpp * ch);
            EXPECT_LE(tvxtest::WorstDifference(ours, ref, delay, 0, from), std::ldexp(1.0, -14)) << "before the loss";
            EXPECT_LE(tvxtest::WorstDifference(ours, ref, delay + fpp * ch, to, long(ref.size())),
                      std::ldexp(1.0, -14))
                << "after the loss";
            tvxtest::ExpectNoLouderThan(ours, {{&ref, delay}, {&ref, delay + fpp * ch}}, ch, from, to);
        }
    }
}

} // namespace
