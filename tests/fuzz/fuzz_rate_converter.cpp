// libFuzzer entry: see RateConverterFuzz.h.
#include "RateConverterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzRateConverter(data, size);
    return 0;
}
