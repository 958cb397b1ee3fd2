// libFuzzer entry: arbitrary bytes as the class-info state of the graphic
// equaliser and the late-night unit (first byte: see FilterStateFuzz.h).
#include "FilterStateFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFilterUnitState(data, size);
    return 0;
}
