// The frame bit budget of a constant- or average-rate stream and its bit
// reservoir: bytes per frame with the fractional remainder carried, the
// reservoir fullness, and the fill bits of a frame that would overflow it.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

#include <cstdint>

struct FrameBitState {
    int32_t reservoirBits;
    int32_t bitRate;
    int32_t frameLength;
    int32_t sampleRate;
    int32_t reservoirFill;
    int32_t reservoirLimit;
    int32_t remainderAccumulator;
};

struct FrameBudgetInfo {
    int32_t bytes;
    int32_t extraByte;
    int32_t reservoirFill;
    int32_t reservoirLimit;
};

// A new record (release with DeleteFrameBitState). "out of memory" on
// allocation failure; a sample rate or bit rate of 0 or below is refused.
ErrorRecord* CreateFrameBitState(FrameBitState** out, int32_t bitRate, int32_t referenceBitRate,
                                 int32_t maxFrameBits, int32_t sampleRate, int32_t frameLength, int32_t variableRate);
void DeleteFrameBitState(FrameBitState* state);

// The next frame's budget in bits; fills info.
int32_t NextFrameBudget(FrameBitState* state, FrameBudgetInfo* info);

// Adds the frame's leftover bits to the reservoir; returns the fill bits the
// frame must carry (overflow plus the part of a byte).
int32_t SettleReservoir(FrameBitState* state, int32_t leftoverBits);
