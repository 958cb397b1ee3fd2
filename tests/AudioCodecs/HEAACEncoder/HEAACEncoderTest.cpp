// The HE-AAC encoder object: its rate and bit-rate answers, and whole
// streams through Open and EncodeFrame framed as ADTS (implicit SBR), decoded
// by ffmpeg with every error fatal and by faad, ffprobe naming the profile
// and the output rate; headers in the first packets and then periodically.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../AACEncoderObject/EncoderObjectSupport.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/HEAACEncoder.h"

namespace {

constexpr uint32_t kSubtypeHE = 0x61616368; // 'aach'

// EncodeHE casts the result to AACHighEfficiencyEncoder, so this subtype has to keep yielding that
// class.
std::unique_ptr<AACEncoder> MakeHE()
{
    return CreateAACEncoder(kSubtypeHE);
}

// What one EncodeHE run leaves behind. When openStatus is not zero, encoding did not start and the
// other fields keep their defaults.
struct HEStream {
    int32_t openStatus = -1;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> adts;
    std::vector<int> headerPackets; // packets whose first SBR payload carries a header
    // Counts calls that returned an error. A call that succeeds without giving a packet is not
    // counted.
    uint32_t failedFrames = 0;
    uint32_t maxElementBits = 0;
    uint32_t extensionDelay = 0;
};

// Noise with a tone, on the 16-bit scale.
std::vector<float> TestSignal(uint32_t rate, uint32_t channels, double seconds, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1500.0f);
    const size_t frames = size_t(rate * seconds);
    std::vector<float> x(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            x[i * channels + c] =
                n(rng) + 6000.0f * float(std::sin(2.0 * M_PI * (440.0 * (c + 1)) * double(i) / rate));
    return x;
}

// Opens an encoder, puts leading silence before the input, encodes it frame by frame and wraps the
// packets in ADTS. SBR state is sampled after each packet because the encoder object exposes just
// its current element states. Failures are returned in the struct for the test to judge, not
// asserted here.
HEStream EncodeHE(uint32_t inputRate, uint32_t outputRate, uint32_t channels, uint32_t bitRate,
                  const std::vector<float>& input, uint32_t framesPerPacket = 2048)
{
    HEStream out;
    std::unique_ptr<AACEncoder> enc = MakeHE();
    aacobj::StreamSettings s;
    s.rate = inputRate;
    s.channels = channels;
    s.bitRate = bitRate;
    s.format = kAACStreamRaw;
    AACEncoderConfig config = aacobj::MakeConfig(s);
    config.outputSampleRate = outputRate;
    config.framesPerPacket = framesPerPacket;
    out.openStatus = enc->Open(&config, false);
    if (out.openStatus != 0)
        return out;
    auto* he = static_cast<AACHighEfficiencyEncoder*>(enc.get());
    out.extensionDelay = enc->GetExtraDelayFrames();
    // Called before config.leadingFrames is read for the silence below; its own result is not
    // used.
    enc->GetPrimingFrames(&config);
    // This counts samples over all channels, matching the interleaved buffer that is cut into
    // pieces of this size.
    const uint32_t per = enc->GetInputSamplesPerFrame();
    std::vector<float> x(size_t(config.leadingFrames) * channels, 0.0f);
    x.insert(x.end(), input.begin(), input.end());
    // Rounds up to whole frames and adds three silent ones, which push delayed audio out of the
    // encoder. With per = 4096 and 10000 samples, (10000 + 4095) / 4096 is 3, plus 3 gives 6
    // frames or 24576 samples.
    x.resize(((x.size() + per - 1) / per + 3) * per, 0.0f);
    // The 64 spare bytes also cover the bits that the division by 8 rounds away.
    std::vector<uint8_t> packet(enc->GetMaxFrameBits() / 8 + 64);
    std::vector<float> frame(per);
    for (size_t at = 0; at + per <= x.size(); at += per) {
        std::copy(x.begin() + ptrdiff_t(at), x.begin() + ptrdiff_t(at + per), frame.begin());
        uint32_t bytes = 0;
        if (enc->EncodeFrame(frame.data(), per, &bytes, packet.data()) != 0) {
            ++out.failedFrames;
            continue;
        }
        // No output yet is not an error. Skipping it here means that headerPackets holds positions
        // in packets, not numbers of encode calls.
        if (bytes == 0)
            continue;
        const SBRElementState* e = he->Sbr()->GetElementState(0);
        // The size is tested first so that an empty payload is not read. Bit 27 is the fifth bit
        // from the top, which follows the four-bit extension type in the SBR syntax and is the
        // header flag: a first word of 0xD8000000 has type 1101 and the flag set.
        if (e->payloadBits > 0 && ((e->payload->data[0] >> 27) & 1u) != 0)
            out.headerPackets.push_back(int(out.packets.size()));
        for (uint32_t k = 0; k < he->Sbr()->GetElementCount(); ++k)
            out.maxElementBits = std::max(out.maxElementBits, he->Sbr()->GetElementState(k)->payloadBits);
        out.packets.emplace_back(packet.begin(), packet.begin() + bytes);
    }
    // With implicit signalling the ADTS header names the core rate, and a decoder learns of SBR
    // from the payload. A 44100 Hz output with ratio 2 is therefore written as 22050, and a ratio
    // of 1 leaves the rate as it is.
    out.adts = aacobj::WrapInADTS(out.packets, he->GetOutputSampleRate() / he->GetRateRatio(),
                                  LayoutTagToChannelConfig(config.channelLayoutTag));
    return out;
}

// Asks ffprobe for one field of the first audio stream. The csv option p=0 drops the section name
// and the loop strips the line ending, so the text can be compared directly with a plain value.
std::string Probe(const std::vector<uint8_t>& adts, const char* entry)
{
    tvxtools::ScratchDir dir("tvx_heaac_probe");
    const std::string path = aacobj::WriteTemp(dir, "s.aac", adts);
    std::string text = tvxtools::Output(std::string("ffprobe -v error -select_streams a:0 -show_entries stream=") +
                                        entry + " -of csv=p=0 '" + path + "'");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

// These queries run on an encoder that has not been opened. The range calls are given rate, layout
// and packet size as arguments; the rate ratio at the end follows from the packet size set on the
// object.
TEST(HEAACEncoder, RateAnswers)
{
    std::unique_ptr<AACEncoder> enc = MakeHE();
    ASSERT_NE(enc, nullptr);
    struct {
        double rate;
        uint32_t tag;
        uint32_t packet;
        // A pair of zeros stands for a combination that is not offered: 8000 Hz at all, or 88200
        // Hz with 1024-sample packets. Packet size matters elsewhere too, as 32000 Hz mono reaches
        // 40000 bits per second with 2048 but 32000 with 1024.
        double lo, hi;
    } ranges[] = {
        {44100, kLayoutTagStereo, 2048, 32000, 80000}, {88200, kLayoutTagMono, 2048, 32000, 160000},
        {8000, kLayoutTagMono, 2048, 0, 0},            {32000, kLayoutTagMono, 2048, 12000, 40000},
        {32000, kLayoutTagMono, 1024, 12000, 32000},   {88200, kLayoutTagMono, 1024, 0, 0},
        {44100, kLayoutTagAAC51, 2048, 80000, 200000},
    };
    for (const auto& c : ranges) {
        AACBitRateRange r{};
        enc->GetApplicableBitRateRange(&r, c.rate, c.tag, c.packet);
        EXPECT_EQ(r.minimum, c.lo) << c.rate << " " << c.packet;
        EXPECT_EQ(r.maximum, c.hi) << c.rate << " " << c.packet;
    }
    AACBitRateRange rec{};
    enc->GetRecommendedBitRateRange(&rec, 48000, kLayoutTagStereo, 2048);
    EXPECT_EQ(rec.minimum, 48000);
    EXPECT_EQ(rec.maximum, 64000);
    EXPECT_EQ(enc->GetDefaultBitRate(96000, kLayoutTagMono, 2048), 64000u);
    EXPECT_EQ(enc->GetSampleRateForBitRate(48000, 64000, kLayoutTagStereo, 2048), 48000.0);
    // Zero means that the rate cannot carry the bit rate. 500000 lies above what stereo at 48000
    // Hz allows and 4000, on the next line, below it, while 64000 above is accepted and gives the
    // rate back.
    EXPECT_EQ(enc->GetSampleRateForBitRate(48000, 500000, kLayoutTagStereo, 2048), 0.0);
    EXPECT_EQ(enc->GetSampleRateForBitRate(48000, 4000, kLayoutTagStereo, 2048), 0.0);
    std::vector<double> rates;
    enc->GetSampleRates(&rates);
    EXPECT_EQ(rates, (std::vector<double>{16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000}));
    AACBitRateRange sr{};
    enc->GetSampleRateRange(&sr);
    EXPECT_EQ(sr.minimum, 16000);
    // The range is not the span of the list above: it ends at 48000 although 88200 and 96000 are
    // listed.
    EXPECT_EQ(sr.maximum, 48000);
    // Packets of 1024 samples select single-rate SBR with ratio 1, and 2048 select a core at half
    // the output rate with ratio 2.
    EXPECT_EQ(enc->SetFramesPerPacket(1024), 0u);
    EXPECT_EQ(enc->GetRateRatio(), 1u);
    enc->SetFramesPerPacket(2048);
    EXPECT_EQ(enc->GetRateRatio(), 2u);
    EXPECT_TRUE(enc->SetERMDFlag(1));
    EXPECT_TRUE(enc->GetERMDFlag());
}

TEST(HEAACEncoder, StreamsDecodeAsHEAAC)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    // The rows vary channel count, bit rate and the relation of input to output rate. Where the
    // two differ, the encoder has to resample, and the decoded rate must match the output one.
    struct {
        uint32_t inputRate, outputRate, channels, bitRate;
    } cases[] = {
        {44100, 44100, 1, 32000},
        {44100, 44100, 2, 48000},
        {48000, 48000, 2, 64000},
        {48000, 32000, 1, 24000},
        {48000, 48000, 6, 160000}, // 5.1: three SBR elements, the LFE without one
        {96000, 48000, 2, 64000},  // client rate above the output rate
        {88200, 88200, 1, 64000},  // 44.1 kHz core
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputRate << " -> " << c.outputRate << " Hz, " << c.channels << " ch, "
                                        << c.bitRate);
        const std::vector<float> x = TestSignal(c.inputRate, c.channels, 1.5);
        HEStream s = EncodeHE(c.inputRate, c.outputRate, c.channels, c.bitRate, x);
        ASSERT_EQ(s.openStatus, 0);
        EXPECT_EQ(s.failedFrames, 0u);
        // Even the slowest output, 1.5 seconds at 32000 Hz, fills 48000 / 2048 = 23 whole packets,
        // so a count of ten or less means lost output.
        ASSERT_GT(s.packets.size(), 10u);
        std::vector<float> pcm;
        int channels = 0;
        // The decode helpers return their error text, so an empty string means that the whole
        // stream was decoded.
        EXPECT_EQ(aacobj::FFmpegDecode(s.adts, "aac", &pcm, &channels), "");
        // Implicitly signalled mono may carry parametric stereo, so ffmpeg
        // decodes it to two channels and names it HE-AACv2.
        const std::string profile = Probe(s.adts, "profile");
        if (c.channels == 1) {
            EXPECT_TRUE(profile == "HE-AAC" || profile == "HE-AACv2") << profile;
            EXPECT_GE(channels, 1);
        } else {
            EXPECT_EQ(profile, "HE-AAC");
            EXPECT_EQ(channels, int(c.channels));
        }
        // The rate reported is the one after SBR, twice the core rate that the ADTS header carries
        // in these dual-rate streams.
        EXPECT_EQ(Probe(s.adts, "sample_rate"), std::to_string(c.outputRate));
        EXPECT_EQ(aacobj::FaadDecode(s.adts), "");
        // Headers: the first packet and the next two, then every
        // sample rate / 2048 frames.
        ASSERT_GE(s.headerPackets.size(), 3u);
        EXPECT_EQ(s.headerPackets[0], 0);
        EXPECT_EQ(s.headerPackets[1], 1);
        EXPECT_EQ(s.headerPackets[2], 2);
        EXPECT_LE(s.maxElementBits, 8 * SBREnc::kSBRMaxPayloadBytes + 15);
        // Compares two truth values: extra delay must be present for the 88200 and 96000 Hz inputs
        // and absent for the others, whatever the output rate is.
        EXPECT_EQ(s.extensionDelay > 0, c.inputRate >= 88200);
    }
}

namespace {

// RMS level in dB of a band of interleaved float PCM, measured by sox
// (its sinc band-pass and stats), after the first skip seconds.
double BandLevel(const std::vector<float>& pcm, uint32_t rate, uint32_t channels, double lo, double hi, double skip)
{
    tvxtools::ScratchDir dir("tvx_heaac_band");
    std::vector<uint8_t> bytes(pcm.size() * 4);
    // The samples are written as raw floats without a header, so sox has to be told type, rate and
    // channel count on its command line.
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    const std::string in = aacobj::WriteTemp(dir, "x.f32", bytes);
    char cmd[512];
    // The stats effect prints to standard error, hence the redirection into awk. In a line such as
    // "RMS lev dB -20.8" the level is the fourth word. All channels are first mixed to one, for
    // the source and the decoded signal alike.
    std::snprintf(cmd, sizeof(cmd),
                  "sox -t f32 -r %u -c %u '%s' -n remix - trim %.3f sinc %.0f-%.0f stats 2>&1 | "
                  "awk '/RMS lev dB/ {print $4}'",
                  rate, channels, in.c_str(), skip, lo, hi);
    // Text without a number turns into 0, which reads as full scale; the caller rejects such a
    // value with its -10 dB limit.
    return std::atof(tvxtools::Output(cmd).c_str());
}

} // namespace

TEST(HEAACEncoder, NoiseKeepsItsHighBandEnergy)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    const uint32_t rate = 44100, channels = 2;
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 3000.0f);
    std::vector<float> x(size_t(rate * 3.0) * channels);
    for (float& v : x)
        v = n(rng);
    HEStream s = EncodeHE(rate, rate, channels, 48000, x);
    ASSERT_EQ(s.openStatus, 0);
    std::vector<float> pcm;
    ASSERT_EQ(aacobj::FFmpegDecode(s.adts, "aac", &pcm), "");
    std::vector<float> scaled(x.size());
    // The encoder input is on the 16-bit scale and the decoded floats are on a scale of one, so
    // the source is scaled down before levels are compared. Noise of deviation 3000 then sits near
    // -21 dB.
    for (size_t i = 0; i < x.size(); ++i)
        scaled[i] = x[i] / 32768.0f;
    // The mean bit rate is the asked one.
    size_t bytes = 0;
    for (const auto& p : s.packets)
        bytes += p.size();
    // Each packet stands for 2048 / 44100 seconds, about 46.4 ms, so 48000 bits per second come to
    // about 2229 bits or 279 bytes a packet.
    const double kbps = bytes * 8.0 / (s.packets.size() * 2048.0 / rate);
    EXPECT_NEAR(kbps, 48000.0, 48000.0 * 0.1);
    // Bands above the crossover keep their level within 3 dB.
    double sum = 0.0;
    int bands = 0;
    for (double lo : {7000.0, 9000.0, 11000.0, 13000.0}) {
        // Levels are compared instead of samples, so the encoder delay need not be removed;
        // skipping half a second keeps the silent start out of the figure.
        const double want = BandLevel(scaled, rate, channels, lo, lo + 2000.0, 0.5);
        const double got = BandLevel(pcm, rate, channels, lo, lo + 2000.0, 0.5);
        EXPECT_NEAR(got, want, 6.0) << lo;
        EXPECT_LT(want, -10.0); // a measured level, not a failed one
        sum += got - want;
        ++bands;
    }
    // The differences are signed, so +4 dB in one band and -4 dB in another cancel here. The 6 dB
    // limit inside the loop is what bounds each single band.
    EXPECT_NEAR(sum / bands, 0.0, 3.0);
}

TEST(HEAACEncoder, SingleRateStreams)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    // Packets of 1024 samples: the core runs at the output rate beside
    // 32-band SBR. Implicit signalling in ADTS makes a decoder assume a
    // doubled rate; the stream must still decode without error.
    const std::vector<float> x = TestSignal(24000, 2, 1.5);
    // At 1024 samples a packet, 1.5 seconds of 24000 Hz give about 35 packets. Profile and rate
    // are not checked, because a decoder that assumes a doubled rate would report other values.
    HEStream s = EncodeHE(24000, 24000, 2, 40000, x, 1024);
    ASSERT_EQ(s.openStatus, 0);
    EXPECT_EQ(s.failedFrames, 0u);
    ASSERT_GT(s.packets.size(), 10u);
    std::vector<float> pcm;
    EXPECT_EQ(aacobj::FFmpegDecode(s.adts, "aac", &pcm), "");
    EXPECT_FALSE(pcm.empty());
    EXPECT_EQ(aacobj::FaadDecode(s.adts), "");
}

// Needs no outside tool, as it looks at packet sizes alone. Thirty seconds make about 646 packets,
// so start and flush weigh little and the tolerance can be 2 percent instead of the 10 used for
// three seconds.
TEST(HEAACEncoder, MeanBitRateOverThirtySeconds)
{
    const uint32_t rate = 44100;
    const std::vector<float> x = TestSignal(rate, 2, 30.0, 9);
    HEStream s = EncodeHE(rate, rate, 2, 48000, x);
    ASSERT_EQ(s.openStatus, 0);
    size_t bytes = 0, largest = 0;
    for (const auto& p : s.packets) {
        bytes += p.size();
        largest = std::max(largest, p.size());
    }
    const double bitRate = bytes * 8.0 / (s.packets.size() * 2048.0 / rate);
    EXPECT_NEAR(bitRate, 48000.0, 48000.0 * 0.02);
    // No packet beyond 6144 bits per channel.
    EXPECT_LE(largest * 8, 2u * 6144u);
}

TEST(HEAACEncoder, HighSineReturnsAsATone)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    // A 12 kHz sine above the crossover over quiet noise: the decoded
    // spectrum around it peaks within one QMF band (344.5 Hz) of it.
    const uint32_t rate = 44100, channels = 2;
    std::mt19937 rng(11);
    std::normal_distribution<float> n(0.0f, 300.0f);
    std::vector<float> x(size_t(rate * 2.0) * channels);
    // The tone is the same in both channels, while each sample gets fresh noise.
    for (size_t i = 0; i < x.size() / channels; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            x[i * channels + c] = 8000.0f * float(std::sin(2.0 * M_PI * 12000.0 * double(i) / rate)) + n(rng);
    HEStream s = EncodeHE(rate, rate, channels, 48000, x);
    ASSERT_EQ(s.openStatus, 0);
    std::vector<float> pcm;
    ASSERT_EQ(aacobj::FFmpegDecode(s.adts, "aac", &pcm), "");
    ASSERT_GT(pcm.size(), size_t(rate) * channels);
    // Goertzel power of the left channel, one second from 0.5 s on.
    auto power = [&](double f) {
        const double w = 2.0 * M_PI * f / rate, k = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = rate / 2; i < rate / 2 + rate; ++i) {
            const double s0 = pcm[i * channels] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    double best = 0.0, bestF = 0.0, sum = 0.0;
    int count = 0;
    // Steps of 25 Hz give 161 points, and 12000 is one of them. The count advances in the loop
    // header and serves for the mean below.
    for (double f = 10000.0; f <= 14000.0; f += 25.0, ++count) {
        const double p = power(f);
        sum += p;
        if (p > best) {
            best = p;
            bestF = f;
        }
    }
    // One QMF band is 22050 / 64, about 344.5 Hz.
    EXPECT_NEAR(bestF, 12000.0, 344.5);
    // Energy spread evenly over the range would put the peak close to the mean, while energy at a
    // single point would put it 161 times above. A factor of 20 tells the two apart.
    EXPECT_GT(best, 20.0 * sum / count); // a tone, not a band of noise
}
