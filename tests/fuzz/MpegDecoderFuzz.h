// Decodes arbitrary bytes with the MPEG audio decoder component through the
// AudioCodec calls. The first byte chooses the subtype, the output kind, the
// channel count, the size of the input pieces, leading frames and a Reset
// half way; the rest is the stream. Answers the output bytes produced.
#pragma once

#include <cstddef>
#include <cstdint>

size_t FuzzMpegDecoder(const uint8_t* data, size_t size);
