// Frame bit budget and bit reservoir.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_fram.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Bytes per frame times the sample rate, formed in 64 bits.
inline int64_t FrameProduct(const FrameBitState* s)
{
    return int64_t(s->frameLength >> 3) * s->bitRate;
}

inline int32_t ClampToInt32(int64_t v)
{
    return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
}

} // namespace

ErrorRecord* CreateFrameBitState(FrameBitState** out, int32_t bitRate, int32_t referenceBitRate,
                                 int32_t maxFrameBits, int32_t sampleRate, int32_t frameLength, int32_t variableRate)
{
    *out = nullptr;
    if (sampleRate <= 0 || bitRate <= 0 || frameLength < 0) {
        return CreateErrorRecord("bit_fram", __LINE__, __func__, "invalid frame bit parameters");
    }
    FrameBitState* s = static_cast<FrameBitState*>(std::calloc(1, sizeof(FrameBitState)));
    if (s == nullptr) {
        return CreateErrorRecord("bit_fram", __LINE__, __func__, "out of memory");
    }
    s->bitRate = bitRate;
    s->sampleRate = sampleRate;
    s->frameLength = frameLength;
    int32_t reservoirBytes = 0;
    if (variableRate == 0) {
        const int64_t mean = int64_t(bitRate) * frameLength / sampleRate;
        const int64_t spare = std::max<int64_t>(0, int64_t(maxFrameBits) - mean);
        const float ratio = referenceBitRate > 0 ? float(bitRate) / float(referenceBitRate) : 1.0f;
        const float bits = ratio * float(spare) + 7.0f;
        reservoirBytes = bits < 2147483520.0f ? int32_t(bits) >> 3 : (INT32_MAX >> 3);
    }
    s->reservoirBits = s->reservoirLimit = 8 * reservoirBytes;
    s->reservoirFill = 8 * int32_t(float(reservoirBytes) * 0.9f);
    s->remainderAccumulator = int32_t(FrameProduct(s) % sampleRate);
    *out = s;
    return nullptr;
}

void DeleteFrameBitState(FrameBitState* state)
{
    std::free(state);
}

int32_t NextFrameBudget(FrameBitState* s, FrameBudgetInfo* info)
{
    const int64_t product = FrameProduct(s);
    const int32_t q = ClampToInt32(product / s->sampleRate);
    const int32_t r = int32_t(product % s->sampleRate);
    s->remainderAccumulator -= r;
    int32_t extra = 0;
    if (s->remainderAccumulator < 0) {
        s->remainderAccumulator += s->sampleRate;
        extra = 1;
    }
    const int32_t bytes = q + extra;
    info->bytes = bytes;
    info->extraByte = extra;
    info->reservoirFill = s->reservoirFill;
    info->reservoirLimit = s->reservoirLimit;
    return ClampToInt32(int64_t(bytes) * 8);
}

int32_t SettleReservoir(FrameBitState* s, int32_t leftoverBits)
{
    int64_t fill = s->reservoirFill;
    if (s->reservoirLimit != 0) {
        fill += leftoverBits;
    }
    const int64_t overflow = std::max<int64_t>(0, fill - s->reservoirLimit);
    fill = std::min<int64_t>(fill, s->reservoirLimit);
    // Whole bytes stay; the part of a byte is filled. An overspent (negative)
    // reservoir rounds down too, so the fill bits are never negative.
    const int64_t rest = ((fill % 8) + 8) % 8;
    fill -= rest;
    s->reservoirFill = ClampToInt32(fill);
    return ClampToInt32(rest + overflow);
}
