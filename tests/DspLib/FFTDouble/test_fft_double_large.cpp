// Runs that need gigabytes; they run only with TVX_FFT_LARGE=1
// (TVX_FFT_LARGE=1 ctest -L large), one at a time: order 27 holds about
// 8 GiB (planes, result, FFTW's result and the record).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;

namespace {
// Checks the library's largest split transforms against FFTW in double precision, one level per
// test. runLevel checks the skip conditions, holds a LevelScope for its level, makes one spec per
// order and runs both directions on the same random planes, with normwise turning each result into
// one error figure. Two further tests cover a fill whose byte count passes 2^31 and the highest
// order a spec accepts. Every test asks largeRuns first, which looks only at whether the variable
// exists, so even TVX_FFT_LARGE=0 turns the runs on.
bool largeRuns() { return std::getenv("TVX_FFT_LARGE") != nullptr; }

// The sanitizer build skips the gigabyte transforms.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Relative error in the 2-norm over the whole transform, so a bin near zero is not judged by its
// own size. The length comes from y, and ref must be at least as long.
double normwise(const Planes& y, const Planes& ref) {
    long double num = 0, den = 0;
    for (size_t k = 0; k < y.re.size(); ++k) {
        const long double dr = (long double)y.re[k] - ref.re[k], di = (long double)y.im[k] - ref.im[k];
        num += dr * dr + di * di;
        den += (long double)ref.re[k] * ref.re[k] + (long double)ref.im[k] * ref.im[k];
    }
    return double(std::sqrt(num / den));
}

// FFTW double in place on a copy; dir -1 forward, +1 inverse.
Planes fftwInPlace(const Planes& x, int dir) {
    Planes y = x;
    fftw_iodim dim{int(x.re.size()), 1, 1};
    double* r = y.re.data();
    double* i = y.im.data();
    // FFTW's split interface has no sign argument and computes the forward transform; exchanging
    // the two pointers gives the unscaled inverse. Input and output are both exchanged, so the
    // result still lands in y.re and y.im.
    if (dir > 0) std::swap(r, i);
    // FFTW_ESTIMATE leaves the arrays alone while planning, so y can be filled beforehand.
    fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, r, i, r, i, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return y;
}

const int kLargest[7] = {26, 27, 27, 26, 27, 27, 27};

typedef DspStatus (*BodyFn)(const double*, const double*, double*, double*, const DspFftSplitSpec_f64*, uint8_t*);
// Indexed by level, like kLargest, so both tables must keep the same order.
const BodyFn kForward[7] = {dspFftForwardSplit_f64_L0, dspFftForwardSplit_f64_L1, dspFftForwardSplit_f64_L2,
                            dspFftForwardSplit_f64_L3, dspFftForwardSplit_f64_L4, dspFftForwardSplit_f64_L5,
                            dspFftForwardSplit_f64_L6};

// Orders 23 to the level's largest: forward out of place, inverse in place,
// each against FFTW double.
void runLevel(int level) {
    if (!largeRuns()) GTEST_SKIP() << "set TVX_FFT_LARGE=1";
    if (kSanitized) GTEST_SKIP() << "gigabyte transforms are left out of the sanitizer build";
    if (!levelSupported(level)) GTEST_SKIP() << "level " << level << " not supported here";
    LevelScope scope(level);
    const double u = std::ldexp(1.0, -53);
    for (int order = 23; order <= kLargest[level]; ++order) {
        const size_t n = size_t(1) << order;
        const Planes x = randomPlanes(n, 61u * level + order);
        DspFftSplitSpec_f64* spec = nullptr;
        // Without scaling both directions match FFTW's unnormalised results.
        ASSERT_EQ(dspFftSplitSpecCreate_f64(&spec, order, kDspFftScaleNone, 0), kDspOk) << order;
        {
            // The inner block ends y's life before z is allocated, so two results of 2 GiB each at
            // order 27 are not held together.
            Planes y(n);
            const DspStatus st = kForward[level](x.re.data(), x.im.data(), y.re.data(), y.im.data(), spec, nullptr);
            ASSERT_EQ(st, kDspOk);
            // The bound grows with the number of stages: at order 27 it is 81 * 2^-53, about
            // 9e-15.
            EXPECT_LE(normwise(y, fftwInPlace(x, -1)), 3 * u * order) << "level " << level << " order " << order;
        }
        {
            Planes z = x;
            // The inverse runs on x itself, not on the forward result, so errors that cancel in a
            // round trip still show.
            ASSERT_EQ(dspFftInverseSplitInPlace_f64(z.re.data(), z.im.data(), spec, nullptr), kDspOk);
            EXPECT_LE(normwise(z, fftwInPlace(x, +1)), 3 * u * order) << "level " << level << " order " << order;
        }
        EXPECT_EQ(dspFftSplitSpecFree_f64(spec), kDspOk);
    }
}
}  // namespace

TEST(FftDoubleLarge, OrdersFrom23Level0) { runLevel(0); }
TEST(FftDoubleLarge, OrdersFrom23Level1) { runLevel(1); }
TEST(FftDoubleLarge, OrdersFrom23Level2) { runLevel(2); }
TEST(FftDoubleLarge, OrdersFrom23Level3) { runLevel(3); }
TEST(FftDoubleLarge, OrdersFrom23Level4) { runLevel(4); }
TEST(FftDoubleLarge, OrdersFrom23Level5) { runLevel(5); }
TEST(FftDoubleLarge, OrdersFrom23Level6) { runLevel(6); }

// A zero fill of 2^28 + 1 doubles: the byte count needs more than 32 bits.
TEST(FftDoubleLarge, ZeroOfLevelTwoPast32BitByteCounts) {
    if (!largeRuns()) GTEST_SKIP() << "set TVX_FFT_LARGE=1";
    const int32_t length = (int32_t(1) << 28) + 1;
    // 2^28 + 1 doubles take 2147483656 bytes, 8 more than 2^31, which a signed 32-bit count cannot
    // hold. The cast comes first so that the product is formed in size_t.
    const size_t bytes = size_t(length) * 8;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    double* d = static_cast<double*>(p);
    // Fresh anonymous pages already read as zero, so only these nonzero marks at both ends and in
    // the middle can show that the fill got there.
    d[0] = 1.0;
    d[length / 2] = 2.0;
    d[length - 1] = 3.0;
    EXPECT_EQ(dspZero_f64_L2(d, length), kDspOk);
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(d[length / 2], 0.0);
    EXPECT_EQ(d[length - 1], 0.0);
    munmap(p, bytes);
}

// The largest order of every level is created, sized and freed.
TEST(FftDoubleLarge, LargestOrdersCreate) {
    if (!largeRuns()) GTEST_SKIP() << "set TVX_FFT_LARGE=1";
    const int largest[5] = {26, 27, 27, 26, 27};
    for (int level = 0; level < 5; ++level) {
        if (!levelSupported(level)) continue;
        LevelScope scope(level);
        DspFftSplitSpec_f64* spec = nullptr;
        ASSERT_EQ(dspFftSplitSpecCreate_f64(&spec, largest[level], kDspFftScaleInverse, 0), kDspOk) << level;
        uint32_t bytes = 0;
        EXPECT_EQ(dspFftSplitGetBufferSize_f64(spec, &bytes), kDspOk);
        EXPECT_EQ(bytes, uint32_t(spec->workBytes) + 64);
        EXPECT_EQ(dspFftSplitSpecFree_f64(spec), kDspOk);
        // One order higher must be refused, which pins the limit from both sides: level 0 accepts
        // 26 and rejects 27.
        EXPECT_EQ(dspFftSplitSpecCreate_f64(&spec, largest[level] + 1, kDspFftScaleInverse, 0), kDspErrBadFftOrder);
    }
}
