// Division, sums and dot products, extremes, thresholds, reordering and the
// float/integer conversions: every level variant this processor runs against
// a plain scalar reference (the models of DspStatsModels.h where a level fixes
// its own order of work), over lengths 1 to 300 and long vectors, every byte
// offset of the buffers within 32 bytes, in place where the operation allows
// it, with guard bytes around every output and the inputs checked unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DspLib/Core/DspDispatchStats.h"
#include "DspLib/DspLib.h"
#include "DspLevels.h"
#include "DspStatsModels.h"

using tvxtest::dspLevelSupported;
using tvxtest::quickMode;
using tvxtest::bitsOf;
using tvxtest::fromBits;
using tvxtest::hex;
using tvxtest::supportedLevels;

namespace {




// Wraps one mt19937 seeded by the caller, so a test that keeps its seed and its order of draws
// gets the same data on the next run. Adding a draw anywhere shifts all values and offsets drawn
// after it.
class Rng {
public:
    explicit Rng(uint32_t seed) : mRng(seed) {}
    // Takes the remainder, so the result lies in 0 to n-1. A zero n would divide by zero. The
    // result is unsigned; callers cast it to int before they subtract, or a small draw would wrap.
    uint32_t below(uint32_t n) { return mRng() % n; }
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(mRng); }
    // Finite values of many magnitudes, so that orders of addition show.
    float finite() {
        const float m = uniform(-1.0f, 1.0f);
        // The exponent runs from -20 to 19, because below(40) gives 0 to 39. The factor m carries
        // the sign and the mantissa.
        return std::ldexp(m, int(below(40)) - 20);
    }
    // Ordinary values with zeros of both signs, infinities, subnormals,
    // quiet and signalling NaNs.
    float any() {
        static const uint32_t kSpecial[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000,
                                            0xFFC00001, 0x7FA00005, 0xFF812345, 0x00000001, 0x807FFFFF,
                                            0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000, 0xBF800000};
        // About 85 draws in 100 are ordinary numbers. The other 15 are spread evenly over the 15
        // table entries, so a given special pattern turns up roughly once in 100 elements and a
        // vector of 300 usually holds many of them.
        if (below(100) < 85) return uniform(-1000.0f, 1000.0f);
        return fromBits(kSpecial[below(sizeof kSpecial / sizeof kSpecial[0])]);
    }

private:
    std::mt19937 mRng;
};

constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer of `bytes` at a byte offset, with guard bytes on both sides.
struct Arena {
    // One allocation holds the front guard, the region and the back guard. It starts filled with
    // the guard byte throughout, the region included, so a result that was never written can also
    // be recognised.
    std::vector<uint8_t> mem;
    // Index of the region within mem, worked out for the address of this one allocation. Moving an
    // Arena keeps the buffer and so the alignment; a copy would get new memory that this value may
    // not fit.
    int off;
    int64_t size;
    // The region starts `offset` bytes past a 64-byte boundary.
    Arena(int64_t bytes, int offset) : mem(size_t(bytes + 2 * kGuard + 128), kGuardByte), size(bytes) {
        // The start is moved up to a 64-byte boundary beyond the front guard. If base is 16 past a
        // boundary, 48 is added; the outer mask turns the 64 of an aligned base into 0. With
        // offsets below 32 at most 64+63+31 bytes precede the region, which leaves at least 98 of
        // the 256 spare bytes behind it.
        const uintptr_t base = reinterpret_cast<uintptr_t>(mem.data()) + kGuard;
        off = kGuard + int((64 - (base & 63)) & 63) + offset;
    }
    // The pointer may be misaligned for T, since offsets count bytes. For that reason the checks
    // read results with memcpy or tvxmodel::at and do not dereference it.
    template <class T>
    T* at() {
        return reinterpret_cast<T*>(mem.data() + off);
    }
    // Scans the whole buffer and skips only the region from off to off + size. A stray write that
    // happens to store the guard value itself cannot be seen.
    bool guardsIntact() const {
        for (int64_t k = 0; k < int64_t(mem.size()); ++k)
            if ((k < off || k >= off + size) && mem[size_t(k)] != kGuardByte) return false;
        return true;
    }
};

// A float input arena filled from `values`.
Arena floats(const std::vector<float>& values, int offset) {
    Arena a(int64_t(values.size()) * 4, offset);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(a.at<uint8_t>(), values.data(), values.size() * 4);
    return a;
}

// Lengths and offsets of the checks: every length up to 300 with every
// destination offset below 32 bytes, then long vectors.
struct Shape {
    int64_t n;
    // Byte offsets from a 64-byte boundary for the destination, the first input and the second
    // input.
    int offD, offA, offB;
};
// In full mode this gives 300 lengths times 32 offsets plus 14 long lengths times 9 offsets, 9726
// shapes in all; quick mode gives 347. The source offsets of the short shapes come from rng, so
// each call returns another mix.
std::vector<Shape> shapes(Rng& rng, bool floatAlignedOnly = false) {
    std::vector<Shape> out;
    const int64_t maxShort = quickMode() ? 64 : 300;
    // Rounds an offset down to a multiple of 4 where elements must be aligned, for example 7
    // becomes 4. Several entries then share a destination offset but still differ in their source
    // offsets.
    auto pick = [&](int o) { return floatAlignedOnly ? (o & ~3) : o; };
    // The two random offsets are drawn inside a braced list, where C++ evaluates from left to
    // right. Offsets A and B therefore come from the same draws whichever compiler builds the
    // test.
    for (int64_t n = 1; n <= maxShort; ++n)
        for (int o = 0; o < 32; o += (quickMode() ? 7 : 1))
            out.push_back({n, pick(o), pick(int(rng.below(32))), pick(int(rng.below(32)))});
    const std::vector<int64_t> longs = quickMode()
                                           ? std::vector<int64_t>{2049, 8193, 40000}
                                           : std::vector<int64_t>{1023, 1024, 1025, 2048, 2056, 4097, 8192, 8195,
                                                                  16407, 32768, 32771, 32800, 65600, 70001};
    // Long shapes use fixed offsets: the first source matches the destination, and the second lies
    // 12 bytes further, wrapped at 32, so 28 gives 8. Both equal and differing alignments are
    // covered without a random draw.
    for (int64_t n : longs)
        for (int o : {0, 1, 2, 4, 8, 12, 16, 20, 28}) out.push_back({n, pick(o), pick(o), pick((o + 12) % 32)});
    return out;
}

// Compares bits, so +0 and -0 differ and a NaN must have the same payload. With nanLoose two NaNs
// of any payload or sign also match, for results where the level does not fix which NaN comes out.
bool sameFloat(float got, float expect, bool nanLoose) {
    return bitsOf(got) == bitsOf(expect) || (nanLoose && std::isnan(got) && std::isnan(expect));
}

// ---------------------------------------------------------------------------
// Reductions: one value out, compared with the level's model.

struct ReduceOp {
    const char* name;
    // When false, run gets a null second input, while the model still gets the filled one.
    bool twoInputs;
    bool nanLoose;  // NaN results come from arithmetic: only NaN-ness is compared
    bool special;   // inputs with infinities, NaN, signed zeros
    // The level is used as the index into the row tables. The lambdas stored here must not capture
    // anything, or they would not convert to plain function pointers.
    DspStatus (*run)(int level, const float* a, const float* b, int32_t n, float* out, uint32_t* index);
    // A model without an index result leaves *index as it is; checkReduce relies on this to tell
    // the two kinds apart.
    float (*model)(int level, const float* a, const float* b, int64_t n, int64_t* index);
};

// The name also becomes the suffix of the GoogleTest case, so it must be unique and made of
// letters, digits or underscores. Extremes return one of their inputs or a NaN the model predicts,
// so they keep nanLoose false and must match to the bit.
const ReduceOp kReduceOps[] = {
    {"SumFast", false, true, false,
     [](int l, const float* a, const float*, int32_t n, float* o, uint32_t*) { return kDspRowSum_f32[l](a, n, o, 1); },
     [](int l, const float* a, const float*, int64_t n, int64_t*) { return tvxmodel::sumModel(l, a, n, 1); }},
    {"SumAccurate", false, true, false,
     [](int l, const float* a, const float*, int32_t n, float* o, uint32_t*) { return kDspRowSum_f32[l](a, n, o, 0); },
     [](int l, const float* a, const float*, int64_t n, int64_t*) { return tvxmodel::sumModel(l, a, n, 0); }},
    {"SumSpecial", false, true, true,
     [](int l, const float* a, const float*, int32_t n, float* o, uint32_t*) {
         // The hint depends on the length, so one entry covers two hints: n = 9 passes 1 and n =
         // 10 passes -1. The model lambda below has to use the same rule, or the two would sum in
         // different orders.
         return kDspRowSum_f32[l](a, n, o, n % 3 == 0 ? 1 : -1);
     },
     [](int l, const float* a, const float*, int64_t n, int64_t*) {
         return tvxmodel::sumModel(l, a, n, n % 3 == 0 ? 1 : -1);
     }},
    {"DotProduct", true, true, false,
     [](int l, const float* a, const float* b, int32_t n, float* o, uint32_t*) {
         return kDspRowDotProduct_f32[l](a, b, n, o);
     },
     [](int l, const float* a, const float* b, int64_t n, int64_t*) { return tvxmodel::dotModel(l, a, b, n); }},
    {"Max", false, false, true,
     [](int l, const float* a, const float*, int32_t n, float* o, uint32_t*) { return kDspRowMax_f32[l](a, n, o); },
     [](int l, const float* a, const float*, int64_t n, int64_t*) { return tvxmodel::extremeModel<true>(l, a, n); }},
    {"Min", false, false, true,
     [](int l, const float* a, const float*, int32_t n, float* o, uint32_t*) { return kDspRowMin_f32[l](a, n, o); },
     [](int l, const float* a, const float*, int64_t n, int64_t*) { return tvxmodel::extremeModel<false>(l, a, n); }},
    {"MaxIndex", false, false, true,
     [](int l, const float* a, const float*, int32_t n, float* o, uint32_t* i) {
         return kDspRowMaxIndex_f32[l](a, n, o, i);
     },
     [](int l, const float* a, const float*, int64_t n, int64_t* i) {
         // The model fills m and *i by reference. Setting *i is what makes checkReduce compare the
         // index.
         float m;
         tvxmodel::maxIndexModel(l, a, n, m, *i);
         return m;
     }},
    {"MaxIndexWithoutIndex", false, false, true,
     [](int l, const float* a, const float*, int32_t n, float* o, uint32_t*) {
         // Passes no index pointer, so the value has to follow the plain maximum model.
         return kDspRowMaxIndex_f32[l](a, n, o, nullptr);
     },
     [](int l, const float* a, const float*, int64_t n, int64_t*) { return tvxmodel::extremeModel<true>(l, a, n); }},
};

::testing::AssertionResult checkReduce(const ReduceOp& op, int level, const Shape& sh, Rng& rng) {
    // Both vectors are filled even when the operation reads only one, since the model is handed b
    // in either case.
    std::vector<float> va(size_t(sh.n)), vb(size_t(sh.n));
    for (int64_t i = 0; i < sh.n; ++i) {
        va[size_t(i)] = op.special ? rng.any() : rng.finite();
        vb[size_t(i)] = op.special ? rng.any() : rng.finite();
    }
    // Long vectors of the extremes: a few repeated maxima far apart, to
    // exercise the first-occurrence rules across blocks and lanes.
    if (op.special && sh.n > 300) {
        // Replaces the earlier draws, specials included, by values within -5 to 5, so the 9.0
        // entries below are the maxima.
        for (float& v : va) v = rng.uniform(-5.0f, 5.0f);
        const int64_t p = int64_t(rng.below(uint32_t(sh.n)));
        va[size_t(p)] = 9.0f;
        // Places the second maximum by a fixed formula: p = 100 and n = 1023 give 703. It may lie
        // before or after p, and for some p it falls on p itself, as 170 does with n = 1023; then
        // there is just one maximum.
        va[size_t((p * 7 + 3) % sh.n)] = 9.0f;
        // In half of the runs one NaN is added at a random place, which may overwrite one of the
        // maxima. The model decides what the level returns then.
        if (rng.below(2)) va[size_t(rng.below(uint32_t(sh.n)))] = NAN;
    }
    Arena a = floats(va, sh.offA), b = floats(vb, sh.offB);
    // Copies of the whole buffers, guards included, so a single comparison at the end covers the
    // inputs and the bytes around them.
    const std::vector<uint8_t> beforeA = a.mem, beforeB = b.mem;
    // The index gets its own arena at another offset, 30 giving 2 for example, so a stray write
    // past one output cannot hide in the other.
    Arena out(4, sh.offD), idx(4, (sh.offD + 4) % 32);
    const DspStatus st =
        op.run(level, a.at<float>(), op.twoInputs ? b.at<float>() : nullptr, int32_t(sh.n), out.at<float>(),
               idx.at<uint32_t>());
    // Stays -1 unless the model reports an index. It selects between the two index checks below.
    int64_t expectIndex = -1;
    // The model reads the arenas and not va and vb, because its order of work may depend on the
    // alignment the kernel saw.
    const float expect = op.model(level, a.at<float>(), b.at<float>(), sh.n, &expectIndex);
    float got;
    std::memcpy(&got, out.at<uint8_t>(), 4);
    auto where = [&] {
        return ::testing::Message() << op.name << " L" << level << " n=" << sh.n << " a+" << sh.offA << " b+"
                                    << sh.offB << " out+" << sh.offD;
    };
    if (st != kDspOk) return ::testing::AssertionFailure() << where() << ": status " << st;
    if (!sameFloat(got, expect, op.nanLoose))
        return ::testing::AssertionFailure() << where() << ": " << hex(bitsOf(got)) << " (" << got << "), expected "
                                             << hex(bitsOf(expect)) << " (" << expect << ")";
    // Either the model named an index and the row must agree, or the index arena must be
    // untouched. Its four bytes were set to the guard value by the constructor, so any other
    // content means a write.
    if (expectIndex >= 0) {
        uint32_t gotIndex;
        std::memcpy(&gotIndex, idx.at<uint8_t>(), 4);
        if (int64_t(gotIndex) != expectIndex)
            return ::testing::AssertionFailure() << where() << ": index " << gotIndex << ", expected " << expectIndex;
    } else if (std::memcmp(idx.at<uint8_t>(), "\xA5\xA5\xA5\xA5", 4) != 0) {
        return ::testing::AssertionFailure() << where() << ": the index was written";
    }
    if (!out.guardsIntact() || !idx.guardsIntact())
        return ::testing::AssertionFailure() << where() << ": a guard byte was written";
    // Compared last, after the results; a change of an input fails the check even when the value
    // was right.
    if (a.mem != beforeA || b.mem != beforeB) return ::testing::AssertionFailure() << where() << ": an input changed";
    return ::testing::AssertionSuccess();
}

class DspReduceCheck : public ::testing::TestWithParam<ReduceOp> {};
// GoogleTest finds this by argument-dependent lookup and prints the name for a failed parameter.
// It must stay in the same namespace as ReduceOp.
void PrintTo(const ReduceOp& op, std::ostream* os) { *os << op.name; }

TEST_P(DspReduceCheck, MatchesTheLevelModel) {
    const ReduceOp& op = GetParam();
    // The seed depends on the length of the name alone, so Max and Min, with three letters each,
    // start from the same sequence and renaming an operation can change its data.
    Rng rng(0xC0FFEE + uint32_t(std::strlen(op.name)) * 31);
    // The generator is not restarted between levels, so each level gets other source offsets and
    // other data. The shape list is complete before the first check draws values. The first
    // failure ends the test for this operation.
    for (int level : supportedLevels())
        for (const Shape& sh : shapes(rng)) ASSERT_TRUE(checkReduce(op, level, sh, rng));
}

// Names each case after its operation, so a filter can select it by name and not by position in
// the table.
INSTANTIATE_TEST_SUITE_P(Ops, DspReduceCheck, ::testing::ValuesIn(kReduceOps),
                         [](const auto& info) { return std::string(info.param.name); });

// The models themselves against the plain truth: the accurate sums are the
// double sum rounded once (up to the double rounding of partial sums), and
// without NaN every level's extremes are the true extremes at the lowest
// index.
TEST(DspReduce, ModelsAgreeWithPlainResults) {
    Rng rng(77);
    // Goes over levels 0 to 6 and not over supportedLevels(), since only the models are called
    // here and no kernel row.
    for (int level = 0; level < 7; ++level) {
        for (int64_t n : {1, 2, 7, 33, 34, 35, 100, 2047, 5000}) {
            // Eight spare elements let the start move by 0 to 7 floats; the last element read is
            // at n + 6 at most. These starts cover all float positions within 32 bytes.
            std::vector<float> v(size_t(n) + 8);
            // Values lie in -1000 to 999, so no partial sum of 5000 of them exceeds 5,000,000,
            // below 2^24 = 16,777,216. Float sums are then exact in any order, and the fast hint
            // can be compared for equality too.
            for (float& x : v) x = float(int(rng.below(2000)) - 1000);  // integers: every sum exact
            for (int off = 0; off < 8; ++off) {
                const float* s = v.data() + off;
                double exact = 0.0;
                float mx = s[0], mn = s[0];
                int64_t at = 0;
                for (int64_t i = 0; i < n; ++i) {
                    exact += s[i];
                    // The strict comparison keeps the first of equal maxima. With 2000 possible
                    // values repeats are common at the larger lengths, so this matters for the
                    // index check.
                    if (s[i] > mx) {
                        mx = s[i];
                        at = i;
                    }
                    mn = std::min(mn, s[i]);
                }
                EXPECT_EQ(tvxmodel::sumModel(level, s, n, 0), float(exact)) << level << " " << n;
                EXPECT_EQ(tvxmodel::sumModel(level, s, n, 1), float(exact)) << level << " " << n;
                EXPECT_EQ(tvxmodel::extremeModel<true>(level, s, n), mx);
                EXPECT_EQ(tvxmodel::extremeModel<false>(level, s, n), mn);
                float m;
                int64_t idx;
                tvxmodel::maxIndexModel(level, s, n, m, idx);
                EXPECT_EQ(m, mx);
                EXPECT_EQ(idx, at) << level << " " << n << " " << off;
            }
        }
    }
}

// Cases the reductions must get right whatever their order of work.
TEST(DspReduce, FixedCases) {
    for (int level : supportedLevels()) {
        SCOPED_TRACE(level);
        float out = 0.0f;
        uint32_t index = 99;
        // The accurate sum holds 6e38 in double; the level-0 fast sum of a
        // short block overflows in float.
        const float big[] = {3e38f, 3e38f, -3e38f};
        // All three hints must give the accurate result: 3e38 + 3e38 is beyond the float range but
        // not the double range, and taking 3e38 away leaves the first value exactly.
        for (int hint : {0, 2, -1}) {
            ASSERT_EQ(kDspRowSum_f32[level](big, 3, &out, hint), kDspOk);
            EXPECT_EQ(out, 3e38f);
        }
        ASSERT_EQ(kDspRowSum_f32[level](big, 3, &out, 1), kDspOk);
        // In float the first two terms give infinity, and adding -3e38 leaves it infinite. For the
        // higher levels only the status is checked, as their value depends on how they split three
        // elements.
        if (level == 0) {
            EXPECT_EQ(out, INFINITY);
        }
        // The fast sum loses ones next to 2^25 inside a float block; the
        // accurate sum counts them.
        std::vector<float> ones(4096, 1.0f);
        // Floats at 2^25 are 4 apart, so adding a single 1 changes nothing there. The double sum
        // reaches 33558527, which rounds to 33558528; the float expression of the expectation
        // rounds to the same number.
        ones[0] = 33554432.0f;
        ASSERT_EQ(kDspRowSum_f32[level](ones.data(), 4096, &out, 0), kDspOk);
        EXPECT_EQ(out, 33554432.0f + 4095.0f);
        // Equal maxima resolve to the first; a vector of -infinity has the
        // maximum -infinity at index 0; one of +infinity the minimum +inf.
        const float eq[] = {1, 5, 5, 2};
        ASSERT_EQ(kDspRowMaxIndex_f32[level](eq, 4, &out, &index), kDspOk);
        EXPECT_EQ(out, 5.0f);
        EXPECT_EQ(index, 1u);
        // Each start reads 40 of 48 elements, so the furthest start, 7, ends at element 46. The
        // start moves by floats to exercise different lead-ins before an aligned loop.
        for (int off = 0; off < 8; ++off) {
            std::vector<float> inf(48, -INFINITY);
            // A search that starts from -infinity and accepts only larger values would never set
            // its index here; the expected answer is still 0.
            ASSERT_EQ(kDspRowMaxIndex_f32[level](inf.data() + off, 40, &out, &index), kDspOk);
            EXPECT_EQ(out, -INFINITY);
            EXPECT_EQ(index, 0u);
            ASSERT_EQ(kDspRowMax_f32[level](inf.data() + off, 40, &out), kDspOk);
            EXPECT_EQ(out, -INFINITY);
            std::fill(inf.begin(), inf.end(), INFINITY);
            ASSERT_EQ(kDspRowMin_f32[level](inf.data() + off, 40, &out), kDspOk);
            EXPECT_EQ(out, INFINITY);
            // With all elements equal, combining blocks or lanes must not prefer a later position.
            std::vector<float> same(48, 2.5f);
            ASSERT_EQ(kDspRowMaxIndex_f32[level](same.data() + off, 40, &out, &index), kDspOk);
            EXPECT_EQ(index, 0u);
        }
        // A maximum at 0 and again at 5000: the first occurrence.
        std::vector<float> two(6000, 0.0f);
        two[0] = two[5000] = 7.0f;
        ASSERT_EQ(kDspRowMaxIndex_f32[level](two.data(), 6000, &out, &index), kDspOk);
        EXPECT_EQ(index, 0u);
    }
}

// Vectors longer than 2^24 elements: the index is exact at every level.
TEST(DspReduce, MaxIndexIsExactBeyondFloatPrecision) {
    if (quickMode()) GTEST_SKIP() << "quick mode";
    // The vector takes a little over 64 MiB, which quick mode skips.
    const int64_t n = (int64_t(1) << 24) + 40;
    std::vector<float> v(size_t(n), 1.0f);
    // Above 2^24 floats are 2 apart. An index of 16777221 kept in a float would round to 16777220,
    // so the comparison below would fail.
    const int64_t pos = (int64_t(1) << 24) + 5;  // not representable as a float
    v[size_t(pos)] = 2.0f;
    for (int level : supportedLevels()) {
        float m = 0.0f;
        uint32_t index = 0;
        ASSERT_EQ(kDspRowMaxIndex_f32[level](v.data(), int32_t(n), &m, &index), kDspOk);
        EXPECT_EQ(m, 2.0f);
        EXPECT_EQ(int64_t(index), pos) << "L" << level;
    }
}

// ---------------------------------------------------------------------------
// Division.

std::vector<tvxmodel::Quot> divModel(int level, const float* dv, const float* nv, const float* dst, int64_t n) {
    using namespace tvxmodel;
    // One expected quotient for each element. The field fixed says whether a NaN must match to the
    // bit; quotients from the reciprocal path are entered with false. The level decides by
    // position, alignment and neighbours which path an element takes, and the code below repeats
    // that choice.
    std::vector<Quot> q(static_cast<size_t>(n), Quot{0.0f, false});
    auto d = [&](int64_t i) { return at(dv, i); };
    auto x = [&](int64_t i) { return at(nv, i); };
    auto exact = [&](int64_t i) { q[size_t(i)] = exactOrZero(level, d(i), x(i)); };
    auto recip = [&](int64_t i) { q[size_t(i)] = {recipQuot(level, d(i), x(i)), false}; };
    // A single zero divisor moves the whole group to the exact path: with divisors 2, 0, 4, 8 all
    // four quotients are exact, otherwise all four come from the reciprocal path. The group sizes
    // below therefore affect the bits of elements that have no zero divisor themselves.
    auto group = [&](int64_t i, int64_t cnt) {
        bool zero = false;
        for (int64_t k = 0; k < cnt; ++k) zero = zero || d(i + k) == 0.0f;
        for (int64_t k = 0; k < cnt; ++k) zero ? exact(i + k) : recip(i + k);
    };
    // Shared by all phases of a level; each continues where the one before stopped, so the order
    // of the phases is part of the model.
    int64_t i = 0;
    if (level == 0) {
        for (; i < n; ++i) exact(i);
    } else if (level == 1 || level == 4) {
        // The lead-in depends on dst alone, while the inputs help to choose between this path and
        // the one in steps of four. With dst 4 bytes past a 16-byte boundary, one element and then
        // two bring it to the boundary before the groups of eight.
        if (!((A(dv) | A(nv) | A(dst)) & 3)) {
            if (A(dst) & 4) group(i++, 1);
            // Looks at dst + i, after the possible single element. The length test keeps the pair
            // inside the vector, and with fewer than two left the tail below finishes the work.
            if ((A(dst + i) & 8) && n - i >= 2) {
                group(i, 2);
                i += 2;
            }
            // Groups of eight, then at most one of four, two and one. From an aligned start 15
            // elements are split 8, 4, 2, 1.
            for (; i + 8 <= n; i += 8) group(i, 8);
            if (n - i >= 4) {
                group(i, 4);
                i += 4;
            }
        } else {
            // Without aligned elements there is no lead-in and no group of eight, so a zero
            // divisor affects at most its group of four. The tail of two and one is shared with
            // the aligned path.
            for (; i + 4 <= n; i += 4) group(i, 4);
        }
        if (n - i >= 2) {
            group(i, 2);
            i += 2;
        }
        if (i < n) group(i, 1);
    } else if (level <= 3) {
        // Divides exactly until dst reaches a 16-byte boundary, three elements at most. The shift
        // drops the two lowest address bits, so a dst 1 byte past a boundary counts as being on
        // it.
        for (; i < n && ((A(dst + i) >> 2) & 3); ++i) exact(i);
        for (; i + 16 <= n; i += 16) {
            // All 16 divisors of a block must have a magnitude above the smallest normal float,
            // which itself fails the strict test. A single zero or subnormal sends the block to
            // exact division; infinities and NaN pass, as their bit patterns are larger.
            bool normal = true;
            for (int k = 0; k < 16; ++k) normal = normal && (bitsOf(d(i + k)) & 0x7FFFFFFF) > 0x00800000;
            for (int k = 0; k < 16; ++k) normal ? recip(i + k) : exact(i + k);
        }
        // The fewer than 16 elements left are divided exactly, whatever their divisors.
        for (; i < n; ++i) exact(i);
    } else {
        // Here each element is decided alone, so neither alignment nor neighbours change a result.
        for (; i < n; ++i) d(i) == 0.0f ? exact(i) : recip(i);
    }
    return q;
}

// Where the quotients go: to a separate buffer, over the divisors or over the dividends.
enum Alias { kApart, kOnDivisors, kOnDividends };

TEST(DspDivision, MatchesTheLevelModel) {
    Rng rng(606);
    for (int level : supportedLevels()) {
        for (const Shape& sh : shapes(rng)) {
            const Alias alias = Alias(rng.below(3));
            std::vector<float> vd(size_t(sh.n)), vn(size_t(sh.n));
            for (int64_t i = 0; i < sh.n; ++i) {
                // Adds zeros of both signs on top of the few that any() gives, so that many groups
                // and blocks contain one.
                vd[size_t(i)] = rng.below(40) == 0 ? (rng.below(2) ? 0.0f : -0.0f) : rng.any();
                vn[size_t(i)] = rng.any();
            }
            Arena d = floats(vd, sh.offA), x = floats(vn, sh.offB), out(sh.n * 4, sh.offD);
            float* dst = alias == kOnDivisors ? d.at<float>() : alias == kOnDividends ? x.at<float>() : out.at<float>();
            // Must run before the kernel, because an aliased destination overwrites the values the
            // model reads. It gets the real dst, whose alignment steers the grouping.
            const auto expect = divModel(level, d.at<float>(), x.at<float>(), dst, sh.n);
            bool zero = false;
            // Reads vd and not the arena. Zeros of either sign compare equal to 0, and a NaN does
            // not count as zero.
            for (float v : vd) zero = zero || v == 0.0f;
            // Clears the six sticky exception flags in the low bits, so flags found after the call
            // were raised by the kernel.
            const uint32_t csrBefore = _mm_getcsr() & ~0x3Fu;
            _mm_setcsr(csrBefore);
            const std::vector<uint8_t> dBefore = d.mem, xBefore = x.mem;
            const DspStatus st = kDspRowDiv_f32[level](d.at<float>(), x.at<float>(), dst, int32_t(sh.n));
            const uint32_t csrAfter = _mm_getcsr();
            _mm_setcsr(csrBefore);
            // Zero divisors give a warning, not an error: the row still has to deliver all
            // quotients, which are checked below.
            ASSERT_EQ(st, zero ? kDspWarnDivideByZero : kDspOk) << "L" << level << " n=" << sh.n;
            // Bits 0 and 2 of MXCSR are the invalid-operation and divide-by-zero flags. They were
            // clear on entry, so these levels must return them clear even when the data held zeros
            // or signalling NaNs.
            if (level == 2 || level == 3) {
                ASSERT_EQ(csrAfter & 5u, 0u) << "invalid and divide-by-zero flags kept";
            }
            for (int64_t i = 0; i < sh.n; ++i) {
                const float got = tvxmodel::at(dst, i);
                // A NaN from exact or zero handling must match to the bit, one from the reciprocal
                // path only has to be a NaN. The message prints vn and vd, since the arenas may
                // have been overwritten.
                ASSERT_TRUE(sameFloat(got, expect[size_t(i)].q, !expect[size_t(i)].fixed))
                    << "L" << level << " n=" << sh.n << " d+" << sh.offA << " x+" << sh.offB << " dst+" << sh.offD
                    << " alias " << alias << " element " << i << ": " << hex(bitsOf(got)) << ", expected "
                    << hex(bitsOf(expect[size_t(i)].q)) << " for " << hex(bitsOf(vn[size_t(i)])) << " / "
                    << hex(bitsOf(vd[size_t(i)]));
            }
            ASSERT_TRUE(out.guardsIntact() && d.guardsIntact() && x.guardsIntact());
            // An input that served as the destination has changed by design; the other input must
            // not have.
            if (alias != kOnDivisors) {
                ASSERT_EQ(d.mem, dBefore);
            }
            if (alias != kOnDividends) {
                ASSERT_EQ(x.mem, xBefore);
            }
        }
    }
}

// Normal quotients: within two units in the last place (one at level 6) of
// the correctly rounded quotient, exactly rounded at level 0.
TEST(DspDivision, NormalQuotientsWithinTheBound) {
    Rng rng(8);
    const int n = 4099;
    std::vector<float> d(n), x(n), q(n);
    for (int i = 0; i < n; ++i) {
        // Both operands have exponents from -30 to 29, so quotients stay roughly within 2^-60 to
        // 2^60. None overflows or becomes subnormal, which would make the bound in last places
        // meaningless.
        d[size_t(i)] = std::ldexp(rng.uniform(1.0f, 2.0f), int(rng.below(60)) - 30) * (rng.below(2) ? 1 : -1);
        x[size_t(i)] = std::ldexp(rng.uniform(1.0f, 2.0f), int(rng.below(60)) - 30);
    }
    for (int level : supportedLevels()) {
        ASSERT_EQ(kDspRowDiv_f32[level](d.data(), x.data(), q.data(), n), kDspOk);
        // The bound is a contract of the level: a faster but coarser reciprocal step would show up
        // here.
        const int64_t bound = level == 0 ? 0 : level == 6 ? 1 : 2;
        for (int i = 0; i < n; ++i) {
            const float exact = x[size_t(i)] / d[size_t(i)];
            // Neighbouring floats of one sign have consecutive bit patterns, so the difference of
            // the patterns counts last places. A quotient of the wrong sign gives a huge distance
            // and fails as well.
            const int64_t ulps = std::llabs(int64_t(int32_t(bitsOf(q[size_t(i)]))) - int32_t(bitsOf(exact)));
            ASSERT_LE(ulps, bound) << "L" << level << " " << x[size_t(i)] << " / " << d[size_t(i)];
        }
    }
}

TEST(DspDivision, ZeroDivisors) {
    for (int level : supportedLevels()) {
        const float dv[] = {0.0f, 0.0f, -0.0f, -0.0f, 2.0f, NAN};
        const float nv[] = {1.0f, -1.0f, 0.0f, 2.0f, 4.0f, 1.0f};
        float q[6];
        ASSERT_EQ(kDspRowDiv_f32[level](dv, nv, q, 6), kDspWarnDivideByZero);
        EXPECT_EQ(q[0], INFINITY);
        EXPECT_EQ(q[1], -INFINITY);
        // Zero divided by zero is a NaN whose exact bits depend on the level, so the bits are
        // compared and not just the NaN-ness.
        EXPECT_EQ(bitsOf(q[2]), tvxmodel::divNanBits(level)) << "L" << level;
        // The sign of a zero divisor is ignored: 2 / -0 gives +infinity here, where IEEE division
        // would give -infinity. Only the dividend sets the sign.
        EXPECT_EQ(q[3], INFINITY);
        EXPECT_TRUE(std::isnan(q[5]));
        // A NaN divisor is no zero divisor.
        ASSERT_EQ(kDspRowDiv_f32[level](dv + 5, nv + 5, q, 1), kDspOk);
    }
}

// ---------------------------------------------------------------------------
// Thresholds.

float thresholdRef(int level, bool inPlace, int32_t code, float x, float lv) {
    // A NaN survives only through the in-place entry of level 0 and of levels 5 and up. In the
    // other cases it is replaced by the threshold.
    const bool nanStays = inPlace && (level == 0 || level >= 5);
    if (std::isnan(x)) return nanStays ? x : lv;
    // Code 0 raises smaller values to the threshold, the other code used here lowers larger ones.
    // With a threshold of 2, code 0 turns 1 into 2 and keeps 3, while code 4 keeps 1 and turns 3
    // into 2.
    if (code == 0) return x < lv ? lv : x;
    return x > lv ? lv : x;
}

TEST(DspThreshold, MatchesTheReference) {
    Rng rng(4242);
    for (int level : supportedLevels()) {
        for (const Shape& sh : shapes(rng)) {
            const int32_t code = rng.below(2) ? 0 : 4;
            // A threshold of exactly 0 in one run of eight makes it meet zeros of both signs in
            // the data.
            const float lv = rng.below(8) == 0 ? 0.0f : rng.uniform(-500.0f, 500.0f);
            const int form = int(rng.below(3));  // 0 in place, 1 apart, 2 the same array
            std::vector<float> v(size_t(sh.n));
            for (float& x : v) x = rng.any();
            Arena src = floats(v, sh.offA), out(sh.n * 4, sh.offD);
            const std::vector<uint8_t> before = src.mem;
            DspStatus st;
            float* result;
            if (form == 0) {
                result = src.at<float>();
                st = kDspRowThresholdInPlace_f32[level](result, int32_t(sh.n), lv, code);
            } else {
                // Form 2 hands the same array to the two-pointer entry as source and destination.
                // It follows the NaN rule of that entry, so only form 0 counts as in place for the
                // reference.
                result = form == 1 ? out.at<float>() : src.at<float>();
                st = kDspRowThreshold_f32[level](src.at<float>(), result, int32_t(sh.n), lv, code);
            }
            ASSERT_EQ(st, kDspOk);
            for (int64_t i = 0; i < sh.n; ++i) {
                // Uses v, the untouched copy of the input, because forms 0 and 2 overwrite src.
                const float expect = thresholdRef(level, form == 0, code, v[size_t(i)], lv);
                const float got = tvxmodel::at(result, i);
                // An element equal to the level may come back as either zero.
                const bool ok = bitsOf(got) == bitsOf(expect) || (got == expect && got == lv);
                ASSERT_TRUE(ok) << "L" << level << " form " << form << " code " << code << " n=" << sh.n
                                << " element " << i << ": " << hex(bitsOf(got)) << ", expected "
                                << hex(bitsOf(expect));
            }
            ASSERT_TRUE(src.guardsIntact() && out.guardsIntact());
            if (form == 1) {
                ASSERT_EQ(src.mem, before);
            }
        }
    }
}

TEST(DspThreshold, LowHighSelectionKernels) {
    using Kernel = void (*)(const float*, float*, int32_t, const float*, const float*, const float*, const float*);
    // Indexed by level. Level 0 has no such kernel and is skipped below; level 2 shares the kernel
    // of level 3.
    const Kernel kernels[] = {nullptr, dspThresholdLowHighKernel_f32_L1, dspThresholdLowHighKernel_f32_L3,
                              dspThresholdLowHighKernel_f32_L3, dspThresholdLowHighKernel_f32_L4,
                              dspThresholdLowHighKernel_f32_L5, dspThresholdLowHighKernel_f32_L6};
    Rng rng(5);
    const float lo = 0.0f, loV = -5.0f, hi = 1.0f, hiV = 5.0f;
    for (int level : supportedLevels()) {
        if (level == 0) continue;
        // Values equal to a bound pass through unchanged, while NaN takes the low replacement.
        // -0.0 is not below a low bound of 0, so it has to keep its sign bit, which the comparison
        // of bits checks.
        const float fixedIn[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, NAN, -0.0f};
        const float fixedOut[] = {-5.0f, 0.0f, 0.5f, 1.0f, 5.0f, -5.0f, -0.0f};
        float o[7];
        kernels[level](fixedIn, o, 7, &lo, &loV, &hi, &hiV);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(bitsOf(o[i]), bitsOf(fixedOut[i])) << "L" << level << " " << i;
        // A count of 0 writes nothing.
        float untouched[2] = {42.0f, 42.0f};
        kernels[level](fixedIn, untouched, 0, &lo, &loV, &hi, &hiV);
        EXPECT_EQ(untouched[0], 42.0f);
        for (const Shape& sh : shapes(rng)) {
            // Of the long shapes only destination offsets 0, 8 and 16 remain.
            if (sh.n > 300 && sh.offD % 8) continue;
            std::vector<float> v(size_t(sh.n));
            for (float& x : v) x = rng.below(10) ? rng.uniform(-1.5f, 2.5f) : rng.any();
            Arena src = floats(v, sh.offA), out(sh.n * 4, sh.offD);
            kernels[level](src.at<float>(), out.at<float>(), int32_t(sh.n), &lo, &loV, &hi, &hiV);
            for (int64_t i = 0; i < sh.n; ++i) {
                const float x = v[size_t(i)];
                // The order and form of the tests settle NaN: hi < x is false, and so is lo <= x,
                // whose negation selects loV. Written as x < lo the second test would let a NaN
                // through.
                const float e = hi < x ? hiV : !(lo <= x) ? loV : x;
                ASSERT_EQ(bitsOf(tvxmodel::at(out.at<float>(), i)), bitsOf(e)) << "L" << level << " n=" << sh.n;
            }
            ASSERT_TRUE(out.guardsIntact());
        }
    }
}

// ---------------------------------------------------------------------------
// Reordering.

TEST(DspReorder, DeinterleaveAndReverse) {
    Rng rng(123);
    for (int level : supportedLevels()) {
        for (int channels = 1; channels <= 5; ++channels) {
            for (int64_t frames : {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 100, 1001}) {
                // Steps over all float offsets within 32 bytes for the shorter frame counts, and
                // over 0, 12 and 24 above 100 frames.
                for (int off = 0; off < 32; off += (frames > 100 ? 12 : 4)) {
                    std::vector<float> v(size_t(frames * channels));
                    for (float& x : v) x = rng.any();
                    Arena src = floats(v, off);
                    std::vector<Arena> outs;
                    std::vector<float*> ptrs;
                    // Arena offsets count from a 64-byte boundary, so the low four bits of an
                    // offset tell whether the pointer is 16-byte aligned. One misaligned source or
                    // channel is enough for the warning.
                    bool misaligned = (off & 15) != 0;
                    for (int c = 0; c < channels; ++c) {
                        const int o = int(rng.below(8)) * 4;
                        misaligned = misaligned || (o & 15);
                        outs.emplace_back(frames * 4, o);
                    }
                    // Collected once all arenas are in place, in channel order, to form the
                    // pointer array the row expects.
                    for (Arena& a : outs) ptrs.push_back(a.at<float>());
                    const DspStatus st =
                        kDspRowDeinterleave_f32[level](src.at<float>(), channels, int32_t(frames), ptrs.data());
                    // Misalignment changes the status only; the samples must still be complete and
                    // correct.
                    ASSERT_EQ(st, misaligned ? kDspWarnMisaligned : kDspOk);
                    for (int c = 0; c < channels; ++c) {
                        // Frame i of channel c lies at i * channels + c in the source: with 3
                        // channels, frame 2 of channel 1 is element 7.
                        for (int64_t i = 0; i < frames; ++i)
                            ASSERT_EQ(bitsOf(tvxmodel::at(ptrs[size_t(c)], i)), bitsOf(v[size_t(i * channels + c)]))
                                << "L" << level << " channels " << channels << " frames " << frames;
                        ASSERT_TRUE(outs[size_t(c)].guardsIntact());
                    }
                }
            }
        }
        for (const Shape& sh : shapes(rng)) {
            if (sh.n > 300 && sh.offD % 4) continue;
            std::vector<float> v(size_t(sh.n));
            for (float& x : v) x = rng.any();
            Arena a = floats(v, sh.offD);
            ASSERT_EQ(kDspRowReverseInPlace_f32[level](a.at<float>(), int32_t(sh.n)), kDspOk);
            // Compared with v, the input before reversal. For an odd length the middle element
            // stays where it was.
            for (int64_t i = 0; i < sh.n; ++i)
                ASSERT_EQ(bitsOf(tvxmodel::at(a.at<float>(), i)), bitsOf(v[size_t(sh.n - 1 - i)]))
                    << "L" << level << " n=" << sh.n;
            ASSERT_TRUE(a.guardsIntact());
        }
    }
}

// ---------------------------------------------------------------------------
// Float to 32-bit integer.

int32_t saturate(double r) {
    // Both limits are exact in double. They must be tested before the cast, because converting a
    // double outside the int32 range is undefined. NaN fails both tests, so the caller has to deal
    // with it first.
    if (r >= 2147483648.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

// One element by the contract; NaN by the table of each level.
int32_t convertRef(int level, int32_t code, int32_t scale, float x) {
    const bool positive = !std::signbit(x);
    // Level 0 gives INT32_MIN for any NaN. For codes 0 and 1 levels 1, 4 and 5 give 0, levels 2
    // and 3 give 0 or INT32_MIN by the sign bit, and level 6 falls through to the last line. All
    // other codes at levels 1 and up choose a limit by the sign.
    if (std::isnan(x)) {
        if (level == 0) return INT32_MIN;
        const bool rounding = code == 0 || code == 1;
        if (rounding && (level == 1 || level == 4 || level == 5)) return 0;
        if (rounding && level <= 3) return positive ? 0 : INT32_MIN;
        return positive ? INT32_MAX : INT32_MIN;
    }
    // A positive scale divides: x = 3 with scale 1 gives 1.5. With the scales used here, -127 to
    // 126, the product of any finite float fits a double exactly, so y is infinite only if x was.
    const double y = double(x) * std::ldexp(1.0, -scale);
    if (std::isinf(y)) return y > 0 ? INT32_MAX : INT32_MIN;
    if (code == 0) return saturate(std::trunc(y));
    // Follows the current rounding mode, so 2.5 gives 2 only under the default mode. The test
    // restores its own MXCSR before it calls this reference.
    if (code == 1) return saturate(std::nearbyint(y));
    // Codes other than 0 and 1, such as 2, -1 and 7, round halves away from zero: 2.5 gives 3 and
    // -2.5 gives -3.
    return saturate(std::round(y));
}

// The caller's MXCSR states the conversions start from: the default, round
// toward zero, the invalid-operation flag already raised, denormals-are-zero,
// and the invalid-operation exception unmasked.
const uint32_t kCallerCsr[] = {0x1F80, 0x7F80, 0x1F81, 0x1FC0, 0x1F00};

TEST(DspConvert, FloatToIntMatchesTheContract) {
    Rng rng(31337);
    const int32_t codes[] = {0, 1, 2, -1, 7};
    const uint32_t saved = _mm_getcsr();
    for (int level : supportedLevels()) {
        for (const Shape& sh : shapes(rng)) {
            const int32_t code = codes[rng.below(5)];
            // Zero in a third of the runs, else -127 to 126.
            const int32_t scale = rng.below(3) == 0 ? 0 : int32_t(rng.below(254)) - 127;
            uint32_t csr = kCallerCsr[rng.below(5)];
            // The level-0 kernel runs under the caller's state: with the
            // invalid exception unmasked a NaN would trap, and its code 1
            // rounds as the caller says (checked below).
            if (level == 0) csr = 0x1F80;
            std::vector<float> v(size_t(sh.n));
            for (float& x : v) {
                const uint32_t pick = rng.below(10);
                // Exponents are shifted by scale, so that after scaling half of the values spread
                // from small fractions up to 2^31, the edge of the integer range. The second kind
                // are multiples of one half between -8 and 8, which give the exact ties where
                // codes 1 and 2 differ.
                x = pick < 5   ? std::ldexp(rng.uniform(-1.0f, 1.0f), int(rng.below(36)) + scale - 4)
                    : pick < 7 ? std::round(rng.uniform(-8.0f, 8.0f) * 2.0f) / 2.0f * std::ldexp(1.0f, scale)
                               : rng.any();
            }
            const bool inPlace = rng.below(4) == 0;
            Arena src = floats(v, sh.offA), out(sh.n * 4, sh.offD);
            int32_t* dst = inPlace ? src.at<int32_t>() : out.at<int32_t>();
            // The chosen state is active for the row call alone. With the invalid exception
            // unmasked, a kernel that let a NaN or an overflow raise it under that mask would stop
            // the test with a trap.
            _mm_setcsr(csr);
            const DspStatus st = kDspRowConvertScaled_f32s32[level](src.at<float>(), dst, int32_t(sh.n), code, scale);
            const uint32_t after = _mm_getcsr();
            // Restored before any assertion or reference arithmetic, which would otherwise run
            // under the foreign rounding mode or masks.
            _mm_setcsr(saved);
            ASSERT_EQ(st, kDspOk);
            // Rounding, masks, denormals-are-zero and the invalid flag are
            // the caller's again (level 0 leaves raised flags raised).
            const uint32_t kept = level == 0 ? 0xFFC0u : 0xFFC1u;
            // Above level 0 the invalid flag must come back as it was: still set for 0x1F81, and
            // still clear for 0x1F80 even though the vector held NaN or values out of range.
            ASSERT_EQ(after & kept, csr & kept) << "L" << level << " code " << code << " csr " << hex(csr);
            for (int64_t i = 0; i < sh.n; ++i) {
                // Taken from v, as the in-place form has replaced the floats in src by integers.
                const float x = v[size_t(i)];
                const int32_t expect = convertRef(level, code, scale, x);
                int32_t got;
                std::memcpy(&got, dst + i, 4);
                ASSERT_EQ(got, expect) << "L" << level << " code " << code << " scale " << scale << " n=" << sh.n
                                       << " in place " << inPlace << " x=" << x << " (" << hex(bitsOf(x))
                                       << ") csr " << hex(csr);
            }
            ASSERT_TRUE(src.guardsIntact() && out.guardsIntact());
        }
    }
}

TEST(DspConvert, FloatToIntFixedCases) {
    struct Row {
        float x;
        int32_t code, scale, expect;
    };
    // Some rows catch rounding by adding 0.5 in float: 0.49999997 + 0.5 becomes 1 instead of 0,
    // and 8388609 + 0.5 becomes 8388610. Others show the codes apart on one value: 1.25 with scale
    // -1 is 2.5, which gives 2 for code 1 and 3 for code 2.
    const Row rows[] = {
        {2.9f, 0, 0, 2}, {-2.9f, 0, 0, -2}, {2147483520.0f, 0, 0, 2147483520}, {2147483648.0f, 0, 0, INT32_MAX},
        {-2147483648.0f, 0, 0, INT32_MIN}, {-3.0e9f, 0, 0, INT32_MIN}, {INFINITY, 0, 0, INT32_MAX},
        {-INFINITY, 1, 0, INT32_MIN}, {2147483648.0f, 2, 0, INT32_MAX}, {0.5f, 1, 0, 0}, {1.5f, 1, 0, 2},
        {2.5f, 1, 0, 2}, {-0.5f, 1, 0, 0}, {-1.5f, 1, 0, -2}, {0.5f, 2, 0, 1}, {-0.5f, -1, 0, -1},
        {2.5f, 7, 0, 3}, {-2.5f, 2, 0, -3}, {0.49999997f, 2, 0, 0}, {8388607.5f, 2, 0, 8388608},
        {8388609.0f, 2, 0, 8388609}, {3.0f, 0, 1, 1}, {3.0f, 1, 1, 2}, {3.0f, 2, 1, 2}, {1.25f, 1, -1, 2},
        {1.25f, 2, -1, 3}, {1.0f, 0, -31, INT32_MAX}, {-1.0f, 0, -31, INT32_MIN}, {-0.0f, 0, 0, 0},
        {1e-45f, 2, 0, 0},
    };
    for (int level : supportedLevels())
        for (const Row& r : rows) {
            int32_t got = 7;
            ASSERT_EQ(kDspRowConvertScaled_f32s32[level](&r.x, &got, 1, r.code, r.scale), kDspOk);
            EXPECT_EQ(got, r.expect) << "L" << level << " x=" << r.x << " code " << r.code << " scale " << r.scale;
        }
    // Level 0, code 1 rounds as the caller says.
    const uint32_t saved = _mm_getcsr();
    // Round toward zero: 2.7 becomes 2 and 3.9 becomes 3, where the default mode would give 3 and
    // 4.
    _mm_setcsr(0x7F80);
    const float x[] = {2.7f, -2.7f, 1.5f, 3.9f, 2.2f};
    int32_t y[5];
    ASSERT_EQ(kDspRowConvertScaled_f32s32[0](x, y, 5, 1, 0), kDspOk);
    _mm_setcsr(saved);
    EXPECT_EQ(y[0], 2);
    EXPECT_EQ(y[1], -2);
    EXPECT_EQ(y[3], 3);
}

// ---------------------------------------------------------------------------
// Scaled 32-bit integer add constant.

int32_t addConstRef(int32_t x, int32_t v, int32_t s) {
    // The 64-bit sum cannot overflow; its magnitude is 2^32 at most.
    const int64_t t = int64_t(x) + v;
    if (s == 0) return int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, t)));
    if (s > 0) {
        // With |t| at most 2^32, dividing by 2^41 or more leaves far less than one half, so the
        // result is 0. Returning early also keeps the shift count below 64, which scales such as
        // 1000 would exceed.
        if (s > 40) return 0;
        // The shift rounds toward minus infinity, so the remainder r is never negative. For t = -3
        // and s = 1, q is -2 and r is 1.
        int64_t q = t >> s;  // floor
        const int64_t r = t - q * (int64_t(1) << s);
        const int64_t half = int64_t(1) << (s - 1);
        // Rounds to nearest with ties to even. Sum 3 with scale 1 has q = 1 and a tie, and goes up
        // to 2; sum -3 has q = -2, already even, and stays.
        if (r > half || (r == half && (q & 1))) ++q;
        // No saturation is needed: even scale 1 brings the extreme sums 2^32 - 2 and -2^32 to
        // INT32_MAX and INT32_MIN.
        return int32_t(q);
    }
    // Any nonzero sum times 2^31 reaches or passes a limit: 1 saturates to INT32_MAX and -1 gives
    // exactly INT32_MIN. The early return also avoids negating INT32_MIN in the next step.
    if (s <= -31) return t > 0 ? INT32_MAX : t < 0 ? INT32_MIN : 0;
    // Multiplies by a power of two instead of shifting, which keeps negative sums well defined.
    // The wide type holds the exact product before it is clamped.
    const __int128 w = __int128(t) * (__int128(1) << -s);
    return w > INT32_MAX ? INT32_MAX : w < INT32_MIN ? INT32_MIN : int32_t(w);
}

TEST(DspAddConstScaled, MatchesTheExactResult) {
    Rng rng(2718);
    // 0 and 1 are listed twice and so are drawn twice as often. The rest lies on both sides of the
    // limits: 31 to 33 around the width of the sum, -29 to -31 around the point where any nonzero
    // sum saturates, and the extreme int32 values.
    const int32_t scales[] = {0, 0, 1, 1, 2, 3, 4, 7, 16, 30, 31, 32, 33, 1000, INT32_MAX,
                              -1, -2, -7, -16, -29, -30, -31, -100, INT32_MIN};
    // Mixes values within 3 of both limits, small numbers that give many ties, single powers of
    // two and arbitrary patterns, so that saturation and tie rounding both occur often.
    auto value = [&]() -> int32_t {
        switch (rng.below(6)) {
        case 0: return INT32_MAX - int32_t(rng.below(4));
        case 1: return INT32_MIN + int32_t(rng.below(4));
        case 2: return int32_t(rng.below(17)) - 8;
        case 3: return int32_t(1) << rng.below(31);
        default: return int32_t(uint32_t(rng.below(0xFFFFFFFFu)));
        }
    };
    for (int level : supportedLevels()) {
        // Passes true, so all offsets are multiples of 4 and the int32 pointers are aligned.
        for (const Shape& sh : shapes(rng, true)) {
            const int32_t s = scales[rng.below(sizeof scales / 4)];
            const int32_t v = rng.below(6) == 0 ? 0 : value();
            std::vector<int32_t> x(size_t(sh.n));
            for (int32_t& e : x) e = value();
            const bool inPlace = rng.below(3) == 0;
            Arena src(sh.n * 4, sh.offA), out(sh.n * 4, sh.offD);
            std::memcpy(src.at<uint8_t>(), x.data(), x.size() * 4);
            const std::vector<uint8_t> before = src.mem;
            int32_t* dst = inPlace ? src.at<int32_t>() : out.at<int32_t>();
            ASSERT_EQ(kDspRowAddConstScaled_s32[level](src.at<int32_t>(), v, dst, int32_t(sh.n), s), kDspOk);
            for (int64_t i = 0; i < sh.n; ++i) {
                int32_t got;
                std::memcpy(&got, dst + i, 4);
                // The reference reads x, which keeps the input when the row works in place.
                ASSERT_EQ(got, addConstRef(x[size_t(i)], v, s))
                    << "L" << level << " x=" << x[size_t(i)] << " v=" << v << " s=" << s << " n=" << sh.n;
            }
            ASSERT_TRUE(src.guardsIntact() && out.guardsIntact());
            if (!inPlace) {
                ASSERT_EQ(src.mem, before);
            }
        }
    }
}

TEST(DspAddConstScaled, FixedCases) {
    struct Row {
        int32_t x, v, s, expect;
    };
    // Scale 2 shows the ties: 10 / 4 = 2.5 goes to 2 and 14 / 4 = 3.5 to 4. At scale 32, INT32_MAX
    // + 1 is exactly one half and gives 0, while twice INT32_MAX is just below 1 and gives 1.
    const Row rows[] = {
        {INT32_MAX, 1, 0, INT32_MAX}, {INT32_MIN, -1, 0, INT32_MIN}, {100, 512, 0, 612}, {3, 0, 1, 2},
        {5, 0, 1, 2}, {7, 0, 1, 4}, {-3, 0, 1, -2}, {-5, 0, 1, -2}, {2, 1, 1, 2}, {4, 1, 1, 2},
        {INT32_MAX, INT32_MAX, 1, INT32_MAX}, {INT32_MIN, INT32_MIN, 1, INT32_MIN}, {6, 0, 2, 2}, {10, 0, 2, 2},
        {2, 0, 2, 0}, {-2, 0, 2, 0}, {-6, 0, 2, -2}, {14, 0, 2, 4}, {INT32_MIN, INT32_MIN, 32, -1},
        {INT32_MAX, INT32_MAX, 32, 1}, {INT32_MAX, 1, 32, 0}, {1073741824, 0, -1, INT32_MAX},
        {-1073741824, 0, -1, INT32_MIN}, {1, 2, -1, 6}, {1, 0, -30, 1073741824}, {2, 0, -30, INT32_MAX},
        {1, 0, -31, INT32_MAX}, {-1, 0, -100, INT32_MIN}, {1, -1, -31, 0}, {INT32_MIN, 0, 0, INT32_MIN},
    };
    for (int level : supportedLevels())
        for (const Row& r : rows) {
            int32_t got = 7;
            ASSERT_EQ(kDspRowAddConstScaled_s32[level](&r.x, r.v, &got, 1, r.s), kDspOk);
            EXPECT_EQ(got, r.expect) << "L" << level << " " << r.x << " + " << r.v << " scale " << r.s;
        }
}

// ---------------------------------------------------------------------------
// Conversions that no operation calls.

TEST(DspConvert, ElementTypeKernels) {
    // One set of kernels for each build. The last two members take the count and then the scale,
    // the others only a count.
    struct Build {
        int level;
        void (*s8)(const int8_t*, float*, int32_t);
        void (*u8)(const uint8_t*, float*, int32_t);
        void (*s16)(const int16_t*, float*, int32_t);
        void (*u16)(const uint16_t*, float*, int32_t);
        void (*s32f64)(const int32_t*, double*, int32_t);
        void (*s32f32)(const int32_t*, float*, int32_t);
        void (*f64)(const double*, int32_t*, int32_t, int32_t);
        void (*s64)(const int64_t*, int32_t*, int32_t, int32_t);
    };
    const Build builds[] = {
        {1, dspConvert_s8f32_L1, dspConvert_u8f32_L1, dspConvert_s16f32_L1, dspConvert_u16f32_L1,
         dspConvert_s32f64_L1, dspConvert_s32f32_L1, dspConvertHalfAway_f64s32_L1, dspConvertShiftRound_s64s32_L1},
        {4, dspConvert_s8f32_L4, dspConvert_u8f32_L4, dspConvert_s16f32_L4, dspConvert_u16f32_L4,
         dspConvert_s32f64_L4, dspConvert_s32f32_L4, dspConvertHalfAway_f64s32_L4, dspConvertShiftRound_s64s32_L4},
        {5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dspConvertScaledRoundAwayKernel_f64s32_L5,
         dspConvertScaledRoundAwayKernel_s64s32_L5},
    };
    for (const Build& b : builds) {
        if (!dspLevelSupported(b.level)) continue;
        SCOPED_TRACE(b.level);
        // The six widening kernels are null together in a build that lacks them, so testing the
        // first stands for all.
        if (b.s8) {
            const int8_t s8[] = {-128, 0, 127, -1, 5};
            const uint8_t u8[] = {255, 0, 1, 128, 77};
            const int16_t s16[] = {-32768, 32767, 0, -1, 9};
            const uint16_t u16[] = {65535, 0, 32768, 1, 2};
            const int32_t s32[] = {INT32_MIN, INT32_MAX, (1 << 24) + 1, -7, 0};
            float f[5];
            double d[5];
            b.s8(s8, f, 5);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(f[i], float(s8[i]));
            b.u8(u8, f, 5);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(f[i], float(u8[i]));
            b.s16(s16, f, 5);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(f[i], float(s16[i]));
            b.u16(u16, f, 5);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(f[i], float(u16[i]));
            b.s32f64(s32, d, 5);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], double(s32[i]));
            b.s32f32(s32, f, 5);
            // 2^24 + 1 has no float of its own and lies midway between two; rounding to even gives
            // 16777216. INT32_MIN is a power of two and converts exactly.
            EXPECT_EQ(f[2], 16777216.0f);
            EXPECT_EQ(f[0], -2147483648.0f);
        }
        struct DRow {
            double x;
            int32_t s, expect;
        };
        // Halves go away from zero after scaling: 5.0 with scale 1 is 2.5 and gives 3, and 1.0
        // with scale -3 gives 8. The value just below one half would become 1 if 0.5 were simply
        // added in double.
        const DRow drows[] = {{2.5, 0, 3}, {-2.5, 0, -3}, {3.0e10, 0, INT32_MAX}, {-3.0e10, 0, INT32_MIN},
                              {5.0, 1, 3}, {0.49999999999999994, 0, 0}, {NAN, 0, INT32_MAX},
                              {2147483647.4, 0, INT32_MAX}, {-2147483648.4, 0, INT32_MIN}, {1.0, -3, 8}};
        const uint32_t saved = _mm_getcsr();
        for (const DRow& r : drows) {
            int32_t got = 7;
            b.f64(&r.x, &got, 1, r.s);
            EXPECT_EQ(got, r.expect) << r.x << " scale " << r.s;
            // Rounding mode, masks and the invalid flag must be as before, though rows such as NaN
            // and 3.0e10 lie outside the integer range.
            EXPECT_EQ(_mm_getcsr() & 0xFFC1u, saved & 0xFFC1u);
        }
        struct IRow {
            int64_t x;
            int32_t s, expect;
        };
        // Halves go away from zero: 5 >> 1 gives 3 and -5 >> 1 gives -3. Near the 64-bit limit,
        // adding the rounding half in int64 would overflow: INT64_MAX - 2^31 + 1 plus 2^31 is
        // 2^63. These rows must saturate and not change sign.
        const IRow irows[] = {
            {3, 1, 2}, {-3, 1, -2}, {5, 1, 3}, {-5, 1, -3}, {4, 1, 2}, {1, 1, 1}, {-1, 1, -1}, {0, 1, 0},
            {-5, 2, -1}, {-6, 2, -2}, {-7, 2, -2}, {6, 2, 2}, {5 * (int64_t(1) << 32) + (int64_t(1) << 31), 32, 6},
            {-(int64_t(1) << 31), 32, -1}, {(int64_t(1) << 31) - 1, 32, 0}, {int64_t(1) << 40, 1, INT32_MAX},
            {-(int64_t(1) << 40), 1, INT32_MIN}, {(int64_t(1) << 32) - 2, 1, INT32_MAX},
            {(int64_t(1) << 32) - 1, 1, INT32_MAX}, {-(int64_t(1) << 32), 1, INT32_MIN},
            {-(int64_t(1) << 32) - 1, 1, INT32_MIN}, {-(int64_t(1) << 32) - 2, 1, INT32_MIN},
            {INT64_MAX - (int64_t(1) << 31) + 1, 32, INT32_MAX}, {INT64_MAX, 1, INT32_MAX}, {INT64_MAX, 31, INT32_MAX},
            {INT64_MIN, 1, INT32_MIN}, {INT64_MIN, 31, INT32_MIN},
        };
        for (const IRow& r : irows) {
            int32_t got = 7;
            b.s64(&r.x, &got, 1, r.s);
            EXPECT_EQ(got, r.expect) << r.x << " >> " << r.s;
        }
        // Seven elements: four per step and three singles.
        const int64_t seven[] = {1, 2, 3, 4, 5, 6, -7};
        // The eighth element is a marker outside the count of 7 and must still be 99.
        int32_t out[8] = {0, 0, 0, 0, 0, 0, 0, 99};
        b.s64(seven, out, 7, 1);
        // The halves of 1 to 6 and -7 rounded away from zero, for example 5 to 3 and -7 to -4.
        const int32_t expect7[] = {1, 1, 2, 2, 3, 3, -4, 99};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect7[i]);
    }
}

// The double and 16-bit extremes, block kernels and reverse kernels that no
// operation calls, against plain loops over NaN-free data, every length to
// 100 and every start within 32 bytes of their element size.
TEST(DspOtherTypes, ExtremesBlocksAndReverses) {
    Rng rng(1001);
    if (dspLevelSupported(1)) {
        for (int64_t n = 1; n <= 100; ++n) {
            // Four spare doubles, and sixteen spare int16 values below, let the start move through
            // 32 bytes without reading past the end.
            std::vector<double> d(size_t(n) + 4);
            std::vector<int16_t> h(size_t(n) + 16);
            for (double& x : d) x = double(rng.uniform(-1e6f, 1e6f));
            for (int16_t& x : h) x = int16_t(rng.below(65536));
            for (int off = 0; off < 4; ++off) {
                const double* s = d.data() + off;
                const double mn = *std::min_element(s, s + n), mx = *std::max_element(s, s + n);
                double v = 0;
                int32_t idx = -1;
                dspMinKernel_f64_L1(s, int32_t(n), &v);
                EXPECT_EQ(v, mn);
                dspMaxKernel_f64_L3(s, int32_t(n), &v);
                EXPECT_EQ(v, mx);
                dspMinIndexKernel_f64_L1(s, int32_t(n), &v, &idx);
                EXPECT_EQ(v, mn);
                // The library function returns the first of equal elements, so the kernel must
                // report the lowest index.
                EXPECT_EQ(idx, std::min_element(s, s + n) - s);
                dspMaxIndexKernel_f64_L1(s, int32_t(n), &v, &idx);
                EXPECT_EQ(v, mx);
                EXPECT_EQ(idx, std::max_element(s, s + n) - s);
            }
            for (int off = 0; off < 16; ++off) {
                const int16_t* s = h.data() + off;
                int16_t v = 0;
                dspMinKernel_s16_L1(s, int32_t(n), &v);
                EXPECT_EQ(v, *std::min_element(s, s + n)) << n << " " << off;
                dspMaxKernel_s16_L3(s, int32_t(n), &v);
                EXPECT_EQ(v, *std::max_element(s, s + n)) << n << " " << off;
            }
        }
        // The block kernels get 16-byte aligned arrays and counts that are multiples of 8. The
        // int16 ones are run only for multiples of 16, so 24 tests the float kernel alone.
        for (int64_t count : {8, 16, 24, 2048}) {
            alignas(16) float f[2048];
            alignas(16) int16_t h[2048];
            for (int64_t i = 0; i < count; ++i) {
                f[i] = rng.uniform(-9.0f, 9.0f);
                h[i] = int16_t(rng.below(65536));
            }
            float m = 0;
            dspMinBlockKernel_f32_L1(f, count, &m);
            EXPECT_EQ(m, *std::min_element(f, f + count));
            if (count % 16 == 0) {
                EXPECT_EQ(dspMinBlockKernel_s16_L1(h, count), *std::min_element(h, h + count));
                const int16_t top = *std::max_element(h, h + count);
                EXPECT_EQ(dspMaxBlockKernel_s16_L1(h, count), top);
                // Searches for a value known to occur in the block; the result must be its first
                // position.
                EXPECT_EQ(dspFindFirstKernel_s16_L1(h, count, top), std::max_element(h, h + count) - h);
            }
        }
        // Dot products accumulated in double.
        std::vector<float> a(203), b(406), c(406);
        for (float& x : a) x = rng.finite();
        for (float& x : b) x = rng.finite();
        for (float& x : c) x = rng.finite();
        double wide = 0, rc[2] = {0, 0}, cc[2] = {0, 0}, out = 0, r2[2], c2[2];
        double rr = 0, ii = 0, ri = 0, ir = 0;
        // Products of two floats are exact in double, but their sums round. The results are
        // compared for equality, so these loops and the kernels must round alike; adding in
        // another order could change the last bit.
        for (int i = 0; i < 203; ++i) {
            wide += double(a[size_t(i)]) * double(b[size_t(i)]);
            rc[0] += double(a[size_t(i)]) * double(c[size_t(2 * i)]);
            rc[1] += double(a[size_t(i)]) * double(c[size_t(2 * i + 1)]);
            rr += double(b[size_t(2 * i)]) * double(c[size_t(2 * i)]);
            ii += double(b[size_t(2 * i + 1)]) * double(c[size_t(2 * i + 1)]);
            ri += double(b[size_t(2 * i)]) * double(c[size_t(2 * i + 1)]);
            ir += double(b[size_t(2 * i + 1)]) * double(c[size_t(2 * i)]);
        }
        // The complex product keeps four running sums and combines them only after the loop.
        // Combining them element by element would round differently.
        cc[0] = rr - ii;
        cc[1] = ri + ir;
        dspDotProductWide_f32_L1(a.data(), b.data(), 203, &out);
        dspDotProductRealComplex_f32_L1(a.data(), c.data(), 203, r2);
        dspDotProductComplex_c32_L1(b.data(), c.data(), 203, c2);
        EXPECT_EQ(out, wide);
        EXPECT_EQ(r2[0], rc[0]);
        EXPECT_EQ(r2[1], rc[1]);
        EXPECT_EQ(c2[0], cc[0]);
        EXPECT_EQ(c2[1], cc[1]);
    }
    // In-place and copying reversals for one level; the 32-bit elements have only a copying form
    // here.
    struct Rev {
        int level;
        void (*in8)(uint8_t*, int64_t);
        void (*in16)(uint16_t*, int64_t);
        void (*out8)(const uint8_t*, uint8_t*, int64_t);
        void (*out16)(const uint16_t*, uint16_t*, int64_t);
        void (*out32)(const uint32_t*, uint32_t*, int64_t);
    };
    const Rev revs[] = {
        {1, dspReverseInPlaceKernel_u8_L1, dspReverseInPlaceKernel_u16_L1, dspReverseKernel_u8_L1,
         dspReverseKernel_u16_L1, dspReverseKernel_u32_L1},
        {3, dspReverseInPlaceKernel_u8_L3, dspReverseInPlaceKernel_u16_L3, dspReverseKernel_u8_L3,
         dspReverseKernel_u16_L3, dspReverseKernel_u32_L3},
        {4, dspReverseInPlaceKernel_u8_L4, dspReverseInPlaceKernel_u16_L4, dspReverseKernel_u8_L4,
         dspReverseKernel_u16_L4, dspReverseKernel_u32_L4},
        {5, dspReverseInPlaceKernel_u8_L5, dspReverseInPlaceKernel_u16_L5, dspReverseKernel_u8_L5,
         dspReverseKernel_u16_L5, dspReverseKernel_u32_L5},
        {6, dspReverseInPlaceKernel_u8_L6, dspReverseInPlaceKernel_u16_L6, dspReverseKernel_u8_L6,
         dspReverseKernel_u16_L6, dspReverseKernel_u32_L6},
    };
    for (const Rev& r : revs) {
        if (!dspLevelSupported(r.level)) continue;
        for (int64_t n : {1, 2, 3, 16, 17, 100}) {
            std::vector<uint8_t> b8(static_cast<size_t>(n));
            std::vector<uint16_t> b16(static_cast<size_t>(n));
            std::vector<uint32_t> b32(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                // The factors are odd, so the 100 values stay distinct even after wrapping in 8 or
                // 16 bits. An element at the wrong place therefore always shows.
                b8[size_t(i)] = uint8_t(i * 7);
                b16[size_t(i)] = uint16_t(i * 977);
                b32[size_t(i)] = uint32_t(i * 100003);
            }
            // The in-place kernels work on copies, which leaves b8 and b16 as the reference for
            // both forms.
            std::vector<uint8_t> o8(static_cast<size_t>(n)), i8 = b8;
            std::vector<uint16_t> o16(static_cast<size_t>(n)), i16 = b16;
            std::vector<uint32_t> o32(static_cast<size_t>(n));
            r.out8(b8.data(), o8.data(), n);
            r.out16(b16.data(), o16.data(), n);
            r.out32(b32.data(), o32.data(), n);
            r.in8(i8.data(), n);
            r.in16(i16.data(), n);
            for (int64_t i = 0; i < n; ++i) {
                EXPECT_EQ(o8[size_t(i)], b8[size_t(n - 1 - i)]);
                EXPECT_EQ(i8[size_t(i)], b8[size_t(n - 1 - i)]);
                EXPECT_EQ(o16[size_t(i)], b16[size_t(n - 1 - i)]);
                EXPECT_EQ(i16[size_t(i)], b16[size_t(n - 1 - i)]);
                EXPECT_EQ(o32[size_t(i)], b32[size_t(n - 1 - i)]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Argument checks: pointers first in argument order (-8), then counts (-6,
// or -53 for channels), then the other arguments (-5); nothing is written.

TEST(DspStatsChecks, OrderOfChecksAndNothingWritten) {
    for (int level : supportedLevels()) {
        SCOPED_TRACE(level);
        float buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        float out[8];
        // The outputs start at 42, a value that must still be there after all cases have run.
        std::fill(out, out + 8, 42.0f);
        int32_t iout[8] = {42, 42, 42, 42, 42, 42, 42, 42};
        uint32_t index = 42;
        // The null entry lies between two valid channels, so an entry that copied channel by
        // channel before checking them all would already have written to out.
        float* chans[3] = {out, nullptr, out + 4};
        const int32_t ibuf[4] = {1, 2, 3, 4};
        // The lambdas capture the buffers and the level by reference, and are called within the
        // same pass of the loop.
        struct Case {
            const char* what;
            std::function<DspStatus()> run;
            DspStatus expect;
        };
        // Many cases break two rules at once to fix the precedence: a null pointer with length 0
        // must report the pointer, length 0 with threshold code 7 the length, and 0 channels with
        // 0 frames the channel count.
        const std::vector<Case> cases = {
            {"div null divisors", [&] { return kDspRowDiv_f32[level](nullptr, buf, out, 0); }, kDspErrNullPointer},
            {"div null dividends", [&] { return kDspRowDiv_f32[level](buf, nullptr, out, 4); }, kDspErrNullPointer},
            {"div null dst", [&] { return kDspRowDiv_f32[level](buf, buf, nullptr, 0); }, kDspErrNullPointer},
            {"div len 0", [&] { return kDspRowDiv_f32[level](buf, buf, out, 0); }, kDspErrBadLength},
            {"sum null src", [&] { return kDspRowSum_f32[level](nullptr, 4, out, 1); }, kDspErrNullPointer},
            {"sum null dst len 0", [&] { return kDspRowSum_f32[level](buf, 0, nullptr, 1); }, kDspErrNullPointer},
            {"sum len -1", [&] { return kDspRowSum_f32[level](buf, -1, out, 0); }, kDspErrBadLength},
            {"dot null src2", [&] { return kDspRowDotProduct_f32[level](buf, nullptr, 0, out); }, kDspErrNullPointer},
            {"dot null result", [&] { return kDspRowDotProduct_f32[level](buf, buf, 4, nullptr); }, kDspErrNullPointer},
            {"dot len 0", [&] { return kDspRowDotProduct_f32[level](buf, buf, 0, out); }, kDspErrBadLength},
            {"max null value len 0", [&] { return kDspRowMax_f32[level](buf, 0, nullptr); }, kDspErrNullPointer},
            {"min len 0", [&] { return kDspRowMin_f32[level](buf, 0, out); }, kDspErrBadLength},
            {"maxindex null src", [&] { return kDspRowMaxIndex_f32[level](nullptr, 4, out, &index); },
             kDspErrNullPointer},
            {"maxindex null max", [&] { return kDspRowMaxIndex_f32[level](buf, 4, nullptr, &index); },
             kDspErrNullPointer},
            {"maxindex len 0", [&] { return kDspRowMaxIndex_f32[level](buf, 0, out, &index); }, kDspErrBadLength},
            {"threshold null len 0", [&] { return kDspRowThresholdInPlace_f32[level](nullptr, 0, 1.0f, 7); },
             kDspErrNullPointer},
            {"threshold len 0 bad code", [&] { return kDspRowThresholdInPlace_f32[level](out, 0, 1.0f, 7); },
             kDspErrBadLength},
            {"threshold code 1", [&] { return kDspRowThresholdInPlace_f32[level](out, 4, 1.0f, 1); },
             kDspErrBadArgument},
            {"threshold code 2", [&] { return kDspRowThreshold_f32[level](buf, out, 4, 1.0f, 2); }, kDspErrBadArgument},
            {"threshold code 3", [&] { return kDspRowThreshold_f32[level](buf, out, 4, 1.0f, 3); }, kDspErrBadArgument},
            {"threshold code 5", [&] { return kDspRowThreshold_f32[level](buf, out, 4, 1.0f, 5); }, kDspErrBadArgument},
            {"threshold null dst", [&] { return kDspRowThreshold_f32[level](buf, nullptr, 4, 1.0f, 0); },
             kDspErrNullPointer},
            {"deinterleave null dst", [&] { return kDspRowDeinterleave_f32[level](buf, 0, 0, nullptr); },
             kDspErrNullPointer},
            {"deinterleave null src", [&] { return kDspRowDeinterleave_f32[level](nullptr, 3, 2, chans); },
             kDspErrNullPointer},
            {"deinterleave channels 0", [&] { return kDspRowDeinterleave_f32[level](buf, 0, 0, chans); },
             kDspErrBadChannelCount},
            {"deinterleave frames 0", [&] { return kDspRowDeinterleave_f32[level](buf, 3, 0, chans); },
             kDspErrBadLength},
            {"deinterleave null channel 1", [&] { return kDspRowDeinterleave_f32[level](buf, 3, 2, chans); },
             kDspErrNullPointer},
            {"reverse null", [&] { return kDspRowReverseInPlace_f32[level](nullptr, 4); }, kDspErrNullPointer},
            {"reverse len 0", [&] { return kDspRowReverseInPlace_f32[level](out, 0); }, kDspErrBadLength},
            {"convert null src len 0", [&] { return kDspRowConvertScaled_f32s32[level](nullptr, iout, 0, 0, 0); },
             kDspErrNullPointer},
            {"convert null dst", [&] { return kDspRowConvertScaled_f32s32[level](buf, nullptr, 4, 0, 0); },
             kDspErrNullPointer},
            {"convert len 0", [&] { return kDspRowConvertScaled_f32s32[level](buf, iout, 0, 0, 0); }, kDspErrBadLength},
            {"addconst null dst len 0", [&] { return kDspRowAddConstScaled_s32[level](ibuf, 1, nullptr, 0, 0); },
             kDspErrNullPointer},
            {"addconst len 0", [&] { return kDspRowAddConstScaled_s32[level](ibuf, 1, iout, 0, 0); }, kDspErrBadLength},
            {"addconst len -5", [&] { return kDspRowAddConstScaled_s32[level](ibuf, 0, iout, -5, 40); },
             kDspErrBadLength},
        };
        for (const Case& c : cases) EXPECT_EQ(c.run(), c.expect) << c.what;
        // One check after all calls is enough, because a write by any of them would remain
        // visible. The input buffer is compared as well, against its initial 1 to 8.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(out[i], 42.0f);
            EXPECT_EQ(iout[i], 42);
            EXPECT_EQ(buf[i], float(i + 1));
        }
        EXPECT_EQ(index, 42u);
    }
}

// With the level forced to each supported value the stubs reach that level's
// row entry.
TEST(DspStatsDispatch, StubsRunTheRowOfTheCurrentLevel) {
    // The level is global state that other tests also run under, so it is put back at the end.
    const int32_t saved = gDspCpuLevel;
    Rng rng(9);
    std::vector<float> a(77), b(77);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = rng.finite();
        b[i] = rng.finite() + 3.0f;
    }
    for (int level : supportedLevels()) {
        // From here on the stubs must pick the row of this level; each stub result is compared
        // with a direct call of that row on the same input.
        __atomic_store_n(&gDspCpuLevel, level, __ATOMIC_RELAXED);
        // The pairs start with different values, so a stub that writes nothing cannot pass by
        // accident.
        float x = 0, y = 1;
        uint32_t i1 = 0, i2 = 1;
        EXPECT_EQ(dspSum_f32(a.data() + 1, 76, &x, 1), kDspRowSum_f32[level](a.data() + 1, 76, &y, 1));
        EXPECT_EQ(bitsOf(x), bitsOf(y));
        dspDotProduct_f32(a.data(), b.data() + 1, 76, &x);
        kDspRowDotProduct_f32[level](a.data(), b.data() + 1, 76, &y);
        EXPECT_EQ(bitsOf(x), bitsOf(y));
        dspMaxIndex_f32(a.data(), 77, &x, &i1);
        kDspRowMaxIndex_f32[level](a.data(), 77, &y, &i2);
        EXPECT_EQ(i1, i2);
        std::vector<float> q1(77), q2(77);
        // Divisors come first, then dividends. The quotients are compared as bytes, which also
        // tells apart zeros of different sign and matches equal NaN patterns.
        EXPECT_EQ(dspDiv_f32(b.data(), a.data(), q1.data(), 77), kDspRowDiv_f32[level](b.data(), a.data(), q2.data(), 77));
        EXPECT_EQ(std::memcmp(q1.data(), q2.data(), 77 * 4), 0);
        std::vector<int32_t> c1(77), c2(77);
        dspConvertScaled_f32s32(a.data(), c1.data(), 77, 2, -3);
        kDspRowConvertScaled_f32s32[level](a.data(), c2.data(), 77, 2, -3);
        EXPECT_EQ(c1, c2);
        // Runs in place on the integers from the conversion above, which were just found equal, so
        // both sides start from the same input.
        dspAddConstScaled_s32(c1.data(), -9, c1.data(), 77, 3);
        kDspRowAddConstScaled_s32[level](c2.data(), -9, c2.data(), 77, 3);
        EXPECT_EQ(c1, c2);
        float m1 = 0, m2 = 1;
        dspMin_f32(a.data(), 77, &m1);
        kDspRowMin_f32[level](a.data(), 77, &m2);
        EXPECT_EQ(m1, m2);
        dspMax_f32(a.data(), 77, &m1);
        kDspRowMax_f32[level](a.data(), 77, &m2);
        EXPECT_EQ(m1, m2);
        std::vector<float> t1 = a, t2 = a;
        dspThresholdInPlace_f32(t1.data(), 77, 0.0f, 0);
        kDspRowThresholdInPlace_f32[level](t2.data(), 77, 0.0f, 0);
        EXPECT_EQ(t1, t2);
        dspThreshold_f32(a.data(), t1.data(), 77, 0.0f, 4);
        kDspRowThreshold_f32[level](a.data(), t2.data(), 77, 0.0f, 4);
        EXPECT_EQ(t1, t2);
        dspReverseInPlace_f32(t1.data(), 77);
        kDspRowReverseInPlace_f32[level](t2.data(), 77);
        EXPECT_EQ(t1, t2);
        // Both calls write the same array, so this compares the status only. With one channel the
        // operation is a plain copy.
        float* p1[1] = {t1.data()};
        EXPECT_EQ(dspDeinterleave_f32(a.data(), 1, 77, p1), kDspRowDeinterleave_f32[level](a.data(), 1, 77, p1));
    }
    // The loop uses only EXPECT checks, which do not leave the function, so this line is reached
    // after a failure too. An ASSERT inside the loop would leave the level forced for later tests.
    __atomic_store_n(&gDspCpuLevel, saved, __ATOMIC_RELAXED);
}

}  // namespace
