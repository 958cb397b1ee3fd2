// Spec records of the three FFT flavours of the DSP library.
//
// A spec record lives at a 64-byte boundary in a block of caller memory: a
// 144-byte header followed by its tables (bit-reversal list at header + 144,
// every later table 64-byte aligned). The single-precision split-complex FFT
// and the real engine share one header layout, DspFftSpecHeader_f32; the
// double-precision split-complex FFT has its own, DspFftSplitSpec_f64, whose
// scale factor is a double and whose later integer fields move by four bytes.
// The plan builders fill the plan fields of either single-precision record.
#pragma once

#include <cstddef>
#include <cstdint>

// Scale flags taken by every size query, initialiser and create operation.
enum : int32_t {
    kDspFftScaleForward = 1,  // forward result times 1/N
    kDspFftScaleInverse = 2,  // inverse result times 1/N
    kDspFftScaleSqrt = 4,     // both results times 1/sqrt(N)
    kDspFftScaleNone = 8,     // no scaling
};

// Values of the tag field.
enum : uint32_t {
    kDspFftTagDead = 0,         // freed, or initialisation refused a bad flag
    kDspFftTagSplitInit = 4,    // split-complex f32, initialised
    kDspFftTagSplitReady = 5,   // split-complex f32, created (the transforms accept only this)
    kDspFftTagReal = 6,         // real engine, usable
    kDspFftTagSplit64Init = 7,  // split-complex f64, initialised
    kDspFftTagSplit64Ready = 8, // split-complex f64, created
};

constexpr int kDspFftSpecHeaderBytes = 144;
constexpr int kDspFftDepthSlots = 3;

// Header of DspFftSplitSpec_f32 and DspFftRealSpec_f32.
struct DspFftSpecHeader_f32 {
    uint32_t tag;            //   0
    int32_t order;           //   4: log2 N (the real order m in a real spec)
    uint32_t scaleForward;   //   8
    uint32_t scaleInverse;   //  12
    float scaleFactor;       //  16: 1/N, 1/sqrt(N) or 0
    int32_t hint;            //  20: stored only
    int32_t workBytes;       //  24: work buffer a transform needs (0 = none)
    uint32_t owned;          //  28: 1 when the create operation allocated block
    uint64_t reserved32;     //  32: not written by initialisation
    void* block;             //  40: the allocation to free
    int32_t* bitRevList;     //  48: header + 144 (swap list, index table or tiled lists)
    void* twiddles;          //  56: table of the in-cache kernel (direct order, leaf or base order)
    void* baseTwiddles;      //  64: N/4 (or R/4) base pairs of a no-split large order or base leaf
    void* reserved72;        //  72: not written by initialisation
    void* realForwardTwiddles;  //  80: real engine only: forward recombination table
    void* realInverseTwiddles;  //  88: real engine only: inverse recombination table
    void* depthColumnTwiddles[kDspFftDepthSlots];  //  96: level 0: column-transform table per depth
    void* depthTwiddles[kDspFftDepthSlots];        // 120: column table per depth
};

typedef DspFftSpecHeader_f32 DspFftSplitSpec_f32;
typedef DspFftSpecHeader_f32 DspFftRealSpec_f32;

// Header of the double-precision split-complex FFT.
struct DspFftSplitSpec_f64 {
    uint32_t tag;            //   0
    int32_t order;           //   4
    uint32_t scaleForward;   //   8
    uint32_t scaleInverse;   //  12
    double scaleFactor;      //  16
    int32_t hint;            //  24
    int32_t workBytes;       //  28
    uint32_t owned;          //  32
    uint32_t reserved36;     //  36
    void* block;             //  40
    int32_t* bitRevList;     //  48
    void* twiddles;          //  56
    void* baseTwiddles;      //  64
    void* reserved72[3];     //  72: not used by this flavour
    void* depthColumnTwiddles[kDspFftDepthSlots];  //  96
    void* depthTwiddles[kDspFftDepthSlots];        // 120
};

static_assert(sizeof(void*) == 8, "the spec record layouts assume 64-bit pointers");
static_assert(sizeof(DspFftSpecHeader_f32) == kDspFftSpecHeaderBytes, "f32 header size");
static_assert(offsetof(DspFftSpecHeader_f32, scaleFactor) == 16, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, hint) == 20, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, workBytes) == 24, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, owned) == 28, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, block) == 40, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, bitRevList) == 48, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, twiddles) == 56, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, baseTwiddles) == 64, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, realForwardTwiddles) == 80, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, realInverseTwiddles) == 88, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, depthColumnTwiddles) == 96, "f32 header layout");
static_assert(offsetof(DspFftSpecHeader_f32, depthTwiddles) == 120, "f32 header layout");
static_assert(sizeof(DspFftSplitSpec_f64) == kDspFftSpecHeaderBytes, "f64 header size");
static_assert(offsetof(DspFftSplitSpec_f64, scaleFactor) == 16, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, hint) == 24, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, workBytes) == 28, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, owned) == 32, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, block) == 40, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, bitRevList) == 48, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, twiddles) == 56, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, baseTwiddles) == 64, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, depthColumnTwiddles) == 96, "f64 header layout");
static_assert(offsetof(DspFftSplitSpec_f64, depthTwiddles) == 120, "f64 header layout");

// Slots of the split FFTs' codelet tables (both precisions): the forward half
// then the inverse half; in each half levels 0..6, each a plain group then a
// scaled group of 6 (levels 0-4) or 7 (levels 5, 6) orders.
constexpr int kDspFftSplitCodeletSlots = 176;
