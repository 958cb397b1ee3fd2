// The polyphase inner loop of the resampler, one variant per CPU level.
// Each output frame is the dot product of the history under the position
// with two adjacent coefficient rows, interpolated linearly between them.
// Every variant sums in the same order (eight partial sums per row, k mod 8,
// added pairwise at the end), so all levels give identical results.
#pragma once

#include <Tonivex/TonivexBase.h>

struct Resampler2PolyphaseBlock {
    const float* mCoefficients; // (phases + 1) rows of taps
    UInt32 mTaps;               // a multiple of 8
    UInt32 mPhases;
    const float* mHistoryA;
    const float* mHistoryB; // null for one channel
    float* mOutputA;
    float* mOutputB; // null for one channel
    UInt32 mOutputStride;
    UInt32 mFrames;
    Float64 mPosition; // in: first frame's position; out: advanced by frames x ratio
    Float64 mRatio;
};

typedef void (*Resampler2PolyphaseKernel)(Resampler2PolyphaseBlock& block);

// When the ratio is a fraction a/b with a small b and the block starts on a
// multiple of 1/b, every position of the block is one of b + 1 fractions
// j/b (j = b where a position lies a rounding below a whole frame). Slot
// rows hold, for each j, the two adjacent rows interpolated ahead with that
// fraction's weight, so that each output frame is one dot product
// (history[i ..] with slot row j, j = nearest(fraction x b)) in place of two.
// The sums run in the two-row kernels' order; the result differs from
// theirs only by where the interpolation is rounded.
typedef void (*Resampler2SlotKernel)(Resampler2PolyphaseBlock& block, const float* slotRows, UInt32 slots);

namespace Resampler2L0 {
void Polyphase(Resampler2PolyphaseBlock& block);
void PolyphaseSlots(Resampler2PolyphaseBlock& block, const float* slotRows, UInt32 slots);
}
namespace Resampler2L5 {
void Polyphase(Resampler2PolyphaseBlock& block);
void PolyphaseSlots(Resampler2PolyphaseBlock& block, const float* slotRows, UInt32 slots);
}

// Fills (slots + 1) x taps slot rows from a filter's (phases + 1) rows:
// row j = row p + w (row p+1 - row p) for ph = j x phases / slots, p =
// trunc(ph), w = ph - p, worked out in double and rounded once; row slots
// is row phases.
void Resampler2BuildSlotRows(const float* coefficients, UInt32 taps, UInt32 phases, UInt32 slots, float* rows);

// The variant of the current CPU level (the DSP library's level).
Resampler2PolyphaseKernel Resampler2PolyphaseForLevel(int level);
Resampler2PolyphaseKernel Resampler2CurrentPolyphase();
Resampler2SlotKernel Resampler2SlotsForLevel(int level);
Resampler2SlotKernel Resampler2CurrentSlots();
