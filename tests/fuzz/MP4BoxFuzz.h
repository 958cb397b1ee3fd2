// Reads arbitrary bytes as an MP4-family file, as a 'trak', a 'traf', a
// 'meta' and an 'stsd' through the box parsers, and uses whatever opens:
// packets, runs, formats, cookies, layouts, edits, metadata and loudness.
// Answers whether the bytes opened as a file.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzMP4Boxes(const uint8_t* data, size_t size);
