// The polyphase kernel on SSE2: each row's eight partial sums in two
// four-wide registers (lanes 0-3 and 4-7).
#include "OvServices/SampleRateConversion/Resampler2Kernels.h"

#include <emmintrin.h>

#include <cstddef>

namespace Resampler2L0 {
namespace {

// Adds eight partial sums in a fixed pairwise order. Lanes 1 2 3 4 and 5 6 7 8 give t = 6 8 10 12,
// then 16 and 20, then 36. Float addition rounds at each step, so another order could change the
// low bits and break equality between levels.
inline float Reduce(__m128 lo, __m128 hi)
{
    const __m128 t = _mm_add_ps(lo, hi);                 // t0..t3 = a0+a4 .. a3+a7
    const __m128 u = _mm_add_ps(t, _mm_movehl_ps(t, t)); // t0+t2, t1+t3
    return _mm_cvtss_f32(_mm_add_ss(u, _mm_shuffle_ps(u, u, 1)));
}

} // namespace

// Forms a dot product with each of two adjacent rows, then blends the two sums by w. Positions
// must not be negative, and the history must be readable for taps frames from each whole position.
// A null mOutputB selects one channel, and mHistoryB is then left unread.
void Polyphase(Resampler2PolyphaseBlock& b)
{
    const UInt32 taps = b.mTaps;
    const Float64 phases = static_cast<Float64>(b.mPhases);
    const Float64 start = b.mPosition;
    float* outA = b.mOutputA;
    float* outB = b.mOutputB;
    for (UInt32 n = 0; n < b.mFrames; ++n) {
        // Each position from the block's start, so that the end of a block
        // is the start plus frames x ratio, whatever the block's length.
        const Float64 position = start + n * b.mRatio;
        // Truncation splits the position: 10.3 with 128 phases gives i = 10, ph = 38.4, p = 38 and
        // w of about 0.4.
        const UInt32 i = static_cast<UInt32>(position);
        const Float64 ph = (position - i) * phases;
        const UInt32 p = static_cast<UInt32>(ph);
        const float w = static_cast<float>(ph - p);
        const float* r0 = b.mCoefficients + static_cast<size_t>(p) * taps;
        // With p = phases - 1 this is row phases, which is why the table holds one row more than
        // there are phases.
        const float* r1 = r0 + taps;
        const float* xa = b.mHistoryA + i;
        __m128 a0l = _mm_setzero_ps(), a0h = a0l, a1l = a0l, a1h = a0l;
        if (outB == nullptr) {
            // Steps of eight without a tail loop rely on taps being a multiple of 8. The loads are
            // unaligned because i can be any frame.
            for (UInt32 k = 0; k < taps; k += 8) {
                const __m128 xl = _mm_loadu_ps(xa + k), xh = _mm_loadu_ps(xa + k + 4);
                a0l = _mm_add_ps(a0l, _mm_mul_ps(xl, _mm_loadu_ps(r0 + k)));
                a0h = _mm_add_ps(a0h, _mm_mul_ps(xh, _mm_loadu_ps(r0 + k + 4)));
                a1l = _mm_add_ps(a1l, _mm_mul_ps(xl, _mm_loadu_ps(r1 + k)));
                a1h = _mm_add_ps(a1h, _mm_mul_ps(xh, _mm_loadu_ps(r1 + k + 4)));
            }
            const float s0 = Reduce(a0l, a0h), s1 = Reduce(a1l, a1h);
            *outA = s0 + w * (s1 - s0);
            outA += b.mOutputStride;
            continue;
        }
        const float* xb = b.mHistoryB + i;
        // The a sums are still zero at this point, so they serve to clear the b sums.
        __m128 b0l = a0l, b0h = a0l, b1l = a0l, b1h = a0l;
        for (UInt32 k = 0; k < taps; k += 8) {
            // Both channels use the same rows and weight, so each coefficient is loaded once for
            // the pair.
            const __m128 r0l = _mm_loadu_ps(r0 + k), r0h = _mm_loadu_ps(r0 + k + 4);
            const __m128 r1l = _mm_loadu_ps(r1 + k), r1h = _mm_loadu_ps(r1 + k + 4);
            const __m128 xl = _mm_loadu_ps(xa + k), xh = _mm_loadu_ps(xa + k + 4);
            const __m128 yl = _mm_loadu_ps(xb + k), yh = _mm_loadu_ps(xb + k + 4);
            a0l = _mm_add_ps(a0l, _mm_mul_ps(xl, r0l));
            a0h = _mm_add_ps(a0h, _mm_mul_ps(xh, r0h));
            a1l = _mm_add_ps(a1l, _mm_mul_ps(xl, r1l));
            a1h = _mm_add_ps(a1h, _mm_mul_ps(xh, r1h));
            b0l = _mm_add_ps(b0l, _mm_mul_ps(yl, r0l));
            b0h = _mm_add_ps(b0h, _mm_mul_ps(yh, r0h));
            b1l = _mm_add_ps(b1l, _mm_mul_ps(yl, r1l));
            b1h = _mm_add_ps(b1h, _mm_mul_ps(yh, r1h));
        }
        const float s0 = Reduce(a0l, a0h), s1 = Reduce(a1l, a1h);
        const float t0 = Reduce(b0l, b0h), t1 = Reduce(b1l, b1h);
        *outA = s0 + w * (s1 - s0);
        *outB = t0 + w * (t1 - t0);
        outA += b.mOutputStride;
        outB += b.mOutputStride;
    }
    // Only the position is written back; the output pointers in the block stay put, so a caller
    // must move them before the next block.
    b.mPosition = start + b.mFrames * b.mRatio;
}

// Needs slots + 1 rows in slotRows, and a start and ratio that are multiples of 1/slots; other
// fractions would snap to the nearest row.
void PolyphaseSlots(Resampler2PolyphaseBlock& b, const float* slotRows, UInt32 slots)
{
    const UInt32 taps = b.mTaps;
    const Float64 start = b.mPosition;
    float* outA = b.mOutputA;
    float* outB = b.mOutputB;
    for (UInt32 n = 0; n < b.mFrames; ++n) {
        const Float64 position = start + n * b.mRatio;
        const UInt32 i = static_cast<UInt32>(position);
        // Rounds to nearest because positions carry rounding error. With 160 slots, a position
        // just below 4 has i = 3 and a scaled fraction just under 160, so j = 160, the row for a
        // whole frame; truncation would pick 159.
        const UInt32 j = static_cast<UInt32>((position - i) * slots + 0.5);
        const float* r = slotRows + static_cast<size_t>(j) * taps;
        const float* xa = b.mHistoryA + i;
        __m128 al = _mm_setzero_ps(), ah = al;
        if (outB == nullptr) {
            for (UInt32 k = 0; k < taps; k += 8) {
                al = _mm_add_ps(al, _mm_mul_ps(_mm_loadu_ps(xa + k), _mm_loadu_ps(r + k)));
                ah = _mm_add_ps(ah, _mm_mul_ps(_mm_loadu_ps(xa + k + 4), _mm_loadu_ps(r + k + 4)));
            }
            *outA = Reduce(al, ah);
            outA += b.mOutputStride;
            continue;
        }
        const float* xb = b.mHistoryB + i;
        __m128 bl = al, bh = al;
        for (UInt32 k = 0; k < taps; k += 8) {
            const __m128 rl = _mm_loadu_ps(r + k), rh = _mm_loadu_ps(r + k + 4);
            al = _mm_add_ps(al, _mm_mul_ps(_mm_loadu_ps(xa + k), rl));
            ah = _mm_add_ps(ah, _mm_mul_ps(_mm_loadu_ps(xa + k + 4), rh));
            bl = _mm_add_ps(bl, _mm_mul_ps(_mm_loadu_ps(xb + k), rl));
            bh = _mm_add_ps(bh, _mm_mul_ps(_mm_loadu_ps(xb + k + 4), rh));
        }
        *outA = Reduce(al, ah);
        *outB = Reduce(bl, bh);
        outA += b.mOutputStride;
        outB += b.mOutputStride;
    }
    // The same expression as in Polyphase, so a block leaves the same position whichever kernel
    // ran it.
    b.mPosition = start + b.mFrames * b.mRatio;
}

} // namespace Resampler2L0
