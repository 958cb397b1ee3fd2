// Edge cases of the iLBC routines: LSF conversions and the two cosine
// tables, codebook vectors and the start state, the codebook search against
// a brute-force evaluation, concealment, the enhancer and hostile packets.
#include "AudioCodecs/Codecs/iLBC/ILBCDecoderCore.h"
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

void PutBits(uint8_t* packet, uint32_t pos, uint32_t bits, uint32_t value)
{
    for (uint32_t i = 0; i < bits; ++i, ++pos) {
        const uint32_t bit = (value >> (bits - 1 - i)) & 1u;
        packet[pos >> 3] = uint8_t((packet[pos >> 3] & ~(0x80u >> (pos & 7))) | (bit << (7 - (pos & 7))));
    }
}

float MaxDiff(const float* a, const float* b, size_t n)
{
    float m = 0;
    for (size_t i = 0; i < n; ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

} // namespace

TEST(ILBCLsf, FlatSpectrumGivesEvenlySpacedLsfsOnTheGrid)
{
    auto enc = CreateILBCEncoderCore(20);
    float a[11] = {1.0f};
    float lsf[10];
    LpcToGridLsf(*enc, lsf, a, 0);
    const uint32_t* grid = enc->mGridLsf[enc->mParity ^ 1];
    for (unsigned k = 0; k < 10; ++k) {
        EXPECT_NEAR(lsf[k], float((k + 1) * M_PI / 11.0), 0.005) << k;
        EXPECT_NEAR(lsf[k], float(grid[k]) * 0.00079375f * 6.2831855f, 1e-4) << k;
        if (k > 0) {
            EXPECT_GT(lsf[k], lsf[k - 1]);
        }
    }
}

// LSFs to LPC and back: the root search finds each LSF within a grid step.
TEST(ILBCLsf, RootSearchInvertsTheConversion)
{
    auto enc = CreateILBCEncoderCore(20);
    std::mt19937 rng(9);
    for (int trial = 0; trial < 40; ++trial) {
        float lsf[10];
        if (trial == 0) {
            std::memcpy(lsf, kILBCLsfMean, sizeof(lsf));
        } else {
            const uint32_t i1 = rng() % 64, i2 = rng() % 128, i3 = rng() % 128;
            std::memcpy(lsf, kILBCLsfCodebook + 3 * i1, 3 * sizeof(float));
            std::memcpy(lsf + 3, kILBCLsfCodebook + 192 + 3 * i2, 3 * sizeof(float));
            std::memcpy(lsf + 6, kILBCLsfCodebook + 576 + 4 * i3, 4 * sizeof(float));
            CheckLsfStability(lsf, 1);
        }
        float a[11], found[10];
        InterpolateLsfToLpc(a, lsf, lsf, 1.0f);
        LpcToGridLsf(*enc, found, a, 0);
        for (unsigned k = 0; k < 10; ++k)
            EXPECT_NEAR(found[k], lsf[k], 0.0051f) << trial << " " << k;
    }
}

TEST(ILBCLsf, GridAndTableInterpolationEndsAndMeanColumn)
{
    auto enc = CreateILBCEncoderCore(30);
    const uint32_t earlier[10] = {40, 80, 130, 190, 250, 300, 370, 420, 500, 560};
    const uint32_t later[10] = {60, 95, 140, 200, 240, 320, 360, 440, 490, 550};
    float a[11], b[11], c[11];
    // Step 0 is the later vector alone, step N the earlier alone.
    GridLsfToLpc(*enc, a, earlier, later, 0);
    GridLsfToLpc(*enc, b, later, later, 3);
    EXPECT_LT(MaxDiff(a, b, 11), 1e-6f);
    GridLsfToLpc(*enc, a, earlier, later, 6);
    GridLsfToLpc(*enc, b, earlier, earlier, 2);
    EXPECT_LT(MaxDiff(a, b, 11), 1e-6f);
    // The grid path agrees with the computed cosines of the same LSFs.
    float lsf[10];
    for (unsigned i = 0; i < 10; ++i)
        lsf[i] = float(later[i]) * 0.00079375f * 6.2831855f;
    InterpolateLsfToLpc(c, lsf, lsf, 0.5f);
    GridLsfToLpc(*enc, a, later, later, 1);
    EXPECT_LT(MaxDiff(a, c, 11), 1e-4f);

    // The first frame: the mean column of the shared tables against the
    // float path from the mean vector, for each weight of both modes.
    for (unsigned mode : {20u, 30u}) {
        auto dec = CreateILBCDecoderCore(mode);
        const uint32_t mean[3] = {64, 128, 128};
        const uint32_t idx[3] = {17, 99, 5};
        float vec[10];
        for (unsigned s = 0; s < 3; ++s)
            for (unsigned d = 0; d < kILBCSplitDim[s]; ++d)
                vec[kILBCSplitFirstLsf[s] + d] = kILBCLsfCodebook[kILBCSplitOffset[s] + idx[s] * kILBCSplitDim[s] + d];
        for (uint32_t k = 0; k < dec->mSteps; ++k) {
            TableLsfToLpc(*dec, a, mean, idx, k);
            InterpolateLsfToLpc(b, kILBCLsfMean, vec, dec->mWeights[k]);
            EXPECT_LT(MaxDiff(a, b, 11), 2e-5f) << mode << " " << k;
        }
    }
}

// Every value of both shared cosine tables (about 1.3 million) is libm's
// double cosine of its interpolated LSF rounded to float, bit for bit.
TEST(ILBCLsf, SharedCosineTablesEqualLibmCosines)
{
    for (unsigned mode : {20u, 30u}) {
        auto dec = CreateILBCDecoderCore(mode);
        const ILBCTableSet* set = dec->mTables;
        ASSERT_NE(set, nullptr);
        const uint32_t steps = dec->mSteps;
        size_t checked = 0, wrong = 0;
        for (unsigned s = 0; s < 3; ++s) {
            const uint32_t n = kILBCSplitSize[s], d = kILBCSplitDim[s];
            const float* book = dec->mCodebook + kILBCSplitOffset[s];
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = 0; j <= n; ++j) {
                    const float* earlier = j < n ? book + j * d : kILBCLsfMean + kILBCSplitFirstLsf[s];
                    for (uint32_t k = 0; k < steps; ++k)
                        for (uint32_t c = 0; c < d; ++c) {
                            const float w = dec->mWeights[k];
                            const float arg =
                                ((1.0f - w) * book[i * d + c] + w * earlier[c]) * 0.15915494f * 6.2831855f;
                            const float want = float(std::cos(double(arg)));
                            const float got = set->mRows[s][i][(j * steps + k) * d + c];
                            wrong += std::memcmp(&want, &got, sizeof(float)) != 0;
                            ++checked;
                        }
                }
        }
        EXPECT_EQ(wrong, 0u) << "mode " << mode << ", of " << checked;
        EXPECT_GT(checked, 500000u);
    }
}

TEST(ILBCLsf, StabilityRespacingAndSplitTies)
{
    float stable[10], copy[10];
    std::memcpy(stable, kILBCLsfMean, sizeof(stable));
    std::memcpy(copy, stable, sizeof(copy));
    EXPECT_EQ(CheckLsfStability(stable, 1), 0u);
    EXPECT_EQ(std::memcmp(stable, copy, sizeof(copy)), 0);

    float reversed[10];
    std::memcpy(reversed, kILBCLsfMean, sizeof(reversed));
    reversed[4] = 1.6f; // above reversed[5] = 1.533081
    EXPECT_EQ(CheckLsfStability(reversed, 1), 1u);
    EXPECT_GT(reversed[5] - reversed[4], 0.0f);

    // A first LSF of 0 re-spaces the normalised vector evenly from 0.022.
    float lsf[10];
    std::memcpy(lsf, kILBCLsfMean, sizeof(lsf));
    lsf[0] = 0.0f;
    float p[5], q[5];
    LsfToCosines(lsf, p, q);
    EXPECT_FLOAT_EQ(lsf[0], 0.022f);
    const float step = lsf[1] - lsf[0];
    for (unsigned i = 2; i < 10; ++i)
        EXPECT_NEAR(lsf[i] - lsf[i - 1], step, 1e-6f);
    EXPECT_NEAR(p[0], std::cos(6.2831855f * 0.022f), 1e-6f);

    // A target halfway between two entries takes the lower index.
    const float codebook[9] = {0, 0, 0, 2, 2, 2, 5, 5, 5};
    const float target[3] = {1, 1, 1};
    float out[3];
    uint32_t index = 9;
    SearchLsfSplit3(out, index, codebook, target, 3);
    EXPECT_EQ(index, 0u);
    SearchLsfSplit3(out, index, codebook, target, 0);
    EXPECT_EQ(index, 0u);
}

TEST(ILBCCodebook, VectorsOfEachSection)
{
    float mem[147], vec[40], filtered[147];
    for (unsigned i = 0; i < 147; ++i)
        mem[i] = float(i);
    FilterCodebookMemory(filtered, mem, 147);
    struct Case {
        uint32_t index;
        const float* source;
        uint32_t first; // source index of vec[0] for direct vectors
    };
    for (const Case& c : {Case{0, mem, 107}, Case{107, mem, 0}, Case{128, filtered, 107}, Case{235, filtered, 0}}) {
        GetCodebookVector(vec, mem, c.index, 147, 128, 40);
        EXPECT_EQ(std::memcmp(vec, c.source + c.first, sizeof(vec)), 0) << c.index;
    }
    // Index 108: lag 20 copied twice with 5 samples blended from lag 40.
    GetCodebookVector(vec, mem, 108, 147, 128, 40);
    for (unsigned j = 0; j < 40; ++j) {
        const float alpha = j < 15 ? 0.0f : (j < 20 ? 0.2f * float(j - 15) : 1.0f);
        EXPECT_NEAR(vec[j], float(127 + j) - 20.0f * alpha, 1e-4f) << j;
    }
    // Index 127 (lag 39) and its filtered counterpart 255.
    float aug[40];
    CreateAugmentedVector(39, mem + 147, aug);
    GetCodebookVector(vec, mem, 127, 147, 128, 40);
    EXPECT_LT(MaxDiff(vec, aug, 40), 1e-5f);
    CreateAugmentedVector(39, filtered + 147, aug);
    GetCodebookVector(vec, mem, 255, 147, 128, 40);
    EXPECT_LT(MaxDiff(vec, aug, 40), 1e-5f);
    // An extension index no search produces gives zeros, read in bounds.
    float ext[23];
    GetCodebookVector(ext, mem + 62, 127, 85, 63, 23);
    for (float v : ext)
        EXPECT_EQ(v, 0.0f);

    // The stage gains: a stage-0 gain under 0.1 scales stage 1 by 0.1.
    EXPECT_FLOAT_EQ(DequantizeGain(0, 0, 0.0f), 0.037476f);
    EXPECT_FLOAT_EQ(DequantizeGain(1, 15, 0.037476f), 0.1f * 1.200012f);
    EXPECT_FLOAT_EQ(DequantizeGain(2, 7, -0.5f), 0.5f);
}

TEST(ILBCCodebook, StateVectorWithAFlatFilterIsADelayAndSubframesShiftTheMemory)
{
    const float a[11] = {1.0f};
    uint32_t levels[57];
    for (unsigned k = 0; k < 57; ++k)
        levels[k] = (k * 5) % 8;
    float out[57];
    ConstructStateVector(20, levels, a, out, 57, kILBCStateLevels, ILBCStateScaleTable());
    const float scale = ILBCStateScaleTable()[20] * 0.22222222f;
    for (unsigned k = 0; k < 57; ++k)
        EXPECT_NEAR(out[k], scale * kILBCStateLevels[levels[(k + 10) % 57]], 1e-3f) << k;

    auto dec = CreateILBCDecoderCore(20);
    float mem[147], before[147];
    for (unsigned i = 0; i < 147; ++i)
        mem[i] = before[i] = std::sin(0.1f * float(i)) * 100.0f;
    dec->mSubIndices[0][0] = 5;
    dec->mSubGains[0][0] = 20;
    ConstructSubframe(*dec, mem, 0);
    EXPECT_EQ(std::memcmp(mem, before + 40, 107 * sizeof(float)), 0);
    const float g0 = kILBCGain5[20];
    const float g1 = std::max(g0, 0.1f) * kILBCGain4[0];
    const float g2 = std::max(std::fabs(g1), 0.1f) * kILBCGain3[0];
    for (unsigned j = 0; j < 40; ++j)
        EXPECT_NEAR(mem[107 + j], g0 * before[102 + j] + g1 * before[107 + j] + g2 * before[107 + j], 1e-3f) << j;
}

TEST(ILBCStateEncoder, LevelsMidpointsAndScale)
{
    const double mid = double(kILBCStateLevels[3] + kILBCStateLevels[4]) * 0.5;
    struct Case {
        float value;
        uint32_t index;
    };
    for (const Case& c : {Case{-3.719849f, 0}, Case{-10.0f, 0}, Case{3.983887f, 7}, Case{9.0f, 7},
                          Case{float(mid), 3}, Case{std::nextafter(float(mid), 1.0f), 4}, Case{0.0f, 3}}) {
        EXPECT_EQ(QuantizeToLevel(c.value, kILBCStateLevels, 8), c.index) << c.value;
    }
    // A residual whose folded all-pass output stays under 10 gets scale 0.
    const float a[11] = {1.0f, -0.5f};
    const float w[22] = {1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f};
    float residual[57];
    for (unsigned i = 0; i < 57; ++i)
        residual[i] = (i % 2) ? 1.0f : -1.0f;
    uint32_t scale = 99, levels[57];
    SearchStateScale(residual, a, w, scale, levels, 57, 1);
    EXPECT_EQ(scale, 0u);
}

TEST(ILBCCodebookSearch, ChoiceMatchesBruteForceOnRandomInput)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 1000.0f);
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    for (int trial = 0; trial < 60; ++trial) {
        const bool sub = trial % 2 == 0;
        const uint32_t M = sub ? 147 : 85, L = sub ? 40 : 23, S = sub ? 128 : 63;
        const uint32_t block = sub ? 2 : 0;
        float mem[147], target[40], w[11] = {1.0f};
        for (uint32_t i = 0; i < M; ++i)
            mem[i] = n(rng);
        for (uint32_t i = 0; i < L; ++i)
            target[i] = n(rng);
        float raw[11] = {1.0f};
        for (unsigned i = 1; i < 11; ++i)
            raw[i] = u(rng) / float(i);
        ILBCEncoderFilters::ExpandBandwidth(w, raw, 0.4222f, 11);
        uint32_t cb[3], gains[3];
        SearchCodebook(57, cb, gains, target, mem, M, L, 1, w, block);

        // The same measure over every index the search always covers.
        float buf[10 + 147 + 40] = {};
        std::memcpy(buf + 10, mem, M * sizeof(float));
        std::memcpy(buf + 10 + M, target, L * sizeof(float));
        AllPoleFilter10(buf + 10, w, M + L);
        const float* wm = buf + 10;
        const float* wt = buf + 10 + M;
        auto measure = [&](uint32_t index) {
            float v[40];
            GetCodebookVector(v, wm, index, M, S, L);
            double c = 0, e = 0;
            for (uint32_t i = 0; i < L; ++i) {
                c += double(wt[i]) * v[i];
                e += double(v[i]) * v[i];
            }
            if (c <= 0 || e <= 0 || std::fabs(c / e) >= 1.3)
                return -1.0;
            return c * c / e;
        };
        double best = -1.0;
        const uint32_t R = kILBCSearchRange[block][0];
        for (uint32_t i = 0; i < R; ++i)
            best = std::max(best, measure(i));
        if (sub)
            for (uint32_t i = S - 20; i < S; ++i)
                best = std::max(best, measure(i));
        const double chosen = measure(cb[0]);
        ASSERT_GT(chosen, 0.0) << trial;
        EXPECT_GE(chosen, best * (1.0 - 1e-4)) << trial << " index " << cb[0];
    }
}

TEST(ILBCCodebookSearch, ZeroTargetZeroMemoryAndIndexConversion)
{
    float mem[147], zeros[147] = {}, target[40] = {};
    for (unsigned i = 0; i < 147; ++i)
        mem[i] = std::sin(0.3f * float(i)) * 500.0f;
    const float w[11] = {1.0f};
    uint32_t cb[3] = {9, 9, 9}, gains[3] = {9, 9, 9};
    SearchCodebook(57, cb, gains, target, mem, 147, 40, 3, w, 1);
    EXPECT_EQ(cb[0], 0u);
    EXPECT_EQ(gains[0], 0u);
    float t2[40];
    for (unsigned i = 0; i < 40; ++i)
        t2[i] = float(i);
    SearchCodebook(57, cb, gains, t2, zeros, 147, 40, 3, w, 1);
    EXPECT_EQ(cb[0], 0u);
    EXPECT_EQ(cb[1], 0u);
    EXPECT_EQ(cb[2], 0u);
    uint32_t idx[3] = {120, 120, 240};
    ConvertFirstSubframeIndices(idx);
    EXPECT_EQ(idx[0], 120u);
    EXPECT_EQ(idx[1], 56u);
    EXPECT_EQ(idx[2], 112u);
    uint32_t same[3] = {0, 100, 200};
    ConvertFirstSubframeIndices(same);
    EXPECT_EQ(same[1], 100u);
    EXPECT_EQ(same[2], 200u);
    RestoreFirstSubframeIndices(idx);
    EXPECT_EQ(idx[1], 120u);
    EXPECT_EQ(idx[2], 240u);
}

TEST(ILBCConcealment, GainsRepetitionAndSilence)
{
    // A fresh decoder conceals silence with the flat filter.
    for (unsigned mode : {20u, 30u}) {
        auto dec = CreateILBCDecoderCore(mode);
        uint8_t packet[52] = {};
        float out[240];
        EXPECT_EQ(ILBCDecodeFrame(*dec, out, packet), 0u);
        for (uint32_t i = 0; i < dec->SamplesPerFrame(); ++i)
            ASSERT_EQ(out[i], 0.0f);
        EXPECT_EQ(dec->mRows[0][0], 1.0f);
        EXPECT_EQ(dec->mRows[0][1], 0.0f);
    }
    // A strongly periodic residual (period 40) repeats at twice the lag,
    // with the gain of the consecutive count: 1.0, 1.0, 0.9 at 20 ms.
    struct Case {
        uint32_t B;
        float gains[3];
    };
    for (const Case& c : {Case{160, {1.0f, 1.0f, 0.9f}}, Case{240, {1.0f, 0.9f, 0.9f}}}) {
        ILBCConcealment pl;
        for (uint32_t i = 0; i < c.B; ++i)
            pl.mPrevResidual[i] = 1000.0f * std::sin(2.0f * float(M_PI) * float(i) / 40.0f);
        float out[240], lpc[11];
        for (unsigned n = 0; n < 3; ++n) {
            float before[240];
            std::memcpy(before, pl.mPrevResidual, sizeof(before));
            pl.ConcealResidual(out, lpc, 40, c.B);
            EXPECT_EQ(pl.mPrevLag, 40u);
            for (uint32_t i = 0; i < 80; ++i)
                ASSERT_NEAR(out[i], c.gains[n] * before[c.B + i - 80], 0.05f) << n << " " << i;
        }
    }
}

TEST(ILBCEnhancer, SilenceStaysSilent)
{
    ILBCEnhancer20ms e20;
    ILBCEnhancer30ms e30;
    float out[240];
    for (ILBCEnhancer* e : {static_cast<ILBCEnhancer*>(&e20), static_cast<ILBCEnhancer*>(&e30)}) {
        for (unsigned f = 0; f < 3; ++f) {
            const uint32_t lag = e->EnhanceFrame(out, e->History() + 400, f == 1);
            EXPECT_GE(lag, 20u);
            for (unsigned i = 0; i < 160; ++i)
                ASSERT_EQ(out[i], 0.0f);
        }
    }
}

TEST(ILBCDecoder, StartFieldDecidesConcealmentAndTheLastBitIsIgnored)
{
    struct Case {
        unsigned mode;
        uint32_t start;
        uint32_t valid;
    };
    const Case cases[] = {{20, 0, 0}, {20, 1, 1}, {20, 2, 1}, {20, 3, 1}, {30, 0, 0},
                          {30, 1, 1}, {30, 5, 1}, {30, 6, 0}, {30, 7, 0}};
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        uint8_t packet[52];
        for (auto& b : packet)
            b = uint8_t(rng());
        const uint32_t bytes = c.mode == 20 ? 38 : 50;
        PutBits(packet, c.mode == 20 ? 20 : 40, c.mode == 20 ? 2 : 3, c.start);
        auto a = CreateILBCDecoderCore(c.mode);
        auto b = CreateILBCDecoderCore(c.mode);
        float outA[240], outB[240];
        packet[bytes - 1] &= 0xFE;
        EXPECT_EQ(ILBCDecodeFrame(*a, outA, packet), c.valid) << c.mode << " " << c.start;
        packet[bytes - 1] |= 1;
        EXPECT_EQ(ILBCDecodeFrame(*b, outB, packet), c.valid);
        EXPECT_EQ(std::memcmp(outA, outB, sizeof(float) * a->SamplesPerFrame()), 0);
    }
}

TEST(ILBCDecoder, TablePathResumesOneFrameAfterAConcealment)
{
    auto enc = CreateILBCEncoderCore(20);
    auto dec = CreateILBCDecoderCore(20);
    float frame[160], out[160];
    std::vector<bool> tables;
    for (unsigned f = 0; f < 6; ++f) {
        for (unsigned i = 0; i < 160; ++i)
            frame[i] = 3000.0f * std::sin(0.07f * float(f * 160 + i)) + 800.0f * std::sin(0.9f * float(i));
        uint8_t packet[52] = {};
        ILBCEncodeFrame(*enc, packet, frame);
        if (f == 2)
            std::memset(packet, 0, sizeof(packet));
        ILBCDecodeFrame(*dec, out, packet);
        tables.push_back(dec->LastFrameUsedTables());
    }
    EXPECT_FALSE(tables[2]);
    EXPECT_FALSE(tables[3]);
    EXPECT_TRUE(tables[4]);
}

// Random bits in every field: every packet decodes to finite samples (the
// sanitizer build checks that no table or memory is read outside).
TEST(ILBCDecoder, HostilePacketsDecodeInBounds)
{
    std::mt19937 rng(11);
    for (unsigned mode : {20u, 30u}) {
        auto dec = CreateILBCDecoderCore(mode);
        float out[240];
        for (int n = 0; n < 1500; ++n) {
            uint8_t packet[52];
            for (auto& b : packet)
                b = uint8_t(rng());
            if (n % 5 == 0)
                PutBits(packet, mode == 20 ? 20 : 40, mode == 20 ? 2 : 3, 1 + rng() % (mode == 20 ? 3 : 5));
            ILBCDecodeFrame(*dec, out, packet);
            for (uint32_t i = 0; i < dec->SamplesPerFrame(); ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << n;
        }
    }
}
