// The short-time spectrum frame against FFTW's double-precision real
// transform, its overlap-add synthesis, and its parameter changes.
#include "DspTestSupport.h"

#include <fftw3.h>

#include <complex>

#include "AudioUnits/DspAlgorithms/DspLibFFT.h"

namespace {

using dsptest::Reports;

std::vector<std::complex<double>> RealDft(const std::vector<double>& x)
{
    const int n = int(x.size());
    std::vector<double> in(x);
    std::vector<std::complex<double>> out(size_t(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

TEST(DspLibFFT, PackedSpectrumIsTwiceTheRealDftOfTheWindowedFrame)
{
    for (int window = 0; window < 3; ++window) {
        for (uint32_t order : {2u, 3u, 4u, 5u, 8u, 10u, 13u}) {
            const uint32_t n = 1u << order;
            DspLibFFT fft(1, false);
            fft.SetParameter(0, float(order));
            fft.SetParameter(1, 0.0f); // one analysis per N samples
            fft.SetParameter(2, float(window));
            ASSERT_EQ(fft.GetFrameSize(), n);
            ASSERT_EQ(fft.GetHop(), n);
            const std::vector<float> x = dsptest::Noise(n, 7 + order);
            float* in[1] = {const_cast<float*>(x.data())};
            float sink = 0.0f;
            float* out[1] = {&sink};
            EXPECT_EQ(fft.ProcessNonInterleaved(in, out, n), n);
            std::vector<double> windowed(n);
            double scale = 0.0;
            for (uint32_t i = 0; i < n; ++i) {
                windowed[i] = double(fft.GetAnalysisWindow()[i]) * double(x[i]);
                scale += std::fabs(windowed[i]);
            }
            const auto X = RealDft(windowed);
            const DspSplitSpectrum* s = fft.GetSpectrum(0);
            ASSERT_NE(s, nullptr);
            const double tolerance = 4e-7 * double(order) * 2.0 * scale;
            EXPECT_NEAR(s->mReal[0], 2.0 * X[0].real(), tolerance);
            EXPECT_NEAR(s->mImag[0], 2.0 * X[n / 2].real(), tolerance);
            double worst = 0.0;
            for (uint32_t k = 1; k < n / 2; ++k) {
                worst = std::max(worst, std::fabs(s->mReal[k] - 2.0 * X[k].real()));
                worst = std::max(worst, std::fabs(s->mImag[k] - 2.0 * X[k].imag()));
            }
            EXPECT_LE(worst, tolerance) << "order " << order << " window " << window;
        }
    }
}

// Feeds x through a synthesising frame in blocks; the output stream.
std::vector<float> Stream(DspLibFFT& fft, const std::vector<float>& x, const std::vector<uint32_t>& sizes,
                          bool interleaved = false)
{
    std::vector<float> y(x.size(), -1.0f);
    uint32_t at = 0;
    for (uint32_t n : dsptest::Split(uint32_t(x.size()), sizes)) {
        float* in[1] = {const_cast<float*>(x.data()) + at};
        float* out[1] = {y.data() + at};
        if (interleaved)
            EXPECT_EQ(fft.ProcessInterleaved(x.data() + at, y.data() + at, n), n);
        else
            EXPECT_EQ(fft.ProcessNonInterleaved(in, out, n), n);
        at += n;
    }
    return y;
}

TEST(DspLibFFT, SynthesisReturnsTheInputDelayedByTheFrameSize)
{
    // Constant windows without overlap: frame x 0.5, transform (x 2N) and
    // back, x 0.5: the input N samples later, times N / 2.
    const uint32_t n = 256;
    const std::vector<float> x = dsptest::Noise(8 * n, 3);
    DspLibFFT flat(1, true);
    flat.SetParameter(0, 8.0f);
    flat.SetParameter(1, 0.0f);
    flat.SetParameter(2, 2.0f);
    for (bool interleaved : {false, true}) {
        flat.Reset();
        const std::vector<float> y = Stream(flat, x, {100, 37, 512}, interleaved);
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(y[i], 0.0f);
        double worst = 0.0;
        for (size_t i = n; i < x.size(); ++i)
            worst = std::max(worst, std::fabs(double(y[i]) - 0.5 * n * double(x[i - n])));
        EXPECT_LE(worst, 2e-4 * n) << interleaved;
    }
    // The default Hann frame at 75 % overlap (N = 1024): unity gain within
    // the window's overlap ripple, once four frames overlap.
    DspLibFFT hann(1, true);
    const std::vector<float> z = dsptest::Noise(16 * 1024, 5);
    const std::vector<float> y = Stream(hann, z, {512, 300});
    double worst = 0.0;
    for (size_t i = 2 * 1024; i < z.size(); ++i)
        worst = std::max(worst, std::fabs(double(y[i]) - double(z[i - 1024])));
    EXPECT_LE(worst, 3e-3);
}

TEST(DspLibFFT, ParameterChangesRebuildOrKeepTheBuffers)
{
    DspLibFFT fft(2, true);
    EXPECT_EQ(fft.GetFrameSize(), 1024u);
    EXPECT_EQ(fft.GetHop(), 256u);
    DspSplitSpectrum* first = fft.GetSpectrum(1);
    fft.SetParameter(1, 99.0f);
    EXPECT_EQ(fft.GetHop(), 10u);
    fft.SetParameter(1, 0.0f);
    EXPECT_EQ(fft.GetHop(), 1024u);
    fft.SetParameter(2, 2.0f);
    EXPECT_EQ(fft.GetSpectrum(1), first); // hop and window: same buffers
    EXPECT_EQ(fft.GetAnalysisWindow()[5], 0.5f);
    fft.SetParameter(0, 6.4f);
    EXPECT_EQ(fft.GetFrameSize(), 64u);
    EXPECT_EQ(fft.GetHop(), 64u);
    EXPECT_EQ(fft.GetSpectrum(0)->mLength, 32u);
    EXPECT_EQ(Reports([&] { EXPECT_EQ(fft.GetSpectrum(2), nullptr); }), std::vector<std::string>{"DspLibFFT:633"});
    EXPECT_EQ(Reports([&] { fft.SetParameter(10, 1.0f); }), std::vector<std::string>{"DspLibFFT:184"});
    EXPECT_EQ(Reports([] { DspLibFFT wide(65, false); }), std::vector<std::string>{"DspLibFFT:104"});
    EXPECT_EQ(Reports([] { DspLibFFT none(0, false); }), std::vector<std::string>{"DspLibFFT:105"});
    EXPECT_EQ(Reports([] { DspLibFFT plain(1, false); plain.Synthesize(); }),
              std::vector<std::string>{"DspLibFFT:532"});
}

TEST(DspLibFFT, AnalysesOnEveryPassWhenAsked)
{
    DspLibFFT fft(1, false);
    fft.SetParameter(3, 1.0f);
    std::vector<float> x(100, 1.0f);
    float* in[1] = {x.data()};
    float* out[1] = {x.data()};
    fft.GetSpectrum(0)->mReal[0] = 0.0f;
    fft.ProcessNonInterleaved(in, out, 100);
    // One analysis at the end of the call: the last 100 samples are ones.
    double expected = 0.0;
    for (uint32_t i = 1024 - 100; i < 1024; ++i)
        expected += 2.0 * double(fft.GetAnalysisWindow()[i]);
    EXPECT_NEAR(fft.GetSpectrum(0)->mReal[0], expected, 1e-5);
}

TEST(DspLibFFT, AShorterHopOrTheSmallestFrameKeepTheLoopInBounds)
{
    // N = 4 at 99 % overlap rounds the hop to 0; the loop needs at least one
    // new sample per analysis.
    DspLibFFT tiny(1, true);
    tiny.SetParameter(0, 2.0f);
    tiny.SetParameter(1, 99.0f);
    EXPECT_EQ(tiny.GetHop(), 1u);
    const std::vector<float> x = dsptest::Noise(64, 1);
    Stream(tiny, x, {64});
    // Samples gathered beyond a newly shortened hop: analysed at once, with
    // every copy inside the frame (checked by the address sanitizer).
    DspLibFFT fft(2, true);
    const std::vector<float> z = dsptest::Noise(2000, 2);
    float* in[2] = {const_cast<float*>(z.data()), const_cast<float*>(z.data()) + 1000};
    std::vector<float> y(2000);
    float* out[2] = {y.data(), y.data() + 1000};
    fft.ProcessNonInterleaved(in, out, 200);
    fft.SetParameter(1, 99.0f);
    const float before = fft.GetSpectrum(0)->mReal[0];
    float* in2[2] = {in[0] + 200, in[1] + 200};
    float* out2[2] = {out[0] + 200, out[1] + 200};
    EXPECT_EQ(fft.ProcessNonInterleaved(in2, out2, 800), 800u);
    EXPECT_NE(fft.GetSpectrum(0)->mReal[0], before);
}

} // namespace
