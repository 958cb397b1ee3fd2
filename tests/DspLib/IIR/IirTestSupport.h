// Shared helpers of the IIR tests: the level variants of every operation,
// test-only builders of II01 and II29 states (the library builds only II02),
// random stable filters, and scipy.signal run as the double-precision oracle.
#pragma once


#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "DspLevels.h"
#include "DspGuarded.h"
#include "DspLib/IIR/DspIir.h"
#include "ToolSupport.h"

namespace tvxtest {

struct IirLevel {
    int level;
    DspStatus (*size)(int32_t, int32_t*);
    DspStatus (*init)(DspIirState**, const float*, int32_t, const float*, uint8_t*);
    DspStatus (*filter)(const float*, float*, int32_t, DspIirState*);
    DspStatus (*setDelay)(DspIirState*, const float*);
    DspStatus (*getDelay)(const DspIirState*, float*);
};

#define TVX_IIR_ROW(n, s, v)                                                                                     \
    IirLevel {                                                                                                   \
        n, dspIirBiquadGetStateSize_f32_##s, dspIirBiquadInit_f32_##v, dspIirFilter_f32_##v,                     \
            dspIirSetDelayLine_f32_##v, dspIirGetDelayLine_f32_##v                                               \
    }

inline const IirLevel& iirLevel(int level) {
    static const IirLevel rows[7] = {TVX_IIR_ROW(0, L0, L0), TVX_IIR_ROW(1, L1, L1), TVX_IIR_ROW(2, L3, L3),
                                     TVX_IIR_ROW(3, L3, L3), TVX_IIR_ROW(4, L1, L4), TVX_IIR_ROW(5, L5, L5),
                                     TVX_IIR_ROW(6, L5, L6)};
    return rows[level];
}
#undef TVX_IIR_ROW

// An II02 state made by the library at one level, in a buffer of exactly the
// reported size.
struct BiquadState {
    std::vector<uint8_t> buffer;
    DspIirState* state = nullptr;
    DspStatus status = 0;
    BiquadState(int level, const std::vector<float>& taps, const float* delay = nullptr, int offset = 0) {
        const IirLevel& L = iirLevel(level);
        int32_t size = 0;
        const int32_t n = int32_t(taps.size() / 6);
        status = L.size(n, &size);
        if (status != kDspOk) return;
        buffer.assign(size_t(size) + 64, 0xA5);
        status = L.init(&state, taps.data(), n, delay, base(offset));
    }
    uint8_t* base(int offset) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(buffer.data());
        return buffer.data() + ((64 - (p & 63)) & 63) % 64 + offset;
    }
    std::vector<float> delay() const {
        return std::vector<float>(state->delayLine, state->delayLine + state->delayLength);
    }
};

// Test-only states of the other kinds, laid out as the kernels read them.
class BuiltState {
public:
    // The record points into its own buffer: moves keep it, copies would not.
    BuiltState() = default;
    BuiltState(BuiltState&&) = default;
    BuiltState& operator=(BuiltState&&) = default;
    BuiltState(const BuiltState&) = delete;
    BuiltState& operator=(const BuiltState&) = delete;
    DspIirState* state() { return mState; }
    std::vector<float> delay() const {
        return std::vector<float>(mState->delayLine, mState->delayLine + mState->delayLength);
    }

    // II01 of order N (taps b0..bN, a1..aN, a0 = 1 implied) with the tables
    // of the given level: N + 3 columns of four, or the 12 x 8 order-2
    // matrix at levels 5 and 6.
    static BuiltState general(int level, const std::vector<float>& b, const std::vector<float>& a) {
        BuiltState s;
        const int n = int(b.size()) - 1;
        const bool wide = level >= 5 && n == 2;
        const size_t recFloats = wide ? 96 : size_t(4 * (n + 3));
        s.layout(size_t(2 * n + 1), size_t(n + 1), size_t(4 * (n + 1)), recFloats);
        DspIirState* st = s.mState;
        st->tag = kDspTagIirGeneral;
        st->delayLength = n;
        st->biquadCount = 0;
        for (int k = 0; k <= n; ++k) st->taps[k] = b[size_t(k)];
        for (int k = 1; k <= n; ++k) st->taps[n + k] = a[size_t(k)];
        if (level == 0) {
            st->feedForwardTable = st->recursionTable = st->scratch = st->scratch2 = nullptr;
            return s;
        }
        for (int k = 0; k <= n; ++k)
            for (int l = 0; l < 4; ++l) st->feedForwardTable[4 * k + l] = b[size_t(k)];
        // h of the all-pole part, in double.
        std::vector<double> c(size_t(n + 12), 0.0), h(16, 0.0);
        for (int i = 1; i <= n; ++i) c[size_t(i)] = -double(a[size_t(i)]);
        h[0] = 1;
        for (int r = 1; r < 16; ++r)
            for (int i = 1; i <= std::min(r, n); ++i) h[size_t(r)] += c[size_t(i)] * h[size_t(r - i)];
        float* R = st->recursionTable;
        if (wide) {
            auto bk = [&](int k) { return k >= 0 && k <= 2 ? double(b[size_t(k)]) : 0.0; };
            for (int col = 0; col < 10; ++col)
                for (int m = 0; m < 8; ++m) {
                    double v = 0;
                    for (int l = 0; l <= m; ++l) v += h[size_t(m - l)] * bk(l + 2 - col);
                    R[8 * col + m] = float(v);
                }
            for (int m = 0; m < 8; ++m) {
                R[80 + m] = float(c[2] * h[size_t(m)]);
                R[88 + m] = float(h[size_t(m + 1)]);
            }
        } else {
            for (int i = 0; i < n; ++i)
                for (int m = 0; m < 4; ++m) {
                    double v = 0;
                    for (int l = 0; l <= m; ++l) v += h[size_t(m - l)] * c[size_t(i + 1 + l)];
                    R[4 * i + m] = float(v);
                }
            for (int q = 0; q < 3; ++q)
                for (int m = 0; m < 4; ++m) R[4 * (n + q) + m] = m < q ? 0.0f : float(h[size_t(m - q)]);
        }
        return s;
    }

    // II29: normalised taps B0, B1, B2, A1, A2 per stage, four history
    // values per stage.
    static BuiltState stages(const std::vector<float>& taps5) {
        BuiltState s;
        const int n = int(taps5.size() / 5);
        s.layout(taps5.size(), size_t(4 * n), 0, 0);
        DspIirState* st = s.mState;
        st->tag = kDspTagIirII29;
        st->biquadCount = n;
        st->delayLength = 4 * n;
        std::memcpy(st->taps, taps5.data(), taps5.size() * 4);
        return s;
    }

private:
    void layout(size_t taps, size_t delay, size_t ff, size_t rec) {
        auto r16 = [](size_t v) { return (v + 3) & ~size_t(3); };
        const size_t floats = 24 + r16(taps) + r16(delay) + r16(ff) + r16(rec) + 2048 + 8;
        mMem.assign(floats * 4 + 64, 0);
        const uintptr_t p = reinterpret_cast<uintptr_t>(mMem.data());
        float* base = reinterpret_cast<float*>(mMem.data() + ((32 - (p & 31)) & 31));
        mState = reinterpret_cast<DspIirState*>(base);
        float* q = base + 24;
        mState->taps = q;
        q += r16(taps);
        mState->delayLine = q;
        q += r16(delay);
        mState->feedForwardTable = ff ? q : nullptr;
        q += r16(ff);
        mState->recursionTable = rec ? q : nullptr;
        q += r16(rec);
        mState->scratch = q;
        mState->scratch2 = q + 1024;
        mState->perSampleTable = nullptr;
    }
    std::vector<uint8_t> mMem;
    DspIirState* mState = nullptr;
};

// One stable biquad: poles of radius up to 0.98, zeros inside the
// unit circle, a0 not 1. Order b0, b1, b2, a0, a1, a2.
inline std::vector<float> randomBiquad(TestRng& rng, double maxRadius = 0.98) {
    const double r = rng.uniform(0.3, maxRadius), th = rng.uniform(0.05, 3.0);
    const double rz = rng.uniform(0.1, 0.7), ph = rng.uniform(0.0, 3.1);
    const double g = rng.uniform(0.2, 1.5), a0 = rng.uniform(0.5, 2.0);
    return {float(g * a0),
            float(-2 * rz * std::cos(ph) * g * a0),
            float(rz * rz * g * a0),
            float(a0),
            float(-2 * r * std::cos(th) * a0),
            float(r * r * a0)};
}

inline std::vector<float> randomCascade(TestRng& rng, int n, double maxRadius = 0.98) {
    std::vector<float> taps;
    for (int k = 0; k < n; ++k) {
        const std::vector<float> b = randomBiquad(rng, maxRadius);
        taps.insert(taps.end(), b.begin(), b.end());
    }
    return taps;
}

// A stable filter of order N as polynomials (b, a with a[0] = 1), rounded to
// float; poles of radius up to maxRadius.
inline void randomGeneral(TestRng& rng, int n, std::vector<float>* bOut, std::vector<float>* aOut,
                          double maxRadius = 0.9) {
    std::vector<double> b{1.0}, a{1.0};
    auto mul = [](std::vector<double>& p, const std::vector<double>& f) {
        std::vector<double> out(p.size() + f.size() - 1, 0.0);
        for (size_t i = 0; i < p.size(); ++i)
            for (size_t j = 0; j < f.size(); ++j) out[i + j] += p[i] * f[j];
        p = out;
    };
    for (int k = 0; k + 1 < n + 1 && k < n; k += 2) {
        if (k + 1 < n) {
            const double r = rng.uniform(0.3, maxRadius), th = rng.uniform(0.1, 3.0);
            mul(a, {1.0, -2 * r * std::cos(th), r * r});
            const double rz = rng.uniform(0.1, 0.7), ph = rng.uniform(0.0, 3.1);
            mul(b, {1.0, -2 * rz * std::cos(ph), rz * rz});
        } else {
            mul(a, {1.0, -rng.uniform(-maxRadius, maxRadius)});
            mul(b, {1.0, -rng.uniform(-0.7, 0.7)});
        }
    }
    const double g = rng.uniform(0.3, 1.2);
    bOut->clear();
    aOut->clear();
    for (double v : b) bOut->push_back(float(v * g));
    for (double v : a) aOut->push_back(float(v));
}

// White noise plus a tone, amplitude about 1.
inline std::vector<float> testSignal(TestRng& rng, int len) {
    std::vector<float> x(static_cast<size_t>(len));
    const double f = rng.uniform(0.01, 0.45);
    for (int i = 0; i < len; ++i) x[size_t(i)] = float(0.5 * std::sin(2 * M_PI * f * i) + rng.uniform(-0.5, 0.5));
    return x;
}

inline double relRms(const std::vector<double>& ref, const float* got, size_t n) {
    double e = 0, s = 0;
    for (size_t i = 0; i < n; ++i) {
        e += (double(got[i]) - ref[i]) * (double(got[i]) - ref[i]);
        s += ref[i] * ref[i];
    }
    return s > 0 ? std::sqrt(e / s) : std::sqrt(e);
}

// scipy.signal as the oracle. Requests are written as float64 records into
// one file and run in one python process; the answers come back the same way.
class ScipyOracle {
public:
    // sosfilt with initial conditions: returns y then the final zi.
    size_t sos(const std::vector<double>& sos6, const std::vector<double>& zi, const std::vector<float>& x) {
        return add(0, sos6.size() / 6, sos6, zi, x, x.size() + zi.size());
    }
    // lfilter of order N with zi: returns y then the final zi.
    size_t ba(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& zi,
              const std::vector<float>& x) {
        std::vector<double> c(b);
        c.insert(c.end(), a.begin(), a.end());
        return add(1, b.size() - 1, c, zi, x, x.size() + zi.size());
    }
    // A cascade of lfilter sections from zero state: returns y.
    size_t cascade(const std::vector<double>& sos6, const std::vector<float>& x) {
        return add(2, sos6.size() / 6, sos6, {}, x, x.size());
    }
    // Complex lfilter of order N (b, a with a[0] = 1) with zi: returns y then
    // the final zi, each value as (re, im).
    size_t complexBa(const std::vector<std::complex<double>>& b, const std::vector<std::complex<double>>& a,
                     const std::vector<std::complex<double>>& zi, const std::vector<std::complex<double>>& x) {
        std::vector<double> c, z;
        for (auto v : b) c.insert(c.end(), {v.real(), v.imag()});
        for (auto v : a) c.insert(c.end(), {v.real(), v.imag()});
        for (auto v : zi) z.insert(z.end(), {v.real(), v.imag()});
        std::vector<double> xs;
        for (auto v : x) xs.insert(xs.end(), {v.real(), v.imag()});
        mIn.insert(mIn.end(), {3.0, double(b.size() - 1), double(x.size())});
        mIn.insert(mIn.end(), c.begin(), c.end());
        mIn.insert(mIn.end(), z.begin(), z.end());
        mIn.insert(mIn.end(), xs.begin(), xs.end());
        const size_t at = mOutCount;
        mOutCount += 2 * (x.size() + zi.size());
        return at;
    }
    bool run() {
        char inName[] = "/tmp/tvx_iir_oracle_XXXXXX";
        const int fd = mkstemp(inName);
        if (fd < 0) return false;
        const size_t bytes = mIn.size() * 8;
        const bool wrote = write(fd, mIn.data(), bytes) == ssize_t(bytes);
        close(fd);
        const std::string outName = std::string(inName) + ".out";
        const std::string cmd = std::string("/usr/bin/python3 ") + TVX_SOURCE_DIR +
                                "/tests/DspLib/IIR/iir_oracle.py " + inName + " " + outName;
        const bool ran = wrote && std::system(cmd.c_str()) == 0;
        mOut.assign(mOutCount, 0.0);
        bool read = false;
        if (FILE* f = std::fopen(outName.c_str(), "rb")) {
            read = std::fread(mOut.data(), 8, mOutCount, f) == mOutCount;
            std::fclose(f);
        }
        std::remove(inName);
        std::remove(outName.c_str());
        return ran && read;
    }
    std::vector<double> result(size_t at, size_t count) const {
        return std::vector<double>(mOut.begin() + long(at), mOut.begin() + long(at + count));
    }

private:
    size_t add(int kind, size_t n, const std::vector<double>& coef, const std::vector<double>& zi,
               const std::vector<float>& x, size_t outCount) {
        mIn.insert(mIn.end(), {double(kind), double(n), double(x.size())});
        mIn.insert(mIn.end(), coef.begin(), coef.end());
        mIn.insert(mIn.end(), zi.begin(), zi.end());
        for (float v : x) mIn.push_back(v);
        const size_t at = mOutCount;
        mOutCount += outCount;
        return at;
    }
    std::vector<double> mIn, mOut;
    size_t mOutCount = 0;
};

}  // namespace tvxtest
