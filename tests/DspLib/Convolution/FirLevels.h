// The level copies of the FIR operations, kernels and moves, one row per CPU
// level, a long-double reference of the single-rate filter and a test-only
// builder of the multi-rate and read-ahead states, which no operation of the
// library builds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DspGuarded.h"
#include "DspLevels.h"
#include "DspLib/Convolution/DspFir.h"
#include "DspLib/FFTSingle/Real/DspFftReal.h"

namespace tvxtest {

struct FirLevel {
    int level;
    DspStatus (*create)(DspFirState_f32**, const float*, int32_t, const float*);
    DspStatus (*free)(DspFirState_f32*);
    DspStatus (*filterInPlace)(float*, int32_t, DspFirState_f32*);
    DspStatus (*body)(const float*, float*, int32_t, DspFirState_f32*);
    DspStatus (*fft)(DspFirState_f32*, const float*, float*, int32_t);
    DspStatus (*move)(const float*, float*, int32_t);
    void (*moveBytes)(const void*, void*, int64_t);  // null at level 0
    int64_t (*poly1)(const float*, const float*, float*, int64_t, const int32_t*, const int32_t*, int32_t, int32_t);
    int64_t (*poly2)(const float*, const float*, float*, int64_t, int32_t, int32_t, int32_t);
    int64_t (*poly3)(const float*, const float*, float*, int64_t, const int32_t*, const int32_t*, int32_t, int32_t);
    int64_t (*polyC)(const float*, const float*, float*, int64_t, const int32_t*, int32_t, int32_t, int32_t, int32_t);
    int wide;     // copies of each tap in tapsWide (0 at level 0)
    int round;    // R = n rounded up to a multiple of this
    int chunk;    // in-place chunk K
};

#define TVX_FIR_ROW(n, L, F, W, R, K)                                                                     \
    FirLevel {                                                                                             \
        n, dspFirCreate_f32_##L, dspFirFree_f32_##F, dspFirFilterInPlace_f32_##L, dspFirFilter_f32_##L,    \
            dspFirFilterFft_f32_##L, dspMove_f32_##L, dspMoveBytes_##L, dspFirPolyphaseKernelMode1_f32_##L,                         \
            dspFirPolyphaseKernelMode2_f32_##L, dspFirPolyphaseKernelMode3_f32_##L,                        \
            dspFirPolyphaseKernel_c32_##L, W, R, K                                                         \
    }

inline const FirLevel* firLevel(int level) {
    // Level 0 moves with the checked copy and has no polyphase kernels.
    static const FirLevel kRows[7] = {
        FirLevel{0, dspFirCreate_f32_L0, dspFirFree_f32_L0, dspFirFilterInPlace_f32_L0, dspFirFilter_f32_L0,
                 dspFirFilterFft_f32_L0, dspCopyChecked_f32_L0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 4, 4096},
        TVX_FIR_ROW(1, L1, L0, 4, 4, 4096), TVX_FIR_ROW(2, L3, L3, 4, 4, 4096), TVX_FIR_ROW(3, L3, L3, 4, 4, 4096),
        TVX_FIR_ROW(4, L4, L0, 4, 4, 4096), TVX_FIR_ROW(5, L5, L5, 8, 8, 4224), TVX_FIR_ROW(6, L6, L5, 8, 8, 4224)};
    return &kRows[level];
}
#undef TVX_FIR_ROW

inline std::vector<const FirLevel*> runnableFirLevels() {
    std::vector<const FirLevel*> out;
    for (int l : supportedLevels()) out.push_back(firLevel(l));
    return out;
}

constexpr long double kFirEps = 1.0L / 16777216.0L;  // 2^-24

inline std::vector<float> firNoise(TestRng& rng, int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& f : v) f = float(rng.uniform(-1.0, 1.0));
    return v;
}

// y[j] = sum_k h[k] x[j - k] over the history-prefixed signal s (history
// first, oldest first); value and sum |h x| of every output j >= 0 of x.
struct FirReference {
    std::vector<long double> value, absSum;
    // Prefix sums of |s| and s^2 for the window norms of the FFT bound.
    std::vector<long double> prefix1, prefix2;
    int64_t hist = 0;
};

inline FirReference firReference(const std::vector<float>& h, const std::vector<float>& history,
                                 const std::vector<float>& x) {
    FirReference r;
    std::vector<float> s(history);
    s.insert(s.end(), x.begin(), x.end());
    const int64_t n = int64_t(h.size()), hl = int64_t(history.size());
    r.hist = hl;
    r.value.assign(x.size(), 0.0L);
    r.absSum.assign(x.size(), 0.0L);
    for (int64_t j = 0; j < int64_t(x.size()); ++j) {
        long double v = 0, a = 0;
        for (int64_t k = 0; k < n && hl + j - k >= 0; ++k) {
            const long double p = (long double)h[size_t(k)] * s[size_t(hl + j - k)];
            v += p;
            a += std::fabs(p);
        }
        r.value[size_t(j)] = v;
        r.absSum[size_t(j)] = a;
    }
    r.prefix1.assign(s.size() + 1, 0.0L);
    r.prefix2.assign(s.size() + 1, 0.0L);
    for (size_t i = 0; i < s.size(); ++i) {
        r.prefix1[i + 1] = r.prefix1[i] + std::fabs((long double)s[i]);
        r.prefix2[i + 1] = r.prefix2[i] + (long double)s[i] * s[i];
    }
    return r;
}

// Bound of output j: direct (n + 2) eps sum |h x|; FFT of size N over the
// window x_w of the N samples ending at j: 3 eps (log2 N + 2) (|x_w|2 |h|1 +
// |x_w|1 |h|2).
inline long double firBound(const FirReference& r, const std::vector<float>& h, int64_t j, int64_t fftN) {
    const int64_t n = int64_t(h.size());
    if (fftN <= 0) return (n + 2) * kFirEps * r.absSum[size_t(j)];
    long double h1 = 0, h2 = 0;
    for (float f : h) {
        h1 += std::fabs((long double)f);
        h2 += (long double)f * f;
    }
    const int64_t end = r.hist + j + 1, begin = std::max<int64_t>(0, end - fftN);
    const long double x1 = r.prefix1[size_t(end)] - r.prefix1[size_t(begin)];
    const long double x2 = std::sqrt(r.prefix2[size_t(end)] - r.prefix2[size_t(begin)]);
    return 3 * kFirEps * (std::log2((long double)fftN) + 2) * (x2 * h1 + x1 * std::sqrt(h2));
}

// ---- test-only states of the kinds no operation builds ----

// Owns a 64-byte aligned block holding a record and the areas a
// multi-rate or read-ahead state reads; owned = 0, so free releases nothing.
class TestFirState {
public:
    explicit TestFirState(size_t floats) : mMem(floats * 4 + 4096 + 128) {
        uint8_t* p = mMem.data();
        p += (64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63;
        mState = reinterpret_cast<DspFirState_f32*>(p);
        std::memset(mState, 0, sizeof *mState);
        mNext = reinterpret_cast<float*>(p + kDspFirRecordBytes);
    }
    DspFirState_f32* state() { return mState; }
    // Floats from the block, 64-byte aligned, zeroed.
    float* take(size_t floats) {
        float* at = mNext;
        std::memset(at, 0, floats * 4);
        mNext += (floats + 15) & ~size_t(15);
        return at;
    }
    int32_t* takeInts(size_t count) { return reinterpret_cast<int32_t*>(take(count)); }

private:
    std::vector<uint8_t> mMem;
    DspFirState_f32* mState;
    float* mNext;
};

// An FI03 state of one mode with random tap sets, tables that advance by
// 4M inputs per cycle of 4L outputs, and a lead-in and staging capacity
// that meet the duties of a creator (see MultiRateSpec::make).
struct MultiRateSpec {
    int mode, L, M, K;  // K: window length (taps per group, or taps per output)
    int stride = 0;     // mode 2: window distance (0: M / L)
    int start = 1;      // mode 2: window start of output 0
};

struct MultiRateFixture {
    std::unique_ptr<TestFirState> block;
    DspFirState_f32* st = nullptr;
    int level = 0;
    std::vector<float> taps;  // natural tap sets: mode 1 [g][i][j], mode 2 [i], mode 3 [o][i]
    std::vector<int32_t> T;
    int H = 0, A = 0, F = 0;
};

inline MultiRateFixture makeMultiRate(int level, const MultiRateSpec& sp, TestRng& rng,
                                      const std::vector<float>* mode2Taps = nullptr) {
    MultiRateFixture fx;
    fx.level = level;
    const int L = sp.L, M = sp.M, K = sp.K;
    const int cyc = 4 * L;
    fx.H = K;
    // Window starts of a cycle relative to its base (4M inputs per cycle).
    std::vector<int64_t> starts;
    if (sp.mode == 1) {
        fx.T.resize(size_t(L + 1));
        for (int g = 0; g < L; ++g) starts.push_back(int64_t(4) * M * g / L + 1);
        fx.T[0] = int32_t(starts[0]);
        for (int g = 1; g < L; ++g) fx.T[size_t(g)] = int32_t(starts[size_t(g)] - starts[size_t(g - 1)]);
        fx.T[size_t(L)] = int32_t(4 * M + starts[0] - starts[size_t(L - 1)] - fx.T[0]);
    } else if (sp.mode == 2) {
        const int s = sp.stride ? sp.stride : M / L;
        fx.T = {sp.start, sp.start + s};
        for (int o = 0; o < cyc; ++o) starts.push_back(sp.start + int64_t(o) * s);
    } else {
        fx.T.resize(size_t(cyc + 1));
        for (int o = 0; o < cyc; ++o) {
            starts.push_back(int64_t(M) * o / L + 1);
            fx.T[size_t(o)] = int32_t(starts.back());
        }
        fx.T[size_t(cyc)] = 4 * M;
    }
    // Lead-in: whole cycles until every window starts at or after H.
    const int64_t perCycle = sp.mode == 2 ? int64_t(cyc) * (fx.T[1] - fx.T[0]) : 4 * M;
    int64_t f = 0;
    while (f * perCycle + starts[0] < fx.H) ++f;
    fx.F = int(f * cyc);
    int64_t lastEnd = 0;
    for (int64_t c = 0; c < f; ++c)
        for (int64_t s0 : starts) lastEnd = std::max(lastEnd, c * perCycle + s0 + K);
    int64_t A = std::max<int64_t>({fx.H, lastEnd - fx.H, 4 * f * M});
    A = (A + M - 1) / M * M;  // a whole number of periods: a call can stage exactly A inputs
    fx.A = int(A);
    const int64_t tapFloats = sp.mode == 1 ? int64_t(4) * K * L : sp.mode == 2 ? 4 * K + 8 : int64_t(cyc) * K;
    fx.block = std::make_unique<TestFirState>(size_t(2 * (fx.H + fx.A) + 64 + tapFloats + cyc + 4096 + 64));
    fx.st = fx.block->state();
    DspFirState_f32* st = fx.st;
    st->tag = kDspTagFirMultiRate;
    st->mode = sp.mode;
    st->upFactor = L;
    st->downFactor = M;
    st->historyLen = fx.H;
    st->delayCapacity = fx.A;
    st->leadInOutputs = fx.F;
    st->tapsPerPhase = K;
    st->delayLine = fx.block->take(size_t(2 * (fx.H + fx.A) + 64));
    st->chunkBuffer = fx.block->take(4096);
    st->phaseSteps = fx.block->takeInts(fx.T.size());
    std::memcpy(st->phaseSteps, fx.T.data(), fx.T.size() * 4);
    float* W = fx.block->take(size_t(tapFloats));
    st->tapsWide = W;
    if (sp.mode == 1) {
        fx.taps = firNoise(rng, int64_t(4) * K * L);
        std::memcpy(W, fx.taps.data(), fx.taps.size() * 4);  // same layout at every level
    } else if (sp.mode == 2) {
        fx.taps = mode2Taps ? *mode2Taps : firNoise(rng, K);
        for (int i = 0; i < K; ++i) {
            if (level == 0) {
                W[4 * i] = fx.taps[size_t(i)];
            } else {
                // Stored four times in a row for short sets: the kernel reads
                // output j's taps from W[j K ..].
                for (int j = 0; j < (K < 4 ? 4 : 1); ++j) W[j * K + i] = fx.taps[size_t(i)];
            }
        }
    } else {
        fx.taps = firNoise(rng, int64_t(cyc) * K);
        for (int o = 0; o < cyc; ++o)
            for (int i = 0; i < K; ++i) {
                const float t = fx.taps[size_t(o * K + i)];
                if (level == 0)
                    W[4 * K * (o / 4) + 4 * i + (o % 4)] = t;
                else
                    W[o * K + i] = t;
            }
    }
    const auto hist = firNoise(rng, fx.H);
    std::memcpy(st->delayLine, hist.data(), hist.size() * 4);
    return fx;
}

// Double evaluation of the multi-rate formulas for one call of n periods
// over V = history + input; every window is cut at H + In (whole groups
// never reach it with these tables). Updates the history.
inline std::vector<double> multiRateReference(const MultiRateFixture& fx, std::vector<float>& history,
                                              const std::vector<float>& input, int64_t periods,
                                              std::vector<double>* absSum = nullptr) {
    const DspFirState_f32* st = fx.st;
    const int64_t L = st->upFactor, M = st->downFactor, H = fx.H, K = st->tapsPerPhase;
    const int64_t in = M * periods, out = L * periods, cyc = 4 * L, cut = H + in;
    std::vector<float> V(history);
    V.insert(V.end(), input.begin(), input.begin() + in);
    std::vector<double> y(size_t(out), 0.0);
    if (absSum) absSum->assign(size_t(out), 0.0);
    auto term = [&](int64_t k, int64_t p, double t) {
        if (p >= cut) return;
        y[size_t(k)] += double(V[size_t(p)]) * t;
        if (absSum) (*absSum)[size_t(k)] += std::fabs(double(V[size_t(p)]) * t);
    };
    const std::vector<int32_t>& T = fx.T;
    if (st->mode == 1) {
        int64_t P = 0, g = 0;
        for (int64_t k = 0; k < out; ++k) {
            const int64_t j = k % 4;
            if (j == 0) P += T[size_t(g)];
            for (int64_t i = 0; i < K; ++i) term(k, P + i, fx.taps[size_t(4 * K * g + 4 * i + j)]);
            if (j == 3 && ++g == L) {
                P += T[size_t(L)];
                g = 0;
            }
        }
    } else if (st->mode == 2) {
        const int64_t s = T[1] - T[0];
        for (int64_t k = 0; k < out; ++k)
            for (int64_t i = 0; i < H; ++i) term(k, T[0] + k * s + i, fx.taps[size_t(i)]);
    } else {
        for (int64_t k = 0; k < out; ++k) {
            const int64_t c = k / cyc, o = k % cyc;
            for (int64_t i = 0; i < H; ++i) term(k, c * T[size_t(cyc)] + T[size_t(o)] + i, fx.taps[size_t(o * H + i)]);
        }
    }
    history.assign(V.end() - H, V.end());
    return y;
}

}  // namespace tvxtest
