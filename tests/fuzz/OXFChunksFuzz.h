// The OXF chunk walk alone: arbitrary bytes opened as an OXF file (the
// type given, no other format tried) and every property and user-data item
// asked, and the chunk readers (description, packet table header and its
// numbers, markers, regions, the string table) over the bytes themselves.
// Answers 1 when the bytes opened as a file.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzOXFChunks(const uint8_t* data, size_t size);
