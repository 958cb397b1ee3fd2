// libFuzzer entry: arbitrary bytes read through the MP4 box parsers.
#include "MP4BoxFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzMP4Boxes(data, size);
    return 0;
}
