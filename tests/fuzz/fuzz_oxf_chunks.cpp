// libFuzzer entry: the OXF chunk walk and chunk readers over arbitrary bytes.
#include "OXFChunksFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOXFChunks(data, size);
    return 0;
}
