// Encodes arbitrary bytes, taken as float PCM, with the AAC-LC and HE-AAC
// encoder objects. The first four bytes choose the set-up: byte 0 the
// object (bit 0: HE), the layout (bits 1-2: mono, stereo, 5.1, 4.0) and,
// for HE, single-rate packets (bit 3); byte 1 the client and output rates;
// bytes 2-3 the bit rate. The rest is the interleaved samples (4 bytes each,
// any bit pattern, infinities and NaNs included), used over again for up to
// eight packets. With bit 4 of byte 0 set, the rest of the input drives the
// LC (bit 0 clear) or HE encoder component through the AudioCodec calls
// instead: every setting it takes, blocks of samples of any values and
// sizes (see EncoderCallsFuzz.h). Answers the bytes produced.
#pragma once

#include <cstddef>
#include <cstdint>

size_t FuzzAACEncoder(const uint8_t* data, size_t size);
