// FIR state create and free at every level: argument order, the FFT part
// by tap count, the level's tap arrangements and delay capacity, the
// initial history, the 32-bit block size and the free rules.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "DspLib/DspLib.h"
#include "FirLevels.h"

using namespace tvxtest;

TEST(DspFirState, ArgumentChecksComeInOrder) {
    const float taps[2] = {1.0f, 0.5f};
    for (const auto* lv : runnableFirLevels()) {
        DspFirState_f32* st = reinterpret_cast<DspFirState_f32*>(uintptr_t(0x1234));
        EXPECT_EQ(lv->create(nullptr, taps, 2, nullptr), kDspErrNullPointer);
        EXPECT_EQ(lv->create(&st, nullptr, 0, nullptr), kDspErrNullPointer) << "pointer checks first";
        EXPECT_EQ(lv->create(&st, taps, 0, nullptr), kDspErrBadTapsLength);
        EXPECT_EQ(lv->create(&st, taps, -3, nullptr), kDspErrBadTapsLength);
        EXPECT_EQ(st, reinterpret_cast<DspFirState_f32*>(uintptr_t(0x1234))) << "state out not written";
    }
}

TEST(DspFirState, LayoutAtEveryLevel) {
    TestRng rng(5);
    struct Case {
        int32_t n, fftLen;
    };
    const Case cases[] = {{1, -1}, {2, -1}, {5, -1}, {31, -1}, {32, -1}, {63, -1}, {64, 256}, {65, 256},
                          {127, 256}, {128, 512}, {255, 512}, {256, 1024}};
    for (const auto* lv : runnableFirLevels()) {
        for (const Case& c : cases) {
            const auto h = firNoise(rng, c.n), init = firNoise(rng, c.n);
            DspFirState_f32* st = nullptr;
            ASSERT_EQ(lv->create(&st, h.data(), c.n, init.data()), kDspOk);
            const int n = c.n;
            SCOPED_TRACE(testing::Message() << "level " << lv->level << " n " << n);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(st) & 63, 0u);
            EXPECT_EQ(st->tag, kDspTagFirSingleRate);
            EXPECT_EQ(st->tapsLen, n);
            EXPECT_EQ(st->historyLen, n);
            EXPECT_EQ(st->delayOffset, 0);
            EXPECT_EQ(st->owned, 1u);
            EXPECT_EQ(st->phaseSteps, nullptr);
            EXPECT_EQ(st->delayCapacity, ((n + lv->round - 1) / lv->round) * lv->round + 1);
            EXPECT_EQ(st->fftLen, c.fftLen);
            EXPECT_EQ(st->fftSpec == nullptr, c.fftLen < 0);
            EXPECT_EQ(st->tapsSpectrum == nullptr, c.fftLen < 0);
            for (const void* area : {static_cast<const void*>(st->taps), static_cast<const void*>(st->delayLine),
                                     static_cast<const void*>(st->fftBlock), static_cast<const void*>(st->chunkBuffer),
                                     static_cast<const void*>(st->tapsSpectrum)})
                EXPECT_EQ(reinterpret_cast<uintptr_t>(area) & 15, 0u) << "areas on 16-byte boundaries";
            for (int j = 0; j < n; ++j) {
                ASSERT_EQ(st->taps[j], h[size_t(n - 1 - j)]) << "row 0 reversed";
                ASSERT_EQ(st->delayLine[j], init[size_t(n - 1 - j)]) << "history reversed";
            }
            if (lv->wide == 0) {
                EXPECT_EQ(st->tapsWide, nullptr);
            } else {
                ASSERT_NE(st->tapsWide, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(st->tapsWide) % (4u * unsigned(lv->wide)), 0u);
                for (int i = 0; i < n; ++i)
                    for (int k = 0; k < lv->wide; ++k) ASSERT_EQ(st->tapsWide[lv->wide * i + k], h[size_t(i)]);
            }
            if (lv->level >= 2 && lv->level <= 4) {
                // Four rows of m floats, row r: r zeros, the reversed taps, zeros.
                const int m = (n + 6) & ~3;
                for (int r = 0; r < 4; ++r)
                    for (int i = 0; i < m; ++i) {
                        const int k = i - r;
                        ASSERT_EQ(st->taps[r * m + i], (k >= 0 && k < n) ? h[size_t(n - 1 - k)] : 0.0f) << r << "," << i;
                    }
            }
            if (lv->level >= 5) {
                const int R = (n + 16) & ~7;
                const float* table = st->taps + R;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(table) & 31, 0u);
                for (int b = 0; b < R; ++b)
                    for (int l = 0; l < 8; ++l) {
                        const int k = b - l;
                        ASSERT_EQ(table[8 * b + l], (k >= 0 && k < n) ? h[size_t(n - 1 - k)] : 0.0f) << b << "," << l;
                    }
            }
            if (c.fftLen > 0) {
                // The stored spectrum is the forward transform of the taps
                // padded with zeros: its inverse (scaled 1/N) gives them back.
                std::vector<float> back(size_t(c.fftLen));
                static DspStatus (*const kInverse[7])(const float*, float*, const DspFftRealSpec_f32*, uint8_t*) = {
                    dspFftRealInverse_f32_L0, dspFftRealInverse_f32_L1, dspFftRealInverse_f32_L3, dspFftRealInverse_f32_L3,
                    dspFftRealInverse_f32_L4, dspFftRealInverse_f32_L5, dspFftRealInverse_f32_L6};
                ASSERT_EQ(kInverse[lv->level](st->tapsSpectrum, back.data(), st->fftSpec, nullptr), kDspOk);
                for (int i = 0; i < c.fftLen; ++i)
                    ASSERT_NEAR(back[size_t(i)], i < n ? h[size_t(i)] : 0.0f, 1e-5) << i;
            }
            ASSERT_EQ(lv->free(st), kDspOk);
        }
        // No initial history: zeros.
        DspFirState_f32* st = nullptr;
        const auto h = firNoise(rng, 9);
        ASSERT_EQ(lv->create(&st, h.data(), 9, nullptr), kDspOk);
        for (int j = 0; j < 9; ++j) EXPECT_EQ(st->delayLine[j], 0.0f);
        EXPECT_EQ(lv->free(st), kDspOk);
    }
}

TEST(DspFirState, BlockSizeBeyond32BitsAndFftRange) {
    // 2^26 taps need a block beyond 2^31 - 1 bytes (formed in 64 bits): no
    // block; 2^28 taps need an FFT order the engine refuses. The taps are
    // never read on these paths; they sit in untouched, unbacked pages.
    const size_t bytes = size_t(1) << 30;
    void* mem = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    const float* taps = static_cast<const float*>(mem);
    for (const auto* lv : runnableFirLevels()) {
        DspFirState_f32* st = nullptr;
        EXPECT_EQ(lv->create(&st, taps, 1 << 26, nullptr), kDspErrNoMemory) << lv->level;
        EXPECT_EQ(lv->create(&st, taps, 1 << 28, nullptr), kDspErrNullPointer) << lv->level;
        EXPECT_EQ(lv->create(&st, taps, INT32_MAX, nullptr), kDspErrNullPointer) << lv->level;
        EXPECT_EQ(st, nullptr);
    }
    munmap(mem, bytes);
}

TEST(DspFirState, FailedAllocationsReleaseEverything) {
    const std::vector<float> h(100, 0.25f);
    for (const auto* lv : runnableFirLevels()) {
        // The FFT set-up is the first allocation, the block the next.
        for (int k = 1; k <= 3; ++k) {
            DspFirState_f32* st = nullptr;
            dspTestFailAllocation(k);
            const DspStatus s = lv->create(&st, h.data(), 100, nullptr);
            dspTestFailAllocation(0);
            if (s == kDspOk) {
                EXPECT_EQ(lv->free(st), kDspOk);
            } else {
                EXPECT_TRUE(s == kDspErrNullPointer || s == kDspErrNoMemory) << s;
                EXPECT_EQ(st, nullptr);
            }
        }
    }
}

TEST(DspFirState, FreeRules) {
    const float taps[3] = {1.0f, 2.0f, 3.0f};
    for (const auto* lv : runnableFirLevels()) {
        EXPECT_EQ(lv->free(nullptr), kDspErrNullPointer);
        DspFirState_f32* st = nullptr;
        ASSERT_EQ(lv->create(&st, taps, 3, nullptr), kDspOk);
        // A foreign tag: refused, nothing released (the state still works).
        st->tag = 0x46493032;
        EXPECT_EQ(lv->free(st), kDspErrTagMismatch);
        st->tag = kDspTagFirSingleRate;
        float x[4] = {1, 0, 0, 0};
        ASSERT_EQ(lv->filterInPlace(x, 4, st), kDspOk);
        EXPECT_EQ(x[2], 3.0f);
        // Not owned: accepted, nothing released; the tag stays.
        st->owned = 0;
        EXPECT_EQ(lv->free(st), kDspOk);
        EXPECT_EQ(st->tag, kDspTagFirSingleRate);
        st->owned = 1;
        EXPECT_EQ(lv->free(st), kDspOk);
        // Every kind tag is accepted by free.
        for (uint32_t tag : {uint32_t(kDspTagFirMultiRate), uint32_t(kDspTagFirFI33), uint32_t(kDspTagFirFI34)}) {
            TestFirState t(16);
            t.state()->tag = tag;
            EXPECT_EQ(lv->free(t.state()), kDspOk);
        }
    }
}

TEST(DspFirState, DispatchStubsReachTheLevelVariants) {
    const float taps[2] = {2.0f, -1.0f};
    DspFirState_f32* st = nullptr;
    ASSERT_EQ(dspFirCreate_f32(&st, taps, 2, nullptr), kDspOk);
    float x[3] = {1.0f, 1.0f, 1.0f};
    ASSERT_EQ(dspFirFilterInPlace_f32(x, 3, st), kDspOk);
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_EQ(x[1], 1.0f);
    EXPECT_EQ(x[2], 1.0f);
    EXPECT_EQ(dspFirFree_f32(st), kDspOk);
    EXPECT_EQ(dspFirCreate_f32(nullptr, taps, 2, nullptr), kDspErrNullPointer);
}
