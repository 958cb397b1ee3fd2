// Split tables and level constants of the FFT plans. Plan sizing, plan
// building and the large-order drivers of a level read the same values.
#include "DspLib/FFTSingle/DspFftPlan.h"

namespace {

struct Range {
    int from, to, value;
};

template <size_t NA, size_t NB>
constexpr DspFftSplitTable makeTable(const Range (&a)[NA], const Range (&b)[NB]) {
    DspFftSplitTable t{};
    for (const Range& r : a)
        for (int o = r.from; o <= r.to; ++o) t.splitOrder[o] = r.value;
    for (const Range& r : b)
        for (int o = r.from; o <= r.to; ++o) t.chunkOrder[o] = r.value;
    return t;
}

constexpr Range kNone[] = {{0, -1, 0}};

// Single precision.
constexpr Range kS0a[] = {{13, 13, 5}, {14, 14, 6}, {15, 15, 7}, {16, 18, 8}, {19, 22, 10}, {23, 24, 8}, {25, 30, 10}};
constexpr Range kS1a[] = {{17, 20, 4}, {21, 21, 6}, {22, 30, 8}};
constexpr Range kS1b[] = {{17, 17, 9}, {18, 20, 10}, {21, 21, 13}, {22, 30, 15}};
constexpr Range kS2a[] = {{18, 19, 4}, {20, 30, 8}};
constexpr Range kS2b[] = {{18, 19, 10}, {20, 30, 14}};
constexpr Range kS3a[] = {{16, 18, 4}, {19, 20, 6}, {21, 30, 8}};
constexpr Range kS3b[] = {{16, 18, 10}, {19, 30, 14}};
constexpr Range kS5a[] = {{19, 22, 4}, {23, 30, 8}};
constexpr Range kS5b[] = {{19, 22, 10}, {23, 30, 14}};

// Double precision.
constexpr Range kD0a[] = {{12, 12, 4}, {13, 13, 5}, {14, 14, 6}, {15, 16, 7}, {17, 17, 8}, {18, 20, 9}, {21, 22, 8}, {23, 30, 9}};
constexpr Range kD1a[] = {{15, 18, 4}, {19, 20, 6}, {21, 30, 8}};
constexpr Range kD1b[] = {{15, 15, 8}, {16, 18, 10}, {19, 20, 13}, {21, 30, 14}};
constexpr Range kD2a[] = {{17, 19, 6}, {20, 20, 7}, {21, 30, 8}};
constexpr Range kD2b[] = {{17, 19, 10}, {20, 20, 11}, {21, 30, 13}};
constexpr Range kD3a[] = {{14, 14, 4}, {15, 18, 6}, {19, 19, 4}, {20, 30, 6}};
constexpr Range kD3b[] = {{14, 21, 10}, {22, 30, 12}};
constexpr Range kD4a[] = {{17, 18, 6}, {19, 30, 8}};
constexpr Range kD4b[] = {{17, 18, 10}, {19, 30, 13}};
constexpr Range kD5a[] = {{18, 21, 4}, {22, 30, 8}};
constexpr Range kD5b[] = {{18, 21, 9}, {22, 30, 13}};

}  // namespace

const DspFftSplitTable kDspFftSplitTables[2][kDspLevelCount] = {
    {makeTable(kS0a, kNone), makeTable(kS1a, kS1b), makeTable(kS2a, kS2b), makeTable(kS3a, kS3b),
     makeTable(kS2a, kS2b), makeTable(kS5a, kS5b), makeTable(kS5a, kS5b)},
    {makeTable(kD0a, kNone), makeTable(kD1a, kD1b), makeTable(kD2a, kD2b), makeTable(kD3a, kD3b),
     makeTable(kD4a, kD4b), makeTable(kD5a, kD5b), makeTable(kD5a, kD5b)},
};

// leafBelow, baseOrder, tiledFrom, tileOrder, tiledMinWork. Level 0 of both
// precisions: rows up to order 10 are leaves, base order 10, never tiled.
const DspFftPlanLevel kDspFftPlanLevels[2][kDspLevelCount] = {
    {{11, 10, 31, 0, 0},
     {17, 16, 20, 6, 65536},
     {18, 17, 19, 6, 65536},
     {16, 15, 17, 5, 16384},
     {18, 17, 19, 6, 65536},
     {19, 18, 19, 6, 65536},
     {19, 18, 19, 6, 65536}},
    {{11, 10, 31, 0, 0},
     {15, 14, 19, 6, 131072},
     {17, 16, 18, 5, 32768},
     {13, 12, 14, 5, 32768},
     {17, 16, 18, 5, 32768},
     {18, 17, 18, 5, 32768},
     {18, 17, 18, 5, 32768}},
};
