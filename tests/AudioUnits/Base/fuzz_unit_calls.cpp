// libFuzzer entry: arbitrary bytes as a call sequence on a registered unit
// (see UnitCallsFuzz.h).
#include "UnitCallsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzUnitCalls(data, size);
    return 0;
}
