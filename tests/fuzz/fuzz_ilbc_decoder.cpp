// libFuzzer entry: arbitrary bytes decoded by the iLBC decoder component
// (first byte: the decoding setup, see ILBCDecoderFuzz.h).
#include "ILBCDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzILBCDecoder(data, size);
    return 0;
}
