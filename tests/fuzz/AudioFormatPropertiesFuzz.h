// Every AudioFormat property with specifiers and sizes built from the
// input: the input is read as a run of requests, each naming a property
// (by its place in the table of all of them), the specifier's shape, its
// bytes and the room given for the answer. Specifiers that hold references
// (cookies, layouts, Pellan dictionaries, arrays and data) get references
// to real objects made from the input, as a caller passes them; sizes and
// counts inside them are the input's. Answers the requests that succeeded.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzAudioFormatProperties(const uint8_t* data, size_t size);
