// Processing allocates nothing once an object is configured (apart from the
// strided path of the biquad bank, which works through its own temporaries).
#include "DspTestSupport.h"

#include <limits>

#include "AudioUnits/DspAlgorithms/DspLibBiquad.h"
#include "AudioUnits/DspAlgorithms/DspLibDelay.h"
#include "AudioUnits/DspAlgorithms/DspLibFFT.h"
#include "AudioUnits/DspAlgorithms/DspLibFIR.h"
#include "AudioUnits/DspAlgorithms/DspLibHilbertTransform.h"
#include "AudioUnits/DspAlgorithms/DspLibRMS.h"
#include "AudioUnits/DspAlgorithms/DspLibSamplerateConverter.h"

namespace {

TEST(DspAlgorithmsAllocation, ProcessingAllocatesNothing)
{
    if (!dsptest::CountsMalloc())
        GTEST_SKIP() << "the allocator belongs to the sanitizer in this build";
    const uint32_t n = 2048;
    std::vector<float> a = dsptest::Noise(n, 1), b = dsptest::Noise(n, 2), y0(4 * n), y1(4 * n);
    std::vector<float> frames = dsptest::Noise(2 * n, 3), out(8 * n);
    float* in[2] = {a.data(), b.data()};
    float* outs[2] = {y0.data(), y1.data()};
    const std::vector<float> taps = dsptest::Noise(64, 4);

    DspLibFIR fir(2, taps.data(), 64, true);
    DspLibDelay delay(2);
    delay.SetParameter(1, 1.0f);
    delay.SetParameter(0, 12.3f);
    DspLibFFT fft(2, true);
    DspLibRMS rms(2);
    DspLibRMS sliding(2);
    sliding.SetParameter(0, 1.0f);
    DspLibHilbertTransform hilbert(2, 1);
    DspLibBiquad library(2, 3, true, true), own(2, 3, false, false);
    DspLibSamplerateConverter down(0u, 2), up(&down, 0);
    down.Configure(taps.data(), 31, 4, 512);
    up.Configure(taps.data(), 16, 4, 129);

    dsptest::StartCounting();
    for (int round = 0; round < 2; ++round) {
        fir.ProcessNonInterleaved(in, outs, n);
        fir.ProcessInterleaved(frames.data(), out.data(), n);
        delay.ProcessNonInterleaved(in, outs, n);
        delay.ProcessInterleaved(frames.data(), out.data(), n);
        fft.ProcessNonInterleaved(in, outs, n);
        fft.ProcessInterleaved(frames.data(), out.data(), n);
        rms.ProcessNonInterleaved(in, outs, n);
        sliding.ProcessInterleaved(frames.data(), out.data(), n);
        hilbert.ProcessNonInterleaved(in, outs, n);
        library.ProcessNonInterleaved(in, outs, n);
        library.ProcessInterleaved(frames.data(), out.data(), n);
        own.ProcessNonInterleaved(in, outs, n);
        own.ProcessInterleaved(frames.data(), out.data(), n);
        for (uint32_t at = 0; at < n; at += 512) {
            float* blockIn[2] = {a.data() + at, b.data() + at};
            float* low[2] = {y0.data(), y1.data()};
            float* back[2] = {y0.data() + 1024, y1.data() + 1024};
            const uint32_t r = down.ProcessNonInterleaved(blockIn, low, 512);
            up.ProcessNonInterleaved(low, back, r);
        }
    }
    EXPECT_EQ(dsptest::StopCounting(), 0u);
}

} // namespace

namespace {

// Hostile parameter values (NaN, infinities, extremes) on every class, each
// followed by processing: whatever the values, every access stays inside
// the object's buffers (checked by the address sanitizer) and the calls
// return their frame counts.
TEST(DspAlgorithmsParameters, HostileValuesKeepProcessingInBounds)
{
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f, 0.49f, 2.5f};
    std::vector<float> a = dsptest::Noise(1024, 5), b = dsptest::Noise(1024, 6), frames = dsptest::Noise(2048, 7);
    std::vector<float> y0(1024), y1(1024), out(2048);
    float* in[2] = {a.data(), b.data()};
    float* outs[2] = {y0.data(), y1.data()};
    testing::internal::CaptureStdout();
    for (float v : values) {
        for (uint32_t id = 0; id < 10; ++id) {
            DspLibFFT fft(2, true);
            fft.SetParameter(id, v);
            EXPECT_EQ(fft.ProcessNonInterleaved(in, outs, 1024), 1024u);
            EXPECT_EQ(fft.ProcessInterleaved(frames.data(), out.data(), 1024), 1024u);
        }
        for (uint32_t id = 0; id < 3; ++id) {
            DspLibDelay delay(2);
            delay.SetParameter(1, 1.0f);
            delay.SetParameter(0, 4.5f);
            delay.SetParameter(id, v);
            EXPECT_EQ(delay.ProcessNonInterleaved(in, outs, 1024), 1024u);
            EXPECT_EQ(delay.ProcessInterleaved(frames.data(), out.data(), 1024), 1024u);
            DspLibRMS rms(2);
            rms.SetParameter(0, 1.0f);
            rms.SetParameter(id, v);
            EXPECT_EQ(rms.ProcessNonInterleaved(in, outs, 1024), 1024u);
            EXPECT_EQ(rms.ProcessInterleaved(frames.data(), out.data(), 1024), 1024u);
        }
        DspLibBiquad biquad(2, 2, true, true);
        BiquadParameters p = {kBiquadPeaking, v, v, v};
        biquad.SetStageParameters(&p, 0);
        const float k[5] = {v, v, v, v, v};
        biquad.SetStageCoefficients(k, 1);
        biquad.SetSampleRate(uint32_t(v > 0 && v < 1e6f ? v : 0));
        EXPECT_EQ(biquad.ProcessNonInterleaved(in, outs, 1024), 1024u);
        DspLibHilbertTransform hilbert(2, 0);
        hilbert.SetParameter(0, v);
        EXPECT_EQ(hilbert.ProcessNonInterleaved(in, outs, 1024), 1024u);
    }
    testing::internal::GetCapturedStdout();
}

} // namespace
