// The delay line: whole-sample delays across blocks in both layouts, the
// fractional filter's phase delay, and its design sizes.
#include "DspTestSupport.h"

#include "AudioUnits/DspAlgorithms/DspLibDelay.h"
#include "AudioUnits/DspAlgorithms/DspLibFIR.h"

namespace {

using dsptest::Reports;

// Two channels of x through the delay in blocks (planar, in place or interleaved).
std::vector<float> RunDelay(DspLibDelay& delay, const std::vector<float>& x, const std::vector<uint32_t>& sizes, int layout)
{
    const size_t n = x.size();
    std::vector<float> a = x, b(n), frames(2 * n), y(n), y1(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = -x[i];
        frames[2 * i] = x[i];
        frames[2 * i + 1] = -x[i];
    }
    uint32_t at = 0;
    for (uint32_t block : dsptest::Split(uint32_t(n), sizes)) {
        float* in[2] = {a.data() + at, b.data() + at};
        float* out[2] = {y.data() + at, y1.data() + at};
        if (layout == 0)
            delay.ProcessNonInterleaved(in, out, block);
        else if (layout == 1)
            delay.ProcessNonInterleaved(in, in, block);
        else
            delay.ProcessInterleaved(frames.data() + 2 * at, frames.data() + 2 * at, block);
        at += block;
    }
    if (layout == 1) {
        y = a;
        y1 = b;
    } else if (layout == 2) {
        for (size_t i = 0; i < n; ++i) {
            y[i] = frames[2 * i];
            y1[i] = frames[2 * i + 1];
        }
    }
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(y1[i], -y[i]) << i; // the second channel matches the first
    return y;
}

TEST(DspLibDelay, WholeSampleDelaysAreExactAcrossBlocks)
{
    const std::vector<float> x = dsptest::Noise(4000, 21);
    for (float d : {0.0f, 1.0f, 2.6f, 3.0f, 100.0f, 1000.0f}) {
        const int whole = int(d + 0.5f);
        for (int layout = 0; layout < 3; ++layout) {
            DspLibDelay delay(2);
            delay.SetParameter(0, d);
            delay.SetParameter(1, 0.5f); // the switch must be above 0.5
            EXPECT_EQ(delay.GetDelayFrames(), uint32_t(whole));
            const std::vector<float> y = RunDelay(delay, x, {7, 512, 300}, layout);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(y[i], i < size_t(whole) ? 0.0f : x[i - whole]) << d << " layout " << layout << " at " << i;
        }
    }
}

// The delay of a 1 kHz sine at 44.1 kHz through the object, from the phase
// of a least-squares fit over one second after settling.
double PhaseDelay(DspLibDelay& delay)
{
    const double rate = 44100.0, f = 1000.0, w = 2.0 * M_PI * f / rate;
    const std::vector<float> x = dsptest::Sine(48100, f, rate, 0.5);
    const std::vector<float> y = RunDelay(delay, x, {512}, 0);
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = 4000; i < 48100; ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i));
        ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det; // y = a sin + b cos
    return -std::atan2(b, a) / w;
}

TEST(DspLibDelay, FractionalDelayHoldsTheSinePhaseDelay)
{
    for (float d : {3.0f, 3.3f, 4.5f, 7.77f, 10.4f, 25.5f, 50.77f, 100.0f}) {
        DspLibDelay delay(2);
        delay.SetParameter(1, 1.0f);
        delay.SetParameter(0, d);
        // The phase gives the delay modulo one period of 44.1 samples.
        const double period = 44.1, measured = PhaseDelay(delay);
        const double unwrapped = measured + period * std::round((double(d) - measured) / period);
        EXPECT_NEAR(unwrapped, d, 0.01) << d;
    }
}

TEST(DspLibDelay, DesignSizesFollowTheOrder)
{
    DspLibDelay delay(1);
    delay.SetParameter(1, 1.0f);
    delay.SetParameter(0, 5.0f); // f = 0
    EXPECT_EQ(delay.GetDesignLength(), 10u);
    EXPECT_EQ(delay.GetDesignFrameSize(), 16u);
    EXPECT_EQ(delay.GetDesignBulkDelay(), 4);
    EXPECT_EQ(delay.GetDelayFrames(), 2u); // 5 - (B - 1)
    EXPECT_EQ(delay.GetFractionalFilter()->GetTapCount(), 8u);
    EXPECT_EQ(Reports([&] { delay.SetParameter(2, 128.0f); }), std::vector<std::string>{"DspLibDelay:164"});
    EXPECT_EQ(delay.GetDesignLength(), 130u);
    EXPECT_EQ(delay.GetDesignFrameSize(), 256u);
    // Shorter than the bulk delay: reported, whole-sample delay 0.
    EXPECT_EQ(delay.GetDelayFrames(), 0u);
    EXPECT_EQ(Reports([&] { delay.SetParameter(0, 70.0f); }), std::vector<std::string>{});
    EXPECT_EQ(delay.GetDelayFrames(), 70u - 63u);
    EXPECT_EQ(Reports([&] { delay.SetParameter(3, 1.0f); }), std::vector<std::string>{"DspLibDelay:69"});
}

} // namespace
