// Arbitrary bytes as an MP4-family file (opened through the callbacks under
// a family type chosen by the input's size, every packet read, every
// property asked, tracks switched) and as an MP4-family stream (under a type
// chosen the same way, fed in pieces chosen from the bytes, with seeks).
// Each answers how many packets it saw.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzMP4File(const uint8_t* data, size_t size);
int FuzzMP4Stream(const uint8_t* data, size_t size);
