/*
 * Picks the inner loops that suit a CPU level and builds the coefficient table that the slot loops
 * read. Two tables of seven function pointers, indexed by level, share one split, so both kernel
 * kinds come from the same variant. Slot rows must be built before a slot kernel runs over them.
 */
#include "OvServices/SampleRateConversion/Resampler2Kernels.h"

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"

#include <algorithm>
#include <cstddef>

namespace {
// Levels 1 to 4 add nothing to a float multiply-add loop over SSE2; level 6
// would fuse, which these sums must not.
const Resampler2PolyphaseKernel kPolyphaseRow[7] = {
    Resampler2L0::Polyphase, Resampler2L0::Polyphase, Resampler2L0::Polyphase, Resampler2L0::Polyphase,
    Resampler2L0::Polyphase, Resampler2L5::Polyphase, Resampler2L5::Polyphase,
};
const Resampler2SlotKernel kSlotRow[7] = {
    Resampler2L0::PolyphaseSlots, Resampler2L0::PolyphaseSlots, Resampler2L0::PolyphaseSlots,
    Resampler2L0::PolyphaseSlots, Resampler2L0::PolyphaseSlots, Resampler2L5::PolyphaseSlots,
    Resampler2L5::PolyphaseSlots,
};
} // namespace

Resampler2PolyphaseKernel Resampler2PolyphaseForLevel(int level)
{
    // An unknown level falls back to entry 0, the SSE2 variant, so the table is not read out of
    // bounds.
    if (level < 0 || level > 6)
        level = 0;
    return kPolyphaseRow[level];
}

Resampler2PolyphaseKernel Resampler2CurrentPolyphase()
{
    // Initialisation has to come before gDspCpuLevel is read.
    InitDspLibraryOnce();
    return Resampler2PolyphaseForLevel(gDspCpuLevel);
}

Resampler2SlotKernel Resampler2SlotsForLevel(int level)
{
    if (level < 0 || level > 6)
        level = 0;
    return kSlotRow[level];
}

Resampler2SlotKernel Resampler2CurrentSlots()
{
    InitDspLibraryOnce();
    return Resampler2SlotsForLevel(gDspCpuLevel);
}

void Resampler2BuildSlotRows(const float* coefficients, UInt32 taps, UInt32 phases, UInt32 slots, float* rows)
{
    for (UInt32 j = 0; j <= slots; ++j) {
        float* row = rows + static_cast<size_t>(j) * taps;
        // Here ph would equal phases, and r1 would point one row past the table's phases + 1 rows,
        // so the last row is copied instead.
        if (j == slots) {
            std::copy(coefficients + static_cast<size_t>(phases) * taps,
                      coefficients + static_cast<size_t>(phases + 1) * taps, row);
            continue;
        }
        // With 128 phases and 160 slots, j = 1 gives ph 0.8, so p = 0 and w = 0.8; j = 159 gives
        // 127.2, so r1 is row 128, the last.
        const Float64 ph = static_cast<Float64>(j) * phases / slots;
        const UInt32 p = static_cast<UInt32>(ph);
        const Float64 w = ph - p;
        const float* r0 = coefficients + static_cast<size_t>(p) * taps;
        const float* r1 = r0 + taps;
        for (UInt32 k = 0; k < taps; ++k)
            row[k] = static_cast<float>(r0[k] + w * (static_cast<Float64>(r1[k]) - r0[k]));
    }
}
