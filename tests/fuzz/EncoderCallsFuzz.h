// Encoder components driven through the AudioCodec calls in an order and
// with values the input chooses: settings of every value property the
// component takes (values of any size and bit pattern), Initialize with
// drawn PCM and output descriptions and cookies, blocks of samples of any
// values and sizes, produce calls into short and long buffers, resets and
// uninitialise. Answers the bytes produced.
#pragma once

#include <Tonivex/AudioCodec.h>

#include <cstddef>
#include <cstdint>

// The encoder of `subtype` (manufacturer 'nrlo') over the whole input.
size_t FuzzEncoderCalls(OSType subtype, const uint8_t* data, size_t size);

// Byte 0 chooses the lossless, IMA4, PureVoice or iLBC encoder; the rest
// goes to FuzzEncoderCalls.
size_t FuzzEncoders(const uint8_t* data, size_t size);
