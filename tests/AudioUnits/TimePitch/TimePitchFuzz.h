// Arbitrary bytes as a sequence of operations on a varispeed or time-pitch
// unit: property sets of any size and content (ramps, ramp origin, the
// time-stamp generator's state, the samples callback, the channel mask,
// priming, quality, bypass, offline sizes), parameters, renders, resets and
// re-initialisations. The first byte chooses the unit, its form and its
// channel count.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzTimePitchUnits(const uint8_t* data, size_t size);
