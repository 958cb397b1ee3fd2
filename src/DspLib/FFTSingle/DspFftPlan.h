// FFT plans of the DSP library: split tables, plan sizing, sine tables,
// bit-reversal lists, twiddle tables, real-FFT recombination tables, plan
// initialisation and the recursive plans of large orders, for the
// single-precision split-complex FFT, the real engine (on its half-size
// complex plan) and the double-precision split-complex FFT.
//
// Builders write from the address they are given and return the first 64-byte
// boundary at or after what they own, where the next table goes. Builders and
// size functions check nothing: the size queries and initialisers of the
// flavours validate orders, flags and pointers before calling them.
//
// Every member with a level suffix computes the same result as its siblings;
// the suffix tells which CPU level's flavour uses it.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"
#include "DspLib/FFTSingle/DspFftSpec.h"

// ---------------------------------------------------------------------------
// Split tables: per precision and CPU level, indexed by order 0..30.
// splitOrder: order s of the column transforms of the first split (0 = none);
// chunkOrder (levels 1 to 6): log2 of the complex points of one column chunk.
struct DspFftSplitTable {
    int32_t splitOrder[31];
    int32_t chunkOrder[31];
};

enum : int32_t { kDspFftPrecision_f32 = 0, kDspFftPrecision_f64 = 1 };

extern const DspFftSplitTable kDspFftSplitTables[2][kDspLevelCount];

// Constants of one level's plan design (both precisions).
struct DspFftPlanLevel {
    int32_t leafBelow;        // a row order below this is a leaf (levels 1-6); level 0: 11
    int32_t baseOrder;        // order of the twiddle table of a no-split order
    int32_t tiledFrom;        // first order with tiled bit-reversal lists (31 = never)
    int32_t tileOrder;        // k: tiles of 2^k x 2^k elements
    int32_t tiledMinWork;     // minimum workBytes with tiled lists
};

extern const DspFftPlanLevel kDspFftPlanLevels[2][kDspLevelCount];

// ---------------------------------------------------------------------------
// Built-in sine tables of order 10: sin(2 pi k / 1024), k = 0..256.
extern const float kDspFftSineTable1024[257];
extern const double kDspFftSineTable1024_f64[257];

extern "C" {

// Plan sizes: the plan's share of the spec, init and work byte counts of an
// order that reaches the plan at that level.
#define TVX_FFT_DECLARE_LEVELS(decl) decl(L0) decl(L1) decl(L2) decl(L3) decl(L4) decl(L5) decl(L6)

#define TVX_FFT_DECLARE_SIZES(L)                                                                 \
    void dspFftPlanSizes_f32_##L(int32_t order, uint32_t* specBytes, uint32_t* initBytes,        \
                                 uint32_t* workBytes);                                           \
    void dspFftPlanSizes_f64_##L(int32_t order, uint32_t* specBytes, uint32_t* initBytes,        \
                                 uint32_t* workBytes);                                           \
    void dspFftPlanSizesStep_f32_##L(int32_t order, uint32_t* specBytes, uint32_t* initBytes,    \
                                     uint32_t* workBytes);                                       \
    void dspFftPlanSizesStep_f64_##L(int32_t order, uint32_t* specBytes, uint32_t* initBytes,    \
                                     uint32_t* workBytes);                                       \
    DspStatus dspFftPlanZero_##L(void* dst, int32_t bytes);                                      \
    uint8_t* dspFftBuildSineTable_f32_##L(int32_t order, float* table);                          \
    uint8_t* dspFftBuildSineTable_f64_##L(int32_t order, double* table);                         \
    uint8_t* dspFftPlanInit_f32_##L(DspFftSpecHeader_f32* spec, int32_t order, const float* sine, \
                                    int32_t sineOrder, int32_t* list, void* initFree);           \
    uint8_t* dspFftPlanInit_f64_##L(DspFftSplitSpec_f64* spec, int32_t order, const double* sine, \
                                    int32_t sineOrder, int32_t* list, void* initFree);           \
    uint8_t* dspFftPlanInitRecursive_f32_##L(DspFftSpecHeader_f32* spec, int32_t order,          \
                                             const float* sine, uint32_t sineOrder,              \
                                             int32_t depth, uint8_t* cursor, uint8_t* scratch);  \
    uint8_t* dspFftPlanInitRecursive_f64_##L(DspFftSplitSpec_f64* spec, int32_t order,           \
                                             const double* sine, uint32_t sineOrder,             \
                                             int32_t depth, uint8_t* cursor, uint8_t* scratch);

TVX_FFT_DECLARE_LEVELS(TVX_FFT_DECLARE_SIZES)
#undef TVX_FFT_DECLARE_SIZES

// Bit-reversal lists (formats DspFftBitRevSwapList, DspFftBitRevTable,
// DspFftTiledBitRevLists); orders below 2 write nothing and return the start.
uint8_t* dspFftBuildBitRevSwapList_L0(int32_t order, int32_t* list);
uint8_t* dspFftBuildBitRevSwapList_L3(int32_t order, int32_t* list);
uint8_t* dspFftBuildBitRevSwapList_L5(int32_t order, int32_t* list);
uint8_t* dspFftBuildBitRevSwapList_L6(int32_t order, int32_t* list);
uint8_t* dspFftBuildBitRevTable_L1(int32_t order, int32_t* table);
uint8_t* dspFftBuildBitRevTable_L3(int32_t order, int32_t* table);
uint8_t* dspFftBuildBitRevTable_L6(int32_t order, int32_t* table);
uint8_t* dspFftBuildTiledBitRevLists_L1(int32_t order, int32_t k, int32_t* lists);
uint8_t* dspFftBuildTiledBitRevLists_L3(int32_t order, int32_t k, int32_t* lists);
uint8_t* dspFftBuildTiledBitRevLists_L5(int32_t order, int32_t k, int32_t* lists);
uint8_t* dspFftBuildTiledBitRevLists_L6(int32_t order, int32_t k, int32_t* lists);

// Radix-4 triple tables (DspFftTwiddleTriples): level 0 of every flavour and
// level 3 of the double-precision FFT.
uint8_t* dspFftBuildTwiddles_f32_L0(int32_t order, const float* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f64_L0(int32_t order, const double* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f64_L3(int32_t order, const double* sine, uint32_t sineOrder, void* out);

// Per-stage vector tables (DspFftStageTwiddles) of levels 1 to 6.
uint8_t* dspFftBuildTwiddles_f32_L1(int32_t order, const float* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f32_L3(int32_t order, const float* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f32_L4(int32_t order, const float* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f32_L5(int32_t order, const float* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f32_L6(int32_t order, const float* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f64_L1(int32_t order, const double* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f64_L2(int32_t order, const double* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f64_L5(int32_t order, const double* sine, uint32_t sineOrder, void* out);
uint8_t* dspFftBuildTwiddles_f64_L6(int32_t order, const double* sine, uint32_t sineOrder, void* out);

// Real-FFT recombination tables of real order m (levels 2 and 3 share _L3).
#define TVX_FFT_DECLARE_RECOMB(L)                                                                   \
    uint8_t* dspFftRealBuildForwardTwiddles_f32_##L(int32_t order, const float* sine,               \
                                                    int32_t sineOrder, float* out);                 \
    uint8_t* dspFftRealBuildInverseTwiddles_f32_##L(int32_t order, const float* sine,               \
                                                    int32_t sineOrder, float* out);
TVX_FFT_DECLARE_RECOMB(L0)
TVX_FFT_DECLARE_RECOMB(L1)
TVX_FFT_DECLARE_RECOMB(L3)
TVX_FFT_DECLARE_RECOMB(L4)
TVX_FFT_DECLARE_RECOMB(L5)
TVX_FFT_DECLARE_RECOMB(L6)
#undef TVX_FFT_DECLARE_RECOMB
#undef TVX_FFT_DECLARE_LEVELS

}  // extern "C"

// Stage sequence of a DspFftStageTwiddles table, as its kernels run it.
struct DspFftStagePlan {
    int32_t first;      // F: 4 or 8 (the twiddle-free first stage)
    int32_t count;      // number of twiddled stages
    int32_t radix[16];  // R_1 .. R_count
    int32_t lanes[16];  // W of each stage
};

enum DspFftStageFamily : int32_t {
    kDspFftStagesS1,   // single precision, level 1
    kDspFftStagesS24,  // single precision, levels 2 to 4
    kDspFftStagesS56,  // single precision, levels 5 and 6
    kDspFftStagesD1,   // double precision, level 1
    kDspFftStagesD24,  // double precision, levels 2 and 4
    kDspFftStagesD56,  // double precision, levels 5 and 6
};

// The stage sequence of an order (4 and above) of one family.
DspFftStagePlan dspFftStagePlan(DspFftStageFamily family, int32_t order);
