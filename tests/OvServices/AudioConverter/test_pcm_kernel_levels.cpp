// The float-to-16-bit kernel at every CPU level against a plain scalar
// reference of the 32-bit rule (x * m + 2^15, clipped, truncated, negative
// values lowered by one, shifted right by 16), on every rounding boundary,
// special values and random bit patterns, at every alignment and run length.
#include "DspLib/DspGuarded.h"
#include "DspLib/DspLevels.h"
#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"
#include "OvServices/AudioConverter/PCMKernelLevels.h"
#include "OvServices/AudioConverter/PCMKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace {

// The rule as its steps read, on the 32-bit scale; scale 0 is full scale.
int16_t Reference(float x, float scale)
{
    const double half = 32768.0;
    const double m = scale == 0.0f ? 2147483648.0 : 2147483648.0 * double(scale) / half;
    const double v = double(x) * m + half;
    int32_t r;
    if (v >= 2147483647.0 - half)
        r = INT32_MAX;
    else if (!(v > -2147483648.0)) // also NaN
        r = INT32_MIN;
    else
        r = int32_t(std::trunc(v)) - (v < 0.0 ? 1 : 0);
    return int16_t(r >> 16);
}

// Every half step of the 16-bit grid (where the rounding turns) with its two
// neighbouring floats, the clipping edges, the special values, and random
// bit patterns (NaNs, infinities and subnormals among them).
std::vector<float> Inputs(float scale)
{
    const float unit = scale == 0.0f ? 32768.0f : scale;
    std::vector<float> v;
    for (int k = -32770; k <= 32770; ++k) {
        const float x = float((k + 0.5) / double(unit));
        v.push_back(x);
        v.push_back(std::nextafter(x, 0.0f));
        v.push_back(std::nextafter(x, x < 0 ? -2.0f * x : 2.0f * x + 1.0f));
        v.push_back(float(k / double(unit)));
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                    -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                    -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                    -std::numeric_limits<float>::min(), 1e-30f, -1e-30f, 3.0f, -3.0f})
        v.push_back(x);
    std::mt19937 rng(7);
    for (int i = 0; i < 60000; ++i)
        v.push_back(tvxtest::fromBits(uint32_t(rng())));
    std::uniform_real_distribution<float> near(-1.1f, 1.1f);
    for (int i = 0; i < 20000; ++i)
        v.push_back(near(rng) * (scale == 0.0f ? 1.0f : 32768.0f / scale));
    return v;
}

Float64 KFor(float scale)
{
    return scale == 0.0f ? 32768.0 : Float64(scale);
}

const float kScales[] = {0.0f, 1.0f, 16384.0f, 0.7f, 3e-5f, 1e30f};

TEST(PCMKernelLevels, Float32ToInt16MatchesTheRuleAtEveryLevel)
{
    for (int level : tvxtest::supportedLevels()) {
        const PCMFloat32ToInt16Kernel kernel = PCMFloat32ToInt16ForLevel(level);
        for (float scale : kScales) {
            const std::vector<float> in = Inputs(scale);
            std::vector<int16_t> got(in.size());
            kernel(in.data(), got.data(), UInt32(in.size()), KFor(scale));
            size_t wrong = 0;
            for (size_t i = 0; i < in.size(); ++i) {
                if (got[i] != Reference(in[i], scale) && wrong++ < 5)
                    ADD_FAILURE() << "level " << level << " scale " << scale << " x " << tvxtest::hex(tvxtest::bitsOf(in[i]))
                                  << " (" << in[i] << "): " << got[i] << ", want " << Reference(in[i], scale);
            }
            EXPECT_EQ(wrong, 0u) << "level " << level << " scale " << scale;
        }
    }
}

// Every run length across the wide passes and the remainder, at every
// alignment of both buffers: the same samples as the reference, nothing
// written outside the run.
TEST(PCMKernelLevels, Float32ToInt16AnyAlignmentAndRunLength)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.2f, 1.2f);
    std::vector<float> source(80);
    for (float& x : source)
        x = d(rng);
    const int lengths = tvxtest::quickMode() ? 40 : 80;
    for (int level : tvxtest::supportedLevels()) {
        const PCMFloat32ToInt16Kernel kernel = PCMFloat32ToInt16ForLevel(level);
        for (int count = 0; count <= lengths; ++count) {
            for (int inOffset = 0; inOffset < 4; ++inOffset) {
                for (int outOffset = 0; outOffset < 2; ++outOffset) {
                    const std::vector<float> run(source.begin(), source.begin() + count);
                    tvxtest::Guarded<float> in(run, inOffset);
                    tvxtest::Guarded<int16_t> out(count, outOffset);
                    kernel(in.data(), out.data(), UInt32(count), 32768.0);
                    ASSERT_TRUE(out.guardsIntact()) << "level " << level << " count " << count;
                    for (int i = 0; i < count; ++i)
                        ASSERT_EQ(out.get(i), Reference(run[size_t(i)], 0.0f))
                            << "level " << level << " count " << count << " i " << i;
                }
            }
        }
    }
}

// The exported kernels run the processor's variant and give the rule's
// result on long runs too (the edge table covers single samples).
TEST(PCMKernelLevels, ExportedKernelsUseTheProcessorsLevel)
{
    InitDspLibraryOnce();
    EXPECT_EQ(PCMCurrentFloat32ToInt16(), PCMFloat32ToInt16ForLevel(gDspCpuLevel));
    if (const char* expect = std::getenv("TVX_DSP_EXPECT_LEVEL")) {
        EXPECT_EQ(gDspCpuLevel, std::atoi(expect));
    }
    const std::vector<float> in = Inputs(0.0f);
    std::vector<int16_t> plain(in.size()), scaled(in.size()), half(in.size());
    ConvertFloat32ToInt16(in.data(), plain.data(), UInt32(in.size()));
    ConvertFloat32ToInt16Scaled(in.data(), scaled.data(), 0.0f, UInt32(in.size()));
    ConvertFloat32ToInt16Scaled(in.data(), half.data(), 16384.0f, UInt32(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(plain[i], Reference(in[i], 0.0f)) << i;
        ASSERT_EQ(scaled[i], plain[i]) << i;
        ASSERT_EQ(half[i], Reference(in[i], 16384.0f)) << i;
    }
}

} // namespace
