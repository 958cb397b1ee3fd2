// AudioConverter between pairs of stream descriptions drawn from the input
// (linear PCM layouts of every kind, the compressed formats of the built-in
// codecs, and fields the input sets as it likes), with a magic cookie from
// the input, its properties asked, and its input fed from the input in
// buffers of random size with packet descriptions that lie within them.
// Output goes into buffers of random frame counts, interleaved or one per
// channel as the output description says. Answers the frames produced in
// all (0 when no converter could be made).
#pragma once

#include <cstddef>
#include <cstdint>

long long FuzzAudioConverter(const uint8_t* data, size_t size);
