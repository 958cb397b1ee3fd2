// The ID3 parser alone: arbitrary bytes as a tag through the read callback
// (served in pieces of a size the input chooses), every property, every
// frame's information and data, and the helpers that read the player's
// comments. Answers the number of frames the parser reported.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzID3Parser(const uint8_t* data, size_t size);
