// FFTW (double precision) as the reference of the single-precision FFTs,
// with the error measures the split FFT tests use, and a scoped CPU level.
#pragma once

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "DspLib/Core/DspTypes.h"
#include "DspLevels.h"

namespace splittest {

// Sets gDspCpuLevel for a scope and restores it afterwards.
class ScopedLevel {
public:
    explicit ScopedLevel(int level) : mSaved(gDspCpuLevel) { gDspCpuLevel = level; }
    ~ScopedLevel() { gDspCpuLevel = mSaved; }
    ScopedLevel(const ScopedLevel&) = delete;
    ScopedLevel& operator=(const ScopedLevel&) = delete;

private:
    int32_t mSaved;
};

// Unscaled DFT of n = 2^order points in double precision through FFTW's
// split-array guru interface; the inverse by exchanging the planes.
inline void fftwSplit(const std::vector<double>& re, const std::vector<double>& im, bool inverse,
                      std::vector<double>* outRe, std::vector<double>* outIm) {
    const int64_t n = static_cast<int64_t>(re.size());
    outRe->assign(n, 0.0);
    outIm->assign(n, 0.0);
    fftw_iodim64 dim{n, 1, 1};
    double* ri = const_cast<double*>(inverse ? im.data() : re.data());
    double* ii = const_cast<double*>(inverse ? re.data() : im.data());
    double* ro = inverse ? outIm->data() : outRe->data();
    double* io = inverse ? outRe->data() : outIm->data();
    fftw_plan p = fftw_plan_guru64_split_dft(1, &dim, 0, nullptr, ri, ii, ro, io, FFTW_ESTIMATE);
    ASSERT_NE(p, nullptr);
    fftw_execute_split_dft(p, ri, ii, ro, io);
    fftw_destroy_plan(p);
}

// Interleaved-complex DFT in double precision.
inline std::vector<double> fftwInterleaved(const std::vector<double>& z, bool inverse) {
    const int64_t n = static_cast<int64_t>(z.size() / 2);
    std::vector<double> re(n), im(n), oRe, oIm;
    for (int64_t k = 0; k < n; ++k) {
        re[k] = z[2 * k];
        im[k] = z[2 * k + 1];
    }
    fftwSplit(re, im, inverse, &oRe, &oIm);
    std::vector<double> out(2 * n);
    for (int64_t k = 0; k < n; ++k) {
        out[2 * k] = oRe[k];
        out[2 * k + 1] = oIm[k];
    }
    return out;
}

inline std::vector<float> randomFloats(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

inline std::vector<double> widen(const float* p, size_t n) { return std::vector<double>(p, p + n); }

// Errors of a single-precision result against a double-precision
// reference: normwise relative error ||y - r|| / ||r|| and the largest
// per-bin error |y_k - r_k| relative to the rms of the reference bins.
struct Errors {
    double norm = 0;
    double bin = 0;
};

inline Errors measure(const float* yRe, const float* yIm, const std::vector<double>& rRe,
                      const std::vector<double>& rIm, double factor = 1.0) {
    long double diff = 0, ref = 0, worst = 0;
    const size_t n = rRe.size();
    for (size_t k = 0; k < n; ++k) {
        const long double er = yRe[k] - rRe[k] * factor, ei = yIm[k] - rIm[k] * factor;
        const long double d = er * er + ei * ei;
        diff += d;
        ref += (rRe[k] * factor) * (rRe[k] * factor) + (rIm[k] * factor) * (rIm[k] * factor);
        if (d > worst) worst = d;
    }
    Errors e;
    if (ref == 0) return e;
    e.norm = static_cast<double>(std::sqrt(diff / ref));
    e.bin = static_cast<double>(std::sqrt(worst / (ref / n)));
    return e;
}

// The bounds: normwise 3 eps (log2 N + 2) and per bin 10 eps (log2 N + 2)
// with eps = 2^-24, each scaled by `tighten` (measured worst errors sit
// about three times below the bounds in use).
inline double normBound(int order, double tighten) { return tighten * 3.0 * std::ldexp(1.0, -24) * (order + 2); }
inline double binBound(int order, double tighten) { return tighten * 10.0 * std::ldexp(1.0, -24) * (order + 2); }

}  // namespace splittest
