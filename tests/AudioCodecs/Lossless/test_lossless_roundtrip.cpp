// Whole streams through the lossless encoder and decoder components: every
// packet is walked by the tests' own reader (which rebuilds the samples on
// its own), and the codec's decoder gives back the input bit for bit, for
// a table of signals, widths, channel counts and settings.
#include "LosslessPacketReader.h"
#include "LosslessTestSupport.h"

#include "ToolSupport.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace nllstest;

namespace {

struct Case {
    const char* signal;
    std::vector<int32_t> (*make)(UInt32, UInt32, UInt32);
    UInt32 bits;
    UInt32 channels;
    bool quick;
};

ReaderConfig ConfigFor(UInt32 bits, UInt32 channels, UInt32 frames = 4096)
{
    ReaderConfig c;
    c.sampleBits = bits;
    c.channels = channels;
    c.packetFrames = frames;
    return c;
}

// Checks every packet with the reader against the input samples; answers
// the element lists of the packets.
std::vector<std::vector<ReaderElement>> CheckPackets(const EncodedStream& s, const std::vector<int32_t>& samples,
                                                     UInt32 bits, UInt32 channels, UInt32 frameSize)
{
    std::vector<std::vector<ReaderElement>> elements;
    size_t at = 0;
    for (size_t p = 0; p < s.packets.size(); ++p) {
        const ReaderResult r = ReadPacket(s.packets[p].data(), s.packets[p].size(), ConfigFor(bits, channels, frameSize));
        EXPECT_EQ(r.error, "") << "packet " << p;
        if (!r.error.empty())
            return elements;
        EXPECT_EQ(r.frames, s.packetFrames[p]);
        const size_t n = r.samples.size();
        EXPECT_LE(at + n, samples.size());
        if (at + n > samples.size())
            return elements;
        EXPECT_TRUE(std::equal(r.samples.begin(), r.samples.end(), samples.begin() + long(at))) << "packet " << p;
        at += n;
        elements.push_back(r.elements);
    }
    EXPECT_EQ(at, samples.size());
    return elements;
}

void RoundTrip(const std::vector<int32_t>& samples, UInt32 bits, UInt32 channels, const EncodeOptions& options,
               EncodedStream* encoded = nullptr)
{
    const std::vector<uint8_t> pcm = PackPCM(samples, bits);
    const EncodedStream s = Encode(pcm, bits, channels, 44100, options);
    ASSERT_FALSE(s.packets.empty());
    const UInt32 frameSize = options.framesPerPacket != 0 ? options.framesPerPacket : 4096;
    CheckPackets(s, samples, bits, channels, frameSize);
    const UInt32 frames = UInt32(samples.size() / channels);
    EXPECT_EQ(s.packets.size() * frameSize - s.trailingFrames, frames);
    const DecodedStream d = Decode(s.cookie, s.packets, channels, bits, 44100);
    for (UInt32 st : d.statuses)
        EXPECT_EQ(st, UInt32(kAudioCodecProduceOutputPacketSuccess));
    EXPECT_TRUE(d.pcm == pcm) << "decoded " << d.pcm.size() << " of " << pcm.size() << " bytes";
    if (encoded != nullptr)
        *encoded = s;
}

std::string CaseName(const Case& c)
{
    return std::string(c.signal) + " " + std::to_string(c.bits) + " bits, " + std::to_string(c.channels) +
           " channels" + (c.quick ? ", quick" : "");
}

std::vector<int32_t> Speech(UInt32& rate)
{
    const std::string path = "/tmp/tvx_lossless_speech_" + std::to_string(getpid()) + ".wav";
    const std::string text = "The quick brown fox jumps over the lazy dog. Lossless audio keeps every bit.";
    if (!tvxtools::RunTool("espeak-ng -w " + path + " \"" + text + "\" 2>/dev/null"))
        return {};
    const std::vector<uint8_t> wav = tvxtools::ReadFile(path);
    std::remove(path.c_str());
    // espeak-ng writes a 44-byte header, 16-bit mono.
    if (wav.size() < 44)
        return {};
    rate = UInt32(wav[24] | (wav[25] << 8) | (wav[26] << 16) | (wav[27] << 24));
    std::vector<uint8_t> body(wav.begin() + 44, wav.end());
    body.resize(body.size() & ~size_t(1));
    return UnpackPCM(body, 16);
}


// espeak-ng speech (made once) at any width and channel count: the 16-bit
// samples scaled up with changing low bits, each channel a little later in
// the utterance. Empty when espeak-ng is not installed.
std::vector<int32_t> SpeechSignal(UInt32 frames, UInt32 channels, UInt32 bits)
{
    static UInt32 rate = 22050;
    static const std::vector<int32_t> speech = Speech(rate);
    std::vector<int32_t> s;
    if (speech.size() < frames + 300 * channels)
        return s;
    for (UInt32 i = 0; i < frames; ++i)
        for (UInt32 c = 0; c < channels; ++c) {
            const int32_t v = speech[i + 300 * c];
            s.push_back(int32_t(uint32_t(v) << (bits - 16)) | int32_t((i * 7 + c) & ((1u << (bits - 16)) - 1)));
        }
    return s;
}

} // namespace

TEST(LosslessRoundTrip, SignalsWidthsAndChannelCounts)
{
    const Signal signals[] = {{"silence", Silence}, {"dc", DC},     {"noise", FullScaleNoise},
                              {"sweep", Sweep},     {"identical", IdenticalChannels}, {"music", Music},
                              {"speech", SpeechSignal}};
    std::vector<Case> cases;
    for (UInt32 bits : {16u, 20u, 24u, 32u}) {
        for (const Signal& s : signals)
            for (bool quick : {false, true})
                cases.push_back({s.name, s.make, bits, 2, quick});
        for (UInt32 channels = 1; channels <= 8; ++channels)
            if (channels != 2) {
                cases.push_back({"music", Music, bits, channels, false});
                cases.push_back({"speech", SpeechSignal, bits, channels, false});
            }
        cases.push_back({"noise", FullScaleNoise, bits, 5, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(CaseName(c));
        EncodeOptions options;
        options.setQuality = true;
        options.quick = c.quick;
        const std::vector<int32_t> samples = c.make(2 * 4096 + 1000, c.channels, c.bits);
        if (samples.empty())
            continue; // no espeak-ng
        RoundTrip(samples, c.bits, c.channels, options);
    }
}

// Frame sizes set with 'afrm', a last packet of a few frames, input handed
// over in odd pieces, and a stream of exactly two frames.
TEST(LosslessRoundTrip, FrameSizesAndPartialPackets)
{
    struct Shape {
        UInt32 framesPerPacket, frames, piece, bits, channels;
    } shapes[] = {{4096, 4096 * 2, 0, 16, 2},  {4096, 4096 + 1, 0, 24, 1}, {352, 352 * 5 + 17, 0, 16, 2},
                  {1000, 3001, 777, 20, 3},    {16384, 20000, 0, 32, 2}, {4096, 100, 0, 16, 2},
                  {64, 1000, 5, 24, 8},        {1, 7, 0, 16, 1}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.framesPerPacket) + " frames per packet, " + std::to_string(s.frames) +
                     " frames, " + std::to_string(s.bits) + " bits, " + std::to_string(s.channels) + " channels");
        EncodeOptions options;
        options.framesPerPacket = s.framesPerPacket;
        options.appendPiece = s.piece * BytesPerSample(s.bits) * s.channels;
        EncodedStream encoded;
        RoundTrip(Music(s.frames, s.channels, s.bits), s.bits, s.channels, options, &encoded);
        const UInt32 tail = s.frames % s.framesPerPacket;
        EXPECT_EQ(encoded.trailingFrames, tail == 0 ? s.framesPerPacket : s.framesPerPacket - tail);
    }
}

TEST(LosslessRoundTrip, ThirtyTwoBitOutputOfNarrowStreams)
{
    for (UInt32 bits : {16u, 20u, 24u}) {
        SCOPED_TRACE(bits);
        const std::vector<int32_t> samples = Music(5000, 2, bits);
        const EncodedStream s = Encode(PackPCM(samples, bits), bits, 2, 48000);
        // A stream description without a bit-depth code allows 32-bit output.
        const DecodedStream d = Decode(s.cookie, s.packets, 2, 32, 48000, 0);
        std::vector<int32_t> expected;
        for (int32_t v : samples)
            expected.push_back(int32_t(uint32_t(v) << (32 - bits)));
        EXPECT_TRUE(UnpackPCM(d.pcm, 32) == expected);
    }
}

// The element structure the encoder chooses for telling signals.
TEST(LosslessRoundTrip, ElementChoices)
{
    // Five channels: SCE(0), CPE(0), CPE(1).
    {
        const std::vector<int32_t> samples = Music(4096, 5, 16);
        const EncodedStream s = Encode(PackPCM(samples, 16), 16, 5, 44100);
        const auto elements = CheckPackets(s, samples, 16, 5, 4096);
        ASSERT_EQ(elements.size(), 2u);
        ASSERT_EQ(elements[0].size(), 3u);
        const UInt32 types[3][2] = {{0, 0}, {1, 0}, {1, 1}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(elements[0][i].type, types[i][0]);
            EXPECT_EQ(elements[0][i].tag, types[i][1]);
        }
    }
    // Identical channels: a pair mixed with a non-zero weight.
    {
        const std::vector<int32_t> samples = IdenticalChannels(4096, 2, 16);
        const EncodedStream s = Encode(PackPCM(samples, 16), 16, 2, 44100);
        const auto elements = CheckPackets(s, samples, 16, 2, 4096);
        ASSERT_FALSE(elements.empty());
        EXPECT_FALSE(elements[0][0].uncompressed);
        EXPECT_NE(elements[0][0].mixWeight, 0);
    }
    // Full-scale noise: stored elements, header 1, or 9 for the partial
    // last packet; silence: far below the stored size.
    for (UInt32 bits : {16u, 24u, 32u}) {
        const std::vector<int32_t> noise = FullScaleNoise(4096 + 100, 1, bits);
        const EncodedStream s = Encode(PackPCM(noise, bits), bits, 1, 44100);
        const auto elements = CheckPackets(s, noise, bits, 1, 4096);
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_TRUE(elements[0][0].uncompressed && !elements[0][0].hasFrameCount);
        EXPECT_TRUE(elements[1][0].uncompressed && elements[1][0].hasFrameCount);
        EXPECT_EQ(elements[1][0].frames, 100u);

        const std::vector<int32_t> music = Music(4096, 1, bits);
        const EncodedStream m = Encode(PackPCM(music, bits), bits, 1, 44100);
        const auto musicElements = CheckPackets(m, music, bits, 1, 4096);
        ASSERT_FALSE(musicElements.empty());
        EXPECT_EQ(musicElements[0][0].shiftBytes, bits == 24 ? 1u : bits == 32 ? 2u : 0u);

        // Silence: zero runs; what is left are the shifted-off low bits of
        // the wider widths.
        const EncodedStream quiet = Encode(PackPCM(Silence(4096, 2, bits), bits), bits, 2, 44100);
        EXPECT_LT(quiet.packets[0].size(), 64u + 4096 * 2 * (bits == 24 ? 1 : bits == 32 ? 2 : 0));
    }
}

// The cookie's packet statistics and 'prim' as the encoder keeps them.
TEST(LosslessRoundTrip, CookieStatisticsAndTrailingFrames)
{
    const std::vector<int32_t> samples = Music(3 * 4096 + 2048, 2, 16);
    const EncodedStream s = Encode(PackPCM(samples, 16), 16, 2, 44100);
    ASSERT_EQ(s.cookie.size(), 24u);
    ASSERT_EQ(s.packets.size(), 4u);
    auto be32 = [&](size_t at) {
        return (UInt32(s.cookie[at]) << 24) | (UInt32(s.cookie[at + 1]) << 16) | (UInt32(s.cookie[at + 2]) << 8) |
               s.cookie[at + 3];
    };
    size_t largest = 0, total = 0;
    for (const auto& p : s.packets) {
        largest = std::max(largest, p.size());
        total += p.size();
    }
    EXPECT_EQ(be32(0), 4096u);
    EXPECT_EQ(s.cookie[5], 16);
    EXPECT_EQ(s.cookie[9], 2);
    EXPECT_EQ(be32(12), largest);
    EXPECT_EQ(be32(16), UInt32(double(total) * 8 * 44100 / (4.0 * 4096)));
    EXPECT_EQ(be32(20), 44100u);
    EXPECT_EQ(s.trailingFrames, 2048u);

    const EncodedStream six = Encode(PackPCM(Music(100, 6, 24), 24), 24, 6, 48000);
    ASSERT_EQ(six.cookie.size(), 48u);
    EXPECT_EQ(six.cookie[5], 24);
    EXPECT_EQ(six.cookie[9], 6);
    const uint8_t chan[12] = {0, 0, 0, 24, 'c', 'h', 'a', 'n', 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(six.cookie.data() + 24, chan, 12), 0);
    EXPECT_EQ(six.cookie[37], 0x7C);
    EXPECT_EQ(six.cookie[39], 6);
}

// Speech from espeak-ng and a music-like signal, with their sizes beside
// FLAC's (libFLAC, level 5) for the same PCM.
namespace {

FLAC__StreamEncoderWriteStatus CountBytes(const FLAC__StreamEncoder*, const FLAC__byte[], size_t bytes, uint32_t,
                                          uint32_t, void* client)
{
    *static_cast<size_t*>(client) += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

size_t FlacSize(const std::vector<int32_t>& samples, UInt32 bits, UInt32 channels, UInt32 rate)
{
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, channels);
    FLAC__stream_encoder_set_bits_per_sample(e, bits);
    FLAC__stream_encoder_set_sample_rate(e, rate);
    FLAC__stream_encoder_set_compression_level(e, 5);
    size_t bytes = 0;
    EXPECT_EQ(FLAC__stream_encoder_init_stream(e, CountBytes, nullptr, nullptr, nullptr, &bytes),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    FLAC__stream_encoder_process_interleaved(e, samples.data(), UInt32(samples.size() / channels));
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    return bytes;
}

} // namespace

// A percussive music-like signal: a kick (a falling sine) on every beat, a
// snare (a noise burst) on the off-beats, a hi-hat (short, bright noise)
// on the eighths and a bass line under them, with a little stereo spread.
std::vector<int32_t> Percussive(UInt32 frames, UInt32 rate)
{
    std::vector<int32_t> out(size_t(frames) * 2);
    uint32_t state = 12345;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return double(int32_t(state >> 8) - (1 << 23)) / double(1 << 23);
    };
    const double beat = 0.5, bass[4] = {55.0, 55.0, 73.4, 65.4};
    double hat = 0;
    for (UInt32 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double inBeat = std::fmod(t, beat), inEighth = std::fmod(t, beat / 2);
        const int beatIndex = int(t / beat);
        const double kick = std::exp(-inBeat * 18) * std::sin(2 * M_PI * (50 + 90 * std::exp(-inBeat * 30)) * inBeat);
        const double snare = beatIndex % 2 == 1 ? std::exp(-inBeat * 25) * noise() : 0.0;
        // A crude high-pass of noise for the hi-hat.
        const double white = noise();
        const double bright = white - hat;
        hat = white;
        const double hiHat = std::exp(-inEighth * 60) * bright * 0.3;
        const double line = 0.3 * std::sin(2 * M_PI * bass[(beatIndex / 2) % 4] * t);
        const double mid = 0.45 * kick + 0.25 * snare + 0.2 * line;
        const double l = mid + 0.2 * hiHat, r = mid - 0.15 * hiHat;
        out[2 * size_t(i)] = int32_t(std::lround(std::clamp(l, -1.0, 1.0) * 32000));
        out[2 * size_t(i) + 1] = int32_t(std::lround(std::clamp(r, -1.0, 1.0) * 32000));
    }
    return out;
}

TEST(LosslessRoundTrip, SpeechAndMusicBesideFlac)
{
    UInt32 rate = 22050;
    std::vector<int32_t> speech = Speech(rate);
    TVX_SKIP_UNLESS_TOOLS("espeak-ng");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng is not installed";
    struct Item {
        const char* name;
        std::vector<int32_t> samples;
        UInt32 bits, channels, rate;
    };
    std::vector<int32_t> speech24;
    for (int32_t v : speech)
        speech24.push_back(v * 256 + (v & 0xFF));
    const Item items[] = {{"speech", speech, 16, 1, rate},
                          {"speech 24-bit", speech24, 24, 1, rate},
                          {"music", Music(44100 * 3, 2, 16), 16, 2, 44100},
                          {"percussive", Percussive(44100 * 4, 44100), 16, 2, 44100}};
    for (const Item& item : items) {
        SCOPED_TRACE(item.name);
        EncodedStream s;
        RoundTrip(item.samples, item.bits, item.channels, EncodeOptions(), &s);
        size_t bytes = 0;
        for (const auto& p : s.packets)
            bytes += p.size();
        const size_t flac = FlacSize(item.samples, item.bits, item.channels, item.rate);
        const size_t raw = item.samples.size() * BytesPerSample(item.bits);
        std::printf("[ sizes    ] %-14s PCM %zu, lossless %zu (%.1f%%), FLAC level 5 %zu (%.1f%%)\n", item.name, raw,
                    bytes, 100.0 * bytes / raw, flac, 100.0 * flac / raw);
        EXPECT_LT(bytes, raw);
    }
}
