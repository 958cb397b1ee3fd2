// libFuzzer entry: arbitrary bytes as MPEG audio, ADTS, AMR and AC-3 files
// and streams.
#include "ScannedFormatsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzScannedFormats(data, size);
    return 0;
}
