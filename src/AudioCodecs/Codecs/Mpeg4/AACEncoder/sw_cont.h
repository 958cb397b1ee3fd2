// Block-switching state: the float ring buffer of a channel's input history
// and the per-channel state machine that turns attack information into the
// window sequence of the next frame (0 only-long, 1 long-start, 2
// eight-short, 3 long-stop).
#pragma once

#include <cstdint>

struct ErrorRecord;

struct FloatModuloBuffer {
    uint32_t length;   // floats
    uint32_t position; // write position, 0 .. length - 1
    float* storage;
};

// Null when an allocation fails (nothing is left allocated) or length is 0.
FloatModuloBuffer* CreateFloatModuloBuffer(uint32_t length);
void DeleteFloatModuloBuffer(FloatModuloBuffer* buffer);
// Copies count floats to the write position, wrapping; counts above the
// length keep only the newest length floats.
bool WriteFloatModuloBuffer(FloatModuloBuffer* buffer, const float* src, uint32_t count);
// Copies count floats starting distance floats behind the write position,
// wrapping (as often as the count needs).
bool ReadFloatModuloBuffer(const FloatModuloBuffer* buffer, float* dst, uint32_t count, uint32_t distance);
// Writes count zeros from the write position and advances it like a write.
bool ClearFloatModuloBuffer(FloatModuloBuffer* buffer, uint32_t count);

struct BlockSwitchState {
    uint16_t subblockFlags[12]; // s[0..3] carried, s[4..11] current
    uint16_t subblockBits[12];  // b[0..3] carried, b[4..11] current
    uint16_t info;              // bits 1 and 2 gathered for the next call
    int32_t previousWindowSequence;
    uint8_t attackPending;
    uint8_t carryFlag;
    uint32_t groupLengths[8]; // short-window grouping, not touched here
    uint32_t groupCount;
};

// Sets *out to a new zeroed state; on failure *out stays null and an "out of
// memory" record (source `sw_cont`) is returned.
ErrorRecord* CreateBlockSwitchState(BlockSwitchState** out);
void DeleteBlockSwitchState(BlockSwitchState* state);
// attackInfo: 32 flag words. windowSequence is in/out.
void UpdateBlockSwitchState(BlockSwitchState* state, const uint16_t* attackInfo, int32_t* windowSequence,
                            uint16_t* infoOut);
