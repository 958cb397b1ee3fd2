// Multi-rate (FI03) and read-ahead (FI33, FI34) filtering at every level on
// test-built states against double evaluations of their formulas; the
// polyphase kernels' positions and sums; the complex kernels.
#include <gtest/gtest.h>

#include <climits>

#include "FirLevels.h"

using namespace tvxtest;

namespace {

const MultiRateSpec kSpecs[] = {
    {1, 3, 2, 7},  {1, 1, 4, 9},  {1, 2, 1, 5},  {1, 4, 3, 1},       // grouped
    {2, 1, 3, 10}, {2, 2, 4, 6, 2}, {2, 1, 2, 3}, {2, 1, 5, 2},       // strided (short sets stored four times)
    {3, 3, 2, 5},  {3, 2, 3, 3},  {3, 1, 1, 6},  {3, 5, 4, 9},        // per output
};

void expectClose(const std::vector<float>& got, const std::vector<double>& want, const std::vector<double>& abs,
                 int64_t terms, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_LE(std::fabs(double(got[k]) - want[k]), double((terms + 2) * kFirEps) * abs[k] + 1e-30)
            << what << " output " << k << ": " << got[k] << " vs " << want[k];
}

std::string describe(int level, const MultiRateSpec& sp) {
    return "level " + std::to_string(level) + " mode " + std::to_string(sp.mode) + " L " + std::to_string(sp.L) +
           " M " + std::to_string(sp.M) + " K " + std::to_string(sp.K);
}

}  // namespace

// Calls of 1 to 3 periods (every output one at a time), exactly A inputs,
// one period more (the long path with few outputs after the lead-in) and
// long calls, out of place; the history after each call.
TEST(DspFirMultiRate, ModesAgainstFormulas) {
    for (const auto* lv : runnableFirLevels()) {
        for (const MultiRateSpec& sp : kSpecs) {
            TestRng rng(31);
            MultiRateFixture fx = makeMultiRate(lv->level, sp, rng);
            std::vector<float> history(fx.st->delayLine, fx.st->delayLine + fx.H);
            const int64_t atA = fx.A / sp.M;
            ASSERT_EQ(int64_t(fx.A) % sp.M, 0);
            for (int64_t periods : {int64_t(1), int64_t(2), int64_t(3), atA, atA + 1, int64_t(50), int64_t(7),
                                    atA - 1 > 0 ? atA - 1 : int64_t(4), int64_t(301)}) {
                const auto in = firNoise(rng, sp.M * periods);
                std::vector<float> out(size_t(sp.L * periods), 1e30f);
                ASSERT_EQ(lv->body(in.data(), out.data(), int32_t(periods), fx.st), kDspOk);
                std::vector<double> abs;
                const auto want = multiRateReference(fx, history, in, periods, &abs);
                expectClose(out, want, abs, sp.K, describe(lv->level, sp) + " periods " + std::to_string(periods));
                for (int k = 0; k < fx.H; ++k)
                    ASSERT_EQ(fx.st->delayLine[k], history[size_t(k)])
                        << describe(lv->level, sp) << " history after " << periods;
            }
        }
    }
}

// In place with L <= M at n = floor(4096 / L) + 1: two chunks, the outputs
// and history of two out-of-place calls on a copy.
TEST(DspFirMultiRate, InPlaceChunksEqualOutOfPlaceCalls) {
    for (const auto* lv : runnableFirLevels()) {
        for (const MultiRateSpec& sp : {MultiRateSpec{1, 2, 3, 7}, MultiRateSpec{2, 1, 2, 9}, MultiRateSpec{3, 3, 3, 4}}) {
            TestRng r1(41), r2(41);
            MultiRateFixture a = makeMultiRate(lv->level, sp, r1), b = makeMultiRate(lv->level, sp, r2);
            const int32_t chunk = 4096 / sp.L, n = chunk + 1;
            TestRng rng(42);
            const auto in = firNoise(rng, int64_t(sp.M) * n);
            std::vector<float> buf(in);
            ASSERT_EQ(lv->body(buf.data(), buf.data(), n, a.st), kDspOk);
            std::vector<float> want(size_t(sp.L) * n);
            ASSERT_EQ(lv->body(in.data(), want.data(), chunk, b.st), kDspOk);
            ASSERT_EQ(lv->body(in.data() + int64_t(sp.M) * chunk, want.data() + int64_t(sp.L) * chunk, 1, b.st), kDspOk);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin())) << describe(lv->level, sp);
            EXPECT_TRUE(std::equal(b.st->delayLine, b.st->delayLine + b.H, a.st->delayLine)) << describe(lv->level, sp);
        }
    }
}

// In place with L > M: one temporary, the out-of-place result; a failed
// allocation gives -9 and changes nothing.
TEST(DspFirMultiRate, InPlaceAllocatingPath) {
    for (const auto* lv : runnableFirLevels()) {
        const MultiRateSpec sp{3, 3, 2, 5};
        TestRng r1(51), r2(51);
        MultiRateFixture a = makeMultiRate(lv->level, sp, r1), b = makeMultiRate(lv->level, sp, r2);
        const int32_t n = 40;
        TestRng rng(52);
        const auto in = firNoise(rng, int64_t(sp.M) * n);
        std::vector<float> buf(size_t(sp.L) * n, 0.0f);
        std::copy(in.begin(), in.end(), buf.begin());
        const std::vector<float> before = buf;
        const std::vector<float> delay(a.st->delayLine, a.st->delayLine + a.H + a.A);
        dspTestFailAllocation(1);
        EXPECT_EQ(lv->body(buf.data(), buf.data(), n, a.st), kDspErrNoMemory);
        dspTestFailAllocation(0);
        EXPECT_EQ(buf, before);
        EXPECT_TRUE(std::equal(delay.begin(), delay.end(), a.st->delayLine));
        ASSERT_EQ(lv->body(buf.data(), buf.data(), n, a.st), kDspOk);
        std::vector<float> want(size_t(sp.L) * n);
        ASSERT_EQ(lv->body(in.data(), want.data(), n, b.st), kDspOk);
        EXPECT_EQ(buf, want) << lv->level;
    }
}

// Unknown modes, a chunk that would be 0 periods (L above 4096 with L <= M)
// and input or output lengths beyond 32 bits: refused, nothing written.
TEST(DspFirMultiRate, RefusedStatesAndLengths) {
    for (const auto* lv : runnableFirLevels()) {
        TestRng rng(61);
        MultiRateFixture fx = makeMultiRate(lv->level, MultiRateSpec{1, 2, 3, 4}, rng);
        std::vector<float> buf = firNoise(rng, 64), out(64, 3.0f);
        const auto before = buf;
        const std::vector<float> delay(fx.st->delayLine, fx.st->delayLine + fx.H + fx.A);
        auto unchanged = [&](const std::string& what) {
            EXPECT_EQ(buf, before) << what;
            EXPECT_EQ(out, std::vector<float>(64, 3.0f)) << what;
            EXPECT_TRUE(std::equal(delay.begin(), delay.end(), fx.st->delayLine)) << what;
        };
        for (int mode : {0, 4, -1}) {
            fx.st->mode = mode;
            EXPECT_EQ(lv->body(buf.data(), buf.data(), 8, fx.st), kDspErrTagMismatch);
            EXPECT_EQ(lv->body(buf.data(), out.data(), 8, fx.st), kDspErrTagMismatch);
            unchanged("mode " + std::to_string(mode));
        }
        fx.st->mode = 1;
        fx.st->upFactor = 5000;
        fx.st->downFactor = 6000;
        EXPECT_EQ(lv->body(buf.data(), buf.data(), 1, fx.st), kDspErrTagMismatch);
        unchanged("a chunk of no periods");
        fx.st->upFactor = 2;
        fx.st->downFactor = 1000;
        EXPECT_EQ(lv->body(buf.data(), buf.data(), 3000000, fx.st), kDspErrBadLength);
        EXPECT_EQ(lv->body(buf.data(), out.data(), 3000000, fx.st), kDspErrBadLength);
        fx.st->upFactor = 1000;
        fx.st->downFactor = 2;
        EXPECT_EQ(lv->body(buf.data(), buf.data(), 3000000, fx.st), kDspErrBadLength);
        EXPECT_EQ(lv->body(buf.data(), out.data(), 3000000, fx.st), kDspErrBadLength);
        unchanged("lengths beyond 32 bits");
        // The public in-place operation reaches the FI03 path.
        fx.st->upFactor = 2;
        fx.st->downFactor = 3;
        fx.st->mode = 9;
        EXPECT_EQ(lv->filterInPlace(buf.data(), 8, fx.st), kDspErrTagMismatch);
        unchanged("public operation");
    }
}

// ---- read-ahead kinds ----

namespace {

struct ReadAhead {
    std::unique_ptr<TestFirState> block;
    DspFirState_f32* st;
    std::vector<float> rev;
};

ReadAhead makeReadAhead(uint32_t tag, int32_t taps, int32_t L, int32_t M, int32_t inputTime, int32_t outputTime,
                        TestRng& rng) {
    ReadAhead r{std::make_unique<TestFirState>(size_t(taps) + 64), nullptr, firNoise(rng, taps)};
    r.st = r.block->state();
    r.st->tag = tag;
    r.st->tapsLen = taps;
    r.st->taps = r.block->take(size_t(taps));
    std::copy(r.rev.begin(), r.rev.end(), r.st->taps);
    r.st->upFactor = L;
    r.st->downFactor = M;
    r.st->inputTime = inputTime;
    r.st->outputTime = outputTime;
    return r;
}

}  // namespace

TEST(DspFirReadAhead, FI33Formula) {
    TestRng rng(71);
    for (const auto* lv : runnableFirLevels()) {
        for (int32_t taps : {1, 3, 8, 17, 40}) {
            for (int32_t n : {1, 4, 5, 37}) {
                ReadAhead r = makeReadAhead(kDspTagFirFI33, taps, 0, 0, 0, 0, rng);
                const auto src = firNoise(rng, n + taps - 1);
                std::vector<float> dst(size_t(n) + 3, 5.0f);
                const std::vector<uint8_t> rec(reinterpret_cast<uint8_t*>(r.st), reinterpret_cast<uint8_t*>(r.st) + sizeof *r.st);
                ASSERT_EQ(lv->body(src.data(), dst.data(), n, r.st), kDspOk);
                for (int32_t i = 0; i < n; ++i) {
                    double want = 0, abs = 0;
                    for (int32_t k = 0; k < taps; ++k) {
                        want += double(r.rev[size_t(k)]) * src[size_t(i + k)];
                        abs += std::fabs(double(r.rev[size_t(k)]) * src[size_t(i + k)]);
                    }
                    ASSERT_LE(std::fabs(dst[size_t(i)] - want), double((taps + 2) * kFirEps) * abs + 1e-30)
                        << lv->level << " taps " << taps << " n " << n << " i " << i;
                }
                for (int k = 0; k < 3; ++k) EXPECT_EQ(dst[size_t(n + k)], 5.0f);
                EXPECT_EQ(0, std::memcmp(rec.data(), r.st, sizeof *r.st));
                // In place the kind is refused.
                std::vector<float> inPlace(src);
                EXPECT_EQ(lv->body(inPlace.data(), inPlace.data(), n, r.st), kDspErrTagMismatch);
                EXPECT_EQ(inPlace, src);
            }
        }
    }
}

TEST(DspFirReadAhead, FI34Formula) {
    struct Case {
        int32_t taps, L, M, inputTime, outputTime, n;
    };
    const Case cases[] = {{20, 3, 2, 0, 0, 10},  {20, 3, 2, 2, 0, 10}, {2, 5, 3, 0, 0, 6},    {31, 4, 7, 3, 1, 9},
                          {12, 1, 1, 0, 0, 30},  {9, 2, 5, 1, 0, 8},  {16, 3, 2, 0, 60, 10}, {16, 3, 2, 0, 59, 10}};
    TestRng rng(72);
    for (const auto* lv : runnableFirLevels()) {
        for (const Case& c : cases) {
            ReadAhead r = makeReadAhead(kDspTagFirFI34, c.taps, c.L, c.M, c.inputTime, c.outputTime, rng);
            const int64_t span = int64_t(c.n) * c.L * c.M;
            const int64_t count = c.outputTime >= span ? 0 : (span - c.outputTime + c.M - 1) / c.M;
            // The double evaluation, and how far the input is read.
            std::vector<int64_t> termsOf;
            int64_t t = c.inputTime, cursor = 0, reach = 0;
            for (int64_t k = 0; k < count; ++k) {
                const int64_t pos = c.outputTime + k * c.M;
                if (t < pos) {
                    const int64_t a = (pos - t + c.L - 1) / c.L;
                    cursor += a;
                    t += a * c.L;
                }
                const int64_t phi = t - pos, q = c.taps / c.L, rr = c.taps % c.L;
                const int64_t terms = phi < rr ? q + 1 : q;
                termsOf.push_back(terms);
                reach = std::max(reach, cursor + terms);
            }
            const auto src = firNoise(rng, reach + 1);
            std::vector<double> want(size_t(count), 0.0), abs(size_t(count), 0.0);
            t = c.inputTime;
            cursor = 0;
            for (int64_t k = 0; k < count; ++k) {
                const int64_t pos = c.outputTime + k * c.M;
                if (t < pos) {
                    const int64_t a = (pos - t + c.L - 1) / c.L;
                    cursor += a;
                    t += a * c.L;
                }
                const int64_t phi = t - pos;
                for (int64_t j = 0; j < termsOf[size_t(k)]; ++j) {
                    want[size_t(k)] += double(r.rev[size_t(phi + j * c.L)]) * src[size_t(cursor + j)];
                    abs[size_t(k)] += std::fabs(double(r.rev[size_t(phi + j * c.L)]) * src[size_t(cursor + j)]);
                }
            }
            std::vector<float> dst(size_t(count) + 2, 7.0f), again(size_t(count) + 2, 7.0f);
            ASSERT_EQ(lv->body(src.data(), dst.data(), c.n, r.st), kDspOk);
            ASSERT_EQ(lv->body(src.data(), again.data(), c.n, r.st), kDspOk);
            EXPECT_EQ(dst, again) << "the state is not changed";
            for (int64_t k = 0; k < count; ++k) {
                if (termsOf[size_t(k)] == 0)
                    ASSERT_EQ(bitsOf(dst[size_t(k)]), 0u) << "zero terms give exactly 0";
                else
                    ASSERT_LE(std::fabs(dst[size_t(k)] - want[size_t(k)]), double((c.taps + 2) * kFirEps) * abs[size_t(k)])
                        << lv->level << " taps " << c.taps << " k " << k;
            }
            EXPECT_EQ(dst[size_t(count)], 7.0f) << "nothing past the last output";
        }
        // n L M and the lengths formed in 64 bits: beyond 2^31 - 1 refused.
        ReadAhead r = makeReadAhead(kDspTagFirFI34, 4, 1000, 3, 0, 0, rng);
        std::vector<float> src(8), dst(8, 1.0f);
        EXPECT_EQ(lv->body(src.data(), dst.data(), 3000000, r.st), kDspErrBadLength);
        EXPECT_EQ(dst, std::vector<float>(8, 1.0f));
    }
}

// ---- polyphase kernels ----

TEST(DspFirPolyphase, ReturnedPositionsAndSums) {
    TestRng rng(81);
    for (const auto* lv : runnableFirLevels()) {
        if (lv->poly1 == nullptr) continue;
        std::vector<float> src = firNoise(rng, 4096);
        // Count 0: the start position, nothing written.
        const int32_t inc[3] = {2, 3, 5};
        float guard = 9.0f;
        std::vector<float> taps(256, 0.5f);
        EXPECT_EQ(lv->poly1(taps.data(), src.data(), &guard, 0, inc, inc + 2, 17, 3), 17);
        EXPECT_EQ(lv->poly2(taps.data(), src.data(), &guard, 0, 11, 5, 3), 11);
        EXPECT_EQ(lv->poly3(taps.data(), src.data(), &guard, 0, inc, inc + 2, 13, 2), 13);
        const int32_t csteps[2] = {16, 24};
        EXPECT_EQ(lv->polyC(taps.data(), src.data(), &guard, 0, csteps, 1, 7, 2, 2), 7);
        EXPECT_EQ(guard, 9.0f);
        // Mode 1: tap counts 0 (zeros), 1, 2, 3, 5, 9; G = 2 groups, 8 G
        // outputs cross the cycle twice.
        for (int32_t K : {0, 1, 2, 3, 5, 9}) {
            const int32_t G = 2, count = 8 * G;
            std::vector<float> w = firNoise(rng, 4 * K * G + 4);
            const int32_t steps[3] = {3, 1, 4};
            std::vector<float> y(static_cast<size_t>(count));
            const int64_t end = lv->poly1(w.data(), src.data(), y.data(), count, steps, steps + G, 10, K);
            int64_t p = 10, g = 0;
            for (int32_t o = 0; o < count; o += 4) {
                p += steps[g];
                for (int32_t j = 0; j < 4; ++j) {
                    double s = 0;
                    for (int32_t i = 0; i < K; ++i) s += double(src[size_t(p + i)]) * w[size_t(4 * K * g + 4 * i + j)];
                    ASSERT_NEAR(y[size_t(o + j)], s, 1e-5) << "mode 1 K " << K;
                }
                if (++g == G) {
                    p += steps[G];
                    g = 0;
                }
            }
            EXPECT_EQ(end, p);
        }
        // Mode 2: n = 6 (a remainder of two), 1 to 3 (taps of output j at
        // T[j n]); returns start + count step.
        for (int32_t n : {1, 2, 3, 4, 6, 7, 13}) {
            std::vector<float> w(32, 0.0f);
            const auto t = firNoise(rng, n);
            for (int32_t j = 0; j < (n < 4 ? 4 : 1); ++j) std::copy(t.begin(), t.end(), w.begin() + j * n);
            std::vector<float> y(12);
            EXPECT_EQ(lv->poly2(w.data(), src.data(), y.data(), 12, 5, n, 7), 5 + 12 * 7);
            for (int32_t k = 0; k < 12; ++k) {
                double s = 0;
                for (int32_t i = 0; i < n; ++i) s += double(src[size_t(5 + 7 * k + i)]) * t[size_t(i)];
                ASSERT_NEAR(y[size_t(k)], s, 1e-5) << "mode 2 n " << n;
            }
        }
        // Mode 3: n = 3 with a cycle of 8 outputs (two steps of four); returns
        // base + cycles * wrap.
        for (int32_t n : {3, 4, 7}) {
            const int32_t cyc = 8, count = 24;
            std::vector<int32_t> off(cyc + 1);
            for (int32_t o = 0; o < cyc; ++o) off[size_t(o)] = 2 * o + (o & 1);
            off[cyc] = 19;
            const auto rows = firNoise(rng, cyc * n);
            std::vector<float> y(static_cast<size_t>(count));
            EXPECT_EQ(lv->poly3(rows.data(), src.data(), y.data(), count, off.data(), off.data() + cyc, 4, n), 4 + 3 * 19);
            for (int32_t k = 0; k < count; ++k) {
                const int64_t base = 4 + (k / cyc) * 19, o = k % cyc;
                double s = 0;
                for (int32_t i = 0; i < n; ++i) s += double(src[size_t(base + off[size_t(o)] + i)]) * rows[size_t(o * n + i)];
                ASSERT_NEAR(y[size_t(k)], s, 1e-5) << "mode 3 n " << n;
            }
        }
        // Complex, one phase, steps (16, 24) bytes: output k reads complex
        // samples start + 2 + 3k on; four outputs end at start + 12. Two
        // phases: the wrap entry after four steps.
        {
            const int32_t n = 3, r = 4;
            std::vector<float> coef(size_t(16 * r), 0.0f);
            const float cr = 0.5f, ci = -0.25f;
            for (int32_t t = 0; t < n; ++t) {
                coef[size_t(2 * t)] = cr;
                coef[size_t(2 * t + 1)] = -ci;
                coef[size_t(8 * r + 2 * t)] = ci;
                coef[size_t(8 * r + 2 * t + 1)] = cr;
            }
            std::vector<float> y(8);
            EXPECT_EQ(lv->polyC(coef.data(), src.data(), y.data(), 4, csteps, 1, 5, n, r), 5 + 12);
            for (int32_t k = 0; k < 4; ++k) {
                double re = 0, im = 0;
                for (int32_t t = 0; t < n; ++t) {
                    const double xr = src[size_t(2 * (5 + 2 + 3 * k + t))], xi = src[size_t(2 * (5 + 2 + 3 * k + t) + 1)];
                    re += cr * xr - ci * xi;
                    im += ci * xr + cr * xi;
                }
                ASSERT_NEAR(y[size_t(2 * k)], re, 1e-5);
                ASSERT_NEAR(y[size_t(2 * k + 1)], im, 1e-5);
            }
            const int32_t two[9] = {8, 16, 8, 8, 16, 8, 0, 24, 40};
            std::vector<float> coef2(size_t(2 * 4 * 2 * 2 * r), 0.25f);
            std::vector<float> y2(16);
            // Steps of 88 bytes in a cycle, then the wrap entry 40: 128 bytes,
            // 16 samples after eight outputs.
            EXPECT_EQ(lv->polyC(coef2.data(), src.data(), y2.data(), 8, two, 2, 0, 2, 2), 16);
        }
    }
}

// ---- complex direct kernel ----

TEST(DspFirComplex, DirectKernelRotationsAndSums) {
    using Kernel = void (*)(const float*, const float*, float*, int64_t, int32_t);
    const std::pair<int, Kernel> kernels[] = {
        {1, dspFirDirectKernel_c32_L1}, {2, dspFirDirectKernel_c32_L3}, {4, dspFirDirectKernel_c32_L4}};
    TestRng rng(91);
    auto layout = [](const std::vector<float>& h) {  // h interleaved
        std::vector<float> out(4 * h.size() + 16);
        float* p = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(out.data()) + 15) & ~uintptr_t(15));
        const size_t n = h.size() / 2;
        for (size_t t = 0; t < n; ++t) {
            const float hr = h[2 * t], hi = h[2 * t + 1];
            const float v[8] = {hr, hr, hr, hr, -hi, hi, -hi, hi};
            std::copy(v, v + 8, p + 8 * t);
        }
        return std::make_pair(out, size_t(p - out.data()));
    };
    std::vector<float> outs[3];
    for (const auto& [level, kernel] : kernels) {
        if (!dspLevelSupported(level)) continue;
        // h = 1 copies, h = i rotates (re, im) to (-im, re), exactly.
        for (const float hi : {0.0f, 1.0f}) {
            const std::vector<float> h = {hi == 0.0f ? 1.0f : 0.0f, hi};
            auto [mem, at] = layout(h);
            const auto x = firNoise(rng, 2 * 9);
            for (int yo : {0, 4, 8}) {
                Guarded<float> y(18, yo);
                kernel(mem.data() + at, x.data(), y.data(), 9, 1);
                for (int k = 0; k < 9; ++k) {
                    EXPECT_EQ(y.get(2 * k), hi == 0.0f ? x[size_t(2 * k)] : -x[size_t(2 * k + 1)]);
                    EXPECT_EQ(y.get(2 * k + 1), hi == 0.0f ? x[size_t(2 * k + 1)] : x[size_t(2 * k)]);
                }
                EXPECT_TRUE(y.guardsIntact());
            }
        }
        // Full sums for 1 to 9 taps, odd and even counts, against double.
        for (int32_t n = 1; n <= 9; ++n)
            for (int64_t count : {int64_t(0), int64_t(1), int64_t(6), int64_t(7)})
                for (int yo : {0, 4, 8}) {
                    const auto h = firNoise(rng, 2 * n), x = firNoise(rng, 2 * (count + n - 1) + 2);
                    auto [mem, at] = layout(h);
                    Guarded<float> y(2 * count + 2, yo);
                    kernel(mem.data() + at, x.data(), y.data(), count, n);
                    EXPECT_TRUE(y.guardsIntact());
                    for (int64_t i = 0; i < count; ++i) {
                        double re = 0, im = 0;
                        for (int32_t t = 0; t < n; ++t) {
                            const double hr = h[size_t(2 * t)], hi = h[size_t(2 * t + 1)];
                            const double xr = x[size_t(2 * (i + n - 1 - t))], xi = x[size_t(2 * (i + n - 1 - t) + 1)];
                            re += hr * xr - hi * xi;
                            im += hr * xi + hi * xr;
                        }
                        ASSERT_NEAR(y.get(2 * i), re, 1e-5) << level << " n " << n;
                        ASSERT_NEAR(y.get(2 * i + 1), im, 1e-5) << level << " n " << n;
                    }
                    if (count == 7) {
                        EXPECT_EQ(bitsOf(y.get(14)), 0x5A5A5A5Au) << "count outputs only";
                    }
                }
    }
}
