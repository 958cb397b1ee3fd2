// libFuzzer entry: arbitrary bytes as an MP4-family file and stream.
#include "MP4FileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzMP4File(data, size);
    FuzzMP4Stream(data, size);
    return 0;
}
