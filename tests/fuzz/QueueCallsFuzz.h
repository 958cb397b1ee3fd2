// Arbitrary bytes as a sequence of calls on an output queue that renders
// offline: parameter sets, gets and schedules with any ID and bit pattern
// (with and without a start time), buffers enqueued with parameter events,
// property sets and gets of the value properties with values of any size,
// offline renders of any frame count, stops and resets.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of calls made.
int FuzzQueueCalls(const uint8_t* data, size_t size);
