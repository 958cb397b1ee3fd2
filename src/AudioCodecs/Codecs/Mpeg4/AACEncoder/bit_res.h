// The bit reservoir's control curves: how much of a frame's budget to save
// into the reservoir and how much to spend from it, by fill level and
// window kind.
#pragma once

#include <cstdint>

struct ReservoirCurves {
    float saveFillLow;
    float saveFillHigh;
    float saveMin;
    float saveMax;
    float spendFillLow;
    float spendFillHigh;
    float spendMin;
    float spendMax;
};

// The long set for block types 0, 1 and 3, the short set for 2, zero for
// others; null when memory is exhausted. Release with DeleteReservoirCurves.
ReservoirCurves* CreateReservoirCurves(int32_t blockType);
void DeleteReservoirCurves(ReservoirCurves* curves);

// Both fractions at the fill level reservoirBits / reservoirSize; nothing is
// written for a block type outside 0..3.
void ReservoirSaveSpend(int32_t reservoirBits, int32_t reservoirSize, const ReservoirCurves* longCurves,
                        const ReservoirCurves* shortCurves, int32_t blockType, float* save, float* spend);

float ReservoirSave(float fill, float fillLow, float fillHigh, float minimum, float maximum);
float ReservoirSpend(float fill, float fillLow, float fillHigh, float minimum, float maximum);
