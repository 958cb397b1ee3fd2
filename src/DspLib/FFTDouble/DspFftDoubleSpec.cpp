// Records of the double-precision split FFT: size query, initialisation,
// allocation, creation, release and work-buffer size, one copy per CPU level.
// Every level lays out the tables its own kernels read: the radix-4 triple
// table and swap list at levels 0 and 3, the per-stage table and index table
// at levels 1, 2 and 4, and the level's large-order plan above its in-cache
// orders.
#include <cmath>
#include "DspLib/FFTSingle/Real/DspFftReal.h"

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"
#include "DspLib/FFTSingle/DspFftPlan.h"

namespace {

// A list or sine builder returns a position that init hands on: the end of the list is where the
// twiddles go, and the sine builder's result becomes the plan's scratch pointer.
typedef uint8_t* (*ListBuilder)(int32_t, int32_t*);
typedef uint8_t* (*TwiddleBuilder)(int32_t, const double*, uint32_t, void*);
typedef uint8_t* (*SineBuilder)(int32_t, double*);
typedef void (*PlanSizes)(int32_t, uint32_t*, uint32_t*, uint32_t*);
typedef uint8_t* (*PlanInit)(DspFftSplitSpec_f64*, int32_t, const double*, int32_t, int32_t*, void*);
typedef DspStatus (*PlanZero)(void*, int32_t);

// One CPU level's order limits and builders. getSize and init compare the order with the same two
// limits, so the sizes reported match the branch that later fills the record.
struct Level {
    int32_t largest;      // largest order
    int32_t codeletMax;   // orders up to this run a codelet
    int32_t inCacheMax;   // orders up to this run the in-cache kernel
    bool pairedWork;      // in-cache kernel needs ceil64(16N) work bytes
    ListBuilder list;     // in-cache bit-reversal list
    TwiddleBuilder twiddles;
    SineBuilder sine;
    PlanSizes planSizes;
    PlanInit planInit;
    PlanZero zero;
};

// Indexed by level number, so the row order must agree with the numbers given to
// TVX_FFTD_SPEC_MEMBERS. Levels may share a builder: 1, 2, 4 and 5 use one list builder, and 4
// takes its twiddles from level 2. No inCacheMax is below 10, which init relies on for its scratch
// pointer.
const Level kLevels[7] = {
    {26, 5, 10, false, dspFftBuildBitRevSwapList_L0, dspFftBuildTwiddles_f64_L0, dspFftBuildSineTable_f64_L0,
     dspFftPlanSizes_f64_L0, dspFftPlanInit_f64_L0, dspFftPlanZero_L0},
    {27, 5, 14, true, dspFftBuildBitRevTable_L1, dspFftBuildTwiddles_f64_L1, dspFftBuildSineTable_f64_L1,
     dspFftPlanSizes_f64_L1, dspFftPlanInit_f64_L1, dspFftPlanZero_L1},
    {27, 5, 16, true, dspFftBuildBitRevTable_L1, dspFftBuildTwiddles_f64_L2, dspFftBuildSineTable_f64_L2,
     dspFftPlanSizes_f64_L2, dspFftPlanInit_f64_L2, dspFftPlanZero_L2},
    {26, 5, 12, false, dspFftBuildBitRevSwapList_L3, dspFftBuildTwiddles_f64_L3, dspFftBuildSineTable_f64_L3,
     dspFftPlanSizes_f64_L3, dspFftPlanInit_f64_L3, dspFftPlanZero_L3},
    {27, 5, 16, true, dspFftBuildBitRevTable_L1, dspFftBuildTwiddles_f64_L2, dspFftBuildSineTable_f64_L4,
     dspFftPlanSizes_f64_L4, dspFftPlanInit_f64_L4, dspFftPlanZero_L4},
    {27, 6, 17, true, dspFftBuildBitRevTable_L1, dspFftBuildTwiddles_f64_L5, dspFftBuildSineTable_f64_L5,
     dspFftPlanSizes_f64_L5, dspFftPlanInit_f64_L5, dspFftPlanZero_L5},
    {27, 6, 17, true, dspFftBuildBitRevTable_L6, dspFftBuildTwiddles_f64_L6, dspFftBuildSineTable_f64_L6,
     dspFftPlanSizes_f64_L6, dspFftPlanInit_f64_L6, dspFftPlanZero_L6},
};

// Rounds up to a multiple of 64, for example 1040 to 1088. The sum is formed in 64 bits and then
// narrowed.
uint32_t ceil64(uint64_t x) { return static_cast<uint32_t>((x + 63) & ~uint64_t(63)); }

// Moves a pointer forward by 0 to 63 bytes, which is why sizes for caller-supplied buffers carry
// spare bytes.
uint8_t* alignUp64(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

bool validFlag(int32_t flag) {
    return flag == kDspFftScaleNone || flag == kDspFftScaleSqrt || flag == kDspFftScaleForward ||
           flag == kDspFftScaleInverse;
}

// Sizes follow the three ways an order can run. Level 1 at order 10 (N = 1024) takes the middle
// one: the record is 16448 + 1088 + 256 = 17792 bytes, the init buffer 0 and the work buffer 16384
// + 64 = 16448. At order 11 the init buffer becomes 4160 + 64 bytes, room for a sine table of N/4
// + 1 doubles.
DspStatus getSize(const Level& lv, int32_t order, int32_t flag, uint32_t* recordBytes, uint32_t* initBytes,
                  int32_t* workBytes) {
    // The unsigned cast also rejects negative orders. An order up to 30 but above the level's
    // largest is reported only after the pointer and flag checks, so the order of these tests
    // decides which error the caller sees.
    if (static_cast<uint32_t>(order) > 30) return kDspErrBadFftOrder;
    if (!recordBytes || !initBytes || !workBytes) return kDspErrNullPointer;
    if (!validFlag(flag)) return kDspErrBadFftFlag;
    if (order > lv.largest) return kDspErrBadFftOrder;
    const uint64_t N = uint64_t(1) << order;
    if (order <= lv.codeletMax) {
        *recordBytes = 208;
        *initBytes = 0;
        *workBytes = 0;
    } else if (order <= lv.inCacheMax) {
        *recordBytes = ceil64(16 * N + 16) + ceil64(N + 4) + 256;
        *initBytes = order > 10 ? ceil64(2 * N + 8) + 64 : 0;
        *workBytes = lv.pairedWork ? static_cast<int32_t>(ceil64(16 * N)) + 64 : 0;
    } else {
        // The plan supplies its own sizes. The sine table is added to its init bytes because init
        // builds both in one buffer, and a plan that needs no work memory gets no alignment
        // reserve either.
        uint32_t spec = 0, init = 0, work = 0;
        lv.planSizes(order, &spec, &init, &work);
        *recordBytes = spec + 256;
        *initBytes = init + ceil64(2 * N + 8) + 64;
        *workBytes = static_cast<int32_t>(work > 0 ? work + 64 : 0);
    }
    return kDspOk;
}

// Builds the record inside the caller's block: the header at the first 64-byte boundary, the
// tables directly behind it. *out is written only on success, and the record may start later than
// block, so callers must use *out.
DspStatus init(const Level& lv, DspFftSplitSpec_f64** out, int32_t order, int32_t flag, int32_t hint,
               uint8_t* block, uint8_t* initBuffer) {
    if (!out) return kDspErrNullPointer;
    if (static_cast<uint32_t>(order) > 30 || order > lv.largest) return kDspErrBadFftOrder;
    if (!block) return kDspErrNullPointer;
    DspFftSplitSpec_f64* spec = reinterpret_cast<DspFftSplitSpec_f64*>(alignUp64(block));
    // The later steps rely on this clearing: with kDspFftScaleNone neither the scale switches nor
    // the factor are written again.
    lv.zero(spec, kDspFftSpecHeaderBytes);
    spec->order = order;
    spec->hint = hint;
    spec->owned = 0;
    const double N = std::ldexp(1.0, order);
    if (flag == kDspFftScaleNone) {
        spec->tag = kDspFftTagSplit64Init;
    } else if (flag == kDspFftScaleSqrt) {
        spec->tag = kDspFftTagSplit64Init;
        spec->scaleForward = spec->scaleInverse = 1;
        // Both directions share the scaling, so a forward and inverse pair together gives 1/N;
        // order 10 gives 1/32 each way.
        spec->scaleFactor = 1.0 / std::sqrt(N);
    } else if (flag == kDspFftScaleForward || flag == kDspFftScaleInverse) {
        spec->tag = kDspFftTagSplit64Init;
        // Only the chosen direction is scaled, by the full 1/N, which is 1/1024 at order 10.
        spec->scaleForward = flag == kDspFftScaleForward;
        spec->scaleInverse = flag == kDspFftScaleInverse;
        spec->scaleFactor = 1.0 / N;
    } else {
        // The header has already been written when a bad flag is noticed, so it is marked dead.
        // allocInit never gets here, because getSize rejects the flag first.
        spec->tag = kDspFftTagDead;
        return kDspErrBadFftFlag;
    }
    if (order <= lv.codeletMax) {
        spec->workBytes = 0;
        *out = spec;
        return kDspOk;
    }
    // The constant 1024-point table serves orders up to 10, so initBuffer may be null there.
    // Larger orders build their own table, and sineOrder tells the builders which size they are
    // reading.
    const double* sine = kDspFftSineTable1024_f64;
    int32_t sineOrder = 10;
    uint8_t* scratch = nullptr;
    if (order > 10) {
        if (!initBuffer) return kDspErrNullPointer;
        double* table = reinterpret_cast<double*>(alignUp64(initBuffer));
        scratch = lv.sine(order, table);
        sine = table;
        sineOrder = order;
    }
    uint8_t* listStart = reinterpret_cast<uint8_t*>(spec) + kDspFftSpecHeaderBytes;
    spec->bitRevList = reinterpret_cast<int32_t*>(listStart);
    if (order <= lv.inCacheMax) {
        // The twiddles start where the list builder stopped, so the list has to be built first.
        uint8_t* end = lv.list(order, spec->bitRevList);
        spec->twiddles = end;
        lv.twiddles(order, sine, static_cast<uint32_t>(sineOrder), end);
        // Stored without the alignment reserve; dspFftSplitGetBufferSize_f64_L0 adds the 64 bytes
        // that getSize includes directly.
        spec->workBytes = lv.pairedWork ? static_cast<int32_t>(ceil64(uint64_t(16) << order)) : 0;
    } else {
        // Orders here are at least 11 at every level, so the sine table has been built and scratch
        // has been set.
        lv.planInit(spec, order, sine, sineOrder, spec->bitRevList, scratch);
    }
    *out = spec;
    return kDspOk;
}

// Joins getSize and init with memory of its own. Each failure path frees what was allocated before
// it, and *out stays untouched.
DspStatus allocInit(const Level& lv, DspFftSplitSpec_f64** out, int32_t order, int32_t flag, int32_t hint) {
    if (!out) return kDspErrNullPointer;
    uint32_t recordBytes = 0, initBytes = 0;
    int32_t workBytes = 0;
    DspStatus st = getSize(lv, order, flag, &recordBytes, &initBytes, &workBytes);
    if (st != kDspOk) return st;
    // dspMalloc_u8_L0 takes a signed 32-bit size, so anything larger is refused before the cast
    // could turn it negative.
    if (recordBytes > 0x7fffffffu || initBytes > 0x7fffffffu) return kDspErrNoMemory;
    uint8_t* block = dspMalloc_u8_L0(static_cast<int32_t>(recordBytes));
    if (!block) return kDspErrNoMemory;
    uint8_t* initBuffer = nullptr;
    if (initBytes > 0) {
        initBuffer = dspMalloc_u8_L0(static_cast<int32_t>(initBytes));
        if (!initBuffer) {
            dspFree_L0(block);
            return kDspErrNoMemory;
        }
    }
    DspFftSplitSpec_f64* spec = nullptr;
    st = init(lv, &spec, order, flag, hint, block, initBuffer);
    // The init buffer goes away whether or not init succeeded, so a finished record must not keep
    // pointers into the sine table or scratch.
    dspFree_L0(initBuffer);
    if (st != kDspOk) {
        dspFree_L0(block);
        return st;
    }
    spec->owned = 1;
    // The raw address is kept because the aligned record may lie up to 63 bytes inside the block
    // and cannot itself be passed to dspFree_L0.
    spec->block = block;
    *out = spec;
    return kDspOk;
}

DspStatus create(const Level& lv, DspFftSplitSpec_f64** out, int32_t order, int32_t flag, int32_t hint) {
    if (!out) return kDspErrNullPointer;
    DspFftSplitSpec_f64* spec = nullptr;
    const DspStatus st = allocInit(lv, &spec, order, flag, hint);
    if (st != kDspOk) return st;
    // Replaces the tag set by init. release and the buffer-size query accept only this one.
    spec->tag = kDspFftTagSplit64Ready;
    *out = spec;
    return kDspOk;
}

DspStatus release(DspFftSplitSpec_f64* spec) {
    if (!spec) return kDspErrNullPointer;
    if (spec->tag != kDspFftTagSplit64Ready) return kDspErrTagMismatch;
    // The tag lies inside the memory about to be freed, so it must be changed first. A record in
    // caller memory has owned 0 and is only marked dead, so releasing it again returns
    // kDspErrTagMismatch.
    spec->tag = kDspFftTagDead;
    if (spec->owned == 1) dspFree_L0(spec->block);
    return kDspOk;
}

}  // namespace

extern "C" {

// Generates the four entry points of one level, each bound to row n of kLevels. The unnamed
// size-query argument is ignored, as the hint does not affect the sizes.
#define TVX_FFTD_SPEC_MEMBERS(L, n)                                                                          \
    DspStatus dspFftSplitSpecGetSize_f64_##L(int32_t order, int32_t flag, int32_t, uint32_t* recordBytes,   \
                                             uint32_t* initBytes, int32_t* workBytes) {                     \
        return getSize(kLevels[n], order, flag, recordBytes, initBytes, workBytes);                         \
    }                                                                                                       \
    DspStatus dspFftSplitSpecInit_f64_##L(DspFftSplitSpec_f64** out, int32_t order, int32_t flag,           \
                                          int32_t hint, uint8_t* block, uint8_t* initBuffer) {              \
        return init(kLevels[n], out, order, flag, hint, block, initBuffer);                                 \
    }                                                                                                       \
    DspStatus dspFftSplitSpecAllocInit_f64_##L(DspFftSplitSpec_f64** out, int32_t order, int32_t flag,      \
                                               int32_t hint) {                                              \
        return allocInit(kLevels[n], out, order, flag, hint);                                               \
    }                                                                                                       \
    DspStatus dspFftSplitSpecCreate_f64_##L(DspFftSplitSpec_f64** out, int32_t order, int32_t flag,         \
                                            int32_t hint) {                                                 \
        return create(kLevels[n], out, order, flag, hint);                                                  \
    }
TVX_FFTD_SPEC_MEMBERS(L0, 0)
TVX_FFTD_SPEC_MEMBERS(L1, 1)
TVX_FFTD_SPEC_MEMBERS(L2, 2)
TVX_FFTD_SPEC_MEMBERS(L3, 3)
TVX_FFTD_SPEC_MEMBERS(L4, 4)
TVX_FFTD_SPEC_MEMBERS(L5, 5)
TVX_FFTD_SPEC_MEMBERS(L6, 6)
#undef TVX_FFTD_SPEC_MEMBERS

DspStatus dspFftSplitSpecFree_f64_L0(DspFftSplitSpec_f64* spec) { return release(spec); }
DspStatus dspFftSplitSpecFree_f64_L3(DspFftSplitSpec_f64* spec) { return release(spec); }

// Adds room to align the work buffer: 1024 stored bytes are reported as 1088, while a record that
// needs none reports 0.
DspStatus dspFftSplitGetBufferSize_f64_L0(const DspFftSplitSpec_f64* spec, uint32_t* bytes) {
    if (!spec || !bytes) return kDspErrNullPointer;
    if (spec->tag != kDspFftTagSplit64Ready) return kDspErrTagMismatch;
    *bytes = spec->workBytes >= 1 ? static_cast<uint32_t>(spec->workBytes) + 64 : 0;
    return kDspOk;
}

}  // extern "C"
