// Bit-reservoir control curves.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_res.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr ReservoirCurves kLongCurves = {0.2f, 0.95f, 0.05f, 0.7f, 0.1f, 0.95f, -0.01f, 0.4f};
constexpr ReservoirCurves kShortCurves = {0.1f, 0.75f, 0.05f, 0.6f, 0.05f, 0.75f, -0.02f, 0.5f};

inline float Clamp(float v, float lo, float hi)
{
    return std::min(hi, std::max(lo, v));
}

} // namespace

ReservoirCurves* CreateReservoirCurves(int32_t blockType)
{
    ReservoirCurves* c = static_cast<ReservoirCurves*>(std::calloc(1, sizeof(ReservoirCurves)));
    if (c == nullptr) {
        return nullptr;
    }
    if (blockType == 0 || blockType == 1 || blockType == 3) {
        *c = kLongCurves;
    } else if (blockType == 2) {
        *c = kShortCurves;
    }
    return c;
}

void DeleteReservoirCurves(ReservoirCurves* curves)
{
    std::free(curves);
}

float ReservoirSave(float fill, float fillLow, float fillHigh, float minimum, float maximum)
{
    return maximum - (Clamp(fill, fillLow, fillHigh) - fillLow) * ((maximum - minimum) / (fillHigh - fillLow));
}

float ReservoirSpend(float fill, float fillLow, float fillHigh, float minimum, float maximum)
{
    return (Clamp(fill, fillLow, fillHigh) - fillLow) * ((maximum - minimum) / (fillHigh - fillLow)) + minimum;
}

void ReservoirSaveSpend(int32_t reservoirBits, int32_t reservoirSize, const ReservoirCurves* longCurves,
                        const ReservoirCurves* shortCurves, int32_t blockType, float* save, float* spend)
{
    if (blockType < 0 || blockType > 3) {
        return;
    }
    const ReservoirCurves* c = blockType == 2 ? shortCurves : longCurves;
    // No reservoir counts as an empty one.
    const float fill = reservoirSize > 0 ? float(reservoirBits) / float(reservoirSize) : 0.0f;
    *save = ReservoirSave(fill, c->saveFillLow, c->saveFillHigh, c->saveMin, c->saveMax);
    *spend = ReservoirSpend(fill, c->spendFillLow, c->spendFillHigh, c->spendMin, c->spendMax);
}
