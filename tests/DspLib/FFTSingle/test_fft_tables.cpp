// Sine tables, bit-reversal lists, twiddle tables and recombination tables
// against long double trigonometry and the formats' own definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "DspLib/FFTSingle/DspFftPlan.h"
#include "FftTestSupport.h"

using namespace ffttest;

namespace {

// Builds tables through the public builders and checks contents, returned end pointers and, in
// many cases, a marker value just past the data. Quarter-wave sine tables are the common input:
// the built-in ones of order 10 serve transforms up to order 10, and this helper builds larger
// ones as needed, so a twiddle check also rests on the sine builder. Bit-reversal lists are
// checked by carrying out their swaps on an index array. Twiddle and recombination tables are
// walked in storage order, and each slot is mapped back to the angle it should hold.
template <typename T>
std::vector<T> sineTable(int order) {
    // A quarter wave has 2^order / 4 + 1 entries, both ends included: 513 at order 11. Orders 0
    // and 1 keep a single entry, and 64 spare elements follow.
    std::vector<T> t((order >= 2 ? (size_t(1) << order) / 4 : 0) + 1 + 64);
    // Both branches are compiled for either type, so the casts are needed although one branch
    // runs.
    if (sizeof(T) == 4)
        dspFftBuildSineTable_f32_L0(order, reinterpret_cast<float*>(t.data()));
    else
        dspFftBuildSineTable_f64_L0(order, reinterpret_cast<double*>(t.data()));
    return t;
}

// The long double suffix keeps the reference angles from being limited to double precision.
const long double kPi = 3.141592653589793238462643383279502884L;

}  // namespace

// ---------------------------------------------------------------- sine tables

TEST(FftSineTables, BuiltInTablesHoldTheNearestValues) {
    for (int k = 0; k <= 256; ++k) {
        // The end of the quarter is set to exactly 1 instead of being computed, as a rounded pi
        // could leave the sine a little off.
        const long double s = k == 256 ? 1.0L : sinl(2 * kPi * k / 1024);
        const float f = kDspFftSineTable1024[k];
        // Nearest means no neighbouring float is closer to the true sine. This line tests the
        // neighbour above and the next one the neighbour below; 2 and -2 lie outside the table's
        // range and just give the direction.
        EXPECT_LE(fabsl(f - s), fabsl(std::nextafter(f, 2.0f) - s)) << k;
        EXPECT_LE(fabsl(f - s), fabsl(std::nextafter(f, -2.0f) - s)) << k;
        // The double table is held to the looser one-ulp bound.
        EXPECT_TRUE(withinUlp(kDspFftSineTable1024_f64[k], s)) << k;
    }
    EXPECT_EQ(kDspFftSineTable1024[0], 0.0f);
    EXPECT_EQ(kDspFftSineTable1024[256], 1.0f);
    EXPECT_EQ(kDspFftSineTable1024_f64[0], 0.0);
    EXPECT_EQ(kDspFftSineTable1024_f64[256], 1.0);
}

template <typename T>
void checkSineTable(int order) {
    // Filled with -7, a value no sine can take, so a write past the last entry is noticed.
    std::vector<T> t(((order >= 2 ? (size_t(1) << order) / 4 : 0) + 1) + 32, T(-7));
    uint8_t* end = sizeof(T) == 4 ? dspFftBuildSineTable_f32_L3(order, reinterpret_cast<float*>(t.data()))
                                  : dspFftBuildSineTable_f64_L5(order, reinterpret_cast<double*>(t.data()));
    const size_t Q = order >= 2 ? (size_t(1) << order) / 4 : 0;
    // The end pointer is the first multiple of 64 bytes after the Q + 1 entries, where a following
    // table can start.
    EXPECT_EQ(end, align64(t.data() + Q + 1)) << order;
    EXPECT_EQ(t[Q], T(1)) << order;
    EXPECT_EQ(t[Q + 1], T(-7)) << "wrote past the table, order " << order;
    if (order >= 2) {
        for (size_t k = 0; k < Q; ++k) {
            const long double s = tableSine(k, order);
            ASSERT_TRUE(withinUlp(t[k], s)) << "order " << order << " k " << k;
        }
    }
    // Smaller orders must repeat the built-in table at a coarser step. At order 8 the shift is 2,
    // so entry 5 has to equal built-in entry 20: 5 / 256 and 20 / 1024 are the same angle.
    if (order <= 10 && order >= 2) {
        for (size_t k = 0; k < Q; ++k)
            ASSERT_EQ(t[k], sizeof(T) == 4 ? T(kDspFftSineTable1024[k << (10 - order)])
                                           : T(kDspFftSineTable1024_f64[k << (10 - order)]));
    }
}

TEST(FftSineTables, EveryOrderWithinOneUlpOfTheSine) {
    for (int order = 0; order <= 22; ++order) {
        checkSineTable<float>(order);
        checkSineTable<double>(order);
    }
}

TEST(FftSineTables, OrderElevenUsesSinThenCos) {
    std::vector<float> t(600);
    uint8_t* end = dspFftBuildSineTable_f32_L6(11, t.data());
    const double step = 6.283185307179586 / 2048;
    EXPECT_EQ(t[0], 0.0f);
    // Up to the middle of the quarter, entry 256 of 512, the value comes from the sine.
    EXPECT_EQ(t[256], static_cast<float>(std::sin(256 * step)));
    // Past the middle it comes from the cosine of the remaining angle: 512 - 257 = 255 steps. The
    // float must equal the rounded double exactly, so changing the formula would break this check.
    EXPECT_EQ(t[257], static_cast<float>(std::cos(255 * step)));
    EXPECT_EQ(t[512], 1.0f);
    // 513 floats take 2052 bytes, and the end is rounded up from there.
    EXPECT_EQ(end, align64(reinterpret_cast<uint8_t*>(t.data()) + 2052));
    // Every level's copy gives the same table.
    typedef uint8_t* (*Builder)(int32_t, float*);
    const Builder copies[] = {dspFftBuildSineTable_f32_L0, dspFftBuildSineTable_f32_L1, dspFftBuildSineTable_f32_L2,
                              dspFftBuildSineTable_f32_L3, dspFftBuildSineTable_f32_L4, dspFftBuildSineTable_f32_L5};
    for (Builder b : copies) {
        std::vector<float> u(600);
        b(11, u.data());
        EXPECT_EQ(0, std::memcmp(u.data(), t.data(), 513 * sizeof(float)));
    }
}

// ---------------------------------------------------------- bit-reversal lists

namespace {

// Builds a list with room to spare and cuts it to the words the format defines; a word the builder
// left out would show as -1.
std::vector<int32_t> list(uint8_t* (*build)(int32_t, int32_t*), int order, size_t words) {
    std::vector<int32_t> v(words + 64, -1);
    build(order, v.data());
    v.resize(words);
    return v;
}

// Applies a swap list the way the reorders read it (pairs to the first 0, then
// fixed points to the next 0) to n indices.
std::vector<uint32_t> applySwapList(const int32_t* w, uint32_t n) {
    std::vector<uint32_t> x(n);
    // Starting from the identity, the array shows afterwards where each index has gone.
    std::iota(x.begin(), x.end(), 0u);
    // Below four points there is nothing to swap, and the list must not be read, because the
    // builders write none at those orders.
    if (n < 4) return x;
    const uint32_t h = n / 2;
    // An entry is twice an index, and one pair stands for four swaps. For 16 points the pair (4,
    // 8) means a = 2, b = 4 and h = 8: it swaps 2 with 4, 3 with 12, 10 with 5 and 11 with 13,
    // which are the four-bit reversals.
    for (; w[0] != 0; w += 2) {
        const uint32_t a = w[0] / 2, b = w[1] / 2;
        std::swap(x[a], x[b]);
        std::swap(x[a + 1], x[h + b]);
        std::swap(x[h + a], x[b + 1]);
        std::swap(x[h + a + 1], x[h + b + 1]);
    }
    // The 0 that ends the pairs is itself the first fixed point, so the body has to run once
    // before the test. With 16 points, entry 0 swaps 1 with 8 and entry 12 swaps 7 with 14.
    do {
        std::swap(x[w[0] / 2 + 1], x[h + w[0] / 2]);
    } while ((++w)[0] != 0);
    return x;
}

}  // namespace

TEST(FftBitRevLists, ExamplesOfTheFormats) {
    EXPECT_EQ(list(dspFftBuildBitRevSwapList_L0, 2, 2), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(list(dspFftBuildBitRevSwapList_L3, 3, 3), (std::vector<int32_t>{0, 4, 0}));
    // One pair (4, 8), then the fixed points 0 and 12, then the closing 0.
    EXPECT_EQ(list(dspFftBuildBitRevSwapList_L5, 4, 5), (std::vector<int32_t>{4, 8, 0, 12, 0}));
    EXPECT_EQ(list(dspFftBuildBitRevSwapList_L6, 5, 9), (std::vector<int32_t>{4, 16, 12, 24, 0, 28, 20, 8, 0}));
    EXPECT_EQ(list(dspFftBuildBitRevTable_L1, 3, 3), (std::vector<int32_t>{0, 2, 0}));
    // Entries are twice the three-bit reversal of their position: position 1 gives 2 * 4 = 8 and
    // position 3 gives 2 * 6 = 12.
    EXPECT_EQ(list(dspFftBuildBitRevTable_L6, 5, 9), (std::vector<int32_t>{0, 8, 4, 12, 2, 10, 6, 14, 0}));

    std::vector<int32_t> tiled(2 + 1025 + 64);
    dspFftBuildTiledBitRevLists_L1(13, 6, tiled.data());
    // Order 13 with k = 6 leaves 2^(13 - 12) = 2 tile offsets, 0 and 64. The swap list of a
    // 4096-point tile follows, and its pair (4, 2048) swaps index 2 with 1024.
    EXPECT_EQ(std::vector<int32_t>(tiled.begin(), tiled.begin() + 6), (std::vector<int32_t>{0, 64, 4, 2048, 8, 1024}));
    dspFftBuildTiledBitRevLists_L5(14, 6, tiled.data());
    EXPECT_EQ(std::vector<int32_t>(tiled.begin(), tiled.begin() + 4), (std::vector<int32_t>{0, 128, 64, 192}));
}

TEST(FftBitRevLists, ReturnedEndsAndSmallOrders) {
    alignas(64) int32_t area[64 + 16];
    int32_t* start = area + 4;  // 16 bytes past a 64-byte boundary, like header + 144
    // Nine words are 36 bytes. Starting 16 bytes past a boundary they end at 52, which rounds up
    // to 64, or 48 bytes from the start.
    EXPECT_EQ(dspFftBuildBitRevSwapList_L0(5, start), reinterpret_cast<uint8_t*>(start) + 48);
    EXPECT_EQ(dspFftBuildBitRevTable_L3(5, start), reinterpret_cast<uint8_t*>(start) + 48);
    for (int order = 0; order < 2; ++order) {
        area[4] = 77;
        // At orders 0 and 1 the start comes back as it is, without rounding, and the word there
        // keeps its 77.
        EXPECT_EQ(dspFftBuildBitRevSwapList_L0(order, start), reinterpret_cast<uint8_t*>(start));
        EXPECT_EQ(dspFftBuildBitRevTable_L1(order, start), reinterpret_cast<uint8_t*>(start));
        EXPECT_EQ(area[4], 77);
    }
}

TEST(FftBitRevLists, ListsRealiseTheBitReversalAtEveryOrder) {
    for (int p = 2; p <= 20; ++p) {
        const uint32_t n = 1u << p, M = n / 4;
        const std::vector<int32_t> swaps = list(dspFftBuildBitRevSwapList_L0, p, M + 1);
        const std::vector<uint32_t> x = applySwapList(swaps.data(), n);
        // After the swaps, the place with e's bits reversed must hold e, for each index of the
        // transform.
        for (uint32_t e = 0; e < n; ++e) ASSERT_EQ(x[rev(e, p)], e) << "order " << p;
        // Fixed points fill the words after the pair part down from M - 1 in ascending order.
        uint32_t f = 0;
        while (swaps[f] != 0) f += 2;
        // f is the word with the 0 that ends the pairs, so the descent is checked from the word
        // after it.
        for (uint32_t w = f + 1; w + 1 < M; ++w) ASSERT_GT(swaps[w], swaps[w + 1]);
        // Fixed points are the middle indices of p - 2 bits that read the same both ways, 2 to the
        // power of half the bits rounded up. Order 5 has 3 middle bits and 4 fixed points: 0, 8,
        // 20 and 28 as entries.
        const uint32_t fixedPoints = 1u << ((p - 2 + 1) / 2);
        EXPECT_EQ(M - f, fixedPoints) << "order " << p;
        EXPECT_EQ(swaps[M], 0);

        const std::vector<int32_t> table = list(dspFftBuildBitRevTable_L1, p, M + 1);
        for (uint32_t i = 0; i < M; ++i) ASSERT_EQ(uint32_t(table[i]), 2 * rev(i, p - 2));
        EXPECT_EQ(table[M], 0);
    }
    for (int k = 5; k <= 6; ++k) {
        for (int p = 2 * k; p <= 2 * k + 8; ++p) {
            // Room for one offset per tile, a swap list for 2^(2k) points with its closing 0, and
            // some spare words.
            std::vector<int32_t> lists((1u << (p - 2 * k)) + (1u << (2 * k - 2)) + 1 + 64);
            uint8_t* end = dspFftBuildTiledBitRevLists_L3(p, k, lists.data());
            const uint32_t R = 1u << (p - 2 * k);
            EXPECT_EQ(end, align64(lists.data() + R + (1u << (2 * k - 2)) + 1));
            // The offsets reverse the p - 2k bits left over between the two k-bit fields and shift
            // them past the lower one. At p = 2k there is a single offset, 0.
            for (uint32_t b = 0; b < R; ++b) ASSERT_EQ(uint32_t(lists[b]), rev(b, p - 2 * k) << k);
            // The tile list performs the 2k-bit reversal of a gathered tile.
            const std::vector<uint32_t> x = applySwapList(lists.data() + R, 1u << (2 * k));
            for (uint32_t e = 0; e < (1u << (2 * k)); ++e) ASSERT_EQ(x[rev(e, 2 * k)], e);
        }
    }
}

// ---------------------------------------------------------------- twiddles

namespace {

// Checks the format with three twiddles per record: record k holds the factors for k, 2k and 3k as
// pairs of cosine and negated sine. Records run from 0 to a quarter of the transform, both
// included.
template <typename T>
void checkTriples(uint8_t* (*build)(int32_t, const T*, uint32_t, void*), const T* sine, int sineOrder, int n) {
    const size_t records = (size_t(1) << n) / 4 + 1;
    std::vector<T> out(6 * records + 64, T(-9));
    uint8_t* end = build(n, sine, uint32_t(sineOrder), out.data());
    EXPECT_EQ(end, align64(out.data() + 6 * records)) << n;
    for (size_t k = 0; k < records; ++k)
        for (int t = 1; t <= 3; ++t) {
            const T* v = &out[6 * k + 2 * (t - 1)];
            ASSERT_TRUE(twiddleMatches(v, v + 1, t * k, n, sineOrder)) << "order " << n << " record " << k;
        }
    // The element after the last record must still hold the fill value, although the returned end
    // lies further on.
    EXPECT_EQ(out[6 * records], T(-9));
}

}  // namespace

TEST(FftTwiddleTriples, EveryOrderFromBuiltInAndExactSineTables) {
    for (int n = 2; n <= 12; ++n) {
        if (n <= 10) {
            checkTriples<float>(dspFftBuildTwiddles_f32_L0, kDspFftSineTable1024, 10, n);
            checkTriples<double>(dspFftBuildTwiddles_f64_L0, kDspFftSineTable1024_f64, 10, n);
        }
        // Tables of order 11 and above come from the builder, once at the smallest order that fits
        // and once one order higher, where the twiddle builder has to step over every second
        // entry.
        for (int T = std::max(n, 11); T <= std::max(n, 11) + 1; ++T) {
            const std::vector<float> s = sineTable<float>(T);
            const std::vector<double> d = sineTable<double>(T);
            checkTriples<float>(dspFftBuildTwiddles_f32_L0, s.data(), T, n);
            checkTriples<double>(dspFftBuildTwiddles_f64_L3, d.data(), T, n);
        }
    }
}

TEST(FftTwiddleTriples, Examples) {
    alignas(64) float out[64 * 6 + 64];
    EXPECT_EQ(dspFftBuildTwiddles_f32_L0(2, kDspFftSineTable1024, 10, out), reinterpret_cast<uint8_t*>(out) + 64);
    // Record 1 of four points holds the powers of -i: (0, -1), (-1, 0) and (0, 1). Two records are
    // 48 bytes, so the end is rounded up to 64.
    const float expect2[12] = {1, 0, 1, 0, 1, 0, 0, -1, -1, 0, 0, 1};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(out[i], expect2[i]) << i;
        // EXPECT_EQ treats -0 and +0 as equal, so the sign of the zeros needs its own check.
        EXPECT_FALSE(std::signbit(out[i]) && out[i] == 0) << i;
    }
    dspFftBuildTwiddles_f32_L0(6, kDspFftSineTable1024, 10, out);
    const float* S = kDspFftSineTable1024;
    // At order 6 one step is 1024 / 64 = 16 table entries. The cosine is read from the other end
    // of the quarter, so the first factor is S[256 - 16] and -S[16].
    const float rec1[6] = {S[240], -S[16], S[224], -S[32], S[208], -S[48]};
    // Record 16 is a quarter turn and holds -i, -1 and i.
    const float rec16[6] = {S[0], -S[256], -S[256], 0.0f, 0.0f, S[256]};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[6 + i], rec1[i]);
        EXPECT_EQ(out[96 + i], rec16[i]);
    }
    EXPECT_FALSE(std::signbit(out[96 + 3]));
    std::vector<double> big(12400 / 8 + 16);
    uint8_t* b = align64(big.data());
    // Order 10 has 257 records of 6 doubles, 12336 bytes, rounded up to 12352. In floats it is
    // 6168 bytes, rounded up to 6208.
    EXPECT_EQ(dspFftBuildTwiddles_f64_L0(10, kDspFftSineTable1024_f64, 10, b), b + 12352);
    EXPECT_EQ(dspFftBuildTwiddles_f32_L0(10, kDspFftSineTable1024, 10, b), b + 6208);
    // An unaligned start still returns the next multiple of 64 after the table.
    EXPECT_EQ(dspFftBuildTwiddles_f32_L0(2, kDspFftSineTable1024, 10, b + 8), b + 64);
}

namespace {

// One stage family with its radix sequences, indexed by order from 0 to 18; the first digit is the
// radix of the opening stage.
struct StageCase {
    DspFftStageFamily family;
    const char* sequences[19];  // by order, "F R1 R2 ..."; null where not listed
};

std::string describe(const DspFftStagePlan& p) {
    std::string s = std::to_string(p.first);
    for (int i = 0; i < p.count; ++i) s += " " + std::to_string(p.radix[i]);
    return s;
}

// The sequences as the stage tables list them, orders 6 to 18.
const StageCase kStageCases[] = {
    {kDspFftStagesS1, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "4 4 4", "4 8 4", "4 4 4 4", "4 4 8 4",
                       "4 8 8 4", "4 8 8 8", "4 4 8 8 4", "4 8 8 8 4", "4 8 8 8 8", "4 4 8 8 8 4", "4 4 8 8 8 8"}},
    {kDspFftStagesS24, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "4 4 4", "4 4 8", "4 8 8", "4 4 4 8",
                        "4 4 8 8", "4 8 8 8", "4 4 4 8 8", "4 4 8 8 8", "4 8 8 8 8", "4 4 4 8 8 8", "4 4 8 8 8 8",
                        "4 8 8 8 8 8"}},
    {kDspFftStagesS56, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "4 4 8", "4 4 4 4", "4 4 8 4",
                        "4 4 8 8", "4 4 8 4 4", "4 4 4 4 4 4", "4 4 8 4 4 4", "4 4 4 4 4 4 4", "4 4 8 4 4 4 4",
                        "4 4 4 4 4 4 4 4", "4 4 8 4 4 4 4 4", "4 4 4 4 4 4 4 4 4"}},
    {kDspFftStagesD1, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "4 4 4", "8 4 4", "8 8 4", "8 8 8",
                       "8 8 4 4", "8 8 8 4", "8 8 8 8", "8 8 8 4 4", "8 8 8 8 4"}},
    {kDspFftStagesD24, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "8 8", "4 4 8", "4 8 8", "8 8 8",
                        "4 8 4 8", "8 8 4 8", "8 8 8 8", "8 8 4 4 8", "8 8 8 4 8", "8 8 8 8 8", "8 8 8 4 4 8"}},
    {kDspFftStagesD56, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "8 4 4", "8 8 4", "8 8 8",
                        "8 8 4 4", "4 8 4 4 4", "4 4 4 4 4 4", "4 8 8 8 4", "4 4 4 4 4 4 4", "4 8 8 4 8 4",
                        "4 4 4 4 4 4 4 4", "4 8 8 4 8 4 4"}},
};

// Number of butterflies whose factors are stored side by side in a stage. checkStageTable divides
// the butterfly count by it, so it must go into that count without a remainder; hence 4 in the
// small S56 stage that has 4 butterflies.
int lanesFor(DspFftStageFamily f, int butterflies) {
    switch (f) {
        case kDspFftStagesS56: return butterflies == 4 ? 4 : 8;
        case kDspFftStagesD1:
        case kDspFftStagesD24: return 2;
        case kDspFftStagesD56: return 4;
        default: return 4;
    }
}

template <typename T>
uint8_t* buildStages(DspFftStageFamily f, int n, const T* sine, int T_, void* out);

// Each family is built here by one level. The test of twin levels compares levels 3 with 4 and 5
// with 6 separately.
template <>
uint8_t* buildStages<float>(DspFftStageFamily f, int n, const float* sine, int T_, void* out) {
    switch (f) {
        case kDspFftStagesS1: return dspFftBuildTwiddles_f32_L1(n, sine, T_, out);
        case kDspFftStagesS24: return dspFftBuildTwiddles_f32_L4(n, sine, T_, out);
        default: return dspFftBuildTwiddles_f32_L5(n, sine, T_, out);
    }
}

template <>
uint8_t* buildStages<double>(DspFftStageFamily f, int n, const double* sine, int T_, void* out) {
    switch (f) {
        case kDspFftStagesD1: return dspFftBuildTwiddles_f64_L1(n, sine, T_, out);
        case kDspFftStagesD24: return dspFftBuildTwiddles_f64_L2(n, sine, T_, out);
        default: return dspFftBuildTwiddles_f64_L5(n, sine, T_, out);
    }
}

// Walks a stage table in the kernels' order with the listed sequence and
// compares every element with the reference; returns the bytes written.
template <typename T>
size_t checkStageTable(const StageCase& c, int n, const T* sine, int sineOrder) {
    const size_t N = size_t(1) << n;
    std::vector<T> out(2 * N + 64, T(-9));
    // Aligned by hand, as the vector does not promise 64 bytes; the 64 spare elements cover the
    // shift.
    T* base = reinterpret_cast<T*>(align64(out.data()));
    uint8_t* end = buildStages<T>(c.family, n, sine, sineOrder, base);
    // The returned end is set by the room reserved for 2 * N elements, not by what is filled, so
    // it lies past the last twiddle.
    EXPECT_EQ(end, reinterpret_cast<uint8_t*>(base) + ((2 * N * sizeof(T) + 63) & ~size_t(63)));
    const std::string seq = c.sequences[n];
    std::vector<int> radices;
    // The radices are single digits with one space between them, so they stand at even positions.
    for (size_t i = 0; i < seq.size(); i += 2) radices.push_back(seq[i] - '0');
    // The opening stage has no twiddles. The walk starts with its radix as the length reached so
    // far, and with the second stage.
    size_t L = radices[0];
    const T* p = base;
    for (size_t s = 1; s < radices.size(); ++s) {
        const size_t R = radices[s];
        // Taken before L grows: the stage joins R transforms of the old length, which makes one
        // butterfly per old position.
        const size_t butterflies = L;
        L *= R;
        const int W = lanesFor(c.family, int(butterflies));
        for (size_t g = 0; g < butterflies / W; ++g)
            for (size_t t = 1; t < R; ++t) {
                for (int q = 0; q < W; ++q) {
                    // Lane q of group g is butterfly j, and its input t needs the angle t * j on a
                    // circle of L points.
                    const uint64_t j = g * W + q;
                    EXPECT_TRUE(twiddleMatches(p + q, p + W + q, t * j, int(std::log2(L)), sineOrder))
                        << "family " << c.family << " order " << n << " stage " << s;
                }
                // A block is W cosines followed by W negated sines.
                p += 2 * W;
            }
    }
    // The walk ends 2 * radices[0] elements short of 2 * N, so there is an element to look at, and
    // it must still hold the fill value.
    EXPECT_EQ(size_t(p - base) < 2 * N ? p[0] : T(-9), T(-9)) << "element after the last block was written";
    // Stage s adds 2 * (new length - old length) elements, so the sum is 2 * (N - first radix).
    return (p - base) * sizeof(T);
}

}  // namespace

TEST(FftStageTwiddles, SequencesAsListed) {
    for (const StageCase& c : kStageCases)
        for (int n = 0; n <= 18; ++n) {
            // Orders without a listed sequence are passed over.
            if (c.sequences[n]) {
                EXPECT_EQ(describe(dspFftStagePlan(c.family, n)), c.sequences[n]) << c.family << " " << n;
            }
        }
}

TEST(FftStageTwiddles, EveryListedOrderWithinOneUlp) {
    for (const StageCase& c : kStageCases) {
        // Relies on the enumeration placing the single-precision families before the
        // double-precision ones.
        const bool single = c.family <= kDspFftStagesS56;
        for (int n = 6; n <= 18; ++n) {
            if (!c.sequences[n]) continue;
            // n = 12 uses a sine table of order 12, and n = 13 one of order 14, where every second
            // entry is skipped.
            const int T = std::max(n, 11) + (n % 2);  // exact-order and one-above tables
            if (single) {
                if (n <= 10) checkStageTable<float>(c, n, kDspFftSineTable1024, 10);
                checkStageTable<float>(c, n, sineTable<float>(T).data(), T);
            } else {
                if (n <= 10) checkStageTable<double>(c, n, kDspFftSineTable1024_f64, 10);
                checkStageTable<double>(c, n, sineTable<double>(T).data(), T);
            }
        }
    }
}

TEST(FftStageTwiddles, ExamplesAndTwinLevels) {
    const float* S = kDspFftSineTable1024;
    alignas(64) float f[2 * 1024 + 16];
    EXPECT_EQ(dspFftBuildTwiddles_f32_L1(6, S, 10, f), reinterpret_cast<uint8_t*>(f) + 512);
    // The first twiddled stage of 4 4 4 has length 16, so one step is 1024 / 16 = 64 table
    // entries. Four cosines come first, then four negated sines.
    const float first[8] = {S[256], S[192], S[128], S[64], 0.0f, -S[64], -S[128], -S[192]};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f[i], first[i]);
    EXPECT_FALSE(std::signbit(f[4]));
    // The sequence 4 8 8 4 fills 2 * (1024 - 4) floats, which is 8160 bytes.
    EXPECT_EQ(checkStageTable<float>(kStageCases[0], 10, S, 10), 8160u);
    // 4 4 8 fills 2 * (128 - 4) floats, or 992 bytes.
    EXPECT_EQ(checkStageTable<float>(kStageCases[2], 7, S, 10), 992u);
    dspFftBuildTwiddles_f32_L5(7, S, 10, f);
    for (int i = 0; i < 8; ++i) {
        // The stage with 4 butterflies takes 2 * 3 * 4 = 24 floats. The next one has length 128, a
        // step of 8 table entries, and blocks of eight lanes.
        EXPECT_EQ(f[24 + i], S[256 - 8 * i]);
        EXPECT_EQ(f[32 + i], 0.0f - S[8 * i]);
    }
    const double* D = kDspFftSineTable1024_f64;
    alignas(64) double d[2 * 128 + 16];
    EXPECT_EQ(dspFftBuildTwiddles_f64_L1(7, D, 10, d), reinterpret_cast<uint8_t*>(d) + 2048);
    EXPECT_EQ(d[0], D[256]);
    // The stage after the opening radix 8 has length 32, so one step is 32 table entries and the
    // second cosine is D[256 - 32]. With two lanes the sines begin at element 2.
    EXPECT_EQ(d[1], D[224]);
    EXPECT_EQ(d[2], 0.0);
    EXPECT_EQ(d[3], -D[32]);
    // 8 4 4 fills 2 * (128 - 8) doubles, or 1920 bytes.
    EXPECT_EQ(checkStageTable<double>(kStageCases[3], 7, D, 10), 1920u);
    EXPECT_EQ(checkStageTable<double>(kStageCases[4], 6, D, 10), 896u);
    EXPECT_EQ(dspFftBuildTwiddles_f64_L2(6, D, 10, d), reinterpret_cast<uint8_t*>(d) + 1024);
    // Orders 0 to 3 write nothing and return out unchanged.
    for (int n = 0; n < 4; ++n) {
        f[1] = 5.0f;
        // f + 1 is not on a 64-byte boundary, so this also shows that the pointer is handed back
        // without rounding.
        EXPECT_EQ(dspFftBuildTwiddles_f32_L1(n, S, 10, f + 1), reinterpret_cast<uint8_t*>(f + 1));
        EXPECT_EQ(f[1], 5.0f);
    }
    // Levels 3 and 4, and levels 5 and 6, build byte-identical tables.
    const std::vector<float> s16 = sineTable<float>(16);
    // 2 << 15 elements are exactly the 2 * N that order 15 reserves. The parts the builders leave
    // unwritten start as zeros in both vectors and compare equal.
    std::vector<float> a(2 << 15), b(2 << 15);
    dspFftBuildTwiddles_f32_L3(15, s16.data(), 16, a.data());
    dspFftBuildTwiddles_f32_L4(15, s16.data(), 16, b.data());
    EXPECT_EQ(a, b);
    dspFftBuildTwiddles_f32_L5(15, s16.data(), 16, a.data());
    dspFftBuildTwiddles_f32_L6(15, s16.data(), 16, b.data());
    EXPECT_EQ(a, b);
    std::vector<double> da(2 << 15), db(2 << 15);
    const std::vector<double> d16 = sineTable<double>(16);
    dspFftBuildTwiddles_f64_L5(15, d16.data(), 16, da.data());
    dspFftBuildTwiddles_f64_L6(15, d16.data(), 16, db.data());
    EXPECT_EQ(da, db);
}

// ---------------------------------------------------- recombination twiddles

namespace {

typedef uint8_t* (*RecombBuilder)(int32_t, const float*, int32_t, float*);

struct RecombLevel {
    const char* name;
    RecombBuilder forward, inverse;
    // From this order on, the table is split into a fine and a coarse part instead of holding a
    // quarter of the circle in full.
    int blockedOrder;
    int arrangement;  // 0 ascending from k = 0, 1 groups of four, 2 pairs
};

const RecombLevel kRecombLevels[] = {
    {"L0", dspFftRealBuildForwardTwiddles_f32_L0, dspFftRealBuildInverseTwiddles_f32_L0, 19, 0},
    {"L1", dspFftRealBuildForwardTwiddles_f32_L1, dspFftRealBuildInverseTwiddles_f32_L1, 19, 1},
    {"L3", dspFftRealBuildForwardTwiddles_f32_L3, dspFftRealBuildInverseTwiddles_f32_L3, 18, 1},
    {"L4", dspFftRealBuildForwardTwiddles_f32_L4, dspFftRealBuildInverseTwiddles_f32_L4, 21, 2},
    {"L5", dspFftRealBuildForwardTwiddles_f32_L5, dspFftRealBuildInverseTwiddles_f32_L5, 19, 2},
    {"L6", dspFftRealBuildForwardTwiddles_f32_L6, dspFftRealBuildInverseTwiddles_f32_L6, 19, 2},
};

// k held by float slot (re) i of the arranged entries.
uint64_t arrangedK(int arrangement, size_t entry) {
    if (arrangement == 0) return entry;
    if (arrangement == 1) {
        static const int kLane[4] = {2, 1, 4, 3};
        // A group holds k in the order 2, 1, 4, 3, so entry 5 is lane 1 of the second group and
        // holds k = 5.
        return 4 * (entry / 4) + kLane[entry % 4];
    }
    // Pairs are stored with the larger k first: entries 0 to 3 hold 2, 1, 4 and 3. Unlike
    // arrangement 0, the range is 1 to q instead of 0 to q - 1.
    return 2 * (entry / 2) + (entry % 2 == 0 ? 2 : 1);
}

size_t reSlot(int arrangement, size_t entry) {
    // In groups of four, the cosines of a group come before its sines: entry 5 has its real part
    // at float 9 and its imaginary part at 13. The other arrangements alternate the two.
    if (arrangement == 1) return 8 * (entry / 4) + entry % 4;
    return 2 * entry;
}

size_t imSlot(int arrangement, size_t entry) {
    if (arrangement == 1) return 8 * (entry / 4) + 4 + entry % 4;
    return 2 * entry + 1;
}

void checkRecombination(const RecombLevel& lv, int m, const float* sine, int sineOrder) {
    const uint64_t N = uint64_t(1) << m, q = N / 4;
    const bool blocked = m >= lv.blockedOrder;
    // The blocked form has 1024 fine entries and N / 4096 coarse ones. At order 19 that is 1024 +
    // 128 = 1152 entries in place of 131072.
    const size_t floats = blocked ? 2 * (1024 + N / 4096) : 2 * q;
    // Distance in the sine table for one step of k; the table's order must not be below m. With
    // order 6 and a table of order 10 it is 16.
    const uint64_t d = uint64_t(1) << (sineOrder - m);
    for (int dir = 0; dir < 2; ++dir) {
        std::vector<float> out(floats + 64, -9.0f);
        float* base = reinterpret_cast<float*>(align64(out.data()));
        uint8_t* end = (dir == 0 ? lv.forward : lv.inverse)(m, sine, sineOrder, base);
        ASSERT_EQ(end, align64(base + floats)) << lv.name << " m " << m;
        const size_t entries = blocked ? 1024 : q;
        for (size_t i = 0; i < entries; ++i) {
            const uint64_t k = arrangedK(lv.arrangement, i);
            const float re = base[reSlot(lv.arrangement, i)], im = base[imSlot(lv.arrangement, i)];
            // Just the unblocked forward table holds the combined halves. The inverse tables and
            // the blocked ones hold plain twiddles.
            if (dir == 0 && !blocked) {
                // (0.5 cos, 0.5 - 0.5 sin), the latter rounded once from double.
                const float c = sine[(q - k) * d], s = sine[k * d];
                ASSERT_EQ(re, 0.5f * c) << lv.name << " m " << m << " k " << k;
                ASSERT_EQ(im, static_cast<float>(0.5 - 0.5 * double(s))) << lv.name << " m " << m << " k " << k;
                ASSERT_TRUE(withinUlp(c, tableSine((q - k) * d, sineOrder)));
            } else {
                ASSERT_TRUE(twiddleMatches(&re, &im, k, m, sineOrder)) << lv.name << " m " << m << " dir " << dir;
            }
        }
        if (blocked) {
            // The coarse entries follow from float 2048 as plain pairs, whatever the arrangement
            // of the fine part, and entry j stands for 1024 * j. Fine steps of 1 and coarse steps
            // of 1024 together span a quarter of the circle.
            for (uint64_t j = 0; j < N / 4096; ++j)
                ASSERT_TRUE(twiddleMatches(base + 2048 + 2 * j, base + 2049 + 2 * j, 1024 * j, m, sineOrder)) << lv.name;
        }
    }
}

}  // namespace

TEST(FftRecombinationTwiddles, EveryLevelSmallAndBlocked) {
    for (const RecombLevel& lv : kRecombLevels) {
        for (int m = 5; m <= 10; ++m) checkRecombination(lv, m, kDspFftSineTable1024, 10);
        // The orders go up to 22, and the highest switch to the blocked form is at 21, so both
        // forms are covered for the listed levels.
        for (int m = 11; m <= 22; ++m) checkRecombination(lv, m, sineTable<float>(m).data(), m);
    }
}

TEST(FftRecombinationTwiddles, Examples) {
    const float* S = kDspFftSineTable1024;
    alignas(64) float f[2 * 16 + 64];
    uint8_t* end = dspFftRealBuildForwardTwiddles_f32_L0(6, S, 10, f);
    // Order 6 has 16 entries of two floats, 128 bytes.
    EXPECT_EQ(end, reinterpret_cast<uint8_t*>(f) + 128);
    EXPECT_EQ(f[0], 0.5f);
    EXPECT_EQ(f[1], 0.5f);
    dspFftRealBuildForwardTwiddles_f32_L1(6, S, 10, f);
    // Groups of four begin with k = 2, so the first cosine sits 14 steps of 16 entries up the
    // table; k = 1 follows in the next float.
    EXPECT_EQ(f[0], 0.5f * S[(16 - 2) * 16]);
    EXPECT_EQ(f[1], 0.5f * S[(16 - 1) * 16]);
    EXPECT_EQ(f[26], 0.0f);  // group 3, lane 2 holds k = 16 = q: (0, 0)
    EXPECT_EQ(f[30], 0.0f);
    dspFftRealBuildInverseTwiddles_f32_L1(6, S, 10, f);
    EXPECT_EQ(f[24 + 2], 0.0f);
    // The inverse table holds the plain factor, which at a quarter turn is (0, -1) where the
    // forward table has (0, 0).
    EXPECT_EQ(f[28 + 2], -1.0f);
    dspFftRealBuildForwardTwiddles_f32_L4(6, S, 10, f);
    EXPECT_EQ(f[0], 0.5f * S[(16 - 2) * 16]);
    // In pairs, real and imaginary parts alternate, so the cosine for k = 1 is at float 2 and not
    // at float 1.
    EXPECT_EQ(f[2], 0.5f * S[(16 - 1) * 16]);
    // Order 19 at level 0 is blocked: 1152 entries, float 2048 holds cos 0.
    const std::vector<float> s19 = sineTable<float>(19);
    std::vector<float> big(2 * 1152 + 64);
    float* b = reinterpret_cast<float*>(align64(big.data()));
    // 1152 entries of 8 bytes make 9216, already a multiple of 64, so no rounding shows in the end
    // pointer.
    EXPECT_EQ(dspFftRealBuildForwardTwiddles_f32_L0(19, s19.data(), 19, b), reinterpret_cast<uint8_t*>(b) + 9216);
    EXPECT_EQ(b[2048], 1.0f);
    EXPECT_EQ(b[2049], 0.0f);
    EXPECT_FALSE(std::signbit(b[2049]));
}
