// libFuzzer entry: arbitrary blobs read as every queue property's value
// (see QueueBlobsFuzz.h).
#include "QueueBlobsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQueuePropertyBlob(data, size);
    return 0;
}
