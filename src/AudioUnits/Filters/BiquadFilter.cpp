/*
 * Computes the coefficients of second-order sections and the magnitude response of a cascade of
 * them. The shelf methods turn a normalised frequency into radians and go through DesignBiquad,
 * which bounds the frequency and supplies Q before DesignBiquadWithQ does the arithmetic. Designer
 * and evaluator share only the five-double block behind Coefficients(), so neither touches the
 * sample history, which Process hands to the block filter.
 */
#include "AudioUnits/Filters/BiquadFilter.h"
#include "AudioUnits/Filters/FilterUnitSupport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

// Coefficients() returns &a1 and its users index from there up to b2, so a reordered or inserted
// field would make the designer write into the wrong member.
static_assert(offsetof(BiquadFilter, b2) == offsetof(BiquadFilter, a1) + 4 * sizeof(double),
              "the coefficient block is the record's first five doubles");
// Process passes only &x1 and &y1, so each pair has to lie together in memory.
static_assert(offsetof(BiquadFilter, x2) == offsetof(BiquadFilter, x1) + sizeof(double), "input state pair");
static_assert(offsetof(BiquadFilter, y2) == offsetof(BiquadFilter, y1) + sizeof(double), "output state pair");

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxW = 3.1101767270538954; // 0.99 pi
constexpr double kButterworthQ = 0.7071067811865476;

void StoreCoefficients(double* c, double a1, double a2, double b0, double b1, double b2)
{
    c[kBiquadA1] = a1;
    c[kBiquadA2] = a2;
    c[kBiquadB0] = b0;
    c[kBiquadB1] = b1;
    c[kBiquadB2] = b2;
}

struct Complex {
    double re, im;
};

// Smith's division n / d; a zero or non-finite scaled denominator gives NaN.
Complex Divide(Complex n, Complex d)
{
    const double nan = std::nan("");
    // Dividing by the larger part keeps |r| at most 1 and avoids squaring d, which could overflow.
    // For 1 / (3 + 4i) the second branch has r = 0.75 and den = 6.25, giving 0.12 - 0.16i.
    if (std::fabs(d.re) >= std::fabs(d.im)) {
        const double r = d.im / d.re;
        const double den = d.re + d.im * r;
        if (den == 0.0 || !std::isfinite(den))
            return {nan, nan};
        return {(n.re + n.im * r) / den, (n.im - n.re * r) / den};
    }
    const double r = d.re / d.im;
    const double den = d.re * r + d.im;
    if (den == 0.0 || !std::isfinite(den))
        return {nan, nan};
    return {(n.re * r + n.im) / den, (n.im * r - n.re) / den};
}

} // namespace

void BiquadFilter::SetIdentity()
{
    StoreCoefficients(Coefficients(), 0.0, 0.0, 1.0, 0.0, 0.0);
}

void BiquadFilter::Reset()
{
    // Clears the history only; the designed coefficients stay in force.
    x1 = x2 = y1 = y2 = 0.0;
}

void BiquadFilter::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 sourceStride,
                           UInt32 destinationStride)
{
    BiquadProcessBlock(frames, source, sourceStride, destination, destinationStride, Coefficients(), &x1, &y1);
}

void BiquadFilter::DesignHighShelf(double f, double gainDB)
{
    // f = 0.5 becomes pi / 2, and f = 1 becomes pi, which DesignBiquad lowers to its limit. The
    // status is dropped, so a refused f shows only as identity coefficients.
    DesignBiquad(Coefficients(), kBiquadHighShelf, f * kPi, gainDB);
}

void BiquadFilter::DesignLowShelf(double f, double gainDB)
{
    DesignBiquad(Coefficients(), kBiquadLowShelf, f * kPi, gainDB);
}

OSStatus DesignBiquad(double* coefficients, UInt32 type, double w, double gainDB)
{
    // The negated comparison sends a NaN frequency here too, leaving a pass-through section
    // instead of NaN coefficients.
    if (!(w > 0.0)) {
        StoreCoefficients(coefficients, 0.0, 0.0, 1.0, 0.0, 0.0);
        return -50;
    }
    return DesignBiquadWithQ(coefficients, type, w > kMaxW ? kMaxW : w, kButterworthQ, gainDB);
}

OSStatus DesignBiquadWithQ(double* coefficients, UInt32 type, double w, double q, double gainDB)
{
    if (type > BiquadFilter::kBiquadPeaking)
        return -50;
    const double c = std::cos(w), s = std::sin(w);
    const double alpha = s / (2.0 * q);
    // G is the full amplitude gain and A its square root: 12 dB gives about 3.98 and 2.00. The
    // peaking type multiplies by A above and divides by A below, which makes G at the centre.
    const double G = std::pow(10.0, gainDB * 0.05);
    const double A = std::pow(10.0, gainDB * 0.025);

    switch (type) {
    case BiquadFilter::kBiquadGain:
        StoreCoefficients(coefficients, 0.0, 0.0, G, 0.0, 0.0);
        return 0;
    case BiquadFilter::kBiquadDoublePoleLowPass: {
        const double g = std::pow(10.0, gainDB * 0.01875);
        const double h = std::pow(10.0, gainDB * 0.00625);
        // p solves (1 - p)^2 / (1 - 2pc + p^2) = g, the drop from 0 Hz to w. With h on top, the
        // gain is gainDB / 8 at 0 Hz and gainDB / 2 at w: for -12 dB, that is -1.5 dB and -6 dB.
        const double p = (1.0 - g * c - std::sqrt(2.0 * g * (1.0 - c) - (1.0 - c * c) * g * g)) / (1.0 - g);
        StoreCoefficients(coefficients, -2.0 * p, p * p, h * (1.0 - 2.0 * p + p * p), 0.0, 0.0);
        return 0;
    }
    case BiquadFilter::kBiquadParametric: {
        const double t = std::tan(w / (2.0 * q));
        const double k = t * 4.0 / (G + 1.0);
        const double beta = 0.5 * (1.0 - k) / (1.0 + k);
        // v is scaled so that the gain at w is G. At 0 dB it is 0, numerator and denominator
        // agree, and the signal passes unchanged.
        const double v = (0.5 - beta) * 0.5 * 2.0 * (G - 1.0);
        const double a1 = -2.0 * (beta + 0.5) * c;
        StoreCoefficients(coefficients, a1, 2.0 * beta, 1.0 + v, a1, 2.0 * beta - v);
        return 0;
    }
    default:
        break;
    }

    // The normalised types: raw (a0, a1, a2, b0, b1, b2) and a factor on b.
    double a0, a1, a2, b0, b1, b2, factor = 1.0;
    switch (type) {
    case BiquadFilter::kBiquadLowPass:
        a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
        // Unscaled, types 1 to 5 have a pass gain of 1, here 2(1 - c) over 2 - 2c at 0 Hz, so
        // factor alone sets the level.
        b0 = (1.0 - c) / 2.0, b1 = 1.0 - c, b2 = (1.0 - c) / 2.0, factor = G;
        break;
    case BiquadFilter::kBiquadHighPass:
        a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
        b0 = (1.0 + c) / 2.0, b1 = -(1.0 + c), b2 = (1.0 + c) / 2.0, factor = G;
        break;
    case BiquadFilter::kBiquadBandPass:
        a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
        b0 = alpha, b1 = 0.0, b2 = -alpha, factor = G;
        break;
    case BiquadFilter::kBiquadNotch:
        a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
        b0 = 1.0, b1 = -2.0 * c, b2 = 1.0, factor = G;
        break;
    case BiquadFilter::kBiquadAllPass:
        a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
        // The numerator is the denominator in reverse order, so only the phase varies with
        // frequency.
        b0 = 1.0 - alpha, b1 = -2.0 * c, b2 = 1.0 + alpha, factor = G;
        break;
    case BiquadFilter::kBiquadPeakingScaledQ:
        a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
        b0 = 1.0 + A * A * alpha, b1 = -2.0 * c, b2 = 1.0 - A * A * alpha;
        break;
    case BiquadFilter::kBiquadLowShelf: {
        // This shelf has gain A * A = G at 0 Hz and 1 at Nyquist; the high shelf below mirrors it.
        const double r = 2.0 * std::sqrt(A) * alpha;
        a0 = (A + 1.0) + (A - 1.0) * c + r;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
        a2 = (A + 1.0) + (A - 1.0) * c - r;
        b0 = A * ((A + 1.0) - (A - 1.0) * c + r);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
        b2 = A * ((A + 1.0) - (A - 1.0) * c - r);
        break;
    }
    case BiquadFilter::kBiquadHighShelf: {
        const double r = 2.0 * std::sqrt(A) * alpha;
        a0 = (A + 1.0) - (A - 1.0) * c + r;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
        a2 = (A + 1.0) - (A - 1.0) * c - r;
        b0 = A * ((A + 1.0) + (A - 1.0) * c + r);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
        b2 = A * ((A + 1.0) + (A - 1.0) * c - r);
        break;
    }
    // Only type 11 can arrive here: 0, 9 and 10 have returned and larger values were refused.
    // Negating gainDB swaps numerator and denominator, so a cut undoes the equal boost.
    default: // kBiquadPeaking
        a0 = 1.0 + alpha / A, a1 = -2.0 * c, a2 = 1.0 - alpha / A;
        b0 = 1.0 + alpha * A, b1 = -2.0 * c, b2 = 1.0 - alpha * A;
        break;
    }
    // Dividing by a0 makes the leading denominator term the implied 1 of the stored form.
    StoreCoefficients(coefficients, a1 / a0, a2 / a0, b0 * factor / a0, b1 * factor / a0, b2 * factor / a0);
    return 0;
}

void BiquadFrequencyResponse(UInt32 count, double* points, UInt32 sections, const double* coefficients,
                             double sampleRate)
{
    for (UInt32 i = 0; i < count; ++i) {
        const double f = points[2 * i];
        if (f < 0.0)
            return;
        if (f == 0.0 || f >= sampleRate * 0.5) {
            points[2 * i + 1] = -200.0;
            continue;
        }
        const double w = 2.0 * kPi * f / sampleRate;
        const double cw = std::cos(w), sw = std::sin(w);
        const double c2 = cw * cw - sw * sw, s2 = 2.0 * sw * cw;
        Complex product{1.0, 0.0};
        for (UInt32 k = 0; k < sections; ++k) {
            const double* c = coefficients + size_t(k) * BiquadFilter::kCoefficientCount;
            // The sines carry the opposite sign to z^-1 = cos w - j sin w in both n and d. That
            // gives the conjugate response, whose magnitude is the same.
            const Complex n{c[kBiquadB0] + c[kBiquadB1] * cw + c[kBiquadB2] * c2,
                            c[kBiquadB1] * sw + c[kBiquadB2] * s2};
            const Complex d{1.0 + c[kBiquadA1] * cw + c[kBiquadA2] * c2, c[kBiquadA1] * sw + c[kBiquadA2] * s2};
            const Complex h = Divide(n, d);
            product = {product.re * h.re - product.im * h.im, product.re * h.im + product.im * h.re};
        }
        // With no sections the product is still 1 and reads 0 dB; a NaN from Divide carries
        // through to the written value.
        points[2 * i + 1] = 20.0 * std::log10(std::hypot(product.re, product.im));
    }
}

void FillFrequencyResponse(void* data, const double* sections, UInt32 count, Float64 fs)
{
    // The vector gives the evaluator aligned doubles whatever the alignment of data. Pairs after a
    // negative frequency are copied back unchanged.
    std::vector<double> points(kFrequencyResponsePoints * 2);
    std::memcpy(points.data(), data, kFrequencyResponseSize);
    BiquadFrequencyResponse(kFrequencyResponsePoints, points.data(), count, sections, fs);
    std::memcpy(data, points.data(), kFrequencyResponseSize);
}

bool FilterPropertyInfo(AudioUnitPropertyID id, bool hasView, UInt32& size, bool& writable)
{
    if (id == kAudioUnitProperty_FrequencyResponse) {
        size = kFrequencyResponseSize;
    } else if (id == kFilterProperty_ViewLocation && hasView) {
        size = 16;
    } else {
        return false;
    }
    writable = false;
    return true;
}
