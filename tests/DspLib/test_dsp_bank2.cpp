// The second bank: every level variant of multiply-accumulate, interleave,
// the double-precision arithmetic, zero and copy, subtract-a-constant and
// the mean at every level this processor runs, against plain scalar
// references, with guard bytes around the destination and the sources
// checked unchanged; the elementary functions against long-double and
// double references over the whole input range, with their statuses and the
// caller's MXCSR; the level 2/3 block copy on every path; the swap-list
// permutation against a direct bit reversal.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <xmmintrin.h>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspDispatchBank2.h"
#include "DspLib/DspLib.h"
#include "DspLevels.h"
#include "DspStatsModels.h"
#include "FakeCpu.h"
#include "VecMath/VecMath.h"

using tvxtest::dspLevelSupported;

namespace {

// Tests only whether the variable exists, so an empty value or "0" turns quick mode on as well.
// Quick mode shortens the length, offset and sweep lists and skips the long-vector test.
bool quickMode() { return std::getenv("TVX_DSP_QUICK") != nullptr; }

// Lists the runnable levels in ascending order. The tests index the kernel tables with these
// values, so a kernel using instructions the processor lacks is not called. The list may have
// gaps, so its entries must be used as levels, not its positions.
std::vector<int> supportedLevels() {
    std::vector<int> levels;
    for (int l = 0; l < kDspLevelCount; ++l)
        if (dspLevelSupported(l)) levels.push_back(l);
    return levels;
}

// Maps a floating type to the unsigned integer of the same width. The primary template has no
// definition, so using bitsOf or fromBits with another type fails to compile instead of copying
// the wrong number of bytes.
template <class T>
struct Bits;
template <>
struct Bits<float> {
    typedef uint32_t U;
};
template <>
struct Bits<double> {
    typedef uint64_t U;
};

// Copies the representation with memcpy, which is defined where a pointer cast would break the
// aliasing rules. Comparing these integers tells +0 from -0 and one NaN payload from another,
// which == on the values cannot do.
template <class T>
typename Bits<T>::U bitsOf(T x) {
    typename Bits<T>::U u;
    std::memcpy(&u, &x, sizeof x);
    return u;
}
template <class T>
T fromBits(typename Bits<T>::U u) {
    T x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
template <class T>
std::string hex(T x) {
    char text[32];
    // Pads to two digits per byte, so 1.0f prints as 0x3F800000 and a double gets 16 digits. The
    // longest text is 19 characters with its terminator and fits the buffer.
    std::snprintf(text, sizeof text, "0x%0*llX", int(2 * sizeof(T)), (unsigned long long)bitsOf(x));
    return text;
}

// Kept opaque so that the compiler cannot merge a reference's copy branch
// with its arithmetic (x - 0 and x * 1 quiet a signalling NaN).
template <class T>
T opaque(T x) {
    // The empty assembly claims to read and rewrite x in an SSE register, so the compiler must
    // produce the rounded value first and assume nothing about it afterwards. Around a product
    // this also stops contraction of d + a * b into a fused operation, which would change the last
    // bit of the references that round twice.
    __asm__("" : "+x"(x));
    return x;
}

template <class T>
bool isZero(T c) {
    // The shift drops the sign bit, so 0x00000000 and 0x80000000 both give 0 while the smallest
    // subnormal, 0x00000001, gives 2 and does not count as zero.
    return (bitsOf(c) << 1) == 0;
}
template <class T>
bool isOne(T c) {
    return c == T(1) && !std::isnan(c);
}

// Inputs: ordinary values mixed with zeros of both signs, infinities,
// subnormals, quiet and signalling NaNs with payloads.
class Inputs {
public:
    // The sequence depends on the seed alone. A failing case recurs when the same draws are made
    // in the same order, so adding a draw anywhere in a test changes all inputs after it.
    explicit Inputs(uint32_t seed) : mState(0x9E3779B97F4A7C15ull ^ seed) {}
    template <class T>
    T value() {
        const uint64_t r = next();
        // The arithmetic shift keeps the sign and leaves a magnitude of at most 2^52, which a
        // double holds exactly; the factor 2^-43 then gives values from -512 up to 512. The
        // remaining 12 of 100 residues fall through to the special patterns.
        if (r % 100 < 88) return T(double(int64_t(r) >> 11) * 0x1p-43);  // about -1000 to 1000
        if (sizeof(T) == 4) {
            static const uint32_t k[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
                                         0x7FA00005, 0xFF812345, 0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0x3F800000};
            // The index comes from higher bits than the percentage test above. The cast to
            // Bits<T>::U is needed because both branches are compiled for both types, even though
            // sizeof(T) makes one of them unreachable.
            return fromBits<T>(typename Bits<T>::U(k[(r >> 40) % 12]));
        }
        static const uint64_t k[] = {0x0ull,
                                     0x8000000000000000ull,
                                     0x7FF0000000000000ull,
                                     0xFFF0000000000000ull,
                                     0x7FF8000000000000ull,
                                     0xFFF8000000000123ull,
                                     0x7FF4000000000005ull,
                                     0xFFF0000000ABCDEFull,
                                     0x0000000000000001ull,
                                     0x800FFFFFFFFFFFFFull,
                                     0x7FEFFFFFFFFFFFFFull,
                                     0x3FF0000000000000ull};
        return fromBits<T>(typename Bits<T>::U(k[(r >> 40) % 12]));
    }
    template <class T>
    T constant() {
        static const double k[] = {1.0, 0.0, -0.0, NAN, INFINITY, -2.5};
        const uint64_t r = next();
        const uint32_t pick = uint32_t(r % 10);
        // Six draws in ten take a listed constant, so the kernels' shortcuts for one and for zeros
        // of either sign come up often. The other four give a value between -8 and 8 (2^52 *
        // 2^-49).
        return pick < 6 ? T(k[pick]) : T(double(int64_t(r) >> 11) * 0x1p-49);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    uint32_t word() { return uint32_t(next() >> 32); }

private:
    uint64_t next() {  // splitmix64
        uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t mState;
};

// Number of guard bytes before and after a payload. As a multiple of 16 it leaves the payload's
// remainder modulo 16 equal to that of the requested offset when the storage itself starts on such
// a boundary.
constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer filled with the guard byte, with the payload placed at a chosen misalignment. With
// offset 28 and 12 payload bytes, off is 92, the payload covers bytes 92 to 103 and 68 of the 172
// bytes remain behind it. Offsets must stay below 32 to keep a full kGuard behind the payload.
struct Arena {
    std::vector<uint8_t> bytes;
    int off;
    Arena(int64_t byteCount, int offset) : bytes(size_t(kGuard + 32 + byteCount + kGuard), kGuardByte), off(kGuard + offset) {}
    template <class T>
    T* at() {
        // The pointer may be misaligned for T on purpose, since the kernels are tested at such
        // addresses. Test code therefore fills and reads the payload with memcpy where the offset
        // can be odd.
        return reinterpret_cast<T*>(bytes.data() + off);
    }
    // The caller passes the payload size it expects to be written. Every byte outside off to off +
    // used must still hold the guard value, including the spare bytes left over from the offset
    // allowance.
    bool guardsIntact(int64_t used) const {
        for (size_t k = 0; k < bytes.size(); ++k)
            if ((int64_t(k) < off || int64_t(k) >= off + used) && bytes[k] != kGuardByte) return false;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Element-wise operations.

enum Shape {
    kZero,     // d
    kCopy,     // a -> d
    kConst,    // a, c -> d
    kBinary,   // a, b -> d
    kAccum,    // d += a * b
};

// One argument bundle for all shapes, so a single function pointer type serves every kernel.
// Sources a shape does not use are null, c matters to kConst only, and n is 64 bits wide here but
// narrowed by each run lambda to the kernel's own length type.
template <class T>
struct Args {
    const T* a;
    const T* b;
    T* d;
    int64_t n;
    T c;
};

// One table row: the kernel call, its scalar reference and the rule for comparing NaNs. The
// lambdas capture nothing, so they convert to plain function pointers. The name also becomes the
// GoogleTest parameter suffix, so it must be unique in its table and use letters, digits and
// underscores only.
template <class T>
struct ElementOp {
    const char* name;
    Shape shape;
    DspStatus (*run)(int level, const Args<T>&);
    // Reference of one element: d is the destination's value before the call.
    T (*ref)(T a, T b, T d, T c, int level);
    // Whether a NaN result comes from arithmetic (only NaN-ness is compared).
    bool (*arithmetic)(T c);
    // Set for a kernel that takes uint32_t: there -1 would arrive as 4294967295, a huge valid
    // length, so the negative-length check must be skipped.
    bool unsignedLength;
};

bool always(float) { return true; }
bool alwaysD(double) { return true; }
bool neverD(double) { return false; }

const ElementOp<float> kFloatOps[] = {
    {"MulAccumulate_f32", kAccum,
     [](int l, const Args<float>& x) { return kDspRowMulAccumulate_f32[l](x.a, x.b, x.d, int32_t(x.n)); },
     // Level 6 rounds once: the exact d + a * b.
     [](float a, float b, float d, float, int l) { return l == 6 ? std::fma(a, b, d) : opaque(d + opaque(a * b)); },
     always, false},
    {"SubConst_f32", kConst,
     [](int l, const Args<float>& x) { return kDspRowSubConst_f32[l](x.a, x.c, x.d, int32_t(x.n)); },
     [](float a, float, float, float c, int) { return isZero(c) ? a : opaque(a - c); },
     [](float c) { return !isZero(c); }, false},
};

// Three references differ from plain arithmetic. Multiplying by one copies the bits, and
// multiplying by zero stores +0.0 even for infinite, NaN or negative elements. The maximum returns
// b whenever a > b is false: a NaN in either operand or two zeros yield b, so (NaN, 3) gives 3 and
// (3, NaN) gives the NaN. It copies an operand, hence neverD.
const ElementOp<double> kDoubleOps[] = {
    {"Zero_f64", kZero, [](int l, const Args<double>& x) { return kDspLevelZero_f64[l](x.d, int32_t(x.n)); },
     [](double, double, double, double, int) { return 0.0; }, neverD, false},
    {"Copy_f64", kCopy, [](int l, const Args<double>& x) { return kDspLevelCopy_f64[l](x.a, x.d, int32_t(x.n)); },
     [](double a, double, double, double, int) { return a; }, neverD, false},
    {"MulConst_f64", kConst,
     [](int l, const Args<double>& x) { return kDspRowMulConst_f64[l](x.a, x.c, x.d, int32_t(x.n)); },
     [](double a, double, double, double c, int) { return isOne(c) ? a : isZero(c) ? 0.0 : opaque(a * c); },
     [](double c) { return !isOne(c) && !isZero(c); }, false},
    {"Mul_f64", kBinary,
     [](int l, const Args<double>& x) { return kDspRowMul_f64[l](x.a, x.b, x.d, int32_t(x.n)); },
     [](double a, double b, double, double, int) { return opaque(a * b); }, alwaysD, false},
    {"MaxElementwise_f64", kBinary,
     [](int l, const Args<double>& x) { return kDspRowMaxElementwise_f64[l](x.a, x.b, x.d, uint32_t(x.n)); },
     [](double a, double b, double, double, int) { return a > b ? a : b; }, neverD, true},
};

bool usesA(Shape s) { return s != kZero; }
bool usesB(Shape s) { return s == kBinary || s == kAccum; }
bool readsD(Shape s) { return s == kAccum; }

// Which sources are the destination itself. Sharing is exact, from the same first element; partial
// overlap is not among the cases.
enum Alias { kApart, kOnA, kOnB, kOnBoth };

std::vector<Alias> aliasesOf(Shape s) {
    switch (s) {
    case kBinary: return {kApart, kOnA, kOnB, kOnBoth};
    case kConst: case kCopy: return {kApart, kOnA};
    case kAccum: return {kApart, kOnA, kOnB};  // srcDst may be a source
    default: return {kApart};
    }
}

// Runs one kernel call and compares every element with the reference. The inputs live in va, vb
// and vd as well as in the arenas, because an in-place call overwrites its own sources and the
// reference needs the values from before the call. A result object is returned so that the
// caller's ASSERT_TRUE can stop its loops at the first failure.
template <class T>
::testing::AssertionResult checkOne(const ElementOp<T>& op, int level, int64_t n, int dstOff, int aOff, int bOff,
                                    Alias alias, T c, Inputs& in) {
    const int64_t bytes = int64_t(sizeof(T)) * n;
    Arena dst(bytes, dstOff), srcA(bytes, aOff), srcB(bytes, bOff);
    T* d = dst.at<T>();
    std::vector<T> va(static_cast<size_t>(n)), vb(static_cast<size_t>(n)), vd(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        va[size_t(i)] = in.value<T>();
        vb[size_t(i)] = in.value<T>();
        vd[size_t(i)] = in.value<T>();
    }
    // An aliased source holds the destination's old values, so the reference must see those too.
    // For an accumulation on a, the expected element becomes d + d * b.
    if (alias == kOnA || alias == kOnBoth) va = vd;
    if (alias == kOnB || alias == kOnBoth) vb = vd;
    // The destination is loaded only when the kernel reads it. Otherwise it still holds guard
    // bytes, and an element the kernel skips shows up as 0xA5A5... in the failure text.
    if (readsD(op.shape) || alias != kApart) std::memcpy(d, vd.data(), size_t(bytes));
    T* a = usesA(op.shape) ? ((alias == kOnA || alias == kOnBoth) ? d : srcA.at<T>()) : nullptr;
    T* b = usesB(op.shape) ? ((alias == kOnB || alias == kOnBoth) ? d : srcB.at<T>()) : nullptr;
    if (a && a != d) std::memcpy(a, va.data(), size_t(bytes));
    if (b && b != d) std::memcpy(b, vb.data(), size_t(bytes));
    // Snapshots of the whole source arenas, guards included, so a stray write beside a source is
    // noticed as well as one inside it.
    const std::vector<uint8_t> beforeA = srcA.bytes, beforeB = srcB.bytes;

    const DspStatus status = op.run(level, Args<T>{a, b, d, n, c});
    auto where = [&] {
        return ::testing::Message() << op.name << " L" << level << " n=" << n << " dst+" << dstOff << " a+" << aOff
                                    << " b+" << bOff << " alias=" << int(alias) << " c=" << c;
    };
    if (status != kDspOk) return ::testing::AssertionFailure() << where() << ": status " << status;
    const bool arithmetic = op.arithmetic(c);
    const uint8_t* out = dst.bytes.data() + dst.off;
    for (int64_t i = 0; i < n; ++i) {
        const T expect = op.ref(va[size_t(i)], vb[size_t(i)], vd[size_t(i)], c, level);
        T got;
        std::memcpy(&got, out + sizeof(T) * size_t(i), sizeof got);
        // Bits must match, so a zero of the wrong sign fails. Only arithmetic results may differ
        // in NaN payload: when both operands are NaN, SSE arithmetic returns the first one, and
        // the compiler may swap the operands of the scalar reference.
        const bool same = bitsOf(got) == bitsOf(expect) || (arithmetic && std::isnan(got) && std::isnan(expect));
        if (!same)
            return ::testing::AssertionFailure() << where() << ": element " << i << " is " << hex(got) << ", expected "
                                                 << hex(expect) << " (inputs " << hex(va[size_t(i)]) << ", "
                                                 << hex(vb[size_t(i)]) << ", " << hex(vd[size_t(i)]) << ")";
    }
    if (!dst.guardsIntact(bytes))
        return ::testing::AssertionFailure() << where() << ": a byte outside the destination was written";
    if ((a && a != d && srcA.bytes != beforeA) || (b && b != d && srcB.bytes != beforeB))
        return ::testing::AssertionFailure() << where() << ": a source was written";
    return ::testing::AssertionSuccess();
}

template <class T>
void checkAllCases(const ElementOp<T>& op, const std::vector<int64_t>& extraLengths) {
    // The seed is fixed per operation by name length and shape. SubConst_f32 and MulConst_f64,
    // both 12 characters long and kConst, start from the same 178 + 12 * 131 + 2 = 1752.
    Inputs in(0xB2 + uint32_t(std::strlen(op.name)) * 131 + uint32_t(op.shape));
    std::vector<int> offsets;
    if (quickMode())
        offsets = {0, 1, 4, 8, 24, 28};
    else
        for (int o = 0; o < 32; ++o) offsets.push_back(o);
    // Short lengths are combined with every listed destination offset and every alias, because
    // heads, vector bodies and tails meet in different ways there. A binary operation makes 300 *
    // 32 * 4 = 38400 calls per level in full mode.
    const int64_t maxShort = quickMode() ? 70 : 300;
    std::vector<int64_t> longLengths = quickMode() ? std::vector<int64_t>{4097}
                                                   : std::vector<int64_t>{511, 1023, 4096, 4097, 8193, 87400};
    // The extra lengths are added in quick mode too, since they sit on both sides of the points
    // where kernels change their method.
    longLengths.insert(longLengths.end(), extraLengths.begin(), extraLengths.end());
    for (int level : supportedLevels()) {
        for (int64_t n = 1; n <= maxShort; ++n)
            for (int off : offsets)
                for (Alias alias : aliasesOf(op.shape))
                    ASSERT_TRUE(checkOne(op, level, n, off, int(in.below(32)), int(in.below(32)), alias,
                                         in.constant<T>(), in));
        // For long vectors the destination and the first source use the same offset, while the
        // second source stays random. Offsets 4 and 28 are not multiples of 8, so doubles are also
        // tested at addresses that no whole number of elements can align.
        for (int64_t n : longLengths)
            for (int off : {0, 4, 28})
                for (Alias alias : aliasesOf(op.shape))
                    ASSERT_TRUE(checkOne(op, level, n, off, off, int(in.below(32)), alias, in.constant<T>(), in));
    }
}

// Checks come first and write nothing: each pointer null (with a bad length
// too) gives -8, then lengths 0 and -1 give -6.
template <class T>
void checkArgumentTests(const ElementOp<T>& op) {
    for (int level : supportedLevels()) {
        // Source and destination are real buffers, so a kernel that missed a check would change
        // dst and fail the comparison below instead of crashing at once.
        Arena dst(64, 0), src(64, 0);
        const std::vector<uint8_t> before = dst.bytes;
        T* a = usesA(op.shape) ? src.at<T>() : nullptr;
        T* b = usesB(op.shape) ? src.at<T>() : nullptr;
        std::vector<Args<T>> nulls;
        // Each null pointer comes with length 0, so getting the null-pointer error also proves
        // that pointers are tested before the length. The constant 2 avoids the shortcuts for zero
        // and one.
        if (a) nulls.push_back(Args<T>{nullptr, b, dst.at<T>(), 0, T(2)});
        if (b) nulls.push_back(Args<T>{a, nullptr, dst.at<T>(), 0, T(2)});
        nulls.push_back(Args<T>{a, b, nullptr, 0, T(2)});
        for (const Args<T>& x : nulls) EXPECT_EQ(op.run(level, x), kDspErrNullPointer) << op.name << " L" << level;
        EXPECT_EQ(op.run(level, Args<T>{a, b, dst.at<T>(), 0, T(2)}), kDspErrBadLength) << op.name << " L" << level;
        if (!op.unsignedLength) {
            EXPECT_EQ(op.run(level, Args<T>{a, b, dst.at<T>(), -1, T(2)}), kDspErrBadLength)
                << op.name << " L" << level;
        }
        EXPECT_EQ(dst.bytes, before) << op.name << " L" << level;
    }
}

// Two fixtures are needed because a GoogleTest parameter has one fixed type; both forward to the
// same templates.
class FloatOpCheck : public ::testing::TestWithParam<ElementOp<float>> {};
class DoubleOpCheck : public ::testing::TestWithParam<ElementOp<double>> {};

// 2730 and 2731: the multiply-accumulate of levels 5 and 6 without and with
// prefetch; 43687 and 43688: the double product of levels 1 to 4 with plain
// and cache-bypassing stores; 262144 and 262145: the double zero of levels 5
// and 6 below and above its streaming limit.
TEST_P(FloatOpCheck, MatchesScalarReference) { checkAllCases(GetParam(), {2730, 2731}); }
TEST_P(DoubleOpCheck, MatchesScalarReference) { checkAllCases(GetParam(), {43687, 43688, 43700, 262144, 262145}); }
TEST_P(FloatOpCheck, ChecksWriteNothing) { checkArgumentTests(GetParam()); }
TEST_P(DoubleOpCheck, ChecksWriteNothing) { checkArgumentTests(GetParam()); }

// Found by GoogleTest through argument-dependent lookup. Without these overloads a failing
// parameter would be printed as the raw bytes of the structure.
void PrintTo(const ElementOp<float>& op, std::ostream* os) { *os << op.name; }
void PrintTo(const ElementOp<double>& op, std::ostream* os) { *os << op.name; }

INSTANTIATE_TEST_SUITE_P(Ops, FloatOpCheck, ::testing::ValuesIn(kFloatOps),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Ops, DoubleOpCheck, ::testing::ValuesIn(kDoubleOps),
                         [](const auto& info) { return std::string(info.param.name); });

// srcDst += src1 * src2 with src1 = src2 = 1 + 2^-23 and srcDst = -(1 + 2^-22):
// the rounded product cancels exactly, the fused form keeps 2^-46.
TEST(DspMulAccumulate, LevelSixRoundsOnce) {
    const float x = 1.0f + std::ldexp(1.0f, -23);
    for (int level : supportedLevels()) {
        for (int n : {1, 7, 8, 20, 64}) {
            std::vector<float> a(size_t(n), x), d(size_t(n), -(1.0f + std::ldexp(1.0f, -22)));
            ASSERT_EQ(kDspRowMulAccumulate_f32[level](a.data(), a.data(), d.data(), n), kDspOk);
            // The exact square of 1 + 2^-23 is 1 + 2^-22 + 2^-46. The last term is far below half
            // a unit in the last place, so rounding the product drops it and the sum is +0; one
            // rounding at the end keeps it. Comparing bits also demands the positive zero. The
            // lengths reach vector bodies as well as remainders.
            const float expect = level == 6 ? std::ldexp(1.0f, -46) : 0.0f;
            for (int i = 0; i < n; ++i) EXPECT_EQ(bitsOf(d[size_t(i)]), bitsOf(expect)) << "L" << level << " n=" << n;
        }
    }
}

// Vectors that end at a page whose successor is inaccessible: no step reads
// or writes past the last element.
class PageEnd {
public:
    // Maps two pages and forbids access to the second, so a single byte touched beyond the first
    // page raises a fault and ends the test program. A constructor cannot return a failure, so
    // ok() has to be checked before last() is used.
    PageEnd() : mPage(size_t(sysconf(_SC_PAGESIZE))) {
        mBase = static_cast<uint8_t*>(mmap(nullptr, 2 * mPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (mBase != MAP_FAILED) mprotect(mBase + mPage, mPage, PROT_NONE);
    }
    ~PageEnd() {
        if (mBase != MAP_FAILED) munmap(mBase, 2 * mPage);
    }
    bool ok() const { return mBase != MAP_FAILED; }
    template <class T>
    T* last(int64_t n) {
        // Places n elements so that the last one ends exactly at the forbidden page. With
        // 4096-byte pages and three floats the vector starts at byte 4084. The n elements must fit
        // in one page; the 70 floats used here take 280 bytes.
        return reinterpret_cast<T*>(mBase + mPage - sizeof(T) * size_t(n));
    }

private:
    size_t mPage;
    uint8_t* mBase;
};

TEST(DspMulAccumulate, TouchesNothingPastTheVectors) {
    PageEnd p1, p2, p3;
    ASSERT_TRUE(p1.ok() && p2.ok() && p3.ok());
    for (int level : supportedLevels()) {
        // Changing the length also changes the start address, by 4 bytes each time, so every float
        // alignment is combined with many tail lengths.
        for (int64_t n = 1; n <= 70; ++n) {
            float* a = p1.last<float>(n);
            float* b = p2.last<float>(n);
            float* d = p3.last<float>(n);
            for (int64_t i = 0; i < n; ++i) {
                a[i] = float(i) + 0.5f;
                b[i] = 2.0f;
                d[i] = 1.0f;
            }
            ASSERT_EQ(kDspRowMulAccumulate_f32[level](a, b, d, int32_t(n)), kDspOk);
            // The expected value is 1 + 2 * (i + 0.5) = 2i + 2, which is 8 for i = 3. All
            // intermediate results are small and exact in float, so fused and separate rounding
            // agree and plain equality holds at every level.
            for (int64_t i = 0; i < n; ++i) ASSERT_EQ(d[i], 1.0f + (2.0f * float(i) + 1.0f)) << "L" << level;
        }
    }
}

// ---------------------------------------------------------------------------
// Interleave.

struct Planes {
    // The channel buffers with the pointers handed to the kernel and a copy of their contents. The
    // pointers refer to the heap storage of the arenas, which keeps its address when the structure
    // is moved, so returning it by value leaves them valid. The values are arbitrary 32-bit words,
    // NaN patterns among them, because interleaving must move bits unchanged.
    std::vector<Arena> arenas;
    std::vector<const float*> ptrs;
    std::vector<std::vector<uint32_t>> values;
};

Planes makePlanes(int channels, int frames, Inputs& in, bool aligned) {
    Planes p;
    p.arenas.reserve(static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) {
        // The unaligned case draws a multiple of 4 below 32, so it may still land on 0 or 16. The
        // test therefore works out the expected warning from the actual pointers and not from this
        // flag.
        p.arenas.emplace_back(4 * int64_t(frames), aligned ? 0 : 4 * int(in.below(8)));
        std::vector<uint32_t> v(static_cast<size_t>(frames));
        for (auto& w : v) w = in.word();
        std::memcpy(p.arenas.back().at<float>(), v.data(), 4 * size_t(frames));
        p.values.push_back(v);
    }
    // The pointers are collected after all arenas have been created, when no further growth of the
    // vector can disturb them.
    for (auto& a : p.arenas) p.ptrs.push_back(a.at<float>());
    return p;
}

TEST(DspInterleave, MatchesFrameLayoutWithItsWarning) {
    Inputs in(808);
    const std::vector<int> frameCounts = quickMode() ? std::vector<int>{1, 2, 7, 8, 9, 17, 33}
                                                     : std::vector<int>{1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 64, 100,
                                                                        257, 4099};
    for (int level : supportedLevels()) {
        for (int channels = 1; channels <= 9; ++channels) {
            for (int frames : frameCounts) {
                for (int dstOff : {0, 4, 8, 12, 1}) {
                    for (bool aligned : {true, false}) {
                        Planes p = makePlanes(channels, frames, in, aligned);
                        const int64_t bytes = 4 * int64_t(channels) * frames;
                        Arena dst(bytes, dstOff);
                        // Relies on the arena's storage starting at a multiple of 16; the 64 guard
                        // bytes keep that remainder, so the offset alone decides. One misaligned
                        // plane or a misaligned destination is enough for the warning.
                        bool misaligned = dstOff % 16 != 0;
                        for (const float* q : p.ptrs) misaligned |= (reinterpret_cast<uintptr_t>(q) & 15) != 0;
                        const DspStatus status =
                            kDspRowInterleave_f32[level](p.ptrs.data(), channels, frames, dst.at<float>());
                        ASSERT_EQ(status, misaligned ? kDspWarnMisaligned : kDspOk)
                            << "L" << level << " ch=" << channels << " frames=" << frames;
                        const uint8_t* out = dst.bytes.data() + dst.off;
                        for (int f = 0; f < frames; ++f)
                            for (int ch = 0; ch < channels; ++ch) {
                                uint32_t w;
                                // Word f * channels + ch belongs to channel ch of frame f: with
                                // three channels, frame 2 of channel 1 is word 7 at byte 28.
                                // memcpy is needed because the destination offset can be 1. The
                                // data must be right even when the status is the misalignment
                                // warning.
                                std::memcpy(&w, out + 4 * (size_t(f) * channels + ch), 4);
                                ASSERT_EQ(w, p.values[size_t(ch)][size_t(f)])
                                    << "L" << level << " ch=" << channels << " frames=" << frames << " f=" << f;
                            }
                        ASSERT_TRUE(dst.guardsIntact(bytes)) << "L" << level << " ch=" << channels;
                    }
                }
            }
        }
    }
}

TEST(DspInterleave, ArgumentTestsInOrder) {
    float plane[8] = {};
    // The fourth plane is null, so the same array serves as valid input for up to three channels
    // and as a late null for four.
    const float* four[4] = {plane, plane, plane, nullptr};
    struct Case {
        const float* const* planes;
        int32_t channels, frames;
        bool dstNull;
        DspStatus expect;
    };
    const Case cases[] = {
        {nullptr, 0, 0, false, kDspErrNullPointer},  // null planes before the channel count
        {four, 2, 4, true, kDspErrNullPointer},
        {four, 0, 0, false, kDspErrBadChannelCount},  // the channel count before the frame count
        {four, -3, 4, false, kDspErrBadChannelCount},
        {four, 2, 0, false, kDspErrBadLength},
        {four, 2, -1, false, kDspErrBadLength},
        {four, 4, 4, false, kDspErrNullPointer},  // planes[3] is null
        {four, 3, 4, false, kDspOk},               // planes[3] is never read
    };
    for (int level : supportedLevels()) {
        for (const Case& c : cases) {
            alignas(16) float out[64];
            std::fill(out, out + 64, 9.0f);
            const DspStatus status = kDspRowInterleave_f32[level](c.planes, c.channels, c.frames, c.dstNull ? nullptr : out);
            // The plane is an ordinary float array that the compiler may place at any multiple of
            // 4, so a successful call may report the misalignment warning. The output is aligned
            // explicitly and cannot cause it.
            EXPECT_TRUE(status == c.expect || (c.expect == kDspOk && status == kDspWarnMisaligned))
                << "L" << level << " ch=" << c.channels << " frames=" << c.frames << " status " << status;
            // Errors have negative codes, and none of them may leave output behind. This includes
            // the null fourth plane: it has to be found before the first frame is written.
            if (c.expect < 0) {
                for (float v : out) ASSERT_EQ(v, 9.0f) << "L" << level;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Mean.

float meanModel(int level, const float* s, int64_t n, int hint) {
    // Level 0 sums in double with two accumulators, elements 0 and 2 of each group of four in p
    // and elements 1 and 3 in q, joins them, adds the remainder and rounds to float once at the
    // end. The order of additions must stay as it is, since the test compares bits. Below four
    // elements only the remainder loop adds anything.
    if (level == 0) {
        double p = 0.0, q = 0.0;
        int64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            p += double(tvxmodel::at(s, i));
            q += double(tvxmodel::at(s, i + 1));
            p += double(tvxmodel::at(s, i + 2));
            q += double(tvxmodel::at(s, i + 3));
        }
        double t = q + p;
        for (; i < n; ++i) t += double(tvxmodel::at(s, i));
        return float(t / double(n));
    }
    // The other levels round their sum to float first and divide in double, so the result carries
    // two roundings. The sum comes from the model of the same level and hint.
    const float sum = tvxmodel::sumModel(level, s, n, hint);
    return float(double(sum) / double(n));
}

TEST(DspMean, MatchesTheSumOfItsLevelDividedByTheLength) {
    std::mt19937 rng(77);
    std::vector<int64_t> lengths;
    for (int64_t n = 1; n <= (quickMode() ? 80 : 300); ++n) lengths.push_back(n);
    for (int64_t n : {1023, 4096, 8191, 8192, 8200, 32768, 32775, 70001}) lengths.push_back(n);
    for (int level : supportedLevels()) {
        for (int64_t n : lengths) {
            for (int off : {0, 1, 4, 8, 20}) {
                for (int hint : {0, 1, 2}) {
                    // The 64 spare bytes hold the 32 in front and the offset of at most 20, so at
                    // least 12 remain behind the vector. The model must get the same pointer as
                    // the kernel and not a copy elsewhere.
                    std::vector<uint8_t> raw(static_cast<size_t>(4 * n + 64));
                    float* s = reinterpret_cast<float*>(raw.data() + 32 + off);
                    for (int64_t i = 0; i < n; ++i) {
                        const float v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
                        std::memcpy(reinterpret_cast<uint8_t*>(s) + 4 * i, &v, 4);
                    }
                    std::vector<float> copy(static_cast<size_t>(n));
                    std::memcpy(copy.data(), s, size_t(4 * n));
                    // The result depends on the values and on the address.
                    float got = -7.0f;
                    ASSERT_EQ(kDspRowMean_f32[level](s, int32_t(n), &got, hint), kDspOk);
                    const float expect = meanModel(level, s, n, hint);
                    ASSERT_EQ(bitsOf(got), bitsOf(expect)) << "L" << level << " n=" << n << " off=" << off
                                                           << " hint=" << hint;
                    const double exact = [&] {
                        long double t = 0;
                        for (float v : copy) t += v;
                        return double(t / n);
                    }();
                    // The second check does not depend on the model, so an error shared by kernel
                    // and model is still caught. The tolerance grows with the square root of the
                    // length as rounding errors pile up: at 4096 elements it is 1e-5 + 6.4e-5.
                    ASSERT_NEAR(got, exact, 1e-5 + 1e-6 * std::sqrt(double(n))) << "L" << level << " n=" << n;
                }
            }
        }
    }
}

TEST(DspMean, EdgeCases) {
    for (int level : supportedLevels()) {
        SCOPED_TRACE(level);
        const float one[1] = {-3.25f};
        const float three[3] = {1.0f, 2.0f, 4.0f};
        // The sum 6e38 exceeds the largest float, about 3.4e38, but fits a double. Keeping the sum
        // in double recovers 3e38, while rounding it to float gives infinity, which the division
        // by 2 leaves infinite.
        const float big[2] = {3e38f, 3e38f};
        for (int hint : {0, 1}) {
            float m = 0;
            ASSERT_EQ(kDspRowMean_f32[level](one, 1, &m, hint), kDspOk);
            EXPECT_EQ(m, -3.25f);
            ASSERT_EQ(kDspRowMean_f32[level](three, 3, &m, hint), kDspOk);
            EXPECT_EQ(m, float(7.0 / 3.0));
            // Levels 1 to 6 round the sum to float before dividing.
            ASSERT_EQ(kDspRowMean_f32[level](big, 2, &m, hint), kDspOk);
            if (level == 0)
                EXPECT_EQ(m, 3e38f);
            else
                EXPECT_EQ(m, INFINITY);
        }
        // Keeps its value through the four failing calls, which shows that no error path stores a
        // result.
        float m = 5.0f;
        EXPECT_EQ(kDspRowMean_f32[level](nullptr, 0, &m, 0), kDspErrNullPointer);
        EXPECT_EQ(kDspRowMean_f32[level](one, 1, nullptr, 0), kDspErrNullPointer);
        EXPECT_EQ(kDspRowMean_f32[level](one, 0, &m, 0), kDspErrBadLength);
        EXPECT_EQ(kDspRowMean_f32[level](one, -4, &m, 1), kDspErrBadLength);
        EXPECT_EQ(m, 5.0f);
    }
}

// ---------------------------------------------------------------------------
// Elementary functions.

// Distance of got from the exact value, in units in the last place of T at
// the exact value.
template <class T>
double ulpError(T got, long double exact) {
    // The huge figure stands for a mismatch that no bound accepts: NaN against a number here,
    // infinity against another value in the next line. Two NaNs count as equal, whatever their
    // payload.
    if (std::isnan(got) || std::isnan(exact)) return (std::isnan(got) && std::isnan(exact)) ? 0 : 1e30;
    // The exact value is converted to T before comparing, so an overflow counts as correct:
    // exp(100) is finite in long double, becomes infinity as a float and then matches an infinite
    // result.
    if (std::isinf(exact) || std::isinf(got)) return (T(exact) == got) ? 0 : 1e30;
    const long double e = std::fabs(exact);
    int exp;
    std::frexp(double(e), &exp);
    const int digits = std::numeric_limits<T>::digits;
    const int minExp = std::numeric_limits<T>::min_exponent;
    // frexp returns a fraction of at least one half, so 3.0 = 0.75 * 2^2 has exponent 2 and a
    // float unit of 2^(2 - 24) = 2^-22. The lower limit on the exponent fixes the unit at 2^-149
    // for subnormal floats, whose spacing no longer shrinks.
    const long double ulp = std::ldexp(1.0L, std::max(exp, minExp) - digits);
    return double(std::fabs((long double)got - exact) / ulp);
}

// Inputs over the whole range: bit patterns spread over every exponent,
// both signs where the function takes them, and the special values.
std::vector<double> doubleSweep(bool positiveOnly, int count) {
    // The generator has a fixed seed, so each run uses the same inputs. The result can be shorter
    // than count plus the nine fixed values, because infinities and NaNs are dropped; callers must
    // size their outputs from the returned vector.
    std::vector<double> v;
    std::mt19937_64 rng(31);
    for (int i = 0; i < count; ++i) {
        // Random bits spread evenly over the exponent field, so tiny and huge magnitudes come up
        // as often as those near one. A uniform choice of values would hardly ever reach the small
        // ones.
        uint64_t u = rng() & 0x7FFFFFFFFFFFFFFFull;
        if (!positiveOnly && (rng() & 1)) u |= 0x8000000000000000ull;
        const double x = fromBits<double>(u);
        if (!std::isnan(x) && !std::isinf(x)) v.push_back(x);
    }
    // These include the neighbours of 1, where the logarithm nearly vanishes and an absolute error
    // weighs most. No zero is listed, because the double logarithm test expects kDspOk for the
    // whole vector.
    for (double x : {1.0, 2.0, 0.5, 1e-300, 4.9e-324, 1.7976931348623157e308, 2.718281828459045, 1.0000000000000002,
                     0.9999999999999999})
        v.push_back(x);
    return v;
}

std::vector<float> floatSweep(uint32_t stride) {
    std::vector<float> v;
    // Steps through the bit patterns from +0 up to just below infinity, which visits every
    // exponent evenly. Strides of 4099 and 40009 give about 522000 and 53000 values; both are odd,
    // so the low mantissa bits vary from step to step.
    for (uint64_t u = 0; u < 0x7F800000ull; u += stride) v.push_back(fromBits<float>(uint32_t(u)));
    return v;
}

// The level a record serves first: records 0 to 5 of the logarithms and
// sine-cosine serve levels 0, 1, 2-3, 4, 5 and 6; the exponential's records
// 0 to 4 levels 1, 2-3, 4, 5 and 6.
bool recordRuns(int record, bool exponential) {
    // The table gives the lowest level of each record, so record 2, shared by levels 2 and 3, is
    // tried as soon as level 2 runs. For the exponential the index is record + 1, so record 5 must
    // not be asked for: it would read past the end.
    static const int kLevel[6] = {0, 1, 2, 4, 5, 6};
    return dspLevelSupported(kLevel[exponential ? record + 1 : record]);
}

// mode indexes the entry and figures arrays of a record; bound is the largest accepted error in
// units in the last place.
struct ModeCase {
    int mode;
    double bound;
};
const ModeCase kModes[] = {{kVmLowAccuracy, 4.0}, {kVmHighAccuracy, 1.0}, {kVmFurtherAccuracy, 4.0}};

TEST(DspElementary, LnOfDoublesWithinItsBoundsEverywhere) {
    const std::vector<double> xs = doubleSweep(true, quickMode() ? 20000 : 400000);
    std::vector<double> out(xs.size());
    // Each record is called directly in all three modes, which the per-level rows below do not
    // offer as a choice. After that the rows are held to 4.0, the loosest of the mode bounds.
    for (int r = 0; r < 6; ++r)
        for (const ModeCase& m : kModes) {
            if (!recordRuns(r, false)) continue;
            ASSERT_EQ(kDspMathLn_f64[r].entry[m.mode](xs.data(), out.data(), int32_t(xs.size())), kDspOk);
            // The figure stored in the table for this mode must itself be within the bound,
            // independently of the error measured below.
            EXPECT_LE(kDspMathLn_f64[r].figures[m.mode], m.bound);
            double worst = 0;
            // The x87 long double carries 11 more mantissa bits than a double, so the reference's
            // own rounding error is negligible next to the unit being measured.
            for (size_t i = 0; i < xs.size(); ++i) worst = std::max(worst, ulpError(out[i], std::log((long double)xs[i])));
            EXPECT_LE(worst, m.bound) << "record " << r << " mode " << m.mode;
        }
    for (int level : supportedLevels()) {
        ASSERT_EQ(kDspRowLn_f64[level](xs.data(), out.data(), int32_t(xs.size())), kDspOk);
        double worst = 0;
        for (size_t i = 0; i < xs.size(); ++i) worst = std::max(worst, ulpError(out[i], std::log((long double)xs[i])));
        EXPECT_LE(worst, 4.0) << "L" << level;
    }
}

TEST(DspElementary, SinCosOfDoublesWithinItsBoundsEverywhere) {
    const std::vector<double> xs = doubleSweep(false, quickMode() ? 20000 : 200000);
    std::vector<double> s(xs.size()), c(xs.size());
    // Reads whatever s and c hold at the time, so it must be called straight after the kernel
    // under test. Sine and cosine share one worst figure, and either can break the bound.
    auto worstOf = [&] {
        double worst = 0;
        for (size_t i = 0; i < xs.size(); ++i) {
            worst = std::max(worst, ulpError(s[i], std::sin((long double)xs[i])));
            worst = std::max(worst, ulpError(c[i], std::cos((long double)xs[i])));
        }
        return worst;
    };
    for (int r = 0; r < 6; ++r)
        for (const ModeCase& m : kModes) {
            if (!recordRuns(r, false)) continue;
            ASSERT_EQ(kDspMathSinCos_f64[r].entry[m.mode](xs.data(), s.data(), c.data(), int32_t(xs.size())), kDspOk);
            EXPECT_LE(worstOf(), m.bound) << "record " << r << " mode " << m.mode;
        }
    for (int level : supportedLevels()) {
        ASSERT_EQ(kDspRowSinCos_f64[level](xs.data(), s.data(), c.data(), int32_t(xs.size())), kDspOk);
        EXPECT_LE(worstOf(), 4.0) << "L" << level;
    }
}

TEST(DspElementary, LnAndExpOfFloatsWithinTheirBoundsEverywhere) {
    const std::vector<float> pos = floatSweep(quickMode() ? 40009 : 4099);
    // The exponential also takes the mirrored negative inputs; the logarithm keeps to the first
    // half, as negative inputs would change its status. The output is sized for the longer list
    // and serves both.
    std::vector<float> all = pos;
    for (float x : pos) all.push_back(-x);
    std::vector<float> out(all.size());
    for (int r = 0; r < 6; ++r)
        for (const ModeCase& m : kModes) {
            if (!recordRuns(r, false)) continue;
            ASSERT_EQ(kDspMathLn_f32[r].entry[m.mode](pos.data(), out.data(), int32_t(pos.size())),
                      kDspWarnSingularity);  // the sweep starts at +0
            double worst = 0;
            for (size_t i = 0; i < pos.size(); ++i) worst = std::max(worst, ulpError(out[i], std::log((long double)pos[i])));
            EXPECT_LE(worst, m.bound) << "ln record " << r << " mode " << m.mode;
            // The test for 5 has to come first: the exponential has five records, and recordRuns
            // would index past its table. Record r of the exponential also serves a higher level
            // than record r of the logarithm, so support is checked again.
            if (r == 5 || !recordRuns(r, true)) continue;
            ASSERT_EQ(kDspMathExp_f32[r].entry[m.mode](all.data(), out.data(), int32_t(all.size())), kDspOk);
            worst = 0;
            for (size_t i = 0; i < all.size(); ++i) worst = std::max(worst, ulpError(out[i], std::exp((long double)all[i])));
            EXPECT_LE(worst, m.bound) << "exp record " << r << " mode " << m.mode;
        }
    for (int level : supportedLevels()) {
        ASSERT_EQ(kDspRowLn_f32[level](pos.data(), out.data(), int32_t(pos.size())), kDspWarnSingularity);
        double worst = 0;
        for (size_t i = 0; i < pos.size(); ++i) worst = std::max(worst, ulpError(out[i], std::log((long double)pos[i])));
        EXPECT_LE(worst, 4.0) << "ln L" << level;
        ASSERT_EQ(kDspRowExp_f32[level](all.data(), out.data(), int32_t(all.size())), kDspOk);
        worst = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            const long double exact = std::exp((long double)all[i]);
            // Level 0's own algorithm gives +0 where the result would be
            // subnormal, and elsewhere a [3/3] approximant rounded to float
            // twice.
            if (level == 0 && exact < FLT_MIN) {
                ASSERT_EQ(bitsOf(out[i]), 0u) << all[i];
                continue;
            }
            worst = std::max(worst, ulpError(out[i], exact));
        }
        // Level 0 has a tighter bound than the others, but only for inputs whose exact result is a
        // normal float; smaller results were checked for +0 above.
        EXPECT_LE(worst, level == 0 ? 2.0 : 4.0) << "exp L" << level;
    }
}

// The level-0 exponential, computed element by element as its algorithm
// says: the vector walked from the end, ordinary elements in groups of four
// sharing one division, the library's exp for a last group of one to three
// and for vectors shorter than four.
namespace exp0 {
// Settles the inputs that bypass the approximation and returns true when it has stored a result.
// Bit patterns of one sign grow with magnitude and NaNs lie above infinity, so one unsigned
// comparison per sign catches overflow or underflow, infinity and NaN. Zeros and subnormals give
// 1, and any NaN gives 0xFFC00000 without its payload.
bool special(float x, float* r) {
    const uint32_t u = bitsOf(x), mag = u & 0x7FFFFFFFu;
    if (mag < 0x00800000u) return *r = 1.0f, true;
    if (!(u >> 31) && u >= 0x42B17218u) return *r = fromBits<float>(mag > 0x7F800000u ? 0xFFC00000u : 0x7F800000u), true;
    if ((u >> 31) && u >= 0xC2AEAC50u) return *r = mag > 0x7F800000u ? fromBits<float>(0xFFC00000u) : 0.0f, true;
    return false;
}
std::vector<float> model(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<float> out(n);
    // Evaluates in double and rounds to float once, unlike the grouped method, which rounds
    // numerator and reciprocal separately.
    auto lib = [](float v) { return float(std::exp(double(v))); };
    if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            if (!special(x[i], &out[i])) out[i] = lib(x[i]);
        return out;
    }
    std::vector<size_t> group;
    // Groups are formed from ordinary elements in walking order and need not be adjacent. With six
    // elements and a special one at index 4, indices 5, 3, 2 and 1 share a division and index 0 is
    // left for the library.
    for (size_t k = n; k-- > 0;) {
        if (special(x[k], &out[k])) continue;
        group.push_back(k);
        if (group.size() < 4) continue;
        double K[4], P[4], Q[4];
        for (int j = 0; j < 4; ++j) {
            const double v = x[group[size_t(j)]];
            // 2^52 with the sign of v. Doubles from 2^52 up have no fraction bits, so adding it
            // rounds the product to an integer, and subtracting it leaves that integer. With the
            // opposite sign the sum would fall below 2^52, where halves are still representable.
            // opaque keeps the compiler from cancelling the pair.
            const double s = std::copysign(4503599627370496.0, v);
            K[j] = opaque(v * 1.4426950408889634 + s) - s;
            // What remains after removing K times ln 2, at most about 0.35 in magnitude. For v =
            // 10 the product 14.427 gives K = 14 and r = 0.29594.
            const double r = v - K[j] * 0.6931471805599453;
            // u holds the even and w the odd terms, so numerator and denominator differ only in
            // the sign of w. Continuing with v = 10: u = 121.051 and w = 17.782, so P / Q =
            // 138.833 / 103.269 = 1.34439, and times 2^14 this is 22026.5.
            const double u = 12.0 * (r * r + 10.0), w = r * (r * r + 60.0);
            P[j] = u + w;
            Q[j] = u - w;
        }
        // One division yields four reciprocals: W is 1 over the product of all Q, and multiplying
        // by the other three leaves the reciprocal of one, as in Q[1] * Q[2] * Q[3] * W = 1 /
        // Q[0]. The grouping of the products affects the last bits and must be kept for an exact
        // comparison.
        const double A = Q[0] * Q[1], B = Q[2] * Q[3], W = 1.0 / (A * B);
        const double inv[4] = {Q[1] * (B * W), Q[0] * (B * W), Q[3] * (A * W), Q[2] * (A * W)};
        for (int j = 0; j < 4; ++j) {
            // Both factors are rounded to float before the multiplication. Doing this step in
            // double would give a slightly better value but other bits than the kernel's.
            const float m = float(P[j]) * float(inv[j]);
            // Adds K to the exponent field, which multiplies by 2^K; K = 14 adds 0x07000000. A
            // negative K works through unsigned wrap-around. The field stays in range because
            // special() has already taken out the inputs whose results overflow or underflow.
            out[group[size_t(j)]] = fromBits<float>(bitsOf(m) + uint32_t(int32_t(K[j])) * (1u << 23));
        }
        group.clear();
    }
    // One to three ordinary elements can be left over, including when specials reduced a longer
    // vector to fewer than four.
    for (size_t k : group) out[k] = lib(x[k]);
    return out;
}
}  // namespace exp0

TEST(DspElementary, ExpLevelZeroFollowsItsAlgorithm) {
    std::mt19937 rng(5);
    for (int n = 1; n <= 67; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<float> x(static_cast<size_t>(n));
            for (float& v : x) {
                const uint32_t pick = rng() % 10;
                // One input in ten is a random bit pattern, which brings in NaNs and extreme
                // magnitudes; the rest reach past both cut-offs near 88.7 and -87.3. Specials
                // therefore turn up in the middle of groups and shift their membership.
                v = pick == 0 ? fromBits<float>(rng()) : std::uniform_real_distribution<float>(-90.0f, 90.0f)(rng);
            }
            // One extra element on each side keeps the value 7 and reveals writes just outside the
            // output.
            std::vector<float> out(size_t(n) + 2, 7.0f);
            ASSERT_EQ(dspExp_f32_L0(x.data(), out.data() + 1, n), kDspOk);
            const std::vector<float> expect = exp0::model(x);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(bitsOf(out[size_t(i) + 1]), bitsOf(expect[size_t(i)])) << "n=" << n << " i=" << i << " x=" << x[size_t(i)];
            EXPECT_EQ(out[0], 7.0f);
            EXPECT_EQ(out[size_t(n) + 1], 7.0f);
            // An in-place call must give the same bytes, which fails if the kernel reads an
            // element after storing over it.
            std::vector<float> inPlace = x;
            ASSERT_EQ(dspExp_f32_L0(inPlace.data(), inPlace.data(), n), kDspOk);
            EXPECT_EQ(std::memcmp(inPlace.data(), out.data() + 1, 4 * size_t(n)), 0);
        }
    }
}

TEST(DspElementary, ExpSpecialValues) {
    // The last ordinary inputs before the two cut-offs. Their results must still be a finite value
    // above 3.4e38 and a normal number below 1.2e-38, so a threshold moved by a single float is
    // noticed.
    const float below = std::nextafter(88.72283935546875f, 0.0f);
    const float above = std::nextafter(-87.3365478515625f, 0.0f);
    struct Row {
        float x;
        uint32_t expect;  // 0: compare as a finite value within bounds
    };
    const Row rows[] = {
        {0.0f, 0x3F800000},         {-0.0f, 0x3F800000},
        {fromBits<float>(1), 0x3F800000}, {fromBits<float>(0x807FFFFF), 0x3F800000},
        {88.72283935546875f, 0x7F800000}, {INFINITY, 0x7F800000},
        {-87.3365478515625f, 0x00000000}, {-INFINITY, 0x00000000},
        {fromBits<float>(0x7FC00000), 0xFFC00000}, {fromBits<float>(0xFFA00001), 0xFFC00000},
    };
    for (int n : {1, 3, 4, 5, 9}) {  // the run-time exp and the rational method
        std::vector<float> x, out;
        for (const Row& r : rows) {
            x.assign(size_t(n), 0.5f);
            // One tested value among ordinary ones. For n = 4 the three others are too few for a
            // group, while n = 5 and n = 9 leave four and eight, so the special element is skipped
            // within the rational method.
            x[size_t(n / 2)] = r.x;
            out.assign(size_t(n), 0.0f);
            ASSERT_EQ(dspExp_f32_L0(x.data(), out.data(), n), kDspOk);
            // Compared as bits in every row, so the expectation 0x00000000 means exactly +0.
            EXPECT_EQ(bitsOf(out[size_t(n / 2)]), r.expect) << "x=" << hex(r.x) << " n=" << n;
        }
        x.assign(size_t(n), below);
        out.assign(size_t(n), 0.0f);
        ASSERT_EQ(dspExp_f32_L0(x.data(), out.data(), n), kDspOk);
        for (float v : out) EXPECT_TRUE(std::isfinite(v) && v > 3.4e38f) << v;
        x.assign(size_t(n), above);
        ASSERT_EQ(dspExp_f32_L0(x.data(), out.data(), n), kDspOk);
        for (float v : out) EXPECT_TRUE(std::isnormal(v) && v < 1.2e-38f) << v;
    }
    // Levels 1 to 6 return 0 whatever the kernel met.
    for (int level : supportedLevels()) {
        // All special cases in one short vector, so the kernels have to treat them element by
        // element; the ordinary 0 and 1 at the end must come out right beside them. The status is
        // kDspOk at level 0 too.
        std::vector<float> x = {NAN, INFINITY, -INFINITY, 100.0f, -200.0f, 0.0f, 1.0f};
        std::vector<float> out(x.size());
        ASSERT_EQ(kDspRowExp_f32[level](x.data(), out.data(), int32_t(x.size())), kDspOk) << "L" << level;
        EXPECT_TRUE(std::isnan(out[0]));
        EXPECT_EQ(out[1], INFINITY);
        EXPECT_EQ(out[2], 0.0f);
        EXPECT_EQ(out[3], INFINITY);
        EXPECT_EQ(out[4], 0.0f);
        EXPECT_EQ(out[5], 1.0f);
        EXPECT_NEAR(out[6], M_E, 4e-7);
    }
}

TEST(DspElementary, LogarithmStatusesAndSpecialValues) {
    struct Row {
        double x;
        double expect;  // NaN: any NaN
        DspStatus status;
    };
    const Row rows[] = {
        {1.0, 0.0, kDspOk},
        {0.0, -INFINITY, kDspWarnSingularity},
        {-0.0, -INFINITY, kDspWarnSingularity},
        {-1.0, NAN, kDspWarnDomain},
        {-INFINITY, NAN, kDspWarnDomain},
        {INFINITY, INFINITY, kDspOk},
        {NAN, NAN, kDspOk},
    };
    for (int level : supportedLevels()) {
        for (const Row& r : rows) {
            // The tested value stands last, alone or after five elements equal to 2. In the longer
            // vector it must set the status without disturbing its neighbours, which the check of
            // od[0] confirms.
            for (int n : {1, 6}) {
                std::vector<double> xd(size_t(n), 2.0), od(static_cast<size_t>(n));
                std::vector<float> xf(size_t(n), 2.0f), of(static_cast<size_t>(n));
                xd[size_t(n - 1)] = r.x;
                xf[size_t(n - 1)] = float(r.x);
                EXPECT_EQ(kDspRowLn_f64[level](xd.data(), od.data(), n), r.status) << "L" << level << " x=" << r.x;
                EXPECT_EQ(kDspRowLn_f32[level](xf.data(), of.data(), n), r.status) << "L" << level << " x=" << r.x;
                if (std::isnan(r.expect)) {
                    EXPECT_TRUE(std::isnan(od[size_t(n - 1)]) && std::isnan(of[size_t(n - 1)]));
                } else {
                    EXPECT_EQ(od[size_t(n - 1)], r.expect);
                    EXPECT_EQ(of[size_t(n - 1)], float(r.expect));
                }
                if (n > 1) {
                    EXPECT_EQ(od[0], std::log(2.0));
                }
            }
        }
        // Both a zero and a negative element: the domain warning.
        const double both[2] = {0.0, -2.0};
        double o[2];
        // The zero comes first, so a kernel that kept the status of the first special element
        // would answer with the singularity warning.
        EXPECT_EQ(kDspRowLn_f64[level](both, o, 2), kDspWarnDomain);
    }
}

// Null arrays and bad lengths, then in-place calls against separate arrays.
TEST(DspElementary, ArgumentTestsAndInPlace) {
    for (int level : supportedLevels()) {
        SCOPED_TRACE(level);
        // All doubles are positive, so their logarithm returns kDspOk. The float array contains
        // -1.5, so its logarithm must return the domain warning, in place as well as between
        // separate arrays.
        double d[4] = {0.25, 3.0, 1e5, 7.5}, e[4];
        float f[4] = {0.25f, 3.0f, -1.5f, 7.5f}, g[4];
        EXPECT_EQ(kDspRowLn_f64[level](nullptr, e, 4), kDspErrNullPointer);
        // Null output together with length 0: the pointer error must win, as with the element-wise
        // operations.
        EXPECT_EQ(kDspRowLn_f64[level](d, nullptr, 0), kDspErrNullPointer);
        EXPECT_EQ(kDspRowLn_f64[level](d, e, 0), kDspErrBadLength);
        EXPECT_EQ(kDspRowSinCos_f64[level](d, e, nullptr, 4), kDspErrNullPointer);
        EXPECT_EQ(kDspRowSinCos_f64[level](d, nullptr, e, 4), kDspErrNullPointer);
        EXPECT_EQ(kDspRowSinCos_f64[level](d, e, e, -2), kDspErrBadLength);
        EXPECT_EQ(kDspRowLn_f32[level](f, nullptr, 4), kDspErrNullPointer);
        EXPECT_EQ(kDspRowLn_f32[level](f, g, -1), kDspErrBadLength);
        EXPECT_EQ(kDspRowExp_f32[level](nullptr, g, 4), kDspErrNullPointer);
        EXPECT_EQ(kDspRowExp_f32[level](f, g, 0), kDspErrBadLength);

        double sep[4], sinSep[4], cosSep[4], inPlace[4], cosIn[4];
        std::memcpy(inPlace, d, sizeof d);
        ASSERT_EQ(kDspRowLn_f64[level](d, sep, 4), kDspOk);
        ASSERT_EQ(kDspRowLn_f64[level](inPlace, inPlace, 4), kDspOk);
        EXPECT_EQ(std::memcmp(sep, inPlace, sizeof sep), 0);
        std::memcpy(inPlace, d, sizeof d);
        ASSERT_EQ(kDspRowSinCos_f64[level](d, sinSep, cosSep, 4), kDspOk);
        // The sine overwrites the angles, so a kernel that fetched them again for the cosine would
        // go wrong in cosIn.
        ASSERT_EQ(kDspRowSinCos_f64[level](inPlace, inPlace, cosIn, 4), kDspOk);  // sine over its source
        EXPECT_EQ(std::memcmp(sinSep, inPlace, sizeof sep), 0);
        EXPECT_EQ(std::memcmp(cosSep, cosIn, sizeof sep), 0);
        float fs[4], fi[4];
        std::memcpy(fi, f, sizeof f);
        ASSERT_EQ(kDspRowExp_f32[level](f, fs, 4), kDspOk);
        ASSERT_EQ(kDspRowExp_f32[level](fi, fi, 4), kDspOk);
        EXPECT_EQ(std::memcmp(fs, fi, sizeof fs), 0);
        std::memcpy(fi, f, sizeof f);
        EXPECT_EQ(kDspRowLn_f32[level](f, fs, 4), kDspWarnDomain);
        EXPECT_EQ(kDspRowLn_f32[level](fi, fi, 4), kDspWarnDomain);
        EXPECT_EQ(std::memcmp(fs, fi, sizeof fs), 0);
    }
}

// The caller's SSE control and status word is the same after every call:
// rounding mode, masks, flush-to-zero and the flags. Unmasked invalid and
// divide-by-zero exceptions do not trap inside the kernels.
TEST(DspElementary, CallerMxcsrUnchanged) {
    const uint32_t states[] = {0x1F80, 0x7F80 /* toward zero */, 0x3F80 /* down */, 0x9F80 /* flush to zero */,
                               0x1F80 & ~0x0280u /* invalid and zero-divide unmasked */, 0x5FA1 /* up, flags set */};
    // Zero, negative, subnormal, large and infinite inputs, chosen to take the kernels through
    // operations that raise different exception flags.
    const double xd[6] = {0.0, -1.0, 1e-310, 3.0, 1e300, -INFINITY};
    const float xf[6] = {0.0f, -1.0f, 1e-40f, 3.0f, 80.0f, -INFINITY};
    for (int level : supportedLevels()) {
        for (uint32_t state : states) {
            double od[6], oc[6];
            float of[6];
            const std::function<void()> calls[] = {
                [&] { kDspRowLn_f64[level](xd, od, 6); },
                [&] { kDspRowSinCos_f64[level](xd, od, oc, 6); },
                [&] { kDspRowLn_f32[level](xf, of, 6); },
                [&] {
                    // The level-0 exponential is left out here because it may add flags; it has
                    // its own check further down.
                    if (level > 0) kDspRowExp_f32[level](xf, of, 6);
                },
            };
            for (const auto& call : calls) {
                // The altered word is in force for the call alone. It is read back and the old one
                // restored before the expectation, so that GoogleTest's own code does not run with
                // an odd rounding mode or unmasked exceptions.
                const uint32_t saved = _mm_getcsr();
                _mm_setcsr(state);
                call();
                const uint32_t after = _mm_getcsr();
                _mm_setcsr(saved);
                EXPECT_EQ(after, state) << "L" << level << " state " << std::hex << state;
            }
            // The level-0 exponential runs under the caller's word: its
            // control bits stay, its flags may gain the inexact flag.
            if ((state & 0x1F80) == 0x1F80) {
                // This branch needs all six exception masks set, which excludes the one state that
                // unmasks invalid and divide-by-zero. Masking with 0xFFC0 drops the six flag bits
                // and compares the control bits alone.
                const uint32_t saved = _mm_getcsr();
                _mm_setcsr(state);
                dspExp_f32_L0(xf, of, 6);
                const uint32_t after = _mm_getcsr();
                _mm_setcsr(saved);
                EXPECT_EQ(after & 0xFFC0u, state & 0xFFC0u) << std::hex << state;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Block copy of levels 2 and 3.

struct CopyCase {
    // Positions are given within a page because the distance between the two page offsets, and not
    // the addresses as such, separates the cases below. Both offsets must be below 4096.
    int64_t len;
    int srcPage, dstPage;  // offsets within 4 KiB pages
};

::testing::AssertionResult checkBlockCopy(const CopyCase& c, uint32_t seed) {
    // Room for the worst placement: up to 4095 bytes to reach a page boundary, one whole page in
    // front and a page offset of up to 4095. That uses 12286 of the 12416 extra bytes, so at least
    // 130 guard bytes follow the copy.
    const size_t span = size_t(c.len) + 8192 + 2 * kGuard;
    std::vector<uint8_t> srcBuf(span + 4096), dstBuf(span + 4096, kGuardByte);
    auto pageAligned = [](std::vector<uint8_t>& b) {
        // Distance to the next page boundary. An address 16 bytes into a page gives 4080; the
        // outer mask turns 4096 into 0 for an address already on a boundary.
        return b.data() + ((4096 - (reinterpret_cast<uintptr_t>(b.data()) & 4095)) & 4095);
    };
    uint8_t* s = pageAligned(srcBuf) + 4096 + c.srcPage;
    uint8_t* d = pageAligned(dstBuf) + 4096 + c.dstPage;
    std::mt19937 rng(seed);
    for (int64_t i = 0; i < c.len; ++i) s[i] = uint8_t(rng());
    const std::vector<uint8_t> srcBefore = srcBuf;
    void* r = dspCopyStreaming_u8_L3(s, d, c.len);
    auto where = [&] { return ::testing::Message() << "len " << c.len << " src@" << c.srcPage << " dst@" << c.dstPage; };
    if (r != d) return ::testing::AssertionFailure() << where() << ": returned another pointer";
    if (std::memcmp(s, d, size_t(c.len)) != 0) return ::testing::AssertionFailure() << where() << ": bytes differ";
    // Scans the whole buffer, not just the edges, so a write that went a full page astray is found
    // too. The reported position is relative to the destination and negative in front of it.
    for (uint8_t* p = dstBuf.data(); p < dstBuf.data() + dstBuf.size(); ++p)
        if ((p < d || p >= d + c.len) && *p != kGuardByte)
            return ::testing::AssertionFailure() << where() << ": byte " << (p - d) << " outside was written";
    if (srcBuf != srcBefore) return ::testing::AssertionFailure() << where() << ": the source was written";
    return ::testing::AssertionSuccess();
}

// Skips where level 2 cannot run, since the copy would execute unsupported instructions. Each call
// gets a new seed, so the data differ from one copy to the next.
TEST(DspBlockCopy, EveryPathCopiesExactly) {
    if (!dspLevelSupported(2)) GTEST_SKIP() << "no SSSE3";
    uint32_t seed = 1;
    // Short copies and the alignment step at every pair of offsets.
    for (int64_t len = 0; len <= (quickMode() ? 140 : 300); ++len)
        for (int so = 0; so < 16; ++so)
            for (int dz = 0; dz < 16; ++dz) ASSERT_TRUE(checkBlockCopy({len, 64 + so, 1024 + dz}, seed++));
    // Aligned copies of both directions: the source 0, 16, 160 and 176 bytes
    // further into its page than the destination, 16 and 160 bytes less,
    // and 3936 and 3952 less.
    struct Pages {
        int src, dst;
    };
    const Pages pages[] = {{2048, 2048}, {2064, 2048}, {2208, 2048}, {2224, 2048}, {2032, 2048}, {1888, 2048},
                           {0, 3936}, {0, 3952}, {96, 4032}, {3968, 0}};
    // The lengths start at 64 and include both neighbours of 64, 128 and 4096 or values just below
    // them, so whole blocks and remainders of several sizes occur for each page relation.
    for (const Pages& p : pages)
        for (int64_t len : {64, 65, 127, 128, 200, 1000, 4095, 4096, 10007, 100003})
            ASSERT_TRUE(checkBlockCopy({len, p.src, p.dst}, seed++));
    // Unaligned sources 1, 4, 8 and 12 bytes past a boundary.
    for (int so : {1, 2, 3, 4, 8, 12, 15})
        for (int64_t len : {64, 79, 80, 95, 96, 143, 144, 1000, 65536 + 13}) {
            ASSERT_TRUE(checkBlockCopy({len, 512 + so, 0}, seed++));
            // A destination at 7 is 9 bytes short of a 16-byte boundary. Once it gets there, a
            // source that began at remainder 3 stands at remainder 12, so the same sources meet
            // other alignments than with destination 0.
            ASSERT_TRUE(checkBlockCopy({len, 512 + so, 7}, seed++));
        }
}

// The streaming test: an Intel processor whose leaf 2 names an 8 MiB cache
// streams copies of at least 4 MiB; the processor's answers are read on
// every call that reaches the test and only then.
TEST(DspBlockCopy, StreamingTestByLeafTwo) {
    if (!dspLevelSupported(2)) GTEST_SKIP() << "no SSSE3";
    tvxtest::FakeCpu intel("GenuineIntel", 4);
    intel.set(2, 0, 0x00004701, 0, 0, 0);  // run count 1, descriptor 47: 8 MiB
    tvxtest::FakeCpu other("AuthenticAMD", 4);
    other.set(2, 0, 0x00004701, 0, 0, 0);
    // Both fakes describe the same cache, so the vendor string is the one difference that can
    // change the outcome.
    for (tvxtest::FakeCpu* cpu : {&intel, &other}) {
        tvxtest::ScopedFakeCpu scope(*cpu);
        struct Row {
            CopyCase c;
            bool asks;
        };
        const Row rows[] = {
            {{4 << 20, 0, 0}, true},              // streams at Intel
            {{(4 << 20) - 16, 0, 0}, true},       // asks, below half the cache
            {{(4 << 20) + 20, 0, 0}, true},       // 16 pieces, 16 bytes, 4 bytes
            {{(4 << 20) + 20, 4, 0}, true},       // unaligned source
            {{(1 << 20) - 1, 0, 0}, false},       // below 1 MiB
            {{4 << 20, 5, 5}, false},             // the source is aligned after the step
            {{4 << 20, 3, 5}, true},              // neither aligned after the step
        };
        uint32_t seed = 99;
        for (const Row& r : rows) {
            // Clears the record before every copy, so the query seen afterwards belongs to this
            // row. The copied bytes look the same with and without streaming; the query is the
            // visible sign that the test was reached.
            cpu->forgetQueries();
            ASSERT_TRUE(checkBlockCopy(r.c, seed++));
            // Another vendor fails the test before leaf 2 is read.
            EXPECT_EQ(cpu->queried(2), r.asks && cpu == &intel) << "len " << r.c.len << " src@" << r.c.srcPage;
        }
    }
}

// ---------------------------------------------------------------------------
// Swap-list permutation.

uint32_t reverseBits(uint32_t x, int bits) {
    // Moves bit b to position bits - 1 - b: with four bits, 0010 becomes 0100. Zero bits give 0,
    // which swapList uses for n = 4.
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((x >> b) & 1u) << (bits - 1 - b);
    return r;
}

// The list for n elements, from its definition.
std::vector<int32_t> swapList(int32_t n) {
    // Requires n to be a power of two of at least 4. The list has two parts, each closed by 0:
    // first pairs to exchange, then, in descending order, the indices equal to their own reversal.
    // For n = 16 the two-bit reversal exchanges 1 and 2, giving 4, 8, and keeps 3, giving 12,
    // hence 4, 8, 0, 12, 0.
    int L = 0;
    while ((1 << L) < n) ++L;
    const int32_t M = n / 4;
    std::vector<int32_t> list;
    for (int32_t i = 1; i < M; ++i) {
        const int32_t r = int32_t(reverseBits(uint32_t(i), L - 2));
        // Taking a pair only from its smaller member lists each exchange once; listing it twice
        // would undo it.
        if (i < r) {
            list.push_back(4 * i);
            list.push_back(4 * r);
        }
    }
    // Zero can end both parts because the loops start at 1, so every real entry is at least 4.
    list.push_back(0);
    for (int32_t i = M - 1; i >= 1; --i)
        if (int32_t(reverseBits(uint32_t(i), L - 2)) == i) list.push_back(4 * i);
    list.push_back(0);
    return list;
}

TEST(DspBitReverseSwap, PutsEveryElementAtItsReversedIndex) {
    EXPECT_EQ(swapList(4), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(swapList(8), (std::vector<int32_t>{0, 4, 0}));
    EXPECT_EQ(swapList(16), (std::vector<int32_t>{4, 8, 0, 12, 0}));
    for (int L = 0; L <= 14; ++L) {
        const int32_t n = 1 << L;
        // Lengths 1 and 2 have no list and are called with a null pointer. Their elements must
        // stay in place, which is also what reversing zero or one bit means.
        std::vector<int32_t> list = n >= 4 ? swapList(n) : std::vector<int32_t>{};
        std::vector<uint64_t> data(2 * size_t(n));
        // Each word is distinct, so a misplaced element cannot go unnoticed. A signalling NaN that
        // passes through arithmetic has its quiet bit set, so the comparison also shows that the
        // data are moved and not computed with.
        for (size_t k = 0; k < data.size(); ++k) data[k] = 0x7FF4000000000000ull + k;  // signalling NaNs
        const std::vector<uint64_t> start = data;
        dspBitReverseSwap_c64(reinterpret_cast<double*>(data.data()), n, n >= 4 ? list.data() : nullptr);
        for (int32_t x = 0; x < n; ++x) {
            const uint32_t to = n >= 4 ? reverseBits(uint32_t(x), L) : uint32_t(x);
            ASSERT_EQ(data[2 * to], start[2 * size_t(x)]) << "n=" << n << " x=" << x;
            ASSERT_EQ(data[2 * to + 1], start[2 * size_t(x) + 1]) << "n=" << n << " x=" << x;
        }
        // Bit reversal is its own inverse, so the second call must restore the starting order
        // exactly.
        dspBitReverseSwap_c64(reinterpret_cast<double*>(data.data()), n, n >= 4 ? list.data() : nullptr);
        EXPECT_EQ(data, start) << "n=" << n;
    }
}

// ---------------------------------------------------------------------------
// Dispatch.

TEST(DspDispatchBank2, StubsRunTheRowOfTheCurrentLevel) {
    // The level is a global shared with the rest of the program. The checks in between are
    // EXPECTs, which do not leave the test early, so the restoring store at the end is reached
    // even after a mismatch.
    const int32_t saved = gDspCpuLevel;
    std::vector<double> a(37), b(37), x(37), y(37), z(37);
    std::vector<float> fa(37), fb(37), fx(37), fy(37);
    for (size_t i = 0; i < 37; ++i) {
        a[i] = 0.1 + double(i) * 0.37;
        b[i] = 1.5 - double(i) * 0.11;
        fa[i] = float(a[i]);
        fb[i] = float(b[i]);
    }
    // The third plane starts one float later than the first, so the two cannot both be 16-byte
    // aligned. The misalignment warning thus has to come through the stub as well.
    const float* planes[3] = {fa.data(), fb.data(), fa.data() + 1};
    std::vector<float> il1(3 * 12), il2(3 * 12);
    for (int level : supportedLevels()) {
        __atomic_store_n(&gDspCpuLevel, level, __ATOMIC_RELAXED);
        // Compares status and output bytes of the stub and of the table row. Both calls are
        // arguments and may run in either order, which is harmless because their compared results
        // go to separate buffers.
        auto same = [&](const char* what, DspStatus s1, DspStatus s2, const void* p, const void* q, size_t bytes) {
            EXPECT_EQ(s1, s2) << what << " L" << level;
            EXPECT_EQ(std::memcmp(p, q, bytes), 0) << what << " L" << level;
        };
        same("Ln_f64", dspLn_f64(a.data(), x.data(), 37), kDspRowLn_f64[level](a.data(), y.data(), 37), x.data(),
             y.data(), 37 * 8);
        same("SinCos_f64", dspSinCos_f64(a.data(), x.data(), z.data(), 37),
             kDspRowSinCos_f64[level](a.data(), y.data(), z.data(), 37), x.data(), y.data(), 37 * 8);
        same("Ln_f32", dspLn_f32(fa.data(), fx.data(), 37), kDspRowLn_f32[level](fa.data(), fy.data(), 37), fx.data(),
             fy.data(), 37 * 4);
        same("Exp_f32", dspExp_f32(fa.data(), fx.data(), 37), kDspRowExp_f32[level](fa.data(), fy.data(), 37),
             fx.data(), fy.data(), 37 * 4);
        // Accumulation reads its destination, so both buffers must start from the same values.
        fx = fb;
        fy = fb;
        same("MulAccumulate_f32", dspMulAccumulate_f32(fa.data(), fb.data(), fx.data(), 37),
             kDspRowMulAccumulate_f32[level](fa.data(), fb.data(), fy.data(), 37), fx.data(), fy.data(), 37 * 4);
        same("Interleave_f32", dspInterleave_f32(planes, 3, 12, il1.data()),
             kDspRowInterleave_f32[level](planes, 3, 12, il2.data()), il1.data(), il2.data(), il1.size() * 4);
        same("MulConst_f64", dspMulConst_f64(a.data(), -1.0, x.data(), 37),
             kDspRowMulConst_f64[level](a.data(), -1.0, y.data(), 37), x.data(), y.data(), 37 * 8);
        same("Mul_f64", dspMul_f64(a.data(), b.data(), x.data(), 37),
             kDspRowMul_f64[level](a.data(), b.data(), y.data(), 37), x.data(), y.data(), 37 * 8);
        same("MaxElementwise_f64", dspMaxElementwise_f64(a.data(), b.data(), x.data(), 37),
             kDspRowMaxElementwise_f64[level](a.data(), b.data(), y.data(), 37), x.data(), y.data(), 37 * 8);
        same("SubConst_f32", dspSubConst_f32(fa.data(), 0.75f, fx.data(), 37),
             kDspRowSubConst_f32[level](fa.data(), 0.75f, fy.data(), 37), fx.data(), fy.data(), 37 * 4);
        // The two start values differ, so the comparison fails if neither call stores a mean.
        float m1 = 0, m2 = 1;
        same("Mean_f32", dspMean_f32(fa.data(), 37, &m1, 1), kDspRowMean_f32[level](fa.data(), 37, &m2, 1), &m1, &m2, 4);
    }
    __atomic_store_n(&gDspCpuLevel, saved, __ATOMIC_RELAXED);
}

// ---------------------------------------------------------------------------
// A vector of more than 2^28 doubles has more than 2^31 bytes: zero and copy
// at every level, and the block copy, must still cover every element.

int64_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key, unit;
    int64_t kb = 0;
    // Reads key, number and unit as triples, which holds for the lines up to MemAvailable. If the
    // entry or the file is absent the result is 0, and the caller skips its test.
    while (meminfo >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    return 0;
}

TEST(DspLongVectors, DoubleByteCountsDoNotWrap) {
    if (quickMode()) GTEST_SKIP() << "quick mode";
    if (availableMemory() < int64_t(6) << 30) GTEST_SKIP() << "needs 6 GiB of free memory";
    // Eight elements more than 2^28 make 2^31 + 64 bytes. The element count still fits int32_t,
    // but the byte count would wrap to a negative number in 32 bits. The extra 4096 bytes form the
    // guard behind the vector.
    const int64_t n = (int64_t(1) << 28) + 8;
    const size_t bytes = size_t(n) * 8 + 4096;
    // Turns MAP_FAILED into null so that the callers can test the pointers directly. Anonymous
    // pages start as zeros and use no memory until touched; the request for huge pages is a mere
    // speed hint, so its result is ignored.
    auto map = [&] {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) madvise(p, bytes, MADV_HUGEPAGE);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    };
    const int64_t step = 1 << 20;
    for (int level : supportedLevels()) {
        SCOPED_TRACE(level);
        uint8_t* src = map();
        uint8_t* dst = map();
        ASSERT_TRUE(src && dst);
        // Marks one byte per MiB instead of filling 2 GiB. The value is the MiB number modulo 256,
        // so neighbouring marks differ and a block copied from the wrong place is noticed.
        for (int64_t k = 0; k < 8 * n - 64; k += step) src[k + 5] = uint8_t(k >> 20);
        // These last 64 bytes begin exactly at offset 2^31, so they are the part a wrapped byte
        // count would lose. All but the first are non-zero, unlike the fresh destination.
        for (int64_t k = 8 * n - 64; k < 8 * n; ++k) src[k] = uint8_t(k);
        std::memset(dst + 8 * n, 0xA5, 4096);
        ASSERT_EQ(kDspLevelCopy_f64[level](reinterpret_cast<double*>(src), reinterpret_cast<double*>(dst), int32_t(n)),
                  kDspOk);
        for (int64_t k = 0; k < 8 * n - 64; k += step) ASSERT_EQ(dst[k + 5], uint8_t(k >> 20)) << "byte " << k;
        for (int64_t k = 8 * n - 64; k < 8 * n; ++k) ASSERT_EQ(dst[k], uint8_t(k)) << "byte " << k;
        EXPECT_EQ(dst[8 * n], 0xA5);
        // Zeroing runs over the destination just filled by the copy, so the marks give it
        // something to clear.
        ASSERT_EQ(kDspLevelZero_f64[level](reinterpret_cast<double*>(dst), int32_t(n)), kDspOk);
        for (int64_t k = 0; k < 8 * n; k += step) ASSERT_EQ(dst[k + 5], 0) << "byte " << k;
        for (int64_t k = 8 * n - 64; k < 8 * n; ++k) ASSERT_EQ(dst[k], 0) << "byte " << k;
        EXPECT_EQ(dst[8 * n], 0xA5);
        EXPECT_EQ(dst[8 * n + 4095], 0xA5);
        // Each level maps and releases its own pair, which keeps the peak near 4 GiB and gives the
        // next level a destination of fresh zeros.
        munmap(src, bytes);
        munmap(dst, bytes);
    }
    // The level 2/3 block copy takes its byte count in 64 bits.
    if (dspLevelSupported(2)) {
        uint8_t* src = map();
        uint8_t* dst = map();
        ASSERT_TRUE(src && dst);
        for (int64_t k = 0; k < 8 * n - 64; k += step) src[k + 5] = uint8_t(k >> 20);
        for (int64_t k = 8 * n - 64; k < 8 * n; ++k) src[k] = uint8_t(k);
        std::memset(dst + 8 * n, 0xA5, 4096);
        // Uses the same marks as above on new mappings, so bytes left by an earlier copy cannot
        // hide a missing one.
        EXPECT_EQ(dspCopyStreaming_u8_L3(src, dst, 8 * n), dst);
        for (int64_t k = 0; k < 8 * n - 64; k += step) ASSERT_EQ(dst[k + 5], uint8_t(k >> 20)) << "byte " << k;
        for (int64_t k = 8 * n - 64; k < 8 * n; ++k) ASSERT_EQ(dst[k], uint8_t(k)) << "byte " << k;
        EXPECT_EQ(dst[8 * n], 0xA5);
        munmap(src, bytes);
        munmap(dst, bytes);
    }
}

}  // namespace
