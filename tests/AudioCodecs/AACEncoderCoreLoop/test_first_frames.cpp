// Streams of the encoder core through the test-side frame writer, decoded
// by ffmpeg with every error fatal and by faad.
#include "CoreTestSupport.h"

using namespace aaccore_test;

TEST(CoreStreams, StereoToneDecodes)
{
    CoreSettings s;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    const EncodedStream e =
        EncodeSignal(c, 40, [](uint32_t ch, size_t i) { return Tone(ch == 0 ? 440.0 : 1000.0, 44100.0, i); });
    ASSERT_TRUE(e.error.empty()) << e.error;
    std::vector<float> pcm;
    EXPECT_EQ(FfmpegDecode(e.adts, &pcm), "");
    EXPECT_EQ(FaadDecode(e.adts), "");
    ASSERT_GE(pcm.size(), size_t(2 * 1024 * 38));
    // The decoded level is the input's (8000 on the 16-bit scale).
    double energy[2] = {};
    const size_t first = 20 * 2048;
    for (size_t i = first; i < pcm.size(); ++i)
        energy[i % 2] += double(pcm[i]) * pcm[i];
    const double expected = 8000.0 / 32768.0 / std::sqrt(2.0);
    for (double e2 : energy)
        EXPECT_NEAR(std::sqrt(e2 / double((pcm.size() - first) / 2)), expected, 0.05 * expected);
}
