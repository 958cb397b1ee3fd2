// The sample-rate converter through AudioConverter calls under changing
// settings: a PCM-to-PCM converter between two drawn rates (and channel
// counts, float or integer samples), then calls the input chooses: the
// sample-rate properties (algorithm, quality, initial phase, parameter,
// minimum phase, prime method) and new input or output descriptions of
// other rates set with values of any size and bit pattern, fills of drawn
// sizes from an input procedure that gives drawn packet counts of the
// input's bytes (any values), resets and property reads. Answers the frames
// produced.
#pragma once

#include <cstddef>
#include <cstdint>

size_t FuzzRateConverter(const uint8_t* data, size_t size);
