// libFuzzer entry: arbitrary bytes read as a batch of queue callback
// records (see QueueBlobsFuzz.h).
#include "QueueBlobsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQueueCallbackBatch(data, size);
    return 0;
}
