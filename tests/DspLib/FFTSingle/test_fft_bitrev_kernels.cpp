// The bit-reversal reorder kernels of levels 2, 4, 5 and 6 against a scalar
// reference (out[rev(e)] = in[e], bit for bit), at every level the processor
// supports, over all lengths the members accept, several alignments and with
// guard bytes around the output.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DspLib/FFTSingle/DspFftBitRevKernels.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "FftTestSupport.h"

using namespace ffttest;

namespace {

// Maps a kernel level to the processor features its code needs, so that no kernel runs on a
// machine that would fault on its instructions. Levels without a case return true, which means
// this function never rules them out.
bool levelSupported(int level) {
    __builtin_cpu_init();
    switch (level) {
        case 2: return __builtin_cpu_supports("ssse3");
        case 4: return __builtin_cpu_supports("sse4.2");
        case 5: return __builtin_cpu_supports("avx");
        case 6:
            // All three features are needed together, because a processor or virtual machine may
            // report AVX2 without the other two.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
        default: return true;
    }
}

// Selects which of the two function pointers of a Member is set and called; the other one is null.
enum Form { kInPlace, kCopy };
// Selects the builder that listFor uses. The two builders lay out their words differently, so a
// member must get the list of its own kind.
enum ListKind { kSwapList, kTable };

// Element pointers are erased to void so that members for 4-, 8- and 16-byte elements fit in one
// vector; Member::bytes carries the element size instead.
typedef void (*InPlaceFn)(void*, int64_t, const int32_t*);
typedef void (*CopyFn)(const void*, void*, int64_t, const int32_t*);

// One kernel under test. Exactly one of inPlace and copy is non-null, matching form, and bytes is
// the size of a whole element: 4 for f32, 8 for f64 and c32, 16 for c64.
struct Member {
    std::string name;
    int bytes;
    Form form;
    ListKind list;
    InPlaceFn inPlace;
    CopyFn copy;
};

#define TVX_IN_PLACE(fn) reinterpret_cast<InPlaceFn>(fn)
#define TVX_COPY(fn) reinterpret_cast<CopyFn>(fn)
// The level suffix is pasted onto the function names by the preprocessor, so L must be a literal
// token such as L4. That is why membersOf needs a switch instead of passing its level through.
#define TVX_MEMBERS(L)                                                                                         \
    std::vector<Member>{                                                                                       \
        {"PairsInPlace_f32", 4, kInPlace, kSwapList, TVX_IN_PLACE(dspFftBitRevPairsInPlace_f32_##L), nullptr},  \
        {"PairsInPlace_f64", 8, kInPlace, kSwapList, TVX_IN_PLACE(dspFftBitRevPairsInPlace_f64_##L), nullptr},  \
        {"PairsCopy_f32", 4, kCopy, kSwapList, nullptr, TVX_COPY(dspFftBitRevPairsCopy_f32_##L)},               \
        {"PairsCopy_f64", 8, kCopy, kSwapList, nullptr, TVX_COPY(dspFftBitRevPairsCopy_f64_##L)},               \
        {"InPlace_f32", 4, kInPlace, kTable, TVX_IN_PLACE(dspFftBitRevInPlace_f32_##L), nullptr},               \
        {"Copy_f32", 4, kCopy, kTable, nullptr, TVX_COPY(dspFftBitRevCopy_f32_##L)},                            \
        {"InPlace_c32", 8, kInPlace, kTable, TVX_IN_PLACE(dspFftBitRevInPlace_c32_##L), nullptr},               \
        {"Copy_c32", 8, kCopy, kTable, nullptr, TVX_COPY(dspFftBitRevCopy_c32_##L)},                            \
        {"InPlace_f64", 8, kInPlace, kTable, TVX_IN_PLACE(dspFftBitRevInPlace_f64_##L), nullptr},               \
        {"InPlace_c64", 16, kInPlace, kTable, TVX_IN_PLACE(dspFftBitRevInPlace_c64_##L), nullptr},              \
        {"Copy_f64", 8, kCopy, kTable, nullptr, TVX_COPY(dspFftBitRevCopy_f64_##L)},                            \
        {"Copy_c64", 16, kCopy, kTable, nullptr, TVX_COPY(dspFftBitRevCopy_c64_##L)},                           \
        {"Swap_c32", 8, kInPlace, kSwapList, TVX_IN_PLACE(dspFftBitRevSwap_c32_##L), nullptr},                  \
        {"Swap_c64", 16, kInPlace, kSwapList, TVX_IN_PLACE(dspFftBitRevSwap_c64_##L), nullptr},                 \
        {"Swap_f32", 4, kInPlace, kSwapList, TVX_IN_PLACE(dspFftBitRevSwap_f32_##L), nullptr},                  \
        {"Swap_f64", 8, kInPlace, kSwapList, TVX_IN_PLACE(dspFftBitRevSwap_f64_##L), nullptr},                  \
    }

// Any level other than 2, 4 or 5 yields the level 6 members, so callers must pass only levels from
// the tested set.
std::vector<Member> membersOf(int level) {
    switch (level) {
        case 2: return TVX_MEMBERS(L2);
        case 4: return TVX_MEMBERS(L4);
        case 5: return TVX_MEMBERS(L5);
        default: return TVX_MEMBERS(L6);
    }
}

// Random bit patterns, with NaN payloads and negative zeros mixed in.
std::vector<uint8_t> randomElements(size_t n, int bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n * bytes);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    // Every seventh element becomes a special value: index 0 a negative zero, 7 a NaN, 14 a
    // negative zero again. A kernel that did arithmetic on the data instead of moving it could
    // alter these bits. Adding i to the NaN payload keeps the NaNs distinct, so a misplaced one
    // shows.
    for (size_t i = 0; i < n; i += 7) {
        if (bytes == 4) {
            const uint32_t nan = 0x7fc00001u + i, nz = 0x80000000u;
            std::memcpy(&v[i * 4], i % 2 ? &nan : &nz, 4);
        } else {
            // For 16-byte elements only the first eight bytes take the special pattern; the rest
            // stay random.
            const uint64_t nan = 0xfff8000000000003ull + i, nz = 0x8000000000000000ull;
            std::memcpy(&v[i * bytes], i % 2 ? &nan : &nz, 8);
        }
    }
    return v;
}

std::vector<int32_t> listFor(ListKind kind, int k) {
    // Holds n/4 + 1 words plus 64 spare ones; k = 3 gives 2 + 1 + 64 = 67. For k below 2 nothing
    // is built and the fill value remains, an index far outside the data.
    std::vector<int32_t> l((k >= 2 ? (size_t(1) << k) / 4 : 0) + 1 + 64, 0x7fffffff);
    if (k >= 2) {
        if (kind == kSwapList)
            dspFftBuildBitRevSwapList_L0(k, l.data());
        else
            dspFftBuildBitRevTable_L1(k, l.data());
    }
    return l;
}

const int kGuard = 64;

// Runs one member on n = 2^k elements whose start is `offset` bytes past a
// 64-byte boundary and compares with the reference.
void checkMember(const Member& m, int level, int k, int offset) {
    const size_t n = size_t(1) << k;
    const size_t bytes = n * m.bytes;
    const std::vector<uint8_t> input = randomElements(n, m.bytes, uint32_t(k * 131 + offset));
    std::vector<uint8_t> expect(bytes);
    // Writes each element to its bit-reversed place; with k = 3, element 1 (001) goes to 4 (100)
    // and element 3 (011) to 6 (110).
    for (size_t e = 0; e < n; ++e)
        std::memcpy(&expect[rev(uint32_t(e), k) * m.bytes], &input[e * m.bytes], m.bytes);
    const std::vector<int32_t> list = listFor(m.list, k);
    const std::string at = m.name + "_L" + std::to_string(level) + " n " + std::to_string(n) + " offset " +
                           std::to_string(offset);

    // The slack is sized for the worst start. Aligning can use 63 bytes and offset up to 16, so at
    // least 64 guard bytes lie before the output and 256 - 64 - 63 - 16 = 113 after it.
    std::vector<uint8_t> area(bytes + 2 * kGuard + 128, 0xC3);
    uint8_t* out = align64(area.data() + kGuard) + offset;
    std::vector<uint8_t> srcArea(bytes + 128);
    const uint8_t* src = align64(srcArea.data()) + offset;
    std::memcpy(const_cast<uint8_t*>(src), input.data(), bytes);
    if (m.form == kInPlace) {
        std::memcpy(out, input.data(), bytes);
        m.inPlace(out, int64_t(n), list.data());
    } else {
        m.copy(src, out, int64_t(n), list.data());
        EXPECT_EQ(0, std::memcmp(src, input.data(), bytes)) << at << ": source changed";
    }
    ASSERT_EQ(0, std::memcmp(out, expect.data(), bytes)) << at;
    for (uint8_t* g = area.data(); g < out; ++g) ASSERT_EQ(*g, 0xC3) << at << ": wrote before the output";
    for (uint8_t* g = out + bytes; g < area.data() + area.size(); ++g) ASSERT_EQ(*g, 0xC3) << at << ": wrote after";
    if (m.form == kInPlace) {  // its own inverse
        // The same list serves the second run: reversing the bits of an index twice gives the
        // index back, so the input must reappear.
        m.inPlace(out, int64_t(n), list.data());
        ASSERT_EQ(0, std::memcmp(out, input.data(), bytes)) << at << ": twice";
    }
}

}  // namespace

TEST(FftBitRevKernels, EveryMemberAtEverySupportedLevelMatchesTheReference) {
    int ran = 0;
    for (int level : {2, 4, 5, 6}) {
        if (!levelSupported(level)) continue;
        ++ran;
        for (const Member& m : membersOf(level)) {
            // Swap-list members accept every power of two; table members 8 and 16 up.
            const int lowest = m.list == kSwapList ? 0 : 3;
            for (int k = lowest; k <= 18; ++k) {
                for (int offset : {0, 4, 8, 16}) {
                    if (k > 14 && offset != 4) continue;  // the large sizes at one unaligned start
                    checkMember(m, level, k, offset);
                    // A fatal assertion in checkMember leaves only that helper, so the test has to
                    // stop itself here.
                    if (HasFatalFailure()) return;
                }
            }
            // The walk switch of each copy member: both sides of it.
            if (m.form == kCopy && m.list == kTable)
                for (int k : {16, 17, 18, 19}) checkMember(m, level, k, 0);
        }
    }
    if (ran == 0) GTEST_SKIP() << "the processor supports none of levels 2, 4, 5 and 6";
}

TEST(FftBitRevKernels, ListedSmallCases) {
    for (int level : {2, 4, 5, 6}) {
        if (!levelSupported(level)) continue;
        for (const Member& m : membersOf(level)) {
            // The arrays and expected values below are plain floats, so only the members with
            // 4-byte elements can be used.
            if (m.bytes != 4) continue;
            // A table whose words are garbage: the table members at n = 8 must not read it.
            std::vector<int32_t> junk(8, 0x40000000);
            std::vector<int32_t> order3 = listFor(m.list, 3);
            // Table members get the garbage words, while swap-list members get a real list for n =
            // 8, whose entries they need.
            const int32_t* lst = m.list == kTable ? junk.data() : order3.data();
            float in[16], out[16];
            for (int i = 0; i < 16; ++i) in[i] = float(i);
            if (m.form == kInPlace) {
                std::memcpy(out, in, sizeof in);
                m.inPlace(out, 8, lst);
            } else {
                m.copy(in, out, 8, lst);
            }
            const float expect8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
            for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect8[i]) << m.name << " L" << level;
            // n = 1, 2 leave the data (in place) or copy it unchanged; n = 4 swaps 1 and 2.
            if (m.list == kSwapList) {
                const int32_t zeros[2] = {0, 0};
                for (int64_t n : {1, 2, 4}) {
                    // Restores the ascending values before each length, since the n = 8 run and
                    // the earlier lengths have reordered the output.
                    std::memcpy(out, in, sizeof in);
                    if (m.form == kInPlace)
                        m.inPlace(out, n, zeros);
                    else
                        m.copy(in, out, n, junk.data());
                    if (n == 4) {
                        EXPECT_EQ(out[1], 2.0f) << m.name;
                        EXPECT_EQ(out[2], 1.0f) << m.name;
                    } else {
                        for (int64_t i = 0; i < n; ++i) EXPECT_EQ(out[i], float(i)) << m.name;
                    }
                }
            }
        }
    }
}
