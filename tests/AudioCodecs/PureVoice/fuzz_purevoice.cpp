// libFuzzer entry: arbitrary bytes to the PureVoice decoder component.
#include "PureVoiceFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzPureVoiceDecoder(data, size);
    return 0;
}
