// HE-AAC decoding end to end: ffmpeg's LC streams with SBR payloads of the
// test-side writer put before ID_END (implicit signalling), decoded by
// ffmpeg's float decoder at twice the core rate and by the HE decoder
// object; the element and decoder rules on such streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../Decoder/AACDecoderTestSupport.h"
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRElement.h"
#include "SBRStreamWriter.h"

namespace {

struct Crafted {
    std::vector<uint8_t> stream;
    uint32_t rate = 0, channels = 0;
};

std::string Source(uint32_t rate, uint32_t channels)
{
    const std::string left = "0.3*sin(2*PI*440*t)+0.15*sin(2*PI*1250*t)+0.05*(random(0)-0.5)";
    const std::string right = "0.25*sin(2*PI*660*t)+0.1*sin(2*PI*3100*t)+0.05*(random(1)-0.5)";
    return "aevalsrc=" + left + (channels == 2 ? "|" + right : "") + ":s=" + std::to_string(rate) + ":d=2";
}

// ffmpeg's LC stream with one SBR fill element per frame. Noise
// substitution is off: its random noise would differ from ffmpeg's.
Crafted Craft(uint32_t rate, uint32_t channels, bool crc, uint32_t seed)
{
    Crafted c;
    c.rate = rate;
    c.channels = channels;
    const std::vector<uint8_t> lc = aactest::EncodeAdts(Source(rate, channels), "-b:a 48k -aac_pns 0");
    sbrtest::SBRStreamWriter writer(rate, seed);
    for (const aactest::AdtsFrame& f : aactest::SplitAdts(lc)) {
        std::vector<uint8_t> block;
        if (f.header != 7 || !sbrtest::InsertFill(lc.data() + f.offset, f.size, writer.FramePayload(channels, crc),
                                                  block))
            return Crafted{};
        sbrtest::AppendAdtsFrame(c.stream, lc.data() + f.offset - 7, block);
    }
    return c;
}

struct HEDecode {
    int32_t status = 0;
    std::vector<std::vector<float>> samples;
    uint32_t frames = 0;
};

HEDecode DecodeHE(const std::vector<uint8_t>& s, bool singleRate = false)
{
    HEDecode d;
    ScopedDecoderConfig config;
    if (!aactest::ConfigFromAdts(s, config)) {
        d.status = -100;
        return d;
    }
    const uint32_t rate = config.c.samplingFrequency.Get();
    config.c.extensionObjectType = MP4AudioObjectType(5);
    config.c.sbrPresent = 1;
    config.c.extensionSamplingFrequency.Set(singleRate ? rate : 2 * rate);
    AACDecoderCore decoder;
    d.status = decoder.Configure(config.c);
    if (d.status != 0)
        return d;
    const uint32_t channels = decoder.Core().ChannelCount();
    d.samples.resize(channels);
    std::vector<std::vector<float>> frame(channels, std::vector<float>(2048));
    AACOutputRequest request{};
    request.gain = 1.0f / 32768.0f;
    request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
    for (uint32_t c = 0; c < channels; ++c)
        request.buffers[c] = frame[c].data();
    for (const aactest::AdtsFrame& f : aactest::SplitAdts(s)) {
        d.status = decoder.DecodeAccessUnit(s.data() + f.offset, f.size, request);
        if (d.status != 0)
            return d;
        d.frames = request.frames;
        for (uint32_t c = 0; c < channels; ++c)
            d.samples[c].insert(d.samples[c].end(), frame[c].begin(), frame[c].begin() + request.frames);
    }
    return d;
}

// The SNR of ours against the reference channel at the best lag.
double AlignedSnr(const std::vector<float>& ours, const std::vector<float>& ref, int channels, int channel,
                  int* lagOut)
{
    const int64_t n = static_cast<int64_t>(std::min(ours.size(), ref.size() / channels));
    double best = -1e300;
    int bestLag = 0;
    for (int lag = -2; lag <= 2; ++lag) {
        double dot = 0;
        for (int64_t i = 8192; i < std::min<int64_t>(n, 8192 + 8192); i += 3) {
            const int64_t j = i + lag;
            if (j >= 0 && j < n)
                dot += double(ours[i]) * ref[j * channels + channel];
        }
        if (dot > best) {
            best = dot;
            bestLag = lag;
        }
    }
    *lagOut = bestLag;
    double signal = 0, noise = 0;
    for (int64_t i = 8192; i + 4096 < n; ++i) {
        const int64_t j = i + bestLag;
        if (j < 0 || j >= n)
            continue;
        const double r = ref[j * channels + channel];
        signal += r * r;
        noise += (ours[i] - r) * (ours[i] - r);
    }
    return noise == 0 ? 400.0 : 10.0 * std::log10(signal / noise);
}

TEST(SBRStreams, CraftedStreamsMatchFFmpeg)
{
    struct Case {
        uint32_t rate, channels;
        bool crc;
    };
    const Case cases[] = {{24000, 2, false}, {22050, 1, true}, {16000, 2, true}, {24000, 1, false},
                          {22050, 2, false}};
    double worst = 400.0;
    for (const Case& k : cases) {
        const Crafted c = Craft(k.rate, k.channels, k.crc, k.rate + k.channels);
        ASSERT_FALSE(c.stream.empty()) << k.rate;
        const std::string path = testing::TempDir() + "sbr_crafted_" + std::to_string(k.rate) + "_" +
                                 std::to_string(k.channels) + ".aac";
        ASSERT_TRUE(aactest::WriteBytes(path, c.stream));
        int refChannels = 0;
        const std::vector<float> ref = aactest::FFmpegDecode(path, &refChannels);
        std::remove(path.c_str());
        ASSERT_GT(refChannels, 0);
        const HEDecode d = DecodeHE(c.stream);
        ASSERT_EQ(d.status, 0) << k.rate;
        ASSERT_EQ(d.frames, 2048u);
        for (uint32_t ch = 0; ch < k.channels; ++ch) {
            int lag = 0;
            const double snr = AlignedSnr(d.samples[ch], ref, refChannels, static_cast<int>(ch), &lag);
            std::printf("crafted %u Hz core, %u channels, channel %u: %.1f dB at lag %d\n", k.rate, k.channels, ch,
                        snr, lag);
            // Measured 45.0 dB at worst; pinned 3 dB below.
            EXPECT_GE(snr, 42.0) << k.rate << " " << k.channels << " " << ch;
            EXPECT_EQ(lag, 0);
            worst = std::min(worst, snr);
        }
    }
    std::printf("worst crafted-stream SNR: %.1f dB\n", worst);
}

// The streams of an independent HE encoder (implicit signalling, tests/data/
// aac-he), against ffmpeg's float decoder: measured 72.4 dB at worst, pinned
// 3 dB below. The mono stream is compared with ffmpeg's first channel.
TEST(SBRStreams, IndependentEncoderStreams)
{
    const std::string dir = tvxtools::TestDataPath("aac-he/");
    for (const char* name : {"he1-44k-stereo-64k.aac", "he1-44k-stereo-48k-plucks.aac", "he1-32k-stereo-40k.aac",
                             "he1-48k-mono-32k.aac"}) {
        const std::vector<uint8_t> s = tvxtools::ReadFile(dir + name);
        ASSERT_FALSE(s.empty()) << "missing test stream " << dir + name;
        int refChannels = 0;
        const std::vector<float> ref = aactest::FFmpegDecode(dir + name, &refChannels);
        ASSERT_GT(refChannels, 0);
        const HEDecode d = DecodeHE(s);
        ASSERT_EQ(d.status, 0) << name;
        ASSERT_EQ(d.frames, 2048u);
        for (uint32_t ch = 0; ch < d.samples.size(); ++ch) {
            int lag = 0;
            const double snr = AlignedSnr(d.samples[ch], ref, refChannels, static_cast<int>(ch), &lag);
            std::printf("%s channel %u: %.1f dB at lag %d\n", name, ch, snr, lag);
            EXPECT_GE(snr, 69.0) << name << " " << ch;
        }
    }
}

TEST(SBRStreams, SingleRateGivesCoreLengthFrames)
{
    const Crafted c = Craft(24000, 1, false, 3);
    ASSERT_FALSE(c.stream.empty());
    const HEDecode d = DecodeHE(c.stream, true);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.frames, 1024u);
}

TEST(SBRStreams, DecoderObjectRules)
{
    AACDecoderCore never;
    never.Reset(); // before Configure: nothing happens
    EXPECT_FALSE(never.IsConfigured());
    const Crafted c = Craft(24000, 2, false, 9);
    ScopedDecoderConfig config;
    ASSERT_TRUE(aactest::ConfigFromAdts(c.stream, config));
    // Configured without SBR: every access unit fails.
    AACDecoderCore plain;
    ASSERT_EQ(plain.Configure(config.c), 0);
    std::vector<float> l(2048), r(2048);
    AACOutputRequest request{};
    request.gain = 1.0f;
    request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
    request.buffers[0] = l.data();
    request.buffers[1] = r.data();
    const std::vector<aactest::AdtsFrame> frames = aactest::SplitAdts(c.stream);
    EXPECT_EQ(plain.DecodeAccessUnit(c.stream.data() + frames[0].offset, frames[0].size, request), -1);
}

} // namespace
