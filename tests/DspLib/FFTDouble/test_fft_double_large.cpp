// Runs that need gigabytes; they run only with TVX_FFT_LARGE=1
// (TVX_FFT_LARGE=1 ctest -L large).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "FftDoubleTestSupport.h"

using namespace fftdtest;

namespace {
bool largeRuns() { return std::getenv("TVX_FFT_LARGE") != nullptr; }
}  // namespace

// A zero fill of 2^28 + 1 doubles: the byte count needs more than 32 bits.
TEST(FftDoubleLarge, ZeroOfLevelTwoPast32BitByteCounts) {
    if (!largeRuns()) GTEST_SKIP() << "set TVX_FFT_LARGE=1";
    const int32_t length = (int32_t(1) << 28) + 1;
    const size_t bytes = size_t(length) * 8;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    double* d = static_cast<double*>(p);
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
        EXPECT_EQ(dspFftSplitSpecCreate_f64(&spec, largest[level] + 1, kDspFftScaleInverse, 0), kDspErrBadFftOrder);
    }
}
