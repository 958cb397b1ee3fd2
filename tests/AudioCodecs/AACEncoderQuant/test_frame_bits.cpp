// Frame bit budget, reservoir and its control curves.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_fram.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_res.h"

#include <gtest/gtest.h>

#include <random>

TEST(AACFrameBits, BudgetAndReservoirAt128k)
{
    FrameBitState* s = nullptr;
    ASSERT_EQ(CreateFrameBitState(&s, 128000, 128000, 12288, 44100, 1024, 0), nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->reservoirBits, 9320);
    EXPECT_EQ(s->reservoirLimit, 9320);
    EXPECT_EQ(s->reservoirFill, 8384);
    const int32_t first[8] = {371, 372, 372, 371, 372, 371, 372, 371};
    FrameBudgetInfo info{};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(NextFrameBudget(s, &info), 8 * first[i]) << i;
        EXPECT_EQ(info.bytes, first[i]);
        EXPECT_EQ(info.extraByte, first[i] - 371);
        EXPECT_EQ(info.reservoirLimit, 9320);
    }
    // The mean over many frames is exact: 128 * 128000 / 44100 bytes.
    int64_t total = 0;
    const int64_t frames = 100000;
    for (int64_t i = 0; i < frames; ++i) {
        total += NextFrameBudget(s, &info) / 8;
    }
    const int64_t product = 128LL * 128000 * (frames + 8);
    EXPECT_LE(total + 371 * 4 + 372 * 4, product / 44100 + 1);
    EXPECT_GE(total + 371 * 4 + 372 * 4, product / 44100);

    // Leftovers: part of a byte and overflow come back as fill bits.
    std::mt19937 rng(223);
    for (int i = 0; i < 2000; ++i) {
        const int32_t leftover = int32_t(rng() % 4001) - 2000;
        const int32_t before = s->reservoirFill;
        const int32_t fill = SettleReservoir(s, leftover);
        EXPECT_GE(fill, 0);
        EXPECT_EQ(s->reservoirFill % 8, 0);
        EXPECT_LE(s->reservoirFill, s->reservoirLimit);
        if (before + leftover <= s->reservoirLimit) {
            EXPECT_EQ(s->reservoirFill + fill, before + leftover); // nothing lost
        }
    }
    // An overspent reservoir: whole bytes below, fill bits 0..7.
    s->reservoirFill = 0;
    EXPECT_EQ(SettleReservoir(s, -13), 3);
    EXPECT_EQ(s->reservoirFill, -16);
    s->reservoirFill = 9000;
    EXPECT_EQ(SettleReservoir(s, 1000), 680);
    EXPECT_EQ(s->reservoirFill, 9320);
    DeleteFrameBitState(s);
}

TEST(AACFrameBits, VariableRateHasNoReservoir)
{
    FrameBitState* s = nullptr;
    ASSERT_EQ(CreateFrameBitState(&s, 96000, 96000, 6144, 48000, 1024, 1), nullptr);
    EXPECT_EQ(s->reservoirBits, 0);
    EXPECT_EQ(s->reservoirFill, 0);
    for (int32_t leftover : {0, 13, 5000, -40}) {
        EXPECT_EQ(SettleReservoir(s, leftover), 0);
        EXPECT_EQ(s->reservoirFill, 0);
    }
    DeleteFrameBitState(s);
}

TEST(AACFrameBits, RefusedParameters)
{
    FrameBitState* s = reinterpret_cast<FrameBitState*>(1);
    ErrorRecord* e = CreateFrameBitState(&s, 128000, 128000, 12288, 0, 1024, 0);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(s, nullptr);
    DeleteErrorRecord(e);
    // Large rates are formed without overflow.
    ASSERT_EQ(CreateFrameBitState(&s, 2000000000, 2000000000, 12288, 8000, 1024, 0), nullptr);
    FrameBudgetInfo info{};
    EXPECT_GT(NextFrameBudget(s, &info), 0);
    DeleteFrameBitState(s);
}

TEST(AACReservoirCurves, CurveValues)
{
    ReservoirCurves* lc = CreateReservoirCurves(0);
    ReservoirCurves* sc = CreateReservoirCurves(2);
    ReservoirCurves* none = CreateReservoirCurves(7);
    ASSERT_TRUE(lc && sc && none);
    EXPECT_EQ(none->saveMax, 0.0f);
    float save = 9.0f, spend = 9.0f;
    ReservoirSaveSpend(0, 1000, lc, sc, 0, &save, &spend);
    EXPECT_FLOAT_EQ(save, 0.7f);
    EXPECT_FLOAT_EQ(spend, -0.01f);
    ReservoirSaveSpend(1000, 1000, lc, sc, 3, &save, &spend);
    EXPECT_FLOAT_EQ(save, 0.05f);
    EXPECT_FLOAT_EQ(spend, 0.4f);
    ReservoirSaveSpend(500, 1000, lc, sc, 2, &save, &spend);
    EXPECT_NEAR(save, 0.6 - 0.4 * (0.55 / 0.65), 1e-5);
    EXPECT_NEAR(save, 0.2615, 1e-4);
    EXPECT_NEAR(spend, 0.3143, 1e-4);
    ReservoirSaveSpend(5000, 1000, lc, sc, 2, &save, &spend); // over full: clamped
    EXPECT_FLOAT_EQ(save, 0.05f);
    EXPECT_FLOAT_EQ(spend, 0.5f);
    save = spend = 9.0f;
    ReservoirSaveSpend(500, 1000, lc, sc, 4, &save, &spend);
    EXPECT_EQ(save, 9.0f);
    EXPECT_EQ(spend, 9.0f);
    DeleteReservoirCurves(lc);
    DeleteReservoirCurves(sc);
    DeleteReservoirCurves(none);
}
