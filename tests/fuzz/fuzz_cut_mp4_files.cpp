// libFuzzer entry: MP4-family files cut at a point the input chooses (see
// CutMP4Fuzz.h); a failed check traps.
#include "CutMP4Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FuzzCutMP4(data, size).failure != nullptr)
        __builtin_trap();
    return 0;
}
