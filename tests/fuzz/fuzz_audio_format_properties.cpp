// libFuzzer entry: every AudioFormat property with specifiers and sizes drawn from the bytes.
#include "AudioFormatPropertiesFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAudioFormatProperties(data, size);
    return 0;
}
