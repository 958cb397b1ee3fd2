// Frames of the encoder object: priming against the delay that ffmpeg's
// decode shows (found by cross-correlation), skipped frames, the peak
// window, non-finite input, the largest frame, the packet size limit, the
// band limits, and the host test.
#include "EncoderObjectSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <Pellan/PlBundle.h>

#include <random>
#include <thread>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/LegacyHost.h"
#include "DspLib/DspLib.h"

using namespace aacobj;

namespace {

std::vector<float> Noise(size_t frames, uint32_t channels, uint32_t seed, float amplitude = 6000.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(frames * channels);
    for (float& v : x)
        v = u(rng);
    return x;
}

// The lag (0 .. maxLag) at which the decode of channel c best matches the
// input, by the DSP library's cross-correlation.
int BestLag(const std::vector<float>& input, const std::vector<float>& decoded, uint32_t channels, uint32_t c,
            int maxLag)
{
    const size_t n = 16384, start = 8192;
    std::vector<float> a(n), b(n + size_t(maxLag));
    for (size_t i = 0; i < n; ++i)
        a[i] = input[(start + i) * channels + c];
    for (size_t i = 0; i < b.size(); ++i) {
        const size_t j = (start + i) * channels + c;
        b[i] = j < decoded.size() ? decoded[j] * 32768.0f : 0.0f;
    }
    std::vector<float> r(size_t(maxLag) + 1);
    EXPECT_EQ(dspCrossCorrelate_f32(a.data(), int32_t(n), b.data(), int32_t(b.size()), r.data(), int32_t(r.size()), 0),
              0);
    return int(std::max_element(r.begin(), r.end()) - r.begin());
}

TEST(EncoderFrames, PrimingMatchesDecodedDelay)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Mode {
        uint32_t mode, priming, leading, skipped;
    };
    const std::vector<float> in = Noise(44100, 2, 7);
    for (const Mode& m : {Mode{0, 2112, 0, 0}, Mode{1, 2112, 0, 0}, Mode{2, 1024, 960, 2}}) {
        SCOPED_TRACE(m.mode);
        StreamSettings s;
        s.delayMode = m.mode;
        const Encoded e = Encode(s, in);
        ASSERT_EQ(e.openStatus, 0);
        EXPECT_EQ(e.priming, m.priming);
        EXPECT_EQ(e.leadingFrames, m.leading);
        EXPECT_EQ(e.lookahead, m.skipped);
        EXPECT_EQ(e.failedFrames, 0u);
        // The look-ahead frames give no packet; every later one does.
        for (size_t i = 0; i < e.packets.size(); ++i)
            EXPECT_EQ(e.packets[i].empty(), i < m.skipped) << i;
        std::vector<float> pcm;
        ASSERT_EQ(FFmpegDecode(e.bytes, "aac", &pcm), "");
        EXPECT_EQ(BestLag(in, pcm, 2, 0, 4096), int(m.priming));
        EXPECT_EQ(BestLag(in, pcm, 2, 1, 4096), int(m.priming));
    }
}

TEST(EncoderFrames, PeakWindowAndBitRate)
{
    auto enc = CreateAACEncoder(kSubtypeLC);
    StreamSettings s;
    const Encoded e = EncodeThrough(*enc, s, Noise(3 * 44100, 2, 3));
    ASSERT_EQ(e.openStatus, 0);
    ASSERT_NE(enc->Core(), nullptr);
    EXPECT_EQ(enc->Core()->windowPackets, 43u);
    EXPECT_EQ(enc->Core()->windowSize, 64u);
    EXPECT_GT(enc->HasPeakBitRate(), 40u);
    // The largest second of packets, near the nominal rate.
    EXPECT_GT(enc->GetPeakBitRate(), 100000u);
    EXPECT_LT(enc->GetPeakBitRate(), 200000u);
}

// A sample that is not a number or is infinite becomes 0: the frame goes
// on and the stream is the one of the same input with zeros there.
TEST(EncoderFrames, NonFiniteInputBecomesZero)
{
    std::vector<float> in = Noise(20000, 2, 11);
    std::vector<float> zeroed = in;
    const float bad[3] = {std::nanf(""), INFINITY, -INFINITY};
    for (size_t i = 0; i < 30; ++i) {
        const size_t at = 3000 + i * 517;
        in[at] = bad[i % 3];
        zeroed[at] = 0.0f;
    }
    StreamSettings s;
    const Encoded a = Encode(s, in), b = Encode(s, zeroed);
    ASSERT_EQ(a.openStatus, 0);
    EXPECT_EQ(a.failedFrames, 0u);
    EXPECT_EQ(a.bytes, b.bytes);
    if (tvxtools::HaveFFmpeg()) {
        EXPECT_EQ(FFmpegDecode(a.bytes, "aac", nullptr), "");
    }
}

// An element extension that writes more than any frame may hold: the
// frame fails and nothing reaches the packet.
class OversizeEncoder : public AACLowComplexityEncoder {
public:
    uint32_t WriteElementExtension(BitBuffer* b, uint32_t) override
    {
        if (!armed)
            return 0;
        for (int i = 0; i < 13000 / 32; ++i)
            WriteBits(b, 0, 32);
        return 13000 / 32 * 32;
    }
    bool armed = false;
};

TEST(EncoderFrames, LargestFrameIsTheBound)
{
    OversizeEncoder enc;
    StreamSettings s;
    AACEncoderConfig c = MakeConfig(s);
    ASSERT_EQ(enc.Open(&c, false), 0);
    enc.GetPrimingFrames(&c);
    EXPECT_EQ(enc.GetMaxFrameBits(), 2u * 6144u + 56u);
    const uint32_t room = enc.GetMaxFrameBits() / 8;
    std::vector<uint8_t> packet(room + 16, 0xAB);
    std::vector<float> frame = Noise(1024, 2, 5);
    uint32_t bytes = 99;
    ASSERT_EQ(enc.EncodeFrame(frame.data(), 2048, &bytes, packet.data()), 0u);
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, room);
    enc.armed = true;
    std::fill(packet.begin(), packet.end(), 0xAB);
    frame = Noise(1024, 2, 6);
    EXPECT_EQ(enc.EncodeFrame(frame.data(), 2048, &bytes, packet.data()), 1u);
    EXPECT_EQ(bytes, 0u);
    for (uint8_t v : packet)
        ASSERT_EQ(v, 0xAB);
    // Five channels and an LFE: the LFE's 6144 bits count too.
    auto six = CreateAACEncoder(kSubtypeLC);
    s.rate = 48000;
    s.channels = 6;
    s.bitRate = 320000;
    s.format = kAACStreamRaw;
    c = MakeConfig(s);
    ASSERT_EQ(six->Open(&c, false), 0);
    EXPECT_EQ(six->GetMaxFrameBits(), 6u * 6144u);
}

// A writer that puts bits into the frame which the core did not count: the
// bit accounting refuses the frame, nothing reaches the packet, and the
// next frame is coded again.
class StrayBitsEncoder : public AACLowComplexityEncoder {
public:
    uint32_t WriteElementExtension(BitBuffer* b, uint32_t) override
    {
        if (armed)
            WriteBits(b, 0, 8);
        return 0;
    }
    bool armed = false;
};

TEST(EncoderFrames, UncountedBitsFailTheFrame)
{
    StrayBitsEncoder enc;
    StreamSettings s;
    AACEncoderConfig c = MakeConfig(s);
    ASSERT_EQ(enc.Open(&c, false), 0);
    enc.GetPrimingFrames(&c);
    std::vector<uint8_t> packet(enc.GetMaxFrameBits() / 8, 0xAB);
    uint32_t bytes = 0, produced = 0;
    for (uint32_t f = 0; f < 4; ++f) {
        std::vector<float> frame = Noise(1024, 2, 20 + f);
        ASSERT_EQ(enc.EncodeFrame(frame.data(), 2048, &bytes, packet.data()), 0u);
        produced += bytes > 0 ? 1 : 0;
    }
    ASSERT_GT(produced, 0u);
    enc.armed = true;
    std::fill(packet.begin(), packet.end(), 0xAB);
    std::vector<float> frame = Noise(1024, 2, 30);
    bytes = 99;
    EXPECT_EQ(enc.EncodeFrame(frame.data(), 2048, &bytes, packet.data()), 1u);
    EXPECT_EQ(bytes, 0u);
    for (uint8_t v : packet)
        ASSERT_EQ(v, 0xAB);
    enc.armed = false;
    frame = Noise(1024, 2, 31);
    EXPECT_EQ(enc.EncodeFrame(frame.data(), 2048, &bytes, packet.data()), 0u);
    EXPECT_GT(bytes, 0u);
}

TEST(EncoderFrames, PacketSizeLimitAndInputCount)
{
    StreamSettings s;
    s.packetSizeLimit = 8 * 64; // far below what 128 kbit/s needs
    const Encoded e = Encode(s, Noise(20000, 2, 9));
    ASSERT_EQ(e.openStatus, 0);
    EXPECT_GT(e.failedFrames, 0u);
    for (const auto& p : e.packets)
        EXPECT_LE(p.size() * 8, s.packetSizeLimit);

    // A call with other than one packet's worth of input is refused.
    auto enc = CreateAACEncoder(kSubtypeLC);
    AACEncoderConfig c = MakeConfig(StreamSettings{});
    ASSERT_EQ(enc->Open(&c, false), 0);
    std::vector<float> frame(4096, 0.0f);
    std::vector<uint8_t> packet(enc->GetMaxFrameBits() / 8);
    uint32_t bytes = 0;
    EXPECT_EQ(enc->EncodeFrame(frame.data(), 2047, &bytes, packet.data()), 1u);
    EXPECT_EQ(enc->EncodeFrame(frame.data(), 4096, &bytes, packet.data()), 1u);
    EXPECT_EQ(enc->EncodeFrame(frame.data(), 2048, &bytes, packet.data()), 0u);
}

double ToneEnergy(const std::vector<float>& x, uint32_t channels, uint32_t c, double f, double fs)
{
    const double w = 2.0 * M_PI * f / fs, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 8192; i < x.size() / channels - 4096; ++i) {
        const double v = x[i * channels + c] + k * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Channel 0 limited to 300 .. 3000 Hz goes through the equal-rate filter,
// channel 1 through its delay; spop bit 0 adds the band-pass pre-filters.
// The priming includes the filter's delay, which the decode shows.
TEST(EncoderFrames, BandLimitsFilterThroughTheResampler)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    auto enc = CreateAACEncoder(kSubtypeLC);
    enc->SetChannelBand(0, AACChannelBand{300.0f, 3000.0f, 60.0f});
    StreamSettings s;
    s.spop = 1;
    const std::vector<float> in = SoxInput("sine 1000 sine 1000 sine 8000 sine 8000 remix 1,3 2,4 vol 0.5", 44100,
                                           2, 2.0);
    ASSERT_FALSE(in.empty());
    const Encoded e = EncodeThrough(*enc, s, in);
    ASSERT_EQ(e.openStatus, 0);
    ASSERT_NE(enc->Resampler(), nullptr);
    EXPECT_TRUE(enc->HasBandPassFilters());
    const uint32_t delay = enc->GetResamplerDelay();
    EXPECT_GT(delay, 0u);
    // Delay mode 0 pads the filter's delay up to a whole frame and skips
    // that frame: the priming stays 2112.
    EXPECT_EQ(e.leadingFrames, 1024u - delay);
    EXPECT_EQ(e.lookahead, 1u);
    EXPECT_EQ(e.priming, 2112u);
    std::vector<float> pcm;
    ASSERT_EQ(FFmpegDecode(e.bytes, "aac", &pcm), "");
    {
        // Noise shows the delay of both channels, the filtered one too.
        auto again = CreateAACEncoder(kSubtypeLC);
        again->SetChannelBand(0, AACChannelBand{300.0f, 3000.0f, 60.0f});
        const std::vector<float> noise = Noise(44100, 2, 21);
        StreamSettings unfiltered = s;
        unfiltered.spop = 0; // the pre-filter's phase would shift the peak
        const Encoded n = EncodeThrough(*again, unfiltered, noise);
        ASSERT_EQ(n.openStatus, 0);
        std::vector<float> decoded;
        ASSERT_EQ(FFmpegDecode(n.bytes, "aac", &decoded), "");
        EXPECT_EQ(BestLag(noise, decoded, 2, 0, 4096), int(n.priming));
        EXPECT_EQ(BestLag(noise, decoded, 2, 1, 4096), int(n.priming));
    }
    const double keep0 = ToneEnergy(pcm, 2, 0, 1000, 44100), cut0 = ToneEnergy(pcm, 2, 0, 8000, 44100);
    const double keep1 = ToneEnergy(pcm, 2, 1, 1000, 44100), cut1 = ToneEnergy(pcm, 2, 1, 8000, 44100);
    EXPECT_GT(10 * std::log10(keep0 / cut0), 40.0);
    // Channel 1 keeps both tones, less the pre-filter's first-order
    // low-pass at 6000 Hz (4.4 dB at 8000 Hz).
    EXPECT_LT(std::fabs(10 * std::log10(keep1 / cut1) - 4.4), 1.5);
    // Without band limits there is no resampler.
    auto plain = CreateAACEncoder(kSubtypeLC);
    AACEncoderConfig c = MakeConfig(StreamSettings{});
    ASSERT_EQ(plain->Open(&c, false), 0);
    EXPECT_EQ(plain->Resampler(), nullptr);
    EXPECT_FALSE(plain->HasBandPassFilters());
}

// The answer is made once per process, so each host runs in a child.
int HostAnswer(const char* identifier, uint32_t version)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (identifier != nullptr) {
            PlStringRef id = PlStringCreateWithCString(nullptr, identifier, kPlStringEncodingUTF8);
            PlBundleSetMainBundleIdentity(id, version);
            PlRelease(id);
        }
        // Racing first calls agree.
        int answers[8];
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&answers, i] { answers[i] = IsLegacyJukonHost() ? 1 : 0; });
        for (auto& t : threads)
            t.join();
        for (int a : answers)
            if (a != answers[0])
                _exit(3);
        _exit(answers[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EncoderHost, LegacyPlayerTest)
{
    EXPECT_EQ(HostAnswer(nullptr, 0), 0);
    EXPECT_EQ(HostAnswer(kLegacyJukonBundleIdentifier, 0x7500000), 0);
    EXPECT_EQ(HostAnswer(kLegacyJukonBundleIdentifier, 0x74FFFFF), 1);
    EXPECT_EQ(HostAnswer("org.example.player", 0x100), 0);
}

} // namespace
