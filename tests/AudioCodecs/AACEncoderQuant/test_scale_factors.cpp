// Scale-factor estimation and limits.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_sfe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

struct ChannelDeleter {
    void operator()(PamChannel* c) const { DeletePamChannel(c); }
};
using ChannelPtr = std::unique_ptr<PamChannel, ChannelDeleter>;

// A channel of groups x bands of 8 lines with random levels; peak at line 0.
ChannelPtr RandomChannel(std::mt19937& rng, int32_t groups, int32_t bands, std::vector<int32_t>& flags, bool silent)
{
    ChannelPtr c(CreatePamChannel(nullptr));
    c->numGroups = groups;
    c->sfbPerGroup = bands;
    c->maxSfb = bands;
    flags.assign(120, 0);
    c->bandFlags = flags.data();
    std::uniform_real_distribution<float> expo(-10.0f, 40.0f);
    for (int32_t i = 0; i < groups * bands; ++i) {
        PamBandInfo& b = c->bands[i];
        b.start = 8 * i;
        b.width = 8;
        b.peak = 0;
        const float a = silent ? 0.0f : std::exp2(expo(rng) * 0.4f);
        c->absSpec[8 * i] = a;
        c->powSpec[8 * i] = std::pow(a, 0.75f);
        b.absLines = &c->absSpec[8 * i];
        b.powLines = &c->powSpec[8 * i];
        b.energy = silent ? 0.0f : std::exp2(expo(rng));
        const float t = (rng() % 10 == 0) ? 0.0f : std::exp2(expo(rng));
        b.threshold = t;
        b.invThreshold = t > 0.0f ? 1.0f / t : 0.0f;
    }
    return c;
}

int32_t Quantise(float a, int32_t globalGain, int32_t sf)
{
    const double x = std::pow(double(a) * std::pow(2.0, (sf - globalGain) / 4.0), 0.75) + 0.4054;
    return int32_t(x);
}

} // namespace

TEST(AACScaleFactors, EstimatesOnSilentBandsStepByAtMostSixty)
{
    std::mt19937 rng(222);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<int32_t> flags;
        ChannelPtr c = RandomChannel(rng, 1 + int32_t(rng() % 3), 1 + int32_t(rng() % 14), flags, true);
        for (int i = 0; i < c->numGroups * c->sfbPerGroup; ++i) {
            c->bands[i].energy = std::exp2(float(rng() % 120)); // steep estimates, p = 0
        }
        if (trial % 4 == 0) {
            for (int b = 0; b < c->sfbPerGroup; ++b) {
                flags[size_t(b)] = 0x20; // the first group all intensity
            }
        }
        PamChannel* list[1] = {c.get()};
        EstimateScaleFactors(1, list, 0);
        int32_t prev = 0;
        bool first = true;
        for (int i = 0; i < c->numGroups * c->sfbPerGroup; ++i) {
            if (flags[size_t(i)] & 0x20) {
                continue;
            }
            if (first) {
                // Anchored: the first unskipped band carries offset 0.
                EXPECT_EQ(c->scale.sf[i], 0) << trial;
                first = false;
            } else {
                EXPECT_LE(std::abs(c->scale.sf[i] - prev), 60) << trial << " " << i;
            }
            prev = c->scale.sf[i];
            EXPECT_EQ(c->scale.sfChanged[i], 1);
        }
        EXPECT_GE(c->scale.globalGain, -100);
        EXPECT_LE(c->scale.globalGain, 155);
        EXPECT_EQ(c->scale.gainFloor, -100);
    }
}

TEST(AACScaleFactors, LoudBandsStayBelowTheQuantiserLimitAndHeadroomIsBounded)
{
    std::mt19937 rng(2222);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<int32_t> flags;
        ChannelPtr c = RandomChannel(rng, 1, 1 + int32_t(rng() % 49), flags, false);
        PamChannel* list[1] = {c.get()};
        EstimateScaleFactors(1, list, trial % 2 ? 64 : 32);
        const int32_t h = GainHeadroom(c.get());
        EXPECT_LE(h, 512);
        EXPECT_LE(h, c->scale.globalGain + 100);
        for (int i = 0; i < c->maxSfb; ++i) {
            EXPECT_GE(c->scale.sf[i], c->scale.globalGain - 155);
            EXPECT_LE(c->scale.sf[i], c->scale.globalGain + 90);
            if (trial % 2 && c->scale.globalGain < 155) {
                EXPECT_LT(Quantise(c->absSpec[8 * i], c->scale.globalGain, c->scale.sf[i]), 8192) << i;
            }
        }
        // Refinement raises offsets by at most the step and keeps the limit.
        std::vector<int32_t> before(c->scale.sf, c->scale.sf + c->maxSfb);
        const int32_t held = RefineBandOffsets(c.get(), 4, 0);
        EXPECT_TRUE(held == 0 || held == 1);
        for (int i = 0; i < c->maxSfb; ++i) {
            EXPECT_LE(c->scale.sf[i], before[size_t(i)] + 4);
            if (trial % 2 && c->scale.sf[i] > before[size_t(i)]) {
                EXPECT_LT(Quantise(c->absSpec[8 * i], c->scale.globalGain, c->scale.sf[i]), 8192) << i;
            }
        }
    }
}

TEST(AACScaleFactors, ZeroBandOffset)
{
    std::mt19937 rng(22);
    std::uniform_real_distribution<float> expo(-5.0f, 25.0f); // levels below 1 included
    PamScaleRecord rec{};
    for (int trial = 0; trial < 500; ++trial) {
        rec.globalGain = int32_t(rng() % 200) - 50;
        float a = std::exp2(expo(rng));
        PamBandInfo band{};
        band.energy = a * a;
        band.absLines = &a;
        const int32_t z = ZeroBandOffset(&rec, &band, 1, 64);
        EXPECT_EQ(Quantise(a, rec.globalGain, z), 0) << a;
        // The safe lean costs at most one step.
        EXPECT_GE(Quantise(a, rec.globalGain, z + 2), 1) << a;
        const int32_t z32 = ZeroBandOffset(&rec, &band, 1, 32);
        EXPECT_EQ(Quantise(a, rec.globalGain, z32), 0) << a;
    }
    PamBandInfo silent{};
    EXPECT_EQ(ZeroBandOffset(&rec, &silent, 1, 64), 1000);
}

TEST(AACScaleFactors, LimitOffsetSpreadKeepsComparedPairsWithinSixty)
{
    std::mt19937 rng(2220);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<int32_t> flags;
        ChannelPtr c = RandomChannel(rng, 1, 1 + int32_t(rng() % 40), flags, false);
        c->scale.globalGain = 60;
        const int32_t n = c->maxSfb;
        std::vector<int32_t> offsets(static_cast<size_t>(n)), changed(static_cast<size_t>(n), 0), bands(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            offsets[size_t(i)] = int32_t(rng() % 300) - 150;
            bands[size_t(i)] = i;
        }
        const int32_t passes =
            LimitOffsetSpread(n, offsets.data(), changed.data(), c.get(), bands.data(), 64);
        EXPECT_LE(passes, 500);
        if (passes == 500) {
            continue;
        }
        // Pairs of coded bands (all-zero bands between them skipped).
        int32_t prev = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (offsets[size_t(i)] <= ZeroBandOffset(&c->scale, &c->bands[i], 0, 64)) {
                continue;
            }
            if (prev >= 0) {
                EXPECT_LE(std::abs(offsets[size_t(i)] - offsets[size_t(prev)]), 60) << trial << " " << i;
            }
            prev = i;
        }
    }
    // Already within 60: nothing moves, one look.
    std::vector<int32_t> flags;
    ChannelPtr c = RandomChannel(rng, 1, 3, flags, false);
    int32_t off[3] = {0, 30, 60}, ch[3] = {0, 0, 0}, bn[3] = {0, 1, 2};
    EXPECT_EQ(LimitOffsetSpread(3, off, ch, c.get(), bn, 64), 0);
    EXPECT_EQ(ch[0] + ch[1] + ch[2], 0);
}
