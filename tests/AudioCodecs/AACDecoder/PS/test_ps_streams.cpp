// HE-AAC v2 end to end: ffmpeg's mono LC streams with SBR payloads whose
// sbr_extension carries ps_data from the test-side writer (implicit
// signalling), decoded by ffmpeg's float decoder (which opens mono SBR
// streams with parametric stereo) and by the HE decoder object configured
// with parametric stereo; the independent encoder's HE v2 streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../Decoder/AACDecoderTestSupport.h"
#include "PSStreamSupport.h"
#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACImplicitSBR.h"
#include "AudioCodecs/Codecs/AACDecoder/PS/SBRParametricStereoElement.h"
#include "FuzzCorpus.h"
#include "PSFuzz.h"
#include "PSTestSupport.h"

namespace {

struct V2Decode {
    int32_t status = 0;
    uint32_t channels = 0, frames = 0;
    std::vector<std::vector<float>> samples = std::vector<std::vector<float>>(2);
};

V2Decode DecodeV2(const std::vector<uint8_t>& s)
{
    V2Decode d;
    ScopedDecoderConfig config;
    if (!aactest::ConfigFromAdts(s, config)) {
        d.status = -100;
        return d;
    }
    config.c.extensionObjectType = MP4AudioObjectType(29);
    config.c.sbrPresent = 1;
    config.c.psPresent = 1;
    config.c.extensionSamplingFrequency.Set(2 * config.c.samplingFrequency.Get());
    AACDecoderCore decoder;
    d.status = decoder.Configure(config.c);
    if (d.status != 0)
        return d;
    std::vector<std::vector<float>> frame(2, std::vector<float>(2048));
    AACOutputRequest request{};
    request.gain = 1.0f / 32768.0f;
    request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
    request.buffers[0] = frame[0].data();
    request.buffers[1] = frame[1].data();
    for (const aactest::AdtsFrame& f : aactest::SplitAdts(s)) {
        d.status = decoder.DecodeAccessUnit(s.data() + f.offset, f.size, request);
        if (d.status != 0)
            return d;
        d.frames = request.frames;
        d.channels = request.channels;
        for (uint32_t c = 0; c < 2; ++c)
            d.samples[c].insert(d.samples[c].end(), frame[c].begin(), frame[c].begin() + request.frames);
    }
    return d;
}

} // namespace

TEST(PSStreams, CraftedV2StreamsMatchFFmpeg)
{
    double worst = 400.0;
    for (uint32_t rate : {22050u, 24000u, 16000u}) {
        const std::vector<uint8_t> s = pstest::CraftV2(rate, rate + 7);
        ASSERT_FALSE(s.empty()) << rate;
        const std::string path = testing::TempDir() + "ps_crafted_" + std::to_string(rate) + ".aac";
        ASSERT_TRUE(aactest::WriteBytes(path, s));
        int refChannels = 0;
        const std::vector<float> ref = aactest::FFmpegDecode(path, &refChannels);
        std::remove(path.c_str());
        ASSERT_EQ(refChannels, 2);
        const V2Decode d = DecodeV2(s);
        ASSERT_EQ(d.status, 0) << rate;
        ASSERT_EQ(d.channels, 2u);
        ASSERT_EQ(d.frames, 2048u);
        for (int ch = 0; ch < 2; ++ch) {
            const double snr = aactest::ChannelSnr(d.samples[ch], ref, 2, ch, 4096);
            std::printf("crafted v2 %u Hz core, channel %d: %.1f dB\n", rate, ch, snr);
            // Measured 45.4 dB at worst; pinned 3 dB below.
            EXPECT_GE(snr, 42.0) << rate << " " << ch;
            worst = std::min(worst, snr);
        }
    }
    std::printf("worst crafted v2 SNR: %.1f dB\n", worst);
}

// The independent encoder's HE v2 streams (implicit signalling, tests/data/
// aac-he) against ffmpeg's float decoder.
TEST(PSStreams, IndependentEncoderV2Streams)
{
    for (const char* name : {"he2-44k-32k.aac", "he2-44k-24k-plucks.aac", "he2-44k-24k-sweep.aac"}) {
        const std::string path = tvxtools::TestDataPath(std::string("aac-he/") + name);
        const std::vector<uint8_t> s = tvxtools::ReadFile(path);
        ASSERT_FALSE(s.empty()) << "missing test stream " << path;
        int refChannels = 0;
        const std::vector<float> ref = aactest::FFmpegDecode(path, &refChannels);
        ASSERT_EQ(refChannels, 2);
        const V2Decode d = DecodeV2(s);
        ASSERT_EQ(d.status, 0) << name;
        ASSERT_EQ(d.channels, 2u);
        for (int ch = 0; ch < 2; ++ch) {
            const double snr = aactest::ChannelSnr(d.samples[ch], ref, 2, ch, 4096);
            std::printf("%s channel %d: %.1f dB\n", name, ch, snr);
            // Measured 60.7 dB at worst (the sweep); pinned 3 dB below.
            EXPECT_GE(snr, 57.0) << name << " " << ch;
        }
    }
}

// Element rules: a frame without ps_data gives the same signal on both
// channels; parametric stereo gives one element under key 0 and two
// channels whatever the channel configuration says; a mono HE
// configuration without it keeps one channel.
TEST(PSStreams, ElementRules)
{
    const std::vector<uint8_t> mono =
        aactest::EncodeAdts("aevalsrc=0.3*sin(2*PI*440*t):s=22050:d=0.5", "-b:a 48k -aac_pns 0");
    sbrtest::SBRStreamWriter writer(22050, 5);
    const std::vector<uint8_t> s = pstest::WithSBRFills(mono, [&writer]() { return writer.FramePayload(1, false); });
    ASSERT_FALSE(s.empty());
    const V2Decode d = DecodeV2(s);
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(d.channels, 2u);
    ASSERT_EQ(d.samples[0].size(), d.samples[1].size());
    EXPECT_TRUE(d.samples[0] == d.samples[1]);

    for (uint32_t channelConfiguration : {1u, 2u}) {
        ScopedDecoderConfig config;
        ASSERT_TRUE(aactest::ConfigFromAdts(s, config));
        config.c.channelConfiguration = channelConfiguration;
        config.c.extensionObjectType = MP4AudioObjectType(29);
        config.c.sbrPresent = 1;
        config.c.psPresent = 1;
        config.c.extensionSamplingFrequency.Set(44100);
        AACDecoderCore decoder;
        ASSERT_EQ(decoder.Configure(config.c), 0);
        ASSERT_EQ(decoder.SBR().ElementCount(), 1u);
        EXPECT_NE(dynamic_cast<SBRParametricStereoElement*>(decoder.SBR().Element(0)), nullptr);
    }
    ScopedDecoderConfig config;
    ASSERT_TRUE(aactest::ConfigFromAdts(s, config));
    config.c.extensionObjectType = MP4AudioObjectType(5);
    config.c.sbrPresent = 1;
    config.c.psPresent = -1;
    config.c.extensionSamplingFrequency.Set(44100);
    AACDecoderCore decoder;
    ASSERT_EQ(decoder.Configure(config.c), 0);
    std::vector<float> left(2048), right(2048, 7.0f);
    AACOutputRequest request{};
    request.gain = 1.0f / 32768.0f;
    request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
    request.buffers[0] = left.data();
    request.buffers[1] = right.data();
    const aactest::AdtsFrame f = aactest::SplitAdts(s).front();
    ASSERT_EQ(decoder.DecodeAccessUnit(s.data() + f.offset, f.size, request), 0);
    EXPECT_EQ(request.channels, 1u);
}

namespace {

struct Probe {
    int32_t status = 0;
    ScopedDecoderConfig config;
};

// The configuration from the first ADTS header, then the probe on the
// frame's raw_data_block.
void RunProbe(const std::vector<uint8_t>& s, Probe& p, uint32_t channelConfiguration = 0)
{
    ASSERT_TRUE(aactest::ConfigFromAdts(s, p.config));
    if (channelConfiguration != 0)
        p.config.c.channelConfiguration = channelConfiguration;
    const aactest::AdtsFrame f = aactest::SplitAdts(s).front();
    WordBitReader reader(s.data() + f.offset, f.size);
    p.status = ProbeImplicitSBR(reader, p.config.c);
}

} // namespace

TEST(PSStreams, ProbeImplicitSBR)
{
    // A mono stream with SBR: SBR and parametric stereo signalled.
    const std::vector<uint8_t> mono = pstest::CraftV2(22050, 3);
    ASSERT_FALSE(mono.empty());
    {
        Probe p;
        RunProbe(mono, p);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.config.c.extensionObjectType.Get(), 5u);
        EXPECT_EQ(p.config.c.sbrPresent, 1);
        EXPECT_EQ(p.config.c.extensionSamplingFrequency.Get(), 44100u);
        EXPECT_EQ(p.config.c.syncExtensionType, 0x2B7u);
        EXPECT_EQ(p.config.c.psPresent, 1);
        EXPECT_EQ(p.config.c.syncExtensionType2, 0x548u);
        EXPECT_EQ(p.config.c.channelConfiguration, 1u);
    }
    // Two channels said, one SCE with SBR found: rewritten to one channel.
    {
        Probe p;
        RunProbe(mono, p, 2);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.config.c.channelConfiguration, 1u);
        EXPECT_EQ(p.config.c.sbrPresent, 1);
        EXPECT_EQ(p.config.c.psPresent, 1);
    }
    // A stereo stream without SBR: unchanged.
    {
        const std::vector<uint8_t> stereo = aactest::EncodeAdts(
            "aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=44100:d=0.3", "-b:a 96k");
        Probe p;
        ASSERT_TRUE(aactest::ConfigFromAdts(stereo, p.config));
        const AACDecoderConfig before = p.config.c;
        RunProbe(stereo, p);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(std::memcmp(&before, &p.config.c, sizeof(before)), 0);
    }
    // A first configure that fails leaves the configuration alone.
    {
        Probe p;
        ASSERT_TRUE(aactest::ConfigFromAdts(mono, p.config));
        p.config.c.channelConfiguration = 40;
        const AACDecoderConfig before = p.config.c;
        const aactest::AdtsFrame f = aactest::SplitAdts(mono).front();
        WordBitReader reader(mono.data() + f.offset, f.size);
        EXPECT_NE(ProbeImplicitSBR(reader, p.config.c), 0);
        EXPECT_EQ(std::memcmp(&before, &p.config.c, sizeof(before)), 0);
    }
}

// Bounded run of the probe fuzz entry over a crafted HE v2 stream and
// mutations of its first frames.
TEST(PSStreams, ProbeFuzzEntryOnMutatedStreams)
{
    std::vector<uint8_t> s = pstest::CraftV2(22050, 9);
    ASSERT_FALSE(s.empty());
    const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(s);
    ASSERT_GT(frames.size(), 8u);
    s.resize(frames[8].offset - 7);
    EXPECT_GT(FuzzProbeImplicitSBR(s.data(), s.size()), 0u);
    fuzztest::Random r{777};
    for (int round = 0; round < 60; ++round) {
        fuzztest::Bytes b = s;
        for (uint32_t m = 0, n = 1 + r.Below(4); m < n; ++m) {
            // Mostly past the ADTS header, so that the probe runs.
            const size_t at = 7 + r.Below(b.size() - 7);
            if (r.Below(2) == 0)
                b[at] ^= static_cast<uint8_t>(1u << r.Below(8));
            else
                b[at] = static_cast<uint8_t>(r.Next());
        }
        FuzzProbeImplicitSBR(b.data(), b.size());
    }
}
