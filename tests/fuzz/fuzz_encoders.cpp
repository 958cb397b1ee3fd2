// libFuzzer entry: the lossless, IMA4, PureVoice and iLBC encoder
// components through call sequences the input chooses (see
// EncoderCallsFuzz.h).
#include "EncoderCallsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzEncoders(data, size);
    return 0;
}
