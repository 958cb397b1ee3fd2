// libFuzzer entry: arbitrary bytes opened through the callback form of the
// AudioFile API.
#include "AudioFileOpenFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAudioFileOpen(data, size);
    return 0;
}
