// libFuzzer entry: arbitrary bytes as float PCM through the AAC-LC and
// HE-AAC encoder objects (set-up bytes: see AACEncoderFuzz.h).
#include "AACEncoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAACEncoder(data, size);
    return 0;
}
