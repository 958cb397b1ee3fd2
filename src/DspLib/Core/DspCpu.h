// Processor identification, code-path selection and the library's start-up.
//
// Every CPUID and XGETBV the library runs goes through one probe, which is the
// processor itself unless a test installs recorded answers (dspSetCpuProbe).
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"

// The record dspReadCpuInfo fills: 22 unsigned fields, flags 0 or 1.
struct DspCpuInfo {
    uint32_t family;            // leaf 1 EAX bits 8-11
    uint32_t stepping;          // bits 0-3
    uint32_t model;             // bits 4-7
    uint32_t processorType;     // bits 12-13
    uint32_t leaf1Edx;
    uint32_t leaf2Eax;
    uint32_t leaf2Edx;
    uint32_t mmx;
    uint32_t sse;
    uint32_t sse2;
    uint32_t multipleLogical;   // leaf 1 EDX bit 28 and EBX bits 16-23 above 1
    uint32_t sse3;
    uint32_t longMode;          // leaf 0x80000001 EDX bit 29
    uint32_t ssse3;
    uint32_t coresPerPackage;   // leaf 4 EAX bits 26-31 plus 1, else 1
    uint32_t sse41;
    uint32_t sse42;
    uint32_t extendedFamily;    // bits 20-27
    uint32_t extendedModel;     // bits 16-19
    uint32_t movbe;
    uint32_t avx;
    uint32_t osxsave;
};

// The processor interface: CPUID of (leaf, subleaf) into EAX..EDX, XGETBV.
struct DspCpuProbe {
    void (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
    uint64_t (*xgetbv)(uint32_t xcr);
};

// Feature-mask bits.
enum : uint64_t {
    kDspFeatMmx = 1ull << 0,
    kDspFeatSse = 1ull << 1,
    kDspFeatSse2 = 1ull << 2,
    kDspFeatSse3 = 1ull << 3,
    kDspFeatSsse3 = 1ull << 4,
    kDspFeatMovbe = 1ull << 5,
    kDspFeatSse41 = 1ull << 6,
    kDspFeatSse42 = 1ull << 7,
    kDspFeatAvx = 1ull << 8,
    kDspFeatOsAvx = 1ull << 9,
    kDspFeatAes = 1ull << 10,
    kDspFeatPclmul = 1ull << 11,
    kDspFeatFamily11Ext = 1ull << 12,
    kDspFeatRdrand = 1ull << 13,
    kDspFeatF16c = 1ull << 14,
    kDspFeatAvx2Group = 1ull << 15,
    kDspFeatAdx = 1ull << 16,
    kDspFeatRdseed = 1ull << 17,
    kDspFeatPrefetchw = 1ull << 18,
    kDspFeatFamily11Model1 = 1ull << 31,
};

extern "C" {

// Selection state (see DspCpu.cpp for the values at load).
extern uint64_t gDspFeatureMask;
extern int32_t gDspFeatureMaskValid;
extern uint64_t gDspKeptFeatureMask;
extern int32_t gDspCacheSizeStatus;
extern int32_t gDspLargestCacheBytes;

// Descriptor tables of CPUID leaf 2: (descriptor, bytes) pairs and
// (descriptor, size code) pairs, largest first, each ended by descriptor 0.
extern const uint32_t kDspCacheDescriptorSizes[56][2];
extern const uint8_t kDspCacheDescriptorCodes[44][2];

// Start-up on first use: selects the level once per process and returns the
// decision (101 or 0) kept in gDspLibraryState. Safe to call from any number
// of threads; every caller gets the same answer and the level is stored once.
int32_t InitDspLibraryOnce(void);

// The level a test run asks the start-up for with the environment variable
// TVX_TEST_DSP_LEVEL (one digit 0-6): -1 when the variable is unset or
// empty, -2 when it holds anything else. The start-up then runs the highest
// level at or below the request that the processor runs, in place of its own
// choice; without the variable it chooses as always. The variable reaches
// the programs a test starts, which choose the same level.
int32_t dspTestLevelRequest(void);

// Level selection.
void dspCpuid(uint32_t regs[4], int32_t leaf, int32_t subleaf);
int32_t dspBuildFeatureMask(uint64_t* out);
DspStatus dspReadFeatureMask(uint64_t* mask, uint32_t* regs);
int32_t dspStoreFeatureMask(uint64_t mask);
int32_t dspSetLevelFeatureMask(uint64_t mask);
void dspCommitFeatureMask(void);
int32_t dspOsSupportsFeature(DspCpuType code);
DspStatus dspSelectLevelAuto(void);
DspStatus dspSelectLevelForCpuType(DspCpuType code);
DspCpuType dspClassifyCpu(void);
DspStatus dspLargestCacheSize(int32_t* bytes);

// Processor identification routines.
int32_t dspCpuidAvailable(void);
uint32_t dspCpuidMaxLeaf(void);
int32_t dspIsGenuineIntel(void);
int32_t dspOsSupportsAvx(void);
void dspReadCpuInfo(DspCpuInfo* info);
int32_t dspDecodeCacheDescriptors(const uint32_t* table);
int32_t dspCpuHasTsc(void);
int32_t dspCpuHasMmx(void);
int32_t dspCpuHasSse(void);
int32_t dspCpuHasSse2(void);
int32_t dspCpuHasMultipleLogical(void);
int32_t dspCpuHasSse3(void);
int32_t dspCpuHasLongMode(void);
int32_t dspCpuHasSsse3(void);
int32_t dspCpuHasSse41(void);
int32_t dspCpuHasSse42(void);
int32_t dspCpuHasMovbe(void);
uint32_t dspCpuCoresPerPackage(void);
uint64_t dspReadTimeStamp(void);

// Floating-point control state of the calling thread.
uint32_t dspGetMxcsr(void);
void dspSetMxcsr(uint32_t value);
uint32_t dspResetMxcsr(void);
uint32_t dspSetMxcsrMasked(uint32_t value, uint32_t mask);
uint32_t dspSetMxcsrRounding(uint32_t field);
int32_t dspCpuHasDaz(void);
uint32_t dspGetX87Control(void);
void dspSetX87Control(uint32_t value);
uint32_t dspSetX87ControlMasked(uint32_t value, uint32_t mask);
uint32_t dspSetX87ControlIfDiffers(uint32_t value, uint32_t mask);
uint32_t dspGetX87Status(void);
uint32_t dspGetClearX87Status(void);
uint32_t dspControlFpX87(uint32_t value, uint32_t mask);
uint32_t dspStatusFpX87(void);
uint32_t dspClearFpX87(void);
int32_t dspIsNan_f64(double x);
int32_t dspIsFinite_f64(double x);

// Cache size from the leaf-2 descriptors (kDspCacheDescriptorCodes), run
// afresh on every call: bytes, or -1 when the vendor is not Intel, leaf 2
// must run more than once, or no descriptor matches. Used by the streaming
// tests of the level 1-4 memory kernels.
int64_t dspLeaf2CacheBytes(void);

}  // extern "C"

// Installs a probe (null restores the processor) and forgets every cached
// answer: the feature mask, the kept mask, the cache size, the level and the
// start-up decision return to their values at load. For tests.
void dspSetCpuProbe(const DspCpuProbe* probe);
void dspResetCpuState();
