// Recombination tables of the real engine (real order m, N = 2^m, q = N/4,
// theta(k) = 2 pi k / N). Forward entries below the blocked size are
// (0.5 cos, 0.5 - 0.5 sin); every other entry is (cos, -sin). From the
// blocked size a table holds 1024 fine entries and, from float 2048, N/4096
// coarse pairs w(1024 j, N), so that twiddle 1024 j + f = coarse j x fine f.
#include "DspLib/FFTSingle/DspFftPlanInternal.h"

namespace {

using tvx::fftplan::alignUp64;

enum Arrangement { kAscending, kGroupsOfFour, kPairsOfTwo };

struct Entry {
    float re, im;
};

// cos theta(k) and sin theta(k) for 0 <= k <= q from the sine table.
struct Reader {
    const float* sine;
    uint64_t q, d;
    float cosAt(uint64_t k) const { return sine[(q - k) * d]; }
    float sinAt(uint64_t k) const { return sine[k * d]; }
};

Entry entryFor(const Reader& rd, uint64_t k, bool halfForm) {
    const float c = rd.cosAt(k);
    const float s = rd.sinAt(k);
    if (halfForm) {
        const double im = 0.5 - 0.5 * static_cast<double>(s);
        return {0.5f * c, static_cast<float>(im)};
    }
    return {c, 0.0f - s};
}

// Writes `count` entries (k from first upward) in the level's arrangement.
float* writeEntries(float* out, const Reader& rd, uint64_t first, uint64_t count, bool halfForm,
                    Arrangement arr) {
    switch (arr) {
        case kAscending:
            for (uint64_t i = 0; i < count; ++i) {
                const Entry e = entryFor(rd, first + i, halfForm);
                *out++ = e.re;
                *out++ = e.im;
            }
            break;
        case kGroupsOfFour: {
            // k = base + 1, +0, +3, +2 (that is 4j+2, 4j+1, 4j+4, 4j+3 with base 4j+1).
            static const int kLane[4] = {1, 0, 3, 2};
            for (uint64_t g = 0; g < count / 4; ++g) {
                for (int l = 0; l < 4; ++l) {
                    const Entry e = entryFor(rd, first + 4 * g + kLane[l], halfForm);
                    out[l] = e.re;
                    out[4 + l] = e.im;
                }
                out += 8;
            }
            break;
        }
        case kPairsOfTwo:
            for (uint64_t g = 0; g < count / 2; ++g) {
                const Entry a = entryFor(rd, first + 2 * g + 1, halfForm);
                const Entry b = entryFor(rd, first + 2 * g, halfForm);
                out[0] = a.re;
                out[1] = a.im;
                out[2] = b.re;
                out[3] = b.im;
                out += 4;
            }
            break;
    }
    return out;
}

uint8_t* buildRecombination(int32_t order, const float* sine, int32_t sineOrder, float* out, bool forward,
                            int32_t blockedOrder, Arrangement arr) {
    const uint64_t N = uint64_t(1) << order;
    const uint64_t q = N / 4;
    const Reader rd{sine, q, uint64_t(1) << (sineOrder - order)};
    // Tiny tables (q below 4) keep ascending pairs at every level.
    if (q < 4) arr = kAscending;
    const uint64_t first = arr == kAscending ? 0 : 1;
    if (order < blockedOrder) {
        float* end = writeEntries(out, rd, first, q, forward, arr);
        (void)end;
        return alignUp64(out + 2 * q);
    }
    writeEntries(out, rd, first, 1024, false, arr);
    float* coarse = out + 2048;
    for (uint64_t j = 0; j < N / 4096; ++j) {
        const Entry e = entryFor(rd, 1024 * j, false);
        coarse[2 * j] = e.re;
        coarse[2 * j + 1] = e.im;
    }
    return alignUp64(out + 2 * (1024 + N / 4096));
}

}  // namespace

extern "C" {

#define TVX_FFT_RECOMB_MEMBERS(L, blocked, arr)                                                    \
    uint8_t* dspFftRealBuildForwardTwiddles_f32_##L(int32_t order, const float* sine,              \
                                                    int32_t sineOrder, float* out) {               \
        return buildRecombination(order, sine, sineOrder, out, true, blocked, arr);                \
    }                                                                                              \
    uint8_t* dspFftRealBuildInverseTwiddles_f32_##L(int32_t order, const float* sine,              \
                                                    int32_t sineOrder, float* out) {               \
        return buildRecombination(order, sine, sineOrder, out, false, blocked, arr);               \
    }
TVX_FFT_RECOMB_MEMBERS(L0, 19, kAscending)
TVX_FFT_RECOMB_MEMBERS(L1, 19, kGroupsOfFour)
TVX_FFT_RECOMB_MEMBERS(L3, 18, kGroupsOfFour)
TVX_FFT_RECOMB_MEMBERS(L4, 21, kPairsOfTwo)
TVX_FFT_RECOMB_MEMBERS(L5, 19, kPairsOfTwo)
TVX_FFT_RECOMB_MEMBERS(L6, 19, kPairsOfTwo)
#undef TVX_FFT_RECOMB_MEMBERS

}  // extern "C"
