// Convolution and cross-correlation at every level beside an FFTW
// single-precision overlap-save (r2c/c2r plans made once, FFTW_MEASURE) and a
// direct loop over VOLK's dot product; one run prints a markdown table of
// median CPU times and ratios, and the spread of the repeats. Spec creation
// is timed apart.
#include <fftw3.h>
#include <volk/volk.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DspLib/Convolution/DspConvolution.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"
#include "DspLevels.h"

namespace {


// CPU time of the calling thread in microseconds (the machine is shared, so
// wall time would count other work's time slices).
double cpuMicros() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

// Spread of the repeats of every figure: (slowest - fastest) / median.
std::vector<double> gSpreads;

// Median CPU time per call in microseconds over seven repeats of about
// 20 ms each.
double timeIt(const std::function<void()>& f) {
    f();
    int reps = 1;
    for (;;) {
        const double t0 = cpuMicros();
        for (int i = 0; i < reps; ++i) f();
        const double us = cpuMicros() - t0;
        if (us > 20000 || reps > (1 << 20)) break;
        reps *= 2;
    }
    std::vector<double> t;
    for (int r = 0; r < 7; ++r) {
        const double t0 = cpuMicros();
        for (int i = 0; i < reps; ++i) f();
        t.push_back((cpuMicros() - t0) / reps);
    }
    std::sort(t.begin(), t.end());
    gSpreads.push_back((t.back() - t.front()) / t[3]);
    return t[3];
}

int orderAtLeast(int64_t n) {
    int m = 2;
    while ((int64_t(1) << m) < n) ++m;
    return m;
}

// FFTW overlap-save of x (lx) against a filter spectrum of size n; corr
// conjugates the filter spectrum (correlation against the filter).
struct FftwOverlapSave {
    int n, m;
    float* t;
    fftwf_complex* spec;
    fftwf_complex* filt;
    fftwf_plan fwd, inv;
    FftwOverlapSave(const std::vector<float>& h, int order, bool corr) : n(1 << order), m(int(h.size())) {
        t = fftwf_alloc_real(static_cast<size_t>(n));
        spec = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
        filt = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
        fwd = fftwf_plan_dft_r2c_1d(n, t, spec, FFTW_MEASURE);
        inv = fftwf_plan_dft_c2r_1d(n, spec, t, FFTW_MEASURE);
        std::fill(t, t + n, 0.0f);
        if (corr)
            for (int i = 0; i < m; ++i) t[i] = h[static_cast<size_t>(m - 1 - i)];
        else
            std::copy(h.begin(), h.end(), t);
        fftwf_execute(fwd);
        const float s = 1.0f / float(n);
        for (int k = 0; k <= n / 2; ++k) {
            filt[k][0] = spec[k][0] * s;
            filt[k][1] = spec[k][1] * s;
        }
    }
    ~FftwOverlapSave() {
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
        fftwf_free(t);
        fftwf_free(spec);
        fftwf_free(filt);
    }
    void run(const float* x, int lx, float* dst, int outLen) {
        const int len = n - m + 1;
        for (int s = 0; s < outLen; s += len) {
            const int hist = m - 1;
            for (int j = 0; j < n; ++j) {
                const int i = s - hist + j;
                t[j] = (i >= 0 && i < lx) ? x[i] : 0.0f;
            }
            fftwf_execute(fwd);
            for (int k = 0; k <= n / 2; ++k) {
                const float a = spec[k][0], b = spec[k][1], c = filt[k][0], d = filt[k][1];
                spec[k][0] = a * c - b * d;
                spec[k][1] = a * d + b * c;
            }
            fftwf_execute(inv);
            std::copy(t + hist, t + hist + std::min(len, outLen - s), dst + s);
        }
    }
};

struct Row {
    std::string what;
    std::vector<double> us;  // per level, <0 when not run
    double peerDirect, peerFft;
    bool fft;
};

}  // namespace

int main() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    auto noise = [&](int n) {
        std::vector<float> v(static_cast<size_t>(n));
        for (auto& f : v) f = u(rng);
        return v;
    };
    const auto levels = tvxtest::supportedLevels();
    DspStatus (*conv[7])(const float*, int32_t, const float*, int32_t, float*) = {
        dspConvolve_f32_L0, dspConvolve_f32_L1, dspConvolve_f32_L3, dspConvolve_f32_L3,
        dspConvolve_f32_L4, dspConvolve_f32_L5, dspConvolve_f32_L6};
    DspStatus (*corr[7])(const float*, int32_t, const float*, int32_t, float*, int32_t, int32_t) = {
        dspCrossCorrelate_f32_L0, dspCrossCorrelate_f32_L1, dspCrossCorrelate_f32_L3, dspCrossCorrelate_f32_L3,
        dspCrossCorrelate_f32_L4, dspCrossCorrelate_f32_L5, dspCrossCorrelate_f32_L6};

    std::printf("| case | path (L1+) |");
    for (int l : levels) std::printf(" L%d us |", l);
    std::printf(" VOLK direct us | FFTW OLS us | best level / peer |\n|---|---|");
    for (size_t i = 0; i < levels.size() + 3; ++i) std::printf("---|");
    std::printf("\n");

    struct ConvCase { int lx, m; };
    for (const ConvCase c : {ConvCase{448, 64}, ConvCase{449, 64}, ConvCase{1000, 63}, ConvCase{1000, 64},
                             ConvCase{4096, 32}, ConvCase{4096, 128}, ConvCase{20000, 64}, ConvCase{20000, 512},
                             ConvCase{2000, 1000}}) {
        const auto x = noise(c.lx), h = noise(c.m);
        const int outLen = c.lx + c.m - 1;
        std::vector<float> dst(static_cast<size_t>(outLen)), hr(h.rbegin(), h.rend());
        const bool fft = !(outLen < 512 || c.m < 64);
        std::printf("| conv %d x %d | %s |", c.lx, c.m, fft ? "FFT" : "direct");
        double best = 1e300;
        for (int l : levels) {
            const double t = timeIt([&] { conv[l](x.data(), c.lx, h.data(), c.m, dst.data()); });
            best = std::min(best, t);
            std::printf(" %.1f |", t);
        }
        const double volk = timeIt([&] {
            for (int n = 0; n < outLen; ++n) {
                const int lo = std::max(0, n - c.m + 1), hi = std::min(c.lx - 1, n);
                float r;
                volk_32f_x2_dot_prod_32f(&r, x.data() + lo, hr.data() + (c.m - 1 - (n - lo)), unsigned(hi - lo + 1));
                dst[static_cast<size_t>(n)] = r;
            }
        });
        const int order = c.lx < 3 * c.m ? orderAtLeast(outLen) : orderAtLeast(2 * c.m) + 1;
        FftwOverlapSave ols(h, order, false);
        const double fw = timeIt([&] { ols.run(x.data(), c.lx, dst.data(), outLen); });
        std::printf(" %.1f | %.1f | %.2f |\n", volk, fw, best / (fft ? fw : volk));
    }

    struct CorrCase { int l1, l2, dstLen, lowLag; };
    for (const CorrCase c : {CorrCase{400, 400, 383, -200}, CorrCase{400, 400, 384, -200},
                             CorrCase{4096, 64, 4033, -4032}, CorrCase{3000, 1000, 3999, -2999},
                             CorrCase{1000, 3000, 3999, -999}, CorrCase{20000, 512, 19489, -19488}}) {
        const auto a = noise(c.l1), b = noise(c.l2);
        std::vector<float> dst(static_cast<size_t>(c.dstLen));
        const float ratio = float(std::min(c.l1, c.l2)) * float(c.dstLen) / float(std::max(c.l1, c.l2));
        const bool fft = int(ratio) > 383;
        std::printf("| xcorr %d/%d win %d at %d | %s |", c.l1, c.l2, c.dstLen, c.lowLag, fft ? "FFT" : "direct");
        double best = 1e300;
        for (int l : levels) {
            const double t = timeIt([&] { corr[l](a.data(), c.l1, b.data(), c.l2, dst.data(), c.dstLen, c.lowLag); });
            best = std::min(best, t);
            std::printf(" %.1f |", t);
        }
        const double volk = timeIt([&] {
            for (int k = 0; k < c.dstLen; ++k) {
                const int lag = c.lowLag + k;
                const int lo = std::max(0, -lag), hi = std::min(c.l1, c.l2 - lag);
                float r = 0;
                if (hi > lo) volk_32f_x2_dot_prod_32f(&r, a.data() + lo, b.data() + lo + lag, unsigned(hi - lo));
                dst[static_cast<size_t>(k)] = r;
            }
        });
        // FFTW: the longer input through overlap-save against the shorter.
        const bool src1Longer = c.l1 >= c.l2;
        const auto& lng = src1Longer ? a : b;
        const auto& sht = src1Longer ? b : a;
        FftwOverlapSave ols(sht, orderAtLeast(2 * int(sht.size())) + 1, src1Longer);
        std::vector<float> full(lng.size() + sht.size() - 1);
        const double fw = timeIt([&] { ols.run(lng.data(), int(lng.size()), full.data(), int(full.size())); });
        std::printf(" %.1f | %.1f | %.2f |\n", volk, fw, best / (fft ? fw : volk));
    }

    std::printf("\n| spec creation, order | us |\n|---|---|\n");
    for (int order : {10, 12, 16}) {
        const double t = timeIt([&] {
            DspFftRealSpec_f32* spec = nullptr;
            dspFftRealSpecCreate_f32_L0(&spec, order, kDspFftScaleInverse, 0);
            dspFftRealSpecFree_f32_L0(spec);
        });
        std::printf("| %d | %.1f |\n", order, t);
    }
    std::sort(gSpreads.begin(), gSpreads.end());
    std::printf("\nSpread of the seven repeats of a figure ((slowest - fastest) / median): median %.0f %%, "
                "at most %.0f %%.\n",
                100 * gSpreads[gSpreads.size() / 2], 100 * gSpreads.back());
    return 0;
}
