// The polyphase kernel on AVX: each row's eight partial sums in one
// eight-wide register (multiplies and adds kept apart, never fused).
#include "OvServices/SampleRateConversion/Resampler2Kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace Resampler2L5 {
namespace {

inline float Reduce(__m256 a)
{
    const __m128 t = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    const __m128 u = _mm_add_ps(t, _mm_movehl_ps(t, t));
    return _mm_cvtss_f32(_mm_add_ss(u, _mm_shuffle_ps(u, u, 1)));
}

// Four frames' positions at once, each computed as the one-frame loop
// computes it (start + n x ratio in double precision, truncations and the
// weight's rounding to float alike).
struct FourFrames {
    alignas(16) int mIndex[4];
    alignas(16) int mPhase[4];
    __m128 mWeight;
};

// n holds the four frame numbers (exact integers in double). The
// truncations to double (round toward zero) equal the integer truncations
// converted back, for the non-negative positions and phases here.
inline void Positions(__m256d start, __m256d ratio, __m256d phases, __m256d n, FourFrames& f)
{
    const __m256d position = _mm256_add_pd(start, _mm256_mul_pd(n, ratio));
    const __m256d whole = _mm256_round_pd(position, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d ph = _mm256_mul_pd(_mm256_sub_pd(position, whole), phases);
    const __m256d phase = _mm256_round_pd(ph, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    f.mWeight = _mm256_cvtpd_ps(_mm256_sub_pd(ph, phase));
    _mm_store_si128(reinterpret_cast<__m128i*>(f.mIndex), _mm256_cvttpd_epi32(whole));
    _mm_store_si128(reinterpret_cast<__m128i*>(f.mPhase), _mm256_cvttpd_epi32(phase));
}

// A load kept in a register for the two multiplies that use it: without
// this the compiler folds the load into both, loading the same eight floats
// twice, and loads are what bounds these loops.
inline __m256 LoadKept(const float* x)
{
    __m256 v = _mm256_loadu_ps(x);
    __asm__("" : "+x"(v));
    return v;
}

// The positions of this many quads are worked out ahead of their sums, so
// that the sums' loads do not wait for the position arithmetic.
constexpr UInt32 kQuadGroup = 16;

// Eight row sums reduced at once, each in Reduce's order: halves added,
// then elements 0 + 2 and 1 + 3, then those two (the two operands of each
// add are those of Reduce, in either order, which is the same sum). Each
// level pairs one permute with a blend instead of two permutes. Gives
// [s(v0) s(v4) s(v2) s(v6) | s(v1) s(v5) s(v3) s(v7)].
inline __m256 Reduce8(__m256 v0, __m256 v1, __m256 v2, __m256 v3, __m256 v4, __m256 v5, __m256 v6, __m256 v7)
{
    // [v.lo + v.hi | w.lo + w.hi] as [v.lo | w.hi] + [v.hi | w.lo].
    const auto halves = [](__m256 v, __m256 w) {
        return _mm256_add_ps(_mm256_blend_ps(v, w, 0xF0), _mm256_permute2f128_ps(v, w, 0x21));
    };
    const __m256 t01 = halves(v0, v1), t23 = halves(v2, v3), t45 = halves(v4, v5), t67 = halves(v6, v7);
    // [t0 + t2, t1 + t3] of both: [a0 a1 b2 b3] + [a2 a3 b0 b1].
    const auto pairs = [](__m256 a, __m256 b) {
        return _mm256_add_ps(_mm256_blend_ps(a, b, 0xCC), _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 3, 2)));
    };
    const __m256 u0 = pairs(t01, t23), u1 = pairs(t45, t67);
    // [u0 + u1, u2 + u3] of both, interleaved: [a0 b1 a2 b3] + [a1 b0 a3 b2].
    return _mm256_add_ps(_mm256_blend_ps(u0, u1, 0xAA),
                         _mm256_permute_ps(_mm256_blend_ps(u0, u1, 0x55), _MM_SHUFFLE(2, 3, 0, 1)));
}

// s0 + w x (s1 - s0) for the four sums of the low half (s0) and the high
// half (s1).
inline __m128 Interpolate(__m256 sums, __m128 w)
{
    const __m128 s0 = _mm256_castps256_ps128(sums);
    const __m128 s1 = _mm256_extractf128_ps(sums, 1);
    return _mm_add_ps(s0, _mm_mul_ps(w, _mm_sub_ps(s1, s0)));
}

inline void Store4(float* out, size_t stride, __m128 r)
{
    if (stride == 1) {
        _mm_storeu_ps(out, r);
        return;
    }
    alignas(16) float v[4];
    _mm_store_ps(v, r);
    out[0] = v[0];
    out[stride] = v[1];
    out[2 * stride] = v[2];
    out[3 * stride] = v[3];
}

// Four frames' history indices and slot rows: i = trunc(position), j =
// floor((position - i) x slots + 0.5), as the one-frame loop computes them.
inline void SlotPositions(__m256d start, __m256d ratio, __m256d slots, __m256d n, FourFrames& f)
{
    const __m256d position = _mm256_add_pd(start, _mm256_mul_pd(n, ratio));
    const __m256d whole = _mm256_round_pd(position, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d s = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(position, whole), slots), _mm256_set1_pd(0.5));
    const __m256d slot = _mm256_round_pd(s, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    _mm_store_si128(reinterpret_cast<__m128i*>(f.mIndex), _mm256_cvttpd_epi32(whole));
    _mm_store_si128(reinterpret_cast<__m128i*>(f.mPhase), _mm256_cvttpd_epi32(slot));
}

// Runs body on every whole group of four frames of the block in order, the
// positions of up to kQuadGroup groups worked out ahead of their sums
// (by Positions with phases, or SlotPositions with slots, as divisions).
// Answers the frames done.
template <bool kSlots, typename Body>
UInt32 ForEachQuad(const Resampler2PolyphaseBlock& b, UInt32 divisions, Body&& body)
{
    const __m256d start = _mm256_set1_pd(b.mPosition);
    const __m256d ratio = _mm256_set1_pd(b.mRatio);
    const __m256d phases = _mm256_set1_pd(static_cast<Float64>(divisions));
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d n = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const UInt32 quads = b.mFrames / 4;
    FourFrames group[kQuadGroup];
    for (UInt32 j0 = 0; j0 < quads; j0 += kQuadGroup) {
        const UInt32 count = std::min(kQuadGroup, quads - j0);
        for (UInt32 g = 0; g < count; ++g) {
            if (kSlots)
                SlotPositions(start, ratio, phases, n, group[g]);
            else
                Positions(start, ratio, phases, n, group[g]);
            n = _mm256_add_pd(n, four);
        }
        for (UInt32 g = 0; g < count; ++g)
            body(group[g]);
    }
    return 4 * quads;
}

// One channel, four frames at a time: the eight row sums (two per frame)
// accumulate side by side, are reduced together and interpolated together.
// Every frame comes out exactly as one frame at a time would make it.
UInt32 PolyphaseMonoQuads(const Resampler2PolyphaseBlock& b)
{
    const size_t taps = b.mTaps;
    const size_t stride = b.mOutputStride;
    const float* coefficients = b.mCoefficients;
    const float* history = b.mHistoryA;
    float* out = b.mOutputA;
    return ForEachQuad<false>(b, b.mPhases, [&](const FourFrames& f) {
        const float* rA = coefficients + static_cast<size_t>(f.mPhase[0]) * taps;
        const float* rB = coefficients + static_cast<size_t>(f.mPhase[1]) * taps;
        const float* rC = coefficients + static_cast<size_t>(f.mPhase[2]) * taps;
        const float* rD = coefficients + static_cast<size_t>(f.mPhase[3]) * taps;
        const float* xA = history + f.mIndex[0];
        const float* xB = history + f.mIndex[1];
        const float* xC = history + f.mIndex[2];
        const float* xD = history + f.mIndex[3];
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
        for (size_t k = 0; k < taps; k += 8) {
            const __m256 x = LoadKept(xA + k);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(x, _mm256_loadu_ps(rA + k)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(x, _mm256_loadu_ps(rA + taps + k)));
            const __m256 y = LoadKept(xB + k);
            b0 = _mm256_add_ps(b0, _mm256_mul_ps(y, _mm256_loadu_ps(rB + k)));
            b1 = _mm256_add_ps(b1, _mm256_mul_ps(y, _mm256_loadu_ps(rB + taps + k)));
            const __m256 z = LoadKept(xC + k);
            c0 = _mm256_add_ps(c0, _mm256_mul_ps(z, _mm256_loadu_ps(rC + k)));
            c1 = _mm256_add_ps(c1, _mm256_mul_ps(z, _mm256_loadu_ps(rC + taps + k)));
            const __m256 u = LoadKept(xD + k);
            d0 = _mm256_add_ps(d0, _mm256_mul_ps(u, _mm256_loadu_ps(rD + k)));
            d1 = _mm256_add_ps(d1, _mm256_mul_ps(u, _mm256_loadu_ps(rD + taps + k)));
        }
        // Low half: the four frames' first rows; high half: their second.
        Store4(out, stride, Interpolate(Reduce8(a0, a1, c0, c1, b0, b1, d0, d1), f.mWeight));
        out += 4 * stride;
    });
}

// Eight taps of one frame of two channels (histories x and y) into its
// four row sums: [x, y] by [row r, row r + 1], each row loaded once.
inline void StereoTaps(const float* x, const float* y, const float* r, size_t taps, __m256& x0, __m256& x1,
                       __m256& y0, __m256& y1)
{
    const __m256 r0 = LoadKept(r), r1 = LoadKept(r + taps);
    const __m256 u = _mm256_loadu_ps(x), v = _mm256_loadu_ps(y);
    x0 = _mm256_add_ps(x0, _mm256_mul_ps(u, r0));
    x1 = _mm256_add_ps(x1, _mm256_mul_ps(u, r1));
    y0 = _mm256_add_ps(y0, _mm256_mul_ps(v, r0));
    y1 = _mm256_add_ps(y1, _mm256_mul_ps(v, r1));
}

// Two frames of two channels: both channels of a frame share its two
// coefficient rows (loaded once for both). w holds [w(h) w(h) w(h + 1)
// w(h + 1)]; answers [channel 1, channel 2] of frame h, then of frame h + 1.
inline __m128 StereoPair(const Resampler2PolyphaseBlock& b, const FourFrames& f, int h, __m128 w)
{
    const size_t taps = b.mTaps;
    const float* rA = b.mCoefficients + static_cast<size_t>(f.mPhase[h]) * taps;
    const float* rC = b.mCoefficients + static_cast<size_t>(f.mPhase[h + 1]) * taps;
    const float* xA = b.mHistoryA + f.mIndex[h];
    const float* yA = b.mHistoryB + f.mIndex[h];
    const float* xC = b.mHistoryA + f.mIndex[h + 1];
    const float* yC = b.mHistoryB + f.mIndex[h + 1];
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
    for (size_t k = 0; k < taps; k += 8) {
        StereoTaps(xA + k, yA + k, rA + k, taps, a0, a1, b0, b1);
        StereoTaps(xC + k, yC + k, rC + k, taps, c0, c1, d0, d1);
    }
    return Interpolate(Reduce8(a0, a1, c0, c1, b0, b1, d0, d1), w);
}

// Two channels, four frames at a time, two frames per pass; the two passes'
// results are sorted into each channel's four frames in registers.
UInt32 PolyphaseStereoQuads(const Resampler2PolyphaseBlock& b)
{
    const size_t stride = b.mOutputStride;
    float* outA = b.mOutputA;
    float* outB = b.mOutputB;
    return ForEachQuad<false>(b, b.mPhases, [&](const FourFrames& f) {
        const __m128 first = StereoPair(b, f, 0, _mm_unpacklo_ps(f.mWeight, f.mWeight));
        const __m128 second = StereoPair(b, f, 2, _mm_unpackhi_ps(f.mWeight, f.mWeight));
        Store4(outA, stride, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        Store4(outB, stride, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
        outA += 4 * stride;
        outB += 4 * stride;
    });
}

// One channel, four frames at a time, one slot row each; the four sums are
// reduced together (Reduce8's low half, each sum in Reduce's order).
UInt32 SlotsMonoQuads(const Resampler2PolyphaseBlock& b, const float* slotRows, UInt32 slots)
{
    const size_t taps = b.mTaps;
    const size_t stride = b.mOutputStride;
    const float* history = b.mHistoryA;
    float* out = b.mOutputA;
    return ForEachQuad<true>(b, slots, [&](const FourFrames& f) {
        const float* rA = slotRows + static_cast<size_t>(f.mPhase[0]) * taps;
        const float* rB = slotRows + static_cast<size_t>(f.mPhase[1]) * taps;
        const float* rC = slotRows + static_cast<size_t>(f.mPhase[2]) * taps;
        const float* rD = slotRows + static_cast<size_t>(f.mPhase[3]) * taps;
        const float* xA = history + f.mIndex[0];
        const float* xB = history + f.mIndex[1];
        const float* xC = history + f.mIndex[2];
        const float* xD = history + f.mIndex[3];
        __m256 a = _mm256_setzero_ps(), c = a, d = a, e = a;
        for (size_t k = 0; k < taps; k += 8) {
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(xA + k), _mm256_loadu_ps(rA + k)));
            c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_loadu_ps(xB + k), _mm256_loadu_ps(rB + k)));
            d = _mm256_add_ps(d, _mm256_mul_ps(_mm256_loadu_ps(xC + k), _mm256_loadu_ps(rC + k)));
            e = _mm256_add_ps(e, _mm256_mul_ps(_mm256_loadu_ps(xD + k), _mm256_loadu_ps(rD + k)));
        }
        Store4(out, stride, _mm256_castps256_ps128(Reduce8(a, a, d, d, c, c, e, e)));
        out += 4 * stride;
    });
}

// Two channels, four frames at a time: each frame's slot row is loaded
// once for both channels; the eight sums are reduced together into the
// first channel's four frames (low half) and the second's (high half).
UInt32 SlotsStereoQuads(const Resampler2PolyphaseBlock& b, const float* slotRows, UInt32 slots)
{
    const size_t taps = b.mTaps;
    const size_t stride = b.mOutputStride;
    float* outA = b.mOutputA;
    float* outB = b.mOutputB;
    return ForEachQuad<true>(b, slots, [&](const FourFrames& f) {
        const float* r[4];
        const float* x[4];
        const float* y[4];
        for (int h = 0; h < 4; ++h) {
            r[h] = slotRows + static_cast<size_t>(f.mPhase[h]) * taps;
            x[h] = b.mHistoryA + f.mIndex[h];
            y[h] = b.mHistoryB + f.mIndex[h];
        }
        __m256 ax = _mm256_setzero_ps(), ay = ax, bx = ax, by = ax, cx = ax, cy = ax, dx = ax, dy = ax;
        for (size_t k = 0; k < taps; k += 8) {
            const __m256 ra = LoadKept(r[0] + k);
            ax = _mm256_add_ps(ax, _mm256_mul_ps(_mm256_loadu_ps(x[0] + k), ra));
            ay = _mm256_add_ps(ay, _mm256_mul_ps(_mm256_loadu_ps(y[0] + k), ra));
            const __m256 rb = LoadKept(r[1] + k);
            bx = _mm256_add_ps(bx, _mm256_mul_ps(_mm256_loadu_ps(x[1] + k), rb));
            by = _mm256_add_ps(by, _mm256_mul_ps(_mm256_loadu_ps(y[1] + k), rb));
            const __m256 rc = LoadKept(r[2] + k);
            cx = _mm256_add_ps(cx, _mm256_mul_ps(_mm256_loadu_ps(x[2] + k), rc));
            cy = _mm256_add_ps(cy, _mm256_mul_ps(_mm256_loadu_ps(y[2] + k), rc));
            const __m256 rd = LoadKept(r[3] + k);
            dx = _mm256_add_ps(dx, _mm256_mul_ps(_mm256_loadu_ps(x[3] + k), rd));
            dy = _mm256_add_ps(dy, _mm256_mul_ps(_mm256_loadu_ps(y[3] + k), rd));
        }
        // [s(v0) s(v4) s(v2) s(v6) | s(v1) s(v5) s(v3) s(v7)].
        const __m256 sums = Reduce8(ax, ay, cx, cy, bx, by, dx, dy);
        Store4(outA, stride, _mm256_castps256_ps128(sums));
        Store4(outB, stride, _mm256_extractf128_ps(sums, 1));
        outA += 4 * stride;
        outB += 4 * stride;
    });
}

} // namespace

void PolyphaseSlots(Resampler2PolyphaseBlock& b, const float* slotRows, UInt32 slots)
{
    const UInt32 taps = b.mTaps;
    const Float64 start = b.mPosition;
    float* outA = b.mOutputA;
    float* outB = b.mOutputB;
    const UInt32 first =
        outB == nullptr ? SlotsMonoQuads(b, slotRows, slots) : SlotsStereoQuads(b, slotRows, slots);
    outA += static_cast<size_t>(first) * b.mOutputStride;
    if (outB != nullptr)
        outB += static_cast<size_t>(first) * b.mOutputStride;
    for (UInt32 n = first; n < b.mFrames; ++n) {
        const Float64 position = start + n * b.mRatio;
        const UInt32 i = static_cast<UInt32>(position);
        const UInt32 j = static_cast<UInt32>((position - i) * slots + 0.5);
        const float* r = slotRows + static_cast<size_t>(j) * taps;
        const float* xa = b.mHistoryA + i;
        __m256 a = _mm256_setzero_ps(), c = a;
        for (UInt32 k = 0; k < taps; k += 8) {
            const __m256 row = _mm256_loadu_ps(r + k);
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(xa + k), row));
            if (outB != nullptr)
                c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_loadu_ps(b.mHistoryB + i + k), row));
        }
        *outA = Reduce(a);
        outA += b.mOutputStride;
        if (outB != nullptr) {
            *outB = Reduce(c);
            outB += b.mOutputStride;
        }
    }
    b.mPosition = start + b.mFrames * b.mRatio;
}

void Polyphase(Resampler2PolyphaseBlock& b)
{
    const UInt32 taps = b.mTaps;
    const Float64 phases = static_cast<Float64>(b.mPhases);
    const Float64 start = b.mPosition;
    float* outA = b.mOutputA;
    float* outB = b.mOutputB;
    const UInt32 first = outB == nullptr ? PolyphaseMonoQuads(b) : PolyphaseStereoQuads(b);
    outA += static_cast<size_t>(first) * b.mOutputStride;
    if (outB != nullptr)
        outB += static_cast<size_t>(first) * b.mOutputStride;
    for (UInt32 n = first; n < b.mFrames; ++n) {
        const Float64 position = start + n * b.mRatio;
        const UInt32 i = static_cast<UInt32>(position);
        const Float64 ph = (position - i) * phases;
        const UInt32 p = static_cast<UInt32>(ph);
        const float w = static_cast<float>(ph - p);
        const float* r0 = b.mCoefficients + static_cast<size_t>(p) * taps;
        const float* r1 = r0 + taps;
        const float* xa = b.mHistoryA + i;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0;
        if (outB == nullptr) {
            for (UInt32 k = 0; k < taps; k += 8) {
                const __m256 x = _mm256_loadu_ps(xa + k);
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(x, _mm256_loadu_ps(r0 + k)));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(x, _mm256_loadu_ps(r1 + k)));
            }
            const float s0 = Reduce(a0), s1 = Reduce(a1);
            *outA = s0 + w * (s1 - s0);
            outA += b.mOutputStride;
            continue;
        }
        const float* xb = b.mHistoryB + i;
        __m256 b0 = a0, b1 = a0;
        for (UInt32 k = 0; k < taps; k += 8) {
            const __m256 c0 = _mm256_loadu_ps(r0 + k), c1 = _mm256_loadu_ps(r1 + k);
            const __m256 x = _mm256_loadu_ps(xa + k), y = _mm256_loadu_ps(xb + k);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(x, c0));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(x, c1));
            b0 = _mm256_add_ps(b0, _mm256_mul_ps(y, c0));
            b1 = _mm256_add_ps(b1, _mm256_mul_ps(y, c1));
        }
        const float s0 = Reduce(a0), s1 = Reduce(a1);
        const float t0 = Reduce(b0), t1 = Reduce(b1);
        *outA = s0 + w * (s1 - s0);
        *outB = t0 + w * (t1 - t0);
        outA += b.mOutputStride;
        outB += b.mOutputStride;
    }
    b.mPosition = start + b.mFrames * b.mRatio;
}

} // namespace Resampler2L5
