// Arbitrary bytes as a sequence of calls on one registered unit (the first
// byte picks it): property sets and gets of the value properties with
// values of any size and bit pattern, parameter sets and schedules with any
// 32-bit value, Initialize, Uninitialize, Reset and renders of any frame
// count into lists the bytes shape (null data, short lists).
#pragma once

#include <cstddef>
#include <cstdint>

// The number of calls made.
int FuzzUnitCalls(const uint8_t* data, size_t size);
