// Filter design and caches: every prototype of the parameter table against
// an independent long-double Kaiser-windowed sinc, the row layout, the
// stop-band attenuation measured with FFTW, the minimum-phase conversion,
// and the sharing rules of the fixed-filter cache and the variable-rate sets.
#include "OvServices/SampleRateConversion/Resampler2.h"
#include "OvServices/SampleRateConversion/ResamplerFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#ifdef TVX_HAVE_FFTW3
#include <fftw3.h>
#endif

namespace {

constexpr UInt32 kBats = kResamplerAlgorithmMastering;
constexpr UInt32 kNorm = kResamplerAlgorithmNormal;

struct Row {
    UInt32 algorithm;
    SInt32 quality;
    Float64 ratio;
    UInt32 taps;
    Float64 attenuation;
    Float64 cutoff;
};

// The parameter table at ratio 1 (and the 110 dB row at 1.09), with what
// each row must give.
const Row kRows[] = {
    {kBats, 127, 1.0, 1152, 160, 0.99}, {kBats, 96, 1.0, 560, 160, 0.98}, {kBats, 64, 1.0, 336, 144, 0.97},
    {kBats, 32, 1.0, 192, 144, 0.95},   {kBats, 0, 1.0, 96, 120, 0.91},   {kNorm, 127, 1.0, 96, 130, 0.9},
    {kNorm, 127, 1.09, 96, 110, 0.9 / 1.09}, {kNorm, 96, 1.0, 64, 100, 0.9}, {kNorm, 64, 1.0, 32, 90, 0.9},
    {kNorm, 0, 1.0, 16, 80, 0.9},
};

UInt32 PhasesOf(UInt32 algorithm)
{
    return algorithm == kBats ? 512 : 128;
}

std::vector<long double> ReferencePrototype(UInt32 taps, UInt32 phases, Float64 cutoff, Float64 attenuation)
{
    const UInt32 n = taps * phases;
    const long double beta = attenuation >= 50 ? 0.1102L * (attenuation - 8.7L) : 0.0L;
    const long double i0beta = std::cyl_bessel_i(0.0L, beta);
    const long double half = (n - 2) / 2;
    const long double c = n / 2.0L;
    const long double w = 3.14159265358979323846264338327950288L * cutoff / phases;
    std::vector<long double> h(n + 1, 0.0L);
    for (UInt32 i = 1; i < n; ++i) {
        const long double x = (static_cast<long double>(i - 1) - half) / half;
        const long double window = std::cyl_bessel_i(0.0L, beta * std::sqrt(std::max(0.0L, 1.0L - x * x))) / i0beta;
        const long double t = (i - c) * w;
        h[i] = i == n / 2 ? cutoff : cutoff * window * std::sin(t) / t;
    }
    return h;
}

std::vector<float> PrototypeOf(const Row& r, bool minimumPhase, UInt32& priming)
{
    std::vector<float> h;
    DesignResamplerPrototype(r.taps, PhasesOf(r.algorithm), r.cutoff, r.attenuation, minimumPhase, h, priming);
    return h;
}

#ifdef TVX_HAVE_FFTW3
// |H| of a prototype at size points (zero-padded), first half of the band.
std::vector<double> Magnitude(const std::vector<float>& h, size_t size)
{
    std::vector<double> in(size, 0.0);
    for (size_t i = 0; i < h.size(); ++i)
        in[i] = h[i];
    std::vector<std::complex<double>> out(size / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), in.data(),
                                          reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> mag(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        mag[i] = std::abs(out[i]);
    return mag;
}

size_t FftSizeFor(size_t n)
{
    size_t size = 1;
    while (size < 4 * n)
        size <<= 1;
    return size;
}
#endif

} // namespace

// ---- Parameters ----------------------------------------------------------------------------

TEST(ResamplerFilterDesign, ParameterTable)
{
    for (const Row& r : kRows) {
        UInt32 taps = 0;
        Float64 attenuation = 0, cutoff = 0;
        ChooseResamplerFilterParameters(r.algorithm, r.quality, r.ratio, taps, attenuation, cutoff);
        EXPECT_EQ(taps, r.taps) << r.quality;
        EXPECT_EQ(attenuation, r.attenuation) << r.quality;
        EXPECT_DOUBLE_EQ(cutoff, r.cutoff) << r.quality;
    }
    UInt32 taps;
    Float64 attenuation, cutoff;
    ChooseResamplerFilterParameters(kNorm, 127, 0.5, taps, attenuation, cutoff);
    EXPECT_EQ(cutoff, 0.9);
    EXPECT_EQ(attenuation, 130.0);
    ChooseResamplerFilterParameters(kBats, 0, 2.0, taps, attenuation, cutoff);
    EXPECT_EQ(taps, 192u); // ceil(176.4) = 177, rounded up to 192
    EXPECT_EQ(cutoff, 0.455);
    // Qualities out of the table's range fall into its end rows.
    ChooseResamplerFilterParameters(kNorm, -1, 1.0, taps, attenuation, cutoff);
    EXPECT_EQ(taps, 16u);
    ChooseResamplerFilterParameters(kBats, 500, 1.0, taps, attenuation, cutoff);
    EXPECT_EQ(taps, 1152u);
}

TEST(ResamplerFilterDesign, BesselI0AgainstTheLibrary)
{
    for (double x : {0.0, 0.5, 1.0, 3.0, 3.7499, 3.75, 5.0, 9.0, 15.0, 16.67}) {
        const double want = std::cyl_bessel_i(0.0, x);
        EXPECT_NEAR(BesselI0(x) / want, 1.0, 2.5e-7) << x;
    }
}

// ---- Prototypes ----------------------------------------------------------------------------

TEST(ResamplerFilterDesign, PrototypesMatchALongDoubleKaiserSinc)
{
    for (const Row& r : kRows) {
        UInt32 priming = 0;
        const std::vector<float> h = PrototypeOf(r, false, priming);
        const UInt32 phases = PhasesOf(r.algorithm);
        const UInt32 n = r.taps * phases;
        ASSERT_EQ(h.size(), n + 1);
        const std::vector<long double> want = ReferencePrototype(r.taps, phases, r.cutoff, r.attenuation);
        double worst = 0;
        for (UInt32 i = 0; i <= n; ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(h[i] - want[i])));
        EXPECT_LT(worst, 1e-6) << r.taps << " taps (" << (r.taps < 128 ? "recurrence" : "direct sines") << ")";
        EXPECT_EQ(h[0], 0.0f);
        EXPECT_EQ(h[n], 0.0f);
        EXPECT_EQ(h[n / 2], static_cast<float>(r.cutoff));
        EXPECT_EQ(priming, r.taps / 2 - 1);
    }
}

TEST(ResamplerFilterDesign, RowLayout)
{
    for (const Row& r : kRows) {
        if (r.taps > 96)
            continue;
        ResamplerFilter f;
        f.mTaps = r.taps;
        f.mPhases = PhasesOf(r.algorithm);
        f.mCutoff = r.cutoff;
        f.mAttenuation = r.attenuation;
        ResamplerFilter::Build(f);
        ASSERT_EQ(f.mCoefficients.size(), size_t(f.mPhases + 1) * f.mTaps);
        // Row phases is row 0 one frame on.
        for (UInt32 k = 0; k + 1 < f.mTaps; ++k)
            ASSERT_EQ(f.Row(f.mPhases)[k + 1], f.Row(0)[k]);
        EXPECT_EQ(f.Row(f.mPhases)[0], 0.0f);
        for (UInt32 p = 0; p <= f.mPhases; ++p) {
            double sum = 0;
            for (UInt32 k = 0; k < f.mTaps; ++k)
                sum += f.Row(p)[k];
            ASSERT_NEAR(sum, 1.0, 1e-3) << "row " << p;
        }
    }
}

#ifdef TVX_HAVE_FFTW3
// The stop band begins where the Kaiser estimate of the transition width for
// this length and attenuation puts it: cut-off + (A - 7.95) / (14.36 N) / 2.
// Rows asking more than single-precision coefficients hold are held to that
// floor instead: -140 dB.
TEST(ResamplerFilterDesign, StopBandAttenuationOfEveryRow)
{
    constexpr double kFloatFloorDb = -140.0;
    for (const Row& r : kRows) {
        UInt32 priming = 0;
        const std::vector<float> h = PrototypeOf(r, false, priming);
        const UInt32 phases = PhasesOf(r.algorithm);
        const double n = static_cast<double>(r.taps) * phases;
        const size_t size = FftSizeFor(h.size());
        const std::vector<double> mag = Magnitude(h, size);
        const double dc = mag[0];
        const double edge = r.cutoff / (2.0 * phases) + (r.attenuation - 7.95) / (14.36 * n) / 2.0;
        double worst = 0;
        for (size_t k = static_cast<size_t>(std::ceil(edge * size)); k < mag.size(); ++k)
            worst = std::max(worst, mag[k] / dc);
        const double limit = std::max(-(r.attenuation - 1.0), kFloatFloorDb);
        EXPECT_LT(20 * std::log10(worst), limit) << r.algorithm << " q" << r.quality << " ratio " << r.ratio;
    }
}

// Minimum phase: the same magnitude in the pass band, the energy earlier,
// the priming length at the peak, the stop band kept ('bats' q0: 49152 points
// through 524288-point transforms).
TEST(ResamplerFilterDesign, MinimumPhase)
{
    for (const Row& r : {kRows[4], kRows[8]}) {
        UInt32 linearPriming = 0, minimumPriming = 0;
        const std::vector<float> lin = PrototypeOf(r, false, linearPriming);
        const std::vector<float> mp = PrototypeOf(r, true, minimumPriming);
        const UInt32 phases = PhasesOf(r.algorithm);
        const UInt32 n = r.taps * phases;
        EXPECT_EQ(mp[n], 0.0f);
        const size_t size = FftSizeFor(n);
        const std::vector<double> a = Magnitude(lin, size), b = Magnitude(mp, size);
        const double pass = r.cutoff / (2.0 * phases) - (r.attenuation - 7.95) / (14.36 * n) / 2.0;
        double dev = 0;
        for (size_t k = 0; k < static_cast<size_t>(pass * size); ++k)
            dev = std::max(dev, std::fabs(20 * std::log10(b[k] / a[k])));
        EXPECT_LT(dev, 0.01) << r.taps << " taps";
        // The stop band stays where it was.
        const double stop = r.cutoff / (2.0 * phases) + (r.attenuation - 7.95) / (14.36 * n) / 2.0;
        double worst = 0;
        for (size_t k = static_cast<size_t>(std::ceil(stop * size)); k < b.size(); ++k)
            worst = std::max(worst, b[k] / b[0]);
        EXPECT_LT(20 * std::log10(worst), -(r.attenuation - 1.0)) << r.taps << " taps";
        // The response runs from h[N] backwards in time: its partial energy
        // from there lies above the linear-phase one.
        double el = 0, em = 0, totalL = 0, totalM = 0;
        for (UInt32 i = 0; i <= n; ++i) {
            totalL += double(lin[i]) * lin[i];
            totalM += double(mp[i]) * mp[i];
        }
        for (UInt32 j = 0; j <= n; ++j) {
            el += double(lin[n - j]) * lin[n - j];
            em += double(mp[n - j]) * mp[n - j];
            ASSERT_GE(em / totalM, el / totalL - 1e-5) << j;
        }
        UInt32 peak = 0;
        for (UInt32 i = 1; i < n; ++i)
            if (mp[i] > mp[peak])
                peak = i;
        EXPECT_EQ(minimumPriming, static_cast<UInt32>(std::floor(double(peak) / phases + 0.5)));
        EXPECT_GT(minimumPriming, linearPriming);
    }
    // From 128 taps on the request is ignored: linear phase.
    UInt32 priming = 0;
    const std::vector<float> h = PrototypeOf(kRows[3], true, priming);
    EXPECT_EQ(priming, 192u / 2 - 1);
}
#endif

// ---- Caches ---------------------------------------------------------------------------------

TEST(ResamplerFilterCache, FixedFiltersAreShared)
{
    const size_t before = FixedResamplerFilterCount();
    {
        Resampler2 a(44100, 48000, kNorm, 64, 1, 0.0, false, false);
        const ResamplerFilter* shared = a.FixedFilter();
        {
            Resampler2 b(44100, 48000, kNorm, 64, 1, 0.0, false, false);
            EXPECT_EQ(b.FixedFilter(), shared);
            EXPECT_EQ(shared->mReferenceCount, 2u);
            Resampler2 other(44100, 48000, kNorm, 64, 1, 0.0, false, true);
            EXPECT_NE(other.FixedFilter(), shared) << "minimum phase is part of the key";
            EXPECT_EQ(FixedResamplerFilterCount(), before + 2);
        }
        EXPECT_EQ(shared->mReferenceCount, 1u);
        EXPECT_EQ(FixedResamplerFilterCount(), before + 1);
        EXPECT_EQ(a.CurrentFilter()->Row(0)[0], shared->Row(0)[0]);
    }
    EXPECT_EQ(FixedResamplerFilterCount(), before);
}

TEST(ResamplerFilterCache, RateSteps)
{
    struct Case {
        Float64 rate;
        UInt32 step;
    };
    for (const Case& c : {Case{0.5, 0}, Case{1.0, 0}, Case{1.05, 1}, Case{1.06, 2}, Case{2.0, 13}, Case{7.5, 35},
                          Case{8.0, 35}})
        EXPECT_EQ(VariableRateStepForRate(c.rate), c.step) << c.rate;
}

TEST(ResamplerFilterCache, VariableRateFiltersHaveUnitGainAtDc)
{
    // The cut-off falls with the rate while the length stays: the 16-tap
    // filters' phases summed to 0.97 at a ratio of 4 and 0.69 at 8, so the
    // level fell with the rate.
    for (SInt32 quality : {0, 127}) {
        Resampler2::AcquireFilter(quality);
        for (UInt32 step = 0; step < kResamplerVariableRateSteps; ++step) {
            const ResamplerFilter* f = VariableRateFilter(quality, step);
            ASSERT_NE(f, nullptr);
            double mean = 0.0;
            for (UInt32 p = 0; p < f->mPhases; ++p) {
                double sum = 0.0;
                for (UInt32 k = 0; k < f->mTaps; ++k)
                    sum += f->Row(p)[k];
                EXPECT_NEAR(sum, 1.0, 1e-3) << "quality " << quality << ", step " << step << ", phase " << p;
                mean += sum / f->mPhases;
            }
            EXPECT_NEAR(mean, 1.0, 1e-5) << "quality " << quality << ", step " << step;
        }
        Resampler2::ReleaseFilter(quality);
    }
}

TEST(ResamplerFilterCache, QualitySlotsAndTheirFilters)
{
    EXPECT_EQ(ResamplerQualitySlot(0), 0u);
    EXPECT_EQ(ResamplerQualitySlot(62), 0u);
    EXPECT_EQ(ResamplerQualitySlot(63), 1u);
    EXPECT_EQ(ResamplerQualitySlot(94), 1u);
    EXPECT_EQ(ResamplerQualitySlot(95), 2u);
    EXPECT_EQ(ResamplerQualitySlot(126), 2u);
    EXPECT_EQ(ResamplerQualitySlot(127), 3u);

    // 63 and 64 share slot 1: the first to acquire decides the taps.
    ASSERT_EQ(VariableRateFilterCount(63), 0);
    Resampler2::AcquireFilter(63);
    Resampler2::AcquireFilter(64);
    EXPECT_EQ(VariableRateFilterCount(64), 2);
    EXPECT_EQ(VariableRateFilter(64, 0)->mTaps, 16u);
    EXPECT_EQ(VariableRateFilter(64, 0)->mPhases, 64u);
    EXPECT_DOUBLE_EQ(VariableRateFilter(64, 13)->mCutoff, 0.9 / std::pow(2.0, 13.0 / 12.0));
    Resampler2::ReleaseFilter(63);
    EXPECT_NE(VariableRateFilter(64, 0), nullptr);
    Resampler2::ReleaseFilter(64);
    EXPECT_EQ(VariableRateFilter(64, 0), nullptr);
    Resampler2::AcquireFilter(64);
    EXPECT_EQ(VariableRateFilter(63, 0)->mTaps, 32u);
    Resampler2::ReleaseFilter(64);
    // A release too many leaves the count at 0.
    Resampler2::ReleaseFilter(64);
    EXPECT_EQ(VariableRateFilterCount(64), 0);

    // The best slot: 130 dB below 1.09, 110 dB above.
    Resampler2::AcquireFilter(127);
    EXPECT_EQ(VariableRateFilter(127, 1)->mAttenuation, 130.0);
    EXPECT_EQ(VariableRateFilter(127, 2)->mAttenuation, 110.0);
    EXPECT_EQ(VariableRateFilter(127, 35)->mTaps, 96u);

    // A variable-rate resampler takes the step's filter.
    Resampler2 r(44100, 44100, kNorm, 127, 1, 0.0, true, false);
    r.SetRate(2.0);
    EXPECT_EQ(r.CurrentFilter(), VariableRateFilter(127, 13));
    r.SetRate(0.7);
    EXPECT_EQ(r.CurrentFilter(), VariableRateFilter(127, 0));
    Resampler2::ReleaseFilter(127);
}
