// Decodes arbitrary bytes with the iLBC decoder component through the
// AudioCodec calls. The first byte chooses the mode (bit 0), a 'prim' of
// zero (bit 1), a Reset half way (bit 2) and appends of odd sizes (bit 3);
// the rest is the packets. Answers the output bytes produced.
#pragma once

#include <cstddef>
#include <cstdint>

size_t FuzzILBCDecoder(const uint8_t* data, size_t size);
