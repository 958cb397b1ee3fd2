// A frame FIFO: a fixed number of equally long float vectors in one aligned
// block, handed out newest first. A push rotates the slot pointers and
// overwrites the oldest vector.
#pragma once

#include <cstdint>

struct ErrorRecord;

struct FloatFifo {
    uint32_t vectorLength;
    uint32_t filled;
    uint32_t slotCount;
    float* storage;
    float** slots; // slots[0] is the newest vector
};

// "invalid function parameters" for a slot count or vector length of 0,
// "out of memory" (source `fifo_buf`); *out is null on failure.
ErrorRecord* CreateFloatFifo(FloatFifo** out, uint32_t slotCount, uint32_t vectorLength, uint32_t extraBytes);
bool PushFloatFifo(FloatFifo* fifo, const float* vector);
bool PushZeroFloatFifo(FloatFifo* fifo);
// Null for an age not below filled.
float* GetFloatFifo(const FloatFifo* fifo, uint32_t age);
void DeleteFloatFifo(FloatFifo* fifo);
