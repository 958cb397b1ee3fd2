// CPU identification, level selection and start-up, fed with recorded CPUID
// and XGETBV answers; then the real start-up on this machine.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cpuid.h>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <vector>

#include "DspLib/Core/DspCpu.h"
#include "FakeCpu.h"

using namespace tvxtest;
using namespace tvxtest::cpuid1;
using namespace tvxtest::cpuid7;

namespace {

// Feature-mask bits, spelled out here so that the test checks the mapping.
constexpr uint64_t M_MMX = 1, M_SSE = 2, M_SSE2 = 4, M_SSE3 = 8, M_SSSE3 = 0x10, M_MOVBE = 0x20, M_SSE41 = 0x40,
                   M_SSE42 = 0x80, M_AVX = 0x100, M_OSAVX = 0x200, M_AES = 0x400, M_PCLMUL = 0x800,
                   M_F11EXT = 0x1000, M_RDRAND = 0x2000, M_F16C = 0x4000, M_AVX2 = 0x8000, M_ADX = 0x10000,
                   M_RDSEED = 0x20000, M_PREFETCHW = 0x40000, M_F11M1 = 0x80000000ull;
constexpr uint64_t M_BASE = M_MMX | M_SSE | M_SSE2;

constexpr uint32_t kEdxBase = kMmx | kSse | kSse2;
constexpr uint32_t kEcxHaswell =
    kSse3 | kPclmul | kSsse3 | kFma | kSse41 | kSse42 | kMovbe | kAes | kOsxsave | kAvx | kF16c | kRdrand;
constexpr uint64_t M_HASWELL = M_BASE | M_SSE3 | M_SSSE3 | M_MOVBE | M_SSE41 | M_SSE42 | M_AVX | M_OSAVX | M_AES |
                               M_PCLMUL | M_RDRAND | M_F16C | M_AVX2;

struct CpuCase {
    const char* name;
    FakeCpu (*make)();
    uint64_t mask;        // the processor's feature mask
    int32_t autoLevel;    // dspSelectLevelAuto
    uint64_t autoKept;
    DspStatus autoStatus;
    DspCpuType type;      // dspClassifyCpu
    int32_t startLevel;   // InitDspLibraryOnce
    uint64_t startMask;   // dspReadFeatureMask after the start-up
};

FakeCpu intelHaswell(uint64_t xcr0) {
    FakeCpu c("GenuineIntel", 0xD);
    c.leaf1(0x000306C3, kEcxHaswell, kEdxBase).leaf7(kBmi1 | kAvx2 | kBmi2).xcr0(xcr0);
    addCache(c, 0, 1, 8, 64, 64, 7);
    return c;
}

FakeCpu amd(uint32_t eax1, uint32_t ecx, uint32_t ebx7, uint32_t edx = kEdxBase) {
    FakeCpu c("AuthenticAMD", 0xD);
    c.leaf1(eax1, ecx, edx).leaf7(ebx7).set(0x80000001u, 0, 0, 0, 1u << 8, 1u << 29);
    return c;
}

FakeCpu intelFamily6(uint32_t eax1, uint32_t ecx, uint32_t coresMinusOne) {
    FakeCpu c("GenuineIntel", 0xA);
    c.leaf1(eax1, ecx, kEdxBase).set(0x80000001u, 0, 0, 0, 0, 1u << 29);
    addCache(c, 0, 1, 8, 64, 64, coresMinusOne);
    return c;
}

const CpuCase kCpuCases[] = {
    {"IntelAvx2", [] { return intelHaswell(7); }, M_HASWELL, 6, M_HASWELL & 0x7EFFF, kDspOk, 74, 6, M_HASWELL},
    {"IntelAvx2WithoutOsSupport", [] { return intelHaswell(3); }, M_HASWELL & ~M_OSAVX, 4,
     (M_HASWELL & ~M_OSAVX) & 0xCDF, kDspOk, 69, 4, M_HASWELL & ~M_OSAVX},
    {"AmdAvx2", [] { return amd(0x00800F12, kEcxHaswell, kBmi1 | kAvx2 | kBmi2 | kAdx | kRdseed); },
     M_HASWELL | M_ADX | M_RDSEED | M_PREFETCHW, 6, M_HASWELL | M_ADX | M_RDSEED | M_PREFETCHW, kDspWarnNotGenuineIntel, 70, 5,
     0xFDF},
    {"AmdSsse3Movbe", [] { return amd(0x00500F20, kSse3 | kSsse3 | kMovbe, 0); },
     M_BASE | M_SSE3 | M_SSSE3 | M_MOVBE | M_PREFETCHW, 3, M_BASE | M_SSE3 | M_SSSE3 | M_MOVBE,
     kDspWarnNotGenuineIntel, 67, 2, 0x1F},
    {"AmdSse2Only", [] { return amd(0x00000F48, 0, 0); }, M_BASE | M_PREFETCHW, 0, M_BASE, kDspWarnNotGenuineIntel,
     65, 0, M_BASE},
    {"OtherSse3", [] {
         FakeCpu c("CentaurHauls", 6, 0x80000000u);
         c.leaf1(0x000006A9, kSse3 | kMovbe, kEdxBase);
         return c;
     },
     M_BASE | M_SSE3 | M_MOVBE, 1, M_BASE | M_SSE3, kDspWarnNotGenuineIntel, 66, 1, 0xF},
    {"IntelModel15TwoCores", [] { return intelFamily6(0x000006F6, kSse3 | kSsse3, 1); }, M_BASE | M_SSE3 | M_SSSE3,
     2, M_BASE | M_SSE3 | M_SSSE3, kDspOk, 33, 2, M_BASE | M_SSE3 | M_SSSE3},
    {"IntelModel15FourCores", [] { return intelFamily6(0x000006F6, kSse3 | kSsse3, 3); }, M_BASE | M_SSE3 | M_SSSE3,
     2, M_BASE | M_SSE3 | M_SSSE3, kDspOk, 34, 2, M_BASE | M_SSE3 | M_SSSE3},
    {"IntelModel23", [] { return intelFamily6(0x00010676, kSse3 | kSsse3 | kSse41, 1); },
     M_BASE | M_SSE3 | M_SSSE3 | M_SSE41, 4, M_BASE | M_SSE3 | M_SSSE3 | M_SSE41, kDspOk, 35, 4,
     M_BASE | M_SSE3 | M_SSSE3 | M_SSE41},
    {"IntelModel28", [] { return intelFamily6(0x000106C2, kSse3 | kSsse3 | kMovbe, 1); },
     M_BASE | M_SSE3 | M_SSSE3 | M_MOVBE, 3, M_BASE | M_SSE3 | M_SSSE3 | M_MOVBE, kDspOk, 36, 3,
     M_BASE | M_SSE3 | M_SSSE3 | M_MOVBE},
    {"IntelModel26", [] { return intelFamily6(0x000106A5, kSse3 | kSsse3 | kSse41 | kSse42, 3); },
     M_BASE | M_SSE3 | M_SSSE3 | M_SSE41 | M_SSE42, 4, M_BASE | M_SSE3 | M_SSSE3 | M_SSE41 | M_SSE42, kDspOk, 37, 4,
     M_BASE | M_SSE3 | M_SSSE3 | M_SSE41 | M_SSE42},
    {"IntelModel26Avx", [] { return intelFamily6(0x000106A5, kSse3 | kSsse3 | kSse41 | kSse42 | kOsxsave | kAvx, 3); },
     M_BASE | M_SSE3 | M_SSSE3 | M_SSE41 | M_SSE42 | M_AVX | M_OSAVX, 5,
     (M_BASE | M_SSE3 | M_SSSE3 | M_SSE41 | M_SSE42 | M_AVX | M_OSAVX) & 0x6FDF, kDspOk, 70, 5,
     M_BASE | M_SSE3 | M_SSSE3 | M_SSE41 | M_SSE42 | M_AVX | M_OSAVX},
    {"IntelFamily15", [] {
         FakeCpu c("GenuineIntel", 5);
         c.leaf1(0x00000F41, kSse3, kEdxBase);
         return c;
     },
     M_BASE | M_SSE3, 1, M_BASE | M_SSE3, kDspOk, 66, 1, M_BASE | M_SSE3},
    {"IntelAvx2WithoutLeaf7", [] {
         FakeCpu c = intelHaswell(7);
         c.set(0, 0, 6, 0x756E6547, 0x6C65746E, 0x49656E69);
         return c;
     },
     M_HASWELL & ~M_AVX2, 5, (M_HASWELL & ~M_AVX2) & 0x6FDF, kDspOk, 70, 5,
     M_HASWELL & ~M_AVX2},
    {"NoSimdLongMode", [] {
         FakeCpu c("AuthenticAMD", 1);
         c.leaf1(0x00000F48, 0, kMmx).set(0x80000001u, 0, 0, 0, 0, 1u << 29);
         return c;
     },
     M_MMX, 0, M_MMX, kDspWarnNotGenuineIntel, 96, 0, 0x7},
    {"NothingAtAll", [] {
         FakeCpu c("AuthenticAMD", 1, 0x80000000u);
         c.leaf1(0x00000F48, 0, 0);
         return c;
     },
     0, 0, 0, kDspWarnNotGenuineIntel, 0, 0, 0x7},
    {"Family11Model1", [] {
         FakeCpu c("GenuineIntel", 4);
         c.leaf1(0x00000B10, 0, kEdxBase).set(0x20000001u, 0, 0, 0, 0, 2);
         return c;
     },
     M_BASE | M_F11EXT | M_F11M1, 0, M_BASE, kDspOk, 65, 0, M_BASE | M_F11EXT | M_F11M1},
};

void PrintTo(const CpuCase& c, std::ostream* os) { *os << c.name; }

class DspCpuSelection : public ::testing::TestWithParam<CpuCase> {};

TEST_P(DspCpuSelection, MaskLevelStatusAndType) {
    const CpuCase& k = GetParam();
    FakeCpu cpu = k.make();
    ScopedFakeCpu scope(cpu);

    uint64_t mask = 0;
    ASSERT_EQ(dspReadFeatureMask(&mask, nullptr), kDspOk);
    EXPECT_EQ(mask, k.mask) << std::hex << mask;

    EXPECT_EQ(dspSelectLevelAuto(), k.autoStatus);
    EXPECT_EQ(gDspCpuLevel, k.autoLevel);
    EXPECT_EQ(gDspKeptFeatureMask, k.autoKept) << std::hex << gDspKeptFeatureMask;
    // The automatic selection keeps but does not commit.
    ASSERT_EQ(dspReadFeatureMask(&mask, nullptr), kDspOk);
    EXPECT_EQ(mask, k.mask);

    EXPECT_EQ(dspClassifyCpu(), k.type);

    dspResetCpuState();
    EXPECT_EQ(gDspLibraryState, -1);
    EXPECT_EQ(gDspCpuLevel, 0);
    EXPECT_EQ(InitDspLibraryOnce(), 101 * ((k.mask & M_SSE2) != 0));
    EXPECT_EQ(gDspCpuLevel, k.startLevel);
    ASSERT_EQ(dspReadFeatureMask(&mask, nullptr), kDspOk);
    EXPECT_EQ(mask, k.startMask) << std::hex << mask;
}

INSTANTIATE_TEST_SUITE_P(Recorded, DspCpuSelection, ::testing::ValuesIn(kCpuCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DspCpuProbe, AvxWithoutOsxsaveNeverRunsXgetbv) {
    FakeCpu cpu = intelHaswell(7);
    cpu.leaf1(0x000306C3, kEcxHaswell & ~kOsxsave, kEdxBase);
    ScopedFakeCpu scope(cpu);
    EXPECT_EQ(dspOsSupportsAvx(), 0);
    EXPECT_EQ(dspClassifyCpu(), 69);
    EXPECT_EQ(dspSelectLevelAuto(), kDspOk);
    EXPECT_EQ(gDspCpuLevel, 4);
    EXPECT_EQ(cpu.xgetbvCalls(), 0);
}

TEST(DspCpuProbe, ForcedSelectionTable) {
    struct Row {
        DspCpuType code;
        DspStatus status;
        int32_t level;   // -1: unchanged
        int64_t mask;    // the cached mask afterwards; -1: the mask kept so far, committed; -2: unchanged
    };
    const Row rows[] = {
        {0, 0, 0, 0x7},       {96, 0, 0, 0x7},      {32, 0, 1, 0xF},      {66, 0, 1, 0xF},
        {33, 0, 2, 0x1F},     {34, 0, 2, 0x1F},     {67, 0, 2, 0x1F},     {36, 0, 3, 0x3F},
        {35, 0, 4, 0x5F},     {68, 0, 4, 0x5F},     {37, 0, 4, 0xDF},     {69, 0, 4, 0xDF},
        {38, 0, 4, 0xCDF},    {71, 0, 4, 0xCDF},    {70, 0, 5, 0xFDF},    {73, 0, 5, 0x6FDF},
        {74, 0, 6, 0xEFFF},   {75, 0, 6, 0x7EFFF},  {1, 36, -1, -1},      {11, 36, -1, -1},
        {64, 36, -1, -1},     {65, 36, -1, -1},     {12, 21, -1, -2},     {50, 21, -1, -2},
        {95, 21, -1, -2},     {97, 21, -1, -2},     {-2, 21, -1, -2},     {1000, 21, -1, -2},
    };
    FakeCpu cpu = intelHaswell(7);
    ScopedFakeCpu scope(cpu);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        dspResetCpuState();
        ASSERT_EQ(dspSelectLevelAuto(), kDspOk);
        dspStoreFeatureMask(0x1234);  // a kept mask that a commit would reveal
        EXPECT_EQ(dspSelectLevelForCpuType(r.code), r.status);
        EXPECT_EQ(gDspCpuLevel, r.level < 0 ? 6 : r.level);
        uint64_t mask = 0;
        ASSERT_EQ(dspReadFeatureMask(&mask, nullptr), kDspOk);
        const uint64_t expected = r.mask == -1 ? 0x1234 : r.mask == -2 ? M_HASWELL : uint64_t(r.mask);
        EXPECT_EQ(mask, expected) << std::hex << mask;
    }
    // Code -1 is the automatic selection, and after a forced one it works
    // from the forced mask.
    dspResetCpuState();
    EXPECT_EQ(dspSelectLevelForCpuType(69), kDspOk);
    EXPECT_EQ(dspSelectLevelForCpuType(-1), kDspOk);
    EXPECT_EQ(gDspCpuLevel, 4);
    EXPECT_EQ(gDspKeptFeatureMask, 0xDFu);
}

TEST(DspCpuProbe, ReadFeatureMaskRequests) {
    FakeCpu cpu = intelHaswell(7);
    cpu.set(4, 1, 0x11, 0x22, 0x33, 0x44);
    ScopedFakeCpu scope(cpu);
    EXPECT_EQ(dspReadFeatureMask(nullptr, nullptr), kDspErrNullPointer);

    uint64_t mask;
    std::memcpy(&mask, "getinfoa", 8);
    uint32_t regs[4] = {4, 0, 1, 0};
    ASSERT_EQ(dspReadFeatureMask(&mask, regs), kDspOk);
    EXPECT_EQ(mask, M_HASWELL);
    EXPECT_EQ(regs[0], 0x11u);
    EXPECT_EQ(regs[1], 0x22u);
    EXPECT_EQ(regs[2], 0x33u);
    EXPECT_EQ(regs[3], 0x44u);

    uint32_t plain[4] = {4, 0, 1, 0};
    ASSERT_EQ(dspReadFeatureMask(&mask, plain), kDspOk);
    EXPECT_EQ(plain[0], 0x000306C3u);
    EXPECT_EQ(plain[2], kEcxHaswell);
}

TEST(DspCpuProbe, CpuInfoRecord) {
    FakeCpu cpu = intelFamily6(0x000306C3 | (2u << 12), kSse3 | kSsse3 | kSse41 | kMovbe | kOsxsave | kAvx, 5);
    cpu.leaf1(0x000326C3, kSse3 | kSsse3 | kSse41 | kMovbe | kOsxsave | kAvx, kEdxBase | (1u << 28), 4u << 16);
    cpu.set(2, 0, 0x76035A01, 0, 0, 0x00F0B2FF);
    ScopedFakeCpu scope(cpu);
    DspCpuInfo info;
    dspReadCpuInfo(&info);
    EXPECT_EQ(info.family, 6u);
    EXPECT_EQ(info.model, 0xCu);
    EXPECT_EQ(info.stepping, 3u);
    EXPECT_EQ(info.processorType, 2u);
    EXPECT_EQ(info.extendedModel, 3u);
    EXPECT_EQ(info.extendedFamily, 0u);
    EXPECT_EQ(info.coresPerPackage, 6u);
    EXPECT_EQ(info.multipleLogical, 1u);
    EXPECT_EQ(info.longMode, 1u);
    EXPECT_EQ(info.leaf2Eax, 0x76035A01u);
    EXPECT_EQ(info.leaf2Edx, 0x00F0B2FFu);
    EXPECT_EQ(info.sse3 + info.ssse3 + info.sse41 + info.movbe + info.avx + info.osxsave, 6u);
    EXPECT_EQ(info.sse42, 0u);
    EXPECT_EQ(dspCpuCoresPerPackage(), 6u);

    FakeCpu old("GenuineIntel", 3);
    old.leaf1(0x00000F41, kSse3, kEdxBase);
    ScopedFakeCpu scope2(old);
    dspReadCpuInfo(&info);
    EXPECT_EQ(info.coresPerPackage, 1u);
    EXPECT_EQ(info.longMode, 0u);
}

TEST(DspCpuCache, LargestCacheFromLeaf4SkipsInstructionCaches) {
    FakeCpu cpu = intelHaswell(7);
    addCache(cpu, 0, 1, 8, 64, 64);          // 32 KiB data
    addCache(cpu, 1, 2, 16, 64, 65536);      // 64 MiB instruction (never counted)
    addCache(cpu, 2, 3, 4, 64, 1024);        // 256 KiB unified
    addCache(cpu, 3, 3, 16, 64, 8192);       // 8 MiB unified
    ScopedFakeCpu scope(cpu);
    int32_t bytes = -1;
    EXPECT_EQ(dspLargestCacheSize(nullptr), kDspErrNullPointer);
    EXPECT_EQ(dspLargestCacheSize(&bytes), kDspOk);
    EXPECT_EQ(bytes, 8 << 20);
    // A second call answers from the cache, without CPUID.
    addCache(cpu, 3, 3, 16, 64, 16384);
    cpu.forgetQueries();
    bytes = -1;
    EXPECT_EQ(dspLargestCacheSize(&bytes), kDspOk);
    EXPECT_EQ(bytes, 8 << 20);
    EXPECT_FALSE(cpu.queried(4));
    EXPECT_FALSE(cpu.queried(0));
}

TEST(DspCpuCache, LeafTwoDescriptors) {
    struct Row {
        const char* what;
        const char* vendor;
        uint32_t maxLeaf;
        uint32_t a, b, c, d;
        DspStatus status;
        int32_t size;        // dspLargestCacheSize
        int64_t leaf2Bytes;  // the size code table of the memory kernels
    };
    const Row rows[] = {
        // 0x43 (512 KiB) in EAX, 0x49 (4 MiB) in EDX: the table order decides.
        {"first in table order", "GenuineIntel", 2, 0x00004301, 0, 0, 0x00000049, 0, 4 << 20, 4 << 20},
        // EBX with bit 31 holds nothing, even a 16 MiB descriptor.
        {"bit 31 register ignored", "GenuineIntel", 3, 0x00004301, 0x8000004D, 0, 0x7D000000, 0, 2 << 20, 2 << 20},
        {"every byte of a register", "GenuineIntel", 2, 0x00000001, 0x3A2C0000, 0, 0, 0, 192 << 10, -1},
        {"run count above one", "GenuineIntel", 2, 0x00004902, 0, 0, 0, kDspErrCacheSizeUnknown, 0, -1},
        {"no descriptor matches", "GenuineIntel", 2, 0x00000001, 0x01020304, 0, 0, kDspErrCacheSizeUnknown, 0, -1},
        {"not Intel", "AuthenticAMD", 2, 0x00004901, 0, 0, 0, kDspErrCpuNotSupported, 0, -1},
        {"leaf 2 missing", "GenuineIntel", 1, 0x00004901, 0, 0, 0, kDspErrCpuNotSupported, 0, 4 << 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeCpu cpu(r.vendor, r.maxLeaf);
        cpu.leaf1(0x000006F6, kSse3, kEdxBase).set(2, 0, r.a, r.b, r.c, r.d);
        ScopedFakeCpu scope(cpu);
        int32_t bytes = -1;
        EXPECT_EQ(dspLargestCacheSize(&bytes), r.status);
        EXPECT_EQ(bytes, r.size);
        EXPECT_EQ(dspLeaf2CacheBytes(), r.leaf2Bytes);
    }
}

TEST(DspCpuCache, Leaf4WithoutDataCacheIsUnknown) {
    FakeCpu cpu = intelHaswell(7);
    addCache(cpu, 0, 2, 8, 64, 64);
    ScopedFakeCpu scope(cpu);
    int32_t bytes = -1;
    EXPECT_EQ(dspLargestCacheSize(&bytes), kDspErrCacheSizeUnknown);
    EXPECT_EQ(bytes, 0);
}

TEST(DspCpuCache, DescriptorTablesAgree) {
    // The size-code table lists the byte table's entries down to 512 KiB.
    int n = 0;
    for (; kDspCacheDescriptorCodes[n][0] != 0; ++n) {
        const uint8_t code = kDspCacheDescriptorCodes[n][1];
        EXPECT_EQ(kDspCacheDescriptorCodes[n][0], kDspCacheDescriptorSizes[n][0]);
        EXPECT_EQ(int64_t(code >> 4) << ((code & 15) + 18), int64_t(kDspCacheDescriptorSizes[n][1]));
    }
    EXPECT_EQ(n, 43);
    int m = 0;
    for (; kDspCacheDescriptorSizes[m][0] != 0; ++m)
        if (m > 0) {
            EXPECT_LE(kDspCacheDescriptorSizes[m][1], kDspCacheDescriptorSizes[m - 1][1]);
        }
    EXPECT_EQ(m, 55);
}

// The start-up on a processor of another vendor must never let a stub see
// the level of the automatic selection (6 here) on the way to the level of
// the classification (5).
TEST(DspStartup, ConcurrentFirstUseStoresOneLevel) {
    FakeCpu cpu = amd(0x00800F12, kEcxHaswell, kBmi1 | kAvx2 | kBmi2);
    ScopedFakeCpu scope(cpu);
    for (int round = 0; round < 50; ++round) {
        dspResetCpuState();
        std::atomic<bool> go{false}, done{false};
        std::atomic<int> sawOther{0};
        std::thread watcher([&] {
            while (!done.load()) {
                const int32_t l = __atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED);
                if (l != 0 && l != 5) sawOther.store(l);
            }
        });
        std::vector<std::thread> callers;
        std::atomic<int> decisions{0};
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&] {
                while (!go.load()) {
                }
                if (InitDspLibraryOnce() == 101) decisions.fetch_add(1);
            });
        go.store(true);
        for (auto& t : callers) t.join();
        done.store(true);
        watcher.join();
        ASSERT_EQ(sawOther.load(), 0) << "a stub could run level " << sawOther.load();
        ASSERT_EQ(decisions.load(), 4);
        ASSERT_EQ(gDspCpuLevel, 5);
    }
}

TEST(DspStartup, SecondStartUpChangesNothing) {
    FakeCpu cpu = amd(0x00800F12, kEcxHaswell, kBmi1 | kAvx2 | kBmi2);
    ScopedFakeCpu scope(cpu);
    EXPECT_EQ(gDspLibraryState, -1);
    EXPECT_EQ(InitDspLibraryOnce(), 101);
    EXPECT_EQ(gDspCpuLevel, 5);
    ASSERT_EQ(dspSelectLevelForCpuType(0), kDspOk);
    uint64_t mask = 0;
    EXPECT_EQ(InitDspLibraryOnce(), 101);
    EXPECT_EQ(gDspCpuLevel, 0);
    ASSERT_EQ(dspReadFeatureMask(&mask, nullptr), kDspOk);
    EXPECT_EQ(mask, 0x7u);
}

// The levels this processor can run, worked out apart from the library.
int highestLevelByCompiler(bool intel) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(1, &a, &b, &c, &d);
    const bool movbe = (c >> 22) & 1;
    const bool avx = __builtin_cpu_supports("avx");
    if (intel) {
        if (avx && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
            __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
            return 6;
        if (avx) return 5;
        if (__builtin_cpu_supports("sse4.1")) return 4;
        if (__builtin_cpu_supports("ssse3")) return movbe ? 3 : 2;
        return __builtin_cpu_supports("sse3") ? 1 : 0;
    }
    if (avx) return 5;
    if (__builtin_cpu_supports("sse4.2") || __builtin_cpu_supports("sse4.1")) return 4;
    if (__builtin_cpu_supports("ssse3")) return 2;
    return __builtin_cpu_supports("sse3") ? 1 : 0;
}

// Whether this processor runs a level's instruction sets, apart from the
// library.
bool runsLevelByCompiler(int level) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(1, &a, &b, &c, &d);
    switch (level) {
    case 0: return __builtin_cpu_supports("sse2");
    case 1: return __builtin_cpu_supports("sse3");
    case 2: return __builtin_cpu_supports("ssse3");
    case 3: return __builtin_cpu_supports("ssse3") && ((c >> 22) & 1);
    case 4: return __builtin_cpu_supports("sse4.1");
    case 5: return __builtin_cpu_supports("avx");
    default:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
    }
}

TEST(DspCpuReal, StartUpOnThisMachine) {
    dspSetCpuProbe(nullptr);
    const bool intel = __builtin_cpu_is("intel");
    EXPECT_EQ(dspIsGenuineIntel(), intel ? 1 : 0);
    EXPECT_EQ(InitDspLibraryOnce(), 101);
    // A test run's request lowers or raises the level to the highest one at
    // or below it that the processor runs.
    int expected = highestLevelByCompiler(intel);
    if (const int request = dspTestLevelRequest(); request >= 0) {
        expected = request;
        while (expected > 0 && !runsLevelByCompiler(expected)) --expected;
    }
    EXPECT_EQ(gDspCpuLevel, expected);
    EXPECT_EQ(dspOsSupportsAvx(), __builtin_cpu_supports("avx") ? 1 : 0);
    if (const char* expectedText = std::getenv("TVX_DSP_EXPECT_LEVEL")) {
        EXPECT_EQ(gDspCpuLevel, std::atoi(expectedText));
    }
    // CI's level stage reads the level from this line: the start-up's own
    // choice, or, with TVX_TEST_DSP_LEVEL, the level it runs for that
    // request.
    std::printf("the DSP library's start-up runs level %d on this machine\n", int(gDspCpuLevel));
}

// TVX_TEST_DSP_LEVEL, the test runs' choice of level: the start-up runs the
// highest level at or below the request that the processor runs, whatever it
// would choose itself, and says on stderr when it lowers a request or finds
// no level in it; the selection functions of their own never read it.
TEST(DspStartup, TestLevelRequest) {
    struct Row {
        const char* what;
        FakeCpu (*make)();
        const char* request;
        int32_t level;
        bool said;          // a line on stderr
        int32_t autoLevel;  // dspSelectLevelAuto afterwards (from the committed mask)
    };
    FakeCpu (*amdAvx2)() = [] { return amd(0x00800F12, kEcxHaswell, kBmi1 | kAvx2 | kBmi2); };
    FakeCpu (*intelAvx)() = [] {
        return intelFamily6(0x000106A5, kSse3 | kSsse3 | kSse41 | kSse42 | kOsxsave | kAvx, 3);
    };
    FakeCpu (*ssse3NoMovbe)() = [] { return intelFamily6(0x000006F6, kSse3 | kSsse3, 1); };
    const Row rows[] = {
        {"level 6 on another vendor's AVX2 processor", amdAvx2, "6", 6, false, 5},
        {"an SSE level there", amdAvx2, "2", 2, false, 5},
        {"level 0", amdAvx2, "0", 0, false, 5},
        {"level 6 on a processor of level 5", intelAvx, "6", 5, true, 5},
        {"level 3 without MOVBE", ssse3NoMovbe, "3", 2, true, 2},
        {"not a level", amdAvx2, "7", 5, true, 5},
        {"not a number", amdAvx2, "fast", 5, true, 5},
        {"two digits", amdAvx2, "55", 5, true, 5},
        {"empty", amdAvx2, "", 5, false, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeCpu cpu = r.make();
        ScopedFakeCpu scope(cpu);
        setenv("TVX_TEST_DSP_LEVEL", r.request, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(InitDspLibraryOnce(), 101);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(gDspCpuLevel, r.level);
        EXPECT_EQ(!said.empty(), r.said) << said;
        dspSelectLevelAuto();
        EXPECT_EQ(gDspCpuLevel, r.autoLevel);
        unsetenv("TVX_TEST_DSP_LEVEL");
    }
}

TEST(DspFpRoutines, NanAndFiniteTests) {
    struct Row {
        double x;
        int nan, finite;
    };
    const Row rows[] = {{0.0, 0, 1}, {-0.0, 0, 1}, {4.9e-324, 0, 1}, {1e308, 0, 1},
                        {HUGE_VAL, 0, 0}, {-HUGE_VAL, 0, 0}, {std::nan(""), 1, 0}, {-std::nan("7"), 1, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(dspIsNan_f64(r.x), r.nan) << r.x;
        EXPECT_EQ(dspIsFinite_f64(r.x), r.finite) << r.x;
    }
}

TEST(DspFpRoutines, ControlWords) {
    const uint32_t cw = dspGetX87Control();
    const uint32_t abstract = dspControlFpX87(0, 0);
    EXPECT_EQ(dspGetX87Control() & 0x1F3F, cw & 0x1F3F);
    // Default x87 state: all exceptions masked, nearest, 64-bit mantissa.
    if ((cw & 0x1F3F) == 0x033F) {
        EXPECT_EQ(abstract, 0x8001Fu);
    }
    EXPECT_EQ(dspControlFpX87(0x300 | 0x10000, 0x30300), (abstract & ~0x30300u) | 0x10300u);
    EXPECT_EQ((dspGetX87Control() >> 10) & 3, 3u);
    EXPECT_EQ((dspGetX87Control() >> 8) & 3, 2u);
    dspSetX87Control(cw);
    EXPECT_EQ(dspSetX87ControlIfDiffers(cw & 0xC00, 0xC00), cw);
    EXPECT_EQ(dspGetX87Control(), cw);

    const uint32_t mxcsr = dspGetMxcsr();
    EXPECT_EQ(dspSetMxcsrRounding(0x6000), mxcsr);
    EXPECT_EQ(dspGetMxcsr() & 0x6000, 0x6000u);
    EXPECT_EQ(dspResetMxcsr(), mxcsr | 0x6000);
    EXPECT_EQ(dspGetMxcsr(), 0x1F80u);
    EXPECT_EQ(dspSetMxcsrMasked(0x8040, 0x8040), 0x1F80u);
    EXPECT_EQ(dspGetMxcsr(), 0x9FC0u);
    dspSetMxcsr(mxcsr);
    EXPECT_EQ(dspGetMxcsr(), mxcsr);
    EXPECT_EQ(dspCpuHasDaz(), 1);
}

}  // namespace
