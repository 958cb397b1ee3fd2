// libFuzzer entry: arbitrary bytes decoded by the MPEG audio decoder
// component (first byte: the decoding setup, see MpegDecoderFuzz.h).
#include "MpegDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzMpegDecoder(data, size);
    return 0;
}
