// Single-rate FIR filtering at every level against a long-double reference
// of the whole signal: block splits around the direct and FFT switches, the
// chunk rule, the FFT path's block limits, the history, the failures that
// must change nothing, and no allocation while filtering.
#include <gtest/gtest.h>

#include <algorithm>

#include "FirLevels.h"

using namespace tvxtest;

namespace {

struct Stream {
    std::vector<float> h, history, signal;
};

// Filters `signal` in place in the given splits and checks every output
// against the reference within its path's bound, and the history after
// every call.
void runSplits(const FirLevel* lv, const Stream& s, const FirReference& ref, const std::vector<int32_t>& splits) {
    const int32_t n = int32_t(s.h.size());
    std::vector<float> init(s.history.rbegin(), s.history.rend());  // newest first
    DspFirState_f32* st = nullptr;
    ASSERT_EQ(lv->create(&st, s.h.data(), n, init.data()), kDspOk);
    std::vector<float> buf(s.signal);
    std::vector<float> full(s.history);
    full.insert(full.end(), s.signal.begin(), s.signal.end());
    int64_t at = 0;
    for (int32_t len : splits) {
        ASSERT_LE(at + len, int64_t(buf.size()));
        ASSERT_EQ(lv->filterInPlace(buf.data() + at, len, st), kDspOk);
        // The path of each chunk: FFT when 512 samples or more follow it.
        for (int64_t c0 = 0; c0 < len; c0 += lv->chunk) {
            const int64_t c1 = std::min<int64_t>(len, c0 + lv->chunk);
            const int64_t fftN = (len - c1 >= 512 && st->fftLen > 0) ? st->fftLen : 0;
            for (int64_t j = at + c0; j < at + c1; ++j) {
                const long double err = std::fabs((long double)buf[size_t(j)] - ref.value[size_t(j)]);
                const long double bound = firBound(ref, s.h, j, fftN);
                ASSERT_LE(err, bound) << "level " << lv->level << " n " << n << " call of " << len << " output " << j
                                      << (fftN ? " fft" : " direct");
            }
        }
        at += len;
        ASSERT_EQ(st->delayOffset, 0);
        for (int32_t k = 0; k < n; ++k)
            ASSERT_EQ(st->delayLine[k], full[size_t(int64_t(s.history.size()) + at - n + k)])
                << "history after a call of " << len << ", level " << lv->level << " n " << n;
    }
    EXPECT_EQ(lv->free(st), kDspOk);
}

std::vector<int32_t> splitsFor(const FirLevel* lv, int32_t n, TestRng& rng) {
    const int32_t cap = ((n + lv->round - 1) / lv->round) * lv->round + 1;
    std::vector<int32_t> out = {1, n, cap, cap + 1, lv->chunk, lv->chunk + 1};
    if (n > 1) out.push_back(n - 1);
    if (n >= 64) {
        int32_t k = 2;
        while ((1 << k) <= n) ++k;
        const int32_t b = (1 << (k + 1)) - n + 1;
        out.push_back(b);
        out.push_back(b + 1);
        out.push_back(lv->chunk + 512);  // a chunk on the FFT path
    }
    for (int i = 0; i < 3; ++i) out.push_back(1 + int32_t(rng.below(1500)));
    return out;
}

Stream makeStream(TestRng& rng, int32_t n, int64_t len) {
    return Stream{firNoise(rng, n), firNoise(rng, n), firNoise(rng, len)};
}

}  // namespace

TEST(DspFirFilter, EveryLevelAgainstReferenceOverBlockSplits) {
    std::vector<int32_t> taps;
    for (int32_t n = 1; n <= 140; n += quickMode() ? 13 : 1) taps.push_back(n);
    for (int32_t n : {256, 511, 512}) taps.push_back(n);
    TestRng rng(11);
    for (int32_t n : taps) {
        // One stream and reference per tap count, long enough for the
        // splits of every level.
        std::vector<std::vector<int32_t>> splits;
        int64_t longest = 0;
        for (const auto* lv : runnableFirLevels()) {
            splits.push_back(splitsFor(lv, n, rng));
            int64_t total = 0;
            for (int32_t v : splits.back()) total += v;
            longest = std::max(longest, total);
        }
        const Stream s = makeStream(rng, n, longest);
        const FirReference ref = firReference(s.h, s.history, s.signal);
        size_t k = 0;
        for (const auto* lv : runnableFirLevels()) {
            runSplits(lv, s, ref, splits[k++]);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(DspFirFilter, OneTapAndUnitImpulse) {
    TestRng rng(12);
    for (const auto* lv : runnableFirLevels()) {
        // One tap: an exact scaling; the history is the last input.
        const float h0 = 0.75f;
        DspFirState_f32* st = nullptr;
        ASSERT_EQ(lv->create(&st, &h0, 1, nullptr), kDspOk);
        auto x = firNoise(rng, 37);
        auto y = x;
        ASSERT_EQ(lv->filterInPlace(y.data(), 37, st), kDspOk);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], h0 * x[i]);
        EXPECT_EQ(st->delayLine[0], x.back());
        EXPECT_EQ(lv->free(st), kDspOk);
        // A unit impulse after a zero history gives the taps, then zeros, on
        // the direct path (short call) and the FFT path (long call).
        for (int32_t n : {7, 64, 200}) {
            for (int32_t len : {n + 5, 6000}) {
                const auto h = firNoise(rng, n);
                ASSERT_EQ(lv->create(&st, h.data(), n, nullptr), kDspOk);
                std::vector<float> v(size_t(len), 0.0f);
                v[0] = 1.0f;
                ASSERT_EQ(lv->filterInPlace(v.data(), len, st), kDspOk);
                const bool fft = len - lv->chunk >= 512 && n >= 64;
                for (int32_t j = 0; j < len; ++j) {
                    const float want = j < n ? h[size_t(j)] : 0.0f;
                    if (fft && j < lv->chunk)
                        ASSERT_NEAR(v[size_t(j)], want, 1e-5) << lv->level << " n " << n << " j " << j;
                    else
                        ASSERT_EQ(v[size_t(j)], want) << lv->level << " n " << n << " j " << j;
                }
                EXPECT_EQ(lv->free(st), kDspOk);
            }
        }
    }
}

// Impulses at the start of every chunk show the path each chunk took: the
// direct path leaves the outputs past the taps exactly 0, the FFT path
// rounding noise.
TEST(DspFirFilter, ChunkRule) {
    TestRng rng(13);
    for (const auto* lv : runnableFirLevels()) {
        const int32_t K = lv->chunk;
        struct Case {
            int32_t n, len;
            bool firstFft;
        };
        const Case cases[] = {{64, K, false},      {64, K + 511, false}, {64, K + 512, true},
                              {64, 2 * K + 512, true}, {63, 3 * K, false}};
        for (const Case& c : cases) {
            const auto h = firNoise(rng, c.n);
            DspFirState_f32* st = nullptr;
            ASSERT_EQ(lv->create(&st, h.data(), c.n, nullptr), kDspOk);
            std::vector<float> v(size_t(c.len), 0.0f);
            for (int32_t p = 0; p < c.len; p += K) v[size_t(p)] = 1.0f;
            ASSERT_EQ(lv->filterInPlace(v.data(), c.len, st), kDspOk);
            for (int32_t p = 0; p < c.len; p += K) {
                const int32_t end = std::min(c.len, p + K);
                bool noise = false;
                for (int32_t j = p + c.n; j < end; ++j) noise |= v[size_t(j)] != 0.0f;
                const bool fft = c.n >= 64 && c.len - end >= 512;
                EXPECT_EQ(noise, fft) << "level " << lv->level << " len " << c.len << " chunk at " << p;
                if (p == 0) {
                    EXPECT_EQ(fft, c.firstFft);
                }
            }
            EXPECT_EQ(lv->free(st), kDspOk);
        }
    }
}

// The FFT path on its own: exactly B samples (one transform, nothing zero
// filled), B + 1 (a second transform from n samples and N - n zeros), a
// full chunk of 4096 (22 transforms, the last giving 43 outputs), and the
// out-of-place block filter from 512 samples.
TEST(DspFirFilter, FftPathBlockLimits) {
    TestRng rng(14);
    for (const auto* lv : runnableFirLevels()) {
        for (int32_t len : {193, 194, 4096, 511, 512, 3000}) {
            const int32_t n = 64;
            const Stream s = makeStream(rng, n, len);
            std::vector<float> init(s.history.rbegin(), s.history.rend());
            DspFirState_f32* st = nullptr;
            ASSERT_EQ(lv->create(&st, s.h.data(), n, init.data()), kDspOk);
            ASSERT_EQ(st->fftLen, 256);
            std::vector<float> y(static_cast<size_t>(len));
            const bool direct = len == 511;
            if (len == 511 || len == 512 || len == 3000)
                ASSERT_EQ(lv->body(s.signal.data(), y.data(), len, st), kDspOk);
            else
                ASSERT_EQ(lv->fft(st, s.signal.data(), y.data(), len), kDspOk);
            const FirReference ref = firReference(s.h, s.history, s.signal);
            for (int32_t j = 0; j < len; ++j)
                ASSERT_LE(std::fabs((long double)y[size_t(j)] - ref.value[size_t(j)]),
                          firBound(ref, s.h, j, direct ? 0 : 256))
                    << lv->level << " len " << len << " j " << j;
            for (int32_t k = 0; k < n; ++k) ASSERT_EQ(st->delayLine[k], s.signal[size_t(len - n + k)]);
            EXPECT_EQ(lv->free(st), kDspOk);
        }
    }
}

TEST(DspFirFilter, FailuresChangeNothing) {
    TestRng rng(15);
    for (const auto* lv : runnableFirLevels()) {
        const auto h = firNoise(rng, 70);
        DspFirState_f32* st = nullptr;
        ASSERT_EQ(lv->create(&st, h.data(), 70, firNoise(rng, 70).data()), kDspOk);
        std::vector<float> buf = firNoise(rng, 600), before = buf;
        const std::vector<uint8_t> record(reinterpret_cast<uint8_t*>(st), reinterpret_cast<uint8_t*>(st) + sizeof *st);
        const std::vector<float> delay(st->delayLine, st->delayLine + 70 + st->delayCapacity);
        auto unchanged = [&](const char* what) {
            EXPECT_EQ(buf, before) << what;
            EXPECT_EQ(0, std::memcmp(record.data(), st, sizeof *st)) << what;
            EXPECT_TRUE(std::equal(delay.begin(), delay.end(), st->delayLine)) << what;
        };
        EXPECT_EQ(lv->filterInPlace(buf.data(), 0, st), kDspErrBadLength);
        EXPECT_EQ(lv->filterInPlace(buf.data(), -5, st), kDspErrBadLength);
        EXPECT_EQ(lv->filterInPlace(nullptr, 600, st), kDspErrNullPointer);
        EXPECT_EQ(lv->filterInPlace(buf.data(), 600, nullptr), kDspErrNullPointer);
        EXPECT_EQ(lv->filterInPlace(nullptr, 0, nullptr), kDspErrNullPointer);
        std::vector<float> out(600, 9.0f);
        EXPECT_EQ(lv->body(buf.data(), nullptr, 600, st), kDspErrNullPointer);
        EXPECT_EQ(lv->body(nullptr, out.data(), 600, st), kDspErrNullPointer);
        unchanged("bad arguments");
        for (uint32_t tag : {uint32_t(kDspTagFirFI33), uint32_t(kDspTagFirFI34), 0x12345678u}) {
            st->tag = tag;
            EXPECT_EQ(lv->filterInPlace(buf.data(), 600, st), kDspErrTagMismatch);
            st->tag = kDspTagFirSingleRate;
            unchanged("in place on a read-ahead kind");
        }
        st->tag = 0x46493032;
        EXPECT_EQ(lv->body(buf.data(), out.data(), 600, st), kDspErrTagMismatch);
        st->tag = kDspTagFirSingleRate;
        unchanged("foreign tag");
        EXPECT_EQ(out, std::vector<float>(600, 9.0f));
        EXPECT_EQ(lv->free(st), kDspOk);
    }
}

// With the allocation hook armed to fail the next allocation, filtering
// must succeed and leave the hook armed for the probe after it.
TEST(DspFirFilter, NoAllocationWhileFiltering) {
    TestRng rng(16);
    for (const auto* lv : runnableFirLevels()) {
        for (int32_t n : {5, 40, 100}) {
            const auto h = firNoise(rng, n);
            DspFirState_f32* st = nullptr;
            ASSERT_EQ(lv->create(&st, h.data(), n, nullptr), kDspOk);
            auto x = firNoise(rng, 9000);
            std::vector<float> y(9000);
            dspTestFailAllocation(1);
            EXPECT_EQ(lv->filterInPlace(x.data(), 9000, st), kDspOk);
            EXPECT_EQ(lv->body(x.data(), y.data(), 9000, st), kDspOk);
            EXPECT_EQ(lv->filterInPlace(x.data(), 17, st), kDspOk);
            uint8_t* probe = dspMalloc_u8_L0(16);
            dspTestFailAllocation(0);
            EXPECT_EQ(probe, nullptr) << "filtering allocated, level " << lv->level << " n " << n;
            dspFree_L0(probe);
            EXPECT_EQ(lv->free(st), kDspOk);
        }
    }
}
