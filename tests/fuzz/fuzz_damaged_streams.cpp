// libFuzzer entry: ADTS and MPEG audio with damaged headers read through
// ExtAudioFile (see DamagedStreamFuzz.h); a failed check traps.
#include "DamagedStreamFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FuzzDamagedStream(data, size).failure != nullptr)
        __builtin_trap();
    return 0;
}
