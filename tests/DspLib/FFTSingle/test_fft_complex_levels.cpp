// The interleaved complex engine of levels 2 to 6: the radix-8 whole kernels
// against FFTW (double), with in place, misaligned destinations and sources
// giving the aligned out-of-place bits; the block kernels on bit-reversed
// input against the whole kernels, bit for bit, in both output layouts.
#include <cstring>

#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "SplitSweep.h"

using namespace splittest;

namespace {

typedef void (*WholeFn)(const float*, float*, int64_t, const float*, const int32_t*, float*);
typedef void (*BlockFn)(float*, int64_t, const float*, float*, int32_t);
typedef uint8_t* (*TwiddleFn)(int32_t, const float*, uint32_t, void*);

struct Copy {
    const char* name;
    int level;     // the lowest CPU level the copy serves
    int group;     // points per group of the block kernels' grouped output
    int32_t top;   // largest order the callers pass to the whole kernels
    WholeFn forward, inverse;
    BlockFn forwardBlock, inverseBlock;
    TwiddleFn twiddles;
};

const Copy kCopies[] = {
    {"L3", 2, 4, 17, dspFftRadix8Forward_c32_L3, dspFftRadix8Inverse_c32_L3, dspFftRadix8ForwardBlock_c32_L3,
     dspFftRadix8InverseBlock_c32_L3, dspFftBuildTwiddles_f32_L3},
    {"L4", 4, 4, 17, dspFftRadix8Forward_c32_L4, dspFftRadix8Inverse_c32_L4, dspFftRadix8ForwardBlock_c32_L4,
     dspFftRadix8InverseBlock_c32_L4, dspFftBuildTwiddles_f32_L4},
    {"L5", 5, 8, 18, dspFftRadix8Forward_c32_L5, dspFftRadix8Inverse_c32_L5, dspFftRadix8ForwardBlock_c32_L5,
     dspFftRadix8InverseBlock_c32_L5, dspFftBuildTwiddles_f32_L5},
    {"L6", 6, 8, 18, dspFftRadix8Forward_c32_L6, dspFftRadix8Inverse_c32_L6, dspFftRadix8ForwardBlock_c32_L6,
     dspFftRadix8InverseBlock_c32_L6, dspFftBuildTwiddles_f32_L6},
};

// 64-byte aligned floats with `offset` floats of lead, so that data()
// lies `offset` floats past a 64-byte boundary.
class Floats {
public:
    Floats(size_t count, size_t offset) : mStore(count + offset + 16) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(mStore.data());
        mBase = reinterpret_cast<float*>((p + 63) & ~uintptr_t(63)) + offset;
    }
    float* data() const { return mBase; }

private:
    std::vector<float> mStore;
    float* mBase;
};

// The tables of one complex order: index table and twiddles of the copy.
struct Tables {
    std::vector<int32_t> list;
    Floats twiddles;
    Tables(const Copy& cp, int order) : list((size_t(1) << order) / 4 + 64), twiddles(2 * (size_t(1) << order) + 64, 0) {
        dspFftBuildBitRevTable_L1(order, list.data());
        std::vector<float> sine((size_t(1) << order) / 4 + 64);
        const float* table = kDspFftSineTable1024;
        uint32_t tableOrder = 10;
        if (order > 10) {
            dspFftBuildSineTable_f32_L1(order, sine.data());
            table = sine.data();
            tableOrder = static_cast<uint32_t>(order);
        }
        cp.twiddles(order, table, tableOrder, twiddles.data());
    }
};

uint32_t reverseBits(uint32_t x, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

bool sameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

class ComplexLevels : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ComplexLevels, WholeAndBlockKernels) {
    const Copy& cp = kCopies[std::get<0>(GetParam())];
    const int order = std::get<1>(GetParam());
    if (!tvxtest::dspLevelSupported(cp.level)) GTEST_SKIP() << "level " << cp.level << " not supported here";
    if (order > cp.top) GTEST_SKIP() << "beyond the copy's whole-kernel orders";
    const int64_t n = int64_t(1) << order;
    const size_t floats = size_t(2 * n);
    const Tables t(cp, order);
    const std::vector<float> x = randomFloats(floats, 17u * order + cp.level);
    Floats work(floats, 0);
    for (int inverse = 0; inverse < 2; ++inverse) {
        SCOPED_TRACE(std::string(cp.name) + (inverse ? " inverse" : " forward") + " order " + std::to_string(order));
        const WholeFn whole = inverse ? cp.inverse : cp.forward;
        const std::vector<double> ref = fftwInterleaved(widen(x.data(), floats), inverse == 1);

        // Aligned, out of place: the reference result; no work area needed.
        Floats src(floats, 0), dst(floats, 0);
        std::memcpy(src.data(), x.data(), floats * 4);
        whole(src.data(), dst.data(), n, t.twiddles.data(), t.list.data(), nullptr);
        EXPECT_TRUE(sameBits(src.data(), x.data(), floats)) << "source changed";
        std::vector<float> re(n), im(n);
        for (int64_t k = 0; k < n; ++k) {
            re[k] = dst.data()[2 * k];
            im[k] = dst.data()[2 * k + 1];
        }
        std::vector<double> rRe(n), rIm(n);
        for (int64_t k = 0; k < n; ++k) {
            rRe[k] = ref[2 * k];
            rIm[k] = ref[2 * k + 1];
        }
        const Errors e = measure(re.data(), im.data(), rRe, rIm);
        EXPECT_LE(e.norm, normBound(order, kSweepLimits.norm));
        EXPECT_LE(e.bin, binBound(order, kSweepLimits.bin));

        // In place and off alignment, through the work area: the same bits.
        Floats same(floats, 0);
        std::memcpy(same.data(), x.data(), floats * 4);
        whole(same.data(), same.data(), n, t.twiddles.data(), t.list.data(), work.data());
        EXPECT_TRUE(sameBits(same.data(), dst.data(), floats)) << "in place";
        Floats offDst(floats, 2), offSrc(floats, 2);
        std::memcpy(offSrc.data(), x.data(), floats * 4);
        whole(offSrc.data(), offDst.data(), n, t.twiddles.data(), t.list.data(), work.data());
        EXPECT_TRUE(sameBits(offDst.data(), dst.data(), floats)) << "source and destination 8 off 16";

        // An impulse at 0 gives exactly one in every bin.
        std::vector<float> impulse(floats, 0.0f), ones(floats);
        impulse[0] = 1.0f;
        whole(impulse.data(), ones.data(), n, t.twiddles.data(), t.list.data(), work.data());
        bool exact = true;
        for (int64_t k = 0; k < n; ++k) exact = exact && ones[2 * k] == 1.0f && ones[2 * k + 1] == 0.0f;
        EXPECT_TRUE(exact) << "impulse";

        // Block kernels: bit-reversed input, interleaved output equal to the
        // whole kernel's, grouped output the same values group by group;
        // off alignment through the work area, the same bits.
        if (order < 6) continue;
        const BlockFn blockFn = inverse ? cp.inverseBlock : cp.forwardBlock;
        Floats rev(floats, 0), revOff(floats, 2), grouped(floats, 0);
        for (int64_t p = 0; p < n; ++p) {
            const int64_t q = reverseBits(uint32_t(p), order);
            for (int h = 0; h < 2; ++h)
                rev.data()[2 * p + h] = revOff.data()[2 * p + h] = grouped.data()[2 * p + h] = x[2 * q + h];
        }
        blockFn(rev.data(), n, t.twiddles.data(), nullptr, 1);
        EXPECT_TRUE(sameBits(rev.data(), dst.data(), floats)) << "block kernel, interleaved";
        blockFn(revOff.data(), n, t.twiddles.data(), work.data(), 1);
        EXPECT_TRUE(sameBits(revOff.data(), dst.data(), floats)) << "block kernel off alignment";
        blockFn(grouped.data(), n, t.twiddles.data(), nullptr, inverse ? -1 : 0);
        std::vector<float> regrouped(floats);
        const int G = cp.group;
        for (int64_t p = 0; p < n; ++p) {
            regrouped[2 * p] = grouped.data()[2 * G * (p / G) + p % G];
            regrouped[2 * p + 1] = grouped.data()[2 * G * (p / G) + G + p % G];
        }
        EXPECT_TRUE(sameBits(regrouped.data(), dst.data(), floats)) << "block kernel, grouped";
    }
}

// Levels 2-3 and 4 run the same operations, so their whole kernels agree
// bit for bit; level 6 fuses its twiddle products, so it differs from
// level 5 in the last bits of many outputs.
TEST(ComplexLevelCopies, Level4EqualsLevel3AndLevel6FusesItsProducts) {
    const int order = 12;
    const int64_t n = int64_t(1) << order;
    const std::vector<float> x = randomFloats(size_t(2 * n), 4242u);
    auto run = [&](const Copy& cp) {
        const Tables t(cp, order);
        std::vector<float> y(size_t(2 * n));
        Floats work(size_t(2 * n), 0);
        cp.forward(x.data(), y.data(), n, t.twiddles.data(), t.list.data(), work.data());
        return y;
    };
    if (tvxtest::dspLevelSupported(4)) {
        const std::vector<float> a = run(kCopies[0]), b = run(kCopies[1]);
        EXPECT_TRUE(sameBits(a.data(), b.data(), a.size()));
    }
    if (tvxtest::dspLevelSupported(6)) {
        const std::vector<float> a = run(kCopies[2]), b = run(kCopies[3]);
        size_t differ = 0;
        for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
        EXPECT_GT(differ, a.size() / 4);
    }
}

std::vector<std::tuple<int, int>> kernelCases() {
    std::vector<std::tuple<int, int>> cases;
    for (int c = 0; c < 4; ++c)
        for (int order = (c < 2 ? 3 : 6); order <= kCopies[c].top; ++order) cases.emplace_back(c, order);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Orders, ComplexLevels, ::testing::ValuesIn(kernelCases()),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kCopies[std::get<0>(info.param)].name) + "_Order" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
