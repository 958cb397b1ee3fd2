// Feeds arbitrary bytes to the PureVoice decoder component through the
// AudioCodec calls. The first byte chooses the variant by its cookie (low
// three bits: 'Qclp', 'Qclh', 'Fclp', 'Hclp', 'Qpkt', a hostile cookie);
// then each packet is a length byte and that many bytes, appended with a
// packet description whose size is the length byte plus the second bit
// pattern, so descriptions may also overrun what was given. Output buffers
// are exactly one frame. Answers the output bytes produced.
#pragma once

#include <cstddef>
#include <cstdint>

size_t FuzzPureVoiceDecoder(const uint8_t* data, size_t size);
