// Intensity stereo through the core's pair tools: panned noise codes high
// bands of the second channel as intensity positions; ffmpeg and faad decode
// the streams, and the decoded channels keep the pan and the level.
#include "CoreTestSupport.h"

using namespace aaccore_test;

namespace {

struct PanCase {
    double panDb;      // level of the second channel against the first
    uint32_t quality;
    uint32_t bitRate;
};

struct IntensityCount {
    size_t bands = 0;         // intensity bands of the second channels
    size_t sections = 0;      // intensity sections written
    size_t midSideBands = 0;  // intensity bands also flagged mid/side in the first channel
};

// Pink noise of the given frames, the source both channels are made from.
std::vector<float> PinkSource(size_t frames)
{
    NoiseBank bank;
    std::vector<float> source(frames * 1024);
    for (float& v : source)
        v = 6000.0f * PinkSample(bank.rng[0], bank.pink[0]);
    return source;
}

} // namespace

TEST(CoreIntensity, PannedNoiseKeepsPanAndLevel)
{
    const PanCase cases[] = {{-3.0, 64, 64000}, {-3.0, 96, 64000}, {0.0, 64, 64000}, {4.0, 96, 96000}};
    for (const PanCase& t : cases) {
        SCOPED_TRACE(testing::Message() << "pan " << t.panDb << " dB, quality " << t.quality);
        CoreSettings s;
        s.quality = t.quality;
        s.bitRate = t.bitRate;
        s.intensityAllowed = 1;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        const std::vector<float> source = PinkSource(40);
        const float gain = float(std::pow(10.0, t.panDb / 20.0));
        const SignalFn fn = [&source, gain](uint32_t ch, size_t i) {
            return source[i % source.size()] * (ch == 0 ? 1.0f : gain);
        };
        IntensityCount count;
        const EncodedStream e = EncodeSignal(c, 40, fn, [&](EncoderCoreInstance* core, size_t) {
            const ChannelBitstreamView* first = GetCoreChannelView(core, 0);
            const ChannelBitstreamView* second = GetCoreChannelView(core, 1);
            for (uint32_t k = 0; k < second->sections.sectionCount; ++k)
                if (second->sections.sections[k].codebook == 15 || second->sections.sections[k].codebook == 14)
                    ++count.sections;
            for (uint32_t g = 0; g < second->groupCount; ++g)
                for (uint32_t b = 0; b < second->maxSfb; ++b) {
                    const uint32_t i = g * second->bandsPerGroup + b;
                    if ((second->bandFlags[i] & kBandFlagIntensity) == 0)
                        continue;
                    ++count.bands;
                    count.midSideBands += (first->bandFlags[i] & kBandFlagMidSide) != 0;
                }
        });
        ASSERT_EQ(e.error, "");
        EXPECT_GT(count.bands, 40u);
        EXPECT_GT(count.sections, 0u);
        EXPECT_EQ(count.midSideBands, 0u);
        std::vector<float> pcm;
        ASSERT_EQ(FfmpegDecode(e.adts, &pcm), "");
        EXPECT_EQ(FaadDecode(e.adts), "");
        // Level of each channel against its input, from frame 10 on, at the
        // core's delay of 2112 samples.
        double in[2] = {}, out[2] = {};
        for (size_t i = 10240; i + 2112 < pcm.size() / 2; ++i)
            for (uint32_t ch = 0; ch < 2; ++ch) {
                const double x = fn(ch, i) / 32768.0, y = pcm[(i + 2112) * 2 + ch];
                in[ch] += x * x;
                out[ch] += y * y;
            }
        for (uint32_t ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(10.0 * std::log10(out[ch] / in[ch]), 0.0, 1.0) << "channel " << ch;
        EXPECT_NEAR(10.0 * std::log10(out[1] / out[0]), t.panDb, 0.75);
    }
}

// Channels in opposite phase are not coded as one in-phase downmix: the
// decoded second channel keeps its sign (correlation with the input near 1).
TEST(CoreIntensity, OppositePhaseKeepsItsSign)
{
    CoreSettings s;
    s.quality = 96;
    s.bitRate = 64000;
    s.intensityAllowed = 1;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    const std::vector<float> source = PinkSource(30);
    const SignalFn fn = [&source](uint32_t ch, size_t i) {
        return source[i % source.size()] * (ch == 0 ? 1.0f : -0.5f);
    };
    const EncodedStream e = EncodeSignal(c, 30, fn);
    ASSERT_EQ(e.error, "");
    std::vector<float> pcm;
    ASSERT_EQ(FfmpegDecode(e.adts, &pcm), "");
    EXPECT_EQ(FaadDecode(e.adts), "");
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 10240; i + 2112 < pcm.size() / 2; ++i) {
        const double x = fn(1, i) / 32768.0, y = pcm[(i + 2112) * 2 + 1];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.7);
}
