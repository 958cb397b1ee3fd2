// Recorded CPUID and XGETBV answers, installed as the library's CPU probe.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "DspLib/Core/DspCpu.h"

namespace tvxtest {

// CPUID bits as the processor makers document them.
namespace cpuid1 {
constexpr uint32_t kSse3 = 1u << 0, kPclmul = 1u << 1, kSsse3 = 1u << 9, kFma = 1u << 12, kSse41 = 1u << 19,
                   kSse42 = 1u << 20, kMovbe = 1u << 22, kAes = 1u << 25, kOsxsave = 1u << 27, kAvx = 1u << 28,
                   kF16c = 1u << 29, kRdrand = 1u << 30;
constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;  // EDX
}  // namespace cpuid1
namespace cpuid7 {
constexpr uint32_t kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8, kRdseed = 1u << 18, kAdx = 1u << 19;
}

// Copyable and unlocked: the library runs its CPUID queries of one
// start-up under its own lock, and tests query the fake from one thread.
class FakeCpu {
public:
    FakeCpu(const char* vendor, uint32_t maxLeaf, uint32_t maxExtLeaf = 0x80000008u) {
        uint32_t v[3];
        std::memcpy(v, vendor, 12);
        set(0, 0, maxLeaf, v[0], v[2], v[1]);
        set(0x80000000u, 0, maxExtLeaf, 0, 0, 0);
    }
    FakeCpu& set(uint32_t leaf, uint32_t sub, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        mLeaves[{leaf, sub}] = {a, b, c, d};
        return *this;
    }
    FakeCpu& leaf1(uint32_t eax, uint32_t ecx, uint32_t edx, uint32_t ebx = 0) { return set(1, 0, eax, ebx, ecx, edx); }
    FakeCpu& leaf7(uint32_t ebx) { return set(7, 0, 0, ebx, 0, 0); }
    FakeCpu& xcr0(uint64_t v) {
        mXcr0 = v;
        return *this;
    }

    void cpuid(uint32_t leaf, uint32_t sub, uint32_t regs[4]) {
        mQueried.insert(leaf);
        auto it = mLeaves.find({leaf, sub});
        if (it == mLeaves.end()) it = mLeaves.find({leaf, 0u});
        const bool subleafed = leaf == 4 || leaf == 7;
        if (it == mLeaves.end() || (subleafed && it->first.second != sub)) {
            regs[0] = regs[1] = regs[2] = regs[3] = 0;
            return;
        }
        std::memcpy(regs, it->second.r, 16);
    }
    uint64_t xgetbv() {
        ++mXgetbvCalls;
        return mXcr0;
    }
    bool queried(uint32_t leaf) {
        return mQueried.count(leaf) != 0;
    }
    void forgetQueries() {
        mQueried.clear();
    }
    int xgetbvCalls() const { return mXgetbvCalls; }

private:
    struct Regs {
        uint32_t r[4];
    };
    std::map<std::pair<uint32_t, uint32_t>, Regs> mLeaves;
    std::set<uint32_t> mQueried;
    uint64_t mXcr0 = 7;
    int mXgetbvCalls = 0;
};

// Installs a fake for the life of the scope and restores the processor after,
// started again as the test program started it. A test run's level request
// (TVX_TEST_DSP_LEVEL) is set aside within the scope, where the start-up
// chooses from the recorded answers alone.
class ScopedFakeCpu {
public:
    explicit ScopedFakeCpu(FakeCpu& cpu) {
        if (const char* request = std::getenv("TVX_TEST_DSP_LEVEL")) {
            mRequest = request;
            mHadRequest = true;
            unsetenv("TVX_TEST_DSP_LEVEL");
        }
        sCurrent = &cpu;
        dspSetCpuProbe(&kProbe);
    }
    ~ScopedFakeCpu() {
        if (mHadRequest) setenv("TVX_TEST_DSP_LEVEL", mRequest.c_str(), 1);
        dspSetCpuProbe(nullptr);
        sCurrent = nullptr;
        InitDspLibraryOnce();
    }
    ScopedFakeCpu(const ScopedFakeCpu&) = delete;
    ScopedFakeCpu& operator=(const ScopedFakeCpu&) = delete;

private:
    std::string mRequest;
    bool mHadRequest = false;
    static void cpuidThunk(uint32_t leaf, uint32_t sub, uint32_t regs[4]) { sCurrent->cpuid(leaf, sub, regs); }
    static uint64_t xgetbvThunk(uint32_t) { return sCurrent->xgetbv(); }
    static inline FakeCpu* sCurrent = nullptr;
    static inline const DspCpuProbe kProbe = {cpuidThunk, xgetbvThunk};
};

// Leaf 4 sub-leaf words for a cache of the given type (1 data, 2
// instruction, 3 unified) and geometry.
inline void addCache(FakeCpu& cpu, uint32_t sub, uint32_t type, uint32_t ways, uint32_t lineBytes, uint32_t sets,
                     uint32_t coresMinusOne = 0) {
    cpu.set(4, sub, type | (coresMinusOne << 26), ((ways - 1) << 22) | (lineBytes - 1), sets - 1, 0);
}

}  // namespace tvxtest
