// One harness for every operation of the vector core: each level variant of
// an operation, at every level this processor runs, against a plain scalar
// reference, over lengths 0 to 300 and long vectors, every destination
// offset within 32 bytes, in place and out of place, with guard bytes around
// the destination and the sources checked unchanged.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspDispatch.h"
#include "DspLib/Core/DspVariants.h"
#include "DspLib/DspLib.h"
#include "DspGuarded.h"
#include "DspLevels.h"
#include "FakeCpu.h"

using tvxtest::dspLevelSupported;
using tvxtest::quickMode;
using tvxtest::bitsOf;
using tvxtest::fromBits;
using tvxtest::hex;
using tvxtest::supportedLevels;

namespace {


// Destination offsets such as 1 or 2 bytes give addresses that are not multiples of four, so the
// value is copied out bytewise instead of being read through a float pointer.
float loadAt(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// ---------------------------------------------------------------------------
// The operations.

enum Shape { kZero, kFill, kCopy, kUnary, kConst, kInPlace, kBinary };

// One call's operands in a common form, so that operations with different signatures fit one
// function pointer type. An operation reads just the fields its shape needs; the length is kept in
// 64 bits here and narrowed by the wrappers in kOps.
struct Args {
    const float* a;
    const float* b;
    float* d;
    int64_t n;
    float c;
};

// A row of the operation table: how to call the variant of a given level, and how to predict and
// compare its result. The shape decides which source pointers are passed and which aliasings are
// tried.
struct OpDesc {
    const char* name;
    Shape shape;
    DspStatus (*run)(int level, const Args&);
    // The reference result of one element; `level` matters only where the
    // operation's result differs by level.
    float (*ref)(float a, float b, float c, int level);
    // Whether a NaN result comes from arithmetic (its payload then follows
    // the processor's operand rules and only NaN-ness is compared).
    bool (*arithmetic)(float c);
};

// The special constants, tested on the bits so that no compiler folds the
// reference's choice into its arithmetic.
bool isZero(float c) { return (bitsOf(c) & 0x7FFFFFFFu) == 0; }
// 0x3F800000 is the bit pattern of 1.0f. Unlike isZero, which masks the sign away and so accepts
// -0, this matches a single pattern.
bool isOne(float c) { return bitsOf(c) == 0x3F800000u; }

// Arithmetic results kept opaque, so that the compiler cannot merge the
// reference's copy branch with them (x + 0 and x * 1 quiet a signalling NaN).
float opaque(float x) {
    // The empty statement claims to read and modify x in an SSE register. It emits no instruction,
    // yet the compiler must treat the value as unknown afterwards.
    __asm__("" : "+x"(x));
    return x;
}

// Choices for OpDesc::arithmetic where the constant plays no part: this one accepts any NaN for an
// expected NaN.
bool always(float) { return true; }
// For results that are moved, selected or masked rather than computed: a NaN must then match bit
// for bit, payload and sign included.
bool never(float) { return false; }

// The references also fix the special cases. Multiplying by 1 copies the bits, and multiplying by
// +0 or -0 gives +0 even for NaN or infinite input; adding either zero copies the bits. Sub is the
// second source minus the first: a = 3, b = 10 gives 7. Minimum and maximum return b whenever the
// comparison is false, which settles NaNs and equal zeros. A new operation needs one row here to
// be run by both parameterized tests.
const OpDesc kOps[] = {
    {"Zero", kZero, [](int l, const Args& x) { return kDspRowZero_f32[l](x.d, int32_t(x.n)); },
     [](float, float, float, int) { return 0.0f; }, never},
    {"Fill_f32", kFill, [](int l, const Args& x) { return kDspRowFill_f32[l](x.c, x.d, int32_t(x.n)); },
     [](float, float, float c, int) { return c; }, never},
    {"Fill_s32", kFill,
     [](int l, const Args& x) {
         // The constant travels as a float, so its bits are reinterpreted, not converted: 1.0f
         // fills with the integer 0x3F800000. The reference can then compare the result as float
         // bits.
         return kDspRowFill_s32[l](int32_t(bitsOf(x.c)), reinterpret_cast<int32_t*>(x.d), int32_t(x.n));
     },
     [](float, float, float c, int) { return c; }, never},
    {"Copy", kCopy, [](int l, const Args& x) { return kDspRowCopy_f32[l](x.a, x.d, int32_t(x.n)); },
     [](float a, float, float, int) { return a; }, never},
    {"MulConst", kConst, [](int l, const Args& x) { return kDspRowMulConst_f32[l](x.a, x.c, x.d, int32_t(x.n)); },
     [](float a, float, float c, int) { return isOne(c) ? a : isZero(c) ? 0.0f : opaque(a * c); },
     [](float c) { return !isOne(c) && !isZero(c); }},
    {"AddConst", kConst, [](int l, const Args& x) { return kDspRowAddConst_f32[l](x.a, x.c, x.d, int32_t(x.n)); },
     [](float a, float, float c, int) { return isZero(c) ? a : opaque(a + c); }, [](float c) { return !isZero(c); }},
    {"MulConstInPlace", kInPlace,
     [](int l, const Args& x) { return kDspRowMulConstInPlace_f32[l](x.c, x.d, int32_t(x.n)); },
     [](float a, float, float c, int) { return isOne(c) ? a : isZero(c) ? 0.0f : opaque(a * c); },
     [](float c) { return !isOne(c) && !isZero(c); }},
    {"Add", kBinary, [](int l, const Args& x) { return kDspRowAdd_f32[l](x.a, x.b, x.d, int32_t(x.n)); },
     [](float a, float b, float, int) { return a + b; }, always},
    {"Sub", kBinary, [](int l, const Args& x) { return kDspRowSub_f32[l](x.a, x.b, x.d, int32_t(x.n)); },
     [](float a, float b, float, int) { return b - a; }, always},
    {"Mul", kBinary, [](int l, const Args& x) { return kDspRowMul_f32[l](x.a, x.b, x.d, int32_t(x.n)); },
     [](float a, float b, float, int) { return a * b; }, always},
    {"MinElementwise", kBinary,
     [](int l, const Args& x) { return kDspRowMinElementwise_f32[l](x.a, x.b, x.d, uint32_t(x.n)); },
     [](float a, float b, float, int) { return a < b ? a : b; }, never},
    {"MaxElementwise", kBinary,
     [](int l, const Args& x) { return kDspRowMaxElementwise_f32[l](x.a, x.b, x.d, uint32_t(x.n)); },
     [](float a, float b, float, int) { return a > b ? a : b; }, never},
    {"PowerSpectrumSplit", kBinary,
     [](int l, const Args& x) { return kDspRowPowerSpectrumSplit_f32[l](x.a, x.b, x.d, int32_t(x.n)); },
     // Level 6 adds the exact real square to the rounded imaginary square.
     [](float re, float im, float, int l) { return l == 6 ? std::fma(re, re, im * im) : re * re + im * im; },
     always},
    {"Square", kUnary, [](int l, const Args& x) { return kDspRowSquare_f32[l](x.a, x.d, int32_t(x.n)); },
     [](float a, float, float, int) { return a * a; }, always},
    {"Abs", kUnary, [](int l, const Args& x) { return kDspRowAbs_f32[l](x.a, x.d, int32_t(x.n)); },
     [](float a, float, float, int) { return fromBits(bitsOf(a) & 0x7FFFFFFFu); }, never},
};

// The in-place shape counts as reading a, although its wrapper passes only the destination:
// checkOne then loads the inputs into the destination and keeps a copy for the reference.
bool usesA(Shape s) { return s == kCopy || s == kUnary || s == kConst || s == kInPlace || s == kBinary; }
bool usesB(Shape s) { return s == kBinary; }

// Where the destination lies: apart, or the very array of a source.
enum Alias { kApart, kOnA, kOnB, kOnBoth };

// kCopy falls to the default and is tried only with separate arrays. The in-place shape has no
// separate source, so its one case is the destination itself; a binary operation may overwrite
// either source or both.
std::vector<Alias> aliasesOf(Shape s) {
    switch (s) {
    case kBinary: return {kApart, kOnA, kOnB, kOnBoth};
    case kUnary: case kConst: return {kApart, kOnA};
    case kInPlace: return {kOnA};
    default: return {kApart};
    }
}

// ---------------------------------------------------------------------------
// Inputs: ordinary values mixed with zeros of both signs, infinities,
// subnormals, and quiet and signalling NaNs with payloads and either sign.
class Inputs {
public:
    // The seeds in this program are constants, so a run of the same build draws the same sequence
    // and a failing case comes back.
    explicit Inputs(uint32_t seed) : mRng(seed) {}
    float value() {
        const uint32_t pick = mRng() % 100;
        // About 88 of 100 draws are ordinary numbers; the other 12 pick evenly among the special
        // patterns below, so that vectors longer than a few elements usually mix both kinds.
        if (pick < 88) return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(mRng);
        static const uint32_t kSpecial[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000,
                                            0xFFC00001, 0x7FA00005, 0xFF812345, 0x00000001, 0x807FFFFF,
                                            0x7F7FFFFF, 0x5F800000, 0x3F800000, 0xBF800000};
        // The specials are kept as bit patterns and converted through fromBits, because a
        // signalling NaN has to reach the kernel with its payload unchanged.
        return fromBits(kSpecial[mRng() % (sizeof kSpecial / sizeof kSpecial[0])]);
    }
    // Six draws in ten take one of the listed constants, so the copy and zero shortcuts for 1, +0
    // and -0 come up often; the other four are uniform between -8 and 8.
    float constant() {
        static const float kConst[] = {1.0f, 0.0f, -0.0f, NAN, INFINITY, -2.5f};
        const uint32_t pick = mRng() % 10;
        return pick < 6 ? kConst[pick] : std::uniform_real_distribution<float>(-8.0f, 8.0f)(mRng);
    }
    // Gives 0 to n - 1; n must not be zero, as it is the divisor.
    uint32_t below(uint32_t n) { return mRng() % n; }

private:
    std::mt19937 mRng;
};

// Guard bytes in front of offset 0, and the least that follows the data for offsets up to 32.
// Larger offsets eat into the rear guard: at offset 60 there remain 32 + 64 - 60 = 36 bytes.
constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer prefilled with guard bytes, with room for n floats at a chosen byte offset. For n = 10
// and offset 28 it has 64 + 32 + 40 + 64 = 200 bytes; the data takes bytes 92 to 131, leaving 92
// guard bytes before it and 68 after.
struct Arena {
    std::vector<uint8_t> bytes;
    Arena(int64_t n, int offset) : bytes(size_t(kGuard + 32 + 4 * n + kGuard), kGuardByte), off(kGuard + offset) {}
    float* at() { return reinterpret_cast<float*>(bytes.data() + off); }
    int off;
};

// Runs one variant on one case and compares every byte of the arenas.
::testing::AssertionResult checkOne(const OpDesc& op, int level, int64_t n, int dstOff, int aOff, int bOff,
                                    Alias alias, float c, Inputs& in) {
    // Three arenas are made for each case even if the shape or the aliasing leaves a source arena
    // unused; the pointers below decide which ones the kernel sees.
    Arena dst(n, dstOff), srcA(n, aOff), srcB(n, bOff);
    float* d = dst.at();
    // An aliased source is the destination pointer itself, so the overlap is exact and never
    // partial. Shapes without this source get null.
    float* a = usesA(op.shape) ? ((alias == kOnA || alias == kOnBoth) ? d : srcA.at()) : nullptr;
    float* b = usesB(op.shape) ? ((alias == kOnB || alias == kOnBoth) ? d : srcB.at()) : nullptr;
    if (alias == kOnBoth) b = d;
    // The inputs are kept apart from the arenas because an aliased run overwrites its own source,
    // while the reference still needs the original values afterwards.
    std::vector<float> va(static_cast<size_t>(n)), vb(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        va[size_t(i)] = in.value();
        // With both sources on the destination there is one array in memory, so both reference
        // inputs have to be the same value.
        vb[size_t(i)] = (alias == kOnBoth) ? va[size_t(i)] : in.value();
    }
    if (a) std::memcpy(a, va.data(), size_t(4 * n));
    // Skipped when b is the same array as a, which the line above has already filled. With just
    // one source aliased, the two pointers differ and each gets its own values.
    if (b && b != a) std::memcpy(b, vb.data(), size_t(4 * n));
    if (b == a && b) vb = va;
    // Taken after the inputs are loaded and before the call, so the later comparison covers the
    // source data and the guard bytes around it.
    const std::vector<uint8_t> beforeA = srcA.bytes, beforeB = srcB.bytes;

    // The status is looked at before the data: after a refused call the element comparison would
    // only report misleading differences.
    const DspStatus status = op.run(level, Args{a, b, d, n, c});
    auto where = [&] {
        return ::testing::Message() << op.name << " L" << level << " n=" << n << " dst+" << dstOff << " a+" << aOff
                                    << " b+" << bOff << " alias=" << int(alias) << " c=" << c;
    };
    if (status != kDspOk) return ::testing::AssertionFailure() << where() << ": status " << status;

    const bool arithmetic = op.arithmetic(c);
    const uint8_t* out = dst.bytes.data() + dst.off;
    for (int64_t i = 0; i < n; ++i) {
        // Evaluated from the saved inputs, with the level passed on because PowerSpectrumSplit
        // rounds differently at level 6.
        const float expect = op.ref(va[size_t(i)], vb[size_t(i)], c, level);
        const float got = loadAt(out + 4 * i);
        // Comparing bits tells +0 from -0 and one NaN from another, which a float comparison
        // cannot do. The second half relaxes this for NaNs of arithmetic operations only; a NaN
        // against a number still fails.
        const bool same = bitsOf(got) == bitsOf(expect) || (arithmetic && std::isnan(got) && std::isnan(expect));
        if (!same)
            return ::testing::AssertionFailure() << where() << ": element " << i << " is " << hex(bitsOf(got))
                                                 << ", expected " << hex(bitsOf(expect)) << " (inputs "
                                                 << hex(bitsOf(va[size_t(i)])) << ", " << hex(bitsOf(vb[size_t(i)]))
                                                 << ")";
    }
    for (size_t k = 0; k < dst.bytes.size(); ++k) {
        // The 4 * n destination bytes were checked above; the rest must still hold the guard
        // value. With off = 92 and n = 10, bytes 0 to 91 and 132 onward are examined, and the
        // message counts from the destination, so byte 91 is reported as -1.
        const bool inside = int64_t(k) >= dst.off && int64_t(k) < dst.off + 4 * n;
        if (!inside && dst.bytes[k] != kGuardByte)
            return ::testing::AssertionFailure() << where() << ": byte " << (int64_t(k) - dst.off)
                                                 << " outside the destination was written";
    }
    // A source that shares the destination is left out, since the operation is meant to overwrite
    // it. For a separate source the whole arena is compared.
    if ((a && a != d && srcA.bytes != beforeA) || (b && b != d && srcB.bytes != beforeB))
        return ::testing::AssertionFailure() << where() << ": a source was written";
    return ::testing::AssertionSuccess();
}


// The parameter is a whole OpDesc, so each test body below is instantiated once per row of kOps.
class DspKernelCheck : public ::testing::TestWithParam<OpDesc> {};

// Levels, lengths, offsets and aliasings are crossed in full; source offsets and constants are
// drawn at random to keep the number of cases bearable. One binary operation at one level still
// makes 300 * 32 * 4 = 38400 short cases, against 64 * 5 * 4 = 1280 in quick mode.
TEST_P(DspKernelCheck, MatchesScalarReference) {
    const OpDesc& op = GetParam();
    // The seed depends on the shape and the length of the name, not its letters. Add, Sub and Mul
    // are all binary with three letters, so they share one: 24301 + 6 * 7919 + 3 = 71818.
    Inputs in(0x5EED + uint32_t(op.shape) * 7919 + uint32_t(std::strlen(op.name)));
    std::vector<int> dstOffsets;
    if (quickMode())
        dstOffsets = {0, 1, 4, 12, 28};
    else
        for (int o = 0; o < 32; ++o) dstOffsets.push_back(o);
    const int64_t maxShort = quickMode() ? 64 : 300;
    const std::vector<int64_t> longLengths =
        quickMode() ? std::vector<int64_t>{4097, 8193, 131081}
                    : std::vector<int64_t>{511, 1023, 4095, 4096, 4097, 8191, 8192, 8193, 16385, 87400, 131080,
                                           131081, 262150, 524288, 524289};
    for (int level : supportedLevels()) {
        // Starts at 1 because a length of 0 is refused with an error status; ChecksWriteNothing
        // covers that.
        for (int64_t n = 1; n <= maxShort; ++n)
            for (int off : dstOffsets)
                for (Alias alias : aliasesOf(op.shape))
                    ASSERT_TRUE(checkOne(op, level, n, off, int(in.below(32)), int(in.below(32)), alias,
                                         in.constant(), in));
        // The long lengths sit on and beside powers of two, with a few in between. Here the first
        // source has the destination's offset and only the second is random. At offsets 1 and 2,
        // stepping by whole floats can never reach a 16-byte boundary.
        for (int64_t n : longLengths)
            for (int off : {0, 1, 2, 4, 28})
                for (Alias alias : aliasesOf(op.shape))
                    ASSERT_TRUE(checkOne(op, level, n, off, off, int(in.below(32)), alias, in.constant(), in));
    }
}

// Checks come first and write nothing: each pointer in turn null (with a bad
// length too) gives -8; lengths 0 and -1 give -6.
TEST_P(DspKernelCheck, ChecksWriteNothing) {
    const OpDesc& op = GetParam();
    for (int level : supportedLevels()) {
        Arena dst(4, 0), src(4, 0);
        const std::vector<uint8_t> before = dst.bytes;
        // The in-place wrapper passes no source, so there is no source pointer to null for that
        // shape; leaving this null keeps the case off the list below.
        float* a = usesA(op.shape) && op.shape != kInPlace ? src.at() : nullptr;
        float* b = usesB(op.shape) ? src.at() : nullptr;
        // The length is 0 on purpose. The null cases built from it are wrong in two ways at once,
        // and expecting the null status shows that the pointer check takes precedence.
        const Args valid{a, b, dst.at(), 0, 2.0f};
        std::vector<Args> nulls;
        if (a) nulls.push_back(Args{nullptr, b, dst.at(), 0, 2.0f});
        if (b) nulls.push_back(Args{a, nullptr, dst.at(), 0, 2.0f});
        // Each shape writes to a destination, so this case applies to all operations, while the
        // two above depend on the sources in use.
        nulls.push_back(Args{a, b, nullptr, 0, 2.0f});
        for (const Args& x : nulls) EXPECT_EQ(op.run(level, x), kDspErrNullPointer) << op.name << " L" << level;
        Args zero = valid;
        EXPECT_EQ(op.run(level, zero), kDspErrBadLength) << op.name << " L" << level;
        // The minimum and maximum take an unsigned count: only 0 is bad.
        if (std::string(op.name).find("Elementwise") == std::string::npos) {
            // Passed to an unsigned count, -1 would become 4294967295 and count as a valid length,
            // far beyond the four floats of these arenas.
            Args negative = valid;
            negative.n = -1;
            EXPECT_EQ(op.run(level, negative), kDspErrBadLength) << op.name << " L" << level;
        }
        // Compares the whole arena, guards included, once all refused calls have been made at this
        // level.
        EXPECT_EQ(dst.bytes, before) << op.name << " L" << level;
    }
}

// GoogleTest finds this overload by the argument's type and prints the name; without it a failing
// parameter would be shown as raw bytes.
void PrintTo(const OpDesc& op, std::ostream* os) { *os << op.name; }

INSTANTIATE_TEST_SUITE_P(Ops, DspKernelCheck, ::testing::ValuesIn(kOps),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets the global level by hand and checks that each public entry point gives the same bytes as
// the table row of that level called directly. Correctness of the rows is left to DspKernelCheck.
// The level is process-wide state, so it is saved here and put back at the end.
TEST(DspDispatch, StubsRunTheRowOfTheCurrentLevel) {
    const int32_t saved = gDspCpuLevel;
    Inputs in(99);
    std::vector<float> a(37), b(37), viaStub(37), direct(37);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = in.value();
        b[i] = in.value();
    }
    for (int level : supportedLevels()) {
        __atomic_store_n(&gDspCpuLevel, level, __ATOMIC_RELAXED);
        // Lambdas without captures convert to these plain function pointers. The common signature
        // always carries two inputs and one output; entries ignore what they do not need, and the
        // in-place ones copy the input into the output first.
        struct Pair {
            DspStatus (*stub)(const std::vector<float>&, const std::vector<float>&, std::vector<float>&);
            DspStatus (*row)(int, const std::vector<float>&, const std::vector<float>&, std::vector<float>&);
        };
        const Pair pairs[] = {
            {[](auto& x, auto&, auto& o) { return dspMulConst_f32(x.data(), -1.75f, o.data(), 37); },
             [](int l, auto& x, auto&, auto& o) { return kDspRowMulConst_f32[l](x.data(), -1.75f, o.data(), 37); }},
            {[](auto& x, auto&, auto& o) { return dspAddConst_f32(x.data(), 0.375f, o.data(), 37); },
             [](int l, auto& x, auto&, auto& o) { return kDspRowAddConst_f32[l](x.data(), 0.375f, o.data(), 37); }},
            {[](auto& x, auto&, auto& o) { o = x; return dspMulConstInPlace_f32(3.0f, o.data(), 37); },
             [](int l, auto& x, auto&, auto& o) { o = x; return kDspRowMulConstInPlace_f32[l](3.0f, o.data(), 37); }},
            {[](auto&, auto&, auto& o) { return dspFill_f32(-0.0f, o.data(), 37); },
             [](int l, auto&, auto&, auto& o) { return kDspRowFill_f32[l](-0.0f, o.data(), 37); }},
            {[](auto&, auto&, auto& o) { return dspFill_s32(-123456, reinterpret_cast<int32_t*>(o.data()), 37); },
             [](int l, auto&, auto&, auto& o) {
                 return kDspRowFill_s32[l](-123456, reinterpret_cast<int32_t*>(o.data()), 37);
             }},
            {[](auto&, auto&, auto& o) { return dspZero_f32(o.data(), 37); },
             [](int l, auto&, auto&, auto& o) { return kDspRowZero_f32[l](o.data(), 37); }},
            {[](auto& x, auto&, auto& o) { return dspCopy_f32(x.data(), o.data(), 37); },
             [](int l, auto& x, auto&, auto& o) { return kDspRowCopy_f32[l](x.data(), o.data(), 37); }},
            {[](auto& x, auto& y, auto& o) { return dspSub_f32(x.data(), y.data(), o.data(), 37); },
             [](int l, auto& x, auto& y, auto& o) { return kDspRowSub_f32[l](x.data(), y.data(), o.data(), 37); }},
            {[](auto& x, auto& y, auto& o) { return dspAdd_f32(x.data(), y.data(), o.data(), 37); },
             [](int l, auto& x, auto& y, auto& o) { return kDspRowAdd_f32[l](x.data(), y.data(), o.data(), 37); }},
            {[](auto& x, auto& y, auto& o) { return dspMul_f32(x.data(), y.data(), o.data(), 37); },
             [](int l, auto& x, auto& y, auto& o) { return kDspRowMul_f32[l](x.data(), y.data(), o.data(), 37); }},
            {[](auto& x, auto& y, auto& o) { return dspMinElementwise_f32(x.data(), y.data(), o.data(), 37); },
             [](int l, auto& x, auto& y, auto& o) {
                 return kDspRowMinElementwise_f32[l](x.data(), y.data(), o.data(), 37);
             }},
            {[](auto& x, auto& y, auto& o) { return dspMaxElementwise_f32(x.data(), y.data(), o.data(), 37); },
             [](int l, auto& x, auto& y, auto& o) {
                 return kDspRowMaxElementwise_f32[l](x.data(), y.data(), o.data(), 37);
             }},
            {[](auto& x, auto& y, auto& o) { return dspPowerSpectrumSplit_f32(x.data(), y.data(), o.data(), 37); },
             [](int l, auto& x, auto& y, auto& o) {
                 return kDspRowPowerSpectrumSplit_f32[l](x.data(), y.data(), o.data(), 37);
             }},
            {[](auto& x, auto&, auto& o) { return dspSquare_f32(x.data(), o.data(), 37); },
             [](int l, auto& x, auto&, auto& o) { return kDspRowSquare_f32[l](x.data(), o.data(), 37); }},
            {[](auto& x, auto&, auto& o) { return dspAbs_f32(x.data(), o.data(), 37); },
             [](int l, auto& x, auto&, auto& o) { return kDspRowAbs_f32[l](x.data(), o.data(), 37); }},
        };
        for (const Pair& p : pairs) {
            // Both outputs start from the same value, so old contents left by the previous pair
            // cannot differ between them. If only one side leaves an element unwritten, it still
            // shows up wherever the result is not 7.
            std::fill(viaStub.begin(), viaStub.end(), 7.0f);
            std::fill(direct.begin(), direct.end(), 7.0f);
            EXPECT_EQ(p.stub(a, b, viaStub), kDspOk);
            EXPECT_EQ(p.row(level, a, b, direct), kDspOk);
            // Bytes are compared, NaN payloads included, since both calls are expected to run the
            // same kernel on the same operands.
            EXPECT_EQ(std::memcmp(viaStub.data(), direct.data(), 37 * 4), 0) << "level " << level;
        }
    }
    // The checks in the loop are EXPECTs, which do not leave the test on failure, so this restore
    // is still reached and later tests see the original level.
    __atomic_store_n(&gDspCpuLevel, saved, __ATOMIC_RELAXED);
}

// Spells out as explicit bit patterns what the references in kOps get from a comparison, so the
// rule for NaNs and zeros is pinned without relying on compiled float code. Swapping the operands
// changes the result in the first four rows.
TEST(DspElementwise, MinMaxTakeTheSecondUnlessTheFirstWins) {
    struct Row {
        uint32_t a, b, min, max;
    };
    // Inputs a and b, then the expected minimum and maximum. Where the operands are unordered or
    // equal, both results are b; the last row, 1 and 2, is the ordinary case where they differ.
    const Row rows[] = {
        {0x7FC00000, 0x40400000, 0x40400000, 0x40400000},  // (NaN, 3): 3
        {0x40400000, 0x7FC00123, 0x7FC00123, 0x7FC00123},  // (3, NaN): that NaN
        {0x00000000, 0x80000000, 0x80000000, 0x80000000},  // (+0, -0): -0
        {0x80000000, 0x00000000, 0x00000000, 0x00000000},  // (-0, +0): +0
        {0x3F800000, 0x40000000, 0x3F800000, 0x40000000},
    };
    // Nine rounds of the five rows. Five shares no factor with a power-of-two vector width, so
    // each row moves through different vector positions and also reaches the tail.
    const int kLen = 45;
    for (int level : supportedLevels()) {
        // Offsets count floats here, so they cover 0 to 28 bytes; the vectors have 8 spare
        // elements to make room for the largest shift.
        for (int off = 0; off < 8; ++off) {
            std::vector<float> a(kLen + 8), b(kLen + 8), lo(kLen + 8), hi(kLen + 8);
            for (int i = 0; i < kLen; ++i) {
                a[size_t(i + off)] = fromBits(rows[i % 5].a);
                b[size_t(i + off)] = fromBits(rows[i % 5].b);
            }
            ASSERT_EQ(kDspRowMinElementwise_f32[level](&a[off], &b[off], &lo[off], kLen), kDspOk);
            ASSERT_EQ(kDspRowMaxElementwise_f32[level](&a[off], &b[off], &hi[off], kLen), kDspOk);
            for (int i = 0; i < kLen; ++i) {
                EXPECT_EQ(bitsOf(lo[size_t(i + off)]), rows[i % 5].min) << "L" << level << " i=" << i;
                EXPECT_EQ(bitsOf(hi[size_t(i + off)]), rows[i % 5].max) << "L" << level << " i=" << i;
            }
        }
    }
}

// The cache-bypassing paths, reached through a faked cache report: an Intel
// processor whose leaf 2 names a 512 KiB cache and whose leaf 4 names a
// 1 MiB one, so that 3 MB vectors stream at every level.
TEST(DspStreaming, FakedCacheReportReachesCacheBypassingStores) {
    tvxtest::FakeCpu cpu("GenuineIntel", 4);
    cpu.set(2, 0, 0x00004301, 0, 0, 0);
    tvxtest::addCache(cpu, 0, 1, 8, 64, 64);
    // The last three numbers multiply to 16 * 64 * 1024 = 1048576 bytes, the 1 MiB that
    // dspLargestCacheSize has to report below. The cache added before it comes to 8 * 64 * 64 = 32
    // KiB.
    tvxtest::addCache(cpu, 1, 3, 16, 64, 1024);
    // The fake report holds while this object lives, here to the end of the test. The levels
    // themselves still come from supportedLevels, as the kernels execute on the real processor.
    tvxtest::ScopedFakeCpu scope(cpu);
    Inputs in(2024);
    const char* streamed[] = {"Zero", "Fill_f32", "Fill_s32", "Copy", "MulConst", "Add", "Square"};
    for (int level : supportedLevels()) {
        for (const char* name : streamed) {
            const OpDesc* op = nullptr;
            for (const OpDesc& o : kOps)
                if (std::string(o.name) == name) op = &o;
            // The names are looked up as strings, so renaming a row of kOps stops the test here
            // instead of silently dropping that operation.
            ASSERT_NE(op, nullptr);
            // Clears the record of earlier queries, so the check after the runs speaks for this
            // operation at this level alone. The vectors hold 800003 floats, 3200012 bytes, well
            // above both reported cache sizes, and the odd count leaves a tail after the vector
            // blocks.
            cpu.forgetQueries();
            for (int64_t n : {800003})
                for (int off : {0, 1, 2, 60})
                    for (Alias alias : aliasesOf(op->shape))
                        ASSERT_TRUE(checkOne(*op, level, n, off, off, off, alias, 3.0f, in));
            // The memory kernels of levels 1 to 4 read leaf 2 for every long
            // vector; those of levels 5 and 6 the largest cache, once.
            const bool memory = op->shape == kZero || op->shape == kFill || op->shape == kCopy;
            // Arithmetic operations and the remaining levels are checked for their results only;
            // no claim is made here about which leaf they read.
            if (memory && level >= 1 && level <= 4) {
                EXPECT_TRUE(cpu.queried(2)) << name << " L" << level;
            }
        }
        // Asked again at each level, after the kernels have run, and the answer must be the larger
        // of the two reported sizes.
        int32_t bytes = 0;
        EXPECT_EQ(dspLargestCacheSize(&bytes), kDspOk);
        EXPECT_EQ(bytes, 1 << 20);
    }
}

// The string-move copy of levels 5 and 6 moves a block to a lower address
// inside one buffer.
TEST(DspCopy, StringMoveShiftsDownInsideOneBuffer) {
    using CopyU8 = DspStatus (*)(const void*, void*, int64_t);
    // Indexed by k, which stands for level 5 + k in the support check and the messages.
    const CopyU8 copies[] = {dspCopy_u8_L5, dspCopy_u8_L6};
    for (int k = 0; k < 2; ++k) {
        if (!dspLevelSupported(5 + k)) continue;
        for (int shift : {1, 2, 3, 4, 8, 13, 64}) {
            for (int64_t count : {32768, 40001, 100000}) {
                // The 200 spare bytes hold the 7 bytes in front of the destination and the largest
                // shift: the source ends at 7 + 64 + count at most.
                std::vector<uint8_t> buf(size_t(count + 200));
                // The product alone repeats after 256 bytes, because 131 * 256 is a multiple of
                // 256. Adding i >> 8 makes neighbouring 256-byte blocks differ, so data taken from
                // one block too far is noticed.
                for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 131 + (i >> 8));
                const std::vector<uint8_t> before = buf;
                // The source lies above the destination and overlaps it, so the copy has to run
                // upward: at shift 1, each source byte is overwritten right after it has been
                // read.
                ASSERT_EQ(copies[k](buf.data() + 7 + shift, buf.data() + 7, count), kDspOk);
                // Compared with the saved buffer, since the move has overwritten most of its own
                // source.
                EXPECT_EQ(std::memcmp(buf.data() + 7, before.data() + 7 + shift, size_t(count)), 0)
                    << "L" << 5 + k << " shift " << shift << " count " << count;
                EXPECT_EQ(std::memcmp(buf.data(), before.data(), 7), 0);
            }
        }
        EXPECT_EQ(copies[k](nullptr, &k, 4), kDspErrNullPointer);
        EXPECT_EQ(copies[k](&k, &k, 0), kDspErrBadLength);
    }
}

// Reads name, number and unit triples and converts the kilobyte figure to bytes. If the file or
// the entry is not there the result is 0, which makes the long vector test skip itself.
int64_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key, unit;
    int64_t kb = 0;
    while (meminfo >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    return 0;
}

// A vector of more than 2^29 floats has more than 2^31 bytes: zero and copy
// must still cover every element.
TEST(DspLongVectors, ByteCountsDoNotWrap) {
    if (quickMode()) GTEST_SKIP() << "quick mode";
    // That is 536870920 floats, or 2147483680 bytes: 32 more than 2^31. A byte count held in a
    // signed 32-bit integer would turn negative, while the element count still fits.
    const int64_t n = (int64_t(1) << 29) + 8;
    const size_t bytes = size_t(n) * 4 + 4096;
    // The copy half keeps two blocks of about 2 GiB mapped at once, so the limit leaves around 2
    // GiB to spare.
    if (availableMemory() < int64_t(6) << 30) GTEST_SKIP() << "needs 6 GiB of free memory";
    // Anonymous pages start out as zeros and are reserved lazily. The huge page request is a hint
    // to cut page faults; its result is ignored because the test works without it.
    auto map = [&] {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        if (p != MAP_FAILED) madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<uint8_t*>(p);
    };
    // One byte per MiB is marked and checked in the body of the vector; looking at all 2 GiB at
    // each level would take far longer.
    const int64_t step = 1 << 20;
    for (int level : supportedLevels()) {
        SCOPED_TRACE(level);
        uint8_t* dst = map();
        ASSERT_NE(dst, MAP_FAILED);
        for (int64_t k = 0; k < 4 * n; k += step) dst[k] = 0x7F;
        // The last 64 bytes are marked densely. They begin at 2^31 - 32 and so straddle the point
        // where a 32-bit byte count would wrap.
        std::memset(dst + 4 * n - 64, 0x7F, 64);
        // The extra page behind the vector serves as a guard; its first and last bytes are checked
        // after zeroing.
        std::memset(dst + 4 * n, 0xA5, 4096);
        ASSERT_EQ(kDspRowZero_f32[level](reinterpret_cast<float*>(dst), int32_t(n)), kDspOk);
        for (int64_t k = 0; k < 4 * n; k += step) ASSERT_EQ(dst[k], 0) << "byte " << k;
        for (int64_t k = 4 * n - 64; k < 4 * n; ++k) ASSERT_EQ(dst[k], 0) << "byte " << k;
        EXPECT_EQ(dst[4 * n], 0xA5);
        EXPECT_EQ(dst[4 * n + 4095], 0xA5);
        // Released before the copy half maps its two blocks, so no more than two are held at a
        // time.
        munmap(dst, bytes);

        uint8_t* src = map();
        dst = map();
        ASSERT_NE(src, MAP_FAILED);
        ASSERT_NE(dst, MAP_FAILED);
        // Each sampled MiB carries its own number modulo 256, so MiB 300 holds 44, and data copied
        // from a wrong place is likely to show. The loop stops short of the last 64 bytes, which
        // get their own pattern next.
        for (int64_t k = 0; k < 4 * n - 64; k += step) src[k + 3] = uint8_t(k >> 20);
        for (int64_t k = 4 * n - 64; k < 4 * n; ++k) src[k] = uint8_t(k);
        std::memset(dst + 4 * n, 0xA5, 4096);
        ASSERT_EQ(kDspRowCopy_f32[level](reinterpret_cast<float*>(src), reinterpret_cast<float*>(dst), int32_t(n)),
                  kDspOk);
        for (int64_t k = 0; k < 4 * n - 64; k += step) ASSERT_EQ(dst[k + 3], uint8_t(k >> 20)) << "byte " << k;
        for (int64_t k = 4 * n - 64; k < 4 * n; ++k) ASSERT_EQ(dst[k], uint8_t(k)) << "byte " << k;
        EXPECT_EQ(dst[4 * n], 0xA5);
        munmap(src, bytes);
        munmap(dst, bytes);
    }
}

}  // namespace

// The 8-, 16-, 64- and 128-bit pattern fills (no caller in the library)
// against the pattern repeated byte by byte: every destination offset
// within 16 bytes, counts around every block size and the 32 KiB switch of
// levels 5 and 6, guard bytes around the destination.
namespace {

// The level field, not the suffix of the name, decides whether an entry runs: the _L3 entries are
// listed with level 2. Counts are in elements of the given size, and the returned pointer is
// expected to be the destination.
struct PatternFill {
    const char* name;
    int level;
    int bytes;  // element size
    void* (*fill)(const uint8_t* pattern, void* dst, int64_t count);
};

// For kernels that take the address of the pattern. The bytes are first copied into a T, which
// gives the kernel a properly aligned element to read; the 128-bit entries pass the pattern
// pointer straight through.
#define TVX_PATTERN_FILL(name, level, bytes, T)                                                     \
    {#name, level, bytes, [](const uint8_t* p, void* d, int64_t n) {                                \
         T v;                                                                                       \
         std::memcpy(&v, p, sizeof v);                                                              \
         return name(&v, d, n);                                                                     \
     }}
// The same wrapper for kernels that take the element by value.
#define TVX_VALUE_FILL(name, level, bytes, T)                                                       \
    {#name, level, bytes, [](const uint8_t* p, void* d, int64_t n) {                                \
         T v;                                                                                       \
         std::memcpy(&v, p, sizeof v);                                                              \
         return name(v, d, n);                                                                      \
     }}

// An entry's byte size must match the element its kernel writes: the test derives both the buffer
// length and the expected pattern from it.
const PatternFill kPatternFills[] = {
    TVX_PATTERN_FILL(dspFillPatternKernel_u16_L1, 1, 2, uint16_t),
    TVX_PATTERN_FILL(dspFillPatternKernel_u16_L3, 2, 2, uint16_t),
    TVX_PATTERN_FILL(dspFillPatternKernel_u16_L4, 4, 2, uint16_t),
    TVX_PATTERN_FILL(dspFillPatternKernel_u64_L1, 1, 8, uint64_t),
    TVX_PATTERN_FILL(dspFillPatternKernel_u64_L3, 2, 8, uint64_t),
    TVX_PATTERN_FILL(dspFillPatternKernel_u64_L4, 4, 8, uint64_t),
    {"dspFillPatternKernel_u128_L1", 1, 16, [](const uint8_t* p, void* d, int64_t n) { return dspFillPatternKernel_u128_L1(p, d, n); }},
    {"dspFillPatternKernel_u128_L3", 2, 16, [](const uint8_t* p, void* d, int64_t n) { return dspFillPatternKernel_u128_L3(p, d, n); }},
    {"dspFillPatternKernel_u128_L4", 4, 16, [](const uint8_t* p, void* d, int64_t n) { return dspFillPatternKernel_u128_L4(p, d, n); }},
    TVX_VALUE_FILL(dspFillKernel_u16_L5, 5, 2, uint16_t),
    TVX_VALUE_FILL(dspFillKernel_u16_L6, 6, 2, uint16_t),
    TVX_VALUE_FILL(dspFillKernel_u8_L5, 5, 1, uint8_t),
    TVX_VALUE_FILL(dspFillKernel_u8_L6, 6, 1, uint8_t),
};
#undef TVX_PATTERN_FILL
#undef TVX_VALUE_FILL

}  // namespace

// The 16 pattern bytes are all different, so swapped bytes or a block starting at the wrong phase
// give a mismatch. Narrower fills use just the leading bytes: a 2-byte element repeats 0x11, 0x82.
TEST(DspKernelCheck, PatternFillsOfEveryWidth) {
    const uint8_t pattern[16] = {0x11, 0x82, 0x23, 0x94, 0x35, 0xA6, 0x47, 0xB8,
                                 0x59, 0xCA, 0x6B, 0xDC, 0x7D, 0xEE, 0x0F, 0xF1};
    // Counts are elements, so the byte length depends on the entry: 16383 and 16385 two-byte
    // elements are 32766 and 32770 bytes, either side of 32 KiB, and 40000 takes the one-byte
    // fills past it. A count of 0 must write nothing and still return the destination.
    const int64_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000, 4099, 16383, 16385, 40000};
    for (const PatternFill& f : kPatternFills) {
        if (!dspLevelSupported(f.level)) continue;
        for (int64_t count : counts) {
            const int64_t bytes = count * f.bytes;
            for (int offset = 0; offset < 16; ++offset) {
                tvxtest::Guarded<uint8_t> dst(bytes, offset);
                EXPECT_EQ(f.fill(pattern, dst.data(), count), static_cast<void*>(dst.data()));
                bool same = true;
                // The expected byte depends on the distance from the destination's start, not on
                // its address, so the phase must hold at each offset. The loop ends at the first
                // mismatch.
                for (int64_t k = 0; k < bytes && same; ++k) same = dst.get(k) == pattern[k % f.bytes];
                EXPECT_TRUE(same && dst.guardsIntact()) << f.name << " count " << count << " offset " << offset;
            }
        }
    }
}
