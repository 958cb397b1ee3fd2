// The weighted power detector's modes, weights, windows and floor.
#include "DspTestSupport.h"

#include "AudioUnits/DspAlgorithms/DspLibRMS.h"

namespace {

using dsptest::Reports;

// Runs frames of constant per-channel inputs; the outputs.
std::vector<float> Constant(DspLibRMS& rms, const std::vector<float>& values, uint32_t frames, bool interleaved)
{
    const uint32_t channels = uint32_t(values.size());
    std::vector<std::vector<float>> planes(channels);
    std::vector<float> frameData(size_t(frames) * channels), out(frames, -1.0f);
    for (uint32_t c = 0; c < channels; ++c) {
        planes[c].assign(frames, values[c]);
        for (uint32_t i = 0; i < frames; ++i)
            frameData[size_t(i) * channels + c] = values[c];
    }
    if (interleaved) {
        EXPECT_EQ(rms.ProcessInterleaved(frameData.data(), out.data(), frames), frames);
    } else {
        std::vector<float*> in(channels);
        for (uint32_t c = 0; c < channels; ++c)
            in[c] = planes[c].data();
        float* o[1] = {out.data()};
        EXPECT_EQ(rms.ProcessNonInterleaved(in.data(), o, frames), frames);
    }
    return out;
}

TEST(DspLibRMS, ModesFollowTheWeightedPower)
{
    for (bool interleaved : {false, true}) {
        DspLibRMS mono(1);
        EXPECT_EQ(mono.GetCoefficient(), std::exp(-2.2f / 17640.0f));
        EXPECT_EQ(mono.GetSampleRate(), 44100u);
        const std::vector<float> settled = Constant(mono, {1.0f}, 200000, interleaved);
        EXPECT_NEAR(settled.back(), 1.0f, 1e-3); // float rounding of a state near 8018

        DspLibRMS five(5);
        const float mode1[3] = {1.7f, 10.0f, 48000.0f}; // 1.7 truncates to mode 1
        five.ApplyParameters(mode1);
        EXPECT_EQ(five.GetWindowFrames(), 480u);
        const std::vector<float> sliding = Constant(five, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 600, interleaved);
        EXPECT_NEAR(sliding[599], (3.0f + 1.41f) * 0.25f, 1e-6);

        DspLibRMS window(1);
        window.ApplyParameters(mode1);
        const std::vector<float> half = Constant(window, {1.0f}, 480, interleaved);
        EXPECT_NEAR(half[239], 0.5f, 1e-6);
        EXPECT_NEAR(half[479], 1.0f, 1e-6);

        DspLibRMS mean(2);
        const float mode2[3] = {2.0f, 1.0f, 1000.0f}; // a window of one frame
        mean.ApplyParameters(mode2);
        EXPECT_NEAR(Constant(mean, {-0.5f, 0.25f}, 3, interleaved)[2], -0.25f, 1e-6);

        DspLibRMS silent(3);
        EXPECT_EQ(Constant(silent, {0.0f, 0.0f, 0.0f}, 64, interleaved)[63], 1e-10f);
    }
}

TEST(DspLibRMS, AWindowShorterThanOneFrameBecomesOneFrame)
{
    DspLibRMS rms(2);
    const float tiny[3] = {1.0f, 0.1f, 8000.0f}; // 8000 Hz x 0.1 ms = 0.8 frames
    rms.ApplyParameters(tiny);
    EXPECT_EQ(rms.GetWindowFrames(), 1u);
    const std::vector<float> out = Constant(rms, {2.0f, 1.0f}, 10, false);
    EXPECT_NEAR(out[9], 5.0f, 1e-6); // the current frame only
}

TEST(DspLibRMS, RefusesBadChannelCountsAndIds)
{
    EXPECT_EQ(Reports([] { DspLibRMS nine(9); }), std::vector<std::string>{"DspLibRMS:30"});
    DspLibRMS rms(1);
    EXPECT_EQ(Reports([&] { rms.SetParameter(3, 1.0f); }), std::vector<std::string>{"DspLibRMS:94"});
    std::unique_ptr<DspLibRMS> dead;
    Reports([&] { dead = std::make_unique<DspLibRMS>(9); });
    float x = 1.0f, y = -1.0f;
    float* in[1] = {&x};
    float* out[1] = {&y};
    EXPECT_EQ(Reports([&] { dead->ProcessNonInterleaved(in, out, 1); }), std::vector<std::string>{"DspAlgorithms:367"});
    EXPECT_EQ(y, -1.0f);
}

} // namespace
