#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/prefilter.h"

#include <cmath>
#include <complex>
#include <new>
#include <vector>

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// Coefficients of prod (z - r), highest power first.
std::vector<Complex> Expand(const std::vector<Complex>& roots)
{
    std::vector<Complex> c(1, Complex(1.0, 0.0));
    for (const Complex& r : roots) {
        c.push_back(Complex(0.0, 0.0));
        for (size_t i = c.size() - 1; i > 0; --i)
            c[i] -= r * c[i - 1];
    }
    return c;
}

Complex Evaluate(const std::vector<Complex>& c, Complex z)
{
    Complex v(0.0, 0.0);
    for (const Complex& k : c)
        v = v * z + k;
    return v;
}

} // namespace

ButterworthDesign DesignButterworth(int32_t order, double f, double fs, bool highPass)
{
    ButterworthDesign d{};
    order = order < 1 ? 1 : order > 8 ? 8 : order;
    d.order = order;
    std::vector<Complex> poles;
    for (int32_t i = 0; i < 2 * order; ++i) {
        const double theta = (i + (order % 2 == 0 ? 0.5 : 0.0)) * kPi / order;
        if (std::cos(theta) < 0.0)
            poles.emplace_back(std::cos(theta), std::sin(theta));
    }
    const double a = std::tan(kPi * f / fs) / kPi;
    const double w = 2.0 * kPi * a;
    std::vector<Complex> zeros;
    for (Complex& p : poles) {
        if (highPass) {
            p = w / p;
            zeros.emplace_back(0.0, 0.0);
        } else {
            p *= w;
        }
    }
    for (Complex& p : poles)
        p = (2.0 + p) / (2.0 - p);
    for (Complex& z : zeros)
        z = (2.0 + z) / (2.0 - z);
    while (zeros.size() < poles.size())
        zeros.emplace_back(-1.0, 0.0);
    const std::vector<Complex> num = Expand(zeros), den = Expand(poles);
    const Complex at(highPass ? -1.0 : 1.0, 0.0);
    d.gain = std::abs(Evaluate(num, at) / Evaluate(den, at));
    for (int32_t i = 0; i < order; ++i)
        d.feedback[i] = -(den[size_t(i) + 1].real() / den[0].real());
    return d;
}

ButterworthBandPass::ButterworthBandPass(double sampleRate)
    : mCoefficients(nullptr), mCoefficientCount(0), mState(nullptr), mStateCount(0)
{
    const double fs = std::trunc(sampleRate);
    const ButterworthDesign hp = DesignButterworth(1, 100.0, fs, true);
    const bool band = fs * 0.9 * 0.5 > 6000.0;
    mCoefficientCount = band ? 3 : 2;
    mStateCount = band ? 2 : 1;
    mCoefficients = new float[size_t(mCoefficientCount)];
    mState = new float[size_t(mStateCount)]();
    const double p1 = hp.feedback[0];
    if (band) {
        const ButterworthDesign lp = DesignButterworth(1, 6000.0, fs, false);
        const double p2 = lp.feedback[0];
        mCoefficients[0] = float(1.0 / (hp.gain * lp.gain));
        mCoefficients[1] = float(p1 + p2);
        mCoefficients[2] = float(-(p1 * p2));
    } else {
        mCoefficients[0] = float(1.0 / hp.gain);
        mCoefficients[1] = float(p1);
    }
}

ButterworthBandPass::~ButterworthBandPass()
{
    delete[] mCoefficients;
    delete[] mState;
}

namespace {

// The per-sample recursion over strided samples, four per iteration.
template <typename Step> void RunFilter(float* x, int64_t stride, int64_t count, Step step)
{
    int64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        step(x[k * stride]);
        step(x[(k + 1) * stride]);
        step(x[(k + 2) * stride]);
        step(x[(k + 3) * stride]);
    }
    for (; k < count; ++k)
        step(x[k * stride]);
}

} // namespace

void ButterworthBandPass::Process(float* x, int32_t stride, int32_t count)
{
    if (count <= 0)
        return;
    const float c0 = mCoefficients[0], c1 = mCoefficients[1];
    float s1 = mState[0];
    if (mStateCount == 1) {
        RunFilter(x, stride, count, [&](float& v) {
            const float t = c0 * v;
            const float y = t + s1;
            s1 = c1 * y - t;
            v = y;
        });
        mState[0] = s1;
        return;
    }
    const float c2 = mCoefficients[2];
    float s2 = mState[1];
    RunFilter(x, stride, count, [&](float& v) {
        const float t = c0 * v;
        const float y = t + s1;
        s1 = c1 * y + s2;
        s2 = c2 * y - t;
        v = y;
    });
    mState[0] = s1;
    mState[1] = s2;
}
