// Split-complex FFT spec records and entries: sizes, initialisation,
// create and free, the buffer-size query, argument checks and the roads of
// each level.
#include <cmath>
#include <cstring>
#include <vector>

#include "DspLib/FFTSingle/Split/DspFftSplit.h"
#include "SplitFftReference.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TVX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_UNDER_ASAN 1
#endif
#endif

using namespace splittest;

namespace {

// Checks the life of a split FFT spec: the sizes asked for, initialisation in caller memory,
// creation in owned memory, the buffer query and free. The tag field ties these together: init and
// the create bodies leave a record marked as initialised, and the transforms, the buffer query and
// free accept it only once it is marked ready. Many tests call the per-level functions directly
// through tables, while others go through the public entries under a scoped level. The last test
// makes a work buffer allocation fail in a child process.
typedef DspStatus (*SizeFn)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*);
typedef DspStatus (*InitFn)(DspFftSplitSpec_f32**, int32_t, int32_t, int32_t, void*, void*);
typedef DspStatus (*CreateFn)(DspFftSplitSpec_f32**, int32_t, int32_t, int32_t);

// The index is the level in all three tables. The entries are called directly, without asking
// whether the machine supports the level, so sizes and create bodies are checked for all seven.
const SizeFn kSize[7] = {dspFftSplitSpecGetSize_f32_L0, dspFftSplitSpecGetSize_f32_L1, dspFftSplitSpecGetSize_f32_L2,
                         dspFftSplitSpecGetSize_f32_L3, dspFftSplitSpecGetSize_f32_L4, dspFftSplitSpecGetSize_f32_L5,
                         dspFftSplitSpecGetSize_f32_L6};
const InitFn kInit[7] = {dspFftSplitSpecInit_f32_L0, dspFftSplitSpecInit_f32_L1, dspFftSplitSpecInit_f32_L2,
                         dspFftSplitSpecInit_f32_L3, dspFftSplitSpecInit_f32_L4, dspFftSplitSpecInit_f32_L5,
                         dspFftSplitSpecInit_f32_L6};
// Unlike init, these take no memory arguments: the record they return lies in a block it owns.
const CreateFn kCreateImpl[7] = {dspFftSplitSpecCreateImpl_f32_L0, dspFftSplitSpecCreateImpl_f32_L1,
                                 dspFftSplitSpecCreateImpl_f32_L2, dspFftSplitSpecCreateImpl_f32_L3,
                                 dspFftSplitSpecCreateImpl_f32_L4, dspFftSplitSpecCreateImpl_f32_L5,
                                 dspFftSplitSpecCreateImpl_f32_L6};

// Rounds up to a multiple of 64 and leaves exact multiples alone: 8196 becomes 8256 and 131076
// becomes 131136.
int64_t up64(int64_t x) { return (x + 63) & ~int64_t(63); }

TEST(SplitSpecSize, SmallAndDirectOrdersOfEveryLevel) {
    // Up to lastSmall a level needs only the fixed 208 bytes. From there up to lastDirect the
    // sizes follow the formulas in N below; higher orders are covered by the next test.
    const int lastSmall[7] = {5, 5, 5, 5, 5, 6, 6};
    const int lastDirect[7] = {10, 16, 17, 15, 17, 18, 18};
    for (int level = 0; level < 7; ++level) {
        for (int order = 0; order <= lastDirect[level]; ++order) {
            // The -1 start values make an output that the call leaves unwritten fail the
            // comparisons.
            int32_t spec = -1, init = -1, work = -1;
            ASSERT_EQ(kSize[level](order, kDspFftScaleNone, 0, &spec, &init, &work), kDspOk);
            const int64_t N = int64_t(1) << order;
            if (order <= lastSmall[level]) {
                EXPECT_EQ(spec, 208);
                EXPECT_EQ(init, 0);
                EXPECT_EQ(work, 0);
                continue;
            }
            EXPECT_EQ(spec, 9 * N + 384) << level << "/" << order;
            // The init buffer appears only above order 10, the same limit at which init starts to
            // refuse a null init pointer.
            EXPECT_EQ(init, order <= 10 ? 0 : N + 128) << level << "/" << order;
            EXPECT_EQ(work, level == 0 ? 0 : 8 * N + 64) << level << "/" << order;
        }
    }
    // The same formulas pinned as plain numbers: 9 * 64 + 384 = 960 for order 6, and 2048 + 128 =
    // 2176 for order 11.
    int32_t spec, init, work;
    ASSERT_EQ(dspFftSplitSpecGetSize_f32_L0(6, 1, 0, &spec, &init, &work), kDspOk);
    EXPECT_EQ(spec, 960);
    ASSERT_EQ(dspFftSplitSpecGetSize_f32_L1(11, 1, 0, &spec, &init, &work), kDspOk);
    EXPECT_EQ(init, 2176);
}

TEST(SplitSpecSize, LargeOrdersAddHeaderSineAndSlack) {
    struct Case {
        int level, order;
        int32_t spec, init, work;
    };
    // Plan sizes: level 0 order 13 gives 76224/1088/1024, level 1 order 17
    // gives 721024/0/65536.
    const Case cases[] = {{0, 13, 76224 + 256, int32_t(up64(8192 + 4)) + 1088 + 64, 1024 + 64},
                          {1, 17, 721024 + 256, int32_t(up64(131072 + 4)) + 64, 65536 + 64}};
    for (const Case& c : cases) {
        int32_t spec, init, work;
        ASSERT_EQ(kSize[c.level](c.order, kDspFftScaleInverse, 0, &spec, &init, &work), kDspOk);
        EXPECT_EQ(spec, c.spec);
        EXPECT_EQ(init, c.init);
        EXPECT_EQ(work, c.work);
    }
    int32_t spec, init, work;
    ASSERT_EQ(dspFftSplitSpecGetSize_f32_L0(12, 8, 0, &spec, &init, &work), kDspOk);
    EXPECT_EQ(work, 0);  // no split at 2^12: no work buffer
}

TEST(SplitSpecSize, ChecksInTheirOrder) {
    int32_t a, b, c;
    struct Case {
        int level, order, flag;
        bool nullOut;
        DspStatus want;
    };
    // The cases with two faults fix which error wins. Order -1 is reported before the null
    // pointer, but order 29 at level 0 is not, so the level's own limit is tested after the
    // pointers. Order 29 with flag 3 at level 1 likewise reports the flag first. The limit itself
    // is 27 at level 0 and 28 at level 1.
    const Case cases[] = {
        {0, -1, 8, true, kDspErrBadFftOrder},  {1, 31, 8, false, kDspErrBadFftOrder},
        {0, 29, 8, true, kDspErrNullPointer},  {1, 29, 3, false, kDspErrBadFftFlag},
        {0, 28, 8, false, kDspErrBadFftOrder}, {1, 28, 8, false, kDspOk},
        {1, 29, 8, false, kDspErrBadFftOrder}, {3, 5, 3, false, kDspErrBadFftFlag},
        {0, 27, 4, false, kDspOk},             {2, 0, 0, false, kDspErrBadFftFlag},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(kSize[t.level](t.order, t.flag, 0, t.nullOut ? nullptr : &a, &b, &c), t.want)
            << "level " << t.level << " order " << t.order << " flag " << t.flag;
    }
    // All three outputs are required, even at order 5 where the init and work sizes would be 0.
    EXPECT_EQ(dspFftSplitSpecGetSize_f32_L1(5, 8, 0, &a, nullptr, &c), kDspErrNullPointer);
    EXPECT_EQ(dspFftSplitSpecGetSize_f32_L1(5, 8, 0, &a, &b, nullptr), kDspErrNullPointer);
}

TEST(SplitSpecInit, HeaderOfEachFlagInCallerMemory) {
    struct Case {
        int order, flag;
        uint32_t fwd, inv;
        float factor;
    };
    // The factor is 1/N for a one-way flag and 1/sqrt(N) for the square-root flag: order 3 gives
    // 1/8, order 12 gives 1/64. With no scaling it is 0, not 1, so code must look at the two scale
    // fields before using it.
    const Case cases[] = {{1, kDspFftScaleSqrt, 1, 1, 0.70710677f},
                          {3, kDspFftScaleForward, 1, 0, 0.125f},
                          {8, kDspFftScaleInverse, 0, 1, 1.0f / 256},
                          {0, kDspFftScaleNone, 0, 0, 0.0f},
                          {12, kDspFftScaleSqrt, 1, 1, 1.0f / 64}};
    for (int level = 0; level < 2; ++level) {
        for (const Case& c : cases) {
            int32_t specBytes, initBytes, workBytes;
            ASSERT_EQ(kSize[level](c.order, c.flag, 0, &specBytes, &initBytes, &workBytes), kDspOk);
            // The 0xA5 filler shows up any header field that init fails to write, including the
            // reserved ones. The extra init byte keeps that vector from being empty and lets the
            // call below pass an odd address.
            std::vector<uint8_t> mem(specBytes, 0xA5), init(initBytes + 1);
            DspFftSplitSpec_f32* spec = nullptr;
            // An offset of 3 guarantees a misaligned start, so init itself has to move the record
            // up to a 64-byte boundary.
            ASSERT_EQ(kInit[level](&spec, c.order, c.flag, 7, mem.data() + 3, initBytes ? init.data() + 1 : nullptr),
                      kDspOk);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(spec) % 64, 0u);
            EXPECT_GE(reinterpret_cast<uint8_t*>(spec), mem.data() + 3);
            EXPECT_EQ(spec->tag, kDspFftTagSplitInit);
            EXPECT_EQ(spec->order, c.order);
            EXPECT_EQ(spec->hint, 7);
            EXPECT_EQ(spec->owned, 0u);
            EXPECT_EQ(spec->block, nullptr);
            EXPECT_EQ(spec->scaleForward, c.fwd);
            EXPECT_EQ(spec->scaleInverse, c.inv);
            EXPECT_EQ(spec->scaleFactor, c.factor);
            EXPECT_EQ(spec->reserved32, 0u);  // the gaps of the header stay zero
            EXPECT_EQ(spec->reserved72, nullptr);
            if (c.order >= 6) {
                // The list begins 144 bytes after the start of the record; below order 6 there is
                // none.
                EXPECT_EQ(reinterpret_cast<uint8_t*>(spec->bitRevList), reinterpret_cast<uint8_t*>(spec) + 144);
            } else {
                EXPECT_EQ(spec->bitRevList, nullptr);
                EXPECT_EQ(spec->workBytes, 0);
            }
            // A record made in caller memory is not usable until created.
            float re[4096] = {}, im[4096] = {};
            EXPECT_EQ(dspFftForwardSplit_f32_L0(re, im, re, im, spec, nullptr), kDspErrTagMismatch);
            EXPECT_EQ(dspFftSplitSpecFree_f32_L0(spec), kDspErrTagMismatch);
            // The 5 must survive, since a refused query may not touch its output.
            int32_t size = 5;
            EXPECT_EQ(dspFftSplitGetBufferSize_f32_L0(spec, &size), kDspErrTagMismatch);
            EXPECT_EQ(size, 5);
        }
    }
}

TEST(SplitSpecInit, RefusalsLeaveTheOutPointer) {
    std::vector<uint8_t> mem(1 << 16);
    // A marker address that is never dereferenced; finding it unchanged at the end covers all the
    // refusals above.
    DspFftSplitSpec_f32* spec = reinterpret_cast<DspFftSplitSpec_f32*>(0x1);
    EXPECT_EQ(dspFftSplitSpecInit_f32_L0(nullptr, 5, 8, 0, mem.data(), nullptr), kDspErrNullPointer);
    EXPECT_EQ(dspFftSplitSpecInit_f32_L0(&spec, 28, 8, 0, mem.data(), nullptr), kDspErrBadFftOrder);
    EXPECT_EQ(dspFftSplitSpecInit_f32_L1(&spec, -2, 8, 0, mem.data(), nullptr), kDspErrBadFftOrder);
    EXPECT_EQ(dspFftSplitSpecInit_f32_L1(&spec, 5, 8, 0, nullptr, nullptr), kDspErrNullPointer);
    // Order above 10 without an init buffer.
    EXPECT_EQ(dspFftSplitSpecInit_f32_L1(&spec, 11, 8, 0, mem.data(), nullptr), kDspErrNullPointer);
    // A bad flag: tag 0 in the caller's memory.
    EXPECT_EQ(dspFftSplitSpecInit_f32_L0(&spec, 4, 3, 0, mem.data(), nullptr), kDspErrBadFftFlag);
    // Repeats the rounding init applies to caller memory, to find the record without the out
    // pointer. The vector starts zeroed, so it is the order of 4, not the zero tag, that proves
    // init wrote to the record before it refused the flag.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t(63);
    const DspFftSplitSpec_f32* written = reinterpret_cast<const DspFftSplitSpec_f32*>(at);
    EXPECT_EQ(written->tag, kDspFftTagDead);
    EXPECT_EQ(written->order, 4);
    EXPECT_EQ(spec, reinterpret_cast<DspFftSplitSpec_f32*>(0x1));
}

TEST(SplitSpecCreate, CreateBodyAndCreateAtEveryLevel) {
    for (int level = 0; level < 7; ++level) {
        DspFftSplitSpec_f32* spec = nullptr;
        EXPECT_EQ(kCreateImpl[level](nullptr, 6, 8, 0), kDspErrNullPointer);
        EXPECT_EQ(kCreateImpl[level](&spec, 6, 5, 0), kDspErrBadFftFlag);
        // One past the last order of each level: 27 at level 0, 28 at the others.
        EXPECT_EQ(kCreateImpl[level](&spec, level == 0 ? 28 : 29, 8, 0), kDspErrBadFftOrder);
        EXPECT_EQ(spec, nullptr);
        for (int order : {0, 7, 12}) {
            ASSERT_EQ(kCreateImpl[level](&spec, order, kDspFftScaleForward, 3), kDspOk);
            EXPECT_EQ(spec->tag, kDspFftTagSplitInit);  // the create operation finishes it
            EXPECT_EQ(spec->owned, 1u);
            EXPECT_NE(spec->block, nullptr);
            // The record may lie further on than the start of its block, so the two pointers need
            // not be equal.
            EXPECT_LE(static_cast<uint8_t*>(spec->block), reinterpret_cast<uint8_t*>(spec));
            // Free refuses a record that is only initialised, so the test marks it ready by hand.
            // The level 0 free then takes records made at any level.
            spec->tag = kDspFftTagSplitReady;
            EXPECT_EQ(dspFftSplitSpecFree_f32_L0(spec), kDspOk);
        }
    }
}

TEST(SplitSpecCreate, PublicOperationsCheckTheirArguments) {
    for (int level : {0, 1}) {
        if (!tvxtest::dspLevelSupported(level)) continue;
        ScopedLevel scoped(level);
        EXPECT_EQ(dspFftSplitSpecCreate_f32(nullptr, 5, 8, 0), kDspErrNullPointer);
        // Another marker address: the bad flag must leave it alone, and the valid create after it
        // replaces it.
        DspFftSplitSpec_f32* spec = reinterpret_cast<DspFftSplitSpec_f32*>(0x2);
        EXPECT_EQ(dspFftSplitSpecCreate_f32(&spec, 7, 16, 0), kDspErrBadFftFlag);
        EXPECT_EQ(spec, reinterpret_cast<DspFftSplitSpec_f32*>(0x2));
        ASSERT_EQ(dspFftSplitSpecCreate_f32(&spec, 7, 8, 0), kDspOk);
        EXPECT_EQ(spec->tag, kDspFftTagSplitReady);
        float re[128] = {}, im[128] = {}, out[128];
        // A known value in the output, checked after the refused transforms to show that none of
        // them wrote to it.
        out[0] = 42;
        EXPECT_EQ(dspFftForwardSplit_f32(re, im, out, nullptr, spec, nullptr), kDspErrNullPointer);
        EXPECT_EQ(dspFftInverseSplit_f32(nullptr, im, out, out, spec, nullptr), kDspErrNullPointer);
        EXPECT_EQ(dspFftForwardSplit_f32(re, im, out, im, nullptr, nullptr), kDspErrNullPointer);
        EXPECT_EQ(dspFftForwardSplitInPlace_f32(re, nullptr, spec, nullptr), kDspErrNullPointer);
        EXPECT_EQ(out[0], 42.0f);
        int32_t size = 0;
        EXPECT_EQ(dspFftSplitGetBufferSize_f32(spec, nullptr), kDspErrNullPointer);
        EXPECT_EQ(dspFftSplitGetBufferSize_f32(nullptr, nullptr), kDspErrNullPointer);
        EXPECT_EQ(dspFftSplitGetBufferSize_f32(nullptr, &size), kDspErrNullPointer);
        ASSERT_EQ(dspFftSplitGetBufferSize_f32(spec, &size), kDspOk);
        // Order 7 already needs a work buffer at level 1 but not at level 0.
        EXPECT_EQ(size, level == 0 ? 0 : spec->workBytes + 64);
        EXPECT_EQ(dspFftSplitSpecFree_f32(nullptr), kDspErrNullPointer);
        EXPECT_EQ(dspFftSplitSpecFree_f32(spec), kDspOk);
    }
}

// The buffer-size query per road: 0 for every order that needs no work
// buffer (all codelet orders and every order up to 12 at level 0).
TEST(SplitSpecCreate, BufferSizeByRoad) {
    for (int level : {0, 1}) {
        if (!tvxtest::dspLevelSupported(level)) continue;
        ScopedLevel scoped(level);
        for (int order = 0; order <= 18; ++order) {
            DspFftSplitSpec_f32* spec = nullptr;
            ASSERT_EQ(dspFftSplitSpecCreate_f32(&spec, order, 8, 1), kDspOk);
            int32_t size = -1;
            ASSERT_EQ(dspFftSplitGetBufferSize_f32(spec, &size), kDspOk);
            // The first order that needs a buffer is 6 at level 1 and 13 at level 0, so the range
            // up to 18 crosses both limits.
            const bool none = order <= 5 || (level == 0 && order <= 12);
            if (none)
                EXPECT_EQ(size, 0) << level << "/" << order;
            else
                EXPECT_EQ(size, spec->workBytes + 64) << level << "/" << order;
            EXPECT_EQ(dspFftSplitSpecFree_f32(spec), kDspOk);
        }
    }
}

// A transform that must allocate its work buffer and cannot returns -9 and
// writes nothing. The child process runs with its address space capped, so
// that a work buffer of almost 2 GiB cannot be had.
TEST(SplitEntries, FailedWorkAllocationReturnsNoMemory) {
#ifdef TVX_UNDER_ASAN
    GTEST_SKIP() << "the address-space cap does not work under AddressSanitizer";
#else
    for (int level : {0, 1}) {
        if (!tvxtest::dspLevelSupported(level)) continue;
        ScopedLevel scoped(level);
        DspFftSplitSpec_f32* spec = nullptr;
        ASSERT_EQ(dspFftSplitSpecCreate_f32(&spec, 17, 8, 0), kDspOk);
        // Without a work buffer on this road the size faked below would never be asked for, and
        // the test would prove nothing.
        ASSERT_GT(spec->workBytes, 0);
        // Just under 2 GiB, yet low enough that adding 64 still fits in an int32_t.
        spec->workBytes = 0x7fffff00;  // the work buffer this transform would ask for
        std::vector<float> re(1 << 17, 1.0f), im(1 << 17, 0.0f), out(1 << 17, 42.0f), outIm(1 << 17, 42.0f);
        // Empties the stdio buffer before fork copies it, so the child does not inherit pending
        // output.
        fflush(stdout);
        // The limit set below cannot be raised again by an ordinary process, so only a child takes
        // it and the test program keeps its own.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit cap{size_t(1) << 30, size_t(1) << 30};
            struct rusage use;
            getrusage(RUSAGE_SELF, &use);
            // ru_maxrss is in KiB on Linux, hence the shift by 10. The cap is the peak so far plus
            // 1 GiB: a peak of 200 MiB gives 1224 MiB, well short of the request of nearly 2048
            // MiB.
            cap.rlim_cur = cap.rlim_max = (size_t(use.ru_maxrss) << 10) + (size_t(1) << 30);
            setrlimit(RLIMIT_AS, &cap);
            const DspStatus s = dspFftForwardSplit_f32(re.data(), im.data(), out.data(), outIm.data(), spec, nullptr);
            bool untouched = true;
            for (size_t k = 0; k < out.size(); ++k) untouched = untouched && out[k] == 42.0f && outIm[k] == 42.0f;
            // A failed expectation in the child would not reach the parent, so the result travels
            // as the exit code. _exit also skips the exit handlers and stdio flushing inherited
            // from the test program.
            _exit(s == kDspErrNoMemory && untouched ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal counts as a failure too, because WIFEXITED is then false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "level " << level;
        spec->workBytes = 0;
        EXPECT_EQ(dspFftSplitSpecFree_f32(spec), kDspOk);
    }
#endif
}

}  // namespace
