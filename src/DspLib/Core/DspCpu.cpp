// Processor identification and code-path selection.

#include "DspLib/Core/DspCpu.h"

#include <atomic>
#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
uint64_t gDspFeatureMask = 0;
int32_t gDspFeatureMaskValid = 0;
uint64_t gDspKeptFeatureMask = 7;
int32_t gDspCacheSizeStatus = 1;
int32_t gDspLargestCacheBytes = 0;

const uint32_t kDspCacheDescriptorSizes[56][2] = {
    {0xEC, 24u << 20}, {0xEB, 18u << 20}, {0x4D, 16u << 20}, {0xEA, 12u << 20}, {0x4C, 12u << 20},
    {0xE4, 8u << 20},  {0xDE, 8u << 20},  {0x4B, 8u << 20},  {0x47, 8u << 20},  {0x4E, 6u << 20},
    {0x4A, 6u << 20},  {0xE3, 4u << 20},  {0xDD, 4u << 20},  {0xD8, 4u << 20},  {0x49, 4u << 20},
    {0x29, 4u << 20},  {0x46, 4u << 20},  {0x48, 3u << 20},  {0xE2, 2u << 20},  {0xDC, 2u << 20},
    {0xD7, 2u << 20},  {0xD2, 2u << 20},  {0x25, 2u << 20},  {0x7D, 2u << 20},  {0x85, 2u << 20},
    {0x45, 2u << 20},  {0xD6, 1u << 20},  {0xD1, 1u << 20},  {0x23, 1u << 20},  {0x87, 1u << 20},
    {0x7C, 1u << 20},  {0x78, 1u << 20},  {0x84, 1u << 20},  {0x44, 1u << 20},  {0xD0, 512u << 10},
    {0x22, 512u << 10}, {0x7B, 512u << 10}, {0x80, 512u << 10}, {0x86, 512u << 10}, {0x3E, 512u << 10},
    {0x7F, 512u << 10}, {0x83, 512u << 10}, {0x43, 512u << 10}, {0x3D, 384u << 10}, {0x21, 256u << 10},
    {0x7A, 256u << 10}, {0x82, 256u << 10}, {0x3C, 256u << 10}, {0x3F, 256u << 10}, {0x42, 256u << 10},
    {0x3A, 192u << 10}, {0x79, 128u << 10}, {0x39, 128u << 10}, {0x3B, 128u << 10}, {0x41, 128u << 10},
    {0, 0},
};

// Size in bytes = (code >> 4) << ((code & 15) + 18).
const uint8_t kDspCacheDescriptorCodes[44][2] = {
    {0xEC, 0xC3}, {0xEB, 0x93}, {0x4D, 0x16}, {0xEA, 0x34}, {0x4C, 0x34}, {0xE4, 0x15}, {0xDE, 0x15},
    {0x4B, 0x15}, {0x47, 0x15}, {0x4E, 0x33}, {0x4A, 0x33}, {0xE3, 0x14}, {0xDD, 0x14}, {0xD8, 0x14},
    {0x49, 0x14}, {0x29, 0x14}, {0x46, 0x14}, {0x48, 0x32}, {0xE2, 0x13}, {0xDC, 0x13}, {0xD7, 0x13},
    {0xD2, 0x13}, {0x25, 0x13}, {0x7D, 0x13}, {0x85, 0x13}, {0x45, 0x13}, {0xD6, 0x12}, {0xD1, 0x12},
    {0x23, 0x12}, {0x87, 0x12}, {0x7C, 0x12}, {0x78, 0x12}, {0x84, 0x12}, {0x44, 0x12}, {0xD0, 0x11},
    {0x22, 0x11}, {0x7B, 0x11}, {0x80, 0x11}, {0x86, 0x11}, {0x3E, 0x11}, {0x7F, 0x11}, {0x83, 0x11},
    {0x43, 0x11}, {0, 0},
};
}

namespace {

void hardwareCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    unsigned a, b, c, d;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
}

uint64_t hardwareXgetbv(uint32_t xcr) {
    uint32_t lo, hi;
    // XGETBV, spelled as bytes so that no XSAVE flag is needed to assemble it.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(xcr));
    return (uint64_t(hi) << 32) | lo;
}

const DspCpuProbe kHardwareProbe = {hardwareCpuid, hardwareXgetbv};
std::atomic<const DspCpuProbe*> sProbe{&kHardwareProbe};
std::mutex sStartupMutex;

template <typename T>
T loadRelaxed(const T& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
template <typename T>
void storeRelaxed(T& v, T x) { __atomic_store_n(&v, x, __ATOMIC_RELAXED); }

inline uint32_t bit(uint32_t word, int n) { return (word >> n) & 1u; }

void cpuidRegs(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    sProbe.load(std::memory_order_acquire)->cpuid(leaf, subleaf, regs);
}

bool vendorIsIntel() {
    uint32_t r[4];
    cpuidRegs(0, 0, r);
    char vendor[12];
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0;
}

uint32_t maxExtendedLeaf() {
    uint32_t r[4];
    cpuidRegs(0x80000000u, 0, r);
    return r[0];
}

// Leaf-2 descriptor bytes, without the run count; returns how many, or -1
// when leaf 2 must be run more than once.
int leaf2Descriptors(uint8_t out[15]) {
    uint32_t r[4];
    cpuidRegs(2, 0, r);
    if ((r[0] & 0xFF) != 1) return -1;
    int n = 0;
    for (int reg = 0; reg < 4; ++reg) {
        uint32_t v = (r[reg] & 0x80000000u) ? 0 : r[reg];
        for (int b = (reg == 0 ? 1 : 0); b < 4; ++b) {
            uint8_t byte = uint8_t(v >> (8 * b));
            if (byte != 0) out[n++] = byte;
        }
    }
    return n;
}

bool hasByte(const uint8_t* bytes, int n, uint32_t descriptor) {
    for (int i = 0; i < n; ++i)
        if (bytes[i] == (descriptor & 0xFF)) return true;
    return false;
}

// The automatic rules, computed without storing anything.
DspStatus computeAuto(int32_t* level, uint64_t* kept) {
    uint64_t mask = 0;
    uint32_t scratch[4] = {0, 0, 0, 0};
    DspStatus status = dspReadFeatureMask(&mask, scratch);
    if (status != kDspOk) {
        *level = 0;
        *kept = 7;
        status = kDspErrCpuNotSupported;
    } else if ((mask & kDspFeatAvx) && (mask & kDspFeatOsAvx) && dspOsSupportsFeature(70) == 1) {
        if (mask & kDspFeatAvx2Group) {
            *level = 6;
            *kept = mask & 0x7EFFF;
        } else {
            *level = 5;
            *kept = mask & 0x6FDF;
        }
    } else if (mask & kDspFeatSse41) {
        *level = 4;
        *kept = mask & 0xCDF;
    } else if ((mask & kDspFeatSsse3) && (mask & kDspFeatMovbe)) {
        *level = 3;
        *kept = mask & 0x3F;
    } else if (mask & kDspFeatSsse3) {
        *level = 2;
        *kept = mask & 0x1F;
    } else if (mask & kDspFeatSse3) {
        *level = 1;
        *kept = mask & 0xF;
    } else {
        *level = 0;
        *kept = mask & 0x7;
    }
    if (!dspIsGenuineIntel()) status = kDspWarnNotGenuineIntel;
    return status;
}

struct TypeChoice {
    DspStatus status;
    bool setsLevel;
    bool commits;
    int32_t level;
    uint64_t kept;
};

TypeChoice computeForType(DspCpuType code) {
    auto row = [](int32_t level, uint64_t kept) { return TypeChoice{kDspOk, true, true, level, kept}; };
    switch (code) {
    case 0: case 96: return row(0, 0x7);
    case 32: case 66: return row(1, 0xF);
    case 33: case 34: case 67: return row(2, 0x1F);
    case 36: return row(3, 0x3F);
    case 35: case 68: return row(4, 0x5F);
    case 37: case 69: return row(4, 0xDF);
    case 38: case 71: return row(4, 0xCDF);
    case 70: return row(5, 0xFDF);
    case 73: return row(5, 0x6FDF);
    case 74: return row(6, 0xEFFF);
    case 75: return row(6, 0x7EFFF);
    case 64: case 65: return TypeChoice{kDspErrCpuNotSupported, false, true, 0, 0};
    default: break;
    }
    if (code >= 1 && code <= 11) return TypeChoice{kDspErrCpuNotSupported, false, true, 0, 0};
    return TypeChoice{kDspErrBadCpuType, false, false, 0, 0};
}

// Whether the processor with this feature mask runs the kernels of a level
// (the instruction sets each level's sources are compiled for).
bool runsLevel(uint64_t mask, int32_t level) {
    const uint64_t avx = kDspFeatAvx | kDspFeatOsAvx;
    switch (level) {
    case 0: return (mask & kDspFeatSse2) != 0;
    case 1: return (mask & kDspFeatSse3) != 0;
    case 2: return (mask & kDspFeatSsse3) != 0;
    case 3: return (mask & (kDspFeatSsse3 | kDspFeatMovbe)) == (kDspFeatSsse3 | kDspFeatMovbe);
    case 4: return (mask & kDspFeatSse41) != 0;
    case 5: return (mask & avx) == avx;
    case 6: return (mask & (avx | kDspFeatAvx2Group)) == (avx | kDspFeatAvx2Group);
    default: return false;
    }
}

// The level a test run asks for (TVX_TEST_DSP_LEVEL), applied to the level
// the start-up chose: the highest level at or below the request that the
// processor runs. A request the processor cannot run, or one that is not a
// level, is said on stderr, so that a run at a lowered level never passes
// for a run at the level asked.
int32_t applyTestLevel(int32_t chosen, uint64_t mask) {
    const int32_t request = dspTestLevelRequest();
    if (request == -1) return chosen;
    if (request < 0) {
        std::fprintf(stderr, "Tonivex: TVX_TEST_DSP_LEVEL=%s is not a DSP level 0-6; the library runs at level %d\n",
                     std::getenv("TVX_TEST_DSP_LEVEL"), int(chosen));
        return chosen;
    }
    int32_t level = request;
    while (level > 0 && !runsLevel(mask, level)) --level;
    if (level != request)
        std::fprintf(stderr,
                     "Tonivex: TVX_TEST_DSP_LEVEL=%d is above what this processor runs; the library runs at level %d\n",
                     int(request), int(level));
    return level;
}

}  // namespace

void dspSetCpuProbe(const DspCpuProbe* probe) {
    sProbe.store(probe ? probe : &kHardwareProbe, std::memory_order_release);
    dspResetCpuState();
}

void dspResetCpuState() {
    std::lock_guard<std::mutex> lock(sStartupMutex);
    storeRelaxed(gDspFeatureMaskValid, 0);
    storeRelaxed(gDspFeatureMask, uint64_t(0));
    storeRelaxed(gDspKeptFeatureMask, uint64_t(7));
    storeRelaxed(gDspLargestCacheBytes, 0);
    __atomic_store_n(&gDspCacheSizeStatus, 1, __ATOMIC_RELEASE);
    storeRelaxed(gDspCpuLevel, 0);
    storeRelaxed(gDspLibraryState, -1);
}

extern "C" {

int32_t dspTestLevelRequest(void) {
    const char* text = std::getenv("TVX_TEST_DSP_LEVEL");
    if (!text || !*text) return -1;
    if (text[0] >= '0' && text[0] <= '6' && text[1] == 0) return text[0] - '0';
    return -2;
}

void dspCpuid(uint32_t regs[4], int32_t leaf, int32_t subleaf) {
    cpuidRegs(uint32_t(leaf), uint32_t(subleaf), regs);
}

int32_t dspCpuidAvailable(void) { return 1; }

uint32_t dspCpuidMaxLeaf(void) {
    uint32_t r[4];
    cpuidRegs(0, 0, r);
    return r[0];
}

int32_t dspIsGenuineIntel(void) { return vendorIsIntel() ? 1 : 0; }

int32_t dspOsSupportsAvx(void) {
    uint32_t r[4];
    cpuidRegs(1, 0, r);
    if (!bit(r[2], 27) || !bit(r[2], 28)) return 0;
    uint64_t xcr0 = sProbe.load(std::memory_order_acquire)->xgetbv(0);
    return ((xcr0 & 6) == 6) ? 1 : 0;
}

void dspReadCpuInfo(DspCpuInfo* info) {
    uint32_t r[4];
    cpuidRegs(1, 0, r);
    const uint32_t a = r[0], b = r[1], c = r[2], d = r[3];
    info->family = (a >> 8) & 0xF;
    info->stepping = a & 0xF;
    info->model = (a >> 4) & 0xF;
    info->processorType = (a >> 12) & 0x3;
    info->leaf1Edx = d;
    info->mmx = bit(d, 23);
    info->sse = bit(d, 25);
    info->sse2 = bit(d, 26);
    info->multipleLogical = (bit(d, 28) && ((b >> 16) & 0xFF) > 1) ? 1 : 0;
    info->sse3 = bit(c, 0);
    info->ssse3 = bit(c, 9);
    info->sse41 = bit(c, 19);
    info->sse42 = bit(c, 20);
    info->extendedFamily = (a >> 20) & 0xFF;
    info->extendedModel = (a >> 16) & 0xF;
    info->movbe = bit(c, 22);
    info->avx = bit(c, 28);
    info->osxsave = bit(c, 27);
    info->longMode = 0;
    if (maxExtendedLeaf() >= 0x80000001u) {
        cpuidRegs(0x80000001u, 0, r);
        info->longMode = bit(r[3], 29);
    }
    cpuidRegs(0, 0, r);
    info->coresPerPackage = 1;
    if (r[0] >= 4) {
        cpuidRegs(4, 0, r);
        info->coresPerPackage = (r[0] >> 26) + 1;
    }
    cpuidRegs(2, 0, r);
    info->leaf2Eax = r[0];
    info->leaf2Edx = r[3];
}

int32_t dspDecodeCacheDescriptors(const uint32_t* table) {
    uint8_t bytes[15];
    int n = leaf2Descriptors(bytes);
    if (n <= 0) return -1;
    for (const uint32_t* e = table; e[0] != 0; e += 2)
        if (hasByte(bytes, n, e[0])) return int32_t(e[1]);
    return -1;
}

int64_t dspLeaf2CacheBytes(void) {
    if (!vendorIsIntel()) return -1;
    uint8_t bytes[15];
    int n = leaf2Descriptors(bytes);
    if (n <= 0) return -1;
    for (const uint8_t* e = kDspCacheDescriptorCodes[0]; e[0] != 0; e += 2)
        if (hasByte(bytes, n, e[0])) return int64_t(e[1] >> 4) << ((e[1] & 15) + 18);
    return -1;
}

static uint32_t leaf1(int reg) {
    uint32_t r[4];
    cpuidRegs(1, 0, r);
    return r[reg];
}

int32_t dspCpuHasTsc(void) { return int32_t(bit(leaf1(3), 4)); }
int32_t dspCpuHasMmx(void) { return int32_t(bit(leaf1(3), 23)); }
int32_t dspCpuHasSse(void) { return int32_t(bit(leaf1(3), 25)); }
int32_t dspCpuHasSse2(void) { return int32_t(bit(leaf1(3), 26)); }
int32_t dspCpuHasSse3(void) { return int32_t(bit(leaf1(2), 0)); }
int32_t dspCpuHasSsse3(void) { return int32_t(bit(leaf1(2), 9)); }
int32_t dspCpuHasSse41(void) { return int32_t(bit(leaf1(2), 19)); }
int32_t dspCpuHasSse42(void) { return int32_t(bit(leaf1(2), 20)); }
int32_t dspCpuHasMovbe(void) { return int32_t(bit(leaf1(2), 22)); }

int32_t dspCpuHasMultipleLogical(void) {
    DspCpuInfo info;
    dspReadCpuInfo(&info);
    return int32_t(info.multipleLogical);
}

int32_t dspCpuHasLongMode(void) {
    DspCpuInfo info;
    dspReadCpuInfo(&info);
    return int32_t(info.longMode);
}

uint32_t dspCpuCoresPerPackage(void) {
    DspCpuInfo info;
    dspReadCpuInfo(&info);
    return info.coresPerPackage;
}

int32_t dspBuildFeatureMask(uint64_t* out) {
    if (!dspCpuidAvailable()) return 0;
    if (__atomic_load_n(&gDspFeatureMaskValid, __ATOMIC_ACQUIRE)) {
        *out = loadRelaxed(gDspFeatureMask);
        return 1;
    }
    uint32_t r[4];
    cpuidRegs(0, 0, r);
    const uint32_t maxLeaf = r[0];
    const uint32_t maxExt = maxExtendedLeaf();
    cpuidRegs(1, 0, r);
    const uint32_t a = r[0], c = r[2], d = r[3];
    uint64_t m = 0;
    m |= uint64_t(bit(d, 23)) << 0;
    m |= uint64_t(bit(d, 25)) << 1;
    m |= uint64_t(bit(d, 26)) << 2;
    m |= uint64_t(bit(c, 0)) << 3;
    m |= uint64_t(bit(c, 9)) << 4;
    m |= uint64_t(bit(c, 22)) << 5;
    m |= uint64_t(bit(c, 19)) << 6;
    m |= uint64_t(bit(c, 20)) << 7;
    m |= uint64_t(bit(c, 28)) << 8;
    m |= uint64_t(dspOsSupportsAvx()) << 9;
    m |= uint64_t(bit(c, 25)) << 10;
    m |= uint64_t(bit(c, 1)) << 11;
    m |= uint64_t(bit(c, 30)) << 13;
    m |= uint64_t(bit(c, 29)) << 14;
    if (((a >> 8) & 0xF) == 11) {
        uint32_t e[4];
        cpuidRegs(0x20000001u, 0, e);
        m |= uint64_t(bit(e[3], 1)) << 12;
    }
    if (maxLeaf >= 7) {
        uint32_t s[4];
        cpuidRegs(7, 0, s);
        const uint32_t b7 = s[1];
        if (bit(c, 12) && bit(b7, 5) && bit(b7, 3) && bit(b7, 8)) m |= kDspFeatAvx2Group;
        m |= uint64_t(bit(b7, 19)) << 16;
        m |= uint64_t(bit(b7, 18)) << 17;
    }
    if (maxExt >= 0x80000001u) {
        uint32_t x[4];
        cpuidRegs(0x80000001u, 0, x);
        m |= uint64_t(bit(x[2], 8)) << 18;
    }
    if (((a >> 4) & 0xFF) == 0xB1) m |= kDspFeatFamily11Model1;
    storeRelaxed(gDspFeatureMask, m);
    __atomic_store_n(&gDspFeatureMaskValid, 1, __ATOMIC_RELEASE);
    *out = m;
    return 1;
}

DspStatus dspReadFeatureMask(uint64_t* mask, uint32_t* regs) {
    uint64_t m;
    if (!dspBuildFeatureMask(&m)) return kDspErrCpuNotSupported;
    if (!mask) return kDspErrNullPointer;
    if (regs) {
        if (std::memcmp(mask, "getinfoa", 8) == 0)
            cpuidRegs(regs[0], regs[2], regs);
        else
            cpuidRegs(1, 0, regs);
    }
    *mask = m;
    return kDspOk;
}

int32_t dspStoreFeatureMask(uint64_t mask) {
    storeRelaxed(gDspKeptFeatureMask, mask);
    return 1;
}

int32_t dspSetLevelFeatureMask(uint64_t mask) {
    dspStoreFeatureMask(mask);
    return 0;
}

void dspCommitFeatureMask(void) {
    storeRelaxed(gDspFeatureMask, loadRelaxed(gDspKeptFeatureMask));
    __atomic_store_n(&gDspFeatureMaskValid, 1, __ATOMIC_RELEASE);
}

int32_t dspOsSupportsFeature(DspCpuType) { return 1; }

DspStatus dspSelectLevelAuto(void) {
    int32_t level;
    uint64_t kept;
    DspStatus status = computeAuto(&level, &kept);
    storeRelaxed(gDspCpuLevel, level);
    dspSetLevelFeatureMask(kept);
    return status;
}

DspStatus dspSelectLevelForCpuType(DspCpuType code) {
    if (code < -1 || code > 96) return kDspErrBadCpuType;
    if (code == -1) return dspSelectLevelAuto();
    TypeChoice t = computeForType(code);
    if (t.setsLevel) {
        storeRelaxed(gDspCpuLevel, t.level);
        dspSetLevelFeatureMask(t.kept);
    }
    if (t.commits) dspCommitFeatureMask();
    return t.status;
}

DspCpuType dspClassifyCpu(void) {
    if (!dspCpuidAvailable()) return 0;
    DspCpuInfo info;
    dspReadCpuInfo(&info);
    uint32_t family = info.family;
    uint32_t model = info.model;
    if (family == 6 || family == 15) model += 16 * info.extendedModel;
    if (family == 15) family += info.extendedFamily;
    const bool avxUsable = info.avx && dspOsSupportsAvx();
    const bool intel = dspIsGenuineIntel() != 0;
    if (intel && family == 6 && model >= 15 && model <= 60) {
        switch (model) {
        case 15:
            if (info.ssse3) return info.coresPerPackage > 2 ? 34 : 33;
            break;
        case 23:
            if (info.sse41) return 35;
            break;
        case 26:
            if (avxUsable) return 70;
            if (info.sse42) return 37;
            break;
        case 28:
            if (info.ssse3 && info.movbe) return 36;
            break;
        case 60: {
            uint32_t r[4];
            cpuidRegs(1, 0, r);
            const uint32_t fma = bit(r[2], 12);
            uint32_t b7 = 0;
            if (dspCpuidMaxLeaf() >= 7) {
                cpuidRegs(7, 0, r);
                b7 = r[1];
            }
            if (fma && bit(b7, 5) && bit(b7, 3) && bit(b7, 8) && avxUsable) return 74;
            break;
        }
        default:
            break;
        }
    } else if (intel && family == 15) {
        return 66;
    }
    if (avxUsable) return 70;
    if (info.sse42) return 69;
    if (info.sse41) return 68;
    if (info.ssse3) return 67;
    if (info.sse3) return 66;
    if (info.sse2) return 65;
    if (info.sse) return 64;
    if (info.longMode) return 96;
    return 0;
}

DspStatus dspLargestCacheSize(int32_t* bytes) {
    if (!bytes) return kDspErrNullPointer;
    int32_t cached = __atomic_load_n(&gDspCacheSizeStatus, __ATOMIC_ACQUIRE);
    if (cached != 1) {
        *bytes = loadRelaxed(gDspLargestCacheBytes);
        return cached;
    }
    DspStatus status = kDspOk;
    int32_t size = 0;
    const uint32_t maxLeaf = dspCpuidAvailable() ? dspCpuidMaxLeaf() : 0;
    if (!dspCpuidAvailable() || maxLeaf < 2 || !dspIsGenuineIntel()) {
        status = kDspErrCpuNotSupported;
    } else if (maxLeaf >= 4) {
        int32_t largest = 0;
        for (uint32_t sub = 0; sub < 32; ++sub) {
            uint32_t r[4];
            cpuidRegs(4, sub, r);
            const uint32_t type = r[0] & 0x1F;
            if (type == 0) break;
            if (type == 2) continue;
            const uint32_t b = r[1];
            // Ways x partitions x line size x sets, in 32-bit arithmetic.
            const uint32_t s = ((b >> 22) + 1) * (((b >> 12) & 0x3FF) + 1) * ((b & 0xFFF) + 1) * (r[2] + 1);
            if (int32_t(s) > largest) largest = int32_t(s);
        }
        if (largest <= 0)
            status = kDspErrCacheSizeUnknown;
        else
            size = largest;
    } else {
        int32_t d = dspDecodeCacheDescriptors(kDspCacheDescriptorSizes[0]);
        if (d < 0)
            status = kDspErrCacheSizeUnknown;
        else
            size = d;
    }
    storeRelaxed(gDspLargestCacheBytes, size);
    __atomic_store_n(&gDspCacheSizeStatus, status, __ATOMIC_RELEASE);
    *bytes = size;
    return status;
}

int32_t InitDspLibraryOnce(void) {
    std::lock_guard<std::mutex> lock(sStartupMutex);
    int32_t decided = loadRelaxed(gDspLibraryState);
    if (decided != -1) return decided;

    // The level is worked out here and stored once, so that no stub on
    // another thread ever sees a level the rest of the process will not use.
    // Level 0 runs on every x86-64 processor; only a processor whose
    // features cannot be read, or that lacks SSE2, sends the callers down
    // their plain paths.
    uint64_t mask = 0;
    decided = (dspBuildFeatureMask(&mask) && (mask & kDspFeatSse2)) ? 101 : 0;

    int32_t level;
    uint64_t kept;
    DspStatus status = computeAuto(&level, &kept);
    bool commit = false;
    if (status == kDspWarnNotGenuineIntel) {
        TypeChoice t = computeForType(dspClassifyCpu());
        if (t.setsLevel) {
            level = t.level;
            kept = t.kept;
        }
        commit = t.commits;
    }
    level = applyTestLevel(level, mask);
    dspSetLevelFeatureMask(kept);
    if (commit) dspCommitFeatureMask();
    storeRelaxed(gDspCpuLevel, level);
    __atomic_store_n(&gDspLibraryState, decided, __ATOMIC_RELEASE);
    return decided;
}

}  // extern "C"
