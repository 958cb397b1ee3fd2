// Records of the double-precision split FFT: size query, initialisation,
// creation, release and buffer size at every level, with their statuses.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;

namespace {

// Checks the record life cycle of the double-precision split FFT by feeding the same expectations
// to one function per level. Size queries and initialisation go straight to the level's own
// function through the tables below, so they run at every level. Creation, buffer size and release
// mostly go through the public stubs, which take no level argument and are therefore called inside
// a LevelScope and only where levelSupported agrees. The tables are indexed by the loop's level,
// so a new level needs an entry in each of them.
typedef DspStatus (*SizeFn)(int32_t, int32_t, int32_t, uint32_t*, uint32_t*, int32_t*);
typedef DspStatus (*InitFn)(DspFftSplitSpec_f64**, int32_t, int32_t, int32_t, uint8_t*, uint8_t*);
const SizeFn kSize[7] = {dspFftSplitSpecGetSize_f64_L0, dspFftSplitSpecGetSize_f64_L1, dspFftSplitSpecGetSize_f64_L2,
                         dspFftSplitSpecGetSize_f64_L3, dspFftSplitSpecGetSize_f64_L4, dspFftSplitSpecGetSize_f64_L5,
                         dspFftSplitSpecGetSize_f64_L6};
const InitFn kInit[7] = {dspFftSplitSpecInit_f64_L0, dspFftSplitSpecInit_f64_L1, dspFftSplitSpecInit_f64_L2,
                         dspFftSplitSpecInit_f64_L3, dspFftSplitSpecInit_f64_L4, dspFftSplitSpecInit_f64_L5,
                         dspFftSplitSpecInit_f64_L6};
// Order 27 must be accepted where the entry is 27 and refused at levels 0 and 3; order 28 is
// refused at every level.
const int kLargest[7] = {26, 27, 27, 26, 27, 27, 27};
// Orders up to this run a codelet.
int codeletMax(int level) { return level >= 5 ? 6 : 5; }

// Rounds up to a multiple of 64 by adding 63 and clearing the low six bits: 1040 becomes 1103,
// then 1088. The sum is formed in 64 bits and narrowed only at the end.
uint32_t ceil64(uint64_t x) { return uint32_t((x + 63) & ~uint64_t(63)); }

}  // namespace

TEST(FftDoubleSpec, SizeQueryChecksInOrder) {
    uint32_t r = 1, i = 1;
    int32_t w = 1;
    struct Case {
        int32_t order, flag;
        bool nullOut;
        DspStatus expect;
    };
    // Each row breaks more than one rule where precedence matters. Order 31 wins over both a null
    // output and flag 3, so the general order range comes first. Order 28 with flag 3 reports the
    // flag and only with flag 8 the order, so the level's own limit is tested after the flag.
    const Case cases[] = {
        {-1, 8, true, kDspErrBadFftOrder}, {31, 8, true, kDspErrBadFftOrder}, {31, 3, false, kDspErrBadFftOrder},
        {28, 3, false, kDspErrBadFftFlag}, {6, 8, true, kDspErrNullPointer},  {6, 0, false, kDspErrBadFftFlag},
        {28, 8, false, kDspErrBadFftOrder},
    };
    for (int level = 0; level < kDspLevelCount; ++level) {
        for (const Case& c : cases) {
            const DspStatus st = kSize[level](c.order, c.flag, 0, &r, &i, c.nullOut ? nullptr : &w);
            EXPECT_EQ(st, c.expect) << "level " << level << " order " << c.order << " flag " << c.flag;
        }
        // 27 is the one order on which the levels disagree, so its status is taken from kLargest
        // instead of the shared rows.
        EXPECT_EQ(kSize[level](27, 8, 0, &r, &i, &w), kLargest[level] >= 27 ? kDspOk : kDspErrBadFftOrder);
    }
}

TEST(FftDoubleSpec, SizesOfCodeletAndInCacheOrders) {
    for (int level = 0; level < kDspLevelCount; ++level) {
        for (int order = 0; order <= kInCacheMax[level]; ++order) {
            uint32_t r = 0, i = 0;
            int32_t w = 0;
            ASSERT_EQ(kSize[level](order, 1, 0, &r, &i, &w), kDspOk);
            const uint64_t N = uint64_t(1) << order;
            // Levels 0 and 3 work without a scratch buffer, so their work size stays 0 at every
            // order tested here.
            const bool paired = level != 0 && level != 3;
            if (order <= codeletMax(level)) {
                EXPECT_EQ(r, 208u);
                EXPECT_EQ(i, 0u);
                EXPECT_EQ(w, 0);
            } else {
                // For order 6, N is 64: 1040 rounds to 1088, 68 rounds to 128, and with 256 the
                // record takes 1472 bytes.
                EXPECT_EQ(r, ceil64(16 * N + 16) + ceil64(N + 4) + 256) << level << " " << order;
                // Initialisation needs scratch memory only above order 10. At order 11, 4104
                // rounds to 4160 and the extra 64 give 4224.
                EXPECT_EQ(i, order > 10 ? ceil64(2 * N + 8) + 64 : 0u);
                EXPECT_EQ(w, paired ? int32_t(ceil64(16 * N) + 64) : 0);
            }
        }
    }
}

// Creation, the reported buffer size and release through the public stubs
// at each level, for the orders of every path.
TEST(FftDoubleSpec, CreateUseFreePerLevel) {
    // Adds one order per level beyond the codelet and in-cache ones, so that a record for the
    // remaining path is also created and released.
    const int firstLarge[7] = {11, 15, 17, 13, 17, 18, 18};
    for (int level = 0; level < kDspLevelCount; ++level) {
        if (!levelSupported(level)) continue;
        // Creation, size query and release all stay inside this scope, so the stubs handle the
        // record at one and the same level.
        LevelScope scope(level);
        for (int order : {0, 5, 6, kInCacheMax[level], firstLarge[level]}) {
            DspFftSplitSpec_f64* spec = nullptr;
            ASSERT_EQ(dspFftSplitSpecCreate_f64(&spec, order, kDspFftScaleSqrt, 77), kDspOk);
            ASSERT_NE(spec, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(spec) % 64, 0u);
            // Creation leaves id 8, whereas plain initialisation leaves 7; later calls use the id
            // to tell the two apart.
            EXPECT_EQ(spec->tag, 8u);
            EXPECT_EQ(spec->order, order);
            EXPECT_EQ(spec->hint, 77);
            EXPECT_EQ(spec->owned, 1u);
            // Compared exactly, so the library's factor must round to the same double as this
            // expression. For order 6 it is 1/8.
            EXPECT_EQ(spec->scaleFactor, 1.0 / std::sqrt(std::ldexp(1.0, order)));
            // Starts at 1 so that a reported size of 0 is seen to have been written.
            uint32_t bytes = 1;
            ASSERT_EQ(dspFftSplitGetBufferSize_f64(spec, &bytes), kDspOk);
            // The 64 extra bytes leave room to align a caller's buffer; a record without work
            // memory reports 0, not 64.
            EXPECT_EQ(bytes, spec->workBytes > 0 ? uint32_t(spec->workBytes) + 64 : 0u);
            if (order <= codeletMax(level)) {
                EXPECT_EQ(spec->bitRevList, nullptr);
                EXPECT_EQ(bytes, 0u);
            } else {
                // The list follows the record in the same block, 144 bytes after its start.
                EXPECT_EQ(reinterpret_cast<uint8_t*>(spec->bitRevList), reinterpret_cast<uint8_t*>(spec) + 144);
            }
            EXPECT_EQ(dspFftSplitSpecFree_f64(spec), kDspOk);
        }
    }
}

TEST(FftDoubleSpec, BufferSizesNamedCases) {
    struct Case {
        int level, order;
        uint32_t buffer;
    };
    // The same formula with fixed numbers: level 5 needs nothing at order 6 but 16 * 128 + 64 =
    // 2112 bytes at order 7, and levels 0 and 3 need none.
    const Case cases[] = {{1, 6, 1088}, {0, 10, 0},          {3, 11, 0},
                          {3, 12, 0},   {2, 16, ceil64(16u << 16) + 64}, {5, 6, 0},
                          {6, 6, 0},    {5, 7, 2048 + 64},               {6, 17, (16u << 17) + 64}};
    for (const Case& c : cases) {
        if (!levelSupported(c.level)) continue;
        LevelScope scope(c.level);
        DspFftSplitSpec_f64* spec = nullptr;
        ASSERT_EQ(dspFftSplitSpecCreate_f64(&spec, c.order, kDspFftScaleNone, 0), kDspOk);
        uint32_t bytes = 1;
        EXPECT_EQ(dspFftSplitGetBufferSize_f64(spec, &bytes), kDspOk);
        EXPECT_EQ(bytes, c.buffer) << "level " << c.level << " order " << c.order;
        EXPECT_EQ(spec->scaleForward | spec->scaleInverse, 0u);
        // With no scaling the factor is 0.0 and not 1.0, so code must look at the direction flags
        // before it multiplies by it.
        EXPECT_EQ(spec->scaleFactor, 0.0);
        dspFftSplitSpecFree_f64(spec);
    }
}

TEST(FftDoubleSpec, ScaleFlags) {
    struct Case {
        int32_t flag;
        uint32_t fwd, inv;
        double scale;
    };
    // With N = 64, flags 1 and 2 put the whole 1/64 on one direction. Flag 4 puts 1/8 on both,
    // whose product is again 1/64.
    const Case cases[] = {{1, 1, 0, 1.0 / 64}, {2, 0, 1, 1.0 / 64}, {4, 1, 1, 0.125}, {8, 0, 0, 0.0}};
    for (const Case& c : cases) {
        DspFftSplitSpec_f64* spec = nullptr;
        ASSERT_EQ(dspFftSplitSpecCreate_f64_L0(&spec, 6, c.flag, 0), kDspOk);
        EXPECT_EQ(spec->scaleForward, c.fwd);
        EXPECT_EQ(spec->scaleInverse, c.inv);
        EXPECT_EQ(spec->scaleFactor, c.scale);
        dspFftSplitSpecFree_f64_L0(spec);
    }
    // A recognisable value that is never dereferenced; it must survive the failed creations below.
    DspFftSplitSpec_f64* spec = reinterpret_cast<DspFftSplitSpec_f64*>(uintptr_t(1));
    EXPECT_EQ(dspFftSplitSpecCreate_f64_L0(&spec, 6, 3, 0), kDspErrBadFftFlag);
    EXPECT_EQ(dspFftSplitSpecCreate_f64_L0(&spec, 27, 8, 0), kDspErrBadFftOrder);
    EXPECT_EQ(dspFftSplitSpecCreate_f64_L0(nullptr, 6, 8, 0), kDspErrNullPointer);
    EXPECT_EQ(spec, reinterpret_cast<DspFftSplitSpec_f64*>(uintptr_t(1)));
}

// A record initialised in caller memory stays in state 7 and is refused by
// the operations that need a created record.
TEST(FftDoubleSpec, InitialisedOnlyAndRefusedRecords) {
    for (int level = 0; level < kDspLevelCount; ++level) {
        // Large enough for the biggest record built here: at order 11 the size formula gives 32832
        // + 2112 + 256 = 35200 bytes.
        std::vector<uint8_t> block(70000), initBuffer(70000);
        DspFftSplitSpec_f64* spec = nullptr;
        ASSERT_EQ(kInit[level](&spec, 8, 4, 5, block.data(), nullptr), kDspOk);
        EXPECT_EQ(spec->tag, 7u);
        EXPECT_EQ(spec->owned, 0u);
        // The record is placed at an aligned address inside the block, so callers must use the
        // returned pointer and not the block's start.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(spec) % 64, 0u);
        uint32_t bytes = 0;
        EXPECT_EQ(dspFftSplitGetBufferSize_f64_L0(spec, &bytes), kDspErrTagMismatch);
        EXPECT_EQ(level == 3 ? dspFftSplitSpecFree_f64_L3(spec) : dspFftSplitSpecFree_f64_L0(spec),
                  kDspErrTagMismatch);
        // A refused release must not alter the record, which is reused below.
        EXPECT_EQ(spec->tag, 7u);
        Planes x = randomPlanes(256, 1), copy = x;
        EXPECT_EQ(dspFftForwardSplit_f64_L0(x.re.data(), x.im.data(), x.re.data(), x.im.data(), spec, nullptr),
                  kDspErrTagMismatch);
        EXPECT_TRUE(sameBits(x.re, copy.re) && sameBits(x.im, copy.im));

        // A bad flag: header cleared, id 0, order and hint kept, no output.
        DspFftSplitSpec_f64* out = nullptr;
        // The block is the same, so the record lands at the same address and can be inspected
        // through spec although out stays null.
        EXPECT_EQ(kInit[level](&out, 9, 16, 42, block.data(), nullptr), kDspErrBadFftFlag);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(spec->tag, 0u);
        EXPECT_EQ(spec->order, 9);
        EXPECT_EQ(spec->hint, 42);

        // Above order 10 the sine table needs the init buffer.
        EXPECT_EQ(kInit[level](&out, 11, 8, 0, block.data(), nullptr), kDspErrNullPointer);
        EXPECT_EQ(out, nullptr);
        // The id is already 7 when the missing buffer is noticed, so success has to be read from
        // the status or the output pointer.
        EXPECT_EQ(spec->tag, 7u);
        EXPECT_EQ(kInit[level](&out, 11, 8, 0, nullptr, initBuffer.data()), kDspErrNullPointer);
        EXPECT_EQ(kInit[level](nullptr, 11, 8, 0, block.data(), initBuffer.data()), kDspErrNullPointer);
        EXPECT_EQ(kInit[level](&out, -3, 8, 0, block.data(), initBuffer.data()), kDspErrBadFftOrder);
    }
    // Unlike the C library's free, releasing null is an error.
    EXPECT_EQ(dspFftSplitSpecFree_f64(nullptr), kDspErrNullPointer);
    uint32_t bytes = 0;
    EXPECT_EQ(dspFftSplitGetBufferSize_f64(nullptr, &bytes), kDspErrNullPointer);
    DspFftSplitSpec_f64* spec = nullptr;
    ASSERT_EQ(dspFftSplitSpecCreate_f64(&spec, 6, 8, 0), kDspOk);
    EXPECT_EQ(dspFftSplitGetBufferSize_f64(spec, nullptr), kDspErrNullPointer);
    EXPECT_EQ(dspFftSplitSpecFree_f64(spec), kDspOk);
}

#if defined(__SANITIZE_ADDRESS__)
#define TVX_FFTD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Kept in a nested condition because a preprocessor without __has_feature could not parse the call
// inside a combined expression.
#define TVX_FFTD_ASAN 1
#endif
#endif

#ifndef TVX_FFTD_ASAN
namespace {
// 0 when an order-27 creation under a 256 MiB address-space limit gives -9
// and leaves the output as it was.
int createUnderLimit() {
    rlimit limit;
    // 256 shifted by 20 is 268435456 bytes. The hard limit is lowered too, which an ordinary
    // process cannot undo, so this must run only in a child process.
    limit.rlim_cur = limit.rlim_max = rlim_t(256) << 20;
    setrlimit(RLIMIT_AS, &limit);
    DspFftSplitSpec_f64* const marker = reinterpret_cast<DspFftSplitSpec_f64*>(uintptr_t(64));
    DspFftSplitSpec_f64* spec = marker;
    // Calls level 1 directly: level 0 would refuse order 27 with an order error before any
    // allocation.
    const DspStatus st = dspFftSplitSpecCreate_f64_L1(&spec, 27, kDspFftScaleNone, 0);
    return st == kDspErrNoMemory && spec == marker ? 0 : 1;
}
}  // namespace
#endif

// A creation whose record block cannot be allocated answers -9 and leaves
// the caller's pointer alone (address space limited in a child process).
TEST(FftDoubleSpecDeathTest, CreationOutOfMemory) {
#ifdef TVX_FFTD_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more than the limit";
#else
    // The child can report only through its exit code, so 0 stands for success. _Exit ends it
    // without running static destructors or exit handlers under the tight memory limit.
    EXPECT_EXIT(std::_Exit(createUnderLimit()), ::testing::ExitedWithCode(0), "");
#endif
}
