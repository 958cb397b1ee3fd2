// The iLBC cores: speech, tones and silence through this encoder into this
// decoder and ffmpeg's, the decoder's rebuilt residual against the
// encoder's, and the edge cases of the LSF, codebook, state, concealment
// and enhancer routines.
#include "AudioCodecs/Codecs/iLBC/ILBCDecoderCore.h"
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"
#include "ILBCTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace ilbctest;

namespace {

struct Coded {
    std::vector<uint8_t> packets;
    std::vector<float> decoded; // this decoder's output
    uint32_t residualMismatches = 0;
    uint32_t lastBitsSet = 0;
};

Coded RoundTrip(const std::vector<int16_t>& pcm, unsigned mode)
{
    Coded c;
    auto enc = CreateILBCEncoderCore(mode);
    auto dec = CreateILBCDecoderCore(mode);
    const uint32_t B = enc->FrameLength();
    const uint32_t bytes = enc->PacketBytes();
    std::vector<float> frame(B), out(B);
    for (size_t pos = 0; pos + B <= pcm.size(); pos += B) {
        for (uint32_t i = 0; i < B; ++i)
            frame[i] = float(pcm[pos + i]);
        uint8_t packet[52] = {};
        ILBCEncodeFrame(*enc, packet, frame.data());
        c.lastBitsSet += packet[bytes - 1] & 1u;
        c.packets.insert(c.packets.end(), packet, packet + bytes);
        EXPECT_EQ(ILBCDecodeFrame(*dec, out.data(), packet), 1u);
        if (std::memcmp(dec->LastResidual(), enc->mLastDecoded, B * sizeof(float)) != 0)
            ++c.residualMismatches;
        c.decoded.insert(c.decoded.end(), out.begin(), out.end());
    }
    return c;
}

struct Bounds {
    const char* name;
    unsigned mode;
    double ours, ffmpeg, between; // minimum SNRs in dB
};

} // namespace

// Bounds set under the first run's figures (ours, ffmpeg's, between, from
// the third frame on): speech 20 ms 5.3, 5.7, 15.0 dB; 30 ms 5.3, 5.6,
// 15.2 dB; two tones 20 ms 4.4, 7.8, 12.0 dB; 30 ms 4.9, 7.7, 13.2 dB.
// ffmpeg's decoder has no enhancer, so its output is not delayed and the
// two decodes differ by what the enhancer changes.
TEST(ILBCCoreRoundTrip, SpeechAndTonesThroughBothDecoders)
{
    tvxtools::ScratchDir dir("ilbc_core");
    const std::vector<int16_t> speech =
        Speech(dir, "The quick brown fox jumps over the lazy dog. Speech coding at low bit rates.");
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty() || !tvxtools::HaveFFmpeg())
        GTEST_SKIP() << "espeak-ng or ffmpeg missing";
    std::vector<int16_t> tones = Tone(440, 6000, 16000);
    const std::vector<int16_t> tone2 = Tone(1250, 3000, 16000);
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] = int16_t(tones[i] + tone2[i]);
    const Bounds cases[] = {
        {"speech", 20, 4.5, 4.5, 12.5}, {"speech", 30, 4.5, 4.5, 12.5},
        {"tones", 20, 3.5, 6.5, 10.5},  {"tones", 30, 4.0, 6.5, 11.5},
    };
    for (const Bounds& b : cases) {
        SCOPED_TRACE(std::string(b.name) + " " + std::to_string(b.mode));
        const std::vector<int16_t>& input = std::string(b.name) == "speech" ? speech : tones;
        const Coded c = RoundTrip(input, b.mode);
        EXPECT_EQ(c.residualMismatches, 0u);
        EXPECT_EQ(c.lastBitsSet, 0u);
        EXPECT_EQ(c.packets.size() % (b.mode == 20 ? 38 : 50), 0u);
        const std::vector<int16_t> ff = FFmpegDecode(dir, c.packets, b.mode);
        ASSERT_EQ(ff.size(), c.decoded.size());
        // This decoder lags by the enhancer's delay; ffmpeg's does not.
        const int delay = b.mode == 20 ? 40 : 80;
        // ffmpeg's first 20 ms frames start from another state: both are
        // measured from the third frame on.
        const size_t from = 2 * (b.mode == 20 ? 160 : 240);
        const double ours = SnrAt(input, c.decoded, delay, from);
        const double theirs = SnrAt(input, ff, 0, from);
        const double between = SnrAt(ff, c.decoded, delay, from);
        printf("%s %u ms: ours %.2f dB, ffmpeg %.2f dB, between %.2f dB\n", b.name, b.mode, ours, theirs, between);
        if (std::string(b.name) == "speech") {
            int best = 0;
            BestSnr(input, c.decoded, 200, &best);
            EXPECT_EQ(best, delay);
        }
        EXPECT_GE(ours, b.ours);
        EXPECT_GE(theirs, b.ffmpeg);
        EXPECT_GE(between, b.between);
    }
}

TEST(ILBCCoreRoundTrip, SilenceGivesSilenceAndRepeatsItsPacket)
{
    for (unsigned mode : {20u, 30u}) {
        const Coded c = RoundTrip(std::vector<int16_t>(mode * 8 * 12, 0), mode);
        const size_t bytes = mode == 20 ? 38 : 50;
        const size_t frames = c.packets.size() / bytes;
        EXPECT_TRUE(std::equal(c.packets.end() - bytes, c.packets.end(), c.packets.end() - 2 * bytes));
        EXPECT_EQ(frames, 12u);
        // The smallest start-state scale still leaves a faint excitation.
        double energy = 0;
        for (float v : c.decoded)
            energy += double(v) * v;
        EXPECT_LT(std::sqrt(energy / double(c.decoded.size())), 20.0);
        EXPECT_EQ(c.residualMismatches, 0u);
    }
}
