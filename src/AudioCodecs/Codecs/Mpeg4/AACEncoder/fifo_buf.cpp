#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fifo_buf.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "DspLib/DspLib.h"

#include <cstring>

namespace {

constexpr const char* kSource = "fifo_buf";

float* Rotate(FloatFifo* f)
{
    float* oldest = f->slots[f->slotCount - 1];
    for (uint32_t i = f->slotCount - 1; i > 0; --i)
        f->slots[i] = f->slots[i - 1];
    f->slots[0] = oldest;
    if (f->filled < f->slotCount)
        f->filled += 1;
    return oldest;
}

} // namespace

ErrorRecord* CreateFloatFifo(FloatFifo** out, uint32_t slotCount, uint32_t vectorLength, uint32_t extraBytes)
{
    *out = nullptr;
    if (slotCount == 0 || vectorLength == 0)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    FloatFifo* f = static_cast<FloatFifo*>(AllocZeroedAligned(1, sizeof(FloatFifo)));
    if (f == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    const uint64_t bytes = uint64_t(vectorLength) * slotCount * sizeof(float) + extraBytes;
    f->storage = bytes <= SIZE_MAX / 2 ? static_cast<float*>(AllocZeroedAligned(size_t(bytes), 1)) : nullptr;
    f->slots = f->storage != nullptr ? static_cast<float**>(AllocZeroedAligned(slotCount, sizeof(float*))) : nullptr;
    if (f->slots == nullptr) {
        DeleteFloatFifo(f);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    }
    f->vectorLength = vectorLength;
    f->slotCount = slotCount;
    for (uint32_t i = 0; i < slotCount; ++i)
        f->slots[i] = f->storage + size_t(i) * vectorLength;
    *out = f;
    return nullptr;
}

bool PushFloatFifo(FloatFifo* f, const float* vector)
{
    std::memcpy(Rotate(f), vector, size_t(f->vectorLength) * sizeof(float));
    return true;
}

bool PushZeroFloatFifo(FloatFifo* f)
{
    float* slot = Rotate(f);
    if (f->vectorLength <= 0x7FFFFFFFu)
        dspZero_f32(slot, int32_t(f->vectorLength));
    else
        std::memset(slot, 0, size_t(f->vectorLength) * sizeof(float));
    return true;
}

float* GetFloatFifo(const FloatFifo* f, uint32_t age)
{
    if (age >= f->filled)
        return nullptr;
    return f->slots[age];
}

void DeleteFloatFifo(FloatFifo* f)
{
    if (f == nullptr)
        return;
    FreeAligned(f->storage);
    FreeAligned(f->slots);
    FreeAligned(f);
}
