// Split tables, plan sizes, plan initialisation and the recursive plans of
// both precisions, built into buffers that end at a guard page.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DspLib/FFTSingle/DspFftPlan.h"
#include "FftTestSupport.h"

using namespace ffttest;

namespace {

// Takes a plan order and writes three byte counts: the spec block part, the init buffer part and
// the work area.
typedef void (*SizeFn)(int32_t, uint32_t*, uint32_t*, uint32_t*);

// Indexed by precision, 0 for f32 and 1 for f64, and then by level. The other tables in these
// tests use the same two indices.
const SizeFn kSizes[2][7] = {
    {dspFftPlanSizes_f32_L0, dspFftPlanSizes_f32_L1, dspFftPlanSizes_f32_L2, dspFftPlanSizes_f32_L3,
     dspFftPlanSizes_f32_L4, dspFftPlanSizes_f32_L5, dspFftPlanSizes_f32_L6},
    {dspFftPlanSizes_f64_L0, dspFftPlanSizes_f64_L1, dspFftPlanSizes_f64_L2, dspFftPlanSizes_f64_L3,
     dspFftPlanSizes_f64_L4, dspFftPlanSizes_f64_L5, dspFftPlanSizes_f64_L6},
};

// Plan orders: first and last order that reaches the plan, per precision and level.
const int kPlanOrders[2][7][2] = {
    {{11, 27}, {17, 28}, {18, 28}, {16, 28}, {18, 28}, {19, 28}, {19, 28}},
    {{11, 26}, {15, 27}, {17, 27}, {13, 26}, {17, 27}, {18, 27}, {18, 27}},
};

// The split tables as listed: "orders:value" groups for splitOrder | chunkOrder.
const char* const kSplitListing[2][7] = {
    {"13:5 14:6 15:7 16-18:8 19-22:10 23-24:8 25-30:10 |", "17-20:4 21:6 22-30:8 | 17:9 18-20:10 21:13 22-30:15",
     "18-19:4 20-30:8 | 18-19:10 20-30:14", "16-18:4 19-20:6 21-30:8 | 16-18:10 19-30:14",
     "18-19:4 20-30:8 | 18-19:10 20-30:14", "19-22:4 23-30:8 | 19-22:10 23-30:14",
     "19-22:4 23-30:8 | 19-22:10 23-30:14"},
    {"12:4 13:5 14:6 15-16:7 17:8 18-20:9 21-22:8 23-30:9 |", "15-18:4 19-20:6 21-30:8 | 15:8 16-18:10 19-20:13 21-30:14",
     "17-19:6 20:7 21-30:8 | 17-19:10 20:11 21-30:13", "14:4 15-18:6 19:4 20-30:6 | 14-21:10 22-30:12",
     "17-18:6 19-30:8 | 17-18:10 19-30:13", "18-21:4 22-30:8 | 18-21:9 22-30:13",
     "18-21:4 22-30:8 | 18-21:9 22-30:13"},
};

// Expands one half of a listing into a value per order. Orders that are not named stay 0, which
// the split tables use for "no split". The item "16-18:8" sets orders 16, 17 and 18 to 8.
void parseListing(const std::string& part, int32_t out[31]) {
    for (int o = 0; o < 31; ++o) out[o] = 0;
    std::istringstream in(part);
    std::string item;
    while (in >> item) {
        int from, to, value;
        // A single order such as "13:5" fails at the dash and converts only one number, so it
        // falls through to the second pattern and becomes a range of one.
        if (sscanf(item.c_str(), "%d-%d:%d", &from, &to, &value) != 3) {
            sscanf(item.c_str(), "%d:%d", &from, &value);
            to = from;
        }
        for (int o = from; o <= to; ++o) out[o] = value;
    }
}

}  // namespace

TEST(FftSplitTables, EqualTheListedValues) {
    for (int prec = 0; prec < 2; ++prec)
        for (int level = 0; level < 7; ++level) {
            const std::string s = kSplitListing[prec][level];
            const size_t bar = s.find('|');
            int32_t a[31], b[31];
            // The groups before the bar are split orders and those after it chunk orders. Level 0
            // lists nothing after the bar, so all its chunk orders are expected to be 0.
            parseListing(s.substr(0, bar), a);
            parseListing(s.substr(bar + 1), b);
            for (int o = 0; o < 31; ++o) {
                EXPECT_EQ(kDspFftSplitTables[prec][level].splitOrder[o], a[o]) << prec << " L" << level << " " << o;
                EXPECT_EQ(kDspFftSplitTables[prec][level].chunkOrder[o], b[o]) << prec << " L" << level << " " << o;
            }
        }
}

// Double precision: per order the split order and chunk order of each depth,
// then the leaf order, as the recursive plans list them.
TEST(FftSplitTables, DoublePrecisionDepthChains) {
    struct Chain {
        int level, order;
        const char* chain;  // "s/B s/B ... leaf" (B omitted at level 0)
    };
    const Chain chains[] = {
        {0, 12, "4 8"}, {0, 16, "7 9"}, {0, 19, "9 10"}, {0, 20, "9 11"}, {0, 21, "8 5 8"}, {0, 23, "9 6 8"},
        {0, 26, "9 8 9"}, {1, 15, "4/8 11"}, {1, 18, "4/10 14"}, {1, 19, "6/13 13"}, {1, 22, "8/14 14"},
        {1, 23, "8/14 4/8 11"}, {1, 26, "8/14 4/10 14"}, {2, 17, "6/10 11"}, {2, 20, "7/11 13"},
        {2, 24, "8/13 16"}, {2, 25, "8/13 6/10 11"}, {3, 14, "4/10 10"}, {3, 18, "6/10 12"},
        {3, 19, "4/10 6/10 9"}, {3, 20, "6/10 4/10 10"}, {3, 21, "6/10 6/10 9"}, {3, 22, "6/12 6/10 10"},
        {3, 25, "6/12 4/10 6/10 9"}, {3, 26, "6/12 6/10 4/10 10"}, {4, 17, "6/10 11"}, {4, 24, "8/13 16"},
        {4, 26, "8/13 6/10 12"}, {5, 18, "4/9 14"}, {5, 21, "4/9 17"}, {5, 25, "8/13 17"}, {6, 26, "8/13 4/9 14"},
    };
    // Largest order per level at which the recursion stops whatever the split table says.
    const int leafMax[7] = {10, 14, 16, 12, 16, 17, 17};
    for (const Chain& c : chains) {
        std::string got;
        int o = c.order;
        const DspFftSplitTable& t = kDspFftSplitTables[1][c.level];
        // Follows the recursion through the table. Level 1 order 23 splits off 8 with chunk order
        // 14 and leaves 15, which is above 14 and splits again by 4 with chunk order 8, leaving
        // 11: "8/14 4/8 11". Each starting order must itself be a split order, because the first
        // step is taken without a test.
        while (true) {
            const int s = t.splitOrder[o];
            got += std::to_string(s);
            if (c.level != 0) got += "/" + std::to_string(t.chunkOrder[o]);
            got += " ";
            o -= s;
            // The second condition ends chains whose rest is above the limit but has no split of
            // its own: level 0 order 20 splits off 9 and stops at 11, although the limit is 10.
            if (o <= leafMax[c.level] || t.splitOrder[o] == 0) break;
        }
        got += std::to_string(o);
        EXPECT_EQ(got, c.chain) << "level " << c.level << " order " << c.order;
    }
}

TEST(FftPlanSizes, ListedExamples) {
    struct Case {
        int prec, level, order;
        int64_t spec, init, work;  // -1: not listed
    };
    const Case cases[] = {
        {0, 0, 11, 14464, 0, 0},         {0, 0, 12, 20608, 0, 0},     {0, 0, 13, 76224, 1088, 1024},
        {0, 0, 19, -1, 33856, 32768},    {0, 0, 27, -1, 42368, 32768}, {0, 1, 17, 721024, 0, 65536},
        {0, 1, 20, -1, 0, 524288},       {0, 1, 28, -1, 0, 524288},   {0, 3, 16, 360576, 0, 32768},
        {0, 5, 19, -1, 0, 262144},       {0, 6, 19, -1, 0, 262144},   {1, 0, 11, 26752, 0, 0},
        {1, 0, 26, -1, 50048, 32768},    {1, 3, 13, 106624, 0, 0},    {1, 3, 26, -1, 0, 65536},
        {1, 1, 15, -1, 0, 32768},
    };
    for (const Case& c : cases) {
        // The counts start at 1 so that a size function that leaves an output unwritten fails
        // wherever 0 is expected.
        uint32_t s = 1, i = 1, w = 1;
        kSizes[c.prec][c.level](c.order, &s, &i, &w);
        if (c.spec >= 0) {
            EXPECT_EQ(s, c.spec) << c.prec << " L" << c.level << " " << c.order;
        }
        EXPECT_EQ(i, c.init) << c.prec << " L" << c.level << " " << c.order;
        EXPECT_EQ(w, c.work) << c.prec << " L" << c.level << " " << c.order;
    }
    // The real engine's level-0 order 14 runs on the complex plan of order 13;
    // its size query adds the sine table of order 14 and two recombination tables.
    uint32_t s, i, w;
    dspFftPlanSizes_f32_L0(13, &s, &i, &w);
    // With the listed 76224 bytes for order 13 this is 76224 + 65536 + 256 = 142016.
    EXPECT_EQ(s + 2 * 32768 + 256, 142016u);
    // The sine table of order 14 has 4096 + 1 floats, 16388 bytes, which round up to 16448; adding
    // 1088 and 64 gives 17600.
    EXPECT_EQ(((16384 + 4 + 63) & ~63u) + i + 64, 17600u);
    // The step of a split order overwrites the counts with its sub-plan's and adds its own.
    uint32_t s2 = 999, i2 = 999, w2 = 999;
    dspFftPlanSizesStep_f32_L0(13, &s2, &i2, &w2);
    // The step leaves out the bit-reversal list of its own order. For order 13 that list is 2048 +
    // 1 words, 8196 bytes, rounded up to 8256, so the step itself must return 67968.
    EXPECT_EQ(s2 + ((8192 + 4 + 63) & ~63u), 76224u);
    EXPECT_EQ(i2, 1088u);
    EXPECT_EQ(w2, 1024u);
}

TEST(FftPlanSizes, EveryPlanOrderStaysBelowTwoGiB) {
    for (int prec = 0; prec < 2; ++prec)
        for (int level = 0; level < 7; ++level)
            for (int o = kPlanOrders[prec][level][0]; o <= kPlanOrders[prec][level][1]; ++o) {
                uint32_t s, i, w;
                kSizes[prec][level](o, &s, &i, &w);
                // The 256 bytes are the allowance that buildAndCheck adds for the header and
                // alignment. The sum is formed in 64 bits so that it cannot wrap and pass by
                // accident.
                EXPECT_LT(uint64_t(s) + 256, uint64_t(1) << 31) << prec << " L" << level << " " << o;
                // Whole multiples of 64 keep whatever is placed behind these areas on a 64-byte
                // boundary.
                EXPECT_EQ(s % 64, 0u);
                EXPECT_EQ(i % 64, 0u);
            }
}

TEST(FftPlanZero, StatusAndEffect) {
    typedef DspStatus (*ZeroFn)(void*, int32_t);
    const ZeroFn zeros[] = {dspFftPlanZero_L0, dspFftPlanZero_L1, dspFftPlanZero_L2, dspFftPlanZero_L3,
                            dspFftPlanZero_L4, dspFftPlanZero_L5, dspFftPlanZero_L6};
    for (ZeroFn z : zeros) {
        uint8_t buf[200];
        std::memset(buf, 0xAB, sizeof buf);
        EXPECT_EQ(z(nullptr, 144), kDspErrNullPointer);
        // With both arguments bad the null pointer is reported, which fixes the order of the two
        // checks.
        EXPECT_EQ(z(nullptr, 0), kDspErrNullPointer);
        EXPECT_EQ(z(buf, 0), kDspErrBadLength);
        EXPECT_EQ(z(buf, -5), kDspErrBadLength);
        EXPECT_EQ(buf[0], 0xAB);
        EXPECT_EQ(z(buf, 144), kDspOk);
        for (int k = 0; k < 144; ++k) ASSERT_EQ(buf[k], 0);
        // The byte just behind the requested length must keep its fill, so a kernel may not round
        // the length up to its vector size.
        EXPECT_EQ(buf[144], 0xAB);
    }
}

// ------------------------------------------------------------ plan building

namespace {

// Lets buildAndCheck be written once for both precisions. Each specialisation supplies the spec
// type, the precision index into the shared tables, and level-indexed calls of the builders.
template <typename T>
struct Prec;

template <>
struct Prec<float> {
    typedef DspFftSpecHeader_f32 Spec;
    static constexpr int kIndex = 0;
    // Writes the quarter-wave table and returns the free space behind it, which buildAndCheck
    // hands to init as scratch memory.
    static uint8_t* sine(int level, int order, float* t) {
        static uint8_t* (*const b[7])(int32_t, float*) = {
            dspFftBuildSineTable_f32_L0, dspFftBuildSineTable_f32_L1, dspFftBuildSineTable_f32_L2,
            dspFftBuildSineTable_f32_L3, dspFftBuildSineTable_f32_L4, dspFftBuildSineTable_f32_L5,
            dspFftBuildSineTable_f32_L6};
        return b[level](order, t);
    }
    // Here o is the order of the plan and T the order of the sine table, which may be larger. The
    // return value is the end of the space used in the spec block.
    static uint8_t* init(int level, Spec* s, int o, const float* sine, int T, int32_t* list, void* f) {
        static uint8_t* (*const b[7])(Spec*, int32_t, const float*, int32_t, int32_t*, void*) = {
            dspFftPlanInit_f32_L0, dspFftPlanInit_f32_L1, dspFftPlanInit_f32_L2, dspFftPlanInit_f32_L3,
            dspFftPlanInit_f32_L4, dspFftPlanInit_f32_L5, dspFftPlanInit_f32_L6};
        return b[level](s, o, sine, T, list, f);
    }
    static uint8_t* leafTable(int level, int o, const float* sine, int T, void* out) {
        // Level 2 deliberately maps to the L4 builder here, so the expected leaf table has the
        // layout that the level 2 plan holds.
        static uint8_t* (*const b[7])(int32_t, const float*, uint32_t, void*) = {
            dspFftBuildTwiddles_f32_L0, dspFftBuildTwiddles_f32_L1, dspFftBuildTwiddles_f32_L4,
            dspFftBuildTwiddles_f32_L3, dspFftBuildTwiddles_f32_L4, dspFftBuildTwiddles_f32_L5,
            dspFftBuildTwiddles_f32_L6};
        return b[level](o, sine, T, out);
    }
    // Number of real parts stored together before their imaginary parts in the column tables of
    // levels 1 to 6.
    static int lanes(int level) { return level >= 5 ? 8 : 4; }
};

template <>
struct Prec<double> {
    typedef DspFftSplitSpec_f64 Spec;
    static constexpr int kIndex = 1;
    static uint8_t* sine(int level, int order, double* t) {
        static uint8_t* (*const b[7])(int32_t, double*) = {
            dspFftBuildSineTable_f64_L0, dspFftBuildSineTable_f64_L1, dspFftBuildSineTable_f64_L2,
            dspFftBuildSineTable_f64_L3, dspFftBuildSineTable_f64_L4, dspFftBuildSineTable_f64_L5,
            dspFftBuildSineTable_f64_L6};
        return b[level](order, t);
    }
    static uint8_t* init(int level, Spec* s, int o, const double* sine, int T, int32_t* list, void* f) {
        static uint8_t* (*const b[7])(Spec*, int32_t, const double*, int32_t, int32_t*, void*) = {
            dspFftPlanInit_f64_L0, dspFftPlanInit_f64_L1, dspFftPlanInit_f64_L2, dspFftPlanInit_f64_L3,
            dspFftPlanInit_f64_L4, dspFftPlanInit_f64_L5, dspFftPlanInit_f64_L6};
        return b[level](s, o, sine, T, list, f);
    }
    static uint8_t* leafTable(int level, int o, const double* sine, int T, void* out) {
        // In double precision level 4 shares the L2 builder, the reverse of the sharing in the
        // float table.
        static uint8_t* (*const b[7])(int32_t, const double*, uint32_t, void*) = {
            dspFftBuildTwiddles_f64_L0, dspFftBuildTwiddles_f64_L1, dspFftBuildTwiddles_f64_L2,
            dspFftBuildTwiddles_f64_L3, dspFftBuildTwiddles_f64_L2, dspFftBuildTwiddles_f64_L5,
            dspFftBuildTwiddles_f64_L6};
        return b[level](o, sine, T, out);
    }
    // One lane at level 3 means plain interleaved pairs. That also changes the radix sequence and
    // the space reserved in buildAndCheck.
    static int lanes(int level) { return level == 3 ? 1 : level >= 5 ? 4 : 2; }
};

// What a build reports to ListedPlanShapes. Plans without a split return early, so depths and
// leafOrder stay 0 for them.
struct BuildResult {
    int depths = 0;
    int leafOrder = 0;
    size_t columnValues[3] = {0, 0, 0};  // values written per depth (levels 1-6)
    int32_t workBytes = 0;
};

// The ASSERT macros of GoogleTest need a function returning void, so this one records the failure
// and returns the local variable res, which must be in scope. Stopping at the first bad value
// avoids one message per table entry. The message is streamed, so it may itself contain <<
// operators.
#define RETURN_UNLESS(expr, msg)                                  \
    do {                                                          \
        const ::testing::AssertionResult r_ = (expr);             \
        if (!r_) {                                                \
            ADD_FAILURE() << r_.message() << " " << msg;          \
            return res;                                           \
        }                                                         \
    } while (0)

const size_t kMaxPlanBytes = size_t(64) << 20;  // guarded builds up to this spec size
const int kFullCheckOrder = 20;                  // every value checked up to this order, sampled above

// The check stride for a table of `count` values.
size_t strideFor(int order) { return order <= kFullCheckOrder ? 1 : 61; }

// Builds the plan of `order` the way a spec initialiser does, into a spec
// block and an init buffer of exactly the queried sizes (both placed for the
// worst start alignment and ending at a guard page), then checks its layout.
template <typename T>
BuildResult buildAndCheck(int level, int order, int sineOrder) {
    typedef typename Prec<T>::Spec Spec;
    const int prec = Prec<T>::kIndex;
    BuildResult res;
    uint32_t planSpec, planInit, planWork;
    kSizes[prec][level](order, &planSpec, &planInit, &planWork);
    // A quarter wave including both ends: order 13 needs 2048 + 1 values, 8196 bytes in single
    // precision.
    const size_t sineBytes = sizeof(T) * ((size_t(1) << sineOrder) / 4 + 1);
    const size_t specBytes = planSpec + 256;
    // For the float plan of order 13 with its own sine order this is 8256 + 1088 + 64 = 9408
    // bytes. The last 64 cover the alignment of the start.
    const size_t initBytes = ((sineBytes + 63) & ~size_t(63)) + planInit + 64;
    GuardedBuffer specBuf(specBytes), initBuf(initBytes);
    EXPECT_TRUE(specBuf.ok() && initBuf.ok());
    if (!specBuf.ok() || !initBuf.ok()) return res;
    // A block starting one byte past a 64-byte boundary loses 63 bytes to alignment.
    uint8_t* header = align64(specBuf.begin() + 1);
    Spec* spec = reinterpret_cast<Spec*>(header);
    // Garbage goes in first, so the null checks on unused depth pointers further down depend on
    // the zeroing having really happened.
    std::memset(header, 0x5A, kDspFftSpecHeaderBytes);
    EXPECT_EQ(dspFftPlanZero_L0(header, kDspFftSpecHeaderBytes), kDspOk);
    int32_t* list = reinterpret_cast<int32_t*>(header + kDspFftSpecHeaderBytes);
    // The caller stores the list pointer, after the header is cleared and before the plan is
    // initialised. The list follows the header directly.
    spec->bitRevList = list;
    T* sine = reinterpret_cast<T*>(align64(initBuf.begin() + 1));
    // The sine table must exist before init runs, because init derives the plan tables from it.
    uint8_t* initFree = Prec<T>::sine(level, sineOrder, sine);
    uint8_t* end = Prec<T>::init(level, spec, order, sine, sineOrder, list, initFree);

    const std::string where = std::string(prec ? "f64" : "f32") + " L" + std::to_string(level) + " order " +
                              std::to_string(order) + " sine " + std::to_string(sineOrder);
    EXPECT_LE(addr(end), addr(specBuf.end())) << where;
    EXPECT_EQ(addr(end) % 64, 0u) << where;
    res.workBytes = spec->workBytes;
    EXPECT_EQ(uint32_t(spec->workBytes), planWork) << where;

    const DspFftSplitTable& split = kDspFftSplitTables[prec][level];
    const DspFftPlanLevel& lc = kDspFftPlanLevels[prec][level];
    const int64_t N = int64_t(1) << order;

    // The bit-reversal list.
    const bool tiled = level != 0 && order >= lc.tiledFrom;
    // The expected list comes from the standalone builders. Tiled lists apply from the order
    // tiledFrom at levels above 0, swap lists at level 0 and at level 3 in double precision, and
    // index tables otherwise.
    std::vector<int32_t> expectList(N / 4 + 64);
    if (tiled)
        dspFftBuildTiledBitRevLists_L1(order, lc.tileOrder, expectList.data());
    else if (level == 0 || (prec == 1 && level == 3))
        dspFftBuildBitRevSwapList_L0(order, expectList.data());
    else
        dspFftBuildBitRevTable_L1(order, expectList.data());
    // Only the words that belong to the list are compared. A tiled list has two parts, 2^(order -
    // 2t) and 2^(2t - 2) words for tile order t, plus one word; the other kinds take N/4 + 1.
    const size_t listWords = tiled ? (size_t(1) << (order - 2 * lc.tileOrder)) + (size_t(1) << (2 * lc.tileOrder - 2)) + 1
                                   : size_t(N / 4 + 1);
    EXPECT_EQ(0, std::memcmp(list, expectList.data(), 4 * listWords)) << where;
    uint8_t* listEnd = align64(list + listWords);

    auto inBlock = [&](const void* p) {
        return p != nullptr && addr(p) % 64 == 0 && addr(p) >= addr(listEnd) && addr(p) < addr(end);
    };
    // Size in bytes of one complex value: 8 in single and 16 in double precision.
    const size_t e = 2 * sizeof(T);

    if (split.splitOrder[order] == 0) {
        // No split: base-order twiddles and N/4 base pairs.
        EXPECT_EQ(spec->twiddles, listEnd) << where;
        std::vector<uint8_t> expectTable((e << lc.baseOrder) + 128);
        // The builder returns the end of its table, which gives the number of bytes to compare and
        // the place where the next table must begin.
        uint8_t* tableEnd = Prec<T>::leafTable(level, lc.baseOrder, sine, sineOrder, align64(expectTable.data()));
        const size_t tableBytes = tableEnd - align64(expectTable.data());
        EXPECT_EQ(0, std::memcmp(spec->twiddles, align64(expectTable.data()), tableBytes)) << where;
        EXPECT_EQ(spec->baseTwiddles, static_cast<uint8_t*>(spec->twiddles) + tableBytes) << where;
        const T* base = static_cast<const T*>(spec->baseTwiddles);
        for (int64_t k = 0; k < N / 4; k += strideFor(order))
            RETURN_UNLESS(twiddleMatches(base + 2 * k, base + 2 * k + 1, k, order, sineOrder), where);
        // N/4 pairs are N/2 real values, and the end of the block is rounded up to 64 bytes.
        EXPECT_EQ(end, align64(const_cast<T*>(base) + N / 2)) << where;
        return res;
    }

    // The recursion: depth chain from the split table.
    std::vector<int> orders;
    int o = order;
    const int leafLimit = level == 0 ? 10 : lc.leafBelow - 1;
    while (true) {
        // Collects the order handled at each depth. The float plan of order 21 at level 0 splits
        // off 10 and stops at 11, so orders holds just 21 and the leaf order is 11.
        orders.push_back(o);
        const int s = split.splitOrder[o];
        o -= s;
        if (o <= leafLimit || split.splitOrder[o] == 0) break;
    }
    res.depths = int(orders.size());
    res.leafOrder = o;
    for (int d = 0; d < 3; ++d) {
        // Slots beyond the last depth must stay null. Separate column tables exist only at level
        // 0; the other levels keep everything in depthTwiddles.
        EXPECT_EQ(spec->depthTwiddles[d] != nullptr, d < res.depths) << where << " depth " << d;
        EXPECT_EQ(spec->depthColumnTwiddles[d] != nullptr, level == 0 && d < res.depths) << where;
    }
    // Leaf (and, for a level-0 base leaf, its base pairs).
    EXPECT_TRUE(inBlock(spec->twiddles)) << where;
    EXPECT_EQ(spec->twiddles, listEnd) << where;
    // At level 0 a leaf above order 10 uses the table of order 10 plus base pairs of its own
    // order. A leaf of order 11 has 2048 / 4 = 512 such pairs.
    const bool baseLeaf = o > 10 && level == 0;
    const int leafTableOrder = baseLeaf ? 10 : o;
    std::vector<uint8_t> expectLeaf((e << leafTableOrder) + 128);
    uint8_t* leafEnd = Prec<T>::leafTable(level, leafTableOrder, sine, sineOrder, align64(expectLeaf.data()));
    const size_t leafBytes = leafEnd - align64(expectLeaf.data());
    EXPECT_EQ(0, std::memcmp(spec->twiddles, align64(expectLeaf.data()), leafBytes)) << where;
    // Expected address of the next table. Each check below advances it, and it must finish exactly
    // at the end that init returned, so gaps and overlaps both show.
    uint8_t* cursor = static_cast<uint8_t*>(spec->twiddles) + leafBytes;
    EXPECT_EQ(spec->baseTwiddles != nullptr, baseLeaf) << where;
    if (baseLeaf) {
        EXPECT_EQ(spec->baseTwiddles, cursor) << where;
        const T* base = static_cast<const T*>(spec->baseTwiddles);
        for (int64_t k = 0; k < (int64_t(1) << o) / 4; ++k)
            RETURN_UNLESS(twiddleMatches(base + 2 * k, base + 2 * k + 1, k, o, sineOrder), where);
        cursor = align64(const_cast<T*>(base) + (int64_t(1) << o) / 2);
    }

    // Depth tables, deepest first.
    for (int d = res.depths - 1; d >= 0; --d) {
        const int od = orders[d];
        const int s = split.splitOrder[od];
        const int r = od - s;
        // A depth of order od splits into M points per column and R columns, with Nd = M * R. The
        // float plan of order 13 at level 0 has M = 32 and R = 256.
        const int64_t Nd = int64_t(1) << od, M = int64_t(1) << s, R = int64_t(1) << r;
        const std::string at = where + " depth " + std::to_string(d);
        if (level == 0) {
            EXPECT_EQ(spec->depthColumnTwiddles[d], cursor) << at;
            std::vector<uint8_t> col((e << s) + 128);
            uint8_t* colEnd = Prec<T>::leafTable(0, s, sine, sineOrder, align64(col.data()));
            const size_t colBytes = colEnd - align64(col.data());
            EXPECT_EQ(0, std::memcmp(cursor, align64(col.data()), colBytes)) << at;
            cursor += colBytes;
            EXPECT_EQ(spec->depthTwiddles[d], cursor) << at;
            const T* t = static_cast<const T*>(spec->depthTwiddles[d]);
            for (int64_t idx = 0; idx < Nd; idx += strideFor(od)) {
                // Splits the entry index into group g, column position j and lane q, whose twiddle
                // exponent is (4g + q) * rev(j). With s = 4, entry 5 has g = 0, j = 1 and q = 1,
                // and rev(1) = 8 gives exponent 8.
                const int64_t g = idx / (4 * M), j = (idx / 4) % M, q = idx % 4;
                RETURN_UNLESS(twiddleMatches(t + 2 * idx, t + 2 * idx + 1, uint64_t((4 * g + q) * rev(uint32_t(j), s)), od, sineOrder), at << " entry " << idx);
            }
            cursor += e * Nd;
            continue;
        }
        EXPECT_EQ(spec->depthTwiddles[d], cursor) << at;
        const int B = split.chunkOrder[od];
        // Columns per chunk. The float plan of order 17 at level 1 has s = 4 and chunk order 9, so
        // V = 32, and its 8192 columns form 256 chunks.
        const int64_t V = int64_t(1) << (B - s);
        const int W = Prec<T>::lanes(level);
        const T* t = static_cast<const T*>(spec->depthTwiddles[d]);
        size_t values = 0;
        for (int64_t c0 = 0; c0 < R; c0 += V) {
            int L = r;
            int64_t G = 1;
            // Replays the radix passes that take the order from r up to od, in the order their
            // twiddles are stored. For s = 8 with several lanes the passes are radix 8, radix 8
            // and a final radix 4.
            while (L < od) {
                const int left = od - L;
                const bool last = left == 2 && W != 1;
                const int radix = (W == 1 || left == 2 || left == 4 || left == 6) ? 4 : 8;
                const int P = L + (radix == 8 ? 3 : 2);
                // The final radix-4 pass stores two powers for half of the groups. For s = 4 the
                // first pass stores 3 values per column and the final one 2 * 2, which makes 7;
                // 8192 columns then give 57344 values. With one lane no pass is shortened and s =
                // 4 gives 3 + 12 = 15.
                const int64_t groups = last ? G / 2 : G;
                const int powers = last ? 2 : radix - 1;
                for (int64_t g = 0; g < groups; ++g)
                    for (int64_t b = 0; b < V / W; ++b)
                        for (int q = 1; q <= powers; ++q) {
                            for (int i = 0; i < W; ++i) {
                                const uint64_t j = uint64_t(g * R + c0 + W * b + i);
                                // Large tables are sampled, but the first group of the first chunk
                                // is checked in full in every pass.
                                if (values % strideFor(od) == 0 || (c0 == 0 && g == 0)) {
                                    const T* re = W == 1 ? t : t + i;
                                    // With several lanes, W real parts are followed by W imaginary
                                    // parts, so the two halves of a value lie W apart and each
                                    // block advances t by 2 * W.
                                    const T* im = W == 1 ? t + 1 : t + W + i;
                                    RETURN_UNLESS(twiddleMatches(re, im, q * j, P, sineOrder), at);
                                }
                                ++values;
                            }
                            t += 2 * W;
                        }
                G *= radix;
                L = P;
            }
        }
        res.columnValues[d] = values;
        // Init reserves a fixed share instead of the exact size. In the order 17 example the
        // values take 57344 * 8 = 458752 of 524288 bytes, so the cursor moves by the reserve and
        // not by what was written.
        const size_t reserve = (W == 1 ? e : e / 2) * Nd;
        EXPECT_LE(values * e, reserve) << at;
        cursor += reserve;
    }
    EXPECT_EQ(end, cursor) << where;
    return res;
}

}  // namespace

TEST(FftPlanInit, EveryPlanOrderAndLevelFitsItsSizesAndMatchesTheFormats) {
    for (int prec = 0; prec < 2; ++prec)
        for (int level = 0; level < 7; ++level)
            for (int o = kPlanOrders[prec][level][0]; o <= kPlanOrders[prec][level][1]; ++o) {
                uint32_t s, i, w;
                kSizes[prec][level](o, &s, &i, &w);
                // The first order above the limit ends the loop for this level.
                if (s + 256 > kMaxPlanBytes) break;
                if (prec == 0) {
                    buildAndCheck<float>(level, o, o);
                    if (o <= 20) buildAndCheck<float>(level, o, o + 1);  // the real engine's sine order
                } else {
                    buildAndCheck<double>(level, o, o);
                }
                if (HasFatalFailure()) return;
            }
}

TEST(FftPlanInit, ListedPlanShapes) {
    struct Case {
        int prec, level, order;
        int depths, leafOrder;
        int64_t workBytes;
        int64_t values0;  // values written in the depth-0 column table (-1: not listed)
    };
    const Case cases[] = {
        {0, 0, 11, 0, 0, 0, -1},          {0, 0, 13, 1, 8, 1024, -1},      {0, 0, 16, 1, 8, 8192, -1},
        {0, 0, 21, 1, 11, 32768, -1},     {0, 0, 22, 1, 12, 32768, -1},    {0, 1, 17, 1, 13, 65536, 57344},
        {0, 1, 20, 1, 16, 524288, -1},    {0, 1, 21, 1, 15, 262144, -1},   {0, 5, 19, 1, 15, 262144, 229376},
        {0, 6, 19, 1, 15, 262144, 229376}, {1, 0, 12, 1, 8, 1024, -1},     {1, 0, 20, 1, 11, 32768, -1},
        {1, 0, 21, 2, 8, 16384, -1},      {1, 1, 15, 1, 11, 32768, 7168 * 2}, {1, 3, 13, 0, 0, 0, -1},
        {1, 3, 14, 1, 10, 32768, 15360},  {1, 3, 19, 2, 9, 32768, -1},     {1, 4, 19, 1, 11, 131072, 130048 * 2},
    };
    for (const Case& c : cases) {
        const BuildResult r = c.prec == 0 ? buildAndCheck<float>(c.level, c.order, c.order)
                                          : buildAndCheck<double>(c.level, c.order, c.order);
        const std::string at = std::to_string(c.prec) + " L" + std::to_string(c.level) + " " + std::to_string(c.order);
        EXPECT_EQ(r.depths, c.depths) << at;
        // An unsplit plan returns before leafOrder is set, so there is nothing to compare.
        if (c.depths) {
            EXPECT_EQ(r.leafOrder, c.leafOrder) << at;
        }
        EXPECT_EQ(r.workBytes, c.workBytes) << at;
        if (c.values0 >= 0) {
            // Level 4 order 19 in double precision has s = 8 and 2048 columns. Its passes store 7,
            // 7 * 8 = 56 and 2 * 32 = 64 values per column, 127 in all, and 127 * 2048 = 130048 *
            // 2.
            EXPECT_EQ(int64_t(r.columnValues[0]), c.values0) << at;
        }
    }
}

// Level 0 order 12 of the double-precision plan: the first column group holds
// (1, +0) in column 0, and entry (0, 1, 1) is w(8, 4096).
TEST(FftPlanInit, DoubleLevelZeroOrderTwelveEntries) {
    GuardedBuffer block(1 << 20), init(1 << 16);
    DspFftSplitSpec_f64* spec = reinterpret_cast<DspFftSplitSpec_f64*>(block.begin());
    dspFftPlanZero_L0(spec, 144);
    double* sine = reinterpret_cast<double*>(init.begin());
    uint8_t* scratch = dspFftBuildSineTable_f64_L0(12, sine);
    // The scratch pointer is the free space behind the sine table, so both share the init buffer,
    // and the list starts right behind the 144 bytes cleared above.
    dspFftPlanInit_f64_L0(spec, 12, sine, 12, reinterpret_cast<int32_t*>(block.begin() + 144), scratch);
    const double* t = static_cast<const double*>(spec->depthTwiddles[0]);
    for (int j = 0; j < 16; ++j) {
        // Each j has four complex entries, or eight doubles, so 8 * j is the entry with q = 0,
        // whose exponent is 0.
        EXPECT_EQ(t[8 * j], 1.0);
        EXPECT_EQ(t[8 * j + 1], 0.0);
        // A comparison with 0.0 also accepts negative zero, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(t[8 * j + 1]));
    }
    // Entry (g = 0, m' = 1, q = 1): rev_4(1) = 8.
    EXPECT_TRUE(twiddleMatches(t + 2 * 5, t + 2 * 5 + 1, 8, 12, 12));
    EXPECT_EQ(spec->workBytes, 1024);
}

// Two and three depths of the levels whose plans are large; opt in with
// TVX_FFT_LARGE_PLANS=1 (up to 1.2 GB of memory).
TEST(FftPlanInit, LargeTwoDepthPlans) {
    if (!getenv("TVX_FFT_LARGE_PLANS")) GTEST_SKIP() << "set TVX_FFT_LARGE_PLANS=1 to build plans above 64 MiB";
    EXPECT_EQ(buildAndCheck<float>(1, 25, 25).depths, 2);
    EXPECT_EQ(buildAndCheck<float>(2, 26, 26).depths, 2);
    EXPECT_EQ(buildAndCheck<float>(5, 27, 27).depths, 2);
    EXPECT_EQ(buildAndCheck<double>(2, 25, 25).depths, 2);
    // Order 25 splits off 6, 4 and 6, passing through 19 and 15 to a leaf of order 9, and so fills
    // all three depth slots.
    EXPECT_EQ(buildAndCheck<double>(3, 25, 25).depths, 3);
    EXPECT_EQ(buildAndCheck<double>(5, 26, 26).depths, 2);
}
