// Streams of the encoder object, from WAVE input through Open and
// EncodeFrame, decoded by ffmpeg (every error fatal) and faad: the three
// stream forms over layouts, rates and bit rates; ADTS framing; the ADIF
// header; the program config element of a seven-channel layout.
#include "EncoderObjectSupport.h"

using namespace aacobj;

namespace {

std::string Synth(uint32_t channels)
{
    // One voice per channel: tones and a sweep under pink noise.
    std::string s;
    const char* voices[8] = {"sine 440",  "sine 1000", "sine 300-3000", "pinknoise",
                             "sine 2500", "sine 80",   "sine 660",      "sine 5000"};
    for (uint32_t c = 0; c < channels; ++c)
        s += std::string(voices[c]) + " ";
    return s + "vol 0.3";
}

struct Case {
    uint32_t channels, rate, bitRate;
    uint16_t format;
};

TEST(EncoderStreams, FormsLayoutsRatesDecode)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    const Case cases[] = {
        {1, 8000, 16000, kAACStreamADTS},        {2, 44100, 128000, kAACStreamADTS},
        {2, 48000, 320000, kAACStreamRaw},       {1, 22050, 32000, kAACStreamRawWithHeader},
        {3, 32000, 96000, kAACStreamADTS},       {6, 48000, 320000, kAACStreamADTS},
        {7, 44100, 256000, kAACStreamADTS},      {7, 44100, 256000, kAACStreamRawWithHeader},
        {8, 48000, 320000, kAACStreamRaw},       {2, 16000, 24000, kAACStreamRawWithHeader},
        {5, 24000, 128000, kAACStreamRaw},       {4, 11025, 48000, kAACStreamADTS},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.channels) + " ch " + std::to_string(k.rate) + " Hz " +
                     std::to_string(k.bitRate) + " b/s form " + std::to_string(k.format));
        const std::vector<float> in = SoxInput(Synth(k.channels), k.rate, k.channels, 1.0);
        ASSERT_FALSE(in.empty());
        StreamSettings s;
        s.rate = k.rate;
        s.channels = k.channels;
        s.bitRate = k.bitRate;
        s.format = k.format;
        const Encoded e = Encode(s, in);
        ASSERT_EQ(e.openStatus, 0);
        EXPECT_EQ(e.failedFrames, 0u);
        const uint32_t config = LayoutTagToChannelConfig(LayoutFor(k.channels));
        // ffmpeg reads raw packets behind ADTS headers of the test's own; the
        // ADIF stream goes to faad whole, and to ffmpeg encoded again
        // without the header (the same packets otherwise).
        std::vector<uint8_t> stream = e.bytes;
        if (k.format == kAACStreamRaw)
            stream = WrapInADTS(e.packets, k.rate, config);
        if (k.format == kAACStreamRawWithHeader) {
            StreamSettings plain = s;
            plain.writeHeader = false;
            const Encoded again = Encode(plain, in);
            ASSERT_EQ(again.openStatus, 0);
            stream = WrapInADTS(again.packets, k.rate, config);
            for (size_t i = 1; i < e.packets.size(); ++i)
                EXPECT_EQ(e.packets[i], again.packets[i]) << i;
        }
        std::vector<float> pcm;
        int channels = 0;
        EXPECT_EQ(FFmpegDecode(stream, "aac", &pcm, &channels), "");
        EXPECT_EQ(channels, int(k.channels));
        // The decode carries the input's level (frames after the start-up).
        double inE = 0, outE = 0;
        const size_t frames = std::min(in.size(), pcm.size()) / k.channels;
        for (size_t i = 4096 * k.channels; i < frames * k.channels; ++i) {
            inE += double(in[i]) * in[i];
            outE += double(pcm[i]) * 32768.0 * pcm[i] * 32768.0;
        }
        EXPECT_NEAR(10.0 * std::log10(outE / inE), 0.0, 1.5);
        std::string info;
        if (k.format == kAACStreamRawWithHeader) {
            EXPECT_EQ(FaadDecode(e.bytes, true, &info), "");
            EXPECT_NE(info.find("ADIF"), std::string::npos) << info;
            EXPECT_EQ(FaadDecode(e.bytes), "");
        } else {
            EXPECT_EQ(FaadDecode(stream), "");
        }
    }
}

// ADTS headers: every packet is one frame whose length field is its size,
// the sizes ffprobe reports; mono, stereo and 5.1 (channel configurations
// 1, 2, 6) are framed too.
TEST(EncoderStreams, ADTSFrameLengthsAndLayouts)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    for (uint32_t channels : {1u, 2u, 6u}) {
        SCOPED_TRACE(channels);
        StreamSettings s;
        s.channels = channels;
        s.bitRate = 64000 * std::min(channels, 5u);
        const Encoded e = Encode(s, SoxInput(Synth(channels), 44100, channels, 1.0));
        ASSERT_EQ(e.openStatus, 0);
        std::vector<uint32_t> sizes;
        for (const auto& p : e.packets) {
            if (p.empty())
                continue;
            ASSERT_GE(p.size(), 7u);
            ASSERT_EQ(p[0], 0xFF);
            ASSERT_EQ(p[1] & 0xF6, 0xF0); // sync, layer 0
            const uint32_t length = (uint32_t(p[3] & 3) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
            EXPECT_EQ(length, p.size());
            EXPECT_EQ(((p[2] & 1) << 2) | (p[3] >> 6), LayoutTagToChannelConfig(LayoutFor(channels)));
            sizes.push_back(uint32_t(p.size()));
        }
        tvxtools::ScratchDir dir("tvx_aacobj_probe");
        const std::string path = WriteTemp(dir, "s.aac", e.bytes);
        const std::string probe =
            tvxtools::Output("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + path + "'");
        std::vector<uint32_t> probed;
        for (size_t at = 0; at < probe.size();) {
            const size_t nl = probe.find('\n', at);
            const std::string line = probe.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (!line.empty())
                probed.push_back(uint32_t(std::stoul(line)));
            if (nl == std::string::npos)
                break;
            at = nl + 1;
        }
        ASSERT_EQ(probed.size(), sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(probed[i], sizes[i]) << i;
    }
}

// Format 0 with the header flag: the stream starts with the ADIF header
// whose program config element carries the tag text; without the flag the
// stream is raw.
TEST(EncoderStreams, ADIFHeaderWithTagText)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    StreamSettings s;
    s.format = kAACStreamRawWithHeader;
    const std::vector<float> in = SoxInput(Synth(2), 44100, 2, 0.5);
    const Encoded e = Encode(s, in);
    ASSERT_EQ(e.openStatus, 0);
    ASSERT_GT(e.bytes.size(), 64u);
    EXPECT_EQ(std::string(e.bytes.begin(), e.bytes.begin() + 4), "ADIF");
    const std::string text = AACEncoderTagText();
    EXPECT_EQ(text.size(), 35u);
    const std::string head(e.bytes.begin(), e.bytes.begin() + 80);
    const size_t at = head.find(text);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(uint8_t(head[at - 1]), 35); // comment_field_bytes
    s.writeHeader = false;
    const Encoded plain = Encode(s, in);
    ASSERT_EQ(plain.openStatus, 0);
    EXPECT_NE(std::string(plain.bytes.begin(), plain.bytes.begin() + 4), "ADIF");
}

// Seven channels (single, pair, pair, single, LFE) have no channel
// configuration: ADTS carries the program config element in every frame,
// format 0 only in the first; ffmpeg decodes seven channels from both.
TEST(EncoderStreams, SevenChannelProgramConfig)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    const std::vector<float> in = SoxInput(Synth(7), 48000, 7, 0.5);
    StreamSettings s;
    s.rate = 48000;
    s.channels = 7;
    s.bitRate = 320000;
    MP4ProgramConfig record{};
    std::unique_ptr<AACEncoder> enc = CreateAACEncoder(kSubtypeLC);
    enc->SetProgramConfig(&record);
    const Encoded adts = EncodeThrough(*enc, s, in);
    ASSERT_EQ(adts.openStatus, 0);
    EXPECT_EQ(record.front.count, 2u);
    EXPECT_EQ(record.front.isPair[0], 0u);
    EXPECT_EQ(record.front.isPair[1], 1u);
    EXPECT_EQ(record.back.count, 2u);
    EXPECT_EQ(record.back.isPair[0], 1u);
    EXPECT_EQ(record.back.isPair[1], 0u);
    EXPECT_EQ(record.lfe.count, 1u);
    EXPECT_EQ(record.side.count, 0u);
    int channels = 0;
    EXPECT_EQ(FFmpegDecode(adts.bytes, "aac", nullptr, &channels), "");
    EXPECT_EQ(channels, 7);
    // Each ADTS frame begins its raw block with ID_PCE (5): the first three
    // bits after the 7-byte header.
    for (const auto& p : adts.packets) {
        if (p.empty())
            continue;
        ASSERT_EQ(p[7] >> 5, 5u);
    }

    s.format = kAACStreamRawWithHeader;
    s.writeHeader = false;
    const Encoded raw = Encode(s, in);
    ASSERT_EQ(raw.openStatus, 0);
    size_t withPce = 0;
    for (const auto& p : raw.packets)
        withPce += !p.empty() && (p[0] >> 5) == 5 ? 1 : 0;
    EXPECT_EQ(withPce, 1u);
    EXPECT_EQ(raw.packets[0][0] >> 5, 5u);
}

} // namespace

// Variable rate: the VBR quality reaches the model through the bit rate
// the rules give it; the measured rate does not fall as the quality rises,
// and every stream decodes.
TEST(EncoderStreams, VariableRateFollowsItsQuality)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    const std::vector<float> in = SoxInput(Synth(2), 44100, 2, 4.0);
    ASSERT_FALSE(in.empty());
    double previous = 0.0;
    for (uint16_t quality : {uint16_t(0), uint16_t(40), uint16_t(80), uint16_t(127)}) {
        SCOPED_TRACE("VBR quality " + std::to_string(quality));
        StreamSettings s;
        s.controlMode = 3;
        s.vbrQuality = quality;
        const Encoded e = Encode(s, in);
        ASSERT_EQ(e.openStatus, 0);
        EXPECT_EQ(e.failedFrames, 0u);
        const double rate = 8.0 * double(e.bytes.size()) * 44100.0 / double(1024 * e.packets.size());
        EXPECT_GE(rate, previous * 0.99);
        previous = rate;
        EXPECT_EQ(FFmpegDecode(e.bytes, "aac", nullptr), "");
        std::printf("VBR quality %u: %.1f kbit/s\n", unsigned(quality), rate / 1000.0);
    }
}
