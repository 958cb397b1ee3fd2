// The input gain control of the core (scaling modes 0 and 1): a tone that
// rises above full scale is faded down ahead of its peak, smoothly, never
// codes above the threshold, and the gain recovers afterwards; ffmpeg
// decodes the stream without clipping where the plain path (mode 2) clips.
#include "CoreTestSupport.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psymain.h"

#include <algorithm>

namespace {

using namespace aaccore_test;

constexpr size_t kN = 1024;
constexpr size_t kFrames = 40;
// The transform's input lags the frame handed in by a frame and a sixteenth.
constexpr size_t kDelay = kN + kN / 16;

using AmplitudeFn = float (*)(size_t i);

// Steps: 8000, 40000 (above full scale) from frame 10 to 14, 8000 again,
// nearly silent (10) from frame 30 to 34, then 8000.
float StepAmplitude(size_t i)
{
    const size_t f = i / kN;
    if (f >= 10 && f < 15)
        return 40000.0f;
    if (f >= 30 && f < 35)
        return 10.0f;
    return 8000.0f;
}

// The same rise to 40000 and back over four frames each (abrupt steps
// bring pre-echo that no headroom under full scale covers).
float SmoothAmplitude(size_t i)
{
    const double t = double(i) / double(kN);
    auto rise = [](double u) { return u <= 0 ? 0.0 : u >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * u); };
    const double w = rise((t - 6.0) / 4.0) - rise((t - 16.0) / 4.0);
    return float(8000.0 + 32000.0 * w);
}

float Signal(AmplitudeFn amplitude, uint32_t ch, size_t i)
{
    return Tone(ch == 0 ? 1000.0 : 1500.0, 44100.0, i, amplitude(i));
}

struct GainRun {
    EncodedStream stream;
    std::vector<float> coded; // channel 0's time signal as transformed, by input index
    float threshold = 0.0f;
};

GainRun EncodeWithScaling(uint32_t scalingMode, AmplitudeFn amplitude)
{
    CoreSettings s;
    s.scalingMode = scalingMode;
    Core c(s);
    GainRun run;
    run.coded.assign(kFrames * kN, 0.0f);
    if (c.core != nullptr && c.core->psy->configuration->scaling.currentPlan != nullptr)
        run.threshold = c.core->psy->configuration->scaling.currentPlan->threshold;
    run.stream = EncodeSignal(c, kFrames, [&](uint32_t ch, size_t i) { return Signal(amplitude, ch, i); }, [&](EncoderCoreInstance* core, size_t frame) {
        const float* x = core->psy->psyChannels[0]->delayedInput;
        for (size_t k = 0; k < kN; ++k)
            if (frame * kN + k >= kDelay)
                run.coded[frame * kN + k - kDelay] = x[k];
    });
    return run;
}

TEST(CoreInputGain, FadesAheadOfAPeakAndRecovers)
{
    const GainRun plain = EncodeWithScaling(2, StepAmplitude);
    ASSERT_EQ(plain.stream.error, "");
    // Mode 2 makes no gain state and codes the tone as it comes.
    EXPECT_EQ(plain.threshold, 0.0f);
    float plainPeak = 0.0f;
    for (float v : plain.coded)
        plainPeak = std::max(plainPeak, std::fabs(v));
    EXPECT_GT(plainPeak, 39000.0f);

    const GainRun run = EncodeWithScaling(0, StepAmplitude);
    ASSERT_EQ(run.stream.error, "");
    // 128 kbit/s at quality 64: 5 % under full scale.
    EXPECT_FLOAT_EQ(run.threshold, 0.95f * 32768.0f);
    const size_t end = kFrames * kN - kDelay;
    std::vector<float> gain(end, -1.0f);
    float peak = 0.0f;
    for (size_t j = 0; j < end; ++j) {
        peak = std::max(peak, std::fabs(run.coded[j]));
        const float x = Signal(StepAmplitude, 0, j);
        if (std::fabs(x) > 2000.0f)
            gain[j] = run.coded[j] / x;
    }
    // A frame may start one recovery step above the peak's gain.
    EXPECT_LE(peak, run.threshold + 40000.0f * 4.41f / 44100.0f);
    const float lowered = run.threshold / 40000.0f;
    float previous = -1.0f, largestStep = 0.0f;
    size_t last = 0;
    for (size_t j = 0; j < end; ++j) {
        if (gain[j] < 0.0f)
            continue;
        // Steps per sample, within the tone (not across the silence).
        const size_t distance = j - last;
        if (distance > 64)
            previous = -1.0f;
        last = j;
        if (j < 9 * kN) {
            ASSERT_NEAR(gain[j], 1.0f, 1e-5f) << j;
        }
        // The peak's gain is reached before the peak arrives.
        if (j >= 10 * kN - 64 && j < 15 * kN) {
            ASSERT_NEAR(gain[j], lowered, 1e-3f) << j;
        }
        if (j >= 36 * kN) {
            ASSERT_NEAR(gain[j], 1.0f, 1e-5f) << j;
        }
        if (previous >= 0.0f)
            largestStep = std::max(largestStep, std::fabs(gain[j] - previous) / float(distance));
        previous = gain[j];
    }
    // A fade, not a step (the drop is 0.22; a raised cosine over 128
    // samples falls by at most 0.0027 a sample).
    EXPECT_LT(largestStep, 0.003f);
    // Slow recovery under the moderate tone: 4.41 / 44100 a frame.
    auto gainNear = [&](size_t j) {
        while (gain[j] < 0.0f)
            ++j;
        return gain[j];
    };
    const float rise = gainNear(29 * kN) - gainNear(17 * kN);
    EXPECT_NEAR(rise, 12.0f * 4.41f / 44100.0f, 2e-4f);
    EXPECT_LT(gainNear(29 * kN), 1.0f);
}

// ffmpeg: the plain stream clips, the controlled one does not.
TEST(CoreInputGain, DecodesWithoutClipping)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const GainRun plain = EncodeWithScaling(2, SmoothAmplitude);
    const GainRun run = EncodeWithScaling(1, SmoothAmplitude);
    ASSERT_EQ(plain.stream.error, "");
    ASSERT_EQ(run.stream.error, "");
    std::vector<float> plainPcm, pcm;
    ASSERT_EQ(FfmpegDecode(plain.stream.adts, &plainPcm), "");
    ASSERT_EQ(FfmpegDecode(run.stream.adts, &pcm), "");
    auto decodedPeak = [](const std::vector<float>& v) {
        float m = 0.0f;
        for (float x : v)
            m = std::max(m, std::fabs(x));
        return m;
    };
    EXPECT_GT(decodedPeak(plainPcm), 1.1f);
    EXPECT_LT(decodedPeak(pcm), 1.0f);
    EXPECT_GT(decodedPeak(pcm), 0.9f);
}

} // namespace
