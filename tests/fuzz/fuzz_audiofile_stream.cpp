// libFuzzer entry: arbitrary bytes parsed through the AudioFileStream API in
// pieces chosen from the bytes.
#include "AudioFileStreamFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAudioFileStream(data, size);
    return 0;
}
