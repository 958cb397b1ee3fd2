// Helpers of the double-precision FFT tests: CPU level selection, random
// split data, and the FFTW oracles (long double reference, double peer).
#pragma once

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "DspLib/Core/DspTypes.h"
#include "DspLib/DspLevels.h"

namespace fftdtest {

inline bool levelSupported(int level) { return level <= 6 && tvxtest::dspLevelSupported(level); }

// Sets gDspCpuLevel for one scope.
class LevelScope {
public:
    explicit LevelScope(int level) : mSaved(gDspCpuLevel) { gDspCpuLevel = level; }
    ~LevelScope() { gDspCpuLevel = mSaved; }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    int32_t mSaved;
};

constexpr int kInCacheMax[7] = {10, 14, 16, 12, 16, 17, 17};

struct Planes {
    std::vector<double> re, im;
    explicit Planes(size_t n = 0) : re(n), im(n) {}
};

inline Planes randomPlanes(size_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Planes p(n);
    for (size_t k = 0; k < n; ++k) {
        p.re[k] = u(rng);
        p.im[k] = u(rng);
    }
    return p;
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The DFT of the split input in long double, by FFTW; dir -1 forward, +1
// inverse (the inverse of FFTW's split interface is the forward transform
// with the planes exchanged).
inline void referenceDft(const Planes& x, int dir, std::vector<long double>* re, std::vector<long double>* im) {
    const int n = static_cast<int>(x.re.size());
    std::vector<long double> ir(x.re.begin(), x.re.end()), ii(x.im.begin(), x.im.end());
    re->assign(n, 0.0L);
    im->assign(n, 0.0L);
    fftwl_iodim dim{n, 1, 1};
    long double *inR = ir.data(), *inI = ii.data(), *outR = re->data(), *outI = im->data();
    if (dir > 0) {
        std::swap(inR, inI);
        std::swap(outR, outI);
    }
    fftwl_plan plan = fftwl_plan_guru_split_dft(1, &dim, 0, nullptr, inR, inI, outR, outI, FFTW_ESTIMATE);
    fftwl_execute(plan);
    fftwl_destroy_plan(plan);
}

// FFTW's own double-precision result of the same transform, times `scale`.
inline Planes fftwDouble(const Planes& x, int dir, double scale) {
    const int n = static_cast<int>(x.re.size());
    Planes in = x, out(n);
    fftw_iodim dim{n, 1, 1};
    double *inR = in.re.data(), *inI = in.im.data(), *outR = out.re.data(), *outI = out.im.data();
    if (dir > 0) {
        std::swap(inR, inI);
        std::swap(outR, outI);
    }
    fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, inR, inI, outR, outI, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    if (scale != 1.0)
        for (int k = 0; k < n; ++k) {
            out.re[k] *= scale;
            out.im[k] *= scale;
        }
    return out;
}

// ||y - ref|| / ||ref|| with ref = scale * (re, im).
inline double relativeError(const Planes& y, const std::vector<long double>& re, const std::vector<long double>& im,
                            long double scale) {
    long double num = 0, den = 0;
    for (size_t k = 0; k < re.size(); ++k) {
        const long double rr = re[k] * scale, ri = im[k] * scale;
        const long double dr = y.re[k] - rr, di = y.im[k] - ri;
        num += dr * dr + di * di;
        den += rr * rr + ri * ri;
    }
    return den == 0 ? static_cast<double>(std::sqrt(num)) : static_cast<double>(std::sqrt(num / den));
}

// x[rev_b(p)] at position p, b = log2 n.
template <typename T>
std::vector<T> bitReversed(const std::vector<T>& x) {
    const size_t n = x.size();
    int b = 0;
    while ((size_t(1) << b) < n) ++b;
    std::vector<T> y(n);
    for (size_t p = 0; p < n; ++p) {
        size_t r = 0;
        for (int i = 0; i < b; ++i) r |= ((p >> i) & 1) << (b - 1 - i);
        y[p] = x[r];
    }
    return y;
}

}  // namespace fftdtest
