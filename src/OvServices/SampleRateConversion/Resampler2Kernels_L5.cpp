// The polyphase kernel on AVX: each row's eight partial sums in one
// eight-wide register (multiplies and adds kept apart, never fused).
#include "OvServices/SampleRateConversion/Resampler2Kernels.h"

#include <immintrin.h>

#include <cstddef>

namespace Resampler2L5 {
namespace {

inline float Reduce(__m256 a)
{
    const __m128 t = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    const __m128 u = _mm_add_ps(t, _mm_movehl_ps(t, t));
    return _mm_cvtss_f32(_mm_add_ss(u, _mm_shuffle_ps(u, u, 1)));
}

// One channel, two frames at a time: the four rows' sums (two per frame)
// are reduced together, each in the order Reduce takes, and the two
// frames' interpolations run side by side. Every sum and every frame comes
// out exactly as one frame at a time would make it.
UInt32 PolyphaseMonoPairs(const Resampler2PolyphaseBlock& b)
{
    const UInt32 taps = b.mTaps;
    const Float64 phases = static_cast<Float64>(b.mPhases);
    const Float64 start = b.mPosition;
    const Float64 ratio = b.mRatio;
    const UInt32 stride = b.mOutputStride;
    const UInt32 pairs = b.mFrames / 2;
    const float* coefficients = b.mCoefficients;
    const float* history = b.mHistoryA;
    float* out = b.mOutputA;
    for (UInt32 j = 0; j < pairs; ++j) {
        const UInt32 n = 2 * j;
        const Float64 positionA = start + n * ratio;
        const Float64 positionC = start + (n + 1) * ratio;
        const UInt32 iA = static_cast<UInt32>(positionA);
        const UInt32 iC = static_cast<UInt32>(positionC);
        const Float64 phA = (positionA - iA) * phases;
        const Float64 phC = (positionC - iC) * phases;
        const UInt32 pA = static_cast<UInt32>(phA);
        const UInt32 pC = static_cast<UInt32>(phC);
        const float wA = static_cast<float>(phA - pA);
        const float wC = static_cast<float>(phC - pC);
        const float* rA0 = coefficients + static_cast<size_t>(pA) * taps;
        const float* rA1 = rA0 + taps;
        const float* rC0 = coefficients + static_cast<size_t>(pC) * taps;
        const float* rC1 = rC0 + taps;
        const float* xA = history + iA;
        const float* xC = history + iC;
        __m256 a = _mm256_setzero_ps(), bb = a, c = a, d = a;
        for (UInt32 k = 0; k < taps; k += 8) {
            const __m256 x = _mm256_loadu_ps(xA + k);
            const __m256 y = _mm256_loadu_ps(xC + k);
            a = _mm256_add_ps(a, _mm256_mul_ps(x, _mm256_loadu_ps(rA0 + k)));
            bb = _mm256_add_ps(bb, _mm256_mul_ps(x, _mm256_loadu_ps(rA1 + k)));
            c = _mm256_add_ps(c, _mm256_mul_ps(y, _mm256_loadu_ps(rC0 + k)));
            d = _mm256_add_ps(d, _mm256_mul_ps(y, _mm256_loadu_ps(rC1 + k)));
        }
        // Low half plus high half: [tA | tC] and [tB | tD].
        const __m256 tAC = _mm256_add_ps(_mm256_permute2f128_ps(a, c, 0x20), _mm256_permute2f128_ps(a, c, 0x31));
        const __m256 tBD = _mm256_add_ps(_mm256_permute2f128_ps(bb, d, 0x20), _mm256_permute2f128_ps(bb, d, 0x31));
        // Elements 0 + 2 and 1 + 3 of each, then those two added.
        const __m256 u = _mm256_add_ps(_mm256_shuffle_ps(tAC, tBD, _MM_SHUFFLE(1, 0, 1, 0)),
                                       _mm256_shuffle_ps(tAC, tBD, _MM_SHUFFLE(3, 2, 3, 2)));
        const __m256 sums = _mm256_add_ps(u, _mm256_shuffle_ps(u, u, _MM_SHUFFLE(2, 3, 0, 1)));
        // Element 0: the frame's first row, element 2: its second row.
        const __m256 second = _mm256_shuffle_ps(sums, sums, _MM_SHUFFLE(2, 2, 2, 2));
        const __m256 w = _mm256_setr_ps(wA, wA, wA, wA, wC, wC, wC, wC);
        const __m256 r = _mm256_add_ps(sums, _mm256_mul_ps(w, _mm256_sub_ps(second, sums)));
        out[0] = _mm256_cvtss_f32(r);
        out[stride] = _mm_cvtss_f32(_mm256_extractf128_ps(r, 1));
        out += 2 * static_cast<size_t>(stride);
    }
    return 2 * pairs;
}

} // namespace

void Polyphase(Resampler2PolyphaseBlock& b)
{
    const UInt32 taps = b.mTaps;
    const Float64 phases = static_cast<Float64>(b.mPhases);
    const Float64 start = b.mPosition;
    float* outA = b.mOutputA;
    float* outB = b.mOutputB;
    UInt32 first = 0;
    if (outB == nullptr) {
        first = PolyphaseMonoPairs(b);
        outA += static_cast<size_t>(first) * b.mOutputStride;
    }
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
