// Spec record of the split-complex FFT: size query, initialiser, create
// body and create operation of every level, the free operations and the
// buffer-size query.
#include <cmath>
#include <cstdlib>

#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"
#include "DspLib/FFTSingle/Split/DspFftSplitInternal.h"

namespace {

using namespace tvx::fftsplit;

typedef uint8_t* (*ListBuilder)(int32_t, int32_t*);
typedef uint8_t* (*TwiddleBuilder)(int32_t, const float*, uint32_t, void*);
typedef void (*PlanSizes)(int32_t, uint32_t*, uint32_t*, uint32_t*);
typedef uint8_t* (*PlanInit)(DspFftSpecHeader_f32*, int32_t, const float*, int32_t, int32_t*, void*);
typedef DspStatus (*Zero)(void*, int32_t);
typedef uint8_t* (*SineBuilder)(int32_t, float*);

struct LevelOps {
    int level;
    ListBuilder list;
    TwiddleBuilder twiddles;
    PlanSizes planSizes;
    PlanInit planInit;
    Zero zero;
    SineBuilder sine;
};

const LevelOps kOps[kDspLevelCount] = {
    {0, dspFftBuildBitRevSwapList_L0, dspFftBuildTwiddles_f32_L0, dspFftPlanSizes_f32_L0, dspFftPlanInit_f32_L0,
     dspFftPlanZero_L0, dspFftBuildSineTable_f32_L0},
    {1, dspFftBuildBitRevTable_L1, dspFftBuildTwiddles_f32_L1, dspFftPlanSizes_f32_L1, dspFftPlanInit_f32_L1,
     dspFftPlanZero_L1, dspFftBuildSineTable_f32_L1},
    {2, dspFftBuildBitRevTable_L1, dspFftBuildTwiddles_f32_L4, dspFftPlanSizes_f32_L2, dspFftPlanInit_f32_L2,
     dspFftPlanZero_L2, dspFftBuildSineTable_f32_L2},
    {3, dspFftBuildBitRevTable_L3, dspFftBuildTwiddles_f32_L3, dspFftPlanSizes_f32_L3, dspFftPlanInit_f32_L3,
     dspFftPlanZero_L3, dspFftBuildSineTable_f32_L3},
    {4, dspFftBuildBitRevTable_L1, dspFftBuildTwiddles_f32_L4, dspFftPlanSizes_f32_L4, dspFftPlanInit_f32_L4,
     dspFftPlanZero_L4, dspFftBuildSineTable_f32_L4},
    {5, dspFftBuildBitRevTable_L1, dspFftBuildTwiddles_f32_L5, dspFftPlanSizes_f32_L5, dspFftPlanInit_f32_L5,
     dspFftPlanZero_L5, dspFftBuildSineTable_f32_L5},
    {6, dspFftBuildBitRevTable_L6, dspFftBuildTwiddles_f32_L6, dspFftPlanSizes_f32_L6, dspFftPlanInit_f32_L6,
     dspFftPlanZero_L6, dspFftBuildSineTable_f32_L6},
};

inline int32_t up64(int64_t x) { return static_cast<int32_t>((x + 63) & ~int64_t(63)); }

bool validFlag(int32_t flag) {
    return flag == kDspFftScaleNone || flag == kDspFftScaleSqrt || flag == kDspFftScaleForward ||
           flag == kDspFftScaleInverse;
}

DspStatus getSize(const LevelOps& ops, int32_t order, int32_t flag, int32_t* specBytes, int32_t* initBytes,
                  int32_t* workBytes) {
    if (static_cast<uint32_t>(order) > 30) return kDspErrBadFftOrder;
    if (specBytes == nullptr || initBytes == nullptr || workBytes == nullptr) return kDspErrNullPointer;
    if (!validFlag(flag)) return kDspErrBadFftFlag;
    if (order > largestOrder(ops.level)) return kDspErrBadFftOrder;
    const int64_t N = int64_t(1) << order;
    if (order <= largestCodeletOrder(ops.level)) {
        *specBytes = 208;
        *initBytes = 0;
        *workBytes = 0;
    } else if (order <= largestDirectOrder(ops.level)) {
        *specBytes = up64(8 * N + 8) + up64(N + 4) + 256;
        *initBytes = order <= 10 ? 0 : up64(N + 4) + 64;
        *workBytes = ops.level == 0 ? 0 : up64(8 * N) + 64;
    } else {
        uint32_t spec = 0, init = 0, work = 0;
        ops.planSizes(order, &spec, &init, &work);
        *specBytes = static_cast<int32_t>(spec + 256);
        *initBytes = up64(N + 4) + static_cast<int32_t>(init) + 64;
        *workBytes = work > 0 ? static_cast<int32_t>(work + 64) : 0;
    }
    return kDspOk;
}

DspStatus init(const LevelOps& ops, DspFftSplitSpec_f32** out, int32_t order, int32_t flag, int32_t hint,
               void* specBuffer, void* initBuffer) {
    if (out == nullptr) return kDspErrNullPointer;
    if (static_cast<uint32_t>(order) > 30 || order > largestOrder(ops.level)) return kDspErrBadFftOrder;
    if (specBuffer == nullptr) return kDspErrNullPointer;
    DspFftSplitSpec_f32* spec = reinterpret_cast<DspFftSplitSpec_f32*>(alignUp64(specBuffer));
    ops.zero(spec, kDspFftSpecHeaderBytes);
    spec->order = order;
    spec->hint = hint;
    spec->owned = 0;
    const int64_t N = int64_t(1) << order;
    switch (flag) {
        case kDspFftScaleNone: spec->tag = kDspFftTagSplitInit; break;
        case kDspFftScaleSqrt:
            spec->tag = kDspFftTagSplitInit;
            spec->scaleForward = spec->scaleInverse = 1;
            spec->scaleFactor = static_cast<float>(1.0 / std::sqrt(static_cast<double>(N)));
            break;
        case kDspFftScaleForward:
            spec->tag = kDspFftTagSplitInit;
            spec->scaleForward = 1;
            spec->scaleFactor = 1.0f / static_cast<float>(N);
            break;
        case kDspFftScaleInverse:
            spec->tag = kDspFftTagSplitInit;
            spec->scaleInverse = 1;
            spec->scaleFactor = 1.0f / static_cast<float>(N);
            break;
        default: spec->tag = kDspFftTagDead; return kDspErrBadFftFlag;
    }
    if (order <= largestCodeletOrder(ops.level)) {
        spec->workBytes = 0;
        *out = spec;
        return kDspOk;
    }
    const float* sine = kDspFftSineTable1024;
    int32_t sineOrder = 10;
    uint8_t* scratch = nullptr;
    if (order > 10) {
        if (initBuffer == nullptr) return kDspErrNullPointer;
        float* table = reinterpret_cast<float*>(alignUp64(initBuffer));
        scratch = ops.sine(order, table);
        sine = table;
        sineOrder = order;
    }
    int32_t* list = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(spec) + kDspFftSpecHeaderBytes);
    spec->bitRevList = list;
    if (order <= largestDirectOrder(ops.level)) {
        uint8_t* end = ops.list(order, list);
        spec->twiddles = end;
        ops.twiddles(order, sine, static_cast<uint32_t>(sineOrder), end);
        spec->workBytes = ops.level == 0 ? 0 : up64(8 * N);
    } else {
        ops.planInit(spec, order, sine, sineOrder, list, scratch);
    }
    *out = spec;
    return kDspOk;
}

DspStatus createImpl(const LevelOps& ops, DspFftSplitSpec_f32** out, int32_t order, int32_t flag, int32_t hint) {
    if (out == nullptr) return kDspErrNullPointer;
    int32_t specBytes = 0, initBytes = 0, workBytes = 0;
    const DspStatus sized = getSize(ops, order, flag, &specBytes, &initBytes, &workBytes);
    if (sized != kDspOk) return sized;
    uint8_t* block = dspMalloc_u8_L0(specBytes);
    if (block == nullptr) return kDspErrNoMemory;
    uint8_t* initBuffer = nullptr;
    if (initBytes > 0) {
        initBuffer = dspMalloc_u8_L0(initBytes);
        if (initBuffer == nullptr) {
            dspFree_L0(block);
            return kDspErrNoMemory;
        }
    }
    DspFftSplitSpec_f32* spec = nullptr;
    const DspStatus status = init(ops, &spec, order, flag, hint, block, initBuffer);
    dspFree_L0(initBuffer);
    if (status != kDspOk) {
        dspFree_L0(block);
        return status;
    }
    spec->owned = 1;
    spec->block = block;
    *out = spec;
    return kDspOk;
}

DspStatus create(const LevelOps& ops, DspFftSplitSpec_f32** out, int32_t order, int32_t flag, int32_t hint) {
    if (out == nullptr) return kDspErrNullPointer;
    DspFftSplitSpec_f32* spec = nullptr;
    const DspStatus status = createImpl(ops, &spec, order, flag, hint);
    if (status != kDspOk) return status;
    spec->tag = kDspFftTagSplitReady;
    *out = spec;
    return kDspOk;
}

DspStatus freeSpec(DspFftSplitSpec_f32* spec) {
    if (spec == nullptr) return kDspErrNullPointer;
    if (spec->tag != kDspFftTagSplitReady) return kDspErrTagMismatch;
    spec->tag = kDspFftTagDead;
    if (spec->owned == 1) dspFree_L0(spec->block);
    return kDspOk;
}

}  // namespace

extern "C" {

#define TVX_FFT_SPLIT_SPEC_MEMBERS(L, n)                                                                     \
    DspStatus dspFftSplitSpecGetSize_f32_##L(int32_t order, int32_t flag, int32_t, int32_t* specBytes,      \
                                             int32_t* initBytes, int32_t* workBytes) {                      \
        return getSize(kOps[n], order, flag, specBytes, initBytes, workBytes);                              \
    }                                                                                                       \
    DspStatus dspFftSplitSpecInit_f32_##L(DspFftSplitSpec_f32** spec, int32_t order, int32_t flag,           \
                                          int32_t hint, void* specBuffer, void* initBuffer) {               \
        return init(kOps[n], spec, order, flag, hint, specBuffer, initBuffer);                              \
    }                                                                                                       \
    DspStatus dspFftSplitSpecCreateImpl_f32_##L(DspFftSplitSpec_f32** spec, int32_t order, int32_t flag,     \
                                                int32_t hint) {                                             \
        return createImpl(kOps[n], spec, order, flag, hint);                                                \
    }                                                                                                       \
    DspStatus dspFftSplitSpecCreate_f32_##L(DspFftSplitSpec_f32** spec, int32_t order, int32_t flag,         \
                                            int32_t hint) {                                                 \
        return create(kOps[n], spec, order, flag, hint);                                                    \
    }
TVX_FFT_SPLIT_SPEC_MEMBERS(L0, 0)
TVX_FFT_SPLIT_SPEC_MEMBERS(L1, 1)
TVX_FFT_SPLIT_SPEC_MEMBERS(L2, 2)
TVX_FFT_SPLIT_SPEC_MEMBERS(L3, 3)
TVX_FFT_SPLIT_SPEC_MEMBERS(L4, 4)
TVX_FFT_SPLIT_SPEC_MEMBERS(L5, 5)
TVX_FFT_SPLIT_SPEC_MEMBERS(L6, 6)
#undef TVX_FFT_SPLIT_SPEC_MEMBERS

// The three members differ only in the release routine of their levels,
// which are interchangeable copies here.
DspStatus dspFftSplitSpecFree_f32_L0(DspFftSplitSpec_f32* spec) { return freeSpec(spec); }
DspStatus dspFftSplitSpecFree_f32_L3(DspFftSplitSpec_f32* spec) { return freeSpec(spec); }
DspStatus dspFftSplitSpecFree_f32_L5(DspFftSplitSpec_f32* spec) { return freeSpec(spec); }

DspStatus dspFftSplitGetBufferSize_f32_L0(const DspFftSplitSpec_f32* spec, int32_t* size) {
    if (size == nullptr || spec == nullptr) return kDspErrNullPointer;
    if (spec->tag != kDspFftTagSplitReady) return kDspErrTagMismatch;
    *size = spec->workBytes >= 1 ? spec->workBytes + 64 : 0;
    return kDspOk;
}

}  // extern "C"
