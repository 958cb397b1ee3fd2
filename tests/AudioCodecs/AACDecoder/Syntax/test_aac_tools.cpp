// TNS, noise substitution, mid/side and intensity on records read from
// test-side bit strings, against references written from the standard's
// procedures in double.
#include "AACTestSupport.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACJointStereo.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACTns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

using aactest::BitWriter;

const AACBandTable& Table44() { return *FindAACBandTable(2, 44100, 1024); }

AACIcsInfo LongIcs(unsigned maxSfb)
{
    AACIcsInfo ics;
    ics.mLongBandCount = 49;
    ics.mShortBandCount = 14;
    ics.mWindow = static_cast<uint8_t>(maxSfb != 0 ? 1 << 4 : 0);
    ics.mMaxSfb = static_cast<uint8_t>(maxSfb);
    ics.mGroupLengths = 1;
    return ics;
}

// Eight short windows in groups of the given lengths.
AACIcsInfo ShortIcs(unsigned maxSfb, const std::vector<unsigned>& groups)
{
    AACIcsInfo ics = LongIcs(maxSfb);
    ics.mGroupLengths = 0;
    for (size_t g = 0; g < groups.size(); ++g)
        ics.mGroupLengths |= groups[g] << (4 * g);
    ics.mWindow = static_cast<uint8_t>(kAACEightShortSequence | (groups.size() << 4));
    return ics;
}

struct TnsFilterSpec {
    unsigned length, order, direction, compress;
    std::vector<int> coefs; // as sent, of width 3 + res - compress
};

struct TnsWindowSpec {
    unsigned resolution;
    std::vector<TnsFilterSpec> filters;
};

void WriteTns(BitWriter& w, bool eightShort, const std::vector<TnsWindowSpec>& windows)
{
    for (const TnsWindowSpec& win : windows) {
        w.Put(static_cast<uint32_t>(win.filters.size()), eightShort ? 1 : 2);
        if (win.filters.empty())
            continue;
        w.Put(win.resolution, 1);
        for (const TnsFilterSpec& f : win.filters) {
            w.Put(f.length, eightShort ? 4 : 6);
            w.Put(f.order, eightShort ? 3 : 5);
            if (f.order == 0)
                continue;
            w.Put(f.direction, 1);
            w.Put(f.compress, 1);
            const int bits = static_cast<int>(3 + win.resolution - f.compress);
            for (int c : f.coefs)
                w.Put(static_cast<uint32_t>(c) & ((1u << bits) - 1), bits);
        }
    }
}

// The standard's TNS decoding of one channel, in double.
void ReferenceTns(const std::vector<TnsWindowSpec>& windows, unsigned maxSfb, unsigned maxBands,
                  unsigned maxOrder, const AACBandOffsets& bands, std::vector<double>& x)
{
    const double halfPi = 1.57079632679489661923;
    const unsigned windowLength = bands.offsets[bands.count];
    for (size_t w = 0; w < windows.size(); ++w) {
        int bottom = static_cast<int>(bands.count);
        for (const TnsFilterSpec& f : windows[w].filters) {
            const int top = bottom;
            bottom = std::max(top - static_cast<int>(f.length), 0);
            const unsigned order = std::min(f.order, maxOrder);
            if (order == 0)
                continue;
            const int resBits = 3 + static_cast<int>(windows[w].resolution);
            const double iqfac = ((1 << (resBits - 1)) - 0.5) / halfPi;
            const double iqfacM = ((1 << (resBits - 1)) + 0.5) / halfPi;
            std::vector<double> k(order), a(order + 1, 0.0), b(order + 1);
            for (unsigned i = 0; i < order; ++i) {
                const int c = f.coefs[i];
                k[i] = std::sin(c / (c >= 0 ? iqfac : iqfacM));
            }
            a[0] = 1.0;
            for (unsigned m = 1; m <= order; ++m) {
                b = a;
                a[m] = k[m - 1];
                for (unsigned i = 1; i < m; ++i)
                    a[i] = b[i] + k[m - 1] * b[m - i];
            }
            const unsigned limit = std::min({maxBands, maxSfb, bands.count});
            const int start = bands.offsets[std::min(static_cast<unsigned>(bottom), limit)];
            const int end = bands.offsets[std::min(static_cast<unsigned>(top), limit)];
            if (end <= start)
                continue;
            const int step = f.direction ? -1 : 1;
            int at = static_cast<int>(w * windowLength) + (f.direction ? end - 1 : start);
            std::vector<double> y;
            for (int n = 0; n < end - start; ++n, at += step) {
                double v = x[at];
                for (unsigned i = 1; i <= order && i <= y.size(); ++i)
                    v -= a[i] * y[y.size() - i];
                y.push_back(v);
                x[at] = v;
            }
        }
    }
}

struct TnsCase {
    const char* name;
    bool eightShort;
    unsigned maxSfb;
    std::vector<TnsWindowSpec> windows;
    unsigned readOrder; // expected order of the first filter after reading
};

// Coefficients of `bits` bits within half their range, so that the filters
// stay far from instability and float rounding stays small.
std::vector<int> Coefs(unsigned n, int bits, std::mt19937& rng)
{
    std::vector<int> c(n);
    const int half = 1 << (bits - 1);
    for (int& v : c)
        v = static_cast<int>(rng() % static_cast<unsigned>(half)) - half / 2;
    return c;
}

// tns_data read and applied against the reference: three filters from the
// top down, a length beyond the remaining bands, downward filters, filters
// above max_sfb or above the largest TNS band, order 31 filtered at 12 with
// every coded coefficient read (the next filter stays in step), and short
// windows.
TEST(AACTns, ReadAndApplyMatchTheReference)
{
    std::mt19937 rng(9);
    const std::vector<TnsCase> cases = {
        {"three filters",
         false,
         49,
         {{1, {{10, 4, 0, 0, Coefs(4, 4, rng)}, {15, 12, 1, 1, Coefs(12, 3, rng)}, {60, 3, 0, 0, Coefs(3, 4, rng)}}}},
         4},
        {"order 31 filtered at 12, all 31 read",
         false,
         40,
         {{0, {{20, 31, 1, 0, Coefs(31, 3, rng)}, {8, 4, 0, 0, Coefs(4, 3, rng)}}}},
         12},
        {"above max_sfb", false, 30, {{1, {{10, 6, 0, 1, Coefs(6, 3, rng)}}}}, 6},
        {"above the largest TNS band", false, 49, {{1, {{7, 5, 0, 0, Coefs(5, 4, rng)}}}}, 5},
        {"order 0 moves bottom", false, 49, {{0, {{9, 0, 0, 0, {}}, {20, 2, 0, 0, Coefs(2, 3, rng)}}}}, 0},
        {"short windows",
         true,
         14,
         {{1, {{6, 7, 0, 0, Coefs(7, 4, rng)}}},
          {0, {}},
          {0, {}},
          {0, {{14, 3, 1, 1, Coefs(3, 2, rng)}}},
          {0, {}},
          {1, {{15, 5, 0, 1, Coefs(5, 3, rng)}}},
          {0, {}},
          {1, {{3, 7, 1, 0, Coefs(7, 4, rng)}}}},
         7},
    };
    const AACBandTable& t = Table44();
    for (const TnsCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        WriteTns(w, c.eightShort, c.windows);
        const AACIcsInfo ics = c.eightShort ? ShortIcs(c.maxSfb, {8}) : LongIcs(c.maxSfb);
        AACTnsData tns;
        tns.SetSampleRate(44100);
        WordBitReader r(w.Bytes().data(), w.Bytes().size());
        ASSERT_EQ(tns.Read(r, ics), 0);
        tns.mPresent = 1;
        EXPECT_EQ(r.BitPosition(), static_cast<int64_t>(w.Bits()));
        EXPECT_EQ(tns.mFilters[0].order, c.readOrder);

        const AACBandOffsets bands = c.eightShort ? ShortBandOffsets(t) : LongBandOffsets(t);
        std::vector<float> x(1024);
        std::vector<double> reference(1024);
        for (size_t i = 0; i < 1024; ++i)
            reference[i] = x[i] = static_cast<float>(std::sin(0.37 * i) * (1 + i % 7));
        const std::vector<float> before = x;
        ASSERT_EQ(ApplyTns(tns, ics, bands, x.data()), 0);
        ReferenceTns(c.windows, c.maxSfb, c.eightShort ? 14 : 42, c.eightShort ? 7 : 12, bands,
                     reference);
        double worst = 0, rms = 0;
        for (size_t i = 0; i < 1024; ++i) {
            worst = std::max(worst, std::fabs(x[i] - reference[i]));
            rms += reference[i] * reference[i];
        }
        rms = std::sqrt(rms / 1024);
        EXPECT_LT(worst, 1.5e-5 * rms); // three times the worst seen
        const bool changes = std::string(c.name) != "above max_sfb" && std::string(c.name) != "above the largest TNS band";
        EXPECT_EQ(x != before, changes);
    }
}

TEST(AACTns, ZeroLengthIsRefusedAndAbsentDataDoesNothing)
{
    BitWriter w;
    WriteTns(w, false, {{0, {{0, 3, 0, 0, {1, 2, 3}}}}});
    AACTnsData tns;
    tns.SetSampleRate(48000);
    WordBitReader r(w.Bytes().data(), w.Bytes().size());
    EXPECT_EQ(tns.Read(r, LongIcs(49)), -1);

    tns.Clear();
    std::vector<float> x(1024, 1.0f);
    EXPECT_EQ(ApplyTns(tns, LongIcs(49), LongBandOffsets(Table44()), x.data()), 0);
    EXPECT_EQ(x, std::vector<float>(1024, 1.0f));
}

uint32_t Lcg(uint32_t x) { return 1664525u * x + 1013904223u; }

struct NoiseSetup {
    AACIcsInfo ics;
    AACSectionData sections;
    AACScaleFactors gains;
};

// Long window, bands 5 to 8 and 30 to 31 noise (widths 4 and 16-ish).
NoiseSetup LongNoise()
{
    NoiseSetup n;
    n.ics = LongIcs(40);
    const uint16_t words[] = {0 | 5 << 8, 13 | 4 << 8, 0 | 21 << 8, 13 | 2 << 8, 1 | 8 << 8};
    std::copy(words, words + 5, n.sections.mSections);
    n.sections.mSectionCounts[0] = 5;
    n.sections.mNoiseFlag = 1;
    for (unsigned b = 0; b < 40; ++b)
        n.gains.mGains[b] = AACGainFromExponent(static_cast<int>(3 * b) - 40);
    return n;
}

// Each noise band gets the band gain as its energy; the lines come from the
// generator four at a time in lane order; other lines are left alone.
TEST(AACNoise, BandEnergyAndGeneratorOrder)
{
    NoiseSetup n = LongNoise();
    const AACBandOffsets bands = LongBandOffsets(Table44());
    std::vector<float> x(1024, 7.0f);
    uint32_t state[4];
    SeedNoiseGenerator(state, 0);
    EXPECT_EQ(state[0], Lcg(0));
    EXPECT_EQ(state[3], Lcg(Lcg(Lcg(Lcg(0)))));
    ApplyNoiseSubstitution(state, n.ics, n.sections, n.gains, bands, x.data());
    for (unsigned b = 0; b < 40; ++b) {
        const bool noise = (b >= 5 && b < 9) || (b >= 30 && b < 32);
        double energy = 0;
        for (unsigned i = bands.offsets[b]; i < bands.offsets[b + 1]; ++i) {
            if (!noise) {
                ASSERT_EQ(x[i], 7.0f) << i;
            }
            energy += double(x[i]) * x[i];
        }
        if (noise) {
            EXPECT_NEAR(std::sqrt(energy), n.gains.mGains[b], 2e-6 * n.gains.mGains[b]) << b;
        }
    }
    // Lines 20 to 27 (bands 5 and 6) follow the generator's sequence from
    // the seed: the ratios of the lines equal those of the outputs.
    uint32_t v = 0;
    std::vector<double> outputs;
    for (int i = 0; i < 8; ++i)
        outputs.push_back(static_cast<int32_t>(v = Lcg(v)));
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(x[20 + i] / x[20], outputs[i] / outputs[0], 1e-5);
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(x[24 + i] / x[24], outputs[4 + i] / outputs[4], 1e-5);
}

TEST(AACNoise, EqualSeedsGiveEqualNoiseAndZeroEnergyIsSafe)
{
    const AACFrameInfo info{1024, 44100, 2, &Table44()};
    std::unique_ptr<AACChannelStream> a(new AACChannelStream(&info, true));
    std::unique_ptr<AACChannelStream> b(new AACChannelStream(&info, false));
    const NoiseSetup n = LongNoise();
    for (AACChannelStream* c : {a.get(), b.get()}) {
        c->mSectionData = n.sections;
        c->mScaleFactors = n.gains;
    }
    a->ApplyNoise(n.ics);
    b->ApplyNoise(n.ics);
    EXPECT_TRUE(std::equal(a->Spectrum(), a->Spectrum() + 1024, b->Spectrum()));
    const float first = a->Spectrum()[20];
    a->ApplyNoise(n.ics);
    EXPECT_NE(a->Spectrum()[20], first); // the generator moves on with each frame

    // A state that generates zeros in a band of four lines.
    AACSectionData one;
    one.mSections[0] = 13 | 1 << 8;
    one.mSectionCounts[0] = 1;
    one.mNoiseFlag = 1;
    AACScaleFactors gains;
    gains.mGains[0] = 1.0f;
    uint32_t zero[4] = {0, 0, 0, 0};
    std::vector<float> x(1024, 3.0f);
    ApplyNoiseSubstitution(zero, LongIcs(1), one, gains, LongBandOffsets(Table44()), x.data());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(x[i], 0.0f);
    EXPECT_EQ(x[4], 3.0f);
}

// Short windows: every window of a group gets its own noise, window-major
// within the section.
TEST(AACNoise, ShortWindowGroups)
{
    AACIcsInfo ics = ShortIcs(4, {2, 6});
    AACSectionData s;
    s.mSections[0] = 13 | 4 << 8;
    s.mSections[kAACGroupStride] = 0 | 4 << 8;
    s.mSectionCounts[0] = 1;
    s.mSectionCounts[1] = 1;
    s.mNoiseFlag = 1;
    AACScaleFactors gains;
    for (unsigned b = 0; b < 4; ++b)
        gains.mGains[b] = 2.0f;
    uint32_t state[4];
    SeedNoiseGenerator(state, 0);
    std::vector<float> x(1024, 0.0f);
    ApplyNoiseSubstitution(state, ics, s, gains, ShortBandOffsets(Table44()), x.data());
    for (unsigned w = 0; w < 8; ++w) {
        for (unsigned b = 0; b < 4; ++b) {
            double e = 0;
            for (unsigned i = 4 * b; i < 4 * b + 4; ++i)
                e += double(x[w * 128 + i]) * x[w * 128 + i];
            EXPECT_NEAR(e, w < 2 ? 4.0 : 0.0, 1e-5) << w << " " << b;
        }
    }
    // Window 0's bands come before window 1's in the generator's sequence.
    uint32_t v = 0;
    std::vector<double> out;
    for (int i = 0; i < 20; ++i)
        out.push_back(static_cast<int32_t>(v = Lcg(v)));
    EXPECT_NEAR(x[128 + 1] / x[128], out[17] / out[16], 1e-5);
}

struct Pair {
    AACFrameInfo info{1024, 44100, 2, &Table44()};
    std::unique_ptr<AACChannelStream> first{new AACChannelStream(&info, true)};
    std::unique_ptr<AACChannelStream> second{new AACChannelStream(&info, false)};
    Pair()
    {
        for (unsigned i = 0; i < 1024; ++i) {
            first->Spectrum()[i] = 1.0f + 0.25f * static_cast<float>(i % 9);
            second->Spectrum()[i] = 0.5f - 0.125f * static_cast<float>(i % 5);
        }
    }
};

struct MsCase {
    const char* name;
    unsigned present;
    std::vector<unsigned> groups; // empty: long window
    unsigned maxSfb;
    std::vector<std::string> masks; // one string of band bits per group
    int status;
};

// ms_mask_present 0 to 3, long and grouped short windows.
TEST(AACMidSide, MaskPresentValues)
{
    const std::vector<MsCase> cases = {
        {"absent", 0, {}, 6, {}, 0},
        {"some bands", 1, {}, 6, {"101100"}, 0},
        {"all but the last", 1, {}, 6, {"111110"}, 0},
        {"only the last", 1, {}, 6, {"000001"}, 0},
        {"forty bands", 1, {}, 40, {"1101000111010110001101011110000101100111"}, 0},
        {"every band", 2, {}, 6, {"111111"}, 0},
        {"reserved", 3, {}, 6, {}, -1},
        {"short groups", 1, {3, 5}, 14, {"10110011100001", "01111111111111"}, 0},
        {"short every band", 2, {1, 7}, 14, {"11111111111111", "11111111111111"}, 0},
    };
    const AACBandTable& t = Table44();
    for (const MsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool eightShort = !c.groups.empty();
        const AACIcsInfo ics = eightShort ? ShortIcs(c.maxSfb, c.groups) : LongIcs(c.maxSfb);
        BitWriter w;
        w.Put(c.present, 2);
        if (c.present == 1)
            for (const std::string& m : c.masks)
                for (char bit : m)
                    w.Put(bit == '1', 1);
        AACMsMask mask;
        WordBitReader r(w.Bytes().data(), w.Bytes().size());
        ASSERT_EQ(mask.Read(r, ics), c.status);
        if (c.status != 0)
            continue;
        EXPECT_EQ(r.BitPosition(), static_cast<int64_t>(w.Bits()));
        Pair p;
        const std::vector<float> l(p.first->Spectrum(), p.first->Spectrum() + 1024);
        const std::vector<float> rr(p.second->Spectrum(), p.second->Spectrum() + 1024);
        ASSERT_EQ(ApplyMidSide(mask, ics, *p.first, *p.second), 0);
        const AACBandOffsets bands = eightShort ? ShortBandOffsets(t) : LongBandOffsets(t);
        const unsigned windowLength = eightShort ? 128 : 1024;
        std::vector<unsigned> windowGroup(eightShort ? 8 : 1, 0);
        unsigned at = 0;
        for (size_t g = 0; g < c.groups.size(); ++g)
            for (unsigned k = 0; k < c.groups[g]; ++k)
                windowGroup[at++] = static_cast<unsigned>(g);
        for (unsigned win = 0; win < windowGroup.size(); ++win) {
            for (unsigned b = 0; b < bands.count; ++b) {
                const bool used = c.present != 0 && b < c.maxSfb && c.masks[windowGroup[win]][b] == '1';
                for (unsigned i = bands.offsets[b]; i < bands.offsets[b + 1]; ++i) {
                    const unsigned k = win * windowLength + i;
                    ASSERT_EQ(p.first->Spectrum()[k], used ? l[k] + rr[k] : l[k]) << k;
                    ASSERT_EQ(p.second->Spectrum()[k], used ? l[k] - rr[k] : rr[k]) << k;
                }
            }
        }
    }
}

// The sign of an intensity band: negative for codebook 14, inverted again
// by a set mask bit only under ms_mask_present 1.
TEST(AACIntensity, ScaleSigns)
{
    struct Case {
        unsigned present;
        std::string mask;
        std::vector<int> signs; // of bands 0-3 (codebooks 15, 14, 15, 14)
    };
    const Case cases[] = {
        {0, "0000", {1, -1, 1, -1}},
        {1, "0011", {1, -1, -1, 1}},
        {1, "1100", {-1, 1, 1, -1}},
        {2, "1111", {1, -1, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask + std::to_string(c.present));
        const AACIcsInfo ics = LongIcs(5);
        BitWriter w;
        w.Put(c.present, 2);
        if (c.present == 1) {
            for (char bit : c.mask)
                w.Put(bit == '1', 1);
            w.Put(0, 1); // band 4
        }
        AACMsMask mask;
        WordBitReader r(w.Bytes().data(), w.Bytes().size());
        ASSERT_EQ(mask.Read(r, ics), 0);
        Pair p;
        AACSectionData& s = p.second->mSectionData;
        const uint16_t words[] = {15 | 1 << 8, 14 | 1 << 8, 15 | 1 << 8, 14 | 1 << 8, 1 | 1 << 8};
        std::copy(words, words + 5, s.mSections);
        s.mSectionCounts[0] = 5;
        s.mIntensityFlag = 1;
        for (unsigned b = 0; b < 5; ++b)
            p.second->mScaleFactors.mGains[b] = AACGainFromExponent(-static_cast<int>(b) - 1);
        const std::vector<float> before(p.second->Spectrum(), p.second->Spectrum() + 1024);
        ASSERT_EQ(ApplyIntensity(mask, ics, *p.first, *p.second), 0);
        for (unsigned b = 0; b < 5; ++b) {
            for (unsigned i = 4 * b; i < 4 * b + 4; ++i) {
                const float expected = b < 4 ? static_cast<float>(c.signs[b]) * p.second->mScaleFactors.mGains[b] *
                                                   p.first->Spectrum()[i]
                                             : before[i];
                EXPECT_EQ(p.second->Spectrum()[i], expected) << i;
            }
        }
    }
}

} // namespace
