// libFuzzer entry: the ID3 parser alone over arbitrary bytes.
#include "ID3ParserFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzID3Parser(data, size);
    return 0;
}
