// libFuzzer entry: any file through ExtAudioFile with random client formats, read sizes and seeks.
#include "ExtAudioFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzExtAudioFile(data, size);
    return 0;
}
