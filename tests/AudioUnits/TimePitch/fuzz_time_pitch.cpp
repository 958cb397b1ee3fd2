// libFuzzer entry: arbitrary operation sequences on the time and pitch units
// (first byte: unit, form and channels, see TimePitchFuzz.h).
#include "TimePitchFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzTimePitchUnits(data, size);
    return 0;
}
