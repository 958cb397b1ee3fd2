// libFuzzer entry: AudioConverter between stream descriptions, cookies and input drawn from the bytes.
#include "AudioConverterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAudioConverter(data, size);
    return 0;
}
