// libFuzzer entry: arbitrary bytes as a call sequence on an offline queue
// (see QueueCallsFuzz.h).
#include "QueueCallsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQueueCalls(data, size);
    return 0;
}
