// libFuzzer entry: see OfflineMixerFuzz.h.
#include "OfflineMixerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOfflineMixer(data, size);
    return 0;
}
