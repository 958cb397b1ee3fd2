// Temporal noise shaping: decisions on click trains, the analysis filter
// undone by the all-pole synthesis filter of the standard's decoding process,
// rejection and trimming cases, creation and the band-limit table.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/tns_enc.h"
#include "PsyTestSupport.h"

#include <cmath>
#include <random>

using namespace aacpsy_test;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The sine-windowed transform of 2N samples into N lines.
std::vector<float> Transform(const std::vector<double>& x, int32_t n)
{
    std::vector<float> out(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        double s = 0.0;
        for (int32_t i = 0; i < 2 * n; ++i)
            s += x[size_t(i)] * std::sin(kPi / (2 * n) * (i + 0.5)) *
                 std::cos(kPi / n * (i + 0.5 + n / 2.0) * (k + 0.5));
        out[size_t(k)] = float(s);
    }
    return out;
}

std::vector<float> ClickSpectrum(bool shortWindows, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int32_t n = shortWindows ? 128 : 1024;
    std::vector<float> spectrum;
    for (int32_t w = 0; w < (shortWindows ? 8 : 1); ++w) {
        std::vector<double> x(static_cast<size_t>(2 * n));
        for (double& v : x)
            v = noise(rng);
        for (int32_t c = 0; c < 3; ++c)
            x[size_t(n / 4 + c * n / 2 + int32_t(rng() % 16))] += 20000.0;
        const std::vector<float> part = Transform(x, n);
        spectrum.insert(spectrum.end(), part.begin(), part.end());
    }
    return spectrum;
}

// The standard's decoding of one filter: coefficients from their indices,
// the direct form, and the all-pole filter over the range.
void SynthesisFilter(float* lines, int32_t count, const int16_t* index, int32_t order, int32_t resolution,
                     int32_t direction)
{
    const double iqfac = ((1 << (resolution - 1)) - 0.5) / (kPi / 2.0);
    const double iqfacM = ((1 << (resolution - 1)) + 0.5) / (kPi / 2.0);
    float tmp[12], a[13] = {1.0f}, b[13];
    for (int32_t i = 0; i < order; ++i)
        tmp[i] = float(std::sin(index[i] / (index[i] >= 0 ? iqfac : iqfacM)));
    for (int32_t m = 1; m <= order; ++m) {
        for (int32_t i = 1; i < m; ++i)
            b[i] = a[i] + tmp[m - 1] * a[m - i];
        for (int32_t i = 1; i < m; ++i)
            a[i] = b[i];
        a[m] = tmp[m - 1];
    }
    const int32_t step = direction ? -1 : 1;
    int32_t pos = direction ? count - 1 : 0;
    std::vector<float> state(size_t(order), 0.0f);
    for (int32_t i = 0; i < count; ++i, pos += step) {
        float y = lines[pos];
        for (int32_t j = 0; j < order; ++j)
            y -= a[j + 1] * state[size_t(j)];
        for (int32_t j = order - 1; j > 0; --j)
            state[size_t(j)] = state[size_t(j - 1)];
        if (order > 0)
            state[0] = y;
        lines[pos] = y;
    }
}

struct Tns {
    TnsChannel* r = nullptr;
    Tns(int32_t rate, int32_t bitRate, int32_t objectType = 2)
    {
        EXPECT_EQ(CreateTnsChannel(&r, rate, bitRate, 1, objectType, 1024), nullptr);
    }
    ~Tns() { DeleteTnsChannel(&r); }
};

} // namespace

TEST(Tns, ClickTrainsGetAFilterOnTheCoefficientGrid)
{
    StereoModel m(44100.0f, 64000);
    for (bool isShort : {false, true}) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            Tns t(44100, 64000);
            std::vector<float> spectrum = ClickSpectrum(isShort, seed);
            const sfbParam* p = isShort ? m.config->channel[0].plan.shortSfbParam
                                        : m.config->channel[0].plan.longSfbParam;
            const int32_t seq = isShort ? 2 : 0;
            AnalyseTnsChannel(t.r, spectrum.data(), p, seq, 4, 1024, 64);
            std::vector<float> copy(1024);
            DecideTnsChannel(t.r, nullptr, 1, 0, spectrum.data(), copy.data(), p, seq, 1024,
                             isShort ? &m.block->tnsShort : &m.block->tnsLong);
            EXPECT_EQ(t.r->tnsPresent, 1) << isShort << " " << seed;
            int32_t filtered = 0;
            for (int32_t w = 0; w < t.r->windowCount; ++w) {
                const TnsWindowInfo& info = t.r->window[w];
                if (info.filterCount == 0)
                    continue;
                ++filtered;
                const TnsFilter& f = info.filters[0];
                EXPECT_GE(f.order, 1);
                EXPECT_LE(f.order, isShort ? 7 : 12);
                const int32_t r = info.coefResolution;
                ASSERT_TRUE(r == 3 || r == 4);
                for (int32_t i = 0; i < info.maxOrder; ++i) {
                    EXPECT_GE(f.coefIndex[i], -(1 << (r - 1)));
                    EXPECT_LE(f.coefIndex[i], (1 << (r - 1)) - 1);
                }
                EXPECT_LE(f.ratio, 6.0f);
            }
            EXPECT_GT(filtered, 0);
        }
    }
}

TEST(Tns, SynthesisFilterOfTheStandardRestoresTheSpectrum)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    uint16_t starts[4] = {0, 64, 512, 1024};
    for (int32_t direction = 0; direction < 2; ++direction)
        for (int32_t resolution = 3; resolution <= 4; ++resolution) {
            std::vector<float> x(1024);
            for (float& v : x)
                v = 1000.0f * u(rng);
            std::vector<float> y = x;
            float parcor[12];
            for (float& k : parcor)
                k = 0.6f * u(rng);
            TnsFilter f{};
            f.startBand = 1;
            f.stopBand = 3;
            f.direction = direction;
            float lpc[12];
            QuantiseTnsFilter(y.data(), 3, starts, parcor, 12, resolution, &f, lpc);
            ASSERT_GT(f.order, 0);
            EXPECT_NE(y, x);
            SynthesisFilter(y.data() + 64, 1024 - 64, f.coefIndex, f.order, resolution, direction);
            for (int32_t i = 0; i < 1024; ++i)
                EXPECT_NEAR(y[size_t(i)], x[size_t(i)], 1e-2f) << direction << " " << resolution << " " << i;
        }
}

TEST(Tns, CoefficientsAtOrPastOneStayOnTheGrid)
{
    uint16_t starts[2] = {0, 32};
    for (int32_t r = 3; r <= 4; ++r) {
        float parcor[6] = {1.0f, -1.0f, 1.0000001f, -1.5f, NAN, 0.99999994f};
        TnsFilter f{};
        f.startBand = 0;
        f.stopBand = 1;
        float lpc[12];
        std::vector<float> x(32, 1.0f);
        QuantiseTnsFilter(x.data(), 1, starts, parcor, 6, r, &f, lpc);
        for (int32_t i = 0; i < 6; ++i) {
            EXPECT_GE(f.coefIndex[i], -(1 << (r - 1))) << r << " " << i;
            EXPECT_LE(f.coefIndex[i], (1 << (r - 1)) - 1) << r << " " << i;
            EXPECT_TRUE(std::isfinite(parcor[i]));
        }
        EXPECT_EQ(f.coefIndex[0], (1 << (r - 1)) - 1);
        EXPECT_EQ(f.coefIndex[1], -(1 << (r - 1)));
        for (float v : x)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(Tns, SmallCoefficientsTrimToOrderZero)
{
    uint16_t starts[2] = {0, 64};
    float parcor[4] = {0.05f, -0.04f, 0.0f, 0.02f};
    TnsFilter f{};
    f.startBand = 0;
    f.stopBand = 1;
    f.order = 9;
    float lpc[12];
    std::vector<float> x(64);
    for (int32_t i = 0; i < 64; ++i)
        x[size_t(i)] = float(i % 7) - 3.0f;
    const std::vector<float> before = x;
    QuantiseTnsFilter(x.data(), 1, starts, parcor, 4, 4, &f, lpc);
    EXPECT_EQ(f.order, 0);
    EXPECT_EQ(x, before);
    // The last coefficient above 0.1 sets the order.
    float parcor2[4] = {0.5f, 0.0f, 0.3f, 0.05f};
    QuantiseTnsFilter(x.data(), 1, starts, parcor2, 4, 4, &f, lpc);
    EXPECT_EQ(f.order, 3);
}

TEST(Tns, RejectedTrialsLeaveTheSpectrumBitIdentical)
{
    StereoModel m(48000.0f, 64000);
    Tns t(48000, 64000);
    std::vector<float> spectrum = ClickSpectrum(false, 4);
    const std::vector<float> before = spectrum;
    sfbParam p = *m.config->channel[0].plan.longSfbParam;
    AnalyseTnsChannel(t.r, spectrum.data(), &p, 0, 4, 1024, 64);
    ASSERT_GE(t.r->window[0].predictionGain, t.r->longTuning->minPredictionGain);
    // An empty energy range (the cut-off at the first line) is rejected.
    p.cutoffLine = 1;
    DecideTnsChannel(t.r, nullptr, 0, 0, spectrum.data(), nullptr, &p, 0, 1024, &m.block->tnsLong);
    EXPECT_EQ(t.r->tnsPresent, 0);
    EXPECT_EQ(t.r->window[0].filterCount, 0);
    EXPECT_EQ(0, std::memcmp(spectrum.data(), before.data(), 1024 * sizeof(float)));
    for (float w : t.r->bandWeight[0])
        EXPECT_EQ(w, 1.0f);
    // Following a partner without a filter gives none either.
    DecideTnsChannel(t.r, t.r, 0, 2, spectrum.data(), nullptr, &p, 0, 1024, &m.block->tnsLong);
    EXPECT_EQ(t.r->window[0].filterCount, 0);
    EXPECT_EQ(0, std::memcmp(spectrum.data(), before.data(), 1024 * sizeof(float)));
}

TEST(Tns, CreationTuningAndBandLimits)
{
    // The band limits of the standard's table for the LC object, frame 1024.
    const int32_t rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    const int32_t longBands[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
    const int32_t shortBands[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
    for (int32_t i = 0; i < 12; ++i) {
        int32_t l, s;
        LookUpTnsMaxBands(rates[i], 1024, &l, &s);
        EXPECT_EQ(l, longBands[i]);
        EXPECT_EQ(s, shortBands[i]);
    }
    int32_t l, s;
    LookUpTnsMaxBands(7350, 1024, &l, &s);
    EXPECT_EQ(l, -1);
    LookUpTnsMaxBands(44100, 960, &l, &s);
    EXPECT_EQ(l, -1);
    LookUpTnsMaxBands(44100, 512, &l, &s);
    EXPECT_EQ(l, 32);
    EXPECT_EQ(s, 0);
    // The low-delay object types get no short tuning or lag window.
    for (int32_t type : {23, 39}) {
        Tns t(48000, 64000, type);
        EXPECT_EQ(t.r->shortTuning->inactive, 1);
        for (float w : t.r->lagWindowShort)
            EXPECT_EQ(w, 0.0f);
        EXPECT_GT(t.r->lagWindowLong[0], 0.9f);
    }
    Tns lc(48000, 64000);
    EXPECT_EQ(lc.r->shortTuning->inactive, 0);
    EXPECT_GT(lc.r->lagWindowShort[0], 0.0f);
    EXPECT_EQ(lc.r->rateTuning->flags, 0x03);
    EXPECT_EQ(lc.r->rateTuning->direction, 1);
    // An unlisted limit falls back to the band count.
    StereoModel m(48000.0f);
    lc.r->maxBandsLong = -1;
    std::vector<float> spectrum = ClickSpectrum(false, 5);
    AnalyseTnsChannel(lc.r, spectrum.data(), m.config->channel[0].plan.longSfbParam, 0, 4, 1024, 32);
    EXPECT_EQ(lc.r->window[0].bandBound, lc.r->window[0].bandCount);
    // Rate rows: a bit rate outside every row or a layout above 10 leaves
    // the record as it was.
    TnsRateTuning rt{7, 9, 2.0f, 3.0f};
    LookUpTnsRateTuning(&rt, 11, 64000);
    LookUpTnsRateTuning(&rt, 1, 400000);
    EXPECT_EQ(rt.direction, 7);
    EXPECT_EQ(rt.flags, 9);
    LookUpTnsRateTuning(&rt, 0, 30000);
    EXPECT_EQ(rt.flags, 0x03);
    EXPECT_EQ(rt.longWidth, 0.8f);
    DeleteTnsChannel(nullptr);
    TnsChannel* none = nullptr;
    DeleteTnsChannel(&none);
}
