// The SBR decoder's band-split output at 88200 Hz and above: ffmpeg's LC
// streams with SBR payloads of the SBR tests' writer, decoded at twice the
// core rate by the HE decoder object and by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "AudioCodecs/AACDecoder/Decoder/AACDecoderTestSupport.h"
#include "AudioCodecs/AACDecoder/SBR/SBRStreamWriter.h"
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRElement.h"
#include "EncoderObjectSupport.h"

#include <unistd.h>

namespace {

// Tones across the core band and noise, so that the crossover region and
// the SBR band both carry signal.
std::string Source(uint32_t rate, uint32_t channels)
{
    const std::string left =
        "0.2*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)+0.08*sin(2*PI*7100*t)+0.1*(random(0)-0.5)";
    const std::string right = "0.2*sin(2*PI*660*t)+0.08*sin(2*PI*5200*t)+0.1*(random(1)-0.5)";
    return "aevalsrc=" + left + (channels == 2 ? "|" + right : "") + ":s=" + std::to_string(rate) + ":d=2";
}

std::vector<uint8_t> Craft(uint32_t rate, uint32_t channels, uint32_t seed)
{
    std::vector<uint8_t> out;
    const std::vector<uint8_t> lc = aactest::EncodeAdts(Source(rate, channels), "-b:a 96k -aac_pns 0");
    sbrtest::SBRStreamWriter writer(rate, seed);
    for (const aactest::AdtsFrame& f : aactest::SplitAdts(lc)) {
        std::vector<uint8_t> block;
        if (f.header != 7 ||
            !sbrtest::InsertFill(lc.data() + f.offset, f.size, writer.FramePayload(channels, false), block))
            return {};
        sbrtest::AppendAdtsFrame(out, lc.data() + f.offset - 7, block);
    }
    return out;
}

struct Decoded {
    int32_t status = 0;
    std::vector<std::vector<float>> samples;
    std::vector<uint32_t> delays; // sbrDelay of every frame
    std::vector<uint32_t> kx;     // the first element's crossover band per frame
    bool highRate = false;
    bool coreFilters = false;
};

Decoded DecodeAt(const std::vector<uint8_t>& s, uint32_t outputRate)
{
    Decoded d;
    ScopedDecoderConfig config;
    if (!aactest::ConfigFromAdts(s, config)) {
        d.status = -100;
        return d;
    }
    config.c.extensionObjectType = MP4AudioObjectType(5);
    config.c.sbrPresent = 1;
    config.c.extensionSamplingFrequency.Set(outputRate);
    AACDecoderCore decoder;
    d.status = decoder.Configure(config.c);
    if (d.status != 0)
        return d;
    d.highRate = decoder.SBR().HighRate();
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
        d.delays.push_back(request.sbrDelay);
        d.kx.push_back(decoder.SBR().Element(0)->Tables().kx);
        d.coreFilters = d.coreFilters || decoder.SBR().CoreResampler() != nullptr;
        for (uint32_t c = 0; c < channels; ++c)
            d.samples[c].insert(d.samples[c].end(), frame[c].begin(), frame[c].begin() + request.frames);
    }
    return d;
}

// Energy of x[start ..) at frequency f (Hz at rate fs), Goertzel over n
// samples with a Hann window.
double BandEnergy(const std::vector<float>& x, size_t start, size_t n, double f, double fs, int stride = 1,
                  int channel = 0)
{
    const double w = 2.0 * M_PI * f / fs;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double v = hann * x[(start + i) * stride + channel] + coeff * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

TEST(SBRHighRate, BandSplitAgainstFFmpegAt96k)
{
    // The mono stream has a crossover whose full 90 dB filter would be longer
    // than a frame (the filters are held to one frame).
    for (uint32_t channels : {2u, 1u}) {
        SCOPED_TRACE(channels);
        const std::vector<uint8_t> s = Craft(48000, channels, 11 + channels);
        ASSERT_FALSE(s.empty());
        const std::string path = testing::TempDir() + "sbr_high_rate_" + std::to_string(getpid()) + "_" +
                                 std::to_string(channels) + ".aac";
        ASSERT_TRUE(aactest::WriteBytes(path, s));
        int refChannels = 0;
        const std::vector<float> ref = aactest::FFmpegDecode(path, &refChannels);
        const std::string rate = tvxtools::Output("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 '" +
                                                  path + "'");
        std::remove(path.c_str());
        ASSERT_GT(refChannels, 0);
        ASSERT_EQ(std::atoi(rate.c_str()), 96000) << "ffmpeg does not decode the SBR layer";

        const Decoded d = DecodeAt(s, 96000);
        ASSERT_EQ(d.status, 0);
        EXPECT_TRUE(d.highRate);
        EXPECT_TRUE(d.coreFilters);
        // The filters' delay is reported only in frames whose header changed
        // (the first frame's always does); the first one aligns with ffmpeg.
        ASSERT_GT(d.delays.size(), 40u);
        EXPECT_GT(d.delays[0], 0u);
        size_t reported = 0;
        for (uint32_t v : d.delays)
            reported += v != 0 ? 1 : 0;
        EXPECT_LT(reported, d.delays.size() / 2);
        // Each header change rebuilds the filters for its crossover and
        // reports their delay; between changes the output is ffmpeg's
        // delayed by it. The two frames after a change carry the new
        // filters' start and are left out.
        std::vector<size_t> starts;
        for (size_t f = 0; f < d.delays.size(); ++f)
            if (d.delays[f] != 0)
                starts.push_back(f);
        starts.push_back(d.delays.size());
        const size_t refFrames = ref.size() / refChannels;
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const std::vector<float>& ours = d.samples[ch];
            double signal = 0, noise = 0;
            for (size_t k = 0; k + 1 < starts.size(); ++k) {
                const size_t lag = d.delays[starts[k]];
                for (size_t i = (starts[k] + 2) * 2048; i + 2048 < starts[k + 1] * 2048; ++i) {
                    if (i + lag >= ours.size() || i >= refFrames || i < 8192)
                        continue;
                    const double r = ref[i * refChannels + ch];
                    const double e = ours[i + lag] - r;
                    signal += r * r;
                    noise += e * e;
                }
            }
            ASSERT_GT(signal, 0.0);
            const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-30));
            // No dip at the crossover: the band around each stretch's F_x
            // keeps ffmpeg's energy within 1 dB.
            double oursBand = 0, refBand = 0;
            for (size_t k = 0; k + 1 < starts.size(); ++k) {
                const size_t lag = d.delays[starts[k]];
                const double fx = 48000.0 / 64.0 * d.kx[starts[k]];
                for (size_t at = std::max<size_t>((starts[k] + 2) * 2048, 8192);
                     at + 8192 <= starts[k + 1] * 2048 && at + lag + 8192 <= ours.size() && at + 8192 <= refFrames;
                     at += 8192)
                    for (double f = 0.85 * fx; f <= 1.1 * fx; f += 0.0125 * fx) {
                        oursBand += BandEnergy(ours, at + lag, 8192, f, 96000.0);
                        refBand += BandEnergy(ref, at, 8192, f, 96000.0, refChannels, int(ch));
                    }
            }
            const double fx = 48000.0 / 64.0 * d.kx.back();
            const double bandDb = 10.0 * std::log10(oursBand / refBand);
            std::printf("96 kHz from 48 kHz, channel %u: SNR %.1f dB against ffmpeg, band at F_x %.0f Hz %+.2f dB\n",
                        ch, snr, fx, bandDb);
            EXPECT_GE(snr, 30.0);
            ASSERT_GT(refBand, 0.0) << "no stretch long enough after the last header change";
            EXPECT_LT(std::fabs(bandDb), 1.0);
        }
    }
}

// On from 88200 Hz; at 64000 Hz the SBR synthesis gives the whole band and
// nothing is delayed.
TEST(SBRHighRate, PathOnlyFrom88200)
{
    const std::vector<uint8_t> s44 = Craft(44100, 2, 5);
    ASSERT_FALSE(s44.empty());
    const Decoded at88 = DecodeAt(s44, 88200);
    ASSERT_EQ(at88.status, 0);
    EXPECT_TRUE(at88.highRate);
    EXPECT_TRUE(at88.coreFilters);
    EXPECT_GT(at88.delays[0], 0u);

    const std::vector<uint8_t> s32 = Craft(32000, 2, 6);
    ASSERT_FALSE(s32.empty());
    const Decoded at64 = DecodeAt(s32, 64000);
    ASSERT_EQ(at64.status, 0);
    EXPECT_FALSE(at64.highRate);
    EXPECT_FALSE(at64.coreFilters);
    for (uint32_t v : at64.delays)
        EXPECT_EQ(v, 0u);
}

} // namespace

namespace {

// A 5.1 HE-AAC stream of the HE encoder object at 96 kHz output (a 48 kHz
// core), as ADTS with the core's rate (implicit SBR). Noise and a tone per
// full-band channel, a 50 Hz tone in the LFE; channels in the encoder's
// order C, L, R, Ls, Rs, LFE, on the 16-bit scale.
std::vector<uint8_t> SurroundAt96k()
{
    const uint32_t rate = 96000, channels = 6;
    std::vector<float> x(size_t(rate) * 2 * channels);
    uint32_t seed = 7;
    for (size_t i = 0; i < x.size() / channels; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double t = double(i) / rate;
            x[i * channels + c] = c == 5 ? float(8000 * std::sin(2 * M_PI * 50 * t))
                                         : float(1500.0 * (double(seed >> 8) / double(1u << 24) - 0.5) +
                                                 6000 * std::sin(2 * M_PI * (440.0 + 220 * c) * t));
        }
    aacobj::StreamSettings s;
    s.rate = rate;
    s.channels = channels;
    s.bitRate = 192000;
    s.format = kAACStreamRaw;
    std::unique_ptr<AACEncoder> enc = CreateAACEncoder(0x61616368); // 'aach'
    AACEncoderConfig config = aacobj::MakeConfig(s);
    config.framesPerPacket = 2048;
    if (enc == nullptr || enc->Open(&config, false) != 0)
        return {};
    enc->GetPrimingFrames(&config);
    const uint32_t per = enc->GetInputSamplesPerFrame();
    std::vector<float> in(size_t(config.leadingFrames) * channels, 0.0f);
    in.insert(in.end(), x.begin(), x.end());
    in.resize(((in.size() + per - 1) / per + 3) * per, 0.0f);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> packet(enc->GetMaxFrameBits() / 8 + 64);
    for (size_t at = 0; at + per <= in.size(); at += per) {
        uint32_t bytes = 0;
        if (enc->EncodeFrame(in.data() + at, per, &bytes, packet.data()) != 0)
            return {};
        if (bytes != 0)
            packets.emplace_back(packet.begin(), packet.begin() + bytes);
    }
    return aacobj::WrapInADTS(packets, rate / 2, 6);
}

// The lag of b against a (b[i + lag] ~ a[i]) within [-64, range], a of
// interleaved channels.
long LagOf(const std::vector<float>& a, const std::vector<float>& b, long range, size_t stride, size_t channel)
{
    const long len = 16384, start = 20000;
    long best = 0;
    double bestValue = -1e300;
    for (long lag = -64; lag <= range; ++lag) {
        if (size_t(start + lag + len) > b.size() || size_t(start + len) * stride > a.size())
            break;
        double acc = 0;
        for (long i = 0; i < len; ++i)
            acc += double(a[size_t(start + i) * stride + channel]) * b[size_t(start + lag + i)];
        if (acc > bestValue) {
            bestValue = acc;
            best = lag;
        }
    }
    return best;
}

} // namespace

// The encoder's 5.1 stream with a 48 kHz core at 96 kHz: the five full-band
// channels are band-split and within 30 dB SNR of ffmpeg's 96 kHz decode;
// the LFE channel is the LFE element's own output, untouched by the split:
// not delayed by its filters and nothing above the LFE's band added.
TEST(SBRHighRate, SurroundFromTheEncoderAt96k)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::vector<uint8_t> s = SurroundAt96k();
    ASSERT_FALSE(s.empty());
    const std::string path = testing::TempDir() + "sbr_high_rate_51_" + std::to_string(getpid()) + ".aac";
    ASSERT_TRUE(aactest::WriteBytes(path, s));
    int refChannels = 0;
    const std::vector<float> ref = aactest::FFmpegDecode(path, &refChannels);
    const std::string rate =
        tvxtools::Output("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 '" + path + "'");
    std::remove(path.c_str());
    ASSERT_EQ(refChannels, 6);
    ASSERT_EQ(std::atoi(rate.c_str()), 96000);

    const Decoded d = DecodeAt(s, 96000);
    ASSERT_EQ(d.status, 0);
    EXPECT_TRUE(d.highRate);
    EXPECT_TRUE(d.coreFilters);
    ASSERT_EQ(d.samples.size(), 6u);
    ASSERT_FALSE(d.delays.empty());
    const long split = long(d.delays[0]);
    EXPECT_GT(split, 0);
    // Ours in stream order C, L, R, Ls, Rs, LFE; ffmpeg's L, R, C, LFE, Ls, Rs.
    const size_t ffmpegOf[6] = {2, 0, 1, 4, 5, 3};
    const size_t frames = ref.size() / 6;
    for (size_t ch = 0; ch < 6; ++ch) {
        SCOPED_TRACE(ch);
        const std::vector<float>& ours = d.samples[ch];
        const long lag = LagOf(ref, ours, 512, 6, ffmpegOf[ch]);
        double signal = 0, noise = 0;
        for (size_t i = 8192; i + 8192 < frames && long(i) + lag < long(ours.size()); ++i) {
            const double r = ref[i * 6 + ffmpegOf[ch]];
            const double e = ours[size_t(long(i) + lag)] - r;
            signal += r * r;
            noise += e * e;
        }
        ASSERT_GT(signal, 0.0);
        const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-30));
        std::printf("5.1 at 96 kHz, channel %zu: SNR %.1f dB against ffmpeg at lag %ld (split delay %ld)\n", ch, snr,
                    lag, split);
        EXPECT_GE(snr, 30.0);
        // The split's filters delay the full-band channels only (the LFE's
        // lag found on a 50 Hz tone within a sample or two).
        if (ch == 5) {
            EXPECT_LE(std::labs(lag), 2L);
        } else {
            EXPECT_EQ(lag, split);
        }
    }
    // The LFE keeps to its band: above 1 kHz it holds less than 60 dB of
    // its 50 Hz tone.
    const std::vector<float>& lfe = d.samples[5];
    ASSERT_GT(lfe.size(), 40000u);
    const double tone = BandEnergy(lfe, 20000, 8192, 50.0, 96000.0);
    double high = 0;
    for (double f = 1000; f < 40000; f += 997)
        high = std::max(high, BandEnergy(lfe, 20000, 8192, f, 96000.0));
    EXPECT_LT(10 * std::log10(std::max(high, 1e-30) / tone), -60.0);
}
