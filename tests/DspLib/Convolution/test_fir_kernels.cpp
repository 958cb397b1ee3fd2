// The direct-form FIR kernels of every level against scalar models of their
// sums (bit for bit, each model fixing the association its level states),
// at every window and output alignment with guard bytes, and the delay-line
// and byte moves against memmove.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>

#include "FirLevels.h"

using namespace tvxtest;

namespace {

// Taps h[0..n-1]; rev(j) = h[n-1-j]; p(k, o) = h[k] * x[o].
struct Taps {
    std::vector<float> h;
    int32_t n() const { return int32_t(h.size()); }
    float rev(int32_t j) const { return h[size_t(n() - 1 - j)]; }
    std::vector<float> wide(int w) const {
        std::vector<float> out(h.size() * size_t(w));
        for (size_t i = 0; i < h.size(); ++i)
            for (int k = 0; k < w; ++k) out[i * size_t(w) + size_t(k)] = h[i];
        return out;
    }
};

float plainFromZero(const Taps& t, const float* x) {
    float s = 0.0f;
    for (int32_t j = 0; j < t.n(); ++j) s = s + t.rev(j) * x[j];
    return s;
}
float runningSum(const Taps& t, const float* x) {
    float s = t.rev(0) * x[0];
    for (int32_t j = 1; j < t.n(); ++j) s = s + t.rev(j) * x[j];
    return s;
}

// Level 1 (and level 4's replicated taps), steps of 4 and single outputs.
float modelL1(const Taps& t, const float* x) {
    const auto& h = t.h;
    const int32_t n = t.n();
    if (n == 1) return h[0] * x[0];
    if (n == 2) return h[1] * x[0] + h[0] * x[1];
    if (n == 3) return (h[2] * x[0] + h[1] * x[1]) + h[0] * x[2];
    float y = (t.rev(0) * x[0] + t.rev(1) * x[1]) + (t.rev(2) * x[2] + t.rev(3) * x[3]);
    int32_t j = 4;
    for (; n - j >= 4; j += 4) {
        const float p0 = t.rev(j) * x[j], p1 = t.rev(j + 1) * x[j + 1];
        const float p2 = t.rev(j + 2) * x[j + 2], p3 = t.rev(j + 3) * x[j + 3];
        y = (p0 + p1) + ((y + p3) + p2);
    }
    const int32_t r = n - j;
    if (r == 3) y = (y + t.rev(j + 2) * x[j + 2]) + (t.rev(j) * x[j] + t.rev(j + 1) * x[j + 1]);
    if (r == 2) y = (y + t.rev(j) * x[j]) + t.rev(j + 1) * x[j + 1];
    if (r == 1) y = y + t.rev(j) * x[j];
    return y;
}

// Levels 2 and 3, replicated taps: set A for the steps of 16, set B else.
float modelL3(const Taps& t, const float* x, bool setA, bool threeA, bool twoSwap) {
    const int32_t n = t.n();
    if (n <= 3) return modelL1(t, x);
    const float f0 = t.rev(0) * x[0], f1 = t.rev(1) * x[1], f2 = t.rev(2) * x[2], f3 = t.rev(3) * x[3];
    float y = setA ? ((f0 + f1) + f2) + f3 : (f0 + f1) + (f2 + f3);
    int32_t j = 4;
    for (; n - j >= 4; j += 4) {
        const float p0 = t.rev(j) * x[j], p1 = t.rev(j + 1) * x[j + 1];
        const float p2 = t.rev(j + 2) * x[j + 2], p3 = t.rev(j + 3) * x[j + 3];
        y = setA ? (((y + p0) + p1) + p2) + p3 : (p0 + p1) + ((y + p3) + p2);
    }
    const int32_t r = n - j;
    const float q0 = r > 0 ? t.rev(j) * x[j] : 0, q1 = r > 1 ? t.rev(j + 1) * x[j + 1] : 0,
                q2 = r > 2 ? t.rev(j + 2) * x[j + 2] : 0;
    if (r == 3) y = (setA && threeA) ? ((y + q0) + q1) + q2 : (q0 + q1) + (y + q2);
    if (r == 2) y = twoSwap ? (q0 + q1) + y : (y + q0) + q1;
    if (r == 1) y = y + q0;
    return y;
}

// Shifted tap copies: block output o + j over passes of at most 17 vectors.
float modelShiftedBlock(const Taps& t, const float* xo, int32_t j) {
    const int32_t n = t.n(), K = (n + 6) & ~3, V = K / 4;
    auto S = [&](int32_t m) { return (m - j >= 0 && m - j < n) ? t.rev(m - j) : 0.0f; };
    float total = 0.0f;
    for (int32_t s = 0; s < V; s += 17) {
        const int32_t e = std::min(V, s + 17);
        float a[4];
        for (int l = 0; l < 4; ++l) a[l] = S(4 * s + l) * xo[4 * s + l];
        for (int32_t v = s + 1; v < e; ++v)
            for (int l = 0; l < 4; ++l) a[l] = a[l] + S(4 * v + l) * xo[4 * v + l];
        const float pass = (a[0] + a[2]) + (a[1] + a[3]);
        total = s == 0 ? pass : total + pass;
    }
    return total;
}

// Level 6, up to 31 taps, after y reaches a 32-byte boundary.
float modelL6Tail(const Taps& t, const float* x, bool step8) {
    const auto& h = t.h;
    const int32_t n = t.n(), first = std::min(n, 4);
    float y = h[size_t(n - 1)] * x[0];
    for (int32_t k = 1; k < first; ++k) y = std::fma(h[size_t(n - 1 - k)], x[k], y);
    int32_t r = n - first, o = first;
    for (; r >= 4; r -= 4, o += 4) {
        const int32_t k = r - 4;
        if (step8) {
            const float a = std::fma(h[size_t(k + 1)], x[o + 2], std::fma(h[size_t(k + 3)], x[o], y));
            const float b = std::fma(h[size_t(k)], x[o + 3], h[size_t(k + 2)] * x[o + 1]);
            y = a + b;
        } else {
            for (int32_t q = 0; q < 4; ++q) y = std::fma(h[size_t(k + 3 - q)], x[o + q], y);
        }
    }
    for (int32_t q = 0; q < r; ++q) y = std::fma(h[size_t(r - 1 - q)], x[o + q], y);
    return y;
}

// Level 6 matrix outputs: column c (0..3) of rows 0 .. n + 2; kind 0 plain
// from 0, 1 the two fused chains of the blocks of 16, 2 the one fused chain
// of the blocks of 8.
float modelL6Matrix(const Taps& t, const float* x, int32_t c, int kind) {
    const int32_t n = t.n(), rows = n + 3, full = rows & ~3;
    auto m = [&](int32_t r) { return (r - c >= 0 && r - c < n) ? t.rev(r - c) : 0.0f; };
    if (kind == 0) {
        float s = 0.0f;
        for (int32_t r = 0; r < rows; ++r) s = s + x[r] * m(r);
        return s;
    }
    if (kind == 1) {
        float a = 0.0f, b = 0.0f;
        for (int32_t r = 0; r < full; ++r) (r & 1 ? b : a) = std::fma(x[r], m(r), r & 1 ? b : a);
        const int32_t r = full;
        if ((n & 3) == 2) a = a + x[r] * m(r);
        if ((n & 3) == 3) {
            a = a + x[r] * m(r);
            b = b + x[r + 1] * m(r + 1);
        }
        if ((n & 3) == 0) {
            a = std::fma(x[r], m(r), a);
            b = b + x[r + 1] * m(r + 1);
            a = std::fma(x[r + 2], m(r + 2), a);
        }
        return a + b;
    }
    float a = 0.0f;
    for (int32_t r = 0; r < full; ++r) a = std::fma(x[r], m(r), a);
    if ((n & 3) == 2) a = a + x[full] * m(full);
    if ((n & 3) == 3 || (n & 3) == 0)
        for (int32_t r = full; r < rows; ++r) a = std::fma(x[r], m(r), a);
    return a;
}

// The model outputs of one level's kernel call, given the addresses.
using Model = std::function<void(const Taps&, const float* x, float* y, int32_t count)>;

uintptr_t ad(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void modelCallL1(const Taps& t, const float* x, float* y, int32_t count) {
    for (int32_t i = 0; i < count; ++i) y[i] = modelL1(t, x + i);
}
void modelCallL3(const Taps& t, const float* x, float* y, int32_t count) {
    int32_t i = 0;
    for (; i < count && (ad(y + i) & 15); ++i) y[i] = plainFromZero(t, x + i);
    const int32_t c = count - i, f = c & ~15;
    const uintptr_t xa = ad(x + i) & 15;
    const int32_t aEnd = i + f;
    for (; i < aEnd; ++i) y[i] = modelL3(t, x + i, true, xa != 8, false);
    const int32_t eightEnd = count - i >= 8 ? i + 8 : i;
    const int32_t fourEnd = i + ((count - i) & ~3);
    for (; i < count; ++i) y[i] = modelL3(t, x + i, false, xa != 8, xa == 4 && i < eightEnd && i < fourEnd);
}
void modelCallShifted(const Taps& t, const float* x, float* y, int32_t count) {
    int32_t i = 0;
    for (; i < count && (ad(x + i) & 15); ++i) y[i] = plainFromZero(t, x + i);
    const int32_t c = count - i;
    const int32_t blockEnd = c < 8 ? i : i + (c & ~3) - 4;
    for (; i < blockEnd; i += 4)
        for (int32_t j = 0; j < 4; ++j) y[i + j] = modelShiftedBlock(t, x + i, j);
    for (; i < count; ++i) y[i] = plainFromZero(t, x + i);
}
void modelCallL6Tail(const Taps& t, const float* x, float* y, int32_t count) {
    int32_t i = 0;
    for (; i < count && (ad(y + i) & 31); ++i) y[i] = plainFromZero(t, x + i);
    const int32_t c = count - i;
    const int32_t e8 = c >= 3 ? i + ((c - 3) & ~7) : i;
    for (; i < count; ++i) y[i] = modelL6Tail(t, x + i, i < e8);
}
void modelCallL6Matrix(const Taps& t, const float* x, float* y, int32_t count) {
    int32_t i = 0;
    const int32_t q = int32_t((ad(y) & 31) / 4);
    const int32_t lead = std::min(count, (16 - q) % 16);
    for (; i + 4 <= lead; i += 4)
        for (int32_t c = 0; c < 4; ++c) y[i + c] = modelL6Matrix(t, x + i, c, 0);
    for (; i < lead; ++i) y[i] = plainFromZero(t, x + i);
    for (; i + 16 <= count; i += 16)
        for (int32_t g = 0; g < 16; g += 4)
            for (int32_t c = 0; c < 4; ++c) y[i + g + c] = modelL6Matrix(t, x + i + g, c, 1);
    for (; i + 8 <= count; i += 8)
        for (int32_t g = 0; g < 8; g += 4)
            for (int32_t c = 0; c < 4; ++c) y[i + g + c] = modelL6Matrix(t, x + i + g, c, 2);
    for (; i < count; ++i) y[i] = plainFromZero(t, x + i);
}
void modelCallRunning(const Taps& t, const float* x, float* y, int32_t count) {
    for (int32_t i = 0; i < count; ++i) y[i] = runningSum(t, x + i);
}

// The 64-byte aligned taps arrangements of the state builders.
struct Arrangements {
    std::vector<float> mem;
    const float* wide4;
    const float* wide8;
    const float* shifted;
    const float* matrix;
    static float* align(float* p) { return reinterpret_cast<float*>((ad(p) + 63) & ~uintptr_t(63)); }
    explicit Arrangements(const Taps& t) {
        const int32_t n = t.n(), K = (n + 6) & ~3, R = (n + 16) & ~7;
        mem.assign(size_t(4 * n + 8 * n + 4 * K + 8 * R) + 256, 0.0f);
        float* p = align(mem.data());
        float* w4 = p;
        float* w8 = align(w4 + 4 * n);
        float* sh = align(w8 + 8 * n);
        float* mx = align(sh + 4 * K);
        const auto a = t.wide(4), b = t.wide(8);
        std::copy(a.begin(), a.end(), w4);
        std::copy(b.begin(), b.end(), w8);
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t k = 0; k < n; ++k) sh[j * K + j + k] = t.rev(k);
        for (int32_t r = 0; r < R; ++r)
            for (int32_t c = 0; c < 8; ++c) mx[8 * r + c] = (r - c >= 0 && r - c < n) ? t.rev(r - c) : 0.0f;
        wide4 = w4;
        wide8 = w8;
        shifted = sh;
        matrix = mx;
    }
};

struct KernelCase {
    const char* name;
    int level;  // lowest level that runs it
    int minTaps, maxTaps;
    std::function<void(const Arrangements&, const float*, float*, int32_t, int32_t)> run;
    Model model;
};

std::vector<KernelCase> kernelCases() {
    return {
        {"L1", 1, 1, 70, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernel_f32_L1(a.wide4, x, y, c, n); }, modelCallL1},
        {"L3 replicated", 2, 1, 31, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernel_f32_L3(a.wide4, x, y, c, n, 0); }, modelCallL3},
        {"L3 shifted", 2, 1, 140, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernel_f32_L3(a.shifted, x, y, c, n, 1); }, modelCallShifted},
        {"L4 replicated", 4, 1, 70, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernel_f32_L4(a.wide4, x, y, c, n, 0); }, modelCallL1},
        {"L4 shifted", 4, 1, 140, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernel_f32_L4(a.shifted, x, y, c, n, 1); }, modelCallShifted},
        {"L5 tail", 5, 1, 40, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernelTail_f32_L5(a.wide8, x, y, c, n); }, modelCallRunning},
        {"L5 matrix", 5, 1, 80, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernel_f32_L5(a.matrix, x, y, c, n); }, modelCallRunning},
        {"L6 tail", 6, 1, 40, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernelTail_f32_L6(a.wide8, x, y, c, n); }, modelCallL6Tail},
        {"L6 matrix", 6, 1, 80, [](const Arrangements& a, const float* x, float* y, int32_t c, int32_t n) { dspFirDirectKernel_f32_L6(a.matrix, x, y, c, n); }, modelCallL6Matrix},
    };
}

}  // namespace

// Every kept path bit for bit against its model: tap counts across the
// classes and passes, counts through every step width, window and output
// at 0, 4, 8 and 12 bytes past a 64-byte boundary, guard bytes intact.
TEST(DspFirKernels, EveryLevelAgainstItsModel) {
    TestRng rng(21);
    const std::vector<int32_t> counts = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 20, 23, 31, 32, 33, 47, 64, 100};
    const std::vector<int32_t> shiftedTaps = {1, 2, 5, 6, 31, 32, 33, 61, 62, 65, 66, 133, 134};
    for (const KernelCase& kc : kernelCases()) {
        if (!dspLevelSupported(kc.level)) continue;
        std::vector<int32_t> taps;
        if (std::string(kc.name).find("shifted") != std::string::npos)
            taps = shiftedTaps;
        else
            for (int32_t n = kc.minTaps; n <= kc.maxTaps; n += quickMode() ? 7 : 1) taps.push_back(n);
        for (int32_t n : taps) {
            const Taps t{firNoise(rng, n)};
            const Arrangements arr(t);
            for (int32_t count : counts) {
                const auto xv = firNoise(rng, count + n - 1);
                for (int xo = 0; xo < 16; xo += 4)
                    for (int yo = 0; yo < 16; yo += 4) {
                        Guarded<float> x(xv, xo), y(count, yo), want(count, yo);
                        kc.run(arr, x.data(), y.data(), count, n);
                        kc.model(t, x.data(), want.data(), count);
                        ASSERT_TRUE(y.guardsIntact()) << kc.name << " n " << n << " count " << count;
                        for (int32_t i = 0; i < count; ++i)
                            ASSERT_EQ(bitsOf(y.get(i)), bitsOf(want.get(i)))
                                << kc.name << " n " << n << " count " << count << " x+" << xo << " y+" << yo << " i "
                                << i << ": " << y.get(i) << " vs " << want.get(i);
                    }
            }
        }
    }
}

// The association of levels 2 and 3 for n = 4, count 20, x and y on 16-byte
// boundaries: outputs 0 to 15 ((p0 + p1) + p2) + p3, 16 to 19
// (p0 + p1) + (p2 + p3).
TEST(DspFirKernels, LevelThreeFourTapsCountTwenty) {
    if (!dspLevelSupported(2)) GTEST_SKIP();
    const Taps t{{1e-8f, 1.0f, -1.0f, 3e-8f}};
    const Arrangements arr(t);
    std::vector<float> xv(23);
    TestRng rng(22);
    for (auto& v : xv) v = float(rng.uniform(0.5, 1.5));
    Guarded<float> x(xv, 0), y(20, 0);
    dspFirDirectKernel_f32_L3(arr.wide4, x.data(), y.data(), 20, 4, 0);
    for (int i = 0; i < 20; ++i) {
        const float* w = x.data() + i;
        const float p0 = t.rev(0) * w[0], p1 = t.rev(1) * w[1], p2 = t.rev(2) * w[2], p3 = t.rev(3) * w[3];
        const float want = i < 16 ? ((p0 + p1) + p2) + p3 : (p0 + p1) + (p2 + p3);
        EXPECT_EQ(bitsOf(y.get(i)), bitsOf(want)) << i;
    }
}

// Level 4's replicated path is level 1's, bit for bit, at every n, count and
// alignment (the model test checks both against one model; this compares
// the two kernels directly over longer counts).
TEST(DspFirKernels, LevelFourReplicatedIsLevelOne) {
    if (!dspLevelSupported(4)) GTEST_SKIP();
    TestRng rng(23);
    for (int32_t n = 1; n <= 31; ++n) {
        const Taps t{firNoise(rng, n)};
        const Arrangements arr(t);
        for (int32_t count : {1, 13, 255, 1000}) {
            const auto xv = firNoise(rng, count + n - 1);
            for (int off = 0; off < 16; off += 4) {
                Guarded<float> x(xv, off), a(count, 12 - off), b(count, 12 - off);
                dspFirDirectKernel_f32_L1(arr.wide4, x.data(), a.data(), count, n);
                dspFirDirectKernel_f32_L4(arr.wide4, x.data(), b.data(), count, n, 0);
                ASSERT_EQ(a.values(), b.values()) << "n " << n << " count " << count;
            }
        }
    }
}

// ---- moves ----

namespace {

// Counts of the piece ladders and loops, in bytes.
std::vector<int64_t> moveCounts() {
    std::vector<int64_t> c;
    for (int64_t k = 1; k <= 300; ++k) c.push_back(k);
    for (int64_t k : {4, 60, 64, 68, 124, 128, 132, 16380, 16384, 32764, 32768, 40000})
        for (int64_t d : {-1, 0, 1}) c.push_back(k + d);
    return c;
}

// One move of `count` bytes inside a guarded buffer, source at dst + off,
// compared with memmove on a copy of the whole buffer.
template <class Move>
bool moveMatches(Move move, int64_t count, int64_t off, int dstMis, std::vector<uint8_t>& buf,
                 std::vector<uint8_t>& want) {
    const int64_t pad = 512;
    const int64_t dstAt = pad + std::max<int64_t>(0, -off) + dstMis;
    const int64_t need = dstAt + std::max<int64_t>(0, off) + count + pad;
    uint8_t* base = reinterpret_cast<uint8_t*>((ad(buf.data()) + 63) & ~uintptr_t(63));
    if (int64_t(buf.size()) < need + 64) return false;
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> p(200000);
        for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 131 + 7);
        return p;
    }();
    if (need > int64_t(pattern.size())) return false;
    std::memcpy(base, pattern.data(), size_t(need));
    std::memcpy(want.data(), base, size_t(need));
    std::memmove(want.data() + dstAt, want.data() + dstAt + off, size_t(count));
    move(base + dstAt + off, base + dstAt, count);
    return std::memcmp(want.data(), base, size_t(need)) == 0;
}

}  // namespace

TEST(DspFirMoves, EveryLevelEqualsMemmove) {
    std::vector<uint8_t> buf(200000), want(200000);
    const std::vector<int64_t> offsets = {-257, -256, -33, -4, -1, 0, 1, 4, 33, 256, 257};
    const auto counts = moveCounts();
    for (const auto* lv : runnableFirLevels()) {
        auto bytes = [lv](const void* s, void* d, int64_t n) {
            if (lv->moveBytes != nullptr) {
                lv->moveBytes(s, d, n);
            } else if (n % 4 == 0) {
                lv->move(static_cast<const float*>(s), static_cast<float*>(d), int32_t(n / 4));
            } else {
                std::memmove(d, s, size_t(n));  // level 0 moves whole floats only
            }
        };
        for (int64_t count : counts) {
            // All 32 destination misalignments up to 300 bytes, a spread of
            // them beyond; far apart, every pair modulo 32 for a few counts.
            const bool small = count <= 300;
            const std::vector<int> spread = {0, 1, 3, 4, 8, 13, 16, 28, 31};
            std::vector<int> mis;
            for (int m = 0; m < 32; ++m)
                if ((small && !quickMode()) || std::find(spread.begin(), spread.end(), m) != spread.end()) mis.push_back(m);
            for (int64_t off : offsets)
                for (int dm : mis)
                    ASSERT_TRUE(moveMatches(bytes, count, off, dm, buf, want))
                        << "level " << lv->level << " bytes " << count << " off " << off << " dst mis " << dm;
            const bool pairs = small ? count % 37 == 5 || count == 300 : count % 4 == 0;
            if (!pairs) continue;
            const std::vector<int> all = small ? mis : spread;
            for (int dm : all)
                for (int sm : all) {
                    const int64_t far = 70000 + sm - dm;
                    ASSERT_TRUE(moveMatches(bytes, count, far, dm, buf, want))
                        << "level " << lv->level << " bytes " << count << " far, mis " << dm << "/" << sm;
                    ASSERT_TRUE(moveMatches(bytes, count, -far, dm, buf, want))
                        << "level " << lv->level << " bytes " << count << " far back, mis " << dm << "/" << sm;
                }
        }
        // The float move: source-minus-destination offsets in floats, with
        // the statuses (null before a bad count).
        for (int64_t count = 1; count <= 300; count += quickMode() ? 11 : 1)
            for (int64_t off : offsets)
                ASSERT_TRUE(moveMatches(
                    [lv](const void* s, void* d, int64_t n) {
                        ASSERT_EQ(lv->move(static_cast<const float*>(s), static_cast<float*>(d), int32_t(n / 4)), kDspOk);
                    },
                    4 * count, 4 * off, 0, buf, want))
                    << "level " << lv->level << " floats " << count << " off " << off;
        float a[4] = {1, 2, 3, 4};
        EXPECT_EQ(lv->move(nullptr, a, 0), kDspErrNullPointer);
        EXPECT_EQ(lv->move(a, nullptr, 2), kDspErrNullPointer);
        EXPECT_EQ(lv->move(a + 1, a, 0), kDspErrBadLength);
        EXPECT_EQ(lv->move(a + 1, a, -2), kDspErrBadLength);
        EXPECT_EQ(a[0], 1.0f);
        EXPECT_EQ(lv->move(a + 1, a, 3), kDspOk);
        EXPECT_EQ(a[0], 2.0f);
        EXPECT_EQ(a[2], 4.0f);
    }
}
