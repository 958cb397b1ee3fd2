// One level and order of the split-complex FFT against FFTW: every scale
// flag, both directions, in place and out of place, through the public
// operations at the level under test.
#pragma once

#include <algorithm>
#include <cstring>

#include "DspLib/FFTSingle/Split/DspFftSplit.h"
#include "SplitFftReference.h"

namespace splittest {

struct SweepLimits {
    double norm;  // multiplier of the normwise bound
    double bin;   // multiplier of the per-bin bound
};

// Multipliers of the bounds in use: about three times the worst error
// measured over orders 0 to 24 at levels 0 and 1.
constexpr SweepLimits kSweepLimits = {0.21, 0.22};

struct SweepResult {
    Errors worst;
};

inline bool bitsEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline void sweepLevelOrder(int level, int order, SweepLimits limits, bool exactChecks, SweepResult* result) {
    ScopedLevel scoped(level);
    const int64_t n = int64_t(1) << order;
    const std::vector<float> xRe = randomFloats(n, 1000u * level + order), xIm = randomFloats(n, 77u + order);
    std::vector<double> fRe, fIm, iRe, iIm;
    fftwSplit(widen(xRe.data(), n), widen(xIm.data(), n), false, &fRe, &fIm);
    fftwSplit(widen(xRe.data(), n), widen(xIm.data(), n), true, &iRe, &iIm);

    const double normLimit = normBound(order, limits.norm), binLimit = binBound(order, limits.bin);
    auto check = [&](const char* what, int flag, const std::vector<float>& re, const std::vector<float>& im,
                     const std::vector<double>& rRe, const std::vector<double>& rIm, double factor) {
        const Errors e = measure(re.data(), im.data(), rRe, rIm, factor);
        result->worst.norm = std::max(result->worst.norm, e.norm);
        result->worst.bin = std::max(result->worst.bin, e.bin);
        EXPECT_LE(e.norm, normLimit) << what << ", flag " << flag;
        EXPECT_LE(e.bin, binLimit) << what << ", flag " << flag;
    };

    for (int flag : {kDspFftScaleNone, kDspFftScaleForward, kDspFftScaleInverse, kDspFftScaleSqrt}) {
        DspFftSplitSpec_f32* spec = nullptr;
        ASSERT_EQ(dspFftSplitSpecCreate_f32(&spec, order, flag, 1), kDspOk) << "flag " << flag;
        int32_t size = -1;
        ASSERT_EQ(dspFftSplitGetBufferSize_f32(spec, &size), kDspOk);
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1);
        uint8_t* caller = flag == kDspFftScaleNone ? buffer.data() + 1 : nullptr;  // rounded up by the entry
        const double fwdFactor = spec->scaleForward ? spec->scaleFactor : 1.0;
        const double invFactor = spec->scaleInverse ? spec->scaleFactor : 1.0;

        std::vector<float> re(n), im(n);
        const std::vector<float> srcRe = xRe, srcIm = xIm;
        ASSERT_EQ(dspFftForwardSplit_f32(srcRe.data(), srcIm.data(), re.data(), im.data(), spec, caller), kDspOk);
        EXPECT_TRUE(bitsEqual(srcRe, xRe) && bitsEqual(srcIm, xIm)) << "source changed, flag " << flag;
        check("forward", flag, re, im, fRe, fIm, fwdFactor);

        std::vector<float> pRe = xRe, pIm = xIm;
        ASSERT_EQ(dspFftInverseSplitInPlace_f32(pRe.data(), pIm.data(), spec, caller), kDspOk);
        check("inverse in place", flag, pRe, pIm, iRe, iIm, invFactor);

        if (flag == kDspFftScaleNone) {
            std::vector<float> qRe = xRe, qIm = xIm;
            ASSERT_EQ(dspFftForwardSplitInPlace_f32(qRe.data(), qIm.data(), spec, caller), kDspOk);
            EXPECT_TRUE(bitsEqual(qRe, re) && bitsEqual(qIm, im)) << "in place differs from out of place";
            // Only the real plane in place.
            std::vector<float> hRe = xRe, hIm(n);
            ASSERT_EQ(dspFftInverseSplit_f32(hRe.data(), xIm.data(), hRe.data(), hIm.data(), spec, caller), kDspOk);
            EXPECT_TRUE(bitsEqual(hRe, pRe) && bitsEqual(hIm, pIm)) << "one plane in place differs";
        }

        if (exactChecks) {
            // An impulse at 0 gives the factor (or 1) in every bin; a constant
            // 1 gives N times the factor in bin 0 and zeros elsewhere.
            for (int inverse = 0; inverse < 2; ++inverse) {
                const float f = static_cast<float>(inverse ? invFactor : fwdFactor);
                std::vector<float> aRe(n, 0.0f), aIm(n, 0.0f);
                aRe[0] = 1.0f;
                auto run = inverse ? dspFftInverseSplitInPlace_f32 : dspFftForwardSplitInPlace_f32;
                ASSERT_EQ(run(aRe.data(), aIm.data(), spec, nullptr), kDspOk);
                bool ok = true;
                for (int64_t k = 0; k < n; ++k) ok = ok && aRe[k] == f && aIm[k] == 0.0f;
                EXPECT_TRUE(ok) << "impulse, flag " << flag << ", inverse " << inverse;
                std::fill(aRe.begin(), aRe.end(), 1.0f);
                std::fill(aIm.begin(), aIm.end(), 0.0f);
                ASSERT_EQ(run(aRe.data(), aIm.data(), spec, nullptr), kDspOk);
                ok = aRe[0] == static_cast<float>(static_cast<double>(n) * f) && aIm[0] == 0.0f;
                for (int64_t k = 1; k < n; ++k) ok = ok && aRe[k] == 0.0f && aIm[k] == 0.0f;
                EXPECT_TRUE(ok) << "constant, flag " << flag << ", inverse " << inverse;
            }
        }
        EXPECT_EQ(dspFftSplitSpecFree_f32(spec), kDspOk);
    }
}

}  // namespace splittest
