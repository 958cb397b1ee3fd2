#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/sw_cont.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "DspLib/DspLib.h"

#include <cstring>

FloatModuloBuffer* CreateFloatModuloBuffer(uint32_t length)
{
    if (length == 0)
        return nullptr;
    FloatModuloBuffer* b = static_cast<FloatModuloBuffer*>(AllocZeroedAligned(1, sizeof(FloatModuloBuffer)));
    if (b == nullptr)
        return nullptr;
    b->storage = static_cast<float*>(AllocZeroedAligned(length, sizeof(float)));
    if (b->storage == nullptr) {
        FreeAligned(b);
        return nullptr;
    }
    b->length = length;
    return b;
}

void DeleteFloatModuloBuffer(FloatModuloBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    FreeAligned(buffer->storage);
    FreeAligned(buffer);
}

bool WriteFloatModuloBuffer(FloatModuloBuffer* b, const float* src, uint32_t count)
{
    const uint32_t len = b->length;
    if (count > len) {
        // Only the newest len floats survive; the position ends as if all
        // had been written.
        const uint32_t skip = count - len;
        b->position = uint32_t((uint64_t(b->position) + skip) % len);
        src += skip;
        count = len;
    }
    const uint32_t first = len - b->position < count ? len - b->position : count;
    std::memcpy(b->storage + b->position, src, first * sizeof(float));
    std::memcpy(b->storage, src + first, (count - first) * sizeof(float));
    b->position = uint32_t((uint64_t(b->position) + count) % len);
    return true;
}

bool ReadFloatModuloBuffer(const FloatModuloBuffer* b, float* dst, uint32_t count, uint32_t distance)
{
    const uint32_t len = b->length;
    uint32_t start = uint32_t((uint64_t(b->position) + len - distance % len) % len);
    while (count > 0) {
        const uint32_t piece = len - start < count ? len - start : count;
        std::memcpy(dst, b->storage + start, piece * sizeof(float));
        dst += piece;
        count -= piece;
        start = 0;
    }
    return true;
}

bool ClearFloatModuloBuffer(FloatModuloBuffer* b, uint32_t count)
{
    const uint32_t len = b->length;
    if (count > len) {
        b->position = uint32_t((uint64_t(b->position) + count - len) % len);
        count = len;
    }
    const uint32_t first = len - b->position < count ? len - b->position : count;
    if (first > 0)
        dspZero_f32(b->storage + b->position, int32_t(first));
    if (count > first)
        dspZero_f32(b->storage, int32_t(count - first));
    b->position = uint32_t((uint64_t(b->position) + count) % len);
    return true;
}

ErrorRecord* CreateBlockSwitchState(BlockSwitchState** out)
{
    *out = nullptr;
    BlockSwitchState* s = static_cast<BlockSwitchState*>(AllocZeroedAligned(1, sizeof(BlockSwitchState)));
    if (s == nullptr)
        return CreateErrorRecord("sw_cont", 103, nullptr, "out of memory");
    *out = s;
    return nullptr;
}

void DeleteBlockSwitchState(BlockSwitchState* state) { FreeAligned(state); }

void UpdateBlockSwitchState(BlockSwitchState* st, const uint16_t* a, int32_t* windowSequence, uint16_t* infoOut)
{
    uint16_t* s = st->subblockFlags;
    uint16_t* b = st->subblockBits;
    *infoOut = st->info;
    st->info = 0;
    for (int i = 4; i < 12; ++i)
        s[i] = b[i] = 0;
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 4; ++j) {
            const uint16_t v = a[4 * k + j];
            if ((v & 0x18) != 0)
                b[4 + k] |= 0x20;
            if ((v & 0x04) != 0)
                b[4 + k] |= 0x10;
            if ((v & 0x03) != 0 || (v & 0x20) != 0)
                s[4 + k] = 1;
        }
    if (st->carryFlag != 0)
        s[0] = 1;
    st->carryFlag = s[7] == 1 ? 1 : 0;
    bool attack = false;
    for (int i = 0; i < 8; ++i) {
        if (s[i] == 1 || (s[i] == 8 && st->attackPending != 0))
            attack = true;
        if ((b[i] & 0x10) != 0)
            st->info |= 2;
        if ((b[i] & 0x20) != 0)
            st->info |= 4;
    }
    if ((a[16] & 0x22) != 0 || (a[17] & 0x22) != 0)
        attack = true;
    for (int i = 0; i < 4; ++i) {
        s[i] = s[8 + i];
        b[i] = b[8 + i];
    }
    const bool any = attack || st->attackPending != 0;
    const int32_t p = st->previousWindowSequence;
    if (p == 0 || p == 3) {
        *windowSequence = any ? 1 : 0;
    } else if (p == 1 || p == 2) {
        *windowSequence = any ? 2 : 3;
        if (any)
            *infoOut = 0;
    } else if (*windowSequence == 2) {
        *infoOut = 0;
    }
    st->attackPending = attack ? 1 : 0;
}
